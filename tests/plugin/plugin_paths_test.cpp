// Path routines of the plugin: double-byte awareness, directory and extension splitting,
// existence tests and tree removal on the real file system.
#include "plugin/plugin_paths.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "support/scratch_dir.h"

namespace kvx::plugin {
namespace {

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

}  // namespace
}  // namespace kvx::plugin
