// Engine object: settings, queries on unreadable archives and bad indexes, the buffer
// lifecycle, events and progress through the handle.
#include <gtest/gtest.h>

#include "engine/engine_handle.h"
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
    EXPECT_FALSE(engine.ExtractEntries({index}, sink));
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

TEST(EngineHandleTest, ForwardsProgressWithTheHandle) {
  EngineHandle handle;
  handle.Create();
  EXPECT_EQ(handle.engine()->ReportProgress(1, 2), 1);  // no handler yet
  static EngineHandle* seen = nullptr;
  static uint64_t seen_done = 0, seen_total = 0;
  handle.SetProgressCallback([](uint64_t done, uint64_t total, EngineHandle* h) {
    seen = h;
    seen_done = done;
    seen_total = total;
    return 7;
  });
  EXPECT_EQ(handle.engine()->ReportProgress(5, 9), 7);
  EXPECT_EQ(seen, &handle);
  EXPECT_EQ(seen_done, 5u);
  EXPECT_EQ(seen_total, 9u);
  EXPECT_EQ(handle.engine()->GetOwner(), &handle);
  handle.Destroy();
  EXPECT_EQ(handle.engine(), nullptr);
}

TEST(EngineHandleTest, ForwardsSettingsAndQueries) {
  ArchiveOnDisk disk;
  RawOptions options{.sfx_stub = Bytes(100, 'M')};
  disk.Write(BuildArchive(TwoFiles(), options));
  EngineHandle handle;
  handle.Create();
  handle.SetArchivePath(disk.archive_path());
  EXPECT_EQ(handle.Open(), 0);  // the archive starts after the stub
  handle.SetArchiveOffset(static_cast<int32_t>(SfxPrefixBytes(options)));
  EXPECT_EQ(handle.Open(), 1);
  EXPECT_EQ(handle.GetEntryCount(), 2);
  EXPECT_EQ(handle.GetEntryName(0), "one.txt");
  EXPECT_EQ(handle.IsSolid(), 0);
}

}  // namespace
}  // namespace kvx::test
