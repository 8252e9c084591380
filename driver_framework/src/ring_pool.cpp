// Memory pool used as a ring: regions placed one after another and returned in order.
#include "driver_framework/ring_pool.h"

#include "support/exceptions.h"
#include "support/string_utils.h"

namespace zo {

CRingPool::~CRingPool() = default;

// Where a region of size bytes would go, worked out on copies so a refusal changes nothing.
CRingPool::Placement CRingPool::Place(size_t size) const {
  Placement p{m_writeOffset, 0, m_readOffset, m_wrapCount, true};
  if (size >= m_totalSize - p.start) {
    // A region reaching the end goes to the front of the ring.
    if (m_regions.empty())
      p.readOffset = 0;
    else
      ++p.wrapCount;
    p.start = 0;
    p.end = size;
  } else {
    p.end = p.start + size;
  }
  if (p.wrapCount != 0) p.fits = p.wrapCount == 1 && p.end <= p.readOffset;
  return p;
}

void CRingPool::AllocateBlock(uint32_t& id, size_t size, size_t& allocatedSize, void*& memory) {
  CCriticalSectionLocker guard(m_lock);
  const Placement p = Place(size);
  if (!p.fits) throw ENoBufferAvailable();
  if (size > m_totalSize - m_usedBytes)
    throw EInternalMemBlock(FormatString("Internal buffer queue error. Current amount of memory used: %zu, "
                                         "requested block size: %zu, total memory pool size: %zu",
                                         m_usedBytes, size, m_totalSize));
  id = m_nextId++;
  memory = m_base + p.start;
  allocatedSize = size;
  m_readOffset = p.readOffset;
  m_wrapCount = p.wrapCount;
  m_regions.push_back(Region{id, p.start, size});
  m_usedBytes += size;
  m_writeOffset = p.end;
  m_usedCount = m_regions.size();
  m_lastSize = size;
}

void CRingPool::FreeBlock(uint32_t id) {
  CCriticalSectionLocker guard(m_lock);
  if (m_regions.empty() || m_regions.front().id != id) return;
  const Region oldest = m_regions.front();
  m_regions.pop_front();
  m_usedBytes -= oldest.size;
  m_readOffset = oldest.start + oldest.size;
  if (m_readOffset <= m_writeOffset) m_wrapCount = 0;
  m_usedCount = m_regions.size();
}

bool CRingPool::IsRequestTooLarge(size_t size) const {
  CCriticalSectionLocker guard(m_lock);
  return size > m_totalSize;
}

bool CRingPool::HasFreeSpace() const {
  CCriticalSectionLocker guard(m_lock);
  return Place(m_lastSize).fits;
}

void CRingPool::Assign(void* base, size_t totalSize) {
  CCriticalSectionLocker guard(m_lock);
  if (!m_regions.empty())
    throw EInternalMemBlock(
        FormatString("Internal buffer queue error. %zu regions are still in use", m_regions.size()));
  m_base = static_cast<uint8_t*>(base);
  m_totalSize = totalSize;
  m_writeOffset = 0;
  m_readOffset = 0;
  m_wrapCount = 0;
  m_lastSize = 0;
  m_usedBytes = 0;
  m_usedCount = 0;
}

}  // namespace zo
