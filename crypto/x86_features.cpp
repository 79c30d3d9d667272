/*
 * Asks the running processor, through GCC builtins, whether it offers SSE2 or AVX2.
 */
#include "x86_features.h"

namespace kvx::cpu {

#ifdef KVX_CRYPTO_X86
bool OffersSse2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
}
#endif

#ifdef KVX_CRYPTO_AVX2
bool OffersAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace kvx::cpu
