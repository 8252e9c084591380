// producerlink's parts in process: GenTL codes and names, the producer adapter over the test producer,
// its port and URL helpers, the search path and the description cache helpers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device_torvik.h"
#include "genicam/genicam_adapter.h"
#include "genicam/test_description.h"
#include "gentl_errors.h"
#include "gentl_helpers.h"
#include "gentl_value_names.h"
#include "objmodel/objmodel.h"
#include "producer_adapter.h"
#include "producer_call.h"
#include "support/exceptions.h"
#include "support/sha1.h"
#include "torvik_enumerator.h"

namespace {

namespace fs = std::filesystem;

std::string TestProducer() {
  const char* path = std::getenv("ZO_PRODUCERLINK_TEST_PRODUCER");
  return path ? path : "";
}

// The exports of the built library, before any DriverEnum.
TEST(EntryPoints, AnswerTheLibraryParametersAndRefuseBadCalls) {
  const char* out = std::getenv("ZO_TEST_OUTPUT_DIR");
  ASSERT_NE(out, nullptr);
  void* library = dlopen((std::string(out) + "/libproducerlink.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using GetParam = int (*)(HOBJ, int, const UParam*, int, UParam*, int);
  using SetParam = int (*)(HOBJ, int, const UParam*, int);
  auto getParam = reinterpret_cast<GetParam>(dlsym(library, "DriverGetParam"));
  auto setParam = reinterpret_cast<SetParam>(dlsym(library, "DriverSetParam"));
  auto init = reinterpret_cast<int (*)(HOBJ, int*)>(dlsym(library, "DriverInit"));
  auto enumClose = reinterpret_cast<int (*)()>(dlsym(library, "DriverEnumClose"));
  auto close = reinterpret_cast<int (*)(HOBJ)>(dlsym(library, "DriverClose"));
  ASSERT_TRUE(getParam && setParam && init && enumClose && close);
  UParam result{};
  EXPECT_EQ(getParam(-1, 0, nullptr, 0, nullptr, 0), -2108);
  EXPECT_EQ(getParam(-1, 0, nullptr, 0, &result, 1), 0);
  EXPECT_EQ(result.type, ptUInt);
  EXPECT_EQ(result.value.intVal, 1);
  EXPECT_EQ(getParam(-1, 3, nullptr, 0, &result, 1), 0);
  UParam entry{};
  entry.type = ptInt;
  EXPECT_EQ(getParam(-1, 4, &entry, 1, &result, 1), -2108);
  EXPECT_EQ(result.type, ptUInt);
  EXPECT_EQ(result.value.intVal, 0);
  entry.type = ptHandle;
  EXPECT_EQ(getParam(-1, 4, &entry, 1, &result, 1), -2100) << "no enumerator yet";
  EXPECT_EQ(getParam(-1, 2, &entry, 1, &result, 1), -2120);
  EXPECT_EQ(setParam(-1, 2, nullptr, 0), -2112);
  EXPECT_EQ(setParam(-1, 7, &entry, 1), -2120);
  int driver = 0;
  EXPECT_EQ(init(0, nullptr), -2108);
  EXPECT_EQ(init(0, &driver), -2100);
  EXPECT_NE(close(0x7fff0000), 0) << "a handle without a driver object gives a code";
  EXPECT_EQ(enumClose(), 0);
  EXPECT_EQ(enumClose(), 0);
}

TEST(GenTLErrors, BecomeFrameworkCodes) {
  const std::pair<int32_t, int32_t> table[] = {
      {0, 0},          {-1001, -2124}, {-1002, -2104}, {-1003, -2126}, {-1004, -2102}, {-1005, -2140},
      {-1006, -2108},  {-1007, -2108}, {-1008, -2124}, {-1009, -2108}, {-1010, -2136}, {-1011, -2134},
      {-1012, -2135},  {-1013, -2138}, {-1014, -2127}, {-1015, -2112}, {-1016, -2123}, {-1017, -2014},
      {-1018, -2138},  {-1019, -2112}, {-1020, -2147}, {-1021, -2147}, {-1022, -2146}, {-1023, -2124},
      {-1024, -1024},  {-10001, -10001}};
  for (const auto& [genTL, framework] : table) EXPECT_EQ(zo::GCErrorToDriverError(genTL), framework) << genTL;
}

TEST(GenTLErrors, EveryCodeRaisesItsClassAndUnknownCodesKeepTheirNumber) {
  EXPECT_NO_THROW(zo::ThrowTransportLayerException("ok", 0));
  for (int code = -1001; code >= -1024; --code) {
    try {
      zo::ThrowTransportLayerException("failed", code);
      ADD_FAILURE() << code;
    } catch (const zo::ETransportLayer& e) {
      EXPECT_EQ(e.code(), code);
    }
  }
}

TEST(GenTLValueNames, NameStandardAndVendorValuesAndFormatTheRest) {
  EXPECT_STREQ(zo::GCErrorToString(-1012), "GC_ERR_ABORT");
  EXPECT_STREQ(zo::GCErrorToString(-1024), "UNKNOWN OR CUSTOM GC_ERROR(-1024)");
  EXPECT_STREQ(zo::DeviceInfoCmdToString(1003), "UNKNOWN OR CUSTOM DEVICE_INFO_CMD(1003)");
  EXPECT_STREQ(zo::DeviceInfoCmdToString(1043), "DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_NETMASK");
  EXPECT_STREQ(zo::DeviceInfoCmdToString(9), "DEVICE_INFO_TIMESTAMP_FREQUENCY");
  EXPECT_STREQ(zo::BufferInfoCmdToString(31), "BUFFER_INFO_IS_COMPOSITE");
  EXPECT_STREQ(zo::StreamInfoCmdToString(1004), "STREAM_INFO_DO_RESET_STATISTICS");
  EXPECT_STREQ(zo::TLInfoCmdToString(1001), "TL_INFO_PRODUCTION_FEATURES_UNLOCKED");
  EXPECT_STREQ(zo::URLInfoCmdToString(10), "URL_INFO_FILENAME");
  EXPECT_STREQ(zo::InfoDataTypeToString(13), "INFO_DATATYPE_BUFFER");
  EXPECT_STREQ(zo::GenApiAccessModeToString(9), "UNKNOWN/UNSUPPORTED GenApi access mode(0x00000009(9))");
}

TEST(GenTLValueNames, FallbackTextsAreCutToTheirBuffer) {
  char buffer[8];
  EXPECT_EQ(zo::FormatToBuffer(buffer, sizeof buffer, "%s", "0123456789"), 7);
  EXPECT_STREQ(buffer, "0123456");
  EXPECT_EQ(std::string(zo::GenApiAccessModeToString(-2147483647 - 1)).size(), 63u);
}

// A call past its bound is waited for no longer, and what was to follow its return runs when it does return
// (which is how a producer left out for a late device-list update comes back).
TEST(ProducerCall, ALateCallRunsWhatFollowsItsReturnWhenItReturns) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  zo::ProducerCall call([released] {
    released.wait();
    return int32_t{7};
  });
  EXPECT_FALSE(call.WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  auto ran = std::make_shared<std::atomic<bool>>(false);
  call.WhenReturned([ran] { ran->store(true); });
  EXPECT_FALSE(ran->load());
  release.set_value();
  EXPECT_TRUE(call.WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ran->load() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  EXPECT_TRUE(ran->load());
  EXPECT_EQ(call.result(), 7);
  bool now = false;
  call.WhenReturned([&now] { now = true; });
  EXPECT_TRUE(now) << "after the return it runs at once";
}

// SplitString drops the empty parts; this checks the variable and the two separators the consumer uses.
TEST(ProducerSearchPath, ReadsThisBuildsVariableAndSplitsAtBothSeparators) {
  setenv(zo::GenTLProducerPathVariable(), "/opt/a;/opt/b:/opt/c", 1);
  std::vector<std::string> folders;
  EXPECT_EQ(zo::GetGenTLProducerSearchPath(folders), 3u);
  EXPECT_EQ(folders, (std::vector<std::string>{"/opt/a", "/opt/b", "/opt/c"}));
  unsetenv(zo::GenTLProducerPathVariable());
  EXPECT_EQ(zo::GetGenTLProducerSearchPath(folders), 0u);
  EXPECT_TRUE(folders.empty());
}

TEST(ProducerAdapter, RefusesMissingLibrariesAndLibrariesWithoutTheMandatoryFunctions) {
  try {
    zo::GenTLProducerAdapter adapter(nullptr, "/nonexistent/none.cti");
    ADD_FAILURE();
  } catch (const zo::ELibraryNotFound& e) {
    EXPECT_EQ(e.code(), -2125);
    EXPECT_EQ(e.message(), "Dynamic Library /nonexistent/none.cti not found on the system");
  }
  try {
    zo::GenTLProducerAdapter adapter(nullptr, "");
    ADD_FAILURE();
  } catch (const zo::ELibraryNotFound& e) {
    EXPECT_EQ(e.message(), "A library name cannot be empty");
  }
  const std::string objmodel = (fs::path(TestProducer()).parent_path().parent_path() / "libobjmodel.so").string();
  try {
    zo::GenTLProducerAdapter adapter(nullptr, objmodel);
    ADD_FAILURE();
  } catch (const zo::EExportedSymbolNotFound& e) {
    EXPECT_EQ(e.code(), -2109);
    EXPECT_EQ(e.message(), "The symbol GCGetInfo couldn't be found in " + objmodel);
  }
}

class TestProducerAdapter : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(TestProducer()));
    setenv("ZO_TEST_PRODUCER_LAYOUT", "PIF0:PDEV0=P1", 1);
    m_adapter = std::make_unique<zo::GenTLProducerAdapter>(nullptr, TestProducer());
  }
  // Opens PDEV0 and returns its remote port.
  PORT_HANDLE OpenDevice() {
    bool8_t changed = 0;
    EXPECT_EQ(m_adapter->UpdateInterfaceList(&changed, 100), 0);
    EXPECT_EQ(m_adapter->OpenInterface("PIF0", &m_interface), 0);
    EXPECT_EQ(m_adapter->pIFUpdateDeviceList_(m_interface, &changed, 100), 0);
    EXPECT_EQ(m_adapter->pIFOpenDevice_(m_interface, "PDEV0", DEVICE_ACCESS_READONLY, &m_device), 0);
    PORT_HANDLE port = nullptr;
    EXPECT_EQ(m_adapter->pDevGetPort_(m_device, &port), 0);
    return port;
  }
  void TearDown() override {
    if (m_device) m_adapter->pDevClose_(m_device);
    if (m_interface) m_adapter->pIFClose_(m_interface);
  }

  std::unique_ptr<zo::GenTLProducerAdapter> m_adapter;
  IF_HANDLE m_interface = nullptr;
  DEV_HANDLE m_device = nullptr;
};

TEST_F(TestProducerAdapter, KnowsVersionVendorKindAndFileName) {
  EXPECT_EQ(m_adapter->genTLMajor(), 1);
  EXPECT_EQ(m_adapter->genTLMinor(), 4) << "up to the parent functions, no buffer parts";
  EXPECT_TRUE(m_adapter->SupportsGenTLVersion(1, 2));
  EXPECT_FALSE(m_adapter->SupportsGenTLVersion(1, 5));
  EXPECT_EQ(m_adapter->vendorKind(), zo::GenTLProducerAdapter::kVendorKindOther);
  EXPECT_EQ(m_adapter->fileName(), "zotestproducer.cti");
  EXPECT_EQ(zo::FileNameOfPath("C:\\a\\b\\x.cti"), "x.cti");
  EXPECT_EQ(zo::FileNameOfPath("/a/b/"), "b");
  EXPECT_EQ(zo::GetSystemStringInfo(nullptr, m_adapter.get(), TL_INFO_TLTYPE), "Custom");
}

// A value the producer reports as another type (an INT32) is no text, whatever bytes its buffer holds.
TEST_F(TestProducerAdapter, InfoOfAnotherTypeIsNoText) {
  setenv("ZO_TEST_PRODUCER_FAULTS", "texttype=6", 1);
  EXPECT_EQ(zo::GetSystemStringInfo(nullptr, m_adapter.get(), TL_INFO_TLTYPE), "");
  EXPECT_EQ(zo::GetSystemStringInfo(nullptr, m_adapter.get(), TL_INFO_VENDOR), "");
  setenv("ZO_TEST_PRODUCER_FAULTS", "texttype=2", 1);  // INFO_DATATYPE_STRINGLIST
  EXPECT_EQ(zo::GetSystemStringInfo(nullptr, m_adapter.get(), TL_INFO_VENDOR), "TestVendor");
  unsetenv("ZO_TEST_PRODUCER_FAULTS");
  EXPECT_EQ(zo::GetSystemStringInfo(nullptr, m_adapter.get(), TL_INFO_VENDOR), "TestVendor");
}

TEST_F(TestProducerAdapter, PortURLsCarryTheirSchemaVersionAndTheHashKeepsItsZeroBytes) {
  const PORT_HANDLE port = OpenDevice();
  std::string urls;
  ASSERT_EQ(zo::GetPortURL(nullptr, m_adapter.get(), port, urls), 0);
  const std::string expected = "Local:TestProducerDevice.xml;10000;";
  EXPECT_EQ(urls.rfind(expected, 0), 0u) << urls;
  EXPECT_NE(urls.find("?SchemaVersion=1.0.0"), std::string::npos);
  ASSERT_GE(urls.size(), 2u);
  EXPECT_EQ(urls[urls.size() - 1], '\0');
  EXPECT_EQ(urls[urls.size() - 2], '\0');
  const std::string hash = zo::GetPortURLStringInfo(nullptr, m_adapter.get(), port, URL_INFO_FILE_SHA1_HASH, 0, true);
  EXPECT_EQ(hash.size(), 20u);
  EXPECT_EQ(zo::GetPortURLIntInfo(nullptr, m_adapter.get(), port, 0, URL_INFO_FILE_VER_MAJOR), -1) << "no data is silent";
}

TEST_F(TestProducerAdapter, PortRaisesByItsModeAndStaysQuietWhenRaisingIsOff) {
  const PORT_HANDLE handle = OpenDevice();
  zo::GenTLPort port(m_adapter.get(), handle);
  char buffer[5] = {};
  port.Read(buffer, 0x10000, 5);
  EXPECT_EQ(std::string(buffer, 5), "<?xml");
  EXPECT_THROW(port.Read(buffer, 0, 4), zo::ETLInvalidAddress);
  port.setAccessMode(platform::genapi::NA);
  EXPECT_THROW(port.Read(buffer, 0x10000, 4), zo::ETLAccessDenied);
  EXPECT_THROW(port.Write(buffer, 0x10000, 4), zo::ETLAccessDenied);
  port.setRaiseErrors(false);
  EXPECT_NO_THROW(port.Read(buffer, 0x10000, 4));
  port.setAccessMode(platform::genapi::RW);
  EXPECT_NO_THROW(port.Write(buffer, 0x10000, 4));
}

TEST(DescriptionCache, DeviceNamesNeverLeaveTheCacheDirectory) {
  EXPECT_EQ(zo::CacheFileName("../../etc/passwd"), "..@..@etc@passwd");
  EXPECT_EQ(zo::CacheFileName(".."), "");
  EXPECT_EQ(zo::CacheFileName(""), "");
  const fs::path directory = fs::temp_directory_path() / ("producerlink_cache_" + std::to_string(getpid()));
  const std::string data = "0123456789";
  ASSERT_TRUE(zo::WriteDescriptionFileToDisk(directory.string(), "../escape.xml", data.data(), data.size(), nullptr));
  EXPECT_TRUE(fs::exists(directory / "..@escape.xml"));
  EXPECT_FALSE(fs::exists(directory.parent_path() / "escape.xml"));
  EXPECT_FALSE(zo::WriteDescriptionFileToDisk(directory.string(), "..", data.data(), data.size(), nullptr));
  std::vector<uint8_t> read;
  ASSERT_TRUE(zo::ReadDescriptionDataFromFile((directory / "..@escape.xml").string(), read, nullptr));
  EXPECT_EQ(std::string(read.begin(), read.end()), data) << "every byte is stored";
  fs::remove_all(directory);
}

TEST(DescriptionCache, FileNamesAndHashes) {
  bool zip = true;
  EXPECT_FALSE(zo::ValidateFilename("description", zip, nullptr));
  EXPECT_TRUE(zo::ValidateFilename("Device.ZIP", zip, nullptr));
  EXPECT_TRUE(zip);
  EXPECT_TRUE(zo::ValidateFilename("Device.xml", zip, nullptr));
  EXPECT_FALSE(zip);
  zo::SHA1 sha;
  sha.Update("abc", 3);
  sha.Final();
  uint8_t digest[20];
  sha.GetDigest(digest);
  EXPECT_TRUE(zo::MatchesSHA1("abc", 3, digest, 20));
  EXPECT_FALSE(zo::MatchesSHA1("abd", 3, digest, 20));
  EXPECT_FALSE(zo::MatchesSHA1("abc", 3, digest, 21));
  EXPECT_EQ(zo::AppendGenICamFolder("/data/"), "/data/genicam");
  EXPECT_EQ(zo::AppendGenICamFolder("/data"), "/data/genicam");
}

TEST(DeviceFamily, NamesAndProductLines) {
  EXPECT_EQ(zo::DeviceTorvik::GetFamilyName(0, "U3V", "x"), "USB3VisionDevice");
  EXPECT_EQ(zo::DeviceTorvik::GetFamilyName(0x10004, "GEV", "x"), "GigEVisionDevice");
  EXPECT_EQ(zo::DeviceTorvik::GetFamilyName(0x20000, "U3V", "Corvel GmbH"), "KTR DQ");
  EXPECT_EQ(zo::DeviceTorvik::GetFamilyName(0x20000, "U3V", "Ostrand"), "usbcamdrv3");
  EXPECT_EQ(zo::DeviceTorvik::GetProductLineName(0x10003, "KTR DQ-HW12-C", "", "zoTorvik"), "KTR DQ-HW");
  EXPECT_EQ(zo::DeviceTorvik::GetProductLineName(0x10003, "Other", "FW=1.0;XY-123", "zoTorvik"), "KTR DQ-XY");
  EXPECT_EQ(zo::DeviceTorvik::GetProductLineName(0x1000B, "Other", "FW=1.0", "zoTorvik"), "KTR DQ-HK");
  EXPECT_EQ(zo::DeviceTorvik::GetProductLineName(0, "Other", "", "GigEVisionDevice"), "GigEVisionDevice");
}

}  // namespace

// -- helpers of the device enumeration and the device-specific layout

TEST(EnumeratorHelpers, IPAndMACComeFromTheInterfaceFeaturesOfTheSelectedDevice) {
  namespace gapi = platform::genapi;
  // Device i has the address 10.0.0.(10 + i) and the MAC 0x025A4F000100 + i.
  const std::string description = Describe(
      "<pFeature>DeviceEnumeration</pFeature>",
      "<Category Name=\"DeviceEnumeration\"><pFeature>DeviceSelector</pFeature></Category>" +
          IntReg("DeviceSelector", 0) +
          "<IntSwissKnife Name=\"GevDeviceIPAddress\"><pVariable Name=\"S\">DeviceSelector</pVariable>"
          "<Formula>167772170+S</Formula></IntSwissKnife>"
          "<IntSwissKnife Name=\"GevDeviceMACAddress\"><pVariable Name=\"S\">DeviceSelector</pVariable>"
          "<Formula>2586895712512+S</Formula></IntSwissKnife>");
  TestRegisters regs;
  regs.put32(0, 3);
  zo::InterfaceInfo iface;
  std::string ip = "Unavailable";
  uint64_t mac = 0;
  EXPECT_FALSE(zo::TorvikEnumerator::GetIPAndMAC(ip, mac, iface, 1)) << "no interface adapter";
  iface.interfaceAdapter = std::make_unique<zo::GenICamAdapterTLI>(description, false, nullptr);
  iface.interfaceAdapter->nodeMap()._Connect(&regs);
  EXPECT_FALSE(zo::TorvikEnumerator::GetIPAndMAC(ip, mac, iface, 1)) << "no port";
  iface.port = std::make_unique<zo::GenTLPort>(nullptr, nullptr);
  ASSERT_TRUE(zo::TorvikEnumerator::GetIPAndMAC(ip, mac, iface, 2));
  EXPECT_EQ(ip, "10.0.0.12");
  EXPECT_EQ(mac, 0x025A4F000102u);
  EXPECT_EQ(regs.get32(0), 3u) << "the selector is set back";
  // A read-only selector cannot be used; the outputs stay.
  zo::InterfaceInfo readOnly;
  readOnly.interfaceAdapter = std::make_unique<zo::GenICamAdapterTLI>(
      Describe("<pFeature>DeviceSelector</pFeature>", "<Integer Name=\"DeviceSelector\"><Value>0</Value>"
                                                      "<ImposedAccessMode>RO</ImposedAccessMode></Integer>"),
      false, nullptr);
  readOnly.port = std::make_unique<zo::GenTLPort>(nullptr, nullptr);
  ip = "Unavailable";
  EXPECT_FALSE(zo::TorvikEnumerator::GetIPAndMAC(ip, mac, readOnly, 1));
  EXPECT_EQ(ip, "Unavailable");
}

TEST(EnumeratorHelpers, TextsAndWritableFeatures) {
  EXPECT_EQ(zo::GetOwnProducerFileName(), "camtransport.cti");
  EXPECT_EQ(zo::ToUpper("zoTorvik-x 12"), "ZOTORVIK-X 12");
  struct {
    const char* text;
    int base;
    bool ok;
    uint64_t value;
  } cases[] = {{"ff", 16, true, 255}, {"0A", 16, true, 10}, {"12", 10, true, 12}, {"1g", 16, false, 0},
               {"", 16, false, 0},    {"-1", 10, false, 0}, {"ab", 10, false, 0}, {"12345678901234567", 16, false, 0}};
  for (const auto& c : cases) {
    uint64_t value = 0;
    EXPECT_EQ(zo::ParseIntegerText(c.text, c.base, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  TestRegisters regs;
  zo::GenICamAdapterTLI adapter(
      Describe("<pFeature>Width</pFeature><pFeature>Fixed</pFeature>",
               IntReg("Width", 0) + "<Integer Name=\"Fixed\"><Value>4</Value><ImposedAccessMode>RO</ImposedAccessMode>"
                                    "</Integer><FloatReg Name=\"Gain\"><Address>8</Address><Length>4</Length>"
                                    "<AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian"
                                    "</Endianess></FloatReg><Boolean Name=\"Flag\"><pValue>FlagReg</pValue>"
                                    "</Boolean>" + IntReg("FlagReg", 16)),
      false, nullptr);
  adapter.nodeMap()._Connect(&regs);
  namespace gapi = platform::genapi;
  zo::SetIntegerFeatureIfWritable(gapi::CIntegerPtr(adapter.nodeMap()._GetNode("Width")), 640);
  zo::SetIntegerFeatureIfWritable(gapi::CIntegerPtr(adapter.nodeMap()._GetNode("Fixed")), 8);
  zo::SetIntegerFeatureIfWritable(nullptr, 1);
  zo::SetFloatFeatureIfWritable(gapi::CFloatPtr(adapter.nodeMap()._GetNode("Gain")), 2.5);
  zo::SetBooleanFeatureIfWritable(gapi::CBooleanPtr(adapter.nodeMap()._GetNode("Flag")), true);
  EXPECT_EQ(regs.get32(0), 640u);
  EXPECT_EQ(gapi::CIntegerPtr(adapter.nodeMap()._GetNode("Fixed"))->GetValue(), 4);
  float gain = 0;
  std::memcpy(&gain, regs.bytes.data() + 8, 4);
  EXPECT_FLOAT_EQ(gain, 2.5f);
  EXPECT_EQ(regs.get32(16), 1u);
}
