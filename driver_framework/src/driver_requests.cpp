// zo::CDriver: the image request operations: queue, wait, unlock, configure, reset and the request array.
#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "driver_framework/device_entry.h"
#include "driver_framework/device_func_obj.h"
#include "driver_framework/driver.h"
#include "driver_framework/func_obj.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "driver_helpers.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

constexpr uint32_t kResetWaitSliceMs = 10000;

}  // namespace

HOBJ CDriver::FindRequestControl(int control) const {
  if (control < 0 || control > 0xFFFE || m_hRequestControlContainer == -1) return -1;
  return detail::EntryAt(m_hRequestControlContainer, unsigned(control));
}

int CDriver::ImageRequestSingle(int control) {
  CProcHead* request = nullptr;
  try {
    const HOBJ ctrl = FindRequestControl(control);
    if (ctrl == -1) {
      return ReportError("zo::CDriver::ImageRequestSingle", __LINE__, DEV_INPUT_PARAM_INVALID,
                         FormatString("RequestControl %d does not exist", control));
    }
    const int requestToUse = ComponentRef::Unchecked(detail::EntryAt(ctrl, 5)).readI();
    if (ComponentRef::Unchecked(detail::EntryAt(ctrl, 0)).readI() == 4) return QueueLayoutRequest(ctrl);
    FitRequestCountToFrameRate();
    const int taken = TakeFreeRequest(requestToUse, request, rsWaiting);
    if (request == nullptr) return taken;
    request->BindRequestControl(ctrl);
    request->RefreshFromRequestControl();
    const int prepared = PrepareRequest(*request);
    if (prepared != 0) {
      // The element's own report of the failure outlives the give-back, whose writes clear the last error.
      int reported = 0;
      unsigned int reportedSize = 0;
      objmodelGetLastError(&reported, nullptr, &reportedSize);
      const std::string reportedText = reported == prepared ? GetLastErrorText() : std::string();
      // Told before it is free again: from then on another caller may own it.
      if (m_pDeviceFuncObj) m_pDeviceFuncObj->OnRequestDiscarded(request);
      request->SetRequestState(rsReady, rsCapturing, true);
      UnlockRequest(request->GetNumber(), false);
      if (reported == prepared) objmodelSetLastError(prepared, reportedText.c_str());
      return prepared;
    }
    // The chain has taken the setting: the next request reads it again only when it changed.
    request->ClearSettingChanged();
    request->SetSequenceNumber(uint32_t(m_requestSequence.fetch_add(1)));
    const int number = request->GetNumber();
    if (ExecuteOnCallingThread(request) == 0) return number;
    CRQItem item(rqfRequestForDevice);
    item.payload.request.request = request;
    const int pushed = m_pRequestQueue->push(item);
    if (pushed != 0) {
      // Not queued: give the request back rather than leave it waiting for ever.
      if (m_pDeviceFuncObj) m_pDeviceFuncObj->OnRequestDiscarded(request);
      request->SetRequestState(rsReady, rsWaiting, true);
      UnlockRequest(number, false);
      return ReportError("zo::CDriver::ImageRequestSingle", __LINE__, DMR_INTERNAL_ERROR,
                         FormatString("Request %d could not be queued(%d)", number, pushed));
    }
    return number;
  } catch (const Ezo& e) {
    if (request) {
      request->SetRequestState(rsReady, rsCapturing, true);
      UnlockRequest(request->GetNumber(), false);
    }
    return ReportError("zo::CDriver::ImageRequestSingle", __LINE__, e.code(),
                       FormatString("RequestControl %d. An exception occurred: %s(%d)", control, e.message().c_str(),
                                    e.code()));
  }
}

int CDriver::QueueLayoutRequest(HOBJ control) {
  CCriticalSectionLocker guard(m_layoutLock);
  if (!m_pLayoutRequest) return DMR_INTERNAL_ERROR;
  CProcHead& request = *m_pLayoutRequest;
  request.BindRequestControl(control);
  request.RefreshFromRequestControl();
  // The layout request's number may be one of the capture requests': their elements' data changes here.
  m_preparationGeneration.fetch_add(1);
  const int prepared = m_pLastFuncObj ? m_pLastFuncObj->Prepare(&request) : 0;
  if (prepared != 0) return prepared;
  request.ClearSettingChanged();
  const int result = m_pDeviceFuncObj ? m_pDeviceFuncObj->UpdateBufferLayout(&request) : 0;
  CImageLayout2D* layout = request.GetImageLayout();
  request.SetImageLayout(layout);
  request.UpdateSelectedBufferPart();
  if (layout) layout->ReleaseBuffer();
  return result;
}

// The generation of the chain's prepared state and the driver-wide value an element reads in Prepare.
uint64_t CDriver::PreparationKey() const {
  return (m_preparationGeneration.load() << 8) | uint64_t(uint8_t(m_imageProcessingOptimization.load()));
}

// An unchanged setting gives every element the same decision again, so only the device prepares; a
// calibration counts its requests in Prepare and is never kept.
int CDriver::PrepareRequest(CProcHead& request) {
  if (!m_pLastFuncObj) return 0;
  const uint64_t key = PreparationKey();
  const bool keep = m_pDeviceFuncObj && m_pLastFuncObj != m_pDeviceFuncObj && !request.IsSettingChanged() &&
                    request.GetPreparationKey() == key && m_pDeviceFuncObj->IsPrepareRepeatable(request);
  if (keep) return m_pDeviceFuncObj->Prepare(&request);
  request.SetPreparationKey(0);
  RequestFormatState& state = request.GetFormatState();
  state.calibrationMark = false;
  const int prepared = m_pLastFuncObj->Prepare(&request);
  if (prepared == 0 && !state.calibrationMark) request.SetPreparationKey(key);
  return prepared;
}

// A run's start (the application's acquisition start, else its first request), while the application
// has not set RequestCount itself, brings the count up to a fifth of a second of frames at the device's
// current rate: a fast camera on a busy host then loses no frame while the program waits for a
// processor. It never lowers the count.
void CDriver::FitRequestCountToFrameRate() {
  constexpr uint32_t kCoveredMs = 200;
  constexpr size_t kMostRequests = 256;
  if (!m_requestCountFollowsRate.load() || !m_pDeviceFuncObj) return;
  size_t current = 0;
  {
    CCriticalSectionLocker guard(m_requestLock);
    if (m_freeRequests.size() != m_requests.size()) return;  // a run is on its way
    current = m_requests.size();
  }
  const size_t wanted = std::min(m_pDeviceFuncObj->RequestsToCover(kCoveredMs), kMostRequests);
  if (wanted <= current) return;
  const HOBJ countProp = detail::EntryAt(m_hSystem != -1 ? m_hSystem : m_hSystemBase, 1);
  m_fittingRequestCount.store(true);
  try {
    ComponentRef(countProp).writeI(int32_t(wanted));
  } catch (const Ezo&) {
    // Refused while the device streams: the next run's first request tries again.
  }
  m_fittingRequestCount.store(false);
  if (m_pLog && m_requestArraySize.load() > current)
    m_pLog->writeImportantInformation("%s: RequestCount raised from %zu to %zu for the device's frame rate.\n",
                                      "zo::CDriver::FitRequestCountToFrameRate", current, m_requestArraySize.load());
}

int CDriver::TakeFreeRequest(int number, CProcHead*& out, int state) {
  CCriticalSectionLocker guard(m_requestLock);
  out = nullptr;
  if (m_freeRequests.empty()) {
    objmodelSetLastError(DEV_NO_FREE_REQUEST_AVAILABLE, "There is currently no free request available");
    return DEV_NO_FREE_REQUEST_AVAILABLE;
  }
  CProcHead* request = nullptr;
  if (number < 0) {
    request = m_freeRequests.front();
    m_freeRequests.pop_front();
  } else {
    const auto it = std::find_if(m_freeRequests.begin(), m_freeRequests.end(),
                                 [number](const CProcHead* r) { return r->GetNumber() == number; });
    if (it == m_freeRequests.end()) {
      if (size_t(number) >= m_requests.size()) {
        throw ERequest(FormatString("Request number %d is invalid", number), DEV_INVALID_REQUEST_NUMBER);
      }
      throw ERequest(FormatString("Request %d is already in use", number), DEV_REQUEST_ALREADY_IN_USE);
    }
    request = *it;
    m_freeRequests.erase(it);
  }
  out = request;
  if (request->SetRequestState(state, rsIdle, true) != 0) {
    throw ERequest(FormatString("Unexpected error while trying to modify the request state of request %d",
                                request->GetNumber()),
                   DEV_INTERNAL_ERROR);
  }
  return 0;
}

int CDriver::ImageRequestWaitFor(int timeoutMs, int queue) {
  // Counted from the first touch of the result queues: EndResultQueueWaits lets the queues go only once
  // no caller is left in here.
  struct ActiveWait {
    std::atomic<int>& count;
    explicit ActiveWait(std::atomic<int>& c) : count(c) { ++count; }
    ~ActiveWait() { --count; }
  } active(m_activeWaits);
  if (m_waitsEnded.load()) {
    objmodelSetLastError(DMR_WAIT_ABANDONED, "Wait operation has been abandoned");
    return DMR_WAIT_ABANDONED;
  }
  if (queue < 0 || size_t(queue) >= m_resultQueues.size()) {
    return ReportError("zo::CDriver::ImageRequestWaitFor", __LINE__, DMR_INVALID_QUEUE_SELECTION,
                       FormatString("Queue index %d is invalid. There are %d queues available for this operation",
                                    queue, int(m_resultQueues.size())));
  }
  CRQItem item;
  const int result = m_resultQueues[size_t(queue)]->waitForItem(uint32_t(timeoutMs), &item);
  switch (result) {
    case 1:
      if (item.function == rqfRequestFinished) return int(uint32_t(item.payload.finished.requestList) & 0xFFFFu);
      return ReportError("zo::CDriver::ImageRequestWaitFor", __LINE__, DEV_WAIT_FOR_REQUEST_FAILED,
                         FormatString("Invalid item.Function == %d", item.function));
    case 0: objmodelSetLastError(DMR_WAIT_ABANDONED, "Wait operation has been abandoned"); return DMR_WAIT_ABANDONED;
    case 2: return DEV_WAIT_FOR_REQUEST_FAILED;
    default:
      return ReportError("zo::CDriver::ImageRequestWaitFor", __LINE__, DEV_WAIT_FOR_REQUEST_FAILED,
                         FormatString("Unexpected result while waiting %d ms for result queue %d: %d", timeoutMs,
                                      queue, result));
  }
}

void CDriver::EndResultQueueWaits() {
  m_waitsEnded.store(true);
  // An abort reaches only a caller that is already waiting, so it is repeated until all have left.
  while (m_activeWaits.load() > 0) {
    for (auto& queue : m_resultQueues) queue->abortWait();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int CDriver::ImageRequestUnlock(int number) { return UnlockRequest(number, true); }

int CDriver::UnlockRequest(int number, bool notifyDevice) {
  CCriticalSectionLocker guard(m_requestLock);
  if (number < 0 || size_t(number) >= m_requests.size()) {
    return ReportError("zo::CDriver::ImageRequestUnlock", __LINE__, DEV_INVALID_REQUEST_NUMBER,
                       FormatString("Request number %d is invalid", number));
  }
  try {
    return ProcHeadUnlock(m_requests[size_t(number)].get(), number, notifyDevice);
  } catch (const Ezo& e) {
    return ReportError("zo::CDriver::ImageRequestUnlock", __LINE__, DEV_INTERNAL_ERROR,
                       FormatString("Exception caught while processing request number %d: %s(%d)", number,
                                    e.message().c_str(), e.code()));
  } catch (const std::exception& e) {
    return ReportError("zo::CDriver::ImageRequestUnlock", __LINE__, DEV_INTERNAL_ERROR,
                       FormatString("Exception caught while processing request number %d: %s(%d)", number, e.what(),
                                    DEV_INTERNAL_ERROR));
  }
}

int CDriver::ProcHeadUnlock(CProcHead* request, int number, bool notifyDevice) {
  if (request->GetRequestState() == rsBeingConfigured) {
    if (request->IsUserBufferUsed() && m_pDeviceFuncObj) m_pDeviceFuncObj->OnRequestUnlocked(request);
    const int checked = request->ValidateAndConfigureUserBuffer();
    if (checked == 0 && request->SetRequestState(rsIdle, rsBeingConfigured, false) == 0) {
      m_freeRequests.push_back(request);
    }
    return checked;
  }
  if (request->SetRequestState(rsIdle, rsReady, false) != 0) {
    return ReportError("zo::CDriver::ProcHeadUnlock", __LINE__, DEV_REQUEST_CANT_BE_UNLOCKED,
                       FormatString("requestNr %d was already unlocked or is in use", number));
  }
  if (notifyDevice && m_pDeviceFuncObj) m_pDeviceFuncObj->OnRequestUnlocked(request);
  if (CImageLayout2D* layout = request->DetachImageLayout()) layout->ReleaseBuffer();
  m_freeRequests.push_back(request);
  // The item only makes the worker ask the device again whether it takes a new request. A worker that
  // takes requests in this pass asks again before its next one anyway, so it is not woken for nothing.
  if (!m_workerAcceptsRequests.load()) m_pControlQueue->push(CRQItem(rqfRequestUnlocked));
  return 0;
}

int CDriver::ImageRequestConfigure(int number) {
  try {
    CProcHead* request = nullptr;
    return TakeFreeRequest(number, request, rsBeingConfigured);
  } catch (const Ezo& e) {
    return ReportError("zo::CDriver::ImageRequestConfigure", __LINE__, e.code(),
                       FormatString("Exception caught while processing request number %d: %s(%d)", number,
                                    e.message().c_str(), e.code()));
  }
}

int CDriver::ImageRequestResultQueueElementCount(int queue) {
  if (queue < 0 || size_t(queue) >= m_resultQueues.size()) {
    return ReportError("zo::CDriver::ImageRequestResultQueueElementCount", __LINE__, DMR_INVALID_QUEUE_SELECTION,
                       FormatString("Queue index %d is invalid. There are %d queues available for this operation",
                                    queue, int(m_resultQueues.size())));
  }
  return int(m_resultQueues[size_t(queue)]->itemCount());
}

int CDriver::ImageRequestReset(int control, int mode) {
  static const char* const kName = "zo::CDriver::ImageRequestReset";
  if (!m_workerRunning.load()) {
    return ReportError(kName, __LINE__, DMR_INTERNAL_ERROR,
                       "The driver main worker thread is not running thus waiting for work to get done here does not "
                       "make sense");
  }
  CRQDoneEvent done;
  CRQItem item(rqfReset);
  item.payload.reset.requestControl = control;
  item.payload.reset.mode = mode;
  item.doneEvent = &done;
  if (m_pControlQueue->push(item) != 0) {
    if (m_pLog) {
      m_pLog->writeWarning("%s: Failed to push image request reset message into queue. Driver might be shutting down.\n",
                           kName);
    }
    objmodelSetLastError(DMR_INTERNAL_ERROR, "The image request reset could not be queued");
    return DMR_INTERNAL_ERROR;
  }
  // The worker completes the event exactly once, also when it ends first; the wait is done in slices
  // only to log a reset that takes long. Once it is complete the driver may be going away: from here
  // on only locals are used.
  LogMsgWriter* const log = m_pLog;
  const void* const self = this;
  bool logged = false;
  while (done.waitFor(kResetWaitSliceMs) != 1) {
    if (!logged && log) {
      log->writeWarning(
          "%s(%p): Timeout while waiting for request and result queue clearing (scheduler thread). Still waiting\n",
          kName, self);
    }
    logged = true;
  }
  if (!done.carriedOut()) {
    return ReportDriverError(log, kName, __LINE__, DMR_INTERNAL_ERROR,
                             "The image request reset was not carried out because the driver is shutting down");
  }
  return 0;
}

int CDriver::DriverRequestControlPropChanged(HOBJ changed) {
  try {
    const HOBJ list = changed;
    const int mode = ComponentRef(detail::SiblingAt(list, 0)).readI();
    int invisible = -1;  // -1: leave unchanged
    int layoutInvisible = -1;
    if (mode == 0 || mode == 3) invisible = layoutInvisible = 0;
    if (mode == 1 || mode == 2) invisible = layoutInvisible = 1;
    if (mode == 4) {
      invisible = 0;
      layoutInvisible = 1;
    }
    if (invisible < 0) return 0;
    ComponentRef(detail::SiblingAt(list, 2)).setFlag(invisible == 1, cfInvisible);
    ComponentRef(detail::SiblingAt(list, 4)).setFlag(layoutInvisible == 1, cfInvisible);
    ComponentRef(detail::SiblingAt(list, 5)).setFlag(layoutInvisible == 1, cfInvisible);
    return 0;
  } catch (const Ezo& e) {
    return ReportError("zo::CDriver::DriverRequestControlPropChanged", __LINE__, e.code(), e.message());
  }
}

// ---------------------------------------------------------------------------------------------
// The request array

void CDriver::UpdateRequestArray() {
  const HOBJ countProp = detail::EntryAt(m_hSystem != -1 ? m_hSystem : m_hSystemBase, 1);
  // Nothing to do takes no request lock: system-settings callbacks may run with the object model's lock
  // held, and the request lock is taken before that one everywhere else.
  if (m_requestArraySize.load() == size_t(std::max(1, ComponentRef(countProp).readI()))) return;
  CCriticalSectionLocker guard(m_requestLock);
  const size_t target = size_t(std::max(1, ComponentRef(countProp).readI()));
  if (!m_pLayoutRequest) CreateLayoutRequest();
  if (target > m_requests.size()) {
    GrowRequestArray(target);
  } else if (target < m_requests.size()) {
    if (m_freeRequests.size() == m_requests.size()) {
      ShrinkRequestArray(target);
    } else {
      ComponentRef(countProp).writeI(int32_t(m_requests.size()));
      if (m_pLog) {
        m_pLog->writeWarning("%s: Request count cannot be reduced as %d requests are currently in use.\n",
                             "zo::CDriver::UpdateRequestArray", int(m_requests.size() - m_freeRequests.size()));
      }
    }
  }
  m_requestArraySize.store(m_requests.size());
}

void CDriver::CreateLayoutRequest() {
  HOBJ derived = -1;
  const int code = zoPropListDerive(&derived, ComponentRef(m_hRequestTemplate).contentList(), "CurrentRequestLayout", 0);
  if (code != 0) ComponentRef(m_hRequestTemplate).raiseException(code);
  m_hLayoutRequestList = ComponentRef::RegisterClonedList(ComponentRef(m_hInfo).contentList(), derived, 7);
  ComponentRef layoutList(m_hLayoutRequestList);
  layoutList.setContentDescription(
      "This list will be updated whenever a request with an associated image request control object with 'Mode' set "
      "to 'ircmUpdateBufferLayout' is send to the driver");
  layoutList.setFlag(true, cfInvisible);
  ForEachComponent(layoutList.firstChild(), [](HOBJ h) { ComponentRef(h).setFlag(true, cfInvisible); });
  CCriticalSectionLocker guard(m_layoutLock);
  m_pLayoutRequest.reset(CreateProcHead(m_hLayoutRequestList));
}

void CDriver::GrowRequestArray(size_t target) {
  m_preparationGeneration.fetch_add(1);
  const HOBJ requests = ComponentRef(m_hRequests).contentList();
  while (m_requests.size() < target) {
    const std::string name = "Entry " + std::to_string(m_requests.size());
    HOBJ derived = -1;
    const int code = zoPropListDerive(&derived, ComponentRef(m_hRequestTemplate).contentList(), name.c_str(), 0);
    if (code != 0) ComponentRef(m_hRequestTemplate).raiseException(code);
    // The slot is the request number: a slot freed by shrinking is taken again.
    const HOBJ list = ComponentRef::RegisterClonedList(requests, derived, int(m_requests.size()));
    std::unique_ptr<CProcHead> request;
    try {
      request.reset(CreateProcHead(list));
    } catch (...) {
      ComponentRef(list).deleteListIfValid();
      throw;
    }
    m_freeRequests.push_back(request.get());
    m_requests.push_back(std::move(request));
  }
  if (m_pLog) {
    m_pLog->writeInformation("Current 'RequestCount' for device %s(%s): %u.\n",
                             ComponentRef(detail::EntryAt(m_pDevice->entryList(), desSerial)).readStringValue().c_str(),
                             ComponentRef(detail::EntryAt(m_pDevice->entryList(), desProduct)).readStringValue().c_str(),
                             unsigned(m_requests.size()));
  }
  ResizeChainDataObjects();
}

void CDriver::ShrinkRequestArray(size_t target) {
  m_preparationGeneration.fetch_add(1);
  while (m_requests.size() > target) {
    CProcHead* last = m_requests.back().get();
    const auto it = std::find(m_freeRequests.begin(), m_freeRequests.end(), last);
    if (it == m_freeRequests.end()) {
      if (m_pLog) {
        m_pLog->writeError("%s: A ProcHead that is deletable MUST be in the list of free ProcHeads!\n",
                           "zo::CDriver::UpdateRequestArray");
      }
      break;
    }
    m_freeRequests.erase(it);
    if (m_pDeviceFuncObj) m_pDeviceFuncObj->OnRequestRemoved(last);
    const HOBJ list = last->GetList();
    m_requests.pop_back();
    ComponentRef(list).deleteListIfValid();
  }
  if (m_pLog) {
    m_pLog->writeInformation("Current 'RequestCount' for device %s(%s): %u.\n",
                             ComponentRef(detail::EntryAt(m_pDevice->entryList(), desSerial)).readStringValue().c_str(),
                             ComponentRef(detail::EntryAt(m_pDevice->entryList(), desProduct)).readStringValue().c_str(),
                             unsigned(m_requests.size()));
  }
  ResizeChainDataObjects();
}

void CDriver::ResizeChainDataObjects() {
  for (auto& [id, element] : m_chain) element->ResizeDataObjects(m_requests.size());
}

void CDriver::DumpRequestsToLogFile() {
  CCriticalSectionLocker guard(m_requestLock);
  for (const auto& request : m_requests) request->DumpToLogFile();
}

}  // namespace zo
