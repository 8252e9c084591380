// Base of image layouts: the owned buffer, the data size and the footer size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "driver_framework/buffer.h"

namespace zo {

// Owns the buffer attached to it. Used by one thread at a time.
class CImageLayout {
 public:
  CImageLayout() = default;
  CImageLayout(const CImageLayout&) = delete;
  CImageLayout& operator=(const CImageLayout&) = delete;
  // Deletes an attached buffer whatever its lock count and deletion mode.
  virtual ~CImageLayout();

  // Unlocks an attached buffer that is locked and forgets it when it deleted itself; the result
  // of the unlock, false when nothing was done.
  bool ReleaseBuffer();
  // Hands the buffer to the caller; the layout then has none.
  std::unique_ptr<CBuffer> DetachBuffer();
  // Takes ownership of buffer; a different buffer attached before is deleted.
  void AttachBuffer(std::unique_ptr<CBuffer> buffer);
  CBuffer* GetBuffer() const { return m_pBuffer.get(); }
  // Start of the image data; null without a buffer.
  std::uint8_t* GetDataPointer() const {
    return m_pBuffer ? static_cast<std::uint8_t*>(m_pBuffer->GetBufferPointer()) : nullptr;
  }

  size_t GetDataSize() const { return m_dataSize; }
  void SetDataSize(size_t size) { m_dataSize = size; }
  size_t GetFooterSize() const { return m_footerSize; }
  void SetFooterSize(size_t size) { m_footerSize = size; }

 protected:
  std::unique_ptr<CBuffer> m_pBuffer;
  size_t m_dataSize = 0;    // bytes of image data
  size_t m_footerSize = 0;  // bytes behind the image data in the same buffer (chunk data)
};

}  // namespace zo
