// The URL entries of producer modules, the names their description files are stored under, a module
// description over the test producer of another vendor, and the mandatory-feature report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "genicam/genicam_adapter.h"
#include "gentl_func.h"
#include "gentl_helpers.h"
#include "module_feature_lists.h"
#include "producer_adapter.h"

namespace fs = std::filesystem;

namespace {

// Default-constructible stand-alone parser: the base gets a null pointer because the test only
// hands text to parse() and reads entries() back.
class URLEntries : public zo::GenICamURLParserGenTL {
 public:
  URLEntries() : GenICamURLParserGenTL(nullptr) {}
};

TEST(ModuleDescriptionURL, EntriesCollectWhatEachURLSays) {
  URLEntries parser;
  std::string urls = "Local:Device.xml;10000;2a0?SchemaVersion=1.1.0";
  // The terminator is appended on its own because a string built from a C literal would end at an
  // embedded NUL; parse() takes the NULs as the ends of the individual URLs.
  urls += '\0';
  urls += "http://host/System.zip";
  urls += '\0';
  parser.parse(urls);
  ASSERT_EQ(parser.entries().size(), 2u);
  const zo::GenTLURLEntry& local = parser.entries()[0];
  EXPECT_EQ(local.scheme, zo::kURLLocationLocal);
  EXPECT_EQ(local.fileName, "Device.xml");
  // Address and length are hexadecimal without a prefix in the URL: "10000" is 65536 and "2a0" is
  // 672.
  EXPECT_EQ(local.address, 0x10000u);
  EXPECT_EQ(local.length, 0x2a0u);
  EXPECT_TRUE(local.schemaVersionValid);
  EXPECT_EQ(local.schemaVersionMinor, 1);
  // The URL carries only SchemaVersion, so the file version stays flagged as not valid.
  EXPECT_FALSE(local.fileVersionValid);
  EXPECT_EQ(parser.entries()[1].scheme, zo::kURLLocationHttp);
  EXPECT_EQ(zo::GenTLURLEntry().scheme, zo::kURLLocationNone) << "no location reported yet";
}

// An own module keeps the bare file name, while another vendor's gets the producer's file stem in
// front: "/opt/vendor.cti" and "Device.xml" give "vendor.Device.xml". Both slash and backslash end
// a directory. A name with nothing before its extension takes the module name plus "Module", so
// ".xml" becomes "InterfaceModule..xml", with two dots.
TEST(ModuleDescriptionFileName, NamesLoseTheirDirectoriesAndAnotherVendorsCarryTheProducersName) {
  struct Case {
    const char* url;
    const char* module;
    const char* producer;
    bool own;
    const char* expected;
  } cases[] = {
      {"Device.xml", "Device", "/opt/camtransport.cti", true, "Device.xml"},
      {"../../etc/Device.xml", "Device", "/opt/camtransport.cti", true, "Device.xml"},
      {"Device.xml", "Device", "/opt/vendor.cti", false, "vendor.Device.xml"},
      {"C:\\dir\\System.zip", "System", "vendor.cti", false, "vendor.System.zip"},
      {".xml", "Interface", "/x/vendor.cti", false, "vendor.InterfaceModule..xml"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zo::ModuleDescriptionFileName(c.url, c.module, c.producer, c.own), c.expected) << c.url;
}

// Another vendor's device module: its local description is stored under the producer's name inside the
// GenICam directory; a description without features gives no list and hands nothing out.
TEST(ModuleFeatureLists, ALocalDescriptionIsStoredUnderTheProducersNameAndAFeaturelessOneGivesNoList) {
  const char* producerPath = std::getenv("ZO_PRODUCERLINK_TEST_PRODUCER");
  ASSERT_TRUE(producerPath && fs::exists(producerPath));
  // The process id keeps test processes running at the same time out of each other's directory.
  const fs::path root = fs::temp_directory_path() / ("zo_module_lists_" + std::to_string(getpid()));
  fs::create_directories(root);
  setenv("ZOORVANT_DUZUDAV_DATA_DIR", root.c_str(), 1);
  // The layout names the interface and device opened below, so the IDs have to match.
  setenv("ZO_TEST_PRODUCER_LAYOUT", "PIF0:PDEV0=P1", 1);
  {
    // The adapter lives in its own scope and is destroyed before the stored file is checked and
    // the directory removed.
    zo::GenTLProducerAdapter adapter(nullptr, producerPath);
    bool8_t changed = 0;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    // GenTL opens by ID from the last updated list, so each update precedes its open.
    ASSERT_EQ(adapter.UpdateInterfaceList(&changed, 100), 0);
    ASSERT_EQ(adapter.OpenInterface("PIF0", &iface), 0);
    ASSERT_EQ(adapter.pIFUpdateDeviceList_(iface, &changed, 100), 0);
    ASSERT_EQ(adapter.pIFOpenDevice_(iface, "PDEV0", DEVICE_ACCESS_READONLY, &device), 0);
    PORT_HANDLE port = nullptr;
    ASSERT_EQ(adapter.pDevGetPort_(device, &port), 0);
    std::unique_ptr<zo::GenTLPort> modulePort;
    std::unique_ptr<zo::GenICamAdapterTLI> moduleAdapter;
    EXPECT_EQ(zo::CreateFeaturesFromXML(nullptr, &adapter, port, modulePort, moduleAdapter, -1, "Device", "Device",
                                        0xfffe, -1, 0xfffe),
              -1);
    EXPECT_FALSE(moduleAdapter);
    EXPECT_FALSE(modulePort);
    // Closed in reverse order of opening, the device before the interface it came from.
    adapter.pDevClose_(device);
    adapter.pIFClose_(iface);
  }
  const fs::path stored = root / "GenICam" / "zotestproducer.TestProducerDevice.xml";
  EXPECT_TRUE(fs::exists(stored)) << stored;
  if (fs::exists(stored)) {
    std::ifstream in(stored);
    std::string first;
    std::getline(in, first);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(first.rfind("<?xml", 0), 0u);
  }
  unsetenv("ZOORVANT_DUZUDAV_DATA_DIR");
  std::error_code ignored;
  // The error_code overload does not throw, so a failed cleanup leaves the test result alone.
  fs::remove_all(root, ignored);
}

TEST(MandatoryFeatureReport, NamesEveryFeatureWithItsReasonInMapOrder) {
  std::ostringstream out;
  // An empty map writes nothing, not even the introductory sentence, so the stream is still empty
  // for the next call.
  zo::CGenTLFunc::AppendMandatoryFeatureReport({}, "missing", out);
  EXPECT_EQ(out.str(), "");
  zo::CGenTLFunc::AppendMandatoryFeatureReport({{"Width", "Feature 'Width' is not available"}, {"Height", "gone"}},
                                               "missing", out);
  EXPECT_EQ(out.str(),
            "At least one mandatory feature is missing! This applies to the following feature(s): Height(gone), "
            "Width(Feature 'Width' is not available). ");
}

}  // namespace
