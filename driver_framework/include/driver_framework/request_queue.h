// zo::CRQItem: one item of a driver object's request, control and result queues, and the queue types.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "objmodel/objmodel.h"
#include "support/queue.h"
#include "support/sync.h"

namespace zo {

class CProcHead;

// What an item asks the worker thread for.
enum TRQItemFunction : int32_t {
  rqfNone = -1,
  rqfRequestReturned = 5,
  rqfRequestFinished = 6,
  rqfRequestForDevice = 7,
  rqfReset = 9,
  rqfDeviceControl = 10,
  rqfRequestUnlocked = 11
};

// Set by the worker once it has dealt with an item. carriedOut tells the waiter whether the work was
// done or whether the item was only released because the worker ended. Owned by the waiter, which
// keeps it alive until the event is set (the worker sets it exactly once).
class CRQDoneEvent : public CEvent {
 public:
  CRQDoneEvent() : CEvent(false, false, nullptr) {}
  // The waiter may return as soon as the event is set: it waits here until set() has returned.
  ~CRQDoneEvent() override { awaitCompleted(); }
  CRQDoneEvent(const CRQDoneEvent&) = delete;
  CRQDoneEvent& operator=(const CRQDoneEvent&) = delete;
  void complete(bool carriedOut) {
    m_completing.store(true);
    m_carriedOut.store(carriedOut);
    set();
    m_completing.store(false);
  }
  bool carriedOut() const { return m_carriedOut.load(); }
  // Returns once a complete() that has set the event has also left it, so the event may be reused or freed.
  void awaitCompleted() const {
    while (m_completing.load()) std::this_thread::yield();
  }

 private:
  std::atomic<bool> m_carriedOut{false};
  std::atomic<bool> m_completing{false};
};

// Copied by value into and out of the queues.
struct CRQItem {
  // Arguments of the functions, overlaid in the 80-byte payload.
  struct ReturnedArgs {
    CProcHead* request;
    int32_t result;
    uint8_t countsAsError;
  };
  struct FinishedArgs {
    HOBJ requestList;  // low 16 bits: the request number
  };
  struct RequestArgs {
    CProcHead* request;
  };
  struct ResetArgs {
    int32_t requestControl;
    int32_t mode;
  };
  struct DeviceControlArgs {
    int32_t code;
    int32_t value;
  };
  union Payload {
    ReturnedArgs returned;
    FinishedArgs finished;
    RequestArgs request;
    ResetArgs reset;
    DeviceControlArgs deviceControl;
    uint8_t bytes[80];
  };

  CRQItem() { std::memset(&payload, 0, sizeof(payload)); }
  explicit CRQItem(int32_t f) : CRQItem() { function = f; }

  int32_t function = rqfNone;
  Payload payload;
  CRQDoneEvent* doneEvent = nullptr;
};

using CRQueue = CQueue<CRQItem>;
using CRQueueEvent = CQueueEvent<CRQItem>;

}  // namespace zo
