// The device-specific layout through devhub, camtransport.cti and producerlink against a sim/gev
// camera of the Torvik personality, in a network namespace of its own: the lists it builds, the
// register writes a setting change makes (from the camera's write log), digital I/O and triggers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "acquisition_test_support.h"
#include "devhub/devhub.h"
#include "gev_camera.h"
#include "gev_torvik.h"

namespace {

using acqtest::kWaitMs;
using sim::gev::TorvikAddress;

constexpr char kTorvikSerial[] = "TV000001";

float AsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

class TorvikLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    ZO_REQUIRE_LAB();
    sim::gev::CameraConfig config;
    config.personality = "torvik";
    config.model = sim::gev::kTorvikStandardModel;
    config.serial = kTorvikSerial;
    config.frameIntervalUs = 20000;
    camera = acqtest::StartCamera(config);
    HDMR hDmr = 0;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
    initialised = true;
    ASSERT_TRUE(acqtest::WaitUntil([&] {
      DMR_UpdateDeviceList(0, 0);
      return DMR_GetDevice(&dev, dmdsmSerial, kTorvikSerial, 0, '\x01') == DMR_NO_ERROR;
    })) << "the camera is listed";
    const HOBJ layout = acqtest::OpenDevice::FindBelow(dev, "InterfaceLayout", 1);
    ASSERT_NE(layout, -1);
    ASSERT_EQ(OBJ_SetS(layout, "DeviceSpecific", 0), 0);
    const int code = DMR_OpenDevice(dev, &drv);
    if (code != DMR_NO_ERROR) {
      int last = 0;
      char text[1024] = {};
      size_t size = sizeof text;
      DMR_GetLastError(&last, text, &size);
      drv = -1;
      FAIL() << DMR_ErrorCodeToString(code) << ": " << text;
    }
    ASSERT_EQ(DMR_FindList(drv, "Base", dmltSetting, 0, &base), DMR_NO_ERROR);
  }
  void TearDown() override {
    if (drv != -1) {
      EXPECT_EQ(DMR_CloseDevice(drv, dev), DMR_NO_ERROR);
    }
    if (initialised) {
      EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
    }
    camera.reset();
  }

  HOBJ Handle(HLIST list, const std::string& path) {
    HOBJ h = -1;
    EXPECT_EQ(OBJ_GetHandle(list, path.c_str(), &h), 0) << path;
    EXPECT_NE(h, -1) << path;
    return h;
  }
  void Set(const std::string& path, const std::string& value, HLIST list = -1) {
    ASSERT_EQ(OBJ_SetS(Handle(list == -1 ? base : list, path), value.c_str(), 0), 0) << path << " = " << value;
  }
  std::string Text(HOBJ h) {
    char buffer[256] = {};
    EXPECT_EQ(OBJ_GetSFormatted(h, buffer, sizeof buffer, nullptr, 0), 0);
    return buffer;
  }
  int Int(HOBJ h, int index = 0) {
    int v = -1;
    EXPECT_EQ(OBJ_GetI(h, &v, index), 0);
    return v;
  }
  // Queues one request and waits for it: its result, or -1 when none came.
  int Capture(RequestInfo* info = nullptr) {
    if (DMR_ImageRequestSingle(drv, 0, nullptr) != DMR_NO_ERROR) return -1;
    int nr = -1;
    if (DMR_ImageRequestWaitFor(drv, kWaitMs, 0, &nr) != DMR_NO_ERROR) return -1;
    return Unlock(nr, info);
  }
  int Unlock(int nr, RequestInfo* info = nullptr) {
    RequestResult result{};
    EXPECT_EQ(DMR_GetImageRequestResult(drv, nr, &result), DMR_NO_ERROR);
    if (info) {
      EXPECT_EQ(DMR_GetImageRequestInfoEx(drv, nr, info, sizeof(*info), 0, 0), DMR_NO_ERROR);
    }
    EXPECT_EQ(DMR_ImageRequestUnlock(drv, nr), DMR_NO_ERROR);
    return result.result;
  }
  // The writes to the camera's feature registers, without the acquisition commands and the lock.
  std::vector<sim::gev::Camera::WriteRecord> FeatureWrites() {
    std::vector<sim::gev::Camera::WriteRecord> writes;
    for (const auto& w : camera->WriteLog())
      if (w.address >= sim::gev::Camera::kFeatureBase && w.address != sim::gev::Camera::kAcquisitionStart &&
          w.address != sim::gev::Camera::kAcquisitionStop && w.address != sim::gev::Camera::kTLParamsLocked)
        writes.push_back(w);
    return writes;
  }
  // Position of the first write of value to address at or after from; -1 when none.
  static int Find(const std::vector<sim::gev::Camera::WriteRecord>& writes, uint32_t address, uint32_t value,
                  int from = 0) {
    for (size_t i = size_t(std::max(from, 0)); i < writes.size(); ++i)
      if (writes[i].address == address && writes[i].value == value) return int(i);
    return -1;
  }
  static uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
  }
  // Fires edges on line until a request comes back; its number, or -1.
  int WaitWithTriggers(int line) {
    for (int i = 0; i < kWaitMs / 100; ++i) {
      camera->FireLineTrigger(line);
      int nr = -1;
      if (DMR_ImageRequestWaitFor(drv, 100, 0, &nr) == DMR_NO_ERROR) return nr;
    }
    return -1;
  }

  std::unique_ptr<sim::gev::Camera> camera;
  HDEV dev = -1;
  HDRV drv = -1;
  HLIST base = -1;
  bool initialised = false;
};

TEST_F(TorvikLayout, OpensWithTheClassicListsBoundToTheCamera) {
  // Camera list: AOI limits from the sensor and the offset step, binning up to factor 4 horizontally,
  // one gain per colour channel, the trigger interfaces.
  EXPECT_EQ(Int(Handle(base, "Camera/Aoi/X"), -1), 1024 - 8);
  EXPECT_EQ(Int(Handle(base, "Camera/Aoi/W"), -1), 1024);
  EXPECT_EQ(Int(Handle(base, "Camera/Aoi/W")), 640) << "the camera's current width";
  EXPECT_TRUE(OBJ_SetS(Handle(base, "Camera/BinningMode"), "Binning3H", 0) == 0);
  EXPECT_NE(OBJ_SetS(Handle(base, "Camera/BinningMode"), "Binning3V", 0), 0) << "vertical binning stops at 2";
  Set("Camera/BinningMode", "Off");
  unsigned count = 0;
  ASSERT_EQ(OBJ_GetValCount(Handle(base, "Camera/Gain_dB"), &count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_NE(Handle(base, "Camera/TriggerControls/FrameStart"), -1);
  EXPECT_NE(Handle(base, "Camera/AcquisitionBurstFrameCount"), -1);
  EXPECT_EQ(Text(Handle(base, "Camera/TriggerMode")), "Continuous");
  // Info list: the sensor and its colour pattern (the first Bayer format is BayerRG8).
  HLIST info = -1;
  ASSERT_EQ(DMR_FindList(drv, nullptr, dmltInfo, 0, &info), DMR_NO_ERROR);
  EXPECT_EQ(Int(Handle(info, "Camera/SensorXRes")), 1024);
  EXPECT_EQ(Text(Handle(info, "Camera/SensorColorPattern")), "Red-green");
  // Digital I/O from the line features: two inputs, two outputs.
  HLIST io = -1;
  ASSERT_EQ(DMR_FindList(drv, nullptr, dmltIOSubSystem, 0, &io), DMR_NO_ERROR);
  for (const char* pin : {"DigitalInputs/GP-IN0", "DigitalInputs/GP-IN1", "DigitalOutputs/GP-OUT0/Mode",
                          "DigitalOutputs/GP-OUT1/Mode"})
    EXPECT_NE(Handle(io, pin), -1) << pin;
  // System settings: the transport layer and the file exchange, whose download is not offered.
  HLIST system = -1;
  ASSERT_EQ(DMR_FindList(drv, nullptr, dmltSystemSettings, 0, &system), DMR_NO_ERROR);
  EXPECT_NE(Handle(system, "TransportLayer/GevSCPD"), -1);
  int result = 0;
  ASSERT_EQ(OBJ_Execute(Handle(system, "FileExchange/DoFileDownload@i"), "", " ", &result), 0);
  EXPECT_EQ(result, -2127);
  EXPECT_EQ(Capture(), 0);
}

// The camera keeps the frame rate it is set to: at 20 frames/s its blocks are 50 ms apart, by its own
// time stamps and by the host's clock.
TEST_F(TorvikLayout, TheCameraKeepsItsFrameRate) {
  Set("Camera/FrameRate_Hz", "20");
  ASSERT_EQ(Capture(), 0);  // writes the setting
  constexpr int kFrames = 6;
  std::vector<int64_t> stamps;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) {
    RequestInfo info{};
    ASSERT_EQ(Capture(&info), 0) << i;
    stamps.push_back(static_cast<uint32_t>(info.timeStamp_us));
  }
  const auto elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(elapsedMs, (kFrames - 2) * 50) << "no faster than 20 frames/s";
  for (size_t i = 1; i < stamps.size(); ++i) EXPECT_GE(stamps[i] - stamps[i - 1], 45000) << i;
}

TEST_F(TorvikLayout, WritesOnlyWhatChangedInTheFixedOrder) {
  ASSERT_EQ(Capture(), 0);  // the first request writes the whole setting
  camera->ClearWriteLog();
  ASSERT_EQ(Capture(), 0);
  EXPECT_TRUE(FeatureWrites().empty()) << FeatureWrites().size() << " writes for an unchanged setting";

  Set("Camera/BinningMode", "BinningH");
  Set("Camera/Aoi/X", "64");
  Set("Camera/Aoi/W", "256");
  const HOBJ gain = Handle(base, "Camera/Gain_dB");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(OBJ_SetF(gain, 1.0 + i, i), 0);  // red, green, blue
  Set("Camera/Offset_pc", "50");
  Set("Camera/Expose_us", "5000");
  camera->ClearWriteLog();
  RequestInfo info{};
  ASSERT_EQ(Capture(&info), 0);
  const auto w = FeatureWrites();
  const int binning = Find(w, TorvikAddress("BinningHorizontal"), 2);
  const int offsetZero = Find(w, TorvikAddress("OffsetX"), 0);
  const int width = Find(w, TorvikAddress("Width"), 256);
  const int offset = Find(w, TorvikAddress("OffsetX"), 64);
  // GainSelector entries: DigitalBlue 0, DigitalRed 1, DigitalGreen 2.
  const int red = Find(w, TorvikAddress("Gain", 1), FloatBits(1.0f));
  const int green = Find(w, TorvikAddress("Gain", 2), FloatBits(2.0f));
  const int blue = Find(w, TorvikAddress("Gain", 0), FloatBits(3.0f));
  const int blackLevel = Find(w, TorvikAddress("BlackLevel"), FloatBits(128.0f));  // 0 + 50 % of 256 steps
  const int exposure = Find(w, TorvikAddress("ExposureTime"), FloatBits(5000.0f));
  std::string all;
  for (const auto& r : w) all += sim::gev::TorvikFeatureName(r.address) + "=" + std::to_string(r.value) + " ";
  for (int at : {binning, offsetZero, width, offset, red, green, blue, blackLevel, exposure}) ASSERT_GE(at, 0) << all;
  EXPECT_LT(binning, offsetZero);
  EXPECT_LT(offsetZero, width);
  EXPECT_LT(width, offset);
  EXPECT_LT(offset, red);
  EXPECT_LT(red, green);
  EXPECT_LT(green, blue);
  EXPECT_LT(blue, blackLevel);
  EXPECT_LT(blackLevel, exposure);
  EXPECT_EQ(Find(w, TorvikAddress("GainSelector"), 1, red - 1), red - 1) << "the channel is selected right before";
  EXPECT_EQ(info.exposeTime_us, 5000);
  EXPECT_EQ(camera->Register(TorvikAddress("OffsetX")), 64u);
  EXPECT_EQ(camera->Register(TorvikAddress("Width")), 256u);

  camera->ClearWriteLog();
  ASSERT_EQ(Capture(), 0);
  EXPECT_TRUE(FeatureWrites().empty());
}

TEST_F(TorvikLayout, DigitalOutputsAndInputsReachTheLineFeatures) {
  HLIST io = -1;
  ASSERT_EQ(DMR_FindList(drv, nullptr, dmltIOSubSystem, 0, &io), DMR_NO_ERROR);
  // Lines 2 and 3 are the outputs; each drives its own user output in manual mode.
  Set("DigitalOutputs/GP-OUT0/State", "On", io);
  EXPECT_EQ(camera->Register(TorvikAddress("LineSource", 2)), 2u);  // UserOutput0
  EXPECT_EQ(camera->Register(TorvikAddress("UserOutputValue", 0)), 1u);
  Set("DigitalOutputs/GP-OUT1/State", "On", io);
  EXPECT_EQ(camera->Register(TorvikAddress("LineSource", 3)), 3u);  // UserOutput1
  EXPECT_EQ(camera->Register(TorvikAddress("UserOutputValue", 1)), 1u);
  Set("DigitalOutputs/GP-OUT0/Mode", "ExposureActive", io);
  EXPECT_EQ(camera->Register(TorvikAddress("LineSource", 2)), 1u);
  int flags = 0;
  ASSERT_EQ(OBJ_GetFlags(Handle(io, "DigitalOutputs/GP-OUT0/State"), &flags), 0);
  EXPECT_NE(flags & 0x10, 0) << "State is hidden outside the manual mode";
  Set("DigitalOutputs/GP-OUT0/Inverter", "On", io);
  EXPECT_EQ(camera->Register(TorvikAddress("LineInverter", 2)), 1u);

  camera->SetLineInput(1, true);
  EXPECT_EQ(Int(Handle(io, "DigitalInputs/GP-IN1")), 1);
  EXPECT_EQ(Int(Handle(io, "DigitalInputs/GP-IN0")), 0);
}

TEST_F(TorvikLayout, HardwareTriggerWithASettingChangeInBetweenDoesNotHang) {
  ASSERT_EQ(Capture(), 0);
  Set("Camera/TriggerMode", "OnRisingEdge");
  Set("Camera/TriggerSource", "GP-IN1");
  // Two requests wait for the line; one edge gives one image.
  ASSERT_EQ(DMR_ImageRequestSingle(drv, 0, nullptr), DMR_NO_ERROR);
  ASSERT_EQ(DMR_ImageRequestSingle(drv, 0, nullptr), DMR_NO_ERROR);
  const int first = WaitWithTriggers(1);
  ASSERT_GE(first, 0) << "a triggered image arrives";
  EXPECT_EQ(Unlock(first), 0);
  EXPECT_EQ(camera->Register(TorvikAddress("TriggerMode", 0)), 1u);
  EXPECT_EQ(camera->Register(TorvikAddress("TriggerSource", 0)), 1u);      // Line1
  EXPECT_EQ(camera->Register(TorvikAddress("TriggerActivation", 0)), 0u);  // RisingEdge
  EXPECT_EQ(camera->Register(TorvikAddress("TriggerMode", 1)), 0u) << "FrameBurstStart stays off";

  // A setting change while a buffer still waits for its trigger: the waiting request comes back,
  // the new setting is written and the next trigger gives an image taken with it.
  Set("Camera/Expose_us", "3000");
  ASSERT_EQ(DMR_ImageRequestSingle(drv, 0, nullptr), DMR_NO_ERROR);
  // A block the camera was sending while the stream stopped may spoil the next buffer; such a
  // request comes back as well and another one is queued.
  int returned = 0;
  bool exposed = false;
  std::string seen;
  for (int attempt = 0; attempt < 6 && !exposed; ++attempt) {
    const int nr = WaitWithTriggers(1);
    ASSERT_GE(nr, 0) << "every request comes back; so far: " << seen;
    RequestInfo info{};
    const int result = Unlock(nr, &info);
    ++returned;
    seen += std::to_string(result) + "/" + std::to_string(info.exposeTime_us) + " ";
    exposed = result == 0 && info.exposeTime_us == 3000;
    if (!exposed && returned >= 2) {
      ASSERT_EQ(DMR_ImageRequestSingle(drv, 0, nullptr), DMR_NO_ERROR);
    }
  }
  EXPECT_TRUE(exposed) << "results/exposure: " << seen;
  EXPECT_EQ(AsFloat(camera->Register(TorvikAddress("ExposureTime"))), 3000.0f);

  // Continuous again: images come without triggers.
  Set("Camera/TriggerMode", "Continuous");
  EXPECT_EQ(Capture(), 0);
  EXPECT_EQ(camera->Register(TorvikAddress("TriggerMode", 0)), 0u);
}

TEST_F(TorvikLayout, AFailedWriteIsRetriedWithTheNextRequest) {
  ASSERT_EQ(Capture(), 0);
  Set("Camera/Expose_us", "4000");
  camera->RefuseNextWrite(TorvikAddress("ExposureTime"));
  Capture();  // the write fails; the request is still answered
  EXPECT_EQ(AsFloat(camera->Register(TorvikAddress("ExposureTime"))), 10000.0f);
  ASSERT_EQ(Capture(), 0);
  EXPECT_EQ(AsFloat(camera->Register(TorvikAddress("ExposureTime"))), 4000.0f) << "the same setting is written again";
  camera->ClearWriteLog();
  ASSERT_EQ(Capture(), 0);
  EXPECT_TRUE(FeatureWrites().empty());
}

TEST_F(TorvikLayout, SoftwareTriggerOfTheAdvancedInterface) {
  ASSERT_EQ(Capture(), 0);
  const HOBJ software = Handle(base, "Camera/TriggerControls/FrameStart/TriggerSoftware@i");
  int result = 0;
  ASSERT_EQ(OBJ_Execute(software, "", " ", &result), 0);
  EXPECT_EQ(result, -2106) << "no buffer is queued and no request is on its way";
  Set("Camera/TriggerInterface", "Advanced");
  int flags = 0;
  ASSERT_EQ(OBJ_GetFlags(Handle(base, "Camera/TriggerMode"), &flags), 0);
  EXPECT_NE(flags & 0x10, 0) << "the classic TriggerMode is hidden";
  Set("Camera/TriggerControls/FrameStart/TriggerMode", "On");
  Set("Camera/TriggerControls/FrameStart/TriggerSource", "Software");
  ASSERT_EQ(DMR_ImageRequestSingle(drv, 0, nullptr), DMR_NO_ERROR);
  int nr = -1;
  for (int i = 0; i < kWaitMs / 100 && nr < 0; ++i) {
    ASSERT_EQ(OBJ_Execute(software, "", " ", &result), 0);
    EXPECT_EQ(result, 0);
    if (DMR_ImageRequestWaitFor(drv, 100, 0, &nr) != DMR_NO_ERROR) nr = -1;
  }
  ASSERT_GE(nr, 0) << "the software trigger gives an image";
  Unlock(nr);
  EXPECT_EQ(camera->Register(TorvikAddress("TriggerMode", 0)), 1u);
  EXPECT_EQ(camera->Register(TorvikAddress("TriggerSource", 0)), 4u);  // Software
}

TEST_F(TorvikLayout, SingleFrameRequestsBehindATriggeredOneDoNotHang) {
  HLIST system = -1;
  ASSERT_EQ(DMR_FindList(drv, nullptr, dmltSystemSettings, 0, &system), DMR_NO_ERROR);
  Set("AcquisitionMode", "SingleFrame", system);
  EXPECT_EQ(camera->Register(TorvikAddress("AcquisitionMode")), 1u);
  ASSERT_EQ(Capture(), 0);
  ASSERT_EQ(Capture(), 0) << "an unchanged setting in single-frame mode";
  Set("Camera/TriggerMode", "OnRisingEdge");
  // The second request waits (bounded) for the first to leave the stream; that one waits for a trigger.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(DMR_ImageRequestSingle(drv, 0, nullptr), DMR_NO_ERROR);
  for (int i = 0; i < 2; ++i) {
    const int nr = WaitWithTriggers(0);
    ASSERT_GE(nr, 0) << "request " << i << " comes back";
    Unlock(nr);
  }
}

TEST_F(TorvikLayout, CloseReturnsRequestsThatWaitForATrigger) {
  Set("Camera/TriggerMode", "OnRisingEdge");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(DMR_ImageRequestSingle(drv, 0, nullptr), DMR_NO_ERROR);
  // Close ends everything that waits for the line; the fixture's close must come back.
  EXPECT_EQ(DMR_CloseDevice(drv, dev), DMR_NO_ERROR);
  drv = -1;
}

}  // namespace
