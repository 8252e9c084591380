// The device slots of the capture filter: 64 class ids with class objects and 7 more that are only
// ever unregistered (capfilter/capfilter.h).
#pragma once

#include "capfilter/capfilter.h"
#include "platform/com.h"

inline constexpr int kSlotCount = capfilter::kSlotCount;
inline constexpr int kSlotTableSize = capfilter::kSlotTableSize;

// The class id at position n (0 to 70); GUID_NULL outside the table.
inline platform::CLSID SlotClassId(int n) { return capfilter::SlotClassId(n); }
// The position of a class id in the table; kSlotTableSize when it is not there.
int SlotOfClassId(const platform::CLSID& clsid);
