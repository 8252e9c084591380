// I2C access of the camera core: the FPGA's I2C master core (oim_i2c_*), the generic driver
// interface with its FPGA adapter, the two buses under one lock, the device table with probing,
// the sensor I2C module and the host's custom transfers on bus 1. Firmware-style: 0 on success,
// -1 for a missing acknowledge, -2 when the master core is not mapped.
#pragma once

#include <cstdint>

// ---- the FPGA's I2C master core ----
// BAR offset of the core and its input clock.
inline constexpr uint32_t I2C_CORE_BASE = 0x50000;
inline constexpr uint32_t I2C_CORE_ABSENT = 0xFFFFFFFFu;
// The register block all buses share; I2C_CORE_ABSENT on an FPGA without the core (-2 then).
extern uint32_t baseaddresses;
inline constexpr uint32_t I2C_CORE_INPUT_CLOCK_HZ = 125000000;
int oim_i2c_init(uint32_t bus, uint32_t speedHz);
// Waits 105 us, then polls every 20 us (for at most 20 ms) until no transfer is in progress;
// the last status read (bit 1 still set: the core stayed busy).
uint32_t oim_wait_for_transaction_to_finish(uint32_t base);
// register: -1 none, bit 16 set: two bytes high first, else the low byte.
int oim_i2c_read(uint32_t bus, uint32_t address, int32_t reg, int count, uint8_t* buffer);
int oim_i2c_write(uint32_t bus, uint32_t address, int32_t reg, int count, const uint8_t* data);

// ---- generic driver interface ----
struct I2cDriver {
  uint32_t bus;
  int (*Init)(I2cDriver* driver, uint32_t speedHz);
  int (*DeInit)(I2cDriver* driver);
  int (*Write)(I2cDriver* driver, uint8_t address, int32_t reg, int subAddressType, const uint8_t* data, int count);
  int (*Read)(I2cDriver* driver, uint8_t address, int32_t reg, int subAddressType, uint8_t* data, int count);
  int (*QueryDriverOptionInfoByIndex)(I2cDriver* driver, int a, void* b, void* c);
  int (*QueryDriverOptionInfoByName)(I2cDriver* driver, const char* a, void* b, void* c);
  int (*GetDriverOption)(I2cDriver* driver, int a, void* b, void* c);
  int (*SetDriverOption)(I2cDriver* driver, int a, void* b, void* c);
};

int I2C_Init(I2cDriver* driver, uint32_t speedHz);
int I2C_DeInit(I2cDriver* driver);
int I2C_Read(I2cDriver* driver, uint8_t address, int32_t reg, int subAddressType, uint8_t* buffer, int count);
int I2C_Write(I2cDriver* driver, uint8_t address, int32_t reg, int subAddressType, const uint8_t* buffer, int count);
int I2C_QueryDriverOptionInfoByIndex(I2cDriver* driver, int a, void* b, void* c);
int I2C_QueryDriverOptionInfoByName(I2cDriver* driver, const char* a, void* b, void* c);
int I2C_GetDriverOption(I2cDriver* driver, int a, void* b, void* c);
int I2C_SetDriverOption(I2cDriver* driver, int a, void* b, void* c);

int I2C_OC_FPGA_Open(uint32_t bus, I2cDriver* driver);
int I2C_OC_FPGA_Init(I2cDriver* driver, uint32_t speedHz);
int I2C_OC_FPGA_DeInit(I2cDriver* driver);
int I2C_OC_FPGA_Read(I2cDriver* driver, uint8_t address, int32_t reg, int subAddressType, uint8_t* data, int count);
int I2C_OC_FPGA_Write(I2cDriver* driver, uint8_t address, int32_t reg, int subAddressType, const uint8_t* data,
                      int count);

// ---- the two buses ----
// Opens and initialises both buses with one shared lock; OR of the two I2C_Init results.
int I2CDriverInit();
// Closes the lock and forgets the probe (a new core initialisation probes again).
void I2CDriverUninit();
I2cDriver* I2cBusDriver(uint32_t bus);
int safe_oim_i2c_read(uint32_t bus, uint32_t address, int32_t reg, int subAddressType, int count, uint8_t* buffer);
int safe_oim_i2c_write(uint32_t bus, uint32_t address, int32_t reg, int subAddressType, int count,
                       const uint8_t* buffer);

// ---- device table ----
struct I2cDeviceEntry {
  int32_t id;
  const char* name;
  uint32_t bus;
  uint32_t address;  // found by the probe; 0 until then or when absent
  uint32_t reserved;
  uint32_t size;
  uint32_t subAddressType;
  uint32_t candidates[5];
};

enum : int32_t {
  I2C_MBD_EPR_BOOT = 0,
  I2C_MBD_EPR_BOOT_REG = 2,
  I2C_MBD_EPR_SENSORDATA = 4,
  I2C_MBD_EPR_SENSOR_REG = 5,
};

// Probes all devices at the first call. An id outside the table addresses bus | address << 16.
int GetI2cDevice(int64_t id, I2cDeviceEntry* entry);
bool IsI2cDevicePresent(int64_t id);
// The boot EEPROM's bytes that hold the identity record: raw transfers may not reach them.
inline constexpr uint32_t I2C_BOOT_PROTECTED_BYTES = 188;
// True when a transfer of count bytes from register reg to (bus, address) touches them.
bool I2cReachesProtectedArea(uint32_t bus, uint32_t address, int32_t reg, int count);

// ---- sensor I2C module ----
int setSensorI2CModul(int bus);
void unsetSensorI2CModul();
int sensori2c_read(uint32_t address, int32_t reg, int count, uint8_t* buffer);
int sensori2c_write(uint32_t address, int32_t reg, int count, const uint8_t* buffer);
int sensorI2cIoExpanderRead(uint32_t address, int32_t reg, uint8_t* buffer, int count);
int sensorI2cIoExpanderWrite(uint32_t address, int32_t reg, const uint8_t* buffer, int count);

// ---- the host's transfers on bus 1 (GenCP status) ----
inline constexpr uint32_t I2C_CUSTOM_BUS = 1;
inline constexpr uint32_t I2C_CUSTOM_MAX_BYTES = 32;
uint32_t I2cCustomConfig(uint32_t kHz);
uint32_t I2cCustomReceive(uint32_t address, int32_t subAddress, uint8_t* buffer, uint32_t length);
uint32_t I2cCustomTransmit(uint32_t address, int32_t subAddress, const uint8_t* buffer, uint32_t length);
