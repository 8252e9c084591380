// The sensor manager's areas and read-only features through the core's register map on the
// simulated camera with its IMX174 (four areas): the area registers, the merge into one image,
// the Height limits carried with the factors, the float registers, the memory frame counts and
// the service features.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camcore/capabilities.h"
#include "camcore/custom_command_manager.h"
#include "camcore/description_file.h"
#include "camcore/device_control.h"
#include "camcore/entry_points.h"
#include "camcore/feature_caps.h"
#include "camcore/frame_buffer.h"
#include "camcore/imx174.h"
#include "camcore/imx_common.h"
#include "camcore/register_fields.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_facade.h"
#include "camcore/sensor_framework.h"
#include "camcore/sensor_manager.h"
#include "camcore/sensor_manager_scaling.h"
#include "sensor_manager_fixture.h"
#include "platform/genapi/node_map.h"
#include "sim/pcie/imx_sensor.h"

namespace {

using namespace sensorregs;
using namespace smreg;

constexpr uint32_t kRo = COMMONREADONLYSEGMENT_OFFSET;

using namespace sensor_manager_test;

class SensorManagerAreas : public SensorManagerCamera {
 protected:
  void SetUp() override { StartCamera(false); }
  static int32_t ReadSigned(uint32_t address) { return static_cast<int32_t>(Read(address)); }
  // The capability word of a group (its bits 0-31).
  static uint32_t Caps(uint32_t group) { return Read(BITFIELDSEGMENT_OFFSET + group); }

  struct Area {
    uint32_t enable, offsetX, width, offsetY, height;
  };
  static void SetArea(uint32_t index, const Area& a) {
    ASSERT_EQ(Write(zoAreaSelector, index), 0u);
    // Width and height first: the offsets the defaults leave fit any size used here.
    ASSERT_EQ(Write(zoAreaOffsetX, 0), 0u);
    ASSERT_EQ(Write(zoAreaOffsetY, 0), 0u);
    ASSERT_EQ(Write(zoAreaWidth, a.width), 0u);
    ASSERT_EQ(Write(zoAreaHeight, a.height), 0u);
    ASSERT_EQ(Write(zoAreaOffsetX, a.offsetX), 0u);
    ASSERT_EQ(Write(zoAreaOffsetY, a.offsetY), 0u);
    ASSERT_EQ(Write(zoAreaEnable, a.enable), 0u);
  }
};

TEST_F(SensorManagerAreas, FourAreasAreOfferedWithTheirDefaultsAndTheSelectorIsChecked) {
  EXPECT_EQ(Read(zoMultiAreaModeAvailable), 1u);
  EXPECT_EQ(Caps(220) & 0x7FF0u, 0x7FF0u) << "zoMultiAreaMode .. zoAreaResultingVerticalIndex";
  EXPECT_EQ(Caps(596) & 3u, 3u) << "Off and Combined";
  EXPECT_EQ(Caps(352) & 0xFFu, 0xFu) << "Area0 .. Area3";
  EXPECT_EQ(Read(IFC_RW_SEGMENT_OFFSET + kIfcMultiAreaMode), 0u);

  // 1936 x 1216 in four areas: an eighth of the sensor each (at least the minimum width 256),
  // offsets at (1 + 4i) sixteenths on the width step, the first two enabled.
  struct Expected {
    uint32_t enable, offsetX, width, offsetY, height;
  } expected[] = {
      {1, 120, 256, 76, 152}, {1, 604, 256, 380, 152}, {0, 1088, 256, 684, 152}, {0, 1572, 256, 988, 152}};
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(Write(zoAreaSelector, i), 0u);
    const Expected& e = expected[i];
    EXPECT_EQ(Read(zoAreaEnable), e.enable) << i;
    EXPECT_EQ(Read(zoAreaOffsetX), e.offsetX) << i;
    EXPECT_EQ(Read(zoAreaWidth), e.width) << i;
    EXPECT_EQ(Read(zoAreaOffsetY), e.offsetY) << i;
    EXPECT_EQ(Read(zoAreaHeight), e.height) << i;
    EXPECT_EQ(ReadSigned(zoAreaResultingHorizontalIndex), -1) << i;
  }
  // A selector past the areas and an area leaving the sensor are dropped.
  Write(zoAreaSelector, 4);
  EXPECT_EQ(Read(zoAreaSelector), 3u);
  Write(zoAreaWidth, 400);  // 1572 + 400 > 1936
  EXPECT_EQ(Read(zoAreaWidth), 256u);
  Write(zoAreaHeight, 0);
  EXPECT_EQ(Read(zoAreaHeight), 152u);
}

TEST_F(SensorManagerAreas, CombinedAreasMergeAndReportWhereEachEndsUp) {
  const uint32_t width = Read(SM_WIDTH), height = Read(SM_HEIGHT);
  struct Result {
    int32_t offsetX, offsetY, horizontalIndex, verticalIndex;
  };
  struct Case {
    const char* name;
    Area a0, a1;
    uint32_t width, height;
    Result r0, r1;
  } cases[] = {
      // Gaps between areas are cut out of the combined image.
      {"apart", {1, 0, 256, 0, 100}, {1, 512, 256, 200, 100}, 512, 200, {0, 0, 0, 0}, {256, 100, 1, 1}},
      // Columns that touch stay two blocks; the rows overlap and merge into one.
      {"touching", {1, 0, 256, 0, 100}, {1, 256, 256, 50, 100}, 512, 150, {0, 0, 0, 0}, {256, 50, 1, 0}},
      // Overlapping columns merge into the lower-numbered area.
      {"overlap", {1, 0, 256, 0, 100}, {1, 128, 256, 200, 100}, 384, 200, {0, 0, 0, 0}, {128, 100, 0, 1}},
      // A later area that starts first: sorted by first column and row.
      {"reversed", {1, 512, 256, 200, 100}, {1, 0, 256, 0, 100}, 512, 200, {256, 100, 1, 1}, {0, 0, 0, 0}},
      // A disabled area takes no part and keeps the index -1.
      {"one", {1, 64, 256, 20, 100}, {0, 512, 256, 200, 100}, 256, 100, {0, 0, 0, 0}, {0, 0, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetArea(0, c.a0);
    SetArea(1, c.a1);
    ASSERT_EQ(Write(IFC_RW_SEGMENT_OFFSET + kIfcMultiAreaMode, 1), 0u);
    EXPECT_EQ(Read(SM_WIDTH), c.width);
    EXPECT_EQ(Read(SM_HEIGHT), c.height);
    EXPECT_EQ(Read(SM_OFFSET_X), 0u);
    EXPECT_EQ(Read(SM_OFFSET_Y), 0u);
    // The multi-area packet's window is the sensor's.
    EXPECT_EQ(g_pSensorParameter->multiAreaResult[0], static_cast<int32_t>(c.width));
    EXPECT_EQ(g_pSensorParameter->multiAreaResult[1], static_cast<int32_t>(c.height));
    const Result* results[2] = {&c.r0, &c.r1};
    for (uint32_t i = 0; i < 2; ++i) {
      ASSERT_EQ(Write(zoAreaSelector, i), 0u);
      EXPECT_EQ(ReadSigned(zoAreaResultingOffsetX), results[i]->offsetX) << i;
      EXPECT_EQ(ReadSigned(zoAreaResultingOffsetY), results[i]->offsetY) << i;
      EXPECT_EQ(ReadSigned(zoAreaResultingHorizontalIndex), results[i]->horizontalIndex) << i;
      EXPECT_EQ(ReadSigned(zoAreaResultingVerticalIndex), results[i]->verticalIndex) << i;
    }
    // Leaving the mode brings the single-area window back.
    ASSERT_EQ(Write(IFC_RW_SEGMENT_OFFSET + kIfcMultiAreaMode, 0), 0u);
    EXPECT_EQ(Read(SM_WIDTH), width);
    EXPECT_EQ(Read(SM_HEIGHT), height);
  }
  // With no area enabled the mode keeps the single-area window.
  SetArea(0, {0, 0, 256, 0, 100});
  SetArea(1, {0, 512, 256, 200, 100});
  ASSERT_EQ(Write(IFC_RW_SEGMENT_OFFSET + kIfcMultiAreaMode, 1), 0u);
  EXPECT_EQ(Read(SM_WIDTH), width);
  EXPECT_EQ(Read(SM_HEIGHT), height);
}

// Block scan on the IMX174: offered, Height carries the block count (also of combined areas), the
// controller counts the blocks, and area scan brings one block's height back.
TEST_F(SensorManagerAreas, BlockScanHeightCarriesTheBlockCount) {
  EXPECT_EQ(Caps(216) & 0x4u, 0x4u) << "DeviceScanType zoBlockscan";
  EXPECT_EQ(Caps(220) & 0xCu, 0xCu) << "zoBlockscanLinesPerBlock, zoBlockscanBlockCount";
  constexpr uint32_t kIfc = IFC_RW_SEGMENT_OFFSET, kBlockscanWord = 259;
  ASSERT_EQ(Write(kIfc + kIfcBlockscanLinesPerBlock, 200), 0u);
  ASSERT_EQ(Write(kIfc + kIfcBlockscanBlockCount, 3), 0u);
  ASSERT_EQ(Write(kIfc + kIfcDeviceScanType, zoBlockscan), 0u);
  EXPECT_EQ(Read(SM_HEIGHT), 600u);
  EXPECT_EQ(Read(kRo + kRoHeightMax), Read(SM_HEIGHT_MAX_VARIABLE)) << "the frame buffer bounds the blocks";
  EXPECT_EQ(camera->SensorCtrl().Word(kBlockscanWord) >> 16, 2u) << "three blocks";

  SetArea(0, {1, 0, 256, 0, 100});
  SetArea(1, {1, 512, 256, 200, 100});
  ASSERT_EQ(Write(kIfc + kIfcMultiAreaMode, 1), 0u);
  EXPECT_EQ(Read(SM_WIDTH), 512u);
  EXPECT_EQ(Read(SM_HEIGHT), 600u) << "200 rows of areas in each of three blocks";
  EXPECT_EQ(Read(kIfc + kIfcBlockscanLinesPerBlock), 200u);
  ASSERT_EQ(Write(kIfc + kIfcMultiAreaMode, 0), 0u);

  ASSERT_EQ(Write(kIfc + kIfcDeviceScanType, 0), 0u);
  EXPECT_EQ(Read(SM_HEIGHT), 200u);
  EXPECT_EQ(camera->SensorCtrl().Word(kBlockscanWord) >> 16, 0u);
}

// Smart frame recall, whichever register switches it on alone, reads 12 bits and leaves the
// binning to the FPGA; switched off, the sensor bins again.
TEST_F(SensorManagerAreas, SmartFrameRecallReadsTwelveBitsAndReleasesSensorBinning) {
  ASSERT_EQ(Write(SM_BINNING_H, 2), 0u);
  const SmScalingState before = *SM_ScalingState();
  ASSERT_EQ(before.sensor[SM_BIN_H] * before.fpga[SM_BIN_H], 2);
  const int32_t bits = g_pSensorParameter->bitDepth;
  ASSERT_NE(bits, 12) << "Mono8 reads fewer bits";
  struct Case {
    const char* name;
    uint32_t address, on;
  } cases[] = {{"zoSmartFrameRecallEnable", CCM_SMART_FRAME_RECALL_ENABLE_REGISTER, 1},
               {"zoFeatureMode", CCM_FEATURE_MODE_REGISTER, 2},
               {"ImageCompressionMode", CCM_IMAGE_COMPRESSION_MODE_REGISTER, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Write(c.address, c.on), 0u);
    EXPECT_EQ(g_pSensorParameter->bitDepth, 12);
    EXPECT_NE(g_pSensorParameter->driverTiming[kImxFlags] & kImxFlagSmartFrameRecall, 0);
    EXPECT_EQ(SM_ScalingState()->sensor[SM_BIN_H], 1);
    EXPECT_EQ(SM_ScalingState()->fpga[SM_BIN_H], 2);
    ASSERT_EQ(Write(c.address, 0), 0u);
    if (c.address == CCM_FEATURE_MODE_REGISTER) {
      ASSERT_EQ(Write(CCM_IMAGE_COMPRESSION_MODE_REGISTER, 0), 0u);
    }
    EXPECT_EQ(g_pSensorParameter->bitDepth, bits);
    EXPECT_EQ(g_pSensorParameter->driverTiming[kImxFlags] & kImxFlagSmartFrameRecall, 0);
    EXPECT_EQ(SM_ScalingState()->sensor[SM_BIN_H], before.sensor[SM_BIN_H]);
  }
}

// Lens calibration, implemented on every sensor, reads the whole sensor; switching it rounds Width
// up to its step. Without its implemented bit a switch changes nothing.
TEST_F(SensorManagerAreas, LensCalibrationReadsTheFullSensorAndRoundsTheWidth) {
  constexpr featurecaps::Bit kLens = featurecaps::kLensCalibrationEnable;
  ASSERT_EQ(CAPS_ReadBit(&g_capabilityStore, kLens.group, kLens.bit), 1);
  const uint32_t step = Read(kRo + kRoWidthIncrement);
  ASSERT_GT(step, 1u);
  ASSERT_EQ(Write(SM_WIDTH, 512), 0u);
  EXPECT_EQ(sensor->Value(0x305, 2), 512u) << "columns read";
  WriteField32(SM_WIDTH, 512 + 1);  // a width off the step, as a restored setting may leave it
  ASSERT_EQ(CAPS_ResetBits(&g_capabilityStore, kLens.group, &kLens.bit, 1), 0);
  ASSERT_EQ(Write(AC_RW_SEGMENT_OFFSET + kAcLensCalibrationEnable, 1), 0u);
  EXPECT_EQ(Read(SM_WIDTH), 512u + 1) << "not implemented: no switch";
  EXPECT_EQ(sensor->Value(0x305, 2), 512u);
  ASSERT_EQ(Write(AC_RW_SEGMENT_OFFSET + kAcLensCalibrationEnable, 0), 0u);
  ASSERT_EQ(CAPS_SetBits(&g_capabilityStore, kLens.group, &kLens.bit, 1), 0);
  ASSERT_EQ(Write(AC_RW_SEGMENT_OFFSET + kAcLensCalibrationEnable, 1), 0u);
  EXPECT_EQ(Read(SM_WIDTH), 512 + step);
  EXPECT_EQ(sensor->Value(0x305, 2), static_cast<uint32_t>(g_pSensorParameter->sensorWidth));
  ASSERT_EQ(Write(SM_WIDTH, 512), 0u);
  ASSERT_EQ(Write(AC_RW_SEGMENT_OFFSET + kAcLensCalibrationEnable, 0), 0u);
  EXPECT_EQ(Read(SM_WIDTH), 512u);
  EXPECT_EQ(sensor->Value(0x305, 2), 512u);
}

TEST_F(SensorManagerAreas, HeightMinimumFollowsTheVerticalFactors) {
  EXPECT_EQ(Read(kRo + kRoHeightMin), 8u);
  EXPECT_EQ(Read(kRo + kRoHeightIncrement), 2u);
  // 12 lines binned by 2 are 6, below the sensor's minimum of 8: 6 becomes the minimum so the
  // window stays valid, and the height follows.
  ASSERT_EQ(Write(SM_HEIGHT, 12), 0u);
  ASSERT_EQ(Write(SM_BINNING_V, 2), 0u);
  EXPECT_EQ(Read(SM_HEIGHT), 6u);
  EXPECT_EQ(Read(kRo + kRoHeightMin), 6u);
  EXPECT_EQ(Read(kRo + kRoHeightIncrement), 2u);
  // By 4 the carried 3 lines round up to the increment: minimum 4.
  ASSERT_EQ(Write(SM_BINNING_V, 4), 0u);
  EXPECT_EQ(Read(kRo + kRoHeightMin), 4u);
  // Back to 1: 12 lines again reach the sensor's minimum.
  ASSERT_EQ(Write(SM_BINNING_V, 1), 0u);
  EXPECT_EQ(Read(kRo + kRoHeightMin), 8u);
  EXPECT_EQ(Read(kRo + kRoHeightIncrement), 2u);
  EXPECT_GE(Read(SM_HEIGHT), 8u);
}

TEST_F(SensorManagerAreas, ExposureFloatRegistersFollowTheSensorTiming) {
  ASSERT_EQ(Write(AC_RW_SEGMENT_OFFSET + kAcExposureTime, 5000), 0u);
  const float increment = ReadFloat(zoExposureTimeIncrement);
  EXPECT_GT(increment, 0.0f);
  EXPECT_FLOAT_EQ(increment, static_cast<float>(SM_GetExposureTimeIncrement_ns()) / 1000.0f);
  EXPECT_FLOAT_EQ(ReadFloat(zoExposureStartDelay),
                  static_cast<float>(SM_GetExposureStartDelay_ns()) / 1000.0f);
  EXPECT_FLOAT_EQ(ReadFloat(zoExposureTimeError),
                  static_cast<float>(g_pSensorParameter->driverTiming[0]) / 1000.0f);
}

TEST_F(SensorManagerAreas, MemoryFrameCountsFollowTheWindow) {
  const auto expectMaximum = [] {
    const uint32_t n = static_cast<uint32_t>(FB_GetNumberOfTotallyAvailableFrames(
        static_cast<int>(Read(SM_WIDTH)), static_cast<int>(Read(SM_HEIGHT))));
    EXPECT_GT(n, 0u);
    EXPECT_EQ(Read(zoAcquisitionMemoryMaxFrameCount), n);
    EXPECT_EQ(Read(SM_PRETRIGGER_MAX), n);
    EXPECT_EQ(static_cast<uint32_t>(SensorManagerUpdateFrameBufferFrameCount()), n) << "the update returns the count";
    return n;
  };
  // The core's start-up lays out no frame store: lay it out, then a window write recounts.
  FB_Reset();
  ASSERT_EQ(FB_AllocateFrameBufferMemory(0, 0), 0);
  ASSERT_EQ(Write(SM_WIDTH, 1280), 0u);
  const uint32_t full = expectMaximum();
  ASSERT_EQ(Write(SM_WIDTH, 640), 0u);
  EXPECT_GT(expectMaximum(), full) << "a smaller window leaves room for more frames";
  // No frames wait in the camera's memory; smart frame recall of raw images keeps it full.
  EXPECT_EQ(Read(zoAcquisitionMemoryFrameCount), 0u);
  ASSERT_EQ(Write(CCM_SMART_FRAME_RECALL_ENABLE_REGISTER, 1), 0u);
  EXPECT_EQ(Read(zoAcquisitionMemoryFrameCount), Read(zoAcquisitionMemoryMaxFrameCount));
  FB_Reset();
}

TEST_F(SensorManagerAreas, ServiceFeaturesNeedCodeAndAdministratorAndWhiteBalanceInTheSensor) {
  constexpr uint32_t kGroup = 584;
  // zoMSeqRegister(Value), zoTestMax/Min, zoStat3-6SumRegister, zoExposureTimeError/Increment.
  const uint32_t service = (3u << 6) | (3u << 10) | (0xFu << 14) | (3u << 25);
  const uint32_t whiteBalance = 0xFu << 28;  // BalanceRatioSelector, BalanceRatio, Red, Blue
  struct Case {
    uint32_t word;
    bool administrator;
    int whiteBalanceInSensor;
    uint32_t bits;
  } cases[] = {
      {DCM_SERVICE_GATE, true, 0, service},
      {DCM_SERVICE_GATE, true, 1, service | whiteBalance},
      {DCM_SERVICE_GATE, false, 1, 0},
      {0x1234, true, 1, 0},
  };
  for (const Case& c : cases) {
    g_administrator = c.administrator;
    g_pSensorParameter->whiteBalanceInSensor = c.whiteBalanceInSensor;
    g_pSensorParameter->whiteBalancePending = 1;
    ASSERT_EQ(Write(SM_SERVICE_WORD, c.word), 0u);
    EXPECT_EQ(Caps(kGroup) & (service | whiteBalance), c.bits) << std::hex << c.word << c.administrator;
    EXPECT_EQ(g_pSensorParameter->whiteBalancePending, (c.bits & whiteBalance) ? 0 : 1);
    ASSERT_EQ(Write(SM_SERVICE_WORD, 0), 0u);
    EXPECT_EQ(Caps(kGroup) & (service | whiteBalance), 0u) << "withdrawn again";
  }
}

TEST_F(SensorManagerAreas, MicrosequencerRegisterReadsTheFpgaWordAtItsIndex) {
  camera->Registers().ScriptReads(0xFC * 4, {0xCAFE1234u});
  ASSERT_EQ(Write(zoMSeqRegister, 0x7000 | 0xFC), 0u) << "bits above the 12-bit index are ignored";
  EXPECT_EQ(Read(zoMSeqRegisterValue), 0xCAFE1234u);
}

// The host's node map on the core's own description, through the entry points.
class EntryPointPort : public platform::genapi::IPort {
 public:
  void Read(void* buffer, int64_t address, int64_t length) override {
    if (GenTLInterfaceRead(static_cast<uint32_t>(address), buffer, static_cast<uint32_t>(length)) != 0)
      throw platform::genapi::AccessException("read failed");
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    if (GenTLInterfaceWrite(static_cast<uint32_t>(address), buffer, static_cast<uint32_t>(length)) != 0)
      throw platform::genapi::AccessException("write failed");
  }
  platform::genapi::EAccessMode GetAccessMode() const override { return platform::genapi::RW; }
};

TEST_F(SensorManagerAreas, DescriptionFeaturesReachTheAreasAndLimits) {
  using namespace platform::genapi;
  DescriptionFileInfo info{};
  ASSERT_EQ(GetDescriptionFile(&info), 0);
  CNodeMapRef map;
  ASSERT_NO_THROW(map._LoadXMLFromZIPData(info.data, info.size));
  EntryPointPort port;
  ASSERT_TRUE(map._Connect(&port, "Device"));

  CEnumerationPtr mode = map._GetNode("zoMultiAreaMode");
  CEnumerationPtr selector = map._GetNode("zoAreaSelector");
  CIntegerPtr areaOffsetX = map._GetNode("zoAreaOffsetX"), areaWidth = map._GetNode("zoAreaWidth");
  CIntegerPtr index = map._GetNode("zoAreaResultingHorizontalIndex");
  CIntegerPtr resultingX = map._GetNode("zoAreaResultingOffsetX");
  CIntegerPtr width = map._GetNode("Width"), height = map._GetNode("Height");
  ASSERT_TRUE(mode.IsValid() && selector.IsValid() && areaOffsetX.IsValid() && index.IsValid());
  EXPECT_TRUE(IsAvailable(mode));
  EXPECT_TRUE(IsImplemented(selector->GetEntryByName("Area3")));
  EXPECT_FALSE(IsImplemented(selector->GetEntryByName("Area4")));

  selector->SetIntValue(1);
  EXPECT_EQ(areaOffsetX->GetValue(), 604);
  areaOffsetX->SetValue(128);
  areaWidth->SetValue(256);
  selector->SetIntValue(0);
  areaOffsetX->SetValue(0);
  mode->SetIntValue(1);
  EXPECT_EQ(width->GetValue(), 384) << "columns 0-255 and 128-383 merged";
  selector->SetIntValue(1);
  EXPECT_EQ(index->GetValue(), 0);
  EXPECT_EQ(resultingX->GetValue(), 128);
  mode->SetIntValue(0);

  height->SetValue(12);
  CIntegerPtr binningV = map._GetNode("BinningVertical");
  binningV->SetValue(2);
  EXPECT_EQ(height->GetMin(), 6);
  EXPECT_EQ(height->GetInc(), 2);
  EXPECT_EQ(height->GetValue(), 6);

  // The sensor's clock is the entry its driver marks; ExposureTime takes the driver's limits and
  // reaches the acquisition register.
  CEnumerationPtr clock = map._GetNode("zoDeviceClockFrequency");
  ASSERT_TRUE(clock.IsValid());
  EXPECT_EQ(std::string(clock->GetCurrentEntry()->GetSymbolic().c_str()), "kHz_74250");
  EXPECT_FALSE(IsImplemented(clock->GetEntryByName("kHz_27000")));
  CIntegerPtr exposure = map._GetNode("ExposureTime");
  ASSERT_TRUE(exposure.IsValid());
  EXPECT_EQ(exposure->GetMin(), ReadSigned(kRo + kRoExposureTimeMin));
  EXPECT_EQ(exposure->GetMax(), ReadSigned(kRo + kRoExposureTimeMax));
  exposure->SetValue(5000);
  EXPECT_EQ(Read(AC_RW_SEGMENT_OFFSET + kAcExposureTime), 5000u);

  // Service features stay hidden without the service code.
  EXPECT_FALSE(IsImplemented(map._GetNode("BalanceRatioSelector")));
  EXPECT_FALSE(IsImplemented(map._GetNode("zoMSeqRegister")));
  g_pSensorParameter->whiteBalanceInSensor = 1;
  ASSERT_EQ(Write(SM_SERVICE_WORD, DCM_SERVICE_GATE), 0u);
  EXPECT_TRUE(IsImplemented(map._GetNode("zoMSeqRegister")));
  CEnumerationPtr balance = map._GetNode("BalanceRatioSelector");
  ASSERT_TRUE(IsImplemented(balance));
  balance->SetIntValue(1);
  CFloatPtr ratio = map._GetNode("BalanceRatio");
  EXPECT_FLOAT_EQ(static_cast<float>(ratio->GetValue()), ReadFloat(0x1020694)) << "Blue";
}

}  // namespace
