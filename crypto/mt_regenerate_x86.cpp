// The SIMD regeneration paths: the shared kernel instantiated on 4-word (SSE2) and 8-word
// (AVX2) vectors inside functions compiled for those instruction sets, so the rest of the
// library stays runnable on any x86 processor.
#include "mt_regenerate.h"

#ifdef KVX_CRYPTO_X86

namespace kvx::mt {
namespace {

using Words4 = uint32_t __attribute__((vector_size(16)));
using Words8 = uint32_t __attribute__((vector_size(32)));

}  // namespace

// 32-bit callers may enter with a 4-byte aligned stack; realign it for the 16-byte spills.
#if defined(__i386__)
#define KVX_REALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define KVX_REALIGN_STACK
#endif

__attribute__((target("sse2"))) KVX_REALIGN_STACK void RegenerateSse2(uint32_t* state,
                                                                      uint32_t* output) {
  RegenerateWith<Words4>(state, output);
}

#ifdef KVX_CRYPTO_AVX2
__attribute__((target("avx2"))) void RegenerateAvx2(uint32_t* state, uint32_t* output) {
  RegenerateWith<Words8>(state, output);
}
#endif

}  // namespace kvx::mt

#endif  // KVX_CRYPTO_X86
