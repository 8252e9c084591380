// A GenTL consumer of our own: loads camtransport.cti with dlopen, resolves all 86 exports and drives
// the test technology through the standard call sequence, with the error codes of the wrong calls.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "consumer_helpers.h"
#include "skip_policy.h"

using namespace gentltest;

namespace {

// This table and kExportNames are parallel: index i names the same export in both and in the
// producer's own ordinal table. A new export therefore goes in at the same position in both lists,
// and ZO_GENTL_EXPORT_COUNT grows with them. With too few numbers here the remaining entries would
// silently become 0 and show up as ordinal mismatches; too many would not compile.
constexpr uint16_t kOrdinals[ZO_GENTL_EXPORT_COUNT] = {
    100,  101,  102,  103,  200,  201,  202,  203,  204,  205,  206,  207,  300,  301,  302,  303,  304,  305,
    306,  401,  402,  403,  450,  500,  501,  502,  503,  504,  600,  601,  602,  603,  604,  605,  606,  607,
    650,  651,  652,  700,  701,  702,  703,  704,  705,  706,  750,  751,  752,  800,  801,  802,  803,  804,
    805,  806,  807,  808,  809,  810,  811,  812,  813,  814,  815,  816,  817,  818,  819,  820,  821,  850,
    851,  1000, 1001, 1002, 1003, 1004, 1100, 1101, 1102, 1103, 1104, 1105, 1106, 1107};

// Twelve lowercase digits with leading zeros and no separators, the form TLIZO_MACFromSerial
// returns, so 0x02A3C5508000 gives "02a3c5508000". The 16-byte array is enough for a 48-bit
// address and its terminator; a larger value could be cut. The cast matches the argument to %llx,
// because uint64_t may be a plain unsigned long.
std::string zo_test_format_mac(uint64_t mac) {
  char text[16];
  std::snprintf(text, sizeof(text), "%012llx", static_cast<unsigned long long>(mac));
  return text;
}

// Reads in binary mode, because one caller compares the bytes one by one with what a port
// returned. A file that can't be opened gives an empty string, the same as an empty file, so a
// search for expected text in the result fails in both cases.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The size goes in as the wanted length and comes back as the length read, so it needs a variable
// of its own. EXPECT is used because gtest's ASSERT can't leave a function that returns a value:
// after a failed read the caller goes on with 0 or whatever bytes were delivered.
uint32_t ReadU32(Api& a, PORT_HANDLE port, uint64_t address) {
  uint32_t value = 0;
  size_t size = 4;
  EXPECT_EQ(a.GCReadPort(port, address, &value, &size), GC_ERR_SUCCESS);
  return value;
}

// For writes that must succeed; tests of refused writes call GCWritePort themselves and check its
// code and size. A command or selector register does its work as part of the write, so a test may
// look at the effect straight after this returns.
void WriteU32(Api& a, PORT_HANDLE port, uint64_t address, uint32_t value) {
  size_t size = 4;
  EXPECT_EQ(a.GCWritePort(port, address, &value, &size), GC_ERR_SUCCESS);
}

// The whole chain down to an open device; closed again in reverse order.
struct OpenChain {
  // Held by reference, so the loaded producer has to outlive the chain. A test declares its
  // Library guard before the chain, which makes C++ destroy the chain first and lets its closes
  // run before GCCloseLib.
  Api& a;
  // Null in these handles means there is nothing to close. A test that closes a handle itself sets
  // the member to null afterwards, otherwise the destructor would pass on a stale handle.
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE device = nullptr;
  // Belongs to the open device and has no close call of its own. Once the device is closed the
  // producer refuses it, except in legacy mode.
  PORT_HANDLE remote = nullptr;

  // Needs GCInitLib to have been called. The steps use EXPECT because gtest's ASSERT can't be used
  // in a constructor, so after a failure the remaining calls still run with null handles and
  // report errors of their own; the first failure in the output is the one to look at.
  OpenChain(Api& api, const char* interfaceID, const char* deviceID, DEVICE_ACCESS_FLAGS flags = DEVICE_ACCESS_CONTROL)
      : a(api) {
    EXPECT_EQ(a.TLOpen(&tl), GC_ERR_SUCCESS);
    EXPECT_EQ(a.TLUpdateInterfaceList(tl, nullptr, 100), GC_ERR_SUCCESS);
    EXPECT_EQ(a.TLOpenInterface(tl, interfaceID, &iface), GC_ERR_SUCCESS);
    EXPECT_EQ(a.IFUpdateDeviceList(iface, nullptr, 100), GC_ERR_SUCCESS);
    EXPECT_EQ(a.IFOpenDevice(iface, deviceID, flags, &device), GC_ERR_SUCCESS);
    // IFOpenDevice leaves the handle null when the ID or the access is refused, so the port is
    // asked for only when there is a device.
    if (device) {
      EXPECT_EQ(a.DevGetPort(device, &remote), GC_ERR_SUCCESS);
    }
  }
  // Children are closed before their parents, since closing a parent invalidates the handles below
  // it. Results are ignored: the test has made its checks by now, and a failed step may have left
  // a part of the chain unopened.
  ~OpenChain() {
    if (device) a.DevClose(device);
    if (iface) a.IFClose(iface);
    if (tl) a.TLClose(tl);
  }
};

// Opens channel 0 with the ID the producer reports, so that the helper doesn't depend on how
// stream IDs are built. Returns null when the stream can't be opened. The caller closes the stream
// with DSClose or leaves that to DevClose or GCCloseLib.
DS_HANDLE OpenStream(Api& a, DEV_HANDLE device) {
  char id[256];
  size_t size = sizeof(id);
  EXPECT_EQ(a.DevGetDataStreamID(device, 0, id, &size), GC_ERR_SUCCESS);
  DS_HANDLE stream = nullptr;
  EXPECT_EQ(a.DevOpenDataStream(device, id, &stream), GC_ERR_SUCCESS);
  return stream;
}

// Takes the next finished buffer out of the output queue. The buffer then belongs to the caller
// and gets no new frame until it is queued again. The wait is limited, 2 s by default, so a stream
// that stalls fails the test and doesn't hang it; null stands for a timeout or another error,
// which has been recorded as a failure by then.
BUFFER_HANDLE NextBuffer(Api& a, EVENT_HANDLE event, uint64_t timeoutMs = 2000) {
  EVENT_NEW_BUFFER_DATA data{};
  size_t size = sizeof(data);
  const GC_ERROR result = a.EventGetData(event, &data, &size, timeoutMs);
  EXPECT_EQ(result, GC_ERR_SUCCESS);
  return result == GC_ERR_SUCCESS ? data.BufferHandle : nullptr;
}

// T must be given explicitly and must be the type the standard assigns to the command, such as
// size_t for a width and bool8_t for a flag: its size is passed as the buffer size, and the
// returned data type isn't compared with it. On failure the result is a zero value plus a recorded
// test failure.
template <typename T>
T BufferValue(Api& a, DS_HANDLE stream, BUFFER_HANDLE buffer, BUFFER_INFO_CMD command) {
  return ValueInfo<T>(a.DSGetBufferInfo, stream, buffer, command);
}

// The stream counterpart of BufferValue, with the same rule for T. It fails the test whenever the
// query fails, so queries that are meant to be refused call DSGetInfo directly.
template <typename T>
T StreamValue(Api& a, DS_HANDLE stream, STREAM_INFO_CMD command) {
  return ValueInfo<T>(a.DSGetInfo, stream, command);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
TEST(Exports, AllNamesResolveAndTheOrdinalTableMatches) {
  // Two builds are checked, the deliverable and the one with the test technology, because both
  // have to offer the same entry points under the same ordinals. The remaining tests in this file
  // that call the producer use the second build.
  for (const char* file : {"/camtransport.cti", "/gentl_testtech/camtransport.cti"}) {
    // A fresh binding for each file, separate from the one Producer() keeps for the process.
    // dlopen counts its references, so unloading this binding doesn't take the library away from
    // the others.
    Api api;
    std::string error;
    ASSERT_TRUE(Load(OutputDirectory() + file, api, &error)) << file << ": " << error;
    // The table is itself found as an exported symbol; the loop below indexes it without further
    // checks, so a null pointer has to end the test here.
    ASSERT_NE(api.ordinals, nullptr);
    for (int i = 0; i < ZO_GENTL_EXPORT_COUNT; ++i) {
      EXPECT_EQ(api.ordinals[i].ordinal, kOrdinals[i]) << i;
      EXPECT_STREQ(api.ordinals[i].name, kExportNames[i]);
      // The address in the table and the one dlsym finds must be the same, so that a caller going
      // by ordinal and a caller going by name reach one function.
      void* byName = dlsym(api.module, kExportNames[i]);
      ASSERT_NE(byName, nullptr) << kExportNames[i];
      EXPECT_EQ(reinterpret_cast<void*>(api.ordinals[i].address), byName) << kExportNames[i];
    }
    // Ordinals 1003 and 1004 are two names of one function.
    EXPECT_EQ(dlsym(api.module, "TLIZO_DoAdressesMatch"), dlsym(api.module, "TLIZO_DoAddressesMatch"));
    Unload(api);
  }
}

// Compares two complete sets, so an internal symbol that leaks out fails the test just as a lost
// export does. After a deliberate change to the exports, kExportNames has to follow.
TEST(Exports, OnlyTheEntryPointsAreVisible) {
  const std::string path = OutputDirectory() + "/camtransport.cti";
  // Standard error is thrown away, so a system without nm simply produces no lines; that empty
  // result leads to the skip further down.
  FILE* pipe = popen(("nm -D --defined-only " + path + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (fgets(line, sizeof(line), pipe)) {
    // A defined symbol is printed as address, kind and name. Lines with fewer fields leave the
    // name empty and are ignored.
    std::istringstream fields(line);
    std::string address, kind, name;
    fields >> address >> kind >> name;
    if (!name.empty()) names.insert(name);
  }
  pclose(pipe);
  if (names.empty()) ZO_SKIP_MISSING() << "nm is not available";
  std::set<std::string> expected(std::begin(kExportNames), std::end(kExportNames));
  // The ordinal table is exported as data next to the functions, so the library shows one symbol
  // more than kExportNames lists.
  expected.insert(ZO_GENTL_ORDINAL_TABLE_SYMBOL);
  EXPECT_EQ(names, expected);
}

// Looks at the notes section of the built file with readelf and skips when there is no output. The
// test asks for the marker text alone; the version recorded beside it isn't compared.
TEST(Exports, TheDeliverableCarriesItsVersionNote) {
  const std::string path = OutputDirectory() + "/camtransport.cti";
  FILE* pipe = popen(("readelf -n " + path + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char line[512];
  while (fgets(line, sizeof(line), pipe)) text += line;
  pclose(pipe);
  if (text.empty()) ZO_SKIP_MISSING() << "readelf is not available";
  EXPECT_NE(text.find("ZOV"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
TEST(Frame, CallsBeforeGCInitLibAreRefusedAndNotStored) {
  Api& a = Producer();
  // The last error is kept per thread. A new thread starts with an empty record, so what earlier
  // tests left behind can't influence the checks. Joining it right away keeps the captured
  // reference valid and runs the steps strictly before the next test.
  std::thread([&] {
    TL_HANDLE tl = nullptr;
    EXPECT_EQ(a.TLOpen(&tl), GC_ERR_NOT_INITIALIZED);
    INFO_DATATYPE type;
    size_t size = 0;
    // The handle is checked before the initialisation state here, which is why this call reports
    // an invalid handle while TLOpen above reports that the library isn't initialised. 0x1234 is
    // just a value that belongs to no device.
    EXPECT_EQ(a.DevGetInfo(reinterpret_cast<DEV_HANDLE>(0x1234), DEVICE_INFO_ID, &type, nullptr, &size),
              GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
    // DevGetInfo stored its -1006; TLOpen's -1002 was not stored.
    EXPECT_LAST_ERROR(a, GC_ERR_INVALID_HANDLE, "Invalid device handle(Operation is only permitted for an open device)");
    // Initialisation isn't counted: a second GCInitLib is an error and needs no second GCCloseLib.
    // For the same reason a test can't hold two Library guards, and a test that leaves the library
    // open makes the next one fail.
    EXPECT_EQ(a.GCInitLib(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_LAST_ERROR(a, GC_ERR_RESOURCE_IN_USE, "GenTL::GCInitLib should only be called once");
    // Puts a known error in the record. TLGetNumInterfaces then fails with a different code, and
    // the text found afterwards is still the one from here, which shows that the second failure
    // wasn't stored.
    EXPECT_EQ(a.TLOpen(nullptr), GC_ERR_INVALID_PARAMETER);
    uint32_t count = 0;
    EXPECT_EQ(a.TLGetNumInterfaces(nullptr, &count), GC_ERR_NOT_INITIALIZED);
    EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "Invalid transport layer handle");
    EXPECT_EQ(a.GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(a.GCCloseLib(), GC_ERR_NOT_INITIALIZED);
    GC_ERROR code = 0;
    size = 0;
    // Reading the last error needs an initialised library too, so after GCCloseLib a consumer has
    // just the return code to go by.
    EXPECT_EQ(a.GCGetLastError(&code, nullptr, &size), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_LAST_ERROR(a, 0, "No error");  // GCCloseLib reset this thread's record
    EXPECT_EQ(a.GCCloseLib(), GC_ERR_SUCCESS);
  }).join();
}

// Reading the last error must not disturb it. Both failing reads, one with a buffer a byte short
// and one without a code pointer, are followed by a check that the record still holds the TLOpen
// error.
TEST(Frame, LastErrorSizesAndSmallBuffers) {
  Api& a = Producer();
  Library library(a);
  EXPECT_EQ(a.TLOpen(nullptr), GC_ERR_INVALID_PARAMETER);
  GC_ERROR code = 0;
  size_t size = 0;
  EXPECT_EQ(a.GCGetLastError(&code, nullptr, &size), GC_ERR_SUCCESS);
  // The size includes the terminating zero: the text has 30 characters, so 31 is reported, and the
  // 30 tried below is too small.
  EXPECT_EQ(size, std::strlen("Invalid transport layer handle") + 1);
  std::vector<char> text(size);
  // A separate variable, so that size keeps the correct value for the last call whatever the
  // producer writes back.
  size_t small = size - 1;
  EXPECT_EQ(a.GCGetLastError(&code, text.data(), &small), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "Invalid transport layer handle");
  EXPECT_EQ(a.GCGetLastError(nullptr, text.data(), &size), GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "Invalid transport layer handle");
}

// While no system is open, GCGetInfo and TLIZO_GCSetParam work on a system module made for the
// call. Reading fixed information that way is fine, but a setting goes away with the module. The
// test makes the same setting before and after TLOpen to show the difference.
TEST(Frame, InformationBeforeTLOpenUsesATemporarySystemModule) {
  Api& a = Producer();
  Library library(a);
  EXPECT_EQ(StringInfo(a.GCGetInfo, TL_INFO_VENDOR), "Corvel");
  EXPECT_EQ(StringInfo(a.GCGetInfo, TL_INFO_NAME), "camtransport.cti");
  // The path is the producer's own file, found from its own code.
  const std::string path = StringInfo(a.GCGetInfo, TL_INFO_PATHNAME);
  EXPECT_NE(path.find("/gentl_testtech/camtransport.cti"), std::string::npos) << path;
  EXPECT_EQ(StringInfo(a.GCGetInfo, TL_INFO_VERSION), "1.0.0.0");
  // Settings on the temporary module do not last.
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  const bool8_t on = 1;
  size_t size = 1;
  // Reports success although the effect is lost: TLOpen below creates a new SystemModule, whose
  // legacy flag starts as false. Consumers have to set it after TLOpen.
  EXPECT_EQ(a.TLIZO_GCSetParam(TL_INFO_LEGACY_MODE, &type, &on, &size), GC_ERR_SUCCESS);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(a.TLOpen(&tl), GC_ERR_SUCCESS);
  EXPECT_EQ(ValueInfo<bool8_t>(a.TLGetInfo, tl, TL_INFO_LEGACY_MODE), 0);
  // With a system open the same call reaches the living module, and the flag now reads back as 1.
  EXPECT_EQ(a.TLIZO_GCSetParam(TL_INFO_LEGACY_MODE, &type, &on, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(ValueInfo<bool8_t>(a.TLGetInfo, tl, TL_INFO_LEGACY_MODE), 1);
  // The three refusals differ in their text: a known command that can't be set, a number that is
  // no command, and a valid command without data. The code is the same for each, so a consumer can
  // tell them apart by the last error alone.
  EXPECT_EQ(a.TLIZO_GCSetParam(TL_INFO_NAME, &type, &on, &size), GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "Unsupported value for iInfoCmd(5(TL_INFO_NAME))");
  EXPECT_EQ(a.TLIZO_GCSetParam(1234, &type, &on, &size), GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "UNKNOWN OR CUSTOM TL_INFO_CMD(1234)");
  EXPECT_EQ(a.TLIZO_GCSetParam(TL_INFO_LEGACY_MODE, &type, nullptr, &size), GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "Invalid pBuf parameter(NULL)");
  EXPECT_EQ(a.TLClose(tl), GC_ERR_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
TEST(StandardSequence, SystemInterfaceDeviceStreamBuffersAndEveryClose) {
  // One long test, because the standard's calls build on one another: the state left by a section
  // is the starting point of the next. When adding checks, keep the number of announced, queued
  // and held buffers as the following section expects it.
  Api& a = Producer();
  Library library(a);
  TL_HANDLE tl = nullptr;
  uint32_t count = 0;
  // A system handle that was never opened gives the not-initialised code, not the invalid-handle
  // code that the other modules use. The same holds after TLClose at the end of this test.
  EXPECT_EQ(a.TLGetNumInterfaces(tl, &count), GC_ERR_NOT_INITIALIZED);
  ASSERT_EQ(a.TLOpen(&tl), GC_ERR_SUCCESS);
  TL_HANDLE second = nullptr;
  // The process has a single system module, so a second open is refused and not counted.
  EXPECT_EQ(a.TLOpen(&second), GC_ERR_RESOURCE_IN_USE);

  // System information.
  EXPECT_EQ(ValueInfo<uint32_t>(a.TLGetInfo, tl, TL_INFO_GENTL_VER_MAJOR), 1u);
  EXPECT_EQ(ValueInfo<uint32_t>(a.TLGetInfo, tl, TL_INFO_GENTL_VER_MINOR), 6u);
  EXPECT_EQ(ValueInfo<int32_t>(a.TLGetInfo, tl, TL_INFO_CHAR_ENCODING), TL_CHAR_ENCODING_ASCII);
  EXPECT_EQ(StringInfo(a.TLGetInfo, tl, TL_INFO_TLTYPE), "Mixed");
  EXPECT_EQ(StringInfo(a.TLGetInfo, tl, TL_INFO_DISPLAYNAME), "Corvel GenTL Producer");
  EXPECT_EQ(StringInfo(a.TLGetInfo, tl, TL_INFO_MODEL), "Corvel GenTL Producer supporting the in-memory test technology");
  {
    INFO_DATATYPE type;
    // Three bytes against the seven that "Corvel" and its terminator need; both numbers appear in
    // the error text.
    char small[3];
    size_t size = sizeof(small);
    EXPECT_EQ(a.TLGetInfo(tl, TL_INFO_VENDOR, &type, small, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_LAST_ERROR(a, GC_ERR_BUFFER_TOO_SMALL, "Buffer too small. Got 3 while 7 where needed");
    // The data type pointer is mandatory, even though the buffer pointer may be null for a size
    // query.
    EXPECT_EQ(a.TLGetInfo(tl, TL_INFO_VENDOR, nullptr, small, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(a.TLGetInfo(tl, 77, &type, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "Unsupported value for iInfoCmd(77(UNKNOWN OR CUSTOM TL_INFO_CMD(77)))");
  }

  // Interfaces.
  bool8_t changed = 0;
  // The first scan finds the interfaces and so reports a change. The next line shows that the
  // change flag is optional.
  EXPECT_EQ(a.TLUpdateInterfaceList(tl, &changed, 100), GC_ERR_SUCCESS);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(a.TLUpdateInterfaceList(tl, nullptr, 100), GC_ERR_SUCCESS);
  ASSERT_EQ(a.TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
  ASSERT_EQ(count, 2u);
  char id[256];
  // Reset before each reuse, because the producer writes the actual length back and the next call
  // would otherwise offer a buffer of just that length.
  size_t size = sizeof(id);
  ASSERT_EQ(a.TLGetInterfaceID(tl, 0, id, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(id, "TestIF0");
  size = sizeof(id);
  // Indexes run from 0 to the count minus one; with two interfaces the text names 1 as the
  // maximum.
  EXPECT_EQ(a.TLGetInterfaceID(tl, 5, id, &size), GC_ERR_INVALID_INDEX);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_INDEX, "Invalid value for iIndex parameter(5, max.: 1)");
  EXPECT_EQ(StringInfo(a.TLGetInterfaceInfo, tl, "TestIF1", INTERFACE_INFO_DISPLAYNAME), "Test interface TestIF1");
  {
    INFO_DATATYPE type;
    size_t s = 0;
    EXPECT_EQ(a.TLGetInterfaceInfo(tl, "NoSuchIF", INTERFACE_INFO_ID, &type, nullptr, &s), GC_ERR_INVALID_ID);
  }
  IF_HANDLE iface = nullptr;
  EXPECT_EQ(a.TLOpenInterface(tl, "NoSuchIF", &iface), GC_ERR_INVALID_ID);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_ID, "NoSuchIF is not a recognized interface name. Valid interface names: TestIF0, TestIF1");
  ASSERT_EQ(a.TLOpenInterface(tl, "TestIF0", &iface), GC_ERR_SUCCESS);
  IF_HANDLE again = nullptr;
  // The refusal still fills in the handle of the interface already open. A consumer may go on with
  // it, but there is one open and thus one close, not two. IFOpenDevice behaves the same way
  // further down.
  EXPECT_EQ(a.TLOpenInterface(tl, "TestIF0", &again), GC_ERR_RESOURCE_IN_USE);  // no second open
  EXPECT_EQ(again, iface);
  EXPECT_EQ(StringInfo(a.IFGetInfo, iface, INTERFACE_INFO_TLTYPE), "Custom");
  EXPECT_EQ(StringInfo(a.IFGetInfo, iface, INTERFACE_INFO_ID), "TestIF0");
  {
    INFO_DATATYPE type;
    size_t s = 0;
    EXPECT_EQ(a.IFGetInfo(iface, 3, &type, nullptr, &s), GC_ERR_INVALID_PARAMETER);
  }
  TL_HANDLE parent = nullptr;
  EXPECT_EQ(a.IFGetParentTL(iface, &parent), GC_ERR_SUCCESS);
  EXPECT_EQ(parent, tl);

  // Devices.
  ASSERT_EQ(a.IFUpdateDeviceList(iface, &changed, 100), GC_ERR_SUCCESS);
  EXPECT_EQ(changed, 1);
  ASSERT_EQ(a.IFGetNumDevices(iface, &count), GC_ERR_SUCCESS);
  ASSERT_EQ(count, 2u);
  size = sizeof(id);
  ASSERT_EQ(a.IFGetDeviceID(iface, 0, id, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(id, "TestDev0");
  size = sizeof(id);
  EXPECT_EQ(a.IFGetDeviceID(iface, 2, id, &size), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(StringInfo(a.IFGetDeviceInfo, iface, "TestDev1", DEVICE_INFO_VENDOR), "Corvel");
  EXPECT_EQ(StringInfo(a.IFGetDeviceInfo, iface, "TestDev1", DEVICE_INFO_SERIAL_NUMBER), "TC-TestDev1");
  DEV_HANDLE device = nullptr;
  EXPECT_EQ(a.IFOpenDevice(iface, "NoSuchDevice", DEVICE_ACCESS_CONTROL, &device), GC_ERR_INVALID_ID);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_ID, "Invalid sDeviceID parameter(NoSuchDevice)");
  ASSERT_EQ(a.IFOpenDevice(iface, "TestDev0", DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
  DEV_HANDLE sameDevice = nullptr;
  EXPECT_EQ(a.IFOpenDevice(iface, "TestDev0", DEVICE_ACCESS_CONTROL, &sameDevice), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(sameDevice, device);
  EXPECT_LAST_ERROR(a, GC_ERR_RESOURCE_IN_USE, "");
  EXPECT_EQ(StringInfo(a.DevGetInfo, device, DEVICE_INFO_ID), "TestDev0");
  EXPECT_EQ(StringInfo(a.DevGetInfo, device, DEVICE_INFO_DISPLAYNAME), "Corvel TestDev0");
  EXPECT_EQ(StringInfo(a.DevGetInfo, device, DEVICE_INFO_TLTYPE), "Custom");
  EXPECT_EQ(StringInfo(a.DevGetInfo, device, DEVICE_INFO_LOGMSGWRITER_NAME), "TestDev-000");
  EXPECT_EQ(ValueInfo<int32_t>(a.DevGetInfo, device, DEVICE_INFO_ACCESS_STATUS), DEVICE_ACCESS_STATUS_OPEN_READWRITE);
  EXPECT_EQ(ValueInfo<uint64_t>(a.DevGetInfo, device, DEVICE_INFO_TIMESTAMP_FREQUENCY), 1000000000u);
  EXPECT_EQ(ValueInfo<uint32_t>(a.DevGetInfo, device, DEVICE_INFO_INTERFACE_COUNT), 1u);
  {
    INFO_DATATYPE type;
    size_t s = 0;
    // A number the producer doesn't know is echoed in the text, which helps when a consumer uses
    // custom commands of some other producer.
    EXPECT_EQ(a.DevGetInfo(device, 1003, &type, nullptr, &s), GC_ERR_INVALID_PARAMETER);
    EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "UNKNOWN OR CUSTOM DEVICE_INFO_CMD(1003)");
  }
  IF_HANDLE deviceParent = nullptr;
  EXPECT_EQ(a.DevGetParentIF(device, &deviceParent), GC_ERR_SUCCESS);
  EXPECT_EQ(deviceParent, iface);
  PORT_HANDLE remote = nullptr;
  // One device has two ports. The device handle addresses the producer's own module registers,
  // while the port fetched here addresses the registers of the camera; the two model names below
  // show which is which.
  ASSERT_EQ(a.DevGetPort(device, &remote), GC_ERR_SUCCESS);
  EXPECT_EQ(StringInfo(a.GCGetPortInfo, remote, PORT_INFO_MODEL), "Corvel_Custom_Device_Port");
  EXPECT_EQ(StringInfo(a.GCGetPortInfo, device, PORT_INFO_MODEL), "Corvel_Custom_TLDevice_Port");
  EXPECT_EQ(ReadU32(a, remote, 0x0), 0x54455354u);
  // The register at 0x1C gives 64 * 48 = 3072 bytes, the payload used for the buffers further
  // down.
  EXPECT_EQ(ReadU32(a, remote, 0x1C), 64u * 48u);

  // The data stream.
  ASSERT_EQ(a.DevGetNumDataStreams(device, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 1u);
  size = sizeof(id);
  EXPECT_EQ(a.DevGetDataStreamID(device, 1, id, &size), GC_ERR_INVALID_INDEX);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_INDEX, "only supports 1 stream channel");
  DS_HANDLE stream = nullptr;
  // The channel is taken from the part after the last underscore. The x isn't a digit, so the ID
  // is refused as a bad parameter before a channel is looked up.
  EXPECT_EQ(a.DevOpenDataStream(device, "TestDev0_Stream_x", &stream), GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "last token must start with a digit");
  stream = OpenStream(a, device);
  ASSERT_NE(stream, nullptr);
  DS_HANDLE secondStream = nullptr;
  // The first stream still holds channel 0, so the ID is correct but the channel is taken. Unlike
  // the opens of interface and device, the test makes no statement about the handle here.
  EXPECT_EQ(a.DevOpenDataStream(device, "TestDev0_Stream_0", &secondStream), GC_ERR_RESOURCE_IN_USE);
  EXPECT_LAST_ERROR(a, GC_ERR_RESOURCE_IN_USE, "Stream channel 0 for device 'TestDev0' has been created already");
  DEV_HANDLE streamParent = nullptr;
  EXPECT_EQ(a.DSGetParentDev(stream, &streamParent), GC_ERR_SUCCESS);
  EXPECT_EQ(streamParent, device);
  EXPECT_EQ(StringInfo(a.DSGetInfo, stream, STREAM_INFO_ID), "TestDev0_Stream_0");
  EXPECT_EQ(StringInfo(a.DSGetInfo, stream, STREAM_INFO_TLTYPE), "Custom");
  EXPECT_EQ(StreamValue<size_t>(a, stream, STREAM_INFO_NUM_CHUNKS_MAX), 0u);
  EXPECT_EQ(StreamValue<size_t>(a, stream, STREAM_INFO_BUF_ANNOUNCE_MIN), 1u);
  EXPECT_EQ(StreamValue<bool8_t>(a, stream, STREAM_INFO_DEFINES_PAYLOADSIZE), 0);
  {
    INFO_DATATYPE type;
    size_t s = 8;
    size_t value;
    // Goes with STREAM_INFO_DEFINES_PAYLOADSIZE being 0: the stream doesn't dictate a payload
    // size, so the consumer has to get it from the remote device.
    EXPECT_EQ(a.DSGetInfo(stream, STREAM_INFO_PAYLOAD_SIZE, &type, &value, &s), GC_ERR_NOT_IMPLEMENTED);
  }
  // Announced buffers are required at the start, queued ones aren't: the chunk data test starts
  // with a buffer that is announced but not yet queued.
  EXPECT_EQ(a.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_INVALID_BUFFER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_BUFFER, "No buffers have been announced so far");

  // Buffers: two of the producer's, two of ours.
  const size_t payload = 64 * 48;
  // This memory stays ours. The producer writes frames into it while the buffers are queued, so
  // the vectors must neither be resized nor destroyed before the buffers are revoked.
  std::vector<std::vector<uint8_t>> memory(2, std::vector<uint8_t>(payload));
  BUFFER_HANDLE buffers[4] = {};
  // The addresses of these integers serve as the consumer's private pointers; the producer hands
  // them back unchanged when asked and when revoking.
  int tags[4] = {0, 1, 2, 3};
  ASSERT_EQ(a.DSAllocAndAnnounceBuffer(stream, payload, &tags[0], &buffers[0]), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSAllocAndAnnounceBuffer(stream, payload, &tags[1], &buffers[1]), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSAnnounceBuffer(stream, memory[0].data(), payload, &tags[2], &buffers[2]), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSAnnounceBuffer(stream, memory[1].data(), payload, &tags[3], &buffers[3]), GC_ERR_SUCCESS);
  BUFFER_HANDLE duplicate = nullptr;
  // The same memory can't belong to two buffers at a time. Neither this call nor the one with size
  // 0 below may change the number of announced buffers, which is checked to be still four.
  EXPECT_EQ(a.DSAnnounceBuffer(stream, memory[0].data(), payload, nullptr, &duplicate), GC_ERR_RESOURCE_IN_USE);
  EXPECT_LAST_ERROR(a, GC_ERR_RESOURCE_IN_USE, "has already been announced and is currently attached to buffer");
  EXPECT_EQ(a.DSAllocAndAnnounceBuffer(stream, 0, nullptr, &duplicate), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(StreamValue<size_t>(a, stream, STREAM_INFO_NUM_ANNOUNCED), 4u);
  // DSGetBufferID walks the buffers in handle order.
  std::set<BUFFER_HANDLE> ordered(std::begin(buffers), std::end(buffers));
  size_t index = 0;
  // A std::set sorts the handles by value, which is the order expected from the producer.
  // Consumers therefore can't rely on getting buffers back in the order in which they announced
  // them.
  for (BUFFER_HANDLE expected : ordered) {
    BUFFER_HANDLE found = nullptr;
    EXPECT_EQ(a.DSGetBufferID(stream, static_cast<uint32_t>(index++), &found), GC_ERR_SUCCESS);
    EXPECT_EQ(found, expected);
  }
  BUFFER_HANDLE none = nullptr;
  EXPECT_EQ(a.DSGetBufferID(stream, 4, &none), GC_ERR_INVALID_INDEX);
  // A freshly announced buffer.
  EXPECT_EQ(BufferValue<size_t>(a, stream, buffers[0], BUFFER_INFO_SIZE), payload);
  // Before any acquisition the filled size already equals the buffer size, so this value alone
  // doesn't prove that a frame has arrived.
  EXPECT_EQ(BufferValue<size_t>(a, stream, buffers[0], BUFFER_INFO_SIZE_FILLED), payload);
  EXPECT_EQ(BufferValue<void*>(a, stream, buffers[2], BUFFER_INFO_BASE), memory[0].data());
  EXPECT_EQ(BufferValue<void*>(a, stream, buffers[2], BUFFER_INFO_USER_PTR), &tags[2]);
  EXPECT_EQ(BufferValue<bool8_t>(a, stream, buffers[0], BUFFER_INFO_IS_QUEUED), 0);
  {
    INFO_DATATYPE type;
    uint64_t value;
    size_t s = sizeof(value);
    // Information about a frame doesn't exist until the buffer has received one, hence a code
    // different from that for a command the producer doesn't know.
    EXPECT_EQ(a.DSGetBufferInfo(stream, buffers[0], BUFFER_INFO_TIMESTAMP, &type, &value, &s), GC_ERR_NOT_AVAILABLE);
    EXPECT_LAST_ERROR(a, GC_ERR_NOT_AVAILABLE, "Information 'BUFFER_INFO_TIMESTAMP' is currently not available for this buffer");
  }

  // The NEW_BUFFER event.
  EVENT_HANDLE event = nullptr;
  ASSERT_EQ(a.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
  EVENT_HANDLE secondEvent = nullptr;
  EXPECT_EQ(a.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &secondEvent), GC_ERR_RESOURCE_IN_USE);
  // Announcing merely makes a buffer known; it is queueing that lets the engine fill it. From here
  // until delivery or discard the buffers belong to the producer.
  for (BUFFER_HANDLE b : buffers) EXPECT_EQ(a.DSQueueBuffer(stream, b), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DSQueueBuffer(stream, buffers[0]), GC_ERR_RESOURCE_IN_USE);  // queued twice is refused
  // The engine may write into a queued buffer, so it can't be taken away. Before the buffers are
  // revoked below, the queues are emptied with ACQ_QUEUE_ALL_DISCARD.
  EXPECT_EQ(a.DSRevokeBuffer(stream, buffers[0], nullptr, nullptr), GC_ERR_BUSY);
  EXPECT_LAST_ERROR(a, GC_ERR_BUSY, "A queued buffer can't be revoked");
  EXPECT_EQ(StreamValue<size_t>(a, stream, STREAM_INFO_NUM_QUEUED), 4u);
  EXPECT_EQ(StreamValue<uint64_t>(a, stream, STREAM_INFO_NUM_PENDING), 4u);

  EXPECT_EQ(a.DSStartAcquisition(stream, 1, GENTL_INFINITE), GC_ERR_NOT_IMPLEMENTED);
  // A limit of zero frames is invalid. Unlimited acquisition has to be asked for with
  // GENTL_INFINITE.
  EXPECT_EQ(a.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, 0), GC_ERR_INVALID_PARAMETER);
  ASSERT_EQ(a.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_RESOURCE_IN_USE);
  EXPECT_LAST_ERROR(a, GC_ERR_RESOURCE_IN_USE, "The acquisition for this data stream is already running");
  EXPECT_EQ(StreamValue<bool8_t>(a, stream, STREAM_INFO_IS_GRABBING), 1);
  {
    // Size queries and a too small buffer take no buffer.
    EVENT_NEW_BUFFER_DATA data{};
    size_t s = 8;
    EXPECT_EQ(a.EventGetData(event, &data, &s, 1000), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(s, sizeof(EVENT_NEW_BUFFER_DATA));
    s = 0;
    EXPECT_EQ(a.EventGetData(event, nullptr, &s, 1000), GC_ERR_SUCCESS);
    EXPECT_EQ(s, sizeof(EVENT_NEW_BUFFER_DATA));
  }
  uint64_t lastFrame = 0;
  // Twelve rounds with four buffers, so the loop works only because every buffer is queued again
  // at its end. Without that the fifth wait would run into its timeout.
  for (int i = 0; i < 12; ++i) {
    BUFFER_HANDLE b = NextBuffer(a, event);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(BufferValue<size_t>(a, stream, b, BUFFER_INFO_SIZE_FILLED), payload);
    EXPECT_EQ(BufferValue<size_t>(a, stream, b, BUFFER_INFO_WIDTH), 64u);
    EXPECT_EQ(BufferValue<size_t>(a, stream, b, BUFFER_INFO_HEIGHT), 48u);
    EXPECT_EQ(BufferValue<size_t>(a, stream, b, BUFFER_INFO_PAYLOADTYPE), size_t(PAYLOAD_TYPE_IMAGE));
    EXPECT_EQ(BufferValue<uint64_t>(a, stream, b, BUFFER_INFO_PIXELFORMAT), 0x01080001u);
    EXPECT_EQ(BufferValue<uint64_t>(a, stream, b, BUFFER_INFO_PIXELFORMAT_NAMESPACE), uint64_t(PIXELFORMAT_NAMESPACE_PFNC_32BIT));
    EXPECT_EQ(BufferValue<bool8_t>(a, stream, b, BUFFER_INFO_IS_INCOMPLETE), 0);
    EXPECT_EQ(BufferValue<bool8_t>(a, stream, b, BUFFER_INFO_NEW_DATA), 1);
    EXPECT_EQ(BufferValue<bool8_t>(a, stream, b, BUFFER_INFO_IS_QUEUED), 0);
    EXPECT_EQ(BufferValue<bool8_t>(a, stream, b, BUFFER_INFO_CONTAINS_CHUNKDATA), 0);
    const uint64_t frame = BufferValue<uint64_t>(a, stream, b, BUFFER_INFO_FRAMEID);
    // Frame numbers have to rise but needn't be consecutive, as the device may produce frames
    // while no buffer is free. With lastFrame starting at 0 the first number has to be at least 1.
    EXPECT_GT(frame, lastFrame);
    lastFrame = frame;
    // The device reported a timestamp frequency of 1000000000, so one tick is one nanosecond and
    // the conversion must leave the value as it is.
    EXPECT_EQ(BufferValue<uint64_t>(a, stream, b, BUFFER_INFO_TIMESTAMP_NS), BufferValue<uint64_t>(a, stream, b, BUFFER_INFO_TIMESTAMP));
    const auto* pixels = static_cast<const uint8_t*>(BufferValue<void*>(a, stream, b, BUFFER_INFO_BASE));
    // The test picture is derived from the frame number and cut to 8 bits: for frame 300 the first
    // pixel is 44. Offset 64 + 1 lies one row down and one column in and has to be 2 higher. This
    // ties the picture to its frame number, and it has to be read before the buffer is queued
    // again.
    EXPECT_EQ(pixels[0], static_cast<uint8_t>(frame));
    EXPECT_EQ(pixels[64 + 1], static_cast<uint8_t>(frame + 2));
    if (i == 0) {
      // BUFFER_INFO_FULL: a small buffer is refused with the needed size, no partial copy.
      INFO_DATATYPE type;
      // Starts as zeros, so that the zero frame number after the refused call proves that nothing
      // was written.
      ZO_BUFFER_INFO_FULL full{};
      size_t s = 16;
      EXPECT_EQ(a.DSGetBufferInfo(stream, b, BUFFER_INFO_FULL, &type, &full, &s), GC_ERR_BUFFER_TOO_SMALL);
      EXPECT_EQ(s, sizeof(ZO_BUFFER_INFO_FULL));
      EXPECT_EQ(full.iFrameID, 0u);
      s = 0;
      EXPECT_EQ(a.DSGetBufferInfo(stream, b, BUFFER_INFO_FULL, &type, nullptr, &s), GC_ERR_SUCCESS);
      EXPECT_EQ(s, 224u);
      // s still holds the 224 reported by the size query, so the buffer is offered with exactly
      // the needed length.
      EXPECT_EQ(a.DSGetBufferInfo(stream, b, BUFFER_INFO_FULL, &type, &full, &s), GC_ERR_SUCCESS);
      EXPECT_EQ(type, INFO_DATATYPE_BUFFER);
      EXPECT_EQ(full.iFrameID, frame);
      EXPECT_EQ(full.iWidth, 64u);
      EXPECT_EQ(full.iSizeFilled, payload);
      EXPECT_EQ(full.boImagePresent, 1);
      // Stacked queries answer every entry with its own result.
      size_t width = 0;
      uint64_t frameID = 0;
      uint8_t tooSmall = 0;
      // The entry in the middle is meant to fail, so that the third shows whether the producer
      // goes on after an error.
      DS_BUFFER_INFO_STACKED stacked[3] = {{BUFFER_INFO_WIDTH, 0, &width, sizeof(width), 1},
                                           {BUFFER_INFO_FILENAME, 0, &tooSmall, 1, 1},
                                           {BUFFER_INFO_FRAMEID, 0, &frameID, sizeof(frameID), 1}};
      // The call as a whole returns the error of the failing entry, although the entries before
      // and after it were answered. A consumer has to look at each iResult. Stacked port reads
      // differ: they end at the first failing entry.
      EXPECT_EQ(a.DSGetBufferInfoStacked(stream, b, stacked, 3), GC_ERR_NOT_IMPLEMENTED);
      EXPECT_EQ(stacked[0].iResult, GC_ERR_SUCCESS);
      EXPECT_EQ(stacked[0].iType, INFO_DATATYPE_SIZET);
      EXPECT_EQ(width, 64u);
      EXPECT_EQ(stacked[1].iResult, GC_ERR_NOT_IMPLEMENTED);
      EXPECT_EQ(stacked[2].iResult, GC_ERR_SUCCESS);
      EXPECT_EQ(frameID, frame);
      // Zero entries are an error here, whereas GCReadPortStacked accepts them and does nothing.
      EXPECT_EQ(a.DSGetBufferInfoStacked(stream, b, stacked, 0), GC_ERR_INVALID_PARAMETER);
    }
    EXPECT_EQ(a.DSQueueBuffer(stream, b), GC_ERR_SUCCESS);
  }
  EXPECT_GE(StreamValue<uint64_t>(a, stream, STREAM_INFO_NUM_DELIVERED), 12u);
  {
    INFO_DATATYPE type;
    size_t s = 8;
    uint64_t value = 0;
    EXPECT_EQ(a.EventGetInfo(event, EVENT_NUM_FIRED, &type, &value, &s), GC_ERR_SUCCESS);
    // A lower bound, since the loop took twelve buffers and the engine is still running while the
    // counter is read.
    EXPECT_GE(value, 12u);
    EXPECT_EQ(ValueInfo<size_t>(a.EventGetInfo, event, EVENT_SIZE_MAX), 16u);
    EXPECT_EQ(ValueInfo<int32_t>(a.EventGetInfo, event, EVENT_EVENT_TYPE), EVENT_NEW_BUFFER);
  }
  // Unknown stop flags are refused without touching the acquisition; otherwise the valid stop that
  // follows couldn't succeed.
  ASSERT_EQ(a.DSStopAcquisition(stream, 2), GC_ERR_INVALID_PARAMETER);
  ASSERT_EQ(a.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  // Stopping isn't repeatable: the second call fails. The same code comes back when a limited
  // acquisition has ended by itself.
  EXPECT_EQ(a.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
  EXPECT_LAST_ERROR(a, GC_ERR_RESOURCE_IN_USE, "The acquisition has already been terminated");
  EXPECT_EQ(StreamValue<bool8_t>(a, stream, STREAM_INFO_IS_GRABBING), 0);

  // Every flush mode. After the stop the buffers are in the input and output queues.
  EXPECT_EQ(StreamValue<size_t>(a, stream, STREAM_INFO_NUM_QUEUED) + StreamValue<size_t>(a, stream, STREAM_INFO_NUM_AWAIT_DELIVERY), 4u);
  // Kept for comparison, because a discard empties the output queue without handing anything to
  // the consumer and so mustn't raise this counter.
  const uint64_t deliveredBefore = StreamValue<uint64_t>(a, stream, STREAM_INFO_NUM_DELIVERED);
  EXPECT_EQ(a.DSFlushQueue(stream, ACQ_QUEUE_OUTPUT_DISCARD), GC_ERR_SUCCESS);
  EXPECT_EQ(StreamValue<size_t>(a, stream, STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
  EXPECT_EQ(StreamValue<uint64_t>(a, stream, STREAM_INFO_NUM_DELIVERED), deliveredBefore);  // never handed out
  // Collects the four announced buffers wherever they are, including the ones the previous flush
  // left in no queue.
  EXPECT_EQ(a.DSFlushQueue(stream, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
  EXPECT_EQ(StreamValue<size_t>(a, stream, STREAM_INFO_NUM_QUEUED), 4u);
  // Moves the waiting buffers to the output unfilled. They come out through the event like
  // finished ones, and the consumer can tell them by BUFFER_INFO_IS_INCOMPLETE, checked below.
  EXPECT_EQ(a.DSFlushQueue(stream, ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
  EXPECT_EQ(StreamValue<size_t>(a, stream, STREAM_INFO_NUM_QUEUED), 0u);
  EXPECT_EQ(StreamValue<size_t>(a, stream, STREAM_INFO_NUM_AWAIT_DELIVERY), 4u);
  BUFFER_HANDLE aborted = NextBuffer(a, event);
  ASSERT_NE(aborted, nullptr);
  EXPECT_EQ(BufferValue<bool8_t>(a, stream, aborted, BUFFER_INFO_IS_INCOMPLETE), 1);
  // Touches just the buffers that are in neither queue. Three still await delivery and one was
  // taken by NextBuffer, so the input queue ends up with one.
  EXPECT_EQ(a.DSFlushQueue(stream, ACQ_QUEUE_UNQUEUED_TO_INPUT), GC_ERR_SUCCESS);
  EXPECT_EQ(StreamValue<size_t>(a, stream, STREAM_INFO_NUM_QUEUED), 1u);  // the one we hold
  // Both queues become empty but the buffers stay announced, which is why they can be queued again
  // by a flush further down.
  EXPECT_EQ(a.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  EXPECT_EQ(StreamValue<size_t>(a, stream, STREAM_INFO_NUM_QUEUED), 0u);
  EXPECT_EQ(StreamValue<size_t>(a, stream, STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
  EXPECT_EQ(a.DSFlushQueue(stream, 5), GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "UNKNOWN OR CUSTOM ACQ_QUEUE_TYPE(5)");

  // A limited acquisition ends by itself.
  EXPECT_EQ(a.DSFlushQueue(stream, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, 3), GC_ERR_SUCCESS);
  for (int i = 0; i < 3; ++i) ASSERT_NE(NextBuffer(a, event), nullptr);
  // The acquisition may end a moment after the last buffer is delivered, so the state is polled,
  // at most 200 times with pauses of 5 ms, about one second. The check after the loop decides
  // whether it really ended.
  for (int i = 0; i < 200 && StreamValue<bool8_t>(a, stream, STREAM_INFO_IS_GRABBING); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(StreamValue<bool8_t>(a, stream, STREAM_INFO_IS_GRABBING), 0);
  EXPECT_EQ(a.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
  // Four buffers were queued and three frames taken, which leaves one in the input queue. Without
  // this flush revoking it would fail with GC_ERR_BUSY.
  EXPECT_EQ(a.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);

  // Revoke: producer memory reports null, user memory its address; the user data comes back.
  for (int i = 0; i < 4; ++i) {
    // Preset to a value that isn't null, so that a null afterwards must have come from the
    // producer.
    void* base = reinterpret_cast<void*>(1);
    void* user = nullptr;
    ASSERT_EQ(a.DSRevokeBuffer(stream, buffers[i], &base, &user), GC_ERR_SUCCESS) << i;
    // Buffers 0 and 1 use the producer's memory, which is gone after the call. Buffers 2 and 3 are
    // ours, so i = 2 has to return memory[0] and i = 3 memory[1], ready for the consumer to
    // release.
    EXPECT_EQ(base, i < 2 ? nullptr : memory[i - 2].data());
    EXPECT_EQ(user, &tags[i]);
  }
  EXPECT_EQ(a.DSRevokeBuffer(stream, buffers[0], nullptr, nullptr), GC_ERR_INVALID_HANDLE);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_HANDLE, "Invalid buffer handle(not announced)");
  EXPECT_EQ(StreamValue<size_t>(a, stream, STREAM_INFO_NUM_ANNOUNCED), 0u);

  // Every close.
  EXPECT_EQ(a.GCUnregisterEvent(stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  EXPECT_EQ(a.GCUnregisterEvent(stream, EVENT_NEW_BUFFER), GC_ERR_INVALID_HANDLE);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_HANDLE, "Trying to remove an unregistered event from the stream");
  EXPECT_EQ(a.DSClose(stream), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DSClose(stream), GC_ERR_INVALID_HANDLE);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_HANDLE, "Invalid stream handle(source pointer: 0x");
  EXPECT_EQ(a.DevClose(device), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DevClose(device), GC_ERR_INVALID_HANDLE);
  {
    INFO_DATATYPE type;
    size_t s = 0;
    EXPECT_EQ(a.DevGetInfo(device, DEVICE_INFO_ID, &type, nullptr, &s), GC_ERR_INVALID_HANDLE);
  }
  EXPECT_EQ(a.IFClose(iface), GC_ERR_SUCCESS);
  {
    INFO_DATATYPE type;
    size_t s = 0;
    EXPECT_EQ(a.IFGetInfo(iface, INTERFACE_INFO_ID, &type, nullptr, &s), GC_ERR_INVALID_HANDLE);
    EXPECT_LAST_ERROR(a, GC_ERR_INVALID_HANDLE, "Invalid handle(0x");
  }
  EXPECT_EQ(a.TLClose(tl), GC_ERR_SUCCESS);
  EXPECT_EQ(a.TLGetNumInterfaces(tl, &count), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(a.GCCloseLib(), GC_ERR_SUCCESS);
  EXPECT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);  // for the Library guard
}

// Has no Library guard, because it closes and reopens the library in the middle. It leaves a
// running acquisition, a queued buffer and a registered event behind, and GCCloseLib has to end
// them in a workable order without help.
TEST(StandardSequence, GCCloseLibClosesEverythingStillOpen) {
  Api& a = Producer();
  ASSERT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(a.TLOpen(&tl), GC_ERR_SUCCESS);
  ASSERT_EQ(a.TLUpdateInterfaceList(tl, nullptr, 0), GC_ERR_SUCCESS);
  IF_HANDLE iface = nullptr;
  ASSERT_EQ(a.TLOpenInterface(tl, "TestIF1", &iface), GC_ERR_SUCCESS);
  DEV_HANDLE device = nullptr;
  // IFOpenDevice of a device not listed yet updates the list once.
  ASSERT_EQ(a.IFOpenDevice(iface, "TestDev2", DEVICE_ACCESS_EXCLUSIVE, &device), GC_ERR_SUCCESS);
  DS_HANDLE stream = OpenStream(a, device);
  BUFFER_HANDLE buffer = nullptr;
  ASSERT_EQ(a.DSAllocAndAnnounceBuffer(stream, 4096, nullptr, &buffer), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
  EVENT_HANDLE event = nullptr;
  ASSERT_EQ(a.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  EXPECT_EQ(a.GCCloseLib(), GC_ERR_SUCCESS);
  // Needed for the checks that follow: without a new initialisation a refusal could come from the
  // closed library and say nothing about the handles. Handles from before the close have to stay
  // invalid in the new session.
  EXPECT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
  INFO_DATATYPE type;
  size_t size = 0;
  EXPECT_EQ(a.DSGetInfo(stream, STREAM_INFO_ID, &type, nullptr, &size), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(a.IFGetInfo(iface, INTERFACE_INFO_ID, &type, nullptr, &size), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(a.GCReadPort(tl, 0x2000000, &type, &size), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(a.EventGetData(event, nullptr, &size, 0), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(a.GCCloseLib(), GC_ERR_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
TEST(Handles, ForeignStaleAndWrongKindHandlesAreRefused) {
  Api& a = Producer();
  Library library(a);
  // The chain supplies real handles to compare with; the refused calls must leave them usable, as
  // the stream opened from its device below shows.
  OpenChain chain(a, "TestIF0", "TestDev1");
  INFO_DATATYPE type;
  size_t size = 0;
  // A device handle where an interface handle belongs.
  EXPECT_EQ(a.IFGetInfo(chain.device, INTERFACE_INFO_ID, &type, nullptr, &size), GC_ERR_INVALID_HANDLE);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_HANDLE, "destination pointer: 0x0000000000000000)");
  // Addresses of no object of the producer are never dereferenced.
  uint64_t local[16] = {};
  size = 8;
  EXPECT_EQ(a.GCReadPort(local, 0, local, &size), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(a.IFGetInfo(local, INTERFACE_INFO_ID, &type, nullptr, &size), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(a.DSGetInfo(local, STREAM_INFO_ID, &type, nullptr, &size), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(a.TLGetInfo(local, TL_INFO_ID, &type, nullptr, &size), GC_ERR_INVALID_HANDLE);
  // Event handles are numbers, not pointers: the upper part stands for the kind of event and the
  // lower 16 bits for the slot. These values name a slot that isn't registered and a kind that
  // doesn't exist, and null has to be refused as well.
  EXPECT_EQ(a.EventGetData(reinterpret_cast<EVENT_HANDLE>(0x20007), local, &size, 0), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(a.EventGetData(nullptr, local, &size, 0), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(a.EventGetData(reinterpret_cast<EVENT_HANDLE>(0x90000), local, &size, 0), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(a.GCRegisterEvent(local, EVENT_ERROR, reinterpret_cast<EVENT_HANDLE*>(local)), GC_ERR_INVALID_HANDLE);
  // A buffer of one stream at another.
  DS_HANDLE stream = OpenStream(a, chain.device);
  BUFFER_HANDLE buffer = nullptr;
  ASSERT_EQ(a.DSAllocAndAnnounceBuffer(stream, 100, nullptr, &buffer), GC_ERR_SUCCESS);
  // The address of a local array stands in for a buffer the stream doesn't know. Buffers are
  // looked up among the announced ones of the stream they are used with.
  EXPECT_EQ(a.DSQueueBuffer(stream, local), GC_ERR_INVALID_HANDLE);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_HANDLE, "Invalid buffer handle(not announced)");
  // Interface handles obtained before TLClose are stale afterwards.
  IF_HANDLE iface = chain.iface;
  EXPECT_EQ(a.DSClose(stream), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DevClose(chain.device), GC_ERR_SUCCESS);
  // Tells the destructor of the chain that this handle is closed. The system and interface members
  // are cleared below for the same reason.
  chain.device = nullptr;
  // The interface is left open on purpose: closing the system closes it too, after which the
  // copied handle has to be refused.
  EXPECT_EQ(a.TLClose(chain.tl), GC_ERR_SUCCESS);
  chain.tl = nullptr;
  chain.iface = nullptr;
  EXPECT_EQ(a.IFGetInfo(iface, INTERFACE_INFO_ID, &type, nullptr, &size), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(a.GCReadPort(buffer, 0, local, &size), GC_ERR_INVALID_HANDLE);
}

// In legacy mode the remote port of a closed device can still be used, as the producer keeps the
// device object after DevClose. One handle is tried in both modes. The mode is stored in the
// system module, so it ends with TLClose and doesn't reach the next test.
TEST(Handles, ClosedDeviceRemotePortIsOnlyAccessibleInLegacyMode) {
  Api& a = Producer();
  Library library(a);
  OpenChain chain(a, "TestIF0", "TestDev0");
  // Copied before the close so that the same handle can be used in both modes.
  PORT_HANDLE remote = chain.remote;
  ASSERT_EQ(a.DevClose(chain.device), GC_ERR_SUCCESS);
  chain.device = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(a.GCGetNumPortURLs(remote, &count), GC_ERR_INVALID_HANDLE);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_HANDLE,
                    "Invalid handle(DeviceModule of device 'Corvel_Custom_TestDev0_RemoteDevice' is currently not open)");
  INFO_DATATYPE type;
  const bool8_t on = 1;
  size_t size = 1;
  ASSERT_EQ(a.TLIZO_GCSetParam(TL_INFO_LEGACY_MODE, &type, &on, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(a.GCGetNumPortURLs(remote, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 1u);
}

// ---------------------------------------------------------------------------------------------
TEST(Ports, ModuleRegistersDescriptionsAndURLs) {
  Api& a = Producer();
  Library library(a);
  OpenChain chain(a, "TestIF0", "TestDev0");
  TL_HANDLE tl = chain.tl;
  uint32_t count = 0;
  ASSERT_EQ(a.GCGetNumPortURLs(tl, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 1u);
  size_t size = 0;
  // With a null buffer the call reports the length, here including two terminating zeros: the URL
  // is a list of strings, closed by an empty one. The checks of the last two characters rest on
  // that.
  ASSERT_EQ(a.GCGetPortURL(tl, nullptr, &size), GC_ERR_SUCCESS);
  std::vector<char> url(size);
  size_t small = size - 1;
  EXPECT_EQ(a.GCGetPortURL(tl, url.data(), &small), GC_ERR_BUFFER_TOO_SMALL);
  ASSERT_EQ(a.GCGetPortURL(tl, url.data(), &size), GC_ERR_SUCCESS);
  EXPECT_EQ(url[size - 1], '\0');
  EXPECT_EQ(url[size - 2], '\0');
  const std::string text = url.data();
  // Matched from the first character, since rfind with position 0 tries no other place. The fields
  // are the file name, the address in hexadecimal without prefix and, after it, the length;
  // 100000000 is the 0x100000000 checked through GCGetPortURLInfo below.
  EXPECT_EQ(text.rfind("Local:ORVANTDUZUDAV_GenTL_System_10_1_0.xml;100000000;", 0), 0u) << text;
  EXPECT_NE(text.find("?SchemaVersion=1.0.0"), std::string::npos);
  // The description read through the port is the file.
  const uint64_t fileSize = ValueInfo<uint64_t>(a.GCGetPortURLInfo, tl, 0u, URL_INFO_FILE_SIZE);
  EXPECT_EQ(ValueInfo<uint64_t>(a.GCGetPortURLInfo, tl, 0u, URL_INFO_FILE_REGISTER_ADDRESS), 0x100000000u);
  // The version matches the file name, where 10_1_0 stands for major 10, minor 1 and sub-minor 0.
  // A description with a new version changes the name and these numbers together.
  EXPECT_EQ(ValueInfo<int32_t>(a.GCGetPortURLInfo, tl, 0u, URL_INFO_FILE_VER_MAJOR), 10);
  EXPECT_EQ(ValueInfo<int32_t>(a.GCGetPortURLInfo, tl, 0u, URL_INFO_FILE_VER_MINOR), 1);
  EXPECT_EQ(ValueInfo<int32_t>(a.GCGetPortURLInfo, tl, 0u, URL_INFO_SCHEMA_VER_MAJOR), 1);
  EXPECT_EQ(ValueInfo<int32_t>(a.GCGetPortURLInfo, tl, 0u, URL_INFO_SCHEMA_VER_MINOR), 0);
  EXPECT_EQ(ValueInfo<int32_t>(a.GCGetPortURLInfo, tl, 0u, URL_INFO_SCHEME), URL_SCHEME_LOCAL);
  {
    INFO_DATATYPE type;
    uint8_t hash[20];
    size_t s = sizeof(hash);
    // The producer has no hash for its own descriptions. The remote device does supply one, which
    // is checked near the end of this test.
    EXPECT_EQ(a.GCGetPortURLInfo(tl, 0, URL_INFO_FILE_SHA1_HASH, &type, hash, &s), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_LAST_ERROR(a, GC_ERR_NOT_IMPLEMENTED, "");
    EXPECT_EQ(a.GCGetPortURLInfo(tl, 1, URL_INFO_URL, &type, hash, &s), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(a.GCGetPortURLInfo(tl, 0, 11, &type, hash, &s), GC_ERR_INVALID_PARAMETER);
  }
  std::vector<char> description(fileSize);
  size = fileSize;
  ASSERT_EQ(a.GCReadPort(tl, 0x100000000ull, description.data(), &size), GC_ERR_SUCCESS);
  const std::string onDisk = ReadFile(std::string(ZO_GENTL_DESCRIPTION_DIR) + "/ORVANTDUZUDAV_GenTL_System_10_1_0.xml");
  EXPECT_EQ(std::string(description.data(), description.size()), onDisk);
  size = fileSize + 1;
  std::vector<char> more(fileSize + 1, 'x');
  // One byte more than the file has is refused as a whole. Register regions behave differently:
  // there a read across the end delivers the part that exists.
  EXPECT_EQ(a.GCReadPort(tl, 0x100000000ull, more.data(), &size), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(more[0], 'x');  // nothing copied
  char ten[10];
  size = sizeof(ten);
  // Reads needn't start at the beginning of the file, so a consumer can fetch the description in
  // pieces.
  ASSERT_EQ(a.GCReadPort(tl, 0x100000000ull + 100, ten, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(ten, 10), onDisk.substr(100, 10));

  // Register regions.
  uint8_t bytes[16] = {};
  size = 8;
  // The writable region ends at 0x1000044, so of 8 bytes from 0x1000040 just 4 exist. The call
  // fails, yet size tells that those 4 bytes were delivered.
  EXPECT_EQ(a.GCReadPort(tl, 0x1000040, bytes, &size), GC_ERR_INVALID_ADDRESS);
  EXPECT_EQ(size, 4u);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_ADDRESS, "Too much data requested (wanted: 8, possible at address 0x1000040: 4)");
  size = 4;
  EXPECT_EQ(a.GCReadPort(tl, 0x1000044, bytes, &size), GC_ERR_INVALID_ADDRESS);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_ADDRESS, "Invalid address(0x1000044) or size(4) for this port");
  size = 0;
  EXPECT_EQ(a.GCReadPort(tl, 0x1000000, bytes, &size), GC_ERR_SUCCESS);
  size = 4;
  // The region from 0x2000000 on can be read but not written by the consumer, and the description
  // below isn't a register at all. Hence access denied for the first and an invalid address for
  // the second.
  EXPECT_EQ(a.GCWritePort(tl, 0x2000000, bytes, &size), GC_ERR_ACCESS_DENIED);
  size = 4;
  EXPECT_EQ(a.GCWritePort(tl, 0x100000000ull, bytes, &size), GC_ERR_INVALID_ADDRESS);
  // A write crossing the end of the region stores nothing.
  const uint32_t before = ReadU32(a, tl, 0x1000040);
  const uint32_t values[2] = {2, 2};
  size = 8;
  // A write isn't split the way a read is: the first value would fit, but the register must keep
  // its content, so a consumer never gets a half-done write.
  EXPECT_EQ(a.GCWritePort(tl, 0x1000040, values, &size), GC_ERR_INVALID_ADDRESS);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ReadU32(a, tl, 0x1000040), before);
  EXPECT_EQ(a.GCReadPort(tl, 0x1000000, nullptr, &size), GC_ERR_INVALID_PARAMETER);
  // Stacked accesses: zero entries do nothing; the first failing entry ends the call.
  size_t entries = 0;
  // The first entry is valid and the second points just past the region, so the call has to fail
  // after having carried out the first. The buffer must therefore show the first value in spite of
  // the error code.
  PORT_REGISTER_STACK_ENTRY stack[2] = {{0x20002E8, &bytes[0], 4}, {0x1000044, &bytes[4], 4}};
  EXPECT_EQ(a.GCReadPortStacked(tl, stack, &entries), GC_ERR_SUCCESS);
  entries = 2;
  EXPECT_EQ(a.GCReadPortStacked(tl, stack, &entries), GC_ERR_INVALID_ADDRESS);
  EXPECT_EQ(bytes[0], 1u);  // GenTLVersionMajor
  EXPECT_EQ(a.GCReadPortStacked(tl, nullptr, &entries), GC_ERR_INVALID_PARAMETER);

  // Port information of every module.
  EXPECT_EQ(StringInfo(a.GCGetPortInfo, tl, PORT_INFO_ID), "Corvel_TLSystem__Port");
  EXPECT_EQ(StringInfo(a.GCGetPortInfo, tl, PORT_INFO_PORTNAME), "TLPort");
  EXPECT_EQ(StringInfo(a.GCGetPortInfo, tl, PORT_INFO_MODULE), "TLSystem");
  EXPECT_EQ(StringInfo(a.GCGetPortInfo, tl, PORT_INFO_VERSION), "1.0.0.0");
  EXPECT_EQ(StringInfo(a.GCGetPortInfo, chain.iface, PORT_INFO_ID), "Corvel_TLInterface_TestIF0_Port");
  EXPECT_EQ(StringInfo(a.GCGetPortInfo, chain.device, PORT_INFO_ID), "Corvel_TestDev0_Port");
  EXPECT_EQ(ValueInfo<bool8_t>(a.GCGetPortInfo, chain.remote, PORT_INFO_ACCESS_WRITE), 1);
  EXPECT_EQ(ValueInfo<bool8_t>(a.GCGetPortInfo, chain.remote, PORT_INFO_LITTLE_ENDIAN), 1);
  EXPECT_EQ(ValueInfo<bool8_t>(a.GCGetPortInfo, chain.remote, PORT_INFO_ACCESS_NI), 0);
  {
    INFO_DATATYPE type;
    size_t s = 0;
    EXPECT_EQ(a.GCGetPortInfo(tl, 13, &type, nullptr, &s), GC_ERR_INVALID_PARAMETER);
  }
  // The remote-device port's URL comes from the device, with its hash.
  {
    INFO_DATATYPE type;
    uint8_t hash[20];
    // Ten bytes are too few for the 20 of the hash. The refused call writes the needed length into
    // s, and the second call uses it as it is.
    size_t s = 10;
    EXPECT_EQ(a.GCGetPortURLInfo(chain.remote, 0, URL_INFO_FILE_SHA1_HASH, &type, hash, &s), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(s, 20u);
    EXPECT_EQ(a.GCGetPortURLInfo(chain.remote, 0, URL_INFO_FILE_SHA1_HASH, &type, hash, &s), GC_ERR_SUCCESS);
    EXPECT_EQ(StringInfo(a.GCGetPortURLInfo, chain.remote, 0u, URL_INFO_FILENAME), "TestCam.xml");
  }
  // Device module registers: DeviceID and the stream of the selected channel.
  char deviceID[128];
  size = sizeof(deviceID);
  ASSERT_EQ(a.GCReadPort(chain.device, 0x2000004, deviceID, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(deviceID, "TestDev0");
  size = sizeof(deviceID);
  // Which stream appears here follows the channel selector of the device module. The test doesn't
  // change the selector, so it sees channel 0.
  ASSERT_EQ(a.GCReadPort(chain.device, 0x2000394, deviceID, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(deviceID, "TestDev0_Stream_0");
}

// A failed read reports the bytes it put into the buffer on every port: 0 where it read nothing, the part
// that fits where a read crosses the end of a region.
TEST(Ports, AFailedReadReportsTheBytesItRead) {
  // A table of refused reads across the kinds of port. What counts is the size reported next to
  // the error: a consumer uses it to tell which bytes of its buffer are valid.
  Api& a = Producer();
  Library library(a);
  OpenChain chain(a, "TestIF0", "TestDev0");
  const DS_HANDLE stream = OpenStream(a, chain.device);
  ASSERT_NE(stream, nullptr);
  std::vector<uint8_t> memory(64);
  BUFFER_HANDLE buffer = nullptr;
  ASSERT_EQ(a.DSAnnounceBuffer(stream, memory.data(), memory.size(), nullptr, &buffer), GC_ERR_SUCCESS);
  // Base addresses within a port: the description of a module and the memory of a buffer. With 64
  // bytes announced, a read of 8 at offset 60 delivers 4, and one at offset 64 delivers none.
  constexpr uint64_t kDescription = 0x100000000ull, kBufferData = 0x80000000ull;
  struct Case {
    const char* name;
    void* port;
    uint64_t address;
    size_t size;
    GC_ERROR result;
    size_t reported;
  } cases[] = {
      {"system, no register", chain.tl, 0x1000044, 4, GC_ERR_INVALID_ADDRESS, 0},
      {"system, crossing the region's end", chain.tl, 0x1000040, 8, GC_ERR_INVALID_ADDRESS, 4},
      {"system description, too much", chain.tl, kDescription, 1u << 24, GC_ERR_INVALID_PARAMETER, 0},
      {"system description, no file", chain.tl, kDescription + (1ull << 24), 4, GC_ERR_INVALID_ADDRESS, 0},
      {"interface, no register", chain.iface, 0x3000000, 4, GC_ERR_INVALID_ADDRESS, 0},
      {"device module, no register", chain.device, 0x3000000, 4, GC_ERR_INVALID_ADDRESS, 0},
      {"remote device, beyond its memory", chain.remote, 0x1FFFC, 8, GC_ERR_INVALID_ADDRESS, 0},
      {"stream, no register", stream, 0x3000000, 4, GC_ERR_INVALID_ADDRESS, 0},
      {"buffer, beyond its memory", buffer, kBufferData + 64, 4, GC_ERR_INVALID_ADDRESS, 0},
      {"buffer, crossing its end", buffer, kBufferData + 60, 8, GC_ERR_INVALID_ADDRESS, 4},
  };
  // As large as the longest request in the table, 1 << 24 bytes, so that the buffer really has the
  // length each case claims.
  std::vector<uint8_t> bytes(1u << 24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, since the call replaces the wanted size with the one delivered.
    size_t size = c.size;
    EXPECT_EQ(a.GCReadPort(c.port, c.address, bytes.data(), &size), c.result);
    EXPECT_EQ(size, c.reported);
  }
  EXPECT_EQ(a.DSRevokeBuffer(stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DSClose(stream), GC_ERR_SUCCESS);
}

// Writing to a command register has to carry out its update before the write returns, and reading
// it back has to show it as idle, which is -1. The layout of the test technology is swapped
// between the updates, so a change in the lists can come from nothing but the command.
TEST(Ports, CommandRegistersRunTheirUpdatesAndReadBackIdle) {
  Api& a = Producer();
  Library library(a);
  // Must come before the chain, because opening the chain scans the interfaces and devices. Being
  // declared earlier, it is also restored after the chain has been closed.
  Layout layout("TestIF0:TestDev0");
  OpenChain chain(a, "TestIF0", "TestDev0");
  uint32_t count = 0;
  ASSERT_EQ(a.TLGetNumInterfaces(chain.tl, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 1u);
  {
    // Semicolons separate interfaces, a colon introduces the devices of one and commas separate
    // these. The layout is looked at again on every scan, so nothing changes until the command
    // below is written.
    Layout more("TestIF0:TestDev0,TestDev5;TestIF2:TestDev6");
    WriteU32(a, chain.tl, 0x1000038, 1);  // InterfaceUpdateList
    EXPECT_EQ(static_cast<int32_t>(ReadU32(a, chain.tl, 0x1000038)), -1);
    ASSERT_EQ(a.TLGetNumInterfaces(chain.tl, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
    // The highest index, not the count: two interfaces give 1.
    EXPECT_EQ(ReadU32(a, chain.tl, 0x2000000), 1u);  // the selector maximum
    char id[256];
    size_t size = sizeof(id);
    ASSERT_EQ(a.GCReadPort(chain.tl, 0x2000314, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "TestIF0");
    // Choosing an index refreshes the read-only registers that describe the selected interface, so
    // the same address now gives another ID.
    WriteU32(a, chain.tl, 0x100003C, 1);  // InterfaceSelector
    size = sizeof(id);
    ASSERT_EQ(a.GCReadPort(chain.tl, 0x2000314, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "TestIF2");
    // An index that is too high isn't refused. It is stored as the highest valid one, so a
    // consumer should read the selector back.
    WriteU32(a, chain.tl, 0x100003C, 7);
    EXPECT_EQ(ReadU32(a, chain.tl, 0x100003C), 1u);  // lowered to the maximum

    WriteU32(a, chain.iface, 0x1000118, 1);  // DeviceUpdateList
    EXPECT_EQ(static_cast<int32_t>(ReadU32(a, chain.iface, 0x1000118)), -1);
    ASSERT_EQ(a.IFGetNumDevices(chain.iface, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ReadU32(a, chain.iface, 0x2000008), 1u);
    WriteU32(a, chain.iface, 0x1000124, 1);  // DeviceSelector
    size = sizeof(id);
    ASSERT_EQ(a.GCReadPort(chain.iface, 0x2000238, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "TestDev5");
    // The selected TestDev5 is present but not open, whereas selector 0 is the device the chain
    // holds open; the status registers tell these two apart.
    EXPECT_EQ(ReadU32(a, chain.iface, 0x200035C), uint32_t(DEVICE_ACCESS_STATUS_READWRITE));
    EXPECT_EQ(ReadU32(a, chain.iface, 0x200037C), 1u);
    WriteU32(a, chain.iface, 0x1000124, 0);
    EXPECT_EQ(ReadU32(a, chain.iface, 0x200035C), uint32_t(DEVICE_ACCESS_STATUS_OPEN_READWRITE));
  }
  // The open device that vanished stays listed as lost, not accessible.
  uint32_t before = 0;
  ASSERT_EQ(a.IFGetNumDevices(chain.iface, &before), GC_ERR_SUCCESS);
  {
    // Removes the devices of the interface while one of them is still open. The list count drops
    // to 0, yet the handle of the open device stays valid, so the chain can close it in the normal
    // way.
    Layout none("TestIF0:");
    bool8_t changed = 0;
    ASSERT_EQ(a.IFUpdateDeviceList(chain.iface, &changed, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(a.IFGetNumDevices(chain.iface, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 0u);
  }
}

// Settings made through the ignore registers have to be stored in the file at once and be removed
// from it when they are reset. The file outlives the system module, so the test has to leave it as
// if nothing had been configured.
TEST(Ports, IgnoreRegistersWriteTheIgnoreFile) {
  Api& a = Producer();
  Library library(a);
  OpenChain chain(a, "TestIF1", "TestDev2");
  WriteU32(a, chain.tl, 0x1000008, 1);  // technology selector: Custom
  // The ignore registers lie one after another, 4 bytes each; technology 1 is thus found 4 bytes
  // behind 0x100000C, and it starts as not ignored.
  EXPECT_EQ(ReadU32(a, chain.tl, 0x100000C + 4), 0u);
  // The ignore register below acts on the selected interface, so the selector has to be written
  // first.
  WriteU32(a, chain.tl, 0x100003C, 1);  // select TestIF1
  WriteU32(a, chain.tl, 0x1000040, 1);  // force-ignore it
  // The test environment must set this variable: getenv returns null for an unknown one, and a
  // std::string can't be made from that.
  const std::string path = std::string(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) + "/Logs/ignoredInterfaces.txt";
  std::string file = ReadFile(path);
  EXPECT_NE(file.find("# This file can be used to configure the camtransport.cti file to:\n"), std::string::npos);
  // The line breaks around the entry make sure that a complete line is found and not a mention
  // inside the explaining comments of the file.
  EXPECT_NE(file.find("\nTestIF1=I\n"), std::string::npos) << file;
  // An ignored interface lists no devices.
  IF_HANDLE iface0 = nullptr;
  // Still reported as in use: ignoring an interface neither removes it from the list nor closes
  // it.
  ASSERT_EQ(a.TLOpenInterface(chain.tl, "TestIF1", &iface0), GC_ERR_RESOURCE_IN_USE);
  bool8_t changed = 0;
  ASSERT_EQ(a.IFUpdateDeviceList(chain.iface, &changed, 0), GC_ERR_SUCCESS);
  // Starts at 9, so that the 0 below has to come from the producer.
  uint32_t count = 9;
  ASSERT_EQ(a.IFGetNumDevices(chain.iface, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 0u);  // the open device is kept as lost
  // Value 0 takes the entry out of the file instead of writing an opposite one; the file therefore
  // holds just what was set explicitly.
  WriteU32(a, chain.tl, 0x1000040, 0);  // not configured again
  file = ReadFile(path);
  EXPECT_EQ(file.find("TestIF1="), std::string::npos) << file;
  WriteU32(a, chain.tl, 0x100000C + 4, 1);  // ignore the technology
  file = ReadFile(path);
  EXPECT_NE(file.find("\nCustom=I\n"), std::string::npos) << file;
  WriteU32(a, chain.tl, 0x100000C + 4, 0);
  // The file is read by later system modules as well, so it is removed to keep the following tests
  // independent of this one.
  std::remove(path.c_str());
}

// ---------------------------------------------------------------------------------------------
TEST(Events, ErrorEventsAreNeverLostAndKillEndsTheWait) {
  Api& a = Producer();
  Library library(a);
  OpenChain chain(a, "TestIF0", "TestDev0");
  EVENT_HANDLE event = nullptr;
  // An event type that the standard knows but this module doesn't offer gives not-implemented. A
  // number that is no event type, such as the 9 below, gives an invalid parameter.
  EXPECT_EQ(a.GCRegisterEvent(chain.iface, EVENT_ERROR, &event), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_LAST_ERROR(a, GC_ERR_NOT_IMPLEMENTED, "Unsupported event type(0(EVENT_ERROR))");
  EXPECT_EQ(a.GCRegisterEvent(chain.device, 9, &event), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(a.GCRegisterEvent(chain.device, EVENT_FEATURE_CHANGE, &event), GC_ERR_NOT_IMPLEMENTED);
  ASSERT_EQ(a.GCRegisterEvent(chain.device, EVENT_ERROR, &event), GC_ERR_SUCCESS);
  // The upper part of the handle is the event type plus one: 1 for EVENT_ERROR, whose value is 0,
  // and 5 for EVENT_REMOTE_DEVICE. As a result no handle is null, even for the first slot of type
  // 0.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(event) >> 16, 1u);
  EVENT_HANDLE second = nullptr;
  EXPECT_EQ(a.GCRegisterEvent(chain.device, EVENT_ERROR, &second), GC_ERR_RESOURCE_IN_USE);
  EXPECT_LAST_ERROR(a, GC_ERR_RESOURCE_IN_USE, "An error event has already been registered for device 'TestDev0'");
  ZO_EVENT_ERROR_DATA data{};
  size_t size = sizeof(data);
  // With a timeout of 0 the call just looks at the queue and comes back, here empty-handed.
  EXPECT_EQ(a.EventGetData(event, &data, &size, 0), GC_ERR_TIMEOUT);
  // The test device turns a write to this register into an error event that carries the written
  // value as its code. The code is negative, so it is cast to fit the unsigned register.
  WriteU32(a, chain.remote, 0x14, static_cast<uint32_t>(GC_ERR_ACCESS_DENIED));
  // A size query and a too small buffer leave the message queued.
  size = 0;
  EXPECT_EQ(a.EventGetData(event, nullptr, &size, 100), GC_ERR_SUCCESS);
  // Four bytes for the code leave 512 for the text. Messages have this fixed size whatever the
  // length of their text.
  EXPECT_EQ(size, 516u);
  size = 100;
  EXPECT_EQ(a.EventGetData(event, &data, &size, 100), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 516u);
  EXPECT_EQ(ValueInfo<size_t>(a.EventGetInfo, event, EVENT_NUM_IN_QUEUE), 1u);
  size = sizeof(data);
  ASSERT_EQ(a.EventGetData(event, &data, &size, 100), GC_ERR_SUCCESS);
  EXPECT_EQ(data.iErrorCode, GC_ERR_ACCESS_DENIED);
  EXPECT_STREQ(data.sText, "Test error event -1005 of device TestDev0");
  // The numeric ID takes the 32 bits of the code as unsigned: -1005 becomes 4294967296 - 1005 =
  // 4294966291. EVENT_DATA_ID below keeps the sign.
  EXPECT_EQ(ValueInfo<uint64_t>(a.EventGetDataInfo, event, static_cast<const void*>(&data), sizeof(data), EVENT_DATA_NUMID),
            4294966291u);
  EXPECT_EQ(ValueInfo<int32_t>(a.EventGetDataInfo, event, static_cast<const void*>(&data), sizeof(data), EVENT_DATA_ID),
            GC_ERR_ACCESS_DENIED);
  {
    INFO_DATATYPE type;
    size_t s = 8;
    uint64_t v;
    // The data handed in has to be a complete event message; 100 of 516 bytes are refused even
    // though the code at the front would be there.
    EXPECT_EQ(a.EventGetDataInfo(event, &data, 100, EVENT_DATA_ID, &type, &v, &s), GC_ERR_INVALID_PARAMETER);
  }
  EXPECT_EQ(ValueInfo<size_t>(a.EventGetInfo, event, EVENT_SIZE_MAX), 516u);
  // Counts messages raised, not attempts to fetch them: the size query and the refused read above
  // didn't add to it.
  EXPECT_EQ(ValueInfo<uint64_t>(a.EventGetInfo, event, EVENT_NUM_FIRED), 1u);
  // Kill behind two queued messages: both are delivered, then the kill.
  WriteU32(a, chain.remote, 0x14, 1);
  WriteU32(a, chain.remote, 0x14, 2);
  ASSERT_EQ(a.EventKill(event), GC_ERR_SUCCESS);
  size = sizeof(data);
  EXPECT_EQ(a.EventGetData(event, &data, &size, 100), GC_ERR_SUCCESS);
  EXPECT_EQ(data.iErrorCode, 1);
  EXPECT_EQ(a.EventGetData(event, &data, &size, 100), GC_ERR_SUCCESS);
  EXPECT_EQ(data.iErrorCode, 2);
  // An unlimited wait is fine at this point, because the kill is still queued behind the two
  // messages and ends it immediately.
  EXPECT_EQ(a.EventGetData(event, &data, &size, GENTL_INFINITE), GC_ERR_ABORT);
  // A kill from another thread ends a wait without limit.
  std::thread killer([&] {
    // The pause gives the main thread time to enter its wait. Should the kill come first, it is
    // kept for the next wait, so the result doesn't hang on the timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(a.EventKill(event), GC_ERR_SUCCESS);
  });
  EXPECT_EQ(a.EventGetData(event, &data, &size, GENTL_INFINITE), GC_ERR_ABORT);
  killer.join();
  WriteU32(a, chain.remote, 0x14, 3);
  EXPECT_EQ(a.EventFlush(event), GC_ERR_SUCCESS);
  EXPECT_EQ(ValueInfo<size_t>(a.EventGetInfo, event, EVENT_NUM_IN_QUEUE), 0u);
  EXPECT_EQ(a.GCUnregisterEvent(chain.device, EVENT_ERROR), GC_ERR_SUCCESS);
  EXPECT_EQ(a.GCUnregisterEvent(chain.device, EVENT_ERROR), GC_ERR_NOT_INITIALIZED);
  // Unregistering makes the event handle invalid, so a consumer has to end its waiting thread
  // before it unregisters.
  EXPECT_EQ(a.EventGetData(event, &data, &size, 0), GC_ERR_INVALID_HANDLE);
}

// This queue is limited, unlike that of the error events: when it is full the oldest message gives
// way to the newest. A kill also takes effect ahead of the queued messages here, while for error
// events it waits its turn.
TEST(Events, RemoteDeviceEventsQueueDropKillAndSizes) {
  Api& a = Producer();
  Library library(a);
  OpenChain chain(a, "TestIF0", "TestDev0");
  EVENT_HANDLE event = nullptr;
  ASSERT_EQ(a.GCRegisterEvent(chain.device, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(event) >> 16, 5u);
  EVENT_HANDLE second = nullptr;
  EXPECT_EQ(a.GCRegisterEvent(chain.device, EVENT_REMOTE_DEVICE, &second), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(ValueInfo<size_t>(a.EventGetInfo, event, EVENT_SIZE_MAX), 256u);
  std::vector<uint8_t> buffer(256);
  size_t size = buffer.size();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(a.EventGetData(event, buffer.data(), &size, 0), GC_ERR_TIMEOUT);
  // A generous limit of 50 ms that still separates an immediate return from an actual wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  // Each write makes the device send one message of 24 bytes. The queue holds 50, so the 51st
  // pushes out the first; the fired counter still says 51.
  for (int i = 0; i < 51; ++i) WriteU32(a, chain.remote, 0x18, 24);
  EXPECT_EQ(ValueInfo<size_t>(a.EventGetInfo, event, EVENT_NUM_IN_QUEUE), 50u);
  EXPECT_EQ(ValueInfo<uint64_t>(a.EventGetInfo, event, EVENT_NUM_FIRED), 51u);
  // A kill with messages queued: the next call aborts (not stored), the one after gets the oldest.
  EXPECT_EQ(a.TLOpen(nullptr), GC_ERR_INVALID_PARAMETER);
  ASSERT_EQ(a.EventKill(event), GC_ERR_SUCCESS);
  size = buffer.size();
  EXPECT_EQ(a.EventGetData(event, buffer.data(), &size, 100), GC_ERR_ABORT);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "Invalid transport layer handle");
  size = 8;
  // When the buffer is too small the size reported is 256, the largest possible message, whereas
  // the size query below gives the 24 bytes of the next one. Neither call removes the message.
  EXPECT_EQ(a.EventGetData(event, buffer.data(), &size, 100), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 256u);
  size = 0;
  EXPECT_EQ(a.EventGetData(event, nullptr, &size, 100), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 24u);
  size = buffer.size();
  ASSERT_EQ(a.EventGetData(event, buffer.data(), &size, 100), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 24u);
  // The ID is put together from its two lowest bytes, low byte first.
  EXPECT_EQ(buffer[0] | (buffer[1] << 8), 0x9001);  // the first message was dropped
  EXPECT_EQ(StringInfo(a.EventGetDataInfo, event, static_cast<const void*>(buffer.data()), size, EVENT_DATA_ID), "0x9001");
  EXPECT_EQ(ValueInfo<uint64_t>(a.EventGetDataInfo, event, static_cast<const void*>(buffer.data()), size, EVENT_DATA_NUMID),
            0x9001u);
  EXPECT_EQ(a.EventFlush(event), GC_ERR_SUCCESS);
  // A kill on an empty queue ends one wait; the next wait waits again (no spinning caller).
  ASSERT_EQ(a.EventKill(event), GC_ERR_SUCCESS);
  size = buffer.size();
  EXPECT_EQ(a.EventGetData(event, buffer.data(), &size, 1000), GC_ERR_ABORT);
  const auto waitStart = std::chrono::steady_clock::now();
  // Waits 60 ms and later asks for at least 50, which leaves room for timer tolerance. An
  // immediate return here would mean that the earlier kill was still in effect.
  EXPECT_EQ(a.EventGetData(event, buffer.data(), &size, 60), GC_ERR_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - waitStart, std::chrono::milliseconds(50));
  // The drop was logged with the bytes the message had.
  const std::string log = ReadFile(std::getenv("GENTL_TEST_DEBUG_OUTPUT"));
  EXPECT_NE(log.find("Dropped oldest remote device event as the message queues size limit(50) has been reached"),
            std::string::npos);
  EXPECT_EQ(a.GCUnregisterEvent(chain.device, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
  EXPECT_EQ(a.GCUnregisterEvent(chain.device, EVENT_REMOTE_DEVICE), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(a.EventGetData(event, buffer.data(), &size, 0), GC_ERR_INVALID_HANDLE);
}

// Handles are reused: unregistering and registering again gives the same value. A consumer must
// drop the handle when it unregisters, since the old value may later mean another registration.
TEST(Events, NewBufferRegistrationReusesTheMostRecentlyFreedIndexAndKillAborts) {
  Api& a = Producer();
  Library library(a);
  OpenChain chain(a, "TestIF0", "TestDev0");
  DS_HANDLE stream = OpenStream(a, chain.device);
  EVENT_HANDLE event = nullptr;
  ASSERT_EQ(a.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
  // A device has no buffers of its own, so this type belongs to streams. The refused call has to
  // leave event unchanged, because it is compared with the new handle below.
  EXPECT_EQ(a.GCRegisterEvent(chain.device, EVENT_NEW_BUFFER, &event), GC_ERR_NOT_IMPLEMENTED);
  ASSERT_EQ(a.GCUnregisterEvent(stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  EVENT_HANDLE again = nullptr;
  ASSERT_EQ(a.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &again), GC_ERR_SUCCESS);
  EXPECT_EQ(again, event);
  EVENT_NEW_BUFFER_DATA data{};
  size_t size = sizeof(data);
  EXPECT_EQ(a.EventGetData(event, &data, &size, 10), GC_ERR_TIMEOUT);
  // Outside legacy mode a kill without a waiter is kept for the next wait (DevOpenDataStream sets
  // the output queue's abort-only-while-woken flag to the legacy-mode switch).
  ASSERT_EQ(a.EventKill(event), GC_ERR_SUCCESS);
  EXPECT_EQ(a.EventGetData(event, &data, &size, 1000), GC_ERR_ABORT);
  // One kill ends one wait. After the abort above the next wait has to run into its timeout again.
  EXPECT_EQ(a.EventGetData(event, &data, &size, 10), GC_ERR_TIMEOUT);
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(a.EventKill(event), GC_ERR_SUCCESS);
  });
  // The limit of 5 s is there so that a lost kill shows up as a wrong result and not as a test
  // that hangs.
  EXPECT_EQ(a.EventGetData(event, &data, &size, 5000), GC_ERR_ABORT);
  killer.join();
  EXPECT_EQ(a.DSClose(stream), GC_ERR_SUCCESS);
  EXPECT_EQ(a.EventGetData(event, &data, &size, 0), GC_ERR_INVALID_HANDLE);
}

// ---------------------------------------------------------------------------------------------
TEST(Buffers, ChunkDataMultiPartAndIncompleteBlocks) {
  Api& a = Producer();
  Library library(a);
  OpenChain chain(a, "TestIF0", "TestDev1");
  DS_HANDLE stream = OpenStream(a, chain.device);
  EVENT_HANDLE event = nullptr;
  ASSERT_EQ(a.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
  BUFFER_HANDLE buffer = nullptr;
  // The picture takes 3072 bytes and 64 more leave room for the chunk data, of which 24 are needed
  // below.
  ASSERT_EQ(a.DSAllocAndAnnounceBuffer(stream, 64 * 48 + 64, nullptr, &buffer), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  // The mode is written while no buffer is queued. The single buffer is queued after that, so the
  // next frame delivered is made in the new mode and no frame of the previous mode can slip in
  // between.
  auto grab = [&](uint32_t mode) {
    WriteU32(a, chain.remote, 0xC, mode);
    EXPECT_EQ(a.DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
    EXPECT_EQ(NextBuffer(a, event), buffer);
  };
  grab(1);  // chunk data
  EXPECT_EQ(BufferValue<size_t>(a, stream, buffer, BUFFER_INFO_PAYLOADTYPE), size_t(PAYLOAD_TYPE_CHUNK_DATA));
  EXPECT_EQ(BufferValue<bool8_t>(a, stream, buffer, BUFFER_INFO_CONTAINS_CHUNKDATA), 1);
  // Each chunk is followed by 8 bytes that hold its ID and length. The picture takes 3072 + 8 and
  // the second chunk 8 + 8, together 3096, which is 3072 + 24. The second chunk therefore starts
  // at offset 3080, as checked below.
  EXPECT_EQ(BufferValue<size_t>(a, stream, buffer, BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE), 64u * 48 + 24);
  size_t chunks = 0;
  ASSERT_EQ(a.DSGetBufferChunkData(stream, buffer, nullptr, &chunks), GC_ERR_SUCCESS);
  ASSERT_EQ(chunks, 2u);
  SINGLE_CHUNK_DATA entries[2] = {};
  size_t one = 1;
  // A list that is too short is refused and the needed number of entries is written back, so the
  // consumer can allocate and try again.
  EXPECT_EQ(a.DSGetBufferChunkData(stream, buffer, entries, &one), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(one, 2u);
  ASSERT_EQ(a.DSGetBufferChunkData(stream, buffer, entries, &chunks), GC_ERR_SUCCESS);
  EXPECT_EQ(entries[0].ChunkID, 0x1001u);  // the last chunk first
  EXPECT_EQ(entries[0].ChunkLength, 8u);
  EXPECT_EQ(entries[0].ChunkOffset, 64 * 48 + 8);
  EXPECT_EQ(entries[1].ChunkID, 0xA5A5u);
  EXPECT_EQ(entries[1].ChunkOffset, 0);
  EXPECT_EQ(entries[1].ChunkLength, 64u * 48);
  EXPECT_EQ(a.DSGetBufferChunkData(stream, buffer, entries, nullptr), GC_ERR_INVALID_PARAMETER);
  uint32_t parts = 0;
  // The frame has chunks but no parts, so there is no count to give; the call doesn't report 0
  // with success.
  EXPECT_EQ(a.DSGetNumBufferParts(stream, buffer, &parts), GC_ERR_NO_DATA);

  grab(3);  // multi-part
  ASSERT_EQ(a.DSGetNumBufferParts(stream, buffer, &parts), GC_ERR_SUCCESS);
  EXPECT_EQ(parts, 2u);
  // Both parts keep the width of 64 and share the height of 48, 24 rows each.
  EXPECT_EQ(ValueInfo<size_t>(a.DSGetBufferPartInfo, stream, buffer, 1u, BUFFER_PART_INFO_HEIGHT), 24u);
  EXPECT_EQ(ValueInfo<uint64_t>(a.DSGetBufferPartInfo, stream, buffer, 0u, BUFFER_PART_INFO_SOURCE_ID), 0u);
  {
    INFO_DATATYPE type;
    uint64_t value;
    size_t s = sizeof(value);
    // Part 0 carries a source ID and part 1 doesn't, so the same query on one buffer can succeed
    // for one part and be unavailable for another.
    EXPECT_EQ(a.DSGetBufferPartInfo(stream, buffer, 1, BUFFER_PART_INFO_SOURCE_ID, &type, &value, &s), GC_ERR_NOT_AVAILABLE);
    EXPECT_LAST_ERROR(a, GC_ERR_NOT_AVAILABLE, "Buffer part 1 does not specify a source ID");
    EXPECT_EQ(a.DSGetBufferPartInfo(stream, buffer, 2, BUFFER_PART_INFO_HEIGHT, &type, &value, &s), GC_ERR_INVALID_INDEX);
    EXPECT_LAST_ERROR(a, GC_ERR_INVALID_INDEX, "Part index(2) is greater than the maximum allowed(1)!");
    size_t width = 0, height = 0;
    DS_BUFFER_PART_INFO_STACKED stacked[2] = {{0, BUFFER_PART_INFO_WIDTH, 0, &width, sizeof(width), 1},
                                              {1, BUFFER_PART_INFO_HEIGHT, 0, &height, sizeof(height), 1}};
    // Success as a whole, because both entries could be answered.
    EXPECT_EQ(a.DSGetBufferPartInfoStacked(stream, buffer, stacked, 2), GC_ERR_SUCCESS);
    EXPECT_EQ(width, 64u);
    EXPECT_EQ(height, 24u);
    EXPECT_EQ(stacked[0].iResult, 0);
    EXPECT_EQ(stacked[1].iType, INFO_DATATYPE_SIZET);
  }
  // The frame ends without its trailer. The buffer is delivered all the same, marked as
  // incomplete, and the log names what was absent.
  grab(2);  // no trailer: incomplete
  EXPECT_EQ(BufferValue<bool8_t>(a, stream, buffer, BUFFER_INFO_IS_INCOMPLETE), 1);
  const std::string log = ReadFile(std::getenv("GENTL_TEST_DEBUG_OUTPUT"));
  EXPECT_NE(log.find("(leader is there, trailer is missing)"), std::string::npos);
  EXPECT_EQ(a.DSStopAcquisition(stream, ACQ_STOP_FLAGS_KILL), GC_ERR_SUCCESS);
  {
    uint32_t segments = 0;
    // The functions for segments, composite buffers and flows exist as exports but have nothing
    // behind them for this stream. They have to say so with a clear code, so that consumers can
    // fall back to the plain calls.
    EXPECT_EQ(a.DSGetNumBufferSegments(stream, buffer, &segments), GC_ERR_NOT_IMPLEMENTED);
    void* segment = buffer;
    size_t segmentSize = 1;
    BUFFER_HANDLE composite = nullptr;
    EXPECT_EQ(a.DSAnnounceCompositeBuffer(stream, 1, &segment, &segmentSize, nullptr, &composite), GC_ERR_NOT_IMPLEMENTED);
    uint32_t flows = 0;
    EXPECT_EQ(a.DSGetNumFlows(stream, &flows), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_LAST_ERROR(a, GC_ERR_NOT_IMPLEMENTED, "The number of flows cannot be queried for this data stream");
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    const bool8_t reset = 1;
    EXPECT_EQ(a.TLIZO_DSSetStreamParam(stream, STREAM_INFO_DO_RESET_STATISTICS, &type, &reset, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
    EXPECT_EQ(a.TLIZO_DSSetStreamParam(stream, STREAM_INFO_ID, &type, &reset, 1), GC_ERR_INVALID_PARAMETER);
  }
  // The buffer is still announced at this point; closing the stream releases it without a separate
  // revoke.
  EXPECT_EQ(a.DSClose(stream), GC_ERR_SUCCESS);
}

// A call that hands work to the stream's engine has to come back even when the engine doesn't
// react. The device is told to stall for longer than the stream is willing to wait, and the start
// must then fail with a timeout instead of blocking the consumer.
TEST(Streams, EngineWaitsAreBounded) {
  Api& a = Producer();
  Library library(a);
  OpenChain chain(a, "TestIF0", "TestDev0");
  // Has to be written before the stream is opened, since a stream takes over the value at that
  // moment.
  WriteU32(a, chain.remote, 0x24, 150);  // engine timeout of streams opened now
  DS_HANDLE stream = OpenStream(a, chain.device);
  BUFFER_HANDLE buffer = nullptr;
  ASSERT_EQ(a.DSAllocAndAnnounceBuffer(stream, 100, nullptr, &buffer), GC_ERR_SUCCESS);
  WriteU32(a, chain.remote, 0x20, 600);  // the engine stalls before each command
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(a.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_TIMEOUT);
  // Below the 600 ms of the stall, so the call can't simply have waited for the engine; the
  // expected duration is around 150 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(550));
  EXPECT_LAST_ERROR(a, GC_ERR_TIMEOUT, "did not carry out the start command within 150 ms");
  // Ends the stall before the stream is closed, so that the engine can carry out the commands of
  // the close without the delay.
  WriteU32(a, chain.remote, 0x20, 0);
  EXPECT_EQ(a.DSClose(stream), GC_ERR_SUCCESS);
}

TEST(Devices, AccessRightsChannelsAndSettableInformation) {
  Api& a = Producer();
  Library library(a);
  // Options after @ change a single device: TestDev0 gives read access only, TestDev1 has no
  // stream and TestDev2 has two streams but no timestamp frequency.
  Layout layout("TestIF0:TestDev0@readonly,TestDev1@channels=0,TestDev2@channels=2@frequency=0");
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(a.TLOpen(&tl), GC_ERR_SUCCESS);
  IF_HANDLE iface = nullptr;
  // Works without TLUpdateInterfaceList, so a consumer that knows the ID can open the interface
  // directly.
  ASSERT_EQ(a.TLOpenInterface(tl, "TestIF0", &iface), GC_ERR_SUCCESS);
  ASSERT_EQ(a.IFUpdateDeviceList(iface, nullptr, 0), GC_ERR_SUCCESS);
  // Setting information on a listed device that was never opened reaches the device.
  INFO_DATATYPE type;
  uint32_t value = 1;
  size_t size = 4;
  EXPECT_EQ(a.TLIZO_IFSetDeviceInfo(iface, "TestDev1", DEVICE_INFO_USER_DEFINED_NAME, &type, &value, &size),
            GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "Unsupported value for iInfoCmd(6(DEVICE_INFO_USER_DEFINED_NAME)) in value section");
  EXPECT_EQ(a.TLIZO_IFSetDeviceInfo(iface, "Nobody", DEVICE_INFO_USER_DEFINED_NAME, &type, &value, &size),
            GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "Invalid sDeviceID parameter(Nobody)");
  EXPECT_EQ(a.TLIZO_IFGetDeviceInterfaceInfo(iface, "TestDev1", 0, DEVICE_INFO_IP, &type, &value, &size),
            GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(a.TLIZO_IFSetInterfaceParam(iface, INTERFACE_INFO_MTU, &type, &value, 4), GC_ERR_INVALID_PARAMETER);

  DEV_HANDLE readOnly = nullptr;
  // Control is refused and not quietly lowered to read access. The consumer has to ask for
  // DEVICE_ACCESS_READONLY itself, as the next line does.
  EXPECT_EQ(a.IFOpenDevice(iface, "TestDev0", DEVICE_ACCESS_CONTROL, &readOnly), GC_ERR_ACCESS_DENIED);
  ASSERT_EQ(a.IFOpenDevice(iface, "TestDev0", DEVICE_ACCESS_READONLY, &readOnly), GC_ERR_SUCCESS);
  PORT_HANDLE remote = nullptr;
  ASSERT_EQ(a.DevGetPort(readOnly, &remote), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadU32(a, remote, 0x4), 64u);
  size = 4;
  // The access right of the open device decides about writing, not the register: reading this
  // address worked just above.
  EXPECT_EQ(a.GCWritePort(remote, 0x4, &value, &size), GC_ERR_ACCESS_DENIED);
  EXPECT_LAST_ERROR(a, GC_ERR_ACCESS_DENIED, "No write access to device TestDev0(current access DEVICE_ACCESS_STATUS_OPEN_READONLY)");
  EXPECT_EQ(a.TLIZO_DevSetParam(readOnly, DEVICE_INFO_USER_DEFINED_NAME, nullptr, 4), GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "Invalid pBuf parameter(NULL)");
  EXPECT_EQ(a.TLIZO_DevSetInterfaceParam(readOnly, 0, DEVICE_INFO_IP, &value, 4), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(a.TLIZO_DevGetInterfaceParam(readOnly, 0, DEVICE_INFO_IP, &type, &value, &size), GC_ERR_INVALID_PARAMETER);

  DEV_HANDLE noStreams = nullptr;
  ASSERT_EQ(a.IFOpenDevice(iface, "TestDev1", DEVICE_ACCESS_EXCLUSIVE, &noStreams), GC_ERR_SUCCESS);
  uint32_t count = 9;
  // No channels is a valid answer, given with success and 0. Asking for the ID of channel 0 then
  // fails, with the 0 in its text.
  EXPECT_EQ(a.DevGetNumDataStreams(noStreams, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 0u);
  char id[128];
  size = sizeof(id);
  EXPECT_EQ(a.DevGetDataStreamID(noStreams, 0, id, &size), GC_ERR_INVALID_INDEX);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_INDEX, "as the device only supports 0 stream channel");
  EXPECT_EQ(a.DevGetNumDataStreams(noStreams, nullptr), GC_ERR_INVALID_PARAMETER);

  DEV_HANDLE two = nullptr;
  ASSERT_EQ(a.IFOpenDevice(iface, "TestDev2", DEVICE_ACCESS_CONTROL, &two), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DevGetNumDataStreams(two, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 2u);
  DS_HANDLE stream = nullptr;
  // Channels can be opened in any order: the second comes first here, and channel 0 is opened
  // later beside it.
  ASSERT_EQ(a.DevOpenDataStream(two, "TestDev2_Stream_1", &stream), GC_ERR_SUCCESS);
  EXPECT_EQ(StringInfo(a.DSGetInfo, stream, STREAM_INFO_ID), "TestDev2_Stream_1");
  EXPECT_EQ(a.DevOpenDataStream(two, "", &stream), GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "not a valid stream identifier(not enough tokens)");
  // The last token 12 is a proper number, so the ID passes the parsing and fails because the
  // device has two channels. The part in front of the underscore isn't what the error is about.
  EXPECT_EQ(a.DevOpenDataStream(two, "X_12", &stream), GC_ERR_INVALID_INDEX);
  // A device without a timestamp frequency: BUFFER_INFO_TIMESTAMP_NS is an error, not a division.
  DS_HANDLE stream0 = nullptr;
  ASSERT_EQ(a.DevOpenDataStream(two, "TestDev2_Stream_0", &stream0), GC_ERR_SUCCESS);
  EVENT_HANDLE event = nullptr;
  ASSERT_EQ(a.GCRegisterEvent(stream0, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
  BUFFER_HANDLE buffer = nullptr;
  ASSERT_EQ(a.DSAllocAndAnnounceBuffer(stream0, 64 * 48, nullptr, &buffer), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSQueueBuffer(stream0, buffer), GC_ERR_SUCCESS);
  // Limited to one frame, which is all the timestamp query needs.
  ASSERT_EQ(a.DSStartAcquisition(stream0, ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_SUCCESS);
  ASSERT_EQ(NextBuffer(a, event), buffer);
  uint64_t ns = 0;
  size = sizeof(ns);
  EXPECT_EQ(a.DSGetBufferInfo(stream0, buffer, BUFFER_INFO_TIMESTAMP_NS, &type, &ns, &size), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(a.DevClose(two), GC_ERR_SUCCESS);  // closes its streams
  EXPECT_EQ(a.DSGetInfo(stream0, STREAM_INFO_ID, &type, nullptr, &size), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(a.DevClose(readOnly), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DevClose(noStreams), GC_ERR_SUCCESS);
  EXPECT_EQ(a.TLClose(tl), GC_ERR_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
TEST(Tools, CaptureDriverFunctionsCheckTheirParametersInOrder) {
  Api& a = Producer();
  // Has to come before the Library guard, as it checks the refusal by a library that isn't
  // initialised. The parameters don't matter yet.
  EXPECT_EQ(a.TLIZO_RemoveDriver("x", nullptr, 0), GC_ERR_NOT_INITIALIZED);
  Library library(a);
  const std::string unreadable = "/nonexistent/driver.inf";
  const char* noFile[] = {nullptr};
  // Keeps a pointer into the string above, so that string has to stay alive and unchanged while
  // the cases run.
  const char* missingFile[] = {unreadable.c_str()};
  // A readable file is needed to get past the check of the first file and reach the check of the
  // additional ones. The cases that use it still end with an error, so no driver gets installed.
  const std::string inf = OutputDirectory() + "/KernelDrivers/streamtap6/streamtap6.inf";
  // Its address serves as a pointer that isn't null; the value is of no interest.
  int reserved = 0;
  bool8_t flag = 0;
  struct Case {
    const char* what;
    std::function<GC_ERROR()> call;
    GC_ERROR code;
    std::string text;
  };
  // Several parameters are wrong at a time in most rows, and the text tells which was checked
  // first. An example: installing with both reserved values set and no path must complain about
  // the pointer. Changing the order of the checks in the producer changes these texts.
  const Case cases[] = {
      // The pointer is checked before the integer for installing and removing, after it otherwise.
      {"install, both reserved", [&] { return a.TLIZO_InstallDriver(nullptr, nullptr, 0, &reserved, 1); },
       GC_ERR_INVALID_PARAMETER, "Invalid pReserved parameter. Must be 0 currently"},
      {"install, integer reserved", [&] { return a.TLIZO_InstallDriver(nullptr, nullptr, 0, nullptr, 1); },
       GC_ERR_INVALID_PARAMETER, "Invalid reserved parameter. Must be 0 currently"},
      {"install, no path", [&] { return a.TLIZO_InstallDriver(nullptr, nullptr, 0, nullptr, 0); },
       GC_ERR_INVALID_PARAMETER, "Invalid file name pointer(NULL)"},
      {"install, unreadable", [&] { return a.TLIZO_InstallDriver(unreadable.c_str(), nullptr, 0, nullptr, 0); },
       GC_ERR_INVALID_PARAMETER, "Could not open file '/nonexistent/driver.inf'"},
      {"install, null additional", [&] { return a.TLIZO_InstallDriver(inf.c_str(), noFile, 1, nullptr, 0); },
       GC_ERR_INVALID_PARAMETER, "Invalid file name pointer(NULL) while processing additional files"},
      {"install, unreadable additional", [&] { return a.TLIZO_InstallDriver(inf.c_str(), missingFile, 1, nullptr, 0); },
       GC_ERR_INVALID_PARAMETER, "Could not open file '/nonexistent/driver.inf'"},
      {"remove, both reserved", [&] { return a.TLIZO_RemoveDriver(nullptr, &reserved, 1); }, GC_ERR_INVALID_PARAMETER,
       "Invalid pReserved parameter. Must be 0 currently"},
      {"remove, no id", [&] { return a.TLIZO_RemoveDriver(nullptr, nullptr, 0); }, GC_ERR_INVALID_PARAMETER,
       "Invalid driver identifier(NULL)"},
      {"installed, both reserved", [&] { return a.TLIZO_IsDriverInstalled(nullptr, nullptr, &reserved, 1); },
       GC_ERR_INVALID_PARAMETER, "Invalid reserved parameter. Must be 0 currently"},
      {"installed, pointer reserved", [&] { return a.TLIZO_IsDriverInstalled(nullptr, nullptr, &reserved, 0); },
       GC_ERR_INVALID_PARAMETER, "Invalid pReserved parameter. Must be 0 currently"},
      {"installed, no flag", [&] { return a.TLIZO_IsDriverInstalled(nullptr, nullptr, nullptr, 0); },
       GC_ERR_INVALID_PARAMETER, "Invalid pboIsInstalled parameter(NULL)"},
      {"installed, no id", [&] { return a.TLIZO_IsDriverInstalled(nullptr, &flag, nullptr, 0); },
       GC_ERR_INVALID_PARAMETER, "Invalid driver identifier(NULL)"},
      {"list, both reserved", [&] { return a.TLIZO_CreateBindingList(nullptr, nullptr, &reserved, 1); },
       GC_ERR_INVALID_PARAMETER, "Invalid reserved parameter. Must be 0 currently"},
      {"list, no id", [&] { return a.TLIZO_CreateBindingList(nullptr, nullptr, nullptr, 0); },
       GC_ERR_INVALID_PARAMETER, "Invalid driver identifier(NULL)"},
      {"delete, both reserved", [&] { return a.TLIZO_DeleteBindingList(&reserved, 1); }, GC_ERR_INVALID_PARAMETER,
       "Invalid reserved parameter. Must be 0 currently"},
      {"delete, pointer reserved", [&] { return a.TLIZO_DeleteBindingList(&reserved, 0); }, GC_ERR_INVALID_PARAMETER,
       "Invalid pReserved parameter. Must be 0 currently"},
      // The index comes first: with an empty list index 0 is the list's size.
      {"query, index", [&] { return a.TLIZO_QueryBindingInfo(0, 0, nullptr, nullptr, nullptr); },
       GC_ERR_INVALID_INDEX, "Invalid index(0) parameter(maximum: 0)"},
      {"configure, index", [&] { return a.TLIZO_ConfigureBindingPath(3, 2, nullptr); }, GC_ERR_INVALID_INDEX,
       "Invalid index(3) parameter(maximum: 0)"},
  };
  // The last error is read straight after each call, before another call on this thread can
  // replace it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.code);
    EXPECT_LAST_ERROR(a, c.code, c.text);
  }
}

TEST(Tools, IPConfigurationHelpers) {
  Api& a = Producer();
  size_t size = 0;
  EXPECT_EQ(a.TLIZO_MACFromSerial("HW400000", nullptr, &size), GC_ERR_NOT_INITIALIZED);
  // The address checks need no GCInitLib (reading the last error does).
  EXPECT_EQ(a.TLIZO_IsValidIPv4Address("1.2.3.4"), GC_ERR_SUCCESS);
  // Still without GCInitLib, so the return code is the only thing that can be checked; the same
  // call is repeated below to see its text.
  EXPECT_EQ(a.TLIZO_IsValidIPv4Address("1.2.3"), GC_ERR_INVALID_PARAMETER);
  Library library(a);
  EXPECT_EQ(a.TLIZO_IsValidIPv4Address("1.2.3.4"), GC_ERR_SUCCESS);
  EXPECT_EQ(a.TLIZO_IsValidIPv4Address("1.2.3"), GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "Invalid buffer size. Needed at least 7 but not more than 15 bytes, got 5");
  EXPECT_EQ(a.TLIZO_IsValidIPv4Address("1..2.3.4"), GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "(too many dots)");
  // The length is fine, but the last dot opens another, empty octet, so five are counted.
  EXPECT_EQ(a.TLIZO_IsValidIPv4Address("1.2.3.4."), GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "(5 octets found, should be 4)");
  EXPECT_EQ(a.TLIZO_IsValidIPv4Address("1.2.3.1000"), GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "(too many digits)");
  // Octets are numbered from 0 in the text, so octet 3 is the fourth one, here 256.
  EXPECT_EQ(a.TLIZO_IsValidIPv4Address("1.2.3.256"), GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "(value of octet 3 is larger than 255)");
  // Nine characters and three dots, yet nothing after the last dot: an octet without digits isn't
  // taken as 0.
  EXPECT_EQ(a.TLIZO_IsValidIPv4Address("10.20.30."), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(a.TLIZO_IsValidIPv4Address(nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(a.TLIZO_DoAddressesMatch("192.168.1.10", "255.255.255.0", "192.168.1.200", "255.255.255.0"), GC_ERR_SUCCESS);
  EXPECT_EQ(a.TLIZO_DoAdressesMatch("192.168.1.10", "255.255.255.0", "192.168.1.200", "255.255.0.0"), GC_ERR_ERROR);
  EXPECT_LAST_ERROR(a, GC_ERR_ERROR, "");
  // Text that is no address counts as "no match" and gives the general error. A null pointer, in
  // contrast, is an invalid parameter.
  EXPECT_EQ(a.TLIZO_DoAddressesMatch("nonsense", "255.0.0.0", "0.0.0.0", "0.0.0.0"), GC_ERR_ERROR);
  EXPECT_EQ(a.TLIZO_DoAddressesMatch("0.0.0.0", "0.0.0.0", "0.0.0.0", "bad mask"), GC_ERR_ERROR);
  EXPECT_EQ(a.TLIZO_DoAddressesMatch(nullptr, "", "", ""), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(a.TLIZO_MACFromSerial("HW400000", nullptr, &size), GC_ERR_SUCCESS);
  // Twelve digits and the terminating zero.
  EXPECT_EQ(size, 13u);
  char mac[13];
  size = sizeof(mac);
  // The letters of the serial number may be in lower case; the result is the same address as for
  // HW400000.
  ASSERT_EQ(a.TLIZO_MACFromSerial("hw400000", mac, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(mac, "02a3c5508000");
  ASSERT_EQ(a.TLIZO_MACFromSerial("HW412345", mac, &size), GC_ERR_SUCCESS);
  // The number counts on from the address of HW400000: 12345 is 0x3039, and 0x508000 + 0x3039 =
  // 0x50B039, so the result is "02a3c550b039".
  EXPECT_STREQ(mac, zo_test_format_mac(0x02A3C5000000ull + 0x508000 + 12345).c_str());
  // Seven digits where the accepted serial numbers above have six.
  EXPECT_EQ(a.TLIZO_MACFromSerial("HW2123456", mac, &size), GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "Invalid serial number: HW2123456");
  size = 5;
  EXPECT_EQ(a.TLIZO_MACFromSerial("HW212345", mac, &size), GC_ERR_BUFFER_TOO_SMALL);
  // The parameters are in order, but there is nothing here that could carry out the request. The
  // next call has a malformed address and gets an invalid parameter, so the addresses are checked
  // first.
  EXPECT_EQ(a.TLIZO_ForceIP("001122334455", "10.0.0.2", "255.0.0.0", "0.0.0.0", nullptr, 100), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(a.TLIZO_ForceIP("001122334455", "10.0.0", "255.0.0.0", "0.0.0.0", nullptr, 100), GC_ERR_INVALID_PARAMETER);
}
