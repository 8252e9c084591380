// What the persistent entries need of the user sets and of the sensor board's information
// (their managers define these; without them user sets have nothing pending and the sensor
// information calls fail).
#pragma once

#include <cstdint>

// Runs pending user-set load and save commands of the ZO_RW segment; false when one failed.
bool UpdateUserSets(uint8_t* zoRwSegment);
// Item 17..22 of the sensor board's information into the outputs; 0 or an error.
int SE_ReadDeviceInfoIntoCustomRegisters(uint32_t item, uint32_t* value, uint32_t* byteValue, char* text);
// Writes 4 bytes (10 when full) of sensor information to the sensor EEPROM; 0 when verified.
int SE_WriteSensorInfo(const uint8_t* data, uint32_t full);
int SE_UpdateSensorInfoFromHiddenGenICamRegisters(uint32_t item, uint32_t value);
