// Dark-current filter: offset image from the calibration mean, subtracted in place.
#include "filters/flt_dark_current.h"

#include <algorithm>
#include <limits>

#include "filter_support.h"
#include "pixel_correction_support.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {
namespace {

// Subtracts a signed offset per pixel from an image in place, and builds those offsets during
// calibration. Calibration replaces each value of the correction image by its deviation from the
// mean, one mean for grey images and one per colour for Bayer images. The means come from
// histograms that also keep a sum for values outside their bins. In the pcsCorrect state DoExecute
// subtracts the offsets; in other states it leaves the work to the base class.
constexpr int kPropertyIndex = 2;  // "DarkCurrentFilterParameter"

// Rounds towards minus infinity, where C++ division rounds towards zero: -7 / 2 gives q = -3 with
// a remainder, so the result is -4. The divisor must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int32_t ClampToInt32(int64_t v) {
  return int32_t(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Histogram of a Bayer colour class: 1 for class 1, 2 for the green classes 0 and 3, 3 for class 2.
int HistogramOfClass(int cls) { return cls == 1 ? 1 : (cls == 2 ? 3 : 2); }

// T must match the bytes per pixel, while the clamp follows the bit depth: 10-bit data stored in
// uint16_t is limited to 1023. The offsets dx and dy are not range-checked here, so they must keep
// all reads inside the correction image.
template <class T>
void SubtractLines(CImageLayout2D& input, const CImageLayout2D& corr, int dx, int dy) {
  const int w = input.GetWidth(), h = input.GetHeight();
  const int64_t maxValue = (int64_t(1) << input.GetChannelBitDepthOfLayout(0)) - 1;
  filter_support::ForEachLine(w, h, [&](int y) {
    T* p = pc::Line<T>(input, y);
    const int32_t* c =
        pc::Line<const int32_t>(corr, dy + CFltPixelCorrectionBase::GetCorrectionRow(input, y)) + dx;
    // The difference is taken in 64 bits because an offset can be any int32 value; a pixel of 5
    // with an offset of 8 becomes 0 instead of wrapping.
    for (int x = 0; x < w; ++x) p[x] = T(std::clamp<int64_t>(int64_t(p[x]) - c[x], 0, maxValue));
  });
}

}  // namespace

CFltDarkCurrent::CFltDarkCurrent(CImageLayout2D* correctionLayout)
    : CFltPixelCorrectionBase(correctionLayout, "DarkCurrent") {}

CFltDarkCurrent::~CFltDarkCurrent() = default;

CImageLayout2D* CFltDarkCurrent::DoExecute(DriverServices* driver, CProcHead* request,
                                           CImageLayout2D* input) {
  if (m_state != pcsCorrect) return CFltPixelCorrectionBase::DoExecute(driver, request, input);
  m_pCurrentOutputLayout = input;
  ValidateInputFormat(input);
  CheckSrcLayoutIntersection(input);
  Correct(*input, pc::LogOf(driver));
  return input;
}

void CFltDarkCurrent::Correct(CImageLayout2D& input, LogMsgWriter* log) {
  // Both images must agree on line correction, since it decides how image rows map to correction
  // rows.
  if (IsLineCorrection(input) != IsLineCorrection(*m_pCorrectionLayout))
    throw EInvalidInputFormat(m_name +
                              ": the line correction of the input image differs from the correction image");
  pc::Require(input.GetDataPointer() && m_pCorrectionLayout->GetDataPointer(),
              "zo::CFltDarkCurrent::DoExecute", "Either the image or the correction image has no buffer");
  int dx = 0, dy = 0;
  CorrectionOffsets(input, dx, dy);
  const int bpp = input.GetBytesPerPixelOfLayout();
  if (bpp == 1) {
    SubtractLines<uint8_t>(input, *m_pCorrectionLayout, dx, dy);
  } else if (bpp == 2) {
    SubtractLines<uint16_t>(input, *m_pCorrectionLayout, dx, dy);
  } else {
    pc::ThrowBytesPerPixel(log, "zo::CFltDarkCurrent::DoExecute", "calculation", bpp, m_name, "Can't");
  }
}

void CFltDarkCurrent::PrepareHistogram(int index, uint32_t binCount) {
  Histogram& hist = m_histograms[index];
  // The bin count only grows, so a later calibration with a smaller scale keeps the larger
  // histogram. The mean does not depend on it.
  hist.binCount = std::max(hist.binCount, binCount);
  hist.bins.assign(hist.binCount, 0);
  hist.outsideSum = 0;
  hist.outsideCount = 0;
}

// Values without a bin, negative ones included, go into a plain sum and count, so no sample is
// lost to the mean.
void CFltDarkCurrent::CountValue(int index, int32_t value) {
  Histogram& hist = m_histograms[index];
  if (value >= 0 && uint32_t(value) < hist.binCount) {
    ++hist.bins[size_t(value)];
  } else {
    hist.outsideSum += value;
    ++hist.outsideCount;
  }
}

int32_t CFltDarkCurrent::GetHistogramMean(int index) const {
  const Histogram& hist = m_histograms[index];
  uint64_t count = hist.outsideCount;
  int64_t sum = hist.outsideSum;
  for (uint32_t v = 0; v < hist.binCount; ++v) {
    count += hist.bins[v];
    sum += int64_t(v) * int64_t(hist.bins[v]);
  }
  // With no samples the mean is 0, which leaves the values as they are and avoids a division by
  // zero.
  return count == 0 ? 0 : ClampToInt32(FloorDiv(sum, int64_t(count)));
}

void CFltDarkCurrent::CalculateCorrectionImageGrey(const CorrectionAOI&, LogMsgWriter*, uint32_t scale) {
  CImageLayout2D& corr = *m_pCorrectionLayout;
  if (!corr.GetDataPointer()) return;
  const int w = corr.GetWidth(), h = corr.GetHeight();
  PrepareHistogram(0, scale);
  for (int y = 0; y < h; ++y) {
    const int32_t* line = pc::Line<const int32_t>(corr, y);
    for (int x = 0; x < w; ++x) CountValue(0, line[x]);
  }
  // The mean must be complete before the loop below overwrites the values it was taken from.
  // Values 10, 10 and 13 have the mean 11 and become -1, -1 and 2.
  const int64_t mean = GetHistogramMean(0);
  for (int y = 0; y < h; ++y) {
    int32_t* line = pc::Line<int32_t>(corr, y);
    for (int x = 0; x < w; ++x) line[x] = ClampToInt32(line[x] - mean);
  }
}

void CFltDarkCurrent::CalculateCorrectionImageBayer(const CorrectionAOI&, LogMsgWriter*, int parity,
                                                    uint32_t scale) {
  CImageLayout2D& corr = *m_pCorrectionLayout;
  if (!corr.GetDataPointer()) return;
  const int w = corr.GetWidth(), h = corr.GetHeight();
  for (int i = 1; i <= 3; ++i) PrepareHistogram(i, scale);
  // The column flips bit 0 of the class and the row flips bit 1. With parity 0 the classes are 0,
  // 1 in even rows and 2, 3 in odd rows, so the histograms are 2, 1 and 3, 2.
  auto histogramAt = [parity](int x, int y) { return HistogramOfClass(parity ^ (x & 1) ^ ((y & 1) * 2)); };
  for (int y = 0; y < h; ++y) {
    const int32_t* line = pc::Line<const int32_t>(corr, y);
    for (int x = 0; x < w; ++x) CountValue(histogramAt(x, y), line[x]);
  }
  // Indexed by histogram number; entry 0 belongs to the grey calculation and only fills the gap
  // here.
  const int64_t means[4] = {0, GetHistogramMean(1), GetHistogramMean(2), GetHistogramMean(3)};
  for (int y = 0; y < h; ++y) {
    int32_t* line = pc::Line<int32_t>(corr, y);
    for (int x = 0; x < w; ++x) line[x] = ClampToInt32(line[x] - means[histogramAt(x, y)]);
  }
}

// Calibration covers the whole correction image, and both calculations above ignore the region
// passed to them.
CorrectionAOI CFltDarkCurrent::GetCalibrationAOI() const {
  return {0, 0, uint32_t(m_pCorrectionLayout->GetWidth()), uint32_t(m_pCorrectionLayout->GetHeight())};
}

void CFltDarkCurrent::StoreCorrectionData(CorrectionDataStore& store, uint32_t tag, const uint8_t* payload,
                                          size_t size) {
  store.Write(kPropertyIndex, tag, payload, size);
}

}  // namespace zo
