// zo::VirtualDeviceEnumerator: creates the configured number of simulated devices.
#include "virtual_device_enumerator.h"

#include <algorithm>
#include <memory>

#include "device_virtual.h"
#include "driver_framework/device_enumerator.h"
#include "driver_framework/features_file.h"
#include "freeimage_adapter.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

// The count of an imported features list; the default when it names none.
int DeviceCountOf(HOBJ imported) {
  // A missing list and a missing entry both give the default. A value that is present is returned
  // unchecked; ReadVirtualDeviceCount brings it into range.
  const HOBJ simcam = FindChildByName(imported, "simcam");
  if (simcam == ComponentRef::kNoObject) return VirtualDeviceEnumerator::kDefaultDeviceCount;
  const HOBJ count = FindChildByName(simcam, "DeviceCount");
  if (count == ComponentRef::kNoObject) return VirtualDeviceEnumerator::kDefaultDeviceCount;
  return ComponentRef(count).readI();
}

// Every device entry is a tree of lists, and the object model holds at most 65535 lists for the whole
// process: the room is probed every kProbeInterval entries.
constexpr int kProbeInterval = 64;

}  // namespace

int ReadVirtualDeviceCount(LogMsgWriter* log) {
  int count = VirtualDeviceEnumerator::kDefaultDeviceCount;
  if (FeaturesFileExists()) {
    // Declared outside the try block so that the imported list can still be deleted when reading
    // the count from it fails.
    HOBJ imported = ComponentRef::kNoObject;
    try {
      imported = ImportFeaturesFile(0);
      if (imported != ComponentRef::kNoObject) count = DeviceCountOf(imported);
    } catch (const Ezo&) {
      // An unreadable file or entry counts as if no number had been configured.
      count = VirtualDeviceEnumerator::kDefaultDeviceCount;
    }
    if (imported != ComponentRef::kNoObject) {
      try {
        // The import is a temporary tree and would go on using lists of the object model. An error
        // while deleting it is ignored, because the count has already been read.
        ComponentRef(imported).deleteListIfValid();
      } catch (const Ezo&) {
      }
    }
  }
  // Larger values are cut to the maximum: 1500000 gives 999999.
  if (count > VirtualDeviceEnumerator::kMaxDeviceCount) {
    if (log)
      log->writeWarning("%s: DeviceCount %d in '%s' is above the maximum of %d; %d devices are listed.\n",
                        "zo::VirtualDeviceEnumerator::Enumerate", count, GetFeaturesFilePath(std::string()).c_str(),
                        VirtualDeviceEnumerator::kMaxDeviceCount, VirtualDeviceEnumerator::kMaxDeviceCount);
    return VirtualDeviceEnumerator::kMaxDeviceCount;
  }
  // Zero and negative values become 1, so the result lies between 1 and kMaxDeviceCount.
  return std::max(count, 1);
}

VirtualDeviceEnumerator::VirtualDeviceEnumerator(HOBJ deviceList, LogMsgWriter* log)
    : DeviceEnumerator(deviceList, log) {
  // Binding happens here, ahead of the devices, because the "ImageType" feature offers PNG, JPG
  // and TIFF only if the adapter is available when its list is built. A failed binding does not
  // stop the enumerator.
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

int VirtualDeviceEnumerator::ConfiguredDeviceCount() const { return ReadVirtualDeviceCount(logWriter()); }

int VirtualDeviceEnumerator::Enumerate() {
  // Later calls make nothing new. With deferral the configured count is returned and not the
  // number of entries made so far.
  if (m_enumerated) return m_deferredCount > 0 ? m_deferredCount : int(DeviceCount());
  // Set before the work starts, so a first run that fails halfway is not repeated and its devices
  // are not added twice.
  m_enumerated = true;
  const int count = ConfiguredDeviceCount();
  // 256 devices are still created in the loop below, while 257 are all deferred.
  if (count > kListedDeviceLimit) {
    m_deferredCount = count;
    if (LogMsgWriter* log = logWriter())
      log->writeImportantInformation("%s: %d %s devices are listed; each one's entry is made when it is asked for.\n",
                                     "zo::VirtualDeviceEnumerator::Enumerate", count, "simcam");
    return count;
  }
  try {
    for (int i = 0; i < count; ++i) {
      // Probes at i = 0, 64, 128 and 192. When the room is used up, the devices made up to then
      // stay listed.
      if (i % kProbeInterval == 0 && !ObjectModelHasListRoom()) {
        if (LogMsgWriter* log = logWriter())
          log->writeError("%s: The object model has no room for more lists; %d of the %d configured %s devices are "
                          "listed.\n",
                          "zo::VirtualDeviceEnumerator::Enumerate", i, count, "simcam");
        break;
      }
      // The unique_ptr owns the device until AddDevice takes it over, so an exception from
      // RegisterAdditionalFeatures destroys the unfinished device.
      auto device = std::make_unique<DeviceVirtual>(deviceList(), i);
      device->RegisterAdditionalFeatures();
      AddDevice(std::move(device));
    }
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = logWriter())
      log->writeError("%s: Exception occurred while trying to generate new %s devices: %s(%d)\n",
                      "zo::VirtualDeviceEnumerator::Enumerate", "simcam", e.message().c_str(), e.code());
  }
  // After an early end of the loop this is lower than the configured count.
  return int(DeviceCount());
}

bool VirtualDeviceEnumerator::DescribeDeferredDevice(unsigned int index, DeferredDeviceDescription& description) const {
  // Without deferral m_deferredCount is 0 and every index is refused.
  if (index >= unsigned(m_deferredCount)) return false;
  DeviceVirtual::Describe(int(index), description);
  return true;
}

bool VirtualDeviceEnumerator::FindDeferredDevice(const std::string& serial, unsigned int& index) const {
  // The index is worked out from the serial number, without a search through the entries. Numbers
  // outside 0 to m_deferredCount - 1 count as not found.
  const int number = DeviceVirtual::NumberOf(serial);
  if (number < 0 || number >= m_deferredCount) return false;
  index = unsigned(number);
  return true;
}

DeviceBase& VirtualDeviceEnumerator::CreateDeferredDevice(unsigned int index) {
  if (index >= unsigned(m_deferredCount)) return DeviceEnumerator::CreateDeferredDevice(index);
  // An entry made by an earlier request is returned again, so one serial number does not get two
  // devices.
  if (DeviceBase* made = FindDevice(DeviceVirtual::SerialOf(int(index)))) return *made;
  // Probed for each device here, because entries are requested singly and in any order.
  if (!ObjectModelHasListRoom()) {
    if (LogMsgWriter* log = logWriter())
      log->writeError("%s: The object model has no room for the entry of %s; %zu %s devices have one.\n",
                      "zo::VirtualDeviceEnumerator::CreateDeferredDevice", DeviceVirtual::SerialOf(int(index)).c_str(),
                      DeviceCount(), "simcam");
    // The method returns a reference and has no empty result to give, so lack of room has to be
    // thrown.
    throw ECantAllocateNewList();
  }
  auto device = std::make_unique<DeviceVirtual>(deviceList(), int(index));
  device->RegisterAdditionalFeatures();
  return AddDevice(std::move(device));
}

}  // namespace zo
