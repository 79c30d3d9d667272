/*
 * Checks the range decoder against hand-traced states and against streams written by the reference
 * encoder. The first tests follow Start and single decisions through exact Low, Range and Buffer
 * values. The later ones encode values with a ReferenceRangeEncoder and require the decoder,
 * starting from the same model tables, to return each value. They also require the tables to end
 * equal, which shows that both sides learn the same bits at the same entries.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/qov_range_decoder.h"
#include "reference_encoder.h"

namespace kvx {
namespace {

using test::ReferenceRangeEncoder;

// Starts a decoder on the whole vector; the tests then read its public state.
QovRangeDecoder Started(const std::vector<uint8_t>& bytes) {
  QovRangeDecoder rc;
  rc.Start(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return rc;
}

TEST(RangeDecoderTest, StartKeepsTheSecondByteAndItsLowBit) {
  const std::vector<uint8_t> bytes = {0x00, 0xFF};
  QovRangeDecoder rc = Started(bytes);
  // Low is 0xFF >> 1 = 127. Buffer keeps 255, whose low bit becomes the 1 << 7 term in the next
  // renormalisation.
  EXPECT_EQ(rc.Buffer, 255u);
  EXPECT_EQ(rc.Low, 127u);
  EXPECT_EQ(rc.Range, 128u);
  EXPECT_FALSE(rc.PastEnd());
}

TEST(RangeDecoderTest, FirstDecisionRenormalisesThreeTimes) {
  // Low by hand: 127 -> (127 << 8 | 1 << 7 | 2 >> 1) -> (<< 8 | 4 >> 1) -> (<< 8 | 6 >> 1).
  const std::vector<uint8_t> bytes = {0x00, 0xFF, 0x02, 0x04, 0x06};
  QovRangeDecoder rc = Started(bytes);
  uint32_t p = 2048;
  // Three renormalisations raise Range from 128 to 2^31, so with p 2048 the bound is (2^31 >> 12)
  // * 2048 = 2^30.
  EXPECT_EQ(rc.DecodeBit(p, 5), 1u);  // Low 2139161091 is not below the bound 2^30
  EXPECT_EQ(rc.Low, 2139161091u - (1u << 30));
  EXPECT_EQ(rc.Range, 1u << 30);
  EXPECT_EQ(rc.Buffer, 6u);
  // A 1 lowers p by p >> 5: 2048 - 64 = 1984.
  EXPECT_EQ(p, 1984u);
  EXPECT_FALSE(rc.PastEnd());  // exactly the three bytes after the start were read

  const std::vector<uint8_t> short_stream = {0x00, 0xFF};
  QovRangeDecoder past = Started(short_stream);
  past.DecodeBit(p, 5);
  // Each of the three renormalisations needs a byte beyond the two that were given.
  EXPECT_EQ(past.OverreadBytes(), 3u);
}

TEST(RangeDecoderTest, AllZeroStreamDecodesZerosAndTheLongestNumber) {
  const std::vector<uint8_t> zeros(2, 0);
  QovRangeDecoder rc = Started(zeros);
  std::vector<uint32_t> tree(256, 2048);
  // Low stays 0 and is below every bound, so each decision is a 0.
  EXPECT_EQ(rc.DecodeTree(tree.data(), 8, 5), 0u);
  EXPECT_EQ(tree[1], 2112u);  // a 0 moves 2048 up by (4096 - 2048) >> 5
  std::vector<uint32_t> prefix(32, 2048);
  // Thirty-two 0 decisions fill the whole prefix with no closing 1, and the 31 plain bits under
  // the leading 1 are zeros too, so the value is 2^31.
  EXPECT_EQ(rc.DecodeNumber(prefix.data(), 32, 6), 1u << 31);
  EXPECT_TRUE(rc.PastEnd());
  EXPECT_EQ(rc.DecodeNumber(prefix.data(), 0, 6), 0u);
  EXPECT_EQ(rc.DecodeNumber(prefix.data(), -3, 6), 0u);
}

TEST(RangeDecoderTest, MixedSplitWrapsForWeightsAboveFour) {
  // t0 = 3000, t1 = 1000, w = 15: 3000 * (4 - 15) + 1000 * 15 wraps to 2^32 - 18000, so
  // p = 2^30 - 4500 and the bound (2^31 >> 12) * p wraps to 3692 << 19.
  const std::vector<uint8_t> bytes = {0x00, 0xFF, 0x02, 0x04, 0x06};
  QovRangeDecoder rc = Started(bytes);
  std::vector<uint32_t> t0 = {0, 3000};
  std::vector<uint32_t> t1 = {0, 1000};
  // One bit (nb 1) with shifts 4 and 3. The decoded 1 lowers each table entry by its own shift, as
  // checked below.
  EXPECT_EQ(rc.DecodeTreeMixed(t0.data(), t1.data(), 1, 4, 3, 15), 1u);
  const uint32_t bound = 3692u << 19;
  EXPECT_EQ(rc.Low, 2139161091u - bound);
  // Range was 2^31 after renormalising, so what remains is 2^31 minus the bound.
  EXPECT_EQ(rc.Range, (1u << 31) - bound);
  EXPECT_EQ(t0[1], 3000u - (3000u >> 4));
  EXPECT_EQ(t1[1], 1000u - (1000u >> 3));
}

// Weight 2 gives (2a + 2b) >> 2, which equals (a + b) >> 1 exactly; for example, 3000 and 1000
// give 2000 either way.
TEST(RangeDecoderTest, AveragedSplitEqualsMixedWeightTwo) {
  ReferenceRangeEncoder enc;
  std::vector<uint32_t> e0(256, 2048), e1(256, 2048);
  const std::vector<uint32_t> values = {7, 200, 7, 7, 13, 255, 0, 7};
  for (uint32_t v : values) enc.EncodeTreeMixed(e0.data(), e1.data(), 8, 4, 2, 2, v);
  const std::vector<uint8_t> stream = enc.Finish();

  QovRangeDecoder averaged = Started(stream);
  QovRangeDecoder mixed = Started(stream);
  std::vector<uint32_t> a0(256, 2048), a1(256, 2048), m0(256, 2048), m1(256, 2048);
  for (uint32_t v : values) {
    EXPECT_EQ(averaged.DecodeTreeAveraged(a0.data(), a1.data(), 8, 4, 2), v);
    EXPECT_EQ(mixed.DecodeTreeMixed(m0.data(), m1.data(), 8, 4, 2, 2), v);
  }
  EXPECT_EQ(a0, m0);
  EXPECT_EQ(a1, m1);
}

// Prefix decisions and plain bits that make up each number, decoded from a stream that codes
// exactly those decisions.
struct NumberCase {
  // Entry k is coded 0 until the entry that carries the closing 1.
  std::vector<uint32_t> prefix;  // adaptive decisions at entries 0, 1, ...
  // The bits below the value's leading 1, highest first.
  std::vector<uint32_t> plain;
  uint32_t expected;
};

class DecodeNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(DecodeNumberTest, PrefixAndPlainBitsGiveTheValue) {
  const NumberCase& c = GetParam();
  ReferenceRangeEncoder enc;
  std::vector<uint32_t> model(32, 2048);
  // The encoder's table starts like the decoder's, so that the two can be compared afterwards.
  for (size_t k = 0; k < c.prefix.size(); ++k) enc.EncodeBit(model[k], 5, c.prefix[k]);
  for (uint32_t bit : c.plain) enc.EncodePlainBit(bit);
  const std::vector<uint8_t> stream = enc.Finish();

  QovRangeDecoder rc = Started(stream);
  std::vector<uint32_t> table(32, 2048);
  EXPECT_EQ(rc.DecodeNumber(table.data(), 32, 5), c.expected);
  EXPECT_EQ(table, model);  // the same entries learned the same bits
}

// Value 21 is 10101b: its bit length of 5 gives five 0 decisions and a 1 at entry 5, then the
// plain bits 0101. Value 0 is a single 1 at entry 0.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeNumberTest,
    testing::Values(NumberCase{{1}, {}, 0}, NumberCase{{0, 1}, {}, 1},
                    NumberCase{{0, 0, 1}, {0}, 2}, NumberCase{{0, 0, 1}, {1}, 3},
                    NumberCase{{0, 0, 0, 1}, {0, 0}, 4}, NumberCase{{0, 0, 0, 1}, {1, 1}, 7},
                    NumberCase{{0, 0, 0, 0, 0, 1}, {0, 1, 0, 1}, 21}));

// Random symbols through every operation and every weight, with a seed printed on failure.
TEST(RangeDecoderTest, RoundTripsEveryOperationAndWeight) {
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 gen(seed);
    const uint32_t weight = seed % 5;  // weights 0..4 keep every split codable
    // The shifts run from 1 to 7 and from 1 to 5, so the two tables of each mixed call learn at
    // different speeds.
    const uint32_t s0 = 1 + seed % 7, s1 = 1 + seed % 5;
    std::vector<uint32_t> values;
    for (int i = 0; i < 500; ++i) {
      // Skewed values, so the models move away from one half.
      values.push_back(gen() % 4 == 0 ? gen() % 256 : gen() % 4);
    }
    ReferenceRangeEncoder enc;
    std::vector<uint32_t> e0(256, 2048), e1(256, 2048), n0(32, 2048), n1(32, 2048);
    // The plain and mixed calls share e0 and n0 in turn, so the decoder must share d0 and m0 in
    // the same order.
    for (uint32_t v : values) {
      enc.EncodeTree(e0.data(), 8, s0, v);
      enc.EncodeTreeMixed(e0.data(), e1.data(), 8, s0, s1, weight, v);
      // 255 * 977 = 249135 has 18 bits, well within a 32-entry prefix.
      enc.EncodeNumber(n0.data(), 32, s1, v * 977);
      enc.EncodeNumberMixed(n0.data(), n1.data(), 32, s0, s1, weight, v);
    }
    const std::vector<uint8_t> stream = enc.Finish();

    QovRangeDecoder rc = Started(stream);
    std::vector<uint32_t> d0(256, 2048), d1(256, 2048), m0(32, 2048), m1(32, 2048);
    for (uint32_t v : values) {
      ASSERT_EQ(rc.DecodeTree(d0.data(), 8, s0), v);
      ASSERT_EQ(rc.DecodeTreeMixed(d0.data(), d1.data(), 8, s0, s1, weight), v);
      ASSERT_EQ(rc.DecodeNumber(m0.data(), 32, s1), v * 977);
      ASSERT_EQ(rc.DecodeNumberMixed(m0.data(), m1.data(), 32, s0, s1, weight), v);
    }
  }
}

}  // namespace
}  // namespace kvx
