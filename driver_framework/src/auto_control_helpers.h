// Handle arithmetic and constant queries shared by the camera auto control and the HDR features.
#pragma once

#include <cstdint>

#include "objmodel/objmodel.h"

namespace zo::autoctl {

// Whether the handle names a live component; never raises.
inline bool IsLive(HOBJ handle) {
  if (handle == INVALID_ID) return false;
  UParam out{};
  return zoCompGetParam(handle, cpHandleValid, nullptr, 0, &out, 1, 0) == 0 && out.value.intVal != 0;
}

// The entry index of the list that holds anyInList (or that anyInList is); -1 when not live.
inline HOBJ EntryInList(HOBJ anyInList, uint16_t index) {
  if (anyInList == INVALID_ID) return INVALID_ID;
  const HOBJ entry = HOBJ((uint32_t(anyInList) & 0xFFFF0000u) | index);
  return IsLive(entry) ? entry : INVALID_ID;
}

}  // namespace zo::autoctl
