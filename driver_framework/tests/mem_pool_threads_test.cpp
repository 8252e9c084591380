// Tests of the pools under many threads: no block is lost, doubled or shared.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "driver_framework/buffer.h"
#include "driver_framework/mem_block_pool.h"
#include "driver_framework/ring_pool.h"
#include "support/exceptions.h"

namespace {

// Runs the block pool, buffers on it and the ring pool from several threads at once, and checks
// that memory is neither lost nor handed out twice. Workers reach the pool and the counters
// through captured references to locals of the test, so the threads are joined before the final
// counts are read and those locals go away. A refusal from a full pool is caught and is no
// failure. At the end of each test the used bytes and the used count must be back at zero.
constexpr size_t kBlockSize = 256;
constexpr size_t kBlocks = 8;
constexpr int kThreads = 8;
constexpr int kRounds = 2000;

// Each thread fills the blocks it holds with its own mark and checks it before giving them back:
// a block handed out twice at once shows as a foreign mark.
TEST(PoolThreads, BlockPoolHandsOutAndTakesBackWithoutLoss) {
  std::vector<uint8_t> memory(kBlockSize * kBlocks);
  zo::CMemBlockPool pool;
  pool.Assign(memory.data(), memory.size(), kBlockSize);
  std::atomic<int> conflicts{0};
  std::atomic<int> granted{0};

  auto worker = [&](uint8_t mark) {
    for (int round = 0; round < kRounds; ++round) {
      uint32_t id = 0;
      size_t size = 0;
      void* block = nullptr;
      try {
        pool.AllocateBlock(id, kBlockSize / 2, size, block);
      } catch (const zo::ENoBufferAvailable&) {
        std::this_thread::yield();
        // A refused round is used up, as the loop still counts on. The number of grants can
        // therefore stay below 8 x 2000, and the test just asks for more than none.
        continue;
      }
      ++granted;
      auto* bytes = static_cast<uint8_t*>(block);
      // Marks the granted size rather than the 128 bytes asked for, so an overlap anywhere in the
      // grant can show.
      std::memset(bytes, mark, size);
      // The answer may be outdated at once and is ignored; the call is there to run alongside
      // grants and releases.
      pool.HasFreeSpace();
      for (size_t i = 0; i < size; ++i)
        if (bytes[i] != mark) {
          ++conflicts;
          break;
        }
      // Comes after the check, because another thread may own the block as soon as it is released.
      pool.FreeBlock(id);
    }
  };
  std::vector<std::thread> threads;
  // The marks run from 1 to 8 and so differ from the zeros the memory starts with.
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, static_cast<uint8_t>(t + 1));
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(conflicts.load(), 0);
  EXPECT_GT(granted.load(), 0);
  EXPECT_EQ(pool.GetUsedBytes(), 0u);
  EXPECT_EQ(pool.GetUsedCount(), 0u);
  // Every block is back, each exactly once.
  std::set<uint32_t> ids;
  // Drains the pool. A lost block would make one of these eight calls throw, and a doubled one
  // would leave fewer than eight distinct ids.
  for (size_t i = 0; i < kBlocks; ++i) {
    uint32_t id = 0;
    size_t size = 0;
    void* block = nullptr;
    pool.AllocateBlock(id, 1, size, block);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), kBlocks);
  EXPECT_FALSE(pool.HasFreeSpace());
}

TEST(PoolThreads, BlockBuffersOfManyThreadsShareOnePool) {
  std::vector<uint8_t> memory(kBlockSize * kBlocks);
  zo::CMemBlockPool pool;
  pool.Assign(memory.data(), memory.size(), kBlockSize);
  std::atomic<int> refused{0};

  auto worker = [&] {
    zo::CMemBlockBuffer buffer(&pool, 16, 0, false);
    for (int round = 0; round < kRounds / 4; ++round) {
      try {
        // Alternates between 240 and 140 bytes. The 16 bytes held back match the alignment given
        // to the buffer, so 240 + 16 just fills a block of 256.
        buffer.EnsureSize(kBlockSize - 16 - (round % 2) * 100);
      } catch (const zo::ENoBufferAvailable&) {
        ++refused;
      }
      // Also runs after a refusal, when this round obtained no block, and must then leave the
      // counters alone.
      buffer.ReleaseMemory();
    }
  };
  std::vector<std::thread> threads;
  // Sixteen threads compete for eight blocks, so refusals can occur.
  for (int t = 0; t < kThreads * 2; ++t) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(pool.GetUsedCount(), 0u);
  EXPECT_EQ(pool.GetUsedBytes(), 0u);
}

// One thread places regions, another returns them in order, a third watches the counters.
TEST(PoolThreads, RingPoolRegionsTravelFromProducerToConsumer) {
  std::vector<uint8_t> memory(4096);
  zo::CRingPool pool;
  pool.Assign(memory.data(), memory.size());
  std::mutex queueLock;  // guards handedOut and producerDone
  std::deque<uint32_t> handedOut;
  bool producerDone = false;
  std::atomic<bool> stop{false};

  std::thread producer([&] {
    // The counter moves on after a successful grant only, so exactly 4000 regions travel through
    // the ring however often it is full.
    for (int i = 0; i < kRounds * 2;) {
      uint32_t id = 0;
      size_t size = 0;
      void* region = nullptr;
      try {
        // Sizes run from 100 to 400 bytes in steps of 50, so regions wrap at changing offsets.
        pool.AllocateBlock(id, 100 + static_cast<size_t>(i % 7) * 50, size, region);
      } catch (const zo::ENoBufferAvailable&) {
        std::this_thread::yield();
        continue;
      }
      // Written before the id is queued, because the consumer may free the region as soon as it
      // sees the id.
      std::memset(region, i & 0xFF, size);
      std::lock_guard<std::mutex> guard(queueLock);
      handedOut.push_back(id);
      ++i;
    }
    std::lock_guard<std::mutex> guard(queueLock);
    producerDone = true;
  });
  std::thread consumer([&] {
    for (;;) {
      bool have = false;
      uint32_t id = 0;
      {
        std::lock_guard<std::mutex> guard(queueLock);
        if (!handedOut.empty()) {
          have = true;
          // Taking from the front returns the regions oldest first, the order in which the ring
          // accepts them.
          id = handedOut.front();
          handedOut.pop_front();
        } else if (producerDone) {
          // The empty queue and the flag are seen under one lock, and the flag is set after the
          // last push, so no id can be left behind.
          return;
        }
      }
      if (have)
        pool.FreeBlock(id);
      else
        std::this_thread::yield();
    }
  });
  std::thread watcher([&] {
    while (!stop) {
      EXPECT_LE(pool.GetUsedBytes(), memory.size());
      pool.HasFreeSpace();
    }
  });
  producer.join();
  consumer.join();
  // Set after the other two have finished. The watcher loops until then, so joining it earlier
  // would block forever.
  stop = true;
  watcher.join();
  EXPECT_EQ(pool.GetUsedBytes(), 0u);
  EXPECT_EQ(pool.GetUsedCount(), 0u);
}

}  // namespace
