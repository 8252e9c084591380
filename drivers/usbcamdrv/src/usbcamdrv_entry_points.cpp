// The six exported entry points of the USB2 camera driver library.

#include <memory>

#include "device_pendra.h"
#include "driver_framework/driver.h"
#include "driver_framework/driver_entry_points.h"
#include "driver_framework/driver_exports.h"
#include "imageproc/front_end_registry.h"
#include "pendra_driver.h"
#include "pendra_enumerator.h"
#include "pendra_utilities.h"
#include "support/log_writer.h"
#include "usbcamdrv_sim_cameras.h"

#define USBCAMDRV_API extern "C" __attribute__((visibility("default")))

namespace {

class UsbcamdrvLibrary : public zo::DriverLibrary {
 public:
  zo::LogMsgWriter* GetLogWriter() override {
    if (!m_log) m_log = std::make_unique<zo::LogMsgWriter>("usbcamdrv", "zoDebugFlags.zod");
    return m_log.get();
  }
  std::unique_ptr<zo::DeviceEnumerator> CreateEnumerator(HOBJ deviceList, zo::LogMsgWriter* log) override {
    auto enumerator = std::make_unique<zo::PendraEnumerator>(deviceList, log);
    m_enumerator = enumerator.get();
    return enumerator;
  }
  bool IsOwnDevice(const zo::DeviceBase& device) const override {
    return dynamic_cast<const zo::DevicePendra*>(&device) != nullptr;
  }
  HOBJ CreateDriver(zo::DeviceBase& device) override {
    auto driver = std::make_unique<zo::CPendra>(static_cast<zo::DevicePendra&>(device));
    return driver.release()->GetRootList();
  }
  int CloseDriver(HOBJ /*root*/, zo::CDriver* driver) override {
    if (!driver) return zo::DMR_DEV_NOT_FOUND;
    delete driver;
    return 0;
  }
  void OnEnumClose() override {
    m_enumerator = nullptr;
    m_log.reset();
  }
  std::unique_ptr<zo::DriverConfigurator> CreateConfigurator(zo::LogMsgWriter* log) override {
    return std::make_unique<zo::DriverConfiguratorPendra>(log);
  }
  zo::PendraEnumerator* enumerator() const { return m_enumerator; }

 private:
  std::unique_ptr<zo::LogMsgWriter> m_log;
  zo::PendraEnumerator* m_enumerator = nullptr;  // owned by the entry points
};

// Device threads and the log writer's mappings must not vanish with an unload.
void KeepResident() {
  static const bool pinned = zo::KeepLibraryResident(reinterpret_cast<const void*>(&KeepResident));
  (void)pinned;
}

UsbcamdrvLibrary g_library;
zo::DriverEntryPoints g_entryPoints(g_library);

}  // namespace

USBCAMDRV_API int DriverInit(HOBJ deviceEntry, int* driver) {
  KeepResident();
  return g_entryPoints.Init(deviceEntry, driver);
}
USBCAMDRV_API int DriverEnum(HOBJ deviceList) {
  KeepResident();
  zo::RegisterImageProcessingFrontEnds();
  zo::PlugInConfiguredSimCameras();
  // The first call creates the enumerator; later ones also mark the cameras that went away Absent.
  zo::PendraEnumerator* existing = g_library.enumerator();
  const int result = existing ? existing->EnumUSBDevices() : g_entryPoints.Enum(deviceList);
  if (zo::PendraEnumerator* enumerator = g_library.enumerator()) enumerator->SetReady(true);
  return result;
}
USBCAMDRV_API int DriverEnumClose() { return g_entryPoints.EnumClose(); }
USBCAMDRV_API int DriverGetParam(HOBJ driver, int id, const UParam* in, int inCount, UParam* out, int outCount) {
  KeepResident();
  return g_entryPoints.GetParam(driver, id, in, inCount, out, outCount);
}
USBCAMDRV_API int DriverSetParam(HOBJ driver, int id, const UParam* values, int count) {
  KeepResident();
  return g_entryPoints.SetParam(driver, id, values, count);
}
USBCAMDRV_API int DriverClose(HOBJ driver) { return g_entryPoints.Close(driver); }

// Test control of the simulated cameras of ZO_USB2_SIM_CAMERAS (ZO_USB2DRV_BACKEND=sim only): they live in
// this library's copy of the simulated bus, out of a test's reach otherwise. -2 without them.
USBCAMDRV_API int usbcamdrv_SimCameraControl(const char* serial, const char* command, int argument) {
  if (!serial || !command) return -1;
  return zo::SimCameraControl(serial, command, argument);
}
