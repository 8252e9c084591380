// Shared steps of the format-conversion routines: addressing, status checks, line loops, scratch buffers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "driver_framework/filter.h"
#include "driver_framework/image_layout_2d.h"
#include "filter_support.h"
#include "filters/flt_format_convert.h"
#include "platform/ipp/parallel.h"
#include "platform/ipp/status.h"
#include "platform/ipp/types.h"

namespace zo::fc {

inline const std::string kClass = "zo::CFltFormatConvert::";
inline std::string Name(const char* routine) { return kClass + routine; }

inline std::uint8_t* Data(const CImageLayout2D& layout) { return filter_support::DataPointer(layout); }
inline std::uint8_t* Line(const CImageLayout2D& layout, int y, int channel = 0) {
  return Data(layout) + layout.GetChannelOffset(channel) + std::ptrdiff_t(layout.GetLinePitch(channel)) * y;
}
template <class T>
inline T* LineAs(const CImageLayout2D& layout, int y, int channel = 0) {
  return reinterpret_cast<T*>(Line(layout, y, channel));
}
inline int Pitch(const CImageLayout2D& layout, int channel = 0) { return layout.GetLinePitch(channel); }
inline int Depth(const CImageLayout2D& layout) { return layout.GetChannelBitDepthOfLayout(0); }
inline int Bits(int format) { return CImageLayout2D::GetChannelBitDepth(format); }

// "Either source or destination pointer is null" unless both layouts have data.
void RequireBuffers(const std::string& routine, const CImageLayout2D& source,
                    const CImageLayout2D& destination);
using filter_support::CheckStatus;
// Sets the pixel format and size and keeps the line pitches the data really has.
void Relabel(CImageLayout2D& layout, int format);
inline std::uint8_t DeletionMode(DriverServices* driver) { return filter_support::BufferDeletionMode(driver); }

// Images below this many pixels run on one thread: their lines take less time than waking a
// thread team (a few bytes a pixel, as the image primitives' 1 MiB threshold).
inline constexpr std::int64_t kTeamPixels = std::int64_t(1) << 18;

inline bool RunTeam(int width, int height) { return std::int64_t(width) * height >= kTeamPixels; }

inline int TeamThreads(int width, int height) { return RunTeam(width, height) ? omp_get_max_threads() : 1; }

// body(y) for every line, in chunks of lines on the primitives' team (see ForEachLineChunk).
template <class Body>
void ForLines(int width, int height, Body body) {
  filter_support::ForEachLine(width, height, body, TeamThreads(width, height));
}

// body(firstLine, lines) -> status for the chunks of ForEachLineChunk; the first failure (lowest
// chunk) is raised, and so is the first exception.
template <class Body>
void ForChunks(const std::string& routine, const char* primitive, int width, int height, Body body) {
  const filter_support::BandFailure failure = filter_support::ForEachBand(
      width, height,
      [&](int first, int lines) {
        return filter_support::BandFailure{body(first, lines), primitive};
      },
      TeamThreads(width, height));
  if (failure.status != platform::ipp::StsNoErr) CheckStatus(routine, failure.status, failure.what);
}

// A scratch layout's buffer for one step; released when the step ends, also by an exception.
class ScratchScope {
 public:
  ScratchScope(DriverServices* driver, CImageLayout2D& layout, int format, int width, int height);
  ~ScratchScope();
  ScratchScope(const ScratchScope&) = delete;
  ScratchScope& operator=(const ScratchScope&) = delete;
  CImageLayout2D& operator*() const { return *m_pLayout; }

 private:
  CImageLayout2D* m_pLayout;
};

inline std::uint16_t Load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
inline std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace zo::fc
