// Look-up tables: each specification holds a full table per channel, built once by Init.
#include "platform/ipp/lut.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include <immintrin.h>

#include "image_access.h"
#include "platform/ipp/byte_table_avx2.h"
#include "simd.h"

namespace platform::ipp {

// Remaps image samples in place through tables computed ahead of time. The caller asks LUT_GetSize
// for a byte count, provides a buffer of that size, and has an Init function write a header
// followed by one 16-bit table per mapped channel. The LUT_..IR functions then check that header
// against their own sample type and channel layout and replace each mapped sample by its table
// entry. Interpolation cost is thus paid at Init alone, and applying reads the spec without
// changing it.
struct LUTSpec {
  // Set by init and compared in apply, so a buffer that init never filled is refused unless it
  // happens to hold this value.
  std::uint32_t magic;
  DataType dataType;
  Channels channels;
  int entries;  // 256 or 65536 per table
};

namespace {

using detail::checkImage;
using detail::line;

constexpr std::uint32_t kMagic = 0x4c555431;  // "LUT1"
// Byte offset of the first table. It must be at least sizeof(LUTSpec) and a multiple of 2, since
// 16-bit entries start there.
constexpr int kHeader = 64;

// AC4 gets three tables because its fourth sample is left as it is. Any value other than C1 yields
// 3, so validChannels has to run first.
int tableCount(Channels c) { return c == C1 ? 1 : 3; }
// One entry for every value a sample can take, which is why the lookups need no bounds check.
int entriesOf(DataType t) { return t == Data8u ? 256 : 65536; }

bool validInterpolation(InterpolationType t) {
  return t == InterNearest || t == InterLinear || t == InterCubic;
}

std::uint16_t* tables(LUTSpec* spec) {
  return reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(spec) + kHeader);
}
const std::uint16_t* tables(const LUTSpec* spec) {
  return reinterpret_cast<const std::uint16_t*>(reinterpret_cast<const std::uint8_t*>(spec) +
                                                kHeader);
}

// Lagrange polynomial through m points (levels l, values v) at x.
double lagrange(const std::int32_t* l, const std::int32_t* v, int m, double x) {
  // Each value is weighted by a product that is 1 at its own level and 0 at the other levels, so
  // the curve passes through all m points. The levels must be distinct, or a divisor becomes zero.
  double sum = 0.0;
  for (int i = 0; i < m; ++i) {
    double w = 1.0;
    for (int j = 0; j < m; ++j)
      if (j != i) w *= (x - l[j]) / static_cast<double>(l[i] - l[j]);
    sum += w * v[i];
  }
  return sum;
}

// Output for a sample x at or above level k (k the highest level not above x, k < n - 1).
double interpolate(InterpolationType type, const std::int32_t* l, const std::int32_t* v, int n,
                   int k, double x) {
  if (type == InterNearest) return v[k];
  // The divisor cannot be zero: k is the highest level not above x, so l[k + 1] > x >= l[k]. Two
  // points cannot carry a cubic and also take this path.
  if (type == InterLinear || n < 3)
    return v[k] + (x - l[k]) * (v[k + 1] - v[k]) / static_cast<double>(l[k + 1] - l[k]);
  // With three levels the window shrinks to three points and the curve is a parabola.
  const int m = n < 4 ? n : 4;
  // The window starts one level before the segment and is shifted to stay inside the array. With n
  // = 5 and m = 4, k = 3 gives 2, moved back to 1; k = 0 gives -1, moved up to 0.
  int first = k - 1;
  if (first > n - m) first = n - m;
  if (first < 0) first = 0;
  // Equal levels inside the window leave no cubic through it; fall back to the segment.
  for (int i = first; i + 1 < first + m; ++i)
    if (l[i] == l[i + 1])
      return v[k] + (x - l[k]) * (v[k + 1] - v[k]) / static_cast<double>(l[k + 1] - l[k]);
  return lagrange(l + first, v + first, m, x);
}

void buildTable(InterpolationType type, const std::int32_t* l, const std::int32_t* v, int n,
                int entries, std::uint16_t* out) {
  const long long maxOut = entries - 1;
  // k only moves forward as x grows, so the levels are walked once for the whole table. Among
  // equal levels the last one wins, which turns duplicates into a step.
  int k = -1;
  for (int x = 0; x < entries; ++x) {
    while (k + 1 < n && l[k + 1] <= x) ++k;
    if (k < 0) {
      // Samples below the first level map to themselves.
      out[x] = static_cast<std::uint16_t>(x);
      continue;
    }
    // From the last level upwards the output stays at the last value; interpolate would read past
    // the arrays there. For levels 0, 100 and values 0, 200, linear x = 50 gives 0 + 50 * 200 /
    // 100 = 100, and x = 180 gives 200.
    const double r = k == n - 1 ? v[n - 1] : interpolate(type, l, v, n, k, x);
    const long long q = std::llround(r);
    // Clamping is needed because a cubic can overshoot its points and the given values may lie
    // outside the range. It also keeps 8-bit tables within 255, which applyBytes relies on when
    // narrowing.
    out[x] = static_cast<std::uint16_t>(q < 0 ? 0 : (q > maxOut ? maxOut : q));
  }
}

Status checkLevels(const std::int32_t* const values[], const std::int32_t* const levels[],
                   const int nLevels[], int count) {
  if (values == nullptr || levels == nullptr || nLevels == nullptr) return StsNullPtrErr;
  for (int c = 0; c < count; ++c) {
    if (values[c] == nullptr || levels[c] == nullptr) return StsNullPtrErr;
    if (nLevels[c] < 2) return StsLUTNofLevelsErr;
    // Levels may repeat but not fall; buildTable's forward walk and the neighbour test for equal
    // levels both depend on this order.
    for (int i = 1; i < nLevels[c]; ++i)
      if (levels[c][i] < levels[c][i - 1]) return StsLUTNofLevelsErr;
  }
  return StsNoErr;
}

bool validChannels(Channels c) { return c == C1 || c == C3 || c == AC4; }

// All checks come before the first write, so a failed call leaves the buffer untouched. The
// buffer's size is not checked here; it must be at least what LUT_GetSize reports. The roi is
// validated but has no effect on the tables.
Status init(InterpolationType type, DataType dataType, Channels channels, Size roi,
            const std::int32_t* const values[], const std::int32_t* const levels[],
            const int nLevels[], LUTSpec* spec) {
  if (spec == nullptr) return StsNullPtrErr;
  if (reinterpret_cast<std::uintptr_t>(spec) % 8 != 0) return StsBadArgErr;
  if (Status s = detail::checkSize(roi)) return s;
  if (!validInterpolation(type)) return StsInterpolationErr;
  if (!validChannels(channels)) return StsBadArgErr;
  const int count = tableCount(channels);
  if (Status s = checkLevels(values, levels, nLevels, count)) return s;
  LUTSpec* header = new (spec) LUTSpec{kMagic, dataType, channels, entriesOf(dataType)};
  // Tables lie back to back: for 8-bit data channel 2 starts at entry 512, which is byte 64 + 1024
  // = 1088 of the buffer.
  for (int c = 0; c < count; ++c)
    buildTable(type, levels[c], values[c], nLevels[c], header->entries,
               tables(header) + static_cast<std::size_t>(c) * header->entries);
  return StsNoErr;
}

// Eight samples of a word, each through its own table: sample k of the word through m[k].
inline std::uint64_t mapWord(std::uint64_t w, const std::uint8_t* const m[8]) {
  std::uint64_t r = 0;
  for (int k = 0; k < 8; ++k) r |= std::uint64_t{m[k][(w >> (8 * k)) & 0xFF]} << (8 * k);
  return r;
}

// Maps samples [x, n) of a line through one table, eight samples per word.
inline void mapRunWords(std::uint8_t* __restrict l, int x, int n, const std::uint8_t* m) {
  const std::uint8_t* const tables[8] = {m, m, m, m, m, m, m, m};
  for (; x + 8 <= n; x += 8) {
    std::uint64_t w;
    // memcpy lets the word start at any address, as lines need not be 8-byte aligned.
    std::memcpy(&w, l + x, 8);
    w = mapWord(w, tables);
    std::memcpy(l + x, &w, 8);
  }
  for (; x < n; ++x) l[x] = m[l[x]];
}

// 32 samples per step through the shuffle form of the table.
__attribute__((target("avx2"))) void mapRunAvx2(std::uint8_t* l, int n, const std::uint8_t* m) {
  // The shuffle form is prepared anew on each call, that is once per line. Callers must have
  // checked hasAvx2 first.
  ByteTableAvx2 table;
  PrepareByteTableAvx2(m, &table);
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(l + x), LookUpAvx2(table, v));
  }
  // Clears the upper register halves so that SSE code running afterwards pays no transition
  // penalty.
  _mm256_zeroupper();
  // Continues at x with the last n % 32 samples.
  mapRunWords(l, x, n, m);
}

// Maps n samples of a line through one table.
inline void mapRun(std::uint8_t* l, int n, const std::uint8_t* m) {
  if (detail::hasAvx2())
    mapRunAvx2(l, n, m);
  else
    mapRunWords(l, 0, n, m);
}

// 8-bit images map through byte copies of the tables (values of an 8-bit table never exceed 255).
// Pixels without a fourth byte whose channels share one table are one run of samples; three
// distinct tables take eight pixels as three words.
template <int S, int N>
void applyBytes(std::uint8_t* p, int step, Size roi, const std::uint16_t* t) {
  std::uint8_t b[N][256];
  for (int c = 0; c < N; ++c)
    for (int i = 0; i < 256; ++i) b[c][i] = static_cast<std::uint8_t>(t[c * 256 + i]);
  // With S = 4 and N = 3 this starts false, since a plain run would also map the fourth byte. With
  // one channel it stays true, so such images always take mapRun.
  bool shared = S == N;
  for (int c = 1; c < N && shared; ++c) shared = std::memcmp(b[0], b[c], 256) == 0;
  for (int y = 0; y < roi.height; ++y) {
    std::uint8_t* __restrict l = line(p, step, y);
    if (shared) {
      mapRun(l, roi.width * S, b[0]);
      continue;
    }
    int x = 0;
    if constexpr (S == 3 && N == 3) {
      // Row k serves the word at byte 8k of a 24-byte group. As 8 % 3 = 2 and 16 % 3 = 1, the
      // second word begins with channel 2 and the third with channel 1.
      const std::uint8_t* const phase[3][8] = {{b[0], b[1], b[2], b[0], b[1], b[2], b[0], b[1]},
                                               {b[2], b[0], b[1], b[2], b[0], b[1], b[2], b[0]},
                                               {b[1], b[2], b[0], b[1], b[2], b[0], b[1], b[2]}};
      for (; x + 8 <= roi.width; x += 8) {
        std::uint64_t w[3];
        std::memcpy(w, l + 3 * x, 24);
        for (int k = 0; k < 3; ++k) w[k] = mapWord(w[k], phase[k]);
        std::memcpy(l + 3 * x, w, 24);
      }
    }
    // Handles the up to seven pixels left after the words, or the whole line for four-sample
    // pixels, whose fourth byte is skipped.
    for (; x < roi.width; ++x)
      for (int c = 0; c < N; ++c) l[x * S + c] = b[c][l[x * S + c]];
  }
}

// Maps the first N samples of each S-sample pixel through the spec's tables.
template <int S, int N, class T>
Status apply(T* p, int step, Size roi, const LUTSpec* spec, DataType type, Channels channels) {
  if (spec == nullptr) return StsNullPtrErr;
  if (Status s = checkImage(p, step, roi, S * sizeof(T))) return s;
  // The layout must match exactly: a C3 spec is refused for AC4 although both hold three tables.
  if (spec->magic != kMagic || spec->dataType != type || spec->channels != channels)
    return StsBadArgErr;
  const std::uint16_t* t = tables(spec);
  const std::size_t entries = static_cast<std::size_t>(spec->entries);
  if constexpr (sizeof(T) == 1) {
    applyBytes<S, N>(p, step, roi, t);
    return StsNoErr;
  }
  for (int y = 0; y < roi.height; ++y) {
    T* __restrict l = line(p, step, y);
    for (int x = 0; x < roi.width; ++x)
      for (int c = 0; c < N; ++c) l[x * S + c] = static_cast<T>(t[c * entries + l[x * S + c]]);
  }
  return StsNoErr;
}

}  // namespace

// The size is 64 bytes plus two per entry: 576 for 8-bit C1, 393280 for 16-bit C3. The roi and
// level counts are only validated and do not change it.
Status LUT_GetSize(InterpolationType interpolation, DataType dataType, Channels channels, Size roi,
                   const int nLevels[], int* specSize) {
  if (nLevels == nullptr || specSize == nullptr) return StsNullPtrErr;
  if (Status s = detail::checkSize(roi)) return s;
  if (!validInterpolation(interpolation)) return StsInterpolationErr;
  if (dataType != Data8u && dataType != Data16u) return StsBadArgErr;
  if (!validChannels(channels)) return StsBadArgErr;
  for (int c = 0; c < tableCount(channels); ++c)
    if (nLevels[c] < 2) return StsLUTNofLevelsErr;
  *specSize = kHeader + tableCount(channels) * entriesOf(dataType) * 2;
  return StsNoErr;
}

Status LUT_Init_8u(InterpolationType interpolation, Channels channels, Size roi,
                   const std::int32_t* const values[], const std::int32_t* const levels[],
                   const int nLevels[], LUTSpec* spec) {
  return init(interpolation, Data8u, channels, roi, values, levels, nLevels, spec);
}
Status LUT_Init_16u(InterpolationType interpolation, Channels channels, Size roi,
                    const std::int32_t* const values[], const std::int32_t* const levels[],
                    const int nLevels[], LUTSpec* spec) {
  return init(interpolation, Data16u, channels, roi, values, levels, nLevels, spec);
}

Status LUT_8u_C1IR(std::uint8_t* srcDst, int step, Size roi, const LUTSpec* spec) {
  return apply<1, 1>(srcDst, step, roi, spec, Data8u, C1);
}
Status LUT_8u_C3IR(std::uint8_t* srcDst, int step, Size roi, const LUTSpec* spec) {
  return apply<3, 3>(srcDst, step, roi, spec, Data8u, C3);
}
Status LUT_8u_AC4IR(std::uint8_t* srcDst, int step, Size roi, const LUTSpec* spec) {
  return apply<4, 3>(srcDst, step, roi, spec, Data8u, AC4);
}
Status LUT_16u_C1IR(std::uint16_t* srcDst, int step, Size roi, const LUTSpec* spec) {
  return apply<1, 1>(srcDst, step, roi, spec, Data16u, C1);
}
Status LUT_16u_C3IR(std::uint16_t* srcDst, int step, Size roi, const LUTSpec* spec) {
  return apply<3, 3>(srcDst, step, roi, spec, Data16u, C3);
}

}  // namespace platform::ipp
