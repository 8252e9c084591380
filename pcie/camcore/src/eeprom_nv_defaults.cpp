// The non-volatile record's defaults and its debug print.
#include <cstdio>
#include <cstring>

#include "camcore/build_variant.h"
#include "camcore/dbg_output.h"
#include "camcore/eeprom.h"

namespace {
template <size_t N>
void SetText(char (&field)[N], const char* text) {
  memset(field, 0, N);
  strncpy(field, text, N - 1);
}
}  // namespace

void ResetNonVolatileData(NonVolatileRecord* record) {
  memset(record, 0, sizeof(*record));
  SetText(record->serialNumber, "SV000000");
  record->length = sizeof(NonVolatileRecord);
  SetText(record->productName, kVariant.productName);
  SetText(record->deviceVersion, "0.1");
  record->flags = 0x800;
  record->goldenFirmwareOffset = 0x000000;
  record->firmwareOffset = 0x200000;
  record->userFileOffset = kVariant.userFileOffset;
  record->userSetsOffset = kVariant.userSetsOffset;
  record->userDataOffset = kVariant.userDataOffset;
  record->reservedOffset = kVariant.reservedOffset;
}

#define NV_TEXT(field) static_cast<int>(sizeof(field)), (field)

// Texts may fill their fields without a terminator. The mask is looked at before each line.
void PrintNonVolatileData(const NonVolatileRecord* r) {
  const uint32_t v = r->lastFirmwareVersion;
  if (g_dbgMask & 0x1) dbgOutput("SerNr             : %.*s\n", NV_TEXT(r->serialNumber));
  if (g_dbgMask & 0x1) dbgOutput("Product Name      : %.*s\n", NV_TEXT(r->productName));
  if (g_dbgMask & 0x1) dbgOutput("Type Suffix       : %.*s\n", NV_TEXT(r->typeSuffix));
  if (g_dbgMask & 0x1) dbgOutput("Device Version    : %.*s\n", NV_TEXT(r->deviceVersion));
  if (g_dbgMask & 0x1) dbgOutput("User Defined Name : %.*s\n", NV_TEXT(r->userDefinedName));
  if (g_dbgMask & 0x1) dbgOutput("Boot Setting      : %d\n", static_cast<int>(r->bootSetting));
  if (g_dbgMask & 0x1) dbgOutput("Debug Print Mask  : 0x%08x (Flags 0x%08x)\n", r->debugPrintMask, r->flags);
  if (g_dbgMask & 0x1) dbgOutput("Last FW version   : %u.%u.%u.%u\n", v >> 24, (v >> 16) & 0xFF, (v >> 4) & 0xFFF, v & 0xF);
  if (g_dbgMask & 0x1)
    dbgOutput("Last FW date      : %u (in seconds since the epoch)\n", static_cast<uint32_t>(r->lastFirmwareDate));
  if (g_dbgMask & 0x1) dbgOutput("GoldFW offset     : 0x%08x\n", r->goldenFirmwareOffset);
  if (g_dbgMask & 0x1) dbgOutput("FW offset         : 0x%08x\n", r->firmwareOffset);
  if (g_dbgMask & 0x1) dbgOutput("User file offset  : 0x%08x\n", r->userFileOffset);
  if (g_dbgMask & 0x1) dbgOutput("User sets offset  : 0x%08x\n", r->userSetsOffset);
  if (g_dbgMask & 0x1) dbgOutput("UserData  offset  : 0x%08x\n", r->userDataOffset);
  if (g_dbgMask & 0x1) dbgOutput("Reserved offset   : 0x%08x\n", r->reservedOffset);
  if (g_dbgMask & 0x1) dbgOutput("ManufacturerName  : %.*s\n", NV_TEXT(r->manufacturerName));
  if (g_dbgMask & 0x1) dbgOutput("FlashImageCRC     : 0%04x\n", r->flashImageCrc);
}
