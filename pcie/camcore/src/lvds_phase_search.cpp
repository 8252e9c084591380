// The LVDS phase search: steps the sensor-control clock through its phases while reading the
// sensor controller's sticky LVDS error bits, and settles in the middle of the clean window.
#include <string>

#include "camcore/clock_phase.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_framework.h"

// 1 until a search fails: a camera whose clock change runs no search is not held back.
uint32_t g_LastLvdsPhaseSearchWasSuccessful = 1;
uint32_t g_IMXLVDSFoundOtherResultsAtLongerWaitTimes = 0;

namespace {

constexpr int kPhaseStep = 3;

struct Lanes {
  void* controller;
  uint32_t mask, allFailing;
};

Lanes LanesOfSensor() {
  void* controller = g_pSensorParameter ? g_pSensorParameter->sensorController : nullptr;
  const sctrl_multi_dev* device = controller ? static_cast<const sctrl_multi_dev*>(controller) : &g_sensorCtrl20;
  const uint32_t lanes = device->laneCount > 16 ? 16 : device->laneCount;
  const uint32_t mask = static_cast<uint32_t>((uint64_t{1} << (lanes + 16)) - 1);
  return {controller, mask, mask & 0xFFFF0001u};
}

uint32_t ReadErrors(const Lanes& lanes) { return dualctrlmachine_read(lanes.controller, SCTRL_LVDS_ERRORS); }
bool AllFailing(const Lanes& lanes, uint32_t errors) { return (errors & lanes.mask) == lanes.allFailing; }

// The first read clears what stuck from before; then up to five reads 1 ms apart, OR-ed.
uint32_t Measure(const Lanes& lanes) {
  ReadErrors(lanes);
  uint32_t errors = 0;
  for (int i = 0; i < 5 && !AllFailing(lanes, errors); ++i) {
    fpgaSleep_ms(1);
    errors |= ReadErrors(lanes);
  }
  return errors;
}

bool Debug() { return (g_dbgMask & 0x100) != 0; }

// Probes eleven output-clock phases around the current one; the net move is +9 steps.
int SearchTriggerPhase(const Lanes& lanes, int32_t hopReference) {
  fpgaSleep_ms(20);
  sensorSetClockShift4Output(-50);
  ReadErrors(lanes);
  std::string probes;
  for (int i = 0; i < 11; ++i) {
    probes += AllFailing(lanes, ReadErrors(lanes)) ? 'X' : '.';
    sensorSetClockShift4Output(10);
    fpgaSleep_ms(30);
  }
  sensorSetClockShift4Output(-51);
  if (probes.find('X') == std::string::npos) {
    if (Debug()) dbgOutput("SearchTrgPhase: %s => back %d\n", probes.c_str(), -6);
    return 0;
  }
  if (Debug()) dbgOutput("SearchTrgPhase: %s => hop %d\n", probes.c_str(), (hopReference - 5) / 2);
  return -1;
}

}  // namespace

int IMXCommonSetLVDSPhase(int32_t maxShift, int32_t hopReference, int32_t searchTriggerPhase) {
  if (maxShift <= 0) {
    g_LastLvdsPhaseSearchWasSuccessful = 0;
    return -1;
  }
  const Lanes lanes = LanesOfSensor();
  const int32_t minGood = 5 * maxShift / 24, maxRuns = 16 * maxShift / 3;
  int32_t goodCount = -2, runs = 0, zeroRun = 0, failRun = 0, state = 0;
  uint32_t bitLogger = 0;
  uint32_t previous = Measure(lanes);
  fpgaSleep_ms(5);
  while (state != 3 && runs <= maxRuns) {
    const uint32_t current = Measure(lanes);
    const uint32_t e = previous | current;
    if ((previous ^ current) & 1) g_IMXLVDSFoundOtherResultsAtLongerWaitTimes = 1;
    bitLogger = bitLogger * 2 + (e & 1);
    const bool failing = AllFailing(lanes, e), clean = e == 0;
    if (state == 0 && failing && failRun >= 2) {
      state = 1;
    } else if (state == 1 && clean && zeroRun >= 2) {
      state = 2;
      goodCount = zeroRun;
    } else if (state == 2 && failing && failRun >= 2) {
      state = goodCount >= minGood ? 3 : 1;
    }
    zeroRun = clean ? zeroRun + 1 : 0;
    failRun = failing ? failRun + 1 : 0;
    if (state == 2) ++goodCount;
    ++runs;
    if (state != 3) {
      PLL_SetClockShift(kPhaseStep);
      previous = Measure(lanes);
    }
  }
  if (goodCount < minGood) {
    g_LastLvdsPhaseSearchWasSuccessful = 0;
    dbgError("%s Error!!! LVDS did not lock correctly.( bitLogger = 0x%x)\n", __func__, bitLogger);
    PLL_SetClockShift(-kPhaseStep * (goodCount / 2));
    return -1;
  }
  g_LastLvdsPhaseSearchWasSuccessful = 1;
  const int32_t best = -kPhaseStep * (goodCount / 2 + 1);
  if (Debug())
    dbgOutput("countGoodPhaseShifts = %d countNumberOfRuns = %d bestPhaseShift = %d maxShift = %d\n", goodCount, runs,
              best, maxShift);
  PLL_SetClockShift(best);
  Measure(lanes);
  if (Measure(lanes) != 0) {
    // The middle of the window does not receive cleanly either: not locked.
    g_LastLvdsPhaseSearchWasSuccessful = 0;
    dbgError("%s Error!!! LVDS errors at the chosen phase.\n", __func__);
    return -1;
  }
  return searchTriggerPhase ? SearchTriggerPhase(lanes, hopReference) : 0;
}
