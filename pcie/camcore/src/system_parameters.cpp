// Small facts of the board for the sensor drivers. In a file of its own so that a test linking the
// static libraries can give its own answers.
#include "camcore/system_parameters.h"

#include "camcore/dbg_output.h"
#include "camcore/sensor_ctrl.h"

// Small system facts; 0, 1 and 2 come from the sensor controller's record.
int GetAdditionalSystemParameter(int selector) {
  switch (selector) {
    case 0:
      return g_sensorCtrl20.beatPixels;
    case 1:
      return g_sensorCtrl20.laneCount;
    case 2:
      return g_sensorCtrl20.capability != 0 ? 1 : 0;
    case 7:
      return 51;
    case 8:
      return (g_dbgFlags >> 3) & 1;
    case 10:
      return 2;
    case 11:
      return 8192;
    default:  // 3, 5 and 9: fields of the FPGA description record that this board leaves 0
      return 0;
  }
}
