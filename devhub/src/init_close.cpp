// The counted start-up and shut-down of the device manager, and its version texts.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "deferred_devices.h"
#include "devhub/devhub.h"
#include "devhub_state.h"
#include "device_map.h"
#include "driver_lib_access.h"
#include "environment_setup.h"
#include "export_guard.h"
#include "media_helpers.h"
#include "objmodel/objmodel.h"
#include "open_close.h"
#include "platform/module.h"
#include "register_drivers.h"
#include "support/access_layer.h"
#include "support/instance_count.h"
#include "system_helpers.h"

namespace zo::devhub {

namespace {

constexpr const char kOwnVersion[] = "3.0.3.3861";

// Version texts are kept for the life of the process, so a pointer DMR_GetVersion returned never
// dangles and a reader racing with DMR_Init sees either the old or the new text.
std::atomic<const char*> g_objmodelVersion{""};

const char* internVersionText(const std::string& text) {
  static std::mutex mutex;  // guards texts
  static std::set<std::string> texts;
  std::lock_guard<std::mutex> lock(mutex);
  return texts.insert(text).first->c_str();
}

bool isValidHandle(HOBJ handle) {
  if (handle == 0 || handle == -1) return false;
  UParam out{};
  return zoCompGetParam(handle, cpHandleValid, nullptr, 0, &out, 1, 0) == 0 && out.value.intVal != 0;
}

bool isInitialised() { return isValidHandle(State().hDeviceList); }

HOBJ createTopLevelList(const char* name) {
  UParam first{};
  const int code = zoCompGetParam(0, cpFirstSibling, nullptr, 0, &first, 1, 0);
  ComponentRef root(0);
  if (code != 0) root.raiseException(code);
  return ComponentRef(first.value.hObj)
      .createList(name, 0, cfReadAccess | cfDisallowSerialize, OBJMODEL_REGISTER_FIRST_FREE)
      .handle();
}

void removeTopLevelList(HOBJ& handle) {
  if (isValidHandle(handle)) zoPropListRemoveComp(handle, 1);
  handle = 0;
}

void logStartBanner() {
  int major = 0;
  int minor = 0;
  getOSVersion(&major, &minor);
  Log().writeImportantInformation("%s: Orvant Duzudav device manager %s starting up.\n", "DMR_Init", kOwnVersion);
  Log().writeImportantInformation("%s: Detected operating system: %s(Version %d.%d, %s bit, running a %s bit process)\n",
                                  "DMR_Init", getOSName().c_str(), major, minor, intToText(getOSBitness()).c_str(),
                                  intToText(getProcessBitness()).c_str());
  std::string owner;
  getProcessOwnerName(owner);
  Log().writeImportantInformation("%s: User that started this process: %s\n", "DMR_Init", owner.c_str());
}

// The library's version text, or an empty text when it does not load (then logged as an error).
std::string logLibraryVersion(const char* name) {
  DynamicLibrary library(name, true);
  const std::string fileName = platform::LibraryFileName(library.name());
  if (!library.isLoaded()) {
    Log().writeError("%s: Failed to load %s for version information output.\n", "DMR_Init", fileName.c_str());
    return {};
  }
  const std::string version = FormatFileVersion(library.fileVersion());
  Log().writeImportantInformation("%s: %s version %s.\n", "DMR_Init", fileName.c_str(), version.c_str());
  return version;
}

void buildDeviceManager(HDMR* pHDmr) {
  DevhubState& state = State();
  modifyEnvironment();
  dumpEnvironment();
  state.hDriverList = createTopLevelList("Drivers");
  state.hDeviceList = createTopLevelList("Devices");
  *pHDmr = state.hDeviceList;
  registerDrivers();
  updateDetectedDevicesMap();
  ++state.initCount;
  Log().writeImportantInformation("%s: Init successful!\n", "DMR_Init");
  logDetectedDevices("DMR_Init");
  logLibraryVersion("devhub");
  const std::string objmodelVersion = logLibraryVersion("objmodel");
  g_objmodelVersion.store(internVersionText(objmodelVersion.empty() ? "LIBRARY-NOT-FOUND" : objmodelVersion));
}

// The devices of a failed first initialisation; their lists are gone with the two top-level lists.
void forgetDevices() {
  DevhubState& state = State();
  WriteLock lock(state.deviceMapLock);
  state.deviceMap.clear();
  state.driverDeviceLists.clear();
  forgetDeferredDevices();
}

void tearDown(bool unloadLibraries = true);

// A process that ends without the last DMR_Close gets the same teardown, while the driver libraries, their
// producers and every static object they use still exist and before their threads could touch one that is
// gone.
void closeAtExit() {
  DevhubState& state = State();
  zo::WriteLock lock(state.managerLock);
  if (state.initCount == 0) return;
  state.initCount = 0;
  tearDown(false);
}

// exit() destroys the calling thread's thread-local objects before it runs any exit handler or static
// destructor, so a guard of the main thread runs first. (The main thread's pthread_exit does not destroy
// them.) An exit handler registered after the first loads serves processes that initialised elsewhere.
struct CloseAtExitGuard {
  ~CloseAtExitGuard() { closeAtExit(); }
};

void armCloseAtExit() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(closeAtExit); });
  if (::gettid() == ::getpid()) {
    static thread_local CloseAtExitGuard guard;
    (void)guard;
  }
}

int firstInit(HDMR* pHDmr) {
  logStartBanner();
  try {
    buildDeviceManager(pHDmr);
    armCloseAtExit();
    return DMR_NO_ERROR;
  } catch (const Ezo& e) {
    char text[1024];
    std::snprintf(text, sizeof text, "Failed to initialise device manager(%s/%d).", e.message().c_str(), e.code());
    Log().writeError("%s(%d): %s.\n", "DMR_Init", __LINE__, text);
    SetLastError(DMR_INIT_FAILED, text);
    removeTopLevelList(State().hDeviceList);
    removeTopLevelList(State().hDriverList);
    forgetDevices();
    return DMR_INIT_FAILED;
  }
}

void tearDown(bool unloadLibraries) {
  DevhubState& state = State();
  closeAllDevices();
  releaseMediaHelpers();
  for (auto& [name, access] : state.driverMap) access->DriverEnumClose();
  if (!unloadLibraries) {
    // At exit the driver libraries stay loaded: their remaining static objects go with the process, as
    // those of every other library do.
    static auto* kept = new std::vector<std::shared_ptr<DriverLibAccess>>();
    for (auto& [name, access] : state.driverMap) kept->push_back(access);
  }
  state.driverMap.clear();
  removeTopLevelList(state.hDeviceList);
  removeTopLevelList(state.hDriverList);
  state.driverDeviceLists.clear();
  forgetDeferredDevices();
  state.genICamDllDirectory.reset();
  state.developmentDllDirectory.reset();
  ReportObjectInstances("devhub");
  Log().writeImportantInformation("%s: Orvant Duzudav device manager shut down.\n", "DMR_Close");
}

}  // namespace

}  // namespace zo::devhub

using namespace zo::devhub;

extern "C" DEVHUB_API int DMR_Init(HDMR* pHDmr) {
  const ExportCall call(__func__);
  // A null handle pointer is refused rather than written through.
  if (!pHDmr) return InvalidNullParameter("pHDmr");
  return RunGuarded(__func__, [&] {
    DevhubState& state = State();
    zo::WriteLock lock(state.managerLock);
    *pHDmr = -1;
    Log().writeImportantInformation("+%s()\n", "DMR_Init");
    int result = DMR_NO_ERROR;
    if (isInitialised()) {
      ++state.initCount;
      *pHDmr = state.hDeviceList;
    } else {
      result = firstInit(pHDmr);
    }
    Log().writeImportantInformation("-%s()\n", "DMR_Init");
    return result;
  });
}

extern "C" DEVHUB_API int DMR_Close(void) {
  const ExportCall call(__func__);
  return RunGuarded(__func__, [&] {
    DevhubState& state = State();
    zo::WriteLock lock(state.managerLock);
    Log().writeImportantInformation("+%s()\n", "DMR_Close");
    int result = DMR_NO_ERROR;
    if (state.initCount == 0) {
      SetLastError(DMR_NOT_INITIALIZED, "Device manager has not been initialised");
      result = DMR_NOT_INITIALIZED;
    } else if (--state.initCount == 0) {
      tearDown();
    }
    Log().writeImportantInformation("-%s()\n", "DMR_Close");
    return result;
  });
}

extern "C" DEVHUB_API const char* DMR_GetVersion(int query) {
  CountCall(__func__);
  if (query == 0) return kOwnVersion;
  if (query == 1) return g_objmodelVersion.load();
  // One buffer per thread, overwritten by the thread's next unknown query.
  thread_local char unknown[64];
  std::snprintf(unknown, sizeof unknown, "UNKNOWN QUERY(%d)", query);
  return unknown;
}
