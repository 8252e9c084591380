// Stand-in until the sensor controller wrapper is linked: zeros up to the eight dynamic registers.
#include "camcore/imx_common.h"
#include "camcore/scw_dyn_registers.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_framework.h"

__attribute__((weak)) int32_t SCW_WriteRemainingDynRegistersAndActivateAll(int32_t count) {
  for (int32_t n = count < 0 ? 0 : count; n < 8; ++n)
    dualctrlmachine_write(g_pSensorParameter->sensorController, kImxCtrlDynRegisters + 4 * static_cast<uint32_t>(n), 0);
  return 0;
}
