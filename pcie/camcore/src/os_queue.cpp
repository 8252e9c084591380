// Bounded queues of fixed-size items, copied in and out by value.
#include "camcore/osutils.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

struct osQueueNode {
  osQueueNode* next;
  void* item;
};

struct osQueue {
  int capacity;
  int count;
  int waiters;  // readers blocked in osQueuePop
  osCriticalSection* lock;  // guards count, waiters and the list
  osEvent* event;           // wakes a waiting reader
  uint32_t itemSize;
  osQueueNode* head;
  osQueueNode* tail;
};

namespace {
using Clock = std::chrono::steady_clock;

// The milliseconds left until the deadline, -1 for none (wait without limit).
int Remaining(bool bounded, Clock::time_point deadline) {
  if (!bounded) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool TakeHead(osQueue* queue, void* destination) {
  if (queue->count <= 0) return false;
  osQueueNode* node = queue->head;
  memcpy(destination, node->item, queue->itemSize);
  queue->head = node->next;
  if (queue->head == nullptr) queue->tail = nullptr;
  --queue->count;
  free(node->item);
  free(node);
  return true;
}
}  // namespace

osQueue* osQueueCreate(int capacity, uint32_t itemSize) {
  if (capacity <= 0 || itemSize == 0) return nullptr;
  auto* queue = static_cast<osQueue*>(calloc(1, sizeof(osQueue)));
  if (queue == nullptr) return nullptr;
  queue->capacity = capacity;
  queue->itemSize = itemSize;
  queue->lock = osCriticalSectionCreate();
  queue->event = osEventCreate();
  if (queue->lock == nullptr || queue->event == nullptr) {
    osQueueDestroy(&queue);
    return nullptr;
  }
  return queue;
}

int osQueuePush(osQueue* queue, const void* item) {
  if (queue == nullptr || item == nullptr) return -1;
  osCriticalSectionEnter(queue->lock);
  int result = -1;
  if (queue->count < queue->capacity) {
    auto* node = static_cast<osQueueNode*>(malloc(sizeof(osQueueNode)));
    void* copy = node ? malloc(queue->itemSize) : nullptr;
    if (copy != nullptr) {
      memcpy(copy, item, queue->itemSize);
      node->next = nullptr;
      node->item = copy;
      if (queue->tail) queue->tail->next = node;
      else queue->head = node;
      queue->tail = node;
      ++queue->count;
      // Every push wakes a waiter: waking only on empty -> non-empty loses a second reader's wake.
      if (queue->waiters > 0) osEventSet(queue->event);
      result = 0;
    } else {
      free(node);
    }
  }
  osCriticalSectionLeave(queue->lock);
  return result;
}

int osQueuePop(osQueue* queue, void* destination, int ms) {
  if (queue == nullptr || destination == nullptr) return -1;
  const bool bounded = ms >= 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bounded ? ms : 0);
  bool waiting = false;
  for (;;) {
    osCriticalSectionEnter(queue->lock);
    if (TakeHead(queue, destination)) {
      if (waiting) --queue->waiters;
      // An item left behind belongs to the next waiter.
      if (queue->count > 0 && queue->waiters > 0) osEventSet(queue->event);
      osCriticalSectionLeave(queue->lock);
      return 0;
    }
    if (!waiting) {
      ++queue->waiters;
      waiting = true;
    }
    osCriticalSectionLeave(queue->lock);
    const int left = Remaining(bounded, deadline);
    if (bounded && left == 0 && ms != 0) break;
    if (osEventWaitFor(queue->event, left) != 0) break;
  }
  osCriticalSectionEnter(queue->lock);
  --queue->waiters;
  osCriticalSectionLeave(queue->lock);
  return -1;
}

void osQueueDestroy(osQueue** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  osQueue* queue = *holder;
  *holder = nullptr;
  while (queue->head != nullptr) {
    osQueueNode* node = queue->head;
    queue->head = node->next;
    free(node->item);
    free(node);
  }
  if (queue->event) osEventDestroy(&queue->event);
  osCriticalSectionDestroy(&queue->lock);
  free(queue);
}
