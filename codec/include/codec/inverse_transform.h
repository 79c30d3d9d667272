// Inverse block-sorting transform: in is the last column of the sorted rotations of the
// literal stream, primary_index the row of the literal stream itself.
#pragma once

#include <cstdint>

#include "codec/block_error.h"

namespace kvx {

// successors has room for n entries; n <= block::kMaxTransformLength. n = 0 produces nothing
// and ignores primary_index. With a predecessors table (n entries too) the literal stream is
// walked from both ends at once: two independent chains of links, whose cache misses overlap,
// in place of one.
BlockError InverseTransform(const uint8_t* in, uint32_t n, uint32_t primary_index,
                            uint32_t* successors, uint8_t* out, uint32_t* predecessors = nullptr);

}  // namespace kvx
