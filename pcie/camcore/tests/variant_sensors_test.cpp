// The IMX drivers of each build on simulated sensors of a camera of that build's variant: the
// third- and fourth-generation tables and register set-up, the init-value map, the chip ID 8 rows
// and the output clock shift of the clock change. The board's lanes are the variant's (4 or 16).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camcore/clock_phase.h"
#include "camcore/imx183.h"
#include "camcore/imx_common.h"
#include "camcore/imx_register_access.h"
#include "camcore/imx_v3.h"
#include "camcore/imx_v4.h"
#include "camcore/imx_v4_tables_init.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_framework.h"
#include "camcore/spi_simple.h"
#include "sensor_core_fixture.h"
#include "sim/pcie/camera.h"
#include "variant_expectations.h"

namespace {

// Links the drivers in place of the sensor framework's stand-ins.
int32_t (*volatile g_drivers[])() = {IMX183Lanes, IMXv3Lanes};

using varianttest::kExpected;
using namespace sensorregs;

constexpr bool kB = kExpected.variant == sim::pcie::CameraVariant::B;
// The build's value: T first, then B.
constexpr int32_t V(int32_t t, int32_t b) { return kB ? b : t; }

int32_t Slot(int slot, intptr_t a = 0) { return g_pSensorFunction[slot](a, 0, 0, 0); }

class VariantImx : public sensortest::SensorCoreTest {
 protected:
  void SetUp() override {
    settings.variant = kExpected.variant;
    SensorCoreTest::SetUp();
    control.commonSegment = common;
    g_pSensorCtrlStruct->commonSegment = common;
    ASSERT_EQ(spi_simple_init(&g_spiSimple0), 0);
    spi_simple_set_reg_write_functions(&g_spiSimple0, spi_simple_io_write, 0);
    SensorSetInitValueReferences(SensorGetInitValueMapReference(), SensorGetInitValueMapNumOfElements());
  }
  void TearDown() override {
    IMXRegisterBurst(0);
    g_LastLvdsPhaseSearchWasSuccessful = 1;
    SensorSetInitValueReferences(nullptr, 0);
    SensorCoreTest::TearDown();
  }
  // The sensor board names the type; sensorInit runs its driver. The message is the sensor's.
  std::string Start(const char* model, int32_t type, bool colour = false) {
    sensor = camera->AttachImxSensor(model);
    const std::vector<uint8_t> record = {
        static_cast<uint8_t>(type), 0, static_cast<uint8_t>(colour ? 1 : 0), 0, 1, 0, 0, 0, 0, 0};
    camera->SensorEeprom().Load(0, record);
    sensorUninit();
    EXPECT_EQ(sensorInit(&control, nullptr, sensortest::SensorControllerForTests()), 0);
    p = sensorGetSensorParameter();
    char message[160] = {};
    GetSensorMessage(message);
    sensor->ClearWrites();
    return message;
  }
  bool Wrote(uint16_t address) {
    for (auto& w : sensor->Writes())
      if (w.address <= address && address < w.address + w.bytes.size()) return true;
    return false;
  }
  uint8_t common[1844] = {};
  std::shared_ptr<sim::pcie::ImxSensor> sensor;
};

TEST_F(VariantImx, FourthGenerationTimingBelongsToOneGroupPerBuild) {
  // The T build times the dual-ADC group (4 lanes here), the B build the second group (8 lanes);
  // a sensor without timing is refused with a message that names what is missing.
  struct Case {
    const char* model;
    int32_t type;
    bool colour;
    const char* refusedInT;  // null: served
    const char* refusedInB;
    int32_t width;
  };
  const Case cases[] = {
      {"IMX540", 77, false, "IMX540 (77): no line length for 4 lanes, monochrome in this build", nullptr,
       5328},
      {"IMX540", 77, true, "IMX540 (77): no line length for 4 lanes, colour in this build", nullptr, 5328},
      {"IMX530", 74, false, nullptr, "IMX530 (74): no frame length for 8 lanes, monochrome in this build",
       5328},
      {"IMX532", 81, false, nullptr, "IMX532 (81): no frame length for 8 lanes, monochrome in this build",
       5328},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + (c.colour ? " colour" : ""));
    const std::string message = Start(c.model, c.type, c.colour);
    const char* refusal = kB ? c.refusedInB : c.refusedInT;
    if (refusal) {
      EXPECT_NE(message.find(refusal), std::string::npos) << message;
      EXPECT_NE(p->sensorWidth, c.width) << "the unknown-sensor fallback";
      continue;
    }
    EXPECT_EQ(message, "No Message\n");
    EXPECT_EQ(p->sensorWidth, c.width);
    EXPECT_EQ(p->sequencerSupported, kExpected.sequencerStays ? 1 : 0);
    EXPECT_EQ(p->sequencedScalingSupported, kExpected.sequencerStays ? 1 : 0);
    EXPECT_EQ(p->widthIncrement, V(4, 8));
    EXPECT_EQ(p->driverTiming[kImxBlackRows], V(64, 68));
    p->bitDepth = 10;
    Slot(sensorslot::sensorInitializeStandardRegisters, 10);
    p->scaleH1 = p->scaleV1 = p->scaleH3 = p->scaleV3 = 1;
    Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
    const IMXv4TimingSet& t = IMXv4GetTimingSet();
    if (c.type == 77) {  // B: rows by lanes only, the same for monochrome and colour
      EXPECT_EQ(Slot(sensorslot::sensorGetHMaxSetting), 646);
      EXPECT_EQ(t.vmax[0], 4718);
      EXPECT_EQ(Slot(sensorslot::sensorGetGMRWTSetting), 4);
      EXPECT_EQ(Slot(sensorslot::sensorGetGTWAITSetting), 8);
      EXPECT_EQ(Slot(sensorslot::sensorGetGSDLYSetting), 10);
      EXPECT_EQ(Get(readOnly, kRoFrameRateMax), 1900 * 100);
    } else {  // T, 4 lanes, monochrome
      EXPECT_EQ(Slot(sensorslot::sensorGetHMaxSetting), 151);
      EXPECT_EQ(Get(readOnly, kRoFrameRateMax), 2800 * 100);
    }
  }
}

TEST_F(VariantImx, FourthGenerationRegisterSetUpAndWindow) {
  // A sensor each build serves: the B build's IMX540, the T build's IMX530.
  ASSERT_EQ(kB ? Start("IMX540", 77) : Start("IMX530", 74), "No Message\n");
  Set(imageFormat, kIfcDeviceClockFrequency, 74250);
  p->bitDepth = 10;
  Slot(sensorslot::sensorInitializeStandardRegisters, 10);
  EXPECT_EQ(sensor->Register(0x0433), V(0, 80));
  EXPECT_EQ(sensor->Register(0x0424), V(16, 128));
  EXPECT_EQ(sensor->Register(0x0427), V(192, 208));
  EXPECT_EQ(Wrote(0x080D), kB) << "IMX530 to IMX532 and IMX540 to IMX542 in the B build";
  EXPECT_EQ(Wrote(0x0C0C), !kB);
  EXPECT_EQ(Wrote(0x0B24), !kB);
  if (kB) {
    EXPECT_EQ(sensor->Register(0x0644) & 0xF, 1u) << "8 lanes";
  }

  // A narrow window: the B build writes the width as it is, and the same width to 0x02D0/0x02D2.
  ASSERT_LT(p->minWidth, 1000);
  p->windowWidth = 1000, p->windowHeight = 480, p->windowOffsetX = p->windowOffsetY = 0;
  p->scaleH1 = p->scaleV1 = p->scaleH3 = p->scaleV3 = 1;
  sensor->ClearWrites();
  Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
  EXPECT_EQ(sensor->Value(0x0324, 2) & 0x1FFF, V(1008, 1000));
  EXPECT_EQ(sensor->Value(0x02D0, 2) & 0x1FFF, static_cast<uint32_t>(V(p->sensorWidth, 1000)));
  EXPECT_EQ(sensor->Value(0x02D2, 2) & 0x1FFF, static_cast<uint32_t>(V(p->sensorWidth, 1000)));
  // The chip ID 8 step: the T build then sets 0x084E and 0x0876 to 255, the B build does not.
  EXPECT_EQ(Wrote(0x084E) && sensor->Register(0x084E) == 255, !kB);
}

TEST_F(VariantImx, ChipId8RowsAndInitTablesOfTheBuild) {
  // The set-A rows the IMX532's pointer names: line length 614 (the B build's IMX531 with 8 lanes
  // at 12 bits) falls in the row of 874 there, in the row of 884 in the T build.
  const TIMXv4ChipID8Row* row = IMX532ChipID8Values;
  while (!(row->first <= 614 && 614 <= row->last) && row->last != 9999) ++row;
  const uint16_t value = static_cast<uint16_t>(V(884, 874));
  const uint8_t lo = static_cast<uint8_t>(value & 0xFF), hi = static_cast<uint8_t>(value >> 8);
  EXPECT_EQ(std::vector<uint8_t>(row->value, row->value + 9),
            (std::vector<uint8_t>{0x73, lo, hi, 0x73, lo, hi, 0x73, lo, hi}));
  EXPECT_EQ(row->first, V(472, 541));
  EXPECT_EQ(row->last, V(971, 948));

  // The IMX530's register tables are reached through the init-value map of the B build only.
  const void* tables[3] = {SensorLoadInitValue(74, 0), SensorLoadInitValue(74, 2),
                           SensorLoadInitValue(74, 3)};
  const void* b[3] = {initCommonValuesIMX530, init10BitValuesIMX530, init12BitValuesIMX530};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tables[i], kB ? b[i] : nullptr) << i;
  EXPECT_NE(SensorLoadInitValue(63, 0), nullptr) << "the IMX420's tables are in both";
}

TEST_F(VariantImx, ThirdGenerationTimingOfTheBuild) {
  struct Case {
    const char* model;
    int32_t type;
    int32_t blackRows, rate, hmax, vmax, gtwait, gsdly, blankRows;
  };
  // 10 bits, no scaling, 74250 kHz; the T build on 4 lanes, the B build on 8.
  const Case cases[] = {
      {"IMX420", 63, 25, V(700, 2300), V(356, 536), V(2288, 2280), V(20, 16), V(16, 12), V(44 + 16 + 40, 88)},
      {"IMX425", 66, V(32, 33), V(2600, 2150), V(188, 286), V(1240, 1216), V(40, 24), V(32, 24), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    ASSERT_EQ(Start(c.model, c.type), "No Message\n");
    EXPECT_EQ(p->sequencerSupported, kExpected.sequencerStays ? 1 : 0)
        << "the driver offers no sequenced scaling";
    EXPECT_EQ(p->sequencedScalingSupported, 0);
    EXPECT_EQ(p->widthIncrement, V(4, 8));
    EXPECT_EQ(p->driverTiming[kImxBlackRows], c.blackRows);
    EXPECT_EQ(Get(readOnly, kRoFrameRateMax), c.rate * 100);
    Set(imageFormat, kIfcDeviceClockFrequency, 74250);
    p->bitDepth = 10;
    p->scaleH1 = p->scaleV1 = p->scaleH3 = p->scaleV3 = 1;
    EXPECT_EQ(Slot(sensorslot::sensorGetHMaxSetting), c.hmax);
    EXPECT_EQ(Slot(sensorslot::sensorGetVMaxSetting), c.vmax);
    EXPECT_EQ(Slot(sensorslot::sensorGetGTWAITSetting), c.gtwait);
    EXPECT_EQ(Slot(sensorslot::sensorGetGSDLYSetting), c.gsdly);
    if (c.blankRows >= 0) {
      Slot(sensorslot::sensorUpdateTimingConstants);
      EXPECT_EQ(p->driverTiming[kImxBlankRows], c.blankRows);
    }
  }
  // Register set-up: the B build sets the lane fields 0x0644/0x0645 and leaves 0x0B04 and the
  // 0x0B24 group alone.
  Start("IMX420", 63);
  Set(imageFormat, kIfcDeviceClockFrequency, 74250);
  Slot(sensorslot::sensorInitializeStandardRegisters, 10);
  EXPECT_EQ(Wrote(0x0645), kB);
  if (kB) {
    EXPECT_EQ(sensor->Register(0x0645) & 0xF, 1u) << "8 lanes, not an IMX992/IMX993";
  }
  EXPECT_EQ(Wrote(0x0B04), !kB);
  EXPECT_EQ(Wrote(0x0B24), !kB);
}

TEST_F(VariantImx, ClockChangeMovesTheOutputClockByTheDriversShift) {
  // Revision 0.42 runs no phase search, so the output phase shows the driver's shift alone.
  struct Case {
    const char* model;
    int32_t type, shift;
  };
  for (const Case& c : {Case{"IMX183", 71, 50}, Case{"IMX174", 39, 0}}) {
    SCOPED_TRACE(c.model);
    ASSERT_EQ(Start(c.model, c.type), "No Message\n");
    EXPECT_EQ(p->outputClockShift, c.shift) << "set by the driver in both builds";
    p->sensorInfo.revisionMajor = 0, p->sensorInfo.revisionMinor = 42;
    p->pixelClock = Get(imageFormat, kIfcDeviceClockFrequency);
    const int64_t before = camera->Lvds().OutputPhase();
    IMXCommonSetHardwareClock();
    EXPECT_EQ(camera->Lvds().OutputPhase() - before, kExpected.lvdsClockChange ? c.shift : 0);
  }
}

}  // namespace
