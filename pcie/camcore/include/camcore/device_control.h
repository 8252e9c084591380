// The device control manager: status LED enable, the persistence and register-streaming lock
// flags, the register-set validity flags kept for the sensor manager, and the diagnostic
// commands 801-803 that script them. Its callbacks run on the register-write path.
#pragma once

#include <cstdint>

#include "camcore/register_map.h"

inline constexpr uint32_t DEVICE_FEATURE_PERSISTENCE_REGISTER = 0x1070000;  // 1 start, 0 end
inline constexpr uint32_t DEVICE_REGISTERS_STREAMING_REGISTER = 0x1070004;  // 1 start, 0 end
inline constexpr uint32_t DEVICE_STATUS_LED_ENABLE_REGISTER = 0x1070008;    // 1 on, else off
inline constexpr uint32_t RUN_TEST_REGISTER = 0x107052C;
inline constexpr uint32_t TEST_NUMBER_REGISTER = 0x1070530;
inline constexpr uint32_t PERSISTENCE_LOCK_REGISTER = 0x10000BC;
inline constexpr uint32_t REGISTER_STREAMING_LOCK_REGISTER = 0x10000C0;
inline constexpr uint32_t DEVICE_REGISTERS_STATUS_REGISTER = 0x10001D4;
// zoRunTest's value that runs the test named by zoTestNumber.
inline constexpr uint32_t DCM_TEST_GATE = 0x54455354;  // "TEST"

enum DeviceRegistersStatus : uint32_t {
  DRS_VALID = 0,
  DRS_INVALID,
  DRS_BINNING_HORIZONTAL_INVALID,
  DRS_BINNING_VERTICAL_INVALID,
  DRS_DECIMATION_HORIZONTAL_INVALID,
  DRS_DECIMATION_VERTICAL_INVALID,
  DRS_BINNING_DECIMATION_COMBINATION_INVALID,
  DRS_BINNING_DECIMATION_IMAGE_TOO_WIDE,
  DRS_INVALID_SENSOR_SHUTTER_TRIGGER_COMBINATION,
  DRS_COUNT
};

int RegisterDeviceControlManager();
int DeviceControlManagerInitialize();
int DeviceControlManagerUpdate(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext* context);

// DeviceRegistersValid != 0.
bool DCM_GetDeviceRegistersStatus();
// 0 marks the registers valid (no problem pending); 1-8 make that problem pending and current.
uint32_t DCM_SetDeviceRegistersStatus(uint32_t status);
// Clears the problem; the first one still pending becomes current. Its number, or 9 for none.
// A status above 8 ends the process.
int DCM_UnsetDeviceRegistersStatus(uint32_t status);
// The TriggerSource default from the FPGA description: 61 (Off) without input lines, else its
// byte 6 when 0-3, else 4 (Line4).
uint32_t DefaultTriggerSource(const uint8_t* fpgaDescription);
uint32_t GetProductOptions();
