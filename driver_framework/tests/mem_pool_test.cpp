// Tests of the block pool, the ring pool and the memory manager.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "driver_framework/mem_block_pool.h"
#include "driver_framework/mem_mgr.h"
#include "driver_framework/ring_pool.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace {

// Checks two pools that hand out parts of a memory area owned by the caller, one in fixed blocks
// and one as regions in a ring, and the manager that creates buffers on the selected pool. Take()
// wraps AllocateBlock() and lets its exceptions through, so a test can compare id, granted size
// and address with the start of its memory. The tests follow the used bytes and counts through
// grants, releases and refusals. For pool buffers the manager needs a pool selected first, and it
// copies that pool's usage into a property list on request.
struct Grant {
  uint32_t id;
  size_t size;
  uint8_t* address;
};

Grant Take(zo::CMemPool& pool, size_t size) {
  Grant g{0, 0, nullptr};
  void* memory = nullptr;
  pool.AllocateBlock(g.id, size, g.size, memory);
  g.address = static_cast<uint8_t*>(memory);
  return g;
}

class BlockPool : public ::testing::Test {
 protected:
  // Cuts 4000 bytes into four blocks of 1000 with the ids 0 to 3.
  void SetUp() override { pool.Assign(memory.data(), memory.size(), 1000); }
  // Declared before the pool, so the pool is destroyed while its memory still exists.
  std::vector<uint8_t> memory = std::vector<uint8_t>(4000);
  uint8_t* base() { return memory.data(); }
  zo::CMemBlockPool pool;
};

TEST_F(BlockPool, HandsOutEveryBlockOnceAndReusesFreedIdsInOrder) {
  for (uint32_t i = 0; i < 4; ++i) {
    // Requests of 10 to 13 bytes get a full block each, so the pool counts 4 x 1000 used bytes and
    // not 46.
    const Grant g = Take(pool, 10 + i);
    EXPECT_EQ(g.id, i);
    EXPECT_EQ(g.address, base() + 1000 * i);
    EXPECT_EQ(g.size, 1000u);
  }
  EXPECT_EQ(pool.GetUsedBytes(), 4000u);
  EXPECT_EQ(pool.GetUsedCount(), 4u);
  EXPECT_FALSE(pool.HasFreeSpace());
  try {
    Take(pool, 1);
    FAIL() << "fifth block handed out";
  } catch (const zo::ENoBufferAvailable& e) {
    EXPECT_EQ(e.code(), -4050);
    EXPECT_EQ(e.message(), "No Buffer Available");
  }
  // Freed ids queue up in the order of their release: 2 went back first, so it is handed out
  // before 0.
  pool.FreeBlock(2);
  pool.FreeBlock(0);
  EXPECT_TRUE(pool.HasFreeSpace());
  EXPECT_EQ(Take(pool, 1).id, 2u);
  EXPECT_EQ(Take(pool, 1).id, 0u);
  EXPECT_EQ(pool.GetUsedCount(), 4u);
}

TEST_F(BlockPool, RefusedRequestsChangeNothing) {
  try {
    Take(pool, 1001);
    FAIL() << "oversized block handed out";
  } catch (const zo::EMaxBufferSizeExceeded& e) {
    EXPECT_EQ(e.code(), -4052);
    EXPECT_EQ(e.message(), "Too much memory requested. Wanted: 1001, have: 1000");
  }
  EXPECT_TRUE(pool.IsRequestTooLarge(1001));
  EXPECT_FALSE(pool.IsRequestTooLarge(1000));
  EXPECT_EQ(pool.GetUsedCount(), 0u);
  // The oversized request took nothing from the queue, so the first id is still 0.
  EXPECT_EQ(Take(pool, 1000).id, 0u);

  // A second release of a block and a release of an unknown id change nothing either.
  pool.FreeBlock(0);
  pool.FreeBlock(0);
  EXPECT_EQ(pool.GetUsedBytes(), 0u);
  EXPECT_THROW(pool.FreeBlock(4), std::out_of_range);
  // After block 0 came back the queue reads 1, 2, 3, 0, which is (i + 1) % 4. Had the second
  // release queued 0 again, a block could later be out twice.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Take(pool, 1).id, (i + 1) % 4);
  // With all four blocks out, a second Assign() throws and the count stays 4 instead of becoming
  // 4000 / 500 = 8.
  EXPECT_THROW(pool.Assign(base(), 4000, 500), zo::EInternalMemBlock);
  EXPECT_EQ(pool.GetBlockCount(), 4u);
}

TEST(BlockPoolEmpty, HasNothingToHandOut) {
  zo::CMemBlockPool pool;
  // The size is checked before availability. Zero bytes fit the block size of 0 and fail for want
  // of a block, while one byte is already too large.
  EXPECT_THROW(Take(pool, 0), zo::ENoBufferAvailable);
  EXPECT_THROW(Take(pool, 1), zo::EMaxBufferSizeExceeded);
  EXPECT_FALSE(pool.HasFreeSpace());
  EXPECT_FALSE(pool.SupportsVariableBlockSize());
}

class RingPool : public ::testing::Test {
 protected:
  void SetUp() override { pool.Assign(memory.data(), memory.size()); }
  size_t OffsetOf(const Grant& g) const { return static_cast<size_t>(g.address - memory.data()); }
  std::vector<uint8_t> memory = std::vector<uint8_t>(1000);
  zo::CRingPool pool;
};

TEST_F(RingPool, PlacesRegionsInOrderAndWrapsInFrontOfTheOldest) {
  const Grant a = Take(pool, 400);
  const Grant b = Take(pool, 400);
  EXPECT_EQ(OffsetOf(a), 0u);
  EXPECT_EQ(OffsetOf(b), 400u);
  EXPECT_EQ(a.size, 400u);
  EXPECT_EQ(b.id, a.id + 1);
  // The last 200 bytes are unused, but they cannot hold another region of 400, and the front is
  // still occupied.
  EXPECT_FALSE(pool.HasFreeSpace());
  EXPECT_THROW(Take(pool, 400), zo::ENoBufferAvailable);

  pool.FreeBlock(a.id);
  EXPECT_TRUE(pool.HasFreeSpace());
  const Grant c = Take(pool, 400);
  EXPECT_EQ(OffsetOf(c), 0u);
  EXPECT_EQ(pool.GetUsedBytes(), 800u);
  EXPECT_EQ(pool.GetUsedCount(), 2u);
  // Another 400 would overlap the oldest region.
  EXPECT_FALSE(pool.HasFreeSpace());
}

TEST_F(RingPool, RegionEndingAtTheEndGoesToTheFront) {
  const Grant a = Take(pool, 600);
  const Grant b = Take(pool, 200);
  pool.FreeBlock(a.id);
  const Grant c = Take(pool, 200);  // 800 + 200 would end exactly at the end
  EXPECT_EQ(OffsetOf(c), 0u);
  // The older region goes back first, because the ring takes regions back in the order it gave
  // them out.
  pool.FreeBlock(b.id);
  pool.FreeBlock(c.id);
  // Nothing out: both offsets restart at 0 without counting a wrap.
  const Grant d = Take(pool, 800);
  EXPECT_EQ(OffsetOf(d), 0u);
  // Behind the 800 bytes, 200 more would end exactly at 1000, which is refused here, and the front
  // is occupied. A region of 199 ends at 999 and fits.
  EXPECT_THROW(Take(pool, 200), zo::ENoBufferAvailable);
  const Grant e = Take(pool, 199);
  EXPECT_EQ(OffsetOf(e), 800u);
}

TEST_F(RingPool, RegionsComeBackOnlyInOrder) {
  const Grant a = Take(pool, 300);
  const Grant b = Take(pool, 300);
  // Neither the newer region nor an unknown id is accepted, and unlike the block pool the ring
  // ignores them without throwing. The early release is not remembered either: b has to be freed
  // again once a is back.
  pool.FreeBlock(b.id);
  pool.FreeBlock(a.id + 100);
  EXPECT_EQ(pool.GetUsedBytes(), 600u);
  EXPECT_EQ(pool.GetUsedCount(), 2u);
  pool.FreeBlock(a.id);
  pool.FreeBlock(b.id);
  EXPECT_EQ(pool.GetUsedBytes(), 0u);
  EXPECT_EQ(pool.GetUsedCount(), 0u);
}

TEST_F(RingPool, RefusedRegionLeavesTheRingAsItWas) {
  // Bytes 0 to 799 are taken, which leaves 200 at the end: too few for 300, enough for 100.
  const Grant a = Take(pool, 400);
  Take(pool, 400);
  // Would wrap in front of the oldest region, which is still out.
  EXPECT_THROW(Take(pool, 300), zo::ENoBufferAvailable);
  // The space behind the newest region is still there.
  const Grant c = Take(pool, 100);
  EXPECT_EQ(OffsetOf(c), 800u);
  EXPECT_EQ(c.id, a.id + 2);  // the refusal used no id
  EXPECT_EQ(pool.GetUsedBytes(), 900u);
}

TEST(RingPoolEmpty, PoolWithoutMemoryRefusesEveryRegion) {
  zo::CRingPool pool;
  // Missing memory raises a different exception from a full ring, whereas a region of zero bytes
  // is granted even here.
  EXPECT_THROW(Take(pool, 5), zo::EInternalMemBlock);
  EXPECT_EQ(Take(pool, 0).size, 0u);
  EXPECT_TRUE(pool.SupportsVariableBlockSize());
  EXPECT_TRUE(pool.IsRequestTooLarge(1));
}

TEST(MemMGR, CreatesTheBufferOfTheMemoryMode) {
  std::vector<uint8_t> memory(4000);
  zo::CMemMGR mgr(nullptr);
  EXPECT_TRUE(mgr.SetAlignment(zo::kMemoryModeHeap, 128));
  EXPECT_TRUE(mgr.SetAlignment(zo::kMemoryModePool, 16));
  // Alignment is kept per memory mode, and a mode other than heap and pool is refused.
  EXPECT_FALSE(mgr.SetAlignment(2, 8));

  std::unique_ptr<zo::CBuffer> heap = mgr.CreateBuffer(zo::kMemoryModeHeap);
  ASSERT_NE(dynamic_cast<zo::CPoolBuffer*>(heap.get()), nullptr);
  EXPECT_EQ(heap->GetAlignment(), 128);
  // Pool mode gives a null pointer as long as no pool is selected, so callers have to check the
  // result. Unknown and negative modes end the same way.
  EXPECT_EQ(mgr.CreateBuffer(zo::kMemoryModePool), nullptr);
  EXPECT_EQ(mgr.CreateBuffer(2), nullptr);
  EXPECT_EQ(mgr.CreateBuffer(-1), nullptr);

  mgr.GetBlockPool().Assign(memory.data(), memory.size(), 1000);
  mgr.SelectPool(&mgr.GetBlockPool());
  std::unique_ptr<zo::CBuffer> block = mgr.CreateBuffer(zo::kMemoryModePool);
  ASSERT_NE(dynamic_cast<zo::CMemBlockBuffer*>(block.get()), nullptr);
  EXPECT_EQ(block->GetAlignment(), 16);
  EXPECT_FALSE(block->IsFromVariableSizePool());
  // After this call the buffer holds one block, which its destruction returns to the pool.
  block->EnsureSize(100);
  EXPECT_EQ(mgr.GetBlockPool().GetUsedCount(), 1u);
  block.reset();
  EXPECT_EQ(mgr.GetBlockPool().GetUsedCount(), 0u);

  mgr.SelectPool(&mgr.GetRingPool());
  // The flag follows the pool that is selected when the buffer is created.
  EXPECT_TRUE(mgr.CreateBuffer(zo::kMemoryModePool)->IsFromVariableSizePool());
}

// Entries 3 and 4 of the statistics list, given by its own handle or as a list component.
TEST(MemMGR, PublishesTheSelectedPoolsUsage) {
  HLIST parent = 0;
  HLIST list = 0;
  ASSERT_EQ(zoPropListCreate(&parent, "MemMGRTestDriver", 1, 0, 0), 0);
  ASSERT_EQ(zoPropListCreate(&list, "MemMGRTestStatistics", 5, 0, 0), 0);
  HOBJ position = 0;
  // Three placeholders fill positions 0 to 2, so that the two counters land on 3 and 4, where the
  // manager writes them.
  for (const char* name : {"P0", "P1", "P2", "UsedBytes", "UsedCount"}) {
    // The register call takes the position by address, so it gets a copy and cannot disturb the
    // loop counter.
    HOBJ slot = position++;
    ASSERT_EQ(zoPropListRegisterProp(list, name, vtInt, 1, cfReadAccess | cfWriteAccess, "", &slot, 0), 0);
  }
  HOBJ component = OBJMODEL_REGISTER_APPEND;
  ASSERT_EQ(zoPropListRegisterList(parent, list, &component, 0), 0);
  const zo::ComponentRef usedBytes(zo::ComponentRef(list).listEntry(3));
  const zo::ComponentRef usedCount(zo::ComponentRef(list).listEntry(4));

  std::vector<uint8_t> memory(4000);
  zo::CMemMGR mgr(nullptr);
  mgr.UpdateStatistics();  // neither list nor pool: nothing happens
  mgr.SetStatisticsList(list);
  // There is a list now but still no pool, so the entry keeps its 0.
  mgr.UpdateStatistics();
  EXPECT_EQ(usedBytes.readI(), 0);

  mgr.GetBlockPool().Assign(memory.data(), memory.size(), 1000);
  mgr.SelectPool(&mgr.GetBlockPool());
  std::unique_ptr<zo::CBuffer> a = mgr.CreateBuffer(zo::kMemoryModePool);
  std::unique_ptr<zo::CBuffer> b = mgr.CreateBuffer(zo::kMemoryModePool);
  a->EnsureSize(10);
  b->EnsureSize(10);
  mgr.UpdateStatistics();
  // Two buffers of 10 bytes count as two whole blocks.
  EXPECT_EQ(usedBytes.readI(), 2000);
  EXPECT_EQ(usedCount.readI(), 2);

  b.reset();
  // Switches from the list's own handle to its component in the parent. The same two entries must
  // now show the one remaining block.
  mgr.SetStatisticsList(component);
  mgr.UpdateStatistics();
  EXPECT_EQ(usedBytes.readI(), 1000);
  EXPECT_EQ(usedCount.readI(), 1);
  EXPECT_EQ(zoPropListDelete(parent, 1), 0);
}

}  // namespace
