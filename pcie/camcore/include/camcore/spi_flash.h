// The SPI flash driver: the table of operation slots, the known chips and the byte-wise
// implementation over the FPGA's SPI master (identification, read, page program, sector erase,
// busy polling). Bound to one thread at a time: flash users do not run concurrently.
#pragma once

#include <cstdint>

#include "camcore/dbg_output.h"
#include "camcore/flash_status.h"

struct SpiFlashSizeInfo {
  uint32_t sectorSize;
  uint32_t totalSize;
};

struct SpiFlashOps {
  int (*Init)(SpiFlashOps* ops);
  int (*UnInit)(SpiFlashOps* ops);
  int (*Write)(const uint8_t* data, uint32_t length, uint32_t address);
  int (*Read)(uint32_t address, uint8_t* data, int* length);
  int (*Erase)(uint32_t address, uint32_t length);
  int (*GetSizeInfo)(SpiFlashSizeInfo* out);
};

struct SpiFlashDeviceInfo {
  char name[16];
  uint16_t extendedId;  // (ID byte 4 << 8) | ID byte 3; 0 matches any
  uint8_t manufacturerId;  // 0 matches any
  uint8_t memoryType;      // 0 matches any
  uint8_t capacity;        // always compared
  uint8_t log2Size;
  uint8_t log2Sectors;
  uint8_t log2SectorSize;
  uint8_t log2PageSize;
  uint8_t parameters[3];
};
static_assert(sizeof(SpiFlashDeviceInfo) == 28);

inline constexpr int SPI_FLASH_DEVICE_COUNT = 13;
// Chips above this size are addressed with the 4-byte commands.
inline constexpr uint32_t SPI_FLASH_3BYTE_LIMIT = 1u << 24;

extern "C" {
ZO_CAMCORE_EXPORT extern SpiFlashDeviceInfo g_FlashDevInfo[SPI_FLASH_DEVICE_COUNT];
ZO_CAMCORE_EXPORT extern SpiFlashDeviceInfo* g_pFlashDevInfo;
}

int SPI_FLASH_Init(SpiFlashOps* ops);
int SPI_FLASH_UnInit(SpiFlashOps* ops);
int SPI_FLASH_Write(SpiFlashOps* ops, const uint8_t* data, uint32_t length, uint32_t address);
int SPI_FLASH_Read(SpiFlashOps* ops, uint32_t address, uint8_t* data, int* length);
int SPI_FLASH_Erase(SpiFlashOps* ops, uint32_t address, uint32_t length);
int SPI_FLASH_GetSizeInfo(SpiFlashOps* ops, SpiFlashSizeInfo* out);
int SPI_FLASH_BYTE_WISE_Open(SpiFlashOps* ops);

int SPI_FLASH_BYTE_WISE_Init(SpiFlashOps* ops);
int SPI_FLASH_BYTE_WISE_Read(uint32_t address, uint8_t* data, int* length);
int SPI_FLASH_BYTE_WISE_Write(const uint8_t* data, uint32_t length, uint32_t address);
int SPI_FLASH_BYTE_WISE_Erase(uint32_t address, uint32_t length);
int SPI_FLASH_BYTE_WISE_GetSizeInfo(SpiFlashSizeInfo* out);

int spiFlashCommand(uint32_t transmitCount, const uint8_t* transmit, uint32_t receiveCount, uint8_t* receive,
                    int keepSelected);
int spiWaitUntilWipIsNoLongerSet();
int spiFlashDeviceFind();
