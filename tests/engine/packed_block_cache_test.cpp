// Decoded blocks kept packed: the packer gives back exactly its input for every shape of data
// (and refuses what it did not make without touching memory outside its buffers), and the
// packed cache hands out any range of what it keeps, lets unwanted pieces go, packs pieces
// again as they empty once room runs short, stays within its budget and drops the least
// recently used block first.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/packed_block_cache.h"
#include "engine/quick_pack.h"
#include "support/scratch_dir.h"

namespace kvx::test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSeed = 20261214;

Bytes Pack(const Bytes& data) {
  Bytes packed(QuickPackBound(data.size()));
  packed.resize(QuickPack(data.data(), data.size(), packed.data()));
  return packed;
}

struct PackCase {
  const char* name;
  std::function<Bytes()> make;
};

Bytes Repeated(size_t size, size_t period) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>('a' + i % period);
  return data;
}

Bytes Joined(const Bytes& a, const Bytes& b) {
  Bytes data = a;
  data.insert(data.end(), b.begin(), b.end());
  return data;
}

const PackCase kPackCases[] = {
    {"Empty", [] { return Bytes(); }},
    {"OneByte", [] { return Bytes{42}; }},
    {"TooShortToMatch", [] { return Repeated(12, 1); }},
    {"Text", [] { return TextLikeBytes(kSeed, kQuickPackWindow); }},
    {"Random", [] { return RandomBytes(kSeed, kQuickPackWindow); }},
    // A match longer than 15 + 255 bytes overlapping what it produces.
    {"OneByteRepeated", [] { return Bytes(kQuickPackWindow, 0); }},
    {"ShortPeriod", [] { return Repeated(5000, 3); }},
    // Matches copied eight and sixteen bytes at a time, running into the buffer's end.
    {"PeriodEleven", [] { return Repeated(kQuickPackWindow - 3, 11); }},
    {"PeriodTwenty", [] { return Repeated(kQuickPackWindow - 5, 20); }},
    // A literal run longer than 15 + 255 bytes before the matches start.
    {"LongLiteralsThenText", [] { return Joined(RandomBytes(kSeed, 700), TextLikeBytes(kSeed, 9000)); }},
};

class QuickPackTest : public testing::TestWithParam<PackCase> {};

TEST_P(QuickPackTest, UnpacksToItsInput) {
  const Bytes data = GetParam().make();
  const Bytes packed = Pack(data);
  ASSERT_LE(packed.size(), QuickPackBound(data.size()));
  Bytes out(data.size());
  ASSERT_TRUE(QuickUnpack(packed.data(), packed.size(), out.data(), out.size(), out.size()));
  EXPECT_EQ(out, data);
  // Stopping early gives the bytes asked for.
  if (data.size() > 100) {
    Bytes part(data.size());
    ASSERT_TRUE(QuickUnpack(packed.data(), packed.size(), part.data(), part.size(), 100));
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 100, part.begin()));
  }
}

TEST_P(QuickPackTest, RefusesCutInput) {
  const Bytes data = GetParam().make();
  const Bytes packed = Pack(data);
  // Exactly sized buffers: anything outside them would be a fault under the sanitizers.
  // (An empty input needs no bytes at all.)
  for (size_t cut = 0; !data.empty() && cut < packed.size(); cut += 1 + packed.size() / 50) {
    Bytes input(packed.begin(), packed.begin() + cut);
    Bytes out(data.size());
    EXPECT_FALSE(QuickUnpack(input.data(), input.size(), out.data(), out.size(), out.size()))
        << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Data, QuickPackTest, testing::ValuesIn(kPackCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadInput {
  const char* name;
  Bytes packed;
  size_t size;
};

// Token: literal count << 4 | (match length - 4); then literals, a two-byte distance.
const BadInput kBadInputs[] = {
    {"MatchBeforeTheStart", {0x10, 'a', 0x02, 0x00}, 9},
    {"DistanceZero", {0x10, 'a', 0x00, 0x00}, 9},
    {"MatchPastTheEnd", {0x1F, 'a', 0x01, 0x00, 0x10}, 9},
    {"LiteralsPastTheEnd", {0x30, 'a', 'b', 'c'}, 2},
    {"MoreInputAfterTheEnd", {0x10, 'a', 0x10, 'b'}, 1},
};

class QuickUnpackRefusalTest : public testing::TestWithParam<BadInput> {};

TEST_P(QuickUnpackRefusalTest, Refused) {
  const BadInput& bad = GetParam();
  Bytes out(bad.size);
  EXPECT_FALSE(QuickUnpack(bad.packed.data(), bad.packed.size(), out.data(), out.size(), out.size()));
}

INSTANTIATE_TEST_SUITE_P(Inputs, QuickUnpackRefusalTest, testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr uint32_t kPiece = PackedBlockCache::kPieceBytes;

class PackedBlockCacheTest : public testing::Test {
 protected:
  Bytes CopyOf(PackedBlockCache& cache, uint64_t key, uint32_t from, uint32_t count, bool* ok) {
    Bytes out(count);
    *ok = cache.Copy(key, from, count, out.data());
    return out;
  }
  static uint32_t AllWanted(size_t) { return kPiece; }

  Bytes scratch_ = Bytes(PackedBlockCache::ScratchBytes());
  // A block's worth of text with a stretch of random bytes, which packing does not shrink.
  Bytes block_ = Joined(Joined(TextLikeBytes(kSeed, 5 * kPiece + 1000), RandomBytes(kSeed, 2 * kPiece)),
                        TextLikeBytes(kSeed + 1, 9 * kPiece + 32));
};

TEST_F(PackedBlockCacheTest, AnyRangeOfAKeptBlockComesBack) {
  PackedBlockCache cache(4 << 20);
  cache.Keep(1, block_.data(), static_cast<uint32_t>(block_.size()), scratch_.data(), AllWanted, false);
  EXPECT_LT(cache.packed_bytes(), block_.size());
  const uint32_t size = static_cast<uint32_t>(block_.size());
  struct Range {
    uint32_t from, count;
  };
  const Range ranges[] = {{0, size},           {kPiece - 10, 20},     {3 * kPiece, kPiece},
                          {5 * kPiece + 500, 2 * kPiece},  // text into random and out
                          {size - 7, 7},       {12345, 1}};
  for (const Range& range : ranges) {
    bool ok = false;
    const Bytes out = CopyOf(cache, 1, range.from, range.count, &ok);
    ASSERT_TRUE(ok) << range.from;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), block_.begin() + range.from)) << range.from;
  }
  Bytes whole(size);
  EXPECT_TRUE(cache.CopyBlock(1, size, whole.data()));
  EXPECT_EQ(whole, block_);
  bool ok = true;
  CopyOf(cache, 1, size - 7, 8, &ok);
  EXPECT_FALSE(ok) << "past the block's end";
  CopyOf(cache, 2, 0, 1, &ok);
  EXPECT_FALSE(ok) << "a block never kept";
}

TEST_F(PackedBlockCacheTest, OnlyWantedPiecesAreKeptAndEmptiedOnesGo) {
  PackedBlockCache cache(4 << 20);
  const uint32_t size = static_cast<uint32_t>(block_.size());
  cache.Keep(1, block_.data(), size, scratch_.data(), [](size_t piece) { return piece == 1 ? 0u : kPiece; },
             false);
  bool ok = false;
  CopyOf(cache, 1, kPiece + 5, 10, &ok);
  EXPECT_FALSE(ok) << "the unwanted piece";
  const Bytes kept = CopyOf(cache, 1, 0, kPiece, &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), block_.begin()));
  Bytes whole(size);
  EXPECT_FALSE(cache.CopyBlock(1, size, whole.data())) << "a piece is missing";

  // Piece 3 comes to want its second half only. While there is room it is left as it is.
  const uint64_t before = cache.packed_bytes();
  cache.Update(1, 3, kPiece / 2, [](uint8_t*) { ADD_FAILURE() << "packed again with room to spare"; });
  EXPECT_EQ(cache.packed_bytes(), before);
  const Bytes all = CopyOf(cache, 1, 3 * kPiece, kPiece, &ok);
  EXPECT_TRUE(ok && std::equal(all.begin(), all.end(), block_.begin() + 3 * kPiece));
  // With room short, it is packed again with the first half cleared.
  cache.SetBudget(before + before / 4);
  cache.Update(1, 3, kPiece / 2, [](uint8_t* data) { std::memset(data, 0, kPiece / 2); });
  EXPECT_LT(cache.packed_bytes(), before);
  const Bytes half = CopyOf(cache, 1, 3 * kPiece + kPiece / 2, kPiece / 2, &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(std::equal(half.begin(), half.end(), block_.begin() + 3 * kPiece + kPiece / 2));
  EXPECT_FALSE(cache.CopyBlock(1, size, whole.data())) << "cleared bytes are never handed out whole";
  // More than half still wanted: left as it is. None wanted: gone.
  const uint64_t repacked = cache.packed_bytes();
  cache.Update(1, 4, kPiece - 1, [](uint8_t*) { ADD_FAILURE() << "packed again too early"; });
  EXPECT_EQ(cache.packed_bytes(), repacked);
  cache.Update(1, 4, 0, [](uint8_t*) {});
  EXPECT_LT(cache.packed_bytes(), repacked);
  CopyOf(cache, 1, 4 * kPiece, 1, &ok);
  EXPECT_FALSE(ok);
  // A block none of whose pieces is wanted takes no room at all (nor time to make room).
  const uint64_t held = cache.packed_bytes();
  cache.Keep(2, block_.data(), size, scratch_.data(), [](size_t) { return 0u; }, false);
  EXPECT_EQ(cache.packed_bytes(), held);
}

TEST_F(PackedBlockCacheTest, StaysWithinItsBudgetDroppingTheLeastRecentlyUsed) {
  const uint32_t size = static_cast<uint32_t>(block_.size());
  PackedBlockCache probe(64 << 20);
  probe.Keep(1, block_.data(), size, scratch_.data(), AllWanted, false);
  const uint64_t one = probe.packed_bytes();
  // Room for two blocks, not three.
  PackedBlockCache cache(2 * one + one / 2);
  Bytes out(size);
  cache.Keep(1, block_.data(), size, scratch_.data(), AllWanted, false);
  cache.Keep(2, block_.data(), size, scratch_.data(), AllWanted, false);
  ASSERT_TRUE(cache.CopyBlock(1, size, out.data()));  // 2 is now the least recently used
  cache.Keep(3, block_.data(), size, scratch_.data(), AllWanted, false);
  EXPECT_LE(cache.packed_bytes(), cache.budget_bytes());
  EXPECT_TRUE(cache.CopyBlock(1, size, out.data()));
  EXPECT_FALSE(cache.CopyBlock(2, size, out.data()));
  EXPECT_TRUE(cache.CopyBlock(3, size, out.data()));
  // A block larger than the whole budget is not kept, and drops nothing.
  PackedBlockCache small(one / 2);
  small.Keep(1, block_.data(), size, scratch_.data(), AllWanted, false);
  EXPECT_EQ(small.packed_bytes(), 0u);
}

}  // namespace
}  // namespace kvx::test
