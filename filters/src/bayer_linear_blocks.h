// Vector blocks of the 8-bit bilinear estimates: 16 pixels (SSE2, SSSE3) or 32 pixels (AVX2) of
// one line with exactly the values of LinearEstimate, and the row kernels that store them as
// packed blue, green, red (3 or 4 bytes), with or without a gain table per colour.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "bayer_kernel_support.h"
#include "platform/ipp/byte_table_avx2.h"
#include "simd_target.h"

namespace zo::bayer {

// Byte index tables that interleave 16 blue, green and red bytes into 48 bytes.
struct InterleaveMasks {
  alignas(16) std::int8_t m[3][3][16];  // [output register][colour]
};

constexpr InterleaveMasks MakeInterleaveMasks() {
  InterleaveMasks t{};
  for (int q = 0; q < 3; ++q)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 16; ++i) {
        const int j = 16 * q + i;
        t.m[q][c][i] = std::int8_t(j % 3 == c ? j / 3 : -128);
      }
  return t;
}

inline constexpr InterleaveMasks kInterleave = MakeInterleaveMasks();

// Converts one line from column 1 on in blocks of n (16 or 32) columns and returns the first
// column left; a block at x reads columns x - 1 .. x + n and runs while x + n + 1 <= width.
// phase1 is the phase of column 1, step 3 or 4 bytes per pixel.
using LinearRowFn = int (*)(const Rows<std::uint8_t>& rows, std::uint8_t* out, int width, int phase1,
                            int step);

// The gain tables of blue, green and red in the shuffle form of the kit's 8-bit LUT; a table that
// leaves every value as it is (a gain of 1, usually green's) is not looked up.
struct GainTablesAvx2 {
  platform::ipp::ByteTableAvx2 b, g, r;
  bool keepB = false, keepG = false, keepR = false;
};

// A row kernel that looks each estimate up in its colour's table before it stores it; it converts
// only whole blocks of 32 columns.
using LinearGainRowFn = int (*)(const Rows<std::uint8_t>& rows, std::uint8_t* out, int width, int phase1, int step,
                                const GainTablesAvx2& tables);

// Neighbour sums of one pixel class (every second column) in 16-bit lanes.
struct Site128 {
  __m128i s, h2, v2, d4;
};

struct Bgr128 {
  __m128i b, g, r;
};

inline __m128i Lo128(__m128i v) { return _mm_and_si128(v, _mm_set1_epi16(0x00FF)); }
inline __m128i Hi128(__m128i v) { return _mm_srli_epi16(v, 8); }
inline __m128i At128(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Bytes of a at even and of b at odd positions (both hold 16-bit lanes of 0 .. 255).
inline __m128i Join128(__m128i a, __m128i b) { return _mm_or_si128(a, _mm_slli_epi16(b, 8)); }

template <bool kRedLine>
inline Bgr128 GreenSite128(const Site128& p) {
  const __m128i h = _mm_srli_epi16(p.h2, 1), v = _mm_srli_epi16(p.v2, 1);
  const __m128i g = _mm_srli_epi16(_mm_add_epi16(p.s, _mm_srli_epi16(p.d4, 2)), 1);
  return kRedLine ? Bgr128{v, g, h} : Bgr128{h, g, v};
}

template <bool kRedLine>
inline Bgr128 OtherSite128(const Site128& p) {
  const __m128i d = _mm_srli_epi16(p.d4, 2);
  const __m128i c = _mm_srli_epi16(_mm_add_epi16(p.h2, p.v2), 2);
  return kRedLine ? Bgr128{d, c, p.s} : Bgr128{p.s, c, d};
}

// Colours of columns x, x + 2, .. x + 14 (even) and x + 1, .. x + 15 (odd) in 16-bit lanes;
// column x is a green site when kGreenFirst.
template <bool kGreenFirst, bool kRedLine>
inline void Halves16(const Rows<std::uint8_t>& rows, int x, Bgr128& e, Bgr128& o) {
  // 16-bit lanes of l hold columns (x - 1 + 2k, x + 2k), those of m (x + 1 + 2k, x + 2 + 2k).
  const __m128i lc = At128(rows.cur + x - 1), mc = At128(rows.cur + x + 1);
  const __m128i lu = At128(rows.up + x - 1), mu = At128(rows.up + x + 1);
  const __m128i ld = At128(rows.dn + x - 1), md = At128(rows.dn + x + 1);
  const __m128i vlLo = _mm_add_epi16(Lo128(lu), Lo128(ld)), vlHi = _mm_add_epi16(Hi128(lu), Hi128(ld));
  const __m128i vmLo = _mm_add_epi16(Lo128(mu), Lo128(md)), vmHi = _mm_add_epi16(Hi128(mu), Hi128(md));
  const Site128 even{Hi128(lc), _mm_add_epi16(Lo128(lc), Lo128(mc)), vlHi, _mm_add_epi16(vlLo, vmLo)};
  const Site128 odd{Lo128(mc), _mm_add_epi16(Hi128(lc), Hi128(mc)), vmLo, _mm_add_epi16(vlHi, vmHi)};
  e = kGreenFirst ? GreenSite128<kRedLine>(even) : OtherSite128<kRedLine>(even);
  o = kGreenFirst ? OtherSite128<kRedLine>(odd) : GreenSite128<kRedLine>(odd);
}

// Colours of columns x .. x + 15 as bytes.
template <bool kGreenFirst, bool kRedLine>
inline Bgr128 Block16(const Rows<std::uint8_t>& rows, int x) {
  Bgr128 e, o;
  Halves16<kGreenFirst, kRedLine>(rows, x, e, o);
  return {Join128(e.b, o.b), Join128(e.g, o.g), Join128(e.r, o.r)};
}

// Four-byte pixels of 16 blue, green, red bytes; the fourth byte is 0.
inline void Pixels4x16(const Bgr128& c, __m128i (&px)[4]) {
  const __m128i z = _mm_setzero_si128();
  const __m128i bgLo = _mm_unpacklo_epi8(c.b, c.g), bgHi = _mm_unpackhi_epi8(c.b, c.g);
  const __m128i rLo = _mm_unpacklo_epi8(c.r, z), rHi = _mm_unpackhi_epi8(c.r, z);
  px[0] = _mm_unpacklo_epi16(bgLo, rLo);
  px[1] = _mm_unpackhi_epi16(bgLo, rLo);
  px[2] = _mm_unpacklo_epi16(bgHi, rHi);
  px[3] = _mm_unpackhi_epi16(bgHi, rHi);
}

// Four-byte pixels; the fourth byte keeps what the destination held.
inline void Store4x16(std::uint8_t* p, const Bgr128& c) {
  const __m128i keep = _mm_set1_epi32(int(0xFF000000u));
  __m128i px[4];
  Pixels4x16(c, px);
  for (int i = 0; i < 4; ++i) {
    __m128i* d = reinterpret_cast<__m128i*>(p + 16 * i);
    _mm_storeu_si128(d, _mm_or_si128(px[i], _mm_and_si128(_mm_loadu_si128(d), keep)));
  }
}

ZO_SIMD_TARGET_BEGIN("ssse3")

inline __m128i Mask128(int q, int colour) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.m[q][colour]));
}

inline __m128i Interleave128(const Bgr128& c, int q) {
  return _mm_or_si128(
      _mm_or_si128(_mm_shuffle_epi8(c.b, Mask128(q, 0)), _mm_shuffle_epi8(c.g, Mask128(q, 1))),
      _mm_shuffle_epi8(c.r, Mask128(q, 2)));
}

inline void Store3x16(std::uint8_t* p, const Bgr128& c) {
  for (int q = 0; q < 3; ++q) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * q), Interleave128(c, q));
}

template <bool kGreenFirst, bool kRedLine, int kStep>
int Row16(const Rows<std::uint8_t>& rows, std::uint8_t* out, int width) {
  int x = 1;
  for (; x + 17 <= width; x += 16) {
    const Bgr128 c = Block16<kGreenFirst, kRedLine>(rows, x);
    if constexpr (kStep == 3)
      Store3x16(out + 3 * x, c);
    else
      Store4x16(out + 4 * x, c);
  }
  return x;
}

ZO_SIMD_TARGET_END

ZO_SIMD_TARGET_BEGIN("avx2")

struct Site256 {
  __m256i s, h2, v2, d4;
};

struct Bgr256 {
  __m256i b, g, r;
};

inline __m256i Lo256(__m256i v) { return _mm256_and_si256(v, _mm256_set1_epi16(0x00FF)); }
inline __m256i Hi256(__m256i v) { return _mm256_srli_epi16(v, 8); }
inline __m256i At256(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline __m256i Join256(__m256i a, __m256i b) { return _mm256_or_si256(a, _mm256_slli_epi16(b, 8)); }
inline __m256i Mask256(int q, int colour) { return _mm256_broadcastsi128_si256(Mask128(q, colour)); }

template <bool kRedLine>
inline Bgr256 GreenSite256(const Site256& p) {
  const __m256i h = _mm256_srli_epi16(p.h2, 1), v = _mm256_srli_epi16(p.v2, 1);
  const __m256i g = _mm256_srli_epi16(_mm256_add_epi16(p.s, _mm256_srli_epi16(p.d4, 2)), 1);
  return kRedLine ? Bgr256{v, g, h} : Bgr256{h, g, v};
}

template <bool kRedLine>
inline Bgr256 OtherSite256(const Site256& p) {
  const __m256i d = _mm256_srli_epi16(p.d4, 2);
  const __m256i c = _mm256_srli_epi16(_mm256_add_epi16(p.h2, p.v2), 2);
  return kRedLine ? Bgr256{d, c, p.s} : Bgr256{p.s, c, d};
}

// Colours of the even and odd columns of x .. x + 31 in 16-bit lanes; each 128-bit half holds
// 16 consecutive columns.
template <bool kGreenFirst, bool kRedLine>
inline void Halves32(const Rows<std::uint8_t>& rows, int x, Bgr256& e, Bgr256& o) {
  const __m256i lc = At256(rows.cur + x - 1), mc = At256(rows.cur + x + 1);
  const __m256i lu = At256(rows.up + x - 1), mu = At256(rows.up + x + 1);
  const __m256i ld = At256(rows.dn + x - 1), md = At256(rows.dn + x + 1);
  const __m256i vlLo = _mm256_add_epi16(Lo256(lu), Lo256(ld)), vlHi = _mm256_add_epi16(Hi256(lu), Hi256(ld));
  const __m256i vmLo = _mm256_add_epi16(Lo256(mu), Lo256(md)), vmHi = _mm256_add_epi16(Hi256(mu), Hi256(md));
  const Site256 even{Hi256(lc), _mm256_add_epi16(Lo256(lc), Lo256(mc)), vlHi, _mm256_add_epi16(vlLo, vmLo)};
  const Site256 odd{Lo256(mc), _mm256_add_epi16(Hi256(lc), Hi256(mc)), vmLo, _mm256_add_epi16(vlHi, vmHi)};
  e = kGreenFirst ? GreenSite256<kRedLine>(even) : OtherSite256<kRedLine>(even);
  o = kGreenFirst ? OtherSite256<kRedLine>(odd) : GreenSite256<kRedLine>(odd);
}

// Colours of columns x .. x + 31 as bytes.
template <bool kGreenFirst, bool kRedLine>
inline Bgr256 Block32(const Rows<std::uint8_t>& rows, int x) {
  Bgr256 e, o;
  Halves32<kGreenFirst, kRedLine>(rows, x, e, o);
  return {Join256(e.b, o.b), Join256(e.g, o.g), Join256(e.r, o.r)};
}

inline __m256i Interleave256(const Bgr256& c, int q) {
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_shuffle_epi8(c.b, Mask256(q, 0)), _mm256_shuffle_epi8(c.g, Mask256(q, 1))),
      _mm256_shuffle_epi8(c.r, Mask256(q, 2)));
}

inline void Store3x32(std::uint8_t* p, const Bgr256& c) {
  const __m256i o0 = Interleave256(c, 0), o1 = Interleave256(c, 1), o2 = Interleave256(c, 2);
  __m256i* d = reinterpret_cast<__m256i*>(p);
  _mm256_storeu_si256(d, _mm256_permute2x128_si256(o0, o1, 0x20));
  _mm256_storeu_si256(d + 1, _mm256_permute2x128_si256(o2, o0, 0x30));
  _mm256_storeu_si256(d + 2, _mm256_permute2x128_si256(o1, o2, 0x31));
}

// Four-byte pixels of columns x .. x + 31 in column order; the fourth byte is 0.
inline void Pixels4x32(const Bgr256& c, __m256i (&px)[4]) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i bgLo = _mm256_unpacklo_epi8(c.b, c.g), bgHi = _mm256_unpackhi_epi8(c.b, c.g);
  const __m256i rLo = _mm256_unpacklo_epi8(c.r, z), rHi = _mm256_unpackhi_epi8(c.r, z);
  const __m256i p0 = _mm256_unpacklo_epi16(bgLo, rLo), p1 = _mm256_unpackhi_epi16(bgLo, rLo);
  const __m256i p2 = _mm256_unpacklo_epi16(bgHi, rHi), p3 = _mm256_unpackhi_epi16(bgHi, rHi);
  px[0] = _mm256_permute2x128_si256(p0, p1, 0x20);
  px[1] = _mm256_permute2x128_si256(p2, p3, 0x20);
  px[2] = _mm256_permute2x128_si256(p0, p1, 0x31);
  px[3] = _mm256_permute2x128_si256(p2, p3, 0x31);
}

inline void Store4x32(std::uint8_t* p, const Bgr256& c) {
  const __m256i keep = _mm256_set1_epi32(int(0xFF000000u));
  __m256i px[4];
  Pixels4x32(c, px);
  for (int i = 0; i < 4; ++i) {
    __m256i* d = reinterpret_cast<__m256i*>(p) + i;
    _mm256_storeu_si256(d, _mm256_or_si256(px[i], _mm256_and_si256(_mm256_loadu_si256(d), keep)));
  }
}

template <bool kGreenFirst, bool kRedLine, int kStep>
int Row32(const Rows<std::uint8_t>& rows, std::uint8_t* out, int width) {
  int x = 1;
  for (; x + 33 <= width; x += 32) {
    const Bgr256 c = Block32<kGreenFirst, kRedLine>(rows, x);
    if constexpr (kStep == 3)
      Store3x32(out + 3 * x, c);
    else
      Store4x32(out + 4 * x, c);
  }
  if (x + 17 <= width) {
    const Bgr128 c = Block16<kGreenFirst, kRedLine>(rows, x);
    if constexpr (kStep == 3)
      Store3x16(out + 3 * x, c);
    else
      Store4x16(out + 4 * x, c);
    x += 16;
  }
  return x;
}

// The estimates of 32 columns through the gain tables, while they are still in registers.
template <bool kGreenFirst, bool kRedLine, int kStep>
int GainRow32(const Rows<std::uint8_t>& rows, std::uint8_t* out, int width, const GainTablesAvx2& t) {
  int x = 1;
  for (; x + 33 <= width; x += 32) {
    const Bgr256 e = Block32<kGreenFirst, kRedLine>(rows, x);
    const Bgr256 c{t.keepB ? e.b : platform::ipp::LookUpAvx2(t.b, e.b),
                   t.keepG ? e.g : platform::ipp::LookUpAvx2(t.g, e.g),
                   t.keepR ? e.r : platform::ipp::LookUpAvx2(t.r, e.r)};
    if constexpr (kStep == 3)
      Store3x32(out + 3 * x, c);
    else
      Store4x32(out + 4 * x, c);
  }
  return x;
}

ZO_SIMD_TARGET_END

// Picks the row template of a line: phase1 is the phase of column 1; extra goes to the row as it is.
template <template <bool, bool, int> class Row, class... Extra>
int DispatchRow(const Rows<std::uint8_t>& rows, std::uint8_t* out, int width, int phase1, int step, Extra... extra) {
  const bool green = phase1 == 0 || phase1 == 3, red = phase1 < 2;
  const int k = (green ? 4 : 0) | (red ? 2 : 0) | (step == 4 ? 1 : 0);
  switch (k) {
    case 0:
      return Row<false, false, 3>::Run(rows, out, width, extra...);
    case 1:
      return Row<false, false, 4>::Run(rows, out, width, extra...);
    case 2:
      return Row<false, true, 3>::Run(rows, out, width, extra...);
    case 3:
      return Row<false, true, 4>::Run(rows, out, width, extra...);
    case 4:
      return Row<true, false, 3>::Run(rows, out, width, extra...);
    case 5:
      return Row<true, false, 4>::Run(rows, out, width, extra...);
    case 6:
      return Row<true, true, 3>::Run(rows, out, width, extra...);
    default:
      return Row<true, true, 4>::Run(rows, out, width, extra...);
  }
}

template <bool G, bool R, int S>
struct Row16Of {
  static int Run(const Rows<std::uint8_t>& rows, std::uint8_t* out, int width) {
    return Row16<G, R, S>(rows, out, width);
  }
};
template <bool G, bool R, int S>
struct Row32Of {
  static int Run(const Rows<std::uint8_t>& rows, std::uint8_t* out, int width) {
    return Row32<G, R, S>(rows, out, width);
  }
};

template <bool G, bool R, int S>
struct GainRow32Of {
  static int Run(const Rows<std::uint8_t>& rows, std::uint8_t* out, int width, const GainTablesAvx2& tables) {
    return GainRow32<G, R, S>(rows, out, width, tables);
  }
};

// The widest row kernel the processor runs; null without SSSE3 (the portable code does it all).
inline LinearRowFn PickLinearRow() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return &DispatchRow<Row32Of>;
  if (__builtin_cpu_supports("ssse3")) return &DispatchRow<Row16Of>;
  return nullptr;
}

// The row kernel with gain tables; null without AVX2.
inline LinearGainRowFn PickLinearGainRow() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? &DispatchRow<GainRow32Of, const GainTablesAvx2&> : nullptr;
}

// The tables in the row kernel's form, from byte tables of blue, green and red; needs AVX2.
ZO_SIMD_TARGET_BEGIN("avx2")
inline void PrepareGainTables(const std::uint8_t* blue, const std::uint8_t* green, const std::uint8_t* red,
                              GainTablesAvx2* t) {
  auto keeps = [](const std::uint8_t* table) {
    for (int i = 0; i < 256; ++i)
      if (table[i] != i) return false;
    return true;
  };
  platform::ipp::PrepareByteTableAvx2(blue, &t->b);
  platform::ipp::PrepareByteTableAvx2(green, &t->g);
  platform::ipp::PrepareByteTableAvx2(red, &t->r);
  t->keepB = keeps(blue);
  t->keepG = keeps(green);
  t->keepR = keeps(red);
}
ZO_SIMD_TARGET_END

}  // namespace zo::bayer
