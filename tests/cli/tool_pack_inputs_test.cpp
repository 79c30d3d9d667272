// kvx pack over careless commands and hostile trees, each made here: symbolic links (out of
// the tree, in a loop, dangling), special files, a file that changes while read, names in no
// charset, an existing archive and an empty password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "tool_test_support.h"

namespace kvx::test {
namespace {

namespace fs = std::filesystem;

// Seed for the text content generated in this file.
constexpr uint32_t kSeed = 0x5EED1E55;

// The stored names as list --json shows them.
std::vector<std::string> ListedNames(const std::string& archive, const std::string& cwd) {
  // On a failed listing the EXPECT records the failure and an empty list comes back, so the
  // caller's comparison fails too instead of parsing output that is not JSON.
  ToolResult r = RunKvx({"list", "--json", archive}, cwd);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  if (r.status != 0) return names;
  nlohmann::json doc = nlohmann::json::parse(r.out);
  // Names in the order the listing gives them.
  for (const nlohmann::json& e : doc["entries"]) names.push_back(e["name"]);
  return names;
}

// One hostile tree item and what pack must do with it; the test itself makes tree/a.txt and
// outside/secret.txt before calling make.
struct LinkCase {
  const char* label;
  // Adds the hostile item to dir/tree; dir/outside/secret.txt exists outside the tree.
  std::function<void(const std::string& dir)> make;
  // When set, --follow-links is added to the pack command.
  bool follow_links;
  // Expected exit status: 0 when everything was stored, 1 in each case that skips an item.
  int status;
  std::vector<std::string> stored;  // besides "tree" and "tree/a.txt"
  std::string message;              // after "kvx: a.kvx: tree/<item>: ", or "" for none
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

class PackLinkTest : public testing::TestWithParam<LinkCase> {};

// The item is either skipped with one message, leaving the rest packed, or followed and stored;
// either way the archive is written.
TEST_P(PackLinkTest, SkipsWhatCannotBeStoredAndPacksTheRest) {
  ScratchDir dir;
  fs::create_directories(dir.Join("tree"));
  fs::create_directories(dir.Join("outside"));
  WriteWholeFile(dir.Join("tree/a.txt"), TextLikeBytes(kSeed, 300));
  WriteWholeFile(dir.Join("outside/secret.txt"), {'s'});
  // make receives the scratch root and builds its item under tree.
  GetParam().make(dir.path());
  std::vector<std::string> args = {"pack", "a.kvx", "tree"};
  if (GetParam().follow_links) args.push_back("--follow-links");
  ToolResult r = RunKvx(args, dir.path());
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_EQ(r.err, GetParam().message.empty() ? "" : Message("a.kvx: tree/" + GetParam().message));
  // The summary on stdout reports "1 skipped" exactly when a message is expected; each case skips
  // at most one item.
  EXPECT_EQ(r.out.find("; 1 skipped\n") != std::string::npos, !GetParam().message.empty()) << r.out;
  std::vector<std::string> expected = {"tree", "tree/a.txt"};
  expected.insert(expected.end(), GetParam().stored.begin(), GetParam().stored.end());
  // Compared sorted: for these names the listing's directory-first, name-ordered sequence is the
  // same as a plain sort.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListedNames("a.kvx", dir.path()), expected);
}

// Shared by the three cases that meet a link without --follow-links.
const char kLinkHint[] = ": skipped: a symbolic link (give --follow-links to store what it points to)";

INSTANTIATE_TEST_SUITE_P(
    Trees, PackLinkTest,
    testing::Values(
        LinkCase{"LinkOutOfTheTree",
                 [](const std::string& d) { fs::create_directory_symlink("../outside", d + "/tree/out"); },
                 false, 1, {}, std::string("out") + kLinkHint},
        LinkCase{"LinkOutOfTheTreeFollowed",
                 [](const std::string& d) { fs::create_directory_symlink("../outside", d + "/tree/out"); },
                 true, 0, {"tree/out", "tree/out/secret.txt"}, ""},
        LinkCase{"LoopLink", [](const std::string& d) { fs::create_directory_symlink(".", d + "/tree/loop"); },
                 false, 1, {}, std::string("loop") + kLinkHint},
        LinkCase{"LoopLinkFollowed",
                 [](const std::string& d) { fs::create_directory_symlink(".", d + "/tree/loop"); }, true, 1,
                 {}, "loop: skipped: a symbolic link loop (it leads back to a folder above it)"},
        LinkCase{"LoopTwoLevelsUpFollowed",
                 [](const std::string& d) {
                   // The nested folders hold no files, yet they are expected in the listing as
                   // stored directories.
                   fs::create_directories(d + "/tree/b/c");
                   // From tree/b/c, "../.." leads back to tree itself, a loop two levels above the
                   // link.
                   fs::create_directory_symlink("../..", d + "/tree/b/c/up");
                 },
                 true, 1, {"tree/b", "tree/b/c"},
                 "b/c/up: skipped: a symbolic link loop (it leads back to a folder above it)"},
        LinkCase{"DanglingLink", [](const std::string& d) { fs::create_symlink("missing", d + "/tree/gone"); },
                 false, 1, {}, std::string("gone") + kLinkHint},
        LinkCase{"DanglingLinkFollowed",
                 [](const std::string& d) { fs::create_symlink("missing", d + "/tree/gone"); }, true, 1, {},
                 "gone: skipped: a dangling symbolic link"},
        LinkCase{"LinkToAFileFollowed",
                 [](const std::string& d) { fs::create_symlink("a.txt", d + "/tree/same.txt"); }, true, 0,
                 {"tree/same.txt"}, ""},
        LinkCase{"Fifo", [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/tree/pipe").c_str(), 0644), 0); },
                 true, 1, {}, "pipe: skipped: not a regular file or directory"},
        LinkCase{"BackslashInAName", [](const std::string& d) { WriteWholeFile(d + "/tree/a\\b.txt", {'b'}); },
                 false, 1, {}, "a\\b.txt: skipped: a backslash in a file name cannot be stored (it separates directories)"}),
    [](const testing::TestParamInfo<LinkCase>& info) { return info.param.label; });

// A link given as an input is followed without --follow-links and stored under its own name, with
// the target's contents beneath it.
TEST(ToolPackInputs, ALinkNamedOnTheCommandLineIsTheUsersChoice) {
  ScratchDir dir;
  fs::create_directories(dir.Join("real"));
  WriteWholeFile(dir.Join("real/f.txt"), {'f'});
  // The target "real" is resolved relative to the link's own folder.
  fs::create_directory_symlink("real", dir.Join("named"));
  ToolResult r = RunKvx({"pack", "a.kvx", "named"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ListedNames("a.kvx", dir.path()), (std::vector<std::string>{"named", "named/f.txt"}));
}

// An input named on the command line that cannot be packed fails the run: no archive.
struct BadInputCase {
  // The label names the instantiation; reason is the text after "a.kvx: input: ".
  const char* label;
  std::function<void(const std::string& dir)> make;  // makes dir/input
  std::string reason;
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.label; }

class PackBadInputTest : public testing::TestWithParam<BadInputCase> {};

// A good input ("tree") next to a bad one still makes the whole run fail. Two messages come in
// order: the input's reason, then that nothing was written.
TEST_P(PackBadInputTest, WritesNoArchive) {
  ScratchDir dir;
  fs::create_directories(dir.Join("tree"));
  WriteWholeFile(dir.Join("tree/f.txt"), {'f'});
  GetParam().make(dir.path());
  ToolResult r = RunKvx({"pack", "a.kvx", "tree", "input"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Message("a.kvx: input: " + GetParam().reason) +
                       Message("a.kvx: not written, since some inputs failed"));
  EXPECT_FALSE(FileExistsOnDisk(dir.Join("a.kvx")));
}

// Missing makes nothing, so "input" does not exist at all.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PackBadInputTest,
    testing::Values(BadInputCase{"Missing", [](const std::string&) {}, "no such file or directory"},
                    BadInputCase{"DanglingLink",
                                 [](const std::string& d) { fs::create_symlink("missing", d + "/input"); },
                                 "a dangling symbolic link"},
                    BadInputCase{"Fifo", [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/input").c_str(), 0644), 0); },
                                 "not a regular file or directory"}),
    [](const testing::TestParamInfo<BadInputCase>& info) { return info.param.label; });

// Three runs share one folder: a refusal keeps the old bytes, --overwrite replaces them, and a
// directory under the archive name is refused even with --overwrite.
TEST(ToolPackInputs, AnExistingArchiveIsReplacedOnlyOnRequest) {
  ScratchDir dir;
  WriteWholeFile(dir.Join("f.txt"), {'f'});
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  WriteWholeFile(dir.Join("a.kvx"), old);
  ToolResult r = RunKvx({"pack", "a.kvx", "f.txt"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Message("a.kvx: exists already; give --overwrite to replace it"));
  EXPECT_EQ(ReadWholeFile(dir.Join("a.kvx")), old);

  r = RunKvx({"pack", "a.kvx", "f.txt", "--overwrite"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ListedNames("a.kvx", dir.path()), std::vector<std::string>{"f.txt"});

  fs::create_directories(dir.Join("folder.kvx"));
  r = RunKvx({"pack", "folder.kvx", "f.txt", "--overwrite"}, dir.path());
  EXPECT_EQ(r.status, 1);
  // Only the directory's name is reported, and the run fails with status 1.
  EXPECT_EQ(r.err, Message("folder.kvx: is a directory; give another archive name"));
}

TEST(ToolPackInputs, AnEmptyPasswordIsRefused) {
  ScratchDir dir;
  WriteWholeFile(dir.Join("f.txt"), {'f'});
  // The empty string is passed as its own argument, so the option does receive a value.
  ToolResult r = RunKvx({"pack", "a.kvx", "f.txt", "--password", ""}, dir.path());
  // Exit status 2, not the 1 of failed inputs, and no archive is created.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, Message("the password must not be empty (leave it out for the format's default key)"));
  EXPECT_FALSE(FileExistsOnDisk(dir.Join("a.kvx")));
}

// A file whose size says 0 but that reads as more: the same as one that grew while read.
TEST(ToolPackInputs, AFileThatChangesWhileReadIsReportedAndStoredAsRead) {
  ScratchDir dir;
  // This file reports a size of 0 yet reads as non-empty, so no test fixture has to change a file
  // while the tool reads it.
  ToolResult r = RunKvx({"pack", "a.kvx", "/proc/self/stat"}, dir.path());
  // Status 1 reports the change, but the archive is still written and test passes on it.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Message("a.kvx: /proc/self/stat: file changed as we read it; stored as read"));
  r = RunKvx({"test", "a.kvx"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // An input given by absolute path is stored under its last component only.
  EXPECT_EQ(ListedNames("a.kvx", dir.path()), std::vector<std::string>{"stat"});
}

// A Latin-1 name is neither UTF-8 nor CP932: shown escaped, stored and given back as its bytes.
TEST(ToolPackInputs, NamesInNoCharsetComeBackAsTheirBytes) {
  ScratchDir dir;
  // The byte \xE9 on its own is not valid UTF-8.
  const std::string latin1 = "caf\xE9.txt";
  fs::create_directories(dir.Join("tree"));
  const std::vector<uint8_t> data = TextLikeBytes(kSeed + 1, 200);
  WriteWholeFile(dir.Join("tree/" + latin1), data);
  ASSERT_EQ(RunKvx({"pack", "a.kvx", "tree"}, dir.path()).status, 0);
  ToolResult r = RunKvx({"list", "--json", "a.kvx"}, dir.path());
  nlohmann::json doc = nlohmann::json::parse(r.out);
  // The listing escapes the byte that does not decode as %E9 rather than dropping or replacing it.
  EXPECT_EQ(doc["entries"][1]["name"], "tree/caf%E9.txt");
  EXPECT_EQ(doc["entries"][1]["name_hex"], "747265655c636166e92e747874");
  r = RunKvx({"extract", "a.kvx", "-o", "out"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // Extract writes the name back byte for byte, so the original Latin-1 path exists under out.
  EXPECT_EQ(TreeOf(dir.Join("out")), (std::vector<std::string>{"tree", "tree/" + latin1}));
  EXPECT_EQ(ReadWholeFile(dir.Join("out/tree/" + latin1)), data);
}

}  // namespace
}  // namespace kvx::test
