// The range encoder against the decoder it must feed: random sequences of every kind of
// decision, with random shifts and mixing weights, decode back to the values encoded.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/qov_range_decoder.h"
#include "writer/qov_range_encoder.h"

namespace kvx {
namespace {

// Each value picks one encoder method and its matching decoder method. RandomSteps draws the op as
// rng() % 6, so adding a value here also means changing that modulus.
enum class Op { kBit, kTree, kTreeMixed, kTreeAveraged, kNumber, kNumberMixed };

// One decision as both sides replay it. For tree ops, bits is the tree width; for number ops it is
// the prefix limit. s1 and weight only matter to the mixed and averaged ops, and kBit ignores
// bits.
struct Step {
  Op op;
  uint32_t bits;     // tree width or prefix limit
  uint32_t s0, s1;   // shifts
  uint32_t weight;
  uint32_t value;
};

// Both sides start from identical tables, so the models evolve in lock step.
struct Tables {
  // Each table has 4096 entries. Bits and trees index from entry 0, and numbers start at entry
  // 2048, so the two kinds mostly adapt separate entries.
  Tables() {
    for (auto* t : {&a, &b}) t->assign(1 << 12, block::kProbabilityInit);
  }
  std::vector<uint32_t> a, b;
};

// Picks a width from 0 to max_bits and then sets that width's top bit, so the value has exactly
// that width. For example, bits = 3 gives (rng() & 7) | 4, a value from 4 to 7.
uint32_t RandomValue(std::mt19937& rng, uint32_t max_bits) {
  // Small values dominate, as with run counts, but every width shows up.
  const uint32_t bits = rng() % (max_bits + 1);
  // The bits == 32 case avoids the undefined shift 1u << 32: the mask becomes 0u - 1u, all ones.
  // Callers here pass at most 31.
  return bits == 0 ? 0 : (rng() & ((bits == 32 ? 0u : (1u << bits)) - 1u)) | (1u << (bits - 1));
}

// The sequence is fixed by the seed, so the step list is identical wherever it is rebuilt.
std::vector<Step> RandomSteps(uint32_t seed, size_t count, bool skewed) {
  std::mt19937 rng(seed);
  std::vector<Step> steps;
  for (size_t i = 0; i < count; ++i) {
    Step s{};
    s.op = static_cast<Op>(rng() % 6);
    // Both shifts fall in 1..15 and weight in 0..4, whatever the op.
    s.s0 = 1 + rng() % 15;
    s.s1 = 1 + rng() % 15;
    s.weight = rng() % 5;
    switch (s.op) {
      case Op::kBit:
        // Long one-sided stretches drive probabilities to their limits.
        s.value = skewed ? (rng() % 64 == 0) : rng() & 1;
        break;
      case Op::kTree:
      case Op::kTreeMixed:
      case Op::kTreeAveraged:
        s.bits = 1 + rng() % 10;
        // Skewed values are rng() % 3 masked to the width, so a 1-bit tree only ever sees 0 or 1.
        s.value = (skewed ? rng() % 3 : rng()) & ((1u << s.bits) - 1);
        break;
      case Op::kNumber:
      case Op::kNumberMixed:
        // The limit is 32, but unskewed values have at most 31 bits, so the limit case is left to
        // NumbersAtTheirLimits.
        s.bits = 32;
        s.value = skewed ? rng() % 2 : RandomValue(rng, 31);
        break;
    }
    steps.push_back(s);
  }
  return steps;
}

std::vector<uint8_t> EncodeSteps(const std::vector<Step>& steps) {
  // This allows 8 bytes per step plus 64. If that proves too small, the EXPECT on Overflowed
  // fails.
  std::vector<uint8_t> out(steps.size() * 8 + 64);
  QovRangeEncoder coder;
  coder.Start(out.data(), out.size());
  Tables t;
  for (const Step& s : steps) {
    switch (s.op) {
      case Op::kBit: coder.EncodeBit(t.a[0], s.s0, s.value); break;
      case Op::kTree: coder.EncodeTree(t.a.data(), s.bits, s.s0, s.value); break;
      case Op::kTreeMixed:
        coder.EncodeTreeMixed(t.a.data(), t.b.data(), s.bits, s.s0, s.s1, s.weight, s.value);
        break;
      case Op::kTreeAveraged:
        coder.EncodeTreeAveraged(t.a.data(), t.b.data(), s.bits, s.s0, s.s1, s.value);
        break;
      case Op::kNumber: coder.EncodeNumber(t.a.data() + 2048, s.bits, s.s0, s.value); break;
      case Op::kNumberMixed:
        coder.EncodeNumberMixed(t.a.data() + 2048, t.b.data() + 2048, s.bits, s.s0, s.s1,
                                s.weight, s.value);
        break;
    }
  }
  // Finish answers the stream's length, and resize drops the unused tail.
  out.resize(coder.Finish());
  EXPECT_FALSE(coder.Overflowed());
  return out;
}

void ExpectDecodes(const std::vector<Step>& steps, const std::vector<uint8_t>& stream) {
  QovRangeDecoder decoder;
  // Fresh tables on this side match the encoder's starting tables.
  decoder.Start(stream.data(), static_cast<uint32_t>(stream.size()));
  Tables t;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    uint32_t got = 0;
    switch (s.op) {
      case Op::kBit: got = decoder.DecodeBit(t.a[0], s.s0); break;
      case Op::kTree: got = decoder.DecodeTree(t.a.data(), s.bits, s.s0); break;
      case Op::kTreeMixed:
        got = decoder.DecodeTreeMixed(t.a.data(), t.b.data(), s.bits, s.s0, s.s1, s.weight);
        break;
      case Op::kTreeAveraged:
        got = decoder.DecodeTreeAveraged(t.a.data(), t.b.data(), s.bits, s.s0, s.s1);
        break;
      case Op::kNumber: got = decoder.DecodeNumber(t.a.data() + 2048, s.bits, s.s0); break;
      case Op::kNumberMixed:
        got = decoder.DecodeNumberMixed(t.a.data() + 2048, t.b.data() + 2048, s.bits, s.s0,
                                        s.s1, s.weight);
        break;
    }
    // ASSERT stops at the first mismatch, because every later decode depends on the model state
    // from earlier ones.
    ASSERT_EQ(got, s.value) << "step " << i << " op " << static_cast<int>(s.op);
  }
}

class RangeEncoderRoundTrip : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RangeEncoderRoundTrip, EveryOperationDecodesBack) {
  const uint32_t seed = GetParam();
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (const bool skewed : {false, true}) {
    const auto steps = RandomSteps(seed, 20000, skewed);
    ExpectDecodes(steps, EncodeSteps(steps));
  }
}

// Range excludes its end, so this runs seeds 1 through 16.
INSTANTIATE_TEST_SUITE_P(Seeds, RangeEncoderRoundTrip, ::testing::Range(1u, 17u));

TEST(RangeEncoder, LongCarryChainsResolve) {
  // Near-certain ones keep Low just under the window's top, so 0xFF bytes pile up before a
  // carry settles them.
  for (uint32_t seed = 100; seed < 110; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<Step> steps;
    for (int i = 0; i < 50000; ++i) {
      const uint32_t shift = 1 + static_cast<uint32_t>(rng() % 3);
      // About 199 of every 200 values are 1, and shifts of 1 to 3 let the bit's probability adapt
      // quickly toward certainty.
      steps.push_back({Op::kBit, 0, shift, 1, 0, rng() % 200 != 0 ? 1u : 0u});
    }
    ExpectDecodes(steps, EncodeSteps(steps));
  }
}

TEST(RangeEncoder, NumbersAtTheirLimits) {
  // Values whose prefix reaches the limit carry no closing decision.
  std::vector<Step> steps;
  for (uint32_t limit : {1u, 2u, 5u, 32u}) {
    for (uint32_t value = 0; value < 40; ++value) {
      // Values above the limit's maximum are clamped. With limit 1, values 2 to 39 all become 1.
      const uint32_t max = limit == 32 ? 0xFFFFFFFFu : (1u << limit) - 1;
      steps.push_back({Op::kNumber, limit, 4, 4, 0, value > max ? max : value});
    }
    // With limit 32 the mixed value is 0x80000000, so its width is the full limit.
    steps.push_back({Op::kNumberMixed, limit, 3, 7, 2, limit == 32 ? 0x80000000u : 1u});
  }
  steps.push_back({Op::kNumber, 32, 5, 5, 0, 0xFFFFFFFFu});
  ExpectDecodes(steps, EncodeSteps(steps));
}

TEST(RangeEncoder, ZeroDecisionsNeedNoBytes) {
  // Only zeros would follow, and the decoder reads zeros past the end.
  std::vector<Step> none;
  // With no steps at all, the stream has no bytes.
  EXPECT_TRUE(EncodeSteps(none).empty());
  std::vector<Step> zeros(100, Step{Op::kTree, 8, 5, 5, 0, 0});
  const auto stream = EncodeSteps(zeros);
  // A hundred all-zero 8-bit trees must fit in at most 2 bytes.
  EXPECT_LE(stream.size(), 2u);
  ExpectDecodes(zeros, stream);
}

TEST(RangeEncoder, OverflowIsReportedNotWritten) {
  // The buffer has 16 bytes, but the encoder is given only 8. The 0xAA fill in bytes 8 to 15 shows
  // whether anything was written past that limit.
  std::vector<uint8_t> out(16, 0xAA);
  QovRangeEncoder coder;
  coder.Start(out.data(), 8);
  std::mt19937 rng(7);
  uint32_t entry = block::kProbabilityInit;
  // A thousand random bits with shift 1 cannot compress into 8 bytes, so overflow is certain.
  for (int i = 0; i < 1000; ++i) coder.EncodeBit(entry, 1, rng() & 1);
  coder.Finish();
  EXPECT_TRUE(coder.Overflowed());
  for (size_t i = 8; i < out.size(); ++i) EXPECT_EQ(out[i], 0xAA);
}

}  // namespace
}  // namespace kvx
