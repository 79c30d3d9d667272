// QovCrc32: the standard check values, continuation, combination, and agreement of the fast
// paths with the one-byte-at-a-time form over random lengths and alignments.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "io/qov_crc32.h"
#include "support/scratch_dir.h"

namespace kvx {
namespace {

// The nine ASCII digits whose CRC-32 is the standard check value 0xCBF43926; several tests use
// them as a known input.
const std::string kDigits = "123456789";

// Pins the standard values for the digits, for "a" and for the fox sentence, and pins the empty
// case: Compute of nothing is 0, and Update over zero bytes returns the crc it was given.
TEST(Crc32, CheckValues) {
  QovCrc32 crc;
  EXPECT_EQ(crc.Compute(kDigits.data(), 9), 0xCBF43926u);
  EXPECT_EQ(crc.Compute(nullptr, 0), 0u);
  // Update with zero length hands back its crc argument unchanged, even with nullptr, so callers
  // need not test for an empty buffer first.
  EXPECT_EQ(crc.Update(nullptr, 0, 0x12345678), 0x12345678u);
  EXPECT_EQ(crc.Compute("a", 1), 0xE8B7BE43u);
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(crc.Compute(fox.data(), static_cast<uint32_t>(fox.size())), 0x414FA339u);
  // Both free functions, started from 0, reach the same value as Compute, so a start of 0 stands
  // for Compute's fresh state.
  EXPECT_EQ(Crc32Bytewise(kDigits.data(), 9, 0), 0xCBF43926u);
  EXPECT_EQ(Crc32Sliced(kDigits.data(), 9, 0), 0xCBF43926u);
}

// Update takes a finished CRC and returns a finished CRC. Feeding "6789" after the CRC of "12345"
// gives the CRC of all nine digits, so the caller does no inversion between calls.
TEST(Crc32, UpdateContinuesAFinishedCrc) {
  QovCrc32 crc;
  uint32_t first = crc.Compute("12345", 5);
  EXPECT_EQ(crc.Update("6789", 4, first), 0xCBF43926u);
}

TEST(Crc32, ComputeGoesThroughTheVirtualUpdate) {
  // Counts Update calls. Compute must reach the virtual Update exactly once for a nine-byte input,
  // so a subclass that replaces Update also changes what Compute returns.
  struct Recording : QovCrc32 {
    uint32_t Update(const void* data, uint32_t length, uint32_t crc) const override {
      ++calls;
      return QovCrc32::Update(data, length, crc);
    }
    // This is mutable because the overridden Update is const.
    mutable int calls = 0;
  } crc;
  EXPECT_EQ(crc.Compute(kDigits.data(), 9), 0xCBF43926u);
  EXPECT_EQ(crc.calls, 1);
}

TEST(Crc32, CombineJoinsTwoParts) {
  QovCrc32 crc;
  uint32_t a = crc.Compute("12345", 5);
  uint32_t b = crc.Compute("6789", 4);
  // Combine must give the CRC of the joined input from the two CRCs and the second part's length
  // alone. 0, 5 and the largest value as length1 must all give the same result.
  for (uint64_t length1 : {uint64_t{0}, uint64_t{5}, ~uint64_t{0}}) {  // length1 is not used
    EXPECT_EQ(crc.Combine(a, length1, b, 4), 0xCBF43926u);
  }
  // With a zero-length second part, a is not shifted and is simply XORed with b. Here b is still
  // the CRC of "6789", so Combine does not check b against length2.
  EXPECT_EQ(crc.Combine(a, 5, b, 0), a ^ b);
}

TEST(Crc32, CombineMatchesComputeAtRandomSplits) {
  const uint32_t seed = 20240601;
  // Uses 3 MiB of random bytes. The seed is printed on failure so a split can be replayed.
  const std::vector<uint8_t> data = test::RandomBytes(seed, 3 << 20);
  std::mt19937 random(seed);
  QovCrc32 crc;
  uint32_t whole = crc.Compute(data.data(), static_cast<uint32_t>(data.size()));
  for (int i = 0; i < 40; ++i) {
    // The modulus is size + 1, so a split can fall anywhere from 0 to the full size, including an
    // empty first or second part.
    uint32_t split = random() % (data.size() + 1);
    uint32_t first = crc.Compute(data.data(), split);
    uint32_t second = crc.Compute(data.data() + split, static_cast<uint32_t>(data.size() - split));
    ASSERT_EQ(crc.Combine(first, split, second, data.size() - split), whole) << "seed " << seed << " split " << split;
  }
}

TEST(Crc32, CombineOverLongZeroRunsMatchesFeedingZeros) {
  // Exercises the high matrices: 2^k zero bytes for large k, checked by doubling.
  QovCrc32 crc;
  const std::vector<uint8_t> zeros(1 << 16, 0);
  // The CRC of 65536 zero bytes, computed directly; it is the starting run for the doublings
  // below.
  uint32_t zero_crc = crc.Compute(zeros.data(), static_cast<uint32_t>(zeros.size()));
  uint32_t start = crc.Compute(kDigits.data(), 9);
  // Continuing the digits' CRC through the zeros by Update is the reference that Combine must
  // match.
  uint32_t fed = crc.Update(zeros.data(), static_cast<uint32_t>(zeros.size()), start);
  EXPECT_EQ(crc.Combine(start, 9, zero_crc, zeros.size()), fed);
  uint64_t length = zeros.size();
  // Thirty doublings take the run from 2^16 to 2^46 bytes. Lengths beyond 32 bits can only be
  // reached through Combine, never by feeding bytes.
  for (int k = 0; k < 30; ++k) {  // CRC of 2L zeros is Combine of two runs of L zeros
    uint32_t doubled = crc.Combine(zero_crc, length, zero_crc, length);
    uint32_t via_start = crc.Combine(start, 9, doubled, 2 * length);
    // Appends two runs of L zeros one after the other, while via_start appends one run of 2L.
    // Agreement checks that one large shift equals two half shifts.
    uint32_t stepwise = crc.Combine(crc.Combine(start, 9, zero_crc, length), 9 + length, zero_crc, length);
    ASSERT_EQ(via_start, stepwise) << "length " << length;
    // The doubled CRC becomes the next round's run, so each round builds on the one before it.
    zero_crc = doubled;
    length *= 2;
  }
}

// Offsets cover every alignment of the vector loads; lengths cover the table path, the
// folding threshold and long runs with every possible tail.
TEST(Crc32, FastPathsAgreeWithBytewiseOnEveryShortLengthAndAlignment) {
  const uint32_t seed = 77;
  // Allocates 1088 bytes, so the largest offset (16) plus the largest length (1024) still lies
  // inside the buffer.
  const std::vector<uint8_t> data = test::RandomBytes(seed, 1024 + 64);
  QovCrc32 crc;
  for (uint32_t offset = 0; offset < 17; ++offset) {
    for (uint32_t length = 0; length <= 1024; ++length) {
      const uint8_t* p = data.data() + offset;
      // The starting crc depends on the offset, so every offset except 0 also tests a nonzero
      // start.
      uint32_t expected = Crc32Bytewise(p, length, offset * 0x9E3779B9u);
      ASSERT_EQ(crc.Update(p, length, offset * 0x9E3779B9u), expected) << "offset " << offset << " length " << length;
      ASSERT_EQ(Crc32Sliced(p, length, offset * 0x9E3779B9u), expected) << "offset " << offset << " length " << length;
    }
  }
}

TEST(Crc32, FastPathsAgreeWithBytewiseOnRandomBlocks) {
  const uint32_t seed = 4242;
  const std::vector<uint8_t> data = test::RandomBytes(seed, 1 << 20);
  std::mt19937 random(seed);
  QovCrc32 crc;
  for (int i = 0; i < 300; ++i) {
    // An offset below 4096 combined with a length of at most size - offset keeps every block
    // inside the data. For example, offset 100 allows lengths 0 to 1048476.
    uint32_t offset = random() % 4096;
    uint32_t length = random() % (static_cast<uint32_t>(data.size()) - offset + 1);
    uint32_t start = random();
    const uint8_t* p = data.data() + offset;
    uint32_t expected = Crc32Bytewise(p, length, start);
    ASSERT_EQ(crc.Update(p, length, start), expected) << "seed " << seed << " offset " << offset << " length " << length;
    ASSERT_EQ(Crc32Sliced(p, length, start), expected) << "seed " << seed << " offset " << offset << " length " << length;
  }
}

TEST(Crc32, ChunkedUpdatesEqualOneUpdate) {
  const uint32_t seed = 99;
  const std::vector<uint8_t> data = test::TextLikeBytes(seed, 200000);
  std::mt19937 random(seed);
  QovCrc32 crc;
  uint32_t running = 0;
  for (size_t at = 0; at < data.size();) {
    // Pieces range from 0 to 4999 bytes, and a piece of 0 just repeats the loop. The clamp stops
    // the last piece at the end of the data; running starts at 0, matching Compute.
    uint32_t piece = std::min<uint32_t>(random() % 5000, static_cast<uint32_t>(data.size() - at));
    running = crc.Update(data.data() + at, piece, running);
    at += piece;
  }
  EXPECT_EQ(running, crc.Compute(data.data(), static_cast<uint32_t>(data.size()))) << "seed " << seed;
}

}  // namespace
}  // namespace kvx
