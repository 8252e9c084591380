// zo::CVirtualDeviceFunc: construction, the placeholder capture step and the raw-format answer.
#include "virtual_device_func.h"

#include <cstring>

#include "driver_framework/device_entry.h"
#include "driver_framework/driver.h"
#include "driver_framework/mem_mgr.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo {

CVirtualDeviceFunc::CVirtualDeviceFunc(CDriver* driver) : CDeviceFuncObj(driver), m_pVirtualDriver(driver) {
  CreateFeatureLists(driver->GetSettingTemplate(), "Camera");
}

CVirtualDeviceFunc::~CVirtualDeviceFunc() = default;

LogMsgWriter* CVirtualDeviceFunc::DeviceLog() const {
  DeviceBase* device = m_pVirtualDriver->GetDevice();
  return device ? device->logWriter() : m_pVirtualDriver->GetLogWriter();
}

// Until the acquisition threads exist: a Mono8 horizontal ramp of the setting's AOI size, returned at once.
int CVirtualDeviceFunc::Execute(CProcHead* request) {
  FillRamp(request);
  request->SetRequestResult(rrOK);
  if (CFuncObj* next = GetSuccessor()) return next->Execute(request);
  return 0;
}

void CVirtualDeviceFunc::FillRamp(CProcHead* request) {
  int width = 640, height = 480;
  try {
    const HOBJ camera =
        ComponentRef(ComponentRef(request->GetSettingFirstComponent()).listEntry(vcsAoi)).contentList();
    const HOBJ aoi = ComponentRef(ComponentRef(camera).listEntry(vcsAoi)).contentList();
    width = ComponentRef(ComponentRef(aoi).listEntry(2)).readI();
    height = ComponentRef(ComponentRef(aoi).listEntry(3)).readI();
  } catch (const Ezo&) {
  }
  CImageLayout2D& layout = request->GetCaptureLayout();
  m_pVirtualDriver->InstallBuffer(&layout, kMono8, width, height, 0, kMemoryModeHeap, 0, 0, true);
  auto* pixels = static_cast<uint8_t*>(layout.GetBuffer()->GetBufferPointer());
  const int pitch = layout.GetLinePitch(0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[size_t(y) * size_t(pitch) + size_t(x)] = uint8_t(x & 0xFF);
  request->SetCurrentImageLayout(&layout);
}

// settingIndex is a handle inside a setting; its element 1 is the "Camera" list.
int CVirtualDeviceFunc::GetRawFormat(int settingIndex) {
  try {
    return RawFormatOfCameraList(ComponentRef(ComponentRef(settingIndex).listEntry(vcsAoi)).contentList());
  } catch (const Ezo&) {
    return 1;
  }
}

}  // namespace zo
