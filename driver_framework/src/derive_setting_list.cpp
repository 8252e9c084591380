// Deriving a list from a base list and registering it in a parent.
#include "driver_framework/derive_setting_list.h"

#include "list_helpers.h"
#include "support/access_layer.h"

namespace zo {

namespace {

// The object model's own slot codes: 0xFFFE takes the first empty slot, 0xFFFF appends.
int ObjectModelSlot(int index) {
  if (index == kDeriveFirstFreeSlot) return 0xFFFE;
  if (index == kDeriveAppend) return 0xFFFF;
  return index;
}

}  // namespace

HOBJ DeriveSettingList(HOBJ parent, HOBJ base, const std::string& name, int index) {
  const HOBJ parentList = ListContent(parent);
  const HOBJ baseList = ListContent(base);
  HOBJ derived = ComponentRef::kNoObject;
  const int code = zoPropListDerive(&derived, baseList, name.empty() ? nullptr : name.c_str(), 0);
  if (code != 0) ComponentRef(base).raiseException(code);
  return ComponentRef::RegisterClonedList(parentList, derived, ObjectModelSlot(index));
}

}  // namespace zo
