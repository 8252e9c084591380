// Run-time choice of the vector code paths, read once from the processor query.
#pragma once

#include <cpuid.h>

#include "platform/ipp/cpu.h"

namespace platform::ipp::detail {

inline bool hasSsse3() {
  static const bool has = (GetCpuFeatures() & CpuSSSE3) != 0;
  return has;
}

inline bool hasAvx2() {
  static const bool has = HasAvx2();
  return has;
}

// The target of the AVX-512 paths, the extensions hasAvx512() checks.
#define ZO_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// GCC 12's 512-bit intrinsics start from deliberately undefined registers and warn of them: the
// AVX-512 code of a file stands between these two.
#if defined(__GNUC__) && !defined(__clang__)
#define ZO_AVX512_BEGIN                                                                      \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"") \
      _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#define ZO_AVX512_END _Pragma("GCC diagnostic pop")
#else
#define ZO_AVX512_BEGIN
#define ZO_AVX512_END
#endif

inline bool hasAvx512() {
  static const bool has = HasAvx512();
  return has;
}

// True on processors that run each 32-byte vector operation as two 16-byte halves (the first
// two generations of AMD family 17h): arithmetic-heavy loops are faster in 16-byte vectors there.
inline bool splitsWideVectors() {
  static const bool splits = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return false;
    const bool amd = b == 0x68747541u && d == 0x69746e65u && c == 0x444d4163u;  // "AuthenticAMD"
    if (!amd || !__get_cpuid(1, &a, &b, &c, &d)) return false;
    const unsigned family = ((a >> 8) & 0xFu) + ((a >> 20) & 0xFFu);
    const unsigned model = ((a >> 4) & 0xFu) | ((a >> 12) & 0xF0u);
    return family == 0x17 && model < 0x30;
  }();
  return splits;
}

}  // namespace platform::ipp::detail
