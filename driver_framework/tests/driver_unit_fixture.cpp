// In-process fixture of the driver object: device entry, capturing device function object and driver.
#include "driver_unit_fixture.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "driver_framework/image_layout_2d.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"

namespace zo::unit {

// Runs a driver object inside the test process on a private data directory and device list made by
// SetUp. Open builds a UnitDriver, whose constructor sets up the chain, requests, lists and Base
// setting before the worker thread starts. UnitFuncObj fills the requests and shares its two
// blocking flags with the test under one mutex. TearDown goes backwards: driver, device entry,
// list, then directory.
UnitDevice::UnitDevice(HOBJ deviceList, const std::string& serial)
    : DeviceBase(deviceList, "UnitProduct", "UnitModel", "UnitFamily", "Unit Family", serial, "zo_unit_no_such_library",
                 "1.0", 0x100, 0, dsPresent, 1, "1.00", "unit-" + serial, 4) {}

int UnitFuncObj::Execute(CProcHead* request) {
  CImageLayout2D& layout = request->GetCaptureLayout();
  m_driver->InstallBuffer(&layout, ibpfMono8, 16, 2, 0, kMemoryModeHeap, 0, 0, true);
  request->SetCurrentImageLayout(&layout);
  request->SetRequestResult(rrOK);
  return m_pSucc ? m_pSucc->Execute(request) : 0;
}

// Code 99 parks the calling thread; waiting releases the lock, so WaitUntilBlocked can see the
// flag. Neither flag is ever reset, so after one Unblock later calls return at once.
int UnitFuncObj::DeviceControl(int code, void*, int) {
  if (code != 99) return 0;
  std::unique_lock<std::mutex> guard(m_lock);
  m_blocked = true;
  m_changed.notify_all();
  m_changed.wait(guard, [this] { return m_unblocked; });
  return 0;
}

void UnitFuncObj::Unblock() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_unblocked = true;
  m_changed.notify_all();
}

// Gives up with false after five seconds, so a test fails instead of hanging. The predicate also
// catches a block that happened before this call.
bool UnitFuncObj::WaitUntilBlocked() {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_changed.wait_for(guard, std::chrono::seconds(5), [this] { return m_blocked; });
}

UnitDriver::UnitDriver(DeviceBase& device, UnitOptions options) : CDriver(&device), m_options(std::move(options)) {
  m_device = new UnitFuncObj(this);
  CreateProcessingChain(m_device, 0);
  CreateDefRequest();
  CreateImagingSubsystemLists(4, -1);
  CreateSetting("Base", "");
  UpdateRequestArray();
  if (m_options.startWorker) StartWorkerThread();
  RegisterSystemSettingsHandler();
}

UnitDriver::~UnitDriver() {
  // Must come before the stop: a worker parked in DeviceControl could not finish otherwise.
  m_device->Unblock();
  StopWorkerThread();
}

int UnitDriver::AddCustomFuncObjects(std::vector<FuncObjInsertion>& records) {
  records = std::move(m_options.custom);
  m_options.custom.clear();
  return int(records.size());
}

std::vector<std::string> UnitDriver::ChainNames() const {
  std::vector<std::string> names;
  for (CFuncObj* e = GetDeviceFuncObj(); e; e = e->GetSuccessor()) names.push_back(e->GetName());
  return names;
}

int FlagsOf(HOBJ component) {
  UParam out{};
  EXPECT_EQ(zoCompGetParam(component, cpFlags, nullptr, 0, &out, 1, 0), 0);
  return out.value.intVal;
}

// ---------------------------------------------------------------------------------------------
// DriverUnitTest

void DriverUnitTest::SetUp() {
  // mkdtemp replaces the six X in place, so it needs a writable buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "zo-h13-unit-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  m_root = pattern;
  std::filesystem::create_directories(m_root + "/Logs");
  std::filesystem::create_directories(m_root + "/ipc");
  std::ofstream(m_root + "/Logs/zoDebugFlags.zod")
      << "<?xml version=\"1.0\"?>\n<DebugWriterList>\n  <DebugWriter name=\"unit-UT0001\" flags=\"111110\" "
         "outputmask=\"100\" outputfile=\"STDLOGDIR/unit\" fileFormat=\"text\" />\n</DebugWriterList>\n";
  ::setenv("ZOORVANT_DUZUDAV_DATA_DIR", m_root.c_str(), 1);
  ::setenv("ZO_PLATFORM_IPC_DIR", (m_root + "/ipc").c_str(), 1);
  HOBJ list = -1;
  ASSERT_EQ(zoPropListCreate(&list, "UnitDevices", 0, cfReadAccess | cfWriteAccess, 0), 0);
  m_devices = ComponentRef::RegisterClonedList(ComponentRef(0).contentList(), list, 0xFFFE);
  m_device = std::make_unique<UnitDevice>(m_devices, "UT0001");
}

void DriverUnitTest::TearDown() {
  m_driver.reset();
  m_device.reset();
  // Still -1 if SetUp stopped before the list was registered.
  if (m_devices != -1) ComponentRef(m_devices).deleteListIfValid();
  ::unsetenv("ZOORVANT_DUZUDAV_DATA_DIR");
  std::error_code ignored;
  std::filesystem::remove_all(m_root, ignored);
}

UnitDriver& DriverUnitTest::Open(UnitOptions options) {
  // On a second call the new driver is built before the old one is destroyed, so both briefly
  // share the device entry.
  m_driver = std::make_unique<UnitDriver>(*m_device, std::move(options));
  return *m_driver;
}

// Resolves one name per round and returns -1 at the first one missing. For "System/RequestCount"
// the parts end at 6 and 19; start then becomes 20, past the length of 19, which ends the loop.
HOBJ DriverUnitTest::Find(HOBJ list, const std::string& path) {
  HOBJ current = list;
  size_t start = 0;
  while (current != -1 && start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    HOBJ found = -1;
    if (zoPropListFindComp(&found, current, path.substr(start, end - start).c_str(), 0, 0, 0) != 0) return -1;
    current = found;
    start = end + 1;
  }
  return current;
}

}  // namespace zo::unit
