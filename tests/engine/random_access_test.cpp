// Reading ranges of entries on their own (RandomAccessReader): any range of any entry gives
// the entry's bytes, for plain, raw, solid and encrypted archives, with a cache far smaller
// than the archive and from several threads at once; a block that does not decode, or whose
// header is refused, fails the reads that touch it and no others; damage no header tells
// fails the entries it lies in by their CRC, without a wrong byte given.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "engine/random_access_reader.h"
#include "engine/sfx_locator.h"
#include "engine_test_support.h"
#include "fixtures/fixture_archive.h"

namespace kvx::test {
namespace {

constexpr uint32_t kSeed = 20261213;

struct ArchiveCase {
  const char* name;
  bool solid;
  bool raw;
  bool encrypt;
  kvx::Layout layout;
  BlockMethod method;
};

const ArchiveCase kArchives[] = {
    {"Plain", false, false, false, Layout::kExtended, BlockMethod::kFast},
    {"PlainEncryptedKvj1", false, false, true, Layout::kExtended, BlockMethod::kClassic},
    {"Raw", false, true, false, Layout::kClassic, BlockMethod::kFast},
    {"RawEncrypted", false, true, true, Layout::kExtended, BlockMethod::kFast},
    {"Solid", true, false, false, Layout::kClassic, BlockMethod::kFast},
    {"SolidEncrypted", true, false, true, Layout::kExtended, BlockMethod::kFast},
};

struct Input {
  std::string name;
  Bytes data;
  bool directory = false;
};

// Entries of many blocks and entries smaller than a block (a solid block spans several),
// random data stored in stored blocks, an empty entry and a directory between them.
std::vector<Input> Inputs() {
  return {{"a.txt", TextLikeBytes(kSeed, 3000)},
          {"big.txt", TextLikeBytes(kSeed + 1, 4 * 1048576 + 777)},
          {"dir", {}, true},
          {"random.bin", RandomBytes(kSeed + 2, 1048576 + 5)},
          {"empty", {}},
          {"b.txt", TextLikeBytes(kSeed + 3, 400000)},
          {"dir\\c.txt", TextLikeBytes(kSeed + 4, 900000)}};
}

std::unique_ptr<RandomAccessReader> OpenReader(const std::string& path,
                                               const RandomAccessOptions& options) {
  QovKVXArchive engine;
  engine.SetArchivePath(path);
  engine.SetArchiveOffset(LocateArchiveOffset(path));
  if (!engine.Open()) return nullptr;
  return RandomAccessReader::Create(engine.DataLayout(), options);
}

// Reads [offset, offset + size) of entry `index`; the result is cut where a read fails.
Bytes ReadRange(RandomAccessReader& reader, int index, uint64_t offset, size_t size,
                BlockError* error = nullptr) {
  Bytes out(size);
  const RangeRead read = reader.Read(index, offset, out.data(), size, true);
  out.resize(read.bytes);
  if (error != nullptr) *error = read.error;
  return out;
}

Bytes Slice(const Bytes& data, uint64_t offset, size_t size) {
  const size_t from = static_cast<size_t>(std::min<uint64_t>(offset, data.size()));
  return Bytes(data.begin() + from, data.begin() + std::min(data.size(), from + size));
}

class RandomAccessTest : public testing::TestWithParam<ArchiveCase> {
 protected:
  void SetUp() override {
    const ArchiveCase& c = GetParam();
    FixtureArchive fixture;
    fixture.Layout(c.layout).Solid(c.solid).EncryptEntries(c.encrypt).Method(c.method);
    if (c.raw) fixture.Raw();
    for (const Input& input : inputs_) {
      if (input.directory) {
        fixture.AddDirectory(input.name);
      } else {
        fixture.Add(input.name, input.data);
      }
    }
    fixture.Write(disk_.archive_path());
  }

  std::vector<Input> inputs_ = Inputs();
  ArchiveOnDisk disk_;
};

TEST_P(RandomAccessTest, WholeEntriesInPiecesMatchTheirData) {
  // The smallest limit leaves a handful of cached blocks: every entry evicts the last one's.
  for (uint64_t limit : {uint64_t{16} << 20, uint64_t{64} << 20}) {
    RandomAccessOptions options;
    options.memory_limit = limit;
    auto reader = OpenReader(disk_.archive_path(), options);
    ASSERT_NE(reader, nullptr);
    for (size_t i = 0; i < inputs_.size(); ++i) {
      Bytes whole;
      const size_t piece = 131072 + 13;  // never aligned with a block
      for (uint64_t offset = 0;; offset += piece) {
        Bytes part = ReadRange(*reader, static_cast<int>(i), offset, piece);
        if (part.empty()) break;
        whole.insert(whole.end(), part.begin(), part.end());
      }
      EXPECT_EQ(whole, inputs_[i].data) << inputs_[i].name << ", limit " << limit;
    }
  }
}

TEST_P(RandomAccessTest, RandomRangesMatchTheirData) {
  auto reader = OpenReader(disk_.archive_path(), RandomAccessOptions());
  ASSERT_NE(reader, nullptr);
  std::mt19937 random(kSeed);
  for (int round = 0; round < 200; ++round) {
    const size_t index = random() % inputs_.size();
    const Bytes& data = inputs_[index].data;
    // Offsets up to a little past the end: a range beyond the entry reads nothing.
    const uint64_t offset = random() % (data.size() + 100);
    const size_t size = 1 + random() % 2500000;
    EXPECT_EQ(ReadRange(*reader, static_cast<int>(index), offset, size), Slice(data, offset, size))
        << inputs_[index].name << " at " << offset << " for " << size << ", seed " << kSeed;
  }
}

TEST_P(RandomAccessTest, ConcurrentReadersEachGetTheirBytes) {
  RandomAccessOptions options;
  options.memory_limit = 24 << 20;
  auto reader = OpenReader(disk_.archive_path(), options);
  ASSERT_NE(reader, nullptr);
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(kSeed + t);
      for (int round = 0; round < 60; ++round) {
        const size_t index = random() % inputs_.size();
        const Bytes& data = inputs_[index].data;
        const uint64_t offset = data.empty() ? 0 : random() % data.size();
        const size_t size = 1 + random() % 300000;
        if (ReadRange(*reader, static_cast<int>(index), offset, size) != Slice(data, offset, size)) {
          ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0)) << "seed " << kSeed;
}

INSTANTIATE_TEST_SUITE_P(Archives, RandomAccessTest, testing::ValuesIn(kArchives),
                         [](const auto& info) { return std::string(info.param.name); });

// Small entries of a solid archive larger than the caches, half of them read whole in a
// random order, then all in another: blocks leave the decoded cache with entries not yet
// read and are kept packed, read entries are cleared from them, and entries read again must
// never come from what was cleared.
TEST(RandomAccessOrderTest, SolidEntriesInAnyOrderAndAgain) {
  std::mt19937 random(kSeed);
  FixtureArchive fixture;
  fixture.Solid(true).Method(BlockMethod::kFast);
  std::vector<Bytes> data;
  for (int i = 0; i < 500; ++i) {
    data.push_back(TextLikeBytes(kSeed + i, 1 + random() % 24000));
    fixture.Add(std::to_string(i) + ".txt", data.back());
  }
  ArchiveOnDisk disk;
  fixture.Write(disk.archive_path());
  RandomAccessOptions options;
  options.memory_limit = 14 << 20;  // one decoder, four decoded blocks, 1 MiB kept packed
  auto reader = OpenReader(disk.archive_path(), options);
  ASSERT_NE(reader, nullptr);
  std::vector<int> order(data.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  for (size_t count : {order.size() / 2, order.size()}) {
    std::shuffle(order.begin(), order.end(), random);
    int wrong = 0;
    for (int index : std::vector<int>(order.begin(), order.begin() + count)) {
      const Bytes& expected = data[static_cast<size_t>(index)];
      if (ReadRange(*reader, index, 0, expected.size()) != expected) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << count << " entries, seed " << kSeed;
  }
}

// Many non-solid entries read in any order from several threads, twice: the block tables of
// entries read longest ago are let go to keep within their share and made again when wanted,
// while other readers may still decode with a span of them (enciphered spans carry the
// keystream). Every entry reads whole each time.
TEST(RandomAccessOrderTest, ManyEntriesKeepTheirTablesWithinTheirShare) {
  for (const bool encrypt : {false, true}) {
    std::mt19937 random(kSeed);
    FixtureArchive fixture;
    fixture.Method(BlockMethod::kFast).EncryptEntries(encrypt);
    std::vector<Bytes> data;
    for (int i = 0; i < 3000; ++i) {
      // Every 600th entry spans two blocks.
      data.push_back(TextLikeBytes(kSeed + i, i % 600 == 0 ? 1048576 + 5000 : 1 + random() % 2000));
      fixture.Add(std::to_string(i) + ".txt", data.back());
    }
    ArchiveOnDisk disk;
    fixture.Write(disk.archive_path());
    RandomAccessOptions options;
    options.memory_limit = 8 << 20;  // nothing left for blocks kept packed
    auto reader = OpenReader(disk.archive_path(), options);
    ASSERT_NE(reader, nullptr);
    std::vector<int> wrong(4, 0);
    uint64_t most_table_bytes = 0;
    for (int round = 0; round < 2; ++round) {
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
          std::vector<int> order(data.size());
          for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
          std::shuffle(order.begin(), order.end(), std::mt19937(kSeed + 10 * round + t));
          for (int index : order) {
            const Bytes& expected = data[static_cast<size_t>(index)];
            if (ReadRange(*reader, index, 0, expected.size()) != expected) ++wrong[t];
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      most_table_bytes = std::max(most_table_bytes, reader->table_bytes());
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0)) << "encrypted " << encrypt << ", seed " << kSeed;
    // Every table kept would take more than twice the least share.
    EXPECT_LE(most_table_bytes, RandomAccessReader::kLeastTableBytes + 4096) << "encrypted " << encrypt;
  }
}

struct DamageCase {
  const char* name;
  bool solid;
  bool encrypt;
  BlockDamage damage;
};

const DamageCase kDamages[] = {
    {"PlainBody", false, false, BlockDamage::kBody},
    {"PlainMagic", false, false, BlockDamage::kMagic},
    {"PlainLength", false, false, BlockDamage::kLength},
    {"SolidBody", true, false, BlockDamage::kBody},
    {"SolidMagic", true, false, BlockDamage::kMagic},
    {"SolidLength", true, false, BlockDamage::kLength},
    {"PlainEncryptedMagic", false, true, BlockDamage::kMagic},
    {"SolidEncryptedBody", true, true, BlockDamage::kBody},
    {"SolidEncryptedLength", true, true, BlockDamage::kLength},
};

class RandomAccessDamageTest : public testing::TestWithParam<DamageCase> {};

TEST_P(RandomAccessDamageTest, OnlyReadsTouchingTheDamagedBlockFail) {
  const DamageCase& c = GetParam();
  std::vector<Input> inputs = Inputs();
  std::erase_if(inputs, [](const Input& input) { return input.directory; });
  ArchiveOnDisk disk;
  FixtureArchive fixture;
  fixture.Solid(c.solid).EncryptEntries(c.encrypt).Method(BlockMethod::kFast);
  for (const Input& input : inputs) fixture.Add(input.name, input.data);
  fixture.Write(disk.archive_path());
  const int big = 1;
  // The third block: a coded one inside big.txt in both kinds of archive.
  const BlockRange damaged = DamageBlock(disk.archive_path(), big, 2, c.damage);
  const uint64_t block_start = damaged.output_start;
  const uint64_t block_end = block_start + damaged.output_length;
  const Bytes& data = inputs[big].data;
  ASSERT_LT(block_end, data.size());

  auto reader = OpenReader(disk.archive_path(), RandomAccessOptions());
  ASSERT_NE(reader, nullptr);
  struct Range {
    uint64_t offset;
    size_t size;
    bool fails;
  };
  // Everything after the damaged block is read first: its blocks are found past the damage.
  const Range ranges[] = {
      {block_end, static_cast<size_t>(data.size() - block_end), false},  // everything after it
      {0, static_cast<size_t>(block_start), false},                      // everything before it
      {block_start - 10, 20, true},                                      // across its start
      {block_start + 100, 1000, true},                                   // inside it
      {block_end - 10, 20, true},                                        // across its end
  };
  for (const Range& range : ranges) {
    BlockError error = BlockError::kNone;
    const Bytes read = ReadRange(*reader, big, range.offset, range.size, &error);
    if (range.fails) {
      EXPECT_NE(error, BlockError::kNone) << "at " << range.offset;
      // The bytes before the damaged block still come.
      EXPECT_EQ(read, Slice(data, range.offset, static_cast<size_t>(
                                                    std::max<int64_t>(0, int64_t(block_start) - int64_t(range.offset)))));
    } else {
      EXPECT_EQ(error, BlockError::kNone) << "at " << range.offset;
      EXPECT_EQ(read, Slice(data, range.offset, range.size)) << "at " << range.offset;
    }
  }
  // Every other entry reads whole, those after the damage in a solid stream too.
  for (int i : {0, 2, 3, 4, 5}) {
    EXPECT_EQ(ReadRange(*reader, i, 0, inputs[i].data.size()), inputs[i].data) << inputs[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, RandomAccessDamageTest, testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage no header tells: the block decodes without complaint (or fails), and the entries'
// CRC-32 is what finds it. Every entry here is under 1 MiB, so it spans at most two blocks
// and is checked before its first byte is given: no read ever gives a byte that differs.
struct SilentDamageCase {
  const char* name;
  bool solid;
  bool encrypt;
  BlockDamage damage;
  int entry;     // the stream damaged: entry 0 for the solid one
  size_t block;  // and its block
  std::vector<int> damaged;  // the entries whose bytes it changes
  bool certain;  // the block decodes without complaint: only the CRC can tell
};

const SilentDamageCase kSilentDamages[] = {
    {"PlainStoredData", false, false, BlockDamage::kData, 2, 0, {2}, true},
    {"PlainEncryptedStoredData", false, true, BlockDamage::kData, 2, 0, {2}, true},
    {"PlainData", false, false, BlockDamage::kData, 3, 0, {3}, false},
    {"PlainZeroSector", false, true, BlockDamage::kZeroSector, 3, 0, {3}, false},
    {"PlainLyingLength", false, false, BlockDamage::kLyingLength, 1, 0, {1}, false},
    // Block 1 of the solid stream, [1 MiB, 2 MiB), is random bytes stored as they are: its
    // middle lies in entry 2. Block 2 is coded, entries 3 and 4 wholly inside it.
    {"SolidStoredData", true, false, BlockDamage::kData, 0, 1, {2}, true},
    {"SolidEncryptedStoredData", true, true, BlockDamage::kData, 0, 1, {2}, true},
    {"SolidStoredZeroSector", true, false, BlockDamage::kZeroSector, 0, 1, {2}, true},
    {"SolidStoredLyingLength", true, false, BlockDamage::kLyingLength, 0, 1, {2}, false},
    {"SolidData", true, false, BlockDamage::kData, 0, 2, {3, 4}, false},
    {"SolidEncryptedZeroSector", true, true, BlockDamage::kZeroSector, 0, 2, {3, 4}, false},
    {"SolidEncryptedLyingLength", true, true, BlockDamage::kLyingLength, 0, 2, {3, 4}, false},
};

class RandomAccessSilentDamageTest : public testing::TestWithParam<SilentDamageCase> {};

TEST_P(RandomAccessSilentDamageTest, DamagedEntriesFailAndNoWrongByteIsGiven) {
  const SilentDamageCase& c = GetParam();
  const std::vector<Bytes> data = {TextLikeBytes(kSeed + 20, 300000), RandomBytes(kSeed + 21, 900000),
                                   RandomBytes(kSeed + 22, 900000),   TextLikeBytes(kSeed + 23, 900000),
                                   TextLikeBytes(kSeed + 24, 50000),  TextLikeBytes(kSeed + 25, 800000)};
  ArchiveOnDisk disk;
  FixtureArchive fixture;
  fixture.Solid(c.solid).EncryptEntries(c.encrypt).Method(BlockMethod::kFast);
  for (size_t i = 0; i < data.size(); ++i) fixture.Add(std::to_string(i), data[i]);
  fixture.Write(disk.archive_path());
  const BlockRange damaged = DamageBlock(disk.archive_path(), c.entry, c.block, c.damage);
  // Each entry's place in the damaged stream.
  std::vector<uint64_t> starts;
  for (size_t i = 0, at = 0; i < data.size(); at += c.solid ? data[i].size() : 0, ++i) starts.push_back(at);
  auto in_stream = [&](size_t i) { return c.solid || static_cast<int>(i) == c.entry; };

  auto reader = OpenReader(disk.archive_path(), RandomAccessOptions());
  ASSERT_NE(reader, nullptr);
  for (size_t i = 0; i < data.size(); ++i) {
    // Read through in pieces as the kernel asks, up to the first that fails.
    Bytes whole(data[i].size());
    RangeRead read;
    size_t done = 0;
    for (; done < whole.size(); done += read.bytes) {
      read = reader->Read(static_cast<int>(i), done, whole.data() + done, 131072, true);
      if (read.error != BlockError::kNone || read.crc_mismatch || read.bytes == 0) break;
    }
    const bool failed = done < whole.size();
    const size_t given = failed ? done + read.bytes : done;
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(given), data[i].begin()))
        << "entry " << i << ": a wrong byte given";
    const uint64_t start = starts[i], end = start + data[i].size();
    if (std::find(c.damaged.begin(), c.damaged.end(), static_cast<int>(i)) != c.damaged.end()) {
      EXPECT_TRUE(failed) << "entry " << i << " is damaged";
      if (c.certain) {
        EXPECT_TRUE(read.crc_mismatch) << "entry " << i;
      }
    }
    // The blocks before the damage are whole; after it, only a lying header may lose some.
    const bool overlaps = in_stream(i) && start < damaged.output_start + damaged.output_length &&
                          damaged.output_start < end;
    const bool before = !in_stream(i) || end <= damaged.output_start;
    if (before || (!overlaps && c.damage != BlockDamage::kLyingLength)) {
      EXPECT_FALSE(failed) << "entry " << i << " fails at " << done;
    }
    // A failed check stands: every later read fails, whatever part it asks for.
    if (read.crc_mismatch) {
      Bytes again(16);
      const RangeRead later = reader->Read(static_cast<int>(i), 0, again.data(), again.size(), false);
      EXPECT_TRUE(later.crc_mismatch) << "entry " << i;
      EXPECT_EQ(later.bytes, 0u) << "entry " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, RandomAccessSilentDamageTest, testing::ValuesIn(kSilentDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// The check is made from the blocks in whatever order they are decoded: entries of two
// blocks read from their end backwards, and read again, never fail it.
TEST(RandomAccessOrderTest, EntriesCheckOutWhateverOrderTheirBlocksComeIn) {
  for (const bool solid : {false, true}) {
    FixtureArchive fixture;
    fixture.Solid(solid).Method(BlockMethod::kFast);
    std::vector<Bytes> data;
    for (int i = 0; i < 5; ++i) {
      data.push_back(TextLikeBytes(kSeed + 30 + i, 700000 + 150000 * static_cast<size_t>(i)));
      fixture.Add(std::to_string(i), data.back());
    }
    ArchiveOnDisk disk;
    fixture.Write(disk.archive_path());
    RandomAccessOptions options;
    options.memory_limit = 16 << 20;
    auto reader = OpenReader(disk.archive_path(), options);
    ASSERT_NE(reader, nullptr);
    for (int round = 0; round < 2; ++round) {
      for (size_t i = data.size(); i-- > 0;) {
        constexpr size_t kPiece = 65536;
        for (size_t offset = (data[i].size() - 1) / kPiece * kPiece;; offset -= kPiece) {
          BlockError error = BlockError::kNone;
          EXPECT_EQ(ReadRange(*reader, static_cast<int>(i), offset, kPiece, &error), Slice(data[i], offset, kPiece))
              << "entry " << i << " at " << offset << ", solid " << solid;
          if (offset == 0) break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kvx::test
