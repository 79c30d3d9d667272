// The keystream: every eight generator words g1..g8 fold into one 32-bit keystream word,
// which enciphers four data bytes, least significant first.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "x86_features.h"

namespace kvx::keystream {

constexpr int kGeneratorWordsPerWord = 8;

// The rotation amount a word selects: its four bytes XORed together, low five bits.
inline int RotationOf(uint32_t t) {
  uint32_t u = t ^ (t >> 16);
  return static_cast<int>(((u >> 8) ^ u) & 31u);
}

inline uint32_t KeystreamWord(const uint32_t* g) {
  return std::rotl(g[0] ^ g[2], RotationOf(g[1] ^ g[3])) ^
         std::rotl(g[4] ^ g[6], RotationOf(g[5] ^ g[7]));
}

// XORs the four bytes at data with word, least significant byte first.
inline void XorWord(uint8_t* data, uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t bytes;
    std::memcpy(&bytes, data, 4);
    bytes ^= word;
    std::memcpy(data, &bytes, 4);
  } else {
    for (int i = 0; i < 4; ++i) data[i] ^= static_cast<uint8_t>(word >> (8 * i));
  }
}

// Enciphers 4 * words bytes at data with the keystream words made from
// 8 * words generator words.
inline void XorKeystreamPlain(const uint32_t* generator_words, size_t words, uint8_t* data) {
  for (size_t i = 0; i < words; ++i) {
    XorWord(data + 4 * i, KeystreamWord(generator_words + kGeneratorWordsPerWord * i));
  }
}

#ifdef KVX_CRYPTO_AVX2
// Same result as XorKeystreamPlain; for processors with AVX2 only.
void XorKeystreamAvx2(const uint32_t* generator_words, size_t words, uint8_t* data);
#endif

}  // namespace kvx::keystream
