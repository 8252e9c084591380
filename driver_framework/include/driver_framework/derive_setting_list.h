// Deriving a list (a setting, a request control) from a base list and registering it in a parent.
#pragma once

#include <string>

#include "objmodel/objmodel.h"

namespace zo {

// Registration positions of DeriveSettingList; any other index takes exactly that slot.
constexpr int kDeriveFirstFreeSlot = 0xFFFF;
constexpr int kDeriveAppend = 0xFFFE;

// Derives a list from base's content under name (base's name when name is empty) and registers it in
// parent's content at index. parent and base are list components or lists' own handles. Returns the
// new list component; raises the object-model exception of a failing call and leaves nothing behind.
HOBJ DeriveSettingList(HOBJ parent, HOBJ base, const std::string& name, int index);

}  // namespace zo
