// The sensor facade: dispatch, the window at the sensor, the automatic exposure step and the
// control packets in the sensor controller's user-data elements, on the simulated camera.
#include "camcore/sensor_facade.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camcore/sensor_ctrl_elements.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/video_stream.h"
#include "sensor_core_fixture.h"
#include "support/byte_order.h"

namespace {

using namespace sensorregs;

// Word counts 32-bit words, not bytes, so word 3 starts at byte 12. It reads the packets in the
// area element, while the scaling packet in the binning element is in host order and goes through
// Native.
uint32_t BigEndian(const uint8_t* data, int word) { return zo::LoadBe32(data + 4 * word); }

uint32_t Native(const uint8_t* data, int word) {
  // The copy avoids any alignment demand on data and keeps the host's byte order.
  uint32_t v;
  std::memcpy(&v, data + 4 * word, 4);
  return v;
}

// Global because the function that raises it is a lambda without captures, stored in the sensor
// function table. SetUp sets it back to 0 before each test.
int32_t g_exactFpsCalls = 0;

// The data of one of the sensor controller's user-data elements, cleared.
uint8_t* ClearedElement(int index) {
  ControlChunk* element = nullptr;
  // A null result means the element could not be had. SetUp asserts on it, so no test body starts
  // with a null area or binning pointer.
  if (SensorCtrlGetUserDataElement(index, &element) != 0 || element == nullptr) return nullptr;
  std::memset(element->data, 0, element->length);
  return element->data;
}

class SensorFacade : public sensortest::SensorCoreTest {
 protected:
  void SetUp() override {
    SensorCoreTest::SetUp();
    ASSERT_EQ(SensorCtrlAllocateUserDataElements(), 0);
    area = ClearedElement(g_UserDataElementIndexAoiAndSequencerSet);
    binning = ClearedElement(g_UserDataElementIndexBinning);
    ASSERT_TRUE(area && binning);
    g_exactFpsCalls = 0;
    g_pSensorFunction[sensorslot::sensorSetExactFPS] = [](intptr_t, intptr_t, intptr_t, intptr_t) {
      ++g_exactFpsCalls;
      return 0;
    };
    // Slot 26 hands its first argument back, which lets AutoExposureFrameRate see from the result
    // of SENSOR_SetAutoExpose that the exposure reached the sensor function unchanged.
    g_pSensorFunction[26] = [](intptr_t exposure, intptr_t, intptr_t, intptr_t) { return int32_t(exposure); };
    Set(readOnly, kRoFrameRateScale, 100);
  }
  void TearDown() override {
    // ControlPackets has already freed the elements when it gets here, so this may be the second
    // call in a row and its result is not checked.
    SensorCtrlFreeUserDataElements();
    SensorCoreTest::TearDown();
  }

  uint8_t* area = nullptr;
  uint8_t* binning = nullptr;
};

TEST_F(SensorFacade, BayerParity) {
  const struct {
    uint32_t in;
    // Names the pattern that comes out, whatever goes in: 1 is RG, 2 GB, 3 GR and 4 BG. Other
    // values, such as 0 and 5, and formats that are not Bayer leave the code as it was. Bit depth
    // and packing are kept.
    int32_t parity;
    uint32_t out;
  } cases[] = {{kPfncBayerRG8, 4, kPfncBayerBG8},   {kPfncBayerBG12p, 3, kPfncBayerGR12p},
               {kPfncBayerGR16, 2, kPfncBayerGB16}, {kPfncBayerGB12Packed, 1, kPfncBayerRG12Packed},
               {kPfncMono8, 4, kPfncMono8},         {kPfncBayerRG10, 5, kPfncBayerRG10},
               {kPfncBayerRG12, 0, kPfncBayerRG12},
               // The 12p family by its standard codes: BG, GB, GR, RG.
               {0x010C0053, 1, 0x010C0059}, {0x010C0059, 2, 0x010C0055}, {0x010C0055, 3, 0x010C0057}};
  for (const auto& c : cases)
    EXPECT_EQ(adaptPixelFormatToBayerParity(c.in, c.parity), c.out) << std::hex << c.in;
}

TEST_F(SensorFacade, AutoExposureFrameRate) {
  // Exposure off: the requested rate stays, the step does nothing.
  EXPECT_EQ(SENSOR_SetRequestedFrameRateForAEC(3000), 0);
  EXPECT_EQ(SENSOR_SetAutoExpose(10000), 0);
  Set(acquisition, kAcExposureAuto, 1);
  EXPECT_EQ(SENSOR_SetRequestedFrameRateForAEC(3000), 3000);
  Set(readOnly, kRoResultingFrameRate, 3000);
  const struct {
    // The rate an exposure allows is 100000000 / exposureUs in whole numbers: 33000 gives 3030 and
    // 2000000000 gives 0. The last value still fits the int32_t that the step returns.
    uint32_t exposureUs;
    int32_t rate;  // frames per 100 s
  } cases[] = {
      {10000, 3000},        // allows 10000: the requested rate
      {33000, 3030 - 100},  // allows 3030, within 100 of the current rate
      {2000000000, 1},      // allows 0: never below 1
  };
  for (const auto& c : cases) {
    // The step writes its new rate into this register, so each case has to start from 3000 again.
    // Otherwise the second case would be judged against the result of the first.
    Set(readOnly, kRoResultingFrameRate, 3000);
    EXPECT_EQ(SENSOR_SetAutoExpose(c.exposureUs), static_cast<int32_t>(c.exposureUs));
    EXPECT_EQ(p->temporaryFrameRate, c.rate) << c.exposureUs;
    EXPECT_EQ(Get(readOnly, kRoResultingFrameRate), c.rate) << "zoResultingFrameRate " << c.exposureUs;
  }
  EXPECT_EQ(sensorGetActAcquisitionReg()[kAcExposureTime / 4], -3);
  // The counter runs from SetUp, so 3 is the total for the whole test, including the calls made
  // while automatic exposure was off.
  EXPECT_EQ(g_exactFpsCalls, 3) << "the generator reprogrammed for each new rate";
}

TEST_F(SensorFacade, ControlPackets) {
  const uint32_t gains[5] = {1, 2, 3, 0x01020304, 5};
  ASSERT_EQ(setControlPacketParameters_Gain(gains), 0);
  // The gain at index 0 lands in word 5 and the one at index 3 in word 8. Four different bytes in
  // this gain make a swapped byte order visible.
  EXPECT_EQ(BigEndian(area, 8), 0x01020304u);
  EXPECT_EQ(BigEndian(area, 5), 1u);

  p->payloadPixelCount = -1;
  const int single = setControlPacketParameters_ImageSize(640, 480, 16, 8, 2, 1, 1, 1, 1, 1);
  // 640 * 480 is 307200 pixels; times 2 and divided by 16 that makes 38400.
  EXPECT_EQ(single, 640 * 480 * 2 / 16) << "pixel words of the image entering the FPGA";
  EXPECT_EQ(BigEndian(area, 3), 640u);
  EXPECT_EQ(BigEndian(area, 4), 480u);
  EXPECT_EQ(BigEndian(area, 1), 16u);
  // The same height as in word 4 of the area element, but stored in host order.
  EXPECT_EQ(Native(binning, 2), 480u) << "scaling packet height";
  // Dual output in direction 1 doubles the pixel count and the scaling packet's height.
  p->dualOutputMode = 1;
  p->dualOutputDirection = 1;
  EXPECT_EQ(setControlPacketParameters_ImageSize(640, 480, 16, 8, 2, 1, 1, 1, 1, 1), 2 * single);
  EXPECT_EQ(Native(binning, 2), 960u);

  // Without the area element nothing changes.
  const std::vector<uint8_t> before(area, area + 40);
  ASSERT_EQ(SensorCtrlFreeUserDataElements(), 0);
  const uint32_t other[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(setControlPacketParameters_Gain(other), -4);
  EXPECT_EQ(std::vector<uint8_t>(area, area + 40), before);
  EXPECT_EQ(getSequencerSetActiveFromControlPacketParameters(), -1);
}

TEST_F(SensorFacade, WindowAndScalingData) {
  p->sensorWidth = 2048;
  p->sensorHeight = 1536;
  p->frameRateMultiplier = 1;
  ASSERT_EQ(SENSOR_UpdateScalingAndWindow(2, 2, 1, 1, 1, 1, 4, 6, 4000, 600, -1), 0);
  // 2048 / 2 = 1024 caps the 4000 asked for. The height limit is 1536 / 2 = 768, so the 600 asked
  // for stands.
  EXPECT_EQ(p->windowWidth, 1024) << "limited by the binned sensor";
  EXPECT_EQ(p->windowHeight, 600);
  EXPECT_EQ(SENSOR_GetCurrentWidthAtSensor(), 1024);
  // Direction 2 doubles the width, 1024 to 2048, and leaves the height alone, whereas direction 1
  // in ControlPackets acts on the height.
  p->dualOutputMode = 1, p->dualOutputDirection = 2;
  EXPECT_EQ(SENSOR_GetCurrentWidthAtSensor(), 2048);
  EXPECT_EQ(SENSOR_GetCurrentHeightAtSensor(), 600);

  // Binning 4 asked, 2 done by the sensor: the FPGA bins by 2.
  Set(imageFormat, kIfcBinningHorizontal, 4);
  Set(imageFormat, kIfcBinningVertical, 2);
  Set(imageFormat, kIfcDecimationHorizontal, 1);
  Set(imageFormat, kIfcDecimationVertical, 1);
  Set(imageFormat, kIfcWidth, 512);
  Set(imageFormat, kIfcHeight, 300);
  SensorManager record = {};
  // Relies on the 2 by 2 sensor binning set by SENSOR_UpdateScalingAndWindow above. Horizontally 4
  // / 2 leaves a factor of 2, so an output of 512 needs 1024 pixels; vertically 2 / 2 leaves 1 and
  // 300 stays. The product is 2 * 1. Dual output is still on here and does not double the record's
  // width.
  EXPECT_EQ(internalSensorUpdateScalingData(&record), 1);
  EXPECT_EQ(record.width, 1024);
  EXPECT_EQ(record.height, 300);
  EXPECT_EQ(record.horizontalFactor, 2);
  EXPECT_EQ(record.binningProduct, 2);
}

TEST_F(SensorFacade, Dispatch) {
  EXPECT_EQ(SENSOR_GetExposureTimeIncrement_ns(), 1000) << "slot 8 not implemented";
  EXPECT_EQ(SENSOR_GetExposureStartDelay_ns(), 0);
  g_pSensorFunction[sensorslot::sensorGetExposureTimeIncrement] = [](intptr_t, intptr_t, intptr_t, intptr_t) {
    return 15;
  };
  g_pSensorFunction[sensorslot::sensorGetExposureStartDelay] = [](intptr_t, intptr_t, intptr_t, intptr_t) {
    return 4;
  };
  // The delay slot counts in exposure time increments: 4 increments of 15 ns make 60 ns.
  EXPECT_EQ(SENSOR_GetExposureStartDelay_ns(), 60);
  EXPECT_EQ(SENSOR_GetInternalTemperature(0, 0), 0);
  EXPECT_EQ(SENSOR_SetStateAcquisitionStart(), 0);
  EXPECT_EQ(SENSOR_IsStateAcquisitionActive(), 1);
  SENSOR_SetStateAcquisitionStop();
  EXPECT_EQ(SENSOR_IsStateAcquisitionActive(), 0);
}

}  // namespace
