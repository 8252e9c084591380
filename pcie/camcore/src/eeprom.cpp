// Byte-level EEPROM access through the device table: reads in one transfer, writes byte by byte
// with retries and a read-back of each byte.
#include "camcore/eeprom.h"

#include "camcore/dbg_output.h"
#include "camcore/i2c.h"
#include "camcore/osutils.h"

namespace {

constexpr int kWriteAttempts = 10;
constexpr int kReadBackAttempts = 50;

// The transfer length within the device, and the register of the first byte.
int CutLength(const I2cDeviceEntry& device, int offset, int length) {
  if (device.size != 0) {
    const int room = static_cast<int>(device.size) - static_cast<int>(static_cast<uint16_t>(offset));
    if (room < length) return room;
  }
  return length;
}

// An id outside the table addresses a device directly; it may not reach the identity record.
bool RawAccessRefused(const I2cDeviceEntry& device, int reg, int length) {
  if (device.id != -1 || !I2cReachesProtectedArea(device.bus, device.address, reg, length)) return false;
  dbgError("%s, device 0x%02x on bus %u register %d: the identity record is not reachable this way\n", "EpromAccess",
           device.address, device.bus, reg);
  return true;
}

int WriteByte(const I2cDeviceEntry& device, int reg, uint8_t byte) {
  int status = -1, retries = 0;
  for (; retries < kWriteAttempts; ++retries) {
    status = safe_oim_i2c_write(device.bus, device.address, reg, static_cast<int>(device.subAddressType), 1, &byte);
    osSleep(5);
    if (status == 0) break;
  }
  if (g_dbgMask & 0x2) dbgOutput("%s, Write Retries = %d\n", "EpromWrite", retries);
  if (status != 0) return status;
  uint8_t back = static_cast<uint8_t>(~byte);
  int reads = 0;
  for (; reads < kReadBackAttempts; ++reads) {
    if (safe_oim_i2c_read(device.bus, device.address, reg, static_cast<int>(device.subAddressType), 1, &back) == 0 &&
        back == byte)
      break;
    back = static_cast<uint8_t>(~byte);
  }
  if (g_dbgMask & 0x2) dbgOutput("%s, \tRead Retries = %d\n", "EpromWrite", reads);
  return back == byte ? 0 : -2;
}

}  // namespace

int EpromRead(int64_t deviceId, int offset, uint8_t* data, int length, int* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  I2cDeviceEntry device;
  GetI2cDevice(deviceId, &device);
  if (device.address == 0) return -1;
  if (data == nullptr) return -3;
  if (offset < 0) return -1;
  const int count = CutLength(device, offset, length);
  const int reg = offset + static_cast<int>(device.reserved);
  if (count < 0 || RawAccessRefused(device, reg, count)) return -1;
  const int status =
      safe_oim_i2c_read(device.bus, device.address, reg, static_cast<int>(device.subAddressType), count, data);
  if (g_dbgMask & 0x2)
    dbgOutput("%s, %s(%d) found at address 0x%02x, Result '%s'\n", "EpromRead", device.name,
              static_cast<int>(deviceId), device.address, status == 0 ? "success" : "failed");
  if (status == 0 && bytesRead) *bytesRead = count;
  return status;
}

int EpromWrite(int64_t deviceId, int offset, const uint8_t* data, int length) {
  if (data == nullptr) return -3;
  I2cDeviceEntry device;
  GetI2cDevice(deviceId, &device);
  if (device.address == 0) return -1;
  if (offset < 0) return -1;
  const int count = CutLength(device, offset, length);
  const int reg = offset + static_cast<int>(device.reserved);
  if (count <= 0 || RawAccessRefused(device, reg, count)) return -1;
  for (int i = 0; i < count; ++i) {
    const int status = WriteByte(device, reg + i, data[i]);
    if (status != 0) return status;
  }
  return 0;
}

int UserDataAccess(uint8_t* buffer, int length, int write) {
  if (write) return EpromWrite(EEPROM_USER_DATA, 0, buffer, length);
  return EpromRead(EEPROM_USER_DATA, 0, buffer, length, nullptr);
}
