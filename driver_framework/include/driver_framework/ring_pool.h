// Memory pool used as a ring: regions of any size, returned in the order handed out.
#pragma once

#include <deque>

#include "driver_framework/mem_pool.h"

namespace zo {

class CRingPool : public CMemPool {
 public:
  ~CRingPool() override;
  // Places the next region behind the newest one, or at the front of the ring when it would reach
  // the end. Raises zo::ENoBufferAvailable when it does not fit in front of the oldest region.
  void AllocateBlock(uint32_t& id, size_t size, size_t& allocatedSize, void*& memory) override;
  // Only the oldest region can be returned; any other id is ignored.
  void FreeBlock(uint32_t id) override;
  bool SupportsVariableBlockSize() const override { return true; }
  bool IsRequestTooLarge(size_t size) const override;
  // Whether a region as large as the last one handed out would fit now.
  bool HasFreeSpace() const override;

  // Gives the pool totalSize bytes at base (not owned), empty. Raises zo::EInternalMemBlock while
  // regions are handed out.
  void Assign(void* base, size_t totalSize);

 private:
  struct Region {
    uint32_t id;
    size_t start;
    size_t size;
  };
  struct Placement {
    size_t start;
    size_t end;
    size_t readOffset;
    unsigned int wrapCount;
    bool fits;
  };
  Placement Place(size_t size) const;

  size_t m_writeOffset = 0;  // end of the newest region
  size_t m_readOffset = 0;   // end of the region returned last: the free space ahead ends here
  unsigned int m_wrapCount = 0;
  uint32_t m_nextId = 0;
  size_t m_lastSize = 0;
  std::deque<Region> m_regions;  // in the order handed out
};

}  // namespace zo
