// Output files: the temporary file beside its target, the policies for existing targets and
// damaged output, and directories from stored names that must not lead through links.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/output_file.h"
#include "platform/file_system.h"
#include "platform/host_text.h"
#include "support/scratch_dir.h"

namespace kvx {
namespace {

using Bytes = std::vector<uint8_t>;
// A fixed time value passed to Finish. These tests check where the bytes land, not the time.
constexpr uint64_t kTime = 132000000000000000ull;
constexpr uint32_t kArchiveAttribute = 0x20;

// One Finish scenario: the policy, the damage reported for the output, whether an older target
// exists, and the placement Finish must return.
struct PolicyCase {
  const char* name;
  OutputPolicy policy;
  OutputDamage damage;
  bool target_exists;
  OutputPlacement expected;
};

class OutputPolicyTest : public testing::TestWithParam<PolicyCase> {};

TEST_P(OutputPolicyTest, PlacesOrDropsAndLeavesNoTemporaryFile) {
  const PolicyCase& c = GetParam();
  test::ScratchDir scratch;
  const std::string target = test::HostPath(scratch.Join("f.bin"));
  // An existing target holds "old", so the test can see whether Finish replaced it.
  if (c.target_exists) test::WriteWholeFile(scratch.Join("f.bin"), {'o', 'l', 'd'});
  OutputFile file;
  ASSERT_TRUE(file.Create(target));
  ASSERT_EQ(file.Write("new", 3), 3u);
  EXPECT_EQ(file.Finish(kTime, kArchiveAttribute, c.damage, c.policy), c.expected);
  // If the output is placed the target holds "new"; if not, it keeps "old" when there was one, and
  // otherwise no target exists.
  const Bytes expected = c.expected == OutputPlacement::kPlaced ? Bytes{'n', 'e', 'w'}
                         : c.target_exists                      ? Bytes{'o', 'l', 'd'}
                                                                : Bytes{};
  EXPECT_EQ(test::ReadWholeFile(scratch.Join("f.bin")), expected);
  // Only the target (when there is one) is left in the directory.
  std::vector<platform::DirectoryItem> items;
  ASSERT_TRUE(platform::ListDirectory(scratch.path(), &items));
  // Only the target may remain in the directory, so the temporary file is gone in every outcome,
  // placed or not.
  EXPECT_EQ(items.size(), expected.empty() ? 0u : 1u);
}

// Judging by the cases, the default policy replaces existing targets, keeps output with a checksum
// failure, and drops incomplete output.
constexpr OutputPolicy kDefault{};
// Keeps an existing target even when the new output is sound; a target that does not exist yet is
// still written.
constexpr OutputPolicy kKeepExisting{.replace_existing = false,
                                     .replace_only_when_sound = false,
                                     .keep_checksum_failures = true,
                                     .keep_incomplete = false};
// Replaces an existing target only with undamaged output. A damaged file is still placed where no
// target exists.
constexpr OutputPolicy kOnlySound{.replace_existing = true,
                                  .replace_only_when_sound = true,
                                  .keep_checksum_failures = true,
                                  .keep_incomplete = false};
// Places every output, incomplete output included.
constexpr OutputPolicy kKeepAll{.replace_existing = true,
                                .replace_only_when_sound = false,
                                .keep_checksum_failures = true,
                                .keep_incomplete = true};

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputPolicyTest,
    testing::Values(
        PolicyCase{"SoundNew", kDefault, OutputDamage::kNone, false, OutputPlacement::kPlaced},
        PolicyCase{"SoundReplaces", kDefault, OutputDamage::kNone, true, OutputPlacement::kPlaced},
        PolicyCase{"ChecksumKept", kDefault, OutputDamage::kChecksum, true, OutputPlacement::kPlaced},
        PolicyCase{"IncompleteDropped", kDefault, OutputDamage::kIncomplete, true,
                   OutputPlacement::kDropped},
        PolicyCase{"IncompleteKept", kKeepAll, OutputDamage::kIncomplete, false,
                   OutputPlacement::kPlaced},
        PolicyCase{"ExistingKept", kKeepExisting, OutputDamage::kNone, true,
                   OutputPlacement::kKeptExisting},
        PolicyCase{"DamagedDoesNotReplace", kOnlySound, OutputDamage::kChecksum, true,
                   OutputPlacement::kKeptExisting},
        PolicyCase{"DamagedMayBeNew", kOnlySound, OutputDamage::kChecksum, false,
                   OutputPlacement::kPlaced}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputFileTest, DiscardedUnfinishedFileLeavesNothing) {
  test::ScratchDir scratch;
  {
    // The file is destroyed without Finish. The empty listing shows that its temporary is removed
    // and no target appears.
    OutputFile file;
    ASSERT_TRUE(file.Create(test::HostPath(scratch.Join("f.bin"))));
    file.Write("x", 1);
  }
  std::vector<platform::DirectoryItem> items;
  ASSERT_TRUE(platform::ListDirectory(scratch.path(), &items));
  EXPECT_TRUE(items.empty());
}

TEST(OutputFileTest, MissingDirectoryFailsWithTheSystemsReason) {
  test::ScratchDir scratch;
  OutputFile file;
  // Create fails when the parent directory is missing. error() keeps a nonzero system code, and
  // OutputErrorText turns it into text that is not empty.
  EXPECT_FALSE(file.Create(test::HostPath(scratch.Join("missing/f.bin"))));
  EXPECT_NE(file.error(), 0);
  EXPECT_FALSE(OutputErrorText(file.error()).empty());
}

TEST(OutputTreeTest, CreatesParentsAtEitherSeparator) {
  test::ScratchDir scratch;
  OutputTree tree(test::HostPath(scratch.path()));
  // Components split at both '\\' and '/' and are created level by level. Calling again over
  // directories that already exist still succeeds.
  EXPECT_TRUE(tree.MakeDirectories("a\\b/c"));
  EXPECT_TRUE(std::filesystem::is_directory(scratch.Join("a/b/c")));
  EXPECT_TRUE(tree.MakeDirectories("a\\b"));  // existing directories are fine
}

TEST(OutputTreeTest, FileInTheWayIsRefused) {
  test::ScratchDir scratch;
  test::WriteWholeFile(scratch.Join("a"), {1});
  OutputTree tree(test::HostPath(scratch.path()));
  // A regular file where a directory is needed stops MakeDirectories with kErrorFileInTheWay.
  EXPECT_FALSE(tree.MakeDirectories("a\\b"));
  EXPECT_EQ(tree.error(), kErrorFileInTheWay);
}

#ifndef _WIN32
TEST(OutputTreeTest, LinkFromAnEarlierRunIsNotEntered) {
  test::ScratchDir scratch;
  std::filesystem::create_directories(scratch.Join("elsewhere"));
  std::filesystem::create_directories(scratch.Join("out"));
  std::filesystem::create_directory_symlink(scratch.Join("elsewhere"), scratch.Join("out/link"));
  OutputTree tree(test::HostPath(scratch.Join("out")));
  // A link inside the tree is refused with kErrorLinkRefused, and nothing is created at the place
  // it points to.
  EXPECT_FALSE(tree.MakeDirectories("link\\sub"));
  EXPECT_EQ(tree.error(), kErrorLinkRefused);
  EXPECT_FALSE(std::filesystem::exists(scratch.Join("elsewhere/sub")));
  // The output directory itself is the caller's choice: a link there is followed.
  OutputTree through_link(test::HostPath(scratch.Join("out/link")));
  // The root itself may be a link, and MakeDirectories creates below its target.
  EXPECT_TRUE(through_link.MakeDirectories("sub"));
  EXPECT_TRUE(std::filesystem::is_directory(scratch.Join("elsewhere/sub")));
}

TEST(OutputTreeTest, WideTreeRefusesTheSameLink) {
  test::ScratchDir scratch;
  std::filesystem::create_directories(scratch.Join("elsewhere"));
  std::filesystem::create_directories(scratch.Join("out"));
  std::filesystem::create_directory_symlink(scratch.Join("elsewhere"), scratch.Join("out/link"));
  // The UTF-16 tree applies the same link rule. A plain subdirectory beside the link is still
  // made.
  WideOutputTree tree(platform::NarrowToUtf16(test::HostPath(scratch.Join("out"))));
  EXPECT_FALSE(tree.MakeDirectories(u"link\\sub"));
  EXPECT_EQ(tree.error(), kErrorLinkRefused);
  EXPECT_FALSE(std::filesystem::exists(scratch.Join("elsewhere/sub")));
  EXPECT_TRUE(tree.MakeDirectories(u"own\\sub"));
  EXPECT_TRUE(std::filesystem::is_directory(scratch.Join("out/own/sub")));
}
#endif

// The root is made with its parents, at either separator and with trailing ones; a file in
// its way fails it.
TEST(OutputTreeTest, RootIsMadeWithItsParents) {
  test::ScratchDir scratch;
  // MakeRoot creates every missing parent, with either separator. A root that already exists, or
  // one with a trailing separator, also succeeds.
  EXPECT_TRUE(OutputTree(test::HostPath(scratch.Join("a/b\\c"))).MakeRoot());
  EXPECT_TRUE(std::filesystem::is_directory(scratch.Join("a/b/c")));
  EXPECT_TRUE(OutputTree(test::HostPath(scratch.Join("a/b/c"))).MakeRoot());  // there already
  EXPECT_TRUE(OutputTree(test::HostPath(scratch.Join("x/y/"))).MakeRoot());
  EXPECT_TRUE(std::filesystem::is_directory(scratch.Join("x/y")));
  EXPECT_TRUE(WideOutputTree(platform::NarrowToUtf16(test::HostPath(scratch.Join("w\\v")))).MakeRoot());
  EXPECT_TRUE(std::filesystem::is_directory(scratch.Join("w/v")));
  test::WriteWholeFile(scratch.Join("f"), {1});
  // A file as the root, or anywhere on the way to it, makes MakeRoot fail and leaves that file a
  // file.
  EXPECT_FALSE(OutputTree(test::HostPath(scratch.Join("f"))).MakeRoot());
  EXPECT_FALSE(OutputTree(test::HostPath(scratch.Join("f/sub"))).MakeRoot());
  EXPECT_FALSE(std::filesystem::is_directory(scratch.Join("f")));
}

// One split: a target path, how many trailing components to split off, and the relative part
// expected, joined with backslashes.
struct AboveCase {
  const char* name;
  std::string target;
  size_t named;
  std::string relative;
};

class OutputTreeAboveTest : public testing::TestWithParam<AboveCase> {};

// What the named components are; where the root ends shows in AboveMakesBelowItsRoot.
TEST_P(OutputTreeAboveTest, SplitsOffTheNamedComponents) {
  const AboveCase& c = GetParam();
  std::string relative;
  (void)OutputTree::Above(c.target, c.named, &relative);
  EXPECT_EQ(relative, c.relative);
  std::u16string wide_relative;
  (void)WideOutputTree::Above(platform::NarrowToUtf16(c.target), c.named, &wide_relative);
  EXPECT_EQ(wide_relative, platform::NarrowToUtf16(c.relative));
}

// The relative part is joined with '\\' even when the target used '/'. Asking for more components
// than exist yields all of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputTreeAboveTest,
    testing::Values(AboveCase{"LastOne", "C:\\out\\a\\b", 1, "b"},
                    AboveCase{"LastTwo", "C:\\out\\a\\b", 2, "a\\b"},
                    AboveCase{"EitherSeparator", "/out/a\\b", 2, "a\\b"},
                    AboveCase{"AllOfIt", "a\\b", 2, "a\\b"},
                    AboveCase{"MoreThanThereAre", "a\\b", 5, "a\\b"},
                    AboveCase{"Absolute", "/a", 1, "a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputTreeTest, AboveMakesBelowItsRoot) {
  test::ScratchDir scratch;
  const std::string target = test::HostPath(scratch.Join("host/a/b"));
  std::string relative;
  // Splits host/a/b into a root at host and the relative part a\b. MakeRoot creates only host; the
  // two named components are left to MakeDirectories.
  OutputTree tree = OutputTree::Above(target, 2, &relative);
  ASSERT_TRUE(tree.MakeRoot());
  EXPECT_TRUE(std::filesystem::is_directory(scratch.Join("host")));
  EXPECT_FALSE(std::filesystem::exists(scratch.Join("host/a")));
  EXPECT_TRUE(tree.MakeDirectories(relative));
  EXPECT_TRUE(std::filesystem::is_directory(scratch.Join("host/a/b")));
}

}  // namespace
}  // namespace kvx
