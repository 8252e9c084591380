// The driver's memory manager: which memory backs a new buffer, its pools and their usage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "driver_framework/buffer.h"
#include "driver_framework/mem_block_pool.h"
#include "driver_framework/ring_pool.h"

typedef int32_t HOBJ;

namespace zo {

class LogMsgWriter;

// Memory modes of CreateBuffer.
inline constexpr int kMemoryModeHeap = 0;
inline constexpr int kMemoryModePool = 1;

// One per driver object. Takes no lock of its own: the pools lock themselves, and selection,
// alignments and the statistics list are set while the driver is being set up.
class CMemMGR {
 public:
  explicit CMemMGR(LogMsgWriter* pLogWriter);
  CMemMGR(const CMemMGR&) = delete;
  CMemMGR& operator=(const CMemMGR&) = delete;
  virtual ~CMemMGR();

  // A new buffer for the memory mode, owned by the caller: heap memory for mode 0, a block of the
  // selected pool for mode 1; null for mode 1 without a selected pool and for any other mode.
  std::unique_ptr<CBuffer> CreateBuffer(int memoryMode) const;
  // Writes the selected pool's used bytes and used count into entries 3 and 4 of the statistics
  // list; does nothing without a list or a selected pool. Object-model failures raise.
  void UpdateStatistics() const;

  // The alignment that buffers created from now on for the memory mode get; false for a mode
  // other than 0 and 1.
  bool SetAlignment(int memoryMode, int32_t alignment);
  int32_t GetAlignment(int memoryMode) const;
  void SetPoolAlignmentOffset(size_t offset) { m_poolAlignmentOffset = offset; }
  // pool is one of this manager's pools, or null for none.
  void SelectPool(CMemPool* pool) { m_pSelectedPool = pool; }
  CMemPool* GetSelectedPool() const { return m_pSelectedPool; }
  void SetStatisticsList(HOBJ hList) { m_hStatisticsList = hList; }

  CMemBlockPool& GetBlockPool() { return m_blockPool; }
  CRingPool& GetRingPool() { return m_ringPool; }
  LogMsgWriter* GetLogWriter() const { return m_pLogWriter; }
  // Heap blocks of this manager's buffers kept between requests; shared with the buffers, which may
  // outlive the manager.
  CHeapBlockCache& GetHeapBlockCache() { return *m_heapBlocks; }

 private:
  CMemBlockPool m_blockPool;
  CRingPool m_ringPool;
  std::shared_ptr<CHeapBlockCache> m_heapBlocks = std::make_shared<CHeapBlockCache>();
  CMemPool* m_pSelectedPool = nullptr;
  LogMsgWriter* m_pLogWriter;
  HOBJ m_hStatisticsList = 0;
  size_t m_poolAlignmentOffset = 0;
  int32_t m_alignment[2] = {0, 0};  // per memory mode
};

}  // namespace zo
