// The FPGA's IEEE 1588 timer ("/dev/ieee1588_timer_0"): the camera's time base, counting time
// units through a fractional divider of the FPGA clock. No locks: the callers serialise.
#pragma once

#include <cstdint>

#include "camcore/fpga_devices.h"

// Returned when no divider fits the ratio.
inline constexpr int IEEETIM_NO_DIVIDER = 12000;

struct IeeeTimerDevice {
  FpgaDevice head;
  uint32_t unitParameter;
  uint32_t clockParameter;
  uint32_t increment;  // numerator - 1
  uint32_t modulo;     // denominator
  uint64_t preload;
  uint64_t lastTime;
  uint32_t lastSubCount;
  double clocksPerUnit;
  bool timestampInNs;
};

extern IeeeTimerDevice g_ieee1588Timer0;  // "/dev/ieee1588_timer_0" at 0x70000: microseconds of 90 MHz

int IeeeTim_Init(IeeeTimerDevice* device);
IeeeTimerDevice* IeeeTim_Open(const char* name);
bool IeeeTim_IsTimestampInNs(const IeeeTimerDevice* device);
uint32_t IeeeTim_ReadTimer(IeeeTimerDevice* device, int resetAfter);
void IeeeTim_Reset(IeeeTimerDevice* device);
void IeeeTim_Set_Time(IeeeTimerDevice* device);
void IeeeTim_SetPreloadOnResetMode(IeeeTimerDevice* device, int on);
void IeeeTim_SetPreloadOnResetValue(IeeeTimerDevice* device, uint64_t value);
void IeeeTim_Add(IeeeTimerDevice* device, uint64_t offset, uint32_t subCount);
int IeeeTim_SetBestModuloValues(IeeeTimerDevice* device, double ratio);
void IeeeTim_SubCounter_Calibrate(IeeeTimerDevice* device);
