// The device slots of the capture filter: 64 class ids with class objects and 7 more that are only
// ever unregistered.
#pragma once

#include "platform/com.h"

inline constexpr int kSlotCount = 64;
inline constexpr int kSlotTableSize = 71;

// The class id at position n (0 to 70); GUID_NULL outside the table.
platform::CLSID SlotClassId(int n);
// The position of a class id in the table; kSlotTableSize when it is not there.
int SlotOfClassId(const platform::CLSID& clsid);
