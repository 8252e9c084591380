// zo::CVirtualDeviceFunc: the generator and completion threads: frame making, pacing, time-outs,
// aborts and the hand-on of each request down the chain.
//
// One thread takes the requests in order: it fills and paces a request, writes its request information
// and hands it down the chain, so a frame passes no further thread of the device. Only large images
// go on to the completion thread for the chain, so that the next image is made meanwhile; requests
// stay in order, since the generator hands on itself only once that thread has none left.
#include <exception>
#include <string>
#include <vector>

#include "driver_framework/driver.h"
#include "driver_framework/mem_mgr.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "platform/timer_resolution.h"
#include "proc_head_virtual_device.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "virtual_device_func.h"

namespace zo {

namespace {

constexpr uint32_t kQueueWaitMs = 200;
// From this size on the hand-off to the completion thread costs little beside the image.
constexpr uint64_t kPipelinedBufferBytes = 1u << 20;

// Holds a 1 ms timer resolution while the generator paces frames.
class TimerPeriodScope {
 public:
  TimerPeriodScope() { platform::timeBeginPeriod(kPacingResolutionMs); }
  ~TimerPeriodScope() { platform::timeEndPeriod(kPacingResolutionMs); }
  TimerPeriodScope(const TimerPeriodScope&) = delete;
  TimerPeriodScope& operator=(const TimerPeriodScope&) = delete;

 private:
  static constexpr unsigned kPacingResolutionMs = 1;
};

}  // namespace

void CVirtualDeviceFunc::StartThreads() {
  if (!m_completionThread.begin(&CVirtualDeviceFunc::ThreadRequestCompletion, this) && DeviceLog())
    DeviceLog()->writeWarning("%s: The completion thread priority could not be applied.\n",
                              "zo::CVirtualDeviceFunc::CVirtualDeviceFunc");
  if (!m_generatorThread.begin(&CVirtualDeviceFunc::ThreadImageGenerator, this) && DeviceLog())
    DeviceLog()->writeWarning("%s: The generator thread priority could not be applied.\n",
                              "zo::CVirtualDeviceFunc::CVirtualDeviceFunc");
}

int CVirtualDeviceFunc::Execute(CProcHead* request) {
  CRQItem item(rqfNone);
  item.payload.request.request = request;
  {
    CCriticalSectionLocker guard(m_deviceLock);
    ++m_generating;
  }
  if (m_generationQueue.push(item) != 0) {
    {
      CCriticalSectionLocker guard(m_deviceLock);
      if (m_generating > 0) --m_generating;
    }
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: Failed to push image request into the queue. Driver might be shutting down.\n",
                      "zo::CVirtualDeviceFunc::Execute");
    // Not dropped: the worker gets it back, so no application waits for it in vain.
    m_pVirtualDriver->QueueRequestReturn(rrRequestAborted, request, false);
  }
  return 0;
}

int CVirtualDeviceFunc::DeviceControl(int code, void* /*data*/, int /*flag*/) {
  if (code != dcAbort) return 0;
  CCriticalSectionLocker guard(m_deviceLock);
  // Also the item the generator took already: its frame delay ends now.
  if (m_generating > 0) {
    m_abort = true;
    m_pacingEvent.set();
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Acquisition thread

uint32_t CVirtualDeviceFunc::ThreadImageGenerator(void* self) {
  auto& func = *static_cast<CVirtualDeviceFunc*>(self);
  {
    const TimerPeriodScope timerPeriod;
    while (func.m_generatorThread.isRunning()) {
      CRQItem item;
      if (func.m_generationQueue.waitForItem(kQueueWaitMs, &item) != 1) continue;
      func.GenerateNext(item);
    }
  }
  func.m_generationQueue.terminate();
  // The completion thread runs until the generator has ended (Close): what it holds goes first.
  while (func.m_completionPending.load() != 0) SleepMilliseconds(1);
  func.ReturnRemainingRequests();
  return 0;
}

uint32_t CVirtualDeviceFunc::ThreadRequestCompletion(void* self) {
  auto& func = *static_cast<CVirtualDeviceFunc*>(self);
  func.m_completionStarted.store(true);
  CRQItem item;
  while (func.m_completionThread.isRunning() || func.m_completionPending.load() != 0) {
    if (func.m_completionQueue.waitForItem(kQueueWaitMs, &item) != 1) continue;
    func.CompleteNext(item.payload.request.request);
    func.m_completionPending.fetch_sub(1);
  }
  return 0;
}

// In order: to the completion thread while it has requests or for a large image, else on this thread.
void CVirtualDeviceFunc::HandOn(CProcHead* request) {
  // Without a completion thread (it could not be started) every request is handed on here.
  const bool pipelined = m_completionPending.load() != 0 ||
                         (m_completionStarted.load() && request->GetBufferSize() >= kPipelinedBufferBytes);
  if (pipelined) {
    CRQItem item(rqfNone);
    item.payload.request.request = request;
    m_completionPending.fetch_add(1);
    if (m_completionQueue.push(item) == 0) return;
    m_completionPending.fetch_sub(1);
  }
  CompleteNext(request);
}

void CVirtualDeviceFunc::GenerateNext(CRQItem& item) {
  CProcHead* request = item.payload.request.request;
  int delayMs = 0;
  try {
    request->m_queueTime = request->GetStopWatch(0).elapsedAndRestart();
    request->SetRequestResult(rrOK);
    if (!m_closing.load()) FillRequest(request);
    CCriticalSectionLocker guard(m_deviceLock);
    delayMs = FrameDelayMs(DataOf(request));
  } catch (...) {
    ReportThreadException("zo::CVirtualDeviceFunc::ThreadImageGenerator", request);
    MarkFailed(request);
  }
  if (delayMs > 0) m_pacingEvent.waitFor(uint32_t(delayMs));
  std::vector<CProcHead*> aborted;
  FinishGenerated(request, aborted);
  // Handed on outside the device lock: the chain and the driver take locks of their own.
  HandOn(request);
  for (CProcHead* queued : aborted) HandOn(queued);
}

// Called inside a catch block.
void CVirtualDeviceFunc::ReportThreadException(const char* function, CProcHead* request) {
  LogMsgWriter* log = DeviceLog();
  try {
    throw;
  } catch (const Ezo& e) {
    if (log)
      log->writeError("%s: Request %d failed: %s(%d).\n", function, request->GetNumber(), e.message().c_str(),
                      e.code());
  } catch (const std::exception& e) {
    if (log) log->writeError("%s: Request %d failed: %s.\n", function, request->GetNumber(), e.what());
  } catch (...) {
    if (log) log->writeError("%s: Request %d failed: unknown exception.\n", function, request->GetNumber());
  }
}

// An image that cannot be made leaves the request with result Error and without an image, so it is never
// reported as captured.
void CVirtualDeviceFunc::MarkFailed(CProcHead* request) noexcept {
  try {
    if (CImageLayout2D* layout = request->GetImageLayout()) layout->ReleaseBuffer();
    request->SetCurrentImageLayout(nullptr);
    request->SetRequestResult(rrError);
  } catch (...) {
    ReportThreadException("zo::CVirtualDeviceFunc::ThreadImageGenerator", request);
  }
}

void CVirtualDeviceFunc::FillRequest(CProcHead* request) {
  GenerateImage(request);
  UpdateBufferParts(request, false);
}

// Caller holds m_deviceLock.
int CVirtualDeviceFunc::FrameDelayMs(const CData& data) {
  if (m_closing.load() || m_abort) return 0;
  int delayMs = data.frameDelay_us > 0 ? data.frameDelay_us / 1000 : 0;
  if (data.requestTimeout_ms >= 1 && data.requestTimeout_ms < delayMs) delayMs = data.requestTimeout_ms;
  return delayMs;
}

// On an abort, the requests still queued behind this one come back in aborted, in their order.
void CVirtualDeviceFunc::FinishGenerated(CProcHead* request, std::vector<CProcHead*>& aborted) {
  CCriticalSectionLocker guard(m_deviceLock);
  const bool abort = m_abort || m_closing.load();
  if (m_generating > 0) --m_generating;
  if (abort && request->GetLastResult() != rrError) SetResultNoThrow(request, rrRequestAborted);
  if (!abort) return;
  DrainAbortedRequests(aborted);
  m_pacingEvent.reset();
  m_abort = false;
}

// Caller holds m_deviceLock. Queued requests return aborted with an empty Mono8 image of their size.
void CVirtualDeviceFunc::DrainAbortedRequests(std::vector<CProcHead*>& aborted) {
  const uint8_t deletionMode = m_pVirtualDriver->GetImageProcessingOptimization() == 1 ? 1 : 0;
  CRQItem item;
  while (m_generationQueue.waitForItem(0, &item) == 1) {
    CProcHead* request = item.payload.request.request;
    if (m_generating > 0) --m_generating;
    try {
      CData& data = DataOf(request);
      CImageLayout2D* layout = &data.layout;
      m_pVirtualDriver->InstallBuffer(*request, layout, ibpfMono8, data.aoiW, data.aoiH, deletionMode,
                                      kMemoryModeHeap, 0, 0);
      request->SetCurrentImageLayout(layout);
    } catch (...) {
      ReportThreadException("zo::CVirtualDeviceFunc::ThreadImageGenerator", request);
    }
    SetResultNoThrow(request, rrRequestAborted);
    try {
      aborted.push_back(request);
    } catch (...) {
      // Without room to keep it, it goes back at once and without the chain.
      ReturnWithoutChain(request, rrRequestAborted);
    }
  }
}

void CVirtualDeviceFunc::SetResultNoThrow(CProcHead* request, int result) noexcept {
  try {
    request->SetRequestResult(result);
  } catch (...) {
    ReportThreadException("zo::CVirtualDeviceFunc::SetRequestResult", request);
  }
}

void CVirtualDeviceFunc::CompleteNext(CProcHead* request) {
  try {
    CompleteRequest(request);
  } catch (...) {
    // The chain had the request and may have handed it back already, so it is only logged.
    ReportThreadException("zo::CVirtualDeviceFunc::ThreadImageGenerator", request);
  }
}

void CVirtualDeviceFunc::CompleteRequest(CProcHead* request) {
  const CData& data = DataOf(request);
  WriteRequestInfo(request, data);
  if (request->GetLastResult() == rrError) {
    ReturnWithoutChain(request, rrError);
    return;
  }
  if (data.requestTimeout_ms > 0 && data.requestTimeout_ms < data.frameDelay_us / 1000) {
    ReturnWithoutChain(request, rrTimeout);
    return;
  }
  if (CFuncObj* next = GetSuccessor()) {
    next->Execute(request);
  } else {
    m_pVirtualDriver->QueueRequestReturn(request->GetLastResult(), request, true);
  }
}

void CVirtualDeviceFunc::WriteRequestInfo(CProcHead* request, const CData& data) {
  request->SetGain_dB(data.gain);
  const int64_t stamp = int64_t(m_timeBase.elapsed() * 1000000.0);
  if (stamp != request->GetTimeStamp_us()) request->SetTimeStamp_us(stamp);
  if (m_frameCounter != request->GetFrameNr()) request->SetFrameNr(m_frameCounter);
  ++m_frameCounter;
  const int64_t frameId = data.frameID != -1 ? data.frameID : m_frameCounter;
  if (frameId != request->GetFrameID()) request->SetFrameID(frameId);
  if (auto* virtualRequest = dynamic_cast<ProcHeadVirtualDevice*>(request))
    virtualRequest->SetUserData(data.userData);
}

void CVirtualDeviceFunc::ReturnWithoutChain(CProcHead* request, int result) noexcept {
  try {
    if (CImageLayout2D* layout = request->GetImageLayout()) layout->ReleaseBuffer();
    request->SetCurrentImageLayout(nullptr);
  } catch (...) {
    ReportThreadException("zo::CVirtualDeviceFunc::ThreadImageGenerator", request);
  }
  SetResultNoThrow(request, result);
  m_pVirtualDriver->QueueRequestReturn(result, request, result != rrRequestAborted);
}

// After the running flag went: every request still queued comes back aborted, so a close leaves none
// behind.
void CVirtualDeviceFunc::ReturnRemainingRequests() {
  CRQItem item;
  while (m_generationQueue.waitForItem(0, &item) == 1)
    ReturnWithoutChain(item.payload.request.request, rrRequestAborted);
}

// ---------------------------------------------------------------------------------------------
// Shutdown

void CVirtualDeviceFunc::Close() {
  if (m_closed) return;
  m_closed = true;
  {
    CCriticalSectionLocker guard(m_deviceLock);
    m_closing.store(true);
    m_pacingEvent.set();
  }
  m_generatorThread.requestStop();
  m_pacingEvent.set();
  m_generatorThread.end(kInfinite);
  m_completionThread.end(kInfinite);
}

}  // namespace zo
