// zo::CDriver::RefreshSettingLists: derived settings take the list attributes of their bases again.
//
// A derived list copies its base's slot flags (invisible, displayed as list or enumeration, not
// implemented) when it is derived and keeps them from then on, so a base that changes them later
// leaves its derived settings behind until this refresh.
#include <algorithm>
#include <cstdint>

#include "driver_framework/driver.h"
#include "support/access_layer.h"

namespace zo {

namespace {

constexpr int kSlotFlags[] = {cfInvisible, cfShouldBeDisplayedAsList, cfNotImplemented,
                              cfShouldBeDisplayedAsEnumeration};

int32_t Query(HOBJ handle, int paramId) {
  UParam out{};
  const int code = zoCompGetParam(handle, paramId, nullptr, 0, &out, 1, 1);
  if (code != 0) ComponentRef(handle).raiseException(code);
  return out.value.intVal;
}

bool IsLive(HOBJ handle) {
  UParam out{};
  return handle != ComponentRef::kNoObject && zoCompGetParam(handle, cpHandleValid, nullptr, 0, &out, 1, 1) == 0 &&
         out.value.intVal != 0;
}

HOBJ SlotOf(HOBJ contentList, unsigned int index) {
  return HOBJ((uint32_t(contentList) & 0xFFFF0000u) | index);
}

// Slot flags of every slot of derivedList from the same slot of baseList. The flags read from
// the base include invisibility inherited from its owners; below an invisible base list the
// invisible bit of a slot cannot be told apart, so it stays as it is.
void TakeSlotFlags(HOBJ baseList, HOBJ derivedList) {
  const bool withInvisible = (Query(baseList, cpFlags) & cfInvisible) == 0;
  const HOBJ from = ComponentRef(baseList).contentList(), to = ComponentRef(derivedList).contentList();
  const unsigned int count = std::min(ComponentRef(baseList).listSize(), ComponentRef(derivedList).listSize());
  for (unsigned int i = 0; i < count; ++i) {
    const HOBJ source = SlotOf(from, i), target = SlotOf(to, i);
    if (!IsLive(source) || !IsLive(target)) continue;
    const int wanted = Query(source, cpFlags);
    // Setting a flag to the value it has already is no change and fires nothing.
    for (const int bit : kSlotFlags)
      if (bit != cfInvisible || withInvisible) ComponentRef(target).setFlag((wanted & bit) != 0, bit);
    // Below a list without values of its own there are none either.
    if (Query(target, cpType) == ctList && Query(source, cpType) == ctList) TakeSlotFlags(source, target);
  }
}

// True when a property in the list or below it holds a value of the list's own rather than the
// base's value.
bool HoldsOwnValues(HOBJ list) {
  const HOBJ content = ComponentRef(list).contentList();
  const unsigned int count = ComponentRef(list).listSize();
  for (unsigned int i = 0; i < count; ++i) {
    const HOBJ entry = SlotOf(content, i);
    if (!IsLive(entry)) continue;
    const int type = Query(entry, cpType);
    if ((type & ctProp) && Query(entry, cpIsDefault) == 0) return true;
    if (type == ctList && HoldsOwnValues(entry)) return true;
  }
  return false;
}

// A list with values of its own keeps its flags: its callbacks set them from those values.
void TakeListFlags(HOBJ baseList, HOBJ derivedList) {
  if (!HoldsOwnValues(derivedList)) TakeSlotFlags(baseList, derivedList);
}

// Each feature list of each setting derived from base, then the settings derived from those.
void RefreshDerivedSettings(HOBJ base) {
  for (HOBJ setting = Query(base, cpFirstDerivedList); IsLive(setting);
       setting = Query(setting, cpNextDerivedList)) {
    const HOBJ from = ComponentRef(base).contentList(), to = ComponentRef(setting).contentList();
    const unsigned int count = std::min(ComponentRef(base).listSize(), ComponentRef(setting).listSize());
    for (unsigned int i = 0; i < count; ++i) {
      const HOBJ source = SlotOf(from, i), target = SlotOf(to, i);
      if (IsLive(source) && IsLive(target) && Query(target, cpType) == ctList && Query(source, cpType) == ctList)
        TakeListFlags(source, target);
    }
    RefreshDerivedSettings(setting);
  }
}

}  // namespace

void CDriver::RefreshSettingLists() {
  LockedCompAccess lock;
  if (IsLive(m_hBaseSetting)) RefreshDerivedSettings(m_hBaseSetting);
}

}  // namespace zo
