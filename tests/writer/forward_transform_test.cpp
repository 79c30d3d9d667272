// The forward block-sorting transform: its last column matches a plain sort of the rotations,
// and the decoder's inverse gives every input back, periodic ones included.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "codec/block_format.h"
#include "codec/inverse_transform.h"
#include "support/scratch_dir.h"
#include "writer/forward_transform.h"

namespace kvx {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Rotation order by direct comparison; fine for short inputs.
std::vector<uint8_t> NaiveLastColumn(const std::vector<uint8_t>& in) {
  // Sorts rotation start indices by comparing up to n bytes cyclically. stable_sort keeps equal
  // rotations of periodic inputs in index order. Each last-column byte is the one just before its
  // rotation's start. Comparison cost grows quadratically, so this is used only on short inputs.
  const size_t n = in.size();
  std::vector<size_t> rows(n);
  std::iota(rows.begin(), rows.end(), 0);
  std::stable_sort(rows.begin(), rows.end(), [&](size_t a, size_t b) {
    for (size_t k = 0; k < n; ++k) {
      if (in[(a + k) % n] != in[(b + k) % n]) return in[(a + k) % n] < in[(b + k) % n];
    }
    return false;
  });
  std::vector<uint8_t> last(n);
  for (size_t r = 0; r < n; ++r) last[r] = in[(rows[r] + n - 1) % n];
  return last;
}

// One walk, and the lane walk when the block is long enough for it: both must restore it.
std::vector<uint8_t> Inverse(const std::vector<uint8_t>& last, uint32_t primary) {
  std::vector<uint32_t> successors(last.size());
  std::vector<uint8_t> spare(block::kMaxOutputLength);
  std::vector<uint8_t> outs[2];
  // Lane 0 passes no spare buffer and lane 1 passes one, so both walks run. The last column is
  // copied again each time because InverseTransform overwrites its input.
  for (int lanes = 0; lanes < 2; ++lanes) {
    std::vector<uint8_t> in = last;  // overwritten
    outs[lanes].resize(last.size());
    EXPECT_EQ(InverseTransform(in.data(), static_cast<uint32_t>(in.size()), primary,
                               successors.data(), outs[lanes].data(),
                               lanes ? spare.data() : nullptr),
              BlockError::kNone);
  }
  EXPECT_EQ(outs[0], outs[1]);
  return outs[0];
}

// The primary index must fall inside the block. The naive comparison is optional so that long
// blocks are checked only by round trip.
void ExpectRoundTrip(ForwardTransform& transform, const std::vector<uint8_t>& in,
                     bool compare_naive) {
  std::vector<uint8_t> last(in.size());
  const uint32_t primary =
      transform.Apply(in.data(), static_cast<uint32_t>(in.size()), last.data());
  ASSERT_LT(primary, in.size());
  if (compare_naive) {
    ASSERT_EQ(last, NaiveLastColumn(in));
  }
  ASSERT_EQ(Inverse(last, primary), in);
}

// "banana" gives primary 3 and last column "nnbaaa". "ab" gives primary 0 and "ba".
TEST(ForwardTransform, KnownBlocks) {
  ForwardTransform transform(64);
  std::vector<uint8_t> last(6);
  EXPECT_EQ(transform.Apply(Bytes("banana").data(), 6, last.data()), 3u);
  EXPECT_EQ(last, Bytes("nnbaaa"));
  last.resize(2);
  EXPECT_EQ(transform.Apply(Bytes("ab").data(), 2, last.data()), 0u);
  EXPECT_EQ(last, Bytes("ba"));
}

TEST(ForwardTransform, PeriodicAndDegenerateBlocks) {
  ForwardTransform transform(4096);
  // Repeats, near-repeats and one odd byte at either end, where many rotations share long
  // prefixes.
  const std::vector<std::string> blocks = {
      "a",    "aa",           "aaaa",          "abab",     "ababab",
      "abcabcabc", "abaaba",  "aabaab",        "baba",     "zzzzzzzzzzzzy",
      "yzzzzzzzzzzzz", "abcabcab", std::string("\x00\x00\x01\x00\x00\x01", 6)};
  for (const std::string& s : blocks) {
    SCOPED_TRACE(s);
    ExpectRoundTrip(transform, Bytes(s), true);
  }
  // 4096 equal bytes: every rotation ties, and this case is checked by round trip only.
  std::vector<uint8_t> zeros(4096, 0);
  ExpectRoundTrip(transform, zeros, false);
}

TEST(ForwardTransform, RandomSmallAlphabetsMatchPlainSort) {
  // Two- and three-letter alphabets give many equal prefixes and near-periodic blocks.
  ForwardTransform transform(300);
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // The alphabet has one to three letters and the period 1 to 12. The first period bytes are
    // always random. Odd seeds then repeat them, and one seed in four gets one bit flipped.
    const uint32_t alphabet = 1 + seed % 3;
    const uint32_t period = 1 + rng() % 12;
    std::vector<uint8_t> in(1 + rng() % 300);
    for (size_t i = 0; i < in.size(); ++i) {
      // Half the inputs repeat a pattern, some with a stray byte.
      in[i] = (seed & 1) ? in[i % period] : static_cast<uint8_t>('a' + rng() % alphabet);
      if (i < period) in[i] = static_cast<uint8_t>('a' + rng() % alphabet);
    }
    if (seed % 4 == 1) in[rng() % in.size()] ^= 1;
    ExpectRoundTrip(transform, in, true);
  }
}

TEST(ForwardTransform, LargeBlocksRoundTrip) {
  ForwardTransform transform(1 << 20);
  for (uint32_t seed : {11u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // A full 1 MiB random block and a text block five bytes short of it.
    ExpectRoundTrip(transform, test::RandomBytes(seed, 1 << 20), false);
    ExpectRoundTrip(transform, test::TextLikeBytes(seed, (1 << 20) - 5), false);
  }
}

TEST(ForwardTransform, LeastRotation) {
  // Each result is the start of the smallest rotation: "abanan" starts at 5 and "abc" at 1.
  EXPECT_EQ(LeastRotation(Bytes("banana").data(), 6), 5u);
  EXPECT_EQ(LeastRotation(Bytes("cab").data(), 3), 1u);
  EXPECT_EQ(LeastRotation(Bytes("a").data(), 1), 0u);
}

}  // namespace
}  // namespace kvx
