// Path routines of the plugin: double-byte awareness, directory and extension splitting,
// existence tests and tree removal on the real file system.
#include "plugin/plugin_paths.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "support/scratch_dir.h"

namespace kvx::plugin {
namespace {

struct LastCharCase {
  std::string text;
  char c;
  int expected;
};

class LastCharIndexTest : public ::testing::TestWithParam<LastCharCase> {};

TEST_P(LastCharIndexTest, FindsLastSingleByteOccurrence) {
  EXPECT_EQ(LastCharIndex(GetParam().text, GetParam().c), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LastCharIndexTest,
    ::testing::Values(LastCharCase{"a\\b\\c", '\\', 3}, LastCharCase{"abc", '\\', -1},
                      LastCharCase{"", '.', -1},
                      // 0x83 0x5C is one double-byte character: its 0x5C is no separator.
                      LastCharCase{"d\\\x83\x5C", '\\', 1},
                      LastCharCase{"\x95\x5C\x5C\x78", '\\', 2},
                      // 0xF5 still leads; 0xF6 does not, so its following 0x5C counts.
                      LastCharCase{"\xF5\x5C", '\\', -1}, LastCharCase{"\xF6\x5C", '\\', 1},
                      // A lead byte without a trail byte is a single byte.
                      LastCharCase{"\x83\x20\\", '\\', 2},
                      LastCharCase{"a\x83", '\x83', 1}));

struct PathCase {
  std::string path;
  std::string expected;
};

class PathExtensionTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathExtensionTest, TakesExtensionOfLastComponent) {
  EXPECT_EQ(PathExtension(GetParam().path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathExtensionTest,
                         ::testing::Values(PathCase{"C:\\dir.x\\archive", ""},
                                           PathCase{"C:\\a\\setup.EXE", "EXE"},
                                           PathCase{"C:\\a\\name.", ""},
                                           PathCase{"a.tar.kvx", "kvx"},
                                           PathCase{"C:\\\x83\x2E\\x", ""}));

class PathDirectoryTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathDirectoryTest, KeepsEverythingUpToLastBackslash) {
  EXPECT_EQ(PathDirectory(GetParam().path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathDirectoryTest,
                         ::testing::Values(PathCase{"C:\\out\\file.txt", "C:\\out\\"},
                                           PathCase{"file.txt", ""},
                                           PathCase{"\\file.txt", ""},
                                           // A byte scan: the 0x5C of a double-byte
                                           // character counts here.
                                           PathCase{"C:\\\x83\x5C" "f", "C:\\\x83\x5C"}));

TEST(AbsolutePathTest, LeavesCompletePathsUnchanged) {
  EXPECT_EQ(AbsolutePath("\\\\server\\share\\f"), "\\\\server\\share\\f");
  EXPECT_EQ(AbsolutePath("C:\\x"), "C:\\x");
}

// The plugin's paths use the backslash; the test's own files use the platform's separator.
std::string PluginPath(const std::string& native) {
  std::string path = native;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

TEST(FileExistsTest, FindsFilesAndDirectoriesOnly) {
  test::ScratchDir scratch;
  test::WriteWholeFile(scratch.Join("present.bin"), {1, 2, 3});
  EXPECT_TRUE(FileExists(PluginPath(scratch.Join("present.bin"))));
  EXPECT_TRUE(FileExists(PluginPath(scratch.path())));
  EXPECT_FALSE(FileExists(PluginPath(scratch.Join("absent.bin"))));
}

TEST(RemoveTreeTest, RemovesNestedTreeAndCountsEveryEntry) {
  test::ScratchDir scratch;
  const std::string root = PluginPath(scratch.Join("tree"));
  ASSERT_TRUE(platform::CreateDirectory(root));
  ASSERT_TRUE(platform::CreateDirectory(root + "\\sub"));
  ASSERT_TRUE(platform::CreateDirectory(root + "\\sub\\deeper"));
  test::WriteWholeFile(scratch.Join("tree/a.txt"), {1});
  test::WriteWholeFile(scratch.Join("tree/sub/b.txt"), {2});
  test::WriteWholeFile(scratch.Join("tree/sub/deeper/c.txt"), {3});
  // Three files and three directories, the given one included.
  EXPECT_EQ(RemoveTree(root), 6);
  EXPECT_FALSE(test::FileExistsOnDisk(scratch.Join("tree")));
  EXPECT_TRUE(test::FileExistsOnDisk(scratch.path()));
}

TEST(RemoveTreeTest, TrailingSeparatorIsAccepted) {
  test::ScratchDir scratch;
  const std::string root = PluginPath(scratch.Join("tree"));
  ASSERT_TRUE(platform::CreateDirectory(root));
  test::WriteWholeFile(scratch.Join("tree/a.txt"), {1});
  EXPECT_EQ(RemoveTree(root + "\\"), 2);
  EXPECT_FALSE(test::FileExistsOnDisk(scratch.Join("tree")));
}

TEST(RemoveTreeTest, ReadOnlyEntriesDoNotKeepTheTreeAlive) {
  test::ScratchDir scratch;
  const std::string root = PluginPath(scratch.Join("tree"));
  ASSERT_TRUE(platform::CreateDirectory(root));
  test::WriteWholeFile(scratch.Join("tree/locked.txt"), {1});
  ASSERT_TRUE(platform::SetAttributes(root + "\\locked.txt", platform::kAttributeReadOnly));
  EXPECT_EQ(RemoveTree(root), 2);
  EXPECT_FALSE(test::FileExistsOnDisk(scratch.Join("tree")));
}

TEST(RemoveTreeTest, MissingDirectoryCountsNothing) {
  test::ScratchDir scratch;
  EXPECT_EQ(RemoveTree(PluginPath(scratch.Join("missing"))), 0);
  EXPECT_TRUE(test::FileExistsOnDisk(scratch.path()));
}

}  // namespace
}  // namespace kvx::plugin
