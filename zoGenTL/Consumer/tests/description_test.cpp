// The description a device entry hands to the driver object: read from device memory, checked against the
// SHA-1 the producer reports, kept in the cache and taken from there while it matches. The enumerator runs
// in process over the test producer, as DriverEnum runs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "device_torvik.h"
#include "driver_framework/device_enumerator.h"
#include "objmodel/objmodel.h"
#include "support/log_writer.h"
#include "torvik_enumerator.h"

namespace {

namespace fs = std::filesystem;

class EntryDescription : public testing::Test {
 protected:
  void SetUp() override {
    const char* producer = std::getenv("ZO_PRODUCERLINK_TEST_PRODUCER");
    ASSERT_NE(producer, nullptr);
    m_data = fs::temp_directory_path() / ("producerlink_description_" + std::to_string(getpid()));
    fs::create_directories(m_data);
    setenv("ZOORVANT_DUZUDAV_DATA_DIR", m_data.c_str(), 1);
    setenv("GENICAM_GENTL64_PATH", fs::path(producer).parent_path().c_str(), 1);
    setenv("ZO_TEST_PRODUCER_LAYOUT", "PIF0:PDEV0=P000001", 1);
    ASSERT_EQ(zoPropListCreate(&m_devices, "Devices", 0, cfReadAccess | cfWriteAccess, 0), 0);
    ASSERT_EQ(zoPropListCreate(&m_custom, "Custom", 0, cfReadAccess | cfWriteAccess, 0), 0);
    zo::SetLibWideCustomFeatureList(m_custom);
    m_log = std::make_unique<zo::LogMsgWriter>("producerlink", "zoDebugFlags.zod");
  }
  void TearDown() override {
    unsetenv("ZO_TEST_PRODUCER_BAD_HASH");
    unsetenv("ZO_TEST_PRODUCER_ACCESS");
    m_enumerator.reset();
    zo::SetLibWideCustomFeatureList(-1);
    zoPropListDelete(m_custom, 1);
    zoPropListDelete(m_devices, 1);
    std::error_code ignored;
    fs::remove_all(m_data, ignored);
  }
  zo::DeviceTorvik& Enumerate() {
    m_enumerator = std::make_unique<zo::TorvikEnumerator>(m_devices, m_log.get());
    m_enumerator->Init();
    EXPECT_EQ(m_enumerator->RegisterLibWideFeatures(m_log.get()), 0);
    EXPECT_EQ(m_enumerator->Enumerate(), 1);
    auto* entry = dynamic_cast<zo::DeviceTorvik*>(m_enumerator->FindDevice("P000001(zotestproducer.cti)"));
    EXPECT_NE(entry, nullptr);
    return *entry;
  }
  fs::path Cached() const { return m_data / "GenICam" / "TestProducerDevice.xml"; }

  fs::path m_data;
  HOBJ m_devices = -1;
  HOBJ m_custom = -1;
  std::unique_ptr<zo::LogMsgWriter> m_log;
  std::unique_ptr<zo::TorvikEnumerator> m_enumerator;
};

TEST_F(EntryDescription, IsReadFromTheDeviceCachedAndTakenFromTheCacheWhileItMatches) {
  zo::DeviceTorvik& entry = Enumerate();
  std::string content;
  bool zip = true;
  ASSERT_TRUE(entry.GetSelectedDeviceDescription(content, zip));
  EXPECT_FALSE(zip);
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.back(), '\0') << "a plain file gains a terminating zero";
  ASSERT_TRUE(fs::exists(Cached()));
  EXPECT_EQ(fs::file_size(Cached()), content.size() - 1);

  // A cached copy with the device's hash is used without reading the device (which now refuses access).
  const std::string original = content.substr(0, content.size() - 1);
  std::string again;
  setenv("ZO_TEST_PRODUCER_ACCESS", "denied", 1);
  EXPECT_TRUE(entry.GetSelectedDeviceDescription(again, zip));
  EXPECT_EQ(again, content);
  std::ofstream(Cached(), std::ios::binary | std::ios::trunc) << "<changed/>";
  EXPECT_FALSE(entry.GetSelectedDeviceDescription(again, zip)) << "a mismatching cache needs the device";
  unsetenv("ZO_TEST_PRODUCER_ACCESS");

  // A cached copy that does not match is replaced by a fresh read.
  ASSERT_TRUE(entry.GetSelectedDeviceDescription(again, zip));
  EXPECT_EQ(again, content);
  std::ifstream cached(Cached(), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(cached)), std::istreambuf_iterator<char>()), original);
}

TEST_F(EntryDescription, AFreshCopyThatDoesNotMatchTheReportedHashIsNotUsed) {
  setenv("ZO_TEST_PRODUCER_BAD_HASH", "1", 1);
  zo::DeviceTorvik& entry = Enumerate();
  std::string content;
  bool zip = false;
  EXPECT_FALSE(entry.GetSelectedDeviceDescription(content, zip));
}

}  // namespace
