// The position of a slot class id.
#include "slot_table.h"

int SlotOfClassId(const platform::CLSID& clsid) {
  for (int n = 0; n < kSlotTableSize; ++n)
    if (SlotClassId(n) == clsid) return n;
  return kSlotTableSize;
}
