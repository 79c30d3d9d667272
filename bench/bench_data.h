// Seeded benchmark inputs, so every run measures the same bytes.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace kvx::bench {

inline std::vector<uint8_t> SeededBytes(uint32_t seed, size_t size) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

}  // namespace kvx::bench
