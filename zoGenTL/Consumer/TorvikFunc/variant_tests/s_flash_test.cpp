// The S camera's flash upload through camtransport.cti into sim/gev's S extension: what reaches the
// flash and the URL registers, the refusals before any device access, and a fault in every step
// leaving the camera out of manufacturer mode with its message timeout as before.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gev_torvik_s.h"
#include "torvik_s_flash.h"
#include "variant_fixture.h"

namespace {

using namespace varianttest;
using Fault = sim::gev::TorvikSExtension::Fault;
using Upload = zo::TorvikSFlashUpload;

class SFlash : public testing::Test {
 protected:
  void SetUp() override {
    ZO_REQUIRE_VARIANT_LAB();
    m_camera = std::make_shared<sim::gev::TorvikSExtension>();
    m_device.Open(m_camera);
    ASSERT_FALSE(HasFatalFailure());
    m_timeoutBefore = m_device.MessageTimeout();
  }
  void TearDown() override { m_device.Close(); }

  zo::TorvikSFlashDevice Device() {
    zo::TorvikSFlashDevice d;
    d.producer = m_device.Producer();
    d.device = m_device.Device();
    d.port = m_device.Port();
    d.nodeMap = m_device.NodeMap();
    d.log = m_device.Log();
    d.stopErrorListener = [this] { ++m_listenerStops; };
    d.waitForDeviceReappearance = [this] { return m_device.WaitForReappearance(); };
    return d;
  }
  int Run(const std::string& path, std::string& lastResult, const std::string& host = {}) {
    Upload upload(Device());
    if (!host.empty()) upload.SetDownloadHost(host);
    return upload.Upload(path, lastResult);
  }
  // The camera answers as before: out of manufacturer mode, the old message timeout.
  void ExpectUsable() {
    EXPECT_FALSE(m_camera->InManufacturerMode());
    EXPECT_EQ(m_device.MessageTimeout(), m_timeoutBefore);
  }

  PortDevice m_device;
  std::shared_ptr<sim::gev::TorvikSExtension> m_camera;
  uint32_t m_timeoutBefore = 0;
  int m_listenerStops = 0;
};

TEST_F(SFlash, DescriptionFileIsPaddedVerifiedSavedAndItsUrlsWritten) {
  const std::vector<uint8_t> data = {'<', 'x', 'm', 'l', '>'};
  const std::string path = m_device.WriteFile("camera.XML", data);
  std::string lastResult;
  ASSERT_EQ(Run(path, lastResult), 0) << lastResult;
  EXPECT_EQ(lastResult, "No error");
  EXPECT_EQ(m_camera->Flash(Upload::kDescriptionFlash, 9),
            (std::vector<uint8_t>{'<', 'x', 'm', 'l', '>', 0, 0, 0, 0xFF}));  // 5 bytes written as 8
  EXPECT_EQ(m_camera->ErasedPages(), (std::vector<uint32_t>{0x41280000, 0x412A0000, 0x412C0000}));
  EXPECT_EQ(m_camera->Url(0, true), "Local:camera.XML;41280000;5");
  EXPECT_EQ(m_camera->Url(1, true),
            std::string("http://") + Upload::DefaultDownloadHost() + "/Frame_Grabber/CameraDescriptions/camera.XML");
  EXPECT_EQ(m_camera->DescriptionSaves(), 1u);
  ExpectUsable();
}

// Refused before the camera is touched.
TEST_F(SFlash, RefusesWhatDoesNotFitBeforeAnyDeviceAccess) {
  struct Case {
    std::string name;
    size_t length;
    int code;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"", 0, -2129, "ERROR: No file selected for uploading"},
      {"camera.bin", 8, -2108, "ERROR: Invalid file type selected for uploading"},
      {"empty.zip", 0, -2143, "does not contain any data"},
      {"big.zip", 3 * 0x20000 + 1, -2108, "too large for its flash region"},
      {"big.fpg", 24 * 0x20000 + 4, -2108, "too large for its flash region"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    const std::string path = c.name.empty() ? "" : m_device.WriteFile(c.name, Pattern(c.length, 1));
    std::string lastResult;
    EXPECT_EQ(Run(path, lastResult), c.code);
    EXPECT_NE(lastResult.find(c.text), std::string::npos) << lastResult;
  }
  std::string lastResult;
  EXPECT_EQ(Run((m_device.Directory() / "missing.xml").string(), lastResult), -2129);
  // A download URL longer than its 512-byte register (a long server name).
  EXPECT_EQ(Run(m_device.WriteFile("camera.xml", Pattern(8, 1)), lastResult, std::string(480, 'h')), -2108);
  EXPECT_NE(lastResult.find("does not fit into its register"), std::string::npos) << lastResult;
  EXPECT_TRUE(m_camera->ErasedPages().empty());
  EXPECT_EQ(m_camera->DescriptionSaves(), 0u);
  ExpectUsable();
}

struct FaultCase {
  const char* name;
  Fault fault;
  uint32_t page;
  const char* text;
};

class SFlashFault : public SFlash, public testing::WithParamInterface<FaultCase> {};

// Whatever step fails, the upload reports it and the next upload goes through.
TEST_P(SFlashFault, LeavesTheCameraUsable) {
  const FaultCase& c = GetParam();
  m_camera->Inject(c.fault, c.page);
  const std::vector<uint8_t> data = Pattern(0x30000, 7);
  const std::string path = m_device.WriteFile("camera.zip", data);
  std::string lastResult;
  EXPECT_EQ(Run(path, lastResult), -2122);
  EXPECT_NE(lastResult.find(c.text), std::string::npos) << lastResult;
  if (c.fault != Fault::kLeaveManufacturerMode) ExpectUsable();
  EXPECT_EQ(m_device.MessageTimeout(), m_timeoutBefore);

  ASSERT_EQ(Run(path, lastResult), 0) << lastResult;
  EXPECT_EQ(m_camera->Flash(Upload::kDescriptionFlash, data.size()), data);
  ExpectUsable();
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, SFlashFault,
    testing::Values(FaultCase{"ManufacturerMode", Fault::kEnterManufacturerMode, 0, "switch to manufacturer mode"},
                    FaultCase{"EraseSecondPage", Fault::kErasePage, 1, "erase flash page 1(zero-based)"},
                    FaultCase{"Write", Fault::kFlashWrite, 0, "Failed to upload the file to flash"},
                    FaultCase{"ReadBack", Fault::kFlashRead, 0, "file for verification("},
                    FaultCase{"Verify", Fault::kFlashReadCorrupt, 0, "don't match"},
                    FaultCase{"Url", Fault::kUrlWrite, 0, "Failed to write URL to device"},
                    FaultCase{"Save", Fault::kSave, 0, "Failed to save the changes applied to flash"},
                    FaultCase{"LeaveManufacturerMode", Fault::kLeaveManufacturerMode, 0, "switch off manufacturer mode"}),
    [](const testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

TEST_F(SFlash, FpgaImageNeedsARecentFirmwareAndRestartsTheCamera) {
  const std::vector<uint8_t> image = Pattern(0x50001, 3);
  const std::string path = m_device.WriteFile("camera.fpg", image);
  struct Case {
    const char* version;
    int code;
    const char* text;
  };
  for (const Case& c : {Case{"9000", -2127, "does not support firmware updates"},
                        Case{"010001", -2127, "deprecated firmware update procedure"},
                        Case{"", -2127, "does not support firmware updates"},
                        Case{"12x", -2122, "Failed to convert"}}) {
    SCOPED_TRACE(c.version);
    m_camera->SetFirmwareVersion(c.version);
    m_device.NodeMap()->InvalidateNodes();
    std::string lastResult;
    EXPECT_EQ(Run(path, lastResult), c.code);
    EXPECT_NE(lastResult.find(c.text), std::string::npos) << lastResult;
  }
  EXPECT_TRUE(m_camera->ErasedPages().empty());

  m_camera->SetFirmwareVersion("0x2712");
  m_device.NodeMap()->InvalidateNodes();
  std::string lastResult;
  ASSERT_EQ(Run(path, lastResult), 0) << lastResult;
  EXPECT_EQ(m_camera->ErasedPages().size(), 24u);
  EXPECT_EQ(m_camera->Flash(Upload::kFpgaFlash, image.size()), image);
  EXPECT_EQ(m_camera->FpgaSaves(), 1u);
  EXPECT_EQ(m_listenerStops, 1);
  EXPECT_EQ(m_device.Camera().Restarts(), 1u);
  ExpectUsable();
}

// Another vendor's producer has no vendor functions: nothing is tried.
TEST_F(SFlash, AnotherVendorsProducerIsRefusedAtOnce) {
  const char* other = std::getenv("ZO_TORVIK_VARIANT_OTHER_PRODUCER");
  if (!other) GTEST_SKIP() << "no other producer given";
  zo::GenTLProducerAdapter producer(m_device.Log(), other);
  zo::TorvikSFlashDevice d = Device();
  d.producer = &producer;
  std::string lastResult;
  EXPECT_EQ(Upload(d).Upload(m_device.WriteFile("camera.xml", Pattern(8, 1)), lastResult), -2127);
  EXPECT_NE(lastResult.find("does not support this feature(custom symbol could not be located)"), std::string::npos);
  EXPECT_TRUE(m_camera->ErasedPages().empty());
}

}  // namespace
