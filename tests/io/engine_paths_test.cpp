// The engine's path helpers: double-byte-aware separator search, joining, existence tests
// and recursive directory creation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/engine_paths.h"
#include "platform/file_system.h"
#include "support/scratch_dir.h"

namespace kvx {
namespace {

struct FindCase {
  const char* name;
  std::string text;
  char c;
  int32_t expected;
};

class FindLastCharTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindLastCharTest, FindsTheLastSingleByteOccurrence) {
  EXPECT_EQ(FindLastChar(GetParam().text.c_str(), GetParam().c), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindLastCharTest,
    ::testing::Values(
        FindCase{"Plain", "a\\b\\c", '\\', 3}, FindCase{"Missing", "abc", '\\', -1},
        FindCase{"Empty", "", '\\', -1}, FindCase{"Terminator", "abc", '\0', 3},
        // 0x95 0x5C is one character; the next 0x5C stands alone.
        FindCase{"TrailBackslashSkipped", "\x95\x5C\x5C\x78", '\\', 2},
        FindCase{"OnlyTrailBackslash", "ab\x83\x5C", '\\', -1},
        FindCase{"HighestLeadByte", "\xFC\x5C", '\\', -1},
        // Leads above 0xF5 too: the listing and the extraction split such a name alike.
        FindCase{"LeadAboveF5", "\xFA\x5C", '\\', -1},
        FindCase{"NotALeadByte", "\xA0\x5C", '\\', 1},
        FindCase{"TrailOnlyByteIsSingle", "\x80\x5C", '\\', 1},
        // A lead byte without a valid trail byte is a single byte.
        FindCase{"LeadBeforeNonTrail", "\x81\x7F", '\x7F', 1},
        FindCase{"LeadBeforeControl", "\x81\x1F\x5C", '\\', 2},
        // The trail byte is never taken as the lead of another pair.
        FindCase{"TrailInLeadRange", "\x81\x81\x5C", '\\', 2},
        FindCase{"LeadByteItselfFound", "x\x81\x40", '\x81', 1},
        FindCase{"TrailByteNotFound", "\x81\x40", '\x40', -1},
        FindCase{"LeadAtTheEnd", "a\\\x81", '\\', 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct JoinCase {
  const char* name;
  std::string directory;
  std::string expected;
};

class JoinPathTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, AddsASeparatorOnlyWhenNeeded) {
  EXPECT_EQ(JoinPath(GetParam().directory, "f"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinPathTest,
    ::testing::Values(JoinCase{"Drive", "C:", "C:f"}, JoinCase{"TrailingBackslash", "D:\\out\\", "D:\\out\\f"},
                      JoinCase{"NoSeparator", "D:\\out", "D:\\out\\f"}, JoinCase{"Empty", "", "f"},
                      JoinCase{"DoubleByteEndingIn5C", "D:\\\x95\x5C", "D:\\\x95\x5C\\f"},
                      JoinCase{"Relative", "a", "a\\f"}),
    [](const auto& info) { return std::string(info.param.name); });

// Paths below the scratch directory are written with backslashes, as the engine builds them.
class DiskPathsTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& relative) const { return scratch_.path() + "\\" + relative; }
  bool IsDirectory(const std::string& relative) const {
    uint32_t attributes = platform::GetAttributes(Path(relative));
    return attributes != platform::kInvalidAttributes && (attributes & platform::kAttributeDirectory);
  }
  void MakeFile(const std::string& relative) {
    platform::FileHandle file = platform::OpenFile(Path(relative), platform::kOpenCreateWrite);
    ASSERT_NE(file, platform::kInvalidFile);
    platform::CloseFile(file);
  }

  test::ScratchDir scratch_;
};

TEST_F(DiskPathsTest, PathExistsForFilesDirectoriesAndWildcards) {
  MakeFile("file.txt");
  ASSERT_TRUE(platform::CreateDirectory(Path("empty")));
  EXPECT_EQ(PathExists(Path("file.txt")), 1);
  EXPECT_EQ(PathExists(Path("empty")), 1);
  EXPECT_EQ(PathExists(Path("empty\\")), 1);  // searched as "empty\*.*", which finds "."
  EXPECT_EQ(PathExists(Path("*.txt")), 1);
  EXPECT_EQ(PathExists(Path("missing")), 0);
  EXPECT_EQ(PathExists(Path("missing\\")), 0);
  EXPECT_EQ(PathExists(Path("*.bin")), 0);
}

}  // namespace
}  // namespace kvx
