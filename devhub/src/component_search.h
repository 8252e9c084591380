// Object-model look-ups the device functions share: validity, children by name, searches and paths.
#pragma once

#include <string>

#include "devhub/dmr_types.h"

namespace zo::devhub {

// False for 0, -1 and every handle the object model rejects; never raises.
bool isValidHandle(HOBJ handle);
// The handle with list's id and index's low 16 bits.
HOBJ handleInList(HOBJ list, unsigned int index);
// The next live sibling, -1 after the last one. Raises for an invalid handle.
HOBJ nextSibling(HOBJ component);
// The component named name in the list that holds sibling, -1 when there is none. Raises for an
// invalid handle.
HOBJ childByName(HOBJ sibling, const std::string& name);
// Searches name in the list listComponent (a list's handle in its parent) and its sub-lists down to
// depth levels (-1: any depth); -1 when absent. Raises when listComponent is no list.
HOBJ findComponent(HOBJ listComponent, const std::string& name, int depth);
// The component at path ("A/B") below listComponent, -1 when some part is absent.
HOBJ handleByPath(HOBJ listComponent, const std::string& path);
// The component at path below an open driver's root list. Drivers built on the framework keep their
// lists in the root's first list ("DriverData"), so the path is tried there when the root lacks it.
HOBJ driverHandleByPath(HOBJ hDrv, const std::string& path);
// The component's type (ctList, ctMeth, ctPropInt ...). Raises for an invalid handle.
int componentType(HOBJ component);
// A valid method handle; never raises.
bool isMethod(HOBJ handle);

}  // namespace zo::devhub
