// zo::CDriver: the worker thread that serves the request and control queues, and its reset protocol.
#include <cinttypes>
#include <mutex>
#include <thread>
#include <vector>

#include "driver_framework/device_func_obj.h"
#include "driver_framework/driver.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "prop_access.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

constexpr uint32_t kWorkerWaitMs = 200;
constexpr int kWorkerStartPriority = 5;

// Holds the object model's component lock for the statistics update.
class CompAccessLock {
 public:
  CompAccessLock() { zoLockCompAccess(0); }
  ~CompAccessLock() { zoUnlockCompAccess(); }
  CompAccessLock(const CompAccessLock&) = delete;
  CompAccessLock& operator=(const CompAccessLock&) = delete;
};

// Holds the object model for the statistics update of one returned request: exclusive holders
// (zoLockCompAccess, ResetStatistics) see the whole update or none of it, while other devices'
// workers and readers go on. Falls back to the component lock when needExclusive is set, and sets
// it when a call in the update needed the exclusive form, which let exclusive holders see part of it.
class StatisticsHold {
 public:
  explicit StatisticsHold(bool& needExclusive) : m_needExclusive(needExclusive), m_exclusive(needExclusive) {
    if (m_exclusive) {
      zoLockCompAccess(0);
    } else {
      objmodelLockValues();
    }
  }
  ~StatisticsHold() {
    if (m_exclusive) {
      zoUnlockCompAccess();
    } else if (objmodelUnlockValues() == 0) {
      m_needExclusive = true;
    }
  }
  StatisticsHold(const StatisticsHold&) = delete;
  StatisticsHold& operator=(const StatisticsHold&) = delete;

 private:
  bool& m_needExclusive;
  const bool m_exclusive;
};

}  // namespace

// Bookkeeping of the running worker; touched by the worker thread only.
struct CDriver::WorkerState {
  uint64_t requestsTaken = 0;
  uint64_t requestsDeleted = 0;
  uint64_t results = 0;
  uint64_t resultsDeleted = 0;
  uint64_t inFlight = 0;
  bool resetPending = false;
  std::vector<CRQDoneEvent*> pendingResets;
};

int CDriver::QueueRequestReturn(int result, CProcHead* request, bool countsAsError) {
  CRQItem item(rqfRequestReturned);
  item.payload.returned.request = request;
  item.payload.returned.result = result;
  item.payload.returned.countsAsError = countsAsError ? 1 : 0;
  if (m_returnsOnCallingThread.load()) {
    // The worker leaves its state only once no return is inside (WorkerExit).
    WorkerState* state = nullptr;
    {
      std::lock_guard<std::mutex> guard(m_returnLock);
      state = m_pWorkerState;
      if (state) ++m_returnsInside;
    }
    if (state) {
      HandleRequestReturned(*state, item);
      std::lock_guard<std::mutex> guard(m_returnLock);
      --m_returnsInside;
      return 0;
    }
  }
  return m_pControlQueue->push(item);
}

bool CDriver::QueueDeviceControl(int code, int value, CRQDoneEvent* done) {
  CRQItem item(rqfDeviceControl);
  item.payload.deviceControl.code = code;
  item.payload.deviceControl.value = value;
  item.doneEvent = done;
  return m_pControlQueue->push(item) == 0;
}

void CDriver::StartWorkerThread() {
  m_workerRunning.store(true);
  m_workerStarted.store(true);
  if (!m_workerThread.begin(&CDriver::WorkerThread, this) && m_pLog) {
    m_pLog->writeWarning("%s: The worker thread priority could not be applied.\n", "zo::CDriver::StartWorkerThread");
  }
  m_workerThread.setPriority(kWorkerStartPriority);
}

bool CDriver::StopWorkerThread(uint32_t timeoutMs) {
  if (!m_workerStarted.load()) return true;
  // Woken rather than left to see the flag at the end of its wait.
  m_workerThread.requestStop();
  m_pControlQueue->push(CRQItem(rqfRequestUnlocked));
  if (!m_workerThread.end(timeoutMs)) {
    if (m_pLog) {
      m_pLog->writeError("%s(%p): The worker thread did not end within %u ms.\n", "zo::CDriver::StopWorkerThread",
                         static_cast<void*>(this), timeoutMs);
    }
    return false;
  }
  m_workerStarted.store(false);
  return true;
}

uint32_t CDriver::WorkerThread(void* arg) {
  CDriver& driver = *static_cast<CDriver*>(arg);
  WorkerState state;
  {
    std::lock_guard<std::mutex> guard(driver.m_returnLock);
    driver.m_pWorkerState = &state;
  }
  driver.WorkerLoop(state);
  driver.WorkerExit(state);
  return 0;
}

void CDriver::WorkerLoop(WorkerState& state) {
  while (m_workerThread.isRunning()) {
    // Cleared before the device is asked: an unlock that still reads true happened before the question,
    // so the answer already counts it (see ProcHeadUnlock).
    m_workerAcceptsRequests.store(false);
    bool resetPending = false;
    {
      std::lock_guard<std::mutex> guard(m_returnLock);
      resetPending = state.resetPending;
    }
    const bool acceptRequests =
        (!m_pDeviceFuncObj || m_pDeviceFuncObj->IsReadyForNewRequest()) && !resetPending;
    m_workerAcceptsRequests.store(acceptRequests);
    m_pQueueEvent->setPending(false);
    m_pQueueEvent->reset();
    m_pControlQueue->setObserverEnabled(true);
    if (acceptRequests) m_pRequestQueue->setObserverEnabled(true);
    const int waitResult = m_pQueueEvent->pending() ? 1 : m_pQueueEvent->waitFor(kWorkerWaitMs);
    CRQueue* reporting = m_pQueueEvent->signallingQueue();
    m_pRequestQueue->setObserverEnabled(false);
    m_pControlQueue->setObserverEnabled(false);
    CRQItem item;
    if (waitResult == 1 && reporting == m_pRequestQueue.get()) {
      // Taken and handed on in one hold, so that a request handed on by ImageRequestSingle meanwhile
      // cannot overtake it.
      std::lock_guard<std::mutex> dispatch(m_dispatchLock);
      if (reporting->waitForItem(0, &item) == 1) HandleItem(state, item);
    } else if (waitResult == 1 && reporting && reporting->waitForItem(0, &item) == 1) {
      HandleItem(state, item);
    } else if (waitResult != 1 && !HasRequestsInFlight(state)) {
      // A request returning meanwhile publishes its statistics only after the check (component lock).
      CompAccessLock lock;
      RunIdleCheck();
    }
  }
}

bool CDriver::HasRequestsInFlight(WorkerState& state) {
  std::lock_guard<std::mutex> guard(m_returnLock);
  return state.inFlight != 0;
}

// Called by ImageRequestSingle: the worker's conditions for taking a request, checked in the hold that
// keeps the order. The locks are only tried: a holder may wait for the object model, which the caller
// may hold (the component lock); the worker then takes the request in its order.
int CDriver::ExecuteOnCallingThread(CProcHead* request) {
  if (!m_executesOnCallingThread.load()) return 1;
  std::unique_lock<std::mutex> dispatch(m_dispatchLock, std::try_to_lock);
  if (!dispatch.owns_lock()) return 1;
  if (m_pRequestQueue->itemCount() != 0) return 1;
  if (m_pDeviceFuncObj && !m_pDeviceFuncObj->IsReadyForNewRequest()) return 1;
  {
    std::unique_lock<std::mutex> guard(m_returnLock, std::try_to_lock);
    if (!guard.owns_lock() || !m_pWorkerState || m_pWorkerState->resetPending) return 1;
    // The worker leaves its state only in the dispatch hold (WorkerExit), so it stays while this runs.
    ++m_pWorkerState->requestsTaken;
    ++m_pWorkerState->inFlight;
  }
  ExecuteCounted(request);
  return 0;
}

void CDriver::WorkerExit(WorkerState& state) {
  {
    // Requests and returns from here on go to the queues, which refuse them; returns already inside
    // finish first.
    std::lock_guard<std::mutex> dispatch(m_dispatchLock);
    std::unique_lock<std::mutex> guard(m_returnLock);
    m_pWorkerState = nullptr;
    while (m_returnsInside != 0) {
      guard.unlock();
      std::this_thread::yield();
      guard.lock();
    }
  }
  m_pControlQueue->terminate();
  m_workerRunning.store(false);
  CRQItem item;
  while (m_pControlQueue->waitForItem(0, &item) == 1) {
    if (item.doneEvent) item.doneEvent->complete(false);
  }
  LogLeaving(state);
  // Resets still waiting for requests in flight were not carried out to the end.
  for (CRQDoneEvent* done : state.pendingResets) done->complete(false);
  state.pendingResets.clear();
}

void CDriver::LogLeaving(const WorkerState& state) {
  if (!m_pLog) return;
  auto readInt = [this](int i) {
    try {
      return m_hStat[i] != -1 ? ComponentRef(m_hStat[i]).readI() : 0;
    } catch (const Ezo&) {
      return 0;
    }
  };
  double missing = 0.0;
  long long retransmits = 0;
  try {
    if (m_hStat[9] != -1) missing = ComponentRef(m_hStat[9]).readF();
    if (m_hStat[10] != -1) retransmits = ComponentRef(m_hStat[10]).readI64();
  } catch (const Ezo&) {
  }
  const unsigned long long lost = state.requestsTaken - state.requestsDeleted - state.results;
  m_pLog->writeInformation(
      "%s: Leaving thread. %llu requests are lost (requests %llu(%llu deleted, statistics since last call to the "
      "'Reset' function of the statistics module: %d request timed out, %d aborted, %d incomplete(about %.3f%% of "
      "missing data within these requests), %lld retransmit commands issued), results %llu(%llu deleted))\n",
      "zo::CDriver::WorkerThread", lost, static_cast<unsigned long long>(state.requestsTaken),
      static_cast<unsigned long long>(state.requestsDeleted), readInt(5), readInt(6), readInt(8), missing, retransmits,
      static_cast<unsigned long long>(state.results), static_cast<unsigned long long>(state.resultsDeleted));
}

void CDriver::HandleItem(WorkerState& state, CRQItem& item) {
  switch (item.function) {
    case rqfRequestForDevice: HandleRequestForDevice(state, item.payload.request.request); break;
    case rqfRequestReturned: HandleRequestReturned(state, item); break;
    case rqfReset: HandleReset(state, item); break;
    case rqfDeviceControl: HandleDeviceControl(item); break;
    default: break;  // rqfRequestUnlocked only wakes the worker
  }
}

void CDriver::HandleRequestForDevice(WorkerState& state, CProcHead* request) {
  {
    // Counted before the device has it: it may come back on another thread at once.
    std::lock_guard<std::mutex> guard(m_returnLock);
    ++state.requestsTaken;
    ++state.inFlight;
  }
  ExecuteCounted(request);
}

// The request is counted in flight already.
void CDriver::ExecuteCounted(CProcHead* request) {
  // Both are plain accesses of the request's own lists: no hold of the whole object model, so
  // other devices' workers are not held up.
  request->SetRequestState(rsCapturing, rsWaiting, true);
  int mode = 0;
  try {
    if (m_pDeviceFuncObj && request->GetModeHandle() != -1) mode = ComponentRef(request->GetModeHandle()).readI();
  } catch (const Ezo&) {
  }
  if (!m_pDeviceFuncObj) return;
  if (mode == 3) {
    m_pDeviceFuncObj->ExecuteTrial(request);
  } else {
    m_pDeviceFuncObj->Execute(request);
  }
}

// Holds no lock on entry. m_returnLock is held for the bookkeeping only, never across the object
// model's holds of the publication, so that a caller of ImageRequestSingle that holds the component
// lock is not held up by it.
void CDriver::HandleRequestReturned(WorkerState& state, CRQItem& item) {
  CProcHead* request = item.payload.returned.request;
  const int result = item.payload.returned.result;
  CRQItem finished(rqfRequestFinished);
  finished.payload.finished.requestList = request->GetList();
  bool resetPendingBefore = false;
  {
    std::lock_guard<std::mutex> guard(m_returnLock);
    if (state.inFlight == 0 && m_pLog) {
      m_pLog->writeError(
          "%s(%p): Internal error! The internal counter for requests being processed is 0 already and should be "
          "decremented now.\n",
          "zo::CDriver::WorkerThread", static_cast<void*>(this));
    }
    resetPendingBefore = state.resetPending;
  }
  const bool isError = item.payload.returned.countsAsError != 0 && !resetPendingBefore;
  const bool feedRate = !resetPendingBefore && result != rrRequestAborted && result >= 0;
  {
    std::lock_guard<std::mutex> guard(m_publishLock);
    PublishReturnedRequest(*request, result, feedRate, isError);
  }
  const int queue = request->GetResultQueue();
  // Still in flight until here: a reset that began meanwhile waits for it and finds it below.
  std::lock_guard<std::mutex> guard(m_returnLock);
  if (state.inFlight != 0) --state.inFlight;
  ++state.results;
  if (state.resetPending) {
    ImageRequestUnlock(request->GetNumber());
    ++state.resultsDeleted;
    AbortResultQueueWaits(state);
  } else if (queue >= 0 && size_t(queue) < m_resultQueues.size()) {
    m_resultQueues[size_t(queue)]->push(finished);
  } else {
    // A result queue that does not exist would lose the request: give it back instead.
    if (m_pLog) {
      m_pLog->writeError("%s: Request %d names result queue %d, which does not exist. It has been unlocked.\n",
                         "zo::CDriver::WorkerThread", request->GetNumber(), queue);
    }
    ImageRequestUnlock(request->GetNumber());
    ++state.resultsDeleted;
  }
}

// Everything the object model learns of a returned request. State, result, request information and
// buffer part are writes of the request's own lists and run beside other devices; the rate feed and
// the statistics run in one hold that excludes the component lock's holders but not other devices.
// The statistics read the request information, so they come after it, and all of it before anyone
// else may own the request again.
void CDriver::PublishReturnedRequest(CProcHead& request, int result, bool feedRate, bool isError) {
  request.SetRequestState(rsReady, rsCapturing, true);
  request.SetRequestResult(result);
  request.UpdateRequestInfo();
  request.UpdateSelectedBufferPart();
  StatisticsHold hold(m_statisticsNeedExclusive);
  try {
    if (feedRate) FeedRateAndBandwidth(request);
    UpdateRequestStatistics(result, request, isError);
    m_pMemMGR->UpdateStatistics();
  } catch (const Ezo& e) {
    if (m_pLog) m_pLog->writeError("%s(%d): %s.\n", "zo::CDriver::WorkerThread", __LINE__, e.message().c_str());
  }
}

void CDriver::HandleDeviceControl(CRQItem& item) {
  if (m_pDeviceFuncObj) {
    m_pDeviceFuncObj->DeviceControl(item.payload.deviceControl.code, &item.payload.deviceControl.value, 1);
  } else if (m_pLog) {
    m_pLog->writeError("%s: ERROR!!! Invalid CDeviceFuncObj pointer.\n", "zo::CDriver::SendDeviceControl");
  }
  if (item.doneEvent) item.doneEvent->complete(true);
}

void CDriver::HandleReset(WorkerState& state, CRQItem& item) {
  // No request reaches the device until the reset has made its decision.
  std::lock_guard<std::mutex> dispatch(m_dispatchLock);
  {
    // Requests the device gives back while it aborts count as returned during the reset, as they
    // would after it through the control queue.
    std::lock_guard<std::mutex> guard(m_returnLock);
    state.resetPending = true;
  }
  if (m_pDeviceFuncObj) {
    m_pDeviceFuncObj->DeviceControl(dcAbort, &item.payload, 2);
  } else if (m_pLog) {
    m_pLog->writeError("%s: ERROR!!! Invalid CDeviceFuncObj pointer.\n", "zo::CDriver::SendDeviceControl");
  }
  {
    // Results delivered before the reset go with the queued requests; requests returning from here on
    // are unlocked while the reset is pending.
    std::lock_guard<std::mutex> guard(m_returnLock);
    DiscardQueuedRequests(state);
    // Requests the device has not given back yet (or that are still in the control queue) keep the
    // reset pending until they have come through.
    state.resetPending = AbortResultQueueWaits(state);
    if (item.doneEvent) {
      if (state.resetPending) {
        state.pendingResets.push_back(item.doneEvent);
      } else {
        item.doneEvent->complete(true);
      }
    }
  }
  try {
    m_pMemMGR->UpdateStatistics();
  } catch (const Ezo&) {
  }
}

// Caller holds m_returnLock.
void CDriver::DiscardQueuedRequests(WorkerState& state) {
  CRQItem item;
  while (m_pRequestQueue->waitForItem(0, &item) == 1) {
    if (item.function != rqfRequestForDevice) continue;
    CProcHead* request = item.payload.request.request;
    // Told before it is free again; the unlock releases the buffer of its layout.
    if (m_pDeviceFuncObj) m_pDeviceFuncObj->OnRequestDiscarded(request);
    request->SetRequestState(rsReady, rsCapturing, true);
    UnlockRequest(request->GetNumber(), false);
    ++state.requestsTaken;
    ++state.requestsDeleted;
  }
  for (int queue = 0; queue < int(m_resultQueues.size()); ++queue) {
    for (int number = ImageRequestWaitFor(0, queue); number >= 0; number = ImageRequestWaitFor(0, queue)) {
      ImageRequestUnlock(number);
      ++state.resultsDeleted;
    }
  }
}

bool CDriver::AbortResultQueueWaits(WorkerState& state) {
  if (state.inFlight != 0) return true;
  for (auto& queue : m_resultQueues) queue->abortWait();
  for (CRQDoneEvent* done : state.pendingResets) done->complete(true);
  state.pendingResets.clear();
  state.resetPending = false;
  return false;
}

}  // namespace zo
