// Memory pool of equal blocks, handed out and taken back in any order.
#pragma once

#include <deque>
#include <vector>

#include "driver_framework/mem_pool.h"

namespace zo {

// Block i starts at base + i x block size. Free ids are reused first in, first out.
class CMemBlockPool : public CMemPool {
 public:
  ~CMemBlockPool() override;
  // Raises zo::EMaxBufferSizeExceeded for size above the block size, zo::ENoBufferAvailable when
  // every block is out. The allocated size is the block size.
  void AllocateBlock(uint32_t& id, size_t size, size_t& allocatedSize, void*& memory) override;
  // A block already free is ignored; an id outside the pool raises std::out_of_range.
  void FreeBlock(uint32_t id) override;
  bool SupportsVariableBlockSize() const override { return false; }
  bool IsRequestTooLarge(size_t size) const override;
  bool HasFreeSpace() const override;

  // Gives the pool totalSize bytes at base (not owned), divided into blocks of blockSize bytes,
  // all free. Raises zo::EInternalMemBlock while blocks are handed out.
  void Assign(void* base, size_t totalSize, size_t blockSize);
  size_t GetBlockSize() const;
  size_t GetBlockCount() const;

 private:
  std::deque<uint32_t> m_freeIds;
  std::vector<bool> m_isFree;
  size_t m_blockSize = 0;
};

}  // namespace zo
