// Decodes one coded data block ("KVJ1" or "KVJ2") held in the input block buffer: symbol
// stage, inverse block-sorting transform, position mask, match stage. Holds the adaptive
// model tables, so it is large; it lives inside the engine and is never copied.
#pragma once

#include <cstdint>

#include "codec/block_error.h"
#include "codec/block_progress.h"
#include "codec/match_stage.h"
#include "codec/symbol_stage.h"
#include "codec/work_buffers.h"

namespace kvx {

// Header fields of a coded block.
struct CodedBlockHeader {
  uint32_t Magic = 0;
  uint32_t OutputLength = 0;
  uint32_t TransformLength = 0;  // n
  uint32_t PrimaryIndex = 0;
  uint32_t SymbolStreamSize = 0;  // S1
  uint32_t MatchStreamSize = 0;   // S2
  uint32_t CoderFlags = 0;        // block::kFixedCoderFlags for "KVJ1"
  uint32_t HeaderBytes = 0;       // 24 or 28: where the symbol stream starts

  // Header size for a coded magic, 0 for any other.
  static uint32_t HeaderBytesFor(uint32_t magic);
  // Reads the fields from a whole header and checks that the block fits the work buffers
  // and that PrimaryIndex is below n (any PrimaryIndex for n = 0, which has nothing to
  // invert). S1 + S2 is summed without wrapping.
  BlockError Parse(const uint8_t* header);
  // S1 + S2; meaningful once Parse succeeded.
  uint32_t StreamBytes() const { return SymbolStreamSize + MatchStreamSize; }
};

class BlockDecoder {
 public:
  BlockDecoder() = default;
  BlockDecoder(const BlockDecoder&) = delete;
  BlockDecoder& operator=(const BlockDecoder&) = delete;

  // Decodes the block in buffers.InputBlockBuffer into destination (room for
  // block::kMaxOutputLength bytes) and returns its OutputLength. Reports BlockProgress n / 2
  // after the symbol stage, n after the transform and every 32,768 within the symbol stage.
  // Throws QovException code 5 with the reason for a corrupt block, or when the listener
  // says stop (kBuffersReleased).
  uint32_t DecodeBlock(WorkBuffers& buffers, uint8_t* destination,
                       BlockProgressListener& listener);
  // The same without the exception: kNone or the reason the block was refused.
  BlockError TryDecodeBlock(WorkBuffers& buffers, uint8_t* destination,
                            BlockProgressListener& listener, uint32_t& output_length);
  // The same for a whole block held anywhere (block::kMaxBlockBytes readable); only the
  // stage buffers of scratch are used.
  BlockError TryDecodeBlock(const uint8_t* block, WorkBuffers& scratch, uint8_t* destination,
                            BlockProgressListener& listener, uint32_t& output_length);

  // Blocks carry no checksum, so damage can decode without complaint. This stricter test of
  // the block decoded last tells most such blocks apart: both coded streams read to their
  // stated sizes (never a byte left unread; an encoder may trim the zero bytes that end a
  // stream, which the decoder reads past the end, so a little overread is allowed) and
  // every literal used. kNone when it holds; meaningful after a successful decode only.
  BlockError ExactCheck() const;

  // Bytes past a coded stream's end that a decoder may read: the flush's zero bytes (up to
  // five) and the zero bytes just before them, trimmed with them. Generous, since a sound
  // block refused here would be counted lost.
  static constexpr uint32_t kMaxTrimmedBytes = 16;

 private:
  SymbolModels symbol_models_;
  MatchModels match_models_;
  StreamUse symbol_use_;
  StreamUse match_use_;
  uint32_t literals_left_ = 0;
};

}  // namespace kvx
