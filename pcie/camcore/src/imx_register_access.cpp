// IMX sensor register access over the sensor SPI master or the sensor I2C bus.
#include "camcore/imx_register_access.h"

#include <cstring>

#include "camcore/dbg_output.h"
#include "camcore/i2c.h"
#include "camcore/io_manager.h"
#include "camcore/osutils.h"
#include "camcore/spi_simple.h"

extern "C" {
int32_t g_imxAccessMode = IMX_ACCESS_SPI;
uint8_t g_imxI2cDeviceAddress = 0;
// First byte of a write in SPI3 mode; the two-byte header does not use it.
uint8_t g_imxSpiWriteCode = 0x81;
}

namespace {

spi_simple_dev* g_imxSpiDevice = nullptr;
// Created at the first initialisation and kept for later ones, so that threads share the same
// lock.
osCriticalSection* s_pSynchronizedSensorAccessCriticalSection = nullptr;

// Holds the critical section for one scope, so each return path releases it. Before initialisation
// the pointer is null and the guard does nothing. Copying is disabled because a copy would leave
// the section twice.
class SensorAccessLock {
 public:
  SensorAccessLock() {
    if (s_pSynchronizedSensorAccessCriticalSection) osCriticalSectionEnter(s_pSynchronizedSensorAccessCriticalSection);
  }
  ~SensorAccessLock() {
    if (s_pSynchronizedSensorAccessCriticalSection) osCriticalSectionLeave(s_pSynchronizedSensorAccessCriticalSection);
  }
  SensorAccessLock(const SensorAccessLock&) = delete;
  SensorAccessLock& operator=(const SensorAccessLock&) = delete;
};

// The header of a read or write in the SPI modes; its length.
uint32_t SpiHeader(uint32_t address, bool read, uint8_t* header) {
  const uint8_t high = static_cast<uint8_t>(address >> 8), low = static_cast<uint8_t>(address);
  // SPI3 has a command byte of its own, while the shorter header marks a read in the top address
  // bit. A read of address 0x3012 begins with 80 30 12 in SPI3 and with B0 12 otherwise, so the
  // shorter form leaves 15 bits for the address.
  if (g_imxAccessMode == IMX_ACCESS_SPI3) {
    header[0] = read ? 0x80 : g_imxSpiWriteCode;
    header[1] = high;
    header[2] = low;
    return 3;
  }
  header[0] = read ? static_cast<uint8_t>(high | 0x80) : high;
  header[1] = low;
  return 2;
}

int32_t SpiRead(uint32_t address, uint32_t n, uint32_t* out) {
  // A read of no bytes would go out as a bare header, which the master sends as a write; more than
  // four do not fit the result.
  if (n < 1 || n > 4) return -1;
  uint8_t command[8] = {};
  const uint32_t header = SpiHeader(address, true, command);
  uint8_t answer[8] = {};
  // Lengths are passed in bits, and the outgoing count covers the header plus the clocks for the
  // answer: a two-byte header with two data bytes gives 32 bits out and 16 bits in.
  const int result = spi_simple_command(g_imxSpiDevice, (header + n) * 8, command, n * 8, answer);
  uint32_t value = 0;
  // The lowest address holds the lowest byte, so the answer bytes 34 12 become 0x1234.
  for (uint32_t k = 0; k < n && k < 4; ++k) value |= uint32_t{answer[k]} << (8 * k);
  *out = value;
  return result == 0 ? 0 : -1;
}

// Expects a value already shifted into its byte group. IMXRegisterWrite limits n to three, so with
// the longest header at most six of the eight command bytes are filled.
int32_t SpiWrite(uint32_t address, uint32_t n, uint64_t shifted) {
  uint8_t command[8] = {};
  const uint32_t header = SpiHeader(address, false, command);
  for (uint32_t k = 0; k < n; ++k) command[header + k] = static_cast<uint8_t>(shifted >> (8 * k));
  return spi_simple_command(g_imxSpiDevice, (header + n) * 8, command, 0, nullptr) == 0 ? 0 : -1;
}

// The sequencer is held off the bus while the sensor's I2C transfer runs.
class SequencerBreak {
 public:
  SequencerBreak() {
    IOM_GenerateSequencerBreak();
    osSleep(1);
  }
  // Running this in the destructor lets the sequencer continue after failed transfers too.
  ~SequencerBreak() { IOM_GenerateSequencerReady(); }
  SequencerBreak(const SequencerBreak&) = delete;
  SequencerBreak& operator=(const SequencerBreak&) = delete;
};

int32_t I2cRead(uint32_t descriptor, uint32_t n, uint32_t* out) {
  const int count = static_cast<int>(n);
  // Checked before the transfer: a read longer than the buffer would overrun it.
  if (n < 1 || n > 3) {
    dbgError("%s I2C len error = %d\n", "IMXget_I2C_reg", count);
    return -1;
  }
  // Taken after the length check, so a refused read does not interrupt the sequencer.
  SequencerBreak pause;
  uint8_t buffer[4] = {};
  const int result = sensori2c_read(g_imxI2cDeviceAddress, static_cast<int32_t>(IMXRegAddress(descriptor)),
                                    count, buffer);
  if (result != 0) {
    dbgError("%s I2C ret = %x\n", "IMXget_I2C_reg", result);
    dbgError("I2C-R: reg_desc=0x%08x ret=%d=%x\n", descriptor, result, result);
    *out = 0;
    return -1;
  }
  uint32_t value = 0;
  for (uint32_t k = 0; k < n; ++k) value |= uint32_t{buffer[k]} << (8 * k);
  *out = value;
  return 0;
}

int32_t I2cWrite(uint32_t descriptor, uint32_t value, uint32_t n, uint64_t shifted) {
  SequencerBreak pause;
  uint8_t buffer[4] = {};
  for (uint32_t k = 0; k < n && k < 4; ++k) buffer[k] = static_cast<uint8_t>(shifted >> (8 * k));
  const int32_t address = static_cast<int32_t>(IMXRegAddress(descriptor));
  int result = 0;
  // A failed transfer is repeated once under the same sequencer break. Each failure is logged, and
  // the code of the second one is returned.
  for (int attempt = 0; attempt < 2; ++attempt) {
    result = sensori2c_write(g_imxI2cDeviceAddress, address, static_cast<int>(n), buffer);
    if (result == 0) return 0;
    dbgError("%s I2C reg = 0x%02x data = 0x%04x ret = %x\n", "IMXset_I2C_reg", address,
             static_cast<uint32_t>(shifted), result);
    dbgError("SPI-W: reg_desc=0x%08x val=0x%08x ret=%d=%x\n", descriptor, value, result, result);
  }
  return result;
}

// The descriptor that rewrites exactly the n bytes of a field's byte group.
uint32_t WholeBytes(uint32_t descriptor) {
  // A descriptor has the address in the upper 16 bits, the shift in bits 8 to 15 and the width in
  // the low byte. For address 0x3012, shift 4 and width 6 the end bit 10 is rounded up to 16,
  // giving 0x30120010: the same bytes with shift 0.
  return IMXRegAddress(descriptor) << 16 | ((IMXRegWidth(descriptor) + IMXRegShift(descriptor) + 7) & ~7u);
}

uint32_t FieldMask(uint32_t descriptor) {
  const uint32_t width = IMXRegWidth(descriptor);
  // Computed in 64 bits because shifting a 32-bit one by 32 is undefined. Width 6 at shift 4 gives
  // 0x3F0.
  const uint64_t mask = width >= 32 ? 0xFFFFFFFFull : (uint64_t{1} << width) - 1;
  return static_cast<uint32_t>(mask << IMXRegShift(descriptor));
}

uint32_t Shifted(uint32_t descriptor, uint32_t value) {
  return static_cast<uint32_t>(uint64_t{value} << IMXRegShift(descriptor));
}

// A field starts inside its 32-bit byte group: a larger shift names no field and is refused.
bool ShiftInRange(uint32_t descriptor, const char* caller) {
  // Checked ahead of the mask and shift helpers, which rely on a small shift: a shift of 64 or
  // more is undefined even for their 64-bit values.
  const uint32_t shift = (descriptor >> 8) & 0xFF;
  if (shift < 32) return true;
  dbgError("%s: field 0x%08x shifted by %u, at most 31\n", caller, descriptor, shift);
  return false;
}

}  // namespace

// Selects the bus and prepares the lock and the SPI device, whichever mode is asked for. The mode
// is stored before anything can fail. Zero is returned for the two SPI modes alone, and there only
// if the device opened.
int32_t IMXInitRegisterAccess(int32_t mode) {
  g_imxAccessMode = mode;
  g_imxSpiDevice = spi_simple_open("/dev/spi_simple_0");
  if (s_pSynchronizedSensorAccessCriticalSection == nullptr)
    s_pSynchronizedSensorAccessCriticalSection = osCriticalSectionCreate();
  switch (mode) {
    case IMX_ACCESS_SPI:
    case IMX_ACCESS_SPI3: {
      const uint32_t timing = mode == IMX_ACCESS_SPI ? 30 : 10;
      if (g_imxSpiDevice == nullptr) return -1;
      spi_simple_configure(g_imxSpiDevice, 0, timing, timing, 12, 1, 1, 1, 0);
      return 0;
    }
    case IMX_ACCESS_I2C:
      g_imxI2cDeviceAddress = 0x34;
      return -2;
    default:
      return -2;
  }
}

// Returns the whole byte group with the field still at its bit position, not shifted down. The
// read-modify-write functions depend on this, as they need the neighbouring bits as well.
int32_t IMXRegisterRead(uint32_t descriptor, uint32_t* out) {
  if (out == nullptr || !ShiftInRange(descriptor, "IMXRegisterRead")) return -1;
  const uint32_t n = IMXRegBytes(descriptor);
  SensorAccessLock lock;
  if (g_imxAccessMode == IMX_ACCESS_I2C) return I2cRead(descriptor, n, out);
  return SpiRead(IMXRegAddress(descriptor), n, out);
}

// Sends the field's byte group with zeros in the bits outside the field, so a field that shares
// its bytes needs one of the read-modify-write functions. With width 6 and shift 4, the value 0x15
// becomes 0x150 and goes out as the bytes 50 01. Value bits above the width are dropped.
int32_t IMXRegisterWrite(uint32_t descriptor, uint32_t value) {
  if (!ShiftInRange(descriptor, "IMXRegisterWrite")) return -1;
  const uint32_t n = IMXRegBytes(descriptor);
  // A field spans at most three bytes; more would not fit the command after its header.
  if (n > 3) {
    dbgError("%s: field 0x%08x spans %u bytes, at most 3\n", "IMXRegisterWrite", descriptor, n);
    return -1;
  }
  const uint32_t width = IMXRegWidth(descriptor);
  const uint64_t field = width >= 32 ? value : value & ((uint64_t{1} << width) - 1);
  const uint64_t shifted = field << IMXRegShift(descriptor);
  SensorAccessLock lock;
  if (g_imxAccessMode == IMX_ACCESS_I2C) return I2cWrite(descriptor, value, n, shifted);
  return SpiWrite(IMXRegAddress(descriptor), n, shifted);
}

// Reads the byte group, replaces the field and writes the group back if it changed. With 0xFFFF in
// the sensor, mask 0x3F0 and value 0x15, the merged word is 0xFC0F | 0x150 = 0xFD5F. A failed read
// returns before anything is written.
int32_t IMXRegisterReadModifyWriteUncached(uint32_t descriptor, uint32_t value) {
  if (!ShiftInRange(descriptor, "IMXRegisterReadModifyWriteUncached")) return -1;
  uint32_t old = 0;
  const int32_t read = IMXRegisterRead(descriptor, &old);
  if (read != 0) return read;
  const uint32_t mask = FieldMask(descriptor);
  const uint32_t merged = (old & ~mask) | (Shifted(descriptor, value) & mask);
  if (merged == old) return 0;
  // The merged word already has its final bit positions. With the field's own descriptor it would
  // be cut to the width and shifted a second time.
  return IMXRegisterWrite(WholeBytes(descriptor), merged);
}

// The mode decides where the neighbouring bits come from: the cache when merging, the sensor when
// reading first, and zeros for an unknown mode. The read mode just fills the cache and ignores
// value. The cache holds the byte group unshifted, as IMXRegisterRead delivers it.
int32_t IMXRegisterReadModifyWriteCached(uint32_t descriptor, uint32_t value, uint32_t* cache, int32_t mode) {
  if (cache == nullptr) {
    dbgError("%s(%d): Wrong call of '%s' with no cacheReg\n", __func__, __LINE__, __func__);
    return -1;
  }
  if (!ShiftInRange(descriptor, "IMXRegisterReadModifyWriteCached")) return -1;
  const uint32_t mask = FieldMask(descriptor);
  uint32_t base = 0;
  switch (mode) {
    case IMX_CACHE_READ:
      return IMXRegisterRead(descriptor, cache);
    // Writes without looking at earlier contents; the cache then holds this field with zeros
    // around it, just as it is sent.
    case IMX_CACHE_WRITE_THROUGH:
      *cache = Shifted(descriptor, value) & mask;
      return IMXRegisterWrite(descriptor, value);
    case IMX_CACHE_MERGE:
      base = *cache;
      break;
    case IMX_CACHE_READ_MERGE: {
      const int32_t read = IMXRegisterRead(descriptor, &base);
      if (read != 0) return read;
      break;
    }
    default:
      break;
  }
  const uint32_t merged = (base & ~mask) | (Shifted(descriptor, value) & mask);
  if (merged == *cache) return 0;
  *cache = merged;
  return IMXRegisterWrite(WholeBytes(descriptor), merged);
}

int32_t IMXRegisterBurst(int32_t on) {
  SensorAccessLock lock;
  // Taken under the lock so that the buffering does not change in the middle of another thread's
  // transfer.
  if (g_imxSpiDevice) g_imxSpiDevice->buffered = on ? 1 : 0;
  return 0;
}

int32_t IMXRegisterFlush() {
  SensorAccessLock lock;
  spi_simple_flush(g_imxSpiDevice);
  return 0;
}

// Walks a table and joins neighbouring entries of the same address into one write. Descriptor 0
// ends a table and descriptor 1 continues with the table for the bit depth; with another depth
// than 8, 10 or 12 the walk ends there. A failed write does not stop the walk, and the last error
// is returned.
int32_t IMXRegisterInitializationLoop(const IMXRegisterInitValue* common, const IMXRegisterInitValue* table8,
                                      const IMXRegisterInitValue* table10, const IMXRegisterInitValue* table12,
                                      int32_t bitDepth) {
  const IMXRegisterInitValue* depthTable = bitDepth == 8 ? table8 : bitDepth == 10 ? table10 : bitDepth == 12 ? table12 : nullptr;
  uint32_t accumulator = 0, endBit = 0, address = 0;
  bool pending = false;
  int32_t result = 0;
  auto flush = [&] {
    if (!pending) return;
    // The group is written from shift 0 up to the highest bit used. Value 5 in bits 0 to 3 and
    // value 0xA in bits 4 to 7 become one write of 0xA5 with width 8. Bits no entry covers are
    // written as zero.
    const int32_t written = IMXRegisterWrite(address << 16 | endBit, accumulator);
    if (written != 0) result = written;
    accumulator = endBit = 0;
    pending = false;
  };
  const IMXRegisterInitValue* entry = common;
  while (entry != nullptr && entry->descriptor != 0) {
    if (entry->descriptor == 1) {
      flush();
      entry = depthTable;
      depthTable = nullptr;  // a link inside the bit-depth table ends the walk
      continue;
    }
    // Just consecutive entries are joined, so the order of addresses in the table is kept; an
    // address that comes back later gets a separate write.
    if (pending && IMXRegAddress(entry->descriptor) != address) flush();
    address = IMXRegAddress(entry->descriptor);
    accumulator |= Shifted(entry->descriptor, entry->value);
    const uint32_t end = IMXRegShift(entry->descriptor) + IMXRegWidth(entry->descriptor);
    if (end > endBit) endBit = end;
    pending = true;
    ++entry;
  }
  // The last group has no following entry to trigger its write.
  flush();
  return result;
}
