// The archive writer on real files: attributes and times taken from disk, whole folders,
// large inputs streamed in pieces, and no partial archive or temporary file left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "fixtures/fixture_archive.h"
#include "support/scratch_dir.h"
#include "writer/archive_writer.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using test::ReadArchive;

// Sorted names of a folder's direct entries, used to show that no temporary file or partial
// archive is left beside the inputs.
std::vector<std::string> FolderListing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ArchiveFiles, FileAttributesAndTimesComeFromDisk) {
  test::ScratchDir scratch;
  const std::string file = scratch.Join("in.txt");
  test::WriteWholeFile(file, {'h', 'i'});
  // 2021-06-01 00:00:00 UTC.
  const auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1622505600}});
  fs::last_write_time(file, when);
  // With every write bit removed the file must read as read-only, so AttributesOf reports
  // kAttributeReadOnly on top of kAttributeArchive.
  fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(FileTimeOf(file), 132669792000000000ull);
  EXPECT_EQ(AttributesOf(file), platform::kAttributeArchive | platform::kAttributeReadOnly);
  EXPECT_EQ(AttributesOf(scratch.path()), platform::kAttributeDirectory);

  ArchiveWriter writer({});
  ASSERT_TRUE(writer.AddFile(file, "stored\\in.txt"));
  // A missing file is refused at AddFile, and the entry already accepted is still written on its
  // own, as the one-entry check shows.
  EXPECT_FALSE(writer.AddFile(scratch.Join("missing"), "x"));
  const std::string archive = scratch.Join("a.kvx");
  ASSERT_TRUE(writer.Finish(archive)) << writer.Error();
  const auto read = ReadArchive(archive);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].name, "stored\\in.txt");
  EXPECT_EQ(read.entries[0].attributes, platform::kAttributeArchive | platform::kAttributeReadOnly);
  EXPECT_EQ(read.entries[0].filetime, 132669792000000000ull);
  EXPECT_EQ(read.entries[0].data, std::vector<uint8_t>({'h', 'i'}));
}

TEST(ArchiveFiles, TreesAreStoredInNameOrderWithBackslashes) {
  test::ScratchDir scratch;
  const std::string root = scratch.Join("root");
  // Creating b/empty also makes b; the empty folder gets a directory entry of its own. Sorted by
  // name, index 2 is pack\b and index 4 is pack\b\two.txt.
  fs::create_directories(root + "/b/empty");
  fs::create_directories(root + "/a");
  test::WriteWholeFile(root + "/a/one.txt", {'1'});
  test::WriteWholeFile(root + "/b/two.txt", {'2', '2'});
  test::WriteWholeFile(root + "/top.txt", {});
  ArchiveWriter writer({});
  ASSERT_TRUE(writer.AddTree(root, "pack"));
  ASSERT_TRUE(writer.Finish(scratch.Join("tree.kvx"))) << writer.Error();
  const auto read = ReadArchive(scratch.Join("tree.kvx"));
  ASSERT_TRUE(read.extracted);
  std::vector<std::string> names;
  for (const auto& e : read.entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"pack\\a", "pack\\a\\one.txt", "pack\\b",
                                             "pack\\b\\empty", "pack\\b\\two.txt",
                                             "pack\\top.txt"}));
  EXPECT_EQ(read.entries[4].data, std::vector<uint8_t>({'2', '2'}));
  EXPECT_EQ(read.entries[2].attributes, platform::kAttributeDirectory);
}

TEST(ArchiveFiles, LargeFilesStreamAcrossPiecesInEveryLayout) {
  test::ScratchDir scratch;
  const std::string file = scratch.Join("big.bin");
  // (5 << 20) / 2 + 3 = 2621443 bytes, two full 1 MiB pieces plus a short tail; the random MiB
  // copied in from offset 1 MiB gives an incompressible stretch between the text-like parts.
  auto data = test::TextLikeBytes(3, (5 << 20) / 2 + 3);
  const auto noise = test::RandomBytes(4, 1 << 20);
  std::copy(noise.begin(), noise.end(), data.begin() + (1 << 20));
  test::WriteWholeFile(file, data);
  for (const Layout layout : {Layout::kClassic, Layout::kClassicLocated, Layout::kExtended}) {
    ArchiveOptions options;
    options.layout = layout;
    options.blocks.method = BlockMethod::kFast;
    uint64_t last_done = 0, last_total = 0;
    // Progress must never go backwards, and its last report must have both done and total equal to
    // the file size.
    options.progress = [&](uint64_t done, uint64_t total) {
      EXPECT_GE(done, last_done);
      last_done = done;
      last_total = total;
    };
    ArchiveWriter writer(options);
    ASSERT_TRUE(writer.AddFile(file, "big.bin"));
    const std::string archive = scratch.Join("big.kvx");
    ASSERT_TRUE(writer.Finish(archive)) << writer.Error();
    EXPECT_EQ(last_done, data.size());
    EXPECT_EQ(last_total, data.size());
    const auto read = ReadArchive(archive);
    ASSERT_TRUE(read.extracted);
    EXPECT_TRUE(read.entries[0].data == data);
    // The text-like part must shrink enough to keep the whole archive under half the input size,
    // despite the random MiB.
    EXPECT_LT(fs::file_size(archive), data.size() / 2);
  }
}

// A stop from the progress callback while blocks are on worker threads: the workers are
// joined, nothing is left behind.
TEST(ArchiveFiles, StopWhileBlocksAreInFlightLeavesNothing) {
  test::ScratchDir scratch;
  const std::string file = scratch.Join("big.bin");
  test::WriteWholeFile(file, test::TextLikeBytes(5, 6 << 20));
  ArchiveOptions options;
  options.threads = 3;
  int calls = 0;
  // With three worker threads running, a throw on the fourth progress report stops Finish
  // part-way, and the exception's message becomes Error().
  options.progress = [&](uint64_t, uint64_t) {
    if (++calls == 4) throw std::runtime_error("stop");
  };
  ArchiveWriter writer(options);
  ASSERT_TRUE(writer.AddFile(file, "big.bin"));
  EXPECT_FALSE(writer.Finish(scratch.Join("out.kvx")));
  EXPECT_EQ(writer.Error(), "stop");
  // Only the input is left: neither the unfinished archive nor any temporary file remains.
  EXPECT_EQ(FolderListing(scratch.path()), (std::vector<std::string>{"big.bin"}));
}

TEST(ArchiveFiles, FailureLeavesNoArchiveAndNoTemporaryFiles) {
  test::ScratchDir scratch;
  const std::string file = scratch.Join("vanishing.txt");
  test::WriteWholeFile(file, {'x'});
  const std::string archive = scratch.Join("out.kvx");
  // An archive already at the target path; each failed Finish must leave its three bytes
  // untouched.
  test::WriteWholeFile(archive, {'o', 'l', 'd'});
  for (const Layout layout : {Layout::kClassic, Layout::kExtended}) {
    ArchiveOptions options;
    options.layout = layout;
    ArchiveWriter writer(options);
    ASSERT_TRUE(writer.AddFile(file, "v.txt"));
    // The 70000-character name must make Finish fail even though the valid v.txt was added first.
    writer.AddBytes(std::string(70000, 'n'), std::vector<uint8_t>{'y'});  // too long a name
    EXPECT_FALSE(writer.Finish(archive));
    EXPECT_FALSE(writer.Error().empty());
    EXPECT_EQ(test::ReadWholeFile(archive), std::vector<uint8_t>({'o', 'l', 'd'}));
    EXPECT_EQ(FolderListing(scratch.path()), (std::vector<std::string>{"out.kvx", "vanishing.txt"}));
  }
  // An input that disappears before the archive is written.
  ArchiveWriter writer({});
  ASSERT_TRUE(writer.AddFile(file, "v.txt"));
  // Removed after AddFile accepted it, so the failure comes only at Finish; the old out.kvx is
  // still in place afterwards.
  fs::remove(file);
  EXPECT_FALSE(writer.Finish(archive));
  EXPECT_EQ(FolderListing(scratch.path()), std::vector<std::string>{"out.kvx"});
}

// A file that changes between AddFile and the end of its read is stored as read and named in
// ChangedFiles; an untouched neighbour is not.
struct ChangeCase {
  const char* label;
  bool during_read;  // from the progress report after moving.bin's first piece, else before Finish
  // Changes the file at the given path, by growing, shrinking or rewriting it.
  std::function<void(const std::string& path)> change;
};

// A printer for gtest, so a failing case shows its label instead of the raw bytes of the function
// object.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.label; }

class ChangedFileTest : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedFileTest, IsStoredAsReadAndReported) {
  test::ScratchDir scratch;
  const std::string moving = scratch.Join("moving.bin");
  const std::string steady = scratch.Join("steady.txt");
  // Two pieces, so a change from the first progress report lands in the middle of the read.
  test::WriteWholeFile(moving, test::TextLikeBytes(11, BlockWriter::kBlockInput + 5000));
  test::WriteWholeFile(steady, {'s'});
  // Moving the time back an hour makes even a rewrite within the same second give a different
  // last-write time.
  fs::last_write_time(moving, fs::last_write_time(moving) - std::chrono::hours(1));
  // Runs a non-solid pass and then a solid one; moving.bin is rebuilt at the end of each pass.
  for (const bool solid : {false, true}) {
    ArchiveOptions options;
    options.solid = solid;
    options.blocks.method = BlockMethod::kFast;
    bool changed = false;
    if (GetParam().during_read) {
      options.progress = [&](uint64_t done, uint64_t) {
        // steady.txt's single byte goes first, so done reaches kBlockInput only after moving.bin's
        // first piece; changed keeps it to one change per pass.
        if (changed || done < BlockWriter::kBlockInput) return;  // steady.txt comes first
        GetParam().change(moving);
        changed = true;
      };
    }
    ArchiveWriter writer(options);
    ASSERT_TRUE(writer.AddFile(steady, "steady.txt"));
    ASSERT_TRUE(writer.AddFile(moving, "moving.bin"));
    if (!GetParam().during_read) GetParam().change(moving);
    const std::string archive = scratch.Join("a.kvx");
    ASSERT_TRUE(writer.Finish(archive)) << writer.Error();
    // Only moving.bin is reported; the untouched steady.txt is not listed.
    EXPECT_EQ(writer.ChangedFiles(), std::vector<std::filesystem::path>{moving}) << "solid " << solid;
    const auto read = ReadArchive(archive);
    ASSERT_TRUE(read.extracted) << "solid " << solid;  // CRC and sizes match what was stored
    // Entry 0 is steady.txt, which must come back intact even in a solid stream that ends with the
    // changed file.
    EXPECT_EQ(read.entries[0].data, std::vector<uint8_t>{'s'});
    // Restores moving.bin's content and its backdated time, so the solid pass starts from the same
    // state as the first.
    test::WriteWholeFile(moving, test::TextLikeBytes(11, BlockWriter::kBlockInput + 5000));
    fs::last_write_time(moving, fs::last_write_time(moving) - std::chrono::hours(1));
  }
}

void Append(const std::string& path) {
  // The temporary stream appends "grown" and closes at the end of the statement.
  std::ofstream(path, std::ios::binary | std::ios::app) << "grown";
}
// 100 bytes is far below the first piece, so the read finds much less than AddFile saw.
void Truncate(const std::string& path) { fs::resize_file(path, 100); }
// Same size, new content: only the last-write time tells.
void Rewrite(const std::string& path) {
  // Random bytes from seed 12 replace the seed-11 text at the same length, so the size alone
  // cannot show the change.
  test::WriteWholeFile(path, test::RandomBytes(12, BlockWriter::kBlockInput + 5000));
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedFileTest,
                         testing::Values(ChangeCase{"GrowsWhileRead", true, Append},
                                         ChangeCase{"ShrinksWhileRead", true, Truncate},
                                         ChangeCase{"RewrittenWhileRead", true, Rewrite},
                                         ChangeCase{"GrowsBeforeFinish", false, Append},
                                         ChangeCase{"ShrinksBeforeFinish", false, Truncate}),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.label; });

// 100000 random bytes at the target path must be fully replaced; reading back finds exactly the
// one new entry.
TEST(ArchiveFiles, FinishReplacesAnExistingArchive) {
  test::ScratchDir scratch;
  const std::string archive = scratch.Join("out.kvx");
  test::WriteWholeFile(archive, test::RandomBytes(5, 100000));
  ArchiveWriter writer({});
  writer.AddBytes("a.txt", std::vector<uint8_t>{'a'});
  ASSERT_TRUE(writer.Finish(archive));
  const auto read = ReadArchive(archive);
  ASSERT_TRUE(read.extracted);
  EXPECT_EQ(read.entries.size(), 1u);
}

}  // namespace
}  // namespace kvx
