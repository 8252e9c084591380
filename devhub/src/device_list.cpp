// The device list exports and the per-library "Devices" sub-lists.
#include "device_list.h"

#include <cstdio>
#include <string>

#include "component_search.h"
#include "deferred_devices.h"
#include "devhub/devhub.h"
#include "devhub_state.h"
#include "device_guard.h"
#include "device_map.h"
#include "driver_lib_access.h"
#include "export_guard.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"

namespace zo::devhub {

namespace {

// The same name is used to create a sub-list, to spot a library's own component and to confirm a
// list before deletion, so the three uses must stay in step.
constexpr const char kSubListName[] = "Devices";
constexpr const char kSubListDoc[] =
    "This list contains a list of all devices that have been detected by this driver library";
constexpr const char kDeviceDoc[] =
    "A property containing the serial number of a device that has been detected by this driver library";

// Deletes the sub-lists built by the previous rebuild; lists of that name that a library made
// itself are not ours and stay.
void deleteOwnSubLists() {
  DevhubState& state = State();
  for (auto& [library, list] : state.driverDeviceLists) {
    // The stored handle must still be valid and still carry the sub-list name, so a handle that
    // now refers to something else is not deleted.
    if (isValidHandle(list) && ComponentRef(list).name() == kSubListName) ComponentRef(list).deleteList();
  }
  // Clearing also drops the -1 marks, so a library refused during the last rebuild is examined
  // again in this one.
  state.driverDeviceLists.clear();
}

// The library's sub-list, created on first use; -1 when the library has no list in "Drivers" or
// holds a "Devices" component of its own.
HOBJ subListOf(const std::string& library) {
  DevhubState& state = State();
  const auto known = state.driverDeviceLists.find(library);
  // A stored -1 is returned as well, so a refused library logs its error once per rebuild and not
  // once per device.
  if (known != state.driverDeviceLists.end()) return known->second;
  const HOBJ first = ComponentRef(state.hDriverList).firstChild();
  const HOBJ libraryList = first == -1 ? -1 : childByName(first, library);
  // Nothing is stored on this path, so the next entry of the same library looks again. All bits of
  // ctList must be set; a partial overlap does not count as a list.
  if (libraryList == -1 || (componentType(libraryList) & ctList) != ctList) return -1;
  ComponentRef libraryRef(libraryList);
  const HOBJ firstOfLibrary = libraryRef.firstChild();
  // A list left over from an earlier rebuild would be taken for the library's own here, which is
  // why deleteOwnSubLists must run before any entry is published again.
  if (firstOfLibrary != -1 && childByName(firstOfLibrary, kSubListName) != -1) {
    Log().writeError("%s: %s already holds a '%s' component of its own; its device list is not published.\n",
                     "updateDriverDeviceLists", library.c_str(), kSubListName);
    state.driverDeviceLists.emplace(library, -1);
    return -1;
  }
  ComponentRef list = libraryRef.createList(kSubListName, 0, cfReadAccess, OBJMODEL_REGISTER_FIRST_FREE);
  list.setDocString(kSubListDoc);
  state.driverDeviceLists.emplace(library, list.handle());
  return list.handle();
}

}  // namespace

// Nothing here detects an entry that is already published: a second call for the same device adds
// its serial again under the next number.
void publishDeviceEntry(HOBJ hDev) {
  const HOBJ hEntry = ComponentRef(hDev).firstChild();
  const HOBJ libraryProperty = hEntry == -1 ? -1 : childByName(hEntry, "DriverLib");
  const HOBJ serialProperty = hEntry == -1 ? -1 : childByName(hEntry, "Serial");
  if (libraryProperty == -1 || serialProperty == -1) return;
  const HOBJ list = subListOf(ComponentRef(libraryProperty).readS());
  if (list == -1) return;
  ComponentRef listRef(list);
  char name[32];
  // The current size serves as the next index: an empty list gives Device0, and a list holding
  // Device0 and Device1 gives Device2. This works because entries are only appended and the list
  // is otherwise deleted as a whole.
  std::snprintf(name, sizeof name, "Device%u", listRef.listSize());
  listRef.registerProperty(name, vtString, cfReadAccess, 1, "")
      .writeS(ComponentRef(serialProperty).readS())
      .setDocString(kDeviceDoc);
}

void updateDriverDeviceLists() {
  DevhubState& state = State();
  if (!isValidHandle(state.hDeviceList) || !isValidHandle(state.hDriverList)) return;
  deleteOwnSubLists();
  const HOBJ first = ComponentRef(state.hDeviceList).firstChild();
  for (HOBJ hDev = first; hDev != -1 && isValidHandle(hDev); hDev = nextSibling(hDev)) publishDeviceEntry(hDev);
}

}  // namespace zo::devhub

using namespace zo::devhub;

extern "C" DEVHUB_API int DMR_UpdateDeviceList(int reserved, int reserved2) {
  const ExportCall call(__func__);
  if (reserved != 0) return InvalidInputParameter("'reserved' must be 0");
  if (reserved2 != 0) return InvalidInputParameter("'reserved2' must be 0");
  DevhubState& state = State();
  // Held for writing because the rebuild empties and refills driverDeviceLists, which has no lock
  // of its own here.
  zo::WriteLock lock(state.managerLock);
  if (!isValidHandle(state.hDeviceList)) return NotInitialised();
  return RunInternal(__func__, __LINE__, "An internal exception was raised: %s(%d)", [&] {
    for (auto& [name, library] : state.driverMap) {
      UParam out{};
      // A library that answers with an error is passed over for both the enumeration and the
      // deferred refresh; the loop goes on with the others.
      if (library->DriverGetParam(-1, 0, nullptr, 0, &out, 1) != 0) continue;
      library->DriverEnum(state.hDeviceList);
      refreshDeferredDevices(name, library);
    }
    // Runs once after the loop, so the sub-lists reflect the device list as all libraries have
    // left it.
    updateDriverDeviceLists();
    return int(DMR_NO_ERROR);
  });
}

extern "C" DEVHUB_API int DMR_GetDeviceCount(unsigned int* pDevCnt) {
  const ExportCall call(__func__);
  if (!pDevCnt) return InvalidNullParameter("pDevCnt");
  DevhubState& state = State();
  zo::ReadLock lock(state.managerLock);
  *pDevCnt = 0;
  // The count has already been set to 0, so a caller that ignores this error does not read an old
  // value.
  if (!isValidHandle(state.hDeviceList)) return NotInitialised();
  return RunInternal(__func__, __LINE__, "Internal error: %s(%d)", [&] {
    // Holding managerLock for reading is enough, because additions to deviceMap are guarded by
    // deviceMapLock.
    updateDetectedDevicesMap();
    *pDevCnt = listedDeviceCount();
    return int(DMR_NO_ERROR);
  });
}
