// Engine object: settings, queries on unreadable archives and bad indexes, the buffer
// lifecycle, events and progress, and the way in through Open.
#include <gtest/gtest.h>

#include "engine/qov_kvx_archive.h"
#include "engine_test_support.h"
#include "platform/host_text.h"

namespace kvx::test {
namespace {

std::vector<TestEntry> TwoFiles() {
  return {{.name = "one.txt", .data = {'1'}, .time = 0x0123456789ABCDEFull},
          {.name = "dir\\two.bin", .data = {2, 2}, .attributes = 0x21}};
}

TEST(EngineQueries, MissingFileAnswersEmptyValuesWithoutEvents) {
  QovKVXArchive engine;
  EventLog log;
  log.Attach(engine);
  engine.SetArchivePath(ArchiveOnDisk().Scratch("missing.kvx"));
  EXPECT_EQ(engine.Open(), 0);
  EXPECT_EQ(engine.GetEntryCount(), 0);
  EXPECT_EQ(engine.IsSolid(), 0);
  EXPECT_EQ(engine.GetEntryName(0), "");
  EXPECT_EQ(engine.GetEntryCrc(0), 0u);
  EXPECT_EQ(engine.GetEntrySize(0), 0u);
  EXPECT_EQ(engine.GetEntryTime(0).Ticks(), 0u);
  EXPECT_EQ(engine.ExtractAll(), 0);
  EXPECT_EQ(engine.ExtractEntry(0), 0);
  EXPECT_TRUE(log.events().empty());
}

TEST(EngineQueries, IndexesOutsideTheDirectoryAnswerEmptyValues) {
  ArchiveOnDisk disk;
  disk.Write(BuildArchive(TwoFiles(), {}));
  QovKVXArchive engine;
  EventLog log;
  log.Attach(engine);
  engine.SetArchivePath(disk.archive_path());
  ASSERT_EQ(engine.GetEntryCount(), 2);
  for (int index : {-1, 2, 1 << 30}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(engine.GetEntryName(index), "");
    EXPECT_EQ(engine.GetEntryCrc(index), 0u);
    EXPECT_EQ(engine.GetEntryPackedSize(index), 0u);
    EXPECT_EQ(engine.GetEntrySize(index), 0u);
    EXPECT_EQ(engine.GetEntryAttributes(index), 0u);
    EXPECT_EQ(engine.GetEntryTime(index).Ticks(), 0u);
    EXPECT_EQ(engine.ExtractEntry(index), 0);
    MemorySink sink;
    EXPECT_FALSE(engine.ExtractEntries({index}, sink).ok());
    EXPECT_TRUE(sink.outcomes.empty());
  }
  EXPECT_TRUE(log.events().empty());
  // The valid ones answer from the directory.
  EXPECT_EQ(engine.GetEntryName(1), "dir\\two.bin");
  EXPECT_EQ(engine.GetEntryCrc(0), Crc32Of({'1'}));
  EXPECT_EQ(engine.GetEntryAttributes(1), 0x21u);
  EXPECT_EQ(engine.GetEntryTime(0).Ticks(), 0x0123456789ABCDEFull);
  EXPECT_EQ(engine.GetEntrySize(1), 2u);
}

// An 8-bit and a UTF-16 path alike; each replaces the other.
TEST(EngineQueries, SetArchivePathMakesTheNextQueryReadTheNewFile) {
  ArchiveOnDisk first, second;
  first.Write(BuildArchive(TwoFiles(), {}));
  second.Write(BuildArchive({{.name = "only"}}, {.layout = RawLayout::kExtended}));
  QovKVXArchive engine;
  engine.SetArchivePath(first.archive_path());
  ASSERT_EQ(engine.Open(), 1);
  ASSERT_EQ(engine.GetEntryCount(), 2);
  engine.SetArchivePath(platform::NarrowToUtf16(second.archive_path()));
  EXPECT_EQ(engine.IsDirectoryLoaded(), 0);
  EXPECT_EQ(engine.GetEntryCount(), 1);
  EXPECT_EQ(engine.GetEntryName(0), "only");
  engine.SetArchivePath(first.archive_path());
  EXPECT_EQ(engine.GetEntryCount(), 2);
  engine.SetArchivePath(second.archive_path());
  EXPECT_EQ(engine.GetEntryCount(), 1);
}

TEST(EngineQueries, CloseDropsTheDirectoryAndKeepsTheSettings) {
  ArchiveOnDisk disk;
  disk.Write(BuildArchive(TwoFiles(), {}));
  QovKVXArchive engine;
  engine.SetArchivePath(disk.archive_path());
  ASSERT_EQ(engine.Open(), 1);
  EXPECT_EQ(engine.HasOpenArchive(), 1);
  EXPECT_EQ(engine.Close(), 1);
  EXPECT_EQ(engine.Close(), 1);
  EXPECT_EQ(engine.IsDirectoryLoaded(), 0);
  EXPECT_EQ(engine.HasOpenArchive(), 0);
  EXPECT_EQ(engine.GetEntryCount(), 2);  // read again from the kept path
}

TEST(EngineBuffers, AllocateTwiceAndReleaseAnyTime) {
  QovKVXArchive engine;
  engine.Release();  // nothing to free on a fresh engine
  EXPECT_EQ(engine.BuffersReady(), 0);
  EXPECT_EQ(engine.AllocateBuffers(), 1);
  EXPECT_EQ(engine.AllocateBuffers(), 1);
  EXPECT_EQ(engine.BuffersReady(), 1);
  engine.Release();
  engine.Release();
  EXPECT_EQ(engine.BuffersReady(), 0);
}

TEST(EngineEvents, ReplyIsMinusOneWithoutHandlerAndTheHandlersOtherwise) {
  QovKVXArchive engine;
  EXPECT_EQ(engine.RaiseEvent(event::kOutputExists, "x"), -1);
  EventLog log;
  log.Attach(engine);
  log.Reply(event::kOutputExists, 3);
  EXPECT_EQ(engine.RaiseEvent(event::kOutputExists, "path"), 3);
  EXPECT_EQ(engine.RaiseEvent(event::kExtractDone, "p2"), -1);
  ASSERT_EQ(log.events().size(), 2u);
  EXPECT_EQ(log.events()[0], std::make_pair(event::kOutputExists, std::string("path")));
}

// Open takes the path and the options and leaves nothing to call first: the archive behind a
// self-extractor's program is found, the buffers a compressed directory and the extraction
// need are there, and the entries decode.
TEST(EngineOpen, OpensAnyLayoutWithoutACallOrder) {
  const RawOptions layouts[] = {{.sfx_stub = Bytes(100, 'M')},
                                {.compress_directory = true},
                                {.solid = true, .encrypt_entries = true, .key = "pw"}};
  for (const RawOptions& layout : layouts) {
    ArchiveOnDisk disk;
    disk.Write(BuildArchive(TwoFiles(), layout));
    QovKVXArchive archive;
    OpenOptions options;
    options.password = layout.key == "pw" ? "pw" : "";
    ASSERT_TRUE(archive.Open(disk.archive_path(), options).ok());
    EXPECT_EQ(archive.GetEntryCount(), 2);
    EXPECT_EQ(archive.GetEntryName(1), "dir\\two.bin");
    MemorySink sink;
    EXPECT_TRUE(archive.ExtractEntries({1, 0}, sink).ok());
    EXPECT_EQ(sink.bytes[1], Bytes({2, 2}));
    EXPECT_EQ(sink.bytes[0], Bytes({'1'}));
  }
}

TEST(EngineOpen, NamesTheFailedCheckTheSystemsReasonAndTheEntry) {
  ArchiveOnDisk disk;
  QovKVXArchive archive;
  const Status missing = archive.Open(disk.Scratch("missing.kvx"), OpenOptions());
  EXPECT_EQ(missing.code, StatusCode::kDirectoryUnusable);
  EXPECT_EQ(missing.directory, DirectoryFailure::kCannotOpen);
  EXPECT_NE(missing.system_error, 0);

  disk.Write(BuildArchive(TwoFiles(), {.encrypt_directory = true, .key = "pw"}));
  const Status locked = archive.Open(disk.archive_path(), OpenOptions());
  EXPECT_EQ(locked.directory, DirectoryFailure::kWrongKey);
  EXPECT_TRUE(archive.DirectoryEnciphered());
  EXPECT_TRUE(archive.Reopen("pw").ok());

  // A directory failing its CRC is refused unless the options accept it. (The open archive
  // is closed first: Windows refuses to write over a file open elsewhere.)
  archive.Close();
  disk.Write(BuildArchive(TwoFiles(), {.corrupt_directory_crc = true}));
  EXPECT_EQ(archive.Open(disk.archive_path(), OpenOptions()).directory,
            DirectoryFailure::kDirectoryCrcMismatch);
  OpenOptions accepting;
  accepting.accept_damaged_directory = true;
  EXPECT_TRUE(archive.Open(disk.archive_path(), accepting).ok());
  EXPECT_TRUE(archive.DirectoryDamaged());

  // Each outcome names its entry; a failure a solid stream cannot go on from ends the walk
  // with that entry's status.
  MemorySink sink({.write_limit = 1});
  EXPECT_TRUE(archive.ExtractEntries({0, 1}, sink).ok());
  ASSERT_EQ(sink.outcomes.size(), 2u);
  EXPECT_EQ(sink.outcomes[1].second.code, StatusCode::kWriteError);
  EXPECT_EQ(sink.outcomes[1].second.entry, 1);
  archive.Close();
  disk.Write(BuildArchive(TwoFiles(), {.solid = true}));
  ASSERT_TRUE(archive.Open(disk.archive_path(), OpenOptions()).ok());
  MemorySink refusing({.write_limit = 0});
  const Status short_write = archive.ExtractEntries({0, 1}, refusing);
  EXPECT_EQ(short_write.code, StatusCode::kWriteError);
  EXPECT_EQ(short_write.entry, 0);
}

// Records every report; answers stop once `stop_after` reports came.
class RecordingProgress : public ProgressListener {
 public:
  std::vector<ProgressReport> reports;
  size_t stop_after = SIZE_MAX;

 private:
  bool OnProgress(const ProgressReport& report) override {
    reports.push_back(report);
    return reports.size() < stop_after;
  }
};

// A solid stream asked for a later entry passes over the earlier ones first, and says so; a
// stop from the listener ends the walk as cancelled, at the entry in hand.
TEST(EngineProgress, ReportsPassingEarlierEntriesAndStopsOnItsAnswer) {
  const std::vector<TestEntry> entries = {{.name = "a.bin", .data = RandomBytes(1, 3000)},
                                          {.name = "b.bin", .data = RandomBytes(2, 2000)},
                                          {.name = "c.bin", .data = RandomBytes(3, 1000)}};
  ArchiveOnDisk disk;
  disk.Write(BuildArchive(entries, {.solid = true, .block_bytes = 500}));
  QovKVXArchive archive;
  ASSERT_TRUE(archive.Open(disk.archive_path(), OpenOptions()).ok());
  RecordingProgress progress;
  MemorySink sink;
  ASSERT_TRUE(archive.ExtractEntries({2}, sink, &progress).ok());
  EXPECT_EQ(sink.bytes[2], entries[2].data);
  ASSERT_FALSE(progress.reports.empty());
  EXPECT_EQ(progress.reports.front().to_pass, 5000u);
  uint64_t passed = 0;
  bool own_bytes = false;
  for (const ProgressReport& report : progress.reports) {
    if (report.to_pass == 0) {
      own_bytes = true;
      continue;
    }
    EXPECT_FALSE(own_bytes) << "passing reported after the entry's own bytes";
    EXPECT_GE(report.passed, passed);
    passed = report.passed;
  }
  EXPECT_EQ(passed, 5000u);
  EXPECT_TRUE(own_bytes);

  RecordingProgress stopping;
  stopping.stop_after = 1;
  MemorySink stopped_sink;
  const Status stopped = archive.ExtractEntries({0, 1}, stopped_sink, &stopping);
  EXPECT_EQ(stopped.code, StatusCode::kCancelled);
  EXPECT_EQ(stopped.entry, 0);
}

}  // namespace
}  // namespace kvx::test
