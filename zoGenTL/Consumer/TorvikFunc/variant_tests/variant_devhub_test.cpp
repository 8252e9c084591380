// The S and X variants through the device manager's C interface, camtransport.cti and producerlink,
// against sim/gev's Torvik personality with its S or X extension (own network namespace): the
// connector and line I/O, HDR and lookup tables reaching the camera with a request, and the
// FileExchange uploads with a fault that leaves the camera usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "acquisition_test_support.h"
#include "devhub/devhub.h"
#include "gev_file_access.h"
#include "gev_torvik_s.h"
#include "gev_torvik_x.h"

namespace {

using namespace acqtest;

constexpr int kWriteAccessFlag = 0x0002;  // the object model's write access
constexpr uint64_t kSMac = 0x025A4F500123ull;  // the maker's range of the S cameras

std::string Text(HOBJ h) {
  char buffer[1024] = {};
  return h != -1 && OBJ_GetS(h, buffer, sizeof buffer, 0) == 0 ? buffer : "";
}
int Int(HOBJ h, int index = 0) {
  int v = -12345;
  OBJ_GetI(h, &v, index);
  return v;
}
HOBJ Path(HOBJ list, const std::string& path) {
  HOBJ h = -1;
  return OBJ_GetHandle(list, path.c_str(), &h) == 0 ? h : -1;
}

class TorvikVariant : public testing::Test {
 protected:
  void Start(std::shared_ptr<sim::gev::Extension> extension, const std::string& model, uint64_t mac) {
    sim::gev::CameraConfig config;
    config.personality = "torvik";
    config.model = model;
    config.mac = mac;
    config.extension = std::move(extension);
    config.frameIntervalUs = 20000;
    config.rebootDownMs = 1500;
    m_camera = StartCamera(config);
    ASSERT_TRUE(m_camera);
    OpenDeviceSpecific();
  }
  // The listed camera opened in the device-specific layout.
  void OpenDeviceSpecific() {
    HDMR hDmr = 0;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
    m_initialised = true;
    ASSERT_TRUE(WaitUntil([&] {
      DMR_UpdateDeviceList(0, 0);
      return DMR_GetDevice(&m_dev, dmdsmSerial, kSerial, 0, '\x01') == DMR_NO_ERROR;
    }));
    const HOBJ layout = OpenDevice::FindBelow(m_dev, "InterfaceLayout", 1);
    ASSERT_NE(layout, -1);
    ASSERT_EQ(OBJ_SetS(layout, "DeviceSpecific", 0), 0);
    const int code = DMR_OpenDevice(m_dev, &m_drv);
    if (code != DMR_NO_ERROR) {
      int last = 0;
      char text[1024] = {};
      size_t size = sizeof text;
      DMR_GetLastError(&last, text, &size);
      m_drv = -1;
      FAIL() << DMR_ErrorCodeToString(code) << ": " << text;
    }
    ASSERT_EQ(DMR_FindList(m_drv, "Base", dmltSetting, 0, &m_base), DMR_NO_ERROR);
  }
  void TearDown() override {
    if (m_drv != -1) {
      EXPECT_EQ(DMR_CloseDevice(m_drv, m_dev), DMR_NO_ERROR);
    }
    if (m_initialised) {
      EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
    }
    if (m_camera) m_camera->Stop();
    m_program.reset();
  }
  HOBJ Find(const std::string& name) { return OpenDevice::FindBelow(m_drv, name, 12); }
  // A file-exchange method: its result, and LastResult.
  int Exchange(const char* method, std::string* lastResult = nullptr) {
    const HOBJ files = Find("FileExchange");
    int result = -1;
    EXPECT_EQ(OBJ_Execute(OpenDevice::FindBelow(files, std::string(method) + "@i", 1), "", " ", &result), 0) << method;
    if (lastResult) *lastResult = Text(OpenDevice::FindBelow(files, "LastResult", 1));
    return result;
  }
  void SetSource(const std::string& path) {
    ASSERT_EQ(OBJ_SetS(OpenDevice::FindBelow(Find("FileExchange"), "SourceFileName", 1), path.c_str(), 0), 0);
  }
  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = std::string(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  Frame Capture() {
    if (DMR_ImageRequestSingle(m_drv, 0, nullptr) != DMR_NO_ERROR) return {};
    int nr = -1;
    if (DMR_ImageRequestWaitFor(m_drv, kWaitMs, 0, &nr) != DMR_NO_ERROR) return {};
    Frame f;
    RequestResult result{};
    DMR_GetImageRequestResult(m_drv, nr, &result);
    f.result = result.result;
    DMR_ImageRequestUnlock(m_drv, nr);
    return f;
  }

  void StartProgram(const std::string& personality) { m_program = std::make_unique<GevSimProgram>(personality); }

  std::unique_ptr<GevSimProgram> m_program;
  std::unique_ptr<sim::gev::Camera> m_camera;
  bool m_initialised = false;
  HDEV m_dev = -1;
  HDRV m_drv = -1;
  HLIST m_base = -1;
};

TEST_F(TorvikVariant, SHasTheTwelvePinConnectorAndUploadsIntoItsFlash) {
  ZO_REQUIRE_LAB();
  auto s = std::make_shared<sim::gev::TorvikSExtension>();
  Start(s, "TorvikSim", kSMac);
  ASSERT_NE(m_drv, -1);
  const HOBJ inputs = Find("DigitalInputs");
  ASSERT_NE(inputs, -1);
  EXPECT_NE(OpenDevice::FindBelow(inputs, "GP-IN0", 1), -1);
  EXPECT_NE(OpenDevice::FindBelow(inputs, "GP-IN1", 1), -1);
  const HOBJ out = Find("GP-OUT0");
  ASSERT_NE(out, -1);
  for (const char* entry : {"Mode", "State", "Inverter"}) EXPECT_NE(OpenDevice::FindBelow(out, entry, 1), -1) << entry;
  int flags = 0;
  OBJ_GetFlags(OpenDevice::FindBelow(out, "State", 1), &flags);
  EXPECT_EQ(flags & kWriteAccessFlag, 0) << "State is read-only on the S cameras";
  const HOBJ clock = Path(m_base, "Camera/PixelClock_KHz");
  ASSERT_NE(clock, -1);
  unsigned entries = 0;
  OBJ_GetDictSize(clock, &entries);
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(Int(clock), 40000);
  double minimum = 0;
  EXPECT_EQ(OBJ_GetF(Path(m_base, "Camera/Offset_pc"), &minimum, -2), 0);
  EXPECT_EQ(minimum, -100.0);

  // The Mode of GP-OUT0 switches Line2's source.
  EXPECT_EQ(OBJ_SetS(OpenDevice::FindBelow(out, "Mode", 1), "ExposureActive", 0), 0);

  SetSource(WriteFile("camera.xml", {'<', 'x', '/', '>', '\n'}));
  std::string lastResult;
  ASSERT_EQ(Exchange("DoFileUpload", &lastResult), 0) << lastResult;
  EXPECT_EQ(lastResult, "No error");
  EXPECT_EQ(s->Url(0, true), "Local:camera.xml;41280000;5");
  EXPECT_EQ(s->DescriptionSaves(), 1u);

  s->Inject(sim::gev::TorvikSExtension::Fault::kErasePage, 2);
  EXPECT_EQ(Exchange("DoFileUpload", &lastResult), -2122);
  EXPECT_NE(lastResult.find("erase flash page 2"), std::string::npos) << lastResult;
  EXPECT_FALSE(s->InManufacturerMode());
  EXPECT_EQ(Capture().result, 0) << "the camera still delivers";
  ASSERT_EQ(Exchange("DoFileUpload", &lastResult), 0) << lastResult;
}

TEST_F(TorvikVariant, XMapsLinesHdrAndLookupTablesOntoTheCamera) {
  ZO_REQUIRE_LAB();
  auto x = std::make_shared<sim::gev::TorvikXExtension>();
  Start(x, "zoTorvik-X Sim", 0x02A3C5F00001ull);
  ASSERT_NE(m_drv, -1);
  for (const char* pin : {"GP-IN0", "GP-IN1", "GP-OUT0", "GP-OUT1"}) EXPECT_NE(Find(pin), -1) << pin;
  EXPECT_EQ(Find("GP-OUT2"), -1);

  // User HDR with two knee points.
  ASSERT_NE(Path(m_base, "Camera/HDRControl"), -1);
  ASSERT_EQ(OBJ_SetS(Path(m_base, "Camera/HDRControl/HDREnable"), "On", 0), 0);
  ASSERT_EQ(OBJ_SetS(Path(m_base, "Camera/HDRControl/HDRMode"), "User", 0), 0);
  ASSERT_EQ(OBJ_SetI(Path(m_base, "Camera/HDRControl/HDRKneePointCount"), 2, 0), 0);
  ASSERT_EQ(OBJ_SetI(Path(m_base, "Camera/HDRControl/HDRKneePoints/HDRKneePoint-0/HDRExposure_ppm"), 200000, 0), 0);
  ASSERT_EQ(OBJ_SetI(Path(m_base, "Camera/HDRControl/HDRKneePoints/HDRKneePoint-1/HDRControlVoltage_mV"), 2200, 0), 0);
  // The chain's LUT applied by the camera.
  const HOBJ lut = OpenDevice::FindBelow(m_base, "LUTOperations");
  ASSERT_NE(lut, -1);
  ASSERT_EQ(OBJ_SetS(OpenDevice::FindBelow(lut, "LUTImplementation", 1), "Hardware", 0), 0);
  ASSERT_EQ(OBJ_SetS(OpenDevice::FindBelow(lut, "LUTMappingHardware", 1), "10To10", 0), 0);
  ASSERT_EQ(OBJ_SetS(OpenDevice::FindBelow(lut, "LUTEnable", 1), "On", 0), 0);
  ASSERT_EQ(Capture().result, 0);
  const sim::gev::TorvikXExtension::HdrState hdr = x->Hdr();
  EXPECT_TRUE(hdr.enable);
  EXPECT_EQ(hdr.mode, 100);
  EXPECT_EQ(hdr.exposure_ppm[0], 200000);
  EXPECT_EQ(hdr.voltage_mV[1], 2200);
  EXPECT_TRUE(x->LutEnabled(1));
  EXPECT_EQ(x->LutTableWrites(), 4u);
  const std::vector<uint32_t> red = x->LutTable(1);
  EXPECT_EQ(red.back(), 1023u) << "the identity of a 10-bit table ends at 1023";
  ASSERT_EQ(Capture().result, 0);
  EXPECT_EQ(x->LutTableWrites(), 4u) << "an unchanged table is not written again";
}

TEST_F(TorvikVariant, XFirmwareUpdateWritesResetsAndComesBack) {
  ZO_REQUIRE_LAB();
  auto x = std::make_shared<sim::gev::TorvikXExtension>();
  Start(x, "zoTorvik-X Sim", 0x02A3C5F00001ull);
  ASSERT_NE(m_drv, -1);
  std::vector<uint8_t> image(5000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
  const HOBJ buffer = OpenDevice::FindBelow(Find("FileExchange"), "TransferBuffer", 1);

  // A refused file write: the camera stays as it was and takes the next update.
  x->Inject(sim::gev::TorvikXExtension::Fault::kFileWrite);
  ASSERT_EQ(OBJ_SetBinary(buffer, reinterpret_cast<const char*>(image.data()), unsigned(image.size()), 0), 0);
  std::string lastResult;
  EXPECT_EQ(Exchange("DoFirmwareUpdate", &lastResult), -2143);
  EXPECT_EQ(lastResult, "ERROR: Failed to upload file to device");
  EXPECT_EQ(m_camera->Extras().Resets(), 0u);

  ASSERT_EQ(Exchange("DoFirmwareUpdate", &lastResult), 0) << lastResult;
  EXPECT_EQ(lastResult, "File successfully uploaded to device");
  EXPECT_EQ(m_camera->Extras().Firmware(), image);
  EXPECT_EQ(m_camera->Extras().Resets(), 1u);
  EXPECT_EQ(Capture().result, 0) << "the camera delivers after its restart";

  // A file upload stores without a reset.
  SetSource(WriteFile("settings.bin", {1, 2, 3, 4, 5, 6, 7}));
  ASSERT_EQ(Exchange("DoFileUpload", &lastResult), 0) << lastResult;
  EXPECT_EQ(m_camera->Extras().Firmware(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(m_camera->Extras().Resets(), 1u);
}

// zo-gev-sim's Torvik personalities, started with nothing but --personality, open in the device-specific
// layout with their own line's features; the plain one updates its firmware through its file access.
class TorvikProgram : public TorvikVariant, public testing::WithParamInterface<const char*> {};

TEST_P(TorvikProgram, OpensInTheDeviceSpecificLayoutAsAUserStartsIt) {
  ZO_REQUIRE_LAB();
  const std::string personality = GetParam();
  StartProgram(personality);
  OpenDeviceSpecific();
  ASSERT_NE(m_drv, -1);
  EXPECT_NE(Find("GP-IN0"), -1);
  if (personality == "torvik-s") {
    int flags = 0;
    OBJ_GetFlags(OpenDevice::FindBelow(Find("GP-OUT0"), "State", 1), &flags);
    EXPECT_EQ(flags & kWriteAccessFlag, 0) << "the S line's 12-pin connector: State is read-only";
  }
  EXPECT_EQ(Path(m_base, "Camera/HDRControl") != -1, personality == "torvik-x") << "the X line's HDR";
  EXPECT_EQ(Capture().result, 0);
  if (personality != "torvik") return;
  std::vector<uint8_t> image(3000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 5);
  const HOBJ buffer = OpenDevice::FindBelow(Find("FileExchange"), "TransferBuffer", 1);
  ASSERT_NE(buffer, -1);
  ASSERT_EQ(OBJ_SetBinary(buffer, reinterpret_cast<const char*>(image.data()), unsigned(image.size()), 0), 0);
  std::string lastResult;
  ASSERT_EQ(Exchange("DoFirmwareUpdate", &lastResult), 0) << lastResult;
  EXPECT_EQ(lastResult, "File successfully uploaded to device");
  EXPECT_EQ(Capture().result, 0) << "the camera delivers after its restart";
}

INSTANTIATE_TEST_SUITE_P(Personalities, TorvikProgram, testing::Values("torvik", "torvik-s", "torvik-x"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           std::string name = p.param;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace
