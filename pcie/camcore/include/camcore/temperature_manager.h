// The temperature manager: the mainboard's and the sensor board's JC-42.4 sensors (I2C devices 2
// and 5) published in hundredths of a degree, and the mainboard sensor's alarm window. It works
// on the memory of two register segments, which the register map hands it.
#pragma once

#include <cstdint>

inline constexpr uint32_t TEMP_COMMON_RO_SEGMENT = 0x1000000;  // COMMONREADONLYSEGMENT_OFFSET
inline constexpr uint32_t TEMP_ADV_RW_SEGMENT = 0x10F0000;     // ADV_RW_SEGMENT_OFFSET
inline constexpr uint32_t TEMP_ADV_RW_SEGMENT_BYTES = 420;
inline constexpr uint32_t TEMP_DEVICE_TEMPERATURE = 0x10003BC;  // Mainboard, then Sensor at +4
inline constexpr uint32_t TEMP_UPPER_LIMIT = 0x10F0140;
inline constexpr uint32_t TEMP_LOWER_LIMIT = 0x10F0150;
inline constexpr uint32_t TEMP_HYSTERESIS = 0x10F0160;
inline constexpr uint32_t TEMP_ACCESS_READ = 0, TEMP_ACCESS_WRITE = 1;

struct TempSensorStatus {
  uint16_t rawTemperature;
  uint16_t configuration;
  float temperature;
  float upperLimit;
  float lowerLimit;
  float criticalLimit;
};

// Register value to whole degrees (the fraction dropped), and degrees to a limit register value.
float TempFromRegister(uint16_t value);
uint16_t TempToLimitRegister(float degrees);

int ConfigMainboardTempSensor(int upperDegrees, int lowerDegrees, uint32_t hysteresisCode);
// 0.0 when the transfer fails or the sensor is absent.
float ReadMainboardTemperature();
float ReadSensorboardTemperature();
void ReadMainboardTempSensorStatus(TempSensorStatus* status);

using TempCapsSetBits = void (*)(uint32_t group, uint32_t bit);
// commonRo: the segment at 0x1000000, advRw: the one at 0x10F0000. Returns 0.
int TempManagerInitialize(uint8_t* commonRo, uint8_t* advRw, TempCapsSetBits setBits);
// Before a read (TEMP_ACCESS_READ) or after a write of [address, address + length). Returns 0.
uint32_t TempManagerUpdate(uint32_t address, uint32_t length, uint32_t accessKind);
