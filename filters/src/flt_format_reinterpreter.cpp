// Format reinterpreter filter: Bayer parity on mono data, or mono lines taken as packed RGB pixels.
#include "filters/flt_format_reinterpreter.h"

#include <algorithm>

#include "driver_framework/pixel_format.h"
#include "support/exceptions.h"
#include "support/string_utils.h"

namespace zo {
namespace {

bool IsMonoFormat(int format) {
  return format == ibpfMono8 || format == ibpfMono10 || format == ibpfMono12 || format == ibpfMono14 ||
         format == ibpfMono16;
}

}  // namespace

CFltFormatReinterpreter::CFltFormatReinterpreter() : CFltBase("FormatReinterpreter", false) {
  for (int f : {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16}) RegisterInputFormat(f);
}

CFltFormatReinterpreter::~CFltFormatReinterpreter() = default;

CImageLayout2D* CFltFormatReinterpreter::DoExecute(DriverServices*, CProcHead*, CImageLayout2D* input) {
  const int format = input->GetPixelFormat();
  if (!IsMonoFormat(format)) throw EInvalidInputFormat(m_name);
  // m_mode packs two format codes, the expected source in the upper 16 bits and the target in the
  // lower 16. The shift runs on an unsigned value, so the sign bit is not copied down.
  const int source = (static_cast<uint32_t>(m_mode) >> 16) & 0xFFFF;
  const int target = m_mode & 0xFFFF;
  if (source != format) RaiseUnsupportedMode(*input);
  // Source and target being equal means the samples stay mono and just the parity attribute
  // changes.
  if (target == format) {
    ApplyBayerParity(*input);
  } else if ((format == ibpfMono8 && (target == ibpfRGB888Packed || target == ibpfBGR888Packed)) ||
             (format == ibpfMono10 && target == ibpfRGB101010Packed) ||
             (format == ibpfMono12 && target == ibpfRGB121212Packed) ||
             (format == ibpfMono14 && target == ibpfRGB141414Packed) ||
             (format == ibpfMono16 && target == ibpfRGB161616Packed)) {
    ReinterpretAsPacked(*input, target);
  } else {
    RaiseUnsupportedMode(*input);
  }
  m_pCurrentOutputLayout = input;
  return input;
}

void CFltFormatReinterpreter::ApplyBayerParity(CImageLayout2D& layout) const {
  // Values 0 to 3 are stored and -1 deletes the attribute; a value outside that range leaves the
  // layout as it came in.
  if (m_bayerParity >= 0 && m_bayerParity <= 3)
    layout.SetAttribute(kLayoutAttrBayerParity, m_bayerParity);
  else if (m_bayerParity == -1)
    layout.RemoveAttribute(kLayoutAttrBayerParity);
}

void CFltFormatReinterpreter::ReinterpretAsPacked(CImageLayout2D& layout, int targetFormat) {
  // Pitch and size are read before Allocate because they describe the mono image and are put back
  // afterwards.
  const int pitch = layout.GetLinePitch(0);
  const size_t size = layout.GetDataSize();
  // Three mono samples become one pixel: a line of 1920 samples gives 640 pixels. A remainder is
  // cut from the width, so 1922 also gives 640.
  layout.Allocate(targetFormat, static_cast<int>(static_cast<uint32_t>(layout.GetWidth()) / 3u),
                  layout.GetHeight());
  for (int channel = 0; channel < 3; ++channel) layout.SetLinePitch(pitch, channel);
  // The lines keep their pitch, so the image still spans the bytes it had: a size computed for the
  // narrower default pitch would end before the last line does.
  layout.SetDataSize(std::max(layout.GetDataSize(), size));
  // The parity describes a mono mosaic and has no meaning for RGB pixels.
  layout.RemoveAttribute(kLayoutAttrBayerParity);
  // The total width shrinks by the same factor as the width, and a layout without the attribute
  // does not gain one.
  int32_t totalWidth = 0;
  if (layout.GetAttribute(kLayoutAttrTotalWidth, totalWidth))
    layout.SetAttribute(kLayoutAttrTotalWidth, totalWidth / 3);
}

// Throws on every path, so DoExecute does not go on after calling it. Codes without a rules entry
// are printed as "Unknown(n)".
void CFltFormatReinterpreter::RaiseUnsupportedMode(const CImageLayout2D& layout) const {
  const int source = (static_cast<uint32_t>(m_mode) >> 16) & 0xFFFF;
  const int target = m_mode & 0xFFFF;
  auto shortName = [](int f) -> std::string {
    const PixelFormatRules* rules = FindPixelFormatRules(f);
    return rules ? rules->shortName : "Unknown(" + std::to_string(f) + ")";
  };
  throw EImageProcessing(FormatString("Unsupported mode(%s to %s) for filter '%s' while dealing with format '%s'",
                                      shortName(source).c_str(), shortName(target).c_str(), m_name.c_str(),
                                      CImageLayout2D::GetPixelFormatAsString(layout.GetPixelFormat())));
}

}  // namespace zo
