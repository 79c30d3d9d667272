// Which SIMD code this build contains, and what the processor running it offers.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KVX_CRYPTO_X86 1
// GCC keeps the stack only 16-byte aligned on Windows targets yet may spill 32-byte registers
// with aligned moves there, so the AVX2 code is built for other x86 systems only.
#if !defined(_WIN32)
#define KVX_CRYPTO_AVX2 1
#endif
#endif

namespace kvx::cpu {

#ifdef KVX_CRYPTO_X86
bool OffersSse2();
#endif
#ifdef KVX_CRYPTO_AVX2
bool OffersAvx2();  // also checks that the system saves the 256-bit registers
#endif

}  // namespace kvx::cpu
