// Phase steps of the FPGA's sensor-control and output clocks, and the fixed answers about the
// FPGA's clocking; the reconfigurable PLL and the video stream generator are not in this build.
#include "camcore/clock_phase.h"
#include "camcore/fpgauio.h"

namespace {

constexpr int32_t kControlPhaseSteps = 720, kLvdsPhaseSteps = 128, kSensorClockKHz = 75000;

uint32_t g_lvdsmux = 0;

// One write per step: 0 forward, 1 back.
void Step(uint32_t address, int32_t steps, uint32_t pauseMs) {
  const int16_t count = static_cast<int16_t>(steps);
  const uint32_t direction = count < 0 ? 1 : 0;
  for (int i = 0; i < (count < 0 ? -count : count); ++i) {
    IoWrite32(0, address, direction);
    if (pauseMs) fpgaSleep_ms(pauseMs);
  }
}

}  // namespace

int PLL_SetClockShift(int32_t steps) {
  Step(FPGA_CONTROL_CLOCK_PHASE_STEP, steps, 0);
  return 0;
}

int sensorSetClockShift4Output(int32_t steps) {
  Step(FPGA_OUTPUT_CLOCK_PHASE_STEP, steps, 1);
  return 0;
}

int32_t internalSensorGetMaxControlPhaseShifts() { return kControlPhaseSteps; }
int32_t internalSensorGetMaxLVDSPhaseShifts() { return kLvdsPhaseSteps; }
int32_t set_int_pll_var(int32_t, int32_t, int32_t, void*) { return kSensorClockKHz; }

int dyn_pll_read(uint32_t, uint32_t*) { return -1; }
int dyn_pll_read2(uint32_t, uint32_t*) { return -1; }
int dyn_pll_write(uint32_t, uint32_t) { return -1; }
int dyn_pll_write2(uint32_t, uint32_t) { return -1; }
int setVideoStreamGenerator(uint32_t) { return -1; }
void lvdsmux_init(uint32_t value) { g_lvdsmux = value; }
int lvdsmux_read(uint32_t, uint32_t*) { return 0; }
int lvdsmux_write(uint32_t, uint32_t) { return 0; }
