// The record's defaults and its debug print. The camera information manager provides its own;
// these serve until it is linked.
#include <cstdio>
#include <cstring>

#include "camcore/dbg_output.h"
#include "camcore/eeprom.h"

namespace {
template <size_t N>
void SetText(char (&field)[N], const char* text) {
  memset(field, 0, N);
  strncpy(field, text, N - 1);
}
}  // namespace

__attribute__((weak)) void ResetNonVolatileData(NonVolatileRecord* record) {
  memset(record, 0, sizeof(*record));
  SetText(record->serialNumber, "SV000000");
  record->length = sizeof(NonVolatileRecord);
  SetText(record->productName, "KTR DQ-RL");
  SetText(record->deviceVersion, "0.1");
  record->flags = 0x800;
  record->goldenFirmwareOffset = 0x000000;
  record->firmwareOffset = 0x200000;
  record->userFileOffset = 0x600000;
  record->userSetsOffset = 0x640000;
  record->userDataOffset = 0x740000;
  record->reservedOffset = 0x750000;
}

#define NV_TEXT(field) static_cast<int>(sizeof(field)), (field)

// Texts may fill their fields without a terminator.
__attribute__((weak)) void PrintNonVolatileData(const NonVolatileRecord* r) {
  if (!(g_dbgMask & 0x1)) return;
  dbgOutput("SerNr: %.*s\nProduct Name: %.*s\n", NV_TEXT(r->serialNumber), NV_TEXT(r->productName));
  dbgOutput("Device Version: %.*s\nType Suffix: %.*s\n", NV_TEXT(r->deviceVersion), NV_TEXT(r->typeSuffix));
  dbgOutput("Boot Setting: %u\nFlags: 0x%08x\nDebug Print Mask: 0x%08x\n", r->bootSetting, r->flags,
            r->debugPrintMask);
  dbgOutput("User Defined Name: %.*s\n", NV_TEXT(r->userDefinedName));
  dbgOutput("Last FW version: 0x%08x\nLast FW date: %u\n", r->lastFirmwareVersion,
            static_cast<uint32_t>(r->lastFirmwareDate));
  dbgOutput("GoldFW offset: 0x%06x\nFW offset: 0x%06x\nUser file offset: 0x%06x\nUser sets offset: 0x%06x\n",
            r->goldenFirmwareOffset, r->firmwareOffset, r->userFileOffset, r->userSetsOffset);
  dbgOutput("UserData  offset: 0x%06x\nReserved offset: 0x%06x\n", r->userDataOffset, r->reservedOffset);
  dbgOutput("ManufacturerName: %.*s\nFlashImageCRC: 0x%08x\n", NV_TEXT(r->manufacturerName), r->flashImageCrc);
}
