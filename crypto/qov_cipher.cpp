#include "crypto/qov_cipher.h"

#include <algorithm>
#include <array>

#include "keystream.h"

namespace kvx {

namespace {

constexpr int kStateWords = QovMersenneTwister::kStateWords;
constexpr uint32_t kDefaultSeed = 4357;

// The word a key byte contributes: the byte sign-extended to 32 bits, then its low byte
// repeated upwards (0x41 -> 0x41414141, 0xC1 -> 0xFFFFFFC1).
uint32_t KeyByteWord(char byte) {
  uint32_t b = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte)));
  uint32_t t = b | (b << 8);
  return t | (t << 16);
}

}  // namespace

QovCipher::QovCipher() { ResetSeed(); }

// Byte i of the key goes to word (i + 1) mod 624, so word 0 stays zero for keys shorter than
// 624 bytes and the key words repeat with period n + 1 over the state. They are XORed into the
// words that seeding from 4357 would give, so the empty key equals ResetSeed().
void QovCipher::SeedFromKey(const std::string& key) {
  std::array<uint32_t, kStateWords> key_words{};
  for (size_t i = 0; i < key.size(); ++i) {
    uint32_t& w = key_words[(i + 1) % kStateWords];
    w = KeyByteWord(key[i]) ^ (w << 8);
  }
  size_t period = std::min(key.size() + 1, static_cast<size_t>(kStateWords));

  std::array<uint32_t, kStateWords> seed;
  QovMersenneTwister::NumberSeedWords(kDefaultSeed, seed.data());
  for (int i = 0; i < kStateWords; ++i) seed[i] ^= key_words[i % period];
  SeedFromWords(seed.data(), kStateWords);
}

void QovCipher::SeedFromWords(const uint32_t* words, int count) {
  byte_counter_ = 0;
  generator_.SeedFromWords(words, count);
}

void QovCipher::SeedFromNumber(uint32_t number) {
  byte_counter_ = 0;
  generator_.SeedFromNumber(number);
}

void QovCipher::ResetSeed() { SeedFromNumber(kDefaultSeed); }

uint32_t QovCipher::NextKeystreamWord() {
  uint32_t g[keystream::kGeneratorWordsPerWord];
  for (uint32_t& word : g) word = generator_.Next();
  return keystream::KeystreamWord(g);
}

// Takes the generator's words straight from its output batch. The keystream only ever
// consumes whole groups of eight and a batch holds 78 of them, so groups never straddle two
// batches.
void QovCipher::XorWholeWords(uint8_t* data, int64_t words) {
  constexpr int kWordsPerBatch = kStateWords / keystream::kGeneratorWordsPerWord;
  static_assert(kStateWords % keystream::kGeneratorWordsPerWord == 0);
  while (words > 0) {
    int wanted = static_cast<int>(std::min<int64_t>(words, kWordsPerBatch));
    std::span<const uint32_t> g = generator_.NextWords(wanted * keystream::kGeneratorWordsPerWord);
    size_t got = g.size() / keystream::kGeneratorWordsPerWord;
#ifdef KVX_CRYPTO_AVX2
    if (generator_.Path() == RegenerationPath::kAvx2) {
      keystream::XorKeystreamAvx2(g.data(), got, data);
    } else
#endif
    {
      keystream::XorKeystreamPlain(g.data(), got, data);
    }
    data += 4 * got;
    words -= static_cast<int64_t>(got);
  }
}

void QovCipher::Crypt(uint8_t* buffer, int64_t length) {
  if (length <= 0) return;
  uint8_t* end = buffer + length;
  auto xor_next_byte = [this](uint8_t& byte) {
    byte ^= static_cast<uint8_t>(keystream_word_ >> (8 * (byte_counter_ % 4)));
    ++byte_counter_;
  };
  // Finish the keystream word a previous call started.
  while (buffer < end && byte_counter_ % 4 != 0) xor_next_byte(*buffer++);
  int64_t whole_words = (end - buffer) / 4;
  XorWholeWords(buffer, whole_words);
  buffer += 4 * whole_words;
  byte_counter_ += static_cast<uint32_t>(4 * whole_words);
  // Start a new word for the last one to three bytes; the next call continues it.
  if (buffer < end) keystream_word_ = NextKeystreamWord();
  while (buffer < end) xor_next_byte(*buffer++);
}

}  // namespace kvx
