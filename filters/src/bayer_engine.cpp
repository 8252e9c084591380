// Bayer demosaicing engine: gain and sharpening tables, kernel choice per output and processor.
#include "filters/bayer_engine.h"

#include <cpuid.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bayer_kernel_support.h"
#include "filters/bayer_kernels_adaptive.h"
#include "filters/bayer_kernels_half.h"
#include "filters/bayer_kernels_linear.h"
#include "filters/bayer_kernels_simd.h"
#include "support/exceptions.h"

namespace {

// Turns Bayer raw images into colour, grey, YUV422 or planar images by choosing a demosaicing
// kernel and passing it buffers, pitches, parity and gains. Setters store values in one State and
// rebuild the lookup tables that depend on them; conversions read that State, limit the work to
// the size both images share and call one kernel. Processor flags from CPUID, processor count,
// width and gains steer the choice. State has no lock, so a setter must not run during a
// conversion on the same object. The free functions at the end measure channel averages and derive
// white balance gains from them.
std::uint32_t ReadCpuFlags() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) ? d : 0;
}

// Tables are built for 1 to 16 bits; other depths would not describe a Bayer sample.
int TableDepth(int bitDepth) { return std::clamp(bitDepth, 1, 16); }

// Size in pixels of the area a conversion processes.
struct Work {
  int w;
  int h;
};

// Takes the smaller width and the smaller height, so a kernel is never told to go past either
// image. A 640x480 source and a 600x500 destination give 600x480.
Work WorkSize(const TIMAGE& src, const TIMAGE& dst) {
  return {std::min(src.width, dst.width), std::min(src.height, dst.height)};
}

// These four helpers only cast pData; the caller must know that the image really holds samples of
// that width.
const std::uint8_t* Src8(const TIMAGE& i) { return static_cast<const std::uint8_t*>(i.pData); }
std::uint8_t* Dst8(TIMAGE& i) { return static_cast<std::uint8_t*>(i.pData); }
const std::uint16_t* Src16(const TIMAGE& i) { return static_cast<const std::uint16_t*>(i.pData); }
std::uint16_t* Dst16(TIMAGE& i) { return static_cast<std::uint16_t*>(i.pData); }

// A channel count of zero or less makes the whole pixel count as one channel, which also avoids a
// division by zero. 48 bits in 3 channels give 16.
int BitsPerChannel(const TIMAGE& i) {
  return i.channelCount > 0 ? i.bitsPerPixel / i.channelCount : i.bitsPerPixel;
}

// Largest value of an unsigned sample: 12 bits give 4095. Negative counts are treated as 0 bits
// and give 0; from 31 bits on the result is -1 instead of a shift result that no longer fits.
int MaxOfBits(int bits) { return bits >= 31 ? -1 : int((1u << std::max(bits, 0)) - 1u); }

// Gain in steps of 1/32, truncated toward zero: 1.5 becomes 48, and 1.01 becomes 32, the same as a
// gain of 1.
int FixedGain(double gain) { return int(float(gain) * 32.0f); }

// Only the buffers are checked. The conversions return without touching the destination or
// reporting an error when this is false.
bool Usable(const TIMAGE& src, const TIMAGE& dst) { return src.pData && dst.pData; }

}  // namespace

// Everything the setters change and the conversions read. Index 0 is red, 1 green and 2 blue in
// tables, gains and offsets alike.
struct BayerMosaicConversion::State {
  std::vector<std::uint16_t> tables[3];  // red, green, blue
  // Empty until SetSharpenParameters is first called; SharpenTable then reports a null pointer.
  std::vector<std::int32_t> sharpen;
  double sharpenGain = 0.0;
  std::int32_t sharpenThreshold = 0;
  // The depth as the caller gave it, not the clamped one the tables were built with.
  std::int32_t tableBitDepth = 8;
  double gains[3] = {1.0, 1.0, 1.0};
  double offsets[3] = {0.0, 0.0, 0.0};
  double saturationUV = 1.0;
  double saturation = 1.0;
  // Two bits that select the colour layout: the kernels flip bit 0 on odd columns and bit 1 on odd
  // lines.
  std::int32_t parity = 0;
  std::uint32_t cpuFlags = 0;
  std::int32_t processorCount = 1;

  // Single precision form for the kernels that multiply by the gain themselves instead of using a
  // table.
  float Gain(int c) const { return float(gains[c]); }
};

// Uses the machine's real features; the other constructor takes them as arguments, so a caller can
// force a certain kernel path.
BayerMosaicConversion::BayerMosaicConversion() : BayerMosaicConversion(ReadCpuFlags(), omp_get_num_procs()) {}

BayerMosaicConversion::BayerMosaicConversion(std::uint32_t cpuFlags, int processorCount)
    : m_pState(std::make_unique<State>()) {
  m_pState->cpuFlags = cpuFlags;
  m_pState->processorCount = processorCount;
  // With the default gains and offsets this builds identity tables of 256 entries, so GainTable
  // has data before any setter is called.
  BuildGainTables(8);
}

// Defaulted here because destroying the owned State needs its full definition, which stands above
// in this file.
BayerMosaicConversion::~BayerMosaicConversion() = default;

bool BayerMosaicConversion::IsSIMDAvailable() const {
  return (m_pState->cpuFlags & (kCpuMmx | kCpuSse2)) != 0;
}

// Null pointers are skipped, so a caller can ask for a single value. The depth comes back as it
// was set: after a request for 20 bits it is 20, although the tables hold 65536 entries.
void BayerMosaicConversion::GetGainsAndOffsets(double* redGain, double* redOffset, double* greenGain,
                                               double* greenOffset, double* blueGain, double* blueOffset,
                                               int* tableBitDepth) const {
  const State& s = *m_pState;
  if (redGain) *redGain = s.gains[0];
  if (redOffset) *redOffset = s.offsets[0];
  if (greenGain) *greenGain = s.gains[1];
  if (greenOffset) *greenOffset = s.offsets[1];
  if (blueGain) *blueGain = s.gains[2];
  if (blueOffset) *blueOffset = s.offsets[2];
  if (tableBitDepth) *tableBitDepth = s.tableBitDepth;
}

void BayerMosaicConversion::SetGainsAndOffsets(double redGain, double redOffset, double greenGain,
                                               double greenOffset, double blueGain, double blueOffset,
                                               int bitDepth) {
  State& s = *m_pState;
  s.gains[0] = redGain;
  s.gains[1] = greenGain;
  s.gains[2] = blueGain;
  s.offsets[0] = redOffset;
  s.offsets[1] = greenOffset;
  s.offsets[2] = blueOffset;
  // Must come after the assignments, because the build reads gains and offsets from State.
  BuildGainTables(bitDepth);
}

// Rebuilds the gain tables with the current gains and offsets. The sharpening table keeps its own
// depth, which SetSharpenParameters sets.
void BayerMosaicConversion::SetBitDepth(int bitDepth) { BuildGainTables(bitDepth); }

// The mask keeps the value in 0..3, so a parity of 5 acts as 1.
void BayerMosaicConversion::SetBayerParity(int parity) { m_pState->parity = parity & 3; }

// Stored as they are and read by ConvertToYUV422 alone; no table depends on them.
void BayerMosaicConversion::SetSaturation(double saturationUV, double saturation) {
  m_pState->saturationUV = saturationUV;
  m_pState->saturation = saturation;
}

// Threshold and gain are stored first because the table is computed from them. The gain is in
// percent.
void BayerMosaicConversion::SetSharpenParameters(int threshold, double gain, int bitDepth) {
  m_pState->sharpenThreshold = threshold;
  m_pState->sharpenGain = gain;
  BuildSharpenTable(bitDepth);
}

void BayerMosaicConversion::BuildGainTables(int bitDepth) {
  State& s = *m_pState;
  const int d = TableDepth(bitDepth);
  s.tableBitDepth = bitDepth;
  const int n = 1 << d;
  for (int c = 0; c < 3; ++c) {
    std::vector<std::uint16_t>& t = s.tables[c];
    // The storage is replaced only when the depth changes the entry count. Pointers obtained from
    // GainTable must therefore be fetched again after a depth change.
    if (int(t.size()) != n) t.assign(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
      const double v = i * s.gains[c] + s.offsets[c];
      // Truncates, then limits to 0..n-1. With 8 bits, gain 1.5 and offset 10, entry 100 becomes
      // 160, while entry 200 would be 310 and becomes 255. At 16 bits the limit is 65535, which
      // still fits the element type.
      t[size_t(i)] = v < 0 ? 0 : std::uint16_t(std::min(double(n - 1), std::trunc(v)));
    }
  }
}

void BayerMosaicConversion::BuildSharpenTable(int bitDepth) {
  State& s = *m_pState;
  const int full = 1 << TableDepth(bitDepth);
  // One entry for each signed difference from -(full - 1) to full: 512 entries at 8 bits.
  const int n = 2 * full;
  if (int(s.sharpen.size()) != n) s.sharpen.assign(size_t(n), 0);
  for (int k = 0; k < n; ++k) {
    // Entry 0 stands for -(full - 1), so a reader finds difference i at index i + full - 1. At 8
    // bits, difference 0 sits at index 255. The sharpening kernel relies on this offset.
    const int i = k + 1 - full;
    const bool outside = i > s.sharpenThreshold || i < -s.sharpenThreshold;
    // Differences within the threshold give 0, so weak noise is not amplified. With threshold 10
    // and gain 50, a difference of 20 gives 1000 / 100 = 10, one of -21 gives -10 since the
    // division drops the fraction, and one of 8 gives 0.
    s.sharpen[size_t(k)] = outside ? std::int32_t(std::int64_t(std::trunc(i * s.sharpenGain)) / 100) : 0;
  }
}

// An exact comparison is enough: 1.0 is the default and has an exact floating-point form.
// Conversions use the answer to take a cheaper kernel without gains.
bool BayerMosaicConversion::GainsOn() const {
  const State& s = *m_pState;
  return s.gains[0] != 1.0 || s.gains[1] != 1.0 || s.gains[2] != 1.0;
}

const std::uint16_t* BayerMosaicConversion::GainTable(int colour) const {
  // A colour outside 0..2 yields the nearest table instead of an invalid access. The memory stays
  // owned by State.
  return m_pState->tables[std::clamp(colour, 0, 2)].data();
}

int BayerMosaicConversion::GainTableEntries(int colour) const {
  return int(m_pState->tables[std::clamp(colour, 0, 2)].size());
}

const std::int32_t* BayerMosaicConversion::SharpenTable() const {
  // An empty vector may return a non-null data pointer, and the sharpening kernel tests the
  // pointer, so emptiness is turned into null here.
  return m_pState->sharpen.empty() ? nullptr : m_pState->sharpen.data();
}

int BayerMosaicConversion::SharpenTableEntries() const { return int(m_pState->sharpen.size()); }

// The table kernel also receives the entry count, since the tables may be built for a depth other
// than 8. The unnamed flag has no effect here; ConvertToYUV422 is the one conversion that uses its
// flag.
void BayerMosaicConversion::ConvertLinear8To3(const TIMAGE& src, TIMAGE& dst, bool) {
  if (!Usable(src, dst)) return;
  const State& s = *m_pState;
  const Work k = WorkSize(src, dst);
  if (GainsOn())
    DemosaicLinear8Gain(s.parity, s.tables[0].data(), s.tables[1].data(), s.tables[2].data(), k.w, k.h,
                        Src8(src), src.linePitch, Dst8(dst), dst.linePitch, 3, int(s.tables[0].size()));
  else
    DemosaicLinear8(s.parity, k.w, k.h, Src8(src), src.linePitch, Dst8(dst), dst.linePitch, 3);
}

void BayerMosaicConversion::ConvertLinear8To4(const TIMAGE& src, TIMAGE& dst, bool) {
  if (!Usable(src, dst)) return;
  const State& s = *m_pState;
  const Work k = WorkSize(src, dst);
  // The vector kernels are taken on machines with fewer than four processors and from six columns
  // on. With 8 processors, or a width of 5, the choice falls to the two kernels below.
  const bool few = s.processorCount < 4 && k.w >= 6;
  // SSE2 is tested before MMX because a processor with SSE2 normally reports both. Both vector
  // kernels take the gains as factors, so they need no separate variant for gains of 1.
  if (few && (s.cpuFlags & kCpuSse2))
    DemosaicToRgbxSse2(s.parity, s.Gain(0), s.Gain(1), s.Gain(2), k.w, k.h, Src8(src), src.linePitch,
                       Dst8(dst), dst.linePitch);
  else if (few && (s.cpuFlags & kCpuMmx))
    DemosaicToRgbxMmx(s.parity, s.Gain(0), s.Gain(1), s.Gain(2), k.w, k.h, Src8(src), src.linePitch,
                      Dst8(dst), dst.linePitch);
  else if (GainsOn())
    DemosaicLinear8Gain(s.parity, s.tables[0].data(), s.tables[1].data(), s.tables[2].data(), k.w, k.h,
                        Src8(src), src.linePitch, Dst8(dst), dst.linePitch, 4, int(s.tables[0].size()));
  else
    DemosaicLinear8(s.parity, k.w, k.h, Src8(src), src.linePitch, Dst8(dst), dst.linePitch, 4);
}

// The table size follows the depth set by SetBitDepth or SetGainsAndOffsets, not the source image,
// so the depth should be set to match the source beforehand.
void BayerMosaicConversion::ConvertLinear16(const TIMAGE& src, TIMAGE& dst, bool) {
  if (!Usable(src, dst)) return;
  const State& s = *m_pState;
  const Work k = WorkSize(src, dst);
  if (GainsOn())
    DemosaicLinear16Gain(s.parity, s.tables[0].data(), s.tables[1].data(), s.tables[2].data(), k.w, k.h,
                         Src16(src), src.linePitch, Dst16(dst), dst.linePitch, 3, int(s.tables[0].size()));
  else
    DemosaicLinear16(s.parity, k.w, k.h, Src16(src), src.linePitch, Dst16(dst), dst.linePitch, 3);
}

void BayerMosaicConversion::ConvertAdaptiveEdgeSensing(const TIMAGE& src, TIMAGE& dst, bool) {
  if (!Usable(src, dst)) return;
  const Work k = WorkSize(src, dst);
  std::uint8_t* d = Dst8(dst);
  // Blue comes first in the destination, then green, then red. The source pixel pitch is the size
  // of one sample in bytes, which makes it the distance between channels: red starts at byte 2 for
  // 8-bit data and at byte 4 for 16-bit data.
  DemosaicEdgeSensing(src.pData, src.linePitch, src.bitsPerPixel, m_pState->parity, d + 2 * src.pixelPitch,
                      d + src.pixelPitch, d, dst.linePitch, dst.pixelPitch, k.w, k.h, 16);
}

void BayerMosaicConversion::ConvertAdaptiveEdgeSensingPlus(const TIMAGE& src, TIMAGE& dst, bool) {
  if (!Usable(src, dst)) return;
  const State& s = *m_pState;
  const Work k = WorkSize(src, dst);
  std::uint8_t* d = Dst8(dst);
  // A table built for another depth would be indexed outside its entries.
  const bool tableFits = int(s.sharpen.size()) == 2 * (1 << TableDepth(src.bitsPerPixel));
  // Sharpening needs a non-zero gain and a table of matching size. A 12-bit source needs 8192
  // entries; with a table built for 8 bits the image is still demosaiced, just not sharpened.
  DemosaicEdgeSensingPlus(src.pData, src.linePitch, src.bitsPerPixel, s.parity, d + 2 * src.pixelPitch,
                          d + src.pixelPitch, d, dst.linePitch, dst.pixelPitch, k.w, k.h, 16, SharpenTable(),
                          s.sharpenGain != 0.0 && tableFits);
}

void BayerMosaicConversion::ConvertToYUV422(const TIMAGE& src, TIMAGE& dst, bool sharpen) {
  // Missing buffers return before the size check, so they do not raise the exception below.
  if (!Usable(src, dst)) return;
  const State& s = *m_pState;
  const Work k = WorkSize(src, dst);
  // Every YUV422 kernel needs six columns and two lines; a smaller image must not pass as converted.
  if (k.w < 6 || k.h < 2)
    throw zo::EImageProcessing("A YUV422Packed conversion needs at least 6x2 pixels, got " + std::to_string(k.w) +
                               "x" + std::to_string(k.h));
  // Saturation and gains are handed over in all cases; there is no separate path for neutral
  // values.
  const float u = float(s.saturationUV);
  const float v = float(s.saturation);
  if (s.cpuFlags & kCpuSse2)
    DemosaicToYuv422Sse2(s.parity, s.Gain(0), s.Gain(1), s.Gain(2), u, v, sharpen, k.w, k.h, Src8(src),
                         src.linePitch, Dst8(dst), dst.linePitch);
  else if (s.cpuFlags & kCpuMmx)
    DemosaicToYuv422Mmx(s.parity, s.Gain(0), s.Gain(1), s.Gain(2), u, v, sharpen, k.w, k.h, Src8(src),
                        src.linePitch, Dst8(dst), dst.linePitch);
  else  // the scalar twin of the SSE2 kernel gives the same bytes
    DemosaicToYuv422Scalar(s.parity, s.Gain(0), s.Gain(1), s.Gain(2), u, v, sharpen, k.w, k.h, Src8(src),
                           src.linePitch, Dst8(dst), dst.linePitch, 16);
}

// Gains go in as multiples of 1/32, with 255 as the largest output value. A gain just above 1 can
// enter the gain kernel and still have the factor 32.
void BayerMosaicConversion::ConvertPackedInterpolation8(const TIMAGE& src, TIMAGE& dst, bool) {
  if (!Usable(src, dst)) return;
  const State& s = *m_pState;
  const Work k = WorkSize(src, dst);
  if (GainsOn())
    DemosaicPacked8Gain(s.parity, k.w, 0, k.h, FixedGain(s.gains[0]), FixedGain(s.gains[1]),
                        FixedGain(s.gains[2]), Src8(src), src.linePitch, Dst8(dst), dst.linePitch, 255,
                        dst.pixelPitch);
  else
    DemosaicPacked8(s.parity, k.w, 0, k.h, Src8(src), src.linePitch, Dst8(dst), dst.linePitch,
                    dst.pixelPitch);
}

void BayerMosaicConversion::ConvertPackedInterpolation16(const TIMAGE& src, TIMAGE& dst, bool) {
  if (!Usable(src, dst)) return;
  const State& s = *m_pState;
  const Work k = WorkSize(src, dst);
  // The pixel pitch is in bytes but the kernel works on 16-bit elements, so 6 bytes per pixel
  // become a step of 3. The sample limit follows the source depth, 4095 for 12 bits.
  const int step = dst.pixelPitch / 2;
  if (GainsOn())
    DemosaicPacked16Gain(s.parity, k.w, 0, k.h, FixedGain(s.gains[0]), FixedGain(s.gains[1]),
                         FixedGain(s.gains[2]), Src16(src), src.linePitch, Dst16(dst), dst.linePitch,
                         MaxOfBits(BitsPerChannel(src)), step);
  else
    DemosaicPacked16(s.parity, k.w, 0, k.h, Src16(src), src.linePitch, Dst16(dst), dst.linePitch, step);
}

void BayerMosaicConversion::ConvertPackedInterpolationPlanar(const TIMAGE& src, TIMAGE& dst, bool) {
  if (!Usable(src, dst)) return;
  const State& s = *m_pState;
  const Work k = WorkSize(src, dst);
  // One kernel serves neutral gains too, as a gain of 1 becomes 32. The last argument is half the
  // bytes in the processed destination lines: 480 lines with a pitch of 640 give 153600. It
  // depends on the shared height, not on the height of the destination.
  DemosaicPackedPlanar(s.parity, k.w, 0, k.h, FixedGain(s.gains[0]), FixedGain(s.gains[1]),
                       FixedGain(s.gains[2]), Src8(src), src.linePitch, Dst8(dst), dst.linePitch, 255,
                       k.h * dst.linePitch / 2);
}

// Unlike ConvertPackedInterpolation8, the gains are passed as floating-point factors and are not
// rounded to 1/32.
void BayerMosaicConversion::ConvertLinearPacked8(const TIMAGE& src, TIMAGE& dst, bool) {
  if (!Usable(src, dst)) return;
  const State& s = *m_pState;
  const Work k = WorkSize(src, dst);
  if (GainsOn())
    DemosaicLinearPacked8Gain(s.parity, s.Gain(0), s.Gain(1), s.Gain(2), k.w, k.h, Src8(src), src.linePitch,
                              Dst8(dst), dst.linePitch, 8, dst.pixelPitch);
  else
    DemosaicLinearPacked8(s.parity, k.w, k.h, Src8(src), src.linePitch, Dst8(dst), dst.linePitch,
                          dst.pixelPitch);
}

// The gain kernel gets the bits per channel of the source. Both kernels get a fixed step of 3, so
// the destination must hold three 16-bit samples per pixel.
void BayerMosaicConversion::ConvertLinearPacked16(const TIMAGE& src, TIMAGE& dst, bool) {
  if (!Usable(src, dst)) return;
  const State& s = *m_pState;
  const Work k = WorkSize(src, dst);
  if (GainsOn())
    DemosaicLinearPacked16Gain(s.parity, s.Gain(0), s.Gain(1), s.Gain(2), k.w, k.h, Src16(src), src.linePitch,
                               Dst16(dst), dst.linePitch, BitsPerChannel(src), 3);
  else
    DemosaicLinearPacked16(s.parity, k.w, k.h, Src16(src), src.linePitch, Dst16(dst), dst.linePitch, 3);
}

// There is no branch on the gains: the same kernel runs whether or not they are 1.
void BayerMosaicConversion::ConvertLinearPackedPlanar(const TIMAGE& src, TIMAGE& dst, bool) {
  if (!Usable(src, dst)) return;
  const State& s = *m_pState;
  const Work k = WorkSize(src, dst);
  DemosaicLinearPackedPlanar(s.parity, s.Gain(0), s.Gain(1), s.Gain(2), k.w, k.h, Src8(src), src.linePitch,
                             Dst8(dst), dst.linePitch, 8);
}

void BayerMosaicConversion::ConvertToGrey8(const TIMAGE& src, TIMAGE& dst, bool) {
  if (!Usable(src, dst)) return;
  const State& s = *m_pState;
  const Work k = WorkSize(src, dst);
  // The vector grey kernel needs three columns; narrower images take the portable kernel.
  if ((s.cpuFlags & kCpuMmx) && k.w >= 3)
    DemosaicToGreyMmx(s.parity, s.Gain(0), s.Gain(1), s.Gain(2), k.w, k.h, Src8(src), src.linePitch,
                      Dst8(dst), dst.linePitch);
  else
    DemosaicGrey8(s.parity, s.Gain(0), s.Gain(1), s.Gain(2), k.w, k.h, Src8(src), src.bitsPerPixel,
                  src.linePitch, Dst8(dst), dst.linePitch);
}

// One kernel covers all processors and widths; it is told the source depth and takes the gains
// directly.
void BayerMosaicConversion::ConvertToGrey16(const TIMAGE& src, TIMAGE& dst, bool) {
  if (!Usable(src, dst)) return;
  const State& s = *m_pState;
  const Work k = WorkSize(src, dst);
  DemosaicGrey16(s.parity, s.Gain(0), s.Gain(1), s.Gain(2), k.w, k.h, Src16(src), src.bitsPerPixel,
                 src.linePitch, Dst16(dst), dst.linePitch);
}

// Only sorts raw samples by parity: neither gains nor tables reach the kernel.
void BayerMosaicConversion::ConvertRawToPlanes8(const TIMAGE& src, TIMAGE& dst, bool) {
  if (!Usable(src, dst)) return;
  const Work k = WorkSize(src, dst);
  SplitRawToPlanes8(m_pState->parity, k.w, k.h, Src8(src), src.linePitch, Dst8(dst), dst.linePitch);
}

void BayerMosaicConversion::ConvertRawToPlanes16(const TIMAGE& src, TIMAGE& dst, bool) {
  if (!Usable(src, dst)) return;
  const Work k = WorkSize(src, dst);
  SplitRawToPlanes16(m_pState->parity, k.w, k.h, Src16(src), src.linePitch, Dst16(dst), dst.linePitch);
}

namespace {

// Totals in memory order, not in red, green, blue order; the caller does the mapping.
struct Sums {
  std::uint64_t s[3] = {0, 0, 0};
};

// Adds up the first three samples of each pixel in a rectangle that must already lie inside the
// image. The step counts samples, so 4 skips the fourth one of each pixel.
template <class T>
Sums SumSamples(const TIMAGE& image, int x, int y, int width, int height, int step) {
  std::uint64_t s0 = 0, s1 = 0, s2 = 0;
  const T* base = static_cast<const T*>(image.pData);
#pragma omp parallel for schedule(static) reduction(+ : s0, s1, s2)
  for (int line = y; line < y + height; ++line) {
    const T* p = zo::bayer::LineAt(base, image.linePitch, line) + std::ptrdiff_t(step) * x;
    // Line totals stay in locals and reach the reduction variables once per line. With 64 bits,
    // even 16-bit samples would need about 2^48 pixels to overflow.
    std::uint64_t a = 0, b = 0, c = 0;
    for (int i = 0; i < width; ++i, p += step) {
      a += p[0];
      b += p[1];
      c += p[2];
    }
    s0 += a;
    s1 += b;
    s2 += c;
  }
  Sums r;
  r.s[0] = s0;
  r.s[1] = s1;
  r.s[2] = s2;
  return r;
}

}  // namespace

bool ComputeChannelAverages(const TIMAGE& image, int x, int y, int width, int height, std::uint64_t* red,
                            std::uint64_t* green, std::uint64_t* blue) {
  // The AOI is cut to the image, so no sample outside it is read.
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  // The sum is formed in 64 bits because x + width may exceed an int. With x = -10 and width = 50
  // the range is columns 0 to 39; a negative width counts as 0 and leaves nothing.
  const int x1 = int(std::min<long long>(image.width, (long long)x + std::max(width, 0)));
  const int y1 = int(std::min<long long>(image.height, (long long)y + std::max(height, 0)));
  Sums sums;
  const bool rgbx = image.channelCount == 4 && image.bitsPerPixel == 32;
  // 10, 12, 14 or 16 bits per channel, read as one 16-bit word each. Layouts matching neither test
  // leave the sums at zero.
  const bool rgb16 = image.channelCount == 3 && (image.bitsPerPixel == 30 || image.bitsPerPixel == 36 ||
                                                 image.bitsPerPixel == 42 || image.bitsPerPixel == 48);
  const bool any = image.pData && x1 > x0 && y1 > y0;
  if (any && rgbx) sums = SumSamples<std::uint8_t>(image, x0, y0, x1 - x0, y1 - y0, 4);
  if (any && rgb16) sums = SumSamples<std::uint16_t>(image, x0, y0, x1 - x0, y1 - y0, 3);
  // An empty area counts as one pixel, which avoids a division by zero and gives averages of 0.
  const std::uint64_t count = any ? std::uint64_t(x1 - x0) * std::uint64_t(y1 - y0) : 1;
  // The first sample in memory is blue, so red comes from the third sum. The division drops the
  // fraction.
  if (red) *red = sums.s[2] / count;
  if (green) *green = sums.s[1] / count;
  if (blue) *blue = sums.s[0] / count;
  // The result is true in each case, so an empty area or another layout shows up only as averages
  // of 0.
  return true;
}

void ComputeWhiteBalanceGains(const TIMAGE& image, int x, int y, int width, int height, double* redGain,
                              double* greenGain, double* blueGain) {
  std::uint64_t r = 0, g = 0, b = 0;
  ComputeChannelAverages(image, x, y, width, height, &r, &g, &b);
  // A dark channel or an empty area would otherwise lead to a division by zero. If all three
  // averages are 0, the gains are all 1.
  r = r ? r : 1;
  g = g ? g : 1;
  b = b ? b : 1;
  // The brightest channel is the reference, so no gain falls below 1. Averages of 50, 100 and 80
  // give gains of 2, 1 and 1.25.
  const double m = double(std::max({r, g, b}));
  if (redGain) *redGain = m / double(r);
  if (greenGain) *greenGain = m / double(g);
  if (blueGain) *blueGain = m / double(b);
}
