// The property mapper: keeps interdependent registers consistent around every register write.
#include <cstring>

#include "camcore/capabilities.h"
#include "camcore/register_fields.h"
#include "camcore/register_map.h"

namespace {

// Adjusts dependent registers around a register write, with one callback before the bytes are
// stored and one after. PM_BeforeWrite still sees the old values, so it saves them, clears
// conflicting settings and works out the coming value with NewValue; PM_AfterWrite reads the
// stored result and restores what was saved. The two halves share this variable and the registers
// PM_PREVIOUS_FEATURE_MODE and PM_SAVED_COMPRESSION_MODE, so they have to run as a pair for the
// same write. While settings are loading, only the serial interface rule applies.
uint32_t g_rememberedSerialEnable = 0;

// Tests two half-open byte ranges for overlap, in 64 bits so that a range at the top of the
// address space cannot wrap. A 4-byte write at 0x102 touches the registers at 0x100 and 0x104; one
// at 0x104 does not touch 0x100.
bool Touches(uint32_t address, uint32_t length, uint32_t reg, uint32_t regLength = 4) {
  return uint64_t{address} < uint64_t{reg} + regLength && reg < uint64_t{address} + length;
}

// The register's value once the write is stored: its current bytes overlaid by the written ones.
uint32_t NewValue(uint32_t address, uint32_t length, const void* data, uint32_t reg) {
  const uint32_t current = ReadField32(reg);
  uint8_t bytes[4];
  memcpy(bytes, &current, 4);
  for (uint32_t i = 0; i < 4; ++i) {
    const uint64_t at = uint64_t{reg} + i;
    // A 2-byte write at reg + 2 replaces bytes 2 and 3 only, which lets the rules judge partial
    // writes by the full register value.
    if (at >= address && at < uint64_t{address} + length) bytes[i] = static_cast<const uint8_t*>(data)[at - address];
  }
  uint32_t value = 0;
  memcpy(&value, bytes, 4);
  return value;
}

void Announce(uint32_t address, uint32_t length) {
  DM_CallAllUpdateFunctions(0, UPDATE_REASON_REGISTER_WRITE, address, length);
}

bool SettingsLoading() { return ReadField32(PM_SETTINGS_LOADING) == 1; }

void BeforeTriggerModeWrite(uint32_t address, uint32_t length, const void* data) {
  static const uint32_t kSelectors[] = {13, 0, 14};  // FrameBurstStart, FrameStart, FrameBurstActive
  for (uint32_t selector : kSelectors) {
    const uint32_t reg = PM_TRIGGER_MODE_ARRAY + 4 * selector;
    if (!Touches(address, length, reg) || ReadField32(reg) != 0 || NewValue(address, length, data, reg) != 1) continue;
    // Acts only when a selector goes from 0 to 1. All three are cleared, including the one being
    // switched on, because the pending write has yet to store its 1.
    for (uint32_t other : kSelectors) WriteField32(PM_TRIGGER_MODE_ARRAY + 4 * other, 0);
  }
}

}  // namespace

void PM_RegisterPropertyMapper() {
  DM_GetSegmentOrDie("PropertyMapperInitialize", __LINE__, "COMMON_RW_SEGMENT_OFFSET", COMMON_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie("PropertyMapperInitialize", __LINE__, "COMMONREADONLYSEGMENT_OFFSET",
                     COMMONREADONLYSEGMENT_OFFSET);
  DM_GetSegmentOrDie("PropertyMapperInitialize", __LINE__, "AC_RW_SEGMENT_OFFSET", AC_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie("PropertyMapperInitialize", __LINE__, "IFC_RW_SEGMENT_OFFSET", IFC_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie("PropertyMapperInitialize", __LINE__, "CNTTIM_RW_SEGMENT_OFFSET", CNTTIM_RW_SEGMENT_OFFSET);
  DM_RegisterPropertyMapper(PM_BeforeWrite, PM_AfterWrite);
}

int PM_BeforeWrite(uint32_t address, uint32_t length, const void* data) {
  if (Touches(address, length, PM_SERIAL_INTERFACE_MODE)) {
    // Recorded even when it is 0, so that PM_AfterWrite cannot restore a 1 left over from an
    // earlier write.
    g_rememberedSerialEnable = ReadField32(PM_SERIAL_INTERFACE_ENABLE);
    if (g_rememberedSerialEnable == 1) {
      WriteField32(PM_SERIAL_INTERFACE_ENABLE, 0);
      Announce(PM_SERIAL_INTERFACE_ENABLE, 4);
    }
  }
  if (SettingsLoading()) return 0;
  // At most one branch of this chain runs, in this order. A write that spans both the feature mode
  // and the compression mode follows the feature mode rule.
  if (Touches(address, length, PM_FEATURE_MODE)) {
    WriteField32(PM_PREVIOUS_FEATURE_MODE, ReadField32(PM_FEATURE_MODE));
    if (NewValue(address, length, data, PM_FEATURE_MODE) == 2) {
      // Mode 2 forces compression to 1. With compression at 0, entering mode 2 saves the 0, and a
      // later step from 2 to 0 brings it back.
      WriteField32(PM_SAVED_COMPRESSION_MODE, ReadField32(PM_IMAGE_COMPRESSION_MODE));
      WriteField32(PM_IMAGE_COMPRESSION_MODE, 1);
      Announce(IFC_RW_SEGMENT_OFFSET, 320);
    }
  } else if (Touches(address, length, PM_IMAGE_COMPRESSION_MODE)) {
    WriteField32(PM_SAVED_COMPRESSION_MODE, ReadField32(PM_IMAGE_COMPRESSION_MODE));
    // The change to 1 is announced before it is stored; the change from 1 to 0 is announced by
    // PM_AfterWrite.
    if (NewValue(address, length, data, PM_IMAGE_COMPRESSION_MODE) == 1) Announce(IFC_RW_SEGMENT_OFFSET, 320);
  } else if (Touches(address, length, PM_TRIGGER_MODE_ARRAY, 64)) {
    BeforeTriggerModeWrite(address, length, data);
  } else if (Touches(address, length, PM_TIMER_DELAY, 8)) {
    // Each delay the write touches passes through 0, and that is announced before the new value
    // arrives.
    for (uint32_t reg = PM_TIMER_DELAY; reg < PM_TIMER_DELAY + 8; reg += 4)
      if (Touches(address, length, reg)) WriteField32(reg, 0);
    Announce(CNTTIM_RW_SEGMENT_OFFSET, 336);
  }
  return 0;
}

int PM_AfterWrite(uint32_t address, uint32_t length, const void*) {
  if (Touches(address, length, PM_SERIAL_INTERFACE_MODE)) {
    if (SettingsLoading()) {
      // During loading the remembered value is written back whether 0 or 1, but only after a plain
      // 4-byte write.
      if (length == 4) {
        WriteField32(PM_SERIAL_INTERFACE_ENABLE, g_rememberedSerialEnable);
        Announce(PM_SERIAL_INTERFACE_ENABLE, 4);
      }
    } else if (g_rememberedSerialEnable == 1) {
      WriteField32(PM_SERIAL_INTERFACE_ENABLE, 1);
      Announce(PM_SERIAL_INTERFACE_ENABLE, 4);
    }
  }
  if (SettingsLoading()) return 0;
  if (Touches(address, length, PM_FEATURE_MODE)) {
    // Only the direct step from 2 to 0 restores the compression mode; leaving 2 for another mode
    // keeps it as it is.
    if (ReadField32(PM_FEATURE_MODE) == 0 && ReadField32(PM_PREVIOUS_FEATURE_MODE) == 2) {
      WriteField32(PM_IMAGE_COMPRESSION_MODE, ReadField32(PM_SAVED_COMPRESSION_MODE));
      Announce(IFC_RW_SEGMENT_OFFSET, 320);
    }
  } else if (Touches(address, length, PM_IMAGE_COMPRESSION_MODE)) {
    // The saved mode holds the value from before this write, so the pair of tests detects a change
    // from 1 to 0.
    if (ReadField32(PM_IMAGE_COMPRESSION_MODE) == 0 && ReadField32(PM_SAVED_COMPRESSION_MODE) == 1)
      Announce(IFC_RW_SEGMENT_OFFSET, 320);
  }
  return 0;
}
