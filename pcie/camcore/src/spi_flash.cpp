// The SPI flash driver: slot dispatch, the chip table and the byte-wise implementation.
#include "camcore/spi_flash.h"

#include "camcore/osutils.h"
#include "camcore/spi_flash_master.h"

#define FLASH_TRACE() \
  if (g_dbgMask & 0x1) dbgOutput("%s[%d]\t%s\n", __func__, __LINE__, __func__)

SpiFlashDeviceInfo g_FlashDevInfo[SPI_FLASH_DEVICE_COUNT] = {
    {"MT25Q128_V30", 0x4010, 0x00, 0xBA, 0x18, 24, 8, 16, 8, {0x1C, 0x0C, 0x00}},
    {"N25Q256_V30", 0x0010, 0x20, 0xBA, 0x19, 25, 9, 16, 8, {0x1C, 0x0C, 0x00}},
    {"MT25Q256_V30", 0x4010, 0x20, 0xBA, 0x19, 25, 9, 16, 8, {0x1C, 0x0C, 0x00}},
    {"W25Q128JVSIQ", 0x0000, 0xEF, 0x40, 0x18, 24, 8, 16, 8, {0x1C, 0x0C, 0x00}},
    {"M25P128VME6", 0x0000, 0x00, 0x20, 0x18, 24, 6, 18, 8, {0x1C, 0x00, 0x00}},
    {"GD25Q256DY", 0x0000, 0x00, 0x40, 0x19, 25, 9, 16, 8, {0x1C, 0x0C, 0x00}},
    {"W25Q512JVSIQ", 0x0000, 0xEF, 0x40, 0x20, 26, 10, 16, 8, {0x1C, 0x0C, 0x00}},
    {"W25Q512JVEIQ", 0x0000, 0xC2, 0x20, 0x1A, 26, 10, 16, 8, {0x1C, 0x0C, 0x00}},
    {"Generic_16MB", 0x0000, 0x00, 0x00, 0x18, 24, 8, 16, 8, {0x1C, 0x0C, 0x00}},
    {"Generic_32MB", 0x0000, 0x00, 0x00, 0x19, 25, 9, 16, 8, {0x1C, 0x0C, 0x00}},
    {"Generic_64MB", 0x0000, 0x00, 0x00, 0x20, 26, 10, 16, 8, {0x1C, 0x0C, 0x00}},
    {"Generic_128MB", 0x0000, 0x00, 0x00, 0x21, 27, 11, 16, 8, {0x1C, 0x0C, 0x00}},
    {"Generic_256MB", 0x0000, 0x00, 0x00, 0x22, 28, 12, 16, 8, {0x1C, 0x0C, 0x00}},
};
SpiFlashDeviceInfo* g_pFlashDevInfo = &g_FlashDevInfo[0];

namespace {
enum : uint8_t {
  kReadId = 0x9F,
  kReadStatus = 0x05,
  kWriteEnable = 0x06,
  kRead = 0x03,
  kRead4 = 0x13,
  kPageProgram = 0x02,
  kPageProgram4 = 0x12,
  kSectorErase = 0xD8,
  kSectorErase4 = 0xDC,
};
constexpr int kWipPolls = 1000;

spi_byte_wise_dev* g_spiMaster = nullptr;

bool FourByteAddresses() { return (uint64_t{1} << g_pFlashDevInfo->log2Size) > SPI_FLASH_3BYTE_LIMIT; }

// The opcode and the address, most significant byte first; 24 bits unless the chip is larger
// than 16 MiB, where a 24-bit address would wrap into the first 16 MiB (the golden image).
uint32_t AddressCommand(uint8_t* command, uint8_t opcode3, uint8_t opcode4, uint32_t address) {
  const bool four = FourByteAddresses();
  uint32_t n = 0;
  command[n++] = four ? opcode4 : opcode3;
  if (four) command[n++] = static_cast<uint8_t>(address >> 24);
  command[n++] = static_cast<uint8_t>(address >> 16);
  command[n++] = static_cast<uint8_t>(address >> 8);
  command[n++] = static_cast<uint8_t>(address);
  return n;
}

int WriteEnable() {
  const uint8_t command = kWriteEnable;
  return spiFlashCommand(1, &command, 0, nullptr, 0);
}

int ByteWiseUnInit(SpiFlashOps*) { return 0; }
}  // namespace

int SPI_FLASH_Init(SpiFlashOps* ops) { return ops && ops->Init ? ops->Init(ops) : -1; }
int SPI_FLASH_UnInit(SpiFlashOps* ops) { return ops && ops->UnInit ? ops->UnInit(ops) : -1; }
int SPI_FLASH_Write(SpiFlashOps* ops, const uint8_t* data, uint32_t length, uint32_t address) {
  return ops && ops->Write ? ops->Write(data, length, address) : -1;
}
int SPI_FLASH_Read(SpiFlashOps* ops, uint32_t address, uint8_t* data, int* length) {
  return ops && ops->Read ? ops->Read(address, data, length) : -1;
}
int SPI_FLASH_Erase(SpiFlashOps* ops, uint32_t address, uint32_t length) {
  return ops && ops->Erase ? ops->Erase(address, length) : -1;
}
int SPI_FLASH_GetSizeInfo(SpiFlashOps* ops, SpiFlashSizeInfo* out) {
  return ops && ops->GetSizeInfo && out ? ops->GetSizeInfo(out) : -1;
}

int SPI_FLASH_BYTE_WISE_Open(SpiFlashOps* ops) {
  ops->Init = SPI_FLASH_BYTE_WISE_Init;
  ops->UnInit = ByteWiseUnInit;
  ops->Write = SPI_FLASH_BYTE_WISE_Write;
  ops->Read = SPI_FLASH_BYTE_WISE_Read;
  ops->Erase = SPI_FLASH_BYTE_WISE_Erase;
  ops->GetSizeInfo = SPI_FLASH_BYTE_WISE_GetSizeInfo;
  return 0;
}

int SPI_FLASH_BYTE_WISE_Init(SpiFlashOps*) {
  FLASH_TRACE();
  g_spiMaster = spi_byte_wise_open("/dev/spi_byte_wise_0");
  if (g_spiMaster == nullptr) return GENCP_NOT_IMPLEMENTED;
  spi_byte_wise_set_cs_directly(g_spiMaster, 0);
  return spiFlashDeviceFind();
}

int spiFlashCommand(uint32_t transmitCount, const uint8_t* transmit, uint32_t receiveCount, uint8_t* receive,
                    int keepSelected) {
  FLASH_TRACE();
  if (transmitCount == 0 || transmit == nullptr || (receiveCount > 0 && receive == nullptr)) {
    dbgError("%s[%d]\tSPI FLASH write command ilegal parameter!\n", __func__, __LINE__);
    return GENCP_INVALID_PARAMETER;
  }
  if (g_spiMaster == nullptr) return GENCP_NOT_IMPLEMENTED;
  const int status = spi_byte_wise_command(g_spiMaster, transmitCount, transmit, receiveCount, receive, keepSelected);
  if (status != 0) dbgError("%s[%d]\tSPI FLASH write command failed!\n", __func__, __LINE__);
  return status;
}

int spiWaitUntilWipIsNoLongerSet() {
  FLASH_TRACE();
  const uint8_t command = kReadStatus;
  for (int i = 0; i < kWipPolls; ++i) {
    uint8_t status = 0;
    if (spiFlashCommand(1, &command, 1, &status, 0) != 0) {
      dbgError("%s[%d]\tSPI write ReadSTAT failed!!!\n", __func__, __LINE__);
      return GENCP_ERROR;
    }
    if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tstatus register 0x%x\n", __func__, __LINE__, status);
    if ((status & 0x01) == 0) return 0;
    osSleep(1);
  }
  return GENCP_ERROR;
}

int spiFlashDeviceFind() {
  FLASH_TRACE();
  const uint8_t command = kReadId;
  uint8_t id[6] = {};
  const int status = spiFlashCommand(1, &command, sizeof(id), id, 0);
  if (status != 0) {
    dbgError("%s[%d]\tSPI write ReadID failed!!!\n", __func__, __LINE__);
    return status;
  }
  if (g_dbgMask & 0x1)
    dbgOutput("%s[%d]\tfind flash 0x%x|0x%x|0x%x|0x%x|0x%x|0x%x\n", __func__, __LINE__, id[0], id[1], id[2], id[3],
              id[4], id[5]);
  const uint16_t extended = static_cast<uint16_t>(id[4] << 8 | id[3]);
  for (int row = 0; row < SPI_FLASH_DEVICE_COUNT; ++row) {
    SpiFlashDeviceInfo& info = g_FlashDevInfo[row];
    if (info.capacity != id[2]) continue;
    if (info.memoryType != 0 && info.memoryType != id[1]) continue;
    if (info.manufacturerId != 0 && info.manufacturerId != id[0]) continue;
    if (info.extendedId != 0 && info.extendedId != extended) continue;
    if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tuse flash %d=%s\n", __func__, __LINE__, row, info.name);
    g_pFlashDevInfo = &info;
    info.manufacturerId = id[0];
    return 0;
  }
  return GENCP_ERROR;
}

int SPI_FLASH_BYTE_WISE_Read(uint32_t address, uint8_t* data, int* length) {
  FLASH_TRACE();
  if (data == nullptr || length == nullptr || *length < 0) {
    dbgError("%s[%d]\tSPI FLASH read command ilegal parameter!\n", __func__, __LINE__);
    return GENCP_INVALID_PARAMETER;
  }
  if (*length == 0) return 0;
  uint8_t command[5];
  const uint32_t n = AddressCommand(command, kRead, kRead4, address);
  const int status = spiFlashCommand(n, command, static_cast<uint32_t>(*length), data, 0);
  if (status != 0) dbgError("%s[%d]\tSPI write ReadBYTES failed!!!\n", __func__, __LINE__);
  return status;
}

int SPI_FLASH_BYTE_WISE_Write(const uint8_t* data, uint32_t length, uint32_t address) {
  FLASH_TRACE();
  if (length == 0) return 0;
  if (data == nullptr) return GENCP_INVALID_PARAMETER;
  const uint32_t page = 1u << g_pFlashDevInfo->log2PageSize;
  while (length > 0) {
    int status = WriteEnable();
    if (status != 0) {
      dbgError("%s[%d]\tSPI write WriteENA failed!\n", __func__, __LINE__);
      return status;
    }
    uint32_t chunk = page - address % page;
    if (chunk > length) chunk = length;
    uint8_t command[5];
    const uint32_t n = AddressCommand(command, kPageProgram, kPageProgram4, address);
    if ((status = spiFlashCommand(n, command, 0, nullptr, 1)) != 0) {
      dbgError("%s[%d]\tSPI write WriteBYTES command failed!\n", __func__, __LINE__);
      return status;
    }
    if ((status = spiFlashCommand(chunk, data, 0, nullptr, 0)) != 0) {
      dbgError("%s[%d]\tSPI writing data failed!\n", __func__, __LINE__);
      return status;
    }
    if ((status = spiWaitUntilWipIsNoLongerSet()) != 0) {
      dbgError("%s[%d]\tSPI SWUWINLS failed!\n", __func__, __LINE__);
      return status;
    }
    address += chunk;
    data += chunk;
    length -= chunk;
  }
  return 0;
}

int SPI_FLASH_BYTE_WISE_Erase(uint32_t address, uint32_t length) {
  FLASH_TRACE();
  const uint32_t sector = 1u << g_pFlashDevInfo->log2SectorSize;
  const uint32_t sectors = static_cast<uint32_t>((uint64_t{length} + sector - 1) / sector);
  if (g_dbgMask & 0x1)
    dbgOutput("%s[%d]\t%s: sectorSizeBytes = 0x%04X, sectorsToErase = 0x%04X\n\n", __func__, __LINE__, __func__,
              sector, sectors);
  for (uint32_t i = 0; i < sectors; ++i) {
    int status = WriteEnable();
    if (status != 0) {
      dbgError("%s[%d]\tSPI write WriteENA failed!\n", __func__, __LINE__);
      return status;
    }
    uint8_t command[5];
    const uint32_t target = sector * ((address / sector + i) & 0xFFFF);
    const uint32_t n = AddressCommand(command, kSectorErase, kSectorErase4, target);
    if ((status = spiFlashCommand(n, command, 0, nullptr, 0)) != 0) {
      dbgError("%s[%d]\tSPI write EraseSECT failed!\n", __func__, __LINE__);
      return status;
    }
    if ((status = spiWaitUntilWipIsNoLongerSet()) != 0) {
      dbgError("%s[%d]\tSPI wait for WIP failed!\n", __func__, __LINE__);
      return status;
    }
  }
  return 0;
}

int SPI_FLASH_BYTE_WISE_GetSizeInfo(SpiFlashSizeInfo* out) {
  if (out == nullptr) return -1;
  out->sectorSize = 1u << g_pFlashDevInfo->log2SectorSize;
  out->totalSize = 1u << g_pFlashDevInfo->log2Size;
  return 0;
}
