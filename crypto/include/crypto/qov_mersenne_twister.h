// MT19937, regenerating and tempering all 624 words at once. Three regeneration paths with
// identical results: a plain one, and SSE2 and AVX2 ones chosen once when the processor
// offers them (x86 only).
#pragma once

#include <cstdint>
#include <span>

namespace kvx {

enum class RegenerationPath { kPlain, kSse2, kAvx2 };

class QovMersenneTwister {
 public:
  static constexpr int kStateWords = 624;

  QovMersenneTwister();  // picks the fastest path, seeds from 4357
  virtual ~QovMersenneTwister() = default;

  // The 624 words that seeding from the number x puts into the state before regeneration
  // (the initialisation with the multiplier 69069).
  static void NumberSeedWords(uint32_t x, uint32_t* words);

  void SeedFromNumber(uint32_t x);
  // state[i] = words[i mod count]; a count below 1 seeds an all-zero state.
  void SeedFromWords(const uint32_t* words, int count);

  uint32_t Next() {
    if (index_ >= kStateWords) Regenerate();
    return output_[index_++];
  }
  // Bulk form of Next(): hands out up to max_words consecutive words of the current batch
  // (regenerating first when it is used up), never fewer than one.
  std::span<const uint32_t> NextWords(int max_words);

  // The fastest path this processor offers; found once per process.
  static RegenerationPath BestPath();
  static bool PathAvailable(RegenerationPath path);
  // For tests and benchmarks: a path the processor lacks falls back to the plain one.
  void UsePath(RegenerationPath path);
  RegenerationPath Path() const { return path_; }

 private:
  void Regenerate();

  uint32_t state_[kStateWords + 1];  // the spare word holds the new state[0] during regeneration
  uint32_t output_[kStateWords];
  int index_ = kStateWords;
  RegenerationPath path_ = RegenerationPath::kPlain;
};

}  // namespace kvx
