// Eight keystream words at a time. The 64 generator words of eight keystream words are
// regrouped with in-lane unpacks so that one vector holds g1^g3 (low half) and g5^g7 (high
// half) of four keystream words and another the matching g2^g4 and g6^g8; the variable shifts
// then rotate all of them at once.
#include "keystream.h"

#ifdef KVX_CRYPTO_AVX2

#include <immintrin.h>

namespace kvx::keystream {
namespace {

// For keystream words q..q+3 at p (32 generator words): sets x to [a0..a3 | c0..c3] and y to
// [b0..b3 | d0..d3] with a = g1^g3, b = g2^g4, c = g5^g7, d = g6^g8.
__attribute__((target("avx2"))) inline void Regroup(const uint32_t* p, __m256i& x, __m256i& y) {
  const __m256i* groups = reinterpret_cast<const __m256i*>(p);  // one keystream word each
  __m256i v0 = _mm256_loadu_si256(groups), v1 = _mm256_loadu_si256(groups + 1);
  __m256i v2 = _mm256_loadu_si256(groups + 2), v3 = _mm256_loadu_si256(groups + 3);
  // [g1 g1' g2 g2' | g5 g5' g6 g6'] ^ [g3 g3' g4 g4' | g7 g7' g8 g8'] of words 0 and 1.
  __m256i w01 = _mm256_xor_si256(_mm256_unpacklo_epi32(v0, v1), _mm256_unpackhi_epi32(v0, v1));
  __m256i w23 = _mm256_xor_si256(_mm256_unpacklo_epi32(v2, v3), _mm256_unpackhi_epi32(v2, v3));
  x = _mm256_unpacklo_epi64(w01, w23);
  y = _mm256_unpackhi_epi64(w01, w23);
}

// rotl(x, RotationOf(y)) in every lane; a rotation by 0 shifts right by 32, which gives 0.
__attribute__((target("avx2"))) inline __m256i RotateBySelected(__m256i x, __m256i y) {
  __m256i u = _mm256_xor_si256(y, _mm256_srli_epi32(y, 16));
  __m256i r = _mm256_and_si256(_mm256_xor_si256(u, _mm256_srli_epi32(u, 8)), _mm256_set1_epi32(31));
  __m256i left = _mm256_sllv_epi32(x, r);
  __m256i right = _mm256_srlv_epi32(x, _mm256_sub_epi32(_mm256_set1_epi32(32), r));
  return _mm256_or_si256(left, right);
}

}  // namespace

__attribute__((target("avx2"))) void XorKeystreamAvx2(const uint32_t* generator_words,
                                                      size_t words, uint8_t* data) {
  size_t i = 0;
  for (; i + 8 <= words; i += 8) {
    const uint32_t* g = generator_words + kGeneratorWordsPerWord * i;
    __m256i x0, y0, x1, y1;
    Regroup(g, x0, y0);
    Regroup(g + 4 * kGeneratorWordsPerWord, x1, y1);
    __m256i r0 = RotateBySelected(x0, y0);  // [rot a | rot c] of words 0..3
    __m256i r1 = RotateBySelected(x1, y1);  // the same for words 4..7
    __m256i stream = _mm256_xor_si256(_mm256_permute2x128_si256(r0, r1, 0x20),
                                      _mm256_permute2x128_si256(r0, r1, 0x31));
    __m256i* out = reinterpret_cast<__m256i*>(data + 4 * i);
    _mm256_storeu_si256(out, _mm256_xor_si256(_mm256_loadu_si256(out), stream));
  }
  XorKeystreamPlain(generator_words + kGeneratorWordsPerWord * i, words - i, data + 4 * i);
}

}  // namespace kvx::keystream

#endif  // KVX_CRYPTO_AVX2
