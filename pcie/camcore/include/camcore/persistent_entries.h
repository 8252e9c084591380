// The persistent-entry registers (identity, user-defined name, boot setting, user data, sensor
// information) and the service tests: the register map's non-volatile step after each write.
#pragma once

#include <cstdint>

inline constexpr uint32_t PE_CUSTOM_TEXT = 0x1070100;  // 1024 bytes
inline constexpr uint32_t PE_RUN_TEST = 0x107052C;
inline constexpr uint32_t PE_TEST_NUMBER = 0x1070530;
inline constexpr uint32_t PE_TEST_MIN = 0x1070534;
inline constexpr uint32_t PE_TEST_HEX = 0x107053C;
inline constexpr uint32_t PE_ENTRY_SERIAL = 0x1080000;
inline constexpr uint32_t PE_ENTRY_DEVICE_VERSION = 0x1080010;
inline constexpr uint32_t PE_ENTRY_PRODUCT = 0x1080030;
inline constexpr uint32_t PE_SENSOR_INFO_GATE = 0x1080050;
inline constexpr uint32_t PE_SENSOR_INFO_WORD1 = 0x108005C;
inline constexpr uint32_t PE_SENSOR_INFO_WORD2 = 0x1080060;
inline constexpr uint32_t PE_SENSOR_INFO_VALUE = 0x1080064;
inline constexpr uint32_t PE_SENSOR_INFO_FLAGS = 0x10800A8;
inline constexpr uint32_t PE_USER_SET_DEFAULT = 0x10800EC;
inline constexpr uint32_t PE_USER_DATA = 0x10800F0;  // 512 bytes
inline constexpr uint32_t PE_DEVICE_USER_ID = 0x1080378;  // 16 bytes
inline constexpr uint32_t PE_SETTINGS_LOADING = 0x10000C0;

// A write of this value to zoRunTest runs the test of zoTestNumber.
inline constexpr uint32_t PE_SERVICE_TEST_GATE = 0x5E7C0DE5;
// A write of this value to the sensor-information gate writes the sensor information.
inline constexpr uint32_t PE_SENSOR_EEPROM_GATE = 0x5E4B0A7D;

// Service tests: 617..622 device information; these three need an administrator besides the gate.
inline constexpr uint32_t PE_TEST_GOLDEN_IMAGE = 698;
inline constexpr uint32_t PE_TEST_PRODUCTION_IMAGE = 699;
inline constexpr uint32_t PE_TEST_ERASE_EEPROM = 700;

// 0, 0x8FFF, 0x8006 for a reflash or erase test asked for without administrator rights, or the
// device-information test's result.
uint32_t UpdateNonVolatileParameters(uint32_t address, uint16_t length);
