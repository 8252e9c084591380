// zo::CPendraFunc: construction, device controls and the raw-format answer.
#include "pendra_func.h"

#include "driver_framework/device_entry.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "pendra_driver.h"
#include "support/access_layer.h"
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

int CPendraFunc::Execute(CProcHead* request) {
  // No image path yet: the request goes back at once instead of waiting for ever.
  m_pendra->QueueRequestReturn(m_deviceOpen.load() ? rrError : rrDeviceAccessLost, request, true);
  return 0;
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
  m_deviceOpen.store(true);
  return 0;
}

void CPendraFunc::OnRemoval() { m_deviceOpen.store(false); }

}  // namespace zo
