// The six exported entry points of the simcam driver library.

#include <memory>
#include <type_traits>

#include "device_virtual.h"
#include "driver_framework/driver.h"
#include "driver_framework/driver_entry_points.h"
#include "driver_framework/driver_exports.h"
#include "imageproc/front_end_registry.h"
#include "support/log_writer.h"
#include "virtual_device_driver.h"
#include "virtual_device_enumerator.h"

// Exposes the driver as C functions that forward to one process-wide DriverEntryPoints object,
// which works on the SimcamLibrary instance supplying the log, the enumerator and the drivers.
// Init, Enum and the parameter calls first pin the library in memory, and Enum also registers the
// image-processing front ends before it lists devices. g_library has to stay declared ahead of
// g_entryPoints, because globals of one source file are constructed in that order and the second
// takes the first.
#define SIMCAM_API extern "C" __attribute__((visibility("default")))

namespace {

class SimcamLibrary : public zo::DriverLibrary {
 public:
  zo::LogMsgWriter* GetLogWriter() override {
    // Created on first use, and again on the first use after OnEnumClose has dropped it; the
    // returned pointer stays owned by this object.
    if (!m_log) m_log = std::make_unique<zo::LogMsgWriter>("simcam", "zoDebugFlags.zod");
    return m_log.get();
  }
  std::unique_ptr<zo::DeviceEnumerator> CreateEnumerator(HOBJ deviceList, zo::LogMsgWriter* log) override {
    return std::make_unique<zo::VirtualDeviceEnumerator>(deviceList, log);
  }
  bool IsOwnDevice(const zo::DeviceBase& device) const override {
    return dynamic_cast<const zo::DeviceVirtual*>(&device) != nullptr;
  }
  HOBJ CreateDriver(zo::DeviceBase& device) override {
    // The static_cast needs a device for which IsOwnDevice is true. Ownership leaves the
    // unique_ptr through release(), and the object then lives until CloseDriver deletes it.
    auto driver = std::make_unique<zo::CVirtualDeviceDriver>(static_cast<zo::DeviceVirtual&>(device));
    return driver.release()->GetRootList();
  }
  int CloseDriver(HOBJ /*root*/, zo::CDriver* driver) override {
    if (!driver) return zo::DMR_DEV_NOT_FOUND;
    delete driver;
    return 0;
  }
  // Ends the writer's life, so a pointer taken from GetLogWriter earlier must not be used past
  // this call.
  void OnEnumClose() override { m_log.reset(); }

 private:
  std::unique_ptr<zo::LogMsgWriter> m_log;
};

// The library keeps process-wide objects (the log writer's named mutex mappings, device threads) that
// must not vanish with an unload, so the first entry point call marks it as never to be unloaded.
void KeepResident() {
  // The initialiser of a function-local static runs once, even when several threads make the first
  // call together.
  static const bool pinned = zo::KeepLibraryResident(reinterpret_cast<const void*>(&KeepResident));
  (void)pinned;
}

SimcamLibrary g_library;
zo::DriverEntryPoints g_entryPoints(g_library);

}  // namespace

SIMCAM_API int DriverInit(HOBJ deviceEntry, int* driver) {
  KeepResident();
  return g_entryPoints.Init(deviceEntry, driver);
}
SIMCAM_API int DriverEnum(HOBJ deviceList) {
  KeepResident();
  zo::RegisterImageProcessingFrontEnds();
  return g_entryPoints.Enum(deviceList);
}
SIMCAM_API int DriverEnumClose() { return g_entryPoints.EnumClose(); }
SIMCAM_API int DriverGetParam(HOBJ driver, int id, const UParam* in, int inCount, UParam* out, int outCount) {
  KeepResident();
  return g_entryPoints.GetParam(driver, id, in, inCount, out, outCount);
}
SIMCAM_API int DriverSetParam(HOBJ driver, int id, const UParam* values, int count) {
  KeepResident();
  return g_entryPoints.SetParam(driver, id, values, count);
}
SIMCAM_API int DriverClose(HOBJ driver) { return g_entryPoints.Close(driver); }

// Counts above VirtualDeviceEnumerator::kListedDeviceLimit are deferred devices (deferred_devices.h).
SIMCAM_API int DriverDeferredDeviceCount(unsigned int* count) { return g_entryPoints.DeferredDeviceCount(count); }
SIMCAM_API int DriverDescribeDeferredDevice(unsigned int index, DeferredDeviceDescription* description) {
  return g_entryPoints.DescribeDeferredDevice(index, description);
}
SIMCAM_API int DriverFindDeferredDevice(const char* serial, unsigned int* index) {
  return g_entryPoints.FindDeferredDevice(serial, index);
}
SIMCAM_API int DriverCreateDeferredDevice(unsigned int index, HOBJ* hDev) {
  return g_entryPoints.CreateDeferredDevice(index, hDev);
}
// A changed signature stops the build here instead of surfacing as a bad call through a function
// pointer at run time.
static_assert(std::is_same_v<decltype(&DriverDeferredDeviceCount), DriverDeferredDeviceCountFn> &&
                  std::is_same_v<decltype(&DriverDescribeDeferredDevice), DriverDescribeDeferredDeviceFn> &&
                  std::is_same_v<decltype(&DriverFindDeferredDevice), DriverFindDeferredDeviceFn> &&
                  std::is_same_v<decltype(&DriverCreateDeferredDevice), DriverCreateDeferredDeviceFn>,
              "the exports have the types the device manager binds");
