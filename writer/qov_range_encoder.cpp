#include "writer/qov_range_encoder.h"

namespace kvx {

void QovRangeEncoder::Start(uint8_t* output, size_t capacity) {
  begin_ = cursor_ = output;
  end_ = output + capacity;
  overflowed_ = false;
  low_ = 0;
  // The decoder's first decision always renormalises from its starting Range up to 2^31,
  // having read four bytes after the discarded one; the encoder starts in that state, with
  // the discarded byte as the open cache byte (no carry can reach it).
  range_ = 0x80000000u;
  cache_ = 0;
  pending_ = 0;
}

void QovRangeEncoder::ShiftLow() {
  constexpr uint64_t kWindowTop = 0xFF000000u;
  constexpr uint64_t kCarry = uint64_t{1} << 32;
  if (low_ < kWindowTop || low_ >= kCarry) {
    const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
    Put(static_cast<uint8_t>(cache_ + carry));
    for (; pending_ != 0; --pending_) Put(static_cast<uint8_t>(0xFF + carry));
    cache_ = static_cast<uint8_t>(low_ >> 24);
  } else {
    ++pending_;  // a 0xFF byte: a carry would still ripple through it
  }
  low_ = (low_ & 0x00FFFFFFu) << 8;
}

size_t QovRangeEncoder::Finish() {
  // Any value in [Low, Low + 2 * Range) decodes the same; the one with the most trailing zero
  // bits needs the fewest bytes, since the decoder reads zeros past the end.
  const uint64_t top = low_ + (static_cast<uint64_t>(range_) << 1);
  for (int bits = 40; bits >= 0; --bits) {
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    const uint64_t candidate = (low_ + mask) & ~mask;
    if (candidate < top) {
      low_ = candidate;
      break;
    }
  }
  for (int i = 0; i < 5; ++i) ShiftLow();
  if (overflowed_) return static_cast<size_t>(cursor_ - begin_);
  while (cursor_ > begin_ && cursor_[-1] == 0) --cursor_;
  return static_cast<size_t>(cursor_ - begin_);
}

void QovRangeEncoder::EncodeTree(uint32_t* table, uint32_t bit_count, uint32_t shift,
                                 uint32_t value) {
  uint32_t node = 1;
  for (uint32_t i = bit_count; i-- > 0;) {
    const uint32_t bit = (value >> i) & 1;
    EncodeBit(table[node], shift, bit);
    node = 2 * node + bit;
  }
}

void QovRangeEncoder::EncodeTreeMixed(uint32_t* t0, uint32_t* t1, uint32_t bit_count,
                                      uint32_t shift0, uint32_t shift1, uint32_t weight,
                                      uint32_t value) {
  uint32_t node = 1;
  for (uint32_t i = bit_count; i-- > 0;) {
    const uint32_t bit = (value >> i) & 1;
    Decide(Mix(t0[node], t1[node], weight), bit);
    Learn(t0[node], shift0, bit);
    Learn(t1[node], shift1, bit);
    node = 2 * node + bit;
  }
}

void QovRangeEncoder::EncodeTreeAveraged(uint32_t* t0, uint32_t* t1, uint32_t bit_count,
                                         uint32_t shift0, uint32_t shift1, uint32_t value) {
  uint32_t node = 1;
  for (uint32_t i = bit_count; i-- > 0;) {
    const uint32_t bit = (value >> i) & 1;
    Decide((t0[node] + t1[node]) >> 1, bit);
    Learn(t0[node], shift0, bit);
    Learn(t1[node], shift1, bit);
    node = 2 * node + bit;
  }
}

template <typename SplitAndLearn>
void QovRangeEncoder::EncodeNumberWith(uint32_t limit, uint32_t value, SplitAndLearn decide) {
  if (limit == 0) return;
  uint32_t low_bits = 0;  // floor(log2 value)
  while (low_bits < 31 && (value >> (low_bits + 1)) != 0) ++low_bits;
  const uint32_t zeros = value == 0 ? 0 : low_bits + 1;
  // A prefix that reaches the limit has no closing 1; larger values cannot be coded.
  const uint32_t prefix = zeros < limit ? zeros : limit;
  for (uint32_t k = 0; k < prefix; ++k) decide(k, 0u);
  if (prefix < limit) decide(prefix, 1u);
  if (prefix <= 1) return;
  for (uint32_t i = prefix - 1; i-- > 0;) EncodePlain((value >> i) & 1);
}

void QovRangeEncoder::EncodeNumber(uint32_t* table, uint32_t limit, uint32_t shift,
                                   uint32_t value) {
  EncodeNumberWith(limit, value, [&](uint32_t k, uint32_t bit) { EncodeBit(table[k], shift, bit); });
}

void QovRangeEncoder::EncodeNumberMixed(uint32_t* t0, uint32_t* t1, uint32_t limit,
                                        uint32_t shift0, uint32_t shift1, uint32_t weight,
                                        uint32_t value) {
  EncodeNumberWith(limit, value, [&](uint32_t k, uint32_t bit) {
    Decide(Mix(t0[k], t1[k], weight), bit);
    Learn(t0[k], shift0, bit);
    Learn(t1[k], shift1, bit);
  });
}

}  // namespace kvx
