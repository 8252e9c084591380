// Binning, decimation and multi-area of the sensor manager on the sensor framework started on the
// simulated camera: the split of each factor between sensor and FPGA, the validation of factor
// writes through the register map, the window corrections and the merging of areas.
#include "camcore/sensor_manager_scaling.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camcore/device_control.h"
#include "camcore/register_fields.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_manager.h"
#include "sensor_core_fixture.h"

namespace {
int32_t g_blocks = 0;
}
int32_t SM_BlockScanBlockCount() { return g_blocks; }

void* sensortest::SensorControllerForTests() {
  sctrl_multi_set_reg_write_functions(&g_sensorCtrl20, sctrl_multi_io_write, 0);
  return &g_sensorCtrl20;
}

namespace {

int PreWrite(uint32_t address, const void* data, uint64_t length, bool* handled) {
  return SensorManagerPreWrite(address, data, length, handled);
}
int Update(UpdateReason, uint32_t, uint64_t, UpdateContext*) { return SM_UpdateScaling(nullptr); }

class Scaling : public sensortest::SensorCoreTest {
 protected:
  void SetUp() override {
    SensorCoreTest::SetUp();
    std::memset(p->binningCapabilities, 0, sizeof p->binningCapabilities);
    SetMasks(1);
  }
  static void SetMasks(int32_t fpga) {
    for (int i = 0; i < SM_MASKS; ++i) SM_FpgaScalingMasks()[i] = fpga;
  }
  std::vector<int32_t> Sensor() const { return {SM_ScalingState()->sensor, SM_ScalingState()->sensor + SM_FACTORS}; }
  std::vector<int32_t> Fpga() const {
    int32_t f[SM_FACTORS];
    SM_GetFpgaScalingParameters(f);
    return {f, f + SM_FACTORS};
  }
};

TEST_F(Scaling, SplitRuleTable) {
  struct Case {
    const char* name;
    std::vector<int> sensorMasks;  // indexes of the sensor masks that have factor 2
    int32_t fpgaMask;
    int32_t bh, bv, dh, dv, modeBH, modeBV, modeDH, modeDV;
    std::vector<int32_t> sensor, fpga;  // BH BV AH AV DH DV
  };
  const Case cases[] = {
      {"sensor 2 and FPGA 2 make binning 4", {SM_MASK_BIN_H}, 0x1F, 4, 1, 1, 1, 1, 1, 1, 1, {2, 1, 1, 1, 1, 1},
       {2, 1, 1, 1, 1, 1}},
      {"FPGA only: binning taken, decimation not", {}, 0x1F, 2, 1, 2, 1, 1, 1, 1, 1, {1, 1, 1, 1, 1, 1},
       {2, 1, 1, 1, 1, 1}},
      {"both binned by the sensor", {SM_MASK_BIN_HV}, 1, 2, 2, 1, 1, 1, 1, 1, 1, {2, 2, 1, 1, 1, 1},
       {1, 1, 1, 1, 1, 1}},
      {"average modes multiply", {SM_MASK_AVG_H}, 0x1F, 2, 1, 2, 1, 2, 1, 2, 1, {1, 1, 2, 1, 1, 1},
       {1, 1, 2, 1, 1, 1}},
      {"binning H with decimation V", {SM_MASK_BIN_H, SM_MASK_DEC_V}, 1, 2, 1, 1, 2, 1, 1, 1, 1,
       {2, 1, 1, 1, 1, 2}, {1, 1, 1, 1, 1, 1}},
      {"binning V first, then the first horizontal", {SM_MASK_BIN_H, SM_MASK_BIN_V}, 0x1F, 4, 2, 1, 1, 1, 1, 1, 1,
       {2, 2, 1, 1, 1, 1}, {2, 1, 1, 1, 1, 1}},
      {"binning H then rule V takes decimation V", {SM_MASK_BIN_H, SM_MASK_DEC_V}, 1, 2, 1, 1, 4, 1, 1, 1, 1,
       {2, 1, 1, 1, 1, 2}, {1, 1, 1, 1, 1, 1}},
      {"factors above 2 by the both-binning rule", {SM_MASK_BIN_HV}, 0x1F, 4, 8, 1, 1, 1, 1, 1, 1,
       {2, 2, 1, 1, 1, 1}, {2, 4, 1, 1, 1, 1}},
      {"FPGA takes only powers of two up to 16", {}, 0x1F, 3, 32, 1, 1, 1, 1, 1, 1, {1, 1, 1, 1, 1, 1},
       {1, 1, 1, 1, 1, 1}},
      {"FPGA takes one factor per direction", {}, 0x1F, 2, 1, 4, 1, 1, 1, 1, 1, {1, 1, 1, 1, 1, 1},
       {2, 1, 1, 1, 1, 1}},
      {"FPGA without scaling", {}, 1, 2, 2, 1, 1, 1, 1, 1, 1, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    std::memset(p->binningCapabilities, 0, sizeof p->binningCapabilities);
    for (int m : c.sensorMasks) p->binningCapabilities[m] = 3;
    SetMasks(c.fpgaMask);
    SM_SplitScalingRequest(1, 1, 1, 1, 1, 1, 1, 1);  // no Sum/Discard request left from before
    SM_SplitScalingRequest(c.bh, c.bv, c.dh, c.dv, c.modeBH, c.modeBV, c.modeDH, c.modeDV);
    SM_AssignSensorScaling();
    SM_AssignFpgaScaling();
    EXPECT_EQ(Sensor(), c.sensor) << c.name;
    EXPECT_EQ(Fpga(), c.fpga) << c.name;
  }
  // A sensor doubling horizontally takes nothing.
  p->binningCapabilities[SM_MASK_BIN_HV] = 3;
  p->dualOutputMode = 1, p->dualOutputDirection = 2;
  SM_SplitScalingRequest(2, 2, 1, 1, 1, 1, 1, 1);
  SM_AssignSensorScaling();
  EXPECT_EQ(Sensor(), (std::vector<int32_t>{1, 1, 1, 1, 1, 1}));
  p->dualOutputMode = 0;
}

// The register path: PreWrite and Update registered as the sensor manager will register them.
class ScalingThroughMap : public Scaling {
 protected:
  void SetUp() override {
    Scaling::SetUp();
    DM_Init(nullptr);
    ASSERT_EQ(DM_RegisterPreWriteFunction("ScalingTest", PreWrite), 0);
    ASSERT_EQ(DM_RegisterUpdateFunction("ScalingTest", Update), 0);
    p->sensorWidth = 1920, p->sensorHeight = 1200, p->minWidth = 64, p->minHeight = 16;
    p->widthIncrement = 16, p->heightIncrement = 2;
    for (uint32_t r : {SM_BINNING_H, SM_BINNING_V, SM_DECIMATION_H, SM_DECIMATION_V}) {
      Set(r, 1);
      Set(r - SM_MODE_OFFSET, 1);
    }
    Set(SM_WIDTH, 1920), Set(SM_HEIGHT, 1200), Set(SM_OFFSET_X, 0), Set(SM_OFFSET_Y, 0);
    Set(ACQUISITION_COMMAND_REGISTER, 0xFFFFFFFFu);
    DCM_SetDeviceRegistersStatus(0);
    g_bDMInitialized = 1;
    SetMasks(0x1F);
    SM_UpdateScaling(nullptr);
  }
  void TearDown() override {
    g_bDMInitialized = 0;
    DM_UnregisterPreWriteFunction("ScalingTest");
    DM_UnregisterUpdateFunction("ScalingTest");
    Scaling::TearDown();
  }
  static void Set(uint32_t address, uint32_t value) { WriteField32(address, value); }
  static uint32_t Get(uint32_t address) { return ReadField32(address); }
  static uint32_t Write(uint32_t address, uint32_t value) {
    uint32_t written = 0;
    return DM_WriteMemory(address, &value, 4, &written);
  }
};

TEST_F(ScalingThroughMap, FactorOutsideThePowersOfTwoIsDroppedUntilAValidOne) {
  EXPECT_EQ(Write(SM_BINNING_V, 3), 0u);
  EXPECT_EQ(Get(SM_BINNING_V), 1u) << "dropped";
  EXPECT_FALSE(DCM_GetDeviceRegistersStatus()) << "status 3 pending";
  // Another factor's valid write is not refused for the pending one.
  EXPECT_EQ(Write(SM_DECIMATION_H, 2), 0u);
  EXPECT_EQ(Get(SM_DECIMATION_H), 2u);
  EXPECT_EQ(Write(SM_BINNING_V, 2), 0u);
  EXPECT_EQ(Get(SM_BINNING_V), 2u);
  for (uint32_t v : {0u, 256u, 6u}) {
    EXPECT_EQ(Write(SM_BINNING_H, v), 0u);
    EXPECT_EQ(Get(SM_BINNING_H), 1u) << v;
  }
  EXPECT_EQ(Write(SM_BINNING_H, 128), 0u);
  EXPECT_EQ(Get(SM_BINNING_H), 128u);
}

TEST_F(ScalingThroughMap, BinningCorrectsTheWindowThroughQueuedWrites) {
  Set(SM_OFFSET_X, 320);
  Set(SM_WIDTH, 960);
  Set(SM_OFFSET_Y, 100);
  Set(SM_HEIGHT, 600);
  SM_UpdateScaling(nullptr);
  EXPECT_EQ(Write(SM_BINNING_H, 2), 0u);
  EXPECT_EQ(Get(SM_WIDTH), 480u);
  EXPECT_EQ(Get(SM_OFFSET_X), 160u);
  EXPECT_TRUE(DCM_GetDeviceRegistersStatus()) << "realised by the FPGA";
  EXPECT_EQ(Write(SM_BINNING_V, 4), 0u);
  EXPECT_EQ(Get(SM_HEIGHT), 150u);
  EXPECT_EQ(Get(SM_OFFSET_Y), 26u) << "25 carried to the nearest row step";
  // A decimation the FPGA cannot add to its binning stays unrealised and is reported.
  EXPECT_EQ(Write(SM_DECIMATION_H, 2), 0u);
  EXPECT_FALSE(DCM_GetDeviceRegistersStatus());
  EXPECT_EQ(Write(SM_DECIMATION_H, 1), 0u);
  EXPECT_TRUE(DCM_GetDeviceRegistersStatus());
}

// A block-scan update queues five corrections (Height, lines per block, OffsetY, Width, OffsetX):
// the last of them arrives as well.
TEST_F(ScalingThroughMap, BlockScanCorrectionsArriveAllFive) {
  g_blocks = 2;
  Set(SM_OFFSET_X, 320), Set(SM_WIDTH, 960), Set(SM_OFFSET_Y, 100), Set(SM_HEIGHT, 600);
  Set(SM_LINES_PER_BLOCK, 300);
  Set(SM_HEIGHT_MAX_VARIABLE, 4096);  // the frame buffer's bound on the blocks' height
  SM_UpdateScaling(nullptr);
  Set(SM_BINNING_V, 2), Set(SM_BINNING_H, 2);
  Set(SM_BINNING_H - SM_MODE_OFFSET, 1), Set(SM_BINNING_V - SM_MODE_OFFSET, 1);
  EXPECT_EQ(Write(SM_BINNING_V, 2), 0u);
  g_blocks = 0;
  EXPECT_EQ(Get(SM_HEIGHT), 300u);
  EXPECT_EQ(Get(SM_LINES_PER_BLOCK), 150u);
  EXPECT_EQ(Get(SM_OFFSET_Y), 50u);
  EXPECT_EQ(Get(SM_WIDTH), 480u);
  EXPECT_EQ(Get(SM_OFFSET_X), 160u) << "the fifth correction";
}

TEST_F(Scaling, BinningCapabilitiesOfSensorAndFpga) {
  p->binningCapabilities[SM_MASK_BIN_H] = 3;
  p->noFpgaScaling = 1;
  ASSERT_EQ(SM_InitBinningCaps(0), 0);
  EXPECT_EQ(SM_GetScalingMaxima().binningH, 2) << "the sensor's own factor without FPGA scaling";
  EXPECT_EQ(SM_GetScalingMaxima().binningV, 1);
  EXPECT_EQ(SM_FpgaScalingMasks()[SM_MASK_BIN_H], 1);
  p->noFpgaScaling = 0;
  ASSERT_EQ(SM_InitBinningCaps(0), 0);
  EXPECT_EQ(SM_GetScalingMaxima().decimationV, 16);
  EXPECT_EQ(SM_FpgaScalingMasks()[SM_MASK_DEC_V], 0x1F);
  ASSERT_EQ(SM_InitBinningCaps(1), 0) << "the sensor manager's inhibit";
  EXPECT_EQ(SM_FpgaScalingMasks()[SM_MASK_BIN_V], 1);
}

class MultiArea : public Scaling {
 protected:
  void SetUp() override {
    Scaling::SetUp();
    p->sensorWidth = 1600, p->sensorHeight = 1200, p->minWidth = 16, p->minHeight = 2;
    p->widthIncrement = 16, p->heightIncrement = 2;
    p->multiAreaCount = 4;
    p->lastMultiAreaMode = 0;
    ASSERT_EQ(SM_InitMultiAreas(), 0);
    areas = SM_UserAreas();
  }
  static void Area(int i, int32_t enable, int32_t x, int32_t y, int32_t w, int32_t h) {
    SM_UserAreas()[i].enable = enable;
    SM_UserAreas()[i].offsetX = x, SM_UserAreas()[i].offsetY = y;
    SM_UserAreas()[i].width = w, SM_UserAreas()[i].height = h;
  }
  SmUserArea* areas = nullptr;
};

TEST_F(MultiArea, DefaultsOfFourAreas) {
  EXPECT_EQ(SM_AreaCount(), 4);
  EXPECT_EQ(areas[0].enable, 1);
  EXPECT_EQ(areas[2].enable, 0);
  EXPECT_EQ(areas[0].width, 192) << "1600 / 8 rounded down to 16";
  EXPECT_EQ(areas[1].offsetX, 496) << "5 × 1600 / 16 rounded down to 16";
  EXPECT_EQ(areas[1].offsetY, 374);
}

TEST_F(MultiArea, TouchingAreasStayApartOverlappingOnesMergeAndAtMostFourCount) {
  for (int i = 0; i < SM_MAX_AREAS; ++i) Area(i, 0, 0, 0, 16, 2);
  Area(0, 1, 0, 0, 100, 50);      // columns 0-99, rows 0-49
  Area(1, 1, 100, 200, 100, 50);  // touches area 0's columns: apart
  Area(2, 1, 150, 220, 100, 50);  // overlaps area 1 in both: merged into it
  Area(5, 1, 800, 800, 64, 64);   // beyond the four areas of the sensor
  ASSERT_EQ(SM_UpdateMultiAreas(1), 0);
  EXPECT_EQ(ReadField32(SM_WIDTH), 250u) << "columns 0-99 and 100-249";
  EXPECT_EQ(ReadField32(SM_HEIGHT), 120u) << "rows 0-49 and 200-269";
  EXPECT_EQ(ReadField32(SM_OFFSET_X), 0u);
  EXPECT_EQ(p->enabledAreaCount, 2);
  struct Expect {
    int area;
    int32_t h, v, x, y;
  };
  for (const Expect& e : {Expect{0, 0, 0, 0, 0}, Expect{1, 1, 1, 100, 50}, Expect{2, 1, 1, 150, 70}}) {
    EXPECT_EQ(areas[e.area].resultingHorizontalIndex, e.h) << e.area;
    EXPECT_EQ(areas[e.area].resultingVerticalIndex, e.v) << e.area;
    EXPECT_EQ(areas[e.area].resultingOffsetX, e.x) << e.area;
    EXPECT_EQ(areas[e.area].resultingOffsetY, e.y) << e.area;
  }
  EXPECT_EQ(areas[5].resultingHorizontalIndex, -1);

  // Leaving the mode restores the single window saved when it was entered.
  SM_SaveSingleAreaWindow();
  ASSERT_EQ(SM_UpdateMultiAreas(0), 0);
  EXPECT_EQ(p->multiAreaResult[0], -1);
  EXPECT_EQ(p->enabledAreaCount, 1);
}

TEST_F(MultiArea, SequencerSetLoadKeepsTheSavedWindow) {
  WriteField32(SM_WIDTH, 640);
  SM_SaveSingleAreaWindow();
  WriteField32(SM_SEQUENCER_SET_LOAD, 1);
  WriteField32(SM_WIDTH, 320);
  for (int i = 0; i < SM_MAX_AREAS; ++i) Area(i, 0, 0, 0, 16, 2);
  // Entering the mode saves nothing while a sequencer set loads; no area enabled: the saved window.
  ASSERT_EQ(SM_UpdateMultiAreas(1), 0);
  WriteField32(SM_SEQUENCER_SET_LOAD, 0);
  EXPECT_EQ(ReadField32(SM_WIDTH), 640u);
}

}  // namespace
