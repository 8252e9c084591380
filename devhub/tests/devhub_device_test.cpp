// The device functions over the test driver libraries: the device list and its per-library lists,
// search and information, exclusive opening across processes, the bound driver methods and the
// image request round trip.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component_search.h"
#include "devhub/devhub.h"
#include "device_driver_function_interface.h"
#include "device_search.h"
#include "objmodel/objmodel.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "support/access_layer.h"
#include "test_driver_state.h"
#include "devhub_test_support.h"
#include "skip_policy.h"

namespace {

using namespace zo::devhub::test;

using zo::devhub::childByName;
using zo::devhub::isValidHandle;

// Entries are separated by semicolons and fields by commas: serial, family, product, device ID,
// then optionally a nicer family and model name. The entries cover edge cases the tests count on:
// the first two share ID 5, the third has an empty serial and is listed as "unnamed2", and the
// fourth has a 40-character serial that does not fit the information record. Order matters,
// because tests address devices by index and by match number.
constexpr const char kDevices[] =
    "XY4711Z,FamA,ProdA,5;XY,FamB,ProdB,5,NiceFamily,NiceModel;,FamA,ProdC,9;"
    "S123456789012345678901234567890123456789,FamA,ProdD,3";
// Has to equal what the test driver reports. The log prints it in decimal, so 0x010203 shows up
// there as 66051.
constexpr int kFirmwareVersion = 0x010203;

// The search resumes one character after the last hit, so overlapping occurrences count too: "aa"
// is found twice in "aaa".
size_t countOf(const std::string& text, const std::string& line) {
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

// The component at a path of list names below the object model's root; -1 when absent.
HOBJ componentAt(const std::string& path) {
  UParam root{};
  // The walk starts from the first component at the top level, asked for through handle 0. Its
  // children are the first names of a path, such as "Drivers".
  if (zoCompGetParam(0, cpFirstSibling, nullptr, 0, &root, 1, 0) != 0) return -1;
  HOBJ current = root.value.hObj;
  // Walks one name per round. For "Drivers/zoTestDriver/Devices" (28 characters) the names span
  // 0-7, 8-20 and 21-28. The last find() gives npos, which min() turns into 28, so start becomes
  // 29 and the loop ends.
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    const HOBJ first = zo::ComponentRef(current).firstChild();
    if (first == -1) return -1;
    current = childByName(first, path.substr(start, end - start));
    if (current == -1) return -1;
    start = end + 1;
  }
  return current;
}

// Resolves the path again on every call, so a test can read an entry after an update has rebuilt
// the lists without holding a stale handle.
std::string valueAt(const std::string& path) { return zo::ComponentRef(componentAt(path)).readS(); }

// The suffix has to match the one the device manager appends when it opens a device; the error
// texts show it, as in "XY4711Z_Mutex".
bool mutexExists(const std::string& deviceName) {
  return platform::NamedMutexExists((deviceName + "_Mutex").c_str());
}

// RTLD_NOLOAD makes dlopen succeed only for a library that is already in the process, so this
// gives null before DMR_Init has loaded the driver. A non-null result adds a reference that the
// caller has to drop with dlclose.
void* openTestDriver(const char* name) {
  const std::string file = "lib" + std::string(name) + ".so";
  return dlopen((outputDirectory() / file).c_str(), RTLD_NOW | RTLD_NOLOAD);
}

// The returned pointer refers to memory inside the driver library. It stays valid only while that
// library is loaded, so do not use it after the last DMR_Close unless the test holds a module
// reference of its own. Null means the library is not loaded.
TestDriverState* driverState(const char* name) {
  void* module = openTestDriver(name);
  if (!module) return nullptr;
  auto* state = reinterpret_cast<TestDriverGetStateFn>(dlsym(module, "TestDriverGetState"))();
  dlclose(module);  // DMR_Init holds its own reference
  return state;
}

// Runs this same test program again with only the SecondProcess test selected and returns its exit
// code: 0 when that test passed, 127 when exec failed, and -1 when fork or waitpid failed or a
// signal ended the child. The exec matters: a mere fork would inherit the parent's initialised
// device manager and its open devices.
int runSecondProcess(const char* role) {
  // Set before the fork so that the child inherits it, together with the device variables from
  // SetUp that make both processes see the same fake devices.
  setenv("ZO_DEVHUB_SECOND_PROCESS", role, 1);
  const pid_t child = fork();
  if (child == 0) {
    // The test carries the DISABLED_ prefix to stay out of normal runs, so the filter alone would
    // not run it.
    const char* argv[] = {"devhub_device_test", "--gtest_filter=SecondProcess.*",
                          "--gtest_also_run_disabled_tests", nullptr};
    execv("/proc/self/exe", const_cast<char**>(argv));
    // Reached only when execv fails. _exit skips the exit handlers and static destructors, which
    // belong to the parent's copied state.
    _exit(127);
  }
  unsetenv("ZO_DEVHUB_SECOND_PROCESS");
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// DMR_Init loads libdevhub.so for its version line; keeping it loaded keeps the objects it creates
// for the life of the process reachable.
const bool kDevhubKeptLoaded = [] {
  // The handle is dropped on purpose: RTLD_NODELETE keeps the library mapped whatever dlclose
  // calls follow. This runs during static initialisation, before the first test, and SetUp checks
  // the result.
  return dlopen((outputDirectory() / "libdevhub.so").c_str(), RTLD_NOW | RTLD_NODELETE) != nullptr;
}();

// The variables the fixture clears before and after each of its tests. A new variable that a test
// sets has to be added here, or its value leaks into the tests that run later in the same process.
// The prefix is the library name, so the two drivers are configured independently.
const char* const kVariables[] = {"zoTestDriver_DEVICES",
                                  "zoTestDriver_INIT_RESULT",
                                  "zoTestDriver_NO_REENUM",
                                  "zoTestDriver_START_RESULT",
                                  "zoTestDriver_OWN_DEVICES_LIST",
                                  "zoTestDriverTracksUse_DEVICES",
                                  "zoTestDriverTracksUse_NO_REENUM",
                                  "ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS"};

// The test driver libraries with their fake devices; each test starts the device manager itself
// after setting what it needs.
class DeviceManager : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kDevhubKeptLoaded);
    // Clearing comes before the defaults, so neither the calling shell nor an earlier test can
    // influence the drivers. The defaults then give four devices in one library and one in the
    // other, five in total.
    for (const char* name : kVariables) unsetenv(name);
    setenv("ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS", "zoTestDriver,zoTestDriverTracksUse", 1);
    setenv("zoTestDriver_DEVICES", kDevices, 1);
    setenv("zoTestDriverTracksUse_DEVICES", "TU-1,FamT,ProdT,1", 1);
  }
  void TearDown() override {
    // Closes until the device manager reports that it is no longer initialised. This works for a
    // test that never called init() as well as for one that failed halfway, and it gives the
    // DeviceManagerClosed tests the closed state they assert.
    while (DMR_Close() == DMR_NO_ERROR) {
    }
    for (const char* name : kVariables) unsetenv(name);
  }

  // A failing ASSERT leaves only this helper, not the test that called it, so the test then
  // carries on with a closed device manager and fails in its later checks.
  void init() {
    HDMR hDmr = 0;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  }
  // The device with exactly this serial.
  static HDEV device(const char* serial) {
    HDEV hDev = -1;
    // The wildcard is a character that no test serial contains, so the serial is compared
    // literally and match number 0 is the first device with that text. Without a match the result
    // is -1.
    EXPECT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, serial, 0, '\x01'), DMR_NO_ERROR) << serial;
    return hDev;
  }
  // A failed open is recorded but does not stop the test; the caller then gets -1.
  static HDRV open(HDEV hDev) {
    HDRV hDrv = -1;
    EXPECT_EQ(DMR_OpenDevice(hDev, &hDrv), DMR_NO_ERROR) << lastErrorText();
    return hDrv;
  }
  static HDRV driverHandle(HDEV hDev) {
    // The start value is neither a handle nor the -1 that means "not open", so a call that reports
    // success without writing its result cannot pass for a closed device.
    HDRV hDrv = -7;
    EXPECT_EQ(DMR_GetDriverHandle(hDev, &hDrv), DMR_NO_ERROR);
    return hDrv;
  }
};

// Uses no fixture, so nothing initialises the device manager; the first assertion proves the
// closed state. The codes also fix the order of checks: null result pointers and nonzero reserved
// arguments are refused before the missing initialisation is noticed.
TEST(DeviceManagerClosed, EveryDeviceCallGivesItsCode) {
  ASSERT_EQ(DMR_Close(), DMR_NOT_INITIALIZED);
  // A nonzero start value shows that the count is reset to 0 even when the call fails. The device
  // handles below are likewise overwritten with -1, whereas a driver handle keeps its value.
  unsigned int count = 7;
  EXPECT_EQ(DMR_GetDeviceCount(&count), DMR_NOT_INITIALIZED);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DMR_GetDeviceCount(nullptr), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid value for 'pDevCnt'(NULL)");
  EXPECT_EQ(DMR_UpdateDeviceList(0, 0), DMR_NOT_INITIALIZED);
  EXPECT_EQ(DMR_UpdateDeviceList(1, 0), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(lastError(), std::make_pair(int(DEV_INPUT_PARAM_INVALID), std::string("'reserved' must be 0")));
  EXPECT_EQ(DMR_UpdateDeviceList(0, 1), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(lastErrorText(), "'reserved2' must be 0");
  HDEV hDev = 5;
  EXPECT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, "*", 0, '*'), DMR_NOT_INITIALIZED);
  EXPECT_EQ(hDev, -1);
  hDev = 5;
  EXPECT_EQ(DMR_GetDeviceWithStringID(&hDev, dmdsmSerial, "*", "0", '*'), DMR_NOT_INITIALIZED);
  EXPECT_EQ(hDev, -1);
  DeviceInfoRecord info{};
  EXPECT_EQ(DMR_GetDeviceInfo(0, &info, sizeof info), DMR_NOT_INITIALIZED);
  size_t size = sizeof info;
  EXPECT_EQ(DMR_GetDeviceInfoEx(1, dmditDeviceInfoStructure, &info, &size), DMR_NOT_INITIALIZED);
  // One start value serves both DMR_OpenDevice and DMR_GetDriverHandle; the check for 3 after them
  // shows that neither wrote to it.
  HDRV hDrv = 3;
  EXPECT_EQ(DMR_OpenDevice(1, &hDrv), DMR_NOT_INITIALIZED);
  EXPECT_EQ(DMR_CloseDevice(1, 1), DMR_NOT_INITIALIZED);
  EXPECT_EQ(DMR_GetDriverHandle(1, &hDrv), DMR_NOT_INITIALIZED);
  EXPECT_EQ(hDrv, 3);
  EXPECT_EQ(DMR_OpenDevice(1, nullptr), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid value for 'pHDrv'(NULL)");
}

// The image request calls report an unknown driver handle rather than a missing initialisation,
// and they leave the result argument at its start value of 11.
TEST(DeviceManagerClosed, ImageRequestsOnAHandleThatIsNotOpen) {
  ASSERT_EQ(DMR_Close(), DMR_NOT_INITIALIZED);
  int value = 11;
  EXPECT_EQ(DMR_AcquisitionStart(1), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(DMR_AcquisitionStop(1), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(DMR_ImageRequestSingle(1, 0, &value), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(DMR_ImageRequestWaitFor(1, 0, 0, &value), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(DMR_ImageRequestUnlock(1, 0), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(DMR_ImageRequestReset(1, 0, 0), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(DMR_ImageRequestConfigure(1, 0, 0, nullptr), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(DMR_ImageRequestResultQueueElementCount(1, 0, &value), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(value, 11);
  EXPECT_EQ(lastError(),
            std::make_pair(int(DMR_DEV_NOT_FOUND),
                           std::string("Driver handle('hDrv') 0x00000001 does not refer to a valid device")))
      << "an unknown driver handle is named, not the failure before it";
  // Same unknown handle as before but a different code: the reserved arguments are checked before
  // the handle is looked up.
  EXPECT_EQ(DMR_ImageRequestConfigure(1, 0, 1, nullptr), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(lastErrorText(), "'reserved' must be 0");
  EXPECT_EQ(DMR_ImageRequestConfigure(1, 0, 0, &value), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(lastErrorText(), "'pReserved' must be 0");
}

TEST_F(DeviceManager, ListsTheDevicesOfEachLibrary) {
  // The log keeps growing across tests, so its length is noted first and only the text written
  // after this point is examined.
  const std::string logBefore = readLog();
  init();
  unsigned int count = 0;
  ASSERT_EQ(DMR_GetDeviceCount(&count), DMR_NO_ERROR);
  // Four devices from zoTestDriver plus one from zoTestDriverTracksUse.
  EXPECT_EQ(count, 5u);
  const HOBJ list = componentAt("Drivers/zoTestDriver/Devices");
  ASSERT_NE(list, -1);
  EXPECT_EQ(zo::ComponentRef(list).getStringParam(cpDocString),
            "This list contains a list of all devices that have been detected by this driver library");
  EXPECT_EQ(zo::ComponentRef(list).listSize(), 4u);
  EXPECT_EQ(valueAt("Drivers/zoTestDriver/Devices/Device0"), "XY4711Z");
  EXPECT_EQ(valueAt("Drivers/zoTestDriver/Devices/Device1"), "XY");
  // A device with an empty serial still gets its numbered entry, and that entry's value is the
  // empty string.
  EXPECT_EQ(valueAt("Drivers/zoTestDriver/Devices/Device2"), "");
  EXPECT_EQ(
      zo::ComponentRef(componentAt("Drivers/zoTestDriver/Devices/Device0")).getStringParam(cpDocString),
      "A property containing the serial number of a device that has been detected by this driver library");
  EXPECT_EQ(valueAt("Drivers/zoTestDriverTracksUse/Devices/Device0"), "TU-1");
  const std::string log = readLog().substr(logBefore.size());
  // The version appears as a plain decimal number, 66051, not in the hexadecimal form of the
  // constant.
  EXPECT_NE(log.find("DMR_Init: Detected device XY4711Z(ProdA, FirmwareVersion: " +
                     std::to_string(kFirmwareVersion) + ", ManufacturerSpecificInformation: 'NONE')."),
            std::string::npos)
      << log;
}

TEST_F(DeviceManager, UpdateEnumeratesAgainAndRenumbersTheLists) {
  init();
  TestDriverState* plain = driverState("zoTestDriver");
  TestDriverState* tracking = driverState("zoTestDriverTracksUse");
  ASSERT_TRUE(plain && tracking);
  // Only the difference to these values counts, because DMR_Init has already enumerated and the
  // counters need not start at zero.
  const int plainEnums = plain->enumCount;
  const int trackingEnums = tracking->enumCount;
  // Both device lists grow by one while the device manager is running, but the second library is
  // also told to refuse a new enumeration. Its TU-2 must therefore not show up: the expected total
  // is 5 + 1 = 6, not 7.
  setenv("zoTestDriver_DEVICES", (std::string(kDevices) + ";NEW-1,FamN,ProdN,1").c_str(), 1);
  setenv("zoTestDriverTracksUse_DEVICES", "TU-1,FamT,ProdT,1;TU-2,FamT,ProdT,2", 1);
  setenv("zoTestDriverTracksUse_NO_REENUM", "1", 1);
  ASSERT_EQ(DMR_UpdateDeviceList(0, 0), DMR_NO_ERROR);
  EXPECT_EQ(plain->enumCount, plainEnums + 1);
  EXPECT_EQ(tracking->enumCount, trackingEnums)
      << "a library that refuses parameter 0 is not enumerated again";
  unsigned int count = 0;
  ASSERT_EQ(DMR_GetDeviceCount(&count), DMR_NO_ERROR);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(zo::ComponentRef(componentAt("Drivers/zoTestDriver/Devices")).listSize(), 5u);
  EXPECT_EQ(valueAt("Drivers/zoTestDriver/Devices/Device0"), "XY4711Z");
  EXPECT_EQ(valueAt("Drivers/zoTestDriver/Devices/Device4"), "NEW-1");
  HDEV added = device("NEW-1");
  EXPECT_EQ(DMR_CloseDevice(open(added), added), DMR_NO_ERROR) << "the new entry is usable";
}

// The optional seventh field names the driver library. ORPHAN-1 names one that is not loaded,
// BARE-1 has "-" there, and the last entry has "-" as its serial. These entries stay in the device
// list, where they are counted and the first two can be found, but they cannot be opened and do
// not appear in the library's own Devices list.
TEST_F(DeviceManager, EntriesWithoutABoundLibraryAreSkipped) {
  setenv("zoTestDriver_DEVICES",
         (std::string(kDevices) + ";ORPHAN-1,F,P,1,F,P,zoNotLoaded;BARE-1,F,P,1,F,P,-;-,F,P,1").c_str(), 1);
  const std::string logBefore = readLog();
  init();
  const std::string line =
      "updateDetectedDevicesMap: ERROR!!! Can't find driver(zoNotLoaded) belonging to the detected "
      "device(ORPHAN-1).";
  // Exactly one message from initialisation; the device calls further down add theirs to the same
  // stretch of log.
  EXPECT_EQ(countOf(readLog().substr(logBefore.size()), line), 1u);
  const HDEV orphan = device("ORPHAN-1");
  HDRV hDrv = 3;
  EXPECT_EQ(DMR_GetDriverHandle(orphan, &hDrv), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(lastError(), std::make_pair(int(DMR_DEV_NOT_FOUND), std::string("Device not found")));
  EXPECT_EQ(DMR_OpenDevice(orphan, &hDrv), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(DMR_GetDriverHandle(device("BARE-1"), &hDrv), DMR_DEV_NOT_FOUND);
  EXPECT_GE(countOf(readLog().substr(logBefore.size()), line), 4u) << "tried again on every device operation";
  EXPECT_EQ(zo::ComponentRef(componentAt("Drivers/zoTestDriver/Devices")).listSize(), 4u);
  EXPECT_EQ(driverHandle(device("XY4711Z")), -1) << "the other devices are kept";
  HDEV hDev = -1;
  // The entry without a serial matches no pattern: the seventh match is the other library's device.
  ASSERT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, "*", 6, '*'), DMR_NO_ERROR);
  EXPECT_EQ(zo::ComponentRef(hDev).name(), "TU-1");
  EXPECT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, "*", 7, '*'), DMR_DEV_NOT_FOUND);
  unsigned int count = 0;
  EXPECT_EQ(DMR_GetDeviceCount(&count), DMR_NO_ERROR);
  // Four standard devices, three extra entries and TU-1. The count includes the entry without a
  // serial, so it is one higher than the number of matches for "*".
  EXPECT_EQ(count, 8u);
}

// The driver library creates a list called "Devices" below its Features list. The device manager
// still has to build its own list next to Features, and an update may rebuild that one only: the
// library's list has to keep the very same handle.
TEST_F(DeviceManager, KeepsADevicesListTheLibraryMadeItself) {
  setenv("zoTestDriver_OWN_DEVICES_LIST", "1", 1);
  init();
  const HOBJ own = componentAt("Drivers/zoTestDriver/Features/Devices");
  ASSERT_TRUE(isValidHandle(own));
  EXPECT_EQ(valueAt("Drivers/zoTestDriver/Devices/Device0"), "XY4711Z");
  ASSERT_EQ(DMR_UpdateDeviceList(0, 0), DMR_NO_ERROR);
  EXPECT_EQ(componentAt("Drivers/zoTestDriver/Features/Devices"), own);
  EXPECT_TRUE(isValidHandle(own));
  EXPECT_EQ(zo::ComponentRef(componentAt("Drivers/zoTestDriver/Devices")).listSize(), 4u);
}

// Follows one device through open, refused second open, refused closes, close and reopen. After
// the refused calls it checks both signs of an open device, the driver handle and the named mutex,
// because the two have to change together.
TEST_F(DeviceManager, OpensExclusivelyAndClosesWithTheMatchingHandles) {
  init();
  TestDriverState* calls = driverState("zoTestDriver");
  ASSERT_NE(calls, nullptr);
  const HDEV hDev = device("XY4711Z");
  const HDEV other = device("XY");
  EXPECT_EQ(driverHandle(hDev), -1);
  const HDRV hDrv = open(hDev);
  // The driver's init function receives the handle of the device entry, the same one DMR_GetDevice
  // returned.
  EXPECT_EQ(calls->lastInitEntry, hDev);
  EXPECT_EQ(driverHandle(hDev), hDrv);
  EXPECT_TRUE(mutexExists("XY4711Z"));
  HDRV second = 5;
  // The second attempt comes from the same process, yet it gets the text about another process:
  // the refusal rests on the mutex being registered already, whoever holds it.
  EXPECT_EQ(DMR_OpenDevice(hDev, &second), DMR_DRV_ALREADY_IN_USE);
  EXPECT_EQ(lastError(), std::make_pair(int(DMR_DRV_ALREADY_IN_USE),
                                        std::string("Device ProdA(XY4711Z) already opened by another process "
                                                    "(mutex already registered)")));
  EXPECT_EQ(second, 5);
  // A driver handle that is not open, or belongs to another device, closes nothing.
  EXPECT_EQ(DMR_CloseDevice(hDrv + 1000, hDev), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(lastErrorText(), "Can't find the device mutex XY4711Z_Mutex in handle list");
  EXPECT_EQ(DMR_CloseDevice(hDrv, other), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(lastErrorText(), "Can't find the device mutex XY_Mutex in handle list");
  EXPECT_EQ(DMR_CloseDevice(hDrv, 0x7fff1234), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(lastErrorText(), "Device not found");
  EXPECT_EQ(driverHandle(hDev), hDrv);
  EXPECT_TRUE(mutexExists("XY4711Z"));
  const int closes = calls->closeCount;
  EXPECT_EQ(DMR_CloseDevice(hDrv, hDev), DMR_NO_ERROR);
  EXPECT_EQ(calls->closeCount, closes + 1);
  EXPECT_EQ(calls->lastClosedDriver, hDrv);
  EXPECT_EQ(driverHandle(hDev), -1);
  EXPECT_FALSE(mutexExists("XY4711Z"));
  // The first close removed the pair, so repeating it finds nothing and does not reach the driver
  // a second time.
  EXPECT_EQ(DMR_CloseDevice(hDrv, hDev), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(DMR_CloseDevice(open(hDev), hDev), DMR_NO_ERROR) << "the device can be opened again";
}

// The pointer is checked before anything else happens: the driver's init count stays the same and
// no mutex is left that would block later opens.
TEST_F(DeviceManager, NullDriverHandlePointerIsRefused) {
  init();
  TestDriverState* calls = driverState("zoTestDriver");
  ASSERT_NE(calls, nullptr);
  const int inits = calls->initCount;
  const HDEV hDev = device("XY4711Z");
  EXPECT_EQ(DMR_OpenDevice(hDev, nullptr), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid value for 'pHDrv'(NULL)");
  EXPECT_EQ(DMR_GetDriverHandle(hDev, nullptr), DMR_INVALID_PARAMETER);
  EXPECT_EQ(calls->initCount, inits);
  EXPECT_FALSE(mutexExists("XY4711Z"));
  HDRV hDrv = 3;
  EXPECT_EQ(DMR_OpenDevice(0x7fff1234, &hDrv), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(lastErrorText(), "Device not found");
}

// A driver code such as -5 is replaced by the general DMR_DRV_CANNOT_OPEN, while -2118 reaches the
// caller unchanged as DEV_NO_FREE_REQUEST_AVAILABLE. The variable is changed after init() and
// between rounds, so the driver has to read it at each open.
TEST_F(DeviceManager, DriverInitCodesOutsideTheRangeBecomeCannotOpen) {
  init();
  const HDEV hDev = device("XY4711Z");
  const std::pair<const char*, int> cases[] = {{"-5", DMR_DRV_CANNOT_OPEN},
                                               {"-2118", DEV_NO_FREE_REQUEST_AVAILABLE}};
  for (const auto& [answer, expected] : cases) {
    setenv("zoTestDriver_INIT_RESULT", answer, 1);
    HDRV hDrv = 3;
    EXPECT_EQ(DMR_OpenDevice(hDev, &hDrv), expected) << answer;
    EXPECT_EQ(hDrv, 3);
    EXPECT_EQ(driverHandle(hDev), -1);
    EXPECT_FALSE(mutexExists("XY4711Z")) << "a failed open leaves no mutex behind";
  }
}

// This library keeps track of use itself, so the device manager creates no mutex and passes a
// second open on to the driver instead of refusing it.
TEST_F(DeviceManager, LibraryThatTracksUseGetsNoMutex) {
  init();
  TestDriverState* calls = driverState("zoTestDriverTracksUse");
  ASSERT_NE(calls, nullptr);
  const HDEV hDev = device("TU-1");
  const HDRV hDrv = open(hDev);
  EXPECT_FALSE(mutexExists("TU-1"));
  int32_t inUse = -1;
  size_t size = sizeof inUse;
  EXPECT_EQ(DMR_GetDeviceInfoEx(hDev, dmditDeviceIsInUse, &inUse, &size), DMR_NO_ERROR);
  EXPECT_EQ(inUse, 1) << "answered by the library";
  const int inits = calls->initCount;
  HDRV second = -1;
  // Either answer of the driver is accepted; the test only needs to know that the driver was
  // asked. A successful second open is closed at once, so that the in-use state can fall back to 0
  // after the close below.
  if (DMR_OpenDevice(hDev, &second) == DMR_NO_ERROR) DMR_CloseDevice(second, hDev);
  EXPECT_EQ(calls->initCount, inits + 1) << "the library's DriverInit decides";
  EXPECT_EQ(DMR_CloseDevice(hDrv, hDev), DMR_NO_ERROR);
  EXPECT_EQ(DMR_GetDeviceInfoEx(hDev, dmditDeviceIsInUse, &inUse, &size), DMR_NO_ERROR);
  EXPECT_EQ(inUse, 0);
}

TEST_F(DeviceManager, LastCloseClosesTheOpenDevices) {
  init();
  // driverState() would give its reference back, and the call record would vanish with the library
  // during DMR_Close. Holding the module until the end keeps the pointer readable after the close.
  void* module = openTestDriver("zoTestDriver");  // keeps the call record past the unload
  ASSERT_NE(module, nullptr);
  auto* calls = reinterpret_cast<TestDriverGetStateFn>(dlsym(module, "TestDriverGetState"))();
  const int closes = calls->closeCount;
  open(device("XY4711Z"));
  open(device("XY"));
  ASSERT_EQ(DMR_Close(), DMR_NO_ERROR);
  // The test closes neither device itself, so both driver closes have to come from DMR_Close.
  EXPECT_EQ(calls->closeCount, closes + 2);
  EXPECT_FALSE(mutexExists("XY4711Z"));
  EXPECT_FALSE(mutexExists("XY"));
  dlclose(module);
}

TEST_F(DeviceManager, CloseWhoseLibraryIsGoneFailsAndKeepsTheDeviceOpen) {
  init();
  const HDEV hDev = device("XY4711Z");
  const HDRV hDrv = open(hDev);
  // The device entry holds the name of its driver library in "DriverLib". Overwriting it makes the
  // lookup during the close fail while the real library stays loaded.
  zo::ComponentRef driverLib(childByName(zo::ComponentRef(hDev).firstChild(), "DriverLib"));
  driverLib.writeS("zoGone");
  EXPECT_EQ(DMR_CloseDevice(hDrv, hDev), DMR_INTERNAL_ERROR);
  EXPECT_EQ(lastErrorText(), "Can't find driver for XY4711Z");
  // The failed close must not have released anything: the handle and the mutex are both still
  // there, so the same pair can be closed once the name is restored.
  EXPECT_EQ(driverHandle(hDev), hDrv);
  EXPECT_TRUE(mutexExists("XY4711Z"));
  driverLib.writeS("zoTestDriver");
  EXPECT_EQ(DMR_CloseDevice(hDrv, hDev), DMR_NO_ERROR);
}

// The other process runs twice, once while the device is open here and once after it is closed.
// The second run opens and closes the device itself, and the last check makes sure that it left no
// trace that would still read as "in use".
TEST_F(DeviceManager, SecondProcessSeesTheDeviceInUseAndCannotOpenIt) {
  init();
  const HDEV hDev = device("XY4711Z");
  const HDRV hDrv = open(hDev);
  EXPECT_EQ(runSecondProcess("in-use"), 0);
  EXPECT_EQ(DMR_CloseDevice(hDrv, hDev), DMR_NO_ERROR);
  EXPECT_EQ(runSecondProcess("free"), 0);
  int32_t inUse = -1;
  size_t size = sizeof inUse;
  EXPECT_EQ(DMR_GetDeviceInfoEx(hDev, dmditDeviceIsInUse, &inUse, &size), DMR_NO_ERROR);
  EXPECT_EQ(inUse, 0) << "the second process closed it again";
}

// The store of named objects below /dev/shm has a fixed name that another user can take first.
// In a private mount namespace with its own /dev/shm, the directory is made to belong to another
// user: device opens then say which directory is unusable and why, and the user's runtime
// directory, when there is one, keeps the kit working.
TEST_F(DeviceManager, AStoreDirectoryTakenByAnotherUserIsNamedAndTheRuntimeDirectoryIsPreferred) {
  // Creating a mount namespace and giving a directory to another user both need real root rights;
  // root inside a user namespace is not enough.
  if (geteuid() != 0 || !platform::InMachineUserNamespace())
    ZO_SKIP_MISSING() << "needs root of the machine for a private /dev/shm owned by another user";
#if defined(__SANITIZE_THREAD__)
  // The child starts threads after a fork of a process whose driver libraries keep threads of their own.
  GTEST_SKIP() << "ThreadSanitizer does not run threads started after a fork of a threaded process";
#endif
  // Built before the fork, so that the child creates and the parent removes the same directory.
  // The process ID keeps parallel runs apart.
  const std::string runtime = (std::filesystem::temp_directory_path() / ("zo_runtime_" + std::to_string(getpid())));
  // The mounts and the changed environment stay in a child process, so the parent and the tests
  // after this one are unaffected. The parent has not called init(), so the child starts with a
  // closed device manager. Only its exit code tells the outcome.
  const pid_t child = fork();
  if (child == 0) {
    // The whole mount tree is made private before the tmpfs is mounted; with shared propagation
    // the new /dev/shm would spread to the rest of the system. Any failure up to here ends in 90,
    // which the parent turns into a skip.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=1m,mode=1777") != 0)
      _exit(90);
    // The directory name contains the effective user ID, and it is created before the device
    // manager first needs it. Root could write to it regardless of the owner, so the expected
    // refusal rests on who owns the directory.
    const std::string squatted = "/dev/shm/zo-ipc-" + std::to_string(geteuid());
    if (mkdir(squatted.c_str(), 0755) != 0 || chown(squatted.c_str(), 65534, 65534) != 0) _exit(91);
    // Both variables could lead the store away from /dev/shm, so they have to be gone for the
    // first half of the test.
    unsetenv("ZO_PLATFORM_IPC_DIR");
    unsetenv("XDG_RUNTIME_DIR");
    HDMR hDmr = 0;
    if (DMR_Init(&hDmr) != DMR_NO_ERROR) _exit(92);
    HDRV hDrv = -1;
    if (DMR_OpenDevice(device("XY4711Z"), &hDrv) != DMR_INTERNAL_ERROR) _exit(1);
    const std::string text = lastErrorText();
    // The text has to begin with the failed action and also contain the directory and its owner,
    // so that a user can tell what to repair.
    if (text.find("Can't create the device mutex XY4711Z_Mutex") != 0 || text.find(squatted) == std::string::npos ||
        text.find("belongs to user 65534") == std::string::npos) {
      std::fprintf(stderr, "error text: %s\n", text.c_str());
      _exit(2);
    }
    // The device manager is closed and started again around the change, so the second half begins
    // from a fresh initialisation with the runtime directory set.
    DMR_Close();
    if (mkdir(runtime.c_str(), 0700) != 0) _exit(93);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    if (DMR_Init(&hDmr) != DMR_NO_ERROR) _exit(94);
    if (DMR_OpenDevice(device("XY4711Z"), &hDrv) != DMR_NO_ERROR) {
      std::fprintf(stderr, "with a runtime directory: %s\n", lastErrorText().c_str());
      _exit(3);
    }
    DMR_CloseDevice(hDrv, device("XY4711Z"));
    DMR_Close();
    // _exit keeps the child from returning into the test framework, where it would run the
    // teardown and the remaining tests a second time.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::error_code ignored;
  // Removed before the result is checked, so the directory also goes away when the test fails.
  // With the error_code argument a directory that was never created is no problem.
  std::filesystem::remove_all(runtime, ignored);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 90) ZO_SKIP_MISSING() << "no private mount namespace with a tmpfs of its own";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong code, 2: the text names no directory or reason, 3: the runtime "
                                       "directory was not used, 9x: set-up";
}

// Run only as the second process of the test above, which enables it.
TEST(SecondProcess, DISABLED_ChecksTheDeviceOfTheFirst) {
  // The role comes through the environment from runSecondProcess(). Without it the test was
  // started by hand and has no first process to compare with.
  const char* role = std::getenv("ZO_DEVHUB_SECOND_PROCESS");
  ASSERT_NE(role, nullptr) << "runs as the second process of SecondProcessSeesTheDeviceInUseAndCannotOpenIt";
  // "in-use" expects the first process to hold the device; any other role, such as "free", expects
  // to be able to open it.
  const bool inUse = std::string(role) == "in-use";
  HDMR hDmr = 0;
  ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  HDEV hDev = -1;
  ASSERT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, "XY4711Z", 0, '*'), DMR_NO_ERROR);
  int32_t value = -1;
  size_t size = sizeof value;
  EXPECT_EQ(DMR_GetDeviceInfoEx(hDev, dmditDeviceIsInUse, &value, &size), DMR_NO_ERROR);
  EXPECT_EQ(value, inUse ? 1 : 0);
  HDRV hDrv = -1;
  if (inUse) {
    EXPECT_EQ(DMR_OpenDevice(hDev, &hDrv), DMR_DRV_ALREADY_IN_USE);
    EXPECT_EQ(lastErrorText(),
              "Device ProdA(XY4711Z) already opened by another process (mutex already registered)");
  } else {
    ASSERT_EQ(DMR_OpenDevice(hDev, &hDrv), DMR_NO_ERROR);
    EXPECT_EQ(DMR_CloseDevice(hDrv, hDev), DMR_NO_ERROR);
  }
  EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
}

// One row of the search table. devNr is the number of the match counted from 0, or the device ID
// when the mode includes dmdsmUseDevID.
struct SearchCase {
  int mode;
  const char* pattern;
  unsigned int devNr;
  const char* expected;  // the entry's name, null for none
};

TEST_F(DeviceManager, FindsDevicesByPatternAndChoosesTheMatch) {
  init();
  // Some rows worked out: in "X*11Z" the wildcard takes the Y, then '1' meets '4', so nothing
  // matches. "FamA" number 1 skips XY4711Z and gives "unnamed2". "NiceFamily" finds XY although
  // its family is FamB, because the nicer names are searched too. With device IDs, "XY*" and 9
  // finds nothing, since ID 9 belongs to the entry with the empty serial.
  const SearchCase cases[] = {
      {dmdsmSerial, "XY4711Z", 0, "XY4711Z"},
      {dmdsmSerial, "XY*", 0, "XY4711Z"},
      {dmdsmSerial, "XY*", 1, "XY"},
      {dmdsmSerial, "X*4711Z", 0, "XY4711Z"},
      {dmdsmSerial, "X*11Z", 0, nullptr},
      {dmdsmSerial, "XY4711Z**", 0, "XY4711Z"},
      {dmdsmSerial, "***", 1, "XY"},
      {dmdsmSerial, "***", 2, "unnamed2"},
      {dmdsmSerial, "*", 1, "XY"},
      {dmdsmSerial, "", 0, "unnamed2"},
      {dmdsmSerial, "xy*", 0, nullptr},
      {dmdsmFamily, "FamA", 1, "unnamed2"},
      {dmdsmFamily, "NiceFamily", 0, "XY"},
      {dmdsmProduct, "NiceModel", 0, "XY"},
      {dmdsmProduct, "ProdB", 0, "XY"},
      {dmdsmSerial | dmdsmUseDevID, "*", 5, "XY4711Z"},
      {dmdsmSerial | dmdsmUseDevID, "XY", 5, "XY"},
      {dmdsmSerial | dmdsmUseDevID, "XY*", 9, nullptr},
      {dmdsmSerial | dmdsmUseDevID, "*", 6, nullptr},
  };
  for (const SearchCase& c : cases) {
    // Starts at a value that is neither -1 nor expected, so a search without a match has to write
    // the -1 itself.
    HDEV hDev = 77;
    const int result = DMR_GetDevice(&hDev, c.mode, c.pattern, c.devNr, '*');
    const std::string where = std::string(c.pattern) + " #" + std::to_string(c.devNr);
    if (!c.expected) {
      EXPECT_EQ(result, DMR_DEV_NOT_FOUND) << where;
      EXPECT_EQ(hDev, -1) << where;
      continue;
    }
    ASSERT_EQ(result, DMR_NO_ERROR) << where;
    EXPECT_EQ(zo::ComponentRef(hDev).name(), c.expected) << where;
  }
}

// Covers refused arguments and the two readings of the text ID: with dmdsmUseDevID it is a device
// ID and must be present, otherwise it is the number of the match.
TEST_F(DeviceManager, SearchRefusesBadArguments) {
  init();
  HDEV hDev = 0;
  EXPECT_EQ(DMR_GetDevice(nullptr, dmdsmSerial, "*", 0, '*'), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid value for 'pHDev'(NULL)");
  EXPECT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, nullptr, 0, '*'), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid value for 'pSearchString'(NULL)");
  EXPECT_EQ(DMR_GetDevice(&hDev, 7, "*", 0, '*'), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(lastError(),
            std::make_pair(int(DEV_INPUT_PARAM_INVALID), std::string("Invalid search mode(00000007)")));
  EXPECT_EQ(DMR_GetDeviceWithStringID(&hDev, dmdsmSerial | dmdsmUseDevID, "*", nullptr, '*'),
            DEV_INPUT_PARAM_INVALID);
  // ID 9 belongs to the device with the empty serial, which "*" matches. The next call keeps the
  // ID but asks for "XY*" and fails, because pattern and ID have to fit the same device.
  EXPECT_EQ(DMR_GetDeviceWithStringID(&hDev, dmdsmSerial | dmdsmUseDevID, "*", "9", '*'), DMR_NO_ERROR);
  EXPECT_EQ(zo::ComponentRef(hDev).name(), "unnamed2");
  EXPECT_EQ(DMR_GetDeviceWithStringID(&hDev, dmdsmSerial | dmdsmUseDevID, "XY*", "9", '*'),
            DMR_DEV_NOT_FOUND);
  EXPECT_EQ(DMR_GetDeviceWithStringID(&hDev, dmdsmSerial, "XY*", "1", '*'), DMR_NO_ERROR);
  EXPECT_EQ(zo::ComponentRef(hDev).name(), "XY") << "without a device ID the text is the match number";
}

// A result of 0 means a match and -1 none. A wildcard inside the pattern takes exactly one
// character, while the last one takes whatever is left, even nothing. Surplus wildcards at the end
// are therefore harmless, as in "XY4711Z**", but a surplus literal as in "XY4711Z1" fails, and so
// does a pattern that ends before the text does.
TEST(DevicePattern, WildcardStandsForOneCharacterAndAFinalRest) {
  using zo::devhub::matchesPattern;
  EXPECT_EQ(matchesPattern("XY4711Z", "XY*", '*'), 0);
  EXPECT_EQ(matchesPattern("XY4711Z", "X*4711Z", '*'), 0);
  EXPECT_EQ(matchesPattern("XY4711Z", "X*11Z", '*'), -1);
  EXPECT_EQ(matchesPattern("XY4711Z", "XY4711Z**", '*'), 0);
  EXPECT_EQ(matchesPattern("XY", "***", '*'), 0);
  EXPECT_EQ(matchesPattern("", "", '*'), 0);
  EXPECT_EQ(matchesPattern("", "*", '*'), 0);
  EXPECT_EQ(matchesPattern("A", "", '*'), -1);
  EXPECT_EQ(matchesPattern("", "XY*", '*'), -1);
  EXPECT_EQ(matchesPattern("XY4711Z", "XY4711", '*'), -1);
  EXPECT_EQ(matchesPattern("XY4711Z", "XY4711Z1", '*'), -1);
}

TEST_F(DeviceManager, InformationRecordOfADevice) {
  init();
  DeviceInfoRecord info{};
  // The first argument is the position in the device list, not a device handle: 0 is XY4711Z, 1 is
  // XY and 3 is the device with the long serial.
  ASSERT_EQ(DMR_GetDeviceInfo(0, &info, sizeof info), DMR_NO_ERROR);
  EXPECT_STREQ(info.serial, "XY4711Z");
  EXPECT_STREQ(info.family, "FamA");
  EXPECT_STREQ(info.product, "ProdA");
  EXPECT_EQ(info.firmwareVersion, kFirmwareVersion);
  EXPECT_EQ(info.deviceId, 5);
  EXPECT_STREQ(info.deviceFamilyName, "FamA") << "falls back to the family";
  EXPECT_STREQ(info.deviceModelName, "ProdA");
  ASSERT_EQ(DMR_GetDeviceInfo(1, &info, sizeof info), DMR_NO_ERROR);
  EXPECT_STREQ(info.deviceFamilyName, "NiceFamily");
  EXPECT_STREQ(info.deviceModelName, "NiceModel");
  ASSERT_EQ(DMR_GetDeviceInfo(3, &info, sizeof info), DMR_NO_ERROR);
  // The serial has 40 characters and the record keeps the first 37, still properly terminated.
  EXPECT_EQ(std::string(info.serial), std::string("S123456789012345678901234567890123456789").substr(0, 37));
  // A shorter record receives the first bytes; the bytes behind it stay.
  DeviceInfoRecord full{};
  ASSERT_EQ(DMR_GetDeviceInfo(0, &full, sizeof full), DMR_NO_ERROR);
  // The array is larger than the 100 bytes requested and filled with a marker, so byte 100 reveals
  // a write past the size given. Bytes 0 to 99 have to equal the start of a full record.
  unsigned char small[120];
  std::memset(small, 0xAA, sizeof small);
  ASSERT_EQ(DMR_GetDeviceInfo(0, reinterpret_cast<DeviceInfoRecord*>(small), 100), DMR_NO_ERROR);
  EXPECT_EQ(std::memcmp(small, &full, 100), 0);
  EXPECT_EQ(small[100], 0xAA);
  EXPECT_EQ(DMR_GetDeviceInfo(99, &info, sizeof info), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(DMR_GetDeviceInfo(0, nullptr, sizeof info), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid value for 'pInfo'(NULL)");
}

TEST_F(DeviceManager, ExtendedInformationByType) {
  init();
  const HDEV hDev = device("XY4711Z");
  // Calling without a buffer is the way to ask for the size: the call succeeds and writes 200,
  // which the next call then passes back in.
  size_t size = 0;
  EXPECT_EQ(DMR_GetDeviceInfoEx(hDev, dmditDeviceInfoStructure, nullptr, &size), DMR_NO_ERROR);
  EXPECT_EQ(size, 200u);
  DeviceInfoRecord info{};
  EXPECT_EQ(DMR_GetDeviceInfoEx(hDev, dmditDeviceInfoStructure, &info, &size), DMR_NO_ERROR);
  EXPECT_STREQ(info.product, "ProdA");
  int32_t value = -1;
  // Two bytes are too few for the 32-bit answer. The failed call stores the required 4 in size, so
  // the same call repeated right after it succeeds.
  size = 2;
  EXPECT_EQ(DMR_GetDeviceInfoEx(hDev, dmditDeviceIsInUse, &value, &size), DMR_INPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(DMR_GetDeviceInfoEx(hDev, dmditDeviceIsInUse, &value, &size), DMR_NO_ERROR);
  EXPECT_EQ(value, 0);
  const HDRV hDrv = open(hDev);
  EXPECT_EQ(DMR_GetDeviceInfoEx(hDev, dmditDeviceIsInUse, &value, &size), DMR_NO_ERROR);
  EXPECT_EQ(value, 1) << "open in this process";
  EXPECT_EQ(DMR_CloseDevice(hDrv, hDev), DMR_NO_ERROR);
  HOBJ driverList = -1;
  EXPECT_EQ(DMR_GetDeviceInfoEx(hDev, dmditDeviceDriver, &driverList, &size), DMR_NO_ERROR);
  EXPECT_EQ(driverList, componentAt("Drivers/zoTestDriver"));
  // An unsupported type must leave the size alone, so it is set to a value that no type above
  // would have written.
  size = 64;
  EXPECT_EQ(DMR_GetDeviceInfoEx(hDev, 3, &value, &size), PROPHANDLING_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid/unsupported value for 'infoType'(3)");
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(DMR_GetDeviceInfoEx(hDev, dmditDeviceIsInUse, &value, nullptr), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid value for 'pInfoSize'(NULL)");
  EXPECT_EQ(DMR_GetDeviceInfoEx(0x7fff1234, dmditDeviceIsInUse, &value, &size), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(lastErrorText(), "Device not found");
}

// The pixels of a finished request, read through the request's "Image" list.
std::vector<uint8_t> requestPixels(HDRV hDrv, int requestNr) {
  const std::string path = "ImagingSubsystem/Requests/Request" + std::to_string(requestNr) + "/Image";
  const HOBJ image = zo::devhub::handleByPath(hDrv, path);
  const HOBJ data = image == -1 ? -1 : childByName(zo::ComponentRef(image).firstChild(), "Data");
  UValue value{};
  ValBuffer buffer{vtPtr, 1, &value};
  if (data == -1 || zoPropGetVal(data, &buffer, 0, 0) != 0 || !value.pVal) return {};
  const auto* pixels = static_cast<const uint8_t*>(value.pVal);
  return std::vector<uint8_t>(pixels, pixels + 16 * 4);
}

// Each pixel has to be frame + x + y, cut to one byte. For frame 1 the last pixel (x = 15, y = 3,
// index 63) is 19. The size check comes first, so the empty result of a failed read counts as a
// mismatch instead of being indexed.
bool isRamp(const std::vector<uint8_t>& pixels, int frame) {
  if (pixels.size() != 64) return false;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 16; ++x) {
      if (pixels[size_t(y * 16 + x)] != uint8_t(frame + x + y)) return false;
    }
  }
  return true;
}

// The order is the one the driver needs: queue a request, wait for it, read its pixels and only
// then unlock it. The ramp's offset shows which frame was delivered, 0 for the first request and 1
// for the second.
TEST_F(DeviceManager, ImageRequestRoundTrip) {
  init();
  const HDEV hDev = device("XY4711Z");
  const HDRV hDrv = open(hDev);
  EXPECT_EQ(DMR_AcquisitionStart(hDrv), DMR_NO_ERROR);
  int used = -1;
  ASSERT_EQ(DMR_ImageRequestSingle(hDrv, 0, &used), DMR_NO_ERROR);
  EXPECT_EQ(used, 0);
  int count = -1;
  EXPECT_EQ(DMR_ImageRequestResultQueueElementCount(hDrv, 0, &count), DMR_NO_ERROR);
  // The request counts as soon as it is queued; nobody has waited for it yet.
  EXPECT_EQ(count, 1);
  int finished = -1;
  // The long timeout only keeps a stuck driver from blocking the run forever; the call returns
  // once the request is done.
  ASSERT_EQ(DMR_ImageRequestWaitFor(hDrv, 60000, 0, &finished), DMR_NO_ERROR);
  EXPECT_EQ(finished, 0);
  EXPECT_TRUE(isRamp(requestPixels(hDrv, finished), 0));
  EXPECT_EQ(DMR_ImageRequestUnlock(hDrv, finished), DMR_NO_ERROR);
  // A request can be unlocked once per delivery. Number 4 in the next check does not exist, as the
  // four requests are numbered from 0 to 3.
  EXPECT_EQ(DMR_ImageRequestUnlock(hDrv, finished), DEV_REQUEST_CANT_BE_UNLOCKED);
  EXPECT_EQ(DMR_ImageRequestUnlock(hDrv, 4), DEV_INVALID_REQUEST_NUMBER);
  EXPECT_EQ(DMR_ImageRequestSingle(hDrv, 0, nullptr), DMR_NO_ERROR) << "queued without a result pointer";
  ASSERT_EQ(DMR_ImageRequestWaitFor(hDrv, 60000, 0, &finished), DMR_NO_ERROR);
  EXPECT_TRUE(isRamp(requestPixels(hDrv, finished), 1));
  EXPECT_EQ(DMR_ImageRequestUnlock(hDrv, finished), DMR_NO_ERROR);
  EXPECT_EQ(DMR_ImageRequestConfigure(hDrv, 0, 0, nullptr), DMR_NO_ERROR);
  EXPECT_EQ(DMR_ImageRequestReset(hDrv, 0, 0), DMR_NO_ERROR);
  EXPECT_EQ(DMR_AcquisitionStop(hDrv), DMR_NO_ERROR);
  EXPECT_EQ(DMR_CloseDevice(hDrv, hDev), DMR_NO_ERROR);
  EXPECT_EQ(DMR_ImageRequestSingle(hDrv, 0, &used), DMR_DEV_NOT_FOUND) << "closed";
}

TEST_F(DeviceManager, ImageRequestFailuresKeepOutValuesAndSetTheirTexts) {
  init();
  const HDEV hDev = device("XY4711Z");
  const HDRV hDrv = open(hDev);
  // 77 is no request number that the driver uses, so it shows that the failing wait did not touch
  // the result. The counters below use the same value for the same reason.
  int finished = 77;
  EXPECT_EQ(DMR_ImageRequestWaitFor(hDrv, 10, 0, &finished), DEV_WAIT_FOR_REQUEST_FAILED);
  EXPECT_EQ(finished, 77);
  EXPECT_EQ(lastError(),
            std::make_pair(int(DEV_WAIT_FOR_REQUEST_FAILED), std::string("Failed to wait on buffer")));
  EXPECT_EQ(DMR_ImageRequestWaitFor(hDrv, 0, 1, &finished), DMR_INVALID_QUEUE_SELECTION);
  int count = 77;
  EXPECT_EQ(DMR_ImageRequestResultQueueElementCount(hDrv, 1, &count), DMR_INVALID_QUEUE_SELECTION);
  EXPECT_EQ(count, 77);
  EXPECT_EQ(lastErrorText(), "Failed to query the result queue element count");
  // Takes all four requests without unlocking one, so the fifth attempt finds none free. The close
  // at the end also shows that a device with queued requests can be closed.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(DMR_ImageRequestSingle(hDrv, 0, nullptr), DMR_NO_ERROR);
  int used = 77;
  EXPECT_EQ(DMR_ImageRequestSingle(hDrv, 0, &used), DEV_NO_FREE_REQUEST_AVAILABLE);
  EXPECT_EQ(used, 77);
  EXPECT_EQ(DMR_ImageRequestConfigure(hDrv, 0, 1, nullptr), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(DMR_CloseDevice(hDrv, hDev), DMR_NO_ERROR);
}

// The driver's own code comes back unchanged, and the last error adds the bound method's name with
// its signature suffix, "AcquisitionStart@i", and the number.
TEST_F(DeviceManager, FailingStartNamesTheMethodInTheLastError) {
  setenv("zoTestDriver_START_RESULT", "-2103", 1);
  init();
  const HDEV hDev = device("XY4711Z");
  const HDRV hDrv = open(hDev);
  EXPECT_EQ(DMR_AcquisitionStart(hDrv), DMR_DEV_CANNOT_OPEN);
  EXPECT_EQ(lastError(), std::make_pair(int(DMR_DEV_CANNOT_OPEN),
                                        std::string("Calling function 'AcquisitionStart@i' returned -2103")));
  EXPECT_EQ(DMR_CloseDevice(hDrv, hDev), DMR_NO_ERROR);
}

TEST_F(DeviceManager, BindsTheDriverMethodsByName) {
  init();
  const HDEV hDev = device("XY4711Z");
  const HDRV hDrv = open(hDev);
  // The constructor looks up methods and lists by name below the driver handle. What this driver
  // does not offer stays at -1, and the calls below show how such an unbound handle is reported.
  const zo::DeviceDriverFunctionInterface functions(hDrv);
  EXPECT_TRUE(zo::devhub::isMethod(functions.m_hImageRequestSingle));
  EXPECT_TRUE(zo::devhub::isMethod(functions.m_hImageRequestWaitFor));
  EXPECT_EQ(functions.m_hRequests, zo::devhub::handleByPath(hDrv, "ImagingSubsystem/Requests"));
  EXPECT_EQ(functions.m_hSaveSystemToDefault, -1);
  EXPECT_EQ(functions.m_hIOUpdate, -1);
  EXPECT_TRUE(functions.m_rtcPrograms.empty());
  EXPECT_EQ(zo::CallDriverMethod(functions.m_hSaveSystemToDefault), DMR_FEATURE_NOT_AVAILABLE);
  EXPECT_EQ(lastError(), std::make_pair(int(DMR_FEATURE_NOT_AVAILABLE),
                                        std::string("Requested function is not available")));
  // Unlike the method before, this one is bound and does run; its failure code is passed on, with
  // the method name in the text.
  EXPECT_EQ(zo::CallDriverMethod(functions.m_hLoadSettingsFromDefault), DEV_WAIT_FOR_REQUEST_FAILED);
  EXPECT_EQ(lastError(),
            std::make_pair(int(DEV_WAIT_FOR_REQUEST_FAILED),
                           std::string("Calling function 'LoadSettingsFromDefault@i' returned -2119")));
  zo::updateDigitalInputs(functions);  // no I/O subsystem: nothing to do
  // The list of requests serves as a valid handle that is no RTC program. The handle value differs
  // between runs, so the expected text is put together from it.
  EXPECT_EQ(zo::callRTCtrProgramMethod(functions, "Load@i", functions.m_hRequests), DEV_INVALID_RTC_NUMBER);
  char text[64];
  std::snprintf(text, sizeof text, "Invalid RTC handle(0x%08x)", unsigned(functions.m_hRequests));
  EXPECT_EQ(lastErrorText(), text);
  EXPECT_EQ(zo::callCameraDescriptionMethod(functions, functions.m_hRequests, "Copy@is", nullptr),
            DMR_FEATURE_NOT_AVAILABLE);
  EXPECT_EQ(lastErrorText(), "Camera descriptions are not supported by this device");
  EXPECT_EQ(DMR_CloseDevice(hDrv, hDev), DMR_NO_ERROR);
}

TEST_F(DeviceManager, BindingWithoutMethodsLeavesEverythingUnbound) {
  init();
  const std::string logBefore = readLog();
  // A device entry is passed where a driver handle belongs. The constructor does not let the
  // resulting exception out but logs it, so the object exists with its members still unbound.
  const zo::DeviceDriverFunctionInterface functions(device("XY4711Z"));  // a list without "Methods"
  EXPECT_EQ(functions.m_hImageRequestSingle, -1);
  EXPECT_EQ(functions.m_hRequests, -1);
  EXPECT_NE(readLog()
                .substr(logBefore.size())
                .find("zo::DeviceDriverFunctionInterface::DeviceDriverFunctionInterface: exception: "),
            std::string::npos);
}

// Failures of calls made on several threads, reported once the threads are joined.
class FailureLog {
 public:
  // Successful calls return before the lock is taken, so the worker threads do not slow each other
  // down or fall into step through this log.
  void check(int result, const char* call, const char* device) {
    if (result == DMR_NO_ERROR) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failures.push_back(std::string(call) + "(" + device + ") = " + std::to_string(result));
  }
  // Hands out a copy made under the lock, so the caller can read it without holding the mutex.
  std::vector<std::string> failures() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failures;
  }

 private:
  std::mutex m_mutex;  // guards m_failures
  std::vector<std::string> m_failures;
};

TEST_F(DeviceManager, DevicesAreUsedFromSeveralThreadsAtOnce) {
  init();
  FailureLog log;
  std::atomic<bool> running{true};
  // Each thread gets a device of its own, so an "already in use" answer would be a real failure
  // and not a lost race. A failed call does not end the round: the calls after it then run with -1
  // and add failures of their own, which is why the first one is the one to look at.
  auto cycle = [&](const char* serial) {
    HDEV hDev = -1;
    log.check(DMR_GetDevice(&hDev, dmdsmSerial, serial, 0, '\x01'), "DMR_GetDevice", serial);
    for (int i = 0; i < 20; ++i) {
      HDRV hDrv = -1;
      int nr = -1;
      log.check(DMR_OpenDevice(hDev, &hDrv), "DMR_OpenDevice", serial);
      log.check(DMR_ImageRequestSingle(hDrv, 0, nullptr), "DMR_ImageRequestSingle", serial);
      log.check(DMR_ImageRequestWaitFor(hDrv, 60000, 0, &nr), "DMR_ImageRequestWaitFor", serial);
      log.check(DMR_ImageRequestUnlock(hDrv, nr), "DMR_ImageRequestUnlock", serial);
      log.check(DMR_CloseDevice(hDrv, hDev), "DMR_CloseDevice", serial);
    }
  };
  // Reads the shared device list while the other threads open and close devices. The number of
  // devices has to stay at 5 and "XY*" has to keep finding a match the whole time.
  std::thread reader([&] {
    while (running) {
      unsigned int count = 0;
      log.check(DMR_GetDeviceCount(&count), "DMR_GetDeviceCount", "-");
      log.check(count == 5 ? 0 : -1, "device count 5", "-");
      HDEV hDev = -1;
      log.check(DMR_GetDevice(&hDev, dmdsmSerial, "XY*", 0, '*'), "DMR_GetDevice", "XY*");
    }
  });
  std::vector<std::thread> users;
  for (const char* serial : {"XY4711Z", "XY", "TU-1"}) users.emplace_back(cycle, serial);
  for (std::thread& user : users) user.join();
  // Cleared only after the device threads are done, so the reader overlaps with their whole work.
  // Both joins have to come before the end of the test, since the threads use its local variables
  // by reference.
  running = false;
  reader.join();
  const std::vector<std::string> failures = log.failures();
  // The streamed message is evaluated only when the expectation fails, so front() is never called
  // on an empty list.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
}

}  // namespace
