// Any fixed byte permutation of a 48-byte block, from three 16-byte byte shuffles per output.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace platform::ipp::detail {

inline constexpr int kPermuteBlock = 48;

struct Permute48 {
  __m128i m[3][3];  // m[o][i]: the bytes of input register i that land in output register o

  // Output byte j takes input byte from[j].
  explicit Permute48(const std::uint8_t (&from)[kPermuteBlock]) {
    alignas(16) std::uint8_t bytes[16];
    for (int o = 0; o < 3; ++o)
      for (int i = 0; i < 3; ++i) {
        for (int t = 0; t < 16; ++t) {
          const int f = from[16 * o + t];
          bytes[t] = static_cast<std::uint8_t>(f / 16 == i ? f % 16 : 0x80);
        }
        m[o][i] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
      }
  }
};

struct Block48 {
  __m128i v[3];
};

__attribute__((target("ssse3"))) inline Block48 load48(const std::uint8_t* p) {
  Block48 b;
  for (int i = 0; i < 3; ++i) b.v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
  return b;
}

__attribute__((target("ssse3"))) inline void storePermuted48(std::uint8_t* p, const Block48& in,
                                                             const Permute48& k) {
  for (int o = 0; o < 3; ++o) {
    __m128i v = _mm_shuffle_epi8(in.v[0], k.m[o][0]);
    v = _mm_or_si128(v, _mm_shuffle_epi8(in.v[1], k.m[o][1]));
    v = _mm_or_si128(v, _mm_shuffle_epi8(in.v[2], k.m[o][2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * o), v);
  }
}

__attribute__((target("ssse3"))) inline Block48 permute48(const Block48& in, const Permute48& k) {
  Block48 out;
  for (int o = 0; o < 3; ++o) {
    __m128i v = _mm_shuffle_epi8(in.v[0], k.m[o][0]);
    v = _mm_or_si128(v, _mm_shuffle_epi8(in.v[1], k.m[o][1]));
    out.v[o] = _mm_or_si128(v, _mm_shuffle_epi8(in.v[2], k.m[o][2]));
  }
  return out;
}

// Output byte j of 16 three-byte pixels in planar order (plane j / 16, pixel j % 16).
inline std::uint8_t planarFrom(int j) { return static_cast<std::uint8_t>(3 * (j % 16) + j / 16); }

// The permutation that splits 16 three-byte pixels into three 16-byte planes.
inline const Permute48& deinterleave48() {
  static const Permute48 k = [] {
    std::uint8_t from[kPermuteBlock];
    for (int j = 0; j < kPermuteBlock; ++j) from[j] = planarFrom(j);
    return Permute48(from);
  }();
  return k;
}

}  // namespace platform::ipp::detail
