// The FPGA's byte-wise SPI master as the flash driver reaches it through the host port: a
// chip-select register and a data register that shifts one byte out and one in per write.
#pragma once

#include <cstdint>

// FPGA byte address of the master and its registers.
inline constexpr uint32_t SPI_BYTE_WISE_BASE = 0x4100;
inline constexpr uint32_t SPI_BYTE_WISE_CONTROL = 0x00;  // bit 0 direct chip select, bit 31 reset
inline constexpr uint32_t SPI_BYTE_WISE_SELECT = 0x04;
inline constexpr uint32_t SPI_BYTE_WISE_DATA = 0x08;
inline constexpr uint32_t SPI_BYTE_WISE_RECEIVE = 0x0C;  // bits 0-7 the byte, bit 8 valid
inline constexpr uint32_t SPI_BYTE_WISE_RECEIVE_VALID = 0x100;

struct spi_byte_wise_dev {
  const char* name;
  uint32_t base;
  uint32_t selected;  // the chip stayed selected after the last command
};

// The master of that name ("/dev/spi_byte_wise_0"), its control register reset, or null.
spi_byte_wise_dev* spi_byte_wise_open(const char* name);
int spi_byte_wise_set_cs_directly(spi_byte_wise_dev* master, int on);
// Transmit, then receive; keepSelected leaves the chip selected for the next transfer.
// 0, or -1 when the master never reports a received byte.
int spi_byte_wise_command(spi_byte_wise_dev* master, uint32_t transmitCount, const uint8_t* transmit,
                          uint32_t receiveCount, uint8_t* receive, int keepSelected);
