// The command-queue SPI master of the image sensor.
#include "camcore/spi_simple.h"

#include <algorithm>
#include <cstring>

#include "camcore/fpgauio.h"

namespace {

constexpr uint32_t kChipSelectDirect = 0x800000;
constexpr uint32_t kReceiveLow = 0x0C, kReceiveHigh = 0x10, kCommand1 = 0x10, kCommand2 = 0x14;
constexpr uint32_t kQueueFlushAbove = 37;
constexpr uint32_t kBurstBytes = 32, kBurstPauseUs = 100;

FpgaDevice g_list = {&g_list, &g_list, nullptr, 0};

}  // namespace

spi_simple_dev g_spiSimple0 = {{nullptr, nullptr, "/dev/spi_simple_0", 0x10000}, 100000000, {}, 0, 0, 0, 0, 0,
                               nullptr};

void spi_simple_io_write(uint32_t base, uint32_t index, uint32_t value) { IoWrite32(base, 4 * index, value); }

int spi_simple_init(spi_simple_dev* device) {
  if (device == nullptr) return -1;
  device->queued = 0;
  device->reverseData = device->buffered = device->singleWrites = 0;
  return alt_dev_llist_insert(&device->head, &g_list);
}

spi_simple_dev* spi_simple_open(const char* name) {
  return reinterpret_cast<spi_simple_dev*>(alt_find_dev(name, &g_list));
}

void spi_simple_set_reg_write_functions(spi_simple_dev* device, SpiSimpleRegisterWrite writeRegister,
                                        uint8_t singleWrites) {
  if (device == nullptr) return;
  device->writeRegister = writeRegister;
  device->singleWrites = singleWrites;
}

void spi_simple_configure(spi_simple_dev* device, uint32_t modeHigh, uint32_t timingHigh, uint32_t timingLow,
                          uint32_t clockMHz, uint32_t modeBit0, uint32_t modeBit1, uint32_t modeBit2,
                          uint32_t modeBit3) {
  if (device == nullptr || device->writeRegister == nullptr) return;
  const uint32_t mode = (modeBit0 & 1) | (modeBit1 & 1) << 1 | (modeBit2 & 1) << 2 | (modeBit3 & 1) << 3 |
                        (modeHigh & 0xFF) << 4;
  const uint64_t perDivider = static_cast<uint64_t>(clockMHz) * 2000000;
  const uint64_t divider = perDivider == 0 ? 0 : device->inputClockHz / perDivider;
  const uint32_t dividerField = divider == 0 ? 0 : static_cast<uint32_t>((divider - 1) & 0xFF);
  device->config = (device->config & kChipSelectDirect) | static_cast<uint32_t>(mode << 25) | dividerField;
  device->writeRegister(device->head.base, 0, device->config);
  device->writeRegister(device->head.base, 1, (timingHigh & 0xFF) << 16 | (timingLow & 0xFF));
}

void spi_simple_flush(spi_simple_dev* device) {
  if (device == nullptr || device->queued == 0) return;
  if (device->singleWrites && device->writeRegister != nullptr) {
    for (uint32_t i = 0; i < device->queued; ++i) device->writeRegister(device->head.base, 4 + i, device->queue[i]);
  } else {
    IoBurstWriteWithThrottle32(device->head.base, kCommand1, device->queue, device->queued, kBurstBytes,
                               kBurstPauseUs);
  }
  device->queued = 0;
}

int spi_simple_command(spi_simple_dev* device, uint32_t bitCount, const uint8_t* data, uint32_t readBitCount,
                       uint8_t* readBuffer) {
  if (device == nullptr || bitCount > SPI_SIMPLE_MAX_BITS || readBitCount > bitCount) return -1;
  const uint32_t dataBytes = (bitCount + 7) / 8;
  if ((dataBytes > 0 && data == nullptr) || (readBitCount > 0 && readBuffer == nullptr)) return -1;
  if (readBitCount == 0 && !device->buffered && device->writeRegister == nullptr) return -1;
  uint8_t bytes[7] = {};
  memcpy(bytes, data, dataBytes);
  if (device->reverseData) std::reverse(bytes, bytes + bitCount / 8);
  const uint32_t word1 = bitCount << 24 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[1]} << 8 | bytes[0];
  const uint32_t word2 = uint32_t{bytes[6]} << 24 | uint32_t{bytes[5]} << 16 | uint32_t{bytes[4]} << 8 | bytes[3];
  const bool twoWords = bitCount >= 25;

  if (readBitCount > 0) {
    spi_simple_flush(device);
    IoWrite32(device->head.base, kCommand1, word1);
    if (twoWords) IoWrite32(device->head.base, kCommand2, word2);
    const uint32_t low = IoRead32(device->head.base, kReceiveLow);
    const uint32_t high = bitCount > 32 ? IoRead32(device->head.base, kReceiveHigh) : 0;
    // Received bits need not start on a byte boundary, so a byte may straddle the two words.
    const uint64_t shift = uint64_t{high} << 32 | low;
    uint32_t p = bitCount - readBitCount;
    for (uint32_t k = 0; k < (readBitCount + 7) / 8; ++k, p += 8) readBuffer[k] = static_cast<uint8_t>(shift >> p);
    return 0;
  }
  if (device->buffered) {
    if (device->queued > kQueueFlushAbove) spi_simple_flush(device);
    device->queue[device->queued++] = word1;
    if (twoWords) device->queue[device->queued++] = word2;
    return 0;
  }
  spi_simple_flush(device);
  device->writeRegister(device->head.base, 4, word1);
  if (twoWords) device->writeRegister(device->head.base, 5, word2);
  return 0;
}

void spi_simple_set_cs_directly(spi_simple_dev* device, int on) {
  if (device == nullptr || device->writeRegister == nullptr) return;
  device->config = on ? device->config | kChipSelectDirect : device->config & ~kChipSelectDirect;
  device->writeRegister(device->head.base, 0, device->config);
}
