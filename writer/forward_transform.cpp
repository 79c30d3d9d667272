#include "writer/forward_transform.h"

#include <divsufsort.h>

#include <cstring>
#include <new>

namespace kvx {

// A primitive block rotated to its least rotation is a word smaller than all its other
// rotations, and for such a word the order of its suffixes is the order of its rotations. So
// one suffix sort of n bytes gives the rotation order, with no doubled copy of the block. A
// block that repeats a shorter period u k times has the rotations of u, each k times in a row:
// its last column is u's, every byte repeated k times.

ForwardTransform::ForwardTransform(uint32_t capacity)
    : capacity_(capacity),
      suffixes_(new int32_t[capacity == 0 ? 1 : capacity]),
      rotated_(new uint8_t[capacity == 0 ? 1 : capacity]) {}

ForwardTransform::~ForwardTransform() {
  delete[] suffixes_;
  delete[] rotated_;
}

uint32_t LeastRotation(const uint8_t* in, uint32_t n) {
  // Two candidate starts i < j race; a mismatch after k equal bytes rules out k + 1 starts of
  // the larger one. Linear time, constant space.
  uint32_t i = 0, j = 1, k = 0;
  while (i < n && j < n && k < n) {
    const uint8_t a = in[(i + k) % n];
    const uint8_t b = in[(j + k) % n];
    if (a == b) {
      ++k;
      continue;
    }
    if (a > b) {
      i += k + 1;
    } else {
      j += k + 1;
    }
    if (i == j) ++j;
    k = 0;
  }
  return i < j ? i : j;
}

uint32_t ForwardTransform::Apply(const uint8_t* in, uint32_t n, uint8_t* out) {
  if (n == 0) return 0;
  // Shortest period from the prefix function (kept in the suffix array's space).
  int32_t* border = suffixes_;
  border[0] = 0;
  for (uint32_t i = 1; i < n; ++i) {
    int32_t k = border[i - 1];
    while (k > 0 && in[i] != in[k]) k = border[k - 1];
    if (in[i] == in[k]) ++k;
    border[i] = k;
  }
  const uint32_t period = n - static_cast<uint32_t>(border[n - 1]);
  if (period == n || n % period != 0) return ApplyPrimitive(in, n, out);

  const uint32_t repeats = n / period;
  const uint32_t primary = ApplyPrimitive(in, period, out);
  for (uint32_t row = period; row-- > 0;) {
    std::memset(out + static_cast<size_t>(row) * repeats, out[row], repeats);
  }
  return primary * repeats;
}

uint32_t ForwardTransform::ApplyPrimitive(const uint8_t* in, uint32_t n, uint8_t* out) {
  const uint32_t least = LeastRotation(in, n);
  std::memcpy(rotated_, in + least, n - least);
  std::memcpy(rotated_ + (n - least), in, least);
  divsufsort(rotated_, suffixes_, static_cast<saidx_t>(n));
  // The block itself starts where position 0 went in the rotated copy.
  const uint32_t block_start = (n - least) % n;
  uint32_t primary = 0;
  for (uint32_t row = 0; row < n; ++row) {
    const uint32_t start = static_cast<uint32_t>(suffixes_[row]);
    out[row] = rotated_[start == 0 ? n - 1 : start - 1];
    if (start == block_start) primary = row;
  }
  return primary;
}

}  // namespace kvx
