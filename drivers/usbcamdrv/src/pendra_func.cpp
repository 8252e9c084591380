// zo::CPendraFunc: construction, device controls and the raw-format answer.
#include "pendra_func.h"

#include <cstring>
#include <string>

#include "driver_framework/device_entry.h"
#include "driver_framework/mem_mgr.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "pendra_driver.h"
#include "proc_head_pendra.h"
#include "support/access_layer.h"
#include "snap_request.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "zo_usb.h"

namespace zo {

CPendraFunc::CPendraFunc(CPendra* driver) : CDeviceFuncObj(driver), m_pendra(driver) {
  // The camera's features follow with the camera settings list; the list is where they go.
  ComponentRef(driver->GetSettingTemplate())
      .createList("Camera", 0, cfReadAccess | cfWriteAccess)
      .setDocString("This list contains features to control the device");
}

CPendraFunc::~CPendraFunc() { Close(); }

LogMsgWriter* CPendraFunc::DeviceLog() const {
  DeviceBase* device = m_pendra->GetDevice();
  return device ? device->logWriter() : m_pendra->GetLogWriter();
}

namespace {

constexpr int kSensorI2c = 0xB8;
constexpr int kRegWindowHeight = 0x03;
constexpr int kRegWindowWidth = 0x04;
constexpr uint32_t kFooterSize = 512;
constexpr uint32_t kBufferSize = 0x200000;
constexpr uint32_t kBlockSize = 0x20000;

int ResultOfStatus(uint32_t status) {
  if (status == CAPTURE_READY) return rrOK;
  if (status & DEVICE_GONE) return rrDeviceAccessLost;
  if (status & REQUEST_ABORTED) return rrRequestAborted;
  if (status & CAPTURE_TIMEOUT) return rrTimeout;
  return rrError;
}

}  // namespace

// One image per request on the worker thread, with a bounded wait.
int CPendraFunc::Execute(CProcHead* request) {
  if (!m_deviceOpen.load() || m_width <= 0 || m_height <= 0) {
    ReturnRequest(request, rrDeviceAccessLost);
    return 0;
  }
  int result = rrError;
  try {
    auto* data = dynamic_cast<CData*>(GetData(request->GetNumber()));
    if (!data) throw EInternalError("no data record for request " + std::to_string(request->GetNumber()));
    const uint32_t imageBytes = static_cast<uint32_t>(m_width) * static_cast<uint32_t>(m_height);
    m_transfer.resize(imageBytes + kFooterSize);
    CZoUsbSnapRequest snap(m_pendra->usb(), 0, kBufferSize, kBlockSize);
    snap.set_buffer(m_transfer.data());
    uint32_t status = 0;
    if (snap.start_snap(0, 0, static_cast<uint32_t>(m_width), static_cast<uint32_t>(m_height), kFooterSize, 0) != 0) {
      status = GENERIC_ERROR;
    } else if (snap.wait_snap(status, kTransferTimeoutMs) != imageBytes + kFooterSize && status == CAPTURE_READY) {
      status = CAPTURE_ERROR;
    }
    result = ResultOfStatus(status);
    CImageLayout2D* layout = &data->layout;
    const uint8_t deletionMode = m_pendra->GetImageProcessingOptimization() == 1 ? 1 : 0;
    m_pendra->InstallBuffer(*request, layout, 1, m_width, m_height, deletionMode, kMemoryModeHeap, 0, 0);
    if (result == rrOK && layout->GetDataPointer() && layout->GetDataSize() >= imageBytes) {
      std::memcpy(layout->GetDataPointer(), m_transfer.data(), imageBytes);
      request->SetFrameNr(static_cast<int64_t>(m_frameCount++));
      if (auto* pendra = dynamic_cast<ProcHeadPendra*>(request)) pendra->SetBufferSize(imageBytes);
    }
    request->SetCurrentImageLayout(layout);
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: %s(%d).\n", "zo::CPendraFunc::Execute", e.message().c_str(), e.code());
    result = rrError;
  }
  request->SetRequestResult(result);
  CFuncObj* next = result == rrOK ? GetSuccessor() : nullptr;
  if (next) {
    next->Execute(request);
  } else {
    ReturnRequest(request, result);
  }
  return 0;
}

void CPendraFunc::ReturnRequest(CProcHead* request, int result) {
  m_pendra->QueueRequestReturn(result, request, result != rrOK && result != rrRequestAborted);
}

int CPendraFunc::ReadWindow() {
  CZoUsb& usb = m_pendra->usb();
  uint8_t value[2] = {};
  if (usb.i2c_read_subaddr(kSensorI2c, kRegWindowWidth, 8, value, 2) != 0) return -1;
  m_width = (value[0] << 8) | value[1];
  if (usb.i2c_read_subaddr(kSensorI2c, kRegWindowHeight, 8, value, 2) != 0) return -1;
  m_height = (value[0] << 8) | value[1];
  return m_width > 0 && m_height > 0 ? 0 : -1;
}

int CPendraFunc::GetRawFormat(int /*setting*/) { return 1; }

int CPendraFunc::DeviceControl(int code, void* /*data*/, int /*flag*/) {
  switch (code) {
    case dcArrival: m_arrivalResult.store(OnArrival()); break;
    case dcRemoval: OnRemoval(); break;
    default: break;
  }
  return 0;
}

int CPendraFunc::OnArrival() {
  try {
    if (ReadWindow() != 0) return -1;
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: %s(%d).\n", "zo::CPendraFunc::OnArrival", e.message().c_str(), e.code());
    return e.code();
  }
  m_frameCount = 0;
  m_deviceOpen.store(true);
  return 0;
}

void CPendraFunc::OnRemoval() { m_deviceOpen.store(false); }

}  // namespace zo
