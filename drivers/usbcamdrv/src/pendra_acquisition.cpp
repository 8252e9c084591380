// zo::CPendraFunc: the road of a request through the camera: Execute, the acquisition and result threads,
// the footer, the transfer pool, system settings and abort.
#include <algorithm>
#include <cstring>

#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "pendra_driver.h"
#include "pendra_func.h"
#include "platform/ipp/arithmetic.h"
#include "proc_head_pendra.h"
#include "snap_request.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "zo_usb.h"
#include "zo_usb_exceptions.h"

namespace zo {

namespace {

// Carries requests through the camera on three paths that meet in queues. Execute takes a transfer
// from the pool and either starts the snap at once or leaves the sensor update to the acquisition
// thread, then queues the request. That thread waits for the image, gives the transfer back,
// evaluates the footer and passes good images to the result thread, which calls the successor;
// failed requests go back through ReturnRequest. m_settingsLock guards the settings and abort
// hand-over, m_poolLock the transfers; where both are held, the settings lock is taken first.
constexpr uint32_t kFooterCheckWord = 0xFF0000FFu;
constexpr uint32_t kFooterSize = 512;
constexpr int32_t kAdvancedOptionImageAverage = 0x4;
constexpr int kStateInitializing = 2, kStatePowerDown = 4;
constexpr uint32_t kInitialBufferSize = 0x200000;
constexpr uint32_t kInitialBlockSize = 0x20000;
// Execute waits for a returned transfer in steps of this; the acquisition thread returns each one within
// the request's own bound.
constexpr uint32_t kTransferPollMs = 1000;

uint32_t ReadLE32(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Ready means a free transfer, an initialised device and no settings update still waiting for the
// acquisition thread.
bool CPendraFunc::IsReadyForNewRequest() {
  std::lock_guard<std::mutex> guard(m_poolLock);
  return !m_pool.free.empty() && !m_settingsUpdatePending.load() && m_deviceInitialised.load();
}

void CPendraFunc::ReturnRequest(CProcHead* request, int result) {
  // The last argument is true for real failures; a good result and a deliberate abort both pass
  // false.
  m_pendra->QueueRequestReturn(result, request, result != rrOK && result != rrRequestAborted);
}

int CPendraFunc::StartSnap(CData& data, CProcHead* request, CZoUsbSnapRequest& transfer) {
  CImageLayout2D* layout = request->GetImageLayout();
  uint32_t footer = 0;
  if (layout && layout->GetFooterSize() > 0 && layout->GetDataPointer()) {
    footer = static_cast<uint32_t>(layout->GetFooterSize());
    // Clearing the footer keeps data of an earlier image in the same buffer from being taken for
    // this one: if the camera delivers no footer, the check word reads 0 and does not match.
    std::memset(static_cast<uint8_t*>(layout->GetDataPointer()) + layout->GetDataSize(), 0, footer);
  }
  // Bits are rounded up to whole bytes per pixel before the multiplication: 12 bits and a width of
  // 640 give (12 + 7) / 8 = 2 bytes, so 1280 per line.
  const uint32_t bytesPerLine = static_cast<uint32_t>((data.bitsPerPixel + 7) / 8 * std::max(data.sensor.width, 0));
  // Frames are triggered in request order, and discarded ones only before a request's own trigger.
  if (auto* pendra = dynamic_cast<ProcHeadPendra*>(request)) pendra->SetDiscardedFramesBefore(m_usb.discardedFrames());
  return transfer.start_snap(0, 0, bytesPerLine, static_cast<uint32_t>(std::max(data.sensor.height, 0)), footer,
                             m_requestDelay_ms.load());
}

// Compares the request with the settings last applied and returns true when the acquisition thread
// must write the sensor before the snap. It is not a pure query: a change of gain alone may be
// written right here, after which it returns false.
bool CPendraFunc::NeedsSensorUpdate(CData& data, CProcHead* /*request*/) {
  const PendraSensorRecord& r = data.sensor;
  if (!m_pSensor->update_error().empty()) return true;  // the sensor still holds settings it refused
  if (r.triggerMode == 1 && (r.advancedOptions & 0x10)) return true;
  if (std::memcmp(&data.hdr, &m_lastHdr, sizeof m_lastHdr) != 0) return true;
  if (!(data.autoControl == m_lastAutoControl)) return true;
  if (!(r == m_lastSensor)) return true;
  // The head's pixel width belongs to the settings too: a request in another bit depth needs it rewritten.
  if (data.bitsPerPixel != m_lastBitsPerPixel) return true;
  if (m_forceApply.load()) return true;
  // The gain is compared last, so that reaching this point means everything else already matches
  // and the gain is the one possible difference.
  if (data.gain_dB == m_lastGain) return false;
  if (m_pSensor->supports_fast_gain_update() && data.agc == 1 && data.autoControlMode == 0) {
    m_pSensor->set_gain(data.gain_dB);
    m_pSensor->update_sensor();
    // Remembering the written gain keeps the next request with the same value from writing it
    // again.
    m_lastGain = data.gain_dB;
    return false;
  }
  return true;
}

// Always returns 0; failures reach the caller through ReturnRequest with a result code. A
// successful call leaves the request in m_requestQueue, with its transfer taken from the free list
// and marked pending.
int CPendraFunc::Execute(CProcHead* request) {
  auto* data = dynamic_cast<CData*>(GetData(request->GetNumber()));
  if (!data || !m_pSensor) {
    ReturnRequest(request, rrError);
    return 0;
  }
  try {
    // The layout is prepared before a transfer is taken, so a failure here has nothing to give
    // back to the pool.
    PrepareBufferLayout(request, *data);
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: %s(%d).\n", "zo::CPendraFunc::Execute", e.message().c_str(), e.code());
    ReturnRequest(request, rrError);
    return 0;
  }
  {
    std::unique_lock<std::mutex> pool(m_poolLock);
    while (m_pool.free.empty()) {
      if (LogMsgWriter* log = DeviceLog())
        log->writeWarning("%s: Waiting for requests...\n", "zo::CPendraFunc::Execute");
      // The pool must be unlocked during the wait, because Capture needs the same lock to put a
      // transfer back.
      pool.unlock();
      // Bounded by the requests in flight: each one comes back within its own time-out.
      CEvent pause(false, false, nullptr);
      pause.waitFor(kTransferPollMs);
      pool.lock();
      // Checked after each wait, so that a request does not wait on for transfers of a device that
      // is no longer initialised.
      if (!m_deviceInitialised.load()) {
        pool.unlock();
        ReturnRequest(request, rrDeviceAccessLost);
        return 0;
      }
    }
  }
  // Only this thread takes transfers, so one stays free; the settings lock comes first.
  CCriticalSectionLocker settings(m_settingsLock);
  std::unique_lock<std::mutex> pool(m_poolLock);
  CZoUsbSnapRequest* transfer = m_pool.free.front();
  m_pool.free.pop_front();
  transfer->add_pending();
  CImageLayout2D* layout = request->GetImageLayout();
  transfer->set_buffer(layout ? static_cast<uint8_t*>(layout->GetDataPointer()) : nullptr);
  transfer->set_block_size(static_cast<uint32_t>(m_transferSize.load()));
  transfer->set_pipeline_fill_level(m_pipelineFillLevel.load());
  // Under automatic control the held values replace those of the request. This has to happen
  // before NeedsSensorUpdate, which compares exactly these fields with the last applied ones.
  if (data->agc == 1) data->gain_dB = GetHeldGain();
  if (data->aec == 1 && data->autoControlMode == 0) data->sensor.expose_us = GetHeldExposure();
  request->SetGain_dB(data->gain_dB);
  QueueItem item;
  item.request = request;
  item.transfer = transfer;
  item.timeout_ms = data->timeout_ms;
  try {
    if (!NeedsSensorUpdate(*data, request)) {
      // A non-zero return becomes an exception, so both ways of failing share the clean-up below.
      if (StartSnap(*data, request, *transfer) != 0) throw EDeviceNotOpen("start_snap failed");
      // The sensor already matches, so the snap is started here and Capture just waits for it;
      // this lets a snap be started while earlier ones are still in flight.
      item.apply = 0;
    } else {
      item.apply = 1;
      // The snap is left to Capture, which writes the settings when this item reaches the front of
      // the queue. Until then the flag makes IsReadyForNewRequest answer false.
      m_settingsUpdatePending.store(true);
    }
    m_requestQueue.push(item);
  } catch (const Ezo&) {
    trace_printf(3, "EzoUSB Exception in ProcessSnapStart(start_snap())\n");
    // Undoes add_pending and the removal from the free list; without both the pool would lose one
    // transfer for each failed start. The pool is unlocked before the request is returned.
    transfer->remove_pending();
    m_pool.free.push_back(transfer);
    pool.unlock();
    if (layout) layout->ReleaseBuffer();
    ReturnRequest(request, rrError);
    return 0;
  }
  return 0;
}

// Runs the request without the camera: the buffer layout is prepared and the successor is called
// directly on this thread. No transfer or queue is involved.
int CPendraFunc::ExecuteTrial(CProcHead* request) {
  auto* data = dynamic_cast<CData*>(GetData(request->GetNumber()));
  if (data) PrepareBufferLayout(request, *data);
  if (CFuncObj* next = GetSuccessor()) {
    request->SetRequestResult(0);
    next->Execute(request);
  }
  return 0;
}

uint32_t CPendraFunc::ThreadImageGenerator(void* self) {
  auto* func = static_cast<CPendraFunc*>(self);
  while (func->m_acquisitionThread.isRunning()) func->ImageGeneratorPass();
  return 0;
}

void CPendraFunc::ImageGeneratorPass() {
  QueueItem item;
  // The wait is limited so that the thread loop can test isRunning again and a pending abort is
  // noticed even when no item arrives.
  if (m_requestQueue.waitForItem(kIdleWaitMs, &item) == 1) {
    // Code 12 is the pause sent by UpdateSystemSettings: report that the thread has arrived, then
    // stand still until resume is set. Such an item carries no request or transfer, so it must not
    // reach Capture.
    if (item.code == 12) {
      if (item.reached) item.reached->set();
      if (item.resume) item.resume->waitFor(0xFFFFFFFFu);
    } else {
      Capture(item);
    }
  }
  CCriticalSectionLocker settings(m_settingsLock);
  // Tested after the item has been handled, so Abort is released once the last queued capture has
  // finished and not merely when it was taken from the queue.
  if (m_abortPending.load() && m_requestQueue.itemCount() == 0) m_abortDone.set();
}

// Finishes one queued item: applies settings and starts the snap if Execute has not, waits for the
// transfer, then classifies the outcome. Each path returns the transfer to the pool and either
// returns the request or queues it for the result thread.
void CPendraFunc::Capture(const QueueItem& item) {
  CProcHead* request = item.request;
  CZoUsbSnapRequest& transfer = *item.transfer;
  auto* data = dynamic_cast<CData*>(GetData(request->GetNumber()));
  // Stays -1 when the wait ends without an exception; just then is the status worth evaluating
  // below.
  int result = -1;
  uint32_t status = 0;
  try {
    if (!data) throw EInternalError("no data record");
    request->SetExposeTime_us(data->sensor.expose_us);
    if (item.apply) {
      CCriticalSectionLocker settings(m_settingsLock);
      // The destructor clears the flag on every way out of this scope, including the early returns
      // and exceptions. It is declared after the lock, so it runs while m_settingsLock is still
      // held, the lock under which Abort reads the flag.
      struct ClearPending {
        std::atomic<bool>& flag;
        ~ClearPending() { flag.store(false); }
      } clear{m_settingsUpdatePending};
      m_usb.reset_fifo();
      ApplySettingsToSensor(*data, request);
      const std::string& refused = m_pSensor->update_error();
      // An abort may have come in while the item was queued, so it is tested again before the snap
      // is started. The transfer and the buffer are released here because the common code below is
      // skipped.
      if (m_abortPending.load() || !refused.empty()) {
        {
          std::lock_guard<std::mutex> pool(m_poolLock);
          transfer.remove_pending();
          m_pool.free.push_back(&transfer);
        }
        if (CImageLayout2D* layout = request->GetImageLayout()) layout->ReleaseBuffer();
        if (refused.empty()) {
          ReturnRequest(request, rrRequestAborted);
          return;
        }
        // No snap: the camera would expose with the program of earlier settings.
        if (LogMsgWriter* log = DeviceLog())
          log->writeError("%s: %s\n", "zo::CPendraFunc::ThreadImageGenerator", refused.c_str());
        ReturnRequest(request, rrError);
        return;
      }
      if (StartSnap(*data, request, transfer) != 0) throw EDeviceNotOpen("start_snap failed");
    }
    // No time-out set: the transfer still ends, at the layer's own bound.
    const int timeout = item.timeout_ms > 0 ? item.timeout_ms : CPendra::kDeviceControlWaitMs;
    transfer.wait_snap(status, timeout);
  } catch (const EzoUSB& e) {
    trace_printf(3, "EzoUSB Exception in ThreadImageGenerator(start_snap(), wait_snap(), msg: %s(%d))\n",
                 e.message().c_str(), e.code());
    result = rrError;
  } catch (...) {
    trace_printf(3, "Unknown Exception in ThreadImageGenerator(start_snap, wait_snap())\n");
    result = rrError;
  }
  {
    // The transfer is back in the free list from here on, but the lock is kept through the footer
    // and FIFO work, so Execute cannot start it again before that is done.
    std::lock_guard<std::mutex> pool(m_poolLock);
    transfer.remove_pending();
    m_pool.free.push_back(&transfer);
    if (result == -1) {
      // The footer is read just for a transfer without error; the check may add FOOTER_ERROR,
      // which is why the status is tested again below.
      if (!(status & FLAG_ERROR)) status = EvaluateFooter(request, *data, status);
      if (auto* pendra = dynamic_cast<ProcHeadPendra*>(request))
        pendra->SetImageAverage(0.0, pendra->ReportsSensorValues());
      if (!(status & FLAG_ERROR)) {
        result = rrOK;
        if (data->sensor.advancedOptions & kAdvancedOptionImageAverage) ComputeImageAverage(request);
      } else {
        if (!(status & REQUEST_ABORTED))
          if (LogMsgWriter* log = DeviceLog())
            log->writeError("%s: USB Error: %s\n", "zo::CPendraFunc::ThreadImageGenerator",
                            CaptureStatusText(status).c_str());
        m_fifoResetRequest = 2;
        // The first match decides: a status with both the timeout and the abort bit is reported as
        // rrTimeout.
        result = (status & CAPTURE_TIMEOUT)   ? rrTimeout
                 : (status & REQUEST_ABORTED) ? rrRequestAborted
                 : (status & DEVICE_GONE)     ? rrDeviceAccessLost
                                              : rrError;
      }
      // When all transfers are free nothing is in flight, and a FIFO reset cannot disturb another
      // image. After a good image this requests 1; after an error 2 | 1 gives 3, which
      // ResetFifoAfterCapture treats like 2.
      if (m_pool.free.size() == m_pool.all.size()) m_fifoResetRequest |= 1;
      ResetFifoAfterCapture(transfer);
    }
  }
  if (result != rrOK) {
    ReturnRequest(request, result);
    return;
  }
  // Runs for good images alone and after the pool lock is released, so Execute can go on
  // meanwhile.
  RunAutoControl(request, static_cast<unsigned>(std::max<size_t>(1, m_pool.all.size())));
  request->SetRequestResult(rrOK);
  QueueItem out;
  out.request = request;
  // A separate thread calls the successor, so slow processing there does not delay the next
  // wait_snap.
  m_resultQueue.push(out);
}

// "ImageAverage": the mean grey value of the image (8 or 16 bits per pixel; others leave 0.0), then the
// camera's retransmit counter, read in the same option only, added to the USB retransmit total.
void CPendraFunc::ComputeImageAverage(CProcHead* request) {
  auto* pendra = dynamic_cast<ProcHeadPendra*>(request);
  CImageLayout2D* layout = request->GetImageLayout();
  if (!pendra || !layout || !layout->GetDataPointer()) return;
  double mean = 0.0;
  platform::ipp::Status r = platform::ipp::StsNoErr;
  const platform::ipp::Size roi{layout->GetWidth(), layout->GetHeight()};
  // The pitch is in bytes for both pixel sizes, also where the data pointer is cast to 16-bit
  // values.
  const int pitch = layout->GetLinePitch(0);
  if (layout->GetBytesPerPixelOfLayout() == 1) {
    r = platform::ipp::Mean_8u_C1R(layout->GetDataPointer(), pitch, roi, &mean);
  } else if (layout->GetBytesPerPixelOfLayout() == 2) {
    r = platform::ipp::Mean_16u_C1R(reinterpret_cast<const uint16_t*>(layout->GetDataPointer()), pitch, roi,
                                    &mean);
  }
  if (r != platform::ipp::StsNoErr) {
    mean = 0.0;
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: Failed to compute image average. Result: %d.\n",
                      "zo::CPendraFunc::ThreadImageGenerator", r);
  }
  pendra->SetImageAverage(mean, pendra->ReportsSensorValues());
  try {
    const int retransmits = m_usb.read_counter();
    // Values of zero or below are left out; a negative one would turn into a huge number in the
    // unsigned cast.
    if (retransmits > 0) m_usbRetransmitTotal += static_cast<uint32_t>(retransmits);
  } catch (...) {
    // The count is a statistic: a failed read leaves the total as it was.
  }
}

// Runs with m_poolLock held by Capture. A request of 1 resets the FIFO, 2 or 3 resets the CCD FIFO
// and aborts the transfer, and 0 does nothing. Exceptions are traced and dropped, so the result of
// the capture stays as it is.
void CPendraFunc::ResetFifoAfterCapture(CZoUsbSnapRequest& transfer) {
  const int reset = m_fifoResetRequest;
  if (reset == 0) return;
  // Cleared before the attempt, so a reset that throws is not repeated after the next capture.
  m_fifoResetRequest = 0;
  try {
    if (reset == 1) {
      m_usb.reset_fifo();
    } else {
      if (LogMsgWriter* log = DeviceLog())
        log->writeWarning("%s(%d): Resetting CCD-FIFO.\n", "zo::CPendraFunc::ThreadImageGenerator", 2410);
      m_usb.reset_ccd_fifo();
      transfer.abort_snap();
    }
  } catch (const EzoUSB& e) {
    trace_printf(3, "EzoUSB Exception in ThreadImageGenerator(reset_fifo()): %s(%d)\n", e.message().c_str(), e.code());
  } catch (...) {
    trace_printf(3, "Unknown Exception in ThreadImageGenerator(reset_fifo())\n");
  }
}

// Copies the frame data the camera appended to the image into the request and returns the status,
// with FOOTER_ERROR added when the check word is wrong. The caller must pass a status without
// error, since the footer is meaningful just after a complete transfer.
uint32_t CPendraFunc::EvaluateFooter(CProcHead* request, CData& data, uint32_t status) {
  auto* pendra = dynamic_cast<ProcHeadPendra*>(request);
  CImageLayout2D* layout = request->GetImageLayout();
  if (pendra) {
    pendra->SetTransferDelay_us(0);
    pendra->SetIOStatesAtExposureStart(0);
    pendra->SetFrameNrFromFooter(false);
  }
  // Requiring the full 512 bytes keeps all reads below inside the buffer; the last one ends at
  // offset 52.
  const bool hasFooter = layout && layout->GetDataPointer() && layout->GetFooterSize() >= kFooterSize;
  if (!hasFooter) {
    if (request->GetFrameNr() != 0) request->SetFrameNr(0);
    if (request->GetFrameID() != 0) request->SetFrameID(0);
    // Without a footer there is no measured exposure, so the value that Capture entered beforehand
    // is replaced by 0.
    request->SetExposeTime_us(0);
    return status;
  }
  const uint8_t* footer = static_cast<const uint8_t*>(layout->GetDataPointer()) + layout->GetDataSize();
  // Leaves before any footer field is copied, so a wrong footer cannot put its numbers into the
  // request.
  if (m_footerCheckEnable.load() && ReadLE32(footer) != kFooterCheckWord) return status | FOOTER_ERROR;
  const uint32_t frame = ReadLE32(footer + 32);
  const uint32_t exposure = ReadLE32(footer + 44);
  const uint32_t stamp = ReadLE32(footer + 48);
  request->SetFrameNr(static_cast<int64_t>(frame));
  request->SetFrameID(footer[36]);
  request->SetTimeStamp_us(static_cast<int64_t>(stamp));
  if (pendra) {
    pendra->SetFrameNrFromFooter(true);
    pendra->SetIOStatesAtExposureStart(footer[39]);
    pendra->SetTransferDelay_us(static_cast<int32_t>(ReadLE32(footer + 40)));
  }
  if (exposure != 0) {
    request->SetExposeTime_us(static_cast<int32_t>(exposure));
    // The stamp is taken as the end of the exposure: stamp 50000 and exposure 20000 give a start
    // of 30000.
    request->SetExposeStart_us(static_cast<int32_t>(stamp - exposure));
  } else {
    request->SetExposeStart_us(static_cast<int32_t>(stamp));
    // An exposure of 0 in the footer means no usable value, so the sensor's setting is used, or
    // that of the request when there is no sensor.
    request->SetExposeTime_us(m_pSensor ? m_pSensor->get_exposure() : data.sensor.expose_us);
  }
  // Comes last on purpose: for requests that report sensor values, these replace the exposure
  // taken from the footer.
  if (pendra && pendra->ReportsSensorValues() && m_pSensor) {
    request->SetGain_dB(m_pSensor->get_gain());
    request->SetExposeTime_us(m_pSensor->get_exposure());
  }
  if (pendra) pendra->SetBufferSize(layout->GetDataSize());
  return status;
}

uint32_t CPendraFunc::ResultForwardThread(void* self) {
  auto* func = static_cast<CPendraFunc*>(self);
  while (func->m_resultThread.isRunning()) {
    QueueItem item;
    // The limited wait lets the loop notice that the thread is to stop while the queue is empty.
    if (func->m_resultQueue.waitForItem(kIdleWaitMs, &item) != 1) continue;
    if (CFuncObj* next = func->GetSuccessor()) {
      next->Execute(item.request);
    } else {
      func->ReturnRequest(item.request, rrOK);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Abort, system settings, the transfer pool

void CPendraFunc::Abort() {
  try {
    {
      CCriticalSectionLocker settings(m_settingsLock);
      // The flag is set just when the acquisition thread has work left; otherwise Abort does not
      // wait for it.
      if (m_requestQueue.itemCount() > 0 || m_settingsUpdatePending.load()) m_abortPending.store(true);
    }
    {
      std::lock_guard<std::mutex> pool(m_poolLock);
      // Ends the running transfers early, so that the wait below does not last for their full
      // time-outs.
      for (auto& transfer : m_pool.all) transfer->abort_snap();
    }
    if (m_abortPending.load()) {
      // The acquisition thread sets it once its queue is empty; each capture ends within its own bound.
      m_abortDone.waitFor(0xFFFFFFFFu);
      m_abortPending.store(false);
    }
    // The FIFO is reset after the acquisition thread has drained its queue, so no capture from it
    // is cut off.
    if (m_usb.is_open()) m_usb.reset_fifo();
  } catch (const EzoUSB& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: dcAbort: Exception: %s(%d).\n", "zo::CPendraFunc::DeviceControl", e.message().c_str(),
                      e.code());
  }
}

void CPendraFunc::ResizeSnapPool(int count) {
  // At least one transfer is kept; with none, Execute would wait for a free one without end.
  count = std::clamp(count, 1, kMaxTransfers);
  std::lock_guard<std::mutex> pool(m_poolLock);
  if (static_cast<int>(m_pool.all.size()) == count) return;
  while (static_cast<int>(m_pool.all.size()) < count) {
    m_pool.all.push_back(std::make_unique<CZoUsbSnapRequest>(m_usb, 32, kInitialBufferSize, kInitialBlockSize));
    m_pool.free.push_back(m_pool.all.back().get());
  }
  // Shrinking: transfers the acquisition thread still holds are kept; only free ones at the end go.
  while (static_cast<int>(m_pool.all.size()) > count) {
    CZoUsbSnapRequest* last = m_pool.all.back().get();
    auto it = std::find(m_pool.free.begin(), m_pool.free.end(), last);
    // With three transfers and a target of two, a third one in use ends the loop and the pool
    // stays at three until a later call.
    if (it == m_pool.free.end()) break;
    // The free list holds plain pointers to objects owned by the full list, so the entry must go
    // before pop_back destroys the object.
    m_pool.free.erase(it);
    m_pool.all.pop_back();
  }
}

void CPendraFunc::ConfigureSnapRequests() {
  if (!m_usb.is_open() || !m_pSensor) return;
  const uint32_t size = static_cast<uint32_t>(std::max(0, m_pSensor->get_info(12)) * std::max(0, m_pSensor->get_info(13)));
  std::lock_guard<std::mutex> pool(m_poolLock);
  for (auto& transfer : m_pool.all) {
    if ((m_usb.firmwareVersion() & 0xFFFF) > 31) transfer->set_block_size(0x200000);
    // A sensor that reports zero or negative values gives a size of 0, and the transfers then keep
    // their buffer size.
    if (size > 0) transfer->set_buffer_size(size);
  }
}

// Reads the system and camera lists into the atomics used by the other threads, adapts the pool
// and switches the power mode when it changed. Always returns 0; an object-model error is logged,
// and settings read before it remain in effect.
int CPendraFunc::UpdateSystemSettings() {
  try {
    const HOBJ system = m_pendra->GetSystemList();
    const HOBJ content = ComponentRef(system).contentList();
    const int requests = ComponentRef(ComponentRef(content).listEntry(1)).readI();
    ResizeSnapPool(std::min(requests, kMaxTransfers));
    ConfigureSnapRequests();
    const HOBJ camera = ComponentRef(ComponentRef(content).listEntry(5)).contentList();
    auto slot = [&](int i) { return ComponentRef(ComponentRef(camera).listEntry(static_cast<unsigned>(i))); };
    m_frameResetMode.store(slot(pssFrameResetMode).readI());
    m_headerMode.store(slot(pssHeaderMode).readI());
    const int footer = slot(pssFooterMode).readI();
    m_footerMode.store(footer);
    // The check is active just when a footer mode of 1 or more is chosen, whatever the enable
    // setting says.
    m_footerCheckEnable.store(footer >= 1 && slot(pssFooterCheckEnable).readI() != 0);
    m_pipelineFillLevel.store(slot(pssPipelineFillLevel).readI());
    m_transferSize.store(slot(pssTransferSize).readI());
    const HOBJ delay = ComponentRef(camera).listEntry(pssRequestDelay_ms);
    // This entry may be absent; the delay then keeps its earlier value.
    if (delay != -1 && ComponentRef(delay).isValid()) m_requestDelay_ms.store(ComponentRef(delay).readI());
    if (m_usb.is_open()) {
      const int power = ComponentRef(ComponentRef(content).listEntry(6)).readI();
      if (power != m_powerMode) {
        m_powerMode = power;
        if (ReadState() != kStateInitializing) {
          CEvent reached(false, false, nullptr);
          QueueItem pause;
          pause.code = 12;
          pause.reached = &reached;
          pause.resume = &m_powerModeResume;
          // The pause goes through the request queue, so captures queued before it finish first.
          // The wait on reached also keeps this local event alive until the acquisition thread has
          // set it.
          m_requestQueue.push(pause);
          reached.waitFor(0xFFFFFFFFu);
          try {
            m_usb.set_pwr(power);
            // Mode 0 is full operation again and runs the arrival handling; other modes record the
            // power-down state.
            if (power == 0) {
              int result = 0;
              PnPArrival(&result);
            } else {
              WriteState(kStatePowerDown);
            }
          } catch (const Ezo& e) {
            if (LogMsgWriter* log = DeviceLog())
              log->writeError("%s: Failed to modify power mode( message: %s ). Is the device connected?\n",
                              "zo::CPendraFunc::UpdateSystemSettings", e.message().c_str());
          }
          // Also after a failure: the acquisition thread must not stay at the pause.
          m_powerModeResume.set();
        }
      }
      // The value is inverted: an enable setting of 1 passes 0, anything else passes 1.
      if (m_pSensor) m_pSensor->set_digout_control(ComponentRef(m_hStatusLEDEnable).readI() != 1 ? 1 : 0);
    }
    // Makes NeedsSensorUpdate answer true, so the sensor is written again even if the request's
    // own values are unchanged.
    m_forceApply.store(true);
    const int priority = ComponentRef(ComponentRef(content).listEntry(0)).readI();
    m_resultThread.setPriority(priority);
    // The acquisition thread gets one step less than the result thread, but not below 0: 3 gives
    // 2, and 0 stays 0.
    m_acquisitionThread.setPriority(std::max(0, priority - 1));
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: %s(%d)\n", "zo::CPendraFunc::UpdateSystemSettings", e.message().c_str(), e.code());
  }
  return 0;
}

}  // namespace zo
