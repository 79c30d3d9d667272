// The archive cipher: an MT19937 keystream keyed by a key string, XORed into the data.
// Encryption and decryption are the same operation; the keystream continues across calls.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/qov_mersenne_twister.h"

namespace kvx {

class QovCipher {
 public:
  QovCipher();  // ends seeded from the number 4357
  virtual ~QovCipher() = default;

  // Key bytes are read as signed 8-bit numbers; the key may hold any bytes, zeros included.
  virtual void SeedFromKey(const std::string& key);
  virtual void SeedFromWords(const uint32_t* words, int count);
  virtual void SeedFromNumber(uint32_t number);
  virtual void ResetSeed();
  virtual void Crypt(uint8_t* buffer, int64_t length);  // a length <= 0 does nothing

  // For tests and benchmarks: the generator's regeneration path, which also picks the
  // keystream kernel.
  void UsePath(RegenerationPath path) { generator_.UsePath(path); }
  RegenerationPath Path() const { return generator_.Path(); }

 private:
  uint32_t NextKeystreamWord();
  void XorWholeWords(uint8_t* data, int64_t words);

  uint32_t byte_counter_ = 0;  // keystream bytes delivered since the last seeding
  uint32_t keystream_word_ = 0;
  QovMersenneTwister generator_;
};

}  // namespace kvx
