#include "codec/inverse_transform.h"

#include "codec/block_format.h"

namespace kvx {

BlockError InverseTransform(const uint8_t* in, uint32_t n, uint32_t primary_index,
                            uint32_t* successors, uint8_t* out) {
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
  for (i = 0; i < n; ++i) {
    const uint8_t v = in[i];
    successors[next[v]++] = (i << 8) | v;
  }

  uint32_t entry = successors[primary_index];
  for (i = 0; i < n; ++i) {
    out[i] = static_cast<uint8_t>(entry);
    entry = successors[entry >> 8];
  }
  return BlockError::kNone;
}

}  // namespace kvx
