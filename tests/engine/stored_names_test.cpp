// Which stored names may be extracted: the part used for the output path must stay inside
// the output directory whatever the separators, prefixes and dot components.
#include <gtest/gtest.h>

#include "engine/stored_names.h"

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
}

INSTANTIATE_TEST_SUITE_P(Names, StoredNameTest, testing::ValuesIn(kNames));

TEST(UsedPartOfName, LastComponentAfterTheLastRealBackslash) {
  EXPECT_EQ(UsedPartOfName("a\\b\\c.txt", 0), "c.txt");
  EXPECT_EQ(UsedPartOfName("a\\b\\c.txt", 1), "a\\b\\c.txt");
  EXPECT_EQ(UsedPartOfName("nosep", 0), "nosep");
  EXPECT_EQ(UsedPartOfName("d\\\x95\x5C", 0), "\x95\x5C");
}

}  // namespace
}  // namespace kvx
