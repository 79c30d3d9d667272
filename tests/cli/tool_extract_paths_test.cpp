// kvx extract and the paths stored names make below the destination: a link planted in the
// destination is never entered, a path the file system refuses fails only its own entry, and
// both separators make folders. Each archive and each planted link is made here.
#include <gtest/gtest.h>

#include <filesystem>

#include "tool_test_support.h"

namespace kvx::test {
namespace {

namespace fs = std::filesystem;

// Names with either separator land in the same folders.
TEST(ToolExtractPaths, BothSeparatorsMakeFolders) {
  ScratchDir dir;
  std::vector<TestEntry> entries = {TestEntry{"d/sub/f.txt", {'f'}}, TestEntry{"d\\g.txt", {'g'}}};
  std::string archive = WriteArchive(dir, "seps.kvx", entries, {});
  ToolResult r = RunKvx({"extract", archive, "-o", dir.Join("out")}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(TreeOf(dir.Join("out")), (std::vector<std::string>{"d", "d/g.txt", "d/sub", "d/sub/f.txt"}));
}

// A name longer than any file system takes fails that entry, named; the others are extracted.
TEST(ToolExtractPaths, AnOverlongPathFailsOnlyItsEntry) {
  ScratchDir dir;
  const std::string overlong = std::string(300, 'n') + "\\x.txt";
  std::vector<TestEntry> entries = {TestEntry{"first.txt", {'1'}}, TestEntry{overlong, {'x'}},
                                    TestEntry{"last.txt", {'2'}}};
  std::string archive = WriteArchive(dir, "long.kvx", entries, {});
  ToolResult r = RunKvx({"extract", archive, "-o", dir.Join("out")}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(std::string(300, 'n')), std::string::npos) << r.err;
  EXPECT_EQ(TreeOf(dir.Join("out")), (std::vector<std::string>{"first.txt", "last.txt"}));
}

#ifndef _WIN32
struct LinkCase {
  const char* name;
  bool directory_entry;  // the archive also holds a folder entry for the linked name
  bool solid;
};

class ToolExtractLinks : public ::testing::TestWithParam<LinkCase> {};

// DEST/a links to a folder elsewhere; "a\evil.txt" must not land there.
TEST_P(ToolExtractLinks, ALinkInTheDestinationIsNotEntered) {
  const LinkCase& test = GetParam();
  ScratchDir dir;
  fs::create_directories(dir.Join("elsewhere"));
  fs::create_directories(dir.Join("out"));
  fs::create_directory_symlink(dir.Join("elsewhere"), dir.Join("out/a"));
  std::vector<TestEntry> entries;
  if (test.directory_entry) {
    TestEntry folder{"a", {}};
    folder.attributes = 0x10;
    folder.directory = true;
    entries.push_back(folder);
  }
  entries.push_back(TestEntry{"a\\evil.txt", {'e'}});
  entries.push_back(TestEntry{"fine.txt", {'f'}});
  RawOptions options;
  options.solid = test.solid;
  options.blocks = test.solid;
  std::string archive = WriteArchive(dir, "links.kvx", entries, options);
  ToolResult r = RunKvx({"extract", archive, "-o", dir.Join("out"), "--overwrite"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("evil.txt"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir.Join("elsewhere")));
  EXPECT_EQ(ReadWholeFile(dir.Join("out/fine.txt")), std::vector<uint8_t>{'f'});
}

INSTANTIATE_TEST_SUITE_P(Layouts, ToolExtractLinks,
                         ::testing::Values(LinkCase{"Plain", false, false},
                                           LinkCase{"WithFolderEntry", true, false},
                                           LinkCase{"Solid", false, true},
                                           LinkCase{"SolidWithFolderEntry", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A destination reached through a link is the user's choice.
TEST(ToolExtractPaths, ADestinationThroughALinkIsAllowed) {
  ScratchDir dir;
  fs::create_directories(dir.Join("real"));
  fs::create_directory_symlink(dir.Join("real"), dir.Join("via"));
  std::vector<TestEntry> entries = {TestEntry{"sub\\f.txt", {'f'}}};
  std::string archive = WriteArchive(dir, "via.kvx", entries, {});
  ToolResult r = RunKvx({"extract", archive, "-o", dir.Join("via")}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadWholeFile(dir.Join("real/sub/f.txt")), std::vector<uint8_t>{'f'});
}
#endif

}  // namespace
}  // namespace kvx::test
