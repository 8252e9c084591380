/*
 * Hands out the global sensor controller once its register writes go through sctrl_multi_io_write.
 */
#include "sequencer_test_controller.h"

#include "camcore/sensor_ctrl.h"

void* SequencerTestController() {
  sctrl_multi_set_reg_write_functions(&g_sensorCtrl20, sctrl_multi_io_write, 1);
  return &g_sensorCtrl20;
}

uint32_t SequencerTestAreaRamOffset() { return g_sensorCtrl20.chunks[0].ramOffset; }
