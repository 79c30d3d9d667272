// Attributes, directories, moves, searches, listings and the process-wide queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/scratch_dir.h"

namespace kvx::platform {
namespace {

using test::ScratchDir;

class FileSystemTest : public ::testing::Test {
 protected:
  // Paths below the scratch directory are written with backslashes, as the engine writes them.
  std::string Path(const std::string& relative) const { return scratch_.path() + "\\" + relative; }
  // The test helpers reach the disk directly, so they get the native separator.
  std::string OnDisk(const std::string& relative) const {
    std::string path = Path(relative);
#ifndef _WIN32
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    return path;
  }
  void MakeFile(const std::string& relative, const std::string& text = "data") {
    test::WriteWholeFile(OnDisk(relative), std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::string Contents(const std::string& relative) const {
    std::vector<uint8_t> bytes = test::ReadWholeFile(OnDisk(relative));
    return std::string(bytes.begin(), bytes.end());
  }

  ScratchDir scratch_;
};

TEST_F(FileSystemTest, AttributesTellFilesDirectoriesAndNothing) {
  MakeFile("file.txt");
  ASSERT_TRUE(CreateDirectory(Path("dir")));
  uint32_t file = GetAttributes(Path("file.txt"));
  ASSERT_NE(file, kInvalidAttributes);
  EXPECT_EQ(file & (kAttributeDirectory | kAttributeReadOnly), 0u);
  uint32_t dir = GetAttributes(Path("dir"));
  ASSERT_NE(dir, kInvalidAttributes);
  EXPECT_NE(dir & kAttributeDirectory, 0u);
  EXPECT_EQ(GetAttributes(Path("missing")), kInvalidAttributes);
  EXPECT_FALSE(SetAttributes(Path("missing"), kAttributeNormal));
}

// By a standard-library path, as a directory walk finds it: a directory, a file whose name the
// Windows test host's ANSI code page cannot hold (reached through its UTF-16 form), nothing.
TEST_F(FileSystemTest, LastWriteTimeByPathOfDirectoriesFilesAndNothing) {
  ASSERT_TRUE(CreateDirectory(Path("dir")));
  MakeFile("\xE6\x97\xA5\xE6\x9C\xAC.txt");
  for (const char* name : {"dir", "\xE6\x97\xA5\xE6\x9C\xAC.txt"}) {
    uint64_t time = 0;
    ASSERT_TRUE(GetLastWriteTime(test::PathOf(OnDisk(name)), &time)) << name;
    EXPECT_GT(time, 132223104000000000u) << name;  // made after 2020
  }
  uint64_t time = 0;
  EXPECT_FALSE(GetLastWriteTime(test::PathOf(OnDisk("missing")), &time));
}

TEST_F(FileSystemTest, ReadOnlyFileResistsWritesDeletesAndReplacement) {
  MakeFile("locked.txt", "keep");
  MakeFile("other.txt", "new");
  ASSERT_TRUE(SetAttributes(Path("locked.txt"), kAttributeReadOnly));
  EXPECT_NE(GetAttributes(Path("locked.txt")) & kAttributeReadOnly, 0u);
#ifndef _WIN32
  // The Linux backend enforces these itself, also for a privileged user (Windows does in its
  // kernel; Wine running as root does not, so they are not checked there).
  EXPECT_EQ(OpenFile(Path("locked.txt"), kOpenWrite), kInvalidFile);
  EXPECT_EQ(OpenFile(Path("locked.txt"), kOpenCreateWrite), kInvalidFile);
  EXPECT_FALSE(MoveFileReplacing(Path("other.txt"), Path("locked.txt")));
#endif
  EXPECT_FALSE(DeleteFile(Path("locked.txt")));
  EXPECT_EQ(Contents("locked.txt"), "keep");

  ASSERT_TRUE(SetAttributes(Path("locked.txt"), kAttributeNormal));
  EXPECT_EQ(GetAttributes(Path("locked.txt")) & kAttributeReadOnly, 0u);
  EXPECT_TRUE(DeleteFile(Path("locked.txt")));
  EXPECT_EQ(GetAttributes(Path("locked.txt")), kInvalidAttributes);
}

TEST_F(FileSystemTest, DirectoriesAreCreatedOnceAndRemovedWhenEmpty) {
  ASSERT_TRUE(CreateDirectory(Path("d")));
  EXPECT_FALSE(CreateDirectory(Path("d")));
  EXPECT_FALSE(CreateDirectory(Path("missing\\child")));
  MakeFile("d\\inside");
  EXPECT_FALSE(RemoveDirectory(Path("d")));
  EXPECT_FALSE(DeleteFile(Path("d")));
  ASSERT_TRUE(DeleteFile(Path("d\\inside")));
  EXPECT_TRUE(RemoveDirectory(Path("d")));
  EXPECT_EQ(GetAttributes(Path("d")), kInvalidAttributes);
  EXPECT_FALSE(DeleteFile(Path("d")));
}

TEST_F(FileSystemTest, MoveRenamesAndReplaces) {
  MakeFile("a", "first");
  ASSERT_TRUE(MoveFileReplacing(Path("a"), Path("b")));
  EXPECT_EQ(GetAttributes(Path("a")), kInvalidAttributes);
  EXPECT_EQ(Contents("b"), "first");

  MakeFile("c", "second");
  ASSERT_TRUE(MoveFileReplacing(Path("c"), Path("b")));
  EXPECT_EQ(Contents("b"), "second");
  EXPECT_FALSE(MoveFileReplacing(Path("missing"), Path("b")));
  EXPECT_EQ(Contents("b"), "second");
}

TEST_F(FileSystemTest, MoveFromTheTemporaryDirectoryIntoAnotherTree) {
  // The system temporary directory may lie on another volume; the move then copies.
  const std::string source =
      (std::filesystem::temp_directory_path() /
       ("kvx-move-" + std::filesystem::path(scratch_.path()).filename().string()))
          .string();
  test::WriteWholeFile(source, {1, 2, 3});
  bool moved = MoveFileReplacing(source, Path("moved"));
  bool source_left = GetAttributes(source) != kInvalidAttributes;
  if (source_left) DeleteFile(source);  // it lies outside the scratch directory
  ASSERT_TRUE(moved);
  EXPECT_FALSE(source_left);
  EXPECT_EQ(test::ReadWholeFile(OnDisk("moved")), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(FileSystemTest, ListDirectoryGivesEntriesWithoutDotNames) {
  MakeFile("one.txt");
  MakeFile("two");
  ASSERT_TRUE(CreateDirectory(Path("sub")));
  for (const std::string& dir : {Path(""), scratch_.path()}) {  // with and without a separator
    SCOPED_TRACE(dir);
    std::vector<DirectoryItem> items;
    ASSERT_TRUE(ListDirectory(dir, &items));
    std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.name < b.name; });
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, "one.txt");
    EXPECT_FALSE(items[0].is_directory);
    EXPECT_EQ(items[1].name, "sub");
    EXPECT_TRUE(items[1].is_directory);
    EXPECT_EQ(items[2].name, "two");
  }
  std::vector<DirectoryItem> items;
  ASSERT_TRUE(ListDirectory(Path("sub"), &items));
  EXPECT_TRUE(items.empty());
  EXPECT_FALSE(ListDirectory(Path("missing"), &items));
}

struct SearchCase {
  const char* pattern;
  bool found;
};

class SearchTest : public FileSystemTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchTest, FindsWhatTheWildcardSearchFinds) {
  MakeFile("report.txt");
  MakeFile("noext");
  ASSERT_TRUE(CreateDirectory(Path("empty")));
  EXPECT_EQ(SearchFindsAny(Path(GetParam().pattern)), GetParam().found) << GetParam().pattern;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, SearchTest,
    ::testing::Values(SearchCase{"report.txt", true}, SearchCase{"missing.txt", false},
                      SearchCase{"empty", true},           // a directory by name
                      SearchCase{"empty\\*.*", true},      // its own "." entry
                      SearchCase{"missing\\*.*", false},
                      SearchCase{"*.txt", true}, SearchCase{"*.bin", false},
                      SearchCase{"rep?rt.txt", true}, SearchCase{"r*t.t?t", true},
                      SearchCase{"report.*", true}, SearchCase{"noext.*", true},
                      SearchCase{"x*", false}, SearchCase{"empty\\*.txt", false}));

TEST(ProcessQueries, ProcessIdIsNotZero) { EXPECT_NE(ProcessId(), 0u); }

TEST(ProcessQueries, DosDateTimeOfMidday) {
  // 2020-06-15 12:00:42 UTC is the same calendar day in every zone within twelve hours.
  const uint64_t midday = 132366960420000000;
  uint16_t date = 0, time = 0;
  ASSERT_TRUE(FileTimeToLocalDosDateTime(midday, &date, &time));
  EXPECT_EQ(date, (2020 - 1980) << 9 | 6 << 5 | 15);
  EXPECT_EQ(time & 0x1F, 42 / 2);
  EXPECT_LT(time >> 11, 24);
}

TEST(ProcessQueries, DosDateTimeRefusesTimesBefore1980) {
  uint16_t date = 0, time = 0;
  EXPECT_FALSE(FileTimeToLocalDosDateTime(116444736000000000, &date, &time));  // 1970
}

// Which names the file system takes for one file, and which it keeps for devices.
struct NameCase {
  const char* name;
  const char* same_file_as;  // another name of the same file on Windows, or nullptr
  bool device;               // a device name on Windows
};

class FileNamesTest : public testing::TestWithParam<NameCase> {};

TEST_P(FileNamesTest, KeysAndDeviceNames) {
  const NameCase& c = GetParam();
#ifdef _WIN32
  const bool windows = true;
#else
  const bool windows = false;
#endif
  EXPECT_EQ(IsReservedDeviceName(c.name), windows && c.device) << c.name;
  if (c.same_file_as != nullptr) {
    EXPECT_EQ(NameKey(c.name) == NameKey(c.same_file_as), windows) << c.name << " / " << c.same_file_as;
  }
  EXPECT_EQ(NameKey(c.name), NameKey(c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNamesTest,
    testing::Values(NameCase{"report", "report.", false}, NameCase{"report ", "REPORT", false},
                    NameCase{"dir.\\a.txt", "DIR\\A.TXT", false}, NameCase{"CON", nullptr, true},
                    NameCase{"aux.txt", nullptr, true}, NameCase{"com1", nullptr, true},
                    NameCase{"Lpt9.log.gz", nullptr, true}, NameCase{"nul .txt", nullptr, true},
                    NameCase{"COM0", nullptr, false}, NameCase{"console", nullptr, false},
                    NameCase{"xcon", nullptr, false}, NameCase{"lpt", nullptr, false}));

TEST(FileNames, DifferentNamesHaveDifferentKeys) {
  EXPECT_NE(NameKey("a.txt"), NameKey("b.txt"));
  EXPECT_NE(NameKey("dir\\a"), NameKey("dira"));
}

}  // namespace
}  // namespace kvx::platform
