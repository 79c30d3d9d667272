// Many archives in one mount, through the kernel's FUSE: archive files given side by side or
// found below a folder by their content show as folders named after their files, read back
// exactly (an encrypted one with the one password given), and an archive that cannot be
// opened fails only its own folder, saying so once.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <set>

#include "fixtures/fixture_archive.h"
#include "fuse_mount_support.h"
#include "tool_test_support.h"

namespace kvx::test {
namespace {

constexpr uint32_t kSeed = 20261215;
namespace fs = std::filesystem;

using Contents = std::map<std::string, Bytes>;  // file bytes by path inside the archive

// Writes an archive of `files` ('/' in the names, stored with '\\') and returns them.
Contents WriteArchive(FixtureArchive fixture, const std::string& path, const Contents& files) {
  for (const auto& [name, bytes] : files) {
    std::string stored = name;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    fixture.Add(stored, bytes);
  }
  fs::create_directories(fs::path(path).parent_path());
  fixture.Write(path);
  return files;
}

Contents SomeFiles(uint32_t seed) {
  return {{"a.txt", TextLikeBytes(seed, 3000)},
          {"dir/big.txt", TextLikeBytes(seed + 1, 2 * 1048576 + 77)},
          {"dir/random.bin", RandomBytes(seed + 2, 200000)},
          {"empty", Bytes{}}};
}

// What the mount should show: each archive's files below its folder's name.
Contents Below(const std::string& folder, const Contents& files) {
  Contents shown;
  for (const auto& [name, bytes] : files) shown[folder + "/" + name] = bytes;
  return shown;
}

// Every path `find` prints below root, relative to it.
std::set<std::string> Found(const std::string& root) {
  std::set<std::string> found;
  FILE* pipe = popen(("find '" + root + "' -mindepth 1 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return found;
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string path(line);
    if (!path.empty() && path.back() == '\n') path.pop_back();
    found.insert(path.substr(root.size() + 1));
  }
  pclose(pipe);
  return found;
}

// errno of listing a folder: 0 when it lists.
int ListingError(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return errno;
  closedir(dir);
  return 0;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(MountManyTest, ArchivesGivenSideBySideReadBackExactly) {
  SKIP_WITHOUT_FUSE();
  MountScratch scratch;
  // The same file name twice: the second is shown as "same.kvx (2)".
  const Contents solid = WriteArchive(FixtureArchive().Solid().Method(BlockMethod::kFast),
                                      scratch.Join("one/same.kvx"), SomeFiles(kSeed));
  const Contents encrypted =
      WriteArchive(FixtureArchive().Method(BlockMethod::kFast).EncryptEntries().EncryptDirectory().Password("se same"),
                   scratch.Join("two/same.kvx"), SomeFiles(kSeed + 10));
  ToolInput input;
  input.environment = {{"KVX_TEST_PASSWORD", "se same"}};
  const ToolResult mounted = RunKvx({"mount", "one/same.kvx", "two/same.kvx", scratch.mountpoint(),
                                     "--password-env", "KVX_TEST_PASSWORD"},
                                    scratch.path(), input);
  ASSERT_EQ(mounted.status, 0) << mounted.err;
  Contents expected = Below("same.kvx", solid);
  expected.merge(Below("same.kvx (2)", encrypted));
  EXPECT_EQ(FilesOf(scratch.mountpoint()), expected);
  struct stat st{};
  ASSERT_EQ(stat((scratch.mountpoint() + "/same.kvx (2)").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  Unmount(scratch);
}

TEST(MountManyTest, FolderShowsOnlyItsArchivesFoundByContent) {
  SKIP_WITHOUT_FUSE();
  MountScratch scratch;
  const std::string folder = scratch.Join("collection");
  Contents expected = Below("disc.kvx", WriteArchive(FixtureArchive().Solid().Method(BlockMethod::kFast),
                                                     folder + "/disc.kvx", SomeFiles(kSeed + 20)));
  // Named like no archive, found by its head all the same.
  expected.merge(Below("old/deeper/backup.txt",
                       WriteArchive(FixtureArchive().Method(BlockMethod::kFast).Layout(Layout::kClassic),
                                    folder + "/old/deeper/backup.txt", {{"inside.txt", TextLikeBytes(kSeed + 30, 999)}})));
  Bytes stub = {'M', 'Z'};
  stub.resize(6000, 0x90);
  expected.merge(Below("setup.exe", WriteArchive(FixtureArchive().Method(BlockMethod::kFast).Sfx(stub),
                                                 folder + "/setup.exe", {{"readme", TextLikeBytes(kSeed + 40, 500)}})));
  // Not archives: a text file named like one, an executable without an archive, a lone file.
  WriteWholeFile(folder + "/notes.kvx", TextLikeBytes(kSeed + 50, 100));
  WriteWholeFile(folder + "/tool.exe", stub);
  fs::create_directories(folder + "/nothing here");
  WriteWholeFile(folder + "/nothing here/readme.txt", TextLikeBytes(kSeed + 51, 100));

  const ToolResult mounted = RunKvx({"mount", "collection", scratch.mountpoint()}, scratch.path());
  ASSERT_EQ(mounted.status, 0) << mounted.err;
  EXPECT_EQ(FilesOf(scratch.mountpoint()), expected);
  std::set<std::string> listed;
  for (const auto& [path, bytes] : expected) {
    for (fs::path part = path; !part.empty(); part = part.parent_path()) listed.insert(part.string());
  }
  listed.insert("disc.kvx/dir");
  EXPECT_EQ(Found(scratch.mountpoint()), listed);
  Unmount(scratch);
}

TEST(MountManyTest, UnusableArchiveFailsOnlyItsOwnFolder) {
  SKIP_WITHOUT_FUSE();
  MountScratch scratch;
  const std::string folder = scratch.Join("mixed");
  const Contents good = WriteArchive(FixtureArchive().Solid().Method(BlockMethod::kFast), folder + "/good.kvx",
                                     SomeFiles(kSeed + 60));
  WriteArchive(FixtureArchive().Method(BlockMethod::kFast).EncryptEntries().EncryptDirectory().Password("unknown"),
               folder + "/locked.kvx", SomeFiles(kSeed + 70));
  // A head and then nothing a directory could be read from.
  Bytes damaged = ReadWholeFile(folder + "/good.kvx");
  damaged.resize(40);
  WriteWholeFile(folder + "/damaged.kvx", damaged);

  const std::string errors = scratch.Join("errors");
  const pid_t server = MountInForeground(scratch, {folder}, errors);
  ASSERT_GT(server, 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(ListingError(scratch.mountpoint() + "/damaged.kvx"), EIO);
    EXPECT_EQ(ListingError(scratch.mountpoint() + "/locked.kvx"), EIO);
    EXPECT_EQ(ReadWholeFile(scratch.mountpoint() + "/good.kvx/dir/big.txt"), good.at("dir/big.txt"));
  }
  EXPECT_EQ(FilesOf(scratch.mountpoint() + "/good.kvx"), good);
  EXPECT_EQ(Found(scratch.mountpoint()).count("good.kvx/dir/random.bin"), 1u) << "find goes on past the failing folders";
  EXPECT_EQ(InterruptMount(server), 0);
  const Bytes text = ReadWholeFile(errors);
  const std::string said(text.begin(), text.end());
  EXPECT_EQ(Occurrences(said, "damaged.kvx:"), 1u) << said;
  EXPECT_EQ(Occurrences(said, "locked.kvx:"), 1u) << said;
  EXPECT_EQ(Occurrences(said, "good.kvx"), 0u) << said;
}

}  // namespace
}  // namespace kvx::test
