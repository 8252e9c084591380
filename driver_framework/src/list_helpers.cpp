// Small object-model helpers of the device entries.
#include "list_helpers.h"

#include "support/access_layer.h"

namespace zo {

namespace {

// Wraps the object model's calls for checking handles and for creating and deleting lists. Handles
// whose low 16 bits are 0xFFFF stand for a list itself, others for a component. Most failures are
// raised through ComponentRef, while the noexcept helpers answer false.
constexpr int kLibraryRights = 1;

bool isValidHandle(HOBJ handle) {
  if (handle == ComponentRef::kNoObject) return false;
  UParam out{};
  return zoCompGetParam(handle, cpHandleValid, nullptr, 0, &out, 1, 0) == 0 && out.value.intVal != 0;
}

}  // namespace

bool IsLiveHandle(HOBJ handle) noexcept {
  // kNoObject also ends in 0xFFFF, so it must be ruled out before the low half can mark a list's
  // own handle.
  if (handle != ComponentRef::kNoObject && (uint32_t(handle) & 0xFFFFu) == 0xFFFFu) {
    return zoIsPropListValid(handle, 0) == 1;
  }
  return isValidHandle(handle);
}

HOBJ ListContent(HOBJ handle) {
  if ((uint32_t(handle) & 0xFFFFu) == 0xFFFFu && handle != ComponentRef::kNoObject) return handle;
  return ComponentRef(handle).contentList();
}

HOBJ CreateListIn(HOBJ parent, const std::string& name, int flags) {
  const HOBJ content = ListContent(parent);
  HOBJ list = ComponentRef::kNoObject;
  const int code = zoPropListCreate(&list, name.c_str(), 0, flags, 0);
  // Raised on the parent's content list, as no new list exists to report on.
  if (code != 0) ComponentRef(content).raiseException(code);
  return ComponentRef::RegisterClonedList(content, list, ComponentRef::kAppend);
}

void DeleteList(HOBJ list) {
  const ComponentRef component(list);
  const int code = zoPropListDelete(component.contentList(), kLibraryRights);
  if (code != 0) component.raiseException(code);
}

bool DeleteListQuietly(HOBJ list) noexcept {
  // Clean-up may meet a handle that is already gone; that counts as nothing deleted.
  if (!isValidHandle(list)) return false;
  UParam out{};
  if (zoCompGetParam(list, cpContentList, nullptr, 0, &out, 1, 0) != 0) return false;
  return zoPropListDelete(out.value.hObj, kLibraryRights) == 0;
}

void RemoveComponentIfValid(HOBJ& component) {
  if (!isValidHandle(component)) {
    component = ComponentRef::kNoObject;
    return;
  }
  const int code = zoPropListRemoveComp(component, kLibraryRights);
  if (code != 0) ComponentRef(component).raiseException(code);
  // Reset only after the removal has succeeded; an exception leaves the caller's handle as it was.
  component = ComponentRef::kNoObject;
}

}  // namespace zo
