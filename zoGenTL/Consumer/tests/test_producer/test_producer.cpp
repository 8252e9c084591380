// A small GenTL producer of another vendor, for producerlink's tests only: in-memory interfaces and devices
// from the environment, read at every list update, with a description file in device memory.
//
// ZO_TEST_PRODUCER_LAYOUT: "IF:DEV,DEV;IF:DEV", a device "ID" or "ID=SERIAL" (default "PIF0:PDEV0=P000001").
// ZO_TEST_PRODUCER_TLTYPE: the transport type of the system and its interfaces (default "Custom").
// ZO_TEST_PRODUCER_ACCESS: "denied" makes every IFOpenDevice fail with GC_ERR_ACCESS_DENIED.
// ZO_TEST_PRODUCER_BAD_HASH: set, the SHA-1 reported for the description is not the file's.
// ZO_TEST_PRODUCER_WEB_URL: set, the port names a second description, on a web server (URL index 1).
// ZO_TEST_PRODUCER_FAULTS: a misbehaving producer, read at every call; "key=value" items separated by ',':
//   interfaces=N   TLGetNumInterfaces reports N (IDs beyond the layout fail with GC_ERR_INVALID_INDEX)
//   devices=N      IFGetNumDevices reports N for every interface (IDs beyond its devices fail likewise)
//   generated=N    the first interface has N more devices "GDEV<n>" with serial "G<n>"
//   urls=N         GCGetNumPortURLs reports N
//   size=N         every string size query answers N bytes (decimal or 0x..; "max" for SIZE_MAX)
//   unterminated=1 strings fill the whole buffer and have no terminating zero
//   fail=1         every list call (counts, IDs, infos, URLs, opens) fails with GC_ERR_ERROR
//   control=1      model and vendor texts hold control characters and an escape sequence
//   initfail=1     GCInitLib fails with GC_ERR_IO, its last error "the test producer's hardware is missing"
//   texttype=N     every text is reported with the INFO_DATATYPE N (6 is INFO_DATATYPE_INT32)
//   hang=CALL      CALL never returns: initlib (GCInitLib), interfaces (TLUpdateInterfaceList) or devices
//                  (IFUpdateDeviceList); it holds no lock while it waits
#include "test_producer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gentl/gentl.h"
#include "support/sha1.h"

#define TP_API extern "C" int32_t

namespace {

constexpr uint64_t kDescriptionAddress = 0x10000;
constexpr const char kDescription[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<RegisterDescription ModelName=\"TestModel\" VendorName=\"TestVendor\" StandardNameSpace=\"None\" "
    "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\" "
    "SubMinorVersion=\"0\" ToolTip=\"\" ProductGuid=\"00000000-0000-0000-0000-000000000001\" "
    "VersionGuid=\"00000000-0000-0000-0000-000000000002\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
    "  <Category Name=\"Root\"/>\n</RegisterDescription>\n";

struct Device {
  std::string id;
  std::string serial;
};
struct Interface {
  std::string id;
  std::vector<Device> devices;
};

struct State {
  std::mutex lock;
  bool initialised = false;
  std::vector<Interface> layout;
  std::set<std::string> openInterfaces;
  std::map<std::string, int> openDevices;  // device ID -> access
  int interfaceCloses = 0;
  std::pair<int32_t, std::string> lastError{0, "no error"};
};

State& S() {
  static State state;
  return state;
}

// Handles are pointers into these stable tables.
std::map<std::string, std::unique_ptr<std::string>>& InterfaceHandles() {
  static std::map<std::string, std::unique_ptr<std::string>> handles;
  return handles;
}
std::map<std::string, std::unique_ptr<std::string>>& DeviceHandles() {
  static std::map<std::string, std::unique_ptr<std::string>> handles;
  return handles;
}
char g_system;

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

struct Faults {
  uint64_t interfaces = 0, devices = 0, generated = 0, urls = 0;
  bool interfacesSet = false, devicesSet = false, urlsSet = false;
  uint64_t size = 0;
  bool sizeSet = false, unterminated = false, fail = false, control = false, initFail = false;
  int textType = INFO_DATATYPE_STRING;
  std::string hang;
};

// The fault script, read anew at every call so that a test can change it between calls.
Faults ReadFaults() {
  Faults f;
  const std::string text = Env("ZO_TEST_PRODUCER_FAULTS", "");
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, end - start);
    start = end + 1;
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    const uint64_t n = value == "max" ? UINT64_MAX : std::strtoull(value.c_str(), nullptr, 0);
    if (key == "interfaces") f.interfaces = n, f.interfacesSet = true;
    else if (key == "devices") f.devices = n, f.devicesSet = true;
    else if (key == "generated") f.generated = n;
    else if (key == "urls") f.urls = n, f.urlsSet = true;
    else if (key == "size") f.size = n, f.sizeSet = true;
    else if (key == "unterminated") f.unterminated = n != 0;
    else if (key == "fail") f.fail = n != 0;
    else if (key == "control") f.control = n != 0;
    else if (key == "initfail") f.initFail = n != 0;
    else if (key == "texttype")
      f.textType = int(n);
    else if (key == "hang")
      f.hang = value;
  }
  return f;
}

bool Failing() { return ReadFaults().fail; }

// A call that never comes back, as a producer stuck on its hardware.
void HangIf(const char* call) {
  if (ReadFaults().hang != call) return;
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

std::vector<Interface> ReadLayout() {
  std::vector<Interface> layout;
  const std::string text = Env("ZO_TEST_PRODUCER_LAYOUT", "PIF0:PDEV0=P000001");
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(';', start), text.size());
    const std::string item = text.substr(start, end - start);
    start = end + 1;
    const size_t colon = item.find(':');
    if (item.empty()) continue;
    Interface iface{item.substr(0, colon), {}};
    if (colon != std::string::npos) {
      std::string devices = item.substr(colon + 1);
      size_t s = 0;
      while (s <= devices.size()) {
        const size_t e = std::min(devices.find(',', s), devices.size());
        const std::string d = devices.substr(s, e - s);
        s = e + 1;
        if (d.empty()) continue;
        const size_t eq = d.find('=');
        iface.devices.push_back({d.substr(0, eq), eq == std::string::npos ? std::string() : d.substr(eq + 1)});
      }
    }
    layout.push_back(iface);
  }
  return layout;
}

int32_t CopyString(const std::string& value, INFO_DATATYPE* type, void* buffer, size_t* size) {
  const Faults faults = ReadFaults();
  if (type) *type = INFO_DATATYPE(faults.textType);
  if (!size) return GC_ERR_INVALID_PARAMETER;
  if (!buffer) {
    *size = faults.sizeSet ? static_cast<size_t>(faults.size) : value.size() + (faults.unterminated ? 0 : 1);
    return 0;
  }
  if (faults.unterminated) {
    // As much of the text as fits, the rest of the buffer filled, and no zero anywhere.
    const size_t n = std::min(*size, value.size());
    std::memcpy(buffer, value.data(), n);
    std::memset(static_cast<char*>(buffer) + n, 'X', *size - n);
    return 0;
  }
  if (*size < value.size() + 1) return GC_ERR_BUFFER_TOO_SMALL;
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  *size = value.size() + 1;
  return 0;
}

// A text as another vendor might report it: with "control=1" it carries a terminal escape sequence, a line
// break, a bell and a DEL.
std::string Reported(const std::string& text) {
  return ReadFaults().control ? text + "\x1b[2J\r\nInjected\a\x7f" : text;
}

// Generated device n of the first interface ("GDEV<n>"), for device counts no layout text could hold.
bool GeneratedIndex(const char* id, uint64_t& n) {
  if (!id || std::strncmp(id, "GDEV", 4) != 0 || !id[4]) return false;
  char* end = nullptr;
  n = std::strtoull(id + 4, &end, 10);
  return *end == '\0' && n < ReadFaults().generated;
}

template <typename T>
int32_t CopyValue(T value, INFO_DATATYPE kind, INFO_DATATYPE* type, void* buffer, size_t* size) {
  if (type) *type = kind;
  if (!size) return GC_ERR_INVALID_PARAMETER;
  if (!buffer) {
    *size = sizeof(T);
    return 0;
  }
  if (*size < sizeof(T)) return GC_ERR_BUFFER_TOO_SMALL;
  std::memcpy(buffer, &value, sizeof(T));
  *size = sizeof(T);
  return 0;
}

const Interface* FindInterface(const std::string& id) {
  for (const Interface& i : S().layout)
    if (i.id == id) return &i;
  return nullptr;
}

const Interface* InterfaceOf(IF_HANDLE handle) {
  for (auto& [id, h] : InterfaceHandles())
    if (h.get() == handle && S().openInterfaces.count(id)) return FindInterface(id);
  return nullptr;
}

const Device* DeviceOf(const Interface* iface, const char* id) {
  if (!iface || !id) return nullptr;
  for (const Device& d : iface->devices)
    if (d.id == id) return &d;
  uint64_t n = 0;
  if (iface == &S().layout.front() && GeneratedIndex(id, n)) {
    thread_local Device generated;
    generated = {id, "G" + std::to_string(n)};
    return &generated;
  }
  return nullptr;
}

std::string* OpenDeviceOf(void* handle) {
  for (auto& [id, h] : DeviceHandles())
    if (h.get() == handle && S().openDevices.count(id)) return h.get();
  return nullptr;
}

std::string DescriptionURL() {
  char url[128];
  std::snprintf(url, sizeof url, "Local:TestProducerDevice.xml;%llx;%zx", static_cast<unsigned long long>(kDescriptionAddress),
                sizeof kDescription - 1);
  return url;
}

}  // namespace

// Number of IFClose calls that closed an open interface, for the tests.
extern "C" __attribute__((visibility("default"))) int ZoTestProducerInterfaceCloseCount() {
  std::lock_guard<std::mutex> guard(S().lock);
  return S().interfaceCloses;
}

TP_API GCInitLib() {
  HangIf("initlib");
  std::lock_guard<std::mutex> guard(S().lock);
  if (ReadFaults().initFail) {
    S().lastError = {GC_ERR_IO, "the test producer's hardware is missing"};
    return GC_ERR_IO;
  }
  if (S().initialised) return GC_ERR_RESOURCE_IN_USE;
  S().initialised = true;
  return 0;
}
TP_API GCCloseLib() {
  std::lock_guard<std::mutex> guard(S().lock);
  S().initialised = false;
  S().openInterfaces.clear();
  S().openDevices.clear();
  return 0;
}
TP_API GCGetInfo(TL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  switch (cmd) {
    case TL_INFO_ID: return CopyString("ZoTestProducer", type, buffer, size);
    case TL_INFO_VENDOR: return CopyString("TestVendor", type, buffer, size);
    case TL_INFO_MODEL: return CopyString("TestProducer", type, buffer, size);
    case TL_INFO_TLTYPE: return CopyString(Env("ZO_TEST_PRODUCER_TLTYPE", "Custom"), type, buffer, size);
    default: return GC_ERR_INVALID_PARAMETER;
  }
}
TP_API GCGetLastError(GC_ERROR* code, char* text, size_t* size) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (code) *code = S().lastError.first;
  return CopyString(S().lastError.second, nullptr, text, size);
}
TP_API TLOpen(TL_HANDLE* system) {
  if (!system) return GC_ERR_INVALID_PARAMETER;
  *system = &g_system;
  return 0;
}
TP_API TLClose(TL_HANDLE) { return 0; }
TP_API TLGetInfo(TL_HANDLE, TL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  return GCGetInfo(cmd, type, buffer, size);
}
TP_API TLUpdateInterfaceList(TL_HANDLE, bool8_t* changed, uint64_t) {
  HangIf("interfaces");
  std::lock_guard<std::mutex> guard(S().lock);
  std::vector<Interface> fresh = ReadLayout();
  bool differs = fresh.size() != S().layout.size();
  for (size_t i = 0; !differs && i < fresh.size(); ++i) differs = fresh[i].id != S().layout[i].id;
  S().layout = fresh;
  if (changed) *changed = differs;
  return 0;
}
TP_API TLGetNumInterfaces(TL_HANDLE, uint32_t* count) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (!count) return GC_ERR_INVALID_PARAMETER;
  const Faults faults = ReadFaults();
  if (faults.fail) return GC_ERR_ERROR;
  *count = static_cast<uint32_t>(faults.interfacesSet ? faults.interfaces : S().layout.size());
  return 0;
}
TP_API TLGetInterfaceID(TL_HANDLE, uint32_t index, char* id, size_t* size) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (Failing()) return GC_ERR_ERROR;
  if (index >= S().layout.size()) return GC_ERR_INVALID_INDEX;
  return CopyString(S().layout[index].id, nullptr, id, size);
}
TP_API TLGetInterfaceInfo(TL_HANDLE, const char*, INTERFACE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
  return GC_ERR_NOT_IMPLEMENTED;
}
TP_API TLOpenInterface(TL_HANDLE, const char* id, IF_HANDLE* handle) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (Failing()) return GC_ERR_ERROR;
  if (!id || !handle || !FindInterface(id)) return GC_ERR_INVALID_ID;
  if (S().openInterfaces.count(id)) return GC_ERR_RESOURCE_IN_USE;
  auto& slot = InterfaceHandles()[id];
  if (!slot) slot = std::make_unique<std::string>(id);
  S().openInterfaces.insert(id);
  *handle = slot.get();
  return 0;
}
TP_API IFClose(IF_HANDLE handle) {
  std::lock_guard<std::mutex> guard(S().lock);
  for (auto& [id, h] : InterfaceHandles())
    if (h.get() == handle && S().openInterfaces.erase(id)) {
      ++S().interfaceCloses;
      return 0;
    }
  return GC_ERR_INVALID_HANDLE;
}
TP_API IFGetInfo(IF_HANDLE handle, INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  std::lock_guard<std::mutex> guard(S().lock);
  const Interface* iface = InterfaceOf(handle);
  if (!iface) return GC_ERR_INVALID_HANDLE;
  switch (cmd) {
    case INTERFACE_INFO_ID: return CopyString(iface->id, type, buffer, size);
    case INTERFACE_INFO_DISPLAYNAME: return CopyString("Test interface " + iface->id, type, buffer, size);
    case INTERFACE_INFO_TLTYPE: return CopyString(Env("ZO_TEST_PRODUCER_TLTYPE", "Custom"), type, buffer, size);
    default: return GC_ERR_INVALID_PARAMETER;
  }
}
TP_API IFUpdateDeviceList(IF_HANDLE handle, bool8_t* changed, uint64_t) {
  HangIf("devices");
  std::lock_guard<std::mutex> guard(S().lock);
  if (!InterfaceOf(handle)) return GC_ERR_INVALID_HANDLE;
  const std::string id = *static_cast<std::string*>(handle);
  for (const Interface& fresh : ReadLayout())
    for (Interface& current : S().layout)
      if (current.id == fresh.id && current.id == id) current.devices = fresh.devices;
  if (changed) *changed = 1;
  return 0;
}
TP_API IFGetNumDevices(IF_HANDLE handle, uint32_t* count) {
  std::lock_guard<std::mutex> guard(S().lock);
  const Interface* iface = InterfaceOf(handle);
  if (!iface) return GC_ERR_INVALID_HANDLE;
  if (!count) return GC_ERR_INVALID_PARAMETER;
  const Faults faults = ReadFaults();
  if (faults.fail) return GC_ERR_ERROR;
  const uint64_t generated = iface == &S().layout.front() ? faults.generated : 0;
  *count = static_cast<uint32_t>(faults.devicesSet ? faults.devices : iface->devices.size() + generated);
  return 0;
}
TP_API IFGetDeviceID(IF_HANDLE handle, uint32_t index, char* id, size_t* size) {
  std::lock_guard<std::mutex> guard(S().lock);
  const Interface* iface = InterfaceOf(handle);
  if (!iface) return GC_ERR_INVALID_HANDLE;
  if (Failing()) return GC_ERR_ERROR;
  if (index < iface->devices.size()) return CopyString(iface->devices[index].id, nullptr, id, size);
  const uint64_t generated = index - iface->devices.size();
  if (iface != &S().layout.front() || generated >= ReadFaults().generated) return GC_ERR_INVALID_INDEX;
  return CopyString("GDEV" + std::to_string(generated), nullptr, id, size);
}
TP_API IFGetDeviceInfo(IF_HANDLE handle, const char* deviceID, DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,
                       size_t* size) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (Failing()) return GC_ERR_ERROR;
  const Device* device = DeviceOf(InterfaceOf(handle), deviceID);
  if (!device) return GC_ERR_INVALID_ID;
  switch (cmd) {
    case DEVICE_INFO_ID: return CopyString(device->id, type, buffer, size);
    case DEVICE_INFO_VENDOR: return CopyString(Reported("TestVendor"), type, buffer, size);
    case DEVICE_INFO_MODEL: return CopyString(Reported("TestModel"), type, buffer, size);
    case DEVICE_INFO_TLTYPE: return CopyString(Env("ZO_TEST_PRODUCER_TLTYPE", "Custom"), type, buffer, size);
    case DEVICE_INFO_SERIAL_NUMBER: return CopyString(device->serial, type, buffer, size);
    case DEVICE_INFO_VERSION: return CopyString("1.0", type, buffer, size);
    case DEVICE_INFO_ACCESS_STATUS:
      return CopyValue<int32_t>(S().openDevices.count(device->id) ? DEVICE_ACCESS_STATUS_OPEN_READWRITE
                                                                  : DEVICE_ACCESS_STATUS_READWRITE,
                                INFO_DATATYPE_INT32, type, buffer, size);
    default: return GC_ERR_NOT_IMPLEMENTED;
  }
}
TP_API IFOpenDevice(IF_HANDLE handle, const char* deviceID, DEVICE_ACCESS_FLAGS access, DEV_HANDLE* device) {
  std::lock_guard<std::mutex> guard(S().lock);
  const Device* d = DeviceOf(InterfaceOf(handle), deviceID);
  if (!d || !device) return GC_ERR_INVALID_ID;
  if (Env("ZO_TEST_PRODUCER_ACCESS", "") == "denied") return GC_ERR_ACCESS_DENIED;
  if (S().openDevices.count(d->id)) return GC_ERR_RESOURCE_IN_USE;
  auto& slot = DeviceHandles()[d->id];
  if (!slot) slot = std::make_unique<std::string>(d->id);
  S().openDevices[d->id] = access;
  *device = slot.get();
  return 0;
}
TP_API DevGetPort(DEV_HANDLE device, PORT_HANDLE* port) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (!OpenDeviceOf(device) || !port) return GC_ERR_INVALID_HANDLE;
  *port = device;  // the device handle doubles as its remote port
  return 0;
}
TP_API DevClose(DEV_HANDLE device) {
  std::lock_guard<std::mutex> guard(S().lock);
  std::string* id = OpenDeviceOf(device);
  if (!id) return GC_ERR_INVALID_HANDLE;
  S().openDevices.erase(*id);
  return 0;
}
TP_API DevGetInfo(DEV_HANDLE, DEVICE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_IMPLEMENTED; }
TP_API GCReadPort(PORT_HANDLE port, uint64_t address, void* buffer, size_t* size) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (!OpenDeviceOf(port) || !size || !buffer) return GC_ERR_INVALID_HANDLE;
  const uint64_t length = sizeof kDescription - 1;
  if (address < kDescriptionAddress || address + *size > kDescriptionAddress + length) return GC_ERR_INVALID_ADDRESS;
  std::memcpy(buffer, kDescription + (address - kDescriptionAddress), *size);
  return 0;
}
TP_API GCWritePort(PORT_HANDLE, uint64_t, const void*, size_t*) { return GC_ERR_ACCESS_DENIED; }
TP_API GCGetPortURL(PORT_HANDLE, char* url, size_t* size) {
  std::string text = DescriptionURL();
  return CopyString(text, nullptr, url, size);
}
TP_API GCGetNumPortURLs(PORT_HANDLE, uint32_t* count) {
  if (!count) return GC_ERR_INVALID_PARAMETER;
  const Faults faults = ReadFaults();
  if (faults.fail) return GC_ERR_ERROR;
  *count = static_cast<uint32_t>(faults.urlsSet ? faults.urls : std::getenv("ZO_TEST_PRODUCER_WEB_URL") ? 2 : 1);
  return 0;
}
TP_API GCGetPortURLInfo(PORT_HANDLE, uint32_t index, URL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  if (Failing()) return GC_ERR_ERROR;
  if (index == 1 && std::getenv("ZO_TEST_PRODUCER_WEB_URL")) {
    if (cmd != URL_INFO_URL) return GC_ERR_NO_DATA;
    return CopyString("http://www.example.com/TestProducerWeb.xml", type, buffer, size);
  }
  if (index != 0) return GC_ERR_INVALID_INDEX;
  switch (cmd) {
    case URL_INFO_URL: return CopyString(DescriptionURL(), type, buffer, size);
    case URL_INFO_FILE_SHA1_HASH: {
      zo::SHA1 sha;
      sha.Update(kDescription, sizeof kDescription - 1);
      sha.Final();
      uint8_t digest[20];
      sha.GetDigest(digest);
      if (std::getenv("ZO_TEST_PRODUCER_BAD_HASH")) digest[0] ^= 0xFF;
      if (type) *type = INFO_DATATYPE_BUFFER;
      if (!size) return GC_ERR_INVALID_PARAMETER;
      if (!buffer) {
        *size = 20;
        return 0;
      }
      if (*size < 20) return GC_ERR_BUFFER_TOO_SMALL;
      std::memcpy(buffer, digest, 20);
      *size = 20;
      return 0;
    }
    default: return GC_ERR_NO_DATA;
  }
}
TP_API GCGetPortInfo(PORT_HANDLE, PORT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_IMPLEMENTED; }

// Everything a consumer of the device list never calls.
#define TP_NOT_IMPLEMENTED(name, ...) \
  TP_API name(__VA_ARGS__) { return GC_ERR_NOT_IMPLEMENTED; }
TP_NOT_IMPLEMENTED(GCRegisterEvent, EVENTSRC_HANDLE, EVENT_TYPE, EVENT_HANDLE*)
TP_NOT_IMPLEMENTED(GCUnregisterEvent, EVENTSRC_HANDLE, EVENT_TYPE)
TP_NOT_IMPLEMENTED(EventGetData, EVENT_HANDLE, void*, size_t*, uint64_t)
TP_NOT_IMPLEMENTED(EventGetDataInfo, EVENT_HANDLE, const void*, size_t, EVENT_DATA_INFO_CMD, INFO_DATATYPE*, void*, size_t*)
TP_NOT_IMPLEMENTED(EventGetInfo, EVENT_HANDLE, EVENT_INFO_CMD, INFO_DATATYPE*, void*, size_t*)
TP_NOT_IMPLEMENTED(EventFlush, EVENT_HANDLE)
TP_NOT_IMPLEMENTED(EventKill, EVENT_HANDLE)
TP_NOT_IMPLEMENTED(DevGetNumDataStreams, DEV_HANDLE, uint32_t*)
TP_NOT_IMPLEMENTED(DevGetDataStreamID, DEV_HANDLE, uint32_t, char*, size_t*)
TP_NOT_IMPLEMENTED(DevOpenDataStream, DEV_HANDLE, const char*, DS_HANDLE*)
TP_NOT_IMPLEMENTED(DSAnnounceBuffer, DS_HANDLE, void*, size_t, void*, BUFFER_HANDLE*)
TP_NOT_IMPLEMENTED(DSAllocAndAnnounceBuffer, DS_HANDLE, size_t, void*, BUFFER_HANDLE*)
TP_NOT_IMPLEMENTED(DSFlushQueue, DS_HANDLE, ACQ_QUEUE_TYPE)
TP_NOT_IMPLEMENTED(DSStartAcquisition, DS_HANDLE, ACQ_START_FLAGS, uint64_t)
TP_NOT_IMPLEMENTED(DSStopAcquisition, DS_HANDLE, ACQ_STOP_FLAGS)
TP_NOT_IMPLEMENTED(DSGetInfo, DS_HANDLE, STREAM_INFO_CMD, INFO_DATATYPE*, void*, size_t*)
TP_NOT_IMPLEMENTED(DSGetBufferID, DS_HANDLE, uint32_t, BUFFER_HANDLE*)
TP_NOT_IMPLEMENTED(DSClose, DS_HANDLE)
TP_NOT_IMPLEMENTED(DSRevokeBuffer, DS_HANDLE, BUFFER_HANDLE, void**, void**)
TP_NOT_IMPLEMENTED(DSQueueBuffer, DS_HANDLE, BUFFER_HANDLE)
TP_NOT_IMPLEMENTED(DSGetBufferInfo, DS_HANDLE, BUFFER_HANDLE, BUFFER_INFO_CMD, INFO_DATATYPE*, void*, size_t*)
TP_NOT_IMPLEMENTED(GCReadPortStacked, PORT_HANDLE, PORT_REGISTER_STACK_ENTRY*, size_t*)
TP_NOT_IMPLEMENTED(GCWritePortStacked, PORT_HANDLE, PORT_REGISTER_STACK_ENTRY*, size_t*)
TP_NOT_IMPLEMENTED(DSGetBufferChunkData, DS_HANDLE, BUFFER_HANDLE, SINGLE_CHUNK_DATA*, size_t*)
TP_NOT_IMPLEMENTED(IFGetParentTL, IF_HANDLE, TL_HANDLE*)
TP_NOT_IMPLEMENTED(DevGetParentIF, DEV_HANDLE, IF_HANDLE*)
TP_NOT_IMPLEMENTED(DSGetParentDev, DS_HANDLE, DEV_HANDLE*)
