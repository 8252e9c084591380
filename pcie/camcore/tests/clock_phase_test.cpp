// The clock generator's programming, the clock phase steps and the LVDS phase search against the
// simulated camera's clock generator and LVDS receiver, through the host port and pcikmd.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "board_fixture.h"
#include "camcore/clock_phase.h"
#include "camcore/io_prog_gen_driver.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_framework.h"

namespace {

using sim::pcie::ClockGenerator;

class ClockGen : public boardtest::BoardTest {
 protected:
  ClockGenerator& Chip() { return camera->ClockGen(); }
  // Programs the simulated chip with the register list the core itself uses.
  int Program() { return SI5338_Init(SI5338_I2C_ADDRESS, g_SI5338Registers.data(), g_SI5338Registers.size()); }
};

// Builds the complete expected write trace from a small model of the chip's registers, then
// compares it write by write, so a changed order fails as well as a changed value.
TEST_F(ClockGen, RegisterTraceFollowsTheListAndTheLockSequence) {
  Chip().SetRegister(0, 47, 0xC0);  // bits 6-7 are kept by the masked row 47 = 14/3F
  Chip().SetRegister(0, 106, 0x40);
  std::vector<ClockGenerator::RegisterWrite> expected = {{0, 230, 0x10}, {0, 241, 0xE5}};
  uint8_t page = 0;
  // The model of both pages is needed because a masked row depends on what the register held
  // before. Page 0 starts from the chip's present contents.
  uint8_t regs[2][256] = {};
  for (int r = 0; r < 256; ++r) regs[0][r] = Chip().Register(0, static_cast<uint8_t>(r));
  for (const Si5338Register& row : g_SI5338Registers) {
    // A row with mask 0 causes no write at all, so it has no place in the trace.
    if (row.mask == 0) continue;
    // A partial mask keeps the bits outside it: row 47 with 14/3F over 0xC0 gives 0xC0 | 0x14 =
    // 0xD4. A full mask writes the value as it is.
    const uint8_t value = row.mask == 0xFF ? row.value : static_cast<uint8_t>((regs[page][row.reg] & ~row.mask) | row.value);
    expected.push_back({page, row.reg, value});
    // Register 255 selects the page by its bit 0. The selecting write itself is logged under the
    // page that was current before it.
    if (row.reg == 255) page = row.value & 1;
    else regs[page][row.reg] = value;
  }
  // The calibration result in 235 to 237 is copied into 45 to 47 at the end; of 237 just the low
  // two bits are used.
  const uint8_t fcal0 = Chip().Register(0, 235), fcal1 = Chip().Register(0, 236), fcal2 = Chip().Register(0, 237);
  const uint8_t r47 = regs[0][47], r49 = regs[0][49];
  // The closing sequence works on the values the list left behind: bit 7 of register 49 is cleared
  // before the soft reset through 246 and set again after the calibration is copied. Register 230
  // comes last, so the outputs are enabled once all else is done.
  const std::vector<ClockGenerator::RegisterWrite> tail = {
      {0, 49, static_cast<uint8_t>(r49 & 0x7F)}, {0, 246, 0x02}, {0, 241, 0x65}, {0, 45, fcal0}, {0, 46, fcal1},
      {0, 47, static_cast<uint8_t>((r47 & 0xFC) | (fcal2 & 3))},  {0, 49, static_cast<uint8_t>(r49 | 0x80)},
      {0, 230, 0x00}};
  expected.insert(expected.end(), tail.begin(), tail.end());

  ASSERT_EQ(Program(), 0);
  const auto writes = Chip().Writes();
  // The loop indexes both lists with one counter, so their lengths must agree first.
  ASSERT_EQ(writes.size(), expected.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writes[i].page, expected[i].page);
    EXPECT_EQ(writes[i].reg, expected[i].reg);
    EXPECT_EQ(writes[i].value, expected[i].value);
  }
  EXPECT_EQ(Chip().Register(0, 47), 0xD6) << "bits 6-7 kept, calibration in bits 0-1";
  EXPECT_EQ(Chip().Register(0, 106), 0xC0) << "bit 6 outside the mask BF is kept";
  EXPECT_EQ(Chip().Register(1, 37), 0x31);
  EXPECT_EQ(Chip().Register(0, 255), 0x00) << "back on page 0";
  EXPECT_EQ(Chip().SoftResets(), 1);
  for (const auto& w : writes) EXPECT_FALSE(w.page == 0 && w.reg >= 7 && w.reg <= 26) << int(w.reg) << " is skipped";
  for (const auto& s : Segments()) EXPECT_LE(s.sclHz, 400000u);
}

TEST_F(ClockGen, OnlyTheLowSixBitsOfThePartNumberCount) {
  struct Case {
    uint8_t part;
    int result;
  } cases[] = {{0x26, 0}, {0x66, 0}, {0xE6, 0}, {0x25, -1}, {0x00, -1}};
  // 0x66 and 0xE6 differ from 0x26 in bits 6 and 7 alone and are accepted; 0x25 differs in the low
  // six bits and is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.part));
    Chip().SetRegister(0, 2, c.part);
    // The write log keeps growing over the cases, so a refused part is judged by the growth and
    // not by an empty log.
    const size_t before = Chip().Writes().size();
    EXPECT_EQ(Program(), c.result);
    if (c.result != 0) {
      EXPECT_EQ(Chip().Writes().size(), before) << "nothing written to another chip";
    }
  }
}

TEST_F(ClockGen, FailuresAreBoundedAndReported) {
  struct Case {
    const char* what;
    void (*setUp)(sim::pcie::Camera&);
    bool reached;
  } cases[] = {
      {"input clock lost", [](sim::pcie::Camera& c) { c.ClockGen().SetInputClockLost(true); }, true},
      {"never locks", [](sim::pcie::Camera& c) { c.ClockGen().SetLockReads(-1); }, true},
      {"generator absent", [](sim::pcie::Camera& c) { c.I2c().Detach(0, sim::pcie::kClockGeneratorAddress); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setUp(*camera);
    const size_t before = Chip().Writes().size();
    EXPECT_EQ(Program(), -1);
    if (c.reached) {
      // Disabling the outputs is the first write of the sequence and enabling them the last, so a
      // failure in between leaves 0x10 here.
      EXPECT_EQ(Chip().Register(0, 230), 0x10) << "outputs stay disabled";
    } else {
      EXPECT_EQ(Chip().Writes().size(), before);
    }
  }
  EXPECT_EQ(SI5338_Init(SI5338_I2C_ADDRESS, nullptr, 0), -1);
}

TEST_F(ClockGen, AFailedTransferInTheListIsPassedOver) {
  // Register 28 takes the plain write path and 47 the read and merge path; a refusal on either
  // must not end the programming or change its result.
  Chip().RefuseWritesTo(0, 28);  // a full write
  Chip().RefuseWritesTo(0, 47);  // a masked write
  ASSERT_EQ(Program(), 0);
  EXPECT_EQ(Chip().Register(0, 29), 0x90) << "the rows after the failed ones are written";
  EXPECT_EQ(Chip().Register(1, 88), 0x01);
  EXPECT_EQ(Chip().SoftResets(), 1);
  EXPECT_EQ(Chip().Register(0, 230), 0x00) << "outputs enabled";
}

TEST_F(ClockGen, PhaseStepsWriteOneRegisterPerStep) {
  struct Case {
    int32_t steps;
    std::vector<uint32_t> writes;
  } cases[] = {{-2, {1, 1}}, {0, {}}, {3, {0, 0, 0}}, {0x10001, {0}}, {0xFFFF, {1}}};
  // The sign picks the written value, 0 for forward and 1 for back, and the magnitude the number
  // of writes. The low 16 bits count, as a signed number: 0x10001 is 1 step forward and 0xFFFF is
  // 1 step back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    for (uint32_t address : {FPGA_CONTROL_CLOCK_PHASE_STEP, FPGA_OUTPUT_CLOCK_PHASE_STEP}) {
      camera->Registers().ClearLog();
      EXPECT_EQ(address == FPGA_CONTROL_CLOCK_PHASE_STEP ? PLL_SetClockShift(c.steps) : sensorSetClockShift4Output(c.steps), 0);
      std::vector<uint32_t> seen;
      for (const auto& [offset, value] : camera->Registers().WriteLog()) {
        EXPECT_EQ(offset, address);
        seen.push_back(value);
      }
      EXPECT_EQ(seen, c.writes);
    }
  }
  // Both clocks received the same steps, so their phases must agree at the end.
  EXPECT_EQ(camera->Lvds().ControlPhase(), camera->Lvds().OutputPhase());
}

TEST_F(ClockGen, FixedClockingAnswersAndTheAbsentPll) {
  EXPECT_EQ(internalSensorGetMaxControlPhaseShifts(), 720);
  EXPECT_EQ(internalSensorGetMaxLVDSPhaseShifts(), 128);
  EXPECT_EQ(set_int_pll_var(0, 54000, 0, nullptr), 75000);
  // The 7 shows that a failed read leaves the caller's value alone.
  uint32_t value = 7;
  EXPECT_EQ(dyn_pll_read(0, &value), -1);
  EXPECT_EQ(dyn_pll_read2(0, &value), -1);
  EXPECT_EQ(dyn_pll_write(0, 1), -1);
  EXPECT_EQ(dyn_pll_write2(0, 1), -1);
  EXPECT_EQ(value, 7u);
}

TEST_F(ClockGen, RegisterAccessAndTheFpgaDescription) {
  ASSERT_EQ(fpga_reg_write(0x1000, 0xBADCAFFE), 0);
  uint32_t value = 0;
  ASSERT_EQ(fpga_reg_read(0x1000, &value), 0);
  EXPECT_EQ(value, 0xBADCAFFEu);
  camera->Registers().ClearLog();
  EXPECT_EQ(iostream_converter_write(0x208, 125), 0);
  const auto log = camera->Registers().WriteLog();
  ASSERT_EQ(log.size(), 1u);
  // The converter's registers start at 0x60400, so its offset 0x208 arrives at 0x60608.
  EXPECT_EQ(log[0].first, 0x60608u);
  const uint8_t* b = get_fpga_info()->bytes;
  EXPECT_EQ(get_fpga_info(), get_fpga_info());
  const uint8_t head[11] = {0xFF, 4, 4, 4, 0, 4, 0xFF, 4, 0, 4, 2};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(b[i], head[i]) << i;
  EXPECT_EQ(b[11], g_sensorCtrl20.capability);
  for (int i : {12, 16, 19, 22, 23, 39, 40, 45}) EXPECT_EQ(b[i], 0) << i;
  for (int i : {20, 21, 24, 25, 32, 33, 34, 46, 47}) EXPECT_EQ(b[i], 0xFF) << i;
  EXPECT_EQ(b[35], 3);
  EXPECT_EQ(b[36], 8);
  EXPECT_EQ(b[37], 0);
  EXPECT_EQ(b[38], 1);
}

// The LVDS search on the simulated receiver: the sensor controller's lanes from the descriptor
// the sensor parameter record names.
class LvdsSearch : public boardtest::BoardTest {
 protected:
  // The base comes first because it creates the camera. The controller is a copy of the
  // descriptor, so a test can change the lane count without touching the shared one, and 7 is
  // neither result of a search, which shows that the search wrote its own.
  void SetUp() override {
    BoardTest::SetUp();
    controller = g_sensorCtrl20;
    parameter.sensorController = &controller;
    g_pSensorParameter = &parameter;
    g_LastLvdsPhaseSearchWasSuccessful = 7;
  }
  // The global pointer refers to a member of this fixture, so it is cleared before the fixture
  // goes away.
  void TearDown() override {
    g_pSensorParameter = nullptr;
    BoardTest::TearDown();
  }
  sim::pcie::LvdsReceiver& Rx() { return camera->Lvds(); }
  sctrl_multi_dev controller{};
  SensorParameter parameter{};
};

TEST_F(LvdsSearch, SettlesNearTheMiddleOfTheCleanWindow) {
  struct Case {
    uint8_t lanes;
    int64_t first, count;
    int32_t maxShift;
  } cases[] = {{4, 300, 60, 64}, {16, 90, 90, 64}, {8, 600, 150, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    controller.laneCount = c.lanes;
    // The receiver and the controller descriptor must name the same number of lanes.
    Rx().SetLanes(c.lanes);
    Rx().SetGoodWindow(c.first, c.count);
    EXPECT_EQ(IMXCommonSetLVDSPhase(c.maxShift, 720, 0), 0);
    EXPECT_EQ(g_LastLvdsPhaseSearchWasSuccessful, 1u);
    // The window 300 to 360 has its centre at 330. The search moves in steps of 3, so the
    // allowance of 6 is two of its steps.
    const int64_t centre = c.first + c.count / 2;
    EXPECT_NEAR(static_cast<double>(Rx().ControlPhaseInPeriod()), static_cast<double>(centre), 6.0);
  }
}

TEST_F(LvdsSearch, NoCleanPhaseFailsWithinItsBound) {
  struct Case {
    int64_t count;
    // 5 * 64 / 24 is 13 clean probes in a row, about 39 phase steps, while a window of 24 offers
    // about 8 probes.
    int32_t maxShift;
  } cases[] = {{0, 64}, {24, 64}, {0, 0}};  // none, a window shorter than 5 * 64 / 24 steps of 3
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Rx().SetGoodWindow(300, c.count);
    const int64_t before = Rx().ControlPhase();
    // Starts at 1 so that the 0 afterwards must come from the failed search.
    g_LastLvdsPhaseSearchWasSuccessful = 1;
    EXPECT_EQ(IMXCommonSetLVDSPhase(c.maxShift, 720, 1), -1);
    EXPECT_EQ(g_LastLvdsPhaseSearchWasSuccessful, 0u);
    // For 64 the bound is 3 * (341 + 2) = 1029 phase steps, so the search ends even when no phase
    // is clean.
    EXPECT_LE(Rx().ControlPhase() - before, 3 * (16 * 64 / 3 + 2)) << "at most maxRuns steps of 3";
    EXPECT_EQ(Rx().OutputPhase(), 0) << "no trigger-phase scan after a failed search";
  }
}

TEST_F(LvdsSearch, NoFramesAreSentAfterAFailedSearch) {
  Rx().SetGoodWindow(0, 0);
  ASSERT_EQ(IMXCommonSetLVDSPhase(64, 720, 0), -1);
  EXPECT_EQ(sensorSendStart(5, 1), -1);
  // The frame count register stays 0, so the refused start did not reach the sensor controller.
  // The later 0x10005 holds the count 5 in the low half and the second argument 1 in bit 16.
  EXPECT_EQ(camera->SensorCtrl().Word(kCtrlFrameCount / 4), 0u);
  Rx().SetGoodWindow(300, 60);
  ASSERT_EQ(IMXCommonSetLVDSPhase(64, 720, 0), 0);
  EXPECT_EQ(sensorSendStart(5, 1), 0);
  EXPECT_EQ(camera->SensorCtrl().Word(kCtrlFrameCount / 4), 0x10005u);
}

TEST_F(LvdsSearch, TriggerPhaseScanOfTheOutputClock) {
  Rx().SetGoodWindow(200, 90);
  EXPECT_EQ(IMXCommonSetLVDSPhase(64, 720, 1), 0);
  EXPECT_EQ(Rx().OutputPhase(), 9) << "all probes clean: the output clock ends 9 steps later";
  // The probes are at -41, -31, -21, -11 and so on; -11 lies in the bad window from -20 to -5, and
  // one bad probe is enough to fail the scan.
  Rx().SetOutputBadWindow(-20, 15);  // probes at 9-50 .. 9+50 in steps of 10: some fail
  EXPECT_EQ(IMXCommonSetLVDSPhase(64, 720, 1), -1);
  EXPECT_EQ(g_LastLvdsPhaseSearchWasSuccessful, 1u) << "the control phase itself is locked";
  // The output clock moves on by 9 steps even when the scan fails: 9 + 9 = 18.
  EXPECT_EQ(Rx().OutputPhase(), 18);
}

}  // namespace
