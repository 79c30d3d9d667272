// Whole archives from the writer, read back by the engine: every layout, block method,
// solid and encrypted variant and the self-extractor, with random entry sets of 0 bytes to
// several MiB, decode to the exact bytes, names, attributes and times that went in.
#include <gtest/gtest.h>

#include <random>

#include "engine/container_format.h"
#include "engine/sfx_locator.h"
#include "fixtures/fixture_archive.h"
#include "io/little_endian.h"
#include "support/scratch_dir.h"

namespace kvx {
namespace {

using test::FixtureArchive;
using test::ReadArchive;

// The kVariants rows fill these fields by position: in located_raw_encrypted the trailing true,
// false, true set raw, solid and encrypt_entries.
struct Variant {
  const char* label;
  Layout layout;
  BlockMethod method;  // kStore with raw = true means raw entries
  bool raw = false;
  bool solid = false;
  bool encrypt_entries = false;
  bool encrypt_directory = false;
  bool compress_directory = false;
  const char* password = "";
  bool sfx = false;
};

// Lets gtest print a variant by its label.
std::ostream& operator<<(std::ostream& out, const Variant& v) { return out << v.label; }

// A row's index in this array also seeds its entries, so reordering the rows changes the data
// every variant is tested with.
const Variant kVariants[] = {
    {"classic_fast", Layout::kClassic, BlockMethod::kFast},
    {"classic_raw", Layout::kClassic, BlockMethod::kStore, true},
    {"classic_store_solid", Layout::kClassic, BlockMethod::kStore, false, true},
    {"classic_best_solid_encrypted", Layout::kClassic, BlockMethod::kBest, false, true, true},
    {"classic_encrypted_everything", Layout::kClassic, BlockMethod::kFast, false, false, true, true,
     true, "pass word"},
    {"located_fast", Layout::kClassicLocated, BlockMethod::kFast},
    {"located_raw_encrypted", Layout::kClassicLocated, BlockMethod::kStore, true, false, true},
    {"located_classic_blocks_solid", Layout::kClassicLocated, BlockMethod::kClassic, false, true,
     false, true, true},
    {"extended_best", Layout::kExtended, BlockMethod::kBest},
    {"extended_raw", Layout::kExtended, BlockMethod::kStore, true},
    {"extended_solid_encrypted", Layout::kExtended, BlockMethod::kFast, false, true, true, true,
     true, "\xE9t\xE9"},
    {"extended_encrypted_default_key", Layout::kExtended, BlockMethod::kFast, false, false, true,
     true, false},
    {"extended_sfx", Layout::kExtended, BlockMethod::kFast, false, false, false, false, true, "",
     true},
    {"classic_sfx_solid_encrypted", Layout::kClassic, BlockMethod::kFast, false, true, true, false,
     false, "", true},
    {"located_sfx_raw", Layout::kClassicLocated, BlockMethod::kStore, true, false, false, true,
     false, "x", true},
};

// Sizes around the 1 MiB block and piece boundaries, empty entries, directories, content
// from random to highly repetitive.
void AddRandomEntries(FixtureArchive& archive, uint32_t seed) {
  // Every choice comes from this seeded generator, so one seed always produces the same entry set.
  std::mt19937 rng(seed);
  static const size_t kSizes[] = {0, 1, 63, 64, 1000, 65536, (1 << 20) - 1, 1 << 20,
                                  (1 << 20) + 1, (5 << 19) + 17};
  // 3 to 6 files; before each one, a directory entry is added one time in five.
  const int count = 3 + static_cast<int>(rng() % 4);
  // 5 << 19 = 2621440 bytes is shared by all entries, so the largest size, (5 << 19) + 17, never
  // fits whole; after a 1 MiB entry, 1572864 bytes remain.
  size_t budget = 5 << 19;
  for (int i = 0; i < count; ++i) {
    if (rng() % 5 == 0) archive.AddDirectory("dir" + std::to_string(i), 0x10, 1000 + i);
    size_t size = kSizes[rng() % std::size(kSizes)];
    // A size over the remaining budget is replaced by one under 5000 bytes; it can still exceed a
    // nearly spent budget, and then the subtraction below wraps.
    if (size > budget) size = rng() % 5000;
    budget -= size;
    std::vector<uint8_t> data;
    // Three kinds of content: random bytes, word-like text, or one random unit of 1 to 300 bytes
    // repeated up to the size.
    switch (rng() % 3) {
      case 0: data = test::RandomBytes(seed * 31 + i, size); break;
      case 1: data = test::TextLikeBytes(seed * 31 + i, size); break;
      default: {
        const auto unit = test::RandomBytes(seed * 31 + i, 1 + rng() % 300);
        for (size_t k = 0; k < size; ++k) data.push_back(unit[k % unit.size()]);
      }
    }
    // About one file in four gets 0x21, which adds the Windows read-only bit to 0x20.
    const uint32_t attributes = (rng() % 4 == 0) ? 0x21 : 0x20;
    archive.Add("dir" + std::to_string(i) + "\\file" + std::to_string(i) + ".bin",
                std::move(data), attributes, test::kFixtureTime + i);
  }
}

// The settings are chained onto one builder; raw mode and the self-extractor are set only when the
// variant asks, and the stub is 5000 fixed bytes from seed 77.
FixtureArchive Configure(const Variant& v) {
  FixtureArchive a;
  a.Layout(v.layout).Method(v.method).Solid(v.solid).EncryptEntries(v.encrypt_entries)
      .EncryptDirectory(v.encrypt_directory).CompressDirectory(v.compress_directory)
      .Password(v.password);
  if (v.raw) a.Raw();
  if (v.sfx) a.Sfx(test::RandomBytes(77, 5000));
  return a;
}

class ArchiveRoundTrip : public ::testing::TestWithParam<Variant> {};

TEST_P(ArchiveRoundTrip, RandomEntrySetsDecodeBack) {
  const Variant& v = GetParam();
  test::ScratchDir scratch;
  for (const uint32_t seed : {1u, 2u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    FixtureArchive archive = Configure(v);
    // The entry seed is the run seed plus 10 times the variant's index, so the third row uses 21
    // and 22.
    AddRandomEntries(archive, seed + 10 * static_cast<uint32_t>(&v - kVariants));
    const std::string path = scratch.Join(v.sfx ? "archive.exe" : "archive.kvx");
    archive.Write(path);

    // The reader gets the variant's password and whether the directory is encrypted.
    const auto read = ReadArchive(path, v.password, v.encrypt_directory);
    ASSERT_TRUE(read.opened);
    EXPECT_TRUE(read.extracted) << ::testing::PrintToString(read.events);
    // Not one CRC event may occur.
    EXPECT_EQ(read.crc_events, 0);
    EXPECT_EQ(read.solid, v.solid);
    const auto& entries = archive.entries();
    ASSERT_EQ(read.entries.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(entries[i].name);
      EXPECT_EQ(read.entries[i].name, entries[i].name);
      EXPECT_EQ(read.entries[i].attributes, entries[i].attributes);
      EXPECT_EQ(read.entries[i].filetime, entries[i].filetime);
      EXPECT_EQ(read.entries[i].size, entries[i].data.size());
      // CRC and packed size must equal what the writer recorded for the same entry.
      EXPECT_EQ(read.entries[i].crc, archive.records()[i].crc);
      EXPECT_EQ(read.entries[i].packed_size, archive.records()[i].packed_size);
      // ASSERT ends this seed's checks at the first entry whose bytes differ.
      ASSERT_TRUE(read.entries[i].data == entries[i].data);
    }
  }
}

// Blocks encoded on worker threads go out in their order: the same archive, byte for byte,
// for every thread count.
TEST_P(ArchiveRoundTrip, EveryThreadCountWritesTheSameBytes) {
  const Variant& v = GetParam();
  FixtureArchive archive = Configure(v);
  AddRandomEntries(archive, 3 + 10 * static_cast<uint32_t>(&v - kVariants));
  // The one-thread result is the reference; the same archive object is then written again with
  // more threads.
  const std::vector<uint8_t> one_thread = archive.Threads(1).Bytes();
  for (const int threads : {2, 3, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    // Every thread count must reproduce the one-thread bytes exactly, which needs blocks written
    // in input order whichever worker finishes first.
    EXPECT_TRUE(archive.Threads(threads).Bytes() == one_thread);
  }
}

// Names each instance after its variant's label.
INSTANTIATE_TEST_SUITE_P(Variants, ArchiveRoundTrip, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kvx
