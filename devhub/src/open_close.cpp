// Opening and closing devices.
#include "open_close.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "active_device_data.h"
#include "component_search.h"
#include "devhub/devhub.h"
#include "devhub_exceptions.h"
#include "devhub_state.h"
#include "device.h"
#include "device_map.h"
#include "driver_lib_access.h"
#include "export_guard.h"
#include "objmodel/objmodel.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "support/access_layer.h"

namespace zo::devhub {

namespace {

constexpr int kParamTracksUse = 3;

// "Too many open files (EMFILE)": the text and the name a reader can look up.
std::string SystemErrorDescription(int error) {
  const char* name = strerrorname_np(error);
  const std::string text = platform::SystemErrorText(error);
  if (!name) return "system error " + std::to_string(error);
  return text.empty() ? name : text + " (" + name + ")";
}

[[noreturn]] void raiseDriverNotFound(HDEV hDev) {
  throw EDeviceManager("Can't find driver for " + ComponentRef(hDev).name(), DMR_INTERNAL_ERROR);
}

bool libraryTracksUse(DriverLibAccess& library) {
  UParam out{};
  return library.DriverGetParam(-1, kParamTracksUse, nullptr, 0, &out, 1) == 0 && out.value.intVal != 0;
}

// Creates the device's mutex, failing when it exists: whoever creates it first has the device. Its
// existence is the mark, so it is not owned: an owned mutex would outlive a close from another
// thread than the opening one.
std::unique_ptr<CMutex> takeDeviceMutex(HDEV hDev, HOBJ hEntry) {
  const std::string name = deviceMutexName(hDev);
  auto mutex = std::make_unique<CMutex>(false, name.c_str());
  if (!mutex->handle()) {
    const int error = errno;
    std::string problem = platform::NamedObjectStoreProblem();
    if (problem.empty() && error != 0) problem = SystemErrorDescription(error);
    throw EDeviceManager("Can't create the device mutex " + name + (problem.empty() ? "" : ": " + problem),
                         DMR_INTERNAL_ERROR);
  }
  if (mutex->handle()->existedBefore()) {
    mutex.reset();
    char text[512];
    std::snprintf(text, sizeof text,
                  "Device %s(%s) already opened by another process (mutex already registered)",
                  readEntryText(hEntry, "Product").c_str(), readEntryText(hEntry, "Serial").c_str());
    throw EDeviceManager(text, DMR_DRV_ALREADY_IN_USE);
  }
  return mutex;
}

bool isDeviceManagerCode(int code) {
  return code <= DMR_DEV_NOT_FOUND && code >= DMR_LAST_ASSIGNED_ERROR_CODE;
}

int openDevice(HDEV hDev, HDRV* pHDrv, Device& device) {
  CCriticalSectionLocker deviceLock(device.m_lock);
  std::shared_ptr<DriverLibAccess> library = findDriverLibrary(device.m_hEntry);
  if (!library) raiseDriverNotFound(hDev);
  std::unique_ptr<CMutex> mutex;
  if (!libraryTracksUse(*library)) mutex = takeDeviceMutex(hDev, device.m_hEntry);
  HDRV hDrv = -1;
  const int result = library->DriverInit(hDev, &hDrv);
  if (result != 0) {
    // The library's own text stays when it left one for its code.
    if (isDeviceManagerCode(result) && LastErrorCode() == result) return result;
    const int code = isDeviceManagerCode(result) ? result : int(DMR_DRV_CANNOT_OPEN);
    SetLastError(code, "The driver library " + library->library().name() + " could not open the device " +
                           readEntryText(device.m_hEntry, "Serial") + " (it answered " + std::to_string(result) + ")");
    return code;
  }
  auto record = std::make_shared<ActiveDeviceData>(hDev, hDrv, std::move(mutex));
  {
    DevhubState& state = State();
    std::unique_lock mapLock(state.activeDeviceMapLock);
    state.activeDeviceMap.emplace(hDrv, std::move(record));  // an existing record stays
  }
  device.m_hDrv = hDrv;
  *pHDrv = hDrv;
  return DMR_NO_ERROR;
}

// The record of hDrv when it belongs to hDev; raises -2100 otherwise.
std::shared_ptr<ActiveDeviceData> takeRecord(HDEV hDev, HDRV hDrv) {
  DevhubState& state = State();
  std::unique_lock mapLock(state.activeDeviceMapLock);
  const auto it = state.activeDeviceMap.find(hDrv);
  if (it == state.activeDeviceMap.end() || it->second->m_hDev != hDev) {
    throw EDeviceManager("Can't find the device mutex " + deviceMutexName(hDev) + " in handle list",
                         DMR_DEV_NOT_FOUND);
  }
  std::shared_ptr<ActiveDeviceData> record = std::move(it->second);
  state.activeDeviceMap.erase(it);
  return record;
}

int closeOpenDevice(HDEV hDev, HDRV hDrv, Device& device) {
  CCriticalSectionLocker deviceLock(device.m_lock);
  // Checked first, so a close that cannot reach the library changes nothing.
  if (!findDriverLibrary(device.m_hEntry)) raiseDriverNotFound(hDev);
  takeRecord(hDev, hDrv).reset();  // releases the mutex before the library is told
  closeDevice(hDev, hDrv, device);
  return DMR_NO_ERROR;
}

// Runs body(device) with managerLock and deviceMapLock held for reading.
template <typename Body>
int withDevice(const char* functionName, HDEV hDev, Body&& body) {
  DevhubState& state = State();
  ReadLock managerLock(state.managerLock);
  if (!isValidHandle(state.hDeviceList)) return NotInitialised();
  return RunGuarded(functionName, [&] {
    updateDetectedDevicesMap();
    DeviceLookup lookup(hDev);
    if (!lookup.found()) return int(DMR_DEV_NOT_FOUND);
    return body(lookup.device());
  });
}

}  // namespace

bool closeDevice(HDEV hDev, HDRV hDrv, Device& device) {
  std::shared_ptr<DriverLibAccess> library = findDriverLibrary(device.m_hEntry);
  if (!library) {
    Log().writeError("%s: Can't find driver for %s.\n", "closeDevice", ComponentRef(hDev).name().c_str());
    return false;
  }
  library->DriverClose(hDrv);
  device.m_hDrv = -1;
  return true;
}

void closeAllDevices() {
  DevhubState& state = State();
  WriteLock mapLock(state.deviceMapLock);
  for (;;) {
    std::pair<HDRV, std::shared_ptr<ActiveDeviceData>> open;
    {
      std::unique_lock activeLock(state.activeDeviceMapLock);
      if (state.activeDeviceMap.empty()) break;
      open = *state.activeDeviceMap.begin();
      state.activeDeviceMap.erase(state.activeDeviceMap.begin());
    }
    const HDEV hDev = open.second->m_hDev;
    open.second.reset();  // releases the mutex before the library is told
    const auto it = state.deviceMap.find(hDev);
    if (it == state.deviceMap.end()) {
      Log().writeInternalError("%s: Internal error! Couldn't find active device in device list.\n",
                               "DMR_Close");
      continue;
    }
    try {
      CCriticalSectionLocker deviceLock(it->second->m_lock);
      closeDevice(hDev, open.first, *it->second);
    } catch (const Ezo& e) {
      Log().writeError("%s: %s(%d).\n", "DMR_Close", e.message().c_str(), e.code());
    }
  }
  state.deviceMap.clear();
}

}  // namespace zo::devhub

using namespace zo::devhub;

extern "C" DEVHUB_API int DMR_OpenDevice(HDEV hDev, HDRV* pHDrv) {
  const ExportCall call(__func__);
  // A null result pointer is refused before anything is opened that could not be handed back.
  if (!pHDrv) return InvalidNullParameter("pHDrv");
  const LastErrorSnapshot before;
  const int result = withDevice(__func__, hDev, [&](zo::Device& device) { return openDevice(hDev, pHDrv, device); });
  if (result == DMR_NO_ERROR) before.restore();
  return result;
}

extern "C" DEVHUB_API int DMR_CloseDevice(HDRV hDrv, HDEV hDev) {
  const ExportCall call(__func__);
  return withDevice(__func__, hDev, [&](zo::Device& device) { return closeOpenDevice(hDev, hDrv, device); });
}

extern "C" DEVHUB_API int DMR_GetDriverHandle(HDEV hDev, HDRV* pHDrv) {
  const ExportCall call(__func__);
  if (!pHDrv) return InvalidNullParameter("pHDrv");
  return withDevice(__func__, hDev, [&](zo::Device& device) {
    zo::CCriticalSectionLocker deviceLock(device.m_lock);
    *pHDrv = device.m_hDrv;
    return int(DMR_NO_ERROR);
  });
}
