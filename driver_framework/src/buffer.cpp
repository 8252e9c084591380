// Buffers behind image layouts: sizing, alignment, locking and the three kinds of memory.
#include "driver_framework/buffer.h"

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

CPoolBuffer::CPoolBuffer(int32_t alignment) : CBuffer(alignment, 0) {}

CPoolBuffer::~CPoolBuffer() { ReleaseMemory(); }

void* CPoolBuffer::Allocate(size_t size, size_t& allocatedSize) {
  ReleaseMemory();
  allocatedSize = 0;
  if (size == 0) return nullptr;
  char* memory = new (std::nothrow) char[size];
  if (!memory) throw ENoBufferAvailable();
  allocatedSize = size;
  return memory;
}

void CPoolBuffer::Free(void* memory) { delete[] static_cast<char*>(memory); }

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
