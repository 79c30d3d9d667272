// The built kvx over archives of every layout and kind: list --json shows the directory
// exactly, test passes, extract writes the same bytes, times and read-only attributes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/file_times.h"
#include "tool_test_support.h"

namespace kvx::test {
namespace {

// Fixed seed for every generated content in this file; the failure messages print it so a failing
// run can be repeated with the same bytes.
constexpr uint32_t kSeed = 0x5EED0C11;
// Times are counted in 100-nanosecond ticks, so the offsets of 10000000 in SampleEntries put each
// entry one whole second after the one before it, which the whole-second comparison in the extract
// test can still tell apart.
constexpr uint64_t kTime = 132500000000000000ull;  // a FILETIME in 2020

// Names use the backslash as separator, and the directory comes before the files it holds.
// Attribute 0x10 marks the directory, and 0x21 is 0x20 with bit 1 set, the bit the extract test
// checks as read-only. Sizes 3000, 100, 0 and 70000 cover an empty file and one larger than a
// single 4096-byte block.
std::vector<TestEntry> SampleEntries() {
  return {
      TestEntry{"docs", {}, 0x10, kTime, true},
      TestEntry{"docs\\readme.txt", TextLikeBytes(kSeed, 3000), 0x20, kTime + 10000000},
      TestEntry{"docs\\read-only.txt", TextLikeBytes(kSeed + 1, 100), 0x21, kTime + 20000000},
      TestEntry{"empty.bin", {}, 0x20, kTime + 30000000},
      TestEntry{"data.bin", RandomBytes(kSeed + 2, 70000), 0x20, kTime + 40000000},
  };
}

// The label names the instantiation and becomes the suffix of each generated test name.
struct LayoutCase {
  const char* label;
  RawOptions options;
};

// Lets gtest print the label instead of the raw bytes of RawOptions when it reports a parameter.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }

class ToolLayoutTest : public testing::TestWithParam<LayoutCase> {
 protected:
  // Each test gets a fresh archive in its own scratch directory, so no test sees files another one
  // wrote; entries_ is kept as the expected contents.
  void SetUp() override {
    entries_ = SampleEntries();
    archive_ = WriteArchive(dir_, "sample.kvx", entries_, GetParam().options);
  }
  ScratchDir dir_;
  std::vector<TestEntry> entries_;
  std::string archive_;
};

TEST_P(ToolLayoutTest, ListJsonShowsEveryEntryExactly) {
  // Runs in the scratch directory, so only the archive path is needed.
  ToolResult r = RunKvx({"list", "--json", archive_}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err << " seed " << kSeed;
  EXPECT_EQ(r.err, "");
  nlohmann::json doc = nlohmann::json::parse(r.out);
  // solid is reported for the archive as a whole and must match the option it was written with.
  EXPECT_EQ(doc["solid"], GetParam().options.solid);
  ASSERT_EQ(doc["entries"].size(), entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    const TestEntry& e = entries_[i];
    const nlohmann::json& j = doc["entries"][i];
    // The listing shows names with the platform separator kSep, not the stored backslash, so the
    // expected name is converted the same way.
    std::string display = e.name;
    std::replace(display.begin(), display.end(), '\\', kSep);
    EXPECT_EQ(j["name"], display);
    EXPECT_EQ(j["size"].get<uint64_t>(), e.data.size()) << e.name;
    // For the directory entry the expected value is 0x10 | 0x10 = 0x10; files keep their own
    // attributes unchanged.
    EXPECT_EQ(j["attributes"].get<uint32_t>(), e.attributes | (e.directory ? 0x10u : 0u));
    EXPECT_EQ(j["filetime"].get<uint64_t>(), e.time) << e.name;
    // Only files are checked against a CRC-32 of their data.
    if (!e.directory) {
      EXPECT_EQ(j["crc32"].get<uint32_t>(), Crc32Of(e.data)) << e.name;
    }
  }
  EXPECT_EQ(doc["entries"][1]["name_hex"], "646f63735c726561646d652e747874");  // docs\readme.txt
}

TEST_P(ToolLayoutTest, TableListsNamesAndTotal) {
  ToolResult r = RunKvx({"list", archive_}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("docs/read-only.txt"), std::string::npos) << r.out;
  // The spaces on both sides keep 73100 from matching inside a longer number.
  EXPECT_NE(r.out.find(" 73100 "), std::string::npos) << r.out;  // 3000 + 100 + 70000 bytes
  // empty.bin counts as a file, so 4 files: both texts, empty.bin and data.bin.
  EXPECT_NE(r.out.find("4 files, 1 directory"), std::string::npos) << r.out;
}

TEST_P(ToolLayoutTest, TestChecksEveryEntryAndWritesNothing) {
  ToolResult r = RunKvx({"test", archive_}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // test must leave nothing behind: the scratch directory still holds the archive alone.
  EXPECT_EQ(TreeOf(dir_.path()), std::vector<std::string>{"sample.kvx"});
}

TEST_P(ToolLayoutTest, ExtractWritesBytesTimesAndReadOnly) {
  std::string out = dir_.Join("out");
  ToolResult r = RunKvx({"extract", archive_, "-o", out}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err << " seed " << kSeed;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(TreeOf(out), (std::vector<std::string>{"data.bin", "docs", "docs/read-only.txt",
                                                   "docs/readme.txt", "empty.bin"}));
  for (const TestEntry& e : entries_) {
    if (e.directory) continue;
    // Joined first, then every backslash in the whole path is replaced, so "docs\readme.txt"
    // becomes out/docs/readme.txt with kSep between the parts.
    std::string path = out + kSep + e.name;
    std::replace(path.begin(), path.end(), '\\', kSep);
    EXPECT_EQ(ReadWholeFile(path), e.data) << e.name << " seed " << kSeed;
    // Bit 1 of the stored attributes must come back as a read-only file: 0x21 gives true, 0x20
    // gives false.
    EXPECT_EQ(IsReadOnly(path), (e.attributes & 1) != 0) << e.name;
    // The Linux backend keeps microseconds; compare whole seconds.
    EXPECT_EQ(LastWriteTimeOf(path) / 10000000, e.time / 10000000) << e.name;
  }
}

TEST_P(ToolLayoutTest, ExtractSelectedNamesOnly) {
  std::string out = dir_.Join("out");
  // "*.bin" picks data.bin and empty.bin, and "docs/readme.txt" is given with a slash yet still
  // matches the name stored with a backslash. docs appears in the tree only as the folder holding
  // readme.txt; read-only.txt is not selected.
  ToolResult r = RunKvx({"extract", archive_, "-o", out, "*.bin", "docs/readme.txt"},
                        dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(TreeOf(out), (std::vector<std::string>{"data.bin", "docs", "docs/readme.txt",
                                                   "empty.bin"}));
  // entries_[4] is data.bin, the only multi-block file.
  EXPECT_EQ(ReadWholeFile(out + kSep + "data.bin"), entries_[4].data);
}

// block_bytes 4096 splits the 70000-byte data.bin into 18 blocks when blocks is set.
RawOptions Options(RawLayout layout, bool located, bool solid, bool blocks) {
  RawOptions o;
  o.layout = layout;
  o.located = located;
  o.solid = solid;
  o.blocks = blocks;
  o.block_bytes = 4096;
  return o;
}

// One flag turns on both encryption and compression of the directory, on top of encrypting the
// entries.
RawOptions Encrypted(RawOptions o, bool directory) {
  o.encrypt_entries = true;
  o.encrypt_directory = directory;
  o.compress_directory = directory;
  return o;
}

// A 5000-byte stub from its own seed, so its bytes differ from every entry's content.
RawOptions WithSfx(RawOptions o) {
  o.sfx_stub = RandomBytes(kSeed + 9, 5000);
  return o;
}

// Each case runs every test above. No RunKvx call passes a password, so the encrypted cases must
// open with the format's default key.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ToolLayoutTest,
    testing::Values(
        LayoutCase{"ClassicRaw", Options(RawLayout::kClassic, false, false, false)},
        LayoutCase{"ClassicBlocks", Options(RawLayout::kClassic, false, false, true)},
        LayoutCase{"ClassicSolid", Options(RawLayout::kClassic, false, true, true)},
        LayoutCase{"LocatedBlocks", Options(RawLayout::kClassic, true, false, true)},
        LayoutCase{"LocatedSolidEncrypted",
                   Encrypted(Options(RawLayout::kClassic, true, true, true), true)},
        LayoutCase{"ClassicEncryptedDefaultKey",
                   Encrypted(Options(RawLayout::kClassic, false, false, true), true)},
        LayoutCase{"Extended", Options(RawLayout::kExtended, true, false, true)},
        LayoutCase{"ExtendedSolidEncrypted",
                   Encrypted(Options(RawLayout::kExtended, true, true, true), true)},
        LayoutCase{"SfxClassic", WithSfx(Options(RawLayout::kClassic, false, false, true))},
        LayoutCase{"SfxExtendedSolid", WithSfx(Options(RawLayout::kExtended, true, true, true))}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.label; });

}  // namespace
}  // namespace kvx::test
