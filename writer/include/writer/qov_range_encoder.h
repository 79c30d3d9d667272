// The range encoder whose output QovRangeDecoder reads back: adaptive binary decisions with
// 12-bit probabilities, plain decisions, bit trees and unary-prefixed numbers.
//
// The decoder discards its first byte and keeps the lowest bit of every byte for one more
// renormalisation, so its code value is the byte string read as a number and halved. The
// encoder therefore keeps Range exactly as the decoder does and Low in units twice as fine: a
// 32-bit window with one carry bit above it, emitted a byte at a time with a pending count of
// 0xFF bytes that a later carry may still turn into 0x00. Output goes to a caller-owned buffer;
// running past its end only marks the encoder as overflowed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/block_format.h"

namespace kvx {

class QovRangeEncoder {
 public:
  void Start(uint8_t* output, size_t capacity);
  // Writes the last bytes and returns the stream's length; trailing zero bytes are left out
  // because the decoder reads zeros past the end.
  size_t Finish();
  bool Overflowed() const { return overflowed_; }

  // One adaptive decision with the entry as its probability.
  void EncodeBit(uint32_t& entry, uint32_t shift, uint32_t bit) {
    Decide(entry, bit);
    Learn(entry, shift, bit);
  }
  // A decision that needs no probability: the interval is halved.
  void EncodePlain(uint32_t bit) {
    Renormalize();
    const uint32_t half = range_ >> 1;
    if (bit == 0) {
      range_ = half;
    } else {
      low_ += static_cast<uint64_t>(half) << 1;
      range_ -= half;
    }
  }

  // value's bit_count bits, most significant first, through table entries 1 .. 2^bits - 1.
  void EncodeTree(uint32_t* table, uint32_t bit_count, uint32_t shift, uint32_t value);
  // Each decision split by (t0 * (4 - weight) + t1 * weight) >> 2; both tables learn.
  // Weights 0 to 4 keep every probability between 1 and 4095, so every decision stays codable.
  void EncodeTreeMixed(uint32_t* t0, uint32_t* t1, uint32_t bit_count, uint32_t shift0,
                       uint32_t shift1, uint32_t weight, uint32_t value);
  void EncodeTreeAveraged(uint32_t* t0, uint32_t* t1, uint32_t bit_count, uint32_t shift0,
                          uint32_t shift1, uint32_t value);
  // 0 as one decision 1; x >= 1 as floor(log2 x) + 1 decisions 0 (entry k for decision k), a 1
  // unless the prefix reached the limit, then the low floor(log2 x) bits as plain decisions.
  void EncodeNumber(uint32_t* table, uint32_t limit, uint32_t shift, uint32_t value);
  void EncodeNumberMixed(uint32_t* t0, uint32_t* t1, uint32_t limit, uint32_t shift0,
                         uint32_t shift1, uint32_t weight, uint32_t value);

 private:
  static uint32_t Mix(uint32_t e0, uint32_t e1, uint32_t weight) {
    return (e0 * (4 - weight) + e1 * weight) >> 2;
  }
  static void Learn(uint32_t& entry, uint32_t shift, uint32_t bit) {
    if (bit == 0) {
      entry += (block::kProbabilityOne - entry) >> shift;
    } else {
      entry -= entry >> shift;
    }
  }
  void Renormalize() {
    while (range_ <= block::kRangeBottom) {
      ShiftLow();
      range_ <<= 8;
    }
  }
  void Decide(uint32_t probability, uint32_t bit) {
    Renormalize();
    const uint32_t bound = (range_ >> block::kProbabilityBits) * probability;
    if (bit == 0) {
      range_ = bound;
    } else {
      low_ += static_cast<uint64_t>(bound) << 1;
      range_ -= bound;
    }
  }
  void ShiftLow();
  void Put(uint8_t byte) {
    if (cursor_ < end_) {
      *cursor_++ = byte;
    } else {
      overflowed_ = true;
    }
  }
  template <typename SplitAndLearn>
  void EncodeNumberWith(uint32_t limit, uint32_t value, SplitAndLearn decide);

  uint64_t low_ = 0;        // window of 32 bits plus the carry bit
  uint32_t range_ = 0;      // as the decoder's Range
  uint8_t cache_ = 0;       // the last byte out of the window, still open to a carry
  uint64_t pending_ = 0;    // 0xFF bytes after cache_, still open to a carry
  uint8_t* begin_ = nullptr;
  uint8_t* cursor_ = nullptr;
  uint8_t* end_ = nullptr;
  bool overflowed_ = false;
};

}  // namespace kvx
