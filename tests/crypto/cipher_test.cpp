#include "crypto/qov_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "reference_mt.h"
#include "support/scratch_dir.h"

namespace kvx {
namespace {

using test::PathName;
using test::ReferenceMt;

constexpr size_t kBatchBytes = 624 / 8 * 4;  // keystream bytes one generator batch yields

// The keystream written out byte by byte: the XOR of the four bytes picks the rotation.
uint32_t RotateLeft(uint32_t x, uint32_t r) { return r == 0 ? x : (x << r) | (x >> (32 - r)); }
uint32_t ByteXorRotation(uint32_t t) { return (t ^ (t >> 8) ^ (t >> 16) ^ (t >> 24)) & 31u; }

uint32_t ReferenceKeystreamWord(const uint32_t g[8]) {
  return RotateLeft(g[0] ^ g[2], ByteXorRotation(g[1] ^ g[3])) ^
         RotateLeft(g[4] ^ g[6], ByteXorRotation(g[5] ^ g[7]));
}

std::vector<uint8_t> ReferenceKeystream(ReferenceMt generator, size_t size) {
  std::vector<uint8_t> bytes;
  while (bytes.size() < size) {
    uint32_t g[8];
    for (auto& w : g) w = generator.Next();
    uint32_t word = ReferenceKeystreamWord(g);
    for (int i = 0; i < 4 && bytes.size() < size; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }
  return bytes;
}

// The generator state a key string gives: byte i, as the word the sign extension makes of it,
// shifts into key word (i + 1) mod 624; the n + 1 key words repeat over the words of seed 4357.
ReferenceMt ReferenceKeyedGenerator(const std::string& key) {
  std::vector<uint32_t> key_words(624, 0);
  for (size_t i = 0; i < key.size(); ++i) {
    uint32_t byte = static_cast<uint8_t>(key[i]);
    uint32_t v = byte < 0x80 ? byte * 0x01010101u : 0xFFFFFF00u | byte;
    uint32_t& w = key_words[(i + 1) % 624];
    w = (w << 8) ^ v;
  }
  size_t period = std::min<size_t>(key.size() + 1, 624);
  ReferenceMt::State state = ReferenceMt::ClassicSeedState(4357);
  for (size_t i = 0; i < 624; ++i) state[i] ^= key_words[i % period];
  return ReferenceMt(state);
}

std::vector<uint8_t> Keystream(QovCipher& cipher, size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  cipher.Crypt(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

std::vector<uint8_t> KeyedKeystream(const std::string& key, size_t size) {
  QovCipher cipher;
  cipher.SeedFromKey(key);
  return Keystream(cipher, size);
}

std::string ByteString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct KeyCase {
  const char* name;
  std::string key;
};

std::vector<KeyCase> KeyCases() {
  return {
      {"Empty", ""},
      {"OneByte", "A"},
      {"DefaultWithMantle", "VelumOrchidSignetMantle"},
      {"HighBitBytes", std::string("\x80\xFF\x7F\x00\xC1 \xE9t\xE9", 9)},
      {"Length623", ByteString(test::RandomBytes(623, 623))},
      {"Length624", ByteString(test::RandomBytes(624, 624))},
      {"Length625", ByteString(test::RandomBytes(625, 625))},
      {"Length2000", ByteString(test::RandomBytes(2000, 2000))},
  };
}

class CipherPathTest : public ::testing::TestWithParam<RegenerationPath> {
 protected:
  void SetUp() override {
    if (!QovMersenneTwister::PathAvailable(GetParam())) GTEST_SKIP() << "processor lacks path";
  }
  // A cipher on the tested path keyed by key; the path is set before keying so that every
  // batch the keystream uses comes from it.
  QovCipher& Keyed(const std::string& key) {
    cipher_.UsePath(GetParam());
    cipher_.SeedFromKey(key);
    return cipher_;
  }
  QovCipher cipher_;
};

TEST_P(CipherPathTest, KeystreamMatchesReferenceForEveryKeyShape) {
  const size_t size = 7 * kBatchBytes + 3;
  for (const KeyCase& c : KeyCases()) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> expected = ReferenceKeystream(ReferenceKeyedGenerator(c.key), size);
    ASSERT_EQ(Keystream(Keyed(c.key), size), expected);
  }
}

// Pieces of random length, empty and negative ones included, must give the keystream of one
// call: the byte position carries over within a keystream word and across batches.
TEST_P(CipherPathTest, SplitCallsContinueTheKeystream) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::vector<uint8_t> data = test::RandomBytes(seed, 20000);
    std::vector<uint8_t> whole = data;
    Keyed("split").Crypt(whole.data(), static_cast<int64_t>(whole.size()));

    std::vector<uint8_t> pieces = data;
    QovCipher& cipher = Keyed("split");
    std::mt19937 lengths(seed);
    size_t done = 0;
    while (done < pieces.size()) {
      int64_t length = static_cast<int64_t>(lengths() % (seed % 2 ? 9 : 1300)) - 1;  // -1 is a no-op
      length = std::min<int64_t>(length, static_cast<int64_t>(pieces.size() - done));
      cipher.Crypt(pieces.data() + done, length);
      done += static_cast<size_t>(std::max<int64_t>(length, 0));
    }
    ASSERT_EQ(pieces, whole);
  }
}

TEST_P(CipherPathTest, CryptingTwiceRestoresTheData) {
  const uint32_t seed = 31337;
  std::vector<uint8_t> original = test::TextLikeBytes(seed, 100003);
  std::vector<uint8_t> data = original;
  Keyed("secret\xA7").Crypt(data.data(), static_cast<int64_t>(data.size()));
  ASSERT_NE(data, original) << "seed " << seed;
  Keyed("secret\xA7").Crypt(data.data(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(data, original) << "seed " << seed;
}

INSTANTIATE_TEST_SUITE_P(Paths, CipherPathTest,
                         ::testing::Values(RegenerationPath::kPlain, RegenerationPath::kSse2,
                                           RegenerationPath::kAvx2),
                         [](const auto& info) { return PathName(info.param); });

TEST(CipherKeyTest, EmptyKeyEqualsSeedingFrom4357) {
  QovCipher fresh;  // construction ends with ResetSeed
  QovCipher by_number;
  by_number.SeedFromNumber(4357);
  std::vector<uint8_t> empty_key = KeyedKeystream("", 3000);
  EXPECT_EQ(Keystream(fresh, 3000), empty_key);
  EXPECT_EQ(Keystream(by_number, 3000), empty_key);
}

// 0xC1 sign-extends to 0xFFFFFFC1 while 0x41 repeats to 0x41414141, so the two keys differ in
// more than the top bit of one byte. (Keys of one byte are no example: their key words repeat
// with period 2, and the keystream cancels such differences by XORing words two apart.)
TEST(CipherKeyTest, HighBitBytesAreSignExtended) {
  EXPECT_NE(KeyedKeystream("key\xC1", 64), KeyedKeystream("key\x41", 64));
  EXPECT_NE(KeyedKeystream(std::string("AB\x80", 3), 64), KeyedKeystream(std::string("AB\x00", 3), 64));
}

// Bytes beyond the 624th fold into words already set; none of them may be lost, including
// bytes 623 and 1247, which land in word 0. The generator uses only the top bit of state word 0,
// so the flipped bit is the one that sign extension spreads to the top.
TEST(CipherKeyTest, EveryByteOfALongKeyCounts) {
  const std::string key = ByteString(test::RandomBytes(1300, 1300));
  const std::vector<uint8_t> base = KeyedKeystream(key, 256);
  for (size_t position : {0, 622, 623, 624, 1247, 1248, 1299}) {
    std::string changed = key;
    changed[position] = static_cast<char>(changed[position] ^ 0x80);
    EXPECT_NE(KeyedKeystream(changed, 256), base) << "byte " << position;
  }
}

// Bytes 1..4 come from generator words 1..8 and byte 5 starts a word from words 9..16, also
// when the bytes are requested one at a time.
TEST(CipherLayoutTest, FourBytesPerKeystreamWordLeastSignificantFirst) {
  QovMersenneTwister generator;  // seeded from 4357, like a fresh cipher
  uint32_t g[16];
  for (auto& w : g) w = generator.Next();
  uint32_t first = ReferenceKeystreamWord(g);
  uint32_t second = ReferenceKeystreamWord(g + 8);
  uint8_t expected[8];
  for (int i = 0; i < 4; ++i) {
    expected[i] = static_cast<uint8_t>(first >> (8 * i));
    expected[4 + i] = static_cast<uint8_t>(second >> (8 * i));
  }
  QovCipher cipher;
  uint8_t bytes[8] = {};
  for (uint8_t& b : bytes) cipher.Crypt(&b, 1);
  EXPECT_TRUE(std::equal(bytes, bytes + 8, expected));
}

TEST(CipherLayoutTest, EmptyAndNegativeLengthsNeitherTouchNorAdvance) {
  QovCipher cipher;
  std::vector<uint8_t> bytes(16, 0x5A);
  cipher.Crypt(bytes.data(), 0);
  cipher.Crypt(bytes.data(), -1);
  cipher.Crypt(bytes.data(), INT64_MIN);
  EXPECT_EQ(bytes, std::vector<uint8_t>(16, 0x5A));
  QovCipher fresh;
  EXPECT_EQ(Keystream(cipher, 16), Keystream(fresh, 16));
}

// Every seeding restarts the keystream at the first byte of a word, even when the previous
// keystream stopped in the middle of one.
TEST(CipherLayoutTest, ReseedingRestartsMidWord) {
  const uint32_t words[3] = {0xDEADBEEF, 7, 0x80000000};
  struct Reseed {
    const char* name;
    void (*apply)(QovCipher&, const uint32_t*);
  };
  const Reseed reseeds[] = {
      {"SeedFromKey", [](QovCipher& c, const uint32_t*) { c.SeedFromKey("again"); }},
      {"SeedFromWords", [](QovCipher& c, const uint32_t* w) { c.SeedFromWords(w, 3); }},
      {"SeedFromNumber", [](QovCipher& c, const uint32_t*) { c.SeedFromNumber(99); }},
      {"ResetSeed", [](QovCipher& c, const uint32_t*) { c.ResetSeed(); }},
  };
  for (const Reseed& reseed : reseeds) {
    SCOPED_TRACE(reseed.name);
    QovCipher used, fresh;
    Keystream(used, 7);
    reseed.apply(used, words);
    reseed.apply(fresh, words);
    EXPECT_EQ(Keystream(used, 40), Keystream(fresh, 40));
  }
}

}  // namespace
}  // namespace kvx
