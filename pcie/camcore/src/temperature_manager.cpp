// The temperature manager and the board's JC-42.4 sensors: 16-bit registers, high byte first.
#include "camcore/temperature_manager.h"

#include <initializer_list>

#include "camcore/i2c.h"

namespace {

// Reads and programs the JC-42.4 temperature sensors over I2C and ties them to two segments of the
// register map. TempManagerInitialize keeps the two segment pointers, announces the capability
// bits, writes the default limits and programs the mainboard sensor with the same values. From
// then on TempManagerUpdate refreshes the published temperatures on a read access and programs the
// sensor again on a write to the limit segment. The registers hold hundredths of a degree, while
// the sensor functions take and return whole degrees. A sensor that is absent or does not answer
// reads as 0 degrees.
constexpr uint8_t kConfiguration = 1, kUpper = 2, kLower = 3, kCritical = 4, kAmbient = 5;
constexpr uint32_t kPublishedBytes = 32;

// Both stay null until TempManagerInitialize, and TempManagerUpdate does nothing while either is
// null. The segments are borrowed from the caller and not freed here.
uint8_t* g_commonRo = nullptr;
uint8_t* g_advRw = nullptr;

// Map addresses are absolute, so the base of the segment is taken off to get a byte offset. The
// address must lie in that segment, as nothing here checks it.
uint32_t* Reg(uint8_t* segment, uint32_t base, uint32_t address) {
  return reinterpret_cast<uint32_t*>(segment + (address - base));
}

// An absent sensor keeps address 0, the general call address: nothing may go there.
bool Sensor(int32_t id, I2cDeviceEntry* entry) {
  GetI2cDevice(id, entry);
  return entry->address != 0;
}

void WriteRegister(const I2cDeviceEntry& device, uint8_t reg, uint8_t high, uint8_t low) {
  const uint8_t bytes[2] = {high, low};
  safe_oim_i2c_write(device.bus, device.address, reg, static_cast<int>(device.subAddressType), 2, bytes);
}

// On a failed transfer *value keeps what the caller put there, which is why callers start it at 0.
bool ReadRegister(const I2cDeviceEntry& device, uint8_t reg, uint16_t* value) {
  uint8_t bytes[2] = {0, 0};
  if (safe_oim_i2c_read(device.bus, device.address, reg, static_cast<int>(device.subAddressType), 2, bytes) != 0)
    return false;
  *value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  return true;
}

float ReadTemperature(int32_t id) {
  I2cDeviceEntry device;
  uint16_t value = 0;
  if (!Sensor(id, &device) || !ReadRegister(device, kAmbient, &value)) return 0.0f;
  return TempFromRegister(value);
}

float ReadLimit(const I2cDeviceEntry& device, uint8_t reg) {
  uint16_t value = 0;
  return ReadRegister(device, reg, &value) ? TempFromRegister(value) : 0.0f;
}

// Half-open ranges overlap test; the sums are made in 64 bits so that an access ending at the top
// of the 32-bit address space does not wrap to 0.
bool Touches(uint32_t address, uint32_t length, uint32_t from, uint32_t bytes) {
  return uint64_t(address) < uint64_t(from) + bytes && uint64_t(address) + length > from;
}

}  // namespace

// One count is 1/16 degree. Example: 0x0190 shifted by 3 is 3200, and 3200 / 128 gives 25.
float TempFromRegister(uint16_t value) {
  // The shift drops the alarm bits 15-13 and makes bit 12 the sign.
  const int shifted = static_cast<int16_t>(static_cast<uint16_t>(value << 3));
  // Integer division drops the fraction towards zero: 0x0198 is 25.5 degrees and returns 25, and
  // -0.5 returns 0.
  return static_cast<float>(shifted / 128);
}

// The inverse scale of TempFromRegister. The clamp keeps degrees * 128 within 16 signed bits (255
// gives 32640). Example: 75 becomes 9600, and shifted by 3 it is 1200, or 0x04B0.
uint16_t TempToLimitRegister(float degrees) {
  if (degrees > 255.0f) degrees = 255.0f;
  if (degrees < -255.0f) degrees = -255.0f;
  return static_cast<uint16_t>(static_cast<int>(degrees * 128.0f) >> 3);
}

int ConfigMainboardTempSensor(int upperDegrees, int lowerDegrees, uint32_t hysteresisCode) {
  I2cDeviceEntry device;
  if (!Sensor(I2C_MBD_EPR_BOOT_REG, &device)) return 0;
  const uint16_t upper = TempToLimitRegister(static_cast<float>(upperDegrees));
  const uint16_t lower = TempToLimitRegister(static_cast<float>(lowerDegrees));
  WriteRegister(device, kUpper, static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper));
  WriteRegister(device, kLower, static_cast<uint8_t>(lower >> 8), static_cast<uint8_t>(lower));
  // 0x0FF0 is 255 degrees, the top of the range that TempToLimitRegister can produce.
  WriteRegister(device, kCritical, 0x0F, 0xF0);
  // The two-bit code lands in bits 10 and 9 of the register; code 2 gives a high byte of 0x04. The
  // mask keeps a larger value from reaching the neighbouring bits.
  WriteRegister(device, kConfiguration, static_cast<uint8_t>((hysteresisCode & 3) << 1), 0x08);
  return 0;
}

float ReadMainboardTemperature() { return ReadTemperature(I2C_MBD_EPR_BOOT_REG); }
float ReadSensorboardTemperature() { return ReadTemperature(I2C_MBD_EPR_SENSOR_REG); }

// The record is zeroed first, so fields that cannot be read stay 0. The temperature and the raw
// value come from two separate transfers and can differ slightly.
void ReadMainboardTempSensorStatus(TempSensorStatus* status) {
  if (status == nullptr) return;
  *status = TempSensorStatus{};
  status->temperature = ReadMainboardTemperature();
  I2cDeviceEntry device;
  if (!Sensor(I2C_MBD_EPR_BOOT_REG, &device)) return;
  status->upperLimit = ReadLimit(device, kUpper);
  status->lowerLimit = ReadLimit(device, kLower);
  status->criticalLimit = ReadLimit(device, kCritical);
  ReadRegister(device, kAmbient, &status->rawTemperature);
  ReadRegister(device, kConfiguration, &status->configuration);
}

int TempManagerInitialize(uint8_t* commonRo, uint8_t* advRw, TempCapsSetBits setBits) {
  g_commonRo = commonRo;
  g_advRw = advRw;
  if (setBits) {
    for (uint32_t bit : {24u, 25u, 27u, 28u, 29u}) setBits(0x6C, bit);
    setBits(0x80, 0);
    setBits(0x80, 1);
    for (uint32_t bit : {0u, 1u, 2u, 3u}) setBits(0x194, bit);
  }
  *Reg(g_advRw, TEMP_ADV_RW_SEGMENT, TEMP_UPPER_LIMIT) = 7500;
  *Reg(g_advRw, TEMP_ADV_RW_SEGMENT, TEMP_LOWER_LIMIT) = 0;
  *Reg(g_advRw, TEMP_ADV_RW_SEGMENT, TEMP_HYSTERESIS) = 2;
  // These must match the defaults stored just above: 7500 and 0 hundredths, and hysteresis code 2.
  ConfigMainboardTempSensor(75, 0, 2);
  return 0;
}

uint32_t TempManagerUpdate(uint32_t address, uint32_t length, uint32_t accessKind) {
  if (g_commonRo == nullptr || g_advRw == nullptr) return 0;
  // The tested range is 32 bytes, though two words are refreshed, so a read anywhere in that block
  // costs both sensor transfers.
  if (accessKind == TEMP_ACCESS_READ && Touches(address, length, TEMP_DEVICE_TEMPERATURE, kPublishedBytes)) {
    *reinterpret_cast<int32_t*>(Reg(g_commonRo, TEMP_COMMON_RO_SEGMENT, TEMP_DEVICE_TEMPERATURE)) =
        static_cast<int32_t>(ReadMainboardTemperature() * 100.0f);
    *reinterpret_cast<int32_t*>(Reg(g_commonRo, TEMP_COMMON_RO_SEGMENT, TEMP_DEVICE_TEMPERATURE + 4)) =
        static_cast<int32_t>(ReadSensorboardTemperature() * 100.0f);
  } else if (accessKind == TEMP_ACCESS_WRITE &&
             Touches(address, length, TEMP_ADV_RW_SEGMENT, TEMP_ADV_RW_SEGMENT_BYTES)) {
    // Values are taken from the segment and not from the access, so a write to one limit programs
    // the sensor with the current state of all three. The signed cast lets negative limits
    // through.
    const auto value = [](uint32_t reg) {
      return static_cast<int32_t>(*Reg(g_advRw, TEMP_ADV_RW_SEGMENT, reg));
    };
    // Division by 100 cuts towards zero: 7550 programs 75 degrees, and -1050 programs -10.
    ConfigMainboardTempSensor(value(TEMP_UPPER_LIMIT) / 100, value(TEMP_LOWER_LIMIT) / 100,
                              static_cast<uint32_t>(value(TEMP_HYSTERESIS)));
  }
  return 0;
}
