// Buffers behind image layouts: sizing, alignment, locking and the three kinds of memory.
#include "driver_framework/buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <stdexcept>

#include "driver_framework/mem_pool.h"
#include "support/exceptions.h"
#include "support/string_utils.h"

namespace zo {

namespace {

[[noreturn]] void RaiseTooMuchMemory(size_t wanted, size_t have) {
  throw EMaxBufferSizeExceeded(FormatString("Too much memory requested. Wanted: %zu, have: %zu", wanted, have));
}

// Blocks of this size and more (a frame, not a line) start on a large-page boundary and ask the
// system to back them with large pages where it offers them: a sweep over a frame then misses the
// address translation cache once per 2 MiB instead of once per 4 KiB page. They are mapped pages of
// their own, so that the advice comes before the first touch: a block from the C library's heap
// can reuse small pages that an earlier block had touched, and those stay small.
constexpr size_t kLargePage = size_t(2) << 20;
constexpr size_t kSmallPage = 4096;

size_t MappedLength(size_t size) { return (size + kSmallPage - 1) & ~(kSmallPage - 1); }

void* NewHeapBlock(size_t size) {
  if (size < kLargePage) return new (std::nothrow) char[size];
  const size_t length = MappedLength(size);
  if (length > SIZE_MAX - kLargePage) return nullptr;
  void* mapped = mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t start = (first + kLargePage - 1) & ~(kLargePage - 1);
  if (start > first) munmap(mapped, start - first);
  if (const size_t tail = first + kLargePage - start; tail > 0) munmap(reinterpret_cast<void*>(start + length), tail);
  void* memory = reinterpret_cast<void*>(start);
  // Advice only: without large pages the block works on small ones.
  madvise(memory, length, MADV_HUGEPAGE);
  return memory;
}

// Frees a block from NewHeapBlock of the same size.
void DeleteHeapBlock(void* memory, size_t size) {
  if (size < kLargePage)
    delete[] static_cast<char*>(memory);
  else
    munmap(memory, MappedLength(size));
}

}  // namespace

// CBuffer ---------------------------------------------------------------------------------------

CBuffer::CBuffer(int32_t alignment, size_t alignmentOffset)
    : m_alignment(alignment), m_alignmentOffset(alignmentOffset) {}

CBuffer::~CBuffer() = default;

bool CBuffer::OwnsMemory() const { return true; }

void CBuffer::SetDeletionMode(uint8_t mode) { m_deletionMode = mode; }

void* CBuffer::GetBufferPointer() const {
  if (!m_memory) return nullptr;
  const uintptr_t p = reinterpret_cast<uintptr_t>(m_memory) + m_dataOffset;
  if (m_alignment == 0) return reinterpret_cast<void*>(p);
  const uintptr_t a = static_cast<uint32_t>(m_alignment);
  if (m_alignment < 0 || (a & (a - 1)) != 0) throw std::invalid_argument("align: Invalid alignment");
  const uintptr_t base = m_alignmentOffset;
  return reinterpret_cast<void*>(base + ((p - base + a - 1) & ~(a - 1)));
}

bool CBuffer::EnsureSize(size_t size) {
  const size_t slack = m_alignment > 0 ? static_cast<size_t>(m_alignment) - 1 : 0;
  if (size > SIZE_MAX - m_dataOffset - slack) RaiseTooMuchMemory(size, m_allocatedSize);
  const size_t need = m_dataOffset + size + slack;
  if (need <= m_allocatedSize) return false;
  ReleaseMemory();
  size_t allocated = 0;
  void* memory = Allocate(need, allocated);
  m_memory = memory;
  m_allocatedSize = allocated;
  return true;
}

void CBuffer::ReleaseMemory() {
  void* memory = m_memory;
  m_memory = nullptr;
  m_allocatedSize = 0;
  if (memory) Free(memory);
}

bool CBuffer::Unlock() {
  if (m_lockCount <= 0) return false;
  --m_lockCount;
  if (m_deletionMode != 1 || m_lockCount != 0) return false;
  delete this;
  return true;
}

// CPoolBuffer -----------------------------------------------------------------------------------

CHeapBlockCache::~CHeapBlockCache() {
  for (auto& [memory, size] : m_blocks) DeleteHeapBlock(memory, size);
}

void* CHeapBlockCache::Take(size_t size, size_t& allocatedSize) {
  std::lock_guard<std::mutex> guard(m_lock);
  // The most recently given block first: its pages are the likeliest to be in the cache.
  for (size_t i = m_blocks.size(); i-- > 0;) {
    const auto [memory, blockSize] = m_blocks[i];
    if (blockSize < size || blockSize / 2 > size) continue;
    m_blocks.erase(m_blocks.begin() + std::ptrdiff_t(i));
    m_bytes -= blockSize;
    allocatedSize = blockSize;
    return memory;
  }
  return nullptr;
}

void CHeapBlockCache::Give(void* memory, size_t size) {
  if (!memory) return;
  std::vector<std::pair<void*, size_t>> dropped;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (size > kMaxBytes) {
      dropped.emplace_back(memory, size);
    } else {
      // The oldest blocks make room: they are the likeliest to be of a size no longer used.
      while (!m_blocks.empty() && (m_blocks.size() >= kMaxBlocks || m_bytes + size > kMaxBytes)) {
        dropped.push_back(m_blocks.front());
        m_bytes -= m_blocks.front().second;
        m_blocks.erase(m_blocks.begin());
      }
      m_blocks.emplace_back(memory, size);
      m_bytes += size;
    }
  }
  for (const auto& [block, blockSize] : dropped) DeleteHeapBlock(block, blockSize);
}

size_t CHeapBlockCache::GetKeptBytes() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_bytes;
}

CPoolBuffer::CPoolBuffer(int32_t alignment, std::shared_ptr<CHeapBlockCache> cache)
    : CBuffer(alignment, 0), m_cache(std::move(cache)) {}

CPoolBuffer::~CPoolBuffer() { ReleaseMemory(); }

void* CPoolBuffer::Allocate(size_t size, size_t& allocatedSize) {
  ReleaseMemory();
  allocatedSize = 0;
  if (size == 0) return nullptr;
  if (m_cache) {
    if (void* kept = m_cache->Take(size, allocatedSize)) {
      m_blockSize = allocatedSize;
      return kept;
    }
  }
  void* memory = NewHeapBlock(size);
  if (!memory) throw ENoBufferAvailable();
  allocatedSize = size;
  m_blockSize = size;
  return memory;
}

void CPoolBuffer::Free(void* memory) {
  if (m_cache) {
    m_cache->Give(memory, m_blockSize);
  } else {
    DeleteHeapBlock(memory, m_blockSize);
  }
}

// CMemBlockBuffer -------------------------------------------------------------------------------

CMemBlockBuffer::CMemBlockBuffer(CMemPool* pool, int32_t alignment, size_t alignmentOffset, bool variableSize)
    : CBuffer(alignment, alignmentOffset), m_pool(pool), m_variableSize(variableSize) {}

CMemBlockBuffer::~CMemBlockBuffer() {
  ReleaseMemory();
  Free(nullptr);
}

void* CMemBlockBuffer::Allocate(size_t size, size_t& allocatedSize) {
  // Give back a block still held, so that a second allocation cannot strand it in the pool.
  ReleaseMemory();
  Free(nullptr);
  void* memory = nullptr;
  m_pool->AllocateBlock(m_blockId, size, allocatedSize, memory);
  m_inUse = true;
  return memory;
}

void CMemBlockBuffer::Free(void* /*memory*/) {
  if (!m_inUse) return;
  m_inUse = false;
  m_pool->FreeBlock(m_blockId);
}

// CUserSuppliedBuffer ---------------------------------------------------------------------------

CUserSuppliedBuffer::CUserSuppliedBuffer(void* memory, size_t capacity)
    : CBuffer(0, 0), m_userMemory(memory), m_capacity(capacity) {}

CUserSuppliedBuffer::~CUserSuppliedBuffer() { ReleaseMemory(); }

void* CUserSuppliedBuffer::Allocate(size_t size, size_t& allocatedSize) {
  if (size > m_capacity) RaiseTooMuchMemory(size, m_capacity);
  allocatedSize = size;
  return m_userMemory;
}

void CUserSuppliedBuffer::Free(void* /*memory*/) {}

void CUserSuppliedBuffer::SetDeletionMode(uint8_t /*mode*/) {}

}  // namespace zo
