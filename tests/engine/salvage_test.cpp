// The salvage walk over damaged writer-made archives, for every kind of damage and layout:
// each entry outside the damaged blocks comes back byte for byte, each damaged entry at its
// full size, and its lost ranges cover every wrong byte and lie inside the damaged blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "codec/block_format.h"
#include "codec/block_salvage.h"
#include "crypto/qov_cipher.h"
#include "engine/block_table.h"
#include "engine_test_support.h"
#include "fixtures/fixture_archive.h"
#include "io/little_endian.h"

namespace kvx::test {
namespace {

// Seeds the generated inputs and the inserted noise, and appears in each failure trace.
constexpr uint32_t kSeed = 7301;
// With 24 KiB blocks and inputs of roughly 9 KB to 69 KB, most text-like entries span several
// blocks.
constexpr uint32_t kBlockBytes = 24 * 1024;

enum class Damage { kNone, kFlip, kZeroSector, kCut, kInsert, kTruncate, kTwoCuts };

// One parameterised case: solid or per-entry streams, entries ciphered or not, and the damage to
// apply.
struct SalvageCase {
  const char* name;
  bool solid;
  bool encrypt;
  Damage damage;
};

// One block of the intact archive: where it lies and which output bytes it makes, in the
// output space where the entries with data lie end to end.
struct BlockSpan {
  // Both pairs are half-open: offsets in the intact archive, and offsets in output space.
  uint64_t archive_from, archive_to, output_from, output_to;
};

struct Input {
  std::string name;
  Bytes data;
};

std::vector<Input> Inputs() {
  std::vector<Input> inputs;
  for (uint32_t i = 0; i < 12; ++i) {
    // The size is 9000 plus (i*7919) mod 60000, so i = 1 gives 16919. Every fourth input (i = 3,
    // 7, 11) is random bytes at a quarter of that size, 32757 / 4 = 8189 for i = 3; the rest are
    // text-like.
    const size_t size = 9000 + (i * 7919) % 60000;
    inputs.push_back({"dir\\file" + std::to_string(i) + ".txt",
                      i % 4 == 3 ? RandomBytes(kSeed + i, size / 4) : TextLikeBytes(kSeed + i, size)});
  }
  return inputs;
}

// The blocks of `stream` (deciphered), chained by their headers from `archive_from`.
void ChainBlocks(const Bytes& stream, uint64_t archive_from, uint64_t output_from,
                 std::vector<BlockSpan>* blocks) {
  uint64_t at = 0;
  uint64_t out = output_from;
  // Probe sees at most kHeaderBytes but is told how much of the stream remains. Each plausible
  // header gives the block's stored size and output size, so the walk hops from header to header
  // while output offsets accumulate.
  while (at < stream.size()) {
    const BlockShape shape = BlockSalvager::Probe(
        stream.data() + at,
        static_cast<uint32_t>(std::min<uint64_t>(BlockSalvager::kHeaderBytes, stream.size() - at)),
        stream.size() - at);
    ASSERT_TRUE(shape.plausible) << "intact archive at " << archive_from + at;
    blocks->push_back({archive_from + at, archive_from + at + shape.size, out, out + shape.output});
    at += shape.size;
    out += shape.output;
  }
}

class SalvageTest : public testing::TestWithParam<SalvageCase> {
 protected:
  void SetUp() override {
    const SalvageCase& c = GetParam();
    FixtureArchive fixture;
    // The test expects the directory "dir" at index 0, the inputs at 1 to 12 and "empty" last,
    // since it maps index i to inputs_[i - 1].
    fixture.Layout(kvx::Layout::kClassic).Solid(c.solid).EncryptEntries(c.encrypt)
        .Method(BlockMethod::kFast).BlockBytes(kBlockBytes).AddDirectory("dir");
    for (const Input& input : inputs_) fixture.Add(input.name, input.data);
    fixture.Add("empty", Bytes{});
    archive_ = fixture.Bytes();
    MapBlocks(fixture);
  }

  // Where every block of the intact archive lies.
  void MapBlocks(const FixtureArchive& fixture) {
    disk_.Write(archive_);
    QovKVXArchive reader;
    PrepareEngine(reader, disk_.archive_path(), disk_.output());
    ASSERT_GT(reader.GetEntryCount(), 0);
    data_start_ = reader.GetDataOffset();
    const std::string key = fixture.options().default_key;
    uint64_t position = data_start_, output = 0;
    for (int i = 0; i < reader.GetEntryCount(); ++i) {
      // A solid archive is walked as one stream, so only the first pass runs.
      if (GetParam().solid && i > 0) break;
      const uint64_t packed = GetParam().solid ? archive_.size() - data_start_
                                               : reader.GetEntryPackedSize(i);
      Bytes stream(archive_.begin() + static_cast<std::ptrdiff_t>(position),
                   archive_.begin() + static_cast<std::ptrdiff_t>(position + packed));
      // Deciphered so the block headers can be probed: with the key alone for solid, and with key
      // plus entry name per entry otherwise.
      if (GetParam().encrypt) {
        QovCipher cipher;
        cipher.SeedFromKey(GetParam().solid ? key : key + reader.GetEntryName(i));
        cipher.Crypt(stream.data(), static_cast<int64_t>(stream.size()));
      }
      ChainBlocks(stream, position, output, &blocks_);
      position += packed;
      // The next entry's output starts after this entry's unpacked size. In a solid run, output
      // offsets come from ChainBlocks alone.
      if (!GetParam().solid) output += reader.GetEntrySize(i);
    }
    data_end_ = position;
    // With more than eight blocks, damage in the middle leaves blocks on either side.
    ASSERT_GT(blocks_.size(), 8u);
  }

  // Damages the archive in the middle of its data; returns the archive bytes hit (in the
  // intact archive's offsets).
  std::pair<uint64_t, uint64_t> Apply(Damage damage) {
    // With data from 1000 to 401000, the point is 1000 + 200000 + 13 = 201013. Returned ranges are
    // in intact offsets so DamagedOutput can match them against blocks_.
    const uint64_t middle = data_start_ + (data_end_ - data_start_) / 2 + 13;
    const auto at = archive_.begin() + static_cast<std::ptrdiff_t>(middle);
    switch (damage) {
      case Damage::kNone: return {0, 0};
      case Damage::kFlip: archive_[middle] ^= 0x10; return {middle, middle + 1};
      case Damage::kZeroSector: {
        // Rounds down to a 4096 boundary: 201013 becomes 200704, and 200704 to 204800 is zeroed.
        const uint64_t sector = middle & ~uint64_t{4095};
        std::fill_n(archive_.begin() + static_cast<std::ptrdiff_t>(sector), 4096, 0);
        return {sector, sector + 4096};
      }
      case Damage::kCut: archive_.erase(at, at + 300); return {middle, middle + 300};
      case Damage::kInsert: {
        const Bytes noise = RandomBytes(kSeed, 300);
        archive_.insert(at, noise.begin(), noise.end());
        // Nothing of the intact archive is lost, so the hit is the one byte at the insertion
        // point.
        return {middle, middle + 1};
      }
      // Everything from the cut to the data's end is gone, so every block from there on counts as
      // damaged.
      case Damage::kTruncate: archive_.resize(middle); return {middle, data_end_};
      case Damage::kTwoCuts: {
        // 300 bytes at a sixth and at five sixths of the data: two gaps in one run, with
        // whole entries between them.
        const uint64_t first = data_start_ + (data_end_ - data_start_) / 6;
        const uint64_t second = data_start_ + 5 * (data_end_ - data_start_) / 6;
        // The later range is erased first so the earlier range keeps its intact offsets; the other
        // order would shift the second range back by 300.
        archive_.erase(archive_.begin() + static_cast<std::ptrdiff_t>(second - 300),
                       archive_.begin() + static_cast<std::ptrdiff_t>(second));
        archive_.erase(archive_.begin() + static_cast<std::ptrdiff_t>(first),
                       archive_.begin() + static_cast<std::ptrdiff_t>(first + 300));
        second_hit_ = {second - 300, second};
        return {first, first + 300};
      }
    }
    return {0, 0};
  }

  // Output bytes of the blocks the damage touched, neighbours merged. Between two cuts of a
  // solid run, the blocks' place comes from the CRC-32 of the entries they hold.
  std::vector<std::pair<uint64_t, uint64_t>> DamagedOutput(uint64_t hit_from, uint64_t hit_to) {
    std::vector<std::pair<uint64_t, uint64_t>> hits{{hit_from, hit_to}};
    if (second_hit_.second != 0) hits.push_back(second_hit_);
    std::vector<std::pair<uint64_t, uint64_t>> damaged;
    for (const BlockSpan& b : blocks_) {
      // The hit ranges are half-open. kNone's {0, 0} overlaps no block, so the result stays empty.
      const bool touched = std::any_of(hits.begin(), hits.end(), [&](auto h) {
        return b.archive_from < h.second && h.first < b.archive_to;
      });
      if (!touched) continue;
      // Touched blocks adjacent in output space merge: [0, 24576) and [24576, 49152) become [0,
      // 49152).
      if (!damaged.empty() && damaged.back().second == b.output_from) {
        damaged.back().second = b.output_to;
      } else {
        damaged.push_back({b.output_from, b.output_to});
      }
    }
    return damaged;
  }

  // Set as a member initializer, so the inputs exist before SetUp adds them to the fixture.
  std::vector<Input> inputs_ = Inputs();
  Bytes archive_;
  uint64_t data_start_ = 0, data_end_ = 0;
  std::vector<BlockSpan> blocks_;
  std::pair<uint64_t, uint64_t> second_hit_{0, 0};  // the second cut's bytes, when there is one
  ArchiveOnDisk disk_;
};

TEST_P(SalvageTest, RecoversEverythingOutsideTheDamagedBlocks) {
  const SalvageCase& c = GetParam();
  const auto [hit_from, hit_to] = Apply(c.damage);
  disk_.Write(archive_);
  const std::vector<std::pair<uint64_t, uint64_t>> damaged = DamagedOutput(hit_from, hit_to);
  // Any real damage touches at least one block; no damage touches none.
  ASSERT_EQ(damaged.empty(), c.damage == Damage::kNone);

  QovKVXArchive engine;
  PrepareEngine(engine, disk_.archive_path(), disk_.output());
  // The twelve inputs plus the directory and the empty entry, so the directory survives damage to
  // the data.
  ASSERT_EQ(engine.GetEntryCount(), static_cast<int>(inputs_.size()) + 2);
  std::vector<int> every(static_cast<size_t>(engine.GetEntryCount()));
  std::iota(every.begin(), every.end(), 0);
  MemorySink sink;
  SalvageReport report;
  ASSERT_TRUE(engine.SalvageEntries(every, sink, &report).ok());
  ASSERT_EQ(report.entries.size(), every.size());

  // Walks the same output space as blocks_, with entries holding data laid end to end. This relies
  // on report.entries listing entries in index order.
  uint64_t output = 0;
  int damaged_entries = 0;
  for (const SalvagedEntry& entry : report.entries) {
    const int index = entry.index;
    // The directory and the empty entry have no data to lose and are expected OK.
    if (index == 0 || engine.GetEntrySize(index) == 0) {
      EXPECT_EQ(entry.status, SalvageStatus::kOk);
      continue;
    }
    const Input& input = inputs_[static_cast<size_t>(index - 1)];
    SCOPED_TRACE(input.name + " seed " + std::to_string(kSeed));
    const uint64_t from = output, to = output + input.data.size();
    output = to;
    const bool hit = std::any_of(damaged.begin(), damaged.end(),
                                 [&](auto r) { return r.first < to && from < r.second; });
    const Bytes& got = sink.bytes[index];
    // Damaged or not, each entry comes back at its full size.
    ASSERT_EQ(got.size(), input.data.size());
    if (!hit) {
      EXPECT_EQ(entry.status, SalvageStatus::kOk);
      EXPECT_TRUE(got == input.data);
      continue;
    }
    ++damaged_entries;
    EXPECT_EQ(entry.status, SalvageStatus::kDamaged);
    auto in_lost = [&](uint64_t p) {
      return std::any_of(entry.lost.begin(), entry.lost.end(),
                         [&](const LostRange& r) { return r.from <= p && p < r.to; });
    };
    // Every byte that differs from the input lies in a lost range. A lost byte may still match by
    // chance when the input byte is zero.
    for (size_t p = 0; p < got.size(); ++p) {
      if (got[p] != input.data[p]) {
        ASSERT_TRUE(in_lost(p)) << "wrong byte outside the lost ranges at " << p;
      }
    }
    // Each lost range must be certain, non-empty and zero-filled. Shifted by the entry's start, it
    // must also lie inside one merged damaged range, so no intact block is given up.
    for (const LostRange& r : entry.lost) {
      EXPECT_FALSE(r.uncertain);
      EXPECT_LT(r.from, r.to);
      for (uint64_t p = r.from; p < r.to; ++p) EXPECT_EQ(got[p], 0) << "lost bytes are zero-filled";
      const bool inside = std::any_of(damaged.begin(), damaged.end(), [&](auto d) {
        return d.first <= from + r.from && from + r.to <= d.second;
      });
      EXPECT_TRUE(inside) << "lost range " << r.from << ".." << r.to << " outside the damaged blocks";
    }
  }
  // Damage reaches at least one entry, and an intact archive reaches none.
  EXPECT_EQ(damaged_entries > 0, c.damage != Damage::kNone);
}

const SalvageCase kCases[] = {
    {"SolidIntact", true, false, Damage::kNone},
    {"SolidFlip", true, false, Damage::kFlip},
    {"SolidZeroSector", true, false, Damage::kZeroSector},
    {"SolidCut", true, false, Damage::kCut},
    {"SolidInsert", true, false, Damage::kInsert},
    {"SolidTruncate", true, false, Damage::kTruncate},
    {"SolidEncryptedFlip", true, true, Damage::kFlip},
    {"SolidEncryptedZeroSector", true, true, Damage::kZeroSector},
    {"SolidEncryptedCut", true, true, Damage::kCut},
    {"SolidEncryptedInsert", true, true, Damage::kInsert},
    {"SolidEncryptedTruncate", true, true, Damage::kTruncate},
    {"EntriesIntact", false, false, Damage::kNone},
    {"EntriesFlip", false, false, Damage::kFlip},
    {"EntriesZeroSector", false, false, Damage::kZeroSector},
    {"EntriesCut", false, false, Damage::kCut},
    {"EntriesInsert", false, false, Damage::kInsert},
    {"EntriesTruncate", false, false, Damage::kTruncate},
    {"EntriesEncryptedZeroSector", false, true, Damage::kZeroSector},
    {"EntriesEncryptedCut", false, true, Damage::kCut},
    {"EntriesEncryptedInsert", false, true, Damage::kInsert},
    {"SolidTwoCuts", true, false, Damage::kTwoCuts},
    {"SolidEncryptedTwoCuts", true, true, Damage::kTwoCuts},
    {"EntriesTwoCuts", false, false, Damage::kTwoCuts},
    {"EntriesEncryptedTwoCuts", false, true, Damage::kTwoCuts},
};

// Each case's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Damages, SalvageTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });


// A lying stated length in a non-solid archive: salvage never does worse than plain
// extraction, which finds every entry where the directory puts it, and reports each entry
// plain extraction gets back as whole.
struct LyingHeaderCase {
  const char* name;
  bool encrypt;
  // This fixture has no directory or empty entry, so entry i holds inputs[i].
  int entry;
  size_t block;
  uint32_t field;  // header field offset
  int byte;        // its byte flipped
  uint8_t mask;
};

class SalvageLyingHeaderTest : public testing::TestWithParam<LyingHeaderCase> {};

TEST_P(SalvageLyingHeaderTest, GetsBackEveryEntryPlainExtractionGets) {
  const LyingHeaderCase& c = GetParam();
  ArchiveOnDisk disk;
  std::vector<Input> inputs = Inputs();
  FixtureArchive fixture;
  // Not solid, so each entry has its own block stream, found through StreamSourceOf.
  fixture.Method(BlockMethod::kFast).BlockBytes(kBlockBytes).EncryptEntries(c.encrypt);
  for (const Input& input : inputs) fixture.Add(input.name, input.data);
  fixture.Write(disk.archive_path());
  {
    // The keystream is XORed in: a bit flipped in the file flips in the deciphered header.
    QovKVXArchive engine;
    PrepareEngine(engine, disk.archive_path(), disk.output());
    const ArchiveDataLayout layout = engine.DataLayout();
    QovFileStream file;
    ASSERT_TRUE(file.OpenRead(disk.archive_path()));
    BlockTable table(StreamSourceOf(layout, c.entry), StreamKeyOf(layout, c.entry));
    // Locates blocks one by one, each search starting at the end of the previous block's output,
    // until the table knows block c.block. For c.block = 1 that takes two rounds.
    for (uint64_t p = 0; table.blocks_known() <= c.block;) {
      const auto located = table.Locate(file, p);
      ASSERT_EQ(located.error, BlockError::kNone);
      p = located.span.output_start + located.span.output_length;
    }
    file.Close();
    // Byte 1 with mask 0x40 flips the bit worth 0x4000 = 16384 when the field is little-endian.
    // Byte 2 with mask 0x01 flips the bit worth 65536.
    FlipByte(disk.archive_path(), table.span(c.block).file_position + c.field + c.byte, c.mask);
  }
  std::vector<int> every(inputs.size());
  std::iota(every.begin(), every.end(), 0);
  QovKVXArchive plain;
  PrepareEngine(plain, disk.archive_path(), disk.output());
  MemorySink extracted;
  // Plain extraction sets the baseline; its outcomes record which entries it gets back.
  plain.ExtractEntries(every, extracted);
  QovKVXArchive salvaging;
  PrepareEngine(salvaging, disk.archive_path(), disk.output());
  MemorySink salvaged;
  SalvageReport report;
  ASSERT_TRUE(salvaging.SalvageEntries(every, salvaged, &report).ok());
  int plain_ok = 0;
  // For each entry plain extraction got back, salvage must give the same bytes, report OK and lose
  // nothing. Entries that plain extraction failed are not checked.
  for (const auto& [index, status] : extracted.outcomes) {
    if (!status.ok()) continue;
    ++plain_ok;
    SCOPED_TRACE(inputs[static_cast<size_t>(index)].name);
    EXPECT_TRUE(salvaged.bytes[index] == inputs[static_cast<size_t>(index)].data);
    const auto entry = std::find_if(report.entries.begin(), report.entries.end(),
                                    [&](const SalvagedEntry& e) { return e.index == index; });
    ASSERT_NE(entry, report.entries.end());
    EXPECT_EQ(entry->status, SalvageStatus::kOk);
    EXPECT_TRUE(entry->lost.empty());
  }
  // Requires that plain extraction fails at least one entry.
  EXPECT_LT(plain_ok, static_cast<int>(inputs.size())) << "the lie goes unnoticed";
}

// Entry 4 holds two coded blocks, behind entry 3's one stored block.
const LyingHeaderCase kLyingHeaders[] = {
    {"SymbolStreamPlus4", false, 4, 0, block::kSymbolStreamSizeOffset, 0, 0x04},
    {"SymbolStreamPlus16K", false, 4, 0, block::kSymbolStreamSizeOffset, 1, 0x40},
    {"MatchStreamPlus4", false, 4, 0, block::kMatchStreamSizeOffset, 0, 0x04},
    {"MatchStreamPlus16K", false, 4, 0, block::kMatchStreamSizeOffset, 1, 0x40},
    {"MatchStreamPlus64K", false, 4, 0, block::kMatchStreamSizeOffset, 2, 0x01},
    {"LastBlockSymbolPlus4", false, 4, 1, block::kSymbolStreamSizeOffset, 0, 0x04},
    {"LastBlockSymbolPlus64K", false, 4, 1, block::kSymbolStreamSizeOffset, 2, 0x01},
    {"OutputLength", false, 4, 0, block::kOutputLengthOffset, 0, 0x04},
    {"EncryptedSymbolStreamPlus16K", true, 4, 0, block::kSymbolStreamSizeOffset, 1, 0x40},
    {"EncryptedStoredLength", true, 3, 0, block::kOutputLengthOffset, 1, 0x01},
};

INSTANTIATE_TEST_SUITE_P(Lies, SalvageLyingHeaderTest, testing::ValuesIn(kLyingHeaders),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvx::test
