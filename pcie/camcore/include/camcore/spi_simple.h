// The FPGA's command-queue SPI master in front of the image sensor ("/dev/spi_simple_0"): commands
// of up to 56 bits, queued in 40 words and sent as 32-byte bursts. No locks: the sensor access
// lock serialises its users.
#pragma once

#include <cstdint>

#include "camcore/fpga_devices.h"

inline constexpr uint32_t SPI_SIMPLE_QUEUE_WORDS = 40;
inline constexpr uint32_t SPI_SIMPLE_MAX_BITS = 56;

// Writes the register at byte offset 4 * index of the block at base.
using SpiSimpleRegisterWrite = void (*)(uint32_t base, uint32_t index, uint32_t value);

struct spi_simple_dev {
  FpgaDevice head;
  uint32_t inputClockHz;
  uint32_t queue[SPI_SIMPLE_QUEUE_WORDS];
  uint32_t queued;
  uint32_t config;
  uint8_t reverseData;
  uint8_t buffered;
  uint8_t singleWrites;
  SpiSimpleRegisterWrite writeRegister;
};

extern spi_simple_dev g_spiSimple0;  // "/dev/spi_simple_0" at 0x10000, 100 MHz

int spi_simple_init(spi_simple_dev* device);
spi_simple_dev* spi_simple_open(const char* name);
void spi_simple_set_reg_write_functions(spi_simple_dev* device, SpiSimpleRegisterWrite writeRegister,
                                        uint8_t singleWrites);
void spi_simple_configure(spi_simple_dev* device, uint32_t modeHigh, uint32_t timingHigh, uint32_t timingLow,
                          uint32_t clockMHz, uint32_t modeBit0, uint32_t modeBit1, uint32_t modeBit2,
                          uint32_t modeBit3);
// data holds bitCount / 8 bytes (rounded up); readBuffer takes (readBitCount + 7) / 8 bytes.
// 0, or -1 (nothing sent) above 56 bits, with more bits to read than the command has, or
// without the data or the write function.
int spi_simple_command(spi_simple_dev* device, uint32_t bitCount, const uint8_t* data, uint32_t readBitCount,
                       uint8_t* readBuffer);
void spi_simple_flush(spi_simple_dev* device);
void spi_simple_set_cs_directly(spi_simple_dev* device, int on);
// The plain register write the camera core installs.
void spi_simple_io_write(uint32_t base, uint32_t index, uint32_t value);
