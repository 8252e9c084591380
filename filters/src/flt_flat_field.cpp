// Flat-field filter: gain image from the calibration mean, applied in place inside a window.
#include "filters/flt_flat_field.h"

#include <algorithm>
#include <limits>

#include "filter_support.h"
#include "pixel_correction_support.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {
namespace {

// Multiplies pixels in place by fixed-point gains from a correction image, limited to a window if
// one is set. Calibration turns the brightness values in that image into gains of scaled mean
// divided by value, so dark spots are raised and bright ones lowered. Grey images use one mean,
// Bayer images one per colour. Correct intersects the window with the image, converts it to image
// and correction coordinates and picks a line kernel by pixel size and mirroring.
constexpr int kPropertyIndex = 1;  // "FlatFieldFilterParameter"

// floor(scale * mean / v) with v <= 0 counting as 1, limited to the int32 range.
int32_t Gain(uint64_t scaledMean, int32_t v) {
  // With a scale of 256 and a mean of 100, a value of 50 gives 25600 / 50 = 512. Counting values
  // below 1 as 1 avoids a division by zero.
  const uint64_t g = scaledMean / uint64_t(std::max<int32_t>(v, 1));
  return int32_t(std::min<uint64_t>(g, uint64_t(std::numeric_limits<int32_t>::max())));
}

// An empty region or an all-dark one yields 1, so the scaled mean does not collapse to 0.
uint64_t MeanOrOne(uint64_t sum, uint64_t count) {
  const uint64_t m = sum / std::max<uint64_t>(count, 1);
  return m == 0 ? 1 : m;
}

// Where a window lies in the image and in the correction image.
struct Window {
  int imageX, imageY;  // top-left pixel in the image
  int corrX, corrY;    // top-left gain in the correction image (corrY unused with line correction)
  int width, height;
};

// One line kernel per pixel width and reverse combination, so the inner loop tests nothing.
template <class T, bool kReverseX, bool kReverseY>
void ApplyWindow(CImageLayout2D& input, const CImageLayout2D& corr, const Window& win, bool lineCorrection) {
  const int bits = input.GetChannelBitDepthOfLayout(0);
  const uint64_t maxValue = (uint64_t(1) << bits) - 1;
  filter_support::ForEachLine(win.width, win.height, [&](int j) {
    const int iy = win.imageY + j;
    int gainLine = 0;
    if (lineCorrection)
      gainLine = CFltPixelCorrectionBase::GetCorrectionRow(input, iy);
    else
      gainLine = win.corrY + (kReverseY ? win.height - 1 - j : j);
    T* p = pc::Line<T>(input, iy) + win.imageX;
    const int32_t* g = pc::Line<const int32_t>(corr, gainLine) + win.corrX;
    for (int i = 0; i < win.width; ++i) {
      // Negative gains count as 0, since the conversion to unsigned would make them huge.
      const uint64_t gain = uint64_t(std::max<int32_t>(g[kReverseX ? win.width - 1 - i : i], 0));
      // Shifting by the bit depth makes 1 << bits the gain of one. In 8-bit data a pixel of 60
      // with gain 512 becomes 60 * 512 >> 8 = 120, and results above 255 are capped.
      p[i] = T(std::min<uint64_t>((uint64_t(p[i]) * gain) >> bits, maxValue));
    }
  });
}

template <class T>
void ApplyWindow(CImageLayout2D& input, const CImageLayout2D& corr, const Window& win, bool lineCorrection,
                 bool reverseX, bool reverseY) {
  // With line correction the gain row follows from the image row, so vertical mirroring does not
  // apply.
  reverseY = reverseY && !lineCorrection;
  if (reverseX && reverseY)
    ApplyWindow<T, true, true>(input, corr, win, lineCorrection);
  else if (reverseX)
    ApplyWindow<T, true, false>(input, corr, win, lineCorrection);
  else if (reverseY)
    ApplyWindow<T, false, true>(input, corr, win, lineCorrection);
  else
    ApplyWindow<T, false, false>(input, corr, win, lineCorrection);
}

}  // namespace

CFltFlatField::CFltFlatField(CImageLayout2D* correctionLayout)
    : CFltPixelCorrectionBase(correctionLayout, "FlatField") {}

CorrectionAOI CFltFlatField::IntersectAOI(const CorrectionAOI& a, const CorrectionAOI& b) {
  const int64_t x = std::max(a.x, b.x), y = std::max(a.y, b.y);
  // The right and bottom ends are added in 64 bits so that x + width cannot wrap. Ranges 0 to 100
  // and 80 to 130 leave x = 80 and width 20; disjoint ranges give a negative width, which is
  // returned as 0.
  const int64_t w = std::min(int64_t(a.x) + a.width, int64_t(b.x) + b.width) - x;
  const int64_t h = std::min(int64_t(a.y) + a.height, int64_t(b.y) + b.height) - y;
  return {uint32_t(x), uint32_t(y), uint32_t(std::max<int64_t>(w, 0)), uint32_t(std::max<int64_t>(h, 0))};
}

CImageLayout2D* CFltFlatField::DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) {
  if (m_state != pcsCorrect) return CFltPixelCorrectionBase::DoExecute(driver, request, input);
  m_pCurrentOutputLayout = input;
  ValidateInputFormat(input);
  CheckSrcLayoutIntersection(input);
  Correct(*input, pc::LogOf(driver));
  return input;
}

void CFltFlatField::Correct(CImageLayout2D& input, LogMsgWriter* log) {
  CImageLayout2D& corr = *m_pCorrectionLayout;
  const bool lineCorrection = IsLineCorrection(input) == 1;
  if (IsLineCorrection(input) != IsLineCorrection(corr))
    throw EInvalidInputFormat(m_name +
                              ": the line correction of the input image differs from the correction image");
  pc::Require(input.GetDataPointer() && corr.GetDataPointer(), "zo::CFltFlatField::DoExecute",
              "Either the image or the correction image has no buffer");
  const int32_t inX = pc::Attribute(input, kLayoutAttrOffsetX),
                inY = pc::Attribute(input, kLayoutAttrOffsetY);
  const CorrectionAOI image{uint32_t(inX), uint32_t(inY), uint32_t(input.GetWidth()),
                            uint32_t(input.GetHeight())};
  // The image rectangle includes the image offset, so m_correctionAoi is read in those same
  // coordinates and not relative to the buffer.
  const CorrectionAOI win = m_correctionAoiMode == aoiUseAoi ? IntersectAOI(m_correctionAoi, image) : image;
  // A window that misses the image leaves it unchanged.
  if (win.width == 0 || win.height == 0) return;
  // Subtracting each image's own offset turns the shared coordinates into buffer positions. A
  // window at x = 120 with an image offset of 100 and a correction offset of 0 starts at image
  // column 20 and correction column 120.
  const Window w{int(int64_t(win.x) - inX),
                 int(int64_t(win.y) - inY),
                 int(int64_t(win.x) - pc::Attribute(corr, kLayoutAttrOffsetX)),
                 int(int64_t(win.y) - pc::Attribute(corr, kLayoutAttrOffsetY)),
                 int(win.width),
                 int(win.height)};
  const int bpp = input.GetBytesPerPixelOfLayout();
  if (bpp == 1)
    ApplyWindow<uint8_t>(input, corr, w, lineCorrection, m_reverseX, m_reverseY);
  else if (bpp == 2)
    ApplyWindow<uint16_t>(input, corr, w, lineCorrection, m_reverseX, m_reverseY);
  else
    pc::ThrowBytesPerPixel(log, "zo::CFltFlatField::DoExecute", "calculation", bpp, m_name, "Can't");
}

void CFltFlatField::CalculateCorrectionImageGrey(const CorrectionAOI& aoi, LogMsgWriter* log,
                                                 uint32_t scale) {
  CImageLayout2D& corr = *m_pCorrectionLayout;
  if (!corr.GetDataPointer()) {
    if (log)
      log->writeError("%s: ERROR! Invalid data pointer.\n",
                      "zo::CFltFlatField::CalculateCorrectionImageGrey");
    return;
  }
  const int w = corr.GetWidth(), h = corr.GetHeight();
  // The region only limits which values form the mean; gains are computed for the whole image. It
  // must lie inside the correction image, as the loops do not check it.
  const CorrectionAOI region =
      m_calibrationAoiMode == aoiFull ? CorrectionAOI{0, 0, uint32_t(w), uint32_t(h)} : aoi;
  uint64_t sum = 0;
  for (uint32_t y = region.y; y < region.y + region.height; ++y) {
    const int32_t* line = pc::Line<const int32_t>(corr, int(y));
    for (uint32_t x = region.x; x < region.x + region.width; ++x)
      sum += uint64_t(std::max<int32_t>(line[x], 0));
  }
  // Has to be finished before the next loop, which replaces the summed values by gains.
  const uint64_t scaledMean = uint64_t(scale) * MeanOrOne(sum, uint64_t(region.width) * region.height);
  filter_support::ForEachLine(w, h, [&](int y) {
    int32_t* line = pc::Line<int32_t>(corr, y);
    // Each gain depends only on the value it overwrites and on the fixed mean, so the lines can be
    // handled in any order.
    for (int x = 0; x < w; ++x) line[x] = Gain(scaledMean, line[x]);
  });
}

void CFltFlatField::CalculateCorrectionImageBayer(const CorrectionAOI& aoi, LogMsgWriter* log, int parity,
                                                  uint32_t scale) {
  CImageLayout2D& corr = *m_pCorrectionLayout;
  if (!corr.GetDataPointer()) {
    if (log)
      log->writeError("%s: ERROR! Invalid data pointer.\n",
                      "zo::CFltFlatField::CalculateCorrectionImageBayer");
    return;
  }
  // Colour group of a pixel: 0 the green classes 0 and 3, 1 and 2 the single colours.
  auto groupAt = [parity](uint32_t x, uint32_t y) {
    const int cls = parity ^ int(x & 1) ^ int((y & 1) * 2);
    return cls == 3 ? 0 : cls;
  };
  uint64_t sums[3] = {0, 0, 0}, counts[3] = {0, 0, 0};
  // The region is used as passed in, without a look at the calibration mode; GetCalibrationAOI
  // returns the full image for aoiFull.
  for (uint32_t y = aoi.y; y < aoi.y + aoi.height; ++y) {
    const int32_t* line = pc::Line<const int32_t>(corr, int(y));
    for (uint32_t x = aoi.x; x < aoi.x + aoi.width; ++x) {
      const int g = groupAt(x, y);
      sums[g] += uint64_t(std::max<int32_t>(line[x], 0));
      ++counts[g];
    }
  }
  uint64_t scaledMeans[3];
  // Separate means level each colour against itself, so the calibration does not even out
  // differences between colours. A group without pixels in the region gets a mean of 1.
  for (int g = 0; g < 3; ++g) scaledMeans[g] = uint64_t(scale) * MeanOrOne(sums[g], counts[g]);
  const int w = corr.GetWidth(), h = corr.GetHeight();
  filter_support::ForEachLine(w, h, [&](int y) {
    int32_t* line = pc::Line<int32_t>(corr, y);
    for (int x = 0; x < w; ++x) line[x] = Gain(scaledMeans[groupAt(uint32_t(x), uint32_t(y))], line[x]);
  });
}

// The full region is taken from the correction image at the time of the call, so it follows the
// current size of that image.
CorrectionAOI CFltFlatField::GetCalibrationAOI() const {
  if (m_calibrationAoiMode == aoiFull)
    return {0, 0, uint32_t(m_pCorrectionLayout->GetWidth()), uint32_t(m_pCorrectionLayout->GetHeight())};
  return m_calibrationAoi;
}

void CFltFlatField::StoreCorrectionData(CorrectionDataStore& store, uint32_t tag, const uint8_t* payload,
                                        size_t size) {
  store.Write(kPropertyIndex, tag, payload, size);
}

}  // namespace zo
