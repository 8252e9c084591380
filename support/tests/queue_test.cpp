// Tests of CQueue and CQueueEvent: limits, termination, aborts, quiet pushes, several waiters, the parent event.
#include "support/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// With a limit of 0 even the empty queue counts as full. The push codes in these tests are 0 for
// accepted, -1 for full and -2 for terminated.
TEST(CQueue, MaxCountZeroAlwaysFull) {
  zo::CQueue<int> queue(0);
  EXPECT_EQ(queue.push(1), -1);
  queue.terminate();
  EXPECT_EQ(queue.push(1), -1);  // full is tested before terminated
}

// Termination closes only the entry side: the item pushed before it can still be fetched. Once the
// queue is drained, a wait with time-out 0 returns 2, the code for no item.
TEST(CQueue, TerminatedRefusesPushButHandsOutItems) {
  zo::CQueue<int> queue(2);
  EXPECT_EQ(queue.push(1), 0);
  queue.terminate();
  EXPECT_EQ(queue.push(2), -2);
  int out = 0;
  EXPECT_EQ(queue.waitForItem(0, &out), 1);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(queue.waitForItem(0, &out), 2);
}

TEST(CQueue, FifoOrderLimitAndNullOut) {
  zo::CQueue<int> queue(3);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(queue.push(i), 0);
  }
  EXPECT_EQ(queue.push(4), -1);
  // A null target still consumes the item, so the next wait delivers 2, and one of the three items
  // is left at the end.
  EXPECT_EQ(queue.waitForItem(0, nullptr), 1);  // removes 1 unseen
  int out = 0;
  EXPECT_EQ(queue.waitForItem(0, &out), 1);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(queue.itemCount(), 1u);
}

TEST(CQueue, AbortWhileNobodyWaitsIsDropped) {
  zo::CQueue<int> queue;
  queue.abortWait();
  int out = 0;
  EXPECT_EQ(queue.waitForItem(10, &out), 2);  // waited for its time-out instead of aborting
  queue.abortWait();
  EXPECT_EQ(queue.push(7), 0);
  EXPECT_EQ(queue.waitForItem(0, &out), 1);  // items come before a pending abort
  EXPECT_EQ(out, 7);
}

TEST(CQueue, AbortDuringWaitReturnsZero) {
  zo::CQueue<int> queue;
  // Starts at -1, which is none of the wait codes 0, 1 and 2, so the loop below can tell that the
  // waiter has not returned yet.
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    int out = 0;
    result = queue.waitForItem(zo::INFINITE, &out);
  });
  // An abort that lands before the wait starts is dropped, so repeat until the waiter returns.
  while (result == -1) {
    queue.abortWait();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  waiter.join();
  EXPECT_EQ(result, 0);
}

TEST(CQueue, SeveralWaitersGetEachItemOnce) {
  zo::CQueue<int> queue;
  constexpr int kItems = 2000;
  constexpr int kWaiters = 4;
  std::atomic<long> sum{0};
  std::atomic<int> taken{0};
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([&] {
      int item = 0;
      // A negative item ends the thread without being counted, so each waiter consumes exactly one
      // end mark.
      while (queue.waitForItem(zo::INFINITE, &item) == 1 && item >= 0) {
        sum += item;
        ++taken;
      }
    });
  }
  for (int i = 1; i <= kItems; ++i) {
    ASSERT_EQ(queue.push(i), 0);
  }
  // One mark for each waiter, pushed after the items. The order of the queue ensures that the
  // numbers are taken first.
  for (int w = 0; w < kWaiters; ++w) {
    ASSERT_EQ(queue.push(-1), 0);
  }
  for (auto& t : waiters) {
    t.join();
  }
  EXPECT_EQ(taken, kItems);
  // Count and sum are checked together: 2000 items that add up to 2000 * 2001 / 2 = 2001000. A
  // lost item would lower the count.
  EXPECT_EQ(sum, static_cast<long>(kItems) * (kItems + 1) / 2);
}

// A quiet push keeps FIFO order and the push codes; a waiter that sleeps through it takes the item
// after wake(), however the two race.
TEST(CQueue, QuietPushReachesASleepingWaiterThroughWake) {
  zo::CQueue<int> limited(1);
  EXPECT_EQ(limited.pushQuietly(1), 0);
  EXPECT_EQ(limited.pushQuietly(2), -1);
  int out = 0;
  EXPECT_EQ(limited.waitForItem(0, &out), 1);
  limited.terminate();
  EXPECT_EQ(limited.pushQuietly(3), -2);

  zo::CQueue<int> queue;
  constexpr int kItems = 500;
  // Only the waiter touches this vector until the join, so it needs no lock.
  std::vector<int> received;
  std::thread waiter([&] {
    int item = 0;
    while (received.size() < size_t(kItems) && queue.waitForItem(zo::INFINITE, &item) == 1) received.push_back(item);
  });
  for (int i = 0; i < kItems; ++i) {
    // Odd numbers go in quietly. The last is 499, with no ordinary push after it, so a sleeping
    // waiter depends on wake() to get it.
    ASSERT_EQ(i % 2 ? queue.pushQuietly(i) : queue.push(i), 0);  // the last one is quiet
    queue.wake();
  }
  waiter.join();
  ASSERT_EQ(received.size(), size_t(kItems));
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(received[size_t(i)], i);
}

TEST(CQueue, ObserverNeedsParent) {
  zo::CQueue<int> queue;
  EXPECT_FALSE(queue.setObserverEnabled(true));
}

TEST(CQueueEvent, QueueWithItemsNamesItselfWithoutSettingParent) {
  zo::CQueueEvent<int> parent(true, false, nullptr);
  zo::CQueue<int> queue(0xFFFFFFFFu, &parent);
  EXPECT_EQ(queue.push(1), 0);  // not observed: parent untouched
  EXPECT_EQ(parent.waitFor(0), zo::kWaitTimeout);
  EXPECT_EQ(parent.signallingQueue(), nullptr);
  EXPECT_TRUE(queue.setObserverEnabled(true));
  // Items that were there before observing mark the parent as pending and name their queue, but
  // the event itself stays unset. A worker must therefore test pending() before it waits.
  EXPECT_TRUE(parent.pending());
  EXPECT_EQ(parent.signallingQueue(), &queue);
  EXPECT_EQ(parent.waitFor(0), zo::kWaitTimeout);
  EXPECT_FALSE(queue.setObserverEnabled(false));
}

TEST(CQueueEvent, ObservedPushSetsParent) {
  zo::CQueueEvent<int> parent(true, false, nullptr);
  zo::CQueue<int> a(0xFFFFFFFFu, &parent);
  zo::CQueue<int> b(0xFFFFFFFFu, &parent);
  // Returns true although the queue is empty: the result tells that observing is on, not that
  // there are items.
  EXPECT_TRUE(a.setObserverEnabled(true));
  EXPECT_FALSE(parent.pending());
  EXPECT_EQ(b.push(1), 0);  // b is not observed
  EXPECT_EQ(parent.waitFor(0), zo::kWaitTimeout);
  EXPECT_EQ(a.push(2), 0);
  EXPECT_EQ(parent.waitFor(0), zo::kWaitSignalled);
  EXPECT_EQ(parent.signallingQueue(), &a);
}

// One worker serving two queues through one parent event.
struct Item {
  int queue;
  int value;
};

TEST(CQueueEvent, OneWorkerServesSeveralQueues) {
  zo::CQueueEvent<Item> parent(true, false, nullptr);
  zo::CQueue<Item> queues[2] = {zo::CQueue<Item>(0x7FFFFFFF, &parent), zo::CQueue<Item>(0x7FFFFFFF, &parent)};
  constexpr int kPerQueue = 500;
  int received[2] = {0, 0};
  bool misrouted = false;
  std::thread worker([&] {
    while (received[0] + received[1] < 2 * kPerQueue) {
      // Cleared before the observers are switched on. Doing it afterwards could wipe out the mark
      // or signal of an item that arrived in between, and the worker would sleep on it.
      parent.setPending(false);
      parent.reset();
      for (auto& q : queues) {
        q.setObserverEnabled(true);
      }
      if (!parent.pending() && parent.waitFor(zo::INFINITE) != zo::kWaitSignalled) {
        break;
      }
      zo::CQueue<Item>* named = parent.signallingQueue();
      for (auto& q : queues) {
        q.setObserverEnabled(false);
      }
      Item item{};
      if (named && named->waitForItem(0, &item) == 1) {
        // The value must equal the number already received from that queue, which checks its order
        // as well as the routing.
        misrouted |= named != &queues[item.queue] || item.value != received[item.queue];
        ++received[item.queue];
      }
    }
  });
  for (int i = 0; i < kPerQueue; ++i) {
    ASSERT_EQ(queues[0].push(Item{0, i}), 0);
    ASSERT_EQ(queues[1].push(Item{1, i}), 0);
  }
  worker.join();
  EXPECT_FALSE(misrouted);
  EXPECT_EQ(received[0], kPerQueue);
  EXPECT_EQ(received[1], kPerQueue);
}

}  // namespace
