// The forward block-sorting transform: the last column of the sorted cyclic rotations of a
// block, and the row at which the block itself stands among them (PrimaryIndex).
#pragma once

#include <cstdint>

namespace kvx {

// Scratch space for blocks of up to capacity bytes, allocated once and reused per block.
class ForwardTransform {
 public:
  explicit ForwardTransform(uint32_t capacity);
  ~ForwardTransform();
  ForwardTransform(const ForwardTransform&) = delete;
  ForwardTransform& operator=(const ForwardTransform&) = delete;

  // Writes n bytes of last column to out (which must not overlap in) and returns PrimaryIndex;
  // n must be at least 1 and at most the capacity.
  uint32_t Apply(const uint8_t* in, uint32_t n, uint8_t* out);

 private:
  uint32_t ApplyPrimitive(const uint8_t* in, uint32_t n, uint8_t* out);

  uint32_t capacity_;
  int32_t* suffixes_;  // suffix array, also the prefix function while the period is found
  uint8_t* rotated_;   // the block rotated to its least rotation
};

// The start of the lexicographically least rotation of in[0..n), n >= 1.
uint32_t LeastRotation(const uint8_t* in, uint32_t n);

}  // namespace kvx
