/*
 * Tests the block decoder on coded blocks assembled from reference-encoder fields: round trips
 * under several coder flag words, equal output under both magics, progress reports, an empty
 * block, header fields past a limit, buffer release during a decode, and seeded byte damage. The
 * fixture allocates the work buffers per test, copies each block into their input buffer and
 * decodes into an output sized for the largest block. TryDecode returns an error code and keeps
 * the produced bytes for comparison. DecodeBlock is used where a return value or a thrown
 * QovException is checked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codec/block_decoder.h"
#include "codec/block_format.h"
#include "codec/qov_exception.h"
#include "io/little_endian.h"
#include "recording_listener.h"
#include "reference_encoder.h"
#include "support/scratch_dir.h"

namespace kvx {
namespace {

using namespace block;
using test::RecordingListener;

class BlockDecoderFixture : public testing::Test {
 protected:
  // If allocation fails, the test stops here instead of decoding into unallocated buffers.
  void SetUp() override { ASSERT_TRUE(buffers.Allocate()); }

  void Load(const std::vector<uint8_t>& block) {
    // A block larger than the input buffer would overrun it in the copy, so the check comes first
    // and returns before copying.
    ASSERT_LE(block.size(), WorkBuffers::kInputBlockBytes);
    std::copy(block.begin(), block.end(), buffers.InputBlockBuffer.get());
  }
  BlockError TryDecode(const std::vector<uint8_t>& block, BlockProgressListener& listener) {
    Load(block);
    uint32_t length = 0;
    // Because length starts at zero, produced stays empty unless the decoder sets a length.
    const BlockError e = decoder->TryDecodeBlock(buffers, output.data(), listener, length);
    produced.assign(output.begin(), output.begin() + length);
    return e;
  }
  BlockError TryDecode(const std::vector<uint8_t>& block) {
    RecordingListener listener;
    // Overload for tests that ignore the progress reports.
    return TryDecode(block, listener);
  }

  WorkBuffers buffers;
  std::unique_ptr<BlockDecoder> decoder = std::make_unique<BlockDecoder>();
  // Sized to kMaxOutputLength so that any length an accepted header declares fits.
  std::vector<uint8_t> output = std::vector<uint8_t>(kMaxOutputLength);
  std::vector<uint8_t> produced;
};

std::vector<uint8_t> Sample(uint32_t seed, size_t size) { return test::MixedSample(seed, size); }

class BlockFlagsTest : public BlockDecoderFixture, public testing::WithParamInterface<uint32_t> {};

TEST_P(BlockFlagsTest, RoundTrips) {
  const uint32_t flags = GetParam();
  const uint32_t seed = 21;
  SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags << " seed " << std::dec
                                  << seed);
  // 12,000 mixed bytes are coded with the parameter's flag word; DecodeBlock must return their
  // count and write them back unchanged.
  const std::vector<uint8_t> data = Sample(seed, 12000);
  const std::vector<uint8_t> block = AssembleCodedBlock(test::BuildCodedBlock(data, flags));
  Load(block);
  RecordingListener listener;
  EXPECT_EQ(decoder->DecodeBlock(buffers, output.data(), listener), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), output.begin()));
}

// Each value is one coder flag word; the first two are the fixed flags, alone and with
// kFlagPositionMask added.
INSTANTIATE_TEST_SUITE_P(Modes, BlockFlagsTest,
                         testing::Values(kFixedCoderFlags, kFixedCoderFlags | kFlagPositionMask,
                                         0x11224321u, 0x91314433u, 0x10004400u, 0x01224400u,
                                         0x81004500u, 0x11412233u));

TEST_F(BlockDecoderFixture, FirstVersionDecodesAsSecondWithFixedFlags) {
  const std::vector<uint8_t> data = Sample(5, 5000);
  // The same fields are assembled first under the fixed-flags magic, then under the flags magic;
  // both decodes must give the same bytes, equal to the data.
  test::CodedBlockFields fields = test::BuildCodedBlock(data, kFixedCoderFlags, kMagicCodedFixed);
  ASSERT_EQ(TryDecode(AssembleCodedBlock(fields)), BlockError::kNone);
  const std::vector<uint8_t> from_first = produced;
  fields.magic = kMagicCodedFlags;
  ASSERT_EQ(TryDecode(AssembleCodedBlock(fields)), BlockError::kNone);
  EXPECT_EQ(produced, from_first);
  EXPECT_EQ(produced, data);
}

TEST_F(BlockDecoderFixture, ReportsHalfAfterSymbolsAndAllAfterTheTransform) {
  // 150,000 distinct-enough literals: one report inside the symbol stage, then n/2 and n.
  const std::vector<uint8_t> data = test::RandomBytes(8, 150000);
  test::CodedBlockFields fields;
  fields.output_length = 150000;
  fields.transform_length = 150000;
  // The match stream holds a single count, 150000, equal to the output length.
  fields.match_stream = test::EncodeMatchCounts({150000});
  const std::vector<uint8_t> last = test::ForwardTransform(data, fields.primary_index);
  // One symbol per byte: no runs, no move-to-front.
  fields.coder_flags = WithFlagField(0, kSymbolShiftBit, 4);
  // The symbol stream encodes the transform's last column, not the data itself.
  fields.symbol_stream =
      test::EncodeSymbols(fields.coder_flags, test::SymbolEventsFor(fields.coder_flags, last));
  RecordingListener listener;
  ASSERT_EQ(TryDecode(AssembleCodedBlock(fields), listener), BlockError::kNone);
  EXPECT_EQ(produced, data);
  // The list must match exactly: 32768 and 65536 come before 75000, which is half of 150000, and
  // 150000 comes last; any other spacing of reports fails here.
  EXPECT_EQ(listener.reports, (std::vector<uint64_t>{32768, 65536, 75000, 150000}));
}

TEST_F(BlockDecoderFixture, EmptyBlockDecodesToNothingWhateverItsPrimaryIndex) {
  test::CodedBlockFields fields;
  // Even with a large primary index, a block with no data must decode to nothing and not be
  // refused.
  fields.primary_index = 12345;
  EXPECT_EQ(TryDecode(AssembleCodedBlock(fields)), BlockError::kNone);
  EXPECT_TRUE(produced.empty());
}

// Header damage, each with the reason it is refused.
struct HeaderCase {
  const char* name;
  uint32_t offset;
  uint32_t value;
  BlockError expected;
};

class CorruptHeaderTest : public BlockDecoderFixture,
                          public testing::WithParamInterface<HeaderCase> {};

TEST_P(CorruptHeaderTest, IsRefusedWithCode5) {
  const HeaderCase& c = GetParam();
  std::vector<uint8_t> block =
      AssembleCodedBlock(test::BuildCodedBlock(Sample(9, 3000), kFixedCoderFlags));
  // Overwrites one 32-bit little-endian header field, then decodes twice: once for the error code,
  // once for the exception.
  StoreLe32(block.data() + c.offset, c.value);
  EXPECT_EQ(TryDecode(block), c.expected);
  RecordingListener listener;
  try {
    decoder->DecodeBlock(buffers, output.data(), listener);
    // Reached only if DecodeBlock returns instead of throwing.
    FAIL() << "no exception";
  } catch (const QovException& e) {
    EXPECT_EQ(e.code, 5);
  }
}

// The two wrap cases use sizes near 2^32, so adding stream sizes in 32 bits would wrap; they must
// still be refused as over capacity. output_longer_than_coded declares 3100 bytes for a block
// coded from 3000, so literals run past the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptHeaderTest,
    testing::Values(
        HeaderCase{"output_over_capacity", kOutputLengthOffset, kMaxOutputLength + 1,
                   BlockError::kLengthOverCapacity},
        HeaderCase{"transform_over_capacity", kTransformLengthOffset, kMaxTransformLength + 1,
                   BlockError::kLengthOverCapacity},
        HeaderCase{"symbol_stream_over_capacity", kSymbolStreamSizeOffset,
                   kMaxBlockBytes - kCodedFlagsHeaderBytes + 1, BlockError::kLengthOverCapacity},
        HeaderCase{"streams_sum_wraps", kSymbolStreamSizeOffset, 0xFFFFFFF0u,
                   BlockError::kLengthOverCapacity},
        HeaderCase{"match_stream_wraps", kMatchStreamSizeOffset, 0xFFFFFFFFu,
                   BlockError::kLengthOverCapacity},
        HeaderCase{"primary_index_equals_n", kPrimaryIndexOffset, 0xFFFFFFFFu,
                   BlockError::kPrimaryIndexOutOfRange},
        HeaderCase{"output_longer_than_coded", kOutputLengthOffset, 3100,
                   BlockError::kLiteralCountPastEnd},
        HeaderCase{"unknown_magic", kMagicOffset, 0x334A564Bu, BlockError::kUnknownMagic}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST_F(BlockDecoderFixture, PrimaryIndexAtNIsRefused) {
  test::CodedBlockFields fields = test::BuildCodedBlock(Sample(9, 3000), kFixedCoderFlags);
  // An index equal to the transform length n is refused; this checks that bound without any of the
  // other header changes.
  fields.primary_index = fields.transform_length;
  EXPECT_EQ(TryDecode(AssembleCodedBlock(fields)), BlockError::kPrimaryIndexOutOfRange);
}

TEST_F(BlockDecoderFixture, ReleaseDuringTheBlockStopsBeforeTheNextStage) {
  const std::vector<uint8_t> block =
      AssembleCodedBlock(test::BuildCodedBlock(Sample(4, 4000), kFixedCoderFlags));
  for (size_t release_at : {0u, 1u}) {
    RecordingListener listener(release_at);
    EXPECT_EQ(TryDecode(block, listener), BlockError::kBuffersReleased);
    // With release_at 0 or 1, the decoder must return kBuffersReleased after exactly release_at +
    // 1 reports, making none once the release is seen.
    EXPECT_EQ(listener.reports.size(), release_at + 1);
  }
}

// Seeded byte damage in the coded streams: refused, or decoded to the stated length; never
// outside a buffer (which the sanitizer build checks).
TEST_F(BlockDecoderFixture, SurvivesDamagedStreams) {
  const std::vector<uint8_t> good =
      AssembleCodedBlock(test::BuildCodedBlock(Sample(13, 6000), 0x11214433u));
  std::vector<uint8_t> damage = test::RandomBytes(77, 4000);
  for (size_t i = 0; i + 2 < damage.size(); i += 2) {
    std::vector<uint8_t> block = good;
    // Two damage bytes pick a position past the header, for example 0x34 then 0x12 give 0x1234
    // modulo the stream length; a third, with its low bit forced on, is a nonzero XOR mask, so
    // each pass changes one byte.
    const size_t at = kCodedFlagsHeaderBytes +
                      (damage[i] | damage[i + 1] << 8) % (good.size() - kCodedFlagsHeaderBytes);
    block[at] ^= static_cast<uint8_t>(damage[i + 2] | 1);
    const BlockError e = TryDecode(block);
    // Damage starts after the header, so neither a release nor an unknown magic is an acceptable
    // result.
    ASSERT_NE(e, BlockError::kBuffersReleased) << "seed 77, byte " << at;
    ASSERT_NE(e, BlockError::kUnknownMagic) << "seed 77, byte " << at;
    // Any other error is acceptable, but an accepted block must give its stated 6000 bytes.
    if (e == BlockError::kNone) {
      ASSERT_EQ(produced.size(), 6000u) << "seed 77, byte " << at;
    }
  }
}

}  // namespace
}  // namespace kvx
