// Small steps the filters share.
#include "filter_support.h"

#include "driver_framework/buffer.h"
#include "driver_framework/driver_services.h"
#include "driver_framework/proc_head.h"
#include "platform/ipp/cpu.h"

namespace zo::filter_support {

void RequireData(const std::string& routine, const void* data) {
  if (!data) CFltBase::RaiseProcessingError(routine, "Either source or destination pointer is null");
}

// Only optimization setting 1 selects mode 1; a null driver gives 0.
std::uint8_t BufferDeletionMode(DriverServices* driver) {
  return driver && driver->GetImageProcessingOptimization() == 1 ? 1 : 0;
}

void InstallOutputBuffer(const std::string& routine, DriverServices* driver, CProcHead* request,
                         CImageLayout2D*& layout, int format, int width, int height) {
  RequireData(routine, driver);
  const std::uint8_t mode = BufferDeletionMode(driver);
  if (request)
    driver->InstallBuffer(*request, layout, format, width, height, mode, 0, 0, 0);
  else
    driver->InstallBuffer(layout, format, width, height, mode, 0, 0, 0, true);
  // InstallBuffer takes the layout pointer by itself and may leave another one there, so the data
  // pointer is read after the call. A null layout is caught before DataPointer would dereference
  // it.
  RequireData(routine, layout ? DataPointer(*layout) : nullptr);
}

void CheckStatus(const std::string& routine, int status, const char* primitive) {
  if (status != 0) CFltBase::RaiseProcessingErrorWithCode(routine, status, std::string("(") + primitive + ")");
}

WorkBufferScope::WorkBufferScope(const std::string& routine, DriverServices* driver, CImageLayout2D* layout,
                                 int format, int width, int height, std::uint8_t deletionMode) {
  RequireData(routine, driver);
  RequireData(routine, layout);
  driver->InstallBuffer(layout, format, width, height, deletionMode, 0, 0, 0, true);
  if (!DataPointer(*layout)) {
    // The destructor does not run when a constructor throws, so the buffer is given back here
    // before RequireData raises on the null pointer.
    layout->ReleaseBuffer();
    RequireData(routine, nullptr);
  }
  // Set last, so that the destructor releases just a buffer that was really installed.
  m_pLayout = layout;
}

WorkBufferScope::~WorkBufferScope() {
  if (m_pLayout) m_pLayout->ReleaseBuffer();
}

PrimitiveBlock::PrimitiveBlock(int bytes) : m_pData(platform::ipp::Malloc(bytes)) {}

PrimitiveBlock::~PrimitiveBlock() { platform::ipp::Free(m_pData); }

// The old block goes before the new one is requested: its contents are lost, and pointers taken
// earlier from get() dangle.
void PrimitiveBlock::Reset(int bytes) {
  platform::ipp::Free(m_pData);
  m_pData = platform::ipp::Malloc(bytes);
}

}  // namespace zo::filter_support
