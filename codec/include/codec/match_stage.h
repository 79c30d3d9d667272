// Match stage: alternating literal counts and match lengths; a match copies from the position
// that last followed the same two output bytes.
#pragma once

#include <cstdint>

#include "codec/block_error.h"
#include "codec/block_format.h"
#include "codec/block_progress.h"

namespace kvx {

struct MatchModels {
  uint32_t LiteralCountModel[block::kMatchModelEntries];
  uint32_t MatchLengthModel[block::kMatchModelEntries];
};

// Writes length bytes to out, taking literals in order from literals[0 .. literal_count).
// context_positions (block::kMatchContexts entries) is set to -1 first, so a reference to a
// context this block did not write is rejected. With `use` and `literals_left`, says how far
// the stream was read and how many literals were not used.
BlockError DecodeMatches(const uint8_t* stream, uint32_t stream_bytes, const uint8_t* literals,
                         uint32_t literal_count, int32_t* context_positions, MatchModels& models,
                         uint8_t* out, uint32_t length, StreamUse* use = nullptr,
                         uint32_t* literals_left = nullptr);

}  // namespace kvx
