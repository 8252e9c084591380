// zo::VirtualDeviceEnumerator: creates the configured number of simulated devices.
#include "virtual_device_enumerator.h"

#include <algorithm>
#include <memory>

#include "device_virtual.h"
#include "driver_framework/features_file.h"
#include "freeimage_adapter.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

// The count of an imported features list; the default when it names none.
int DeviceCountOf(HOBJ imported) {
  const HOBJ simcam = FindChildByName(imported, "simcam");
  if (simcam == ComponentRef::kNoObject) return VirtualDeviceEnumerator::kDefaultDeviceCount;
  const HOBJ count = FindChildByName(simcam, "DeviceCount");
  if (count == ComponentRef::kNoObject) return VirtualDeviceEnumerator::kDefaultDeviceCount;
  return ComponentRef(count).readI();
}

}  // namespace

int ReadVirtualDeviceCount() {
  int count = VirtualDeviceEnumerator::kDefaultDeviceCount;
  if (FeaturesFileExists()) {
    HOBJ imported = ComponentRef::kNoObject;
    try {
      imported = ImportFeaturesFile(0);
      if (imported != ComponentRef::kNoObject) count = DeviceCountOf(imported);
    } catch (const Ezo&) {
      count = VirtualDeviceEnumerator::kDefaultDeviceCount;
    }
    if (imported != ComponentRef::kNoObject) {
      try {
        ComponentRef(imported).deleteListIfValid();
      } catch (const Ezo&) {
      }
    }
  }
  return std::clamp(count, 1, VirtualDeviceEnumerator::kMaxDeviceCount);
}

VirtualDeviceEnumerator::VirtualDeviceEnumerator(HOBJ deviceList, LogMsgWriter* log)
    : DeviceEnumerator(deviceList, log) {
  FreeImageAdapter& adapter = FreeImageAdapterInstance();
  if (adapter.available()) return;
  try {
    adapter.bind(log);
  } catch (const Ezo& e) {
    if (log)
      log->writeImportantInformation(
          "%s: The 'FreeImage' library could not be loaded. Only BMP and PGM support will be available when loading "
          "images from a user defined directory. Message: %s(%d).\n",
          "zo::VirtualDeviceEnumerator::VirtualDeviceEnumerator", e.message().c_str(), e.code());
  }
}

VirtualDeviceEnumerator::~VirtualDeviceEnumerator() { ReleaseFreeImageAdapterInstance(); }

int VirtualDeviceEnumerator::ConfiguredDeviceCount() const { return ReadVirtualDeviceCount(); }

int VirtualDeviceEnumerator::Enumerate() {
  if (DeviceCount() > 0) return int(DeviceCount());
  const int count = ConfiguredDeviceCount();
  try {
    for (int i = 0; i < count; ++i) {
      auto device = std::make_unique<DeviceVirtual>(deviceList(), i);
      device->RegisterAdditionalFeatures();
      AddDevice(std::move(device));
    }
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = logWriter())
      log->writeError("%s: Exception occurred while trying to generate new %s devices: %s(%d)\n",
                      "zo::VirtualDeviceEnumerator::Enumerate", "simcam", e.message().c_str(), e.code());
  }
  return int(DeviceCount());
}

}  // namespace zo
