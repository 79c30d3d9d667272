// Every directory-read failure by its name: a small archive damaged in one way per case must
// fail to open with exactly that name, and the name must fall into the right one of the
// frontends' three groups (unreadable, not an archive, damaged).
#include <gtest/gtest.h>

#include <set>

#include "engine/container_format.h"
#include "engine/failure_text.h"
#include "engine_test_support.h"
#include "io/little_endian.h"

namespace kvx::test {
namespace {

namespace c = container;
using F = DirectoryFailure;

// The second entry has a 300-character name, longer than a single length byte can count.
std::vector<TestEntry> TwoEntries() {
  return {{.name = "readme.txt", .data = {'h', 'i'}}, {.name = std::string(300, 'L'), .data = {7}}};
}

// Where the located archive's directory block starts.
uint64_t DirectoryAt(const Bytes& archive) {
  // Reads the 64-bit little-endian directory position at the locator offset; the extended cases
  // use it to find their head before they cut or patch it.
  return LoadLe64(archive.data() + c::kLocatorDirectoryPositionOffset);
}

// corrupt runs on the freshly built bytes before they are written to disk, and expected is the one
// failure name Open must then report.
struct FailureCase {
  const char* name;
  RawOptions options;
  void (*corrupt)(Bytes& archive);
  F expected;
  const char* password = nullptr;  // set on the engine when given
};

// The two five-byte cases differ only in their bytes: a cut-down real head counts as truncated,
// while five 'x' bytes count as no archive at all.
const FailureCase kCases[] = {
    {"TextFile", {}, [](Bytes& a) { a.assign(300, 'x'); }, F::kNoArchive},
    {"ShorterThanARecord", {}, [](Bytes& a) { a.resize(5); }, F::kTruncatedDirectory},
    {"ShortAndNoHead", {}, [](Bytes& a) { a.assign(5, 'x'); }, F::kNoArchive},
    {"LocatorReservedWordSet",
     {.located = true},
     [](Bytes& a) { StoreLe32(a.data() + c::kLocatorReservedOffset, 1); },
     F::kUnknownHead},
    {"UnknownHeadKind", {.head_kind = 0x37}, [](Bytes&) {}, F::kUnknownHead},
    {"LocatorPointsPastTheEnd",
     {.located = true},
     [](Bytes& a) { StoreLe64(a.data() + c::kLocatorDirectoryPositionOffset, a.size() + 1); },
     F::kNoDirectoryAtLocator},
    {"LocatorPointsIntoTheData",
     {.located = true, .blocks = true},
     [](Bytes& a) { StoreLe64(a.data() + c::kLocatorDirectoryPositionOffset, 1); },
     F::kNoDirectoryAtLocator},
    {"ClassicBlockCutShort", {}, [](Bytes& a) { a.resize(c::kDirectoryHeadBytes + 10); },
     F::kTruncatedDirectory},
    {"ExtendedBlockCutShort",
     {.layout = RawLayout::kExtended},
     [](Bytes& a) { a.resize(a.size() - 1); },
     F::kTruncatedDirectory},
    {"ExtendedHeadCutShort",
     {.layout = RawLayout::kExtended},
     [](Bytes& a) { a.resize(DirectoryAt(a) + c::kExtendedHeadBytes - 1); },
     F::kTruncatedDirectory},
    {"ClassicBlockSizeBelowHead",
     {},
     [](Bytes& a) { StoreLe32(a.data() + c::kHeadBlockSizeOffset, c::kDirectoryHeadBytes - 1); },
     F::kBadBlockSize},
    {"ClassicCrcWordMissing",
     {.check_directory_crc = true},
     [](Bytes& a) { StoreLe32(a.data() + c::kHeadBlockSizeOffset, c::kDirectoryHeadBytes + 3); },
     F::kBadBlockSize},
    {"ExtendedBlockSizeBelowHead",
     {.layout = RawLayout::kExtended},
     [](Bytes& a) { StoreLe64(a.data() + DirectoryAt(a) + c::kExtBlockSizeOffset, 31); },
     F::kBadBlockSize},
    {"ExtendedBlockSizeBeyondLimit",
     {.layout = RawLayout::kExtended},
     [](Bytes& a) {
       // A block size equal to the limit already counts as beyond it.
       StoreLe64(a.data() + DirectoryAt(a) + c::kExtBlockSizeOffset, c::kExtBlockSizeLimit);
     },
     F::kSizeBeyondLimits},
    {"DecodedSizeBeyondWhatTheBlocksCanHold",
     {.compress_directory = true, .check_directory_crc = false},
     [](Bytes& a) { StoreLe32(a.data() + c::kDirectoryHeadBytes, 0x7FFFFFFF); },
     F::kSizeBeyondLimits},
    {"EncryptedWithoutPassword",
     {.encrypt_directory = true, .key = "pw"},
     [](Bytes&) {},
     F::kNoPassword},
    {"ClassicWrongKey",
     {.encrypt_directory = true, .key = "pw"},
     [](Bytes&) {},
     F::kWrongKey,
     "wrong"},
    {"ExtendedWrongKey",
     {.layout = RawLayout::kExtended, .encrypt_directory = true, .key = "pw"},
     [](Bytes&) {},
     F::kWrongKey,
     "wrong"},
    {"ClassicCrc", {.corrupt_directory_crc = true}, [](Bytes&) {}, F::kDirectoryCrcMismatch},
    {"ExtendedCrc",
     {.layout = RawLayout::kExtended, .corrupt_directory_crc = true},
     [](Bytes&) {},
     F::kDirectoryCrcMismatch},
    {"CompressedDirectoryEndsEarly",
     {.compress_directory = true, .check_directory_crc = false},
     [](Bytes& a) {
       // Raising the stored decoded size by one means the blocks end one byte before producing it,
       // so the decode fails as a bad compressed directory and not as a size problem.
       const uint32_t size = LoadLe32(a.data() + c::kDirectoryHeadBytes);
       StoreLe32(a.data() + c::kDirectoryHeadBytes, size + 1);
     },
     F::kBadCompressedDirectory},
    {"CompressedDirectoryBlockKindUnknown",
     {.compress_directory = true, .check_directory_crc = false},
     [](Bytes& a) { a[c::kDirectoryHeadBytes + c::kDecodedSizeBytes] ^= 0xFF; },
     F::kBadCompressedDirectory},
    {"NegativeEntryCount",
     {.check_directory_crc = false},
     [](Bytes& a) { StoreLe32(a.data() + c::kHeadEntryCountOffset, 0xFFFFFFFFu); },
     F::kTooManyEntries},
    {"EntryTableLargerThanTheDirectory",
     {.check_directory_crc = false},
     [](Bytes& a) { StoreLe32(a.data() + c::kHeadEntryCountOffset, 1000); },
     F::kTooManyEntries},
    {"OneEntryMoreThanTheNamesHold",
     {.check_directory_crc = false},
     [](Bytes& a) { StoreLe32(a.data() + c::kHeadEntryCountOffset, 4); },
     F::kNamesOutOfBounds},
};

class DirectoryFailureTest : public testing::TestWithParam<FailureCase> {};

// Builds the two-entry archive with the case's options, applies the single corruption, writes it
// out and opens it by path with the flag-style calls.
TEST_P(DirectoryFailureTest, OpenFailsWithTheName) {
  const FailureCase& test = GetParam();
  Bytes archive = BuildArchive(TwoEntries(), test.options);
  test.corrupt(archive);
  ArchiveOnDisk disk;
  disk.Write(archive);
  QovKVXArchive engine;
  engine.SetArchivePath(disk.archive_path());
  // The password is set only for the wrong-key cases; the case without one must fail with
  // kNoPassword.
  if (test.password != nullptr) {
    engine.SetPasswordEnabled(1);
    engine.SetPassword(test.password);
  }
  // Open returns 0 on failure. The file itself always reads here, so no system error may be
  // recorded and no entries may be left.
  EXPECT_EQ(engine.Open(), 0);
  EXPECT_EQ(engine.OpenFailure(), test.expected) << DirectoryFailureText(engine.OpenFailure());
  EXPECT_EQ(engine.OpenSystemError(), 0);
  EXPECT_EQ(engine.GetEntryCount(), 0);
  // Among these names kNoArchive alone is not an archive, every other one counts as damaged, and
  // none of them counts as unreadable.
  EXPECT_EQ(IsNotAnArchive(test.expected), test.expected == F::kNoArchive);
  EXPECT_EQ(IsDamagedArchive(test.expected), test.expected != F::kNoArchive);
  EXPECT_FALSE(IsUnreadable(test.expected));
}

INSTANTIATE_TEST_SUITE_P(Corruptions, DirectoryFailureTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A path to a file that does not exist fails with kCannotOpen and keeps the nonzero system error.
// rfind at position 0 checks that the text starts with the given prefix.
TEST(DirectoryFailure, MissingFileCannotBeOpenedAndKeepsTheSystemReason) {
  ArchiveOnDisk disk;
  QovKVXArchive engine;
  engine.SetArchivePath(disk.Scratch("missing.kvx"));
  EXPECT_EQ(engine.Open(), 0);
  EXPECT_EQ(engine.OpenFailure(), F::kCannotOpen);
  EXPECT_NE(engine.OpenSystemError(), 0);
  EXPECT_TRUE(IsUnreadable(engine.OpenFailure()));
  EXPECT_FALSE(IsDamagedArchive(engine.OpenFailure()));
  const std::string text = DirectoryFailureText(engine.OpenFailure(), engine.OpenSystemError());
  EXPECT_EQ(text.rfind("cannot open the file: ", 0), 0u) << text;
}

// The failure left by the missing file must be reset to kNone with error 0 once a later Open on a
// good file succeeds.
TEST(DirectoryFailure, GoodReadClearsTheLastFailure) {
  ArchiveOnDisk disk;
  QovKVXArchive engine;
  engine.SetArchivePath(disk.Scratch("missing.kvx"));
  ASSERT_EQ(engine.Open(), 0);
  disk.Write(BuildArchive(TwoEntries(), {}));
  engine.SetArchivePath(disk.archive_path());
  EXPECT_EQ(engine.Open(), 1);
  EXPECT_EQ(engine.OpenFailure(), F::kNone);
  EXPECT_EQ(engine.OpenSystemError(), 0);
}

// Walks every integer from kNone through kOutOfMemory as a failure name. insert(...).second is
// false for a text seen before, so any two names sharing a text fail the test.
TEST(DirectoryFailure, EveryNameHasItsOwnText) {
  std::set<std::string> texts;
  for (int i = static_cast<int>(F::kNone); i <= static_cast<int>(F::kOutOfMemory); ++i)
    EXPECT_TRUE(texts.insert(DirectoryFailureText(static_cast<F>(i))).second) << i;
  EXPECT_EQ(DirectoryFailureText(F::kDirectoryCrcMismatch), "directory CRC mismatch");
}

}  // namespace
}  // namespace kvx::test
