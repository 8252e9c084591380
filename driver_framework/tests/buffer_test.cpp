// Tests of buffers: data address and alignment, sizing, the three kinds of memory, and locking.
#include "driver_framework/buffer.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver_framework/image_layout.h"
#include "driver_framework/mem_block_pool.h"
#include "skip_policy.h"
#include "support/exceptions.h"

// A failed allocation must come back as null here, not end the test program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Hands out a fixed address that is never touched, and records what was asked.
class FakeBuffer : public zo::CBuffer {
 public:
  FakeBuffer(int32_t alignment, size_t alignmentOffset, uintptr_t address, int* deletions = nullptr)
      : CBuffer(alignment, alignmentOffset), m_address(address), m_deletions(deletions) {}
  ~FakeBuffer() override {
    ReleaseMemory();
    if (m_deletions) ++*m_deletions;
  }
  void* Allocate(size_t size, size_t& allocatedSize) override {
    requests.push_back(size);
    allocatedSize = size;
    return reinterpret_cast<void*>(m_address);
  }
  void Free(void*) override { ++frees; }
  bool IsFromVariableSizePool() const override { return false; }

  std::vector<size_t> requests;
  int frees = 0;

 private:
  uintptr_t m_address;
  int* m_deletions;
};

uintptr_t DataAddress(const zo::CBuffer& buffer) { return reinterpret_cast<uintptr_t>(buffer.GetBufferPointer()); }

TEST(Buffer, DataAddressMovesUpToTheAlignment) {
  struct Case {
    int32_t alignment;
    size_t alignmentOffset;
    uintptr_t memory;
    size_t dataOffset;
    uintptr_t expected;
  };
  const Case cases[] = {
      {0, 0, 0x1000, 1, 0x1001},   {64, 0, 0x1000, 1, 0x1040}, {64, 0, 0x1000, 0, 0x1000},
      {64, 8, 0x1000, 9, 0x1048}, {64, 8, 0x1048, 0, 0x1048}, {1, 0, 0x1003, 2, 0x1005},
  };
  for (const Case& c : cases) {
    FakeBuffer buffer(c.alignment, c.alignmentOffset, c.memory);
    buffer.SetDataOffset(c.dataOffset);
    buffer.EnsureSize(1);
    EXPECT_EQ(DataAddress(buffer), c.expected) << "alignment " << c.alignment << " offset " << c.alignmentOffset;
  }
}

TEST(Buffer, AlignmentThatIsNoPowerOfTwoFailsAtFirstAccess) {
  for (int32_t alignment : {48, 3, -64}) {
    FakeBuffer buffer(alignment, 0, 0x1000);
    buffer.EnsureSize(1);
    try {
      buffer.GetBufferPointer();
      FAIL() << "alignment " << alignment << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "align: Invalid alignment");
    }
  }
}

TEST(Buffer, EnsureSizeAllocatesRoomForOffsetAndAlignmentAndNeverShrinks) {
  FakeBuffer buffer(64, 0, 0x1000);
  buffer.SetDataOffset(16);
  EXPECT_TRUE(buffer.EnsureSize(100));
  EXPECT_FALSE(buffer.EnsureSize(100));
  EXPECT_FALSE(buffer.EnsureSize(10));
  EXPECT_TRUE(buffer.EnsureSize(200));
  EXPECT_EQ(buffer.requests, (std::vector<size_t>{179, 279}));
  EXPECT_EQ(buffer.frees, 1);
  EXPECT_EQ(buffer.GetAllocatedSize(), 279u);
  buffer.ReleaseMemory();
  EXPECT_EQ(buffer.GetMemory(), nullptr);
  EXPECT_EQ(buffer.GetAllocatedSize(), 0u);
  EXPECT_EQ(buffer.GetBufferPointer(), nullptr);
}

TEST(Buffer, HeapBufferHoldsAlignedWritableData) {
  zo::CPoolBuffer buffer(64);
  buffer.SetDataOffset(3);
  EXPECT_TRUE(buffer.EnsureSize(1000));
  auto* data = static_cast<uint8_t*>(buffer.GetBufferPointer());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 64, 0u);
  for (int i = 0; i < 1000; ++i) data[i] = static_cast<uint8_t>(i);
  EXPECT_TRUE(buffer.OwnsMemory());
  EXPECT_FALSE(buffer.IsFromVariableSizePool());
}

TEST(Buffer, FailedHeapAllocationIsAnErrorAndLeavesNoMemory) {
  zo::CPoolBuffer buffer(0);
  buffer.EnsureSize(100);
  try {
    buffer.EnsureSize(SIZE_MAX / 2);
    FAIL() << "no error";
  } catch (const zo::ENoBufferAvailable& e) {
    EXPECT_EQ(e.code(), -4050);
  }
  EXPECT_EQ(buffer.GetMemory(), nullptr);
  EXPECT_EQ(buffer.GetAllocatedSize(), 0u);
  // Offset and size that overflow the address range are refused without an allocation.
  buffer.SetDataOffset(16);
  EXPECT_THROW(buffer.EnsureSize(SIZE_MAX - 8), zo::EMaxBufferSizeExceeded);
  // The buffer is still usable.
  EXPECT_TRUE(buffer.EnsureSize(10));
  EXPECT_NE(buffer.GetBufferPointer(), nullptr);
}

namespace {

// Kilobytes of large pages in the mapping that holds p (-1 where /proc says nothing of it).
long LargePageKiB(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t begin = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &begin, &end) == 2) {
      inside = begin <= at && at < end;
    } else if (inside && line.rfind("AnonHugePages:", 0) == 0) {
      return std::stol(line.substr(14));
    }
  }
  return -1;
}

void* volatile g_sink;

}  // namespace

// A frame-sized block gets large pages even where the C library's heap holds free memory that an
// earlier block touched on small pages (a freed large block raises the library's mapping threshold,
// so the next blocks of that size come from its heap).
TEST(Buffer, FrameSizedBlocksGetLargePagesAfterTheHeapHeldOthers) {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(mode, modes);
  if (modes.empty() || modes.find("[never]") != std::string::npos)
    ZO_SKIP_MISSING() << "no large pages here (/sys/kernel/mm/transparent_hugepage/enabled: " << modes << ")";
  constexpr size_t kMiB = size_t(1) << 20;
  for (const size_t size : {16 * kMiB, 15 * kMiB}) {
    g_sink = std::malloc(size);
    std::memset(g_sink, 1, size);
    std::free(g_sink);
  }
  zo::CPoolBuffer buffer(0);
  buffer.EnsureSize(14 * kMiB);
  auto* data = static_cast<uint8_t*>(buffer.GetBufferPointer());
  std::memset(data, 2, 14 * kMiB);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % (2 * kMiB), 0u);
  EXPECT_GE(LargePageKiB(data), 2048);
}

// Blocks of a frame's size and small ones go back to the cache, are taken again by the next
// buffer, and are freed by the cache as they were allocated.
TEST(Buffer, FrameAndLineSizedBlocksAreKeptAndReused) {
  for (const size_t size : {size_t(1000), size_t(5) << 20}) {
    auto cache = std::make_shared<zo::CHeapBlockCache>();
    void* first = nullptr;
    {
      zo::CPoolBuffer buffer(0, cache);
      buffer.EnsureSize(size);
      first = buffer.GetMemory();
      auto* data = static_cast<uint8_t*>(buffer.GetBufferPointer());
      for (size_t i = 0; i < size; i += 4096) data[i] = 1;
      data[size - 1] = 1;
    }
    EXPECT_GE(cache->GetKeptBytes(), size) << size;
    zo::CPoolBuffer again(0, cache);
    again.EnsureSize(size);
    EXPECT_EQ(again.GetMemory(), first) << size;
    EXPECT_EQ(cache->GetKeptBytes(), 0u) << size;
    // One without the cache frees its block itself.
    zo::CPoolBuffer alone(0);
    alone.EnsureSize(size);
    static_cast<uint8_t*>(alone.GetBufferPointer())[size - 1] = 2;
  }
}

TEST(Buffer, UserBufferIsSizedWithinItsCapacityOnly) {
  std::vector<uint8_t> memory(1000);
  zo::CUserSuppliedBuffer buffer(memory.data(), memory.size());
  EXPECT_FALSE(buffer.OwnsMemory());
  EXPECT_TRUE(buffer.EnsureSize(1000));
  EXPECT_EQ(buffer.GetAllocatedSize(), 1000u);
  EXPECT_EQ(buffer.GetBufferPointer(), memory.data());
  try {
    buffer.EnsureSize(1001);
    FAIL() << "no error";
  } catch (const zo::EMaxBufferSizeExceeded& e) {
    EXPECT_EQ(e.code(), -4052);
    EXPECT_EQ(e.message(), "Too much memory requested. Wanted: 1001, have: 1000");
  }
  EXPECT_EQ(buffer.GetMemory(), nullptr);
  EXPECT_EQ(buffer.GetAllocatedSize(), 0u);
  buffer.SetDeletionMode(1);
  EXPECT_EQ(buffer.GetDeletionMode(), 0);
}

TEST(Buffer, UnlockDeletesOnlyAHeldBufferInDeletionModeOne) {
  struct Case {
    uint8_t mode;
    int locks;
    std::vector<bool> results;  // of successive unlocks
    int deletions;
  };
  const Case cases[] = {
      {0, 1, {false, false}, 0},
      {1, 1, {true}, 1},
      {1, 2, {false, true}, 1},
      {1, 0, {false, false}, 0},  // nobody holds it: it stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " locks " << c.locks);
    int deletions = 0;
    auto* buffer = new FakeBuffer(0, 0, 0x1000, &deletions);
    buffer->SetDeletionMode(c.mode);
    for (int i = 0; i < c.locks; ++i) buffer->Lock();
    bool deleted = false;
    for (bool expected : c.results) {
      deleted = buffer->Unlock();
      EXPECT_EQ(deleted, expected);
    }
    EXPECT_EQ(deletions, c.deletions);
    if (!deleted) {
      EXPECT_EQ(buffer->GetLockCount(), 0);
      delete buffer;
    }
  }
}

TEST(Buffer, UserBufferIsNeverDeletedByUnlock) {
  std::vector<uint8_t> memory(16);
  zo::CUserSuppliedBuffer buffer(memory.data(), memory.size());
  buffer.SetDeletionMode(1);
  buffer.Lock();
  EXPECT_FALSE(buffer.Unlock());
}

TEST(ImageLayout, ReleaseBufferForgetsABufferThatDeletedItself) {
  int deletions = 0;
  zo::CImageLayout layout;
  EXPECT_FALSE(layout.ReleaseBuffer());

  layout.AttachBuffer(std::make_unique<FakeBuffer>(0, 0, 0x1000, &deletions));
  layout.GetBuffer()->SetDeletionMode(1);
  EXPECT_FALSE(layout.ReleaseBuffer());  // not locked: nothing to undo
  EXPECT_NE(layout.GetBuffer(), nullptr);
  layout.GetBuffer()->Lock();
  EXPECT_TRUE(layout.ReleaseBuffer());
  EXPECT_EQ(layout.GetBuffer(), nullptr);
  EXPECT_EQ(deletions, 1);

  layout.AttachBuffer(std::make_unique<FakeBuffer>(0, 0, 0x1000, &deletions));
  layout.GetBuffer()->Lock();
  EXPECT_FALSE(layout.ReleaseBuffer());  // mode 0 keeps it
  std::unique_ptr<zo::CBuffer> detached = layout.DetachBuffer();
  EXPECT_NE(detached, nullptr);
  EXPECT_EQ(layout.GetBuffer(), nullptr);
  EXPECT_EQ(deletions, 1);
  detached.reset();
  EXPECT_EQ(deletions, 2);

  // The layout deletes its buffer whatever the lock count.
  {
    zo::CImageLayout owner;
    owner.AttachBuffer(std::make_unique<FakeBuffer>(0, 0, 0x1000, &deletions));
    owner.GetBuffer()->Lock();
  }
  EXPECT_EQ(deletions, 3);
}

TEST(Buffer, PoolBlockIsReturnedWhenItsBufferIsResizedOrDeleted) {
  std::vector<uint8_t> memory(4000);
  zo::CMemBlockPool pool;
  pool.Assign(memory.data(), memory.size(), 1000);
  {
    zo::CMemBlockBuffer buffer(&pool, 0, 0, false);
    EXPECT_TRUE(buffer.EnsureSize(500));
    EXPECT_TRUE(buffer.IsInUse());
    EXPECT_EQ(buffer.GetAllocatedSize(), 1000u);
    EXPECT_EQ(buffer.GetBufferPointer(), memory.data());
    EXPECT_EQ(pool.GetUsedCount(), 1u);
    // A request larger than a block is refused, and the block held before goes back.
    EXPECT_THROW(buffer.EnsureSize(1001), zo::EMaxBufferSizeExceeded);
    EXPECT_FALSE(buffer.IsInUse());
    EXPECT_EQ(pool.GetUsedCount(), 0u);
    EXPECT_TRUE(buffer.EnsureSize(800));
    // A direct second allocation gives back the block held before.
    size_t allocated = 0;
    buffer.Allocate(100, allocated);
    EXPECT_EQ(pool.GetUsedCount(), 1u);
  }
  EXPECT_EQ(pool.GetUsedCount(), 0u);
  EXPECT_EQ(pool.GetUsedBytes(), 0u);
}

}  // namespace
