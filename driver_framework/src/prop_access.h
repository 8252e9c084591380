// Small object-model helpers of the request lists: pointer values, positions in a list, value counts.
#pragma once

#include <cstdint>
#include <string>

#include "objmodel/objmodel.h"

namespace zo::detail {

// Handle of position index in the list a list component refers to; -1 when that slot holds nothing.
HOBJ EntryAt(HOBJ listComponent, unsigned int index);
// Number of live components in the list a list component refers to.
unsigned int ElementCount(HOBJ listComponent);
// The first live component of the list a list component refers to; -1 when the list is empty.
HOBJ FirstChildOrNone(HOBJ listComponent);

void WritePointer(HOBJ property, const void* value, int index = 0);
void* ReadPointer(HOBJ property, int index = 0);
// Resizes a property's value array with library rights.
void SetValueCount(HOBJ property, unsigned int count);
unsigned int GetValueCount(HOBJ property);
int GetFlags(HOBJ component);
// True when the handle names a live component; never raises.
bool IsLive(HOBJ handle);
// Adds a dictionary entry; the value fills the whole slot of an int64 property.
void AddTranslationEntry(HOBJ property, const char* text, int64_t value);
// Writes an integer into an int32 or int64 property.
void WriteInteger(HOBJ property, int64_t value);
// Registers property in the list and gives it its documentation and default (value index 0).
HOBJ RegisterInt(HOBJ list, const char* name, int flags, int32_t value, const char* doc, int index,
                 const char* format = "");
HOBJ RegisterInt64(HOBJ list, const char* name, int flags, int64_t value, const char* doc, int index);
HOBJ RegisterDouble(HOBJ list, const char* name, int flags, double value, const char* doc, int index);
HOBJ RegisterPointer(HOBJ list, const char* name, int flags, const char* doc, int index);
HOBJ RegisterString(HOBJ list, const char* name, int flags, const std::string& value, const char* doc, int index);

}  // namespace zo::detail
