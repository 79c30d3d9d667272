#include "codec/inverse_transform.h"

#include "codec/block_format.h"

namespace kvx {

BlockError InverseTransform(const uint8_t* in, uint32_t n, uint32_t primary_index,
                            uint32_t* successors, uint8_t* out, uint32_t* predecessors) {
  if (n == 0) return BlockError::kNone;
  if (n > block::kMaxTransformLength) return BlockError::kLengthOverCapacity;
  if (primary_index >= n) return BlockError::kPrimaryIndexOutOfRange;

  // Four interleaved histograms keep the counting pass free of store-to-load stalls on runs.
  uint32_t counts[4][256] = {};
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++counts[0][in[i]];
    ++counts[1][in[i + 1]];
    ++counts[2][in[i + 2]];
    ++counts[3][in[i + 3]];
  }
  for (; i < n; ++i) ++counts[0][in[i]];

  uint32_t next[256];
  uint32_t smaller = 0;
  for (uint32_t v = 0; v < 256; ++v) {
    next[v] = smaller;
    smaller += counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
  }

  // Each entry holds the successor's index and, in its low byte, the successor's byte, so
  // following a link costs one random access. n <= 2^20 leaves room for the shift.
  if (predecessors == nullptr) {
    for (i = 0; i < n; ++i) {
      const uint8_t v = in[i];
      successors[next[v]++] = (i << 8) | v;
    }
  } else {
    // Row i's predecessor (the rotation one byte earlier) is the row its successor link was
    // stored in; its entry carries row i's own last byte, the literal before that rotation.
    for (i = 0; i < n; ++i) {
      const uint8_t v = in[i];
      const uint32_t row = next[v]++;
      successors[row] = (i << 8) | v;
      predecessors[i] = (row << 8) | v;
    }
    // Forward from the primary row for the first half, backward from it for the second:
    // row primary_index ends with the last literal.
    const uint32_t half = n / 2;
    uint32_t ahead = successors[primary_index];
    uint32_t behind = predecessors[primary_index];
    uint32_t back = n;
    for (i = 0; i < half; ++i) {
      out[i] = static_cast<uint8_t>(ahead);
      ahead = successors[ahead >> 8];
      out[--back] = static_cast<uint8_t>(behind);
      behind = predecessors[behind >> 8];
    }
    if (back > half) out[half] = static_cast<uint8_t>(ahead);  // odd n: the middle literal
    // The halves join only when the links starting at the primary row come back to it
    // after n steps, as they always do for a valid block. A damaged block may close its
    // cycle earlier; it is then walked forward alone, so it yields what one walk yields.
    uint32_t meet = behind >> 8;
    for (uint32_t k = 2 - (n & 1); k != 0; --k) meet = successors[meet] >> 8;
    if (meet == (ahead >> 8)) return BlockError::kNone;
  }

  uint32_t entry = successors[primary_index];
  for (i = 0; i < n; ++i) {
    out[i] = static_cast<uint8_t>(entry);
    entry = successors[entry >> 8];
  }
  return BlockError::kNone;
}

}  // namespace kvx
