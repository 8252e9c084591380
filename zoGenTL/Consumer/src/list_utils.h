// Small object-model lookups shared by the enumerator and the device entry; none raises.
#pragma once

#include <string>

#include "objmodel/objmodel.h"
#include "support/access_layer.h"

namespace zo {

// The live component in slot index of list, or -1.
inline HOBJ SlotOf(HOBJ list, unsigned index) noexcept {
  try {
    if (list == ComponentRef::kNoObject || !ComponentRef(list).isValid()) return ComponentRef::kNoObject;
    return ComponentRef(ComponentRef(list).contentList()).listEntry(index);
  } catch (...) {
    return ComponentRef::kNoObject;
  }
}

inline unsigned ValueCount(HOBJ property) noexcept {
  UParam out{};
  return zoCompGetParam(property, cpValCount, nullptr, 0, &out, 1, 0) == 0 ? unsigned(out.value.intVal) : 0u;
}

inline int32_t ChangedCounter(HOBJ component) {
  UParam out{};
  const int code = zoCompGetParam(component, cpChangedCounter, nullptr, 0, &out, 1, 0);
  if (code != 0) ComponentRef(component).raiseException(code);
  return out.value.intVal;
}

}  // namespace zo
