// The IMX250 (sensor types 46, 50-53, 59, 68) and IMX253 (54-58, 60-62, 83) global-shutter sensor
// drivers on the IMX common layer, with the functions both share (identification, black level,
// gain, test pattern, fast trigger, master mode and pin, window and areas). Global state, run on
// the framework's sensor thread.
#pragma once

#include <cstdint>

#include "camcore/analog_ctrl_manager.h"

// Fill the function table and the parameter record; return -1, which the framework ignores. A
// sensor whose identification reads as no second-generation global-shutter sensor (all zero or
// all ones) is refused: the table is restored and the sensor counts as unknown.
int IMX250Init();
int IMX253Init();

// The sensor IDs in COMMONREADONLY (zoImxSensorIdOne, zoImxSensorIdTwo).
inline constexpr uint32_t kRoImxSensorIdOne = 0x3A0, kRoImxSensorIdTwo = 0x3A4;

// What the two drivers keep beside the framework's parameter record.
struct Imx25xState {
  int32_t type;
  int32_t lanes;  // 4, 8 or 16
  int32_t fastTriggerMode;
  int32_t outputDelayRows, outputDelayExtraRows;
  int32_t skipRows, skipRowsBinned, extraReadRows, extraReadRowsFlag, monoRowMode;
  int32_t polarisedLayout, usePolarisationFilter, statisticsEnable;
  int32_t calibrationRead, calibrationValid;
  int32_t readoutDirection;  // -1 before the first window update
  uint32_t cacheMasterMode, cacheFastTrigger, cacheAreaEnable[2];
  int32_t writtenHmax;  // the line length the sensor holds; 0 before the first
};
Imx25xState& Imx25x();

// The white-balance defaults of the sensor that runs, from the parameter record its driver filled
// (for a type 56, the calibrated ratios and their validity); neutral ratios without a record.
const AnalogSensorDefaults* AnalogCtrlSensorDefaults();

// The slots both drivers share.
int32_t IMX25xGetSensorExposureStartDelay(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t IMX25xInitializeStandardRegisters();
int32_t IMX25xReadIdRegisters(uint32_t* idOne, uint32_t* idTwo);
int32_t IMX25xReadInternalInfo(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t IMX25xSetBlackLevel(intptr_t, intptr_t level, intptr_t autoMode, intptr_t);
int32_t IMX25xSetGain(intptr_t, intptr_t gain, intptr_t, intptr_t);
int32_t IMX25xSetFastTriggerMode(intptr_t mode, intptr_t, intptr_t, intptr_t);
int32_t IMX25xSetMasterMode(intptr_t mode, intptr_t, intptr_t, intptr_t);
int32_t IMX25xSetMasterbit(intptr_t pinState, intptr_t extra, intptr_t flag, intptr_t);
int32_t IMX25xSetTestImage(intptr_t mode, intptr_t, intptr_t, intptr_t);
int32_t IMX25xUpdateHeight(intptr_t, intptr_t, intptr_t, intptr_t);

// 0 when the identification is that of no sensor (all bits clear or all set).
bool IMX25xIdsPlausible(uint32_t idOne, uint32_t idTwo);
// The temperature in degrees Celsius of a raw reading; 0 for a raw 0.
int32_t IMX253TemperatureFromRaw(uint32_t raw);
// The IMX253's own temperature sensor; 0 when a transfer fails or it reads 0.
int32_t IMX253ReadInternalTemperature();

// The window update both drivers run: the single window (readout mode, start row and column,
// readout direction, black rows to skip) or up to eight areas; the area enables go through their
// shadows. The caller writes the frame length.
struct Imx25xWindowOptions {
  uint32_t horizontalMode;   // readout-mode bits besides the vertical mode
  bool invertReverse;        // product option 0x4000
  bool polarisedFilterCopy;  // the applied filter copy stays 0
};
void IMX25xUpdateWindow(const Imx25xWindowOptions& options);
