// Vector Bayer kernels of 8-bit mosaics with fixed-point gains, and their scalar twins.
#include "filters/bayer_kernels_simd.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "bayer_kernel_support.h"
#include "bayer_linear_blocks.h"
#include "simd_target.h"

namespace {

using zo::bayer::LineAt;
using zo::bayer::Mirror;
using zo::bayer::Rows;
using zo::bayer::RowsAt;

// 16-bit lanes hold gain x sample exactly only up to this gain.
constexpr int kMaxVectorGain = 257;

// Gains times 32, as FixedGains makes them: 1.5 is 48. They are never negative, which is why Cap
// and the vector minimum guard only the upper end.
struct Gains {
  int r, g, b;
};

Gains FixedGains(float r, float g, float b) {
  auto fix = [](float v) { return std::max(0, int(v * 32.0f)); };
  return {fix(r), fix(g), fix(b)};
}

// 255 x 257 = 65535 is the largest product a 16-bit lane holds; at 258 it would be 65790 and wrap
// to 254. Callers take the scalar path when this fails.
bool FitsVector(const Gains& g) {
  return g.r <= kMaxVectorGain && g.g <= kMaxVectorGain && g.b <= kMaxVectorGain;
}

struct Px {
  int r, g, b;
};

int Cap(long long v) { return int(std::min<long long>(255, v)); }

// Colours of pixel x of the middle line; the block rule averages before it scales.
Px RgbAt(const Rows<std::uint8_t>& w, int xl, int x, int xr, int phase, const Gains& g, bool block) {
  // Sums are kept unshifted, because the two rules divide them at different moments.
  const int s = w.cur[x];
  const int h2 = w.cur[xl] + w.cur[xr];
  const int v2 = w.up[x] + w.dn[x];
  const int d4 = w.up[xl] + w.up[xr] + w.dn[xl] + w.dn[xr];
  auto scale = [block](int sum, int k, int gain) {
    // The block rule truncates the mean before the gain, as 16-bit lanes must; the pixel rule
    // shifts once at the end. A sum of 11 over two samples with gain 48 gives 5 x 48 >> 5 = 7 by
    // blocks and 11 x 48 >> 6 = 8 by pixels.
    return block ? Cap((long long)(sum >> k) * gain >> 5) : Cap((long long)sum * gain >> (5 + k));
  };
  auto green = [&]() {
    // Green at a green pixel is half its own sample and half the mean of the four diagonal greens.
    // That mean is truncated under both rules.
    const int t = (d4 >> 2) + s;
    return block ? Cap((long long)(t >> 1) * g.g >> 5) : Cap((long long)t * g.g >> 6);
  };
  // Phase 1 is a red pixel and 2 a blue one, with green around them and the third colour on the
  // diagonals. Phases 0 and 3 are green, with red or blue beside them respectively.
  switch (phase) {
    case 1:
      return {scale(s, 0, g.r), scale(h2 + v2, 2, g.g), scale(d4, 2, g.b)};
    case 2:
      return {scale(d4, 2, g.r), scale(h2 + v2, 2, g.g), scale(s, 0, g.b)};
    case 0:
      return {scale(h2, 1, g.r), green(), scale(v2, 1, g.b)};
    default:
      return {scale(v2, 1, g.r), green(), scale(h2, 1, g.b)};
  }
}

// Where the vector blocks of one inner line lie.
struct BlockPlan {
  int first;   // column of the first block
  int length;  // 4 or 16
  int tail;    // a block at b runs while b + tail <= width
};

BlockPlan PlanFor(int parity, int startColumn, int length) {
  // Makes first + parity odd, so a block always opens at phase 1 or 3. Start column 4 stays 4 with
  // parity 1 and becomes 5 with parity 0. Blocks read column first - 1 without mirroring, so the
  // start column has to be at least 1.
  const int first = ((startColumn + parity) & 1) ? startColumn : startColumn + 1;
  // A block of 4 reads up to column b + 4 and LoadWindows16 up to b + 16; both tails keep these
  // reads inside the line.
  return {first, length, length == 4 ? 5 : 18};
}

// End column (exclusive) of the blocks on an inner line; first when there is none.
int BlocksEnd(const BlockPlan& p, int width) {
  // With first = 5, length 16 and width 40, blocks start at 5 and 21 (21 + 18 = 39) and the end is
  // 37.
  int b = p.first;
  while (b + p.tail <= width) b += p.length;
  return b;
}

bool InBlocks(const BlockPlan& p, int end, int x) { return x >= p.first && x < end; }

// ---- YUV ----

struct Chroma {
  int u[3];
  int v[3];
};

Chroma ChromaCoefficients(float uScale, float vScale) {
  const double u[3] = {-0.147, -0.289, 0.436};
  const double v[3] = {0.615, -0.515, -0.100};
  Chroma c{};
  for (int i = 0; i < 3; ++i) {
    // Truncated toward zero. With a scale of 1 the U weights are -150, -295 and 446; they add up
    // to 1, so grey pixels land on the neutral value 128.
    c.u[i] = int(double(uScale) * u[i] * 1024);
    c.v[i] = int(double(vScale) * v[i] * 1024);
  }
  return c;
}

// _mm_madd_epi16 takes signed 16-bit factors, so a larger coefficient would change its value in a
// lane.
bool FitsVector(const Chroma& c) {
  for (int i = 0; i < 3; ++i)
    if (c.u[i] < -32768 || c.u[i] > 32767 || c.v[i] < -32768 || c.v[i] > 32767) return false;
  return true;
}

void PutYuv(std::uint8_t* line, int x, const Px& p, const Chroma& c) {
  // The weights add up to 1023, so full white gives 255 x 1023 >> 10 = 254.
  line[2 * x] = std::uint8_t(std::min(255, (306 * p.r + 601 * p.g + 116 * p.b) >> 10));
  // Each pixel has its own luma byte, but chroma alternates: U at even columns, V at odd ones.
  const int* k = (x & 1) ? c.v : c.u;
  // 131072 is 128 x 1024 and moves the signed chroma to the middle of the byte range. The sum is
  // 64 bits wide because this path also serves coefficients too large for the lanes.
  const long long sum = (long long)k[0] * p.r + (long long)k[1] * p.g + (long long)k[2] * p.b + 131072;
  line[2 * x + 1] = std::uint8_t(std::clamp<long long>(sum >> 10, 0, 255));
}

// Block pixels get a fourth byte of 0, as the vector blocks write it.
void PutRgbx(std::uint8_t* line, int x, const Px& p, bool block) {
  line[4 * x] = std::uint8_t(p.b);
  line[4 * x + 1] = std::uint8_t(p.g);
  line[4 * x + 2] = std::uint8_t(p.r);
  // Outside the blocks the fourth byte is left as it was in the destination.
  if (block) line[4 * x + 3] = 0;
}

// Pixel-rule colours of x on line y, with mirrored columns.
Px PixelRule(const Rows<std::uint8_t>& rows, int parity, int x, int y, int width, const Gains& g) {
  // Moving one column flips bit 0 of the phase, moving one line flips bit 1.
  const int phase = parity ^ (x & 1) ^ (2 * (y & 1));
  return RgbAt(rows, Mirror(x - 1, width), x, Mirror(x + 1, width), phase, g, false);
}

// Calls put(line, x, colours, inBlock) for every pixel, block pixels by the block rule; the vector kernels
// pass a block callback that handles a whole block and returns true.
template <class Put, class BlockFn>
void ForEachPixel(int parity, int width, int height, const std::uint8_t* src, int srcPitch, std::uint8_t* dst,
                  int dstPitch, const BlockPlan& plan, const Gains& g, Put put, BlockFn block) {
  const int end = BlocksEnd(plan, width);
  for (int y = 0; y < height; ++y) {
    const Rows<std::uint8_t> rows = RowsAt(src, srcPitch, y, height);
    std::uint8_t* line = LineAt(dst, dstPitch, y);
    // The first and last line have no real neighbour on one side and use the pixel rule
    // throughout.
    const bool inner = y > 0 && y < height - 1;
    for (int x = 0; x < width; ++x) {
      if (inner && InBlocks(plan, end, x)) {
        // A callback that returns true has written plan.length pixels. As x then jumps by whole
        // blocks, it is called only at block starts; one that returns false is asked at each block
        // pixel.
        if (block(rows, line, x, y)) {
          // One less than the block, since the loop adds the last step itself.
          x += plan.length - 1;
          continue;
        }
        const int phase = parity ^ (x & 1) ^ (2 * (y & 1));
        // Block columns have both neighbours inside the line, so no mirroring is needed.
        put(line, x, RgbAt(rows, x - 1, x, x + 1, phase, g, true), true);
        continue;
      }
      put(line, x, PixelRule(rows, parity, x, y, width, g), false);
    }
  }
}

// ---- SSE2 blocks ----

// The vector constants of one call: zero, lane masks and luma weights (copied from the shared
// table), and the call's gains and chroma coefficients.
struct alignas(16) ConstantTable {
  // Each array fills exactly 16 bytes, so with the alignment of the struct all of them suit the
  // aligned load in Load.
  std::int16_t zero[8];
  std::int16_t evenLanes[8];
  std::int16_t gainR[8];
  std::int16_t gainG[8];
  std::int16_t gainB[8];
  std::int16_t lumaRG[8];
  std::int16_t lumaB0[8];
  std::int16_t chroma[4][8];  // U (R, G), U (B, 0), V (R, G), V (B, 0)
};

// Alternating values serve both as lane masks and as coefficient pairs for _mm_madd_epi16.
void Fill(std::int16_t (&lanes)[8], int even, int odd) {
  for (int i = 0; i < 8; ++i) lanes[i] = std::int16_t((i & 1) ? odd : even);
}

// The fixed vectors, built once (thread-safe static initialisation) before any kernel reads them
// and never written afterwards, so kernels on several threads share them without a lock.
const ConstantTable& FixedConstants() {
  static const ConstantTable table = [] {
    ConstantTable t{};
    Fill(t.zero, 0, 0);
    Fill(t.evenLanes, -1, 0);
    Fill(t.lumaRG, 306, 601);
    Fill(t.lumaB0, 116, 0);
    return t;
  }();
  return table;
}

void FillConstants(ConstantTable& t, const Gains& g, const Chroma& c) {
  // The copy must come first: it overwrites the whole table, gains and chroma included.
  t = FixedConstants();
  // Callers have checked with FitsVector that gains and coefficients survive the cast to 16 bits.
  Fill(t.gainR, g.r, g.r);
  Fill(t.gainG, g.g, g.g);
  Fill(t.gainB, g.b, g.b);
  Fill(t.chroma[0], c.u[0], c.u[1]);
  Fill(t.chroma[1], c.u[2], 0);
  Fill(t.chroma[2], c.v[0], c.v[1]);
  Fill(t.chroma[3], c.v[2], 0);
}

// An aligned load; it faults on arrays that are not on a 16-byte boundary.
inline __m128i Load(const std::int16_t (&lanes)[8]) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

struct Lanes {
  __m128i r, g, b;  // 16-bit lanes, values 0..255
};

// The 3 x 3 neighbourhood of eight pixels at once, a vector per position, with samples widened to
// 16 bits. The rows are the line above, the line itself and the line below.
struct Window {
  __m128i ul, u, ur, l, c, r, dl, d, dr;
};

// Computes all eight lanes as if each had the given phase, by the block rule of RgbAt; EightPixels
// then keeps the lanes for which that is true.
Lanes Candidates(const Window& w, int phase, const ConstantTable& t) {
  const __m128i h2 = _mm_add_epi16(w.l, w.r);
  const __m128i v2 = _mm_add_epi16(w.u, w.d);
  // Four samples add up to 1020 at most, far below the lane limit. Means are truncated before the
  // gain, which keeps the products within 16 bits.
  const __m128i d4 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(w.ul, w.ur), _mm_add_epi16(w.dl, w.dr)), 2);
  const __m128i cross = _mm_srli_epi16(_mm_add_epi16(h2, v2), 2);
  // Same order of truncation as the scalar green: diagonal mean first, then the half sum with the
  // centre.
  const __m128i green = _mm_srli_epi16(_mm_add_epi16(d4, w.c), 1);
  Lanes m;
  switch (phase) {
    case 1:
      m = {w.c, cross, d4};
      break;
    case 2:
      m = {d4, cross, w.c};
      break;
    case 0:
      m = {_mm_srli_epi16(h2, 1), green, _mm_srli_epi16(v2, 1)};
      break;
    default:
      m = {_mm_srli_epi16(v2, 1), green, _mm_srli_epi16(h2, 1)};
      break;
  }
  // (v x g) >> 5 is at most 2047, so a signed minimum clamps it to 255.
  const __m128i top = _mm_set1_epi16(255);
  auto scale = [top](__m128i v, __m128i gain) {
    // The low half is the whole product for gains up to 257. The shift is logical because products
    // above 32767 would look negative to an arithmetic one.
    return _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(v, gain), 5), top);
  };
  return {scale(m.r, Load(t.gainR)), scale(m.g, Load(t.gainG)), scale(m.b, Load(t.gainB))};
}

// Takes the bits of a where mask is set and those of b elsewhere; masks here are all ones or all
// zeros per lane.
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Colours of eight pixels whose phase at lane 0 is phase; lanes alternate with phase ^ 1.
Lanes EightPixels(const Window& w, int phase, const ConstantTable& t) {
  // Red and blue of a line never mix: phase ^ 1 is the other kind of pixel on the same line, so
  // two candidate sets cover all lanes.
  const Lanes even = Candidates(w, phase, t);
  const Lanes odd = Candidates(w, phase ^ 1, t);
  const __m128i mask = Load(t.evenLanes);
  return {Select(mask, even.r, odd.r), Select(mask, even.g, odd.g), Select(mask, even.b, odd.b)};
}

// Zero-extends bytes 0..7, or 8..15 when high is set, to 16-bit lanes.
inline __m128i Widen(__m128i bytes, bool high) {
  const __m128i z = _mm_setzero_si128();
  return high ? _mm_unpackhi_epi8(bytes, z) : _mm_unpacklo_epi8(bytes, z);
}

// Window of 16 pixels starting at column x (reads columns x - 1 .. x + 16).
void LoadWindows16(const Rows<std::uint8_t>& rows, int x, Window& lo, Window& hi) {
  // The pointers start at column x - 1, so offsets 0, 1 and 2 give the left, centre and right
  // neighbour of each pixel.
  const std::uint8_t* p[3] = {rows.up + x - 1, rows.cur + x - 1, rows.dn + x - 1};
  __m128i v[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) v[i][j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[i] + j));
  // The same nine loads serve both halves; lo takes pixels x .. x + 7 and hi the following eight.
  for (int half = 0; half < 2; ++half) {
    Window& w = half ? hi : lo;
    const bool high = half == 1;
    w = {Widen(v[0][0], high), Widen(v[0][1], high), Widen(v[0][2], high),
         Widen(v[1][0], high), Widen(v[1][1], high), Widen(v[1][2], high),
         Widen(v[2][0], high), Widen(v[2][1], high), Widen(v[2][2], high)};
  }
}

// Window of 4 pixels at column x (reads columns x - 1 .. x + 4 only).
Window LoadWindow4(const Rows<std::uint8_t>& rows, int x) {
  const std::uint8_t* p[3] = {rows.up + x - 1, rows.cur + x - 1, rows.dn + x - 1};
  __m128i v[3][3];
  for (int i = 0; i < 3; ++i) {
    alignas(16) std::uint8_t bytes[16] = {};
    // Only six bytes are copied, since a full vector load could run past the end of the line.
    // Lanes 4..7 of the window are therefore incomplete and the stores leave them out.
    std::memcpy(bytes, p[i], 6);
    for (int j = 0; j < 3; ++j) v[i][j] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + j));
  }
  return {Widen(v[0][0], false), Widen(v[0][1], false), Widen(v[0][2], false),
          Widen(v[1][0], false), Widen(v[1][1], false), Widen(v[1][2], false),
          Widen(v[2][0], false), Widen(v[2][1], false), Widen(v[2][2], false)};
}

// Writes n (4 or 8) RGBx pixels, fourth byte 0.
void StoreRgbx(std::uint8_t* at, const Lanes& c, int n) {
  const __m128i z = _mm_setzero_si128();
  // The values are already at most 255, so the saturating pack just narrows them.
  const __m128i b = _mm_packus_epi16(c.b, z);
  const __m128i g = _mm_packus_epi16(c.g, z);
  const __m128i r = _mm_packus_epi16(c.r, z);
  const __m128i bg = _mm_unpacklo_epi8(b, g);
  const __m128i r0 = _mm_unpacklo_epi8(r, z);
  // Interleaving (b, g) with (r, 0) gives the byte order blue, green, red, 0, four pixels to a
  // vector.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi16(bg, r0));
  if (n > 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), _mm_unpackhi_epi16(bg, r0));
}

// Dot product of (R, G, B) with a coefficient pair vector (R, G) and (B, 0), 32-bit lanes of
// pixels 0..3 (low) and 4..7 (high).
void Dot(const Lanes& c, __m128i rg, __m128i b0, __m128i& low, __m128i& high) {
  const __m128i z = _mm_setzero_si128();
  // _mm_madd_epi16 multiplies neighbouring lanes and adds each pair: r x rg[0] + g x rg[1] in one
  // step, and b with a zero partner in the other.
  low = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(c.r, c.g), rg),
                      _mm_madd_epi16(_mm_unpacklo_epi16(c.b, z), b0));
  high = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(c.r, c.g), rg),
                       _mm_madd_epi16(_mm_unpackhi_epi16(c.b, z), b0));
}

__m128i ChromaLanes(const Lanes& c, const ConstantTable& t, int which) {
  __m128i lo, hi;
  // which is 0 for U and 1 for V, each owning two consecutive vectors of the chroma table.
  Dot(c, Load(t.chroma[2 * which]), Load(t.chroma[2 * which + 1]), lo, hi);
  const __m128i round = _mm_set1_epi32(131072);
  // Same offset and shift as PutYuv. The shift has to be arithmetic, as sums can be negative even
  // after the offset.
  lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 10);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 10);
  return _mm_packs_epi32(lo, hi);  // clamped to 0..255 by the byte pack
}

// Writes n (4 or 8) YUV422 pixels; lane 0 is column x.
void StoreYuv(std::uint8_t* line, int x, const Lanes& c, const ConstantTable& t, int n) {
  __m128i lo, hi;
  Dot(c, Load(t.lumaRG), Load(t.lumaB0), lo, hi);
  const __m128i y = _mm_packs_epi32(_mm_srai_epi32(lo, 10), _mm_srai_epi32(hi, 10));
  const __m128i u = ChromaLanes(c, t, 0);
  const __m128i v = ChromaLanes(c, t, 1);
  // The column's parity decides which chroma comes first: with x odd, lane 0 takes V and lane 1 U.
  // PlanFor may start blocks on either.
  const __m128i chroma = (x & 1) ? Select(Load(t.evenLanes), v, u) : Select(Load(t.evenLanes), u, v);
  const __m128i z = _mm_setzero_si128();
  const __m128i out = _mm_unpacklo_epi8(_mm_packus_epi16(y, z), _mm_packus_epi16(chroma, z));
  // Eight pixels are 16 bytes; a block of four must store only 8, or it would overwrite the pixels
  // after it.
  if (n > 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 2 * x), out);
  else
    _mm_storel_epi64(reinterpret_cast<__m128i*>(line + 2 * x), out);
}

template <class Store>
void VectorBlock(const Rows<std::uint8_t>& rows, int x, int phase, int length, const ConstantTable& t,
                 Store store) {
  // A block of four computes eight lanes and has the store write only the first four.
  if (length == 4) {
    store(x, EightPixels(LoadWindow4(rows, x), phase, t), 4);
    return;
  }
  Window lo, hi;
  LoadWindows16(rows, x, lo, hi);
  store(x, EightPixels(lo, phase, t), 8);
  // Eight columns on, the phase is the same because the distance is even.
  store(x + 8, EightPixels(hi, phase, t), 8);
}

// Sixteen-pixel blocks of one inner line from column first to end: the bilinear colours times
// the gains of t, capped at 255, with a fourth byte of 0.
template <bool kGreenFirst, bool kRedLine>
void RgbxBlocks16(const Rows<std::uint8_t>& rows, std::uint8_t* line, int first, int end,
                  const ConstantTable& t) {
  const __m128i gr = Load(t.gainR), gg = Load(t.gainG), gb = Load(t.gainB), top = _mm_set1_epi16(255);
  auto scale = [top](__m128i v, __m128i gain) {
    return _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(v, gain), 5), top);
  };
  // end - first has to be a multiple of 16, as BlocksEnd provides, or the last round would write
  // past end.
  for (int x = first; x < end; x += 16) {
    zo::bayer::Bgr128 e, o;
    zo::bayer::Halves16<kGreenFirst, kRedLine>(rows, x, e, o);
    // Gains are applied to the even and odd halves while they are still 16 bits wide; joining
    // comes after the cap at 255.
    const zo::bayer::Bgr128 c{zo::bayer::Join128(scale(e.b, gb), scale(o.b, gb)),
                              zo::bayer::Join128(scale(e.g, gg), scale(o.g, gg)),
                              zo::bayer::Join128(scale(e.r, gr), scale(o.r, gr))};
    __m128i px[4];
    zo::bayer::Pixels4x16(c, px);
    // Sixteen pixels of four bytes are four vectors of 16 bytes, starting at byte 4 * x.
    for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 4 * x + 16 * i), px[i]);
  }
}

// The functions up to the matching end use AVX2 instructions, so they may be entered only after
// the processor check in RgbxLines16.
ZO_SIMD_TARGET_BEGIN("avx2")

inline __m256i RgbxScale32(__m256i v, __m256i gain, __m256i top) {
  return _mm256_min_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(v, gain), 5), top);
}

// Pairs of sixteen-pixel blocks as in RgbxBlocks16; returns the column after the last pair.
template <bool kGreenFirst, bool kRedLine>
int RgbxBlocks32(const Rows<std::uint8_t>& rows, std::uint8_t* line, int first, int end,
                 const ConstantTable& t) {
  // The 256-bit operations work on two 128-bit halves, so each constant is repeated in both.
  const __m256i gr = _mm256_broadcastsi128_si256(Load(t.gainR)),
                gg = _mm256_broadcastsi128_si256(Load(t.gainG));
  const __m256i gb = _mm256_broadcastsi128_si256(Load(t.gainB)), top = _mm256_set1_epi16(255);
  int x = first;
  // Takes 32 columns at a time: from 5 to 53 it does 5 .. 36 and returns 37, leaving one
  // sixteen-pixel block.
  for (; x + 32 <= end; x += 32) {
    zo::bayer::Bgr256 e, o;
    zo::bayer::Halves32<kGreenFirst, kRedLine>(rows, x, e, o);
    const zo::bayer::Bgr256 c{zo::bayer::Join256(RgbxScale32(e.b, gb, top), RgbxScale32(o.b, gb, top)),
                              zo::bayer::Join256(RgbxScale32(e.g, gg, top), RgbxScale32(o.g, gg, top)),
                              zo::bayer::Join256(RgbxScale32(e.r, gr, top), RgbxScale32(o.r, gr, top))};
    __m256i px[4];
    zo::bayer::Pixels4x32(c, px);
    // The index steps in units of 32 bytes, as it is added after the cast.
    for (int i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + 4 * x) + i, px[i]);
  }
  return x;
}

ZO_SIMD_TARGET_END

// The blocks from first to end, pairs with AVX2 where the processor has it.
template <bool kGreenFirst, bool kRedLine>
void RgbxBlocks(const Rows<std::uint8_t>& rows, std::uint8_t* line, int first, int end,
                const ConstantTable& t, bool avx2) {
  const int x = avx2 ? RgbxBlocks32<kGreenFirst, kRedLine>(rows, line, first, end, t) : first;
  // Finishes the odd block after the pairs, or does all of them when AVX2 is absent.
  RgbxBlocks16<kGreenFirst, kRedLine>(rows, line, x, end, t);
}

// phase: that of column first.
void RgbxBlocks(int phase, const Rows<std::uint8_t>& rows, std::uint8_t* line, int first, int end,
                const ConstantTable& t, bool avx2) {
  // Turns the phase into template arguments once per run, so the inner loops carry no branch on
  // it. Green comes first at phases 0 and 3, and phases 0 and 1 lie on a red line.
  switch (phase) {
    case 0:
      return RgbxBlocks<true, true>(rows, line, first, end, t, avx2);
    case 1:
      return RgbxBlocks<false, true>(rows, line, first, end, t, avx2);
    case 2:
      return RgbxBlocks<false, false>(rows, line, first, end, t, avx2);
    default:
      return RgbxBlocks<true, false>(rows, line, first, end, t, avx2);
  }
}

// The sixteen-pixel kernel line by line: pixel rule outside the blocks, blocks of inner lines
// in one run each.
void RgbxLines16(int parity, int width, int height, const std::uint8_t* src, int srcPitch, std::uint8_t* dst,
                 int dstPitch, const BlockPlan& plan, const Gains& g, const ConstantTable& t) {
  const int end = BlocksEnd(plan, width);
  // The processor is asked once, on the first call.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  for (int y = 0; y < height; ++y) {
    const Rows<std::uint8_t> rows = RowsAt(src, srcPitch, y, height);
    std::uint8_t* line = LineAt(dst, dstPitch, y);
    // Narrow images may have no block at all; then end equals plan.first and the whole line falls
    // to the pixel rule.
    const bool blocks = y > 0 && y < height - 1 && end > plan.first;
    // On a line without blocks this loop covers every column, which is why the code can continue
    // right after it.
    const int left = blocks ? plan.first : width;
    for (int x = 0; x < left; ++x) PutRgbx(line, x, PixelRule(rows, parity, x, y, width, g), false);
    if (!blocks) continue;
    // Blocks are an even number of columns long, so the phase at plan.first holds for each of them
    // on this line.
    RgbxBlocks(parity ^ (plan.first & 1) ^ (2 * (y & 1)), rows, line, plan.first, end, t, avx2);
    for (int x = end; x < width; ++x) PutRgbx(line, x, PixelRule(rows, parity, x, y, width, g), false);
  }
}

void RgbxKernel(int parity, float rg, float gg, float bg, int width, int height, const std::uint8_t* src,
                int srcPitch, std::uint8_t* dst, int dstPitch, int startColumn, int length,
                ConstantTable* table) {
  // Nothing is written for images this small or for null buffers.
  if (!src || !dst || width < 6 || height < 2) return;
  parity &= 3;
  const Gains g = FixedGains(rg, gg, bg);
  const BlockPlan plan = PlanFor(parity, startColumn, length);
  auto put = [](std::uint8_t* line, int x, const Px& p, bool block) { PutRgbx(line, x, p, block); };
  // A null table is how the scalar entry asks for plain code. Gains too large for the lanes end
  // here as well, still with the block rule for block columns, so the choice of path does not move
  // the boundary between the rules.
  if (!table || !FitsVector(g)) {
    ForEachPixel(parity, width, height, src, srcPitch, dst, dstPitch, plan, g, put,
                 [](const Rows<std::uint8_t>&, std::uint8_t*, int, int) { return false; });
    return;
  }
  // The RGBx stores use no chroma, so its coefficients stay zero.
  FillConstants(*table, g, Chroma{});
  const ConstantTable& t = *table;
  // Sixteen-pixel blocks run line by line through RgbxLines16; only blocks of four go through the
  // per-pixel walk below.
  if (length == 16) return RgbxLines16(parity, width, height, src, srcPitch, dst, dstPitch, plan, g, t);
  ForEachPixel(parity, width, height, src, srcPitch, dst, dstPitch, plan, g, put,
               [&](const Rows<std::uint8_t>& rows, std::uint8_t* line, int x, int y) {
                 const int phase = parity ^ (x & 1) ^ (2 * (y & 1));
                 VectorBlock(rows, x, phase, length, t,
                             [&](int at, const Lanes& c, int n) { StoreRgbx(line + 4 * at, c, n); });
                 return true;
               });
}

void YuvKernel(int parity, float rg, float gg, float bg, float uScale, float vScale, bool sharpen, int width,
               int height, const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch, int length,
               ConstantTable* table) {
  if (!src || !dst || width < 6 || height < 2) return;
  parity &= 3;
  const Gains g = FixedGains(rg, gg, bg);
  const Chroma c = ChromaCoefficients(uScale, vScale);
  // Blocks begin at column 1 or 2, depending on parity, for both block lengths.
  const BlockPlan plan = PlanFor(parity, 1, length);
  auto put = [&c](std::uint8_t* line, int x, const Px& p, bool) { PutYuv(line, x, p, c); };
  // Chroma has its own limit besides the gains: large uScale or vScale values also lead to the
  // scalar path.
  if (!table || !FitsVector(g) || !FitsVector(c)) {
    ForEachPixel(parity, width, height, src, srcPitch, dst, dstPitch, plan, g, put,
                 [](const Rows<std::uint8_t>&, std::uint8_t*, int, int) { return false; });
  } else {
    FillConstants(*table, g, c);
    const ConstantTable& t = *table;
    ForEachPixel(parity, width, height, src, srcPitch, dst, dstPitch, plan, g, put,
                 [&](const Rows<std::uint8_t>& rows, std::uint8_t* line, int x, int y) {
                   const int phase = parity ^ (x & 1) ^ (2 * (y & 1));
                   VectorBlock(rows, x, phase, length, t,
                               [&](int at, const Lanes& l, int n) { StoreYuv(line, at, l, t, n); });
                   return true;
                 });
  }
  // Runs after the conversion because it changes luma in place. It looks only along its own line,
  // so the order of lines is free.
  if (sharpen)
    for (int y = 0; y < height; ++y) SharpenLumaLine(LineAt(dst, dstPitch, y), width);
}

// ---- grey ----

struct GreyWeights {
  long long r, g, b;
};

// Grey of pixel (x, y) from weighted neighbour groups: the members of a group that lie inside the
// image share its weight; a cross group with one member missing counts the member opposite the gap
// twice (members come in opposite pairs).
int GreyAt(const std::uint8_t* src, int srcPitch, int parity, int x, int y, int width, int height,
           const GreyWeights& wt) {
  // The placeholder for a line outside the image is not read, because members are sampled only
  // when they lie inside.
  const std::uint8_t* base[3];  // lines y - 1, y, y + 1 (the image start where outside)
  for (int k = -1; k <= 1; ++k)
    base[k + 1] = (y + k >= 0 && y + k < height) ? LineAt(src, srcPitch, y + k) : src;
  const int phase = parity ^ (x & 1) ^ (2 * (y & 1));
  // Members are (column, line offset), listed so that i and i ^ 1 are opposite each other; the
  // doubling in sum relies on this order.
  const int h2[2][2] = {{x - 1, 0}, {x + 1, 0}};
  const int v2[2][2] = {{x, -1}, {x, 1}};
  const int cross[4][2] = {{x - 1, 0}, {x + 1, 0}, {x, -1}, {x, 1}};
  const int diag[4][2] = {{x - 1, -1}, {x + 1, -1}, {x - 1, 1}, {x + 1, 1}};
  long long v = 0;
  auto sum = [&](const int(*at)[2], int n, long long w, bool isCross) {
    int inside[4] = {0, 0, 0, 0};
    int count = 0;
    for (int i = 0; i < n; ++i) {
      const int ax = at[i][0], ay = y + at[i][1];
      // All four bounds are tested, since at a corner a member can be outside in both directions.
      inside[i] = ax >= 0 && ay >= 0 && ax < width && ay < height;
      count += inside[i];
    }
    auto sample = [&](int i) { return (long long)base[at[i][1] + 1][at[i][0]]; };
    long long s = 0;
    for (int i = 0; i < n; ++i)
      if (inside[i]) s += sample(i);
    // On the top line the sample above is missing: left 10, right 20 and below 30 add up to 60,
    // the 30 counts again, and 90 is multiplied by a quarter of the weight.
    if (count == 3 && isCross) {
      for (int i = 0; i < n; ++i)
        if (!inside[i]) s += sample(i ^ 1);
      return s * (w >> 2);
    }
    // The weight is divided rather than the sum, and truncates: 601 >> 2 is 150 per sample.
    // InteriorWeights divides the same way, which keeps scalar and vector results equal.
    if (count == 4) return s * (w >> 2);
    if (count == 2) return s * (w >> 1);
    return count == 1 ? s * w : 0;
  };
  const long long own = base[1][x];
  switch (phase) {
    case 1:
      v = wt.r * own + sum(cross, 4, wt.g, true) + sum(diag, 4, wt.b, false);
      break;
    case 2:
      v = wt.b * own + sum(cross, 4, wt.g, true) + sum(diag, 4, wt.r, false);
      break;
    case 0:
      // A green pixel splits the green weight in halves between itself and its diagonals, with red
      // beside it and blue above and below; phase 3 swaps those two.
      v = (wt.g >> 1) * own + sum(diag, 4, wt.g >> 1, false) + sum(h2, 2, wt.r, false) +
          sum(v2, 2, wt.b, false);
      break;
    default:
      v = (wt.g >> 1) * own + sum(diag, 4, wt.g >> 1, false) + sum(v2, 2, wt.r, false) +
          sum(h2, 2, wt.b, false);
      break;
  }
  if (v < 0) return 0;
  // 262143 is 256 x 1024 - 1, the largest sum that still shifts down to 255.
  if (v > 262143) return 255;
  return int(v >> 10);
}

// Interior weights per phase for (own, cross, diagonals, left + right, above + below).
struct GreyPhaseWeights {
  long long w[5];
};

GreyPhaseWeights InteriorWeights(const GreyWeights& wt, int phase) {
  // The per-sample weights GreyAt ends up with when no neighbour is missing. Each group's weight
  // is already divided by its number of members, so plain sums can be multiplied.
  switch (phase) {
    case 1:
      return {{wt.r, wt.g >> 2, wt.b >> 2, 0, 0}};
    case 2:
      return {{wt.b, wt.g >> 2, wt.r >> 2, 0, 0}};
    case 0:
      return {{wt.g >> 1, 0, (wt.g >> 1) >> 2, wt.r >> 1, wt.b >> 1}};
    default:
      return {{wt.g >> 1, 0, (wt.g >> 1) >> 2, wt.b >> 1, wt.r >> 1}};
  }
}

// The weights become signed 16-bit factors of _mm_madd_epi16. With red this allows gains up to
// about 107 at a red pixel.
bool FitsLanes(const GreyPhaseWeights& p) {
  for (long long v : p.w)
    if (v < -32768 || v > 32767) return false;
  return true;
}

// Coefficient pairs of 32-bit lanes 0..3: lanes alternate between the even and odd phase.
__m128i PairLanes(const GreyPhaseWeights& even, const GreyPhaseWeights& odd, int a, int b) {
  // Lanes pair up as (a, b) of the even phase, then of the odd one, and repeat. One vector
  // therefore suits pixels 0..3 and 4..7 alike. A negative b gives the lone fifth weight a zero
  // partner.
  return _mm_setr_epi16(std::int16_t(even.w[a]), std::int16_t(b < 0 ? 0 : even.w[b]), std::int16_t(odd.w[a]),
                        std::int16_t(b < 0 ? 0 : odd.w[b]), std::int16_t(even.w[a]),
                        std::int16_t(b < 0 ? 0 : even.w[b]), std::int16_t(odd.w[a]),
                        std::int16_t(b < 0 ? 0 : odd.w[b]));
}

// Eight interior grey pixels from column x of line y (reads columns x - 1 .. x + 8).
void GreyEight(const Rows<std::uint8_t>& rows, int x, const __m128i (&k)[3], std::uint8_t* out) {
  auto load = [](const std::uint8_t* p) {
    // Reads exactly eight bytes, so the right neighbours of the last pixel end at column x + 8.
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
  };
  const __m128i ul = load(rows.up + x - 1), u = load(rows.up + x), ur = load(rows.up + x + 1);
  const __m128i l = load(rows.cur + x - 1), c = load(rows.cur + x), r = load(rows.cur + x + 1);
  const __m128i dl = load(rows.dn + x - 1), d = load(rows.dn + x), dr = load(rows.dn + x + 1);
  // Plain sums without shifts; the largest, four samples, is 1020 and fits a signed lane.
  const __m128i h2 = _mm_add_epi16(l, r), v2 = _mm_add_epi16(u, d);
  const __m128i cross = _mm_add_epi16(h2, v2);
  const __m128i diag = _mm_add_epi16(_mm_add_epi16(ul, ur), _mm_add_epi16(dl, dr));
  const __m128i z = _mm_setzero_si128();
  auto sums = [&](bool high) {
    auto pair = [high](__m128i a, __m128i b) {
      return high ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
    };
    // The three pairs must be in the order in which GreyKernel built k: own and cross, diagonals
    // and left + right, above + below alone.
    __m128i v = _mm_madd_epi16(pair(c, cross), k[0]);
    v = _mm_add_epi32(v, _mm_madd_epi16(pair(diag, h2), k[1]));
    v = _mm_add_epi32(v, _mm_madd_epi16(pair(v2, z), k[2]));
    // Arithmetic, so that a negative sum stays negative until the pack turns it into 0.
    return _mm_srai_epi32(v, 10);
  };
  // Negative sums pack to 0 and sums above 262143 to 255.
  const __m128i grey = _mm_packus_epi16(_mm_packs_epi32(sums(false), sums(true)), z);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), grey);
}

void GreyKernel(int parity, float redGain, float greenGain, float blueGain, int width, int height,
                const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch, bool vector) {
  if (!src || !dst || width < 3 || height < 2) return;
  parity &= 3;
  // The same weights feed the scalar and the vector path; with grey there is no difference between
  // a block rule and a pixel rule.
  const GreyWeights wt{(long long)(double(redGain) * 0.299 * 1024),
                       (long long)(double(greenGain) * 0.587 * 1024),
                       (long long)(double(blueGain) * 0.114 * 1024)};
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = LineAt(dst, dstPitch, y);
    int x = 0;
    const bool inner = y > 0 && y < height - 1;
    if (vector && inner) {
      const int pe = parity ^ (2 * (y & 1)) ^ 1;  // phase of column 1
      const GreyPhaseWeights even = InteriorWeights(wt, pe), odd = InteriorWeights(wt, pe ^ 1);
      // Tested for each line, since the pair of phases changes between red and blue lines. When it
      // fails, x is still 0 and the scalar loop below does the whole line.
      if (FitsLanes(even) && FitsLanes(odd)) {
        const __m128i k[3] = {PairLanes(even, odd, 0, 1), PairLanes(even, odd, 2, 3),
                              PairLanes(even, odd, 4, -1)};
        const Rows<std::uint8_t> rows = RowsAt(src, srcPitch, y, height);
        // Column 0 has no left neighbour and is done before the groups. For width 20 these cover
        // columns 1 .. 16, and the loop after them finishes 17 .. 19.
        out[0] = std::uint8_t(GreyAt(src, srcPitch, parity, 0, y, width, height, wt));
        // Groups start at odd columns, so lane 0 always has the phase of column 1.
        for (x = 1; x + 8 <= width - 1; x += 8) GreyEight(rows, x, k, out);
      }
    }
    for (; x < width; ++x) out[x] = std::uint8_t(GreyAt(src, srcPitch, parity, x, y, width, height, wt));
  }
}

}  // namespace

void DemosaicToGreyMmx(int parity, float redGain, float greenGain, float blueGain, int width, int height,
                       const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch) {
  // Takes groups of eight on inner lines; DemosaicToGreyScalar runs the same kernel with that
  // switched off.
  GreyKernel(parity, redGain, greenGain, blueGain, width, height, src, srcPitch, dst, dstPitch, true);
}

void DemosaicToGreyScalar(int parity, float redGain, float greenGain, float blueGain, int width, int height,
                          const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch) {
  GreyKernel(parity, redGain, greenGain, blueGain, width, height, src, srcPitch, dst, dstPitch, false);
}

void DemosaicToRgbxMmx(int parity, float redGain, float greenGain, float blueGain, int width, int height,
                       const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch) {
  ConstantTable own;  // the four-pixel kernels keep their constants to themselves
  // Start column 3 and blocks of four: blocks begin at column 3 or 4, depending on parity.
  RgbxKernel(parity, redGain, greenGain, blueGain, width, height, src, srcPitch, dst, dstPitch, 3, 4, &own);
}

void DemosaicToRgbxSse2(int parity, float redGain, float greenGain, float blueGain, int width, int height,
                        const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch) {
  ConstantTable own;  // per call: two devices' conversions run at the same time
  // Start column 4 and blocks of sixteen. RgbxKernel fills the table before any block reads it.
  RgbxKernel(parity, redGain, greenGain, blueGain, width, height, src, srcPitch, dst, dstPitch, 4, 16, &own);
}

void DemosaicToYuv422Mmx(int parity, float redGain, float greenGain, float blueGain, float uScale,
                         float vScale, bool sharpen, int width, int height, const std::uint8_t* src,
                         int srcPitch, std::uint8_t* dst, int dstPitch) {
  ConstantTable own;
  YuvKernel(parity, redGain, greenGain, blueGain, uScale, vScale, sharpen, width, height, src, srcPitch, dst,
            dstPitch, 4, &own);
}

void DemosaicToYuv422Sse2(int parity, float redGain, float greenGain, float blueGain, float uScale,
                          float vScale, bool sharpen, int width, int height, const std::uint8_t* src,
                          int srcPitch, std::uint8_t* dst, int dstPitch) {
  ConstantTable own;
  YuvKernel(parity, redGain, greenGain, blueGain, uScale, vScale, sharpen, width, height, src, srcPitch, dst,
            dstPitch, 16, &own);
}

void SharpenLumaLine(std::uint8_t* line, int width) {
  if (!line || width < 1) return;
  // Holds the original luma of the left neighbour, which the loop has already overwritten in the
  // line.
  std::uint8_t previous = line[0];
  for (int x = 0; x < width; ++x) {
    const int y = line[2 * x];
    // At either end the missing neighbour is replaced by the pixel itself.
    const int left = x > 0 ? previous : y;
    const int right = x + 1 < width ? line[2 * (x + 1)] : y;
    previous = std::uint8_t(y);
    // Adds half the difference to the neighbours: 100 between 80 and 90 gives (400 - 170) >> 1 =
    // 115, and flat areas stay as they are. Only every second byte changes, so chroma is left
    // alone.
    line[2 * x] = std::uint8_t(std::clamp((4 * y - left - right) >> 1, 0, 255));
  }
}

void DemosaicToRgbxScalar(int parity, float redGain, float greenGain, float blueGain, int width, int height,
                          const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch,
                          int startColumn, int blockLength) {
  // The null table selects plain code. To reproduce a vector kernel, pass its layout, 3 and 4 or 4
  // and 16, since the columns inside blocks round differently. Any blockLength other than 4 counts
  // as 16.
  RgbxKernel(parity, redGain, greenGain, blueGain, width, height, src, srcPitch, dst, dstPitch, startColumn,
             blockLength == 4 ? 4 : 16, nullptr);
}

void DemosaicToYuv422Scalar(int parity, float redGain, float greenGain, float blueGain, float uScale,
                            float vScale, bool sharpen, int width, int height, const std::uint8_t* src,
                            int srcPitch, std::uint8_t* dst, int dstPitch, int blockLength) {
  // Only the block length is open here, because YuvKernel fixes the start column itself.
  YuvKernel(parity, redGain, greenGain, blueGain, uScale, vScale, sharpen, width, height, src, srcPitch, dst,
            dstPitch, blockLength == 4 ? 4 : 16, nullptr);
}
