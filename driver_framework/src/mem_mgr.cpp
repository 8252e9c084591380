// The driver's memory manager: buffer creation per memory mode and pool statistics.
#include "driver_framework/mem_mgr.h"

#include <algorithm>
#include <limits>

#include "objmodel/objmodel.h"
#include "prop_access.h"
#include "support/access_layer.h"

namespace zo {

namespace {

int32_t ClampToInt32(size_t value) {
  return static_cast<int32_t>(std::min<size_t>(value, std::numeric_limits<int32_t>::max()));
}

// The list itself: a list's own handle stands for it, a list component for its content.
HOBJ ContentOf(HOBJ hList) {
  if ((static_cast<uint32_t>(hList) & 0xFFFFu) == OBJMODEL_LIST_SELF_INDEX) return hList;
  return ComponentRef(hList).contentList();
}

}  // namespace

CMemMGR::CMemMGR(LogMsgWriter* pLogWriter) : m_pLogWriter(pLogWriter) {}

// Members go in reverse order: the ring pool first, then the block pool.
CMemMGR::~CMemMGR() = default;

std::unique_ptr<CBuffer> CMemMGR::CreateBuffer(int memoryMode) const {
  if (memoryMode == kMemoryModeHeap)
    return std::make_unique<CPoolBuffer>(m_alignment[kMemoryModeHeap], m_heapBlocks);
  if (memoryMode == kMemoryModePool && m_pSelectedPool)
    return std::make_unique<CMemBlockBuffer>(m_pSelectedPool, m_alignment[kMemoryModePool], m_poolAlignmentOffset,
                                             m_pSelectedPool->SupportsVariableBlockSize());
  return nullptr;
}

void CMemMGR::UpdateStatistics() const {
  if (m_hStatisticsList == 0 || !m_pSelectedPool) return;
  const ComponentRef list(ContentOf(m_hStatisticsList));
  detail::ValueWrites pool;
  pool.AddI(list.listEntry(3), ClampToInt32(m_pSelectedPool->GetUsedBytes()));
  pool.AddI(list.listEntry(4), ClampToInt32(m_pSelectedPool->GetUsedCount()));
  pool.Write();
}

bool CMemMGR::SetAlignment(int memoryMode, int32_t alignment) {
  if (memoryMode != kMemoryModeHeap && memoryMode != kMemoryModePool) return false;
  m_alignment[memoryMode] = alignment;
  return true;
}

int32_t CMemMGR::GetAlignment(int memoryMode) const {
  if (memoryMode != kMemoryModeHeap && memoryMode != kMemoryModePool) return 0;
  return m_alignment[memoryMode];
}

}  // namespace zo
