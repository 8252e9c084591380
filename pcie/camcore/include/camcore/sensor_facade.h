// The SENSOR_ facade the managers use instead of the sensor drivers: dispatch through the sensor
// function table, the window the sensor reads, the automatic exposure and gain steps (under the
// auto-mode lock), and the per-frame control packets (area and gains, the streaming channel's
// dynamic packet, the scaling packet, the controller's dynamic dimensions).
#pragma once

#include <cstdint>

#include "camcore/register_map.h"

// The image entering the FPGA, handed to every manager's Update and PostUpdate callbacks
// (DM_SetUpdateContext).
struct SensorManager : UpdateContext {};
extern SensorManager g_sensorManager;

int32_t SENSOR_SetAllGains(intptr_t gains, intptr_t second);
int32_t SENSOR_SetExpose(int32_t exposureUs);
int32_t SENSOR_SetTriggerMode(int32_t mode, int32_t overlap, int32_t frames, int32_t value);
int32_t SENSOR_ShutterModeForceGlobalResetToFinallyStartAcquisition();
int32_t SENSOR_ShutterModeForceRollingShutterBeforeStart();
int32_t SENSOR_UpdateDynRegsInternal();
int32_t SENSOR_UpdateSensorRegister(intptr_t a, intptr_t b, intptr_t c, intptr_t d);
int32_t SENSOR_GetExposureTimeIncrement_ns();
int32_t SENSOR_GetExposureStartDelay_ns();
int32_t SENSOR_GetInternalTemperature(intptr_t ignored, intptr_t argument);
int32_t SENSOR_GetMaxDefectivePixelCount();
int SENSOR_IsUpdateNecessary();
int SENSOR_IsStateAcquisitionActive();
int SENSOR_SetStateAcquisitionStart();
int SENSOR_SetStateAcquisitionStop();
int32_t SENSOR_SetRequestedFrameRateForAEC(int32_t rate);
int32_t SENSOR_SetAutoExpose(uint32_t exposureUs);
int32_t SENSOR_SetAutoGain(intptr_t a, int32_t gain, intptr_t b);
int32_t SENSOR_CalculateRowTime();
int32_t SENSOR_GetCurrentWidthAtSensor();
int32_t SENSOR_GetCurrentHeightAtSensor();
int SENSOR_UpdateScalingAndWindow(int32_t binningH, int32_t binningV, int32_t averagingH, int32_t averagingV,
                                  int32_t decimationH, int32_t decimationV, int32_t offsetX, int32_t offsetY,
                                  int32_t width, int32_t height, int32_t pivArea);
int sensorUpdatePIVShutterAOIParameter(int32_t pivArea);
uint64_t sensorCalculateDataOutputDelay_ns();
int32_t internalSensorUpdateScalingData(SensorManager* record);
int setControlPacketParameters_Gain(const uint32_t* gains);
int setControlPacketParameters_ImageSize(uint32_t width, uint32_t height, uint32_t offsetX, uint32_t offsetY,
                                         uint32_t f1, uint32_t f2, uint32_t f3, uint32_t f4, uint32_t f5,
                                         uint32_t f6);
int32_t getSequencerSetActiveFromControlPacketParameters();
uint32_t adaptPixelFormatToBayerParity(uint32_t pixelFormat, int32_t parity);
