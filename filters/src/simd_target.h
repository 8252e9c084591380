// Code compiled for one instruction-set extension, chosen at run time by the caller:
//   ZO_SIMD_TARGET_BEGIN("avx2") ... ZO_SIMD_TARGET_END
// GCC's target pragma, which clang ignores (its intrinsics then fail to compile), or clang's
// attribute pragma, which gives every function in between the same target attribute.
#pragma once

#define ZO_SIMD_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define ZO_SIMD_TARGET_BEGIN(isa) \
  ZO_SIMD_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define ZO_SIMD_TARGET_END ZO_SIMD_PRAGMA(clang attribute pop)
#else
#define ZO_SIMD_TARGET_BEGIN(isa) ZO_SIMD_PRAGMA(GCC push_options) ZO_SIMD_PRAGMA(GCC target(isa))
#define ZO_SIMD_TARGET_END ZO_SIMD_PRAGMA(GCC pop_options)
#endif
