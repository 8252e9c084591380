// Buffers behind image layouts: heap memory, pool blocks and application memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zo {

class CMemPool;

// Memory behind one image: the block, where the image data starts in it and how that start is
// aligned. Used by one thread at a time (the thread processing its request); not locked.
class CBuffer {
 public:
  CBuffer(int32_t alignment, size_t alignmentOffset);
  CBuffer(const CBuffer&) = delete;
  CBuffer& operator=(const CBuffer&) = delete;

  // Returns a block of at least size bytes and its real size; raises when none can be had.
  virtual void* Allocate(size_t size, size_t& allocatedSize) = 0;
  virtual void Free(void* memory) = 0;
  virtual ~CBuffer();
  virtual bool OwnsMemory() const;
  // 1: the buffer deletes itself when its last installation is released (see Unlock).
  virtual void SetDeletionMode(uint8_t mode);
  virtual bool IsFromVariableSizePool() const = 0;

  // Start of the image data: memory + data offset, moved up to the alignment; null without memory.
  // Raises std::invalid_argument for an alignment that is not a power of two.
  void* GetBufferPointer() const;
  // Makes the block hold size bytes of data behind the data offset, aligned; true when it
  // (re)allocated. A block never shrinks. Raises when no memory can be had (then none is held).
  bool EnsureSize(size_t size);
  void ReleaseMemory();
  // Releases one installation; true when the buffer deleted itself. A buffer nobody holds stays.
  bool Unlock();

  void Lock() { ++m_lockCount; }
  int32_t GetLockCount() const { return m_lockCount; }
  uint8_t GetDeletionMode() const { return m_deletionMode; }
  void* GetMemory() const { return m_memory; }
  size_t GetAllocatedSize() const { return m_allocatedSize; }
  size_t GetDataOffset() const { return m_dataOffset; }
  void SetDataOffset(size_t offset) { m_dataOffset = offset; }
  int32_t GetAlignment() const { return m_alignment; }
  size_t GetAlignmentOffset() const { return m_alignmentOffset; }

 protected:
  uint8_t m_deletionMode = 0;
  void* m_memory = nullptr;
  size_t m_allocatedSize = 0;
  size_t m_dataOffset = 0;
  int32_t m_alignment;
  size_t m_alignmentOffset;
  int32_t m_lockCount = 0;
};

// Heap blocks that the buffers of one memory manager gave back, kept mapped for the next buffer of a
// fitting size, so that a buffer deleted on unlock costs no page faults for the next frame.
// Thread-safe: buffers of different requests give and take on their own threads.
class CHeapBlockCache {
 public:
  CHeapBlockCache() = default;
  CHeapBlockCache(const CHeapBlockCache&) = delete;
  CHeapBlockCache& operator=(const CHeapBlockCache&) = delete;
  ~CHeapBlockCache();

  // A kept block of at least size bytes and at most twice that, with its real size; null when none.
  void* Take(size_t size, size_t& allocatedSize);
  // Takes ownership of a block a CPoolBuffer allocated with `size` bytes; keeps it, or frees it when
  // it would exceed the bounds.
  void Give(void* memory, size_t size);
  size_t GetKeptBytes() const;

  static constexpr size_t kMaxBlocks = 16;
  static constexpr size_t kMaxBytes = size_t(256) << 20;

 private:
  mutable std::mutex m_lock;  // guards m_blocks and m_bytes
  std::vector<std::pair<void*, size_t>> m_blocks;
  size_t m_bytes = 0;
};

// Heap memory; with a cache, freed blocks go back to it and new ones come from it first.
class CPoolBuffer : public CBuffer {
 public:
  explicit CPoolBuffer(int32_t alignment, std::shared_ptr<CHeapBlockCache> cache = nullptr);
  ~CPoolBuffer() override;
  void* Allocate(size_t size, size_t& allocatedSize) override;
  void Free(void* memory) override;
  bool IsFromVariableSizePool() const override { return false; }

 private:
  std::shared_ptr<CHeapBlockCache> m_cache;
  size_t m_blockSize = 0;  // of the block held, for the cache
};

// One block or region of a memory pool (not owned; it must outlive the buffer).
class CMemBlockBuffer : public CBuffer {
 public:
  CMemBlockBuffer(CMemPool* pool, int32_t alignment, size_t alignmentOffset, bool variableSize);
  ~CMemBlockBuffer() override;
  void* Allocate(size_t size, size_t& allocatedSize) override;
  void Free(void* memory) override;
  bool IsFromVariableSizePool() const override { return m_variableSize; }

  uint32_t GetBlockId() const { return m_blockId; }
  bool IsInUse() const { return m_inUse; }

 private:
  CMemPool* m_pool;
  uint32_t m_blockId = 0;
  bool m_inUse = false;
  bool m_variableSize;
};

// Memory the application supplies for one request; never freed here.
class CUserSuppliedBuffer : public CBuffer {
 public:
  CUserSuppliedBuffer(void* memory, size_t capacity);
  ~CUserSuppliedBuffer() override;
  // Raises zo::EMaxBufferSizeExceeded when size exceeds the capacity.
  void* Allocate(size_t size, size_t& allocatedSize) override;
  void Free(void* memory) override;
  bool OwnsMemory() const override { return false; }
  // Ignored: the application's memory is never deleted with the buffer.
  void SetDeletionMode(uint8_t mode) override;
  bool IsFromVariableSizePool() const override { return false; }

  size_t GetCapacity() const { return m_capacity; }

 private:
  void* m_userMemory;
  size_t m_capacity;
};

}  // namespace zo
