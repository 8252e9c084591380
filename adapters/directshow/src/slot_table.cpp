// The slot class-id table. Slot 0's id is fixed; the others follow it in the first field, so every
// build has the same ids.
#include "slot_table.h"

platform::CLSID SlotClassId(int n) {
  if (n < 0 || n >= kSlotTableSize) return platform::GUID_NULL;
  platform::CLSID id{0x3923A640, 0xBBFD, 0x4DDC, {0x9F, 0xE0, 0xD4, 0xC6, 0xE0, 0xBC, 0x53, 0xCA}};
  id.Data1 += uint32_t(n);
  return id;
}

int SlotOfClassId(const platform::CLSID& clsid) {
  for (int n = 0; n < kSlotTableSize; ++n)
    if (SlotClassId(n) == clsid) return n;
  return kSlotTableSize;
}
