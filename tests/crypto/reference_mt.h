// A deliberately simple MT19937 for checking the library: the classic word-at-a-time form with
// a lookup of the matrix term and the wrap-around written out, regenerating lazily on demand.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "crypto/qov_mersenne_twister.h"

namespace kvx::test {

class ReferenceMt {
 public:
  static constexpr int kN = 624;
  using State = std::array<uint32_t, kN>;

  // The state the classic initialisation (multiplier 69069) builds from a seed.
  static State ClassicSeedState(uint32_t seed) {
    State s;
    for (int i = 0; i < kN; ++i) {
      s[i] = seed & 0xffff0000u;
      seed = 69069u * seed + 1u;
      s[i] |= (seed & 0xffff0000u) >> 16;
      seed = 69069u * seed + 1u;
    }
    return s;
  }

  // The state the later initialisation (multiplier 1812433253) builds from a seed.
  static State InitGenrandState(uint32_t seed) {
    State s;
    s[0] = seed;
    for (uint32_t i = 1; i < kN; ++i) s[i] = 1812433253u * (s[i - 1] ^ (s[i - 1] >> 30)) + i;
    return s;
  }

  explicit ReferenceMt(const State& state) : mt_(state) {}

  uint32_t Next() {
    static const uint32_t kMag01[2] = {0u, 0x9908b0dfu};
    constexpr int kM = 397;
    if (mti_ >= kN) {
      int kk = 0;
      uint32_t y;
      for (; kk < kN - kM; ++kk) {
        y = (mt_[kk] & 0x80000000u) | (mt_[kk + 1] & 0x7fffffffu);
        mt_[kk] = mt_[kk + kM] ^ (y >> 1) ^ kMag01[y & 1u];
      }
      for (; kk < kN - 1; ++kk) {
        y = (mt_[kk] & 0x80000000u) | (mt_[kk + 1] & 0x7fffffffu);
        mt_[kk] = mt_[kk + (kM - kN)] ^ (y >> 1) ^ kMag01[y & 1u];
      }
      y = (mt_[kN - 1] & 0x80000000u) | (mt_[0] & 0x7fffffffu);
      mt_[kN - 1] = mt_[kM - 1] ^ (y >> 1) ^ kMag01[y & 1u];
      mti_ = 0;
    }
    uint32_t y = mt_[mti_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
  }

 private:
  State mt_;
  int mti_ = kN;
};

// A readable name of a regeneration path, for parameterised test names and traces.
inline std::string PathName(RegenerationPath path) {
  switch (path) {
    case RegenerationPath::kPlain:
      return "Plain";
    case RegenerationPath::kSse2:
      return "Sse2";
    case RegenerationPath::kAvx2:
      return "Avx2";
  }
  return "Unknown";
}

}  // namespace kvx::test
