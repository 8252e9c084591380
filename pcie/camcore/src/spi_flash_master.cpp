// The byte-wise SPI master over the host port's register access.
#include "camcore/spi_flash_master.h"

#include <cstring>

#include "camcore/fpgauio.h"

namespace {
spi_byte_wise_dev g_spiByteWise0 = {"/dev/spi_byte_wise_0", SPI_BYTE_WISE_BASE, 0};
constexpr int kReceivePolls = 100;  // the byte is through long before a register read returns

int ReceiveByte(const spi_byte_wise_dev* master, uint8_t* byte) {
  for (int i = 0; i < kReceivePolls; ++i) {
    const uint32_t value = IoRead32(master->base, SPI_BYTE_WISE_RECEIVE);
    if (value & SPI_BYTE_WISE_RECEIVE_VALID) {
      *byte = static_cast<uint8_t>(value);
      return 0;
    }
  }
  return -1;
}
}  // namespace

spi_byte_wise_dev* spi_byte_wise_open(const char* name) {
  if (name == nullptr || strcmp(name, g_spiByteWise0.name) != 0) return nullptr;
  IoWrite32(g_spiByteWise0.base, SPI_BYTE_WISE_CONTROL, 0x80000000u);
  g_spiByteWise0.selected = 0;
  return &g_spiByteWise0;
}

int spi_byte_wise_set_cs_directly(spi_byte_wise_dev* master, int on) {
  if (master == nullptr) return -1;
  IoWrite32(master->base, SPI_BYTE_WISE_CONTROL, on ? 1 : 0);
  return 0;
}

int spi_byte_wise_command(spi_byte_wise_dev* master, uint32_t transmitCount, const uint8_t* transmit,
                          uint32_t receiveCount, uint8_t* receive, int keepSelected) {
  if (master == nullptr) return -1;
  if (!master->selected) IoWrite32(master->base, SPI_BYTE_WISE_SELECT, 1);
  int status = 0;
  for (uint32_t i = 0; i < transmitCount; ++i) IoWrite32(master->base, SPI_BYTE_WISE_DATA, transmit[i]);
  for (uint32_t i = 0; i < receiveCount && status == 0; ++i) {
    IoWrite32(master->base, SPI_BYTE_WISE_DATA, 0);
    status = ReceiveByte(master, &receive[i]);
  }
  master->selected = keepSelected && status == 0 ? 1 : 0;
  if (!master->selected) IoWrite32(master->base, SPI_BYTE_WISE_SELECT, 0);
  return status;
}
