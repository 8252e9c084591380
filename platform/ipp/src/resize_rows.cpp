// Packed resizing from per-column tables of flat sample indices (and weights), so each line is
// a plain gather loop; linear first blends the two source lines into a float line per thread.
// Both split the lines of large images over the OpenMP threads. Halving 8-bit images, linear
// takes integer lines that give the same values, and nearest on one channel takes every other byte.
#include "resize_rows.h"

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "image_access.h"
#include "parallel_rows.h"
#include "resample.h"
#include "resize_half.h"
#include "simd.h"

namespace platform::ipp::detail {
namespace {

constexpr int kMaxThreads = 16;  // float lines reserved in the scratch, one per thread

std::size_t alignUp(std::size_t n) { return (n + 63) / 64 * 64; }

// A float line of the vertical blend, with slack for the vector lines' spare lanes.
std::size_t columnLineBytes(int samples) {
  return alignUp((static_cast<std::size_t>(samples) + 16) * sizeof(float));
}

template <class T>
[[gnu::always_inline]] inline void gatherLine(const T* __restrict s, const int* __restrict index,
                                              T* __restrict d, int n) {
  for (int j = 0; j < n; ++j) d[j] = s[index[j]];
}

// A group of four enlarged samples: its first i0, each sample's i0 less that one (i1 less the
// first i1 likewise), and the samples' w1 (w0 is 1 - w1, as resampleTaps makes it). One record per
// group keeps the tables a line reads small enough to stay in the first-level cache beside the
// column line; separate index and weight tables of every sample did not, and cost more per line
// the more threads shared the machine.
struct Quad {
  int base;
  std::uint8_t at[4];
  float w1[4];
};

// A three-byte pixel whose taps are neighbours: its first i0 and its weights, the same for all three.
struct Pixel3 {
  int base;
  float w0, w1;
};
static_assert(offsetof(Pixel3, w1) == offsetof(Pixel3, w0) + sizeof(float), "the weights are read as a pair");

// Vertical blend of two source lines, then the horizontal blend through the tables. The sums
// keep the order of resample(): (w0 * a + w1 * b) in each direction.
struct LinearTables {
  const int* i0;
  const int* i1;
  const float* w0;
  const float* w1;
  int adjacentFirst = 0, adjacentEnd = 0;  // samples [first, end) read neighbours: i1 = i0 + N
  bool quads = false;         // each group of 4 samples from adjacentFirst reads 4 floats from its first i0
  const Quad* q = nullptr;    // when quads: one record per group from adjacentFirst
  const Pixel3* p = nullptr;  // three-byte pixels: one record per pixel of the run from adjacentFirst
};

template <class T>
[[gnu::always_inline]] inline void linearLine(const T* __restrict s0, const T* __restrict s1, float wy0,
                                              float wy1, int srcSamples, float* __restrict column,
                                              const LinearTables& t, T* __restrict d, int n) {
  for (int i = 0; i < srcSamples; ++i)
    column[i] = wy0 * static_cast<float>(s0[i]) + wy1 * static_cast<float>(s1[i]);
  const int* __restrict i0 = t.i0;
  const int* __restrict i1 = t.i1;
  const float* __restrict w0 = t.w0;
  const float* __restrict w1 = t.w1;
  for (int j = 0; j < n; ++j) d[j] = roundSaturate<T>(w0[j] * column[i0[j]] + w1[j] * column[i1[j]]);
}

template <class T>
void gatherBase(const T* s, const int* index, T* d, int n) {
  gatherLine(s, index, d, n);
}
template <class T>
__attribute__((target("avx2"))) void gatherAvx2(const T* s, const int* index, T* d, int n) {
  gatherLine(s, index, d, n);
}
template <class T>
void linearBase(const T* s0, const T* s1, float wy0, float wy1, int srcSamples, float* column,
                const LinearTables& t, T* d, int n) {
  linearLine(s0, s1, wy0, wy1, srcSamples, column, t, d, n);
}
template <class T>
__attribute__((target("avx2"))) void linearAvx2(const T* s0, const T* s1, float wy0, float wy1,
                                                int srcSamples, float* column, const LinearTables& t, T* d,
                                                int n) {
  linearLine(s0, s1, wy0, wy1, srcSamples, column, t, d, n);
}

__attribute__((target("avx2"))) inline __m256 widen(const std::uint8_t* p) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// The vertical blend of 8-bit lines with AVX2: eight samples per step widened straight to int32
// lanes, with the rule's products and sum.
__attribute__((target("avx2"))) void verticalAvx2(const std::uint8_t* __restrict s0,
                                                  const std::uint8_t* __restrict s1, float wy0, float wy1,
                                                  int samples, float* __restrict column) {
  const __m256 a = _mm256_set1_ps(wy0), b = _mm256_set1_ps(wy1);
  int i = 0;
  for (; i + 8 <= samples; i += 8)
    _mm256_storeu_ps(column + i,
                     _mm256_add_ps(_mm256_mul_ps(a, widen(s0 + i)), _mm256_mul_ps(b, widen(s1 + i))));
  for (; i < samples; ++i) column[i] = wy0 * static_cast<float>(s0[i]) + wy1 * static_cast<float>(s1[i]);
}

// Three-byte pixels with AVX2: the vertical blend as above, then, over the run of neighbouring
// taps, four pixels per step, each from two four-float loads of the column (its two source pixels,
// a spare lane) times its two weights: the same products and sum per sample, rounded by a
// conversion in the current mode and packed with saturation, which for sums of 8-bit samples
// (finite, far below 2^31) is the rule's clamp to [0, 255] and rounding. Spare lanes read one
// float past a column line, which the scratch's slack holds; their values are dropped. The pixels
// outside the run take the scalar rule.
__attribute__((target("avx2"))) void linear3Avx2(const std::uint8_t* __restrict s0,
                                                 const std::uint8_t* __restrict s1, float wy0, float wy1,
                                                 int srcSamples, float* __restrict column,
                                                 const LinearTables& t, std::uint8_t* __restrict d, int n) {
  verticalAvx2(s0, s1, wy0, wy1, srcSamples, column);
  auto scalar = [&](int from, int to) {
    for (int j = from; j < to; ++j)
      d[j] = roundSaturate<std::uint8_t>(t.w0[j] * column[t.i0[j]] + t.w1[j] * column[t.i1[j]]);
  };
  scalar(0, t.adjacentFirst);
  const __m128i toBytes = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const Pixel3* p = t.p;
  int j = t.adjacentFirst;
  for (; j + 12 <= t.adjacentEnd; j += 12, p += 4) {
    __m128i px[4];
    for (int k = 0; k < 4; ++k) {
      const float* a = column + p[k].base;
      // Both weights in one load, each then spread over the lanes.
      const __m128 w = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&p[k].w0)));
      const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(w, w, 0x00), _mm_loadu_ps(a)),
                                  _mm_mul_ps(_mm_shuffle_ps(w, w, 0x55), _mm_loadu_ps(a + 3)));
      px[k] = _mm_cvtps_epi32(v);
    }
    const __m128i bytes = _mm_shuffle_epi8(
        _mm_packus_epi16(_mm_packs_epi32(px[0], px[1]), _mm_packs_epi32(px[2], px[3])), toBytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + j), bytes);
    const std::uint32_t last = static_cast<std::uint32_t>(_mm_extract_epi32(bytes, 2));
    std::memcpy(d + j + 8, &last, 4);
  }
  scalar(j, n);
}

// Four samples from index k of a line in quads, rounded to int32 lanes. The first taps lie in the
// four floats from the group's first i0 and the second taps, one further on, in the four floats
// after it, so both come from in-lane permutes by the same indices (one step each on processors
// that split 256-bit work).
__attribute__((target("avx2"))) inline __m128i quadGroup(const float* __restrict column, const Quad& q) {
  const float* base = column + q.base;
  int packed;
  std::memcpy(&packed, q.at, 4);
  const __m128i at = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(packed));
  const __m128 a = _mm_permutevar_ps(_mm_loadu_ps(base), at);
  const __m128 b = _mm_permutevar_ps(_mm_loadu_ps(base + 1), at);
  const __m128 w1 = _mm_loadu_ps(q.w1);
  const __m128 w0 = _mm_sub_ps(_mm_set1_ps(1.0f), w1);
  const __m128 v = _mm_add_ps(_mm_mul_ps(w0, a), _mm_mul_ps(w1, b));
  return _mm_cvtps_epi32(v);  // the packs saturate: see linear3Avx2
}

// Enlarging one-byte pixels by groups of four samples (quadGroup). Returns where the groups end.
__attribute__((target("avx2"))) int quads1Avx2(const float* __restrict column, const LinearTables& t,
                                               std::uint8_t* __restrict d, int j) {
  const Quad* q = t.q;
  for (; j + 16 <= t.adjacentEnd; j += 16, q += 4) {
    const __m128i lo = _mm_packs_epi32(quadGroup(column, q[0]), quadGroup(column, q[1]));
    const __m128i hi = _mm_packs_epi32(quadGroup(column, q[2]), quadGroup(column, q[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j), _mm_packus_epi16(lo, hi));
  }
  for (; j + 4 <= t.adjacentEnd; j += 4, ++q) {
    const __m128i words = _mm_packs_epi32(quadGroup(column, *q), quadGroup(column, *q));
    const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(d + j, &bytes, 4);
  }
  return j;
}

// One-byte pixels with AVX2: the vertical blend as above; where a sample's two source samples are
// neighbours, four samples per step from paired loads of the column, with the same products and
// sum per sample, rounded and clamped as in linear3Avx2.
__attribute__((target("avx2"))) void linear1Avx2(const std::uint8_t* __restrict s0,
                                                 const std::uint8_t* __restrict s1, float wy0, float wy1,
                                                 int srcSamples, float* __restrict column,
                                                 const LinearTables& t, std::uint8_t* __restrict d, int n) {
  verticalAvx2(s0, s1, wy0, wy1, srcSamples, column);
  auto scalar = [&](int from, int to) {
    for (int j = from; j < to; ++j)
      d[j] = roundSaturate<std::uint8_t>(t.w0[j] * column[t.i0[j]] + t.w1[j] * column[t.i1[j]]);
  };
  const __m128 top = _mm_set1_ps(255.0f);
  auto pair = [column](int i) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(column + i)));
  };
  scalar(0, t.adjacentFirst);
  int j = t.adjacentFirst;
  if (t.quads) {
    j = quads1Avx2(column, t, d, j);
    scalar(j, n);
    return;
  }
  for (; j + 8 <= t.adjacentEnd; j += 8) {
    __m128i q[2];
    for (int h = 0; h < 2; ++h) {
      const int* k = t.i0 + j + 4 * h;
      const __m128 p01 = _mm_movelh_ps(pair(k[0]), pair(k[1])), p23 = _mm_movelh_ps(pair(k[2]), pair(k[3]));
      const __m128 a = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 b = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
      const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(t.w0 + j + 4 * h), a),
                                  _mm_mul_ps(_mm_loadu_ps(t.w1 + j + 4 * h), b));
      q[h] = _mm_cvtps_epi32(_mm_min_ps(top, v));
    }
    const __m128i words = _mm_packs_epi32(q[0], q[1]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + j), _mm_packus_epi16(words, words));
  }
  scalar(j, n);
}

long long workBytes(Size srcSize, Size region, int bytesPerPixel) {
  return (static_cast<long long>(srcSize.width) * srcSize.height +
          static_cast<long long>(region.width) * region.height) *
         bytesPerPixel;
}

// Three-byte pixels moved as four-byte words: each store's fourth byte is overwritten by the next
// pixel. Words stop where they would read past the source line (its last pixel) or write past the
// destination line (its last pixel); those pixels move byte by byte.
void gatherPixels3(const std::uint8_t* __restrict s, const int* __restrict index, int wordPixels,
                   std::uint8_t* __restrict d, int n) {
  int x = 0;
  for (; x < wordPixels; ++x) {
    std::uint32_t word;
    std::memcpy(&word, s + index[3 * x], 4);
    std::memcpy(d + 3 * x, &word, 4);
  }
  for (int j = 3 * x; j < n; ++j) d[j] = s[index[j]];
}

// One-byte samples gathered eight at a time into a word, so each group costs one store.
void gatherBytes(const std::uint8_t* __restrict s, const int* __restrict index, std::uint8_t* __restrict d,
                 int n) {
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    std::uint64_t word = 0;
    for (int k = 0; k < 8; ++k) word |= static_cast<std::uint64_t>(s[index[j + k]]) << (8 * k);
    std::memcpy(d + j, &word, 8);
  }
  for (; j < n; ++j) d[j] = s[index[j]];
}

// Every other byte: d[j] = s[2 * j + first] (first 0 or 1), sixteen at a time from the
// 16-bit lanes of 32 source bytes, while those lie within the srcBytes of the line.
void everyOtherByte(const std::uint8_t* __restrict s, int first, std::uint8_t* __restrict d, int n, int srcBytes) {
  const __m128i shift = _mm_cvtsi32_si128(8 * first), low = _mm_set1_epi16(0x00FF);
  int j = 0;
  for (; j + 16 <= n && 2 * j + 32 <= srcBytes; j += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * j));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * j + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j), _mm_packus_epi16(_mm_and_si128(_mm_srl_epi16(a, shift), low),
                                                                         _mm_and_si128(_mm_srl_epi16(b, shift), low)));
  }
  for (; j < n; ++j) d[j] = s[2 * j + first];
}

template <int N, class T>
void nearest(const T* src, int srcStep, Size srcSize, T* dst, int dstStep, Size dstSize, Size region,
             std::uint8_t* scratch) {
  int* index = reinterpret_cast<int*>(scratch);
  int wordPixels = 0;  // leading pixels whose source is not the last of its line
  for (int x = 0; x < region.width; ++x) {
    const int sx = nearestIndex(x, srcSize.width, dstSize.width);
    for (int c = 0; c < N; ++c) index[x * N + c] = sx * N + c;
    if (sx + 1 < srcSize.width && x + 1 < region.width) wordPixels = x + 1;
  }
  const auto gather = hasAvx2() ? gatherAvx2<T> : gatherBase<T>;
  const int n = region.width * N;
  // Halving one-byte lines takes every other byte, which vectors do without the table.
  int halving = -1;
  if constexpr (N == 1 && sizeof(T) == 1) {
    halving = index[0] <= 1 ? index[0] : -1;
    for (int j = 1; j < n && halving >= 0; ++j)
      if (index[j] != 2 * j + halving) halving = -1;
  }
  forEachBlock(region.height, workBytes(srcSize, region, N * sizeof(T)), [&](int first, int end) {
    int previous = -1;
    for (int y = first; y < end; ++y) {
      const int sy = nearestIndex(y, srcSize.height, dstSize.height);
      T* d = line(dst, dstStep, y);
      if (sy == previous)  // an enlarged line repeats the one above, written by this block
        std::memcpy(d, line(dst, dstStep, y - 1), sizeof(T) * static_cast<std::size_t>(n));
      else if constexpr (N == 3 && sizeof(T) == 1)
        gatherPixels3(line(src, srcStep, sy), index, wordPixels, d, n);
      else if constexpr (N == 1 && sizeof(T) == 1) {
        if (halving >= 0)
          everyOtherByte(line(src, srcStep, sy), halving, d, n, srcSize.width);
        else
          gatherBytes(line(src, srcStep, sy), index, d, n);
      } else
        gather(line(src, srcStep, sy), index, d, n);
      previous = sy;
    }
  });
}

template <int N, class T>
void linear(const T* src, int srcStep, Size srcSize, T* dst, int dstStep, Size dstSize, Size region,
            std::uint8_t* scratch) {
  if constexpr (sizeof(T) == 1) {
    if (srcSize.width == 2 * dstSize.width && srcSize.height == 2 * dstSize.height) {
      forEachLine(region.height, workBytes(srcSize, region, N), [&](int y) {
        halfLine<N>(line(src, srcStep, 2 * y), line(src, srcStep, 2 * y + 1), line(dst, dstStep, y),
                    region.width);
      });
      return;
    }
  }
  const ResampleFilter filter{InterLinear, 0, 0};
  const int n = region.width * N;
  const std::size_t tableBytes = alignUp(static_cast<std::size_t>(n) * sizeof(int));
  int* i0 = reinterpret_cast<int*>(scratch);
  int* i1 = reinterpret_cast<int*>(scratch + tableBytes);
  float* w0 = reinterpret_cast<float*>(scratch + 2 * tableBytes);
  float* w1 = reinterpret_cast<float*>(scratch + 3 * tableBytes);
  float* columns = reinterpret_cast<float*>(scratch + 6 * tableBytes);
  // The taps of each pixel, then spread in place (from the end) to each of its samples.
  resampleLinearTaps(region.width, srcSize.width, dstSize.width, i0, i1, w0, w1);
  if constexpr (N > 1)
    for (int x = region.width - 1; x >= 0; --x) {
      const int a = i0[x], b = i1[x];
      const float wa = w0[x], wb = w1[x];
      for (int c = 0; c < N; ++c) {
        i0[x * N + c] = a * N + c;
        i1[x * N + c] = b * N + c;
        w0[x * N + c] = wa;
        w1[x * N + c] = wb;
      }
    }
  LinearTables tables{i0, i1, w0, w1};
  // The samples whose taps are neighbours form one run (clamping repeats a tap only at the ends).
  int runFirst = 0, runEnd = n, apart = 0;
  while (runFirst < n && i1[runFirst] != i0[runFirst] + N) ++runFirst;
  while (runEnd > runFirst && i1[runEnd - 1] != i0[runEnd - 1] + N) --runEnd;
  for (int j = runFirst; j < runEnd; ++j) apart += i1[j] != i0[j] + N;
  tables.adjacentFirst = runFirst;
  tables.adjacentEnd = apart == 0 ? runEnd : runFirst;  // not one run: no vectors
  tables.quads = N == 1;
  for (int j = tables.adjacentFirst; j + 4 <= tables.adjacentEnd; j += 4)
    if (i0[j + 3] - i0[j] > 3) tables.quads = false;
  if constexpr (N == 3 && sizeof(T) == 1) {
    Pixel3* p = reinterpret_cast<Pixel3*>(scratch + 4 * tableBytes);
    tables.p = p;
    for (int j = tables.adjacentFirst; j + N <= tables.adjacentEnd; j += N, ++p) *p = {i0[j], w0[j], w1[j]};
  }
  if (tables.quads) {
    Quad* q = reinterpret_cast<Quad*>(scratch + 4 * tableBytes);
    tables.q = q;
    for (int j = tables.adjacentFirst; j + 4 <= tables.adjacentEnd; j += 4, ++q) {
      q->base = i0[j];
      for (int k = 0; k < 4; ++k) {
        q->at[k] = static_cast<std::uint8_t>(i0[j + k] - i0[j]);
        q->w1[k] = w1[j + k];
      }
    }
  }
  auto blend = hasAvx2() ? linearAvx2<T> : linearBase<T>;
  if constexpr (N == 3 && sizeof(T) == 1)
    if (hasAvx2()) blend = linear3Avx2;
  if constexpr (N == 1 && sizeof(T) == 1)
    if (hasAvx2()) blend = linear1Avx2;
  const int srcSamples = srcSize.width * N;
  const std::size_t columnFloats = columnLineBytes(srcSamples) / sizeof(float);
  forEachBlockOnThreads(
      region.height, workBytes(srcSize, region, N * sizeof(T)),
      [&](int first, int end, int thread) {
        float* column = columns + columnFloats * static_cast<std::size_t>(thread);
        for (int y = first; y < end; ++y) {
          int index[4];
          float weight[4];
          resampleTaps(filter, y, srcSize.height, dstSize.height, index, weight);
          blend(line(src, srcStep, index[0]), line(src, srcStep, index[1]), weight[0], weight[1], srcSamples,
                column, tables, line(dst, dstStep, y), n);
        }
      },
      kMaxThreads);
}

}  // namespace

std::size_t resizePackedScratchBytes(int srcWidth, int dstWidth, int channels) {
  const auto samples = static_cast<std::size_t>(dstWidth) * static_cast<std::size_t>(channels);
  const auto line = static_cast<std::size_t>(srcWidth) * static_cast<std::size_t>(channels);
  return 6 * alignUp(samples * sizeof(int)) + kMaxThreads * columnLineBytes(static_cast<int>(line));
}

template <int N, class T>
void resizePacked(const T* src, int srcStep, Size srcSize, T* dst, int dstStep, Size dstSize, Size region,
                  InterpolationType type, std::uint8_t* scratch) {
  if (type == InterNearest)
    nearest<N>(src, srcStep, srcSize, dst, dstStep, dstSize, region, scratch);
  else
    linear<N>(src, srcStep, srcSize, dst, dstStep, dstSize, region, scratch);
}

#define ZO_IPP_RESIZE_PACKED(N, T)                                                              \
  template void resizePacked<N, T>(const T*, int, Size, T*, int, Size, Size, InterpolationType, \
                                   std::uint8_t*);
ZO_IPP_RESIZE_PACKED(1, std::uint8_t)
ZO_IPP_RESIZE_PACKED(3, std::uint8_t)
ZO_IPP_RESIZE_PACKED(4, std::uint8_t)
ZO_IPP_RESIZE_PACKED(1, std::uint16_t)
ZO_IPP_RESIZE_PACKED(3, std::uint16_t)
#undef ZO_IPP_RESIZE_PACKED

}  // namespace platform::ipp::detail
