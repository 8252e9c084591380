// The device control manager: status LED enable, device reset, the persistence and
// register-streaming lock flags, the timestamp reset value, the register-set validity flags kept
// for the sensor manager, the service gate and the diagnostic commands 801-803 that script the
// flags. Its callbacks run on the register-write path.
#pragma once

#include <cstdint>

#include "camcore/register_map.h"

inline constexpr uint32_t DEVICE_FEATURE_PERSISTENCE_REGISTER = 0x1070000;  // 1 start, 0 end
inline constexpr uint32_t DEVICE_REGISTERS_STREAMING_REGISTER = 0x1070004;  // 1 start, 0 end
inline constexpr uint32_t DEVICE_STATUS_LED_ENABLE_REGISTER = 0x1070008;    // 1 on, else off
inline constexpr uint32_t TIMESTAMP_RESET_VALUE_REGISTER = 0x1070024;  // 8 bytes, high word first
inline constexpr uint32_t DEVICE_RESET_REGISTER = 0x10B0000;
inline constexpr uint32_t SERVICE_GATE_REGISTER = 0x10802F0;
inline constexpr uint32_t RUN_TEST_REGISTER = 0x107052C;
inline constexpr uint32_t TEST_NUMBER_REGISTER = 0x1070530;
inline constexpr uint32_t PERSISTENCE_LOCK_REGISTER = 0x10000BC;
inline constexpr uint32_t REGISTER_STREAMING_LOCK_REGISTER = 0x10000C0;
inline constexpr uint32_t DEVICE_REGISTERS_STATUS_REGISTER = 0x10001D4;
// zoRunTest's value that runs the test named by zoTestNumber.
inline constexpr uint32_t DCM_TEST_GATE = 0x54455354;  // "TEST"
// The service gate's value that makes the service features implemented; it counts only for an
// administrator.
inline constexpr uint32_t DCM_SERVICE_GATE = 0x53525643;  // "SRVC"
// Whether a service word unlocks the service functions: the code alone is in every copy of the
// description, so the caller must also be an administrator (zo::CallerIsAdministrator).
bool DCM_ServiceCodeUnlocked(uint32_t serviceWord);

// Capability group 108 bits of the device control features.
inline constexpr uint32_t CAPS_GROUP_DEVICE_CONTROL = 108;
enum DeviceControlCapabilityBit : uint32_t {
  DCM_BIT_INDICATOR_MODE = 46,
  DCM_BIT_STATUS_LED_ENABLE = 47,
  DCM_BIT_RUN_TEST = 48,  // 48-53: the service features
  DCM_BIT_TEST_NUMBER,
  DCM_BIT_FIRMWARE_BUILD_DATE,
  DCM_BIT_SENSOR_REVISION_MAJOR,
  DCM_BIT_SENSOR_REVISION_MINOR,
  DCM_BIT_FPGA_VERSION,
  DCM_BIT_TIMESTAMP_RESET_VALUE = 54,
  DCM_BIT_REGISTERS_VALID = 55,
  DCM_BIT_REGISTERS_STATUS = 56,
};
// Group 124: the entries Inactive (bit 0) and Active (bit 1) of both LED features.
inline constexpr uint32_t CAPS_GROUP_INDICATOR_ENTRIES = 124;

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

// zoDeviceRegistersStatus's entry names in the description, or null for a value outside them.
inline const char* DeviceRegistersStatusName(uint32_t status) {
  static constexpr const char* kNames[DRS_COUNT] = {"Valid",
                                                    "Invalid",
                                                    "BinningHorizontalValueInvalid",
                                                    "BinningVerticalValueInvalid",
                                                    "DecimationHorizontalValueInvalid",
                                                    "DecimationVerticalValueInvalid",
                                                    "BinningDecimationCombinationInvalid",
                                                    "BinningDecimationImageTooWide",
                                                    "InvalidSensorShutterTriggerCombination"};
  return status < DRS_COUNT ? kNames[status] : nullptr;
}

int RegisterDeviceControlManager();
int DeviceControlManagerInitialize();
int DeviceControlManagerUpdate(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext* context);

// The FPGA restarts from the flash image at SPI_BYTE_WISE_REBOOT_IMAGE; the LED goes red and the
// driver is closed (ownership is left alone until the next Init). 0, or -1 when the device cannot
// be reached.
int SendDeviceResetRequest();

// DeviceRegistersValid != 0.
bool DCM_GetDeviceRegistersStatus();
// 0 marks the registers valid (no problem pending); 1-8 make that problem pending and current.
// A status above 8 is logged, changes nothing and gives DCM_STATUS_UNKNOWN.
inline constexpr uint32_t DCM_STATUS_UNKNOWN = 0xFFFFFFFFu;
uint32_t DCM_SetDeviceRegistersStatus(uint32_t status);
// Clears the problem; the first one still pending becomes current. Its number, or 9 for none.
// A status above 8 is logged, changes nothing and gives -1.
int DCM_UnsetDeviceRegistersStatus(uint32_t status);
// The TriggerSource default from the FPGA description: 61 (Off) without input lines, else its
// byte 6 when 0-3, else 4 (Line4).
uint32_t DefaultTriggerSource(const uint8_t* fpgaDescription);
uint32_t GetProductOptions();
