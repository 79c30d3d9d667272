// Where entries may land: the part of a stored name used for the output path must stay
// inside the output directory whatever the separators, prefixes and dot components; device
// names and the archive being read are refused where the policy says so.
#include "io/entry_landing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/scratch_dir.h"

namespace kvx {
namespace {

struct NameCase {
  std::string name;
  int keep_paths;
  bool safe;
};

const NameCase kNames[] = {
    {"plain.txt", 1, true},
    {"a\\b\\c.txt", 1, true},
    {"a/b/c.txt", 1, true},
    {"..\\evil", 1, false},
    {"a\\..\\..\\evil", 1, false},
    {"a/../../evil", 1, false},
    {"a\\../evil", 1, false},
    {"\\abs", 1, false},
    {"/abs", 1, false},
    {"\\\\server\\share\\x", 1, false},
    {"\\\\?\\C:\\x", 1, false},
    {"\\\\.\\PhysicalDrive0", 1, false},
    {"C:evil", 1, false},
    {"C:\\evil", 1, false},
    {"file.txt:stream", 1, false},
    {"a\\\\b", 1, false},
    {"a\\", 1, false},
    {".\\x", 1, false},
    {"x\\.", 1, false},
    {"..", 1, false},
    {"x\\.. \\y", 1, false},
    {"x\\...\\y", 1, false},
    {"", 1, false},
    {std::string("ok\0..", 5), 1, false},
    {"...x", 1, true},
    {"a.b\\c..d", 1, true},
    // Without paths only the part after the last backslash counts.
    {"..\\ok.txt", 0, true},
    {"\\\\server\\share\\ok.txt", 0, true},
    {"a\\..", 0, false},
    {"dir\\", 0, false},
    {"a\\b/../../x", 0, false},
    {"a\\C:x", 0, false},
    // A Shift_JIS character whose second byte is 0x5C is not a separator.
    {"\x95\x5C", 1, true},
    {"\x95\x5C\\..", 1, false},
    {"dir\\\x94\x5C\x8E\x71.txt", 1, true},
};

class StoredNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(StoredNameTest, RefusesNamesThatLeaveTheOutputDirectory) {
  const NameCase& c = GetParam();
  EXPECT_EQ(IsSafeRelativeName(UsedPartOfName(c.name, c.keep_paths)), c.safe)
      << "name: " << testing::PrintToString(c.name) << " keep paths " << c.keep_paths;
  const EntryLanding landing(LandingPolicy{.keep_paths = c.keep_paths != 0,
                                           .refuse_device_names = false,
                                           .archive = {}});
  std::string used;
  EXPECT_EQ(landing.OfStoredName(c.name, &used),
            c.safe ? LandingRefusal::kNone : LandingRefusal::kUnsafeName);
  EXPECT_EQ(used, UsedPartOfName(c.name, c.keep_paths));
}

INSTANTIATE_TEST_SUITE_P(Names, StoredNameTest, testing::ValuesIn(kNames));

TEST(UsedPartOfName, LastComponentAfterTheLastRealBackslash) {
  EXPECT_EQ(UsedPartOfName("a\\b\\c.txt", 0), "c.txt");
  EXPECT_EQ(UsedPartOfName("a\\b\\c.txt", 1), "a\\b\\c.txt");
  EXPECT_EQ(UsedPartOfName("nosep", 0), "nosep");
  EXPECT_EQ(UsedPartOfName("d\\\x95\x5C", 0), "\x95\x5C");
}

#ifdef _WIN32
constexpr bool kDevicesHaveNames = true;
#else
constexpr bool kDevicesHaveNames = false;
#endif

// The same names under the tool's policy (devices refused, the archive guarded) and the
// engine sink's (neither), as stored names and as the tool's decoded components.
struct LandingCase {
  const char* label;
  std::string stored;
  std::optional<std::vector<std::string>> components;  // as the tool's decoding gives them
  bool keep_paths;
  LandingRefusal refusal;        // under refuse_device_names where the system names devices
  std::string used;              // the stored name's part that lands
  std::vector<std::string> kept; // the components that land when none is refused
};

class LandingTest : public testing::TestWithParam<LandingCase> {};

TEST_P(LandingTest, DecidesAsThePolicySays) {
  const LandingCase& c = GetParam();
  const LandingRefusal with_devices =
      c.refusal == LandingRefusal::kDeviceName && !kDevicesHaveNames ? LandingRefusal::kNone : c.refusal;
  const LandingRefusal without_devices =
      c.refusal == LandingRefusal::kDeviceName ? LandingRefusal::kNone : c.refusal;
  for (const bool devices : {true, false}) {
    SCOPED_TRACE(devices ? "devices refused" : "devices allowed");
    const EntryLanding landing(
        LandingPolicy{.keep_paths = c.keep_paths, .refuse_device_names = devices, .archive = {}});
    const LandingRefusal expected = devices ? with_devices : without_devices;
    std::string used;
    EXPECT_EQ(landing.OfStoredName(c.stored, &used), expected);
    EXPECT_EQ(used, c.used);
    std::optional<std::vector<std::string>> components = c.components;
    EXPECT_EQ(landing.OfComponents(&components), expected);
    if (expected == LandingRefusal::kNone) {
      EXPECT_EQ(components, c.kept);
    }
  }
}

using Names = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Cases, LandingTest,
    testing::Values(
        LandingCase{"Plain", "a\\b.txt", Names{"a", "b.txt"}, true, LandingRefusal::kNone, "a\\b.txt",
                    {"a", "b.txt"}},
        LandingCase{"FlatKeepsTheLast", "a\\b.txt", Names{"a", "b.txt"}, false, LandingRefusal::kNone,
                    "b.txt", {"b.txt"}},
        LandingCase{"Unsafe", "..\\x", std::nullopt, true, LandingRefusal::kUnsafeName, "..\\x", {}},
        LandingCase{"NoComponents", "", Names{}, true, LandingRefusal::kUnsafeName, "", {}},
        LandingCase{"DeviceLast", "dir\\CON", Names{"dir", "CON"}, true, LandingRefusal::kDeviceName,
                    "dir\\CON", {"dir", "CON"}},
        LandingCase{"DeviceOnTheWay", "aux.txt\\f", Names{"aux.txt", "f"}, true,
                    LandingRefusal::kDeviceName, "aux.txt\\f", {"aux.txt", "f"}},
        // Without paths only the last component lands, so only it can name a device.
        LandingCase{"DeviceDroppedWithThePath", "nul\\f", Names{"nul", "f"}, false,
                    LandingRefusal::kNone, "f", {"f"}},
        LandingCase{"NoDevice", "console\\COM0", Names{"console", "COM0"}, true,
                    LandingRefusal::kNone, "console\\COM0", {"console", "COM0"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LandingTargetTest, TheArchiveBeingReadIsRefusedOnlyWhenNamed) {
  test::ScratchDir scratch;
  test::WriteWholeFile(scratch.Join("a.kvx"), {1});
  test::WriteWholeFile(scratch.Join("other"), {2});
  const std::string archive = test::HostPath(scratch.Join("a.kvx"));
  const EntryLanding guarded(LandingPolicy{.keep_paths = true, .refuse_device_names = true, .archive = archive});
  EXPECT_EQ(guarded.OfTarget(archive), LandingRefusal::kTheArchive);
  EXPECT_EQ(guarded.OfTarget(test::HostPath(scratch.Join("other"))), LandingRefusal::kNone);
  EXPECT_EQ(guarded.OfTarget(test::HostPath(scratch.Join("missing"))), LandingRefusal::kNone);
  const EntryLanding unguarded(LandingPolicy{.keep_paths = true, .refuse_device_names = true, .archive = {}});
  EXPECT_EQ(unguarded.OfTarget(archive), LandingRefusal::kNone);
}

}  // namespace
}  // namespace kvx
