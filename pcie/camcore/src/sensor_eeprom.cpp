// The sensor board's EEPROM: the sensor info record at address 0 and the calibration data.
#include "camcore/sensor_framework.h"

#include <cstring>

#include "camcore/dbg_output.h"
#include "camcore/eeprom.h"
#include "camcore/i2c.h"
#include "camcore/osutils.h"

namespace {

constexpr int64_t kSensorEeprom = I2C_MBD_EPR_SENSORDATA;
// This size serves as transfer length, expected read count and copy length alike, so a changed
// record layout shifts them together.
constexpr int kRecordBytes = sizeof(SensorInfoRecord);

SensorInfoRecord g_defaultRecord = {};
// The cached record. It is the built-in one until SE_Initialize supplies another, and a supplied
// record must outlive its use here, since only the pointer is kept.
SensorInfoRecord* g_record = &g_defaultRecord;

bool NeverReplaced(const SensorInfoRecord& r) { return r.revisionMajor == 0 && r.revisionMinor == 42; }

// Writes `length` bytes (none without data), reads the record back into the cache and compares.
int WriteAndVerify(const uint8_t* data, int length, int cacheLength) {
  if (data) EpromWrite(kSensorEeprom, 0, data, length);
  // An EEPROM needs time to finish its internal write cycle, so reading back at once could fail or
  // return old bytes.
  osSleep(20);
  uint8_t readBack[kRecordBytes] = {};
  int read = 0;
  const int status = EpromRead(kSensorEeprom, 0, readBack, kRecordBytes, &read);
  if (status != 0 || read != kRecordBytes) {
    if (g_dbgMask & 0x1)
      dbgOutput("%s Error!!! Reading SensorE2PROM!!! ret = %i ( 0x%x)", "SE_WriteSensorInfo", status, status);
  } else if (!NeverReplaced(*g_record)) {
    // Only the written part is refreshed: after a 4-byte write the rest of the cached record stays
    // as it was.
    std::memcpy(g_record, readBack, static_cast<size_t>(cacheLength));
  }
  if (!data) return -1;
  // The comparison runs against the cache, not the read-back buffer. Callers should test the
  // result against zero, as its sign only reflects the first differing byte.
  const int compare = std::memcmp(g_record, data, static_cast<size_t>(length));
  if (compare != 0) dbgError("Error!!! Compare ret = %i = 0x%x", compare, compare);
  return compare;
}

}  // namespace

// Selects the cache without filling it; SE_ReadSensorInfo loads the contents. A null record
// selects the built-in one.
int SE_Initialize(SensorInfoRecord* record) {
  I2cDeviceEntry entry;
  GetI2cDevice(kSensorEeprom, &entry);
  g_record = record ? record : &g_defaultRecord;
  return 1;
}

int SE_ReadSensorInfo() {
  // Reading into a local keeps the cache intact when the transfer fails or comes up short. A short
  // read with status 0 is reported as -1.
  SensorInfoRecord read = {};
  int bytes = 0;
  const int status = EpromRead(kSensorEeprom, 0, reinterpret_cast<uint8_t*>(&read), kRecordBytes, &bytes);
  if (status == 0 && bytes == kRecordBytes) *g_record = read;
  else if (status == 0) return -1;
  return status;
}

int SE_WriteSensorInfo(const uint8_t* data, uint32_t full) {
  const int length = full ? kRecordBytes : 4;
  if (!data) dbgError("%s Error!!! No pointer to write from provided!!!\n", "eepromDataWrite");
  // Null data still goes through: nothing is written, the cache is refreshed from the EEPROM, and
  // the result is -1.
  return WriteAndVerify(data, length, length);
}

int SE_UpdateSensorInfoFromHiddenGenICamRegisters(uint32_t item, uint32_t value) {
  // The change is made in a copy, so the cache takes it over only through the read-back. Values
  // are cut to the field's width: 65537 becomes 1 in a 16-bit field.
  SensorInfoRecord copy = *g_record;
  switch (item) {
    case 17: copy.type = static_cast<uint16_t>(value); break;
    case 18: copy.colourMode = static_cast<uint16_t>(value); break;
    case 19: copy.revisionMajor = static_cast<uint16_t>(value); break;
    case 20: copy.revisionMinor = static_cast<uint16_t>(value); break;
    case 21: copy.extra[0] = static_cast<uint8_t>(value); break;
    case 22: copy.extra[1] = static_cast<uint8_t>(value); break;
    default: return -1;
  }
  // The whole record goes out, so the cache must have been loaded first; otherwise the other
  // fields are overwritten with whatever it holds.
  return WriteAndVerify(reinterpret_cast<const uint8_t*>(&copy), kRecordBytes, kRecordBytes);
}

int SE_ReadDeviceInfoIntoCustomRegisters(uint32_t item, uint32_t* value, uint32_t* byte, char* text) {
  const SensorInfoRecord& r = *g_record;
  switch (item) {
    case 17: if (value) *value = r.type; break;
    case 18:
      if (value) *value = r.colourMode;
      // The text buffer needs at least 6 bytes: five letters and the terminator.
      if (text) std::strcpy(text, r.colourMode ? "Color" : "Grey");
      break;
    case 19: if (value) *value = r.revisionMajor; break;
    case 20: if (value) *value = r.revisionMinor; break;
    case 21: if (byte) *byte = r.extra[0]; break;
    case 22: if (byte) *byte = r.extra[1]; break;
    default: return -201;
  }
  return 0;
}

int GetSensorInfo(uint8_t* out10) {
  if (out10) std::memcpy(out10, g_record, kRecordBytes);
  return 0;
}

int sensorEepromCalibDataReadWrite(int area, uint8_t* buffer, int length, int* out, int direction) {
  if (length == 0 || !buffer) return -3;
  const int areaLength = area == 1 ? 8 : 0;
  const int address = area == 1 ? 16 : 0xFFFF;
  // Area 1 is limited to its 8 bytes, so a request for 20 transfers 8. Other areas have length 0.
  const int n = length < areaLength ? length : areaLength;
  if (direction == 0) {
    int read = 0;
    const int status = EpromRead(kSensorEeprom, address, buffer, n, out ? out : &read);
    return status;
  }
  if (direction == 1) return EpromWrite(kSensorEeprom, address, buffer, n);
  return 0;
}
