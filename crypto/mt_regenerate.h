// MT19937 regeneration: twist all 624 state words and temper them into the output batch.
// One kernel written over a word type serves every path: a plain uint32_t, or a SIMD vector
// of 4 or 8 words in the x86 paths, so the paths cannot drift apart.
#pragma once

#include <cstdint>
#include <cstring>

#include "x86_features.h"

namespace kvx::mt {

constexpr int kN = 624;
constexpr int kM = 397;
constexpr uint32_t kMatrix = 0x9908B0DFu;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7FFFFFFFu;

// Updates state[k] from state[k], state[k + 1] and state[far] for as many consecutive k as Word
// holds (uint32_t or a GCC vector of them: the same expressions serve both), and tempers the new
// words into output. Loads come before the store, so state[k + 1..] still holds the old words, as
// the in-order published loop sees them. Vectors stay inside this function: passing them by value
// between functions would depend on the instruction set the caller was built for.
template <typename Word>
[[gnu::always_inline]] inline void TwistStep(uint32_t* state, uint32_t* output, int k, int far) {
  Word current, next, far_word;
  std::memcpy(&current, state + k, sizeof current);
  std::memcpy(&next, state + k + 1, sizeof next);
  std::memcpy(&far_word, state + far, sizeof far_word);
  Word y = (current & kUpperMask) | (next & kLowerMask);
  Word odd_mask = Word{} - (next & 1u);  // all ones where y is odd
  Word fresh = far_word ^ (y >> 1) ^ (odd_mask & kMatrix);
  std::memcpy(state + k, &fresh, sizeof fresh);

  Word tempered = fresh;
  tempered ^= tempered >> 11;
  tempered ^= (tempered << 7) & 0x9D2C5680u;
  tempered ^= (tempered << 15) & 0xEFC60000u;
  tempered ^= tempered >> 18;
  std::memcpy(output + k, &tempered, sizeof tempered);
}

// state has kN + 1 words. Words 0..226 read state[k + 397], still old; words 227..623 read
// state[k - 227], already new, at a distance far larger than any vector. Word 623 pairs with the
// new state[0], which the spare word state[624] holds so the second loop needs no wrap.
template <typename Word>
[[gnu::always_inline]] inline void RegenerateWith(uint32_t* state, uint32_t* output) {
  constexpr int kWidth = sizeof(Word) / sizeof(uint32_t);
  int k = 0;
  for (; k + kWidth <= kN - kM; k += kWidth) TwistStep<Word>(state, output, k, k + kM);
  for (; k < kN - kM; ++k) TwistStep<uint32_t>(state, output, k, k + kM);
  state[kN] = state[0];
  for (; k + kWidth <= kN; k += kWidth) TwistStep<Word>(state, output, k, k - (kN - kM));
  for (; k < kN; ++k) TwistStep<uint32_t>(state, output, k, k - (kN - kM));
}

void RegeneratePlain(uint32_t* state, uint32_t* output);

#ifdef KVX_CRYPTO_X86
void RegenerateSse2(uint32_t* state, uint32_t* output);
#endif
#ifdef KVX_CRYPTO_AVX2
void RegenerateAvx2(uint32_t* state, uint32_t* output);
#endif

}  // namespace kvx::mt
