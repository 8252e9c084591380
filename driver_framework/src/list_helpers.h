// Small object-model helpers of the device entries: deleting lists and components with library rights.
#pragma once

#include <string>

#include "objmodel/objmodel.h"

namespace zo {

// True for a live component handle or the own handle of a live list; never raises.
bool IsLiveHandle(HOBJ handle) noexcept;
// The list a handle stands for: a list's own handle, or the content list of a list component.
HOBJ ListContent(HOBJ handle);
// Creates a list and appends it to the list a handle stands for; returns the new list component.
HOBJ CreateListIn(HOBJ parent, const std::string& name, int flags);
// Deletes the list behind a list component (or list handle); raises the exception of a failing call.
void DeleteList(HOBJ list);
// The same, for clean-up paths: never raises; false when nothing was deleted.
bool DeleteListQuietly(HOBJ list) noexcept;
// Removes a component from its list when the handle is still valid, then sets it to -1.
void RemoveComponentIfValid(HOBJ& component);

}  // namespace zo
