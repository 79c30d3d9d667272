#include "io/qov_crc32.h"

#include <cstddef>

#include "io/little_endian.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KVX_CRC32_FOLDING 1
#endif

namespace kvx {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;  // reflected 0x04C11DB7

// All update paths work on the register (the CRC before its final inversion).
using RegisterUpdate = uint32_t (*)(const uint8_t* data, size_t length, uint32_t reg);

uint32_t SlicedRegister(const uint8_t* data, size_t length, uint32_t reg);

// Matrix over GF(2) acting on a 32-bit register: row j is the image of bit j.
using Matrix = uint32_t[32];

uint32_t Apply(const Matrix& matrix, uint32_t value) {
  uint32_t result = 0;
  for (int j = 0; value != 0; ++j, value >>= 1) {
    if (value & 1) result ^= matrix[j];
  }
  return result;
}

void Multiply(const Matrix& a, const Matrix& b, Matrix& product) {
  for (int i = 0; i < 32; ++i) product[i] = Apply(b, a[i]);
}

#ifdef KVX_CRC32_FOLDING

// Folding constants for the reflected polynomial: x^(512+32), x^(512-32), x^(128+32) and
// x^(128-32) modulo P, bit-reflected and shifted left by one.
constexpr long long kFold4Low = 0x154442bd4;
constexpr long long kFold4High = 0x1c6e41596;
constexpr long long kFold1Low = 0x1751997d0;
constexpr long long kFold1High = 0x0ccaa009e;
constexpr size_t kFoldMinimum = 256;  // below this the table path is as fast

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i value, __m128i constants,
                                                              __m128i next) {
  __m128i low = _mm_clmulepi64_si128(value, constants, 0x00);
  __m128i high = _mm_clmulepi64_si128(value, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Carry-less multiplication folds 64 bytes per step in four lanes, then one lane, down to a
// 128-bit value with the same remainder as the bytes it replaces; the table path finishes
// that value and the tail.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldedRegister(const uint8_t* data,
                                                                   size_t length, uint32_t reg) {
  if (length < kFoldMinimum) return SlicedRegister(data, length, reg);
  const __m128i fold4 = _mm_set_epi64x(kFold4High, kFold4Low);
  const __m128i fold1 = _mm_set_epi64x(kFold1High, kFold1Low);
  __m128i x0 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = Load(data + 16);
  __m128i x2 = Load(data + 32);
  __m128i x3 = Load(data + 48);
  data += 64;
  length -= 64;
  for (; length >= 64; data += 64, length -= 64) {
    x0 = Fold(x0, fold4, Load(data));
    x1 = Fold(x1, fold4, Load(data + 16));
    x2 = Fold(x2, fold4, Load(data + 32));
    x3 = Fold(x3, fold4, Load(data + 48));
  }
  x0 = Fold(x0, fold1, x1);
  x0 = Fold(x0, fold1, x2);
  x0 = Fold(x0, fold1, x3);
  for (; length >= 16; data += 16, length -= 16) x0 = Fold(x0, fold1, Load(data));
  alignas(16) uint8_t folded[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(folded), x0);
  return SlicedRegister(data, length, SlicedRegister(folded, 16, 0));
}

#endif  // KVX_CRC32_FOLDING

struct Crc32Tables {
  // slice[0] is the byte table; slice[k][b] is the register change of byte b followed by k
  // zero bytes, so eight bytes are done with eight lookups and no carried dependency.
  uint32_t slice[8][256];
  // combine[k] advances a register over 2^k zero bytes.
  Matrix combine[64];
  RegisterUpdate update = SlicedRegister;

  Crc32Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t v = i;
      for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ kPolynomial : v >> 1;
      slice[0][i] = v;
    }
    for (int k = 1; k < 8; ++k) {
      for (int i = 0; i < 256; ++i) {
        uint32_t previous = slice[k - 1][i];
        slice[k][i] = (previous >> 8) ^ slice[0][previous & 0xFF];
      }
    }

    Matrix one_bit, two_bits, four_bits;
    one_bit[0] = kPolynomial;
    for (int n = 1; n < 32; ++n) one_bit[n] = 1u << (n - 1);
    Multiply(one_bit, one_bit, two_bits);
    Multiply(two_bits, two_bits, four_bits);
    Multiply(four_bits, four_bits, combine[0]);
    for (int k = 1; k < 64; ++k) Multiply(combine[k - 1], combine[k - 1], combine[k]);

#ifdef KVX_CRC32_FOLDING
    __builtin_cpu_init();
    if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1")) update = FoldedRegister;
#endif
  }
};

// Built on first use; the language makes that initialisation thread-safe.
const Crc32Tables& Tables() {
  static const Crc32Tables tables;
  return tables;
}

uint32_t SlicedRegister(const uint8_t* data, size_t length, uint32_t reg) {
  const auto& t = Tables().slice;
  for (; length >= 8; data += 8, length -= 8) {
    uint32_t low = LoadLe32(data) ^ reg;
    uint32_t high = LoadLe32(data + 4);
    reg = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  for (; length > 0; ++data, --length) reg = (reg >> 8) ^ t[0][(reg ^ *data) & 0xFF];
  return reg;
}

}  // namespace

QovCrc32::QovCrc32() { Tables(); }

uint32_t QovCrc32::Update(const void* data, uint32_t length, uint32_t crc) const {
  if (length == 0) return crc;
  return ~Tables().update(static_cast<const uint8_t*>(data), length, ~crc);
}

uint32_t QovCrc32::Compute(const void* data, uint32_t length) const { return Update(data, length, 0); }

uint32_t QovCrc32::Combine(uint32_t crc1, uint64_t /*length1*/, uint32_t crc2, uint64_t length2) const {
  const Crc32Tables& tables = Tables();
  uint32_t reg = crc1;
  for (int k = 0; k < 64; ++k) {
    if ((length2 >> k) & 1) reg = Apply(tables.combine[k], reg);
  }
  return reg ^ crc2;
}

uint32_t Crc32Bytewise(const void* data, uint32_t length, uint32_t crc) {
  const auto& table = Tables().slice[0];
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t reg = ~crc;
  for (uint32_t i = 0; i < length; ++i) reg = (reg >> 8) ^ table[(reg ^ bytes[i]) & 0xFF];
  return ~reg;
}

uint32_t Crc32Sliced(const void* data, uint32_t length, uint32_t crc) {
  return ~SlicedRegister(static_cast<const uint8_t*>(data), length, ~crc);
}

}  // namespace kvx
