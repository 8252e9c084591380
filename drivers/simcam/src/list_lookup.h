// Lookup of a named entry in an object-model list.
#pragma once

#include "objmodel/objmodel.h"

namespace zo {

// The entry called name in the content of the list component list; -1 when there is none.
HOBJ FindListEntry(HOBJ list, const char* name);

}  // namespace zo
