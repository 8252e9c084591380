// A driver library for the device manager's tests: the six entry points over fake devices.
// The devices come from the variable <library>_DEVICES: entries separated by ';', each
// "serial,family,product,deviceID[,familyName[,modelName[,driverLib]]]" (serial or driverLib "-"
// leaves that property out). <library>_INIT_RESULT sets what DriverInit answers, <library>_NO_REENUM refuses
// a second enumeration, <library>_START_RESULT sets what "AcquisitionStart@i" answers, and
// <library>_OWN_DEVICES_LIST makes the library keep a list "Features/Devices" in its own list,
// <library>_IMAGE "format,width,height" sets the requests' image (default "1,16,4", Mono8), and
// <library>_MAINTENANCE gives the entries and driver objects the maintenance methods and lists.
// Variants: TEST_DRIVER_OMIT_GET_PARAM leaves DriverGetParam out, TEST_DRIVER_INIT_RESULT fixes what
// DriverInit answers, TEST_DRIVER_TRACKS_USE answers parameters 3 and 4 itself.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "driver_framework/driver_exports.h"
#include "test_driver_model.h"
#include "test_driver_object.h"
#include "test_driver_state.h"

#ifndef TEST_DRIVER_INIT_RESULT
#define TEST_DRIVER_INIT_RESULT 0
#endif

#define TEST_DRIVER_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kDeviceNotFound = -2100;
constexpr int kInvalidParameter = -2108;
constexpr int kUnsupportedParameter = -2120;
constexpr int kFirmwareVersion = 0x010203;

TestDriverState g_state;
// Guards g_deviceList, g_entries and g_drivers: devices open and close on several threads at once.
std::mutex g_lock;
// Entry handle by entry name, within the device list they were made for.
HOBJ g_deviceList = -1;
std::map<std::string, HOBJ> g_entries;
std::map<HOBJ, std::unique_ptr<test_driver::DriverObject>> g_drivers;

std::string setting(const char* suffix) {
  const char* value = std::getenv((std::string(TEST_DRIVER_NAME) + suffix).c_str());
  return value ? value : "";
}

std::vector<std::string> split(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  std::stringstream stream(text);
  for (std::string piece; std::getline(stream, piece, delimiter);) pieces.push_back(piece);
  return pieces;
}

using namespace test_driver;

void addText(HOBJ entry, const char* name, const std::string& value) {
  writeS(registerProperty(entry, name, vtString), value);
}

void addInt(HOBJ entry, const char* name, int value) { writeI(registerProperty(entry, name, vtInt), value); }

bool maintenance() { return !setting("_MAINTENANCE").empty(); }

// Records the call in the library's state; 0 for every method but "UpdateFirmware@i", which
// answers 7 (so that a test sees the method's own result passed on).
int64_t entryMethod(HOBJ hObj, HOBJ, UParam*, unsigned int, UParam* params, unsigned int count) {
  const std::string call = name(hObj);
  std::snprintf(g_state.lastMethod, sizeof g_state.lastMethod, "%s", call.c_str());
  g_state.lastMethodValue = count > 0 ? params[0].value.intVal : 0;
  return call == "UpdateFirmware@i" ? 7 : 0;
}

void addMaintenanceMethods(HOBJ entry) {
  registerMethod(entry, "SetDeviceID@ii", entryMethod, nullptr, 0);
  registerMethod(entry, "UpdateFirmware@i", entryMethod, nullptr, 0);
  const HOBJ userData = createList(entry, "UserData", cfReadAccess);
  for (const char* method : {"CreateUserDataEntry@i", "DeleteUserDataEntry@ii", "WriteUserDataToHardware@i"}) {
    registerMethod(userData, method, entryMethod, nullptr, 0);
  }
}

test_driver::ImageFormat imageFormat() {
  test_driver::ImageFormat format;
  const std::vector<std::string> fields = split(setting("_IMAGE"), ',');
  if (fields.size() == 3) format = {std::atoi(fields[0].c_str()), std::atoi(fields[1].c_str()), std::atoi(fields[2].c_str())};
  return format;
}

void createEntry(HOBJ hDeviceList, const std::vector<std::string>& fields, size_t index) {
  const bool hasSerial = fields[0] != "-";
  const std::string name = fields[0].empty() || !hasSerial ? "unnamed" + std::to_string(index) : fields[0];
  if (g_entries.count(name)) return;
  const HOBJ entry = createList(hDeviceList, name, cfReadAccess | cfWriteAccess);
  addText(entry, "Family", fields[1]);
  if (fields.size() > 4) addText(entry, "DeviceFamilyName", fields[4]);
  addText(entry, "Product", fields[2]);
  if (fields.size() > 5) addText(entry, "DeviceModelName", fields[5]);
  if (hasSerial) addText(entry, "Serial", fields[0]);
  addInt(entry, "DeviceID", std::atoi(fields[3].c_str()));
  addInt(entry, "FirmwareVersion", kFirmwareVersion);
  const std::string library = fields.size() > 6 ? fields[6] : TEST_DRIVER_NAME;
  if (library != "-") addText(entry, "DriverLib", library);
  if (maintenance()) addMaintenanceMethods(entry);
  g_entries.emplace(name, entry);
}

void enumerate(HOBJ hDeviceList) {
  if (hDeviceList != g_deviceList) g_entries.clear();  // a new device list
  g_deviceList = hDeviceList;
  const std::vector<std::string> devices = split(setting("_DEVICES"), ';');
  for (size_t i = 0; i < devices.size(); ++i) {
    const std::vector<std::string> fields = split(devices[i], ',');
    if (fields.size() >= 4) createEntry(hDeviceList, fields, i);
  }
}

bool isOurEntry(HOBJ hDevEntry) {
  for (const auto& [name, entry] : g_entries) {
    if (entry == hDevEntry) return true;
  }
  return false;
}

#ifndef TEST_DRIVER_OMIT_GET_PARAM
bool isInUse(HOBJ hDevEntry) {
  const std::string entryName = name(hDevEntry);
  for (const auto& [hDrv, driver] : g_drivers) {
    if (name(hDrv) == entryName) return true;
  }
  return false;
}

int answer(UParam* out, int outCount, int value) {
  if (out && outCount > 0) {
    out[0].type = ptUInt;
    out[0].value.intVal = value;
  }
  return 0;
}
#endif

}  // namespace

TEST_DRIVER_API TestDriverState* TestDriverGetState() { return &g_state; }

TEST_DRIVER_API int DriverEnum(HOBJ hDeviceList) {
  std::lock_guard<std::mutex> lock(g_lock);
  ++g_state.enumCount;
  g_state.lastEnumList = hDeviceList;
  try {
    enumerate(hDeviceList);
    return int(g_entries.size());
  } catch (const Error& e) {
    return e.code;
  }
}

TEST_DRIVER_API int DriverEnumClose() {
  std::lock_guard<std::mutex> lock(g_lock);
  ++g_state.enumCloseCount;
  g_drivers.clear();
  g_entries.clear();
  g_deviceList = -1;
  return 0;
}

TEST_DRIVER_API int DriverInit(HOBJ hDevEntry, HOBJ* pHDrv) {
  std::lock_guard<std::mutex> lock(g_lock);
  ++g_state.initCount;
  g_state.lastInitEntry = hDevEntry;
  if (!pHDrv) return kInvalidParameter;
  if (TEST_DRIVER_INIT_RESULT != 0) return TEST_DRIVER_INIT_RESULT;
  if (const int result = std::atoi(setting("_INIT_RESULT").c_str())) return result;
  if (!isOurEntry(hDevEntry)) return kDeviceNotFound;
  try {
    auto driver =
        std::make_unique<DriverObject>(name(hDevEntry), std::atoi(setting("_START_RESULT").c_str()), imageFormat(),
                                       maintenance());
    *pHDrv = driver->rootList();
    g_drivers[*pHDrv] = std::move(driver);
    return 0;
  } catch (const Error& e) {
    return e.code;
  }
}

TEST_DRIVER_API int DriverClose(HOBJ hDrv) {
  std::unique_ptr<test_driver::DriverObject> driver;  // destroyed after the lock
  {
    std::lock_guard<std::mutex> lock(g_lock);
    ++g_state.closeCount;
    g_state.lastClosedDriver = hDrv;
    const auto it = g_drivers.find(hDrv);
    if (it != g_drivers.end()) {
      driver = std::move(it->second);
      g_drivers.erase(it);
    }
  }
  return 0;
}

#ifndef TEST_DRIVER_OMIT_GET_PARAM
TEST_DRIVER_API int DriverGetParam(HOBJ, int param, const UParam* in, int inCount, UParam* out,
                                   int outCount) {
  if (param == 0) return setting("_NO_REENUM").empty() ? answer(out, outCount, 1) : kUnsupportedParameter;
#ifdef TEST_DRIVER_TRACKS_USE
  if (param == 3) return answer(out, outCount, 1);
  if (param == 4) {
    if (!in || inCount < 1 || in[0].type != ptHandle) return kInvalidParameter;
    try {
      std::lock_guard<std::mutex> lock(g_lock);
      return answer(out, outCount, isInUse(in[0].value.hObj) ? 1 : 0);
    } catch (const Error& e) {
      return e.code;
    }
  }
#else
  (void)in;
  (void)inCount;
  (void)isInUse;
#endif
  return kUnsupportedParameter;
}
#endif

TEST_DRIVER_API int DriverSetParam(HOBJ hDrv, int param, const UParam* values, int count) {
  ++g_state.setParamCount;
  g_state.lastSetParamHandle = hDrv;
  g_state.lastSetParamId = param;
  if (!values) return -2112;
  if (param != 2) return kUnsupportedParameter;
  if (count < 1 || values[0].type != ptHandle) return kInvalidParameter;
  g_state.customFeatureList = values[0].value.hObj;
  if (setting("_OWN_DEVICES_LIST").empty()) return 0;
  try {
    createList(createList(g_state.customFeatureList, "Features", cfReadAccess), "Devices", cfReadAccess);
    return 0;
  } catch (const Error& e) {
    return e.code;
  }
}
