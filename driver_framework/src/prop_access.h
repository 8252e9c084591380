// Small object-model helpers of the request lists: pointer values, positions in a list, value counts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "objmodel/objmodel.h"
#include "objmodel/value_batch.h"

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

// Single values collected for one call of the object model (objmodelSetValues, library rights):
// readers see all of them or none, and a run within one list holds only that list's lock. Values
// beyond the capacity go out in a call of their own. Bound to one thread.
class ValueWrites {
 public:
  void AddI(HOBJ property, int32_t value, int index = 0);
  void AddI64(HOBJ property, int64_t value, int index = 0);
  void AddF(HOBJ property, double value, int index = 0);
  void AddP(HOBJ property, const void* value, int index = 0);
  // Writes what was added and empties the run; raises the exception of the first failing write,
  // named after its component (the writes before it have been made).
  void Write();

 private:
  ObjmodelValueWrite& Next(HOBJ property, int32_t type, int index);
  static constexpr unsigned int kCapacity = 24;
  std::array<ObjmodelValueWrite, kCapacity> m_writes{};
  unsigned int m_count = 0;
};

}  // namespace zo::detail
