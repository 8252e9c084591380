// Base of image layouts: ownership and release of the attached buffer.
#include "driver_framework/image_layout.h"

namespace zo {

CImageLayout::~CImageLayout() = default;

bool CImageLayout::ReleaseBuffer() {
  if (!m_pBuffer || m_pBuffer->GetLockCount() <= 0) return false;
  if (!m_pBuffer->Unlock()) return false;
  // The buffer has deleted itself.
  (void)m_pBuffer.release();
  return true;
}

std::unique_ptr<CBuffer> CImageLayout::DetachBuffer() { return std::move(m_pBuffer); }

void CImageLayout::AttachBuffer(std::unique_ptr<CBuffer> buffer) {
  if (buffer.get() == m_pBuffer.get()) {
    (void)buffer.release();
    return;
  }
  m_pBuffer = std::move(buffer);
}

}  // namespace zo
