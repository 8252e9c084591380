// Device information: the information record, the in-use state and the driver list of a device.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "active_device_data.h"
#include "component_search.h"
#include "deferred_devices.h"
#include "devhub/devhub.h"
#include "devhub_state.h"
#include "device.h"
#include "device_map.h"
#include "driver_lib_access.h"
#include "export_guard.h"
#include "objmodel/objmodel.h"
#include "platform/sync.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

// Answers questions about a device in the list without opening it: its fixed-layout record,
// whether it is in use, and its driver's list. One export takes a device number and also covers
// deferred devices, whose record comes from the library's description; the other takes an entry
// handle and an information type. Both hold managerLock for reading throughout, and the second
// also holds the device's own lock. Records are built in a local variable and copied out last.
static_assert(sizeof(DeviceInfoRecord) == 200, "the information record crosses the interface");
// The size alone would not notice fields that moved within the record, so two offsets are pinned
// as well.
static_assert(offsetof(DeviceInfoRecord, firmwareVersion) == 116 &&
                  offsetof(DeviceInfoRecord, deviceModelName) == 162,
              "the information record crosses the interface");

namespace zo::devhub {

namespace {

constexpr int kParamTracksUse = 3;
constexpr int kParamIsInUse = 4;

// Cuts text that does not fit and always ends it with a zero, so a field holds at most its size
// minus one characters.
void copyText(char (&field)[DMR_DEVICE_INFO_TEXT_SIZE], const std::string& text) {
  const size_t length = std::min(text.size(), sizeof field - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

// The text of the optional property found at any depth in the entry, else fallback.
std::string optionalText(HDEV hDev, const char* name, const std::string& fallback) {
  const HOBJ property = findComponent(hDev, name, -1);
  return isValidHandle(property) ? ComponentRef(property).readS() : fallback;
}

int fillDeviceInfoRecord(HDEV hDev, void* pInfo, size_t size) {
  // The handle is tested first because everything below reads through it; -1 also arrives here for
  // a list position beyond the end.
  if (hDev == -1 || !isValidHandle(hDev)) return NoSuchDeviceEntry(hDev);
  const HOBJ hEntry = ComponentRef(hDev).firstChild();
  DeviceInfoRecord record{};
  const std::string product = readEntryText(hEntry, "Product");
  record.firmwareVersion = ComponentRef(childByName(hEntry, "FirmwareVersion")).readI();
  const std::string serial = readEntryText(hEntry, "Serial");
  record.deviceId = ComponentRef(childByName(hEntry, "DeviceID")).readI();
  const std::string family = readEntryText(hEntry, "Family");
  copyText(record.serial, serial);
  copyText(record.family, family);
  copyText(record.product, product);
  copyText(record.deviceFamilyName, optionalText(hDev, "DeviceFamilyName", family));
  copyText(record.deviceModelName, optionalText(hDev, "DeviceModelName", product));
  // The caller's buffer is touched only now, after all reads that may raise, so a failure leaves
  // it unchanged. The buffer may be shorter or longer than the record: 116 bytes receive just the
  // part before firmwareVersion, while 240 bytes receive the 200 of the record and 40 zeros.
  std::memset(pInfo, 0, size);
  std::memcpy(pInfo, &record, std::min(size, sizeof record));
  return DMR_NO_ERROR;
}

// The record of a deferred device, from what its library describes.
int fillDeferredDeviceInfoRecord(DeferredBlock& block, unsigned int index, void* pInfo, size_t size) {
  DeferredDeviceDescription description{};
  // A failing library's code goes back as it is, with the caller's buffer still untouched.
  const int code = block.access->DriverDescribeDeferredDevice(index, &description);
  if (code != 0) return code;
  DeviceInfoRecord record{};
  copyText(record.serial, description.serial);
  copyText(record.family, description.family);
  copyText(record.product, description.product);
  record.firmwareVersion = description.firmwareVersion;
  record.deviceId = description.deviceId;
  copyText(record.deviceFamilyName, description.familyName);
  copyText(record.deviceModelName, description.modelName);
  std::memset(pInfo, 0, size);
  std::memcpy(pInfo, &record, std::min(size, sizeof record));
  return DMR_NO_ERROR;
}

// devNr is a position of the device list when libraries count deferred devices (all its bits), else
// the slot's index (its low 16 bits).
// DMR_DEV_NOT_FOUND, with the number, for a device number past the list.
int noDeviceNumber(unsigned int devNr) {
  char text[96];
  std::snprintf(text, sizeof text, "There is no device number %u in the device list", devNr);
  SetLastError(DMR_DEV_NOT_FOUND, text);
  return DMR_DEV_NOT_FOUND;
}

int fillListedDeviceInfoRecord(unsigned int devNr, void* pInfo, size_t size) {
  // Tested before the deferred lock is taken. The answer cannot change meanwhile, since blocks
  // come and go only under managerLock held for writing and the caller holds it for reading.
  if (!hasDeferredDevices()) {
    const HDEV hDev = handleInList(ComponentRef(State().hDeviceList).firstChild(), devNr);
    if (!isValidHandle(hDev)) return noDeviceNumber(devNr);
    return fillDeviceInfoRecord(hDev, pInfo, size);
  }
  DeferredDevices& deferred = State().deferredDevices;
  // Held until the record is filled, because the block pointer in device is valid only under this
  // lock.
  std::lock_guard<std::recursive_mutex> lock(deferred.lock);
  const ListedDevice device = listedDeviceAt(devNr);
  if (device.block) return fillDeferredDeviceInfoRecord(*device.block, device.index, pInfo, size);
  return fillDeviceInfoRecord(device.hDev, pInfo, size);
}

int writeInUse(HDEV hDev, HOBJ hEntry, int32_t* pInUse) {
  std::shared_ptr<DriverLibAccess> library = findDriverLibrary(hEntry);
  if (!library) {
    const std::string text = "Can't find the driver library of " + ComponentRef(hDev).name();
    Log().writeError("%s: ERROR!!! Can't find driver for %s\n", "DMR_GetDeviceInfoEx",
                     ComponentRef(hDev).name().c_str());
    SetLastError(DMR_INTERNAL_ERROR, text);
    return DMR_INTERNAL_ERROR;
  }
  UParam out{};
  // A library that does not know this parameter, or answers 0, does not track use itself. The
  // existence of the device's named mutex then decides.
  if (library->DriverGetParam(-1, kParamTracksUse, nullptr, 0, &out, 1) != 0 || out.value.intVal == 0) {
    *pInUse = platform::NamedMutexExists(deviceMutexName(hDev).c_str()) ? 1 : 0;
    return DMR_NO_ERROR;
  }
  // The call goes out with driver handle -1, so the device in question has to be named by its
  // entry handle as input.
  UParam in{};
  in.type = ptHandle;
  in.value.hObj = hDev;
  // Clears the first answer so that it cannot be taken for the second.
  out = UParam{};
  const int result = library->DriverGetParam(-1, kParamIsInUse, &in, 1, &out, 1);
  if (result == 0) {
    *pInUse = out.value.intVal;
  } else if (LastErrorCode() != result) {
    // Reached only when the last error does not already carry this code, so a text set for the
    // same failure is not overwritten.
    SetLastError(result, "The driver library could not say whether " + ComponentRef(hDev).name() + " is in use");
  }
  return result;
}

int writeDriverList(HOBJ hEntry, HOBJ* pList) {
  // The entry names its library in "DriverLib", and the driver list is searched for a child of
  // that name; the result is written whatever the search gave.
  const HOBJ first = ComponentRef(State().hDriverList).firstChild();
  *pList = childByName(first, readEntryText(hEntry, "DriverLib"));
  return DMR_NO_ERROR;
}

// A null pInfo asks for the size only: 200 for the record, 4 for the other two types. The size is
// written on error codes too, but not when an exception leaves the function, as for an unsupported
// infoType.
int deviceInfo(HDEV hDev, const Device& device, int infoType, void* pInfo, size_t* pInfoSize) {
  if (infoType == dmditDeviceInfoStructure) {
    // A short buffer is no error for the record, which is simply cut to *pInfoSize; the other
    // types refuse fewer than 4 bytes. The caller's size must be used here before it is
    // overwritten.
    const int result = pInfo ? fillDeviceInfoRecord(hDev, pInfo, *pInfoSize) : DMR_NO_ERROR;
    *pInfoSize = sizeof(DeviceInfoRecord);
    return result;
  }
  if (infoType != dmditDeviceIsInUse && infoType != dmditDeviceDriver) {
    throw EInvalidInputParameter("Invalid/unsupported value for 'infoType'(" + std::to_string(infoType) +
                                 ")");
  }
  int result = DMR_NO_ERROR;
  if (pInfo && *pInfoSize < sizeof(int32_t)) {
    SetLastError(DMR_INPUT_BUFFER_TOO_SMALL, "'*pInfoSize'(" + std::to_string(*pInfoSize) + ") is below 4 bytes");
    result = DMR_INPUT_BUFFER_TOO_SMALL;
  } else if (pInfo && infoType == dmditDeviceIsInUse) {
    result = writeInUse(hDev, device.m_hEntry, static_cast<int32_t*>(pInfo));
  } else if (pInfo) {
    result = writeDriverList(device.m_hEntry, static_cast<HOBJ*>(pInfo));
  }
  *pInfoSize = sizeof(int32_t);
  return result;
}

}  // namespace

}  // namespace zo::devhub

using namespace zo::devhub;

extern "C" DEVHUB_API int DMR_GetDeviceInfo(unsigned int devNr, DeviceInfoRecord* pInfo, size_t infoSize) {
  const ExportCall call(__func__);
  DevhubState& state = State();
  zo::ReadLock lock(state.managerLock);
  if (state.initCount == 0) return NotInitialised();
  if (!pInfo) return InvalidNullParameter("pInfo");
  return RunGuarded(__func__, [&] {
    try {
      // Failures raised as Ezo while reading the entry are reported as a missing device number;
      // codes returned without an exception pass through unchanged.
      return fillListedDeviceInfoRecord(devNr, pInfo, infoSize);
    } catch (const zo::Ezo&) {
      return noDeviceNumber(devNr);
    }
  });
}

extern "C" DEVHUB_API int DMR_GetDeviceInfoEx(HDEV hDev, int infoType, void* pInfo, size_t* pInfoSize) {
  const ExportCall call(__func__);
  DevhubState& state = State();
  zo::ReadLock lock(state.managerLock);
  if (!isValidHandle(state.hDeviceList)) return NotInitialised();
  return RunGuarded(__func__, [&] {
    updateDetectedDevicesMap();
    DeviceLookup lookup(hDev);
    if (!lookup.found()) return int(DMR_DEV_NOT_FOUND);
    // Keeps other operations on this device out while its entry is read; it is taken after
    // managerLock.
    zo::CCriticalSectionLocker deviceLock(lookup.device().m_lock);
    // Must come before deviceInfo, which reads and writes through pInfoSize without testing it. As
    // the lookup runs first, an unknown device is reported even when this pointer is null.
    if (!pInfoSize) return InvalidNullParameter("pInfoSize");
    return deviceInfo(hDev, lookup.device(), infoType, pInfo, pInfoSize);
  });
}
