// The GenCP event queue between the event manager (interrupt thread) and the producer's event thread.
#include "camcore/gencp_events.h"

#include <cstring>
#include <mutex>

#include "camcore/entry_points.h"
#include "camcore/osutils.h"

namespace {
// The holder and the queue are created, taken and destroyed under g_guard; a fetch waiting on the
// holder is counted, and a destroy wakes it and lets it go before freeing either.
std::mutex g_guard;
osEvent* g_eventHolder = nullptr;
osQueue* g_eventQueue = nullptr;
// Fetches between picking up the holder and finishing with it; changed only under g_guard.
int g_fetchers = 0;
}  // namespace

// Can be called repeatedly: whatever already exists is kept, and only a missing holder or queue is
// created.
void CreateGenCPEvents() {
  std::lock_guard<std::mutex> guard(g_guard);
  if (g_eventHolder == nullptr) g_eventHolder = osEventCreate();
  if (g_eventQueue == nullptr) g_eventQueue = osQueueCreate(GENCP_EVENT_QUEUE_ITEMS, sizeof(GenCPEventItem));
}

void DestroyGenCPEvents() {
  osEvent* holder = nullptr;
  osQueue* queue = nullptr;
  osCriticalSection* lock = GenCPEventLock();
  if (lock) osCriticalSectionEnter(lock);
  {
    std::lock_guard<std::mutex> guard(g_guard);
    holder = g_eventHolder;
    queue = g_eventQueue;
    // Once both globals are null, new fetches and pushes return -1, so the number of fetchers can
    // only fall.
    g_eventHolder = nullptr;
    g_eventQueue = nullptr;
  }
  // The event lock must be released before the wait below: a woken fetch enters it before lowering
  // g_fetchers, so holding it here would deadlock.
  if (lock) osCriticalSectionLeave(lock);
  while (true) {
    {
      std::lock_guard<std::mutex> guard(g_guard);
      if (g_fetchers == 0) break;
    }
    // Signalled again on every round, so that several waiting fetches all get out even if one
    // signal wakes a single thread.
    if (holder) osEventSet(holder);
    osSleep(1);
  }
  if (holder != nullptr) osEventDestroy(&holder);
  if (queue != nullptr) osQueueDestroy(&queue);
}

// Only queues the item; GenCPEventPending does the waking. The 64-bit values are split in halves:
// block 0x100000002 becomes high 1 and low 2.
int GenCPEnqueueEvent(uint16_t eventId, uint64_t blockId, uint64_t timestamp, uint16_t streamChannelIndex) {
  const GenCPEventItem item = {eventId,
                               streamChannelIndex,
                               static_cast<uint32_t>(blockId >> 32),
                               static_cast<uint32_t>(blockId),
                               static_cast<uint32_t>(timestamp >> 32),
                               static_cast<uint32_t>(timestamp)};
  std::lock_guard<std::mutex> guard(g_guard);
  if (g_eventQueue == nullptr) return -1;
  return osQueuePush(g_eventQueue, &item) == 0 ? 0 : -1;
}

void GenCPEventPending() {
  std::lock_guard<std::mutex> guard(g_guard);
  if (g_eventHolder != nullptr) osEventSet(g_eventHolder);
}

int FetchGenCPEventData(GenCPEventData* out) {
  osEvent* holder = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_guard);
    if (out == nullptr || g_eventHolder == nullptr) return -1;
    holder = g_eventHolder;
    ++g_fetchers;
  }
  // Waits without g_guard, so events can be queued and a destroy can begin meanwhile; the count
  // raised above keeps the holder alive.
  const bool signalled = osEventWaitFor(holder, GENCP_EVENT_WAIT_MS) == 0;
  // The event lock is entered before g_guard, the same order as in DestroyGenCPEvents; reversing
  // it in one place could deadlock.
  osCriticalSection* lock = GenCPEventLock();
  if (lock) osCriticalSectionEnter(lock);
  GenCPEventItem item;
  bool taken = false;
  {
    std::lock_guard<std::mutex> guard(g_guard);
    --g_fetchers;
    // Without a signal the queue is left alone. A signal may also find it empty, because the
    // holder is set again after the last item too; the fetch then returns -1.
    taken = signalled && g_eventQueue != nullptr && osQueuePop(g_eventQueue, &item, 0) == 0;
    if (taken) {
      memset(out, 0, sizeof(*out));
      out->eventId = item.eventId;
      out->streamChannelIndex = item.streamChannelIndex;
      out->blockIdHigh = item.blockIdHigh;
      out->blockIdLow = item.blockIdLow;
      out->timestampHigh = item.timestampHigh;
      out->timestampLow = item.timestampLow;
      osEventSet(g_eventHolder);  // the next fetch finds a following item without waiting
    }
  }
  if (lock) osCriticalSectionLeave(lock);
  return taken ? 0 : -1;
}

int GenTLInterfaceFetchEvent(GenCPEventData* event) { return FetchGenCPEventData(event); }
