// The GenTL function object's fixture: the kit's test producer, a real enumeration, a driver object.
#include "gentl_func_fixture.h"

#include <stdlib.h>

#include <fstream>

#include "driver_framework/device_entry.h"
#include "driver_framework/device_enumerator.h"
#include "genicam/genicam_adapter.h"
#include "list_utils.h"
#include "proc_head_torvik.h"
#include "support/access_layer.h"

namespace gentlfunctest {

namespace fs = std::filesystem;
using namespace platform::genapi;

// Sets up the world the acquisition tests run in and offers them short calls to drive it. SetUp()
// prepares a private directory, the environment, the property lists and the log; Open() then
// enumerates the test device, writes the options into its entry and builds the driver on top of
// it. The driver's constructor creates the function object and starts the worker thread, after
// which Request() and WaitResult() move requests through it. TearDown() takes everything down in
// the opposite order, because the driver uses the entry and the enumerator uses the lists and the
// log.
const char* FixtureDescription() {
  // Width, Height and PayloadSize are backed by device registers. The pixel format, the
  // acquisition mode and the two commands only change integers within the node map, which lets a
  // test read back whether a command ran.
  return R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="TestCam" VendorName="Corvel" StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="0B1D4E72-5A3C-4F86-9E21-7C4A8D2B6F13" VersionGuid="9F3A2C61-7E4B-4D58-B1A6-3E8C5D7F2A95" xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard">
    <pFeature>Width</pFeature><pFeature>Height</pFeature><pFeature>PixelFormat</pFeature><pFeature>PayloadSize</pFeature>
    <pFeature>AcquisitionMode</pFeature><pFeature>AcquisitionFrameCount</pFeature>
    <pFeature>AcquisitionStart</pFeature><pFeature>AcquisitionStop</pFeature>
  </Category>
  <Integer Name="Width" NameSpace="Standard"><pValue>WidthReg</pValue><Min>1</Min><Max>4096</Max></Integer>
  <IntReg Name="WidthReg"><Address>0x4</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Integer Name="Height" NameSpace="Standard"><pValue>HeightReg</pValue><Min>1</Min><Max>4096</Max></Integer>
  <IntReg Name="HeightReg"><Address>0x8</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Integer Name="PayloadSize" NameSpace="Standard"><pValue>PayloadSizeReg</pValue></Integer>
  <IntReg Name="PayloadSizeReg"><Address>0x1C</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Enumeration Name="PixelFormat" NameSpace="Standard">
    <EnumEntry Name="Mono8" NameSpace="Standard"><Value>0x01080001</Value></EnumEntry>
    <EnumEntry Name="BayerRG8" NameSpace="Standard"><Value>1</Value></EnumEntry>
    <EnumEntry Name="Mono16" NameSpace="Standard"><Value>0x01080001</Value></EnumEntry>
    <EnumEntry Name="VendorPacked" NameSpace="Custom"><Value>0x80000001</Value></EnumEntry>
    <pValue>PixelFormatValue</pValue>
  </Enumeration>
  <Integer Name="PixelFormatValue"><Value>0x01080001</Value></Integer>
  <Enumeration Name="AcquisitionMode" NameSpace="Standard">
    <EnumEntry Name="Continuous" NameSpace="Standard"><Value>0</Value></EnumEntry>
    <EnumEntry Name="SingleFrame" NameSpace="Standard"><Value>1</Value></EnumEntry>
    <EnumEntry Name="MultiFrame" NameSpace="Standard"><Value>2</Value></EnumEntry>
    <pValue>AcquisitionModeValue</pValue>
  </Enumeration>
  <Integer Name="AcquisitionModeValue"><Value>0</Value></Integer>
  <Integer Name="AcquisitionFrameCount" NameSpace="Standard"><Value>3</Value><Min>0</Min><Max>1000</Max></Integer>
  <Command Name="AcquisitionStart" NameSpace="Standard"><pValue>AcquisitionStartValue</pValue><CommandValue>1</CommandValue></Command>
  <Integer Name="AcquisitionStartValue"><Value>0</Value></Integer>
  <Command Name="AcquisitionStop" NameSpace="Standard"><pValue>AcquisitionStopValue</pValue><CommandValue>1</CommandValue></Command>
  <Integer Name="AcquisitionStopValue"><Value>0</Value></Integer>
  <Port Name="EventPort9000"><EventID>9000</EventID></Port>
  <IntReg Name="EventData0"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>EventPort9000</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>
)";
}

// -- the layout ---------------------------------------------------------------------------------

TestGenTLFunc::TestGenTLFunc(zo::CDriver* driver) : CGenTLFunc(driver) { InitStreams(); }

// The threads call this class's hooks: they end before its part goes.
TestGenTLFunc::~TestGenTLFunc() {
  // Close() comes before the join, so that no thread can start the probe after it was looked at.
  Close();
  // A std::thread that is still joinable when destroyed ends the process.
  if (m_probe.joinable()) m_probe.join();
}

// Finds out whether the caller holds the request lock: a second thread tries to take it while this
// call is still running.
void TestGenTLFunc::AbortPendingWaits() {
  ++m_aborts;
  // The probe runs once per object. Assigning to a thread that is still joinable would end the
  // process.
  if (!m_probeLockOnAbort.load() || m_probe.joinable()) return;
  m_probe = std::thread([this] {
    zo::CCriticalSectionLocker lock(GetRequestLock());
    m_lockTaken.store(true);
  });
  // If the caller holds the lock, the probe cannot get it before this call returns, so the wait
  // runs out after 10 s and stores false.
  m_lockFreeDuringAbort.store(GenTLFuncTest::WaitUntil([this] { return m_lockTaken.load(); }, 10000));
}

// The layout reads the device's geometry for every request, so a changed Width reaches the next one.
int TestGenTLFunc::Execute(zo::CProcHead* request) {
  // The geometry has to be in the request's data before ProcessRequest() gets it.
  PrepareRequestData(request);
  ProcessRequest(dynamic_cast<CGenICamDeviceData*>(GetData(request->GetNumber())), request);
  return 0;
}

void TestGenTLFunc::PrepareRequestData(zo::CProcHead* request) {
  auto* data = dynamic_cast<CGenICamDeviceData*>(GetData(request->GetNumber()));
  if (!data) return;
  data->m_pixelFormat = 1;  // Mono8
  data->m_width = int32_t(IntFeature("Width"));
  data->m_height = int32_t(IntFeature("Height"));
}

// Read from the device for each call and the same for every stream; -1 if the node is missing.
int64_t TestGenTLFunc::GetPayloadSize(int) { return IntFeature("PayloadSize"); }

void TestGenTLFunc::SetFeature(const std::string& name, const std::string& value) {
  CValuePtr node = GetRemoteDeviceAdapter()->nodeMap()._GetNode(name);
  // A failed assertion leaves only this function. The calling test goes on, but is marked as
  // failed.
  ASSERT_TRUE(node) << name;
  // Text serves every kind of node: "640" for an integer, "MultiFrame" for an enumeration.
  node->FromString(value);
}

// Answers -1 for a node that is missing or not an integer, so a test comparing with 0 or 1 notices
// it.
int64_t TestGenTLFunc::IntFeature(const std::string& name) {
  CIntegerPtr node = GetRemoteDeviceAdapter()->nodeMap()._GetNode(name);
  return node ? node->GetValue() : -1;
}

TestDriver::TestDriver(zo::DeviceTorvik& device) : CDriver(&device) {
  m_func = new TestGenTLFunc(this);
  CreateProcessingChain(m_func, 0);
  CreateDefRequest();
  CreateImagingSubsystemLists(4, -1);
  CreateSetting("Base", "");
  UpdateRequestArray();
  // The thread starts only after the chain, the requests and the setting have been made, so it
  // does not meet a half-built driver.
  StartWorkerThread();
  RegisterSystemSettingsHandler();
}

// Called here and not left to the base class, so that virtual calls made meanwhile still reach
// this class's overrides.
TestDriver::~TestDriver() { Shutdown(); }

zo::CProcHead* TestDriver::CreateProcHead(HOBJ requestList) {
  return new zo::ProcHeadTorvikRemoteDriver(requestList, this);
}

// -- the fixture --------------------------------------------------------------------------------

void GenTLFuncTest::SetUp() {
  const char* kit = std::getenv("ZO_PRODUCERLINK_KIT_PRODUCER_DIR");
  // A fatal failure in SetUp() skips the test body, but TearDown() still runs.
  ASSERT_NE(kit, nullptr) << "ZO_PRODUCERLINK_KIT_PRODUCER_DIR names the test build of camtransport.cti";
  ASSERT_TRUE(fs::exists(fs::path(kit) / "camtransport.cti")) << kit;
  std::string pattern = (fs::temp_directory_path() / "zo-gentlfunc-XXXXXX").string();
  // mkdtemp() replaces the X characters in place, so it needs a writable buffer, and the path is
  // valid only after the call.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  m_root = pattern;
  fs::create_directories(m_root / "Logs");
  fs::create_directories(m_root / "ipc");
  ::setenv("ZOORVANT_DUZUDAV_DATA_DIR", m_root.c_str(), 1);
  ::setenv("ZO_PLATFORM_IPC_DIR", (m_root / "ipc").c_str(), 1);
  ::setenv("GENICAM_GENTL64_PATH", kit, 1);
  ASSERT_EQ(zoPropListCreate(&m_devices, "Devices", 0, cfReadAccess | cfWriteAccess, 0), 0);
  ASSERT_EQ(zoPropListCreate(&m_custom, "Custom", 0, cfReadAccess | cfWriteAccess, 0), 0);
  zo::SetLibWideCustomFeatureList(m_custom);
  m_log = std::make_unique<zo::LogMsgWriter>("producerlink", "zoDebugFlags.zod");
}

void GenTLFuncTest::TearDown() {
  m_driver.reset();
  m_enumerator.reset();
  // The library lets go of the custom list before the list is deleted, so it is not left with a
  // dead handle.
  zo::SetLibWideCustomFeatureList(-1);
  zoPropListDelete(m_custom, 1);
  zoPropListDelete(m_devices, 1);
  ::unsetenv("ZO_GENTL_TESTTECH_LAYOUT");
  std::error_code ignored;
  // The overload with an error code does not throw, so a leftover file does not fail the test.
  fs::remove_all(m_root, ignored);
}

// Meant for one call per test: a second one would replace the enumerator while the first driver
// still uses an entry from it.
TestDriver& GenTLFuncTest::Open(const DeviceOptions& options) {
  Enumerate(options);
  m_driver = std::make_unique<TestDriver>(*m_entry);
  return *m_driver;
}

zo::DeviceTorvik& GenTLFuncTest::Enumerate(const DeviceOptions& options) {
  ::setenv("ZO_GENTL_TESTTECH_LAYOUT", options.layout.c_str(), 1);
  m_enumerator = std::make_unique<zo::TorvikEnumerator>(m_devices, m_log.get());
  m_enumerator->Init();
  EXPECT_EQ(m_enumerator->RegisterLibWideFeatures(m_log.get()), 0);
  EXPECT_GE(m_enumerator->Enumerate(), 1);
  // Cuts the device name out of the layout: "TestIF0:TestDev0@channels=2" gives
  // "TestDev0@channels=2", then "TestDev0", so "TC-TestDev0" is searched. Without an '@' the whole
  // rest is the name.
  const std::string device = options.layout.substr(options.layout.find(':') + 1);
  const std::string id = device.substr(0, device.find('@'));
  m_entry = dynamic_cast<zo::DeviceTorvik*>(m_enumerator->FindDevice("TC-" + id));
  // Thrown because the function returns a reference, and a fatal assertion needs a function that
  // returns void.
  if (!m_entry) throw std::runtime_error("the test device TC-" + id + " was not enumerated");
  const HOBJ entry = m_entry->entryList();
  if (options.customDescription) {
    const fs::path file = m_root / "fixture_description.xml";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // entry names it.
    std::ofstream(file) << FixtureDescription();
    zo::ComponentRef(zo::SlotOf(entry, zo::dtsCustomDescriptionFileName)).writeS(file.string());
    zo::ComponentRef(zo::SlotOf(entry, zo::dtsDescriptionToUse)).writeI(0);
  }
  zo::ComponentRef(zo::SlotOf(entry, zo::dtsDesiredAccess)).writeI(options.desiredAccess);
  zo::ComponentRef(zo::SlotOf(entry, zo::dtsRegisterErrorEvent)).writeI(options.registerErrorEvent ? 1 : 0);
  return *m_entry;
}

// Checks the condition about every 5 ms, and once more after the last sleep, so a late success
// still counts. The steady clock keeps the bound independent of changes to the system time.
bool GenTLFuncTest::WaitUntil(const std::function<bool()>& condition, int bound_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int GenTLFuncTest::Request(int queue) {
  // The queue setting stays in the request control between calls, so it is written for every
  // request.
  SetRequestQueue(queue);
  return m_driver->ImageRequestSingle(0);
}

int GenTLFuncTest::WaitResult(int* number, int timeout_ms) {
  const int n = m_driver->ImageRequestWaitFor(timeout_ms, 0);
  // The number is handed out even when it is negative, so a caller can see the error code of the
  // wait.
  if (number) *number = n;
  // A value of its own for a wait that brought no request, so that it is not taken for the result
  // of one.
  if (n < 0) return -1000;
  return m_driver->GetRequest(n)->GetLastResult();
}

void GenTLFuncTest::SetRequestQueue(int queue) {
  const HOBJ control = zo::SlotOf(m_driver->GetRequestControlContainer(), 0);
  zo::ComponentRef(zo::SlotOf(control, 3)).writeI(queue);
}

}  // namespace gentlfunctest
