// Base of the memory pools that hand out blocks of one memory area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/sync.h"

namespace zo {

// A memory area and the bytes and blocks of it handed out. Thread-safe: every operation runs
// under the pool's own lock and calls nothing outside while holding it. An operation that
// raises leaves the pool as it was.
class CMemPool {
 public:
  CMemPool() = default;
  CMemPool(const CMemPool&) = delete;
  CMemPool& operator=(const CMemPool&) = delete;

  virtual ~CMemPool();
  // Hands out memory for size bytes: its id, its real size and its address.
  virtual void AllocateBlock(uint32_t& id, size_t size, size_t& allocatedSize, void*& memory) = 0;
  virtual void FreeBlock(uint32_t id) = 0;
  virtual bool SupportsVariableBlockSize() const = 0;
  virtual bool IsRequestTooLarge(size_t size) const = 0;
  virtual bool HasFreeSpace() const = 0;

  uint8_t* GetBase() const;
  size_t GetTotalSize() const;
  size_t GetUsedBytes() const;
  size_t GetUsedCount() const;

 protected:
  uint8_t* m_base = nullptr;
  size_t m_totalSize = 0;
  mutable CCriticalSection m_lock;  // guards every field here and the subclass's bookkeeping
  size_t m_usedBytes = 0;
  size_t m_usedCount = 0;
};

}  // namespace zo
