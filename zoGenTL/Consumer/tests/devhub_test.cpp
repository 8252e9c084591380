// producerlink through the device manager's C interface: the kit's producer (its test build) and a producer
// of another vendor on the search path, their devices in the device list, lost and found devices, the
// producer configuration and its file, the firmware package reader and description downloads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "objmodel/objmodel.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kTestProducerFile[] = "zotestproducer.cti";
constexpr const char kOtherKey[] = "P000001(zotestproducer.cti)";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

HOBJ FindBelow(HOBJ list, const std::string& name, int depth = 8) {
  HOBJ child = -1;
  if (depth == 0 || OBJ_GetFirstChild(list, &child) != 0) return -1;
  while (child != -1) {
    char buffer[256] = {};
    if (OBJ_GetName(child, buffer, sizeof buffer) == 0 && name == buffer) return child;
    int type = 0;
    if (OBJ_GetType(child, &type) == 0 && type == 0x20000) {
      const HOBJ found = FindBelow(child, name, depth - 1);
      if (found != -1) return found;
    }
    HOBJ next = -1;
    if (OBJ_GetNextSibling(child, &next) != 0) break;
    child = next;
  }
  return -1;
}

std::string Text(HOBJ h) {
  char buffer[1024] = {};
  return h != -1 && OBJ_GetSFormatted(h, buffer, sizeof buffer, nullptr, 0) == 0 ? buffer : "<failed>";
}

std::string DataDirectory() { return Env("ZOORVANT_DUZUDAV_DATA_DIR"); }

class ProducerLink : public testing::Test {
 protected:
  void SetUp() override {
    const std::string testProducer = Env("ZO_PRODUCERLINK_TEST_PRODUCER");
    const std::string kitDirectory = Env("ZO_PRODUCERLINK_KIT_PRODUCER_DIR");
    ASSERT_TRUE(fs::exists(testProducer)) << testProducer;
    ASSERT_TRUE(fs::exists(kitDirectory + "/camtransport.cti")) << kitDirectory;
    const std::string path = kitDirectory + ":" + fs::path(testProducer).parent_path().string();
    setenv("GENICAM_GENTL64_PATH", path.c_str(), 1);
    setenv("ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS", "simcam", 1);
    setenv("ZO_GENTL_TESTTECH_LAYOUT", "TestIF0:TestDev0,TestDev1", 1);
    setenv("ZO_TEST_PRODUCER_LAYOUT", "PIF0:PDEV0=P000001", 1);
    unsetenv("ZO_TEST_PRODUCER_TLTYPE");
  }
  void TearDown() override {
    if (m_initialised) {
      EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
    }
    std::error_code ignored;
    fs::remove(fs::path(DataDirectory()) / "GenTLProducerConfigurationData.xml", ignored);
  }
  void Init() {
    HDMR hDmr = 0;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
    m_initialised = true;
  }
  void Close() {
    ASSERT_EQ(DMR_Close(), DMR_NO_ERROR);
    m_initialised = false;
  }
  static HDEV Device(const std::string& serial) {
    HDEV hDev = -1;
    return DMR_GetDevice(&hDev, dmdsmSerial, serial.c_str(), 0, '\x01') == DMR_NO_ERROR ? hDev : -1;
  }
  static std::string Property(HDEV hDev, const char* name) { return Text(FindBelow(hDev, name, 1)); }
  static void Update() { ASSERT_EQ(DMR_UpdateDeviceList(0, 0), DMR_NO_ERROR); }
  // The producerlink list "ProducersConfiguration" of the library-wide features.
  static HOBJ Configuration(const char* name) {
    const HOBJ configuration = FindBelow(0, "ProducersConfiguration", 12);
    return configuration == -1 ? -1 : FindBelow(configuration, name, 4);
  }
  static int Execute(HOBJ method, const std::string& parameters) {
    int result = -1;
    EXPECT_EQ(OBJ_Execute(method, parameters.c_str(), ";", &result), 0);
    return result;
  }

  bool m_initialised = false;
};

TEST_F(ProducerLink, ListsTheDevicesOfTheKitsProducerAndOfAnotherVendorsProducer) {
  Init();
  unsigned count = 0;
  ASSERT_EQ(DMR_GetDeviceCount(&count), DMR_NO_ERROR);
  EXPECT_EQ(count, 3u);
  const HDEV own = Device("TC-TestDev0");
  ASSERT_NE(own, -1);
  EXPECT_EQ(Property(own, "DriverLib"), "producerlink");
  EXPECT_EQ(Property(own, "State"), "Present");
  EXPECT_EQ(Property(own, "Family"), "GigEVisionDevice");
  const HDEV other = Device(kOtherKey);
  ASSERT_NE(other, -1) << "another vendor's device is keyed with its producer's file name";
  EXPECT_EQ(Property(other, "Product"), "TestModel");
  EXPECT_EQ(Property(other, "Manufacturer"), "TestVendor");
  EXPECT_EQ(Property(other, "State"), "Present");
  EXPECT_EQ(Property(other, "DeviceIPAddress"), "Unavailable");
  EXPECT_EQ(Property(other, "GrantedAccess"), "Unknown") << "the enumeration probe closes what it opened";
  EXPECT_EQ(Property(other, "DesiredAccess"), "Control");
}

// The lists below "Producers" (one per producer besides camtransport.cti) whose documentation names fileName.
int ProducerListsNaming(const std::string& fileName) {
  const HOBJ producers = FindBelow(0, "Producers", 12);
  if (producers == -1) return 0;
  int count = 0;
  HOBJ child = -1;
  for (int r = OBJ_GetFirstChild(producers, &child); r == 0 && child != -1;
       r = OBJ_GetNextSibling(child, &child)) {
    char doc[1024] = {};
    if (OBJ_GetDocString(child, doc, sizeof doc) == 0 &&
        std::string(doc).find("'" + fileName + "'") != std::string::npos)
      ++count;
  }
  return count;
}

// The kit's PCIe producer is found beside producerlink with no search path entry for it, and is loaded
// once when the search path names its folder too.
TEST_F(ProducerLink, TheKitsPCIeProducerIsLoadedOnceWithOrWithoutThePathNamingIt) {
  const fs::path outDirectory = fs::canonical("/proc/self/exe").parent_path();
  if (!fs::exists(outDirectory / "pcietransport.cti")) GTEST_SKIP() << "no pcietransport.cti in this build";
  const std::string path = Env("GENICAM_GENTL64_PATH");
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "the path names the kit's folder" : "the path does not name it");
    if (named) setenv("GENICAM_GENTL64_PATH", (path + ":" + outDirectory.string()).c_str(), 1);
    Init();
    EXPECT_EQ(ProducerListsNaming("pcietransport.cti"), 1);
    Close();
  }
  setenv("GENICAM_GENTL64_PATH", path.c_str(), 1);
}

TEST_F(ProducerLink, ControlCharactersOfAProducersTextsAreShownEscaped) {
  setenv("ZO_TEST_PRODUCER_FAULTS", "control=1", 1);
  Init();
  unsetenv("ZO_TEST_PRODUCER_FAULTS");
  const HDEV other = Device(kOtherKey);
  ASSERT_NE(other, -1);
  EXPECT_EQ(Property(other, "Product"), "TestModel\\x1B[2J\\x0D\\x0AInjected\\x07\\x7F");
  EXPECT_EQ(Property(other, "Manufacturer"), "TestVendor\\x1B[2J\\x0D\\x0AInjected\\x07\\x7F");
  Update();
  EXPECT_EQ(Property(other, "State"), "Present") << "the entry is found again under its key";
}

// The object model's list ids run short while the device list is built: the kit's producer's devices come
// first, another producer's excess stays out, DMR_Init succeeds and the application can still make lists.
TEST_F(ProducerLink, DevicesBeyondTheObjectModelsRoomAreLeftOutCleanly) {
  std::vector<HOBJ> filler;
  for (;;) {
    HOBJ h = -1;
    if (zoPropListCreate(&h, "Filler", 0, cfReadAccess | cfWriteAccess, 0) != 0) break;
    filler.push_back(h);
  }
  ASSERT_GT(filler.size(), 3000u);
  // Room for the libraries' own lists, the reserve producerlink keeps and a few hundred entries.
  for (size_t i = 0; i < 2500; ++i) {
    zoPropListDelete(filler.back(), 1);
    filler.pop_back();
  }
  setenv("ZO_TEST_PRODUCER_FAULTS", "generated=1000", 1);
  Init();
  unsetenv("ZO_TEST_PRODUCER_FAULTS");
  unsigned count = 0;
  EXPECT_EQ(DMR_GetDeviceCount(&count), DMR_NO_ERROR);
  EXPECT_LT(count, 1003u) << "not every device of the other producer fits";
  EXPECT_NE(Device("TC-TestDev0"), -1) << "the kit's producer's devices come first";
  EXPECT_NE(Device("TC-TestDev1"), -1);
  HOBJ more = -1;
  EXPECT_EQ(zoPropListCreate(&more, "More", 0, cfReadAccess | cfWriteAccess, 0), 0) << "room is left";
  zoPropListDelete(more, 1);
  Update();
  Close();
  for (HOBJ h : filler) zoPropListDelete(h, 1);
}

TEST_F(ProducerLink, AVanishedDeviceIsMarkedLostAndComesBackUnderTheSameKey) {
  Init();
  const HDEV before = Device(kOtherKey);
  ASSERT_NE(before, -1);
  setenv("ZO_TEST_PRODUCER_LAYOUT", "PIF0:", 1);
  Update();
  EXPECT_EQ(Property(before, "State"), "Absent");
  setenv("ZO_TEST_PRODUCER_LAYOUT", "PIF0:PDEV0=P000001", 1);
  Update();
  EXPECT_EQ(Device(kOtherKey), before);
  EXPECT_EQ(Property(before, "State"), "Present");
  unsigned count = 0;
  ASSERT_EQ(DMR_GetDeviceCount(&count), DMR_NO_ERROR);
  EXPECT_EQ(count, 3u) << "the entry came back, no second one was made";
}

TEST_F(ProducerLink, AVanishedInterfaceIsClosedAndOpensAgainWhenItReturns) {
  Init();
  void* producer = dlopen(Env("ZO_PRODUCERLINK_TEST_PRODUCER").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(producer, nullptr) << "producerlink has loaded the test producer";
  auto closes = reinterpret_cast<int (*)()>(dlsym(producer, "ZoTestProducerInterfaceCloseCount"));
  ASSERT_NE(closes, nullptr);
  const int before = closes();
  setenv("ZO_TEST_PRODUCER_LAYOUT", "PIF1:PDEV1=P000002", 1);
  Update();
  EXPECT_EQ(closes(), before + 1);
  EXPECT_EQ(Property(Device(kOtherKey), "State"), "Absent");
  EXPECT_EQ(Property(Device("P000002(zotestproducer.cti)"), "State"), "Present");
  setenv("ZO_TEST_PRODUCER_LAYOUT", "PIF0:PDEV0=P000001;PIF1:PDEV1=P000002", 1);
  Update();
  EXPECT_EQ(Property(Device(kOtherKey), "State"), "Present");
  dlclose(producer);
}

TEST_F(ProducerLink, ConfigurationSwitchesProducersAndInterfacesOffAndSurvivesInItsFile) {
  Init();
  const HOBJ create = Configuration("CreateProducerConfigurationEntry@is");
  ASSERT_NE(create, -1);
  EXPECT_EQ(Execute(create, kTestProducerFile), 0);
  EXPECT_EQ(Execute(create, kTestProducerFile), -2024) << "an entry exists once";
  Update();
  EXPECT_EQ(Property(Device(kOtherKey), "State"), "Absent") << "a new entry starts with EnumerationEnable Off";
  EXPECT_EQ(Property(Device("TC-TestDev0"), "State"), "Present");
  Close();

  const fs::path file = fs::path(DataDirectory()) / "GenTLProducerConfigurationData.xml";
  ASSERT_TRUE(fs::exists(file));
  std::stringstream content;
  content << std::ifstream(file).rdbuf();
  EXPECT_NE(content.str().find(kTestProducerFile), std::string::npos);

  Init();
  EXPECT_EQ(Device(kOtherKey), -1) << "the stored switch keeps the producer out";
  const HOBJ entry = Configuration(kTestProducerFile);
  ASSERT_NE(entry, -1);
  const HOBJ enable = FindBelow(entry, "EnumerationEnable", 1);
  EXPECT_EQ(Text(enable), "Off") << "restored with its dictionary";
  ASSERT_EQ(OBJ_SetI(enable, 1, 0), 0);
  Update();
  EXPECT_EQ(Property(Device(kOtherKey), "State"), "Present");

  const HOBJ remove = Configuration("DeleteProducerConfigurationEntry@is");
  ASSERT_NE(remove, -1);
  EXPECT_EQ(Execute(remove, kTestProducerFile), 0);
  EXPECT_NE(Execute(remove, kTestProducerFile), 0) << "nothing left to delete";
  Update();
  EXPECT_EQ(Property(Device(kOtherKey), "State"), "Present") << "a producer of another transport type without an entry";

  const HOBJ createInterface = Configuration("CreateProducerInterfaceConfigurationEntry@iss");
  ASSERT_NE(createInterface, -1);
  EXPECT_EQ(Execute(createInterface, std::string(kTestProducerFile) + ";PIF0"), 0);
  Update();
  EXPECT_EQ(Property(Device(kOtherKey), "State"), "Absent") << "a new interface entry is ForceIgnore";
  const HOBJ master = Configuration("MasterEnumerationBehaviour");
  ASSERT_EQ(OBJ_SetS(master, "ForceEnumerate", 0), 0);
  Update();
  EXPECT_EQ(Property(Device(kOtherKey), "State"), "Present");
  ASSERT_EQ(OBJ_SetS(master, "ForceIgnore", 0), 0);
  Update();
  EXPECT_EQ(Property(Device("TC-TestDev0"), "State"), "Present")
      << "no producer enumerates: nothing counts as lost in a pass without interfaces";
}

TEST_F(ProducerLink, AnUnchangedConfigurationWritesNoFile) {
  Init();
  Close();
  EXPECT_FALSE(fs::exists(fs::path(DataDirectory()) / "GenTLProducerConfigurationData.xml"));
}

TEST_F(ProducerLink, AMalformedConfigurationFileIsSetAsideAndDevicesAreStillListed) {
  const fs::path file = fs::path(DataDirectory()) / "GenTLProducerConfigurationData.xml";
  std::ofstream(file) << "<PropList name=\"ConfigurationData\"><Property name=";
  Init();
  EXPECT_NE(Device(kOtherKey), -1);
  EXPECT_TRUE(fs::exists(file.string() + ".bad"));
  EXPECT_NE(Configuration("ConfigurationData"), -1) << "an empty configuration takes its place";
  std::error_code ignored;
  fs::remove(file.string() + ".bad", ignored);
}

// Well-formed files the object model refuses to take as the configuration: set aside as an unreadable one is.
TEST_F(ProducerLink, AWellFormedConfigurationFileThatCannotBeImportedIsSetAsideAndDevicesAreStillListed) {
  const fs::path file = fs::path(DataDirectory()) / "GenTLProducerConfigurationData.xml";
  for (const char* content :
       {"<?xml version=\"1.0\"?>\n<PropList name=\"Other\" flags=\"3\"/>\n",
        "<?xml version=\"1.0\"?>\n<PropList name=\"ConfigurationData\" flags=\"3\"><Property name=\"x\" type=\"77\" "
        "flags=\"3\"><Value>1</Value></Property></PropList>\n",
        "<?xml version=\"1.0\"?>\n<PropList name=\"ConfigurationData\" flags=\"3\"><PropList name=\"a.cti\" "
        "flags=\"3\"><Property name=\"EnumerationEnable\" type=\"1\" flags=\"3\"><Value>zz</Value></Property>"
        "</PropList></PropList>\n",
        "<?xml version=\"1.0\"?>\n<Unrelated/>\n"}) {
    SCOPED_TRACE(content);
    std::ofstream(file) << content;
    Init();
    EXPECT_NE(Device(kOtherKey), -1);
    EXPECT_NE(Device("TC-TestDev0"), -1);
    EXPECT_NE(Configuration("ConfigurationData"), -1);
    Close();
    std::error_code ignored;
    fs::remove(file.string() + ".bad", ignored);
    fs::remove(file, ignored);
  }
}

TEST_F(ProducerLink, AnotherVendorsGigEVisionProducerIsLeftOutUntilSwitchedOn) {
  setenv("ZO_TEST_PRODUCER_TLTYPE", "GEV", 1);
  Init();
  EXPECT_EQ(Device(kOtherKey), -1);
  const HOBJ entry = Configuration(kTestProducerFile);
  ASSERT_NE(entry, -1) << "an entry is made for the user to switch it on";
  EXPECT_EQ(Text(FindBelow(entry, "EnumerationEnable", 1)), "Off");
  ASSERT_EQ(OBJ_SetI(FindBelow(entry, "EnumerationEnable", 1), 1, 0), 0);
  Update();
  EXPECT_NE(Device(kOtherKey), -1);
}

TEST_F(ProducerLink, TheFirmwarePackageReaderChoosesByProductAndRevision) {
  const fs::path work = fs::path(DataDirectory()) / "package";
  fs::create_directories(work);
  std::ofstream(work / "packageDescription.xml")
      << "<?xml version=\"1.0\"?>\n<PackageDescription Version=\"1.0\">\n"
         " <File Name=\"old.fw\" Type=\"Firmware\" Description=\"old\" Version=\"1.2.0.0\">\n"
         "  <SuitableProductKey Name=\"DQ-J*\" RevisionMin=\"1.0\" RevisionMax=\"1.9\"/>\n </File>\n"
         " <File Name=\"new.fw\" Type=\"Firmware\" Description=\"new\" Version=\"1.10.0.0\">\n"
         "  <SuitableProductKey Name=\"DQ-J*\" RevisionMin=\"1.0\" RevisionMax=\"1.9\"/>\n </File>\n"
         " <File Name=\"other.fw\" Type=\"Firmware\" Description=\"other\" Version=\"2.0.0.0\">\n"
         "  <SuitableProductKey Name=\"DQ-K?\" RevisionMin=\"1.0\" RevisionMax=\"2.0\"/>\n </File>\n"
         "</PackageDescription>\n";
  std::ofstream(work / "old.fw") << "old";
  std::ofstream(work / "new.fw") << "new";
  const std::string command = "cd '" + work.string() + "' && zip -q package.zou packageDescription.xml old.fw new.fw";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Init();
  const HOBJ reader = FindBelow(0, "ZOUDescriptionInfoReader", 12);
  ASSERT_NE(reader, -1);
  ASSERT_EQ(OBJ_SetS(FindBelow(reader, "ZOUFilePath", 1), (work / "package.zou").c_str(), 0), 0);
  ASSERT_EQ(OBJ_SetS(FindBelow(reader, "ProductName", 1), "DQ-J100", 0), 0);
  ASSERT_EQ(OBJ_SetS(FindBelow(reader, "ProductHWRevision", 1), "1.0", 0), 0);
  const HOBJ get = FindBelow(reader, "GetInfoFromZOUFile@i", 1);
  int result = -1;
  ASSERT_EQ(OBJ_Execute(get, "", ";", &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Text(FindBelow(reader, "CompatibleFirmwareFile", 1)), "new.fw") << "1.10 is newer than 1.2";
  EXPECT_EQ(Text(FindBelow(reader, "CompatibleFirmwareVersion", 1)), "1.10.0.0");
  EXPECT_EQ(Text(FindBelow(reader, "ZOUFileVersion", 1)), "2.0.0");
  ASSERT_EQ(OBJ_SetS(FindBelow(reader, "ProductHWRevision", 1), "2.0", 0), 0);
  ASSERT_EQ(OBJ_Execute(get, "", ";", &result), 0);
  EXPECT_EQ(result, -2122);
  EXPECT_EQ(Text(FindBelow(reader, "CompatibleFirmwareFile", 1)), "not found");
}

TEST_F(ProducerLink, ADescriptionInDeviceMemoryIsListedAndDownloadsWholeIntoTheCache) {
  Init();
  const HDEV device = Device(kOtherKey);
  ASSERT_NE(device, -1);
  const HOBJ location = FindBelow(device, "XMLLocation0", 3);
  ASSERT_NE(location, -1) << "the URL of the device's port is listed";
  EXPECT_EQ(Property(device, "DescriptionToUse"), "XMLLocation0");
  EXPECT_EQ(Text(FindBelow(location, "FileName", 1)), "TestProducerDevice.xml");
  const fs::path destination = fs::path(DataDirectory()) / "download";
  ASSERT_EQ(OBJ_SetS(FindBelow(location, "DestinationDirectory", 1), destination.c_str(), 0), 0);
  int result = -1;
  ASSERT_EQ(OBJ_Execute(FindBelow(location, "Download@i", 1), "", ";", &result), 0);
  EXPECT_EQ(result, 0);
  std::stringstream downloaded;
  downloaded << std::ifstream(destination / "TestProducerDevice.xml", std::ios::binary).rdbuf();
  EXPECT_EQ(downloaded.str().rfind("<?xml", 0), 0u);
  EXPECT_NE(downloaded.str().find("</RegisterDescription>\n"), std::string::npos) << "no byte is cut off";
  const fs::path cached = fs::path(DataDirectory()) / "GenICam" / "TestProducerDevice.xml";
  ASSERT_TRUE(fs::exists(cached));
  EXPECT_EQ(fs::file_size(cached), downloaded.str().size()) << "the cache keeps the bytes that are hashed";
}

}  // namespace
