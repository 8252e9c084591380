// zo::CVirtualDeviceFunc: construction, the data records and the raw-format answer.
#include "virtual_device_func.h"

#include <string>

#include "driver_framework/device_entry.h"
#include "driver_framework/driver.h"
#include "driver_framework/mem_mgr.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo {

CVirtualDeviceFunc::CVirtualDeviceFunc(CDriver* driver)
    : CDeviceFuncObj(driver), m_pVirtualDriver(driver), m_generator(nullptr) {
  CreateFeatureLists(driver->GetSettingTemplate(), "Camera");
  m_generator = TestImageGenerator(DeviceLog());
  // Requests come back on the generator thread, which holds no lock then (GenerateNext); Execute only
  // queues for that thread, from any thread.
  driver->SetReturnsOnCallingThread(true);
  driver->SetExecutesOnCallingThread(true);
  StartThreads();
  m_timeBase.restart();
}

CVirtualDeviceFunc::~CVirtualDeviceFunc() { Close(); }

LogMsgWriter* CVirtualDeviceFunc::DeviceLog() const {
  DeviceBase* device = m_pVirtualDriver->GetDevice();
  return device ? device->logWriter() : m_pVirtualDriver->GetLogWriter();
}

CVirtualDeviceFunc::CData& CVirtualDeviceFunc::DataOf(CProcHead* request) {
  auto* data = dynamic_cast<CData*>(GetData(request->GetNumber()));
  if (!data) throw EInternalError("the virtual device has no data record for request " +
                                  std::to_string(request->GetNumber()));
  return *data;
}

// setting is a handle inside a setting; its element 1 is the "Camera" list.
int CVirtualDeviceFunc::GetRawFormat(int setting) {
  try {
    return RawFormatOfCameraList(ComponentRef(ComponentRef(setting).listEntry(vcsAoi)).contentList());
  } catch (const Ezo&) {
    return 1;
  }
}

}  // namespace zo
