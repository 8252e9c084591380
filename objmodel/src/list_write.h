// Property value writes that need no more than their list's lock.
#pragma once

#include "objmodel/objmodel.h"

namespace zo {

class CProperty;

// The property of handle when a value write to it changes nothing but the property itself and the
// change counters above it: its list holds it itself (no copy on write) and has no derived lists,
// the write is allowed with rights, and neither the property nor any list above it runs outside
// code on the change. Null otherwise, also for every handle that is not such a property: the
// caller then writes under the exclusive lock, which reports each error as it always has.
// Called under the list's lock.
CProperty* propertyWritableUnderListLock(HOBJ handle, int rights);

}  // namespace zo
