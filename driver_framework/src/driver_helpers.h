// Small object-model helpers of the driver object's own sources.
#pragma once

#include "objmodel/objmodel.h"
#include "prop_access.h"

namespace zo::detail {

// The component at position index of the list that holds handle; -1 when that slot holds nothing.
inline HOBJ SiblingAt(HOBJ handle, unsigned int index) {
  const HOBJ h = HOBJ((uint32_t(handle) & 0xFFFF0000u) | (index & 0xFFFFu));
  return IsLive(h) ? h : -1;
}

}  // namespace zo::detail
