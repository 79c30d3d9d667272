// The container reader: both layouts and arrangements, protected and compressed directory
// blocks, every event with the replies 0 and -1, and malformed blocks that must fail
// without reading or allocating beyond what the file holds.
#include <gtest/gtest.h>

#include "engine/container_format.h"
#include "engine_test_support.h"
#include "io/little_endian.h"

namespace kvx::test {
namespace {

namespace c = container;

// Only the first entry sets a time. The third name starts with byte 0x01, and passing its length
// of 11 keeps that byte in the std::string. The last entry is a directory with attribute 0x10.
std::vector<TestEntry> SampleEntries() {
  return {{.name = "readme.txt", .data = {'h', 'i'}, .time = 0x01D5000011112222ull},
          {.name = std::string(300, 'L'), .data = Bytes(7, 9)},
          {.name = std::string("\x01starts low", 11), .data = {}},
          {.name = "sub\\dir", .attributes = 0x10, .directory = true}};
}

// Reads the archive with an event handler installed that replies `reply` to every event.
int ReadWith(const Bytes& archive, int reply, EventLog& log, QovKVXArchive& engine,
             ArchiveOnDisk& disk) {
  // The disk and engine belong to the caller so the test can check them afterwards; the same reply
  // is registered for each of the four events the reader can raise.
  disk.Write(archive);
  engine.SetArchivePath(disk.archive_path());
  log.Attach(engine);
  for (EventCode code : {event::kPasswordQuestion, event::kWrongPassword,
                         event::kDirectoryCrcBad, event::kUnknownHead})
    log.Reply(code, reply);
  return engine.ReadDirectory();
}

struct LayoutCase {
  const char* name;
  RawOptions options;
};

// Leading, located, solid, compressed, encrypted and self-extractor arrangements, all of the same
// four entries.
const LayoutCase kLayouts[] = {
    {"ClassicLeading", {}},
    {"ClassicLocated", {.located = true}},
    {"ClassicSolid", {.solid = true}},
    {"ClassicCompressedEncrypted",
     {.compress_directory = true, .encrypt_directory = true, .key = "pw"}},
    {"ClassicNoCrcCheck", {.check_directory_crc = false}},
    {"Extended", {.layout = RawLayout::kExtended}},
    {"ExtendedSolidCompressedEncrypted",
     {.layout = RawLayout::kExtended, .solid = true, .encrypt_entries = true,
      .compress_directory = true, .encrypt_directory = true, .key = "pw"}},
    {"SelfExtractor", {.layout = RawLayout::kExtended, .sfx_stub = Bytes(777, 0x90)}},
};

class LayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, ReadsEveryEntryAndSwitch) {
  const RawOptions& o = GetParam().options;
  const auto entries = SampleEntries();
  ArchiveOnDisk disk;
  disk.Write(BuildArchive(entries, o));
  QovKVXArchive engine;
  EventLog log;
  log.Attach(engine);
  engine.SetArchivePath(disk.archive_path());
  // The offset is the length of the stub put in front of the archive by BuildArchive, so the
  // self-extractor case reads from where the archive starts.
  engine.SetArchiveOffset(static_cast<int32_t>(SfxPrefixBytes(o)));
  if (o.key != "VelumOrchidSignet") {
    engine.SetPasswordEnabled(1);
    engine.SetPassword(o.key);
  }
  ASSERT_EQ(engine.ReadDirectory(), 1);
  // A well-formed archive read with the right key raises no event at all.
  EXPECT_TRUE(log.events().empty());
  ASSERT_EQ(engine.GetEntryCount(), static_cast<int>(entries.size()));
  uint64_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    const int index = static_cast<int>(i);
    EXPECT_EQ(engine.GetEntryName(index), entries[i].name);
    EXPECT_EQ(engine.GetEntrySize(index), entries[i].data.size());
    EXPECT_EQ(engine.GetEntryCrc(index), Crc32Of(entries[i].data));
    EXPECT_EQ(engine.GetEntryTime(index).Ticks(), entries[i].time);
    // Only the directory bit 0x10 is compared; other attribute bits are not checked here.
    EXPECT_EQ(engine.GetEntryAttributes(index) & 0x10, entries[i].directory ? 0x10u : 0u);
    total += entries[i].data.size();
  }
  EXPECT_EQ(engine.GetTotalUnpackedSize(), total);
  EXPECT_EQ(engine.IsSolid(), o.solid ? 1 : 0);
  EXPECT_EQ(engine.IsEncrypted(), o.encrypt_entries ? 1 : 0);
  // Compression is expected exactly when the archive is solid or uses blocks.
  EXPECT_EQ(engine.IsCompressed(), (o.solid || o.blocks) ? 1 : 0);
  const bool leading = o.layout == RawLayout::kClassic && !o.located;
  // The leading classic arrangement is checked separately in LeadingDataOffsetIsTheBlockSize;
  // every other arrangement here puts its data at 16.
  if (!leading) {
    EXPECT_EQ(engine.GetDataOffset(), 16u);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest, testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// In the leading classic arrangement the data follows the directory block, so the data offset
// equals the head's block-size word.
TEST(DirectoryReader, LeadingDataOffsetIsTheBlockSize) {
  ArchiveOnDisk disk;
  const Bytes archive = BuildArchive(SampleEntries(), {});
  disk.Write(archive);
  QovKVXArchive engine;
  engine.SetArchivePath(disk.archive_path());
  ASSERT_EQ(engine.ReadDirectory(), 1);
  EXPECT_EQ(engine.GetDataOffset(), LoadLe32(archive.data() + c::kHeadBlockSizeOffset));
  EXPECT_EQ(engine.IsChecksummed(), 1);
}

TEST(DirectoryReader, EmptyClassicHeadIsAnEmptyArchive) {
  // A bare 16-byte head with the magic word and block size 16 must read as an archive with no
  // entries whose data starts at 16.
  Bytes head(16, 0);
  StoreLe32(head.data(), c::kMagicClassic);
  StoreLe32(head.data() + c::kHeadBlockSizeOffset, 16);
  ArchiveOnDisk disk;
  disk.Write(head);
  QovKVXArchive engine;
  engine.SetArchivePath(disk.archive_path());
  ASSERT_EQ(engine.ReadDirectory(), 1);
  EXPECT_EQ(engine.GetEntryCount(), 0);
  EXPECT_EQ(engine.IsSolid(), 0);
  EXPECT_EQ(engine.GetDataOffset(), 16u);
}

TEST(DirectoryReader, EntryFlagsOfAnyEntrySetTheArchiveSwitches) {
  ArchiveOnDisk disk;
  // Checksums and the directory CRC check are turned off so that patching a record's flags
  // afterwards does not trip a CRC failure.
  Bytes archive = BuildArchive({{.name = "a", .data = {1}}, {.name = "b", .data = {2}}},
                               {.checksummed = false, .check_directory_crc = false});
  // Second RawEntry: encrypted only.
  StoreLe32(archive.data() + 16 + 32 + c::kRawFlagsOffset, c::kEntryFlagEncrypted);
  disk.Write(archive);
  QovKVXArchive engine;
  engine.SetArchivePath(disk.archive_path());
  ASSERT_EQ(engine.ReadDirectory(), 1);
  EXPECT_EQ(engine.IsEncrypted(), 1);
  EXPECT_EQ(engine.IsCompressed(), 0);
  EXPECT_EQ(engine.IsChecksummed(), 0);
}

// Each event of the reader, answered 0 and -1.
struct EventCase {
  const char* name;
  Bytes (*make)();
  EventCode code;
  // ok_after_reply_zero is what ReadDirectory must return when the handler answers 0, and
  // password_set is passed to SetPasswordEnabled.
  int ok_after_reply_zero;
  int password_set = 0;
};

// A located archive with its locator's reserved word set to 1.
Bytes WithReservedLocatorWord() {
  Bytes a = BuildArchive(SampleEntries(), {.located = true});
  StoreLe32(a.data() + c::kLocatorReservedOffset, 1);
  return a;
}

// The reserved locator word is the one case that fails even when the reply is 0; every other case
// goes on and reads the directory.
const EventCase kEventCases[] = {
    {"LocatorReservedWord", WithReservedLocatorWord, event::kUnknownHead, 0},
    {"UnknownHeadKind", [] { return BuildArchive(SampleEntries(), {.head_kind = 0x32}); },
     event::kUnknownHead, 1},
    {"EncryptedDirectoryWithoutPassword",
     [] { return BuildArchive(SampleEntries(), {.encrypt_directory = true}); },
     event::kPasswordQuestion, 1},
    {"ExtendedEncryptedWithoutPassword",
     [] { return BuildArchive(SampleEntries(), {.layout = RawLayout::kExtended, .encrypt_directory = true}); },
     event::kPasswordQuestion, 1},
    {"VerifyWordNotZero",
     [] { return BuildArchive(SampleEntries(), {.encrypt_directory = true, .verify_word = 5}); },
     event::kWrongPassword, 1, 1},
    {"ExtendedVerifyWordNotZero",
     [] {
       return BuildArchive(SampleEntries(), {.layout = RawLayout::kExtended, .encrypt_directory = true,
                                             .verify_word = 5});
     },
     event::kWrongPassword, 1, 1},
    {"ClassicCrc", [] { return BuildArchive(SampleEntries(), {.corrupt_directory_crc = true}); },
     event::kDirectoryCrcBad, 1},
    {"ExtendedCrc",
     [] { return BuildArchive(SampleEntries(), {.layout = RawLayout::kExtended, .corrupt_directory_crc = true}); },
     event::kDirectoryCrcBad, 1},
};

class ReaderEventTest : public testing::TestWithParam<EventCase> {};

TEST_P(ReaderEventTest, ReplyZeroGoesOnAnyOtherFails) {
  const EventCase& param = GetParam();
  // A reply of 1 is tried as well, showing that any nonzero reply fails, not just -1.
  for (int reply : {0, -1, 1}) {
    SCOPED_TRACE(reply);
    ArchiveOnDisk disk;
    QovKVXArchive engine;
    EventLog log;
    engine.SetPasswordEnabled(param.password_set);
    const int ok = ReadWith(param.make(), reply, log, engine, disk);
    EXPECT_EQ(ok, reply == 0 ? param.ok_after_reply_zero : 0);
    // Each reply must raise exactly one event, carrying the case's code and an empty text.
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0], std::make_pair(param.code, std::string()));
    // When the read succeeded, the first entry must come out readable.
    if (ok) {
      EXPECT_EQ(engine.GetEntryName(0), "readme.txt");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Events, ReaderEventTest, testing::ValuesIn(kEventCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DirectoryReader, UnknownHeadReadAsClassicKeepsSolid) {
  ArchiveOnDisk first, second;
  QovKVXArchive engine;
  EventLog log;
  // The first read leaves the solid switch at 1; the unknown head kind of the second read,
  // answered 0, is then read as classic and must keep that 1.
  ASSERT_EQ(ReadWith(BuildArchive(SampleEntries(), {.solid = true}), 0, log, engine, first), 1);
  ASSERT_EQ(engine.IsSolid(), 1);
  ASSERT_EQ(ReadWith(BuildArchive(SampleEntries(), {.head_kind = 0x39}), 0, log, engine, second), 1);
  EXPECT_EQ(engine.IsSolid(), 1);
}

TEST(DirectoryReader, PasswordQuestionAnsweredMinusOneDecryptsNothing) {
  // Without a handler the read fails at the question; the wrong-password check never runs.
  ArchiveOnDisk disk;
  disk.Write(BuildArchive(SampleEntries(), {.encrypt_directory = true, .verify_word = 5}));
  QovKVXArchive engine;
  engine.SetArchivePath(disk.archive_path());
  // With no handler attached, the read fails at the password question.
  EXPECT_EQ(engine.ReadDirectory(), 0);
  EventLog log;
  log.Attach(engine);
  // With the log attached, the question is raised once and the read still fails before the verify
  // word (5 here) is ever checked.
  EXPECT_EQ(engine.ReadDirectory(), 0);
  EXPECT_EQ(log.Count(event::kPasswordQuestion), 1);
  EXPECT_EQ(log.Count(event::kWrongPassword), 0);
}

TEST(DirectoryReader, WrongPasswordIsReportedAndRightOneOpens) {
  ArchiveOnDisk disk;
  disk.Write(BuildArchive(SampleEntries(), {.layout = RawLayout::kExtended, .encrypt_directory = true, .key = "secret"}));
  QovKVXArchive engine;
  EventLog log;
  log.Attach(engine);
  engine.SetArchivePath(disk.archive_path());
  engine.SetPasswordEnabled(1);
  engine.SetPassword("wrong");
  // The wrong password fails and raises one wrong-password event; the same engine then opens with
  // the right one.
  EXPECT_EQ(engine.ReadDirectory(), 0);
  EXPECT_EQ(log.Count(event::kWrongPassword), 1);
  engine.SetPassword("secret");
  EXPECT_EQ(engine.ReadDirectory(), 1);
  // A changed default key counts as a wrong password for an archive keyed with the usual one.
  ArchiveOnDisk plain;
  plain.Write(BuildArchive(SampleEntries(), {.encrypt_directory = true}));
  QovKVXArchive other;
  other.SetArchivePath(plain.archive_path());
  other.SetPasswordEnabled(1);
  // An archive keyed with the usual key opens with the password switched on and no password given.
  EXPECT_EQ(other.ReadDirectory(), 1);
  other.SetDefaultKey("SomethingElse");
  EXPECT_EQ(other.ReadDirectory(), 0);
}

TEST(DirectoryReader, CompressedDirectoryFollowsTheBufferRule) {
  ArchiveOnDisk disk;
  disk.Write(BuildArchive(SampleEntries(), {.compress_directory = true}));
  QovKVXArchive engine;
  engine.SetArchivePath(disk.archive_path());
  // Without buffers the read takes them for the decode and releases them again, which
  // also closes the archive.
  ASSERT_EQ(engine.ReadDirectory(), 1);
  EXPECT_EQ(engine.BuffersReady(), 0);
  EXPECT_EQ(engine.HasOpenArchive(), 0);
  EXPECT_EQ(engine.IsDirectoryLoaded(), 1);
  EXPECT_EQ(engine.GetEntryName(1), std::string(300, 'L'));
  // With the owner's buffers everything stays.
  ASSERT_EQ(engine.AllocateBuffers(), 1);
  ASSERT_EQ(engine.ReadDirectory(), 1);
  EXPECT_EQ(engine.BuffersReady(), 1);
  EXPECT_EQ(engine.HasOpenArchive(), 1);
}

TEST(DirectoryReader, ClassicNamePrefixForms) {
  // A name shorter than 0x20 bytes takes one length byte.
  EXPECT_EQ(ClassicName("abc"), (Bytes{3, 'a', 'b', 'c'}));
  EXPECT_EQ(ClassicName(std::string(300, 'x')).size(), 302u);
  // 300 is 0x012C, so the two-byte form stores 2C 01 and byte 1 is 0x01; the name grows from 300
  // to 302 bytes.
  EXPECT_EQ(ClassicName(std::string(300, 'x'))[1], 1);
  // A five-byte name starting below 0x20 takes the two-byte form 05 00.
  EXPECT_EQ(ClassicName(std::string("\x1f" "abcd", 5)).size(), 7u);
}

// Malformed blocks: each must fail silently, without reading or allocating past the file.
Bytes ClassicHead(uint32_t flags, uint32_t count, uint32_t block_size) {
  // A zero-filled 16-byte classic head with the given flags, count and block size.
  Bytes h(16, 0);
  StoreLe32(h.data(), c::kMagicClassic);
  StoreLe32(h.data() + c::kHeadBlockFlagsOffset, flags);
  StoreLe32(h.data() + c::kHeadEntryCountOffset, count);
  StoreLe32(h.data() + c::kHeadBlockSizeOffset, block_size);
  return h;
}

Bytes ExtendedHead(uint32_t flags, uint64_t block_size, uint32_t count) {
  // A zero-filled 32-byte extended head; its CRC word stays 0 unless a caller fills it in.
  Bytes h(32, 0);
  StoreLe32(h.data(), c::kMagicExtended);
  StoreLe32(h.data() + c::kExtBlockFlagsOffset, flags);
  StoreLe64(h.data() + c::kExtBlockSizeOffset, block_size);
  StoreLe32(h.data() + c::kExtEntryCountOffset, count);
  return h;
}

Bytes WithData(Bytes head, const Bytes& data) {
  head.insert(head.end(), data.begin(), data.end());
  // The block-size word is overwritten with the full length, so every caller passes 0 as
  // block_size and the block always covers exactly the data appended.
  StoreLe32(head.data() + c::kHeadBlockSizeOffset, static_cast<uint32_t>(head.size()));
  return head;
}

// A valid extended block around the given directory data, CRC filled in.
Bytes ExtendedWith(uint32_t flags, uint32_t count, const Bytes& data) {
  // The block size counts the 32-byte head plus the data. The CRC is taken over the whole block
  // while its CRC word is still 0.
  Bytes b = ExtendedHead(flags, 32 + data.size(), count);
  b.insert(b.end(), data.begin(), data.end());
  StoreLe32(b.data() + c::kExtBlockCrcOffset, Crc32Of(b));
  return b;
}

Bytes StoredBlock(const Bytes& data) {
  // An 8-byte header: a fixed tag word, then the 32-bit length of the data that follows.
  Bytes b(8, 0);
  StoreLe32(b.data(), 0x304A564Bu);
  StoreLe32(b.data() + 4, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes Compressed(uint32_t decoded_size, const Bytes& blocks) {
  // The decoded-size word comes first, then the stored blocks.
  Bytes d(4, 0);
  StoreLe32(d.data(), decoded_size);
  d.insert(d.end(), blocks.begin(), blocks.end());
  return d;
}

struct MalformedCase {
  const char* name;
  Bytes (*make)();
};

// Every case holds a classic or extended block that claims more than it holds, or too little to
// hold what its flags need.
const MalformedCase kMalformed[] = {
    {"ShorterThanAHead", [] { return Bytes{'K', 'V', 'X', '0', 0, 0}; }},
    {"NotKvx", [] { return Bytes(64, 'A'); }},
    {"BlockSizeBelowHead", [] { return ClassicHead(0, 0, 15); }},
    {"BlockSizeBeyondFile", [] { return ClassicHead(0, 0, 0xFFFFFFFF); }},
    {"HugeEntryCountInTinyFile", [] { return WithData(ClassicHead(0, 0x7FFFFFFF, 0), Bytes(4, 0)); }},
    {"NegativeEntryCount", [] { return WithData(ClassicHead(0, 0xFFFFFFFF, 0), Bytes(40, 0)); }},
    {"RecordsBeyondData", [] { return WithData(ClassicHead(0, 2, 0), Bytes(40, 0x41)); }},
    {"NameBeyondArea",
     [] {
       Bytes data(32, 0);
       data.push_back(9);  // 9-byte name, 3 bytes there
       data.insert(data.end(), {'a', 'b', 'c'});
       return WithData(ClassicHead(0, 1, 0), data);
     }},
    {"NamePrefixAtLastByte",
     [] {
       // The name's prefix byte is the last byte of the block, with nothing after it.
       Bytes data(32, 0);
       data.push_back(0);
       return WithData(ClassicHead(0, 1, 0), data);
     }},
    {"EncryptedBlockTooSmallForVerifyWord",
     [] { return WithData(ClassicHead(c::kClassicFlagEncrypted, 0, 0), Bytes(4, 0)); }},
    {"CrcCheckedBlockTooSmallForCrc",
     [] { return WithData(ClassicHead(c::kClassicFlagCheckCrc, 0, 0), Bytes(2, 0)); }},
    {"CompressedWithoutSizeWord",
     [] { return WithData(ClassicHead(c::kClassicFlagCompressed, 0, 0), Bytes(3, 0)); }},
    {"DecodedSizeFourGiBInTinyFile",
     [] { return WithData(ClassicHead(c::kClassicFlagCompressed, 0, 0), Compressed(0xFFFFFFFF, {})); }},
    {"DecodedSizeLargerThanBlocksProduce",
     [] {
       // 40 bytes are claimed but only 32 are produced.
       return WithData(ClassicHead(c::kClassicFlagCompressed, 0, 0),
                       Compressed(40, StoredBlock(Bytes(32, 0))));
     }},
    {"DecodedSizeSmallerThanBlocksProduce",
     [] {
       // 33 bytes are claimed but the block produces 40.
       return WithData(ClassicHead(c::kClassicFlagCompressed, 1, 0),
                       Compressed(33, StoredBlock(Bytes(40, 0x30))));
     }},
    {"DecodedSizeFarBeyondWhatBlocksProduce",
     [] {
       // 100 KiB of stored blocks claiming 2 GiB: decoded as produced, never allocated whole.
       Bytes blocks;
       for (int i = 0; i < 100; ++i) {
         const Bytes block = StoredBlock(Bytes(1024, 0x30));
         blocks.insert(blocks.end(), block.begin(), block.end());
       }
       return WithData(ClassicHead(c::kClassicFlagCompressed, 0, 0), Compressed(0x7FFFFFFF, blocks));
     }},
    {"DecodedSizeBelowRecords",
     [] {
       // Two 32-byte records need 64 bytes, but only 40 are decoded.
       return WithData(ClassicHead(c::kClassicFlagCompressed, 2, 0),
                       Compressed(40, StoredBlock(Bytes(40, 0x30))));
     }},
    {"LocatorPointsBeyondFile",
     [] {
       Bytes l(16, 0);
       // A 16-byte locator whose directory position at offset 8 is 2^40.
       StoreLe32(l.data(), c::kMagicLocator);
       StoreLe64(l.data() + 8, 1ull << 40);
       return l;
     }},
    {"ExtendedBlockSize31", [] { return ExtendedHead(0, 31, 0); }},
    {"ExtendedBlockSize4GiB", [] { return ExtendedHead(0, 1ull << 32, 0); }},
    {"ExtendedBlockBeyondFile", [] { return ExtendedHead(0, 0xFFFFFFFF, 0); }},
    {"ExtendedNegativeCount", [] { return ExtendedWith(0, 0x80000000u, Bytes(64, 0)); }},
    {"ExtendedRecordsBeyondBlock", [] { return ExtendedWith(0, 3, Bytes(64, 0)); }},
    {"ExtendedNameBeyondBlock",
     [] {
       // After the 32-byte record, the bytes FF FF are followed by a single byte, far too few for
       // the name they begin.
       Bytes data(32, 0);
       data.insert(data.end(), {0xFF, 0xFF, 'x'});
       return ExtendedWith(0, 1, data);
     }},
    {"ExtendedCompressedBlockTooSmall", [] { return ExtendedWith(c::kExtFlagCompressed, 0, Bytes(4, 0)); }},
    {"ExtendedDecodedSizeHuge",
     [] {
       Bytes data(8, 0);
       // A decoded size of 0xFFFFFFF0 in a block that carries only 8 bytes of data.
       StoreLe32(data.data(), 0xFFFFFFF0u);
       return ExtendedWith(c::kExtFlagCompressed, 0, data);
     }},
};

class MalformedTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedTest, FailsWithoutEvent) {
  ArchiveOnDisk disk;
  QovKVXArchive engine;
  EventLog log;
  // Every event would be refused with -1, yet none may be raised: the block is rejected silently,
  // nothing stays loaded and any buffers taken for a decode are released.
  EXPECT_EQ(ReadWith(GetParam().make(), -1, log, engine, disk), 0);
  EXPECT_TRUE(log.events().empty());
  EXPECT_EQ(engine.IsDirectoryLoaded(), 0);
  EXPECT_EQ(engine.GetEntryCount(), 0);
  EXPECT_EQ(engine.BuffersReady(), 0);  // buffers taken for a decode were released
}

INSTANTIATE_TEST_SUITE_P(Blocks, MalformedTest, testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DirectoryReader, CompressedDirectoryDecodesFromSeveralBlocks) {
  // Records plus names spread over three stored blocks, with an empty block between.
  Bytes directory(32, 0);
  // Record with unpacked size 77. The directory is this 32-byte record plus the 11-byte prefixed
  // name, so 43 bytes.
  StoreLe32(directory.data() + c::kRawUnpackedSizeOffset, 77);
  const Bytes name = ClassicName("spread.txt");
  directory.insert(directory.end(), name.begin(), name.end());
  // The first 20 bytes split the record itself across the block boundary.
  Bytes blocks = StoredBlock(Bytes(directory.begin(), directory.begin() + 20));
  const Bytes empty = StoredBlock({});
  blocks.insert(blocks.end(), empty.begin(), empty.end());
  const Bytes rest = StoredBlock(Bytes(directory.begin() + 20, directory.end()));
  blocks.insert(blocks.end(), rest.begin(), rest.end());
  ArchiveOnDisk disk;
  QovKVXArchive engine;
  EventLog log;
  // The decoded size given is the directory's own 43 bytes, so the three blocks, the empty one
  // included, must add up exactly.
  ASSERT_EQ(ReadWith(WithData(ClassicHead(c::kClassicFlagCompressed, 1, 0),
                              Compressed(static_cast<uint32_t>(directory.size()), blocks)),
                     -1, log, engine, disk),
            1);
  EXPECT_EQ(engine.GetEntryName(0), "spread.txt");
  EXPECT_EQ(engine.GetEntrySize(0), 77u);
}

}  // namespace
}  // namespace kvx::test
