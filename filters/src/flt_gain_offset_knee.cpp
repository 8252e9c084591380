// Gain, offset and knee filter: master offset, per-channel gains and offsets, Bayer colour gains.
#include "filters/flt_gain_offset_knee.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "driver_framework/buffer.h"
#include "driver_framework/pixel_format.h"
#include "platform/ipp/arithmetic.h"
#include "support/exceptions.h"

namespace zo {
namespace {

namespace ipp = platform::ipp;

constexpr const char* kClass = "zo::CFltGainOffsetKnee::";

std::string Routine(const char* name) { return std::string(kClass) + name; }

// Result of one primitive call, success by default. Blocks return it by value instead of throwing,
// because an exception must not leave an OpenMP region. The text is not owned, so it has to be a
// string literal or something else that outlives the call.
struct Failure {
  ipp::Status status = ipp::StsNoErr;
  const char* what = "";
};

// Anything other than StsNoErr counts as a failure, which includes the positive codes that IPP
// uses for warnings.
Failure Check(ipp::Status status, const char* what) {
  return status == ipp::StsNoErr ? Failure{} : Failure{status, what};
}

void Raise(const std::string& routine, const Failure& f) {
  CFltBase::RaiseProcessingErrorWithCode(routine, f.status, std::string("(") + f.what + ")");
}

// Runs body(firstLine, lineCount) for each block of GetLinePartition(partWidth, lines) on the
// OpenMP team; the first failure is raised after the region.
template <class Body>
void ForEachBlock(const std::string& routine, int partWidth, int lines, Body body) {
  // An empty pass, such as the odd lines of a one-line image, ends here before any partition is
  // asked for or any primitive sees a zero height.
  if (lines <= 0) return;
  const LinePartition part = ProcessorCount::Instance().GetLinePartition(partWidth, lines);
  // A negative thread count would turn into a huge vector size, so it is raised to 0.
  const int blocks = std::max(part.threadCount, 0);
  std::vector<Failure> failures(static_cast<size_t>(blocks));
#pragma omp parallel for schedule(static)
  for (int b = 0; b < blocks; ++b) {
    const int count = b == blocks - 1 ? part.linesOfLastThread : part.linesPerThread;
    failures[size_t(b)] = body(b * part.linesPerThread, count);
  }
  // The slots are read in block order, so the failure reported is the one nearest the top of the
  // image, not the earliest in time. The other blocks have run by then, and the image may already
  // be partly changed.
  for (const Failure& f : failures)
    if (f.status != ipp::StsNoErr) Raise(routine, f);
}

template <class T>
T* LinePtr(std::uint8_t* data, std::ptrdiff_t step, int line) {
  // The step is in bytes, so the offset is added to the byte pointer before the cast. Adding it to
  // a T* would go twice as far for 16-bit samples.
  return reinterpret_cast<T*>(data + step * line);
}

std::uint8_t* DataOf(const CImageLayout2D& layout) { return layout.GetDataPointer(); }

void RequireData(const std::string& routine, const void* data) {
  if (!data) CFltBase::RaiseProcessingError(routine, "Either source or destination pointer is null");
}

template <class T>
T Saturate(long long v) {
  // Clamps before narrowing: for 8 bits 300 becomes 255 and -5 becomes 0, where a bare cast would
  // wrap around.
  return T(std::clamp<long long>(v, 0, (long long)std::numeric_limits<T>::max()));
}

template <class T>
T Multiplier(double gain) {
  // Gains become fixed-point numbers in steps of 1/16, undone later by scale factor 4 (division by
  // 2^4). A gain of 1.5 gives 24, while 1.05 gives 16.8 and so 16, which is no change. Negative
  // gains end as 0, and an 8-bit multiplier stops at 255, a gain just below 16.
  return Saturate<T>((long long)std::trunc(gain * 16));
}

// Turns a percentage of the full range into sample units, truncating towards zero: with M = 1023,
// 10 percent gives 102 and -10 percent gives -102.
int OffsetValue(int M, double percent) { return int(std::trunc(M / 100.0 * percent)); }

// Channel of the even and odd columns of a line pass (0 red, 1 green on red lines, 2 blue, 3 green
// on blue lines).
void PassChannels(int parity, bool evenLines, int& even, int& odd) {
  // Each row holds even lines first, then odd lines, with the even column before the odd one.
  // Parity 1 reads {0, 1, 3, 2}: red and green on even lines, green and blue on odd ones. The mask
  // keeps the index inside the table, but it also turns -1 into 3, so callers must sort out "no
  // parity" beforehand.
  static const int kTable[4][4] = {{1, 0, 2, 3}, {0, 1, 3, 2}, {2, 3, 1, 0}, {3, 2, 0, 1}};
  const int* row = kTable[parity & 3];
  even = evenLines ? row[0] : row[2];
  odd = evenLines ? row[1] : row[3];
}

// Picks the IPP primitives and their names by sample type, so that OffsetC4 is written once. The
// general template has no body, which makes any other sample type a compile error.
template <class T>
struct Prims;
template <>
struct Prims<std::uint8_t> {
  static constexpr auto add = ipp::AddC_8u_C4IRSfs;
  static constexpr auto sub = ipp::SubC_8u_C4IRSfs;
  static constexpr const char* addName = "ippiAddC_8u_C4IRSfs";
  static constexpr const char* subName = "ippiSubC_8u_C4IRSfs";
};
template <>
struct Prims<std::uint16_t> {
  static constexpr auto add = ipp::AddC_16u_C4IRSfs;
  static constexpr auto sub = ipp::SubC_16u_C4IRSfs;
  static constexpr const char* addName = "ippiAddC_16u_C4IRSfs";
  static constexpr const char* subName = "ippiSubC_16u_C4IRSfs";
};

// Four-value offset pattern over lines of W samples, lines step bytes apart: the positive parts
// are added (clamped to M), then the negative parts subtracted (floored at 0).
template <class T>
void OffsetC4(const std::string& routine, const int values[4], std::uint8_t* data, int W, int H,
              std::ptrdiff_t step, int M) {
  RequireData(routine, data);
  // The C4 primitives see four neighbouring samples of a line as one pixel. W = 1922 gives 480
  // groups and a rest of 2, and samples 1920 and 1921 take pattern entries 0 and 1 in the scalar
  // loops below.
  const int groups = W / 4, rest = W % 4;
  T add[4], sub[4];
  bool anyAdd = false, anySub = false;
  // The primitives take unsigned constants, so each value is split by sign: 20 becomes add 20 and
  // sub 0, -20 becomes add 0 and sub 20. A pass whose four constants are all 0 is skipped.
  for (int i = 0; i < 4; ++i) {
    add[i] = Saturate<T>(std::max(values[i], 0));
    sub[i] = Saturate<T>(std::max(-values[i], 0));
    anyAdd |= add[i] != 0;
    anySub |= sub[i] != 0;
  }
  // The primitives saturate at the limit of the sample type. That is enough for 8 bits, but 10 to
  // 14-bit data in 16-bit words could pass M, so it needs a threshold step.
  const bool clamp = sizeof(T) == 2 && M < 65535;
  if (anyAdd)
    ForEachBlock(routine, groups, H, [&](int first, int lines) {
      T* line0 = LinePtr<T>(data, step, first);
      // With fewer than four samples per line there are no groups, and IPP answers an empty region
      // with an error. The scalar loop then does the whole line.
      if (groups > 0) {
        const Failure f = Check(Prims<T>::add(add, line0, int(step), {groups, lines}, 0), Prims<T>::addName);
        if (f.status) return f;
      }
      for (int y = 0; y < lines; ++y)
        for (int j = 0; j < rest; ++j) {
          T& x = LinePtr<T>(data, step, first + y)[4 * groups + j];
          // The sum is formed in a wider type and limited here, so the tail needs no threshold of
          // its own.
          x = T(std::min<long long>((long long)x + add[j], sizeof(T) == 1 ? 255 : M));
        }
      // The cast is there to let the 8-bit instance compile; clamp is false for it, so the call
      // runs on 16-bit data only.
      if (clamp && groups > 0)
        return Check(ipp::Threshold_GT_16u_C1IR(reinterpret_cast<std::uint16_t*>(line0), int(step),
                                                {W, lines}, std::uint16_t(M)),
                     "ippiThreshold_GT_16u_C1IR");
      return Failure{};
    });
  if (anySub)
    ForEachBlock(routine, groups, H, [&](int first, int lines) {
      T* line0 = LinePtr<T>(data, step, first);
      if (groups > 0) {
        const Failure f = Check(Prims<T>::sub(sub, line0, int(step), {groups, lines}, 0), Prims<T>::subName);
        if (f.status) return f;
      }
      for (int y = 0; y < lines; ++y)
        for (int j = 0; j < rest; ++j) {
          T& x = LinePtr<T>(data, step, first + y)[4 * groups + j];
          // Compares before subtracting, because a negative difference cast to an unsigned T would
          // wrap to a large value.
          x = x > sub[j] ? T(x - sub[j]) : T(0);
        }
      return Failure{};
    });
}

// Four-multiplier gain pattern (multipliers x 16, scale factor 4); the samples behind the last
// group of four are scaled in scalar code, truncating.
template <class T>
void GainC4(const std::string& routine, const T m[4], std::uint8_t* data, int W, int H, std::ptrdiff_t step,
            int M, CFltGainOffsetKnee::MulC4Fn<T> mul, CFltGainOffsetKnee::ThreshFn<T> thresh) {
  RequireData(routine, data);
  const int groups = W / 4, rest = W % 4;
  // Multipliers are in sixteenths, so 16 is neutral. Samples that lie within M can pass it only if
  // some multiplier is above 16, and without one the threshold step is saved.
  const bool anyAbove = std::any_of(m, m + 4, [](T v) { return v > 16; });
  const bool clamp = M < int(std::numeric_limits<T>::max()) && anyAbove;
  ForEachBlock(routine, groups, H, [&](int first, int lines) {
    T* line0 = LinePtr<T>(data, step, first);
    if (groups > 0) {
      // The last argument is the scale factor: the product is divided by 2^4, so 200 with
      // multiplier 24 gives 4800 / 16 = 300, which an 8-bit sample saturates to 255.
      const Failure f = Check(mul(m, line0, int(step), {groups, lines}, 4), "pMulFunc");
      if (f.status) return f;
    }
    for (int y = 0; y < lines; ++y)
      for (int j = 0; j < rest; ++j) {
        T& x = LinePtr<T>(data, step, first + y)[4 * groups + j];
        // Limited to M right here: at M = 1023, 800 with multiplier 24 gives 1200 and is stored as
        // 1023, while 5 gives 7.5 and is stored as 7.
        x = T(std::trunc(std::clamp(double(x) * m[j] / 16.0, 0.0, double(M))));
      }
    if (clamp) return Check(thresh(line0, int(step), {W, lines}, T(M)), "pThreshFunc");
    return Failure{};
  });
}

// Every second line of an image, seen as an image of its own. The step is in bytes and spans two
// lines, so the lines between are not touched.
struct Pass {
  std::uint8_t* first;
  int lines;
  std::ptrdiff_t step;
};

Pass LinePass(const CImageLayout2D& layout, std::uint8_t* data, int startOffset, bool evenLines) {
  // For H = 5 the even pass has 3 lines and the odd pass 2. startOffset has to agree with
  // evenLines: 0 for even lines, one pitch for odd ones. A null pointer is passed on as null,
  // since adding the offset would hide it from RequireData.
  const int H = layout.GetHeight();
  const std::ptrdiff_t P = layout.GetLinePitch(0);
  return {data ? data + startOffset : nullptr, evenLines ? (H + 1) / 2 : H / 2, 2 * P};
}

}  // namespace

CFltGainOffsetKnee::CFltGainOffsetKnee() : CFltBase("GainOffsetKnee", false) {
  // Each format listed here has a case in Dispatch. One added here alone would be registered as
  // input and then end in the default branch, which throws.
  static const int kFormats[] = {ibpfMono8,
                                 ibpfMono10,
                                 ibpfMono12,
                                 ibpfMono14,
                                 ibpfMono16,
                                 ibpfRGB888Planar,
                                 ibpfRGBx888Planar,
                                 ibpfRGB888Packed,
                                 ibpfRGBx888Packed,
                                 ibpfRGB101010Packed,
                                 ibpfRGB121212Packed,
                                 ibpfRGB141414Packed,
                                 ibpfRGB161616Packed,
                                 ibpfBGR888Packed,
                                 ibpfYUV422Packed,
                                 ibpfYUV422_10Packed,
                                 ibpfYUV422_UYVYPacked,
                                 ibpfYUV422_UYVY_10Packed,
                                 ibpfYUV444_UYVPacked,
                                 ibpfYUV444_UYV_10Packed,
                                 ibpfYUV444Packed,
                                 ibpfYUV444_10Packed,
                                 ibpfYUV422Planar};
  for (int f : kFormats) RegisterInputFormat(f);
}

CFltGainOffsetKnee::~CFltGainOffsetKnee() = default;

// Reads four factors, 1.0 being neutral, so the caller's array must hold at least four. For Bayer
// data the index is the channel number of PassChannels; RGB and YUV data use the first three, and
// plain mono uses the first.
void CFltGainOffsetKnee::SetGains(const double gains[4]) { std::copy(gains, gains + 4, m_gains); }

// The offsets are kept as percentages and turned into sample units on each run, so the same
// settings fit images of different bit depths.
void CFltGainOffsetKnee::SetOffsets(double masterOffset, const double offsets[4]) {
  m_masterOffset = masterOffset;
  std::copy(offsets, offsets + 4, m_offsets);
}

CImageLayout2D* CFltGainOffsetKnee::DoExecute(DriverServices*, CProcHead*, CImageLayout2D* input) {
  // The filter works in place: its only output is the input, which Execute hands on also after a
  // failure, so nothing is released here.
  m_pCurrentOutputLayout = input;
  Dispatch(*input);
  return input;
}

void CFltGainOffsetKnee::Dispatch(CImageLayout2D& input) {
  // Every branch below works in the same order: master offset, gain, then channel offset. For an
  // 8-bit sample of 99 with 10 percent, gain 1.5 and -10 percent, that is 99 + 25 = 124, then 186,
  // then 161. Each step saturates, so changing the order changes the result: 240 goes to 255,
  // stays 255, and ends at 230.
  const int M = input.GetMaxPixelValue();
  const int mo = OffsetValue(M, m_masterOffset);
  int o[4];
  for (int c = 0; c < 4; ++c) o[c] = OffsetValue(M, m_offsets[c]);
  int parity = -1;
  // A missing attribute and a value outside 0 to 3 both become -1, which makes the mono branches
  // treat the image as plain grey.
  if (!input.GetAttribute(kLayoutAttrBayerParity, parity) || parity < 0 || parity > 3) parity = -1;
  // Entry c is the place of channel c inside a pixel in memory. kBGR puts channel 0 at position 2;
  // kUYV puts the luma values, index 0, at position 1 behind U.
  static const int kBGR[3] = {2, 1, 0}, kRGB[3] = {0, 1, 2}, kUYV[3] = {1, 0, 2};
  switch (input.GetPixelFormat()) {
    case ibpfMono8:
      return ProcessMono8(input, parity, mo, o);
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
    case ibpfMono16:
      return ProcessMono16(input, parity, mo, o);
    // The AC4 primitives work on three channels and leave the fourth byte of each pixel as it is.
    case ibpfRGBx888Packed:
      return Process_8u_Cx_Data(input, ipp::AddC_8u_AC4IRSfs, ipp::MulC_8u_AC4IRSfs, ipp::SubC_8u_AC4IRSfs,
                                kBGR, mo, o);
    case ibpfRGB888Packed:
      return Process_8u_Cx_Data(input, ipp::AddC_8u_C3IRSfs, ipp::MulC_8u_C3IRSfs, ipp::SubC_8u_C3IRSfs, kBGR,
                                mo, o);
    case ibpfBGR888Packed:
    case ibpfYUV444Packed:
      return Process_8u_Cx_Data(input, ipp::AddC_8u_C3IRSfs, ipp::MulC_8u_C3IRSfs, ipp::SubC_8u_C3IRSfs, kRGB,
                                mo, o);
    case ibpfYUV444_UYVPacked:
      return Process_8u_Cx_Data(input, ipp::AddC_8u_C3IRSfs, ipp::MulC_8u_C3IRSfs, ipp::SubC_8u_C3IRSfs, kUYV,
                                mo, o);
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed:
      return Process_16u_C3_Data(input, kBGR, mo, o, M);
    case ibpfYUV444_UYV_10Packed:
      return Process_16u_C3_Data(input, kUYV, mo, o, M);
    case ibpfYUV444_10Packed:
      return Process_16u_C3_Data(input, kRGB, mo, o, M);
    case ibpfYUV422Packed:
    case ibpfYUV422_10Packed:
      return ProcessYuv422(input, false, mo, o);
    case ibpfYUV422_UYVYPacked:
    case ibpfYUV422_UYVY_10Packed:
      return ProcessYuv422(input, true, mo, o);
    case ibpfRGBx888Planar:
    case ibpfRGB888Planar:
    case ibpfYUV422Planar:
      return ProcessPlanar(input, mo, o);
    default:
      throw EInvalidInputFormat(GetName());
  }
}

void CFltGainOffsetKnee::ProcessMono8(CImageLayout2D& input, int parity, int mo, const int o[4]) {
  std::uint8_t* data = DataOf(input);
  const int W = input.GetWidth(), H = input.GetHeight(), P = input.GetLinePitch(0);
  ApplyOffset_8u_C1(mo, data, W, H, P);
  // Red, green and blue samples alternate within a line and from line to line, so gains and
  // offsets each take one pass over the even lines and one over the odd lines. Both gain passes
  // come before the offset passes.
  if (parity >= 0) {
    ApplyGain_T_C4_Bayer_2Channels<std::uint8_t>(input, data, parity, m_gains, 0, true, ipp::MulC_8u_C4IRSfs,
                                                 ipp::Threshold_GT_8u_C1IR);
    ApplyGain_T_C4_Bayer_2Channels<std::uint8_t>(input, data, parity, m_gains, P, false, ipp::MulC_8u_C4IRSfs,
                                                 ipp::Threshold_GT_8u_C1IR);
    ApplyOffset_8u_C4_Bayer_2Channels(o, input, parity, 0, true);
    ApplyOffset_8u_C4_Bayer_2Channels(o, input, parity, P, false);
    return;
  }
  // Without parity there is a single channel, so just index 0 counts. A gain of exactly 1.0 skips
  // the call.
  if (m_gains[0] != 1.0) {
    RequireData(Routine("DoExecute"), data);
    const ipp::Status s = ipp::MulC_8u_C1IRSfs(Multiplier<std::uint8_t>(m_gains[0]), data, P, {W, H}, 4);
    if (s != ipp::StsNoErr) Raise(Routine("DoExecute"), {s, "ippiMulC_8u_C1IRSfs"});
  }
  ApplyOffset_8u_C1(o[0], data, W, H, P);
}

void CFltGainOffsetKnee::ProcessMono16(CImageLayout2D& input, int parity, int mo, const int o[4]) {
  std::uint8_t* data = DataOf(input);
  const int W = input.GetWidth(), H = input.GetHeight(), P = input.GetLinePitch(0);
  const int M = input.GetMaxPixelValue();
  ApplyOffset_16u_C1(mo, data, W, H, P, M);
  if (parity >= 0) {
    ApplyGain_T_C4_Bayer_2Channels<std::uint16_t>(input, data, parity, m_gains, 0, true,
                                                  ipp::MulC_16u_C4IRSfs, ipp::Threshold_GT_16u_C1IR);
    ApplyGain_T_C4_Bayer_2Channels<std::uint16_t>(input, data, parity, m_gains, P, false,
                                                  ipp::MulC_16u_C4IRSfs, ipp::Threshold_GT_16u_C1IR);
    ApplyOffset_16u_C4_Bayer_2Channels(o, input, parity, 0, true);
    ApplyOffset_16u_C4_Bayer_2Channels(o, input, parity, P, false);
    return;
  }
  if (m_gains[0] != 1.0) {
    const std::string routine = Routine("DoExecute");
    RequireData(routine, data);
    const std::uint16_t m = Multiplier<std::uint16_t>(m_gains[0]);
    // The primitive saturates at 65535, not at M, so lower bit depths need the threshold. Gains up
    // to 1.0 cannot lift a valid sample above M.
    const bool clamp = M < 65535 && m_gains[0] > 1.0;
    ForEachBlock(routine, W, H, [&](int first, int lines) {
      std::uint16_t* line0 = LinePtr<std::uint16_t>(data, P, first);
      const Failure f = Check(ipp::MulC_16u_C1IRSfs(m, line0, P, {W, lines}, 4), "ippiMulC_16u_C1IRSfs");
      // On an error the threshold is left out and the code goes back to ForEachBlock, which raises
      // it after the parallel region.
      if (f.status || !clamp) return f;
      return Check(ipp::Threshold_GT_16u_C1IR(line0, P, {W, lines}, std::uint16_t(M)),
                   "ippiThreshold_GT_16u_C1IR");
    });
  }
  ApplyOffset_16u_C1(o[0], data, W, H, P, M);
}

void CFltGainOffsetKnee::ProcessPlanar(CImageLayout2D& input, int mo, const int o[4]) {
  std::uint8_t* data = DataOf(input);
  RequireData(Routine("DoExecute"), data);
  const int H = input.GetHeight();
  // Only the first three planes are handled, so a fourth one keeps its content.
  for (int c = 0; c < 3; ++c) {
    std::uint8_t* plane = data + input.GetChannelOffset(c);
    const int pitch = input.GetLinePitch(c);
    // The pitch serves as the width, so padding bytes are processed along with the samples. This
    // also fits planes of different widths, such as the chroma planes of 4:2:2, which are narrower
    // but have as many lines as luma.
    ApplyOffset_8u_C1(mo, plane, pitch, H, pitch);
    if (m_gains[c] != 1.0) {
      const ipp::Status s =
          ipp::MulC_8u_C1IRSfs(Multiplier<std::uint8_t>(m_gains[c]), plane, pitch, {pitch, H}, 4);
      if (s != ipp::StsNoErr) Raise(Routine("DoExecute"), {s, "ippiMulC_8u_C1IRSfs"});
    }
    ApplyOffset_8u_C1(o[c], plane, pitch, H, pitch);
  }
}

void CFltGainOffsetKnee::ProcessYuv422(CImageLayout2D& input, bool uyvy, int mo, const int o[4]) {
  std::uint8_t* data = DataOf(input);
  // Each pixel has two samples, one luma and one chroma, so a line holds 2 * width samples; the
  // pitch stays in bytes.
  const int W = 2 * input.GetWidth(), H = input.GetHeight(), P = input.GetLinePitch(0);
  const int M = input.GetMaxPixelValue();
  const double* g = m_gains;
  // Four samples cover two pixels and match one C4 group. The order Y U Y V takes gains 0, 1, 0,
  // 2, and U Y V Y takes 1, 0, 2, 0. The offsets below follow the same pattern.
  const double gains[4] = {uyvy ? g[1] : g[0], uyvy ? g[0] : g[1], uyvy ? g[2] : g[0], uyvy ? g[0] : g[2]};
  const int offsets[4] = {uyvy ? o[1] : o[0], uyvy ? o[0] : o[1], uyvy ? o[2] : o[0], uyvy ? o[0] : o[2]};
  if (input.GetChannelBitDepthOfLayout(0) == 8) {
    // The master offset goes to every sample of the line, chroma as well as luma.
    ApplyOffset_8u_C1(mo, data, W, H, P);
    ApplyGain_T_C4<std::uint8_t>(gains, data, W, H, P, 255, ipp::MulC_8u_C4IRSfs, ipp::Threshold_GT_8u_C1IR);
    ApplyOffset_8u_C4(offsets, data, W, H, P);
  } else {
    ApplyOffset_16u_C1(mo, data, W, H, P, M);
    ApplyGain_T_C4<std::uint16_t>(gains, data, W, H, P, M, ipp::MulC_16u_C4IRSfs, ipp::Threshold_GT_16u_C1IR);
    ApplyOffset_16u_C4(offsets, data, W, H, P, M);
  }
}

void CFltGainOffsetKnee::ApplyOffset_8u_C1(int value, std::uint8_t* data, int W, int H, int P) {
  // Returns before the null check, so an offset of zero never raises an error about the data
  // pointer.
  if (value == 0) return;
  const std::string routine = Routine("ApplyOffset_8u_C1");
  RequireData(routine, data);
  // The sign picks the primitive below, and the constant is the magnitude. Negating as long long
  // keeps the smallest int from overflowing.
  const std::uint8_t v = Saturate<std::uint8_t>(value > 0 ? value : -(long long)value);
  ForEachBlock(routine, W, H, [&](int first, int lines) {
    std::uint8_t* line0 = LinePtr<std::uint8_t>(data, P, first);
    return value > 0 ? Check(ipp::AddC_8u_C1IRSfs(v, line0, P, {W, lines}, 0), "ippiAddC_8u_C1IRSfs")
                     : Check(ipp::SubC_8u_C1IRSfs(v, line0, P, {W, lines}, 0), "ippiSubC_8u_C1IRSfs");
  });
}

void CFltGainOffsetKnee::ApplyOffset_16u_C1(int value, std::uint8_t* data, int W, int H, int P, int M) {
  if (value == 0) return;
  const std::string routine = Routine("ApplyOffset_16u_C1");
  RequireData(routine, data);
  const std::uint16_t v = Saturate<std::uint16_t>(value > 0 ? value : -(long long)value);
  ForEachBlock(routine, W, H, [&](int first, int lines) {
    std::uint16_t* line0 = LinePtr<std::uint16_t>(data, P, first);
    // Subtraction cannot lift a sample above M, and the unsigned primitive stops at 0, so this
    // path needs no threshold.
    if (value < 0) return Check(ipp::SubC_16u_C1IRSfs(v, line0, P, {W, lines}, 0), "ippiSubC_16u_C1IRSfs");
    const Failure f = Check(ipp::AddC_16u_C1IRSfs(v, line0, P, {W, lines}, 0), "ippiAddC_16u_C1IRSfs");
    // With M = 65535 the saturation of the primitive is already the right limit.
    if (f.status || M == 65535) return f;
    return Check(ipp::Threshold_GT_16u_C1IR(line0, P, {W, lines}, std::uint16_t(M)),
                 "ippiThreshold_GT_16u_C1IR");
  });
}

void CFltGainOffsetKnee::ApplyOffset_8u_C3(Value3Fn8 add, Value3Fn8 sub, const int values[3],
                                           CImageLayout2D& layout) {
  // The primitives come in as parameters, so the same code serves three-byte pixels and four-byte
  // pixels with an untouched fourth byte. The values must be in memory order, which
  // Process_8u_Cx_Data arranges.
  const std::string routine = Routine("ApplyOffset_8u_C3");
  std::uint8_t* data = DataOf(layout);
  const int W = layout.GetWidth(), H = layout.GetHeight(), P = layout.GetLinePitch(0);
  std::uint8_t a[3], s[3];
  for (int c = 0; c < 3; ++c) {
    a[c] = Saturate<std::uint8_t>(std::max(values[c], 0));
    s[c] = Saturate<std::uint8_t>(std::max(-values[c], 0));
  }
  // Skips a direction whose constants are all 0, before the data pointer is checked. Mixed signs
  // such as {10, 0, -5} lead to one add pass and one sub pass.
  auto pass = [&](Value3Fn8 fn, const std::uint8_t* v, const char* name) {
    if (std::all_of(v, v + 3, [](std::uint8_t x) { return x == 0; })) return;
    RequireData(routine, data);
    ForEachBlock(routine, W, H, [&](int first, int lines) {
      return Check(fn(v, LinePtr<std::uint8_t>(data, P, first), P, {W, lines}, 0), name);
    });
  };
  pass(add, a, "pAddFunc");
  pass(sub, s, "pSubFunc");
}

void CFltGainOffsetKnee::ApplyOffset_16u_C3(const int values[3], CImageLayout2D& layout) {
  const std::string routine = Routine("ApplyOffset_16u_C3");
  std::uint8_t* data = DataOf(layout);
  const int W = layout.GetWidth(), H = layout.GetHeight(), P = layout.GetLinePitch(0);
  const int M = layout.GetMaxPixelValue();
  std::uint16_t a[3], s[3];
  for (int c = 0; c < 3; ++c) {
    a[c] = Saturate<std::uint16_t>(std::max(values[c], 0));
    s[c] = Saturate<std::uint16_t>(std::max(-values[c], 0));
  }
  // The C3 threshold wants a limit per channel, and all three share the same maximum.
  const std::uint16_t limit[3] = {std::uint16_t(M), std::uint16_t(M), std::uint16_t(M)};
  auto zero = [](const std::uint16_t* v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; };
  if (!zero(a)) {
    RequireData(routine, data);
    ForEachBlock(routine, W, H, [&](int first, int lines) {
      std::uint16_t* line0 = LinePtr<std::uint16_t>(data, P, first);
      const Failure f = Check(ipp::AddC_16u_C3IRSfs(a, line0, P, {W, lines}, 0), "ippiAddC_16u_C3IRSfs");
      if (f.status || M >= 65535) return f;
      return Check(ipp::Threshold_GT_16u_C3IR(line0, P, {W, lines}, limit), "ippiThreshold_GT_16u_C3IR");
    });
  }
  if (!zero(s)) {
    RequireData(routine, data);
    ForEachBlock(routine, W, H, [&](int first, int lines) {
      return Check(ipp::SubC_16u_C3IRSfs(s, LinePtr<std::uint16_t>(data, P, first), P, {W, lines}, 0),
                   "ippiSubC_16u_C3IRSfs");
    });
  }
}

void CFltGainOffsetKnee::ApplyOffset_8u_C4(const int values[4], std::uint8_t* data, int W, int H, int P) {
  OffsetC4<std::uint8_t>(Routine("ApplyOffset_8u_C4"), values, data, W, H, P, 255);
}

void CFltGainOffsetKnee::ApplyOffset_16u_C4(const int values[4], std::uint8_t* data, int W, int H, int P,
                                            int M) {
  OffsetC4<std::uint16_t>(Routine("ApplyOffset_16u_C4"), values, data, W, H, P, M);
}

void CFltGainOffsetKnee::ApplyOffset_8u_C4_Bayer_2Channels(const int offsets[4], CImageLayout2D& layout,
                                                           int parity, int startOffset, bool evenLines) {
  int ce = 0, co = 0;
  PassChannels(parity, evenLines, ce, co);
  // The pair is repeated because a group of four samples spans two even and two odd columns.
  // Parity 1 on even lines gives {red, green, red, green}.
  const int values[4] = {offsets[ce], offsets[co], offsets[ce], offsets[co]};
  const Pass p = LinePass(layout, DataOf(layout), startOffset, evenLines);
  OffsetC4<std::uint8_t>(Routine("ApplyOffset_8u_C4_Bayer_2Channels"), values, p.first, layout.GetWidth(),
                         p.lines, p.step, 255);
}

void CFltGainOffsetKnee::ApplyOffset_16u_C4_Bayer_2Channels(const int offsets[4], CImageLayout2D& layout,
                                                            int parity, int startOffset, bool evenLines) {
  int ce = 0, co = 0;
  PassChannels(parity, evenLines, ce, co);
  const int values[4] = {offsets[ce], offsets[co], offsets[ce], offsets[co]};
  const Pass p = LinePass(layout, DataOf(layout), startOffset, evenLines);
  // The limit comes from the layout, so a 10-bit mosaic is held at its own maximum rather than at
  // 65535.
  OffsetC4<std::uint16_t>(Routine("ApplyOffset_16u_C4_Bayer_2Channels"), values, p.first, layout.GetWidth(),
                          p.lines, p.step, layout.GetMaxPixelValue());
}

template <class T>
void CFltGainOffsetKnee::ApplyGain_T_C4(const double gains[4], std::uint8_t* data, int W, int H, int P, int M,
                                        MulC4Fn<T> mul, ThreshFn<T> thresh) {
  T m[4];
  for (int i = 0; i < 4; ++i) m[i] = Multiplier<T>(gains[i]);
  // Tests the rounded multipliers, not the gains: 1.05 becomes 16 and is skipped like 1.0, since
  // it would not change a sample.
  if (std::all_of(m, m + 4, [](T v) { return v == 16; })) return;
  GainC4<T>(Routine("ApplyGain_T_C4"), m, data, W, H, P, M, mul, thresh);
}

template <class T>
void CFltGainOffsetKnee::ApplyGain_T_C4_Bayer_2Channels(CImageLayout2D& layout, std::uint8_t* data,
                                                        int parity, const double gains[4], int startOffset,
                                                        bool evenLines, MulC4Fn<T> mul, ThreshFn<T> thresh) {
  int ce = 0, co = 0;
  PassChannels(parity, evenLines, ce, co);
  // Here mo is the multiplier of the odd columns, not the master offset that bears this name in
  // the calling methods.
  const T me = Multiplier<T>(gains[ce]), mo = Multiplier<T>(gains[co]);
  if (me == 16 && mo == 16) return;
  const T m[4] = {me, mo, me, mo};
  const Pass p = LinePass(layout, data, startOffset, evenLines);
  GainC4<T>(Routine("ApplyGain_T_C4_Bayer_2Channels"), m, p.first, layout.GetWidth(), p.lines, p.step,
            layout.GetMaxPixelValue(), mul, thresh);
}

// The template body is in this source file, so other source files can link only against the two
// sample types instantiated here.
template void CFltGainOffsetKnee::ApplyGain_T_C4<std::uint8_t>(const double[4], std::uint8_t*, int, int, int,
                                                               int, MulC4Fn<std::uint8_t>,
                                                               ThreshFn<std::uint8_t>);
template void CFltGainOffsetKnee::ApplyGain_T_C4<std::uint16_t>(const double[4], std::uint8_t*, int, int, int,
                                                                int, MulC4Fn<std::uint16_t>,
                                                                ThreshFn<std::uint16_t>);

// Applies the gains passed in, not m_gains, and no offsets. The parity must already be 0 to 3, as
// nothing here rejects other values; both line passes are needed to cover the image.
void CFltGainOffsetKnee::ApplyBayerGains_8u(CImageLayout2D& layout, int parity, const double gains[4]) {
  std::uint8_t* data = DataOf(layout);
  const int P = layout.GetLinePitch(0);
  ApplyGain_T_C4_Bayer_2Channels<std::uint8_t>(layout, data, parity, gains, 0, true, ipp::MulC_8u_C4IRSfs,
                                               ipp::Threshold_GT_8u_C1IR);
  ApplyGain_T_C4_Bayer_2Channels<std::uint8_t>(layout, data, parity, gains, P, false, ipp::MulC_8u_C4IRSfs,
                                               ipp::Threshold_GT_8u_C1IR);
}

void CFltGainOffsetKnee::ApplyBayerGains_16u(CImageLayout2D& layout, int parity, const double gains[4]) {
  std::uint8_t* data = DataOf(layout);
  const int P = layout.GetLinePitch(0);
  ApplyGain_T_C4_Bayer_2Channels<std::uint16_t>(layout, data, parity, gains, 0, true, ipp::MulC_16u_C4IRSfs,
                                                ipp::Threshold_GT_16u_C1IR);
  ApplyGain_T_C4_Bayer_2Channels<std::uint16_t>(layout, data, parity, gains, P, false, ipp::MulC_16u_C4IRSfs,
                                                ipp::Threshold_GT_16u_C1IR);
}

void CFltGainOffsetKnee::Process_8u_Cx_Data(CImageLayout2D& layout, Value3Fn8 add, Value3Fn8 mul,
                                            Value3Fn8 sub, const int positions[3], int masterOffset,
                                            const int offsets[4]) {
  // The master offset is the same for all three positions, so it needs no reordering.
  const int master[3] = {masterOffset, masterOffset, masterOffset};
  ApplyOffset_8u_C3(add, sub, master, layout);
  if (m_gains[0] != 1.0 || m_gains[1] != 1.0 || m_gains[2] != 1.0) {
    const std::string routine = Routine("Process_8u_Cx_Data");
    std::uint8_t* data = DataOf(layout);
    RequireData(routine, data);
    std::uint8_t m[3];
    // Moves the gains from channel order to memory order. With kBGR, gains {2, 1, 1} give m = {16,
    // 16, 32}, so red is doubled at position 2. 8-bit data needs no threshold, as the primitive
    // already stops at 255.
    for (int c = 0; c < 3; ++c) m[positions[c]] = Multiplier<std::uint8_t>(m_gains[c]);
    const int W = layout.GetWidth(), H = layout.GetHeight(), P = layout.GetLinePitch(0);
    ForEachBlock(routine, W, H, [&](int first, int lines) {
      return Check(mul(m, LinePtr<std::uint8_t>(data, P, first), P, {W, lines}, 4), "pMulFunc");
    });
  }
  // The channel offsets are reordered in the same way as the gains; the fourth offset is not used
  // for three-channel data.
  int own[3];
  for (int c = 0; c < 3; ++c) own[positions[c]] = offsets[c];
  ApplyOffset_8u_C3(add, sub, own, layout);
}

void CFltGainOffsetKnee::Process_16u_C3_Data(CImageLayout2D& layout, const int positions[3], int masterOffset,
                                             const int offsets[4], int M) {
  const int master[3] = {masterOffset, masterOffset, masterOffset};
  ApplyOffset_16u_C3(master, layout);
  if (m_gains[0] != 1.0 || m_gains[1] != 1.0 || m_gains[2] != 1.0) {
    const std::string routine = Routine("Process_16u_C3_Data");
    std::uint8_t* data = DataOf(layout);
    RequireData(routine, data);
    std::uint16_t m[3];
    for (int c = 0; c < 3; ++c) m[positions[c]] = Multiplier<std::uint16_t>(m_gains[c]);
    const std::uint16_t limit[3] = {std::uint16_t(M), std::uint16_t(M), std::uint16_t(M)};
    // Needed only if the samples have fewer than 16 bits and some gain is above 1.0; otherwise the
    // product stays within M or saturates at the type's limit.
    const bool clamp = layout.GetChannelBitDepthOfLayout(0) < 16 &&
                       (m_gains[0] > 1.0 || m_gains[1] > 1.0 || m_gains[2] > 1.0);
    const int W = layout.GetWidth(), H = layout.GetHeight(), P = layout.GetLinePitch(0);
    ForEachBlock(routine, W, H, [&](int first, int lines) {
      std::uint16_t* line0 = LinePtr<std::uint16_t>(data, P, first);
      const Failure f = Check(ipp::MulC_16u_C3IRSfs(m, line0, P, {W, lines}, 4), "ippiMulC_16u_C3IRSfs");
      if (f.status || !clamp) return f;
      return Check(ipp::Threshold_GT_16u_C3IR(line0, P, {W, lines}, limit), "ippiThreshold_GT_16u_C3IR");
    });
  }
  // Runs after the gain and its clamp, so a negative offset is taken from the limited value: at M
  // = 1023, a product of 1200 with offset -102 ends at 921.
  int own[3];
  for (int c = 0; c < 3; ++c) own[positions[c]] = offsets[c];
  ApplyOffset_16u_C3(own, layout);
}

}  // namespace zo
