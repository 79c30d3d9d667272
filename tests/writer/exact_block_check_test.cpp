// The exact check of a decoded block: every block the writer makes passes it, whatever its
// method and content, and it catches nearly every damaged coded stream that still decodes.
#include <gtest/gtest.h>

#include <tuple>

#include "codec/block_decoder.h"
#include "codec/block_format.h"
#include "codec/match_stage.h"
#include "io/little_endian.h"
#include "support/scratch_dir.h"
#include "writer/block_writer.h"

namespace kvx {
namespace {

struct NoProgress : BlockProgressListener {
  bool OnBlockProgress(uint64_t) override { return true; }
};

class ExactCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    decoder_ = new BlockDecoder();
    buffers_ = new WorkBuffers();
    ASSERT_TRUE(buffers_->Allocate());
  }
  static void TearDownTestSuite() {
    delete decoder_;
    delete buffers_;
  }

  // Decodes a whole block; kNone and the output when it decodes and passes the exact check.
  static BlockError Decode(const std::vector<uint8_t>& block, std::vector<uint8_t>* out,
                           BlockError* exact) {
    std::vector<uint8_t> padded(block::kMaxBlockBytes, 0);
    std::copy(block.begin(), block.end(), padded.begin());
    out->assign(block::kMaxOutputLength, 0);
    NoProgress progress;
    uint32_t length = 0;
    const BlockError e = decoder_->TryDecodeBlock(padded.data(), *buffers_, out->data(),
                                                  progress, length);
    out->resize(length);
    *exact = e == BlockError::kNone ? decoder_->ExactCheck() : e;
    return e;
  }

  static BlockDecoder* decoder_;
  static WorkBuffers* buffers_;
};
BlockDecoder* ExactCheck::decoder_ = nullptr;
WorkBuffers* ExactCheck::buffers_ = nullptr;

enum class Content { kText, kRandom, kRuns, kTiny };

std::vector<uint8_t> Make(Content content, uint32_t seed) {
  switch (content) {
    case Content::kText: return test::TextLikeBytes(seed, 300000);
    case Content::kRandom: return test::RandomBytes(seed, 70000);
    case Content::kRuns: {
      std::vector<uint8_t> data(200000);
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i / 777) % 3);
      return data;
    }
    case Content::kTiny: return test::TextLikeBytes(seed, 1 + seed % 90);
  }
  return {};
}

using MadeBlock = std::tuple<BlockMethod, Content, uint32_t>;
class WriterBlocks : public ExactCheck, public ::testing::WithParamInterface<MadeBlock> {};

TEST_P(WriterBlocks, PassTheExactCheck) {
  const auto [method, content, seed] = GetParam();
  SCOPED_TRACE("seed " + std::to_string(seed));
  const auto data = Make(content, seed);
  BlockWriter writer({method, block::kFixedCoderFlags, true, /*stored_fallback=*/false});
  const auto made = writer.Write(data.data(), static_cast<uint32_t>(data.size()));
  const std::vector<uint8_t> block(made.begin(), made.end());
  ASSERT_NE(LoadLe32(block.data()), block::kMagicStored);
  std::vector<uint8_t> out;
  BlockError exact;
  ASSERT_EQ(Decode(block, &out, &exact), BlockError::kNone);
  EXPECT_EQ(out, data);
  EXPECT_EQ(exact, BlockError::kNone);
}

INSTANTIATE_TEST_SUITE_P(
    MethodsAndContents, WriterBlocks,
    ::testing::Combine(::testing::Values(BlockMethod::kFast, BlockMethod::kBest,
                                         BlockMethod::kClassic),
                       ::testing::Values(Content::kText, Content::kRandom, Content::kRuns,
                                         Content::kTiny),
                       ::testing::Values(3u, 41u, 77u)));

// One byte flipped at a time across both coded streams of a text block: without the exact
// check many damaged blocks decode without complaint; with it nearly all are refused.
TEST_F(ExactCheck, CatchesDamagedStreamsThatStillDecode) {
  const auto data = test::TextLikeBytes(5, 100000);
  BlockWriter writer({BlockMethod::kFast, 0, true, false});
  const auto made = writer.Write(data.data(), static_cast<uint32_t>(data.size()));
  const std::vector<uint8_t> block(made.begin(), made.end());
  const uint32_t header = CodedBlockHeader::HeaderBytesFor(LoadLe32(block.data()));
  ASSERT_NE(header, 0u);
  const size_t streams = block.size() - header;

  int decoded_wrong = 0, slipped_through = 0, flips = 0;
  for (size_t k = 0; k < 150; ++k) {
    std::vector<uint8_t> damaged = block;
    damaged[header + (k * 7919) % streams] ^= static_cast<uint8_t>(1 + k % 255);
    std::vector<uint8_t> out;
    BlockError exact;
    ++flips;
    if (Decode(damaged, &out, &exact) != BlockError::kNone || out == data) continue;
    ++decoded_wrong;
    if (exact == BlockError::kNone) ++slipped_through;
  }
  std::printf("%d flips: %d decoded to wrong bytes, %d of them passed the exact check\n", flips,
              decoded_wrong, slipped_through);
  EXPECT_GT(decoded_wrong, 0);
  EXPECT_LE(slipped_through * 100, flips);  // at most 1 in 100
}

// The match stage counts the literals it left: a literal stream longer than the matches ask
// for is not what an encoder writes.
TEST_F(ExactCheck, MatchStageReportsLiteralsLeftOver) {
  const auto data = test::TextLikeBytes(8, 50000);
  BlockWriter writer({BlockMethod::kFast, 0, true, false});
  const auto made = writer.Write(data.data(), static_cast<uint32_t>(data.size()));
  const std::vector<uint8_t> block(made.begin(), made.end());
  std::vector<uint8_t> out;
  BlockError exact;
  ASSERT_EQ(Decode(block, &out, &exact), BlockError::kNone);
  ASSERT_EQ(exact, BlockError::kNone);

  CodedBlockHeader fields;
  ASSERT_EQ(fields.Parse(block.data()), BlockError::kNone);
  // The literals as the decode above left them; five more that nobody asks for.
  std::vector<uint8_t> literals(buffers_->LiteralBuffer.get(),
                                buffers_->LiteralBuffer.get() + fields.TransformLength);
  literals.resize(literals.size() + 5, 'x');
  MatchModels models;
  std::vector<uint8_t> again(fields.OutputLength);
  StreamUse use;
  uint32_t left = 0;
  const uint8_t* match_stream = block.data() + fields.HeaderBytes + fields.SymbolStreamSize;
  ASSERT_EQ(DecodeMatches(match_stream, fields.MatchStreamSize, literals.data(),
                          static_cast<uint32_t>(literals.size()),
                          buffers_->ContextPositionTable.get(), models, again.data(),
                          fields.OutputLength, &use, &left),
            BlockError::kNone);
  EXPECT_EQ(again, data);
  EXPECT_EQ(left, 5u);
  EXPECT_EQ(use.unread, 0u);
}

}  // namespace
}  // namespace kvx
