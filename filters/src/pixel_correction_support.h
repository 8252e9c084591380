// Small helpers of the pixel-correction and defective-pixel filters: lines, attributes, checks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver_framework/driver_services.h"
#include "driver_framework/filter.h"
#include "driver_framework/image_layout_2d.h"

namespace zo::pc {

// Line y of channel 0 as T.
template <class T>
T* Line(const CImageLayout2D& layout, int y) {
  return reinterpret_cast<T*>(layout.GetDataPointer() + std::ptrdiff_t(layout.GetLinePitch(0)) * y);
}

// Attribute key, 0 when absent.
inline int32_t Attribute(const CImageLayout2D& layout, int32_t key) {
  int32_t v = 0;
  return layout.GetAttribute(key, v) ? v : 0;
}

// True for a raw Bayer image (parity 0 to 3).
inline bool BayerParity(const CImageLayout2D& layout, int& parity) {
  int32_t v = -1;
  if (!layout.GetAttribute(kLayoutAttrBayerParity, v) || v < 0 || v > 3) return false;
  parity = v;
  return true;
}

// Threads for a pixel loop over lines: one for small images, where starting a team costs more
// than it gains.
inline int Threads(int width, int lines) {
  return std::max(1, ProcessorCount::Instance().GetLinePartition(width, lines).threadCount);
}

inline LogMsgWriter* LogOf(DriverServices* driver) { return driver ? driver->GetLogWriter() : nullptr; }

// Raises zo::EImageProcessing for routine unless ok.
inline void Require(bool ok, const char* routine, const char* information) {
  if (!ok) CFltBase::RaiseProcessingError(routine, information);
}

// True when the layout has a buffer and its lines lie within the data size.
inline bool HoldsImage(const CImageLayout2D& layout) {
  const int w = layout.GetWidth(), h = layout.GetHeight();
  if (!layout.GetDataPointer() || w <= 0 || h <= 0) return false;
  const int64_t lineBytes = int64_t(w) * layout.GetBytesPerPixelOfLayout();
  const int64_t pitch = layout.GetLinePitch(0);
  return pitch >= lineBytes && pitch * (h - 1) + lineBytes <= int64_t(layout.GetDataSize());
}

// Logs "<routine>: Invalid value for parameter bytesPerPixel during <what>: <bpp>. <verb> process
// data" and raises zo::EInvalidInputFormat with the filter's name.
[[noreturn]] void ThrowBytesPerPixel(LogMsgWriter* log, const char* routine, const char* what, int bpp,
                                     const std::string& name, const char* verb);

}  // namespace zo::pc
