// pcikmd driver entry: the framework driver whose devices are the PCIe cameras on the bus.
#include "pcikmd.h"

namespace {
void DriverCleanup(platform::kernel::WDFDRIVER) {}
}  // namespace

extern "C" __attribute__((visibility("default"))) platform::kernel::NTSTATUS ZoDriverEntry(
    platform::kernel::DRIVER_OBJECT* driver, const platform::kernel::UNICODE_STRING* registryPath) {
  platform::kernel::WDF_DRIVER_CONFIG config;
  config.EvtDriverDeviceAdd = pcikmd::DeviceAdd;
  config.EvtDriverCleanup = DriverCleanup;
  return platform::kernel::WdfDriverCreate(driver, registryPath, &config, nullptr);
}
