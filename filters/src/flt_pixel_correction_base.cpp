// Base of the dark-current and flat-field filters: calibration sums, averaging, storing, the view.
#include "filters/flt_pixel_correction_base.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "driver_framework/driver_services.h"
#include "filters/flt_format_convert.h"
#include "filter_support.h"
#include "pixel_correction_support.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {
namespace {

// Room for 32768 images of full-scale 16-bit samples, 65535 * 32768 = 2147450880; one more would
// pass the limit and is held at it.
constexpr int32_t kSumLimit = std::numeric_limits<int32_t>::max();
constexpr int kColumnsPerTask = 256;

// Adds one line of samples to one line of sums; a sum stops at the int32 maximum.
template <class T>
void AddLine(const T* in, int32_t* sum, int width) {
  for (int x = 0; x < width; ++x) {
    // Added as unsigned: a sum of at most 2147483647 plus a 16-bit sample still fits in 32 bits,
    // so it cannot wrap before the limit is applied. This relies on sums never being negative.
    const uint32_t s = uint32_t(sum[x]) + in[x];
    sum[x] = int32_t(std::min<uint32_t>(s, uint32_t(kSumLimit)));
  }
}

// Sums of the image lines that share one correction line, per column of [x0, x1).
template <class T>
void AddCollapsedColumns(const CImageLayout2D& input, CImageLayout2D& sums, int x0, int x1) {
  const int lines = sums.GetHeight();
  const int n = x1 - x0;
  // Totals are kept in 64 bits and per task, so the shared sum lines are touched only once, after
  // all image lines have been read.
  std::vector<uint64_t> acc(size_t(n) * size_t(lines), 0);
  std::vector<uint64_t> count(size_t(lines), 0);
  for (int y = 0; y < input.GetHeight(); ++y) {
    const int r = CFltPixelCorrectionBase::GetCorrectionRow(input, y);
    const T* in = pc::Line<const T>(input, y) + x0;
    uint64_t* a = acc.data() + size_t(r) * size_t(n);
    for (int i = 0; i < n; ++i) a[i] += in[i];
    ++count[size_t(r)];
  }
  for (int r = 0; r < lines; ++r) {
    // Avoids a division by zero: a Bayer image of one line has no lines for the second correction
    // line, whose sums then stay as they are.
    if (count[size_t(r)] == 0) continue;
    int32_t* sum = pc::Line<int32_t>(sums, r) + x0;
    const uint64_t* a = acc.data() + size_t(r) * size_t(n);
    for (int i = 0; i < n; ++i) {
      // The mean is cut to an integer before it is added: 10, 11 and 11 total 32 and add 10.
      const uint64_t s = uint64_t(sum[i]) + a[i] / count[size_t(r)];
      sum[i] = int32_t(std::min<uint64_t>(s, uint64_t(kSumLimit)));
    }
  }
}

void ClearLines(CImageLayout2D& layout) {
  const int w = layout.GetWidth(), h = layout.GetHeight();
  filter_support::ForEachLine(w, h, [&](int y) { std::memset(pc::Line<int32_t>(layout, y), 0, size_t(w) * 4); });
}

// Pulls the area into a w by h image. For w = 640, x = 600 with width 100 becomes width 40, and x
// = 700 moves to column 639 with width at most 1. The sums are taken in 64 bits so that a huge
// width cannot wrap past the test.
void ClampAOI(CorrectionAOI& aoi, uint32_t w, uint32_t h) {
  if (aoi.x >= w) aoi.x = w == 0 ? 0 : w - 1;
  if (uint64_t(aoi.x) + aoi.width >= w) aoi.width = w - aoi.x;
  if (aoi.y >= h) aoi.y = h == 0 ? 0 : h - 1;
  if (uint64_t(aoi.y) + aoi.height >= h) aoi.height = h - aoi.y;
}

// Overwrites the image with the correction values that apply to it, dx and dy being the image's
// position within the correction data.
template <class T>
void ViewLines(CImageLayout2D& input, const CFltPixelCorrectionBase& f, int dx, int dy, int shift) {
  const int w = input.GetWidth(), h = input.GetHeight();
  CImageLayout2D& corr = *f.GetCorrectionLayout();
  filter_support::ForEachLine(w, h, [&](int y) {
    T* out = pc::Line<T>(input, y);
    const int32_t* c =
        pc::Line<const int32_t>(corr, dy + CFltPixelCorrectionBase::GetCorrectionRow(input, y)) + dx;
    // Setting the lowest bit means that no viewed sample is 0: with a shift of 7, a value of 1280
    // gives 10 and is shown as 11.
    for (int x = 0; x < w; ++x) out[x] = T((c[x] >> shift) | 1);
  });
}

}  // namespace

CFltPixelCorrectionBase::CFltPixelCorrectionBase(CImageLayout2D* correctionLayout, const std::string& name)
    : CFltBase(name, false), m_pCorrectionLayout(correctionLayout) {
  for (int format : {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16}) RegisterInputFormat(format);
}

// The state decides what happens to the image. Calibration only reads it, the transmit state
// replaces its contents, and all other states pass it through; the same layout is returned each
// time.
CImageLayout2D* CFltPixelCorrectionBase::DoExecute(DriverServices* driver, CProcHead*,
                                                   CImageLayout2D* input) {
  m_pCurrentOutputLayout = input;
  switch (m_state) {
    case pcsCalibrate:
    case pcsCalibrateLast:
      SumCorrectionData(input, driver, false);
      break;
    case pcsTransmitCorrectionData:
      CopyCorrectionImage(driver, input);
      break;
    // These two states start a new series, so the old sums are cleared before the image is added.
    case pcsCalibrateFirst:
    case pcsCalibrateSingle:
      SumCorrectionData(input, driver, true);
      break;
    default:
      break;
  }
  return input;
}

int CFltPixelCorrectionBase::IsLineCorrection(const CImageLayout2D& layout) {
  int32_t v = 0;
  return layout.GetAttribute(kLayoutAttrCalibrationImage, v) ? v : 0;
}

int CFltPixelCorrectionBase::GetCorrectionRow(const CImageLayout2D& input, int y) {
  if (IsLineCorrection(input) != 1) return y;
  int parity = 0;
  return pc::BayerParity(input, parity) ? (y & 1) : 0;
}

// Prepares the sum layout for the next image of a series. It runs for every image, and clear marks
// the first, whose sums start from 0.
void CFltPixelCorrectionBase::InitCorrectionData(CImageLayout2D* input, DriverServices* driver, bool clear) {
  pc::Require(input && driver && m_pCorrectionLayout, "zo::CFltPixelCorrectionBase::InitCorrectionData",
              "Invalid layout or driver pointer");
  CImageLayout2D& sums = *m_pCorrectionLayout;
  sums.ReleaseBuffer();
  int parity = 0;
  const bool bayer = pc::BayerParity(*input, parity);
  // The height has to agree with GetCorrectionRow: as many lines as the image, or 2 for Bayer and
  // 1 for other data in line correction.
  int height = input->GetHeight();
  if (IsLineCorrection(*input) == 1) {
    height = bayer ? 2 : 1;
    if (bayer)
      sums.SetAttribute(kLayoutAttrBayerParity, parity);
    else
      sums.RemoveAttribute(kLayoutAttrBayerParity);
    sums.SetAttribute(kLayoutAttrCalibrationImage, 1);
  } else {
    // Attributes of an earlier line calibration must not describe this one.
    sums.RemoveAttribute(kLayoutAttrBayerParity);
    sums.RemoveAttribute(kLayoutAttrCalibrationImage);
  }
  // Keep the memory when the buffer releases: it carries the sums from image to image.
  driver->InstallBuffer(&sums, ibpfMono32, input->GetWidth(), height, 0, 0, 0, 0, true);
  pc::Require(sums.GetDataPointer(), "zo::CFltPixelCorrectionBase::InitCorrectionData", "No sum buffer");
  // Later images of a series stop here and keep both the sums and the state.
  if (!clear) return;
  ClearLines(sums);
  // A pcsCalibrateSingle start moves on to pcsCalibrateLast, so the next image is added to the
  // same sums. Any other start ends in pcsOff, and images then pass unsummed until the state is
  // set again.
  m_state = m_state == pcsCalibrateSingle ? pcsCalibrateLast : pcsOff;
}

void CFltPixelCorrectionBase::SumCorrectionData(CImageLayout2D* input, DriverServices* driver, bool clear) {
  InitCorrectionData(input, driver, clear);
  // Only 8-bit and 16-bit samples have a summing routine; SumLines and SumLinesCollapsed tell them
  // apart by testing for 2.
  const int bpp = input->GetBytesPerPixelOfLayout();
  if (bpp != 1 && bpp != 2) {
    pc::ThrowBytesPerPixel(pc::LogOf(driver), "zo::CFltPixelCorrectionBase::SumCorrectionData", "calibration",
                           bpp, m_name, "Cannot");
  }
  if (IsLineCorrection(*input) == 1)
    SumLinesCollapsed(*input);
  else
    SumLines(*input);
}

// Image line y goes to sum line y, so lines can be summed independently of one another.
void CFltPixelCorrectionBase::SumLines(const CImageLayout2D& input) {
  const int w = input.GetWidth(), h = input.GetHeight();
  const bool wide = input.GetBytesPerPixelOfLayout() == 2;
  CImageLayout2D& sums = *m_pCorrectionLayout;
  filter_support::ForEachLine(w, h, [&](int y) {
    if (wide)
      AddLine(pc::Line<const uint16_t>(input, y), pc::Line<int32_t>(sums, y), w);
    else
      AddLine(pc::Line<const uint8_t>(input, y), pc::Line<int32_t>(sums, y), w);
  });
}

// Line correction: each image adds, per correction line, the mean of the image lines that use it,
// so averaging over the images keeps the values in the pixel range. Threads own column ranges,
// so no two of them add into one sum.
void CFltPixelCorrectionBase::SumLinesCollapsed(const CImageLayout2D& input) {
  const int w = input.GetWidth();
  const bool wide = input.GetBytesPerPixelOfLayout() == 2;
  // Rounded up so that a narrower last range is included: 600 columns make 3 tasks, 0 to 255, 256
  // to 511 and 512 to 599.
  const int tasks = (w + kColumnsPerTask - 1) / kColumnsPerTask;
  CImageLayout2D& sums = *m_pCorrectionLayout;
  platform::ipp::ForEachPart(pc::Threads(w, input.GetHeight()), tasks, [&](int t) {
    const int x0 = t * kColumnsPerTask, x1 = std::min(w, x0 + kColumnsPerTask);
    if (wide)
      AddCollapsedColumns<uint16_t>(input, sums, x0, x1);
    else
      AddCollapsedColumns<uint8_t>(input, sums, x0, x1);
  });
}

// Turns sums into means in place, so it must run once per series; a second call would divide the
// means again. A count of 0 is logged and leaves the sums unchanged.
void CFltPixelCorrectionBase::AverageCorrectionLayout(LogMsgWriter* log, int count) {
  if (count == 0) {
    if (log)
      log->writeError("%s: Invalid parameter: Calibration end count %d.\n",
                      "zo::CFltPixelCorrectionBase::AverageCorrectionLayout", 0);
    return;
  }
  CImageLayout2D& sums = *m_pCorrectionLayout;
  if (!sums.GetDataPointer()) return;
  const int w = sums.GetWidth(), h = sums.GetHeight();
  filter_support::ForEachLine(w, h, [&](int y) {
    int32_t* s = pc::Line<int32_t>(sums, y);
    // Integer division drops the remainder: 1000 over 3 images gives 333.
    for (int x = 0; x < w; ++x) s[x] /= count;
  });
}

// Ends a series: averages the sums, turns them into the correction image within the calibration
// area, records the image's offsets and stores the result if both a store and a driver are given.
void CFltPixelCorrectionBase::FinishCalibration(DriverServices* driver, CImageLayout2D* input, int count,
                                                CorrectionDataStore* store) {
  pc::Require(input && m_pCorrectionLayout, "zo::CFltPixelCorrectionBase::FinishCalibration",
              "Invalid layout pointer");
  LogMsgWriter* log = pc::LogOf(driver);
  AverageCorrectionLayout(log, count);
  CImageLayout2D& corr = *m_pCorrectionLayout;
  CorrectionAOI aoi = GetCalibrationAOI();
  // Limited to the correction layout, not the input, since line correction has only one or two
  // lines.
  ClampAOI(aoi, uint32_t(corr.GetWidth()), uint32_t(corr.GetHeight()));
  const int bits = input->GetChannelBitDepthOfLayout(0);
  // One more than the largest sample value: 256 for 8 bits, 4096 for 12.
  const uint32_t scale = 1u << bits;
  int parity = 0;
  if (pc::BayerParity(*input, parity))
    CalculateCorrectionImageBayer(aoi, log, parity, scale);
  else
    CalculateCorrectionImageGrey(aoi, log, scale);
  // The offsets tie the correction data to a sensor position; CheckSrcLayoutIntersection and
  // CorrectionOffsets read them later. They are set before Store, which writes out the attributes.
  corr.SetAttribute(kLayoutAttrOffsetX, pc::Attribute(*input, kLayoutAttrOffsetX));
  corr.SetAttribute(kLayoutAttrOffsetY, pc::Attribute(*input, kLayoutAttrOffsetY));
  if (store && driver && pc::HoldsImage(corr)) Store(driver, bits, *store);
}

// Writes the correction image as one block: four integers, the attribute pairs, zeros up to
// kCorrectionHeaderSize, then the lines without padding.
void CFltPixelCorrectionBase::Store(DriverServices* driver, int bitDepth, CorrectionDataStore& store) {
  CImageLayout2D& corr = *m_pCorrectionLayout;
  const auto& attributes = corr.GetAttributes();
  // The attributes share a header of fixed size, so too many of them are logged and nothing is
  // stored.
  if (attributes.size() > size_t(kCorrectionMaxAttributes)) {
    if (LogMsgWriter* log = driver->GetLogWriter()) {
      log->writeError("%s: Too many attributes(%zu) detected while there is only storage space for %zu\n",
                      m_name.c_str(), attributes.size(), size_t(kCorrectionMaxAttributes));
    }
    return;
  }
  // Correction data for images of up to 8 bits is stored with 2 bytes per value, otherwise with 4.
  // A line of 640 values takes 1280 or 2560 bytes.
  const bool narrow = bitDepth <= 8;
  const int w = corr.GetWidth(), h = corr.GetHeight();
  CImageLayout2D copy(narrow ? ibpfMono16 : ibpfMono32);
  driver->InstallBuffer(&copy, copy.GetPixelFormat(), w, h, 0, 0, 0, 0, false);
  if (narrow)
    CFltFormatConvert::Mono32ToMono16(corr, copy, w, h, 0);
  else
    CFltFormatConvert::Mono32ToMono32(corr, copy, w, h);
  const size_t lineBytes = size_t(w) * (narrow ? 2 : 4);
  std::vector<uint8_t> payload(kCorrectionHeaderSize + lineBytes * size_t(h), 0);
  // The format field says ibpfMono32 even for 16-bit values; the tag passed to StoreCorrectionData
  // tells the two apart.
  const int32_t head[4] = {w, h, int32_t(ibpfMono32), int32_t(attributes.size())};
  std::memcpy(payload.data(), head, sizeof(head));
  size_t at = sizeof(head);
  for (const auto& [key, value] : attributes) {
    const int32_t pair[2] = {key, value};
    std::memcpy(payload.data() + at, pair, sizeof(pair));
    at += sizeof(pair);
  }
  // Copied line by line because the pitch of the copy may be larger than lineBytes.
  for (int y = 0; y < h; ++y)
    std::memcpy(payload.data() + kCorrectionHeaderSize + lineBytes * size_t(y),
                pc::Line<const uint8_t>(copy, y), lineBytes);
  StoreCorrectionData(store, narrow ? kCorrectionTag16Bit : kCorrectionTag32Bit, payload.data(),
                      payload.size());
}

// Raises unless the image lies entirely within the correction data. It has to run before any line
// of that data is addressed through the offsets.
void CFltPixelCorrectionBase::CheckSrcLayoutIntersection(CImageLayout2D* input) {
  CImageLayout2D& corr = *m_pCorrectionLayout;
  const int64_t iw = input->GetWidth(), ih = input->GetHeight();
  // Correction data can have bytes but no dimensions. If its byte count fits the input exactly, it
  // takes on the input's size: 640 x 480 values of 4 bytes are 1228800 bytes.
  if (corr.GetWidth() == 0 && corr.GetHeight() == 0 && corr.GetDataPointer() && corr.GetDataSize() > 0 &&
      uint64_t(iw * ih * CImageLayout2D::GetBytesPerPixel(corr.GetPixelFormat())) == corr.GetDataSize()) {
    corr.Allocate(corr.GetPixelFormat(), int(iw), int(ih));
  }
  const int64_t inX = pc::Attribute(*input, kLayoutAttrOffsetX),
                inY = pc::Attribute(*input, kLayoutAttrOffsetY);
  const int64_t cX = pc::Attribute(corr, kLayoutAttrOffsetX), cY = pc::Attribute(corr, kLayoutAttrOffsetY);
  const int64_t cw = corr.GetWidth(), ch = corr.GetHeight();
  // The whole width must be covered. Correction data at x = 100 with width 640 ends at 740, so an
  // image at 700 with width 50 is refused.
  bool inside = inX >= cX && inX + iw <= cX + cw;
  if (IsLineCorrection(*input) == 1) {
    // The correction lines the image uses must exist.
    int parity = 0;
    // The vertical offset plays no part in line correction, since every image line maps to row 0
    // or 1.
    inside = inside && ch >= (pc::BayerParity(*input, parity) ? 2 : 1);
  } else {
    inside = inside && inY >= cY && inY + ih <= cY + ch;
  }
  // A missing buffer is let through at this point, so code that reads the values has to test the
  // pointer itself, as CopyCorrectionImage does.
  inside = inside && corr.GetPixelFormat() == ibpfMono32 && (!corr.GetDataPointer() || pc::HoldsImage(corr));
  if (inside) return;
  RaiseProcessingError(
      "zo::CFltPixelCorrectionBase::CheckSrcLayoutIntersection",
      FormatString("%s: Cannot process data. The ROI of the input image(%d, %d(%dx%d)) does not "
                   "intersect with the ROI of the correction image(%d, %d(%dx%d))",
                   m_name.c_str(), int(inX), int(inY), int(iw), int(ih), int(cX), int(cY), int(cw), int(ch)));
}

// Gives the image's position inside the correction data: an image at x = 164 with correction data
// starting at 100 gets dx = 64. After CheckSrcLayoutIntersection has passed, neither value is
// negative.
void CFltPixelCorrectionBase::CorrectionOffsets(const CImageLayout2D& input, int& dx, int& dy) const {
  dx = pc::Attribute(input, kLayoutAttrOffsetX) - pc::Attribute(*m_pCorrectionLayout, kLayoutAttrOffsetX);
  dy = IsLineCorrection(input) == 1 ? 0
                                    : pc::Attribute(input, kLayoutAttrOffsetY) -
                                          pc::Attribute(*m_pCorrectionLayout, kLayoutAttrOffsetY);
}

// The line index counts from the top of the correction data, so callers add dy themselves.
int32_t* CFltPixelCorrectionBase::CorrectionLine(int y) const {
  return pc::Line<int32_t>(*m_pCorrectionLayout, y);
}

// Replaces the image's samples with a view of the correction data, after checking that the area is
// covered and that both buffers exist.
void CFltPixelCorrectionBase::CopyCorrectionImage(DriverServices* driver, CImageLayout2D* input) {
  CheckSrcLayoutIntersection(input);
  int dx = 0, dy = 0;
  CorrectionOffsets(*input, dx, dy);
  if (!input->GetDataPointer() || !m_pCorrectionLayout->GetDataPointer()) {
    RaiseProcessingError(
        "zo::CFltPixelCorrectionBase::CopyCorrectionImage",
        FormatString("%s: Cannot process data. Either the destination buffer pointer(%p) or the "
                     "correction image buffer pointer(%p) is zero",
                     m_name.c_str(), static_cast<void*>(input->GetDataPointer()),
                     static_cast<void*>(m_pCorrectionLayout->GetDataPointer())));
  }
  const int bpp = input->GetBytesPerPixelOfLayout();
  // Both shifts are the bit depth less one, 7 for 8 bits and 11 for 12. A value equal to the scale
  // from FinishCalibration, 256 or 4096, therefore gives 2 and is shown as 3.
  if (bpp == 1)
    ViewLines<uint8_t>(*input, *this, dx, dy, 7);
  else if (bpp == 2)
    ViewLines<uint16_t>(*input, *this, dx, dy, input->GetChannelBitDepthOfLayout(0) - 1);
  else
    pc::ThrowBytesPerPixel(pc::LogOf(driver), "zo::CFltPixelCorrectionBase::CopyCorrectionImage",
                           "copying correction data", bpp, m_name, "Can't");
}

}  // namespace zo
