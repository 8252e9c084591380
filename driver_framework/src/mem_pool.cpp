// Base of the memory pools: the area and its usage counters.
#include "driver_framework/mem_pool.h"

namespace zo {

CMemPool::~CMemPool() = default;

uint8_t* CMemPool::GetBase() const {
  CCriticalSectionLocker guard(m_lock);
  return m_base;
}

size_t CMemPool::GetTotalSize() const {
  CCriticalSectionLocker guard(m_lock);
  return m_totalSize;
}

size_t CMemPool::GetUsedBytes() const {
  CCriticalSectionLocker guard(m_lock);
  return m_usedBytes;
}

size_t CMemPool::GetUsedCount() const {
  CCriticalSectionLocker guard(m_lock);
  return m_usedCount;
}

}  // namespace zo
