// The GenCP event queue between the event manager (interrupt thread) and the producer's event thread.
#include "camcore/gencp_events.h"

#include <cstring>

#include "camcore/entry_points.h"
#include "camcore/osutils.h"

namespace {
osEvent* g_eventHolder = nullptr;
osQueue* g_eventQueue = nullptr;
}  // namespace

void CreateGenCPEvents() {
  if (g_eventHolder == nullptr) g_eventHolder = osEventCreate();
  if (g_eventQueue == nullptr) g_eventQueue = osQueueCreate(GENCP_EVENT_QUEUE_ITEMS, sizeof(GenCPEventItem));
}

void DestroyGenCPEvents() {
  if (g_eventHolder != nullptr) osEventDestroy(&g_eventHolder);
  if (g_eventQueue != nullptr) osQueueDestroy(&g_eventQueue);
}

int GenCPEnqueueEvent(uint16_t eventId, uint64_t blockId, uint64_t timestamp, uint16_t streamChannelIndex) {
  if (g_eventQueue == nullptr) return -1;
  const GenCPEventItem item = {eventId,
                               streamChannelIndex,
                               static_cast<uint32_t>(blockId >> 32),
                               static_cast<uint32_t>(blockId),
                               static_cast<uint32_t>(timestamp >> 32),
                               static_cast<uint32_t>(timestamp)};
  return osQueuePush(g_eventQueue, &item) == 0 ? 0 : -1;
}

void GenCPEventPending() {
  if (g_eventHolder != nullptr) osEventSet(g_eventHolder);
}

int FetchGenCPEventData(GenCPEventData* out) {
  if (out == nullptr || g_eventHolder == nullptr) return -1;
  if (osEventWaitFor(g_eventHolder, GENCP_EVENT_WAIT_MS) != 0) return -1;
  osCriticalSection* lock = GenCPEventLock();
  if (lock) osCriticalSectionEnter(lock);
  GenCPEventItem item;
  const bool taken = g_eventQueue != nullptr && osQueuePop(g_eventQueue, &item, 0) == 0;
  if (taken) {
    memset(out, 0, sizeof(*out));
    out->eventId = item.eventId;
    out->streamChannelIndex = item.streamChannelIndex;
    out->blockIdHigh = item.blockIdHigh;
    out->blockIdLow = item.blockIdLow;
    out->timestampHigh = item.timestampHigh;
    out->timestampLow = item.timestampLow;
  }
  if (lock) osCriticalSectionLeave(lock);
  if (!taken) return -1;
  osEventSet(g_eventHolder);  // the next fetch finds a following item without waiting
  return 0;
}

int GenTLInterfaceFetchEvent(GenCPEventData* event) { return FetchGenCPEventData(event); }
