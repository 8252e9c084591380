// The GenCP event queue between the event manager and the producer's fetch.
#include "camcore/gencp_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "camcore/entry_points.h"

namespace {

class GenCPEvents : public ::testing::Test {
 protected:
  void SetUp() override { CreateGenCPEvents(); }
  void TearDown() override { DestroyGenCPEvents(); }
};

TEST_F(GenCPEvents, TenQueuedInOrderTheEleventhDropped) {
  for (uint16_t i = 0; i < 11; ++i)
    EXPECT_EQ(GenCPEnqueueEvent(0x9000 + i, (uint64_t{i} << 32) | 7, 0x1122334455667788ull + i,
                                i == 0 ? GENCP_EVENT_NO_STREAM : 0),
              i < 10 ? 0 : -1)
        << i;
  GenCPEventPending();
  for (uint16_t i = 0; i < 10; ++i) {
    GenCPEventData event;
    memset(&event, 0x5A, sizeof(event));
    ASSERT_EQ(GenTLInterfaceFetchEvent(&event), 0) << i;
    EXPECT_EQ(event.reserved0, 0);
    EXPECT_EQ(event.reserved1, 0);
    EXPECT_EQ(event.eventId, 0x9000 + i);
    EXPECT_EQ(event.streamChannelIndex, i == 0 ? GENCP_EVENT_NO_STREAM : 0);
    EXPECT_EQ(event.blockIdHigh, i);
    EXPECT_EQ(event.blockIdLow, 7u);
    EXPECT_EQ(event.timestampHigh, 0x11223344u);
    EXPECT_EQ(event.timestampLow, 0x55667788u + i);
  }
  GenCPEventData event;
  EXPECT_EQ(FetchGenCPEventData(&event), -1);  // empty: the holder was set, the queue has none
  EXPECT_EQ(FetchGenCPEventData(&event), -1);  // waits out its second
  EXPECT_EQ(FetchGenCPEventData(nullptr), -1);
}

TEST_F(GenCPEvents, AFetchWaitingOnTheProducerThreadGetsAnEventFromTheInterruptThread) {
  GenCPEventData event{};
  int result = 1;
  std::thread producer([&] { result = FetchGenCPEventData(&event); });
  std::thread interrupt([] {
    GenCPEnqueueEvent(0x9001, 42, 43, 1);
    GenCPEventPending();
  });
  interrupt.join();
  producer.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(event.eventId, 0x9001);
  EXPECT_EQ(event.blockIdLow, 42u);
  EXPECT_EQ(event.timestampLow, 43u);
}

TEST(GenCPEventsMissing, WithoutQueueNothingIsQueuedOrFetched) {
  DestroyGenCPEvents();
  GenCPEventData event;
  EXPECT_EQ(GenCPEnqueueEvent(1, 0, 0, 0), -1);
  GenCPEventPending();
  EXPECT_EQ(FetchGenCPEventData(&event), -1);
  // Items left at Destroy are gone with the queue.
  CreateGenCPEvents();
  EXPECT_EQ(GenCPEnqueueEvent(1, 0, 0, 0), 0);
  DestroyGenCPEvents();
  CreateGenCPEvents();
  GenCPEventPending();
  EXPECT_EQ(FetchGenCPEventData(&event), -1);
  DestroyGenCPEvents();
}

// The producer's event thread waiting in a fetch while the core is destroyed: the fetch ends with
// -1 and the queue is freed only after it.
TEST(GenCPEventsLifetime, DestroyWhileAFetchWaits) {
  for (int round = 0; round < 20; ++round) {
    CreateGenCPEvents();
    int result = 0;
    std::thread fetcher([&result] {
      GenCPEventData event;
      result = FetchGenCPEventData(&event);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
    DestroyGenCPEvents();
    fetcher.join();
    EXPECT_EQ(result, -1) << round;
    GenCPEventData event;
    EXPECT_EQ(FetchGenCPEventData(&event), -1);
    EXPECT_EQ(GenCPEnqueueEvent(1, 0, 0, 0), -1);
  }
}

}  // namespace
