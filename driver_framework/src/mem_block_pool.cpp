// Memory pool of equal blocks: a queue of free ids and one free bit per block.
#include "driver_framework/mem_block_pool.h"

#include <stdexcept>

#include "support/exceptions.h"
#include "support/string_utils.h"

namespace zo {

// Hands out equal blocks of one memory area that Assign sets up. A free block has its id in the
// queue and its bit set; AllocateBlock and FreeBlock change both together with the usage counters,
// under the pool's lock. Freed ids go to the back of the queue, so blocks are reused in the order
// they came back.
CMemBlockPool::~CMemBlockPool() = default;

void CMemBlockPool::AllocateBlock(uint32_t& id, size_t size, size_t& allocatedSize, void*& memory) {
  CCriticalSectionLocker guard(m_lock);
  // Checked first, so a request that no block could hold is reported as too large even when the
  // pool is empty.
  if (size > m_blockSize)
    throw EMaxBufferSizeExceeded(
        FormatString("Too much memory requested. Wanted: %zu, have: %zu", size, m_blockSize));
  if (m_freeIds.empty()) throw ENoBufferAvailable();
  const uint32_t candidate = m_freeIds.front();
  // Checked before the id leaves the queue: a refused request changes nothing.
  if (!m_isFree[candidate])
    throw EInternalMemBlock(
        FormatString("Internal buffer queue error. Current buffer %u is marked as 'in use'", candidate));
  m_freeIds.pop_front();
  m_isFree[candidate] = false;
  id = candidate;
  // The caller gets the full block size, not the size asked for.
  allocatedSize = m_blockSize;
  // The id is the block's index: with blocks of 4096 bytes, id 3 starts 12288 bytes after the
  // base.
  memory = m_base + static_cast<size_t>(candidate) * m_blockSize;
  m_usedBytes += m_blockSize;
  ++m_usedCount;
}

void CMemBlockPool::FreeBlock(uint32_t id) {
  CCriticalSectionLocker guard(m_lock);
  if (id >= m_isFree.size()) throw std::out_of_range("invalid vector<bool> subscript");
  // Freeing a block twice has no effect; a second queue entry would hand the same memory to two
  // users.
  if (m_isFree[id]) return;
  m_freeIds.push_back(id);
  m_isFree[id] = true;
  m_usedBytes -= m_blockSize;
  --m_usedCount;
}

bool CMemBlockPool::IsRequestTooLarge(size_t size) const {
  CCriticalSectionLocker guard(m_lock);
  return size > m_blockSize;
}

bool CMemBlockPool::HasFreeSpace() const {
  CCriticalSectionLocker guard(m_lock);
  return !m_freeIds.empty();
}

void CMemBlockPool::Assign(void* base, size_t totalSize, size_t blockSize) {
  CCriticalSectionLocker guard(m_lock);
  // Blocks in use point into the old area, and their ids would be counted against the new one.
  if (m_usedCount != 0)
    throw EInternalMemBlock(
        FormatString("Internal buffer queue error. %zu blocks are still in use", m_usedCount));
  // A remainder is left unused: 1000 bytes in blocks of 300 give 3 blocks. Block size 0 gives an
  // empty pool instead of a division by zero.
  const size_t count = blockSize ? totalSize / blockSize : 0;
  if (count > UINT32_MAX)
    throw EInternalMemBlock(FormatString("Internal buffer queue error. Too many blocks: %zu", count));
  m_base = static_cast<uint8_t*>(base);
  m_totalSize = totalSize;
  m_blockSize = blockSize;
  m_freeIds.clear();
  for (size_t i = 0; i < count; ++i) m_freeIds.push_back(static_cast<uint32_t>(i));
  m_isFree.assign(count, true);
  m_usedBytes = 0;
}

size_t CMemBlockPool::GetBlockSize() const {
  CCriticalSectionLocker guard(m_lock);
  return m_blockSize;
}

size_t CMemBlockPool::GetBlockCount() const {
  CCriticalSectionLocker guard(m_lock);
  return m_isFree.size();
}

}  // namespace zo
