// The IMX250 and IMX253 drivers on the simulated IMX250/IMX253 behind the simulated camera's
// sensor SPI master, reached through the host port and pcikmd.
#include "camcore/imx25x.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "camcore/imx_common.h"
#include "camcore/imx_register_access.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/spi_simple.h"
#include "debug_capture.h"
#include "sensor_core_fixture.h"

// Installs the register write function on the shared controller before handing out its address, so
// the framework receives a controller whose writes already have a route. The last test passes the
// result to sensorInit.
void* sensortest::SensorControllerForTests() {
  sctrl_multi_set_reg_write_functions(&g_sensorCtrl20, sctrl_multi_io_write, 0);
  return &g_sensorCtrl20;
}

namespace {

using sensorregs::kIfcMultiAreaMode;
using sensorregs::kIfcReverseX;
using sensorregs::kIfcReverseY;

// Calls through the driver table, so a test runs whatever function the last driver or framework
// call left in that slot. The fourth argument is fixed at 0 and the slot index is not checked.
int32_t Slot(int slot, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0) {
  return g_pSensorFunction[slot](a, b, c, 0);
}

// Fixture that runs a driver against one simulated sensor. A test picks the sensor with Attach or
// Init, changes the parameters through p, calls driver functions through Slot, and then looks at
// the sensor's registers. Globals touched in SetUp are put back in TearDown.
class Imx25xTest : public sensortest::SensorCoreTest {
 protected:
  // The base set-up has to come first, since the lines after it use what it prepares. A failing
  // ASSERT_EQ leaves SetUp early, and gtest then skips the test body but still runs TearDown.
  void SetUp() override {
    SensorCoreTest::SetUp();
    // The control structure now points into this fixture object, so the pointer is good only for
    // the length of one test.
    g_pSensorCtrlStruct->commonSegment = common;
    ASSERT_EQ(spi_simple_init(&g_spiSimple0), 0);
    spi_simple_set_reg_write_functions(&g_spiSimple0, spi_simple_io_write, 0);
    SensorSetInitValueReferences(SensorGetInitValueMapReference(), SensorGetInitValueMapNumOfElements());
  }
  // Undoes the burst setting and the init value map before the base class tears down, so the next
  // test does not start with them.
  void TearDown() override {
    IMXRegisterBurst(0);
    SensorSetInitValueReferences(nullptr, 0);
    SensorCoreTest::TearDown();
  }
  // Puts a sensor of the named model on the camera and runs no driver. It replaces the sensor held
  // so far, which lets a test pair a model with a type that does not belong to it.
  void Attach(const char* model) { sensor = camera->AttachImxSensor(model); }
  // Runs the type's driver on a sensor of its model.
  void Init(int32_t type, bool colour = false) {
    // Attaches a model only when no sensor is held, so a test that changes type must call
    // sensor.reset() first or it keeps the old one. The list of types is the same as in Driver,
    // and the two must change together.
    if (!sensor)
      Attach(type == 46 || type == 50 || (type >= 51 && type <= 53) || type == 59 || type == 68 ? "IMX250"
                                                                                                : "IMX253");
    p->sensorInfo.type = static_cast<uint16_t>(type);
    p->sensorInfo.colourMode = colour ? 1 : 0;
    // The drivers return -1 here and also when they refuse a sensor, so this value does not tell
    // success from refusal. Tests look at the function table or the parameters for that.
    EXPECT_EQ(Driver(type)(), -1);
    // Forgets the traffic of the initialisation, so that Wrote reports later writes only. Register
    // contents stay as the driver left them.
    sensor->ClearWrites();
    camera->Registers().ClearLog();
  }
  // Returns the init function without calling it. The refusal test uses this to run a driver on a
  // sensor that Init would not have picked.
  static int (*Driver(int32_t type))() {
    return type == 46 || type == 50 || (type >= 51 && type <= 53) || type == 59 || type == 68 ? IMX250Init
                                                                                              : IMX253Init;
  }
  // Tells whether a write since the last ClearWrites covered the address, also in the middle of a
  // burst: two bytes written at 0x0214 count for 0x0214 and 0x0215 but not for 0x0216.
  bool Wrote(uint16_t address) {
    for (auto& w : sensor->Writes())
      if (w.address <= address && address < w.address + w.bytes.size()) return true;
    return false;
  }
  // Cuts a bit field out of a register of the given number of bytes. With 0x2F in 0x0205,
  // Field(0x0205, 1, 4, 4) gives 2. The width must stay below 32, because the mask is built by
  // shifting 1u.
  uint32_t Field(uint16_t address, int bytes, int shift, int width) {
    return (sensor->Value(address, bytes) >> shift) & ((1u << width) - 1);
  }
  // Zeroed backing store for commonSegment, fresh for each test.
  uint8_t common[1844] = {};
  // Empty until Attach runs; Init takes an empty pointer as the request to attach the model that
  // fits the type.
  std::shared_ptr<sim::pcie::ImxSensor> sensor;
};

// Each id is spread over two bytes: the first gives its upper six bits as the low part, the second
// supplies the bits from 6 up. For id one, 0x8C >> 2 is 0x23 and 0x01 << 6 is 0x40, together 0x63.
// For id two, 0x10 >> 2 is 4 and 0x05 << 6 is 0x140, together 0x144.
TEST_F(Imx25xTest, IdentificationBytesGiveBothIds) {
  Attach("IMX250");
  struct Case {
    uint8_t b34E, b34F, b351, b352;
    uint32_t one, two;
  };
  const Case cases[] = {{0x8C, 0x01, 0x10, 0x05, 0x63, 0x144},  // the simulated sensors' bytes
                        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFFF},  // the unused bits stay out
                        {0x03, 0xFC, 0x03, 0xC0, 0x00, 0x000},
                        {0x00, 0x02, 0x04, 0x00, 0x80, 0x001}};
  for (const Case& c : cases) {
    sensor->SetRegister(0x034E, c.b34E);
    sensor->SetRegister(0x034F, c.b34F);
    sensor->SetRegister(0x0351, c.b351);
    sensor->SetRegister(0x0352, c.b352);
    uint32_t one = 0, two = 0;
    // No driver runs in this test, so it opens the SPI register access itself before reading the
    // ids.
    ASSERT_EQ(IMXInitRegisterAccess(IMX_ACCESS_SPI), 0);
    EXPECT_EQ(IMX25xReadIdRegisters(&one, &two), 0);
    EXPECT_EQ(one, c.one) << std::hex << int{c.b34E};
    EXPECT_EQ(two, c.two) << std::hex << int{c.b351};
  }
}

TEST_F(Imx25xTest, InitReadsTheIdsOfTheSimulatedSensors) {
  struct Case {
    const char* model;
    int32_t type;
  };
  for (const Case& c : {Case{"IMX250", 46}, Case{"IMX253", 56}}) {
    Attach(c.model);
    // Both ids are cleared first, so the values found below must have been stored during this pass
    // and cannot be left from the previous model.
    Set(readOnly, kRoImxSensorIdOne, 0);
    Set(readOnly, kRoImxSensorIdTwo, 0);
    Init(c.type);
    EXPECT_NE(g_pSensorFunction[sensorslot::sensorGetHMaxSetting], sensorFuncNotImplemented) << c.model;
    if (c.type == 46) Slot(sensorslot::sensorReadInternalInfo);  // the IMX250 reads them when asked
    EXPECT_EQ(Get(readOnly, kRoImxSensorIdOne), 0x63) << c.model;
    EXPECT_EQ(Get(readOnly, kRoImxSensorIdTwo), 0x144) << c.model;
    EXPECT_TRUE(sensor->Faults().empty());
  }
}

// A sensor that fails identification must leave the system in the fallback state: a message naming
// the type, no driver functions in the table, and the parameters of an unknown sensor.
TEST_F(Imx25xTest, ASensorWithoutIdentificationIsRefused) {
  struct Case {
    const char* model;
    int32_t type;
    uint8_t fill;  // written into the identification bytes; 0 leaves the model's
  };
  // An IMX174 answers nothing there; a floating bus answers all ones.
  const Case cases[] = {{"IMX174", 46, 0}, {"IMX174", 83, 0}, {"IMX253", 56, 0xFF}};
  for (const Case& c : cases) {
    sensor.reset();
    Attach(c.model);
    if (c.fill)
      for (uint16_t a = 0x034E; a <= 0x0352; ++a) sensor->SetRegister(a, c.fill);
    // The capture has to exist before the driver runs, because the refusal text is written during
    // that call.
    pcietest::DebugCapture capture;
    p->sensorInfo.type = static_cast<uint16_t>(c.type);
    p->sensorInfo.colourMode = 0;
    EXPECT_EQ(Driver(c.type)(), -1);
    EXPECT_NE(capture.text().find("no 2nd generation GS-CIS"), std::string::npos) << capture.text();
    char message[128] = {};
    GetSensorMessage(message);
    // Position 0 means the message starts with this text; finding it further along would fail.
    EXPECT_EQ(std::string(message).find("Sensor type (" + std::to_string(c.type) + ") refused"), 0u)
        << message;
    EXPECT_EQ(g_pSensorFunction[sensorslot::sensorGetHMaxSetting], sensorFuncNotImplemented)
        << "the table as the framework left it";
    EXPECT_EQ(p->sensorWidth, 256) << "the unknown sensor's fallback";
    EXPECT_EQ(p->multiAreaCount, 1);
    EXPECT_EQ(p->sequencerSupported, 0);
    EXPECT_EQ(p->frameBurstAsFrameTrigger, 0) << "none of the driver's flags stay";
    EXPECT_EQ(p->sensorSpecificBit9, 0);
  }
}

// Runs each type from the same starting parameters and compares what the driver derives. The case
// holds the frame rate limit divided by 100, so 3050 stands for a register value of 305000.
TEST_F(Imx25xTest, ParametersAndLimitsByType) {
  struct Case {
    int32_t type;
    bool colour;
    int32_t width, height, outputDelay, areas, exposureMin, rateFactor, bits, minHeight, extraRows, defects;
  };
  // The board offers fewer than 8 lanes: every type runs 4. The ExposureTime minimum drops to the
  // line time with horizontal decimation where the sensor decimates (all but 57 and 68).
  const Case cases[] = {
      {46, false, 2464, 2056, 25, 8, 6, 3050, 10, 8, 2, 1024},
      {50, true, 2064, 1544, 25, 8, 5, 3050, 10, 8, 0, 1024},
      {52, false, 2464, 2056, 24, 1, 10, 1750, 12, 16, 0, 1024},
      {53, false, 2064, 1544, 19, 1, 6, 3500, 12, 8, 0, 1024},
      {68, false, 2464, 2056, 25, 8, 11, 2000, 10, 8, 2, 0},
      {56, true, 4096, 3008, 41, 8, 9, 1000, 10, 8, 0, 1536},  // a colour sensor is cut to 4096
      {55, false, 4112, 2176, 40, 1, 14, 1150, 12, 8, 0, 1024},
      {57, false, 728, 544, 29, 1, 3, 5050, 10, 8, 0, 1024},
      {58, false, 1456, 1088, 29, 2, 3, 5100, 10, 8, 2, 1024},
      {83, false, 1936, 1216, 14 + 6, 2, 4, 4300, 10, 8, 2, 1024},  // plus GTWAIT
  };
  for (const Case& c : cases) {
    sensor.reset();
    // The driver changes these inputs, so they are set again for each type. Starting from 1024
    // defects, type 56 ends at 1536, type 68 at 0, and the other types listed keep 1024.
    p->maxDefectivePixelCount = 1024;
    p->noFpgaScaling = 0;
    for (int32_t& mask : p->binningCapabilities) mask = 1;
    Init(c.type, c.colour);
    EXPECT_EQ(p->sensorWidth, c.width) << c.type;
    EXPECT_EQ(p->sensorHeight, c.height) << c.type;
    EXPECT_EQ(Get(readOnly, sensorregs::kRoSensorWidth), c.width) << c.type;
    // For type 83 the delay is 14 rows plus the GTWAIT setting, which is 6 at 4 lanes and 10 bits,
    // giving 20.
    EXPECT_EQ(Slot(sensorslot::sensorGetOutputDelayRows), c.outputDelay) << c.type;
    EXPECT_EQ(p->multiAreaCount, c.areas) << c.type;
    EXPECT_EQ(Imx25x().lanes, 4);
    EXPECT_EQ(p->widthIncrement, 4);
    EXPECT_EQ(Get(readOnly, sensorregs::kRoExposureTimeMin), c.exposureMin) << c.type;
    EXPECT_EQ(Get(readOnly, sensorregs::kRoFrameRateMax), c.rateFactor * 100) << c.type;
    EXPECT_EQ(p->bitDepth, c.bits) << c.type;
    EXPECT_EQ(p->minHeight, c.minHeight) << c.type;
    EXPECT_EQ(Imx25x().extraReadRows, c.extraRows) << c.type;
    EXPECT_EQ(p->maxDefectivePixelCount, c.defects) << c.type;
    EXPECT_EQ(Get(readOnly, sensorregs::kReadOnlyPixelColorFilter), c.colour ? 1 : 0) << c.type;
    EXPECT_EQ(p->noFpgaScaling, c.type == 68 ? 1 : 0) << "the polarised sensor";
    EXPECT_EQ(Get(readOnly, sensorregs::kRoGainMax), 48000);
    EXPECT_EQ(Get(readOnly, sensorregs::kRoExposureTimeMax), 20000000);
    EXPECT_EQ(Get(imageFormat, sensorregs::kIfcDeviceClockFrequency), 74250);
    // Types up to 53 and type 68 expect 15, types 54 to 56 expect -24, and the rest expect 0. Type
    // 68 has to be picked out before the test for 57 and above, or it would be taken for 0.
    EXPECT_EQ(p->outputClockShift, c.type <= 53 || c.type == 68 ? 15 : c.type >= 57 ? 0 : -24) << c.type;
  }
}

// The line length depends on type, lanes, bit depth, binning and decimation together. Type 46 on 8
// lanes at 12 bits gives 519, and decimation by 2 shortens it to 396. Two lanes give 1 on type 46
// but -1 on types 54 and 58, so callers meet two different answers.
TEST_F(Imx25xTest, LineLengths) {
  struct Case {
    int32_t type, lanes, bits, binningH, skipH;
    int32_t hmax;
  };
  const Case cases[] = {
      {46, 8, 12, 1, 1, 519},  {46, 8, 12, 1, 2, 396},  {46, 4, 10, 1, 1, 835},  {46, 16, 12, 1, 1, 408},
      {50, 4, 12, 1, 2, 456},  {52, 4, 12, 1, 2, 792},  {59, 4, 12, 1, 1, 846},  {46, 2, 10, 1, 1, 1},
      {58, 4, 10, 2, 1, 290},  {58, 4, 12, 1, 1, 612},  {58, 8, 10, 1, 2, 250},  {58, 2, 10, 1, 1, -1},
      {56, 8, 8, 1, 1, 568},   {54, 4, 12, 2, 1, 846},  {56, 16, 10, 1, 1, 375}, {54, 2, 10, 1, 1, -1},
      {55, 4, 12, 1, 2, 1044}, {60, 8, 12, 1, 1, 1041}, {57, 4, 12, 1, 1, 396},  {83, 8, 10, 2, 1, 290},
      {83, 4, 12, 1, 1, 786},
  };
  int32_t initialised = -1;
  for (const Case& c : cases) {
    // The driver runs only when the type changes. Each case sets all four inputs afterwards, so
    // nothing carries over from the case before.
    if (c.type != initialised) {
      sensor.reset();
      Init(c.type);
      initialised = c.type;
    }
    // Must follow Init, which leaves the lane count at 4.
    Imx25x().lanes = c.lanes;
    p->bitDepth = c.bits;
    p->scaleH1 = c.binningH;
    p->scaleH3 = c.skipH;
    EXPECT_EQ(Slot(sensorslot::sensorGetHMaxSetting), c.hmax)
        << c.type << " lanes " << c.lanes << " bits " << c.bits;
  }
}

// Checks that the type and bit depth select the register tables, and that the line length and lane
// fields are written along with them. Type 46 has 835 at 10 bits and 996 at 12 bits, both on 4
// lanes.
TEST_F(Imx25xTest, StandardRegistersPlayTheTablesOfTheirType) {
  struct Case {
    int32_t type, bits;
    uint32_t adc, output, adcTiming;  // 0x020C, 0x0216, 0x0382
    uint32_t hmax, laneMode, laneCode;
  };
  const Case cases[] = {
      {46, 12, 1, 1, 0, 996, 2, 3},  {46, 10, 0, 0, 0, 835, 2, 3},  {56, 8, 2, 2, 1, 1092, 2, 3},
      {56, 10, 0, 0, 4, 1355, 2, 3}, {54, 12, 1, 1, 4, 1614, 2, 3}, {58, 12, 1, 1, 0, 612, 2, 3},
  };
  for (const Case& c : cases) {
    sensor.reset();
    Init(c.type);
    sensor->SetRegister(0x0205, 0x0F);  // the low bits are kept
    // The bit depth goes in twice, as the parameter and as the slot's argument, and the two are
    // kept equal here.
    p->bitDepth = c.bits;
    EXPECT_EQ(Slot(sensorslot::sensorInitializeStandardRegisters, c.bits), 0);
    EXPECT_EQ(sensor->Register(0x020C), c.adc) << c.type << " " << c.bits;
    EXPECT_EQ(sensor->Register(0x0216), c.output) << c.type << " " << c.bits;
    EXPECT_EQ(sensor->Register(0x0382), c.adcTiming) << c.type << " " << c.bits;
    EXPECT_EQ(sensor->Value(0x0214, 2), c.hmax) << c.type;
    EXPECT_EQ(Field(0x0205, 1, 4, 4), c.laneMode);
    EXPECT_EQ(Field(0x021C, 1, 4, 4), c.laneCode);
    EXPECT_EQ(Field(0x020B, 1, 0, 1), 1u);
    // With a single area, 0x0500 holds 3 and 0x0501 holds 0. The area test expects the same pair
    // after leaving multi-area mode.
    EXPECT_EQ(sensor->Register(0x0500), 3);
    EXPECT_EQ(sensor->Register(0x0501), 0);
  }
  // Runs after the loop, so it looks at the last case only, type 58. Its lane mode 2 went into the
  // upper four bits while the 0xF set beforehand stayed in the lower four.
  EXPECT_EQ(Field(0x0205, 1, 0, 4), 0xFu) << "the IMX253 modifies the lane mode";
  // The line lengths on the wire: IMX250 with 8 lanes at 12 bits, with and without horizontal
  // skipping; IMX273 binning horizontally on 4 lanes at 10 bits.
  struct WireCase {
    int32_t type, lanes, bits, binningH, skipH;
    uint32_t hmax, laneMode, laneCode;
  };
  // Eight lanes take lane code 1 on both drivers, but the lane mode differs: 1 on type 46 and 0 on
  // type 58.
  for (const WireCase& c : {WireCase{46, 8, 12, 1, 1, 519, 1, 1}, WireCase{46, 8, 12, 1, 2, 396, 1, 1},
                            WireCase{58, 4, 10, 2, 1, 290, 2, 3}, WireCase{58, 8, 10, 1, 1, 290, 0, 1}}) {
    sensor.reset();
    Init(c.type);
    Imx25x().lanes = c.lanes;
    p->bitDepth = c.bits, p->scaleH1 = c.binningH, p->scaleH3 = c.skipH;
    Slot(sensorslot::sensorInitializeStandardRegisters, c.bits);
    EXPECT_EQ(sensor->Value(0x0214, 2), c.hmax) << c.type << " " << c.lanes;
    EXPECT_EQ(Field(0x0205, 1, 4, 4), c.laneMode) << c.type << " " << c.lanes;
    EXPECT_EQ(Field(0x021C, 1, 4, 4), c.laneCode) << c.type << " " << c.lanes;
  }
  // An unsupported lane count is not written as HMAX.
  sensor.reset();
  Init(56);
  Imx25x().lanes = 2;
  pcietest::DebugCapture capture;
  Slot(sensorslot::sensorInitializeStandardRegisters, 10);
  // Init has cleared the write list, so a hit here could come only from the call above.
  EXPECT_FALSE(Wrote(0x0214));
  EXPECT_NE(capture.text().find("HMAX not written"), std::string::npos);
  // Types 57 and 58 in fast trigger mode.
  sensor.reset();
  Init(57);
  // The trigger mode is chosen before the registers are played, and 0x02A0 must hold 6 afterwards.
  Slot(sensorslot::sensorSetFastTriggerMode, 1);
  Slot(sensorslot::sensorInitializeStandardRegisters, 10);
  EXPECT_EQ(sensor->Register(0x02A0), 6);
}

TEST_F(Imx25xTest, BlackLevelGainAndTestPattern) {
  Init(46);
  struct BlackCase {
    int32_t bits, level, autoMode;
    uint32_t reg, clamp;
  };
  // A level of 100000 is full scale for the bit depth, and fractions are dropped: 50000 at 10 bits
  // is 1023 / 2, so 511, and 300000 is 3 * 1023 = 3069. A negative level gives 0. The clamp
  // register holds 0xF0 in auto mode 0 and 1 in modes 1 and 2.
  for (const BlackCase& c : {BlackCase{12, 100000, 2, 4095, 1}, BlackCase{10, 50000, 0, 511, 0xF0},
                             BlackCase{12, -1, 0, 0, 0xF0}, BlackCase{10, 300000, 1, 3069, 1}}) {
    p->bitDepth = c.bits;
    Slot(sensorslot::sensorSetBlackLevel, 0, c.level, c.autoMode);
    EXPECT_EQ(Field(0x0454, 2, 0, 12), c.reg) << c.level;
    EXPECT_EQ(sensor->Register(0x0222), c.clamp) << c.autoMode;
  }
  // The register takes the gain divided by 100, so 12000 becomes 120. Values are limited to 0 at
  // the bottom and 480 at the top: 60000 gives 480 and -5000 gives 0.
  for (auto [gain, reg] : {std::pair{0, 0u}, {12000, 120u}, {48000, 480u}, {60000, 480u}, {-5000, 0u}}) {
    Slot(sensorslot::sensorSetGain, 0, gain);
    EXPECT_EQ(Field(0x0404, 2, 0, 9), reg) << gain;
  }
  struct PatternCase {
    int32_t mode, result;
    uint8_t pattern;
  };
  // Order matters here. Mode 3 comes straight after mode 5, which left 0x55, so reading 6 shows
  // that a rejected mode returns -1 and also switches back to the value of mode 0.
  for (const PatternCase& c :
       {PatternCase{1, 0, 0x35}, PatternCase{0, 0, 6}, PatternCase{2, 0, 0x5D}, PatternCase{4, 0, 0x1D},
        PatternCase{5, 0, 0x55}, PatternCase{3, -1, 6}, PatternCase{-1, -1, 6}}) {
    EXPECT_EQ(Slot(sensorslot::sensorSetTestImage, c.mode), c.result) << c.mode;
    EXPECT_EQ(sensor->Register(0x0438), c.pattern) << c.mode;
  }
  EXPECT_EQ(sensor->Value(0x0439, 2) & 0x1FFF, 300u);
  EXPECT_EQ(sensor->Value(0x043C, 2) & 0xFFF, 400u);
  EXPECT_EQ(sensor->Register(0x0441), 1);
  EXPECT_EQ(sensor->Value(0x0444, 2) & 0x1FFF, 0x200u);
  EXPECT_EQ(sensor->Value(0x0446, 2) & 0x1FFF, 0x100u);
}

TEST_F(Imx25xTest, MasterModeFastTriggerAndMasterPin) {
  Init(58);
  // The driver fills its shadows during this call, and later bit changes are built on them.
  Slot(sensorslot::sensorInitializeStandardRegisters, 10);  // reads the shadows
  // Changed behind the driver's back. The next master mode write comes from the shadow and so
  // wipes these upper bits, which the check after the loop relies on.
  sensor->SetRegister(0x020A, 0xF0);
  // Mode 1 clears the bit, while 0 and 2 set it. 0x101 acts like 1, so its upper byte has no
  // effect.
  for (auto [mode, field] : {std::pair{1, 0u}, {0, 1u}, {2, 1u}, {0x101, 0u}}) {
    Slot(sensorslot::sensorSetMasterMode, mode);
    EXPECT_EQ(Field(0x020A, 1, 0, 1), field) << mode;
  }
  EXPECT_EQ(sensor->Register(0x020A) & 0xF0, 0) << "the shadow read before the other bits were set";
  // Modes 1 and 2 both set the bit and remove the exposure start delay; mode 0 clears the bit and
  // brings back a delay of 2.
  for (auto [mode, field, delay] : {std::tuple{1, 1u, 0}, {2, 1u, 0}, {0, 0u, 2}}) {
    Slot(sensorslot::sensorSetFastTriggerMode, mode);
    EXPECT_EQ(Field(0x02AE, 1, 0, 1), field) << mode;
    EXPECT_EQ(Slot(sensorslot::sensorGetExposureStartDelay), delay) << mode;
  }
  struct PinCase {
    uint32_t pins, extra, flag, written;
  };
  // The written word is pins with bit 0x20 set or cleared by the flag, plus the extra bits: 0x50 |
  // 0x20 | 4 = 0x74. With flag 0x100 the bit is cleared although pins had it: 0x70 becomes 0x50,
  // and with the 4 it is 0x54.
  for (const PinCase& c :
       {PinCase{0x50, 4, 1, 0x74}, PinCase{0x70, 4, 0x100, 0x54}, PinCase{0x40, 0, 0, 0x40}}) {
    Writes();
    EXPECT_EQ(Slot(sensorslot::sensorSetMasterbit, c.pins, c.extra, c.flag), 0);
    const auto trace = Writes();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), std::make_pair(uint64_t{kImxCtrlPins}, c.written)) << std::hex << c.pins;
    EXPECT_EQ(g_imxPinFlags & 0x20, c.written & 0x20) << "the common pin word keeps the master bit";
  }
}

// Follows a window through binning, decimation and reversal to the sensor's registers. An
// unmirrored offset of 102 reaches the sensor as 100. Mirrored, the start is 2064 - 640 - 100 =
// 1324, and with decimation 1032 - 640 - 100 = 292; rows give 772 - 100 - 480 = 192.
TEST_F(Imx25xTest, WindowReadoutModesAndReverse) {
  struct Case {
    int32_t binningV, skipV, skipH, reverseX, reverseY;
    uint32_t mode, startColumn, startRow, direction, skippedRows;
  };
  // Colour IMX250 type 50, 2064 x 1544, window 640 x 480 at (102, 100), 4 lanes.
  const Case cases[] = {
      {1, 1, 1, 0, 0, 0x00, 100, 100, 0, 0},
      {2, 1, 1, 0, 0, 0x02, 100, 100, 0, 0},
      {1, 2, 2, 0, 0, 0x11, 100, 100, 0, 0},
      {1, 1, 1, 1, 0, 0x00, 2064 + 2 - 640 - 102, 100, 2, 0},
      {1, 2, 2, 1, 1, 0x11, 2064 / 2 + 2 - 640 - 102, 1544 / 2 - 100 - 480, 3, 0},
      {1, 1, 1, 0, 0, 0x00, 100, 100, 0, 0},
  };
  Init(50, true);
  Set(imageFormat, kIfcMultiAreaMode, 0);
  Set(imageFormat, sensorregs::kIfcPixelFormat, 0x01080009);  // BayerRG8
  // The last case repeats the first, so it also proves that leaving the reversed readout restores
  // the start columns, the direction and the pixel format.
  for (const Case& c : cases) {
    p->scaleV1 = c.binningV, p->scaleV3 = c.skipV, p->scaleH3 = c.skipH, p->scaleH1 = 1;
    Set(imageFormat, kIfcReverseX, c.reverseX);
    Set(imageFormat, kIfcReverseY, c.reverseY);
    p->windowWidth = 640, p->windowHeight = 480, p->windowOffsetX = 102, p->windowOffsetY = 100;
    Writes();
    EXPECT_EQ(Slot(sensorslot::sensorUpdateScalingAndWindowInternal), 0);
    EXPECT_EQ(sensor->Register(0x020D), c.mode);
    EXPECT_EQ(Field(0x0510, 2, 0, 13), c.startColumn) << c.reverseX << c.reverseY;
    EXPECT_EQ(Field(0x0512, 2, 0, 12), c.startRow) << c.reverseX << c.reverseY;
    EXPECT_EQ(Field(0x0514, 2, 0, 13), 640u);
    const uint32_t flipRows = c.reverseY ? 4 : 0;  // one row step of parity on a colour sensor
    EXPECT_EQ(Field(0x0516, 2, 0, 12), flipRows + 480u);
    EXPECT_EQ(sensor->Register(0x020E), c.direction);
    // Horizontal reversal swaps the colour order along a row, so the reported filter goes from 1
    // to 3. In the case with both directions reversed it is 3 as well.
    EXPECT_EQ(Get(readOnly, sensorregs::kReadOnlyPixelColorFilter), c.reverseX ? 3 : 1);
    // Read right to left the RG sensor gives BayerGR8, and BayerRG8 again the other way.
    EXPECT_EQ(static_cast<uint32_t>(Get(imageFormat, sensorregs::kIfcPixelFormat)), c.reverseX ? 0x01080008u : 0x01080009u)
        << c.reverseX << c.reverseY;
    // 1582 is 1544 + 38, and it stays the same in every case here: neither the 480 window rows nor
    // decimation changes it.
    EXPECT_EQ(Field(0x0210, 3, 0, 20), 1582u) << "the frame length of a single area";
    // 11 rows are skipped in the normal direction and 14 when the rows are reversed.
    EXPECT_EQ(Ctrl(0x404), 11u + c.skippedRows + (c.reverseY ? 3 : 0)) << "black rows to skip";
  }
  // A monochrome IMX250 reads two extra rows and skips one more above the window.
  sensor.reset();
  Init(46);
  p->scaleV1 = p->scaleV3 = p->scaleH1 = p->scaleH3 = 1;
  Set(imageFormat, kIfcReverseX, 0);
  Set(imageFormat, kIfcReverseY, 0);
  p->windowHeight = 200;
  Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
  EXPECT_EQ(Field(0x0516, 2, 0, 12), 202u);
  EXPECT_EQ(Ctrl(0x404), 12u);
  p->windowHeight = 100;
  // The height slot alone must bring the register up to date, including the two extra rows: 100 +
  // 2 = 102.
  Slot(sensorslot::sensorUpdateHeightInternal);
  EXPECT_EQ(Field(0x0516, 2, 0, 12), 102u);
  // The dual control machine recomputes timing and window each time.
  p->pixelClock = 74250, p->exposureTime = 1000, p->temporaryFrameRate = 1000, p->updateFlags = 3;
  Writes();
  p->windowWidth = 512;
  EXPECT_EQ(Slot(sensorslot::sensorUpdateDualCtrlMachine), 0);
  bool lineTiming = false;
  for (auto& [at, value] : Writes())
    if (at == kImxCtrlLineTiming && value == ((835u - 26) << 16 | 0x18)) lineTiming = true;
  EXPECT_TRUE(lineTiming);
  EXPECT_EQ(Field(0x0514, 2, 0, 13), 512u);
  EXPECT_EQ(p->updateFlags, 0);
}

// Each area has two enable bits, columns at bit 2j and rows at bit 2j + 1, and a block of eight
// bytes from 0x0510. Area 2 without rows clears bit 5, hence 0xDF, and areas 4 and 5 give 0x0F in
// 0x0501.
TEST_F(Imx25xTest, EightAreasAndBackToOne) {
  struct Case {
    int32_t type;
    uint16_t firstEnable;
  };
  for (const Case& c : {Case{46, 0x0500}, Case{56, 0x0500}}) {
    sensor.reset();
    Init(c.type);
    Set(imageFormat, kIfcMultiAreaMode, 1);
    p->enabledAreaCount = 6;
    for (int j = 0; j < 8; ++j) {
      // Areas are given as first and last position, both included, so the sensor gets sizes of 100
      // columns and 50 rows. Area 5 starts at column 16 * 5 = 80 and row 200 * 5 = 1000.
      p->columnAreas[j] = {1, 16 * j, 16 * j + 99};
      p->rowAreas[j] = {j != 2, 200 * j, 200 * j + 49};
    }
    Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
    // Areas 0-3 in 0x0500 (area 2 without its rows), 4-5 in 0x0501; 6 and 7 are not defined.
    EXPECT_EQ(sensor->Register(0x0500), 0xFF & ~0x20) << c.type;
    EXPECT_EQ(sensor->Register(0x0501), 0x0F) << c.type;
    EXPECT_EQ(Field(0x0510 + 40, 2, 0, 13), 80u) << "area 5's start column";
    EXPECT_EQ(Field(0x0514 + 40, 2, 0, 13), 100u);
    EXPECT_EQ(Field(0x0512 + 40, 2, 0, 12), 1000u);
    EXPECT_EQ(Field(0x0516 + 40, 2, 0, 12), 50u);
    EXPECT_FALSE(Wrote(0x0510 + 48)) << "no seventh area";
    // Five areas of 50 rows and one without rows: the frame length adds them to the blank rows.
    EXPECT_EQ(Field(0x0210, 3, 0, 20), static_cast<uint32_t>(Imx25x().type == 46 ? 38 : 54) + 7 * 50);
    // Back to a single area, then to areas again: the enables follow.
    Set(imageFormat, kIfcMultiAreaMode, 0);
    Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
    EXPECT_EQ(sensor->Register(0x0500), 3);
    EXPECT_EQ(sensor->Register(0x0501), 0);
    // The area tables are not filled again. The enables must come back from the values still held
    // in p.
    Set(imageFormat, kIfcMultiAreaMode, 1);
    Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
    EXPECT_EQ(sensor->Register(0x0500), 0xFF & ~0x20) << c.type;
    EXPECT_EQ(sensor->Register(0x0501), 0x0F) << c.type;
  }
}

// Three sensor fields depend on lanes, bit depth and vertical binning, and the controller's row
// counts are built from them. For 4 lanes at 10 bits, blank rows are 6 + 25 + 6 = 37, overhead
// rows 6 + 3 = 9 and output delay 14 + 6 = 20.
TEST_F(Imx25xTest, Imx392TimingFieldsAndRows) {
  struct Case {
    int32_t lanes, bits, binningV;
    uint32_t gtWait, gsDelay, field2AF;
  };
  const Case cases[] = {{4, 10, 1, 6, 6, 14},
                        {4, 12, 1, 4, 4, 12},
                        {8, 10, 1, 8, 8, 14},
                        {8, 10, 2, 10, 8, 14},
                        {4, 12, 2, 8, 6, 12}};
  Init(83);
  for (const Case& c : cases) {
    Imx25x().lanes = c.lanes;
    p->bitDepth = c.bits;
    p->scaleV1 = c.binningV;
    Set(imageFormat, kIfcMultiAreaMode, 0);
    EXPECT_EQ(Slot(sensorslot::sensorGetGTWAITSetting), static_cast<int32_t>(c.gtWait));
    Slot(sensorslot::sensorUpdateScalingAndWindowInternal);
    EXPECT_EQ(sensor->Register(0x029E), c.gtWait) << c.lanes << " " << c.bits;
    EXPECT_EQ(sensor->Register(0x02A0), c.gsDelay) << c.lanes << " " << c.bits;
    EXPECT_EQ(sensor->Register(0x02AF), c.field2AF);
    // The timing constants are computed by their own slot, so a change of lanes or binning shows
    // in driverTiming only after it has run.
    Slot(sensorslot::sensorUpdateTimingConstants);
    EXPECT_EQ(p->driverTiming[kImxBlankRows], static_cast<int32_t>(c.gsDelay + 25 + c.gtWait));
    g_pSensorFunction[47](0, 0, 0, 0);
    EXPECT_EQ(p->driverTiming[overheadRows], static_cast<int32_t>(c.gtWait + 3));
    EXPECT_EQ(Slot(sensorslot::sensorGetOutputDelayRows), static_cast<int32_t>(14 + c.gtWait));
  }
}

TEST_F(Imx25xTest, InternalTemperature) {
  // The temperature falls as the raw value rises, about 0.3 degrees a step from 246 at 1 to -64 at
  // 1023. Raw 0 does not follow that line and gives 0.
  for (auto [raw, celsius] : {std::pair{500u, 94}, {0u, 0}, {1u, 246}, {1023u, -64}})
    EXPECT_EQ(IMX253TemperatureFromRaw(raw), celsius) << raw;
  Init(56);
  EXPECT_NE(g_pSensorFunction[50], sensorFuncNotImplemented);
  // The raw value is split with its low byte first: 500 is 0x01F4, so 0xF4 goes to 0x021E and 0x01
  // to 0x021F.
  sensor->SetRegister(0x021E, 500 & 0xFF);
  sensor->SetRegister(0x021F, 500 >> 8);
  EXPECT_EQ(IMX253ReadInternalTemperature(), 94);
  EXPECT_EQ(sensor->Register(0x021D), 1) << "the measurement triggered";
  sensor->SetRegister(0x021E, 0);
  sensor->SetRegister(0x021F, 0);
  EXPECT_EQ(IMX253ReadInternalTemperature(), 0);
  sensor.reset();
  // The table still holds the entry installed for type 56, so it is put back by hand. Otherwise
  // the check below would see the earlier driver's function.
  g_pSensorFunction[50] = sensorFuncNotImplemented;
  Init(57);
  EXPECT_EQ(g_pSensorFunction[50], sensorFuncNotImplemented) << "no temperature sensor on type 57";
}

// Red and blue are accepted only as a pair. 1 and 1999 pass, 0 and 2000 fail, and one bad value
// sends both back to 1000: red 0 also discards a good blue of 1200.
TEST_F(Imx25xTest, MonochromeImx253BalanceFromTheSensorEeprom) {
  struct Case {
    uint16_t red, blue;
    int32_t wantRed, wantBlue, valid;
  };
  const Case cases[] = {{1500, 1200, 1500, 1200, 1},
                        {0, 1200, 1000, 1000, 0},
                        {1500, 2000, 1000, 1000, 0},
                        {1999, 1, 1999, 1, 1}};
  for (const Case& c : cases) {
    // Loaded before Init, because the driver reads the calibration while it starts. Each ratio is
    // stored low byte first, from offset 16.
    camera->SensorEeprom().Load(
        16, {static_cast<uint8_t>(c.red), static_cast<uint8_t>(c.red >> 8), static_cast<uint8_t>(c.blue),
             static_cast<uint8_t>(c.blue >> 8), 0, 0, 0, 0});
    sensor.reset();
    Init(56);
    EXPECT_EQ(g_pSensorParameter->balanceRatioRedDefault, c.wantRed) << c.red << " " << c.blue;
    EXPECT_EQ(g_pSensorParameter->balanceRatioBlueDefault, c.wantBlue) << c.red << " " << c.blue;
    EXPECT_EQ(g_pSensorParameter->balanceRatioGreenDefault, 1000);
    EXPECT_EQ(Imx25x().calibrationValid, c.valid);
    EXPECT_EQ(Imx25x().calibrationRead, 1);
  }
  // The EEPROM still holds the valid pair of the last case, so the untouched default and
  // calibrationRead of 0 show that a colour sensor does not read it.
  sensor.reset();
  Init(56, true);
  EXPECT_EQ(g_pSensorParameter->balanceRatioRedDefault, 1680) << "colour sensors keep their defaults";
  EXPECT_EQ(Imx25x().calibrationRead, 0);
}

// Setting the pixel clock must leave the sensor out of standby with its table, line length and
// window written. The window height includes the two extra rows of type 46, and updateFlags is
// left at 3 for a later update.
TEST_F(Imx25xTest, ClockChangeBringsTheSensorUp) {
  Init(46);
  p->exposureTime = 1000;
  Slot(sensorslot::sensorSetPixelClock, 74250);
  EXPECT_FALSE(sensor->InStandby());
  EXPECT_TRUE(sensor->Faults().empty());
  EXPECT_EQ(sensor->Value(0x0214, 2), 835u);
  EXPECT_EQ(sensor->Register(0x020C), 0) << "the 10-bit table";
  EXPECT_EQ(Field(0x0516, 2, 0, 12), static_cast<uint32_t>(p->windowHeight + 2));
  EXPECT_EQ(p->updateFlags, 3);
}

// A binning or decimation change after the clock set-up gives the sensor the line length the
// controller paces for: the reduced one and back.
TEST_F(Imx25xTest, ReductionChangesRewriteTheLineLength) {
  struct Case {
    int32_t type, binningH, skipH;
    uint32_t hmax;
  };
  const Case cases[] = {
      {46, 1, 2, 450}, {46, 1, 1, 835},  // IMX250, decimation 2, 4 lanes, 10 bits
      {56, 2, 1, 710}, {56, 1, 1, 1355},  // IMX253, binning 2
  };
  int32_t initialised = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " binning " << c.binningH << " decimation " << c.skipH);
    // Within one type the sensor keeps running between cases. The second row of each pair
    // therefore shows that the full line length really returns, as in 450 and then 835.
    if (c.type != initialised) {
      sensor.reset();
      Init(c.type);
      p->exposureTime = 1000;
      Slot(sensorslot::sensorSetPixelClock, 74250);
      initialised = c.type;
    }
    p->scaleH1 = c.binningH, p->scaleH3 = c.skipH;
    EXPECT_EQ(Slot(sensorslot::sensorUpdateScalingAndWindowInternal), 0);
    EXPECT_EQ(sensor->Value(0x0214, 2), c.hmax);
    EXPECT_EQ(static_cast<uint32_t>(Slot(sensorslot::sensorGetHMaxSetting)), c.hmax) << "what the controller gets";
  }
}

// A missing line length has to travel through every stage as a failure: -1 from the line length, 0
// from the frame rate calculation and -1 from the register update.
TEST_F(Imx25xTest, UnsupportedLineLengthOrFrameRateGivesNoTiming) {
  Init(54);
  p->pixelClock = 74250, p->exposureTime = 1000, p->windowHeight = 480;
  p->temporaryFrameRate = 1000;
  // The same calls succeed first with 4 lanes, so the failures below come from the lane count
  // alone.
  EXPECT_GT(Slot(sensorslot::sensorCalculateMaxFPS), 0);
  EXPECT_EQ(IMXCommonSCDMSetDynamicRegisters(0, 0, 0, 0), 0);
  Imx25x().lanes = 2;  // no line length for two lanes
  EXPECT_EQ(Slot(sensorslot::sensorGetHMaxSetting), -1);
  EXPECT_EQ(Slot(sensorslot::sensorCalculateMaxFPS), 0);
  EXPECT_EQ(IMXCommonSCDMSetDynamicRegisters(0, 0, 0, 0), -1);
  // Lanes are valid again, which leaves the zero frame rate as the only reason for the next
  // failure.
  Imx25x().lanes = 4;
  p->temporaryFrameRate = 0;
  EXPECT_EQ(IMXCommonSCDMSetDynamicRegisters(0, 0, 0, 0), -1) << "a zero frame rate is not written";
}

// The framework finds the driver from the sensor board's EEPROM and runs it on the simulated sensor.
TEST_F(Imx25xTest, FrameworkRunsTheDriverFromTheSensorEeprom) {
  auto store = [&](uint16_t type) {
    // The type takes only the first byte of the record, so this helper suits types up to 255.
    camera->SensorEeprom().Load(0, {static_cast<uint8_t>(type), 0, 0, 0, 1, 0, 2, 0, 0, 0});
  };
  Attach("IMX253");
  store(56);
  // sensorInit returns 0 for the refused sensor at the end of this test too. The sensor width and
  // the message tell the two outcomes apart.
  ASSERT_EQ(sensorInit(&control, nullptr, sensortest::SensorControllerForTests()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(readOnly + sensorregs::kRoSensorName)), "IMX253");
  // The full 4112 columns, as the record describes a monochrome sensor; a colour sensor of this
  // type has 4096.
  EXPECT_EQ(p->sensorWidth, 4112);
  EXPECT_EQ(Get(readOnly, kRoImxSensorIdOne), 0x63);
  EXPECT_EQ(Get(readOnly, kRoImxSensorIdTwo), 0x144);
  EXPECT_EQ(Get(readOnly, sensorregs::kRoFrameRateMax), 1000 * 100);
  EXPECT_EQ(g_pSensorFunction[50], sensorFuncNotImplemented) << "the framework withdraws the temperature";
  char message[128] = {};
  GetSensorMessage(message);
  EXPECT_EQ(std::string(message, 11), "No Message\n");
  // A change of bit depth goes through the clock change: the 12-bit table and line length.
  sensor->ClearWrites();
  Set(imageFormat, sensorregs::kIfcDigitizationBitDepth, imxregs::kBitDepthBpp12);
  // Writing the register alone changes nothing in the sensor; this slot takes the new depth over.
  // The line length goes from 1355 at 10 bits to 1614 at 12 bits.
  g_pSensorFunction[46](0, 0, 0, 0);
  EXPECT_EQ(p->bitDepth, 12);
  EXPECT_EQ(sensor->Register(0x020C), 1);
  EXPECT_EQ(sensor->Register(0x0382), 4);
  EXPECT_EQ(sensor->Value(0x0214, 2), 1614u);
  EXPECT_FALSE(sensor->InStandby());
  // The same record on a sensor that does not identify itself.
  sensor.reset();
  Attach("IMX174");
  store(46);
  ASSERT_EQ(sensorInit(&control, nullptr, sensortest::SensorControllerForTests()), 0);
  EXPECT_EQ(p->sensorWidth, 256);
  GetSensorMessage(message);
  EXPECT_EQ(std::string(message).find("Sensor type (46) refused"), 0u) << message;
}

}  // namespace
