// Bayer filter: output format by source depth, white balance and its calibration, conversion
// through the demosaicing engine or the adaptive homogeneity-directed primitive.
#include "filters/flt_bayer.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "driver_framework/buffer.h"
#include "driver_framework/driver_services.h"
#include "driver_framework/pixel_format.h"
#include "filters/flt_gain_offset_knee.h"
#include "platform/ipp/copy.h"
#include "platform/ipp/demosaic.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "filter_support.h"

namespace zo {
namespace {

namespace ipp = platform::ipp;

constexpr const char* kDoExecute = "zo::CFltBayer::DoExecute";

std::uint8_t* DataOf(const CImageLayout2D& layout) { return layout.GetDataPointer(); }

std::uint8_t DeletionMode(DriverServices* driver) { return filter_support::BufferDeletionMode(driver); }

bool IsDeepMono(int f) { return f == ibpfMono10 || f == ibpfMono12 || f == ibpfMono14 || f == ibpfMono16; }
// A range test on the enumerators, so no other kind of format may be numbered between these two.
bool IsDeepRgb(int f) { return f >= ibpfRGB101010Packed && f <= ibpfRGB161616Packed; }
bool IsPlanarRgb(int f) { return f == ibpfRGBx888Planar || f == ibpfRGB888Planar; }

// Output formats that AlignOutputFormat replaces by deep packed RGB when the source has more than
// 8 bits. YUV422 and the planar formats count as colour too.
bool IsColour(int f) {
  return f == ibpfRGBx888Packed || f == ibpfYUV422Packed || f == ibpfRGBx888Planar || f == ibpfRGB888Packed ||
         IsDeepRgb(f) || f == ibpfRGB888Planar;
}

// Depth 16 and all depths not listed share the 16-bit format.
int DeepRgbFor(int bits) {
  switch (bits) {
    case 10:
      return ibpfRGB101010Packed;
    case 12:
      return ibpfRGB121212Packed;
    case 14:
      return ibpfRGB141414Packed;
    default:
      return ibpfRGB161616Packed;
  }
}

void Check(ipp::Status status, const char* primitive) {
  if (status != ipp::StsNoErr)
    CFltBase::RaiseProcessingErrorWithCode(kDoExecute, status, std::string("(") + primitive + ")");
}

// The mask keeps the index inside the table; DoExecute lets just 0 to 3 through, so it changes
// nothing there.
ipp::BayerGrid GridOf(int parity) {
  static const ipp::BayerGrid kGrid[4] = {ipp::BayerGRBG, ipp::BayerRGGB, ipp::BayerBGGR, ipp::BayerGBRG};
  return kGrid[parity & 3];
}

// Gives a work layout a locked buffer for one conversion and releases it afterwards.
class WorkLayoutScope {
 public:
  WorkLayoutScope(DriverServices* driver, CImageLayout2D* layout, int format, int width, int height)
      : m_pLayout(layout) {
    if (!layout) CFltBase::RaiseProcessingError(kDoExecute, "Either source or destination pointer is null");
    driver->InstallBuffer(layout, format, width, height, DeletionMode(driver), 0, 0, 0, true);
    if (!DataOf(*layout)) {
      // A throwing constructor gets no destructor call, so the buffer has to be released before
      // the error is raised.
      layout->ReleaseBuffer();
      m_pLayout = nullptr;
      CFltBase::RaiseProcessingError(kDoExecute, "Either source or destination pointer is null");
    }
  }
  ~WorkLayoutScope() {
    if (m_pLayout) m_pLayout->ReleaseBuffer();
  }
  // A copy would release the same buffer a second time.
  WorkLayoutScope(const WorkLayoutScope&) = delete;
  WorkLayoutScope& operator=(const WorkLayoutScope&) = delete;

 private:
  CImageLayout2D* m_pLayout;
};

// The format must hold exactly one int conversion; text beyond 127 characters is cut off.
std::string Format(const char* format, int value) {
  char text[128];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

}  // namespace

// ---- CImage ----

CImage::CImage(const CImageLayout2D& layout) {
  const int format = layout.GetPixelFormat();
  linePitch = layout.GetLinePitch(0);
  width = layout.GetWidth();
  height = layout.GetHeight();
  pixelPitch = int(CImageLayout2D::GetPixelPitch(format, 0));
  channelCount = std::int16_t(CImageLayout2D::GetChannelCount(format));
  // Counts the bits in use, not the storage: three channels of 12 bits give 36, although such a
  // pixel takes 48 bits in memory.
  bitsPerPixel = std::int16_t(CImageLayout2D::GetChannelBitDepth(format) * channelCount);
  // The image borrows the layout's memory and must not be used after that buffer is released. Only
  // a layout without data leads to a block of its own, filled with zeros.
  pData = DataOf(layout);
  if (!pData) Own(std::size_t(width) * std::size_t(height) * std::size_t(pixelPitch));
}

// Lines follow each other without padding, so linePitch is exactly w * pitchOfPixel. A size of
// zero or less gives an image with a null pData.
CImage::CImage(int w, int h, int pitchOfPixel, int bits, int channels) {
  width = w;
  height = h;
  pixelPitch = pitchOfPixel;
  linePitch = w * pitchOfPixel;
  bitsPerPixel = std::int16_t(bits);
  channelCount = std::int16_t(channels);
  Own(std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0)) * std::size_t(std::max(pitchOfPixel, 0)));
}

CImage::~CImage() = default;

void CImage::Own(std::size_t bytes) {
  // The trailing parentheses zero the block. Zero bytes give no block at all, which
  // SetNewGainOffset recognises by the null pData.
  m_pOwned.reset(bytes ? new std::uint8_t[bytes]() : nullptr);
  pData = m_pOwned.get();
  m_ownsData = pData != nullptr;
}

// ---- CFltBayer ----

CFltBayer::CFltBayer(BayerMosaicConversion* engine, CImageLayout2D* const* workLayouts)
    : CFltBase("BayerConversion", true), m_pEngine(engine), m_ppWorkLayouts(workLayouts) {
  for (int f : {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16}) RegisterInputFormat(f);
  SetOutputFormat(ibpfRGBx888Packed);
}

CFltBayer::~CFltBayer() = default;

// A mono frame counts as a Bayer image only when it carries the parity attribute. The value is not
// looked at here; DoExecute hands frames with a parity outside 0 to 3 back unconverted.
bool CFltBayer::IsInputFormatSupported(const CImageLayout2D* layout) const {
  if (!layout || !layout->HasAttribute(kLayoutAttrBayerParity)) return false;
  return CFltBase::IsInputFormatSupported(layout);
}

void CFltBayer::SetGainOffsetParameters(int calibrationMode, double redGain, double greenGain,
                                        double blueGain, double offset, double totalGain) {
  // Raises m_gainsChanged only when a value really differs, so repeating the same parameters does
  // not make DoExecute load the engine again. Calibration writes its results into the same gain
  // members, so a later call with the former gains counts as a change and replaces the calibrated
  // ones.
  auto store = [this](auto& member, auto value) {
    if (member != value) {
      member = value;
      m_gainsChanged = true;
    }
  };
  store(m_calibrationMode, calibrationMode);
  store(m_redGain, redGain);
  store(m_greenGain, greenGain);
  store(m_blueGain, blueGain);
  store(m_offset, offset);
  store(m_totalGain, totalGain);
}

// Without an engine the three gains stay at 1.0. The null arguments stand for the offsets and
// other values not wanted here.
void CFltBayer::GetWhiteBalanceGains(double& red, double& green, double& blue) const {
  red = green = blue = 1.0;
  if (m_pEngine) m_pEngine->GetGainsAndOffsets(&red, nullptr, &green, nullptr, &blue, nullptr, nullptr);
}

// Convert calls this for the two edge-sensing algorithms and the homogeneity-directed one, before
// the pixels are read. The gains go into the input layout itself, so the source frame is changed.
// A depth that is not supported is logged and the conversion goes on without gains.
void CFltBayer::ApplyGain(DriverServices* driver, CImageLayout2D& layout, int parity) {
  double r = 1.0, g = 1.0, b = 1.0;
  m_pEngine->GetGainsAndOffsets(&r, nullptr, &g, nullptr, &b, nullptr, nullptr);
  // Green appears twice because two of the four cells in a 2x2 Bayer tile are green.
  const double gains[4] = {r, g, b, g};
  const int depth = layout.GetChannelBitDepthOfLayout(0);
  if (depth == 8) {
    CFltGainOffsetKnee::ApplyBayerGains_8u(layout, parity, gains);
  } else if (depth == 10 || depth == 12 || depth == 14 || depth == 16) {
    CFltGainOffsetKnee::ApplyBayerGains_16u(layout, parity, gains);
  } else if (LogMsgWriter* log = driver ? driver->GetLogWriter() : nullptr) {
    log->writeError("%s: ERROR!!! Unsupported channel bit depth: %d.\n", "zo::CFltBayer::ApplyGain", depth);
  }
}

// Fits the white-balance area to the size of the current output layout. Without such a layout, or
// with an unknown mode, the former area stays in force.
void CFltBayer::UpdateWhiteBalanceAoi() {
  const CImageLayout2D* out = m_pCurrentOutputLayout;
  if (!out) return;
  const int w = out->GetWidth(), h = out->GetHeight();
  switch (m_wbAoiMode) {
    case wbamCentered:
      // The odd remainder goes into the border: a width of 641 gives an area 320 wide that starts
      // at (641 - 320) / 2 = 160.
      m_wbAoiX = (w - w / 2) / 2;
      m_wbAoiWidth = w / 2;
      m_wbAoiY = (h - h / 2) / 2;
      m_wbAoiHeight = h / 2;
      break;
    case wbamFull:
      m_wbAoiX = m_wbAoiY = 0;
      m_wbAoiWidth = w;
      m_wbAoiHeight = h;
      break;
    case wbamUseAoi:
      // Negative positions are taken as 0 so the AOI stays inside the image.
      m_wbAoiX = std::clamp(m_wbAoiX, 0, std::max(w - 1, 0));
      m_wbAoiY = std::clamp(m_wbAoiY, 0, std::max(h - 1, 0));
      // The position is clamped first because the room left depends on it: in an image 640 wide,
      // an area at 600 with width 100 shrinks to 40.
      m_wbAoiWidth = std::min(m_wbAoiWidth, w - m_wbAoiX);
      m_wbAoiHeight = std::min(m_wbAoiHeight, h - m_wbAoiY);
      break;
    default:
      break;
  }
}

// Runs a pending calibration on this frame, then loads the gains in force into the engine.
// DoExecute calls it after the output buffer is installed, since the measured image takes the
// output's size, and after the parity is set, since the engine demosaics here.
void CFltBayer::SetNewGainOffset(CImageLayout2D& in, LogMsgWriter* log) {
  const int depth = in.GetChannelBitDepthOfLayout(0);
  if (m_calibrationMode == 1) {
    const CImage src(in);
    const int w = m_pCurrentOutputLayout ? m_pCurrentOutputLayout->GetWidth() : in.GetWidth();
    const int h = m_pCurrentOutputLayout ? m_pCurrentOutputLayout->GetHeight() : in.GetHeight();
    // The calibration converts into an image of its own, so the output buffer is not touched. An
    // 8-bit source takes 4 bytes a pixel, a deeper one three 16-bit samples; at depth 12 that is 6
    // bytes with 36 bits in use.
    CImage dst = depth == 8 ? CImage(w, h, 4, 32, 4) : CImage(w, h, 6, 3 * depth, 3);
    // On failure the old gains remain and the request for calibration is still cleared below, so
    // the next frame does not try again.
    if (!src.pData || !dst.pData) {
      if (log)
        log->writeError("%s: ERROR!!! Invalid image buffer pointer (imSrc.pData: %p, imDst.pData: %p).\n",
                        "zo::CFltBayer::SetNewGainOffset", src.pData, dst.pData);
    } else {
      // Gains of 1.0 keep the balance in force out of the measurement; otherwise the new gains
      // would be relative to the old ones. The offset stays applied.
      m_pEngine->SetGainsAndOffsets(1.0, m_offset, 1.0, m_offset, 1.0, m_offset, depth);
      if (depth == 8)
        m_pEngine->ConvertLinear8To4(src, dst);
      else
        m_pEngine->ConvertLinear16(src, dst);
      // Must come before the measurement, because a centred or full area follows the size of the
      // current output.
      UpdateWhiteBalanceAoi();
      ComputeWhiteBalanceGains(dst, m_wbAoiX, m_wbAoiY, m_wbAoiWidth, m_wbAoiHeight, &m_redGain, &m_greenGain,
                               &m_blueGain);
      m_calibrationResultAvailable = true;
    }
    // One request calibrates one frame; the caller has to set mode 1 again for another.
    m_calibrationMode = 0;
  }
  // Needed after a calibration as well, because the engine still holds the unit gains of the
  // measurement. The total gain scales each colour alike: total 2.0 with red 1.5 loads 3.0 for
  // red.
  m_pEngine->SetGainsAndOffsets(m_totalGain * m_redGain, m_offset, m_totalGain * m_greenGain, m_offset,
                                m_totalGain * m_blueGain, m_offset, depth);
  m_gainsChanged = false;
}

// Matches the chosen output to the depth of the source. An 8-bit source turns deep mono into Mono8
// and deep RGB into RGBx888Packed. A deeper source turns mono outputs into its own format and
// colour outputs into packed RGB of its depth, so Mono12 with RGBx888Packed gives RGB121212Packed.
// Planar and YUV422 outputs therefore occur with 8-bit sources only.
int CFltBayer::AlignOutputFormat(int sourceFormat) const {
  const int out = GetOutputFormat();
  if (sourceFormat == ibpfMono8) {
    if (IsDeepMono(out)) return ibpfMono8;
    if (IsDeepRgb(out)) return ibpfRGBx888Packed;
    return out;
  }
  if (out == ibpfMono8 || IsDeepMono(out)) return sourceFormat;
  if (IsColour(out)) return DeepRgbFor(CImageLayout2D::GetChannelBitDepth(sourceFormat));
  return out;
}

// Returns either the input, unconverted and with its buffer still held, when the parity is missing
// or out of range or the image is under 2x2, or the current output layout, in which case the
// input's buffer has been released. Failures after that leave as exceptions.
CImageLayout2D* CFltBayer::DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) {
  int parity = -1;
  if (!input->GetAttribute(kLayoutAttrBayerParity, parity) || parity < 0 || parity > 3) {
    m_pCurrentOutputLayout = input;
    return input;
  }
  const int width = input->GetWidth(), height = input->GetHeight();
  if (width < 2 || height < 2) {
    if (LogMsgWriter* log = driver->GetLogWriter())
      log->writeError(
          "%s: ERROR!!! In order to convert a Bayer image it should at least have a width and height "
          "of 2. Here we got: %ux%u.\n",
          kDoExecute, unsigned(width), unsigned(height));
    m_pCurrentOutputLayout = input;
    return input;
  }
  if (!m_pEngine) RaiseProcessingError(kDoExecute, "Either source or destination pointer is null");
  // The adjusted format is stored in the filter, so Convert reads it from there and the next frame
  // starts from it.
  SetOutputFormat(AlignOutputFormat(input->GetPixelFormat()));
  const int format = GetOutputFormat();
  // Splitting into planes needs an even width: 641 becomes 642.
  const int outWidth = m_rawToPlanes == 1 ? width + (width & 1) : width;
  if (request)
    driver->InstallBuffer(*request, m_pCurrentOutputLayout, format, outWidth, height, DeletionMode(driver), 0,
                          0, 0);
  else
    driver->InstallBuffer(m_pCurrentOutputLayout, format, outWidth, height, DeletionMode(driver), 0, 0, 0,
                          true);
  // Read after the installation, because with a request InstallBuffer may put another layout into
  // m_pCurrentOutputLayout.
  CImageLayout2D* const out = m_pCurrentOutputLayout;
  try {
    if (!DataOf(*out) || !DataOf(*input))
      RaiseProcessingError(kDoExecute, "Either source or destination pointer is null");
    // Carries over the input's attributes, among them the Bayer parity, which is removed again
    // once the conversion has succeeded.
    if (out != input) out->SetAttributes(input->GetAttributes());
    // The calibration demosaics this frame, so the engine needs this frame's parity already.
    m_pEngine->SetBayerParity(parity);
    if (m_gainsChanged) SetNewGainOffset(*input, driver->GetLogWriter());
    const int depth = input->GetChannelBitDepthOfLayout(0);
    // The sharpening table is built for one bit depth, so a new depth makes it stale.
    if (depth != m_lastBitDepth) {
      m_sharpenTableStale = true;
      m_pEngine->SetBitDepth(depth);
    }
    // The table is computed only for the algorithm that uses it. Until that one is selected the
    // flag stays set, and no change of depth is lost.
    if (m_conversionAlgorithm == baAdaptiveEdgeSensingPlus && m_sharpenTableStale) {
      m_pEngine->SetSharpenParameters(m_sharpenThreshold, m_sharpenGain, depth);
      m_sharpenTableStale = false;
    }
    // Convert picks its path from this member, so a frame under 6 pixels in either direction, such
    // as 8x4, takes the linear path instead.
    if (m_conversionAlgorithm == baAdaptiveHomogeneityDirected && (width < 6 || height < 6))
      m_conversionAlgorithm = baLinearInterpolation;
    m_lastBitDepth = depth;
    m_pEngine->SetBayerParity(parity);
    m_pEngine->SetSaturation(m_saturationUV, m_saturation);
    // Both images borrow the memory of their layouts. Gains that ApplyGain writes into the input
    // are therefore seen by the engine through src.
    CImage src(*input);
    CImage dst(*out);
    Convert(driver, *input, *out, parity, src, dst);
    if (format == ibpfRGBx888Packed) ClearFourthBytes(*out);
  } catch (const EFilter&) {
    // The output is given up on failure, unless it is the input itself. The input keeps its
    // buffer, and the exception goes on to the caller.
    if (out != input) out->ReleaseBuffer();
    throw;
  }
  // Has to wait until the conversion is done, since src points into this buffer.
  input->ReleaseBuffer();
  // The result is no longer a mosaic. With the attribute left on it, IsInputFormatSupported could
  // take a mono result for a Bayer image.
  out->RemoveAttribute(kLayoutAttrBayerParity);
  return out;
}

// The kernels write blue, green and red of an RGBx888Packed pixel; its fourth byte is 0, so that no
// earlier content of the buffer reaches the application.
void CFltBayer::ClearFourthBytes(CImageLayout2D& out) {
  std::uint8_t* data = DataOf(out);
  const std::ptrdiff_t pitch = out.GetLinePitch(0);
  for (int y = 0; y < out.GetHeight(); ++y) {
    std::uint8_t* line = data + pitch * y;
    // Touches bytes 3, 7, 11 and so on of the line; padding after the last pixel is left alone.
    for (int x = 0; x < out.GetWidth(); ++x) line[4 * x + 3] = 0;
  }
}

// The output format decides first, and the algorithm matters only for planar and packed RGB. Grey,
// plane and YUV422 outputs return before the switch and ignore it, and ApplyGain is not called for
// them.
void CFltBayer::Convert(DriverServices* driver, CImageLayout2D& in, CImageLayout2D& out, int parity,
                        CImage& src, CImage& dst) {
  const int format = GetOutputFormat();
  const int algorithm = m_conversionAlgorithm;
  BayerMosaicConversion& e = *m_pEngine;
  if (format == ibpfMono8)
    return m_rawToPlanes == 1 ? e.ConvertRawToPlanes8(src, dst) : e.ConvertToGrey8(src, dst);
  if (IsDeepMono(format))
    return m_rawToPlanes == 1 ? e.ConvertRawToPlanes16(src, dst) : e.ConvertToGrey16(src, dst);
  if (format == ibpfYUV422Packed) return e.ConvertToYUV422(src, dst, m_yuvSharpen);
  if (IsPlanarRgb(format)) return ConvertPlanar(out, src, dst);
  const bool rgbx = format == ibpfRGBx888Packed, rgb = format == ibpfRGB888Packed, deep = IsDeepRgb(format);
  // Must stay ahead of the switch, whose branches take a format that is none of the first two for
  // deep RGB.
  if (!rgbx && !rgb && !deep)
    throw EInvalidOutputFormat(std::string("Invalid output format(") +
                               CImageLayout2D::GetPixelFormatAsString(format) + ") reached filter " +
                               GetName());
  switch (algorithm) {
    case baAdaptiveEdgeSensing:
      ApplyGain(driver, in, parity);
      return e.ConvertAdaptiveEdgeSensing(src, dst);
    case baAdaptiveEdgeSensingPlus:
      ApplyGain(driver, in, parity);
      return e.ConvertAdaptiveEdgeSensingPlus(src, dst);
    // Both packed algorithms leave an output of half the height, unlike the other branches.
    case baPackedInterpolation:
    case baLinearPacked:
      return ConvertHalfHeight(out, src, dst, format);
    case baAdaptiveHomogeneityDirected:
      ApplyGain(driver, in, parity);
      // The last argument selects the route in ConvertAhd: 1 for RGBx888Packed, 2 for
      // RGB888Packed, 3 for deep RGB.
      return ConvertAhd(driver, in, out, parity, rgbx ? 1 : (rgb ? 2 : 3));
    // Linear interpolation also serves any algorithm value without a case of its own.
    default:
      if (rgbx) return e.ConvertLinear8To4(src, dst);
      if (rgb) return e.ConvertLinear8To3(src, dst);
      return e.ConvertLinear16(src, dst);
  }
}

void CFltBayer::ConvertHalfHeight(CImageLayout2D& out, CImage& src, CImage& dst, int format) {
  BayerMosaicConversion& e = *m_pEngine;
  const bool deep = IsDeepRgb(format);
  if (m_conversionAlgorithm == baPackedInterpolation)
    deep ? e.ConvertPackedInterpolation16(src, dst) : e.ConvertPackedInterpolation8(src, dst);
  else
    deep ? e.ConvertLinearPacked16(src, dst) : e.ConvertLinearPacked8(src, dst);
  // The layout shrinks after the conversion, because dst was built from the full-height layout.
  // Integer division drops an odd line: 481 gives 240.
  out.Allocate(format, out.GetWidth(), out.GetHeight() / 2);
}

void CFltBayer::ConvertPlanar(CImageLayout2D& out, CImage& src, CImage& dst) {
  const int algorithm = m_conversionAlgorithm;
  // Planar outputs exist for the two packed algorithms only; the others raise an error instead of
  // falling back to linear.
  if (algorithm != baPackedInterpolation && algorithm != baLinearPacked)
    RaiseProcessingError(kDoExecute, Format("Invalid Bayer conversion mode selected (%d)", algorithm));
  const int format = out.GetPixelFormat();
  // An odd height loses its last line first: 481 becomes 480 for the conversion and 240 in the
  // final layout.
  out.Allocate(format, out.GetWidth(), out.GetHeight() & ~1);
  // dst was built before the layout changed, so its height is corrected by hand. Its data pointer
  // is not refreshed and relies on Allocate leaving the memory in place.
  dst.height = out.GetHeight();
  if (algorithm == baPackedInterpolation)
    m_pEngine->ConvertPackedInterpolationPlanar(src, dst);
  else
    m_pEngine->ConvertLinearPackedPlanar(src, dst);
  out.Allocate(format, out.GetWidth(), out.GetHeight() / 2);
}

// Demosaics with the image primitive, reverses the channel order and brings the result into the
// output's pixel layout. The first work layout serves as scratch memory, the second as an
// intermediate image on paths 1 and 3. Both are released on every way out, including an exception
// from Check.
void CFltBayer::ConvertAhd(DriverServices* driver, CImageLayout2D& in, CImageLayout2D& out, int parity,
                           int path) {
  if (!m_ppWorkLayouts) RaiseProcessingError(kDoExecute, "Either source or destination pointer is null");
  const int w = in.GetWidth(), h = in.GetHeight();
  const ipp::Rect roi{0, 0, w, h};
  const ipp::Size size{w, h};
  const int srcStep = in.GetLinePitch(0);
  const bool deep = path == 3;
  // The work layout holds the demosaicing's scratch: (w + 6) samples a line, at least 30 lines, and
  // as many more as the primitive's bands of lines need.
  int scratchBytes = 0;
  Check(ipp::DemosaicAHDGetBufferSize(size, &scratchBytes), "ippiDemosaicAHDGetBufferSize");
  const int tmpLineBytes = (w + 6) * (deep ? 2 : 1);
  // Rounds up to whole lines. For a deep image 640 wide a line takes 646 * 2 = 1292 bytes, so
  // 50000 scratch bytes need 39 lines; a small demand still gets 30.
  const int tmpLines = std::max(30, (scratchBytes + tmpLineBytes - 1) / tmpLineBytes);
  CImageLayout2D* tmp = m_ppWorkLayouts[0];
  WorkLayoutScope tmpScope(driver, tmp, deep ? ibpfMono16 : ibpfMono8, w + 6, tmpLines);
  // Uses the real line pitch, which may be larger than tmpLineBytes, so the primitive is told the
  // full size of the block.
  const int tmpBytes = tmp->GetLinePitch(0) * tmpLines;
  // Exchanges the first and third channel and leaves green in the middle.
  const int order[3] = {2, 1, 0};
  // The output already has three bytes a pixel, so the primitive writes straight into it and the
  // swap works in place, without the second work layout.
  if (path == 2) {
    Check(ipp::DemosaicAHDWithBuffer_8u_C1C3R(DataOf(in), roi, size, srcStep, DataOf(out),
                                              out.GetLinePitch(0), GridOf(parity), DataOf(*tmp), tmpBytes),
          "ippiDemosaicAHD_8u_C1C3R");
    Check(ipp::SwapChannels_8u_C3IR(DataOf(out), out.GetLinePitch(0), size, order),
          "ippiSwapChannels_8u_C3IR");
    return;
  }
  CImageLayout2D* work = m_ppWorkLayouts[1];
  // Path 1 needs this image because the primitive writes three channels while the output has four
  // bytes a pixel. Path 3 needs it because its swap reads from one image and writes to another.
  WorkLayoutScope workScope(driver, work, deep ? out.GetPixelFormat() : ibpfRGB888Packed, w, h);
  const int workStep = work->GetLinePitch(0);
  if (deep) {
    auto* workData = reinterpret_cast<std::uint16_t*>(DataOf(*work));
    Check(ipp::DemosaicAHDWithBuffer_16u_C1C3R(reinterpret_cast<const std::uint16_t*>(DataOf(in)), roi, size,
                                               srcStep, workData, workStep, GridOf(parity), DataOf(*tmp),
                                               tmpBytes),
          "ippiDemosaicAHD_16u_C1C3R");
    // Swaps and moves the pixels to the output in one step, so no separate copy follows.
    Check(ipp::SwapChannels_16u_C3R(workData, workStep, reinterpret_cast<std::uint16_t*>(DataOf(out)),
                                    out.GetLinePitch(0), size, order),
          "ippiSwapChannels_16u_C3R");
    return;
  }
  Check(ipp::DemosaicAHDWithBuffer_8u_C1C3R(DataOf(in), roi, size, srcStep, DataOf(*work), workStep,
                                            GridOf(parity), DataOf(*tmp), tmpBytes),
        "ippiDemosaicAHD_8u_C1C3R");
  Check(ipp::SwapChannels_8u_C3IR(DataOf(*work), workStep, size, order), "ippiSwapChannels_8u_C3IR");
  // Widens three channels to four and leaves the fourth byte as it was; DoExecute clears it
  // afterwards through ClearFourthBytes.
  Check(ipp::Copy_8u_C3AC4R(DataOf(*work), workStep, DataOf(out), out.GetLinePitch(0), size),
        "ippiCopy_8u_C3AC4R");
}

}  // namespace zo
