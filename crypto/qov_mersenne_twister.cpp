/*
 * Implements seeding, batch handout and path dispatch for the generator. Each seeding writes the
 * state and regenerates at once, so output_ holds a full tempered batch and index_ is 0; Next and
 * NextWords hand out words from that batch and regenerate when index_ reaches 624. BestPath
 * detects the path once per process, and each object fixes its own path in the constructor or
 * UsePath; Regenerate dispatches on it.
 */
#include "crypto/qov_mersenne_twister.h"

#include <algorithm>

#include "mt_regenerate.h"

namespace kvx {

namespace mt {
void RegeneratePlain(uint32_t* state, uint32_t* output) { RegenerateWith<uint32_t>(state, output); }
}  // namespace mt

namespace {

// Prefers AVX2, then SSE2, and asks only about paths this build contains.
RegenerationPath DetectBestPath() {
#if defined(KVX_CRYPTO_AVX2)
  if (cpu::OffersAvx2()) return RegenerationPath::kAvx2;
#endif
#if defined(KVX_CRYPTO_X86)
  if (cpu::OffersSse2()) return RegenerationPath::kSse2;
#endif
  return RegenerationPath::kPlain;
}

constexpr uint32_t kDefaultSeed = 4357;

}  // namespace

RegenerationPath QovMersenneTwister::BestPath() {
  // A function-local static: detection runs on the first call only, and its initialisation is
  // thread-safe.
  static const RegenerationPath best = DetectBestPath();
  return best;
}

bool QovMersenneTwister::PathAvailable(RegenerationPath path) {
  switch (path) {
    case RegenerationPath::kPlain:
      return true;
    case RegenerationPath::kSse2:
      return BestPath() != RegenerationPath::kPlain;  // every AVX2 processor has SSE2
    case RegenerationPath::kAvx2:
      return BestPath() == RegenerationPath::kAvx2;
  }
  // Reached only for a value outside the enumerators.
  return false;
}

QovMersenneTwister::QovMersenneTwister() : path_(BestPath()) { SeedFromNumber(kDefaultSeed); }

void QovMersenneTwister::UsePath(RegenerationPath path) {
  path_ = PathAvailable(path) ? path : RegenerationPath::kPlain;
}

// Each word takes its upper 16 bits from x and its lower 16 from the next congruential step,
// advancing x twice per word; for x = 4357 the upper half is 0, the next x is 300933634, so
// words[0] = 300933634 >> 16 = 4591.
void QovMersenneTwister::NumberSeedWords(uint32_t x, uint32_t* words) {
  for (int i = 0; i < kStateWords; ++i) {
    words[i] = x & 0xFFFF0000u;
    x = 69069u * x + 1u;
    words[i] |= x >> 16;
    x = 69069u * x + 1u;
  }
}

void QovMersenneTwister::SeedFromNumber(uint32_t x) {
  NumberSeedWords(x, state_);
  Regenerate();
}

void QovMersenneTwister::SeedFromWords(const uint32_t* words, int count) {
  if (count < 1) {
    std::fill_n(state_, kStateWords, 0u);
  } else {
    // Words repeat cyclically: a count of 3 gives w0 w1 w2 w0 w1 w2 ..., and a count above 624
    // uses only the first 624.
    for (int i = 0; i < kStateWords; ++i) state_[i] = words[i % count];
  }
  Regenerate();
}

std::span<const uint32_t> QovMersenneTwister::NextWords(int max_words) {
  if (index_ >= kStateWords) Regenerate();
  // Hands out what is left of the batch, at most max_words and at least one: with index_ 620 and
  // max_words 16 the count is 4, and the next call regenerates.
  int count = std::clamp(kStateWords - index_, 1, std::max(max_words, 1));
  std::span<const uint32_t> words(output_ + index_, static_cast<size_t>(count));
  index_ += count;
  return words;
}

void QovMersenneTwister::Regenerate() {
  switch (path_) {
#if defined(KVX_CRYPTO_AVX2)
    case RegenerationPath::kAvx2:
      mt::RegenerateAvx2(state_, output_);
      break;
#endif
#if defined(KVX_CRYPTO_X86)
    case RegenerationPath::kSse2:
      mt::RegenerateSse2(state_, output_);
      break;
#endif
    default:
      mt::RegeneratePlain(state_, output_);
      break;
  }
  index_ = 0;
}

}  // namespace kvx
