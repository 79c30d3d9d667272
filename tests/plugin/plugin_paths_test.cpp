// The plugin's destination directory: everything up to the last backslash, by a byte scan.
#include "plugin/plugin_paths.h"

#include <gtest/gtest.h>

namespace kvx::plugin {
namespace {

struct PathCase {
  std::string path;
  std::string expected;
};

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

}  // namespace
}  // namespace kvx::plugin
