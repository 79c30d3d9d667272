// Seeded benchmark inputs, so every run measures the same bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace kvx::bench {

inline std::vector<uint8_t> SeededBytes(uint32_t seed, size_t size) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// Words from a seeded vocabulary, frequent ones far more often, with punctuation and lines.
inline std::vector<uint8_t> TextLikeBytes(size_t size) {
  std::mt19937 gen(1);
  std::vector<std::string> words(4000);
  for (auto& w : words) {
    const int length = 2 + static_cast<int>(gen() % 8);
    for (int i = 0; i < length; ++i) w += static_cast<char>('a' + gen() % 26);
  }
  std::vector<uint8_t> text;
  while (text.size() < size) {
    const uint32_t r = gen();
    const std::string& w = words[(r % 4000) * (r % 4000) / 4000];  // skewed towards the front
    text.insert(text.end(), w.begin(), w.end());
    text.push_back(gen() % 12 == 0 ? '\n' : gen() % 9 == 0 ? ',' : ' ');
  }
  text.resize(size);
  return text;
}

// KVX_BENCH_TEXT names a file whose first `size` bytes stand in for the generated text.
inline std::vector<uint8_t> TextOrFileBytes(size_t size) {
  const char* path = std::getenv("KVX_BENCH_TEXT");
  if (path == nullptr) return TextLikeBytes(size);
  std::vector<uint8_t> data(size);
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size));
  if (file.gcount() != static_cast<std::streamsize>(size)) return TextLikeBytes(size);
  return data;
}

}  // namespace kvx::bench
