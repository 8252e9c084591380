// Packed <-> planar line moves: byte shuffles of 16 (SSSE3) or 32 (AVX2) pixels at a time, then a
// plain loop for the rest (the AVX2 lines end in a step that overlaps the one before). Streamed
// drops and the splits of large lines take the 16-byte forms, whose aligned stores start after a
// few plain pixels; the splits of runs of lines take the AVX2 steps with 32-byte streamed stores,
// streamed merges those or, with AVX-512, 64-pixel steps storing whole cache lines.
#include "interleave3.h"

#include <immintrin.h>

#include "permute48.h"
#include "simd.h"
#include "stream_store.h"

namespace platform::ipp::detail {
namespace {

void interleaveScalar(const std::uint8_t* __restrict p0, const std::uint8_t* __restrict p1,
                      const std::uint8_t* __restrict p2, std::uint8_t* __restrict d, int width) {
  for (int x = 0; x < width; ++x) {
    d[3 * x] = p0[x];
    d[3 * x + 1] = p1[x];
    d[3 * x + 2] = p2[x];
  }
}

// Mask moving plane `plane`'s bytes into output block `block` (16 of the 48 output bytes).
__m128i planeMask(int block, int plane) {
  alignas(16) std::uint8_t m[16];
  for (int i = 0; i < 16; ++i) {
    const int out = block * 16 + i;
    m[i] = static_cast<std::uint8_t>(out % 3 == plane ? out / 3 : 0x80);
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

struct Masks {
  __m128i m[3][3];  // [block][plane]
  Masks() {
    for (int b = 0; b < 3; ++b)
      for (int p = 0; p < 3; ++p) m[b][p] = planeMask(b, p);
  }
};

// How far ahead a streamed line reads its planes, and a large line split into planes its pixels.
constexpr int kPrefetchBytes = 1024;
constexpr int kReadAheadBytes = 3072;

// A 16-byte store: plain (any address) or streamed (16-byte aligned address).
template <bool Stream>
inline void store16(std::uint8_t* d, __m128i v) {
  if constexpr (Stream)
    _mm_stream_si128(reinterpret_cast<__m128i*>(d), v);
  else
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
}

// Pixels a streamed three-byte line writes plainly before its stores are aligned.
template <bool Stream>
inline int alignedStart(const std::uint8_t* d, int width) {
  if constexpr (!Stream) return 0;
  const int x = pixelsToAlign16(d, 3);
  return x < width ? x : width;
}

// One plane into all three channels: each output block is one shuffle of the same 16 bytes.
template <bool Stream = false>
__attribute__((target("ssse3"))) void tripleSsse3(const std::uint8_t* p, std::uint8_t* d, int width) {
  const __m128i m0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m128i m1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
  const __m128i m2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
  int x = alignedStart<Stream>(d, width);
  interleaveScalar(p, p, p, d, x);
  PageAhead ahead(d + 3 * x);
  for (; x + 16 <= width; x += 16) {
    if constexpr (Stream) ahead.at(d + 3 * x);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
    store16<Stream>(d + 3 * x, _mm_shuffle_epi8(a, m0));
    store16<Stream>(d + 3 * x + 16, _mm_shuffle_epi8(a, m1));
    store16<Stream>(d + 3 * x + 32, _mm_shuffle_epi8(a, m2));
  }
  interleaveScalar(p + x, p + x, p + x, d + 3 * x, width - x);
}

template <bool Stream = false>
__attribute__((target("ssse3"))) void interleaveSsse3(const std::uint8_t* p0, const std::uint8_t* p1,
                                                      const std::uint8_t* p2, std::uint8_t* d, int width) {
  if (p0 == p1 && p1 == p2) return tripleSsse3<Stream>(p0, d, width);
  static const Masks masks;
  int x = alignedStart<Stream>(d, width);
  interleaveScalar(p0, p1, p2, d, x);
  PageAhead ahead(d + 3 * x);
  for (; x + 16 <= width; x += 16) {
    if constexpr (Stream) ahead.at(d + 3 * x);
    if (Stream && (x & 63) == 0) {
      // Three read streams and a streamed write: the planes are fetched ahead of the hardware's guess.
      _mm_prefetch(reinterpret_cast<const char*>(p0 + x + kPrefetchBytes), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(p1 + x + kPrefetchBytes), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(p2 + x + kPrefetchBytes), _MM_HINT_T0);
    }
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + x));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + x));
    for (int k = 0; k < 3; ++k) {
      const __m128i v =
          _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, masks.m[k][0]), _mm_shuffle_epi8(b, masks.m[k][1])),
                       _mm_shuffle_epi8(c, masks.m[k][2]));
      store16<Stream>(d + 3 * x + 16 * k, v);
    }
  }
  interleaveScalar(p0 + x, p1 + x, p2 + x, d + 3 * x, width - x);
}

void deinterleaveScalar(const std::uint8_t* __restrict s, std::uint8_t* __restrict p0,
                        std::uint8_t* __restrict p1, std::uint8_t* __restrict p2, int width) {
  for (int x = 0; x < width; ++x) {
    p0[x] = s[3 * x];
    p1[x] = s[3 * x + 1];
    p2[x] = s[3 * x + 2];
  }
}

__attribute__((target("ssse3"))) void deinterleaveBlocks(const std::uint8_t* s, std::uint8_t* p0,
                                                         std::uint8_t* p1, std::uint8_t* p2, int width,
                                                         bool readAhead) {
  const Permute48& k = deinterleave48();
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    if (readAhead && (x & 63) == 0) {
      // One read stream against three write streams: the pixels are fetched well ahead.
      const char* ahead = reinterpret_cast<const char*>(s + 3 * x) + kReadAheadBytes;
      _mm_prefetch(ahead, _MM_HINT_T0);
      _mm_prefetch(ahead + 64, _MM_HINT_T0);
      _mm_prefetch(ahead + 128, _MM_HINT_T0);
    }
    const Block48 b = permute48(load48(s + 3 * x), k);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p0 + x), b.v[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p1 + x), b.v[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p2 + x), b.v[2]);
  }
  deinterleaveScalar(s + 3 * x, p0 + x, p1 + x, p2 + x, width - x);
}

// Streamed planes from pixel `first` on (16-byte aligned in all three planes). Each step splits 64
// pixels and writes each plane's 64 bytes in one run: where the three streams' stores alternate,
// write-combining buffers are flushed partly filled, as several partial writes each. Each plane's
// run is shuffled from the step's pixels anew (they are in the first-level cache by then), so that
// the nine masks and the registers of one run fit without spills.
__attribute__((target("ssse3"))) void deinterleaveStreamed(const std::uint8_t* s, std::uint8_t* p0,
                                                           std::uint8_t* p1, std::uint8_t* p2, int first,
                                                           int width) {
  const Permute48& k = deinterleave48();
  __m128i m[3][3];
  for (int o = 0; o < 3; ++o)
    for (int i = 0; i < 3; ++i) m[o][i] = k.m[o][i];
  std::uint8_t* const planes[3] = {p0, p1, p2};
  int x = first;
  PageAhead ahead0(p0 + x), ahead1(p1 + x), ahead2(p2 + x);
  for (; x + 64 <= width; x += 64) {
    ahead0.at(p0 + x);
    ahead1.at(p1 + x);
    ahead2.at(p2 + x);
    const char* ahead = reinterpret_cast<const char*>(s + 3 * x) + kReadAheadBytes;
    _mm_prefetch(ahead, _MM_HINT_T0);
    _mm_prefetch(ahead + 64, _MM_HINT_T0);
    _mm_prefetch(ahead + 128, _MM_HINT_T0);
    for (int o = 0; o < 3; ++o)
      for (int j = 0; j < 4; ++j) {
        const Block48 in = load48(s + 3 * (x + 16 * j));
        const __m128i v =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in.v[0], m[o][0]), _mm_shuffle_epi8(in.v[1], m[o][1])),
                         _mm_shuffle_epi8(in.v[2], m[o][2]));
        store16<true>(planes[o] + x + 16 * j, v);
      }
  }
  for (; x + 16 <= width; x += 16) {
    const Block48 b = permute48(load48(s + 3 * x), k);
    store16<true>(p0 + x, b.v[0]);
    store16<true>(p1 + x, b.v[1]);
    store16<true>(p2 + x, b.v[2]);
  }
  deinterleaveScalar(s + 3 * x, p0 + x, p1 + x, p2 + x, width - x);
}

// With `Large`, the pixels are read ahead and, when the three plane lines lie the same distance
// past a 16-byte boundary, the planes are streamed from the first pixel that is aligned in all.
template <bool Large = false>
__attribute__((target("ssse3"))) void deinterleaveSsse3(const std::uint8_t* s, std::uint8_t* p0,
                                                        std::uint8_t* p1, std::uint8_t* p2, int width) {
  if constexpr (Large) {
    const std::size_t phase = toAlign16(p0);
    if (toAlign16(p1) == phase && toAlign16(p2) == phase) {
      const int first = static_cast<int>(phase) < width ? static_cast<int>(phase) : width;
      deinterleaveScalar(s, p0, p1, p2, first);
      return deinterleaveStreamed(s, p0, p1, p2, first, width);
    }
  }
  deinterleaveBlocks(s, p0, p1, p2, width, Large);
}

// The AVX2 forms move 32 pixels per step, 16 in each 128-bit lane. Output block k (of three 16-byte
// blocks of 16 pixels) holds at byte t channel (k + t) % 3, as 16 = 1 (mod 3). Plane c is first
// shuffled so that byte t holds the pixel channel c gives in whichever block takes c at t; each
// block then picks its bytes from the three shuffled planes by t % 3 (two byte blends).
struct LaneMasks {
  alignas(32) std::uint8_t spread[3][32];  // plane c's pixels to the positions of its channel
  alignas(32) std::uint8_t gather[3][32];  // the inverse: positions back to pixel order
  alignas(32) std::uint8_t third[2][32];   // bytes t with t % 3 == 1, == 2
  LaneMasks() {
    for (int c = 0; c < 3; ++c)
      for (int t = 0; t < 16; ++t) {
        const int k = ((c - t) % 3 + 3) % 3, pixel = (16 * k + t) / 3;
        spread[c][t] = spread[c][t + 16] = static_cast<std::uint8_t>(pixel);
        gather[c][pixel] = gather[c][pixel + 16] = static_cast<std::uint8_t>(t);
      }
    for (int r = 1; r < 3; ++r)
      for (int t = 0; t < 32; ++t) third[r - 1][t] = (t % 16) % 3 == r ? 0xFF : 0;
  }
};

// The masks in registers.
struct LaneRegs {
  __m256i spread[3], gather[3], third[2];
};

__attribute__((target("avx2"))) inline __m256i load32(const std::uint8_t* m) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
}

__attribute__((target("avx2"))) inline __m256i pick3(__m256i at0, __m256i at1, __m256i at2, const LaneRegs& k) {
  return _mm256_blendv_epi8(_mm256_blendv_epi8(at0, at1, k.third[0]), at2, k.third[1]);
}

// First pixel from which a three-byte line's stores are 32-byte aligned (3 * 11 = 1 mod 32).
inline int pixelsToAlign32(const std::uint8_t* d) {
  return static_cast<int>((11 * (32 - (reinterpret_cast<std::uintptr_t>(d) & 31))) & 31);
}

// Three 32-byte stores of one 32-pixel step, streamed (to a 32-byte aligned address) or plain.
template <bool Stream>
__attribute__((target("avx2"))) inline void store96(std::uint8_t* d, __m256i o0, __m256i o1, __m256i o2) {
  __m256i* o = reinterpret_cast<__m256i*>(d);
  if constexpr (Stream) {
    _mm256_stream_si256(o, o0);
    _mm256_stream_si256(o + 1, o1);
    _mm256_stream_si256(o + 2, o2);
  } else {
    _mm256_storeu_si256(o, o0);
    _mm256_storeu_si256(o + 1, o1);
    _mm256_storeu_si256(o + 2, o2);
  }
}

// Runs step(x) over 32-pixel steps: one at the line's start, then from pixel `aligned` (0-31), where
// the stores the caller aligns on start at a 32-byte boundary and so never split a cache line, and
// one ending at the line's end. The first and last overlap their neighbours with the same bytes.
// width >= 32.
template <class Step>
[[gnu::always_inline]] inline void alignedSteps(int width, int aligned, const Step& step) {
  int x = 0;
  if (width >= 64) {
    step(0);
    x = aligned == 0 ? 32 : aligned;
  }
  for (; x + 32 <= width; x += 32) step(x);
  if (x < width) step(width - 32);
}

// The streamed form: step(x) from pixel `aligned` on, and rest(first, count) for the pixels before
// it and after the last whole step. Nothing is written twice: a plain store into a line that
// streamed stores are filling waits for them to drain.
template <class Step, class Rest>
[[gnu::always_inline]] inline void streamedSteps(int width, int aligned, const Step& step, const Rest& rest) {
  int x = aligned < width ? aligned : width;
  rest(0, x);
  for (; x + 32 <= width; x += 32) step(x);
  rest(x, width - x);
}

// Runs the 32-pixel steps of a three-byte output line plainly or streamed (see above); `rest` moves
// the pixels the streamed steps leave.
template <bool Stream, class Step, class Rest>
[[gnu::always_inline]] inline void outputSteps(std::uint8_t* d, int width, const Step& step, const Rest& rest) {
  if constexpr (Stream) {
    PageAhead ahead(d);
    streamedSteps(
        width, pixelsToAlign32(d),
        [&](int x) {
          ahead.at(d + 3 * x);
          step(x);
        },
        rest);
  } else {
    alignedSteps(width, pixelsToAlign32(d), step);
  }
}

template <bool Stream = false>
__attribute__((target("avx2"))) void tripleAvx2(const std::uint8_t* p, std::uint8_t* d, int width) {
  if (width < 32) return tripleSsse3<Stream>(p, d, width);
  const __m256i m01 = _mm256_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7,
                                       8, 8, 8, 9, 9, 9, 10, 10);
  const __m256i m20 = _mm256_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15, 0, 0,
                                       0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m256i m12 = _mm256_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11, 12,
                                       12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
  outputSteps<Stream>(
      d, width,
      [&](int x) __attribute__((target("avx2"))) {
        const __m256i lo = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)));
        const __m256i both = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x));
        const __m256i hi = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x + 16)));
        store96<Stream>(d + 3 * x, _mm256_shuffle_epi8(lo, m01), _mm256_shuffle_epi8(both, m20),
                        _mm256_shuffle_epi8(hi, m12));
      },
      [&](int x, int n) { tripleSsse3<Stream>(p + x, d + 3 * x, n); });
  _mm256_zeroupper();
}

template <bool Stream = false>
__attribute__((target("avx2"))) void interleaveAvx2(const std::uint8_t* p0, const std::uint8_t* p1,
                                                    const std::uint8_t* p2, std::uint8_t* d, int width) {
  if (p0 == p1 && p1 == p2) return tripleAvx2<Stream>(p0, d, width);
  if (width < 32) return interleaveSsse3<Stream>(p0, p1, p2, d, width);
  static const LaneMasks masks;
  LaneRegs k;
  for (int c = 0; c < 3; ++c) k.spread[c] = load32(masks.spread[c]);
  for (int r = 0; r < 2; ++r) k.third[r] = load32(masks.third[r]);
  outputSteps<Stream>(
      d, width,
      [&](int x) __attribute__((target("avx2"))) {
        const __m256i a =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0 + x)), k.spread[0]);
        const __m256i b =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1 + x)), k.spread[1]);
        const __m256i c =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p2 + x)), k.spread[2]);
        const __m256i b0 = pick3(a, b, c, k), b1 = pick3(b, c, a, k), b2 = pick3(c, a, b, k);
        store96<Stream>(d + 3 * x, _mm256_permute2x128_si256(b0, b1, 0x20), _mm256_permute2x128_si256(b2, b0, 0x30),
                        _mm256_permute2x128_si256(b1, b2, 0x31));
      },
      [&](int x, int n) { interleaveSsse3<Stream>(p0 + x, p1 + x, p2 + x, d + 3 * x, n); });
  _mm256_zeroupper();
}

// A 32-byte store: plain (any address) or streamed (32-byte aligned address).
template <bool Stream>
__attribute__((target("avx2"))) inline void store32(std::uint8_t* d, __m256i v) {
  if constexpr (Stream)
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d), v);
  else
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
}

// 32 pixels from s into the three planes.
template <bool Stream = false>
__attribute__((target("avx2"))) inline void deinterleave32(const std::uint8_t* s, std::uint8_t* p0, std::uint8_t* p1,
                                                           std::uint8_t* p2, const LaneRegs& k) {
  const __m256i i0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i i1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
  const __m256i i2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 64));
  // Block k of both 16-pixel groups in one register.
  const __m256i b0 = _mm256_permute2x128_si256(i0, i1, 0x30);
  const __m256i b1 = _mm256_permute2x128_si256(i0, i2, 0x21);
  const __m256i b2 = _mm256_permute2x128_si256(i1, i2, 0x30);
  store32<Stream>(p0, _mm256_shuffle_epi8(pick3(b0, b2, b1, k), k.gather[0]));
  store32<Stream>(p1, _mm256_shuffle_epi8(pick3(b1, b0, b2, k), k.gather[1]));
  store32<Stream>(p2, _mm256_shuffle_epi8(pick3(b2, b1, b0, k), k.gather[2]));
}

inline int toAlign32(const std::uint8_t* p) {
  return static_cast<int>((32 - (reinterpret_cast<std::uintptr_t>(p) & 31)) & 31);
}

// The steps align on the first plane's stores; the planes of one image share its alignment.
__attribute__((target("avx2"))) void deinterleaveAvx2(const std::uint8_t* s, std::uint8_t* p0, std::uint8_t* p1,
                                                      std::uint8_t* p2, int width) {
  if (width < 32) return deinterleaveSsse3(s, p0, p1, p2, width);
  static const LaneMasks masks;
  LaneRegs k;
  for (int c = 0; c < 3; ++c) k.gather[c] = load32(masks.gather[c]);
  for (int r = 0; r < 2; ++r) k.third[r] = load32(masks.third[r]);
  alignedSteps(
      width, toAlign32(p0), [&](int x) __attribute__((target("avx2"))) {
        deinterleave32(s + 3 * x, p0 + x, p1 + x, p2 + x, k);
      });
  _mm256_zeroupper();
}

// The AVX2 steps with streamed stores, from the first pixel aligned in all three planes (which
// share their alignment); the pixels before it and after the last whole step go plainly.
__attribute__((target("avx2"))) void deinterleaveStreamedAvx2(const std::uint8_t* s, std::uint8_t* p0, std::uint8_t* p1,
                                                              std::uint8_t* p2, int width) {
  static const LaneMasks masks;
  LaneRegs k;
  for (int c = 0; c < 3; ++c) k.gather[c] = load32(masks.gather[c]);
  for (int r = 0; r < 2; ++r) k.third[r] = load32(masks.third[r]);
  PageAhead ahead0(p0), ahead1(p1), ahead2(p2);
  streamedSteps(
      width, toAlign32(p0),
      [&](int x) __attribute__((target("avx2"))) {
        ahead0.at(p0 + x);
        ahead1.at(p1 + x);
        ahead2.at(p2 + x);
        deinterleave32<true>(s + 3 * x, p0 + x, p1 + x, p2 + x, k);
      },
      [&](int x, int n) { deinterleaveSsse3(s + 3 * x, p0 + x, p1 + x, p2 + x, n); });
  _mm256_zeroupper();
}

ZO_AVX512_BEGIN

// Byte permutes building output register o (bytes 64 o ... 64 o + 63 of 64 pixels) from the three
// planes' 64 bytes: the first two planes by one two-register permute, then the third plane's bytes
// over it under a mask.
struct MergePermutes {
  alignas(64) std::uint8_t firstTwo[3][64];
  alignas(64) std::uint8_t third[3][64];
  std::uint64_t fromThird[3] = {};
  MergePermutes() {
    for (int o = 0; o < 3; ++o)
      for (int j = 0; j < 64; ++j) {
        const int b = 64 * o + j, pixel = b / 3, channel = b % 3;
        firstTwo[o][j] = static_cast<std::uint8_t>(channel == 1 ? 64 + pixel : channel == 0 ? pixel : 0);
        third[o][j] = static_cast<std::uint8_t>(channel == 2 ? pixel : 0);
        if (channel == 2) fromThird[o] |= 1ULL << j;
      }
  }
};

// 64 pixels per step, each of the three 64-byte output blocks one streamed store of a whole cache
// line, from the first pixel whose output starts on a 64-byte boundary (3 * 43 = 1 mod 64); the
// pixels before it and after the last whole step go plainly.
ZO_AVX512_TARGET void interleaveStreamedAvx512(const std::uint8_t* p0, const std::uint8_t* p1, const std::uint8_t* p2,
                                               std::uint8_t* d, int width) {
  static const MergePermutes k;
  __m512i firstTwo[3], third[3];
  for (int o = 0; o < 3; ++o) {
    firstTwo[o] = _mm512_load_si512(k.firstTwo[o]);
    third[o] = _mm512_load_si512(k.third[o]);
  }
  const int aligned = static_cast<int>((43 * (64 - (reinterpret_cast<std::uintptr_t>(d) & 63))) & 63);
  int x = aligned < width ? aligned : width;
  interleaveAvx2(p0, p1, p2, d, x);
  PageAhead ahead(d + 3 * x);
  for (; x + 64 <= width; x += 64) {
    ahead.at(d + 3 * x);
    const __m512i a = _mm512_loadu_si512(p0 + x), b = _mm512_loadu_si512(p1 + x), c = _mm512_loadu_si512(p2 + x);
    for (int o = 0; o < 3; ++o) {
      const __m512i two = _mm512_permutex2var_epi8(a, firstTwo[o], b);
      _mm512_stream_si512(reinterpret_cast<__m512i*>(d + 3 * x + 64 * o),
                          _mm512_mask_permutexvar_epi8(two, k.fromThird[o], third[o], c));
    }
  }
  interleaveAvx2(p0 + x, p1 + x, p2 + x, d + 3 * x, width - x);
  _mm256_zeroupper();
}

ZO_AVX512_END

void deinterleave4Scalar(const std::uint8_t* s, std::uint8_t* const p[4], int first, int width) {
  for (int x = first; x < width; ++x)
    for (int c = 0; c < 4; ++c) p[c][x] = s[4 * x + c];
}

// Each register's four pixels are gathered channel by channel, then the 4 x 4 words transposed.
__attribute__((target("ssse3"))) void deinterleave4Ssse3(const std::uint8_t* s, std::uint8_t* const p[4],
                                                         int width) {
  const __m128i gather = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i t[4];
    for (int i = 0; i < 4; ++i)
      t[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x + 16 * i)), gather);
    const __m128i a = _mm_unpacklo_epi32(t[0], t[1]), b = _mm_unpacklo_epi32(t[2], t[3]);
    const __m128i c = _mm_unpackhi_epi32(t[0], t[1]), d = _mm_unpackhi_epi32(t[2], t[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p[0] + x), _mm_unpacklo_epi64(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p[1] + x), _mm_unpackhi_epi64(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p[2] + x), _mm_unpacklo_epi64(c, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p[3] + x), _mm_unpackhi_epi64(c, d));
  }
  deinterleave4Scalar(s, p, x, width);
}

void dropFourthScalar(const std::uint8_t* __restrict s, std::uint8_t* __restrict d, int width) {
  for (int x = 0; x < width; ++x)
    for (int c = 0; c < 3; ++c) d[3 * x + c] = s[4 * x + c];
}

// Masks moving the bytes of input register i (of four) into output register o (of three), for
// the two input registers each output register draws from (o and o + 1).
struct DropMasks {
  __m128i m[3][2];
  DropMasks() {
    alignas(16) std::uint8_t bytes[16];
    for (int o = 0; o < 3; ++o)
      for (int h = 0; h < 2; ++h) {
        for (int j = 0; j < 16; ++j) {
          const int out = 16 * o + j, in = 4 * (out / 3) + out % 3;
          bytes[j] = static_cast<std::uint8_t>(in / 16 == o + h ? in % 16 : 0x80);
        }
        m[o][h] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
      }
  }
};

template <bool Stream = false>
__attribute__((target("ssse3"))) void dropFourthSsse3(const std::uint8_t* s, std::uint8_t* d, int width) {
  static const DropMasks masks;
  int x = alignedStart<Stream>(d, width);
  dropFourthScalar(s, d, x);
  PageAhead ahead(d + 3 * x);
  for (; x + 16 <= width; x += 16) {
    if constexpr (Stream) ahead.at(d + 3 * x);
    __m128i v[4];
    for (int i = 0; i < 4; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x + 16 * i));
    for (int o = 0; o < 3; ++o)
      store16<Stream>(d + 3 * x + 16 * o, _mm_or_si128(_mm_shuffle_epi8(v[o], masks.m[o][0]),
                                                       _mm_shuffle_epi8(v[o + 1], masks.m[o][1])));
  }
  dropFourthScalar(s + 4 * x, d + 3 * x, width - x);
}

// 32 pixels per step: each lane packs its four pixels' first three bytes to its front, and lane-
// crossing moves join the four registers' runs of 24 bytes into three stores of 32.
__attribute__((target("avx2"))) void dropFourthAvx2(const std::uint8_t* s, std::uint8_t* d, int width) {
  if (width < 32) return dropFourthSsse3(s, d, width);
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                                        8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  // Packed dword j of a register lies at 0, 1, 2, 4, 5, 6 for j = 0..5.
  const __m256i j0 = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 1);  // 0..5, then the next's 0..1
  const __m256i j1 = _mm256_setr_epi32(2, 4, 5, 6, 0, 1, 2, 4);  // 2..5, then the next's 0..3
  const __m256i j2 = _mm256_setr_epi32(5, 6, 0, 1, 2, 4, 5, 6);  // 4..5, then the next's 0..5
  alignedSteps(
      width, pixelsToAlign32(d), [&](int x) __attribute__((target("avx2"))) {
        __m256i v[4];
        for (int i = 0; i < 4; ++i)
          v[i] = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x + 32 * i)), pack);
        const __m256i o0 =
            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v[0], j0), _mm256_permutevar8x32_epi32(v[1], j0), 0xC0);
        const __m256i o1 =
            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v[1], j1), _mm256_permutevar8x32_epi32(v[2], j1), 0xF0);
        const __m256i o2 =
            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v[2], j2), _mm256_permutevar8x32_epi32(v[3], j2), 0xFC);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 3 * x), o0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 3 * x + 32), o1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 3 * x + 64), o2);
      });
  _mm256_zeroupper();
}

// The streamed lines again in three-operand (VEX) form, everything they call inlined: the same
// operations without the register copies of the legacy encoding.
__attribute__((target("avx"), flatten)) void interleaveStreamedVex(const std::uint8_t* p0,
                                                                   const std::uint8_t* p1,
                                                                   const std::uint8_t* p2, std::uint8_t* d,
                                                                   int width) {
  interleaveSsse3<true>(p0, p1, p2, d, width);
}
__attribute__((target("avx"), flatten)) void deinterleaveLargeVex(const std::uint8_t* s, std::uint8_t* p0,
                                                                  std::uint8_t* p1, std::uint8_t* p2,
                                                                  int width) {
  deinterleaveSsse3<true>(s, p0, p1, p2, width);
}
__attribute__((target("avx"), flatten)) void dropFourthStreamedVex(const std::uint8_t* s, std::uint8_t* d,
                                                                   int width) {
  dropFourthSsse3<true>(s, d, width);
}

bool hasVex() {
  static const bool has = (GetCpuFeatures() & (CpuAVX | CpuAVXbyOS)) == (CpuAVX | CpuAVXbyOS);
  return has;
}

}  // namespace

void deinterleave3Line(const std::uint8_t* s, std::uint8_t* p0, std::uint8_t* p1, std::uint8_t* p2, int width,
                       bool large) {
  if (large && hasVex())
    deinterleaveLargeVex(s, p0, p1, p2, width);
  else if (large && hasSsse3())
    deinterleaveSsse3<true>(s, p0, p1, p2, width);
  else if (hasAvx2())
    deinterleaveAvx2(s, p0, p1, p2, width);
  else if (hasSsse3())
    deinterleaveSsse3(s, p0, p1, p2, width);
  else
    deinterleaveScalar(s, p0, p1, p2, width);
}

void deinterleave3Streamed(const std::uint8_t* s, std::uint8_t* p0, std::uint8_t* p1, std::uint8_t* p2, int width) {
  const int phase = toAlign32(p0);
  if (hasAvx2() && toAlign32(p1) == phase && toAlign32(p2) == phase)
    deinterleaveStreamedAvx2(s, p0, p1, p2, width);
  else
    deinterleave3Line(s, p0, p1, p2, width);
}

void deinterleave4Line(const std::uint8_t* s, std::uint8_t* const p[4], int width) {
  if (hasSsse3())
    deinterleave4Ssse3(s, p, width);
  else
    deinterleave4Scalar(s, p, 0, width);
}

void dropFourthLine(const std::uint8_t* s, std::uint8_t* d, int width, bool stream) {
  if (stream && hasVex())
    dropFourthStreamedVex(s, d, width);
  else if (stream && hasSsse3())
    dropFourthSsse3<true>(s, d, width);
  else if (hasAvx2())
    dropFourthAvx2(s, d, width);
  else if (hasSsse3())
    dropFourthSsse3(s, d, width);
  else
    dropFourthScalar(s, d, width);
}

void interleave3Line(const std::uint8_t* p0, const std::uint8_t* p1, const std::uint8_t* p2, std::uint8_t* d,
                     int width, bool stream) {
  if (stream && hasAvx512() && !(p0 == p1 && p1 == p2))
    interleaveStreamedAvx512(p0, p1, p2, d, width);
  else if (stream && hasAvx2())
    interleaveAvx2<true>(p0, p1, p2, d, width);
  else if (stream && hasVex())
    interleaveStreamedVex(p0, p1, p2, d, width);
  else if (stream && hasSsse3())
    interleaveSsse3<true>(p0, p1, p2, d, width);
  else if (hasAvx2())
    interleaveAvx2(p0, p1, p2, d, width);
  else if (hasSsse3())
    interleaveSsse3(p0, p1, p2, d, width);
  else
    interleaveScalar(p0, p1, p2, d, width);
}

void interleave3LineLegacy(const std::uint8_t* p0, const std::uint8_t* p1, const std::uint8_t* p2,
                           std::uint8_t* d, int width) {
  if (hasSsse3()) return interleaveSsse3<true>(p0, p1, p2, d, width);
  interleaveScalar(p0, p1, p2, d, width);
}

void deinterleave3LineLegacy(const std::uint8_t* s, std::uint8_t* p0, std::uint8_t* p1, std::uint8_t* p2,
                             int width) {
  if (hasSsse3()) return deinterleaveSsse3<true>(s, p0, p1, p2, width);
  deinterleaveScalar(s, p0, p1, p2, width);
}

void dropFourthLineLegacy(const std::uint8_t* s, std::uint8_t* d, int width) {
  if (hasSsse3()) return dropFourthSsse3<true>(s, d, width);
  dropFourthScalar(s, d, width);
}

}  // namespace platform::ipp::detail
