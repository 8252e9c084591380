// What the sensor framework takes from the sensor drivers, the sensor controller control and the
// FPGA description; each is defined by its owner (stand-ins until then).
#pragma once

#include <cstdint>

// Sensor drivers and their common configuration; sensorInit ignores the drivers' results.
int IMX174Init();
int IMX178Init();
int IMX183Init();
int IMX250Init();
int IMX253Init();
int GMAX3265Init();
int IMXv3Init();
int IMXv4Init();
int IMXCommonDoPowerSequence();
int IMXCommonConfig(int32_t type);
int GPixelCommonConfig(int32_t type);

// Default slots of the function table (sensor controller control).
int32_t sensorSetAcqTrigMode(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t sensorSetAcqEndMode(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t sensorSetExactFramerate(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t sensorSetClock(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t sensorSetTrigMode(intptr_t, intptr_t, intptr_t, intptr_t);
int sensorSetFrameRate(int32_t framesPer100s);
// The dual control machine's reset state.
int init_dualctrlmachine();

// The IO-program destination's signal number, -1 when it does not exist.
int ipguGetDstNr(int destination);

// The default trigger source from the FPGA description (device control); 61 Off without it.
uint32_t DefaultTriggerSource(const uint8_t* fpgaDescription);


// The sensor controller's user-data elements (streaming); 0 when allocated.
int SensorCtrlAllocateUserDataElements();
