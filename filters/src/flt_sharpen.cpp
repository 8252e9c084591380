// Sharpen filter: 3 x 3 sharpening of Mono8 and RGBx888Packed images, per channel or in luminance.
#include "filters/flt_sharpen.h"

#include <string>

#include "driver_framework/pixel_format.h"
#include "platform/ipp/color.h"
#include "platform/ipp/copy.h"
#include "platform/ipp/filter.h"
#include "support/exceptions.h"
#include "filter_support.h"

namespace zo {
namespace {

namespace ipp = platform::ipp;
using filter_support::DataPointer;

// Whole four-byte pixels, copied as bytes.
ipp::Status CopyPixels_8u_C4R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, ipp::Size roi) {
  // The byte copy handles four-byte pixels by widening the ROI: 1 pixel becomes 4 bytes and 640
  // pixels become 2560, while the row count stays the same. CopyBorder can therefore take this
  // function or Copy_8u_C1R through the same pointer type.
  return ipp::Copy_8u_C1R(src, srcStep, dst, dstStep, {roi.width * 4, roi.height});
}

// Compares with StsNoErr rather than testing for negative values, so positive IPP warnings raise
// an error as well.
void Check(ipp::Status status, const char* routine, const char* primitive) {
  if (status != ipp::StsNoErr)
    CFltBase::RaiseProcessingErrorWithCode(routine, status, std::string("(") + primitive + ")");
}

}  // namespace

// The work layout array is kept as a pointer and its entries are read only when the luminance
// method runs, so the array must stay valid for as long as the filter is used.
CFltSharpen::CFltSharpen(CImageLayout2D* const* workLayouts)
    : CFltBase("Sharpen", false), m_pYUVToRGB(ipp::YUV422ToRGB_8u_P3AC4R), m_ppWorkLayouts(workLayouts) {
  RegisterInputFormat(ibpfMono8);
  RegisterInputFormat(ibpfRGBx888Packed);
}

CFltSharpen::~CFltSharpen() = default;

CImageLayout2D* CFltSharpen::DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) {
  // Sharpen, CopyBorder and the luminance method take their dimensions from m_regionSize, so it
  // has to be set before any of them runs.
  m_regionSize = {input->GetWidth(), input->GetHeight()};
  SetOutputFormat(input->GetPixelFormat());
  const int format = GetOutputFormat();
  if (format != ibpfMono8 && format != ibpfRGBx888Packed)
    throw EInvalidOutputFormat(std::string("Invalid output format(") + CImageLayout2D::GetPixelFormatAsString(format) +
                               ") reached filter " + GetName());
  filter_support::InstallOutputBuffer("zo::CFltSharpen::DoExecute", driver, request, m_pCurrentOutputLayout, format,
                                      m_regionSize.width, m_regionSize.height);
  CImageLayout2D* const output = m_pCurrentOutputLayout;
  try {
    if (output != input) output->SetAttributes(input->GetAttributes());
    if (format == ibpfMono8)
      Mono8(*input, *output);
    else if (m_YMethod == 1)
      RGBx888Packed_YMethod(*input, driver);
    else
      RGBx888Packed(*input);
  } catch (...) {
    // A half-written output must not keep its buffer locked.
    if (output != input) output->ReleaseBuffer();
    throw;
  }
  // Reached only on success. After an exception the input has not been released here, only a
  // separate output has.
  input->ReleaseBuffer();
  return output;
}

// Filters the interior rows only and leaves the frame to CopyBorder, which callers run afterwards.
void CFltSharpen::Sharpen(const CImageLayout2D& source, CImageLayout2D& destination, int channels,
                          const char* routine) {
  const int w = m_regionSize.width;
  const int h = m_regionSize.height;
  // Narrower or lower images are all frame: the border copy alone produces them.
  if (w < 3 || h < 3) return;
  // The region covers rows 1 to h - 2 at full width. For h = 480 that is 478 rows, and both data
  // pointers below move down one line to match.
  const ipp::Size region{w, h - 2};
  int size = 0;
  Check(ipp::FilterSharpenBorderGetBufferSize(region, ipp::MskSize3x3, ipp::Data8u, ipp::Data8u, channels, &size),
        routine, "ippiFilterSharpenBorderGetBufferSize");
  filter_support::PrimitiveBlock work(size);
  // A failed allocation is turned into an IPP status, so it is reported with the caller's routine
  // name like any failed primitive.
  if (!work.get()) Check(ipp::StsNoMemErr, routine, "ippMalloc");
  const int srcStep = source.GetLinePitch(0);
  const int dstStep = destination.GetLinePitch(0);
  const std::uint8_t* src = DataPointer(source) + srcStep;
  std::uint8_t* dst = DataPointer(destination) + dstStep;
  // BorderRepl lets the primitive compute columns 0 and w - 1, which lack an outer neighbour.
  // CopyBorder later replaces those values with source pixels.
  if (channels == 1)
    Check(ipp::FilterSharpenBorder_8u_C1R(src, srcStep, dst, dstStep, region, ipp::MskSize3x3, ipp::BorderRepl, 0,
                                          work.get()),
          routine, "ippiFilterSharpenBorder_8u_C1R");
  else
    Check(ipp::FilterSharpenBorder_8u_AC4R(src, srcStep, dst, dstStep, region, ipp::MskSize3x3, ipp::BorderRepl,
                                           nullptr, work.get()),
          routine, "ippiFilterSharpenBorder_8u_AC4R");
}

void CFltSharpen::Mono8(const CImageLayout2D& source, CImageLayout2D& destination) {
  filter_support::RequireData("zo::CFltSharpen::Mono8", DataPointer(source));
  filter_support::RequireData("zo::CFltSharpen::Mono8", DataPointer(destination));
  Sharpen(source, destination, 1, "zo::CFltSharpen::Mono8");
  // Has to follow Sharpen, which also writes the two outer columns; in the reverse order the
  // copied frame would be overwritten.
  CopyBorder(ipp::Copy_8u_C1R, source, destination, m_regionSize.width - 1);
}

void CFltSharpen::RGBx888Packed(const CImageLayout2D& source) {
  CImageLayout2D& destination = *m_pCurrentOutputLayout;
  filter_support::RequireData("zo::CFltSharpen::RGBx888Packed", DataPointer(source));
  filter_support::RequireData("zo::CFltSharpen::RGBx888Packed", DataPointer(destination));
  Sharpen(source, destination, 4, "zo::CFltSharpen::RGBx888Packed");
  // The offset is in bytes: at width 640 the last pixel starts at byte 2556, and CopyPixels_8u_C4R
  // turns the one-pixel column into its 4 bytes.
  CopyBorder(CopyPixels_8u_C4R, source, destination, 4 * m_regionSize.width - 4);
}

// Copies the first and last row and the first and last column unfiltered. Corners are written
// twice with the same value, and an image up to 2 pixels wide or high is covered completely.
void CFltSharpen::CopyBorder(CopyFn copy, const CImageLayout2D& source, CImageLayout2D& destination,
                             int lastColumnOffset) {
  const int w = m_regionSize.width;
  const int h = m_regionSize.height;
  const int srcStep = source.GetLinePitch(0);
  const int dstStep = destination.GetLinePitch(0);
  const std::uint8_t* src = DataPointer(source);
  std::uint8_t* dst = DataPointer(destination);
  // Widened before multiplying, so the offset of the last row of a large image does not overflow
  // int.
  const std::ptrdiff_t srcLast = std::ptrdiff_t(srcStep) * (h - 1);
  const std::ptrdiff_t dstLast = std::ptrdiff_t(dstStep) * (h - 1);
  // All four copies run before any status is checked; the first failing one in this order is then
  // raised.
  const ipp::Status results[4] = {
      copy(src, srcStep, dst, dstStep, {w, 1}),
      copy(src + srcLast, srcStep, dst + dstLast, dstStep, {w, 1}),
      copy(src, srcStep, dst, dstStep, {1, h}),
      copy(src + lastColumnOffset, srcStep, dst + lastColumnOffset, dstStep, {1, h}),
  };
  for (ipp::Status s : results) Check(s, "zo::CFltSharpen::CopyBorder", "pFn");
}

// Sharpens brightness only: the image is split into Y, U and V, Mono8 filters the Y plane, and the
// result is joined with the unfiltered chroma planes.
void CFltSharpen::RGBx888Packed_YMethod(CImageLayout2D& source, DriverServices* driver) {
  static const char* const kRoutine = "zo::CFltSharpen::RGBx888Packed_YMethod";
  filter_support::RequireData(kRoutine, m_ppWorkLayouts);
  CImageLayout2D* const yuv = m_ppWorkLayouts[1];
  CImageLayout2D* const rgb = m_ppWorkLayouts[0];
  const int w = m_regionSize.width;
  const int h = m_regionSize.height;
  filter_support::WorkBufferScope yuvScope(kRoutine, driver, yuv, ibpfYUV444Planar, w, h, 0);
  filter_support::WorkBufferScope rgbScope(kRoutine, driver, rgb, ibpfRGBx888Packed, w, h, 0);
  const std::uint8_t* src = DataPointer(source);
  filter_support::RequireData(kRoutine, src);
  CImageLayout2D& output = *m_pCurrentOutputLayout;
  filter_support::RequireData(kRoutine, DataPointer(output));

  // Drops the fourth byte of each pixel, because the colour conversion below takes three-channel
  // input.
  Check(ipp::Copy_8u_AC4C3R(src, source.GetLinePitch(0), DataPointer(*rgb), rgb->GetLinePitch(0), m_regionSize),
        kRoutine, "ippiCopy_8u_AC4C3R");
  std::uint8_t* const planes[3] = {DataPointer(*yuv) + yuv->GetChannelOffset(0),
                                   DataPointer(*yuv) + yuv->GetChannelOffset(1),
                                   DataPointer(*yuv) + yuv->GetChannelOffset(2)};
  const int planeSteps[3] = {yuv->GetLinePitch(0), yuv->GetLinePitch(1), yuv->GetLinePitch(2)};
  Check(ipp::RGBToYUV422_8u_C3P3R(DataPointer(*rgb), rgb->GetLinePitch(0), planes, planeSteps, m_regionSize),
        kRoutine, "ippiRGBToYUV422_8u_C3P3R");

  // The RGB copy is no longer needed: it takes the sharpened luminance, so that the source stays
  // untouched until the output is complete.
  Mono8(*yuv, *rgb);

  // Plane 0 now comes from the RGB work buffer, which holds the sharpened luminance, so its line
  // pitch must come from that layout too. U and V still use the pitches of the YUV layout.
  const std::uint8_t* const back[3] = {DataPointer(*rgb), planes[1], planes[2]};
  const int backSteps[3] = {rgb->GetLinePitch(0), planeSteps[1], planeSteps[2]};
  Check(m_pYUVToRGB(back, backSteps, DataPointer(output), output.GetLinePitch(0), m_regionSize), kRoutine,
        "ippiYUV422ToRGB_8u_P3AC4R");
  Check(ipp::Copy_8u_C1R(DataPointer(*rgb), rgb->GetLinePitch(0), DataPointer(source), source.GetLinePitch(0),
                         m_regionSize),
        kRoutine, "ippiCopy_8u_C1R");
}

}  // namespace zo
