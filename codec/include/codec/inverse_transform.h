// Inverse block-sorting transform: in is the last column of the sorted rotations of the
// literal stream, primary_index the row of the literal stream itself.
#pragma once

#include <cstdint>

#include "codec/block_error.h"

namespace kvx {

// successors has room for n entries; n <= block::kMaxTransformLength. n = 0 produces nothing
// and ignores primary_index. in is overwritten. With spare room (block::kMaxOutputLength
// bytes, unused by the caller until this returns) the links are followed by several walks at
// once, whose cache misses overlap, in place of one.
BlockError InverseTransform(uint8_t* in, uint32_t n, uint32_t primary_index,
                            uint32_t* successors, uint8_t* out, uint8_t* spare = nullptr);

}  // namespace kvx
