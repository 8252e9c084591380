// A table of 256 bytes looked up 32 samples at a time with AVX2 byte shuffles: the vector core of
// the 8-bit LUT, for kernels that look their samples up while they are still in registers. Both
// functions need a processor with AVX2 (platform::ipp::HasAvx2); callers compile their own vector
// code for that target.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace platform::ipp {

// The low seven bits of a sample pick a row of 16 entries (bits 4-6) and an entry in it (bits 0-3),
// in each half of the table; bit 7 chooses the half. Each half's rows are kept as differences of
// neighbours, so that the XOR of rows 0..k is row k: with the index lowered by 16 per row, the rows
// up to the sample's own see an index below 128 and add their entry, the later ones see an index
// with bit 7 set and add nothing (a byte shuffle yields 0 there).
struct ByteTableAvx2 {
  __m256i low[8], high[8];
};

__attribute__((target("avx2"))) inline void PrepareByteTableAvx2(const std::uint8_t* table, ByteTableAvx2* t) {
  for (int h = 0; h < 8; ++h) {
    t->low[h] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * h)));
    t->high[h] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 128 + 16 * h)));
  }
  for (int h = 7; h > 0; --h) {
    t->low[h] = _mm256_xor_si256(t->low[h], t->low[h - 1]);
    t->high[h] = _mm256_xor_si256(t->high[h], t->high[h - 1]);
  }
}

// The table's entries of the 32 samples of v.
__attribute__((target("avx2"))) inline __m256i LookUpAvx2(const ByteTableAvx2& t, __m256i v) {
  const __m256i row = _mm256_set1_epi8(16);
  __m256i index = _mm256_and_si256(v, _mm256_set1_epi8(0x7F));
  __m256i a = _mm256_shuffle_epi8(t.low[0], index), b = _mm256_shuffle_epi8(t.high[0], index);
  for (int h = 1; h < 8; ++h) {
    index = _mm256_sub_epi8(index, row);
    a = _mm256_xor_si256(a, _mm256_shuffle_epi8(t.low[h], index));
    b = _mm256_xor_si256(b, _mm256_shuffle_epi8(t.high[h], index));
  }
  return _mm256_blendv_epi8(a, b, v);
}

}  // namespace platform::ipp
