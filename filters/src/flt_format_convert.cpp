// Pixel-format conversion filter: construction, the in-place decision, the conversion frame and helpers.
#include "filters/flt_format_convert.h"

#include <stdexcept>

#include "driver_framework/buffer.h"
#include "driver_framework/driver_services.h"
#include "driver_framework/proc_head.h"
#include "support/packed12.h"
#include "filter_support.h"
#include "flt_format_convert_support.h"
#include "platform/ipp/arithmetic.h"
#include "platform/ipp/copy.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {

using namespace fc;

namespace {

// Converts a frame from the pixel format it arrives in to m_outputFormat, either inside the source
// layout or in a newly installed output layout. DoExecute drives one frame: NeedsOutputBuffer
// picks the mode, InstallOutput provides the second buffer if one is needed, Convert routes by
// source format, and Finish releases or relabels the source. The region size, m_pSource,
// m_sourceUndo and m_pCurrentOutputLayout carry the state of the running frame between these
// steps. Steps that alter the source register an undo through NoteSourceChange, so Abandon can
// roll them back when a later step throws.
const int kRegistered[] = {ibpfMono8,
                           ibpfMono10,
                           ibpfMono12,
                           ibpfMono12Packed_V1,
                           ibpfMono12Packed_V2,
                           ibpfMono14,
                           ibpfMono16,
                           ibpfBGR888Packed,
                           ibpfBGR101010Packed_V2,
                           ibpfRGB888Packed,
                           ibpfRGBx888Packed,
                           ibpfRGB888Planar,
                           ibpfRGBx888Planar,
                           ibpfYUV411_UYYVYY_Packed,
                           ibpfYUV422Packed,
                           ibpfYUV422_UYVYPacked,
                           ibpfYUV422_10Packed,
                           ibpfYUV422_UYVY_10Packed,
                           ibpfYUV422Planar,
                           ibpfYUV444_UYVPacked,
                           ibpfYUV444_UYV_10Packed,
                           ibpfYUV444Packed,
                           ibpfYUV444_10Packed,
                           ibpfRGB101010Packed,
                           ibpfRGB121212Packed,
                           ibpfRGB141414Packed,
                           ibpfRGB161616Packed};

// True when both formats belong to the pair, in either direction, so one call covers a swap and
// its reverse.
bool BothIn(int a, int b, int f0, int f1) { return (a == f0 || a == f1) && (b == f0 || b == f1); }

// These formats share a 16-bit container per sample and differ only in how many bits are used, so
// a shift can convert between them in the same memory.
bool IsDeepMono(int f) { return f == ibpfMono10 || f == ibpfMono12 || f == ibpfMono14 || f == ibpfMono16; }

bool IsRGB16(int f) {
  return f == ibpfRGB101010Packed || f == ibpfRGB121212Packed || f == ibpfRGB141414Packed ||
         f == ibpfRGB161616Packed;
}

const std::string kDoExecute = "zo::CFltFormatConvert::DoExecute";
// Logged only for exceptions that bring no filter code of their own.
constexpr int kImageProcessingError = -4002;  // the code of zo::EImageProcessing

}  // namespace

// Keeps the pointer to the table of scratch layouts and reads a slot only when a conversion asks
// for it. The table must therefore outlive the filter, and a null table matters only once Scratch
// is called.
CFltFormatConvert::CFltFormatConvert(CImageLayout2D* const* scratchLayouts)
    : CFltBase("FormatConvert", true), m_ppScratch(scratchLayouts) {
  for (int f : kRegistered) RegisterInputFormat(f);
  SetOutputFormat(ibpfRGBx888Packed);
}

CFltFormatConvert::~CFltFormatConvert() = default;

// Lists the pairs that are converted inside the source buffer; other pairs with different formats
// need a second buffer. The list and the conversion routines must agree: a routine for a listed
// pair has to write to the source, because Finish then relabels the source and hands it on, and no
// output was installed.
bool CFltFormatConvert::NeedsOutputBuffer(int a, int b) {
  if (BothIn(a, b, ibpfYUV422Packed, ibpfYUV422_UYVYPacked)) return false;
  if (BothIn(a, b, ibpfYUV422_10Packed, ibpfYUV422_UYVY_10Packed)) return false;
  if (BothIn(a, b, ibpfYUV444Packed, ibpfYUV444_UYVPacked)) return false;
  if (BothIn(a, b, ibpfRGB888Packed, ibpfBGR888Packed)) return false;
  // This and the next rule hold in one direction only. The target is smaller and is expected at
  // the start of the source buffer, while the reverse, such as three planes to four, needs more
  // room than the source has.
  if (a == ibpfYUV422Planar && b == ibpfMono8) return false;
  if (a == ibpfRGBx888Planar && b == ibpfRGB888Planar) return false;
  if (IsDeepMono(a) && IsDeepMono(b)) return false;
  if (IsRGB16(a) && IsRGB16(b)) return false;
  // Equal formats need no buffer, since DoExecute passes such a frame through.
  return a != b;
}

// Answers from the announced input format, before a frame exists. DoExecute repeats the decision
// with the format of the actual frame.
bool CFltFormatConvert::RequiresOutputBuffer() const {
  return IsEnabled() && NeedsOutputBuffer(m_announcedInputFormat, m_outputFormat);
}

// Callers pass their own name and __LINE__, so the message points at the rejecting branch. They
// also rely on this call not returning: several use it as the end of a case without a break.
void CFltFormatConvert::RaiseConversionError(const std::string& routine, int line, int sourceFormat,
                                             int destinationFormat) {
  RaiseProcessingError(routine,
                       FormatString("Cannot convert '%s' to '%s' in line %d",
                                    CImageLayout2D::GetPixelFormatAsString(sourceFormat),
                                    CImageLayout2D::GetPixelFormatAsString(destinationFormat), line));
}

// Looks up a scratch slot at the time of use and raises instead of returning a reference to
// nothing. The dispatchers use indexes 0 and 1.
CImageLayout2D& CFltFormatConvert::Scratch(int index) const {
  if (!m_ppScratch || !m_ppScratch[index])
    RaiseProcessingError(kDoExecute, "Either source or destination pointer is null");
  return *m_ppScratch[index];
}

// Records an undo only for the layout DoExecute was given. Changes to scratch or output layouts
// are dropped here, because their content is discarded on failure anyway. Call it after the change
// has succeeded, or the undo would reverse something that never happened.
void CFltFormatConvert::NoteSourceChange(const CImageLayout2D& layout, std::function<void()> undo) {
  if (&layout == m_pSource) m_sourceUndo.push_back(std::move(undo));
}

void CFltFormatConvert::UndoSourceChanges() noexcept {
  // Runs from the newest entry to the oldest, because each change was made on top of the earlier
  // ones. After a shift and a swap, for example, the swap is undone first.
  for (auto it = m_sourceUndo.rbegin(); it != m_sourceUndo.rend(); ++it) {
    try {
      (*it)();
    } catch (...) {
      // Undo what can be undone; the failure itself is reported by the caller.
    }
  }
  m_sourceUndo.clear();
}

// A null driver or a driver without a log writer just means no log line, so the catch blocks can
// call this without checks.
void CFltFormatConvert::LogFailure(DriverServices* driver, int code, const std::string& message) const {
  if (LogMsgWriter* log = driver ? driver->GetLogWriter() : nullptr)
    log->writeError("%s: ERROR!!! internal error: %d(%s).\n", kDoExecute.c_str(), code, message.c_str());
}

// Returns the layout that holds the result: the source itself for equal formats and in-place
// pairs, otherwise the filter's own output layout. On failure the installed output is released,
// recorded source changes are undone and an exception leaves the method, so the caller still holds
// the source buffer.
CImageLayout2D* CFltFormatConvert::DoExecute(DriverServices* driver, CProcHead* request,
                                             CImageLayout2D* source) {
  if (source->GetPixelFormat() == m_outputFormat) {
    m_pCurrentOutputLayout = source;
    return source;
  }
  m_regionWidth = source->GetWidth();
  m_regionHeight = source->GetHeight();
  m_pSource = source;
  m_sourceUndo.clear();
  // Decided from the format that arrived, which may differ from the announced one.
  const bool separate = NeedsOutputBuffer(source->GetPixelFormat(), m_outputFormat);
  // Turns true only after InstallOutput has returned, which tells Abandon whether there is an
  // output buffer to release.
  bool installed = false;
  try {
    // Checked before InstallOutput, so a source without data does not cost an output buffer.
    if (!filter_support::DataPointer(*source))
      RaiseProcessingError(kDoExecute, "Either source or destination pointer is null");
    if (separate) installed = InstallOutput(driver, request, *source);
    Convert(driver, *source);
    // From here on the conversion counts as done. The undo list must be emptied before Finish
    // relabels or releases the source, as its entries refer to that layout.
    m_sourceUndo.clear();
    m_pSource = nullptr;
    Finish(*source, separate);
  } catch (const EFilter& e) {
    LogFailure(driver, e.code(), e.message());
    Abandon(installed);
    throw;
  } catch (const Ezo&) {
    // Passed on with its type intact and without a log line, unlike EFilter above.
    Abandon(installed);
    throw;
  } catch (const std::exception& e) {
    // Anything else a step raises becomes the filter's failure as well.
    const std::string what = e.what();
    LogFailure(driver, kImageProcessingError, what);
    Abandon(installed);
    RaiseProcessingError(kDoExecute, what);
  } catch (...) {
    LogFailure(driver, kImageProcessingError, "unknown exception");
    Abandon(installed);
    RaiseProcessingError(kDoExecute, "unknown exception");
  }
  CImageLayout2D* result = m_pCurrentOutputLayout;
  // Bayer parity describes a mosaic with one channel per pixel, so it has no meaning once a pixel
  // has several channels. The attribute may have come along with the source's attributes in
  // InstallOutput.
  if (result->GetChannelCountOfLayout() > 1) result->RemoveAttribute(kLayoutAttrBayerParity);
  return result;
}

// Needs a driver, whereas an in-place conversion gets past this point without one. Returns true
// once the buffer is installed and has data; every other outcome is an exception.
bool CFltFormatConvert::InstallOutput(DriverServices* driver, CProcHead* request,
                                      const CImageLayout2D& source) {
  if (!driver) RaiseProcessingError(kDoExecute, "Either source or destination pointer is null");
  // Always the own layout: after an in-place conversion the pointer names the last source.
  m_pCurrentOutputLayout = &m_outputLayout;
  const std::uint8_t mode = DeletionMode(driver);
  if (request)
    driver->InstallBuffer(*request, m_pCurrentOutputLayout, m_outputFormat, m_regionWidth, m_regionHeight,
                          mode, 0, 0, 0);
  else
    driver->InstallBuffer(m_pCurrentOutputLayout, m_outputFormat, m_regionWidth, m_regionHeight, mode, 0, 0,
                          0, true);
  if (!filter_support::DataPointer(*m_pCurrentOutputLayout)) {
    // Released here because DoExecute's flag is still false while this method runs, so Abandon
    // would leave the buffer alone.
    m_pCurrentOutputLayout->ReleaseBuffer();
    RaiseProcessingError(kDoExecute, "Either source or destination pointer is null");
  }
  if (m_pCurrentOutputLayout != &source) m_pCurrentOutputLayout->SetAttributes(source.GetAttributes());
  return true;
}

// Works from inside the catch blocks, so it must not throw. Clearing m_pSource stops later calls
// of NoteSourceChange from matching a layout that belongs to a finished frame.
void CFltFormatConvert::Abandon(bool outputInstalled) noexcept {
  if (outputInstalled) m_pCurrentOutputLayout->ReleaseBuffer();
  UndoSourceChanges();
  m_pSource = nullptr;
}

// With a separate output the source has served its purpose and its buffer is given back. Otherwise
// the samples are already converted in place and only the format label and the output pointer
// still have to follow.
void CFltFormatConvert::Finish(CImageLayout2D& source, bool separateOutput) {
  if (separateOutput) {
    source.ReleaseBuffer();
    return;
  }
  Relabel(source, m_outputFormat);
  m_pCurrentOutputLayout = &source;
}

// Chooses the routine by source format; the routine then looks at m_outputFormat. Both tables give
// the positions of Y, U and V inside a pixel, so {1, 0, 2} means that Y is the second sample,
// after U.
void CFltFormatConvert::Convert(DriverServices* driver, CImageLayout2D& source) {
  static const int yuvOrder[3] = {0, 1, 2};
  static const int uyvOrder[3] = {1, 0, 2};
  switch (source.GetPixelFormat()) {
    case ibpfMono8:
      return ConvertMono8(driver, source);
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
    case ibpfMono16:
      return Handle2ByteMonoConversions(driver, source);
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed:
      return Handle2ByteRGBConversions(driver, source);
    case ibpfRGBx888Packed:
      return ConvertRGBx888Packed(driver, source);
    case ibpfRGB888Packed:
      return ConvertRGB888Packed(driver, source);
    case ibpfBGR888Packed:
      return ConvertBGR888Packed(driver, source);
    case ibpfRGBx888Planar:
    case ibpfRGB888Planar:
      return ConvertPlanarRGB(driver, source);
    case ibpfYUV422Planar:
      return ConvertYUV422Planar(driver, source);
    case ibpfBGR101010Packed_V2:
      return ConvertBGR101010Packed_V2(driver, source);
    case ibpfYUV422Packed:
      return HandleYUV422PackedConversions(driver, source);
    case ibpfYUV422_UYVYPacked:
      return ConvertYUV422UFirst(driver, source);
    case ibpfYUV422_10Packed:
      return HandleYUV422_10PackedConversions(driver, source);
    case ibpfYUV422_UYVY_10Packed:
      return ConvertYUV422_10UFirst(driver, source);
    case ibpfYUV444_UYVPacked:
      return HandleYUV444PackedConversions(driver, source, uyvOrder);
    case ibpfYUV444Packed:
      return HandleYUV444PackedConversions(driver, source, yuvOrder);
    case ibpfYUV444_UYV_10Packed:
      return HandleYUV444_10PackedConversions(driver, source, uyvOrder);
    case ibpfYUV444_10Packed:
      return HandleYUV444_10PackedConversions(driver, source, yuvOrder);
    case ibpfYUV411_UYYVYY_Packed:
      return HandleYUV411_UYYVYYPackedConversions(driver, source);
    case ibpfMono12Packed_V2:
      // Both packed 12-bit layouts share one handler and differ only in the unpacking function
      // passed to it.
      return HandleMono12PackedConversions(driver, source, ibpfMono12Packed_V2, &UnpackMono12Packed_V2);
    case ibpfMono12Packed_V1:
      return HandleMono12PackedConversions(driver, source, ibpfMono12Packed_V1, &UnpackMono12Packed_V1);
    default:
      RaiseConversionError(kDoExecute, __LINE__, source.GetPixelFormat(), Out().GetPixelFormat());
  }
}

void CFltFormatConvert::ConvertYUV422UFirst(DriverServices* driver, CImageLayout2D& source) {
  // The colour decodings read either sample order; the rest work on Y-first pairs.
  switch (m_outputFormat) {
    case ibpfRGB888Packed:
    case ibpfBGR888Packed:
    case ibpfRGBx888Packed:
    case ibpfRGBx888Planar:
    case ibpfRGB888Planar:
    case ibpfBGR101010Packed_V2:
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed:
    case ibpfYUV422_UYVY_10Packed:
    case ibpfYUV444_UYVPacked:
    case ibpfYUV444_UYV_10Packed:
    case ibpfYUV444Packed:
    case ibpfYUV444_10Packed:
      return HandleYUV422PackedConversions(driver, source);
    default:
      break;
  }
  // Mono, packed 12-bit, planar 4:2:2 and 4:1:1 targets end up here, so the source itself is
  // reordered first.
  YUV422PackedFormatFlip(source, true);
  HandleYUV422PackedConversions(driver, source);
}

// For packed YUV targets the handler takes the sample order from the source format and sorts it
// out itself. Mono, RGB and planar targets use steps without an order argument, so the source is
// turned to Y-first beforehand.
void CFltFormatConvert::ConvertYUV422_10UFirst(DriverServices* driver, CImageLayout2D& source) {
  const bool packedYUV =
      CImageLayout2D::IsYUVFormat(m_outputFormat) && !CImageLayout2D::IsPlanarFormat(m_outputFormat);
  if (!packedYUV) YUV422PackedFormatFlip(source, false);
  HandleYUV422_10PackedConversions(driver, source);
}

// --- helpers of the tables

void CFltFormatConvert::Widen(CImageLayout2D& source, int samplesPerPixel) {
  Mono8ToMono16(source, Out(), samplesPerPixel * source.GetWidth(), source.GetHeight(),
                unsigned(Bits(m_outputFormat) - 8));
}

// Counterpart of Widen, with the depth difference taken from the source label: 10 - 8 = 2 for a
// 10-bit source. The label must therefore match the real depth of the samples.
void CFltFormatConvert::Narrow(CImageLayout2D& source, CImageLayout2D& destination, int samplesPerPixel) {
  Mono16ToMono8(source, destination, samplesPerPixel * source.GetWidth(), source.GetHeight(),
                unsigned(Depth(source) - 8));
}

void CFltFormatConvert::Shift(CImageLayout2D& layout, int samplesPerPixel, int bits, int newFormat) {
  const int shift = bits - Depth(layout);
  // Read before the shift, which gives the layout its new format.
  const int oldFormat = layout.GetPixelFormat();
  Mono16ToMono16(layout, samplesPerPixel * layout.GetWidth(), layout.GetHeight(), shift, newFormat);
  // Going from 10 to 14 bits shifts by +4, and the undo shifts by -4 to get the old samples back.
  // Going down, say 14 to 10, drops low bits that no shift can restore, so that undo only puts the
  // old label back.
  if (shift > 0)
    NoteSourceChange(layout, [&layout, samplesPerPixel, shift, oldFormat] {
      Mono16ToMono16(layout, samplesPerPixel * layout.GetWidth(), layout.GetHeight(), -shift, oldFormat);
    });
  else
    NoteSourceChange(layout, [&layout, oldFormat] { Relabel(layout, oldFormat); });
}

// Swaps channels of 8-bit three-channel pixels inside the layout. The undo applies the same order
// again, which is correct only for orders that are their own inverse; a rotation such as {1, 2, 0}
// would need a different undo.
void CFltFormatConvert::SwapInPlace(const std::string& routine, CImageLayout2D& layout, const int order[3]) {
  CheckStatus(routine,
              platform::ipp::SwapChannels_8u_C3IR(Data(layout), Pitch(layout),
                                                  {m_regionWidth, m_regionHeight}, order),
              "ippiSwapChannels_8u_C3IR");
  if (order[0] == 0 && order[1] == 1 && order[2] == 2) return;
  // The orders used here (2, 1, 0 and 1, 0, 2) undo themselves.
  const std::vector<int> o(order, order + 3);
  NoteSourceChange(layout, [this, &layout, o] {
    platform::ipp::SwapChannels_8u_C3IR(Data(layout), Pitch(layout), {m_regionWidth, m_regionHeight},
                                        o.data());
  });
}

// --- packed 12-bit unpacking

namespace {

// Reads the packed samples as one continuous stream across rows. With a source 5 pixels wide, row
// 1 starts at sample 5, which is bit 60 and so the middle of byte 7. Hence the running index n
// instead of a row pointer on the source side.
template <bool V2>
void Unpack12(CImageLayout2D& source, CImageLayout2D& destination, int width, int height,
              const char* routine) {
  RequireBuffers(Name(routine), source, destination);
  const std::uint8_t* in = Data(source);
  // The step between rows is the full source width, even if fewer columns are unpacked. The 64-bit
  // type keeps the sample index from overflowing on large images.
  const std::int64_t sourceWidth = source.GetWidth();
  ForLines(width, height, [&](int y) {
    std::uint16_t* out = LineAs<std::uint16_t>(destination, y);
    for (int x = 0; x < width; ++x) {
      const std::int64_t n = y * sourceWidth + x;
      out[x] = V2 ? ReadMono12Packed_V2Sample(in, n) : ReadMono12Packed_V1Sample(in, n);
    }
  });
  Relabel(destination, ibpfMono12);
}

}  // namespace

void CFltFormatConvert::UnpackMono12Packed_V1(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                              int height) {
  Unpack12<false>(source, destination, width, height, "UnpackMono12Packed_V1");
}

void CFltFormatConvert::UnpackMono12Packed_V2(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                              int height) {
  Unpack12<true>(source, destination, width, height, "UnpackMono12Packed_V2");
}

}  // namespace zo
