// The generic I2C driver interface, its FPGA adapter, the two buses under one lock, the device
// table with its probe, the sensor I2C module and the host's custom transfers on bus 1.
#include "camcore/i2c.h"

#include "camcore/dbg_output.h"
#include "camcore/osutils.h"
#include "camcore/system_parameters.h"

namespace {

// Carries I2C traffic for two buses from several callers down to one FPGA master core. The
// transfer helpers take the bus lock, dispatch through the function pointers of an I2cDriver, and
// the FPGA adapter encodes the register width before it calls the core. Both buses share a single
// lock, because the core serves them through one bus selector. I2CDriverInit must run first, since
// a driver without function pointers answers -1. Device lookups probe the table once and remember
// the addresses; the sensor calls need a bus selected beforehand, and the host's custom transfers
// first pass a length check and a check for the protected boot area.
constexpr uint32_t kGencpInvalidParameter = 0x8002;
constexpr uint32_t kGencpAccessDenied = 0x8006;
constexpr uint32_t kGencpError = 0x8FFF;

I2cDriver g_i2cDrivers[2];
// After I2CDriverInit both entries hold the same lock, so a transfer on bus 0 also keeps bus 1
// waiting.
osCriticalSection* g_i2cLocks[2] = {nullptr, nullptr};
osCriticalSection* g_i2cSharedLock = nullptr;

int g_i2cDeviceCount = 0;
// Set by the first lookup and cleared only by I2CDriverUninit, so a device that did not answer the
// first time stays absent until then.
bool g_i2cProbed = false;
// Entry 0 must remain the boot device, because I2cReachesProtectedArea reads it by index. An
// address of 0 means not found.
I2cDeviceEntry g_i2cDevices[] = {
    {I2C_MBD_EPR_BOOT, "I2C_MBD_EPR_BOOT", 0, 0, 0, 256, 0, {0xA0, 0, 0, 0, 0}},
    {I2C_MBD_EPR_BOOT_REG, "I2C_MBD_EPR_BOOT_REG", 0, 0, 0, 0, 0, {0x30, 0, 0, 0, 0}},
    {I2C_MBD_EPR_SENSORDATA, "I2C_MBD_EPR_SENSORDATA", 0, 0, 0, 256, 0, {0xA4, 0xA6, 0xAE, 0, 0}},
    {I2C_MBD_EPR_SENSOR_REG, "I2C_MBD_EPR_SENSOR_REG", 0, 0, 0, 0, 0, {0x34, 0x36, 0x3E, 0, 0}},
};
// Scratch entry that GetI2cDevice overwrites for each id missing from the table; callers receive a
// copy.
I2cDeviceEntry g_i2cDefaultDevice = {-1, "I2C_UNKNOWN", 0, 0, 0, 0, 0, {0, 0, 0, 0, 0}};

uint8_t g_sensorI2cBus = 0;
uint8_t g_sensorI2cSelected = 0;

// Passes the register width to the core as a flag above the register number: register 0x0123 with
// type 2 becomes 0x10123, and the core then sends 0x01 followed by 0x23. With type 0 or 1 the
// number passes unchanged, so -1 still tells the core to send no register byte.
int32_t EncodeSubAddress(int32_t reg, int subAddressType) {
  if (subAddressType == 2) return reg + 0x10000;
  if (subAddressType == 3) return reg + 0x1000000;
  return reg;
}

// Without a lock (before I2CDriverInit) the transfer runs unlocked, as a single thread does.
template <typename Transfer>
int Locked(uint32_t bus, Transfer transfer) {
  // The pointer is read once, so that enter and leave act on the same lock. Masking with 1 keeps
  // the index inside the two entries.
  osCriticalSection* lock = g_i2cLocks[bus & 1];
  if (lock) osCriticalSectionEnter(lock);
  const int result = transfer(&g_i2cDrivers[bus & 1]);
  if (lock) osCriticalSectionLeave(lock);
  return result;
}

// Tries the candidates in order with a one-byte read of register 0 and keeps the first address
// that acknowledges; the byte itself is ignored.
void Probe(I2cDeviceEntry& device) {
  // This device's bus depends on the system, so it must be set before the first read; the other
  // entries keep the bus from the table.
  if (device.id == I2C_MBD_EPR_SENSOR_REG) device.bus = static_cast<uint32_t>(GetAdditionalSystemParameter(9));
  for (uint32_t candidate : device.candidates) {
    uint8_t buffer[2] = {0, 0};
    if (safe_oim_i2c_read(device.bus, candidate, 0, static_cast<int>(device.subAddressType), 1, buffer) == 0) {
      device.address = candidate;
      if (g_dbgMask & 0x1)
        dbgOutput("%s, %s(%d) found at address 0x%02x size %d\r\n", "GetI2cDevice", device.name, device.id,
                  device.address, static_cast<int>(device.size));
      return;
    }
  }
  dbgError("%s, %s(%d) not found\r\n", "GetI2cDevice", device.name, device.id);
}

// Picks the number of register bytes: -1 gives none, 0xFF gives one and 0x100 gives two.
int SubAddressType(int32_t subAddress) { return subAddress == -1 ? 0 : (subAddress < 256 ? 1 : 2); }

}  // namespace

// The driver pointer must be valid here and in the three calls below; only a missing function is
// answered with -1.
int I2C_Init(I2cDriver* driver, uint32_t speedHz) { return driver->Init ? driver->Init(driver, speedHz) : -1; }
int I2C_DeInit(I2cDriver* driver) { return driver->DeInit ? driver->DeInit(driver) : -1; }

int I2C_Read(I2cDriver* driver, uint8_t address, int32_t reg, int subAddressType, uint8_t* buffer, int count) {
  return driver->Read ? driver->Read(driver, address, reg, subAddressType, buffer, count) : -1;
}

int I2C_Write(I2cDriver* driver, uint8_t address, int32_t reg, int subAddressType, const uint8_t* buffer, int count) {
  return driver->Write ? driver->Write(driver, address, reg, subAddressType, buffer, count) : -1;
}

// The option calls also accept a null driver. The FPGA adapter installs no option functions, so
// they return -1 on its buses.
int I2C_QueryDriverOptionInfoByIndex(I2cDriver* driver, int a, void* b, void* c) {
  return driver && driver->QueryDriverOptionInfoByIndex ? driver->QueryDriverOptionInfoByIndex(driver, a, b, c) : -1;
}
int I2C_QueryDriverOptionInfoByName(I2cDriver* driver, const char* a, void* b, void* c) {
  return driver && driver->QueryDriverOptionInfoByName ? driver->QueryDriverOptionInfoByName(driver, a, b, c) : -1;
}
int I2C_GetDriverOption(I2cDriver* driver, int a, void* b, void* c) {
  return driver && driver->GetDriverOption ? driver->GetDriverOption(driver, a, b, c) : -1;
}
int I2C_SetDriverOption(I2cDriver* driver, int a, void* b, void* c) {
  return driver && driver->SetDriverOption ? driver->SetDriverOption(driver, a, b, c) : -1;
}

int I2C_OC_FPGA_Open(uint32_t bus, I2cDriver* driver) {
  *driver = I2cDriver{};
  driver->bus = bus;
  driver->Init = I2C_OC_FPGA_Init;
  driver->DeInit = I2C_OC_FPGA_DeInit;
  driver->Read = I2C_OC_FPGA_Read;
  driver->Write = I2C_OC_FPGA_Write;
  return 0;
}

// A speed of 0 selects 100 kHz, which is what I2CDriverInit relies on.
int I2C_OC_FPGA_Init(I2cDriver* driver, uint32_t speedHz) {
  return oim_i2c_init(driver->bus & 0xFF, speedHz == 0 ? 100000 : speedHz);
}

int I2C_OC_FPGA_DeInit(I2cDriver*) { return -1; }

int I2C_OC_FPGA_Read(I2cDriver* driver, uint8_t address, int32_t reg, int subAddressType, uint8_t* data, int count) {
  return oim_i2c_read(driver->bus & 0xFF, address, EncodeSubAddress(reg, subAddressType), count, data);
}

int I2C_OC_FPGA_Write(I2cDriver* driver, uint8_t address, int32_t reg, int subAddressType, const uint8_t* data,
                      int count) {
  return oim_i2c_write(driver->bus & 0xFF, address, EncodeSubAddress(reg, subAddressType), count, data);
}

int I2CDriverInit() {
  g_i2cDeviceCount = 4;
  // Created only when absent, so a repeated initialisation keeps the lock that may already be in
  // use.
  if (g_i2cSharedLock == nullptr) g_i2cSharedLock = osCriticalSectionCreate();
  I2C_OC_FPGA_Open(0, &g_i2cDrivers[0]);
  I2C_OC_FPGA_Open(1, &g_i2cDrivers[1]);
  // The bitwise or runs both initialisations even if the first fails, and the result is 0 only
  // when both succeed.
  const int result = I2C_Init(&g_i2cDrivers[0], 0) | I2C_Init(&g_i2cDrivers[1], 0);
  g_i2cLocks[0] = g_i2cLocks[1] = g_i2cSharedLock;
  return result;
}

// The lock entries are cleared before the lock is destroyed, so that no new transfer picks up a
// dead pointer. Addresses return to 0 and the next lookup probes again.
void I2CDriverUninit() {
  g_i2cLocks[0] = g_i2cLocks[1] = nullptr;
  if (g_i2cSharedLock) osCriticalSectionDestroy(&g_i2cSharedLock);
  g_i2cProbed = false;
  for (I2cDeviceEntry& device : g_i2cDevices) device.address = 0;
}

// Calls made through the returned driver do not take the bus lock.
I2cDriver* I2cBusDriver(uint32_t bus) { return bus < 2 ? &g_i2cDrivers[bus] : nullptr; }

int safe_oim_i2c_read(uint32_t bus, uint32_t address, int32_t reg, int subAddressType, int count, uint8_t* buffer) {
  return Locked(bus, [&](I2cDriver* driver) {
    return I2C_Read(driver, static_cast<uint8_t>(address), reg, subAddressType, buffer, count);
  });
}

int safe_oim_i2c_write(uint32_t bus, uint32_t address, int32_t reg, int subAddressType, int count,
                       const uint8_t* buffer) {
  return Locked(bus, [&](I2cDriver* driver) {
    return I2C_Write(driver, static_cast<uint8_t>(address), reg, subAddressType, buffer, count);
  });
}

// Returns 0 for every id. An id outside the table is read as an address and a bus: 0x00500001
// gives bus 1 and address 0x50, without any bus traffic.
int GetI2cDevice(int64_t id, I2cDeviceEntry* entry) {
  const int count = g_i2cDeviceCount ? g_i2cDeviceCount : 4;
  if (!g_i2cProbed) {
    g_i2cProbed = true;
    for (int i = 0; i < count; ++i) Probe(g_i2cDevices[i]);
  }
  const I2cDeviceEntry* found = nullptr;
  for (int i = 0; i < count; ++i)
    if (g_i2cDevices[i].id == id) found = &g_i2cDevices[i];
  if (found == nullptr) {
    g_i2cDefaultDevice.bus = static_cast<uint32_t>(id & 0xFFFF);
    g_i2cDefaultDevice.address = static_cast<uint32_t>((id >> 16) & 0xFF);
    found = &g_i2cDefaultDevice;
  }
  if (entry) *entry = *found;
  return 0;
}

bool IsI2cDevicePresent(int64_t id) {
  I2cDeviceEntry entry;
  GetI2cDevice(id, &entry);
  return entry.address != 0;
}

// Decides whether a custom transfer could touch the protected start of the boot device. Other
// buses and addresses pass; bit 0 of the address is ignored because it is only the read/write
// flag.
bool I2cReachesProtectedArea(uint32_t bus, uint32_t address, int32_t reg, int count) {
  const I2cDeviceEntry& boot = g_i2cDevices[0];
  // Falls back to the first candidate, so the check also holds before the probe or when the probe
  // found nothing.
  const uint32_t bootAddress = boot.address ? boot.address : boot.candidates[0];
  if (bus != boot.bus || (address & 0xFE) != bootAddress) return false;
  // Without a sub-address the device continues at its own counter, which may be anywhere.
  if (reg < 0) return true;
  // The device takes one address byte, and a page write wraps within its 16-byte page.
  const int64_t first = reg & 0xFF;
  // Rounds the limit up to a whole 16-byte page, since a page write starting behind it could wrap
  // back: 100 protected bytes would block 112.
  const int64_t protectedEnd = (I2C_BOOT_PROTECTED_BYTES + 15) & ~15;
  // The end is checked because the address counter wraps at the device size: with 256 bytes, 16
  // bytes from 0xF0 pass, while 17 would continue at 0 and are refused.
  return first < protectedEnd || count <= 0 || first + count > boot.size;
}

// Any bus other than 0 or 1 also drops the previous selection, after which the sensor calls return
// -1.
int setSensorI2CModul(int bus) {
  if (bus == 0 || bus == 1) {
    g_sensorI2cBus = static_cast<uint8_t>(bus);
    g_sensorI2cSelected = 1;
    return 0;
  }
  unsetSensorI2CModul();
  return -1;
}

void unsetSensorI2CModul() {
  g_sensorI2cSelected = 0;
  g_sensorI2cBus = 0;
}

int sensori2c_read(uint32_t address, int32_t reg, int count, uint8_t* buffer) {
  if (!g_sensorI2cSelected) return -1;
  return safe_oim_i2c_read(g_sensorI2cBus, address, reg, static_cast<uint32_t>(reg) < 256 ? 1 : 2, count, buffer);
}

int sensori2c_write(uint32_t address, int32_t reg, int count, const uint8_t* buffer) {
  if (!g_sensorI2cSelected) return -1;
  return safe_oim_i2c_write(g_sensorI2cBus, address, reg, static_cast<uint32_t>(reg) < 256 ? 1 : 2, count, buffer);
}

// The comparison is signed, so a register of -1 takes type 1, reaches the core unchanged and sends
// no register byte.
int sensorI2cIoExpanderRead(uint32_t address, int32_t reg, uint8_t* buffer, int count) {
  if (!g_sensorI2cSelected) return -1;
  return safe_oim_i2c_read(g_sensorI2cBus, address, reg, reg < 256 ? 1 : 2, count, buffer);
}

int sensorI2cIoExpanderWrite(uint32_t address, int32_t reg, const uint8_t* buffer, int count) {
  if (!g_sensorI2cSelected) return -1;
  return safe_oim_i2c_write(g_sensorI2cBus, address, reg, reg < 256 ? 1 : 2, count, buffer);
}

uint32_t I2cCustomConfig(uint32_t kHz) {
  // Keeps the product with 1000 within 32 bits: 4294967 kHz passes and 4294968 is refused.
  if (kHz > 0xFFFFFFFFu / 1000) return kGencpError;
  // Under the bus lock: initialising reprograms the one master core another transfer may be using.
  const int result = Locked(I2C_CUSTOM_BUS, [&](I2cDriver* driver) { return I2C_Init(driver, kHz * 1000); });
  return result == 0 ? 0 : kGencpError;
}

uint32_t I2cCustomReceive(uint32_t address, int32_t subAddress, uint8_t* buffer, uint32_t length) {
  // Must precede the casts to int below, which a huge length would turn negative.
  if (length > I2C_CUSTOM_MAX_BYTES) return kGencpInvalidParameter;
  if (I2cReachesProtectedArea(I2C_CUSTOM_BUS, address, subAddress, static_cast<int>(length))) return kGencpAccessDenied;
  return safe_oim_i2c_read(I2C_CUSTOM_BUS, address, subAddress, SubAddressType(subAddress), static_cast<int>(length),
                           buffer) == 0
             ? 0
             : kGencpError;
}

// Same order of checks as the receive path. A length of 0 is refused inside the guarded device but
// elsewhere sends just the address and register bytes.
uint32_t I2cCustomTransmit(uint32_t address, int32_t subAddress, const uint8_t* buffer, uint32_t length) {
  if (length > I2C_CUSTOM_MAX_BYTES) return kGencpInvalidParameter;
  if (I2cReachesProtectedArea(I2C_CUSTOM_BUS, address, subAddress, static_cast<int>(length))) return kGencpAccessDenied;
  return safe_oim_i2c_write(I2C_CUSTOM_BUS, address, subAddress, SubAddressType(subAddress), static_cast<int>(length),
                            buffer) == 0
             ? 0
             : kGencpError;
}
