// Test fixture of the camera auto control.
#include "auto_control_fixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "driver_framework/buffer.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo::test {
namespace {

constexpr int kRW = cfReadAccess | cfWriteAccess;

// The handle starts at -1, which TearDown takes as no tree to delete. A failed create is recorded
// by EXPECT_EQ but does not stop the caller.
HOBJ NewTopList(const char* name) {
  HOBJ list = -1;
  EXPECT_EQ(zoPropListCreate(&list, name, 0, kRW, 0), 0);
  return list;
}

// A new list registered at the end of a list given by its own handle.
HOBJ NewChildList(HOBJ parentList, const char* name, unsigned int size) {
  HOBJ list = -1;
  EXPECT_EQ(zoPropListCreate(&list, name, size, kRW, 0), 0);
  // Callers keep the handle that registration returns, not the one zoPropListCreate filled in.
  return ComponentRef::RegisterClonedList(parentList, list, ComponentRef::kAppend);
}

}  // namespace

void AutoControlTest::SetUp() {
  try {
    BuildTree();
  } catch (const Ezo& e) {
    FAIL() << "building the camera tree: " << e.message() << " (" << e.code() << ")";
  }
}

void AutoControlTest::BuildTree() {
  m_root = MakeTempDirectory("zo-h23-");
  const std::string logs = m_root + "/data/Logs";
  std::filesystem::create_directories(logs);
  // The temporary stream closes at the end of this statement, so the flags file is complete before
  // the driver stub below constructs its LogMsgWriter with the same file name.
  std::ofstream(logs + "/zoDebugFlags.zod")
      << "<DebugWriterList>\n  <DebugWriter name=\"h23test\" flags=\"111110\" outputmask=\"010\" />\n"
         "</DebugWriterList>\n";
  ::setenv("ZOORVANT_DUZUDAV_DATA_DIR", (m_root + "/data").c_str(), 1);
  m_capture = std::make_unique<DebugOutputCapture>();
  m_driver = std::make_unique<CameraDriverStub>();
  m_camera = std::make_unique<TestCamera>(m_driver.get());

  m_top = NewTopList("AutoCtlDevice");
  m_settings = NewChildList(m_top, "Setting", 0);
  m_base = ComponentRef(m_settings).createList("Base", 0, kRW).handle();
  m_baseList = ComponentRef(m_base).contentList();
  ComponentRef camera = ComponentRef(m_base).createList("Camera", 0, kRW, 0);
  m_cameraList = camera.handle();
  // Registration order fixes the positions: gain must come first and exposure second to match
  // kGain and kExposure, through which Cam() finds them.
  ComponentRef gain = camera.registerProperty("Gain_dB", vtDouble, kRW | cfFixedSize, 1, "", kGain);
  gain.writeF(32.0, plMaxValue).writeF(-6.0, plMinValue).writeF(2.0);
  ComponentRef exposure = camera.registerProperty("Expose_us", vtInt, kRW | cfFixedSize, 1, "", kExposure);
  // The 5000 us written last also becomes the starting upper exposure limit, so a test that wants
  // exposure to rise must raise that limit first.
  exposure.writeI(1000000, plMaxValue).writeI(10, plMinValue).writeI(1, plStepWidth).writeI(5000);
  ComponentRef aoi(NewChildList(m_top, "Aoi", 4));
  m_aoi = aoi.handle();
  const char* const names[] = {"X", "Y", "W", "H"};
  for (int i = 0; i < 4; ++i) aoi.registerProperty(names[i], vtInt, kRW | cfFixedSize, 1, "", i).writeI(0);
  m_callbacks = NewChildList(m_top, "Callbacks", 0);

  m_camera->SetCameraList(m_cameraList);
  m_camera->SetCallbacksList(m_callbacks);
  m_camera->RegisterAutoControlFeatures(kParams, kMode, kAgc, kAec, m_aoi);
  // Comes last because it sets the limits among the registered features from the gain and exposure
  // properties.
  m_camera->UpdateAutoControlFeatures(Cam(0), Cam(kGain), Cam(kExposure));
}

// The camera goes before the tree its handles point into and before the driver whose raw pointer
// it was given. One test calls TearDown and SetUp again between its cases, so this must leave room
// for a complete rebuild.
void AutoControlTest::TearDown() {
  m_camera.reset();
  if (m_top != -1) zoPropListDelete(m_top, 1);
  m_driver.reset();
  m_capture.reset();
  ::unsetenv("ZOORVANT_DUZUDAV_DATA_DIR");
  std::filesystem::remove_all(m_root);
}

// The upper 16 bits of a handle select a list, the lower 16 a position in it. With setting list
// 0x00070000 and m_cameraList 0x00050002, the camera component is 0x00070002; the upper half of
// its content list joined with i gives the entry. This relies on the camera list having the same
// position in each setting.
HOBJ AutoControlTest::Cam(uint16_t i, HOBJ settingList) const {
  const HOBJ setting = settingList == -1 ? m_baseList : settingList;
  const HOBJ camera = HOBJ((uint32_t(setting) & 0xFFFF0000u) | (uint32_t(m_cameraList) & 0xFFFF));
  return HOBJ((uint32_t(ComponentRef(camera).contentList()) & 0xFFFF0000u) | i);
}

HOBJ AutoControlTest::ParamList() const { return ComponentRef(Cam(kParams)).contentList(); }

HOBJ AutoControlTest::Param(uint16_t i) const { return HOBJ((uint32_t(ParamList()) & 0xFFFF0000u) | i); }

void AutoControlTest::SetAuto(bool agc, bool aec) {
  ComponentRef(Cam(kAgc)).writeI(agc ? 1 : 0);
  ComponentRef(Cam(kAec)).writeI(aec ? 1 : 0);
  bool agcOn = false, aecOn = false;
  // Both flags start as false, so a call that left them untouched would fail the checks for a mode
  // switched on.
  m_camera->AutoControlPropertyChanged(Cam(0), Cam(kGain), &agcOn, Cam(kExposure), &aecOn);
  EXPECT_EQ(agcOn, agc);
  EXPECT_EQ(aecOn, aec);
}

void AutoControlTest::Run(const CImageLayout2D* layout, int format, unsigned int requestCount) {
  // Reading again before each run lets property writes made between two runs take effect.
  m_camera->ReadAutoControlParameters(m_baseList, 0, format);
  m_camera->RunAutoControl(m_baseList, 0, layout, requestCount);
}

std::unique_ptr<CImageLayout2D> MakeImage(int format, int width, int height, int pitch) {
  auto image = std::make_unique<CImageLayout2D>(format);
  image->AttachBuffer(std::make_unique<CPoolBuffer>(64));
  image->Allocate(format, width, height);
  const int defaultPitch = image->GetLinePitch(0);
  // A pitch of 0 or below the default keeps the default. For 41 lines at pitch 80 the data size
  // becomes 3280 bytes, and the buffer must grow before the fill below writes that much.
  if (pitch > defaultPitch) {
    image->SetLinePitch(pitch, 0);
    image->SetDataSize(size_t(pitch) * size_t(height));
    image->GetBuffer()->EnsureSize(image->GetDataSize());
  }
  std::memset(image->GetBuffer()->GetBufferPointer(), 0xFF, image->GetDataSize());
  return image;
}

void SetPixel(CImageLayout2D& image, int x, int y, uint32_t value) {
  uint8_t* line = static_cast<uint8_t*>(image.GetBuffer()->GetBufferPointer()) + size_t(y) * image.GetLinePitch(0);
  const int format = image.GetPixelFormat();
  if (format == ibpfMono12Packed_V1 || format == ibpfMono12Packed_V2) {
    // Two pixels share three bytes. Pixels 0xABC and 0x123 become BC 3A 12 in V1 and AB 3C 12 in
    // V2. The masks on the middle byte keep the neighbour's half, so pixels can be written in any
    // order.
    uint8_t* d = line + 3 * (x / 2);
    const bool v1 = format == ibpfMono12Packed_V1;
    if (x % 2 == 0) {
      if (v1) {
        d[0] = uint8_t(value & 0xFF);
        d[1] = uint8_t((d[1] & 0xF0) | ((value >> 8) & 0x0F));
      } else {
        d[0] = uint8_t(value >> 4);
        d[1] = uint8_t((d[1] & 0xF0) | (value & 0x0F));
      }
    } else {
      d[1] = uint8_t((d[1] & 0x0F) | ((value & 0x0F) << 4));
      d[2] = uint8_t(value >> 4);
    }
    return;
  }
  if (image.GetBytesPerPixelOfLayout() == 1) {
    line[x] = uint8_t(value);
  } else {
    const uint16_t v = uint16_t(value);
    // memcpy makes no demand on alignment, which an odd line pitch would break.
    std::memcpy(line + 2 * x, &v, 2);
  }
}

void FillImage(CImageLayout2D& image, const std::function<uint32_t(int, int)>& value) {
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x) SetPixel(image, x, y, value(x, y));
}

}  // namespace zo::test
