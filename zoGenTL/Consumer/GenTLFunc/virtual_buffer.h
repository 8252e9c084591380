// zo::CVirtualBuffer: a buffer without memory, used to compute the layout of a request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver_framework/buffer.h"

namespace zo {

// Claims any size and holds nothing: its data pointer stays null.
class CVirtualBuffer : public CBuffer {
 public:
  CVirtualBuffer(int32_t alignment, size_t alignmentOffset) : CBuffer(alignment, alignmentOffset) {}
  void* Allocate(size_t size, size_t& allocatedSize) override {
    allocatedSize = size;
    return nullptr;
  }
  void Free(void* /*memory*/) override {}
  bool OwnsMemory() const override { return false; }
  void SetDeletionMode(uint8_t /*mode*/) override {}
  bool IsFromVariableSizePool() const override { return false; }
};

}  // namespace zo
