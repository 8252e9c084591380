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

__attribute__((weak)) int ipguGetDstNr(int) { return -1; }
__attribute__((weak)) uint32_t DefaultTriggerSource(const uint8_t*) { return 61; }

__attribute__((weak)) int SensorCtrlAllocateUserDataElements() { return 0; }
