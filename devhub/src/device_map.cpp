// deviceMap: the Device of every device entry.
#include "device_map.h"

#include "component_search.h"
#include "devhub_state.h"
#include "device.h"
#include "export_guard.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"

namespace zo::devhub {

namespace {

// The lock is released on return, so addDevice can take it for writing; the answer may be outdated
// by then.
bool isKnown(HOBJ hDev) {
  DevhubState& state = State();
  ReadLock lock(state.deviceMapLock);
  return state.deviceMap.count(hDev) != 0;
}

// The entry's text, or nothing when the library left the property out.
bool tryReadEntryText(HOBJ hEntry, const char* name, std::string& text) {
  // A property that exists but is empty still counts as found and yields an empty text; only a
  // missing one gives false.
  const HOBJ property = hEntry == -1 ? -1 : childByName(hEntry, name);
  if (property == -1) return false;
  text = ComponentRef(property).readS();
  return true;
}

void addDevice(HOBJ hDev) {
  const HOBJ hEntry = ComponentRef(hDev).firstChild();
  std::string library;
  std::string serial;
  if (!tryReadEntryText(hEntry, "DriverLib", library) || !tryReadEntryText(hEntry, "Serial", serial)) {
    Log().writeError("%s: ERROR!!! The detected device(%s) lacks 'DriverLib' or 'Serial'.\n",
                     "updateDetectedDevicesMap", ComponentRef(hDev).name().c_str());
    return;
  }
  DevhubState& state = State();
  // driverMap is read without a lock of its own; the managerLock held by the caller covers it.
  if (state.driverMap.count(library) == 0) {
    Log().writeError("%s: ERROR!!! Can't find driver(%s) belonging to the detected device(%s).\n",
                     "updateDetectedDevicesMap", library.c_str(), serial.c_str());
    return;
  }
  // Built before the write lock is taken, so readers of the map do not wait for the construction.
  // Two threads may both get here for one entry; the later emplace changes nothing and its Device
  // is discarded.
  auto device = std::make_shared<Device>(hDev);
  WriteLock lock(state.deviceMapLock);
  state.deviceMap.emplace(hDev, std::move(device));  // keeps an entry inserted meanwhile
}

}  // namespace

void updateDetectedDevicesMap() {
  const HOBJ first = ComponentRef(State().hDeviceList).firstChild();
  for (HOBJ hDev = first; hDev != -1 && isValidHandle(hDev); hDev = nextSibling(hDev)) {
    // The walk only adds: an entry that already has a Device keeps it, and no Device is removed
    // here.
    if (!isKnown(hDev)) addDevice(hDev);
  }
}

void logDetectedDevices(const char* functionName) {
  DevhubState& state = State();
  ReadLock lock(state.deviceMapLock);
  for (const auto& [hDev, device] : state.deviceMap) {
    const HOBJ info = findComponent(hDev, "ManufacturerSpecificInformation", -1);
    const std::string manufacturerInfo = isValidHandle(info) ? ComponentRef(info).readS() : "NONE";
    Log().writeImportantInformation("%s: Detected device %s(%s, %s: %s, %s: '%s').\n", functionName,
                                    readEntryText(device->m_hEntry, "Serial").c_str(),
                                    readEntryText(device->m_hEntry, "Product").c_str(), "FirmwareVersion",
                                    readEntryText(device->m_hEntry, "FirmwareVersion").c_str(),
                                    "ManufacturerSpecificInformation", manufacturerInfo.c_str());
  }
}

// m_lock is declared before m_device, so the map is locked before the search and unlocked only
// after the pointer is released. Call updateDetectedDevicesMap before creating a lookup, as it may
// need the same lock for writing.
DeviceLookup::DeviceLookup(HDEV hDev) : m_lock(State().deviceMapLock) {
  const auto& map = State().deviceMap;
  const auto it = map.find(hDev);
  if (it != map.end()) {
    m_device = it->second;
  } else {
    SetLastError(DMR_DEV_NOT_FOUND, "Device not found");
  }
}

std::string readEntryText(HOBJ hEntry, const char* name) {
  return ComponentRef(childByName(hEntry, name)).readS();
}

// An entry without "DriverLib" raises in readEntryText; null means only that the named library is
// not in driverMap.
std::shared_ptr<DriverLibAccess> findDriverLibrary(HOBJ hEntry) {
  const auto& map = State().driverMap;
  const auto it = map.find(readEntryText(hEntry, "DriverLib"));
  return it == map.end() ? nullptr : it->second;
}

}  // namespace zo::devhub
