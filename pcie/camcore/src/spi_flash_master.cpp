// The byte-wise SPI master over the host port's register access.
#include "camcore/spi_flash_master.h"

#include "camcore/fpgauio.h"

namespace {

FpgaDevice g_list = {&g_list, &g_list, nullptr, 0};
constexpr uint32_t kDefaultTiming = 0x000A000A;

uint32_t LittleEndian(const uint8_t* bytes, uint32_t count) {
  uint32_t word = 0;
  for (uint32_t i = 0; i < count; ++i) word |= uint32_t{bytes[i]} << (8 * i);
  return word;
}

void StoreLittleEndian(uint32_t word, uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
}

}  // namespace

spi_byte_wise_dev g_spiByteWise0 = {{nullptr, nullptr, "/dev/spi_byte_wise_0", 0x80000}, 0};

int spi_byte_wise_init(spi_byte_wise_dev* device) {
  if (device == nullptr) return -1;
  return alt_dev_llist_insert(&device->head, &g_list);
}

spi_byte_wise_dev* spi_byte_wise_open(const char* name) {
  auto* device = reinterpret_cast<spi_byte_wise_dev*>(alt_find_dev(name, &g_list));
  if (device == nullptr || device->head.base == FPGA_DEVICE_ABSENT) return nullptr;
  device->config &= SPI_BYTE_WISE_CS_DIRECT;
  IoWrite32(device->head.base, SPI_BYTE_WISE_CONFIG, device->config);
  IoWrite32(device->head.base, SPI_BYTE_WISE_TIMING, kDefaultTiming);
  return device;
}

int spi_byte_wise_configure(spi_byte_wise_dev* device, uint32_t, uint32_t timingLow, uint32_t timingHigh) {
  if (device == nullptr) return -1;
  device->config &= SPI_BYTE_WISE_CS_DIRECT;
  IoWrite32(device->head.base, SPI_BYTE_WISE_CONFIG, device->config);
  IoWrite32(device->head.base, SPI_BYTE_WISE_TIMING, (timingHigh & 0xFF) << 16 | (timingLow & 0xFF));
  return 0;
}

int spi_byte_wise_set_cs_directly(spi_byte_wise_dev* device, int on) {
  if (device == nullptr) return -1;
  device->config = on ? device->config | SPI_BYTE_WISE_CS_DIRECT : device->config & ~SPI_BYTE_WISE_CS_DIRECT;
  IoWrite32(device->head.base, SPI_BYTE_WISE_CONFIG, device->config);
  return 0;
}

int spi_byte_wise_command(spi_byte_wise_dev* device, uint32_t writeCount, const uint8_t* data, uint32_t readCount,
                          uint8_t* readBuffer, int readMode) {
  if (device == nullptr || writeCount == 0 || data == nullptr || (readCount > 0 && readBuffer == nullptr)) return -1;
  const uint32_t base = device->head.base;
  const uint32_t fullWrites = (writeCount - 1) >> 2;
  for (uint32_t i = 0; i < fullWrites; ++i) IoWrite32(base, SPI_BYTE_WISE_FIFO, LittleEndian(data + 4 * i, 4));
  const uint32_t n = writeCount - 4 * fullWrites;
  const bool hold = readCount > 0 || readMode == 1;
  IoWrite32(base, (hold ? SPI_BYTE_WISE_HOLD : SPI_BYTE_WISE_CLOSE) + 4 * n, LittleEndian(data + 4 * fullWrites, n));
  if (readCount == 0) return 0;
  const uint32_t fullReads = (readCount - 1) >> 2;
  for (uint32_t i = 0; i < fullReads; ++i) StoreLittleEndian(IoRead32(base, SPI_BYTE_WISE_FIFO), readBuffer + 4 * i, 4);
  const uint32_t m = readCount - 4 * fullReads;
  const uint32_t last = IoRead32(base, 4 * ((readMode == 1 ? 19 : 15) + m));
  StoreLittleEndian(last >> (8 * (4 - m)), readBuffer + 4 * fullReads, m);
  return 0;
}

int spi_byte_wise_initiate_reboot(spi_byte_wise_dev* device, uint32_t imageAddress) {
  if (device == nullptr) return -1;
  // The configuration-port sequence: sync, warm-boot start address, IPROG.
  const uint32_t words[] = {0xFFFFFFFF, 0xAA995566, 0x20000000, 0x30020001, imageAddress, 0x30008001, 0x0000000F};
  for (uint32_t word : words) IoWrite32(device->head.base, SPI_BYTE_WISE_CONFIG_PORT, word);
  IoWrite32(device->head.base, SPI_BYTE_WISE_CONFIG, 0);
  return 0;
}
