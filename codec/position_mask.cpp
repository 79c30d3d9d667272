/*
 * XORs every kPositionMaskStride-th literal with its index's low byte; applying it twice restores
 * the bytes.
 */
#include "codec/position_mask.h"

#include "codec/block_format.h"

namespace kvx {

void ApplyPositionMask(uint8_t* literals, uint32_t n) {
  for (uint32_t i = 0; i < n; i += block::kPositionMaskStride) {
    literals[i] ^= static_cast<uint8_t>(i);
  }
}

}  // namespace kvx
