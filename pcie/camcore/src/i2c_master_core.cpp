// The FPGA's I2C master core (the OpenCores register layout with a bus selector): a byte engine
// with start, stop, read and write commands, reached through the host port. The caller
// serialises transfers (the bus lock).
#include "camcore/i2c.h"

#include <chrono>
#include <thread>

#include "camcore/fpgauio.h"

uint32_t baseaddresses = I2C_CORE_BASE;

namespace {

constexpr uint32_t kPrescaleLow = 0x00, kPrescaleHigh = 0x04, kControl = 0x08, kTransmit = 0x0C, kReceive = 0x0C,
                   kCommand = 0x10, kStatus = 0x10, kBusSelect = 0x1C;
constexpr uint32_t kEnable = 0x80;
constexpr uint32_t kStart = 0x80, kStop = 0x40, kRead = 0x20, kWrite = 0x10, kNack = 0x08;
constexpr uint32_t kNoAck = 0x80, kBusy = 0x02;
constexpr int kBusyPolls = 1000;  // 20 ms of polls: a byte at 100 kHz takes 90 us
constexpr auto kByteWait = std::chrono::microseconds(105), kPollWait = std::chrono::microseconds(20);

uint32_t g_speedHz[2] = {100000, 100000};

bool Mapped() { return device_is_open() != 0 && baseaddresses != I2C_CORE_ABSENT; }

void Select(uint32_t bus) {
  const uint64_t divisor = 5ull * g_speedHz[bus & 1];
  // Rounded up, so the bus never runs faster than asked.
  uint32_t prescale = static_cast<uint32_t>((I2C_CORE_INPUT_CLOCK_HZ + divisor - 1) / divisor);
  if (prescale == 0) prescale = 1;
  if (prescale > 0xFFFF) prescale = 0xFFFF;  // the register's 16 bits: its slowest
  IoWrite32(baseaddresses, kBusSelect, bus & 1);
  IoWrite32(baseaddresses, kPrescaleLow, prescale & 0xFF);
  IoWrite32(baseaddresses, kPrescaleHigh, (prescale >> 8) & 0xFF);
  IoWrite32(baseaddresses, kControl, kEnable);
}

// 0 acknowledged, -1 not (or the core stayed busy). The last byte of a read is not acknowledged by
// the master itself: only a core that stays busy fails it.
int Issue(uint32_t command, bool lastRead = false) {
  IoWrite32(baseaddresses, kCommand, command);
  const uint32_t status = oim_wait_for_transaction_to_finish(baseaddresses);
  return (status & (lastRead ? kBusy : kBusy | kNoAck)) ? -1 : 0;
}

int SendByte(uint8_t byte, uint32_t command) {
  IoWrite32(baseaddresses, kTransmit, byte);
  return Issue(command);
}

// Ends a refused transfer: stop together with a write, the command the core takes for it.
int Fail() {
  Issue(kStop | kWrite);
  return -1;
}

// The address with a start, then the register bytes. 0 or -1 (after a stop).
int Address(uint32_t address, int32_t reg, bool stopAfter) {
  if (SendByte(static_cast<uint8_t>(address & 0xFE), kStart | kWrite) != 0) return Fail();
  if (reg == -1) return 0;
  const uint32_t r = static_cast<uint32_t>(reg);
  if ((r & 0x10000) && SendByte(static_cast<uint8_t>(r >> 8), kWrite) != 0) return Fail();
  if (SendByte(static_cast<uint8_t>(r), kWrite | (stopAfter ? kStop : 0)) != 0) return stopAfter ? -1 : Fail();
  return 0;
}

}  // namespace

uint32_t oim_wait_for_transaction_to_finish(uint32_t base) {
  // Paced by sleeps: a byte is on the bus for about 100 us.
  std::this_thread::sleep_for(kByteWait);
  uint32_t status = 0;
  for (int i = 0; i < kBusyPolls; ++i) {
    status = IoRead32(base, kStatus);
    if (!(status & kBusy)) break;
    std::this_thread::sleep_for(kPollWait);
  }
  return status;
}

int oim_i2c_init(uint32_t bus, uint32_t speedHz) {
  if (!Mapped()) return -2;
  g_speedHz[bus & 1] = speedHz == 0 ? 100000 : speedHz;
  Select(bus);
  return 0;
}

int oim_i2c_read(uint32_t bus, uint32_t address, int32_t reg, int count, uint8_t* buffer) {
  if (!Mapped()) return -2;
  if (count < 0 || (count > 0 && buffer == nullptr)) return -1;
  Select(bus);
  if (reg != -1 && Address(address, reg, false) != 0) return -1;
  const uint32_t stopNow = count == 0 ? kStop : 0;
  if (SendByte(static_cast<uint8_t>((address & 0xFE) + 1), kStart | kWrite | stopNow) != 0)
    return stopNow ? -1 : Fail();
  for (int i = 0; i < count; ++i) {
    const bool last = i + 1 == count;
    if (Issue(kRead | (last ? kNack | kStop : 0), last) != 0) return last ? -1 : Fail();
    buffer[i] = static_cast<uint8_t>(IoRead32(baseaddresses, kReceive));
  }
  return 0;
}

int oim_i2c_write(uint32_t bus, uint32_t address, int32_t reg, int count, const uint8_t* data) {
  if (!Mapped()) return -2;
  if (count < 0 || (count > 0 && data == nullptr)) return -1;
  Select(bus);
  if (reg == -1) {
    if (SendByte(static_cast<uint8_t>(address & 0xFE), kStart | kWrite | (count == 0 ? kStop : 0)) != 0)
      return count == 0 ? -1 : Fail();
  } else if (Address(address, reg, count == 0) != 0) {
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    const bool last = i + 1 == count;
    if (SendByte(data[i], kWrite | (last ? kStop : 0)) != 0) return last ? -1 : Fail();
  }
  return 0;
}
