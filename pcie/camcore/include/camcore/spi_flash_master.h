// The FPGA's byte-wise SPI master in front of the configuration flash ("/dev/spi_byte_wise_0"):
// a configuration and a timing word, transfers of whole words through a FIFO closed by a word
// whose address gives its length, and the FPGA configuration port that restarts the FPGA from
// another flash image. No locks: the flash driver serialises.
#pragma once

#include <cstdint>

#include "camcore/fpga_devices.h"

// Register byte offsets.
inline constexpr uint32_t SPI_BYTE_WISE_CONFIG = 0x00;  // bit 23 drives the chip select directly
inline constexpr uint32_t SPI_BYTE_WISE_TIMING = 0x04;  // two 8-bit values, bits 16-23 and 0-7
inline constexpr uint32_t SPI_BYTE_WISE_CONFIG_PORT = 0x0C;
// n closing bytes (1-4) at 0x3C + 4n, the chip released after them; 0x4C + 4n keeps it selected.
inline constexpr uint32_t SPI_BYTE_WISE_CLOSE = 0x3C;
inline constexpr uint32_t SPI_BYTE_WISE_HOLD = 0x4C;
inline constexpr uint32_t SPI_BYTE_WISE_FIFO = 0x5C;  // four bytes, the chip kept selected
inline constexpr uint32_t SPI_BYTE_WISE_CS_DIRECT = 0x800000;
// The flash image the camera core restarts the FPGA from.
inline constexpr uint32_t SPI_BYTE_WISE_REBOOT_IMAGE = 0x200000;

struct spi_byte_wise_dev {
  FpgaDevice head;
  uint32_t config;  // the word last written to 0x00
};

extern spi_byte_wise_dev g_spiByteWise0;  // at 0x80000

int spi_byte_wise_init(spi_byte_wise_dev* device);
// The master of that name with its configuration reset to the chip-select bit and the default
// timing, or null.
spi_byte_wise_dev* spi_byte_wise_open(const char* name);
int spi_byte_wise_configure(spi_byte_wise_dev* device, uint32_t unused, uint32_t timingLow, uint32_t timingHigh);
// The chip-select bit goes to the configuration register, beside the other configuration bits.
int spi_byte_wise_set_cs_directly(spi_byte_wise_dev* device, int on);
// Writes writeCount bytes (at least 1), then reads readCount; readMode 1 keeps the chip selected
// afterwards for the next transfer. 0, or -1 without a device or bytes to write.
int spi_byte_wise_command(spi_byte_wise_dev* device, uint32_t writeCount, const uint8_t* data, uint32_t readCount,
                          uint8_t* readBuffer, int readMode);
int spi_byte_wise_initiate_reboot(spi_byte_wise_dev* device, uint32_t imageAddress);
