// The X camera's file upload and firmware update through the device file stream, over camtransport.cti
// into sim/gev's file access: what is stored, the reset and the camera's return, and a refusal in
// every step leaving the camera ready for the next update with feature polling running again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gev_file_access.h"
#include "gev_torvik_x.h"
#include "torvik_x_upload.h"
#include "variant_fixture.h"

namespace {

using namespace varianttest;
using Fault = sim::gev::TorvikXExtension::Fault;

// Runs zo::TorvikXFirmwareUpload against the simulated camera and checks what its file access
// stored, how often it was reset, and which code and text came back. Upload builds a new uploader
// for each call, with callbacks that record polling and listener activity in the fixture instead
// of controlling a real driver. The fixture's polling state outlives the single call, so
// ExpectPollingRestored can compare it with its starting values. The fault cases run one failing
// update and then a good one on the same open device.
class XUpload : public testing::Test {
 protected:
  void SetUp() override {
    ZO_REQUIRE_VARIANT_LAB();
    m_camera = std::make_shared<sim::gev::TorvikXExtension>();
    m_device.Open(m_camera);
  }
  void TearDown() override { m_device.Close(); }

  // Asks m_device for its node map on each call, so an update after a restart works with the
  // reopened device. The callbacks capture this, so the uploader must not outlive the fixture.
  zo::TorvikXFirmwareUpload Upload() {
    zo::TorvikXUploadDevice d;
    d.nodeMap = m_device.NodeMap();
    d.log = m_device.Log();
    d.pollingInterval = [this] { return m_interval; };
    d.enablePolling = [this](bool on) { m_polling = on; };
    d.setPollingInterval = [this](uint32_t ms) {
      m_interval = ms;
      // Keeps the order of the settings; the first one shows the interval chosen for the transfer,
      // while m_interval shows the last.
      m_intervals.push_back(ms);
    };
    d.stopErrorListener = [this] { ++m_listenerStops; };
    d.waitForDeviceReappearance = [this] { return m_device.WaitForReappearance(); };
    return zo::TorvikXFirmwareUpload(d);
  }
  sim::gev::DeviceExtras& Extras() { return m_device.Camera().Extras(); }
  void ExpectPollingRestored() {
    EXPECT_TRUE(m_polling);
    // 500 is the initial value of m_interval, so the uploader has to put back what pollingInterval
    // returned.
    EXPECT_EQ(m_interval, 500u);
  }

  PortDevice m_device;
  std::shared_ptr<sim::gev::TorvikXExtension> m_camera;
  bool m_polling = true;
  uint32_t m_interval = 500;
  std::vector<uint32_t> m_intervals;
  int m_listenerStops = 0;
};

TEST_F(XUpload, FileUploadStoresTheFileWithoutAReset) {
  const std::vector<uint8_t> data = Pattern(1300, 5);
  std::string lastResult;
  ASSERT_EQ(Upload().UploadFile(m_device.WriteFile("update.bin", data), lastResult), 0) << lastResult;
  EXPECT_EQ(lastResult, "File successfully uploaded to device");
  EXPECT_EQ(Extras().Firmware(), data);
  EXPECT_EQ(Extras().FlashWrites(), 1u);
  EXPECT_EQ(Extras().Resets(), 0u);
  EXPECT_EQ(m_listenerStops, 0);
  EXPECT_EQ(m_intervals.front(), 200u);  // while the transfer runs
  ExpectPollingRestored();
}

// The reset makes the uploader call waitForDeviceReappearance, which reopens the device. A second
// update then proves that the reopened device is usable, and brings the reset count to 2.
TEST_F(XUpload, FirmwareUpdateStoresResetsAndWaitsForTheCamera) {
  const std::vector<uint8_t> image = Pattern(70000, 9);
  std::string lastResult;
  ASSERT_EQ(Upload().UpdateFirmware(image, lastResult), 0) << lastResult;
  EXPECT_EQ(Extras().Firmware(), image);
  EXPECT_EQ(Extras().Resets(), 1u);
  EXPECT_EQ(m_listenerStops, 1);
  ExpectPollingRestored();
  // The camera that came back takes the next update.
  ASSERT_EQ(Upload().UpdateFirmware(Pattern(600, 2), lastResult), 0) << lastResult;
  EXPECT_EQ(Extras().Resets(), 2u);
}

// Two codes are told apart: -2129 when no file can be read, for an empty or missing name, and
// -2143 when there is nothing to transfer, for an empty image or an empty file.
TEST_F(XUpload, RefusesMissingInputBeforeAnyDeviceAccess) {
  std::string lastResult;
  EXPECT_EQ(Upload().UpdateFirmware({}, lastResult), -2143);
  EXPECT_EQ(lastResult, "ERROR: Transfer buffer is empty");
  EXPECT_EQ(Upload().UploadFile("", lastResult), -2129);
  EXPECT_EQ(Upload().UploadFile((m_device.Directory() / "missing.bin").string(), lastResult), -2129);
  EXPECT_EQ(Upload().UploadFile(m_device.WriteFile("empty.bin", {}), lastResult), -2143);
  // Both counters at 0 show that the five refusals came before anything was written to the camera.
  EXPECT_EQ(Extras().FileWrites(), 0u);
  EXPECT_EQ(Extras().FlashWrites(), 0u);
}

struct FaultCase {
  const char* name;
  int fault;  // a TorvikXExtension::Fault, or -1: the flash write fails its verification
  int code;
  const char* text;
};

class XUploadFault : public XUpload, public testing::WithParamInterface<FaultCase> {};

TEST_P(XUploadFault, LeavesTheCameraReadyForTheNextUpdate) {
  const FaultCase& c = GetParam();
  if (c.fault < 0) Extras().SetFailFlashWrite(true);
  else m_camera->Inject(static_cast<Fault>(c.fault));
  std::string lastResult;
  EXPECT_EQ(Upload().UpdateFirmware(Pattern(2000, 4), lastResult), c.code);
  EXPECT_NE(lastResult.find(c.text), std::string::npos) << lastResult;
  EXPECT_EQ(Extras().Resets(), 0u);
  ExpectPollingRestored();
  // The flash failure is a switch that lasts until it is turned off. Injected faults need no such
  // step, as the next update succeeds without one.
  Extras().SetFailFlashWrite(false);

  const std::vector<uint8_t> image = Pattern(3000, 8);
  ASSERT_EQ(Upload().UpdateFirmware(image, lastResult), 0) << lastResult;
  EXPECT_EQ(Extras().Firmware(), image);
  EXPECT_EQ(Extras().Resets(), 1u);
}

// Failures while opening or transferring give -2143; those after the transfer, in the flash write
// or the reset, give -2136.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, XUploadFault,
    testing::Values(FaultCase{"Open", static_cast<int>(Fault::kFileOpen), -2143, "Cannot open file on device"},
                    FaultCase{"Write", static_cast<int>(Fault::kFileWrite), -2143, "Failed to upload file to device"},
                    FaultCase{"FlashWrite", -1, -2136, "Failed to write firmware to non-volatile memory"},
                    FaultCase{"Reset", static_cast<int>(Fault::kReset), -2136, "Failed to reset device"}),
    [](const testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

}  // namespace
