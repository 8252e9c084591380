// The GenCP event queue: events the event manager raises, fetched one at a time by the producer.
#pragma once

#include <cstdint>

inline constexpr int GENCP_EVENT_QUEUE_ITEMS = 10;
inline constexpr int GENCP_EVENT_WAIT_MS = 1000;
inline constexpr uint16_t GENCP_EVENT_NO_STREAM = 0xFFFF;

struct GenCPEventItem {
  uint16_t eventId;
  uint16_t streamChannelIndex;
  uint32_t blockIdHigh, blockIdLow;
  uint32_t timestampHigh, timestampLow;
};
static_assert(sizeof(GenCPEventItem) == 20);

struct GenCPEventData {
  uint16_t reserved0;
  uint16_t eventId;
  uint16_t streamChannelIndex;
  uint16_t reserved1;
  uint32_t blockIdHigh, blockIdLow;
  uint32_t timestampHigh, timestampLow;
};
static_assert(sizeof(GenCPEventData) == 24);

// The event holder and the queue, from Create to Destroy; items left at Destroy are dropped.
void CreateGenCPEvents();
void DestroyGenCPEvents();
// 0, or -1 when the queue is missing or full (the event is dropped).
int GenCPEnqueueEvent(uint16_t eventId, uint64_t blockId, uint64_t timestamp, uint16_t streamChannelIndex);
// Tells a waiting fetch that items may be pending.
void GenCPEventPending();
// 0 with the oldest event, or -1 when none arrives within GENCP_EVENT_WAIT_MS.
int FetchGenCPEventData(GenCPEventData* out);

struct osCriticalSection;
// The event lock Create makes (null before Create and after Destroy).
osCriticalSection* GenCPEventLock();
