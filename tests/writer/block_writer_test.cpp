// Data blocks from the block writer decode back through the codec, for every CoderFlags
// combination the writer can code, across block boundaries, and with the stored fallback.
#include <gtest/gtest.h>

#include <tuple>

#include "block_stream_reader.h"
#include "codec/block_format.h"
#include "io/little_endian.h"
#include "support/scratch_dir.h"
#include "writer/block_writer.h"

namespace kvx {
namespace {

using test::BlockStreamReader;

// Text with long runs and a random stretch: every model part gets work.
std::vector<uint8_t> MixedContent(uint32_t seed, size_t size) {
  // The 'r' run covers size/20 bytes from size/3, and size/10 random bytes are copied from size/2.
  // For size 60000 that is 20000..22999 and 30000..35999. The i < size bound keeps the run inside
  // very short inputs.
  std::vector<uint8_t> data = test::TextLikeBytes(seed, size);
  for (size_t i = size / 3; i < size / 3 + size / 20 && i < size; ++i) data[i] = 'r';
  const auto noise = test::RandomBytes(seed + 1, size / 10);
  std::copy(noise.begin(), noise.end(), data.begin() + static_cast<std::ptrdiff_t>(size / 2));
  return data;
}

// Cuts data into chunks of BlockWriter::kBlockInput bytes, the last one possibly shorter, and
// concatenates one written block per chunk. Each block's first four bytes, read little-endian, go
// to magics, so magics.size() is the block count. Empty data gives an empty stream and no magics.
std::vector<uint8_t> EncodeAll(const std::vector<uint8_t>& data, const BlockOptions& options,
                               std::vector<uint32_t>* magics = nullptr) {
  BlockWriter writer(options);
  std::vector<uint8_t> stream;
  for (size_t pos = 0; pos < data.size(); pos += BlockWriter::kBlockInput) {
    const uint32_t length = static_cast<uint32_t>(
        std::min<size_t>(BlockWriter::kBlockInput, data.size() - pos));
    const auto block = writer.Write(data.data() + pos, length);
    if (magics) magics->push_back(LoadLe32(block.data()));
    stream.insert(stream.end(), block.begin(), block.end());
  }
  return stream;
}

// A fresh reader each time. Consumed must equal the stream length, which shows that the decoder
// read every block and nothing past the last one.
void ExpectDecodesTo(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& data) {
  BlockStreamReader reader;
  uint64_t consumed = 0;
  ASSERT_EQ(reader.Decode(stream, data.size(), &consumed), data);
  EXPECT_EQ(consumed, stream.size());
}

// mtf, runs, symbol mode, run mode, position mask.
using FlagCase = std::tuple<bool, bool, int, int, bool>;

class EveryCoderFlags : public ::testing::TestWithParam<FlagCase> {
 protected:
  // One writer and one reader for all cases: their tables are large.
  static void SetUpTestSuite() { reader_ = new BlockStreamReader(); }
  static void TearDownTestSuite() { delete reader_; }
  static BlockStreamReader* reader_;
};
// Built once in SetUpTestSuite and shared by all 200 parameter combinations (2·2·5·5·2).
BlockStreamReader* EveryCoderFlags::reader_ = nullptr;

TEST_P(EveryCoderFlags, DecodesBack) {
  // k runs from 0 to 24 and is the same for cases that differ only in mtf, runs or mask.
  const auto [mtf, runs, symbol_mode, run_mode, mask] = GetParam();
  // Shifts vary with the case so that slow, fast and static models all appear.
  const uint32_t k = static_cast<uint32_t>(symbol_mode * 5 + run_mode);
  uint32_t flags = (mtf ? block::kFlagMoveToFront : 0) | (runs ? block::kFlagRuns : 0) |
                   (mask ? block::kFlagPositionMask : 0);
  flags = block::WithFlagField(flags, block::kSymbolModeBit, symbol_mode);
  flags = block::WithFlagField(flags, block::kRunModeBit, run_mode);
  // Each shift stays within 1..15. For k = 7 the four shifts are 8, 5, 7 and 8. For k = 0 they are
  // 1, 1, 1 and 15.
  flags = block::WithFlagField(flags, block::kSymbolShiftBit, 1 + k % 15);
  flags = block::WithFlagField(flags, block::kRunShiftBit, 1 + (k * 7) % 15);
  flags = block::WithFlagField(flags, block::kSymbolContextShiftBit, 1 + (k * 3) % 15);
  flags = block::WithFlagField(flags, block::kRunContextShiftBit, 15 - k % 15);
  // A flag word the encoder refuses stops the case here, instead of showing up later as a decode
  // mismatch.
  ASSERT_TRUE(SymbolEncoder::Encodable(flags));
  const uint32_t seed = 1000 + k;
  SCOPED_TRACE("seed " + std::to_string(seed) + " flags " + std::to_string(flags));

  const auto data = MixedContent(seed, 60000);
  // The stored fallback is off, so the block keeps its coded form even when it does not shrink.
  // That is why the magic and the flag word can be asserted below.
  BlockWriter writer({BlockMethod::kFlags, flags, /*matches=*/true, /*stored_fallback=*/false});
  const auto block = writer.Write(data.data(), static_cast<uint32_t>(data.size()));
  ASSERT_EQ(LoadLe32(block.data()), block::kMagicCodedFlags);
  // The flags read back from the header must be exactly the word built above.
  EXPECT_EQ(LoadLe32(block.data() + block::kCoderFlagsOffset), flags);
  EXPECT_EQ(reader_->Decode({block.begin(), block.end()}, data.size()), data);
}

INSTANTIATE_TEST_SUITE_P(Combinations, EveryCoderFlags,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(),
                                            ::testing::Range(0, 5), ::testing::Range(0, 5),
                                            ::testing::Bool()));

// 80000 bytes fit in one block, as the single-element magic lists confirm. Because the totals
// differ by four bytes and the tails are compared from each header's own size, equality means the
// fixed coder flags produce the same coded streams as the classic method.
TEST(BlockWriter, ClassicAndFlagsBlocksCarryTheSameStreams) {
  const auto data = MixedContent(5, 80000);
  std::vector<uint32_t> classic_magics, flags_magics;
  const auto classic = EncodeAll(data, {BlockMethod::kClassic}, &classic_magics);
  const auto flagged =
      EncodeAll(data, {BlockMethod::kFlags, block::kFixedCoderFlags}, &flags_magics);
  EXPECT_EQ(classic_magics, std::vector<uint32_t>{block::kMagicCodedFixed});
  EXPECT_EQ(flags_magics, std::vector<uint32_t>{block::kMagicCodedFlags});
  ASSERT_EQ(classic.size() + 4, flagged.size());
  EXPECT_TRUE(std::equal(classic.begin() + block::kCodedFixedHeaderBytes, classic.end(),
                         flagged.begin() + block::kCodedFlagsHeaderBytes));
  ExpectDecodesTo(classic, data);
  ExpectDecodesTo(flagged, data);
}

class EveryMethod : public ::testing::TestWithParam<BlockMethod> {};

TEST_P(EveryMethod, MultiBlockDataDecodesBack) {
  // Block boundaries fall inside runs and matches; the last block is short.
  for (const uint32_t seed : {21u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Three blocks, the last one 4321 bytes. The 2000-byte 'z' run straddles the first boundary,
    // so a run and its matches are split between blocks.
    auto data = test::TextLikeBytes(seed, 2 * BlockWriter::kBlockInput + 4321);
    std::fill(data.begin() + BlockWriter::kBlockInput - 1000,
              data.begin() + BlockWriter::kBlockInput + 1000, 'z');
    std::vector<uint32_t> magics;
    const auto stream = EncodeAll(data, {GetParam()}, &magics);
    ASSERT_EQ(magics.size(), 3u);
    // Stored blocks cannot shrink, so only the coding methods must reach half the input size.
    if (GetParam() != BlockMethod::kStore) {
      EXPECT_LT(stream.size(), data.size() / 2);
    }
    ExpectDecodesTo(stream, data);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, EveryMethod,
                         ::testing::Values(BlockMethod::kStore, BlockMethod::kFast,
                                           BlockMethod::kBest, BlockMethod::kClassic));

// kBlockInput + 100 random bytes make two blocks. kBest cannot shrink either of them, so each
// becomes a stored block whose only overhead is its header, which is what the length check states.
TEST(BlockWriter, IncompressibleDataFallsBackToStored) {
  const auto data = test::RandomBytes(31, BlockWriter::kBlockInput + 100);
  std::vector<uint32_t> magics;
  const auto stream = EncodeAll(data, {BlockMethod::kBest}, &magics);
  EXPECT_EQ(magics, (std::vector<uint32_t>{block::kMagicStored, block::kMagicStored}));
  EXPECT_EQ(stream.size(), data.size() + 2 * block::kStoredHeaderBytes);
  ExpectDecodesTo(stream, data);
}

TEST(BlockWriter, IncompressibleFullBlockStaysCodedWhenAsked) {
  // Without the fallback a random 1 MiB block still fits the decoder's block capacity.
  const auto data = test::RandomBytes(32, BlockWriter::kBlockInput);
  std::vector<uint32_t> magics;
  // Coder flags 0, matches on, stored fallback off.
  const auto stream = EncodeAll(data, {BlockMethod::kFast, 0, true, false}, &magics);
  ASSERT_EQ(magics.size(), 1u);
  // A coded block that expands must still stay within kMaxBlockBytes for the decoder to accept it.
  EXPECT_LE(stream.size(), block::kMaxBlockBytes);
  ExpectDecodesTo(stream, data);
}

// The data are 300300 bytes, which is one block, so the transform length can be read at a fixed
// offset from the start of the stream.
TEST(BlockWriter, RepeatsBecomeMatches) {
  // A random stretch repeated: only its first copy should reach the literal stream.
  const auto piece = test::RandomBytes(41, 50000);
  std::vector<uint8_t> data;
  for (int i = 0; i < 6; ++i) data.insert(data.end(), piece.begin(), piece.end());
  data.insert(data.end(), 300, 0);  // a run copied from itself
  for (const bool matches : {true, false}) {
    SCOPED_TRACE(matches ? "matches" : "no matches");
    const auto stream = EncodeAll(data, {BlockMethod::kFast, 0, matches, false});
    const uint32_t n = LoadLe32(stream.data() + block::kTransformLengthOffset);
    if (matches) {
      // With matches, the five later copies and the zero run become matches, so fewer than 50200
      // literals remain and the block stays under 51000 bytes. Without matches every byte is a
      // literal and n equals 300300.
      EXPECT_LT(n, piece.size() + 200);
      EXPECT_LT(stream.size(), piece.size() + 1000);
    } else {
      EXPECT_EQ(n, data.size());
    }
    ExpectDecodesTo(stream, data);
  }
}

TEST(BlockWriter, TinyBlocks) {
  // Sizes on both sides of 64 and down to a single byte. The fallback is off, so even these blocks
  // stay coded.
  for (const size_t size : {1u, 2u, 3u, 64u, 65u, 200u}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> data(size, 'q');
    for (const auto method : {BlockMethod::kBest, BlockMethod::kClassic}) {
      std::vector<uint8_t> stream;
      BlockWriter writer({method, 0, true, false});
      const auto block = writer.Write(data.data(), static_cast<uint32_t>(size));
      stream.assign(block.begin(), block.end());
      ExpectDecodesTo(stream, data);
    }
  }
}

}  // namespace
}  // namespace kvx
