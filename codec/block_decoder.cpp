/*
 * Decodes one coded block in three stages. The symbol stream is decoded into the transform buffer,
 * the inverse transform yields literals, and the match stage writes the block's output into the
 * destination. CodedBlockHeader reads and bounds-checks the header before any stage runs.
 * TryDecodeBlock returns error codes, while DecodeBlock turns them into an exception. ExactCheck
 * uses what the last decode left in the decoder to tell whether both streams were read to their
 * end and every literal was used.
 */
#include "codec/block_decoder.h"

#include "codec/block_format.h"
#include "codec/inverse_transform.h"
#include "codec/position_mask.h"
#include "codec/qov_exception.h"
#include "io/little_endian.h"

namespace kvx {

// Returns 0 for an unknown magic; Parse and the salvager's Probe both treat 0 as "not a coded
// block".
uint32_t CodedBlockHeader::HeaderBytesFor(uint32_t magic) {
  if (magic == block::kMagicCodedFixed) return block::kCodedFixedHeaderBytes;
  if (magic == block::kMagicCodedFlags) return block::kCodedFlagsHeaderBytes;
  return 0;
}

// Reads every field first, then rejects lengths over their caps and a primary index outside the
// transform.
BlockError CodedBlockHeader::Parse(const uint8_t* header) {
  using namespace block;
  Magic = LoadLe32(header + kMagicOffset);
  HeaderBytes = HeaderBytesFor(Magic);
  if (HeaderBytes == 0) return BlockError::kUnknownMagic;
  OutputLength = LoadLe32(header + kOutputLengthOffset);
  TransformLength = LoadLe32(header + kTransformLengthOffset);
  PrimaryIndex = LoadLe32(header + kPrimaryIndexOffset);
  SymbolStreamSize = LoadLe32(header + kSymbolStreamSizeOffset);
  MatchStreamSize = LoadLe32(header + kMatchStreamSizeOffset);
  // Blocks with the fixed-header magic carry no flags field and get kFixedCoderFlags.
  CoderFlags = Magic == kMagicCodedFlags ? LoadLe32(header + kCoderFlagsOffset) : kFixedCoderFlags;

  // Summed in 64 bits so that three 32-bit sizes cannot wrap: two stream sizes near 4 GiB still
  // exceed kMaxBlockBytes instead of looking small.
  const uint64_t block_bytes = uint64_t{HeaderBytes} + SymbolStreamSize + MatchStreamSize;
  if (OutputLength > kMaxOutputLength || TransformLength > kMaxTransformLength ||
      block_bytes > kMaxBlockBytes) {
    return BlockError::kLengthOverCapacity;
  }
  // An empty transform accepts any primary index.
  if (TransformLength != 0 && PrimaryIndex >= TransformLength) {
    return BlockError::kPrimaryIndexOutOfRange;
  }
  return BlockError::kNone;
}

// Decodes the block already held in the buffers' input block buffer.
BlockError BlockDecoder::TryDecodeBlock(WorkBuffers& buffers, uint8_t* destination,
                                        BlockProgressListener& listener,
                                        uint32_t& output_length) {
  return TryDecodeBlock(buffers.InputBlockBuffer.get(), buffers, destination, listener,
                        output_length);
}

BlockError BlockDecoder::TryDecodeBlock(const uint8_t* block, WorkBuffers& buffers,
                                        uint8_t* destination, BlockProgressListener& listener,
                                        uint32_t& output_length) {
  // Zeroed first, so every error return leaves the output length at 0.
  output_length = 0;
  CodedBlockHeader header;
  if (BlockError e = header.Parse(block); e != BlockError::kNone) return e;
  const uint32_t n = header.TransformLength;
  const uint8_t* symbol_stream = block + header.HeaderBytes;
  const uint8_t* match_stream = symbol_stream + header.SymbolStreamSize;

  // The listener may release the buffers: nothing below touches them once it said so.
  BlockError e = DecodeSymbols(symbol_stream, header.SymbolStreamSize, header.CoderFlags,
                               symbol_models_, buffers.TransformBuffer.get(), n, listener,
                               &symbol_use_);
  if (e != BlockError::kNone) return e;
  // Progress is reported as half the transform length after the symbols and the full length after
  // the transform, e.g. 500 and then 1000 for n = 1000.
  if (!listener.OnBlockProgress(n >> 1)) return BlockError::kBuffersReleased;

  // The destination is written only by the match stage: until then the transform uses it.
  e = InverseTransform(buffers.TransformBuffer.get(), n, header.PrimaryIndex,
                       buffers.SuccessorTable.get(), buffers.LiteralBuffer.get(), destination);
  if (e != BlockError::kNone) return e;
  // The mask is applied to the literals in place, before the match stage reads them.
  if (header.CoderFlags & block::kFlagPositionMask) {
    ApplyPositionMask(buffers.LiteralBuffer.get(), n);
  }
  if (!listener.OnBlockProgress(n)) return BlockError::kBuffersReleased;

  e = DecodeMatches(match_stream, header.MatchStreamSize, buffers.LiteralBuffer.get(), n,
                    buffers.ContextPositionTable.get(), match_models_, destination,
                    header.OutputLength, &match_use_, &literals_left_);
  if (e != BlockError::kNone) return e;
  output_length = header.OutputLength;
  return BlockError::kNone;
}

// Only meaningful right after a successful decode: both streams must be read to their end, with up
// to kMaxTrimmedBytes read past it, and no literal may be left over.
BlockError BlockDecoder::ExactCheck() const {
  const auto exact = [](const StreamUse& use) {
    return use.unread == 0 && use.overread <= kMaxTrimmedBytes;
  };
  if (!exact(symbol_use_) || !exact(match_use_)) return BlockError::kStreamNotConsumed;
  if (literals_left_ != 0) return BlockError::kLiteralsLeftOver;
  return BlockError::kNone;
}

// Throws QovException::Corrupt carrying the block error; otherwise returns the output length from
// the header.
uint32_t BlockDecoder::DecodeBlock(WorkBuffers& buffers, uint8_t* destination,
                                   BlockProgressListener& listener) {
  uint32_t output_length = 0;
  if (BlockError error = TryDecodeBlock(buffers, destination, listener, output_length);
      error != BlockError::kNone) {
    throw QovException::Corrupt(error);
  }
  return output_length;
}

}  // namespace kvx
