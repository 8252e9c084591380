// Lookup of a named entry in an object-model list.
#include "list_lookup.h"

#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo {

// Resolves a name in two queries on the list's first child, first whether the entry exists and
// then its handle; a list that raises an exception, a failing query and an absent name all end in
// kNoObject.
HOBJ FindListEntry(HOBJ list, const char* name) {
  HOBJ first = ComponentRef::kNoObject;
  try {
    first = ComponentRef(list).firstChild();
  } catch (const Ezo&) {
    return ComponentRef::kNoObject;
  }
  UParam in{};
  in.type = ptString;
  in.value.pStr = const_cast<char*>(name);
  UParam out{};
  if (zoCompGetParam(first, cpChildExists, &in, 1, &out, 1, 0) != 0 || out.value.intVal == 0)
    return ComponentRef::kNoObject;
  if (zoCompGetParam(first, cpChildByName, &in, 1, &out, 1, 0) != 0) return ComponentRef::kNoObject;
  return out.value.hObj;
}

}  // namespace zo
