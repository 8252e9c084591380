// Shared steps of the format-conversion routines.
#include "flt_format_convert_support.h"

#include <vector>

#include "driver_framework/buffer.h"
#include "driver_framework/driver_services.h"

namespace zo {

namespace fc {

// Holds steps the conversion routines share: refusing null buffers, changing a layout's format
// over the data it already has, and lending a scratch buffer for one step. ScratchScope ties that
// loan to a C++ scope, so the buffer goes back when the scope ends, by return or by exception.
void RequireBuffers(const std::string& routine, const CImageLayout2D& source,
                    const CImageLayout2D& destination) {
  if (!Data(source) || !Data(destination))
    CFltBase::RaiseProcessingError(routine, "Either source or destination pointer is null");
}

void Relabel(CImageLayout2D& layout, int format) {
  if (layout.GetPixelFormat() == format) return;
  const int oldChannels = layout.GetChannelCountOfLayout();
  // Saved before Allocate, because the loop below compares them with the pitches the new format
  // gets and keeps the larger.
  std::vector<int> pitches;
  for (int c = 0; c < oldChannels; ++c) pitches.push_back(layout.GetLinePitch(c));
  const size_t oldSize = layout.GetDataSize();
  layout.Allocate(format, layout.GetWidth(), layout.GetHeight());
  // Lines keep the pitch they were written with.
  for (int c = 0; c < layout.GetChannelCountOfLayout() && c < oldChannels; ++c)
    if (pitches[size_t(c)] > layout.GetLinePitch(c)) layout.SetLinePitch(pitches[size_t(c)], c);
  if (oldSize > layout.GetDataSize()) layout.SetDataSize(oldSize);
}

ScratchScope::ScratchScope(DriverServices* driver, CImageLayout2D& layout, int format, int width, int height)
    : m_pLayout(nullptr) {
  if (!driver)
    CFltBase::RaiseProcessingError(Name("ScratchScope"), "Either source or destination pointer is null");
  driver->InstallBuffer(&layout, format, width, height, 0, 0, 0, 0, true);
  m_pLayout = &layout;
  if (!Data(layout)) {
    // The destructor does not run for an object whose constructor throws, so the buffer must be
    // released here before the error is raised.
    layout.ReleaseBuffer();
    m_pLayout = nullptr;
    CFltBase::RaiseProcessingError(Name("ScratchScope"), "Either source or destination pointer is null");
  }
}

ScratchScope::~ScratchScope() {
  if (m_pLayout) m_pLayout->ReleaseBuffer();
}

}  // namespace fc
}  // namespace zo
