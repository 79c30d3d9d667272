// The extraction walk and its file-writing drivers on hand-built archives: output paths,
// directory entries, the overwrite question, solid skipping and restarting, CRC events,
// unsafe names, checking without output, output files that cannot be created, read, decode
// and write errors, and the stop from the progress report.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "codec/qov_exception.h"
#include "engine/qov_kvx_archive.h"
#include "engine_test_support.h"
#include "platform/file_system.h"

namespace kvx::test {
namespace {

// kEntry calls ExtractEntry for each index; kAll calls ExtractAll once.
enum class Driver { kEntry, kAll };

// Runs ExtractEntry for every index (returning 1 only when each gave 1), or ExtractAll.
int Extract(QovKVXArchive& engine, Driver driver) {
  if (driver == Driver::kAll) return engine.ExtractAll();
  int all = 1;
  // Every index is still tried after a 0. The bitwise and gives the intended result only because
  // each call returns 0 or 1.
  for (int i = 0; i < engine.GetEntryCount(); ++i) all &= engine.ExtractEntry(i);
  return all;
}

struct KindCase {
  const char* name;
  RawOptions options;
};

// Each case becomes one instantiation of ExtractKindTest, named after its name field. Together
// they cover raw and block storage, encryption, the extended layout, a compressed directory, a
// self-extractor prefix and solid streams.
const KindCase kKinds[] = {
    {"Raw", {}},
    {"Blocks", {.blocks = true}},
    {"RawEncrypted", {.encrypt_entries = true}},
    {"BlocksEncryptedLocated", {.located = true, .blocks = true, .encrypt_entries = true}},
    {"Extended", {.layout = RawLayout::kExtended, .blocks = true, .block_bytes = 3}},
    {"ExtendedEncryptedCompressedDirectory",
     {.layout = RawLayout::kExtended, .encrypt_entries = true, .compress_directory = true}},
    {"SelfExtractor", {.blocks = true, .sfx_stub = Bytes(300, 'M')}},
    {"Solid", {.solid = true}},
    {"SolidEncrypted", {.solid = true, .block_bytes = 4, .encrypt_entries = true}},
    {"SolidExtended", {.layout = RawLayout::kExtended, .solid = true, .block_bytes = 64}},
};

// Entry 1 is a directory and entry 3 is empty. Neither needs decoding, which is why a solid
// archive still gives 2 successes from ExtractEntry in the test below.
std::vector<TestEntry> MixedEntries() {
  return {{.name = "top.txt", .data = TextLikeBytes(1, 40)},
          {.name = "sub", .attributes = 0x10, .directory = true},
          {.name = "sub\\deeper\\bin.dat", .data = RandomBytes(2, 33), .time = 131000000000000000ull},
          {.name = "empty.txt", .data = {}},
          {.name = "sub\\readonly.txt", .data = {'r', 'o'}, .attributes = 0x21}};
}

class ExtractKindTest : public testing::TestWithParam<KindCase> {
 protected:
  // The archive file must be written before PrepareEngine points the engine at it. The offset from
  // SfxPrefixBytes covers a self-extractor stub placed before the archive.
  void SetUp() override {
    options_ = GetParam().options;
    disk_.Write(BuildArchive(entries_, options_));
    PrepareEngine(engine_, disk_.archive_path(), disk_.output());
    engine_.SetArchiveOffset(static_cast<int32_t>(SfxPrefixBytes(options_)));
    // The log attaches last, so nothing raised during setup is recorded.
    log_.Attach(engine_);
  }

  void ExpectTreeWritten() {
    for (const TestEntry& e : entries_) {
      std::string relative = e.name;
      // Stored names use backslashes, while Output expects '/'.
      std::replace(relative.begin(), relative.end(), '\\', '/');
      const std::string path = disk_.Output(relative);
      SCOPED_TRACE(path);
      if (e.directory) {
        EXPECT_TRUE(std::filesystem::is_directory(path));
        continue;
      }
      // Only the read-only bit is compared; other attribute bits are not checked.
      EXPECT_EQ(ReadWholeFile(path), e.data);
      EXPECT_EQ(platform::GetAttributes(path) & platform::kAttributeReadOnly,
                e.attributes & platform::kAttributeReadOnly);
      // The file time is compared in whole seconds. The entry's ticks are turned into Unix seconds
      // with the offset and ten million ticks per second, so sub-second differences are ignored.
      const auto written = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(path));
      const int64_t unix_seconds =
          std::chrono::duration_cast<std::chrono::seconds>(written.time_since_epoch()).count();
      EXPECT_EQ(unix_seconds, static_cast<int64_t>((e.time - 116444736000000000ull) / 10000000));
    }
    EXPECT_EQ(log_.Count(event::kEntryCrcBad), 0);
  }

  std::vector<TestEntry> entries_ = MixedEntries();
  RawOptions options_;
  ArchiveOnDisk disk_;
  QovKVXArchive engine_;
  EventLog log_;
};

TEST_P(ExtractKindTest, ExtractAllWritesEveryEntryWithTimeAndAttributes) {
  // These are static because the handler lambda captures nothing; it reports back through them.
  // Each run overwrites them.
  static uint64_t last_done = 0, last_total = 0;
  engine_.SetProgressHandler([](uint64_t done, uint64_t total, QovKVXArchive*) {
    last_done = done;
    last_total = total;
    // Returning 1 lets extraction go on; 0 is the stop answer that StopByAnswerTest uses.
    return 1;
  });
  ASSERT_EQ(engine_.ExtractAll(), 1);
  ExpectTreeWritten();
  // The last report must carry the archive's total unpacked size as both done and total, so
  // progress is cumulative across entries.
  EXPECT_EQ(last_total, engine_.GetTotalUnpackedSize());
  EXPECT_EQ(last_done, last_total);
  // Begin and done for every entry, in directory order, with the output path.
  ASSERT_EQ(log_.Count(event::kExtractBegin), 5);
  // Equal text lists mean every begun entry was also finished, in the same order and under the
  // same output path.
  EXPECT_EQ(log_.TextsOf(event::kExtractDone), log_.TextsOf(event::kExtractBegin));
  // Output paths are joined with a backslash whatever the host.
  EXPECT_EQ(log_.TextsOf(event::kExtractBegin)[0], disk_.output() + "\\top.txt");
}

TEST_P(ExtractKindTest, ExtractEntryWritesNonSolidEntriesAndRefusesSolidOnes) {
  int results = 0;
  for (int i = 0; i < engine_.GetEntryCount(); ++i) results += engine_.ExtractEntry(i);
  // Non-solid archives give 1 for all five entries.
  if (!options_.solid) {
    EXPECT_EQ(results, 5);
    ExpectTreeWritten();
    return;
  }
  // Directory and empty entries need no decoding; the others are refused and not created.
  EXPECT_EQ(results, 2);
  // There is one event per refused entry with data: top.txt, bin.dat and readonly.txt.
  EXPECT_EQ(log_.Count(event::kSolidEntryAlone), 3);
  EXPECT_FALSE(FileExistsOnDisk(disk_.Output("top.txt")));
}

TEST_P(ExtractKindTest, WalkWithoutOutputChecksEveryEntryAndWritesNothing) {
  const auto before = disk_.Tree();
  // With keep_bytes false, Begin asks for decoding with no stream, so entries are checked but
  // written nowhere.
  MemorySink sink({.keep_bytes = false});
  EXPECT_TRUE(engine_.ExtractEntries({0, 1, 2, 3, 4}, sink).ok());
  ASSERT_EQ(sink.outcomes.size(), 5u);
  for (const auto& [index, outcome] : sink.outcomes) EXPECT_TRUE(outcome.ok()) << index;
  // The scratch tree is unchanged and no event is raised: the walk reports only through the sink.
  EXPECT_EQ(disk_.Tree(), before);
  EXPECT_TRUE(log_.events().empty());
}

TEST_P(ExtractKindTest, WalkHandsEntriesOutInAnyOrder) {
  // Backwards: a solid archive starts again from its data for every request behind it.
  MemorySink sink;
  // Index 2 is asked twice. Its second delivery restarts its bytes, so the map holds one copy.
  EXPECT_TRUE(engine_.ExtractEntries({4, 2, 0, 2}, sink).ok());
  ASSERT_EQ(sink.outcomes.size(), 4u);
  for (const auto& [index, outcome] : sink.outcomes) EXPECT_TRUE(outcome.ok()) << index;
  // Index 2 is compared once though delivered twice, because the repeat replaced its bytes rather
  // than appending.
  for (int i : {0, 2, 4}) EXPECT_EQ(sink.bytes[i], entries_[static_cast<size_t>(i)].data) << i;
}

// Test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(Kinds, ExtractKindTest, testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// The overwrite question: two files, the first already on disk.
struct OverwriteCase {
  // reply is the handler's answer to kOutputExists and result is the driver's return value.
  // first_overwritten says whether first.txt holds archive data afterwards, and second_written
  // whether second.bin was created.
  int reply;
  bool solid;
  Driver driver;
  int result;
  bool first_overwritten;
  bool second_written;
};

// With ExtractAll, reply 0 overwrites and 1 keeps the old file while going on. Reply 3 stops, so
// second.bin is never written. Reply -1, the answer when no reply is set, acts like 0.
// ExtractEntry(0) touches only first.txt, and reply 1 there makes it return 0.
const OverwriteCase kOverwrite[] = {
    {0, false, Driver::kAll, 1, true, true},    {1, false, Driver::kAll, 1, false, true},
    {3, false, Driver::kAll, 0, false, false},  {-1, false, Driver::kAll, 1, true, true},
    {0, true, Driver::kAll, 1, true, true},     {1, true, Driver::kAll, 1, false, true},
    {3, true, Driver::kAll, 0, false, false},   {-1, true, Driver::kAll, 1, true, true},
    {0, false, Driver::kEntry, 1, true, false}, {1, false, Driver::kEntry, 0, false, false},
    {3, false, Driver::kEntry, 0, false, false}, {-1, false, Driver::kEntry, 1, true, false},
};

class OverwriteTest : public testing::TestWithParam<OverwriteCase> {};

TEST_P(OverwriteTest, ReplyDecides) {
  const OverwriteCase& c = GetParam();
  ArchiveOnDisk disk;
  const Bytes first = TextLikeBytes(3, 23), second = RandomBytes(4, 17);
  disk.Write(BuildArchive({{.name = "first.txt", .data = first}, {.name = "second.bin", .data = second}},
                          {.solid = c.solid, .blocks = true, .block_bytes = 6}));
  const Bytes old = {'o', 'l', 'd'};
  // Only first.txt exists beforehand, so the overwrite question is raised for it alone.
  WriteWholeFile(disk.Output("first.txt"), old);
  QovKVXArchive engine;
  PrepareEngine(engine, disk.archive_path(), disk.output());
  EventLog log;
  log.Attach(engine);
  log.Reply(event::kOutputExists, c.reply);
  const int result = c.driver == Driver::kAll ? engine.ExtractAll() : engine.ExtractEntry(0);
  EXPECT_EQ(result, c.result);
  // Exactly one question, naming first.txt, is asked whatever the reply.
  EXPECT_EQ(log.TextsOf(event::kOutputExists), std::vector<std::string>{disk.output() + "\\first.txt"});
  EXPECT_EQ(ReadWholeFile(disk.Output("first.txt")), c.first_overwritten ? first : old);
  // An unwritten second.bin is expected to read back as empty bytes.
  EXPECT_EQ(ReadWholeFile(disk.Output("second.bin")), c.second_written ? second : Bytes());
}

INSTANTIATE_TEST_SUITE_P(Replies, OverwriteTest, testing::ValuesIn(kOverwrite));

TEST(Extraction, KeepPathsZeroUsesTheLastComponentOnly) {
  ArchiveOnDisk disk;
  disk.Write(BuildArchive({{.name = "a\\b\\c.txt", .data = {'c'}}, {.name = "..\\up.txt", .data = {'u'}}}, {}));
  for (Driver driver : {Driver::kEntry, Driver::kAll}) {
    QovKVXArchive engine;
    // The trailing separator on the output directory must not change where files land.
    PrepareEngine(engine, disk.archive_path(), disk.output() + "\\");
    engine.SetKeepPaths(0);
    // The second driver finds both files present. With no log attached the overwrite reply is -1,
    // which overwrites and still returns 1.
    EXPECT_EQ(Extract(engine, driver), 1);
  }
  EXPECT_EQ(disk.Tree(), (std::vector<std::string>{"archive.kvx", "out", "out/c.txt", "out/up.txt"}));
}

TEST(Extraction, ExistingDirectoryEntrySucceeds) {
  ArchiveOnDisk disk;
  disk.Write(BuildArchive({{.name = "d", .attributes = 0x10, .directory = true}}, {}));
  std::filesystem::create_directory(disk.Output("d"));
  QovKVXArchive engine;
  PrepareEngine(engine, disk.archive_path(), disk.output());
  // A directory that already exists is not an error for either driver.
  EXPECT_EQ(engine.ExtractEntry(0), 1);
  EXPECT_EQ(engine.ExtractAll(), 1);
}

TEST(Extraction, DirectoryThatCannotBeCreatedStops) {
  ArchiveOnDisk disk;
  disk.Write(BuildArchive({{.name = "d", .attributes = 0x10, .directory = true},
                           {.name = "d\\f.txt", .data = {1}},
                           {.name = "g.txt", .data = {2}}},
                          {}));
  // A file named d blocks the directory, so creating d fails.
  WriteWholeFile(disk.Output("d"), {'x'});  // a file is in the way
  QovKVXArchive engine;
  PrepareEngine(engine, disk.archive_path(), disk.output());
  EventLog log;
  log.Attach(engine);
  EXPECT_EQ(engine.ExtractEntry(0), 0);
  EXPECT_EQ(engine.ExtractAll(), 0);
  // The event is raised once per driver. ExtractAll stops at entry 0, so the later g.txt is never
  // written.
  EXPECT_EQ(log.TextsOf(event::kCannotCreateDirectory),
            std::vector<std::string>(2, disk.output() + "\\d"));
  EXPECT_FALSE(FileExistsOnDisk(disk.Output("g.txt")));
}

TEST(Extraction, SolidSkippedAndUnselectedMiddleEntriesAreDecodedPast) {
  const std::vector<TestEntry> entries = {{.name = "a", .data = TextLikeBytes(5, 13)},
                                          {.name = "b", .data = TextLikeBytes(6, 29)},
                                          {.name = "c", .data = TextLikeBytes(7, 11)}};
  for (bool skip_by_reply : {true, false}) {
    SCOPED_TRACE(skip_by_reply);
    ArchiveOnDisk disk;
    disk.Write(BuildArchive(entries, {.solid = true, .block_bytes = 7, .encrypt_entries = true}));
    QovKVXArchive engine;
    PrepareEngine(engine, disk.archive_path(), disk.output());
    EventLog log;
    log.Attach(engine);
    // Answering skip for the existing b means the solid stream must still decode through b to
    // reach c.
    if (skip_by_reply) {
      log.Reply(event::kOutputExists, kReplySkip);
      WriteWholeFile(disk.Output("b"), {'k', 'e', 'e', 'p'});
      EXPECT_EQ(engine.ExtractAll(), 1);
      EXPECT_EQ(ReadWholeFile(disk.Output("a")), entries[0].data);
      EXPECT_EQ(ReadWholeFile(disk.Output("c")), entries[2].data);
      EXPECT_EQ(ReadWholeFile(disk.Output("b")), (Bytes{'k', 'e', 'e', 'p'}));
      // Done is raised only for the two files actually written.
      EXPECT_EQ(log.Count(event::kExtractDone), 2);
      EXPECT_EQ(log.Count(event::kEntryCrcBad), 0);
    } else {
      // Not requested, or skipped by the sink: decoded past all the same.
      MemorySink sink({.skip = {0}});
      EXPECT_TRUE(engine.ExtractEntries({0, 2}, sink).ok());
      // A skipped entry gets neither bytes nor an outcome, so only entry 2 reports.
      EXPECT_EQ(sink.bytes.count(0), 0u);
      EXPECT_EQ(sink.bytes[2], entries[2].data);
      ASSERT_EQ(sink.outcomes.size(), 1u);
      EXPECT_TRUE(sink.outcomes[0].second.ok());
    }
  }
}

TEST(Extraction, SkippingTheFirstSolidEntryStillDecrypts) {
  const std::vector<TestEntry> entries = {{.name = "a", .data = TextLikeBytes(8, 10)},
                                          {.name = "b", .data = TextLikeBytes(9, 10)}};
  ArchiveOnDisk disk;
  disk.Write(BuildArchive(entries, {.solid = true, .block_bytes = 4, .encrypt_entries = true}));
  QovKVXArchive engine;
  PrepareEngine(engine, disk.archive_path(), disk.output());
  MemorySink sink;
  // Only entry 1 is asked for. Its bytes come out right only if the solid stream passes through
  // entry 0's encrypted data first.
  EXPECT_TRUE(engine.ExtractEntries({1}, sink).ok());
  EXPECT_EQ(sink.bytes[1], entries[1].data);
}

TEST(Extraction, CrcMismatchIsReportedAndTheFileKept) {
  const std::vector<TestEntry> entries = {{.name = "bad.txt", .data = {'b', 'a', 'd'}, .bad_crc = true},
                                          {.name = "good.txt", .data = {'o', 'k'}}};
  for (bool solid : {false, true}) {
    for (Driver driver : {Driver::kAll, Driver::kEntry}) {
      // ExtractEntry refuses solid entries, so that pairing is left out.
      if (solid && driver == Driver::kEntry) continue;
      ArchiveOnDisk disk;
      disk.Write(BuildArchive(entries, {.solid = solid}));
      QovKVXArchive engine;
      PrepareEngine(engine, disk.archive_path(), disk.output());
      EventLog log;
      log.Attach(engine);
      EXPECT_EQ(Extract(engine, driver), 1);
      // One event names the bad file, yet ExtractAll still returns 1 and the decoded bytes stay on
      // disk.
      EXPECT_EQ(log.TextsOf(event::kEntryCrcBad), std::vector<std::string>{disk.output() + "\\bad.txt"});
      EXPECT_EQ(ReadWholeFile(disk.Output("bad.txt")), entries[0].data);
      EXPECT_EQ(ReadWholeFile(disk.Output("good.txt")), entries[1].data);
    }
  }
}

TEST(Extraction, CheckingWalkReportsCrcMismatchesByIndexAndAsksNothing) {
  ArchiveOnDisk disk;
  // Two entries with one stored name: their outcomes stay apart.
  disk.Write(BuildArchive({{.name = "d\\x.txt", .data = {'b'}, .bad_crc = true},
                           {.name = "d", .attributes = 0x10, .directory = true},
                           {.name = "d\\x.txt", .data = {'g'}}},
                          {.blocks = true}));
  QovKVXArchive engine;
  PrepareEngine(engine, disk.archive_path(), disk.output());
  EventLog log;
  log.Attach(engine);
  const auto before = disk.Tree();
  MemorySink sink({.keep_bytes = false});
  EXPECT_TRUE(engine.ExtractEntries({0, 1, 2}, sink).ok());
  ASSERT_EQ(sink.outcomes.size(), 3u);
  // Outcomes are keyed by index, so only entry 0 carries the mismatch even though entry 2 shares
  // its name.
  EXPECT_EQ(sink.outcomes[0].second.code, StatusCode::kCrcMismatch);
  EXPECT_TRUE(sink.outcomes[1].second.ok());
  EXPECT_TRUE(sink.outcomes[2].second.ok());
  // The checking walk raises no event and creates no file.
  EXPECT_TRUE(log.events().empty());
  EXPECT_EQ(disk.Tree(), before);
}

TEST(Extraction, EntryKeyIsPasswordOrDefaultKeyFollowedByTheName) {
  const std::vector<TestEntry> entries = {{.name = "x1", .data = TextLikeBytes(13, 30)},
                                          {.name = "x2", .data = TextLikeBytes(13, 30)}};
  struct KeyCase {
    std::string archive_key, password, default_key;
    int crc_events;
  };
  // Case 1: the default key alone opens an archive made with it. Case 2: a different default key
  // gives two bad CRCs. Case 3: a matching password wins over a wrong default key. Case 4: the
  // default key does not open an archive made with another key.
  for (const KeyCase& k : {KeyCase{"VelumOrchidSignet", "", "VelumOrchidSignet", 0},
                           KeyCase{"VelumOrchidSignet", "", "Other", 2},
                           KeyCase{"pw", "pw", "Other", 0},
                           KeyCase{"pw", "", "VelumOrchidSignet", 2}}) {
    SCOPED_TRACE(k.archive_key + "/" + k.password + "/" + k.default_key);
    ArchiveOnDisk disk;
    disk.Write(BuildArchive(entries, {.encrypt_entries = true, .key = k.archive_key}));
    QovKVXArchive engine;
    PrepareEngine(engine, disk.archive_path(), disk.output());
    engine.SetPassword(k.password);
    engine.SetDefaultKey(k.default_key);
    EventLog log;
    log.Attach(engine);
    // ExtractAll returns 1 even when every entry fails its CRC.
    EXPECT_EQ(engine.ExtractAll(), 1);
    EXPECT_EQ(log.Count(event::kEntryCrcBad), k.crc_events);
    // Contents are compared only where the key matched.
    if (k.crc_events == 0) {
      EXPECT_EQ(ReadWholeFile(disk.Output("x2")), entries[1].data);
    }
  }
}

TEST(Extraction, EmptyArchiveCreatesNothing) {
  ArchiveOnDisk disk;
  disk.Write(BuildArchive({}, {.layout = RawLayout::kExtended}));
  QovKVXArchive engine;
  PrepareEngine(engine, disk.archive_path(), disk.output());
  EXPECT_EQ(engine.ExtractAll(), 1);
  // An empty directory gives success and adds nothing beside archive.kvx and out.
  EXPECT_EQ(disk.Tree(), (std::vector<std::string>{"archive.kvx", "out"}));
}

// Unsafe names: nothing may appear outside the output directory, and the safe entries
// around a refused one come out right.
class UnsafeNameTest : public testing::TestWithParam<std::string> {};

TEST_P(UnsafeNameTest, RefusedEntryWritesNothing) {
  const std::vector<TestEntry> entries = {{.name = "good1.txt", .data = {'1'}},
                                          {.name = GetParam(), .data = TextLikeBytes(10, 20)},
                                          {.name = "good2.txt", .data = {'2'}}};
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid);
    ArchiveOnDisk disk;
    disk.Write(BuildArchive(entries, {.solid = solid, .block_bytes = 8}));
    QovKVXArchive engine;
    PrepareEngine(engine, disk.archive_path(), disk.output());
    EventLog log;
    log.Attach(engine);
    EXPECT_EQ(engine.ExtractEntry(1), 0);
    EXPECT_EQ(engine.ExtractAll(), 0);
    // Both drivers refuse the entry, each raising kUnsafeName with the stored name, and both
    // return 0.
    EXPECT_EQ(log.TextsOf(event::kUnsafeName), std::vector<std::string>(2, GetParam()));
    // Tree lists the whole scratch directory, so a name escaping out, such as ..\evil.txt, would
    // appear here too.
    EXPECT_EQ(disk.Tree(),
              (std::vector<std::string>{"archive.kvx", "out", "out/good1.txt", "out/good2.txt"}));
    // good2.txt follows the refused entry and is still written, in the solid case as well, so
    // ExtractAll goes on past the refusal before returning 0.
    EXPECT_EQ(ReadWholeFile(disk.Output("good2.txt")), Bytes{'2'});
  }
}

// The names cover parent steps with either separator, rooted and drive-relative paths, a colon
// stream suffix, an empty component, a lone dot and a component of dots and a space.
INSTANTIATE_TEST_SUITE_P(Names, UnsafeNameTest,
                         testing::Values("..\\evil.txt", "sub\\..\\..\\evil.txt", "../evil.txt",
                                         "\\evil.txt", "/tmp/evil.txt", "C:evil.txt",
                                         "good1.txt:stream", "sub\\\\evil.txt", ".\\evil.txt",
                                         "..", ".. \\evil.txt"));

TEST(Extraction, OutputFileThatCannotBeCreatedFailsTheEntry) {
  ArchiveOnDisk disk;
  disk.Write(BuildArchive({{.name = "blocked", .data = {}}, {.name = "after.txt", .data = {'a'}}}, {}));
  // A directory where the empty file should go makes file creation fail, even though the entry
  // needs no decoding.
  std::filesystem::create_directory(disk.Output("blocked"));  // a directory where the file goes
  QovKVXArchive engine;
  PrepareEngine(engine, disk.archive_path(), disk.output());
  EventLog log;
  log.Attach(engine);
  EXPECT_EQ(engine.ExtractEntry(0), 0);
  // ExtractAll goes on past the failed entry and writes after.txt, yet returns 0.
  EXPECT_EQ(engine.ExtractAll(), 0);
  EXPECT_EQ(log.TextsOf(event::kCannotCreateFile),
            std::vector<std::string>(2, disk.output() + "\\blocked"));
  EXPECT_EQ(ReadWholeFile(disk.Output("after.txt")), Bytes{'a'});
}

TEST(Extraction, TruncatedDataIsAReadErrorNamedTruncated) {
  const std::vector<TestEntry> entries = {{.name = "whole.txt", .data = Bytes(50, 'w')}};
  for (bool solid : {false, true}) {
    ArchiveOnDisk disk;
    // Leading directory: the entry's data end the file, and the last 20 bytes are cut off.
    Bytes archive = BuildArchive(entries, {.solid = solid, .block_bytes = 10});
    archive.resize(archive.size() - 20);
    disk.Write(archive);
    QovKVXArchive engine;
    PrepareEngine(engine, disk.archive_path(), disk.output());
    EventLog log;
    log.Attach(engine);
    EXPECT_EQ(engine.ExtractAll(), 0);
    // ExtractAll turns the cut-off data into one kReadFailed event and a 0.
    EXPECT_EQ(log.Count(event::kReadFailed), 1);
    MemorySink sink;
    // For a non-solid archive the walk succeeds and the failure shows only in the entry's outcome.
    // For a solid one the stream cannot go on, so the walk itself fails.
    EXPECT_EQ(engine.ExtractEntries({0}, sink).ok(), !solid);
    ASSERT_EQ(sink.outcomes.size(), 1u);
    // In both cases the outcome is kCorrupt with the block reason kTruncated.
    EXPECT_EQ(sink.outcomes[0].second.code, StatusCode::kCorrupt);
    EXPECT_EQ(sink.outcomes[0].second.block, BlockError::kTruncated);
    // ExtractEntry does not return 0 here; it lets the codec exception through, carrying
    // kReadError and the truncation reason.
    if (!solid) {
      try {
        engine.ExtractEntry(0);
        ADD_FAILURE() << "no exception";
      } catch (const QovException& e) {
        EXPECT_EQ(e.code, QovException::kReadError);
        EXPECT_EQ(e.reason, BlockError::kTruncated);
      }
    }
  }
}

TEST(Extraction, ShortWriteIsAWriteError) {
  ArchiveOnDisk disk;
  disk.Write(BuildArchive({{.name = "f", .data = Bytes(10, 'f')}}, {}));
  QovKVXArchive engine;
  PrepareEngine(engine, disk.archive_path(), disk.output());
  ASSERT_EQ(engine.Open(), 1);
  MemorySink sink({.write_limit = 4});
  // Against 10 bytes and a limit of 4, the write comes up short. The walk still succeeds and only
  // the outcome carries kWriteError.
  EXPECT_TRUE(engine.ExtractEntries({0}, sink).ok());
  ASSERT_EQ(sink.outcomes.size(), 1u);
  EXPECT_EQ(sink.outcomes[0].second.code, StatusCode::kWriteError);
}

// The cancel request: the owner's progress function releases the engine; the running
// extraction ends at its next read without touching the released stream or buffers.
struct CancelCase {
  const char* name;
  RawOptions options;
  Driver driver;
};

// The cases cover raw chunks, blocks and a solid stream. ExtractEntry is used only with non-solid
// archives, since it refuses solid entries.
const CancelCase kCancel[] = {
    {"RawChunksExtractEntry", {}, Driver::kEntry},
    {"RawChunksExtractAll", {}, Driver::kAll},
    {"BlocksExtractEntry", {.blocks = true, .block_bytes = 1000}, Driver::kEntry},
    {"SolidExtractAll", {.solid = true, .block_bytes = 1000}, Driver::kAll},
};

class CancelTest : public testing::TestWithParam<CancelCase> {};

TEST_P(CancelTest, ReleaseFromProgressEndsTheExtraction) {
  const CancelCase& c = GetParam();
  ArchiveOnDisk disk;
  // big.bin must still have data left to read after the first progress call, or the release would
  // go unnoticed.
  disk.Write(BuildArchive({{.name = "big.bin", .data = RandomBytes(11, 1048577 + 5000)},
                           {.name = "next.bin", .data = RandomBytes(12, 3000)}},
                          c.options));
  QovKVXArchive handle;
  handle.SetArchivePath(disk.archive_path());
  handle.SetOutputDirectory(disk.output());
  ASSERT_EQ(handle.AllocateBuffers(), 1);
  // calls is static because the handler captures nothing, and it is reset since the static
  // outlives each parameterised run.
  static int calls = 0;
  calls = 0;
  handle.SetProgressHandler([](uint64_t, uint64_t, QovKVXArchive* h) {
    // The first call releases the engine from inside its own extraction; later calls would only be
    // counted.
    if (++calls == 1) h->Release();
    return 0;
  });
  EventLog log;
  log.Attach(handle);
  if (c.driver == Driver::kAll) {
    // ExtractAll reports the failed read as one kReadFailed event and returns 0, while
    // ExtractEntry throws instead.
    EXPECT_EQ(handle.ExtractAll(), 0);
    EXPECT_EQ(log.Count(event::kReadFailed), 1);
  } else {
    try {
      handle.ExtractEntry(0);
      ADD_FAILURE() << "no exception";
    } catch (const QovException& e) {
      EXPECT_EQ(e.code, QovException::kReadError);
    }
  }
  // There is a single progress call, and afterwards no buffers and no open archive remain.
  // next.bin is never started.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(handle.BuffersReady(), 0);
  EXPECT_EQ(handle.HasOpenArchive(), 0);
  EXPECT_FALSE(FileExistsOnDisk(disk.Output("next.bin")));
}

INSTANTIATE_TEST_SUITE_P(Paths, CancelTest, testing::ValuesIn(kCancel),
                         [](const auto& info) { return std::string(info.param.name); });

// The stop by answer: the walk ends the running entry as cancelled and hands out no other;
// the engine keeps its buffers and its archive, and a later walk works.
class StopByAnswerTest : public testing::TestWithParam<CancelCase> {};

TEST_P(StopByAnswerTest, ZeroFromProgressCancelsTheEntry) {
  const CancelCase& c = GetParam();
  const std::vector<TestEntry> entries = {{.name = "big.bin", .data = RandomBytes(11, 1048577 + 5000)},
                                          {.name = "next.bin", .data = RandomBytes(12, 3000)}};
  ArchiveOnDisk disk;
  disk.Write(BuildArchive(entries, c.options));
  QovKVXArchive engine;
  PrepareEngine(engine, disk.archive_path(), disk.output());
  // stop is static for the capture-free handler: every answer is 0 in the first walk and 1 after
  // it is cleared.
  static bool stop = true;
  stop = true;
  engine.SetProgressHandler([](uint64_t, uint64_t, QovKVXArchive*) { return stop ? 0 : 1; });
  MemorySink sink;
  EXPECT_FALSE(engine.ExtractEntries({0, 1}, sink).ok());
  // Only the running entry reports, as cancelled. Unlike Release, the stop leaves the buffers
  // allocated.
  ASSERT_EQ(sink.outcomes.size(), 1u);
  EXPECT_EQ(sink.outcomes[0].second.code, StatusCode::kCancelled);
  EXPECT_EQ(engine.BuffersReady(), 1);
  stop = false;
  MemorySink again;
  // Asked in reverse order, the second walk delivers both entries whole, so the cancelled walk
  // leaves the engine usable.
  EXPECT_TRUE(engine.ExtractEntries({1, 0}, again).ok());
  EXPECT_EQ(again.bytes[0], entries[0].data);
  EXPECT_EQ(again.bytes[1], entries[1].data);
}

INSTANTIATE_TEST_SUITE_P(Paths, StopByAnswerTest, testing::ValuesIn(kCancel),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvx::test
