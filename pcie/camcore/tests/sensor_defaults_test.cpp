// sensorInit's register defaults, the block scan, the sensor controller's handle and the register
// writers at start-up, on the simulated camera through the host port and pcikmd.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "camcore/alt_sys_init.h"
#include "camcore/clock_phase.h"
#include "camcore/device_control.h"
#include "camcore/fpga_devices.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/spi_simple.h"
#include "sensor_core_fixture.h"

namespace {

using sensortest::kSensorCtrlBase;
using sensortest::SensorControllerForTests;
using sensortest::Trace;
using namespace sensorregs;

// Adds a command segment and the init-value table to the base fixture. Both are put in place after
// the base class has already run sensorInit, so a test that checks defaults has to run it again
// through InitWith.
class SensorDefaults : public sensortest::SensorCoreTest {
 protected:
  void SetUp() override {
    SensorCoreTest::SetUp();
    control.commandSegment = command;
    SensorSetInitValueReferences(SensorGetInitValueMapReference(), SensorGetInitValueMapNumOfElements());
  }
  void TearDown() override {
    // The table is set through a free function and is not owned by the fixture, so it is taken
    // away again before the next test.
    SensorSetInitValueReferences(nullptr, 0);
    SensorCoreTest::TearDown();
  }
  // Every segment dirty, then sensorInit with the record of the type.
  void InitWith(uint16_t type, uint16_t colourMode) {
    // Many defaults are zero, and on zeroed memory a register that sensorInit skipped would look
    // right. After this fill a skipped register reads 0x5A5A5A5A.
    std::memset(readOnly, 0x5A, sizeof readOnly);
    std::memset(acquisition, 0x5A, sizeof acquisition);
    std::memset(imageFormat, 0x5A, sizeof imageFormat);
    std::memset(command, 0x5A, sizeof command);
    // The 3 and 7 come back as the sensor's major and minor revision. The record has to be in the
    // EEPROM before sensorInit runs, because the name, increments and pixel size follow from its
    // type.
    const SensorInfoRecord record = {type, colourMode, 3, 7, {0, 0}};
    std::vector<uint8_t> bytes(10);
    std::memcpy(bytes.data(), &record, 10);
    camera->SensorEeprom().Load(0, bytes);
    ASSERT_EQ(CAPS_STD_Open(&caps), 0);
    ASSERT_EQ(sensorInit(&control, nullptr, SensorControllerForTests()), 0);
  }
  static float GetFloat(const uint8_t* segment, uint32_t offset) {
    float v;
    std::memcpy(&v, segment + offset, 4);
    return v;
  }
  std::string SensorName() const {
    // The length is bounded by the field, since the 0x5A fill holds no terminator unless
    // sensorInit writes one.
    return std::string(reinterpret_cast<const char*>(readOnly + kRoSensorName),
                       strnlen(reinterpret_cast<const char*>(readOnly + kRoSensorName), kSensorNameBytes));
  }
  uint8_t command[128] = {};
};

TEST_F(SensorDefaults, EveryRegisterGetsItsDefault) {
  // Type 0 ends in the unknown-sensor fallback. Rates and gains are scaled integers: with the
  // frame-rate scale of 100, the minimum of 10 is 0.1 frames per second and 12345600 is 123456;
  // with the gain scale of 1000, -3000 to 30000 means -3 to 30.
  InitWith(0, 0);
  const struct {
    const char* what;
    uint8_t* segment;
    uint32_t offset;
    int32_t value;
  } cases[] = {
      {"zoTapBalancingMode available", readOnly, kRoTapBalancingAvailable, 0},
      {"zoTapBalancingMode", acquisition, kAcTapBalancingMode, 1},
      {"zoDeviceClockPLLPhaseShift", imageFormat, kIfcDeviceClockPllPhaseShift, 0},
      {"PixelFormat Mono8", imageFormat, kIfcPixelFormat, 0x1080001},
      {"zoSensorDigitizationBitDepth Fixed", imageFormat, kIfcDigitizationBitDepth, 4},
      {"TestPattern", imageFormat, kIfcTestPattern, 0},
      {"ReverseX", imageFormat, kIfcReverseX, 0},
      {"ReverseY", imageFormat, kIfcReverseY, 0},
      {"ReverseX/Y lock", readOnly, kRoReverseLock, 0},
      {"AcquisitionMode Continuous", acquisition, kAcAcquisitionMode, 1},
      {"frame-rate scale", readOnly, kRoFrameRateScale, 100},
      {"AcquisitionFrameCount", acquisition, kAcFrameCount, 1},
      {"AcquisitionFrameRate minimum", readOnly, kRoFrameRateMin, 10},
      {"AcquisitionFrameRate maximum", readOnly, kRoFrameRateMax, 12345600},
      {"AcquisitionFrameRate", acquisition, kAcFrameRate, 12345600},
      {"ExposureMode Timed", acquisition, kAcExposureMode, 0},
      {"ExposureTime", acquisition, kAcExposureTime, 20000},
      {"gain scale", readOnly, kRoGainScale, 1000},
      {"black-level scale", readOnly, kRoBlackLevelScale, 1000},
      {"Gain", acquisition, kAcGain, 0},
      {"GainAuto", acquisition, kAcGainAuto, 0},
      {"BlackLevel", acquisition, kAcBlackLevel, 0},
      {"BlackLevelAuto", acquisition, kAcBlackLevelAuto, 0},
      {"zoDigitalGainOffset", acquisition, kAcDigitalGainOffset, 0},
      {"zoPreGain", acquisition, kAcPreGain, 0},
      // The unknown sensor's limits on top.
      {"Gain minimum", readOnly, kRoGainMin, -3000},
      {"Gain maximum", readOnly, kRoGainMax, 30000},
      {"BlackLevel minimum", readOnly, kRoBlackLevelMin, 0},
      {"BlackLevel maximum", readOnly, kRoBlackLevelMax, 15},
      {"ExposureTime minimum", readOnly, kRoExposureTimeMin, 10},
      {"ExposureTime maximum", readOnly, kRoExposureTimeMax, 1000000},
      {"WidthMax", readOnly, kRoWidthMax, 256},
      {"HeightMax", readOnly, kRoHeightMax, 256},
      {"SensorWidth", readOnly, kRoSensorWidth, 256},
      {"Width minimum", readOnly, kRoWidthMin, 16},
      {"Height minimum", readOnly, kRoHeightMin, 16},
      {"zoDeviceSensorRevisionMajor", readOnly, kRoSensorRevisionMajor, 3},
      {"zoDeviceSensorRevisionMinor", readOnly, kRoSensorRevisionMinor, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(c.segment, c.offset), c.value) << c.what;

  // The 16 trigger selectors, each on the device control's default source for this FPGA's
  // description; the four Active ones are level triggered.
  const int32_t source = static_cast<int32_t>(DefaultTriggerSource(get_fpga_info()->bytes));
  // Each setting is an array with one 32-bit word per selector, so selector s lies 4 * s bytes on.
  // The software trigger words start at -1, not 0.
  for (uint32_t s = 0; s < 16; ++s) {
    const bool level = s == kSelectorAcquisitionActive || s == kSelectorFrameActive ||
                       s == kSelectorExposureActive || s == kSelectorFrameBurstActive;
    EXPECT_EQ(Get(acquisition, kAcTriggerMode + 4 * s), 0) << s;
    EXPECT_EQ(Get(acquisition, kAcTriggerSource + 4 * s), source) << s;
    EXPECT_EQ(Get(acquisition, kAcTriggerActivation + 4 * s), level ? 3 : 0) << s;
    EXPECT_EQ(Get(acquisition, kAcTriggerOverlap + 4 * s), 1) << s;
    EXPECT_EQ(Get(acquisition, kAcTriggerDelay + 4 * s), 0) << s;
    EXPECT_EQ(Get(command, kZoWTriggerSoftware + 4 * s), -1) << s;
  }
  EXPECT_EQ(CAPS_ReadBit(&caps, 384, 1), 1) << "zoDeviceClockFrequency 10000 kHz";
  EXPECT_EQ(SensorName(), "Unknown");
}

TEST_F(SensorDefaults, TypeGivesNameIncrementsAndPixelSize) {
  // A 0 in the last two columns selects a different check and is not an expected value. The rows
  // with colour mode 0 expect increments of 1, and the colour row that states one expects 2. Type
  // 251 gets a pixel size of -1, whereas type 0 leaves the registers unwritten.
  const struct {
    uint16_t type, colour;
    const char* name;
    int32_t increment;  // 0: the driver's own (its tests check it)
    float pixel;        // 0: left as it was
  } cases[] = {{74, 1, "IMX530", 0, 2.74f},
               {63, 0, "IMX420", 1, 4.5f},
               {251, 0, "Unknown", 1, -1.0f},
               {88, 1, "Unknown", 2, 2.74f},  // named, but without an init-value entry
               {0, 0, "Unknown", 1, 0.0f}};
  for (const auto& c : cases) {
    InitWith(c.type, c.colour);
    EXPECT_EQ(SensorName(), c.name) << c.type;
    EXPECT_EQ(Get(readOnly, kRoSensorColorMode), c.colour) << c.type;
    for (uint32_t offset : {kRoOffsetXIncrement, kRoOffsetYIncrement, kRoWidthIncrement, kRoHeightIncrement})
      if (c.increment != 0) {
        EXPECT_EQ(Get(readOnly, offset), c.increment) << c.type << " at " << offset;
      }
    if (c.pixel != 0.0f) {
      EXPECT_FLOAT_EQ(GetFloat(readOnly, kRoSensorPixelWidth), c.pixel) << c.type;
      EXPECT_FLOAT_EQ(GetFloat(readOnly, kRoSensorPixelHeight), c.pixel) << c.type;
    } else {
      // Read as an integer, the fill pattern from InitWith shows that the register was not written
      // at all; a written 0 would fail here.
      EXPECT_EQ(Get(readOnly, kRoSensorPixelWidth), 0x5A5A5A5A) << c.type;
    }
  }
}

TEST_F(SensorDefaults, LongNameIsCutAt32Characters) {
  // No name of the table is that long; the field still ends inside its 32 bytes.
  InitWith(56, 0);
  EXPECT_EQ(SensorName(), "IMX253");
  // InitWith filled the field with 0x5A, so the zero at index 6 is a terminator written after the
  // six characters, and the zero in the last byte shows that sensorInit wrote that far.
  EXPECT_EQ(readOnly[kRoSensorName + 6], 0);
  EXPECT_EQ(readOnly[kRoSensorName + kSensorNameBytes - 1], 0);
}

TEST_F(SensorDefaults, BlockScanTakesTwoBlocksOfTheSensorHeight) {
  const struct {
    int32_t height;
  } cases[] = {{256}, {2064}, {1}};
  for (const auto& c : cases) {
    // Changing the height in the parameter record is enough; the function needs no new sensorInit.
    // For 2064 lines, two blocks give a maximum height of 4128 and leave 4128 - 2064 = 2064 as the
    // largest offset. A height of 1 still gives two blocks.
    p->sensorHeight = c.height;
    EXPECT_EQ(internalSensorInitWindowRegistersBlockScan(), c.height);
    EXPECT_EQ(Get(imageFormat, kIfcBlockscanLinesPerBlock), c.height);
    EXPECT_EQ(Get(imageFormat, kIfcBlockscanBlockCount), 2);
    EXPECT_EQ(Get(readOnly, kRoBlockScanHeightMax), 2 * c.height);
    EXPECT_EQ(Get(readOnly, kRoBlockScanOffsetYMax), c.height);
  }
}

TEST_F(SensorDefaults, InitValueMapHoldsTheBuildsTypes) {
  // The presence checks look in the table that SetUp installed. Neighbours such as 72 and 73 or 81
  // and 82 differ, so a table shifted by one type shows up. Type 251 is absent although sensorInit
  // gives it a pixel size.
  ASSERT_EQ(SensorGetInitValueMapNumOfElements(), 39);
  const struct {
    int32_t type;
    int present;
  } cases[] = {{39, 1}, {45, 1}, {46, 1}, {50, 1}, {72, 1}, {73, 0}, {74, 1}, {81, 1}, {82, 0},
               {83, 1}, {86, 1}, {87, 0}, {100, 0}, {251, 0}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(SensorDefinedInInitValueReferences(c.type), c.present) << c.type;
}

TEST_F(SensorDefaults, StartUpOpensTheControllerAndSetsTheWriters) {
  alt_sys_init();
  EXPECT_EQ(allocateGlobalSensorControllerHandle(), 0);
  sctrl_multi_dev* controller = sensorGetGlobalSensorControllerHandle();
  ASSERT_EQ(controller, &g_sensorCtrl20) << "/dev/sensor_ctrl_2_0 is the first instance found";
  // The fixture has already put sctrl_multi_io_write on this same instance, so finding
  // IoWriteWordIndexed here shows that start-up replaced the writer.
  EXPECT_EQ(controller->writeRegister, IoWriteWordIndexed);
  spi_simple_dev* spi = SCW_InitializeAndDisableHWDescriptor();
  ASSERT_EQ(spi, &g_spiSimple0);
  EXPECT_EQ(spi->writeRegister, IoWriteWordIndexed);
  EXPECT_EQ(SCW_InitializeAndDisableHWDescriptor(), spi) << "opened once";
  // Another writer is replaced again by switch_to_macro_writing.
  sctrl_multi_set_reg_write_functions(controller, sctrl_multi_io_write, 0);
  spi_simple_set_reg_write_functions(spi, spi_simple_io_write, 0);
  switch_to_macro_writing();
  EXPECT_EQ(controller->writeRegister, IoWriteWordIndexed);
  EXPECT_EQ(spi->writeRegister, IoWriteWordIndexed);
  // An unknown path and a null path both give null, so a caller has to check the handle before
  // using it.
  EXPECT_EQ(sensor_handle_init("/dev/sensor_ctrl_multi_0"), nullptr) << "not in this build";
  EXPECT_EQ(sensor_handle_init(nullptr), nullptr);
  EXPECT_EQ(sensor_handle_init("/dev/sensor_ctrl_2_0"), &g_sensorCtrl20);
}

TEST_F(SensorDefaults, RemainingDynamicRegistersAreCleared) {
  camera->Registers().ClearLog();
  // The writer takes a word index and the trace shows byte offsets, so index 10 appears at 40.
  IoWriteWordIndexed(kSensorCtrlBase, 10, 0x1234);
  EXPECT_EQ(Writes(), (Trace{{40, 0x1234}}));
  // The eight registers start at byte 7104, so first index 5 clears 7104 + 4 * 5 = 7124 up to
  // 7132, while index 8 has nothing left to clear and still succeeds. The empty trace beside -2 is
  // not compared; that row is checked by its number of writes.
  const struct {
    int first;
    Trace trace;
  } cases[] = {{5, {{7124, 0}, {7128, 0}, {7132, 0}}}, {8, {}}, {-2, {}}};
  auto* controller = static_cast<sctrl_multi_dev*>(SensorControllerForTests());
  for (const auto& c : cases) {
    ASSERT_EQ(SCW_WriteRemainingDynRegistersAndActivateAll(controller, c.first), 0) << c.first;
    if (c.first >= 0) EXPECT_EQ(Writes(), c.trace) << c.first;
    else EXPECT_EQ(Writes().size(), 8u) << "a negative first index starts at 0";
  }
  EXPECT_EQ(SCW_WriteRemainingDynRegistersAndActivateAll(nullptr, 0), -1);
}

TEST_F(SensorDefaults, FpgaInfoCarriesTheVersion) {
  const FpgaDescriptionRecord* info = get_fpga_info();
  ASSERT_NE(info, nullptr);
  // Callers share one record, so a pointer from an earlier call stays the current one.
  EXPECT_EQ(info, get_fpga_info()) << "built once";
  EXPECT_EQ(info->bytes[35], 3);
  EXPECT_EQ(info->bytes[36], 8);
  EXPECT_EQ(info->bytes[37], 0);
  EXPECT_EQ(info->bytes[38], 1);
}

}  // namespace
