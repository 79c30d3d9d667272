// Carry-less byte-oriented range decoder with 12-bit adaptive binary models. The probability
// tables belong to the caller and are passed with each call, so one decoder serves several
// models. Every operation is force-inlined: a stage keeps its decoder as a local object, so
// Low, Range and the read cursor live in registers for the whole loop.
#pragma once

#include <cstdint>

#include "codec/block_format.h"

#if defined(_MSC_VER)
#define KVX_FORCE_INLINE __forceinline
#else
#define KVX_FORCE_INLINE inline __attribute__((always_inline))
#endif

namespace kvx {

class QovRangeDecoder {
 public:
  // Attaches to a coded stream and reads its first two bytes. A byte requested past the end
  // of the stream reads as 0 and is counted in OverreadBytes(). Inline like the rest: a
  // decoder whose address never leaves the stage keeps its state in registers, where stores
  // to the model tables cannot alias it.
  KVX_FORCE_INLINE void Start(const uint8_t* stream, uint32_t size) {
    next_ = stream;
    end_ = stream + size;
    overread_ = 0;
    NextByte();  // the encoder's leading carry byte carries no information
    Buffer = NextByte();
    Low = Buffer >> 1;
    Range = block::kRangeStart;
  }

  KVX_FORCE_INLINE uint32_t DecodeBit(uint32_t& p, uint32_t s) {
    Normalize();
    const uint32_t bound = (Range >> block::kProbabilityBits) * p;
    if (Low < bound) {
      Range = bound;
      p += (block::kProbabilityOne - p) >> s;
      return 0;
    }
    Low -= bound;
    Range -= bound;
    p -= p >> s;
    return 1;
  }

  // nb bits, most significant first, through the tree t[1 .. 2^nb - 1].
  KVX_FORCE_INLINE uint32_t DecodeTree(uint32_t* t, uint32_t nb, uint32_t s) {
    return DecodeTreeWith(
        nb, [t](uint32_t node) { return t[node]; },
        [t, s](uint32_t node, uint32_t one) { Learn(t[node], s, one); });
  }

  // Each decision splits with (t0 * (4 - w) + t1 * w) >> 2 in wrapping arithmetic; both
  // entries learn the bit, each with its own shift.
  KVX_FORCE_INLINE uint32_t DecodeTreeMixed(uint32_t* t0, uint32_t* t1, uint32_t nb, uint32_t s0,
                                            uint32_t s1, uint32_t w) {
    const uint32_t w0 = 4u - w;
    return DecodeTreeWith(
        nb, [=](uint32_t node) { return (t0[node] * w0 + t1[node] * w) >> 2; },
        [=](uint32_t node, uint32_t one) {
          Learn(t0[node], s0, one);
          Learn(t1[node], s1, one);
        });
  }

  KVX_FORCE_INLINE uint32_t DecodeTreeAveraged(uint32_t* t0, uint32_t* t1, uint32_t nb,
                                               uint32_t s0, uint32_t s1) {
    return DecodeTreeWith(
        nb, [=](uint32_t node) { return (t0[node] + t1[node]) >> 1; },
        [=](uint32_t node, uint32_t one) {
          Learn(t0[node], s0, one);
          Learn(t1[node], s1, one);
        });
  }

  // Adaptive unary prefix k (table entry k for decision k, at most q decisions), then k - 1
  // plain bits: 0, 1, or 2^(k-1) + bits. With q = 32 and no terminating 1 the result is at
  // least 2^31, which callers read as negative.
  KVX_FORCE_INLINE uint32_t DecodeNumber(uint32_t* t, int32_t q, uint32_t s) {
    if (q <= 0) return 0;
    uint32_t k = 0;
    while (k < static_cast<uint32_t>(q) && DecodeBit(t[k], s) == 0) ++k;
    return PlainSuffix(k);
  }

  KVX_FORCE_INLINE uint32_t DecodeNumberMixed(uint32_t* t0, uint32_t* t1, int32_t q, uint32_t s0,
                                              uint32_t s1, uint32_t w) {
    if (q <= 0) return 0;
    const uint32_t w0 = 4u - w;
    uint32_t k = 0;
    while (k < static_cast<uint32_t>(q)) {
      const uint32_t p = (t0[k] * w0 + t1[k] * w) >> 2;
      if (DecideAndLearn(p, t0[k], s0, t1[k], s1) != 0) break;
      ++k;
    }
    return PlainSuffix(k);
  }

  // A decision without a model: the interval is halved. Such bits are coin tosses, so the
  // decision selects rather than branches.
  KVX_FORCE_INLINE uint32_t DecodePlainBit() {
    Normalize();
    const uint32_t half = Range >> 1;
    const uint32_t one = 0u - static_cast<uint32_t>(Low >= half);
    Low -= half & one;
    Range = half ^ ((half ^ (Range - half)) & one);
    return one & 1;
  }

  // Bytes requested after the end of the stream (each read as 0); nonzero marks the stream
  // as at its end.
  uint32_t OverreadBytes() const { return overread_; }
  // Bytes of the stream not read yet.
  uint32_t UnreadBytes() const { return static_cast<uint32_t>(end_ - next_); }
  bool PastEnd() const { return overread_ != 0; }

  uint32_t Low = 0;
  uint32_t Range = 0;
  uint32_t Buffer = 0;

 private:
  KVX_FORCE_INLINE uint8_t NextByte() {
    if (next_ != end_) return *next_++;
    ++overread_;
    return 0;
  }

  KVX_FORCE_INLINE void Normalize() {
    while (Range <= block::kRangeBottom) {
      Low = (Low << 8) | ((Buffer & 1) << 7);
      Buffer = NextByte();
      Low |= Buffer >> 1;
      Range <<= 8;
    }
  }

  // One adaptive decision split at p, learned by two entries.
  KVX_FORCE_INLINE uint32_t DecideAndLearn(uint32_t p, uint32_t& e0, uint32_t s0, uint32_t& e1,
                                           uint32_t s1) {
    Normalize();
    const uint32_t bound = (Range >> block::kProbabilityBits) * p;
    if (Low < bound) {
      Range = bound;
      e0 += (block::kProbabilityOne - e0) >> s0;
      e1 += (block::kProbabilityOne - e1) >> s1;
      return 0;
    }
    Low -= bound;
    Range -= bound;
    e0 -= e0 >> s0;
    e1 -= e1 >> s1;
    return 1;
  }

  // The upper levels of a tree mostly go one way, and a branch on the decision is cheapest;
  // the last levels are close to a coin toss, and there each decision selects instead: both
  // children's split points are worked out while it is pending, and its outcome picks one,
  // so a wrong guess costs no pipeline flush. split(node) is a node's split point;
  // learn(node, one) adapts its entries (one: all ones for a 1, zero for a 0).
  template <class Split, class LearnBit>
  KVX_FORCE_INLINE uint32_t DecodeTreeWith(uint32_t nb, Split split, LearnBit learn) {
    constexpr uint32_t kSelectedLevels = 3;
    if (nb == 0) return 0;
    uint32_t node = 1;
    uint32_t level = 0;
    for (; level + kSelectedLevels < nb; ++level) {
      if (Decide(split(node))) {
        learn(node, ~0u);
        node = 2 * node + 1;
      } else {
        learn(node, 0u);
        node = 2 * node;
      }
    }
    uint32_t p = split(node);
    for (; level + 1 < nb; ++level) {
      const uint32_t p_zero = split(2 * node);
      const uint32_t p_one = split(2 * node + 1);
      const uint32_t one = Select(p);
      learn(node, one);
      p = p_zero ^ ((p_zero ^ p_one) & one);
      node = 2 * node + (one & 1);
    }
    const uint32_t one = Select(p);
    learn(node, one);
    return 2 * node + (one & 1) - (1u << nb);
  }

  // One decision split at p, by a branch.
  KVX_FORCE_INLINE bool Decide(uint32_t p) {
    Normalize();
    const uint32_t bound = (Range >> block::kProbabilityBits) * p;
    if (Low < bound) {
      Range = bound;
      return false;
    }
    Low -= bound;
    Range -= bound;
    return true;
  }

  // The same decision without a branch.
  KVX_FORCE_INLINE uint32_t Select(uint32_t p) {
    Normalize();
    const uint32_t bound = (Range >> block::kProbabilityBits) * p;
    const uint32_t one = 0u - static_cast<uint32_t>(Low >= bound);
    Low -= bound & one;
    Range = bound ^ ((bound ^ (Range - bound)) & one);
    return one;
  }

  // The adaptation of DecodeBit, chosen by the mask.
  static KVX_FORCE_INLINE void Learn(uint32_t& e, uint32_t s, uint32_t one) {
    const uint32_t up = e + ((block::kProbabilityOne - e) >> s);
    const uint32_t down = e - (e >> s);
    e = up ^ ((up ^ down) & one);
  }

  KVX_FORCE_INLINE uint32_t PlainSuffix(uint32_t k) {
    if (k <= 1) return k;
    uint32_t v = 1;
    for (uint32_t i = 1; i < k; ++i) v = 2 * v + DecodePlainBit();
    return v;
  }

  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint32_t overread_ = 0;
};

}  // namespace kvx
