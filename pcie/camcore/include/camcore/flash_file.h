// The flash partitions taken from the non-volatile record, partition-relative read and verified
// write, the stored user data and user sets, and the status LED during flash work.
// Flash users run one at a time (initialisation, register writes, firmware update); no lock.
#pragma once

#include <cstdint>

#include "camcore/dbg_output.h"
#include "camcore/flash_status.h"
#include "camcore/spi_flash.h"

struct FlashFileDescr {
  uint32_t offset;
  uint32_t size;
  uint32_t flags;  // bit 0: the first 4 bytes hold the length of the contents
};

enum FlashPartition {
  FLASH_PARTITION_GOLDEN = 0,
  FLASH_PARTITION_FIRMWARE,
  FLASH_PARTITION_USER_FILE,
  FLASH_PARTITION_USER_SETS,
  FLASH_PARTITION_USER_DATA,
  FLASH_PARTITION_RESERVED,
  FLASH_PARTITION_COUNT
};

inline constexpr int LED_STATUS_NONE = 12;
inline constexpr int LED_STATUS_FLASH_BUSY = 13;
inline constexpr int LED_STATUS_ERROR = 14;

extern "C" {
ZO_CAMCORE_EXPORT extern uint32_t g_QSPIFlashAvailable;
}
// The core's flash driver table and the partition FlashFileRead and FlashFileWrite address.
extern SpiFlashOps g_FlashOps;
extern FlashFileDescr* g_pFlashFileCurrent;

// 0, or 0x8FFF when there is no flash, no known chip or no valid partition table.
int InitializeFileAccess();
// No range check.
FlashFileDescr* FlashMemoryGetFileDescr(int index);

// Relative to the current partition; a range outside it is GENCP_INVALID_PARAMETER.
int FlashFileRead(int offset, uint8_t* buffer, int length, int* read);
// Programs, then reads back in pieces of 256: 0, a flash status, or minus the bytes verified
// before the first piece that differs (0x8FFF when the first piece differs).
int FlashFileWrite(int offset, const uint8_t* data, int length, int* written);
// Erases the whole current partition; the golden partition is refused.
int FlashFileErasePartition();

int ReadUserDataFromFlash(uint8_t* buffer, uint32_t size);
int WriteUserDataToFlash(const uint8_t* data, uint32_t size);
int ReadUserSetsFromFlash(uint8_t* buffer, uint32_t size);
int WriteUserSetsToFlash(const uint8_t* data, uint32_t size);

// Status 13 while the flash is erased or written, restored once by the outermost user.
void FlashLedShowBusy();
void FlashLedRestore();
// Status 14, forgetting any saved status.
void FlashLedShowError();
