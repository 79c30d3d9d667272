// Symbol stage: range-decodes the block-sorted text, undoing move-to-front coding and run
// lengths as the block's CoderFlags say.
#pragma once

#include <cstdint>

#include "codec/block_error.h"
#include "codec/block_format.h"
#include "codec/block_progress.h"

namespace kvx {

struct SymbolModels {
  uint32_t OrderZeroSymbolModel[block::kSymbolModelEntries];
  uint32_t OrderZeroRunModel[block::kRunModelEntries];
  // One tree / one run prefix table per value of the previous output byte.
  uint32_t OrderOneSymbolModels[block::kContexts * block::kSymbolModelEntries];
  uint32_t OrderOneRunModels[block::kContexts * block::kRunModelEntries];
};

// Empty runs (negative run counts) move no position forward; a stream that keeps producing
// them this far past its end is garbage, not a long tail of zeros.
inline constexpr uint32_t kMaxSymbolStreamOverread = 65536;

// Writes n bytes to out (n <= block::kMaxTransformLength). Reports progress every 65,536
// output bytes through listener; returns kBuffersReleased as soon as it says so. With `use`,
// says how far the stream was read once the n bytes were out.
BlockError DecodeSymbols(const uint8_t* stream, uint32_t stream_bytes, uint32_t coder_flags,
                         SymbolModels& models, uint8_t* out, uint32_t n,
                         BlockProgressListener& listener, StreamUse* use = nullptr);

}  // namespace kvx
