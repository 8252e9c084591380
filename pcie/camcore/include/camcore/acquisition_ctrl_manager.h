// The auto exposure and gain controller of the acquisition control manager: an incremental PI
// exposure loop with a coarse step and a PID gain loop, joined by the hand-over rule of
// zoExposureAutoPrioritization; and the statistics area of the auto features.
#pragma once

#include <cstdint>

#include "camcore/pid_controller.h"

struct osCriticalSection;
struct UpdateContext;

struct ExposureControllerState {
  double ke;
  double proportionalWeight;  // 0.5
  double integralWeight;      // 1.0
  double previousError;
  double exposure;  // µs
  double upperLimit, lowerLimit;
};

struct AutoControlContext {
  osCriticalSection* lock;
  int exposureAutoOn, gainAutoOn;
  int target;
  int exposureLowerLimit, exposureUpperLimit;
  int exposureSensitivity;
  int gainLowerLimit, gainUpperLimit;
  int gainLoopGain;
  int settled, lastError, prioritization, tolerance;
  ExposureControllerState* exposureState;
  PIDController gainPid;
  int lastGain, lastExposure, handOver;
  int pixelScaleFactor;
};

// A statistics result as the controller reads it.
struct AutoStatisticsResult {
  int brightness;
};

// Results of the controller, to the sensor framework (acquisition_ctrl_sensor_bridge.cpp).
void SENSOR_SetAutoExpose(int exposureUs);
void SENSOR_SetAutoGain(int selector, int gain, int flags);

// The exposure loop factor (positive values only; 1.0 by default).
void AcquisitionCtrlSetExposureLoopFactor(double factor);
// Registers of the frame rate and the modes read once per result: zoResultingFrameRate × scale,
// the scale, AcquisitionMode, zoExposureAutoSensitivity.
void AcquisitionCtrlStatisticsCallback(AutoControlContext* context, const AutoStatisticsResult* result);
void AutoExposureGainStep(AutoControlContext* context, int measured, int target);

struct StatisticsArea {
  int x, y, width, height;
};
// The statistics area of an auto-feature area group on a readout of width × height with the
// scale factors of the current format.
StatisticsArea AutoFeatureStatisticsArea(uint32_t mode, uint32_t offsetX, uint32_t offsetY, uint32_t width,
                                         uint32_t height, int readoutWidth, int readoutHeight, int scaleX, int scaleY);

// The manager "AcquisitionCtrlManager": device auto exposure and gain features, the three auto
// areas kept equal, the controller fed from the registers.
int RegisterAcquisitionCtrlManager(double factor);
int UnregisterAcquisitionCtrlManager();
int AcquisitionCtrlManagerInitialize();
// context: the scaling data of the image entering the FPGA (readout size, scale and pixel factors).
int AcquisitionCtrlManagerUpdate(int reason, uint32_t address, uint64_t length, const UpdateContext* context);
// The process-wide controller context and the statistics area set last.
AutoControlContext* AcquisitionCtrlContext();
StatisticsArea AcquisitionCtrlStatisticsArea();
// 1 when the sensor driver declared ExposureAuto (GainAuto) itself before this manager's initialisation.
int AcquisitionCtrlSensorHasAutoExposure();
int AcquisitionCtrlSensorHasAutoGain();
