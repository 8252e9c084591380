// Stand-ins for the sensor drivers, the sensor controller control and the FPGA description,
// replaced when their owners are linked in. A missing driver leaves the sensor unrecognised.
#include "camcore/sensor_framework_seams.h"

#include "camcore/dbg_output.h"
#include "camcore/fpgauio.h"
#include "camcore/sensor_framework.h"

__attribute__((weak)) int IMX174Init() { return internalSensorUnknownSensorInit(); }
__attribute__((weak)) int IMX178Init() { return internalSensorUnknownSensorInit(); }
__attribute__((weak)) int IMX183Init() { return internalSensorUnknownSensorInit(); }
__attribute__((weak)) int IMX250Init() { return internalSensorUnknownSensorInit(); }
__attribute__((weak)) int IMX253Init() { return internalSensorUnknownSensorInit(); }
__attribute__((weak)) int GMAX3265Init() { return internalSensorUnknownSensorInit(); }
__attribute__((weak)) int IMXv3Init() { return internalSensorUnknownSensorInit(); }
__attribute__((weak)) int IMXv4Init() { return internalSensorUnknownSensorInit(); }
__attribute__((weak)) int IMXCommonDoPowerSequence() { return 0; }
__attribute__((weak)) int IMXCommonConfig(int32_t) { return 0; }
__attribute__((weak)) int GPixelCommonConfig(int32_t) { return 0; }

__attribute__((weak)) int32_t sensorSetAcqTrigMode(intptr_t mode, intptr_t, intptr_t, intptr_t) {
  g_pSensorParameter->acquisitionTriggerMode = static_cast<int32_t>(mode);
  return 0;
}
__attribute__((weak)) int32_t sensorSetAcqEndMode(intptr_t mode, intptr_t, intptr_t, intptr_t) {
  g_pSensorParameter->acquisitionEndMode = static_cast<int32_t>(mode);
  return 0;
}
__attribute__((weak)) int32_t sensorSetExactFramerate(intptr_t, intptr_t, intptr_t, intptr_t) { return -1; }
__attribute__((weak)) int32_t sensorSetClock(intptr_t kHz, intptr_t, intptr_t, intptr_t) {
  g_pSensorParameter->pixelClock = static_cast<int32_t>(kHz);
  return 0;
}
__attribute__((weak)) int32_t sensorSetTrigMode(intptr_t, intptr_t, intptr_t, intptr_t) { return -1; }
__attribute__((weak)) int sensorSetFrameRate(int32_t framesPer100s) {
  g_pSensorParameter->temporaryFrameRate = framesPer100s;
  return 0;
}
__attribute__((weak)) int ipguGetDstNr(int) { return -1; }
__attribute__((weak)) uint8_t SensorFpgaWidthStep() { return 0xFF; }

// The sensor controller's registers at 0x20000: control word 0, the two machines' first words, debug word 256.
__attribute__((weak)) int init_dualctrlmachine() {
  constexpr uint32_t kController = 0x20000;
  if (g_dbgMask & 0x100) dbgOutput("+%s\n", "init_dualctrlmachine");
  IoWrite32(kController, 0, 0);
  IoWrite32(kController, 4096, 0x20000000);
  IoWrite32(kController, 6144, 0x20000000);
  IoWrite32(kController, 0, 3);
  IoWrite32(kController, 256, 10000);
  if (g_dbgMask & 0x100) dbgOutput("-%s %d\n", "init_dualctrlmachine", 0);
  return 0;
}
