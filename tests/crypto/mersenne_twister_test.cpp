/*
 * Checks QovMersenneTwister against ReferenceMt and std::mt19937 for seeding by number, seeding
 * from word arrays, the construction default, the zero state and bulk reads through NextWords. The
 * parameterized tests choose a regeneration path in SetUp and are skipped where the processor
 * lacks it. The last test compares the SIMD paths directly with the plain one. Output is produced
 * in batches of kStateWords words, so most tests run across several batches to exercise
 * regeneration on the chosen path.
 */
#include "crypto/qov_mersenne_twister.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "reference_mt.h"

namespace kvx {
namespace {

using test::PathName;
using test::ReferenceMt;

// Words produced per regeneration; counts and the batch-crossing check are measured in it.
constexpr int kBatch = QovMersenneTwister::kStateWords;

// Every test runs once per regeneration path; paths this processor lacks are skipped.
class MersenneTwisterPathTest : public ::testing::TestWithParam<RegenerationPath> {
 protected:
  void SetUp() override {
    if (!QovMersenneTwister::PathAvailable(GetParam())) GTEST_SKIP() << "processor lacks path";
    generator_.UsePath(GetParam());
    // Confirms UsePath really switched, so a silent fallback to another path fails here instead of
    // passing as that path.
    ASSERT_EQ(generator_.Path(), GetParam());
  }

  // Compares `count` words of the generator with the reference, reporting the first mismatch.
  void ExpectSameWords(ReferenceMt& reference, int count) {
    for (int i = 0; i < count; ++i) {
      uint32_t expected = reference.Next();
      uint32_t actual = generator_.Next();
      ASSERT_EQ(actual, expected) << "word " << i;
    }
  }

  QovMersenneTwister generator_;
};

TEST_P(MersenneTwisterPathTest, ConstructionSeedsFrom4357) {
  QovMersenneTwister fresh;
  fresh.UsePath(GetParam());  // takes effect from the next regeneration on
  ReferenceMt reference(ReferenceMt::ClassicSeedState(4357));
  // Three batches, so words from at least two regenerations come from the chosen path.
  for (int i = 0; i < 3 * kBatch; ++i) ASSERT_EQ(fresh.Next(), reference.Next()) << "word " << i;
}

TEST_P(MersenneTwisterPathTest, SeedFromNumberMatchesClassicGenerator) {
  // Edge seeds: zero, one, the sign boundary and all ones, plus 4357 and 5489; eight more come
  // from a fixed-seed source below.
  std::vector<uint32_t> seeds = {4357, 0, 1, 5489, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  std::mt19937 seed_source(20240611);
  for (int i = 0; i < 8; ++i) seeds.push_back(seed_source());
  for (uint32_t seed : seeds) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    generator_.SeedFromNumber(seed);
    ReferenceMt reference(ReferenceMt::ClassicSeedState(seed));
    // Eight batches plus 17 words, ending partway through a batch.
    ExpectSameWords(reference, 8 * kBatch + 17);
  }
}

// The later initialisation's state loaded as words must give the generator every C++ library
// ships as std::mt19937, whose 10000th output the language standard fixes.
TEST_P(MersenneTwisterPathTest, SeedFromWordsMatchesStandardGenerator) {
  ReferenceMt::State state = ReferenceMt::InitGenrandState(5489);
  generator_.SeedFromWords(state.data(), kBatch);
  std::mt19937 standard;  // default seed 5489
  uint32_t first = generator_.Next();
  EXPECT_EQ(first, 3499211612u);
  ASSERT_EQ(first, standard());
  uint32_t last = 0;
  for (int i = 2; i <= 10000; ++i) {
    last = generator_.Next();
    ASSERT_EQ(last, standard()) << "word " << i;
  }
  EXPECT_EQ(last, 4123659995u);
}

TEST_P(MersenneTwisterPathTest, SeedFromWordsRepeatsShortArrays) {
  std::mt19937 word_source(77);
  for (int count : {1, 2, 3, 396, 397, 623, 624, 1000}) {
    SCOPED_TRACE(testing::Message() << "count " << count);
    std::vector<uint32_t> words(count);
    for (auto& w : words) w = word_source();
    ReferenceMt::State state;
    // Short arrays repeat cyclically across the state; for 1000, only the first kBatch words are
    // used.
    for (int i = 0; i < kBatch; ++i) state[i] = words[i % count];
    generator_.SeedFromWords(words.data(), count);
    ReferenceMt reference(state);
    ExpectSameWords(reference, 3 * kBatch);
  }
}

TEST_P(MersenneTwisterPathTest, NoWordsGiveTheZeroState) {
  generator_.SeedFromWords(nullptr, 0);
  // An all-zero state regenerates to zeros, so every word, including the one after the first
  // batch, is 0.
  for (int i = 0; i < kBatch + 1; ++i) ASSERT_EQ(generator_.Next(), 0u) << "word " << i;
}

// Bulk reads never cross a batch, never exceed the request, and interleave with Next()
// without skipping or repeating a word.
TEST_P(MersenneTwisterPathTest, NextWordsHandsOutTheSameSequence) {
  const uint32_t seed = 991;
  generator_.SeedFromNumber(seed);
  ReferenceMt reference(ReferenceMt::ClassicSeedState(seed));
  std::mt19937 request_source(seed);
  int position = 0;  // words handed out so far
  for (int round = 0; round < 400; ++round) {
    // Requests range from 0 to 699, beyond one batch; a request of 0 must still return at least
    // one word.
    int wanted = static_cast<int>(request_source() % 700);
    if (round % 5 == 0) {
      ASSERT_EQ(generator_.Next(), reference.Next()) << "word " << position;
      ++position;
      continue;
    }
    std::span<const uint32_t> words = generator_.NextWords(wanted);
    ASSERT_GE(words.size(), 1u);
    ASSERT_LE(words.size(), static_cast<size_t>(std::max(wanted, 1)));
    // position % kBatch is the offset within the current batch, and a returned span must end at or
    // before the batch end.
    ASSERT_LE(position % kBatch + words.size(), static_cast<size_t>(kBatch)) << "crossed a batch";
    for (uint32_t w : words) {
      ASSERT_EQ(w, reference.Next()) << "word " << position;
      ++position;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, MersenneTwisterPathTest,
                         ::testing::Values(RegenerationPath::kPlain, RegenerationPath::kSse2,
                                           RegenerationPath::kAvx2),
                         [](const auto& info) { return PathName(info.param); });

TEST(MersenneTwisterTest, SimdPathsAgreeWithPlainOnManySeeds) {
  const uint32_t base_seed = 123457;
  std::mt19937 seed_source(base_seed);
  for (RegenerationPath path : {RegenerationPath::kSse2, RegenerationPath::kAvx2}) {
    // Unavailable paths are skipped silently here, since this test is not parameterized.
    if (!QovMersenneTwister::PathAvailable(path)) continue;
    for (int trial = 0; trial < 300; ++trial) {
      uint32_t seed = seed_source();
      SCOPED_TRACE(testing::Message() << PathName(path) << " base seed " << base_seed << " seed " << seed);
      QovMersenneTwister plain, simd;
      plain.UsePath(RegenerationPath::kPlain);
      simd.UsePath(path);
      plain.SeedFromNumber(seed);
      simd.SeedFromNumber(seed);
      // Two batches per seed compare the first regeneration and the one after it.
      for (int i = 0; i < 2 * kBatch; ++i) ASSERT_EQ(simd.Next(), plain.Next()) << "word " << i;
    }
  }
}

}  // namespace
}  // namespace kvx
