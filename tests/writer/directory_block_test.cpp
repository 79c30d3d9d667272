// Directory blocks: the classic name-length forms, names of every awkward shape in every
// layout, the switches that come from entry flags, and the directory checks (CRC, key).
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/container_format.h"
#include "fixtures/fixture_archive.h"
#include "io/little_endian.h"
#include "support/scratch_dir.h"
#include "writer/directory_block.h"

namespace kvx {
namespace {

using test::FixtureArchive;
using test::ReadArchive;

// Wraps AppendClassicName so each form can be compared as a fresh byte vector.
std::vector<uint8_t> ClassicName(const std::string& name) {
  std::vector<uint8_t> out;
  AppendClassicName(out, name);
  return out;
}

// Short form is one length byte, then the name: "abc" becomes 3,a,b,c and 255 bytes become 256.
// Long form is a two-byte little-endian length, then the name. It is used for the empty name
// (0,0), for 300 bytes (0x2C,0x01, then 300 bytes, 302 in all) and for a name whose first byte is
// 0x05.
TEST(ClassicNames, PrefixFormFollowsTheReadersRule) {
  EXPECT_EQ(ClassicName("abc"), (std::vector<uint8_t>{3, 'a', 'b', 'c'}));
  EXPECT_EQ(ClassicName(" x"), (std::vector<uint8_t>{2, ' ', 'x'}));
  EXPECT_EQ(ClassicName("\x05" "abcd"), (std::vector<uint8_t>{5, 0, 5, 'a', 'b', 'c', 'd'}));
  EXPECT_EQ(ClassicName(""), (std::vector<uint8_t>{0, 0}));
  const auto long_name = ClassicName(std::string(300, 'n'));
  ASSERT_EQ(long_name.size(), 302u);
  EXPECT_EQ(long_name[0], 0x2C);
  EXPECT_EQ(long_name[1], 0x01);
  EXPECT_EQ(ClassicName(std::string(255, 'n')).size(), 256u);
}

class NamesInEveryLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(NamesInEveryLayout, ListBackByteForByte) {
  // Names the engine lists but that need not be valid files: only the listing is compared.
  const std::vector<std::string> names = {
      "", "a", "\x01starts-low", std::string("\x1F", 1), " space first", std::string(255, 'x'),
      std::string(256, 'y'), std::string(8191, 'z'), std::string("nul\0inside", 10),
      "\x83\x5C\x95\x5C\\sjis", "dir\\sub\\file.txt"};
  // Every name goes in as a directory entry, with the directory block both plain and compressed.
  // Entries must list back in insertion order, and the failing index is printed.
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed directory" : "plain directory");
    FixtureArchive archive;
    archive.Layout(GetParam()).CompressDirectory(compressed);
    for (const auto& name : names) archive.AddDirectory(name);
    test::ScratchDir scratch;
    archive.Write(scratch.Join("names.kvx"));
    const auto read = ReadArchive(scratch.Join("names.kvx"));
    ASSERT_TRUE(read.opened);
    ASSERT_EQ(read.entries.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(read.entries[i].name, names[i]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, NamesInEveryLayout,
                         ::testing::Values(Layout::kClassic, Layout::kClassicLocated,
                                           Layout::kExtended));

// These are the shortest lengths that fail: 8192 in classic, where 8191 lists back above, and
// 65536 in extended. The same path serves both layouts, so the emptiness check also shows that the
// first failure left no file behind.
TEST(DirectoryBlock, NamesTooLongForTheLayoutFailCleanly) {
  test::ScratchDir scratch;
  const std::string path = scratch.Join("too-long.kvx");
  for (const auto& [layout, length] : {std::pair{Layout::kClassic, 8192u},
                                       std::pair{Layout::kExtended, 65536u}}) {
    FixtureArchive archive;
    archive.Layout(layout).Add(std::string(length, 'q'), "data");
    EXPECT_THROW(archive.Write(path), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));  // no archive, no temporary files
  }
}

// The first two entries have their encrypted flag cleared and only the third keeps it. The first
// entry's bytes come back intact with no CRC event, so one flagged entry is enough for the reader
// to treat every entry as enciphered.
TEST(DirectoryBlock, OneEntryFlagSetsTheArchiveSwitch) {
  // Only the last entry says its data are enciphered; the reader deciphers all of them.
  FixtureArchive archive;
  archive.Layout(Layout::kClassic).EncryptEntries();
  archive.Add("one.txt", "first").ClearFlags(container::kEntryFlagEncrypted);
  archive.Add("two.txt", "second").ClearFlags(container::kEntryFlagEncrypted);
  archive.Add("three.txt", "third");
  test::ScratchDir scratch;
  archive.Write(scratch.Join("a.kvx"));
  const auto read = ReadArchive(scratch.Join("a.kvx"));
  ASSERT_TRUE(read.extracted);
  EXPECT_EQ(read.crc_events, 0);
  EXPECT_EQ(read.entries[0].data, std::vector<uint8_t>({'f', 'i', 'r', 's', 't'}));
}

struct CrcCase {
  const char* label;
  Layout layout;
  bool directory_crc;
  bool opens_when_damaged;
};

// Lets gtest print the case by its label.
std::ostream& operator<<(std::ostream& out, const CrcCase& c) { return out << c.label; }

class DirectoryCrc : public ::testing::TestWithParam<CrcCase> {};

TEST_P(DirectoryCrc, DamagedBlockIsCaughtOnlyWhenChecked) {
  const CrcCase& c = GetParam();
  test::ScratchDir scratch;
  const std::string path = scratch.Join("a.kvx");
  FixtureArchive archive;
  archive.Layout(c.layout).DirectoryCrc(c.directory_crc).Add("name.txt", "contents");
  archive.Write(path);
  // The last byte of the names area: the name's final character (a classic block ends with
  // VerifyWord and BlockCrc after it).
  const uint64_t directory = test::DirectoryOffset(path);
  const auto bytes = test::ReadWholeFile(path);
  const uint8_t* head = bytes.data() + directory;
  // Extended: the block size minus one is the block's final byte. Classic: eight bytes follow the
  // name, so the name ends at block size minus 9. Here FlipByte turns the final 't' into 'u'.
  const uint64_t name_end =
      directory + (c.layout == Layout::kExtended
                       ? LoadLe64(head + container::kExtBlockSizeOffset) - 1
                       : LoadLe32(head + container::kHeadBlockSizeOffset) - 9);
  test::FlipByte(path, name_end);
  auto read = ReadArchive(path);
  // Only the unchecked classic layout opens with the damage. It then lists the altered name,
  // because nothing compared the block against a CRC.
  EXPECT_EQ(read.opened, c.opens_when_damaged);
  if (read.opened) {
    EXPECT_EQ(read.entries[0].name, "name.txu");
  }
  // Once the CRC is recomputed, every layout opens with the altered name. This shows the CRC check
  // was the only reason for refusing it.
  test::FixDirectoryCrc(path);
  read = ReadArchive(path);
  ASSERT_TRUE(read.opened);
  EXPECT_EQ(read.entries[0].name, "name.txu");
}

// The extended case turns the directory CRC switch off and still refuses the damage, so extended
// blocks are checked regardless of the switch.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryCrc,
    ::testing::Values(CrcCase{"classic_checked", Layout::kClassic, true, false},
                      CrcCase{"classic_unchecked", Layout::kClassic, false, true},
                      CrcCase{"located_checked", Layout::kClassicLocated, true, false},
                      CrcCase{"extended_always_checked", Layout::kExtended, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DirectoryBlock, EntryCrcSwitchDecidesWhetherDamageIsReported) {
  for (const bool entry_crc : {true, false}) {
    SCOPED_TRACE(entry_crc ? "checked" : "unchecked");
    test::ScratchDir scratch;
    const std::string path = scratch.Join("a.kvx");
    FixtureArchive archive;
    archive.Layout(Layout::kClassicLocated).Raw().EntryCrc(entry_crc).Add("a.txt", "abcdef");
    archive.Write(path);
    // The offset lands on the third content byte, turning 'c' into 'b', as the expected "abbdef"
    // shows. Extraction succeeds either way; the switch only decides whether a CRC event is
    // raised.
    test::FlipByte(path, container::kLocatorRecordBytes + 2);
    const auto read = ReadArchive(path);
    ASSERT_TRUE(read.extracted);
    EXPECT_EQ(read.crc_events, entry_crc ? 1 : 0);
    EXPECT_EQ(read.entries[0].data, std::vector<uint8_t>({'a', 'b', 'b', 'd', 'e', 'f'}));
  }
}

TEST(DirectoryBlock, EncryptedDirectoryOpensOnlyWithItsPassword) {
  for (const Layout layout : {Layout::kClassic, Layout::kExtended}) {
    test::ScratchDir scratch;
    const std::string path = scratch.Join("a.kvx");
    FixtureArchive archive;
    // Refused: no password, the default key, and a password that differs only in the case of one
    // letter. Only the exact password opens and extracts, in both classic and extended layouts.
    archive.Layout(layout).EncryptDirectory().Password("secret").Add("a.txt", "abc");
    archive.Write(path);
    EXPECT_FALSE(ReadArchive(path).opened);
    EXPECT_FALSE(ReadArchive(path, "", true).opened);  // the default key
    EXPECT_FALSE(ReadArchive(path, "secreT").opened);
    EXPECT_TRUE(ReadArchive(path, "secret").extracted);
  }
}

}  // namespace
}  // namespace kvx
