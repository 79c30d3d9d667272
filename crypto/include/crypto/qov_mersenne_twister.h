// MT19937, regenerating and tempering all 624 words at once. Two regeneration paths with
// identical results: a plain one and a SIMD one chosen once when the processor offers it.
#pragma once

#include <cstdint>

namespace kvx {

class QovMersenneTwister {
 public:
  static constexpr int kStateWords = 624;

  QovMersenneTwister();  // detects the SIMD path, seeds from 4357
  virtual ~QovMersenneTwister() = default;

  void SeedFromNumber(uint32_t x);
  void SeedFromWords(const uint32_t* words, int count);  // count >= 1
  uint32_t Next() {
    if (index_ >= kStateWords) Regenerate();
    return output_[index_++];
  }

  // For tests and benchmarks: force the plain path (false) or the detected one (true).
  void UseSimd(bool enabled);
  bool UsesSimd() const { return simd_; }

 private:
  void Regenerate();

  uint32_t state_[kStateWords + 1];  // the spare word holds state[0] during regeneration
  uint32_t output_[kStateWords];
  int index_ = kStateWords;
  bool simd_ = false;
};

}  // namespace kvx
