// Helpers the front ends share to build and read their feature lists.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "objmodel/objmodel.h"
#include "support/access_layer.h"

namespace zo {

class CDriver;
class CProcHead;
class DriverServices;
class Ezo;

namespace fe {

constexpr int kRW = cfReadAccess | cfWriteAccess;
constexpr int kRWF = cfReadAccess | cfWriteAccess | cfFixedSize;
constexpr int kVisibilityExpert = 1;
constexpr int kVisibilityGuru = 2;
constexpr int kRepresentationBoolean = 3;
constexpr int kRepresentationFileName = 8;

struct DictEntry {
  const char* text;
  int32_t value;
};

// The entry at index of the list that entry belongs to (the list part of the handle kept).
inline HOBJ EntryOf(HOBJ entry, int index) {
  return HOBJ((uint32_t(entry) & 0xFFFF0000u) | (uint32_t(index) & 0xFFFFu));
}
inline int IndexOf(HOBJ entry) { return int(uint32_t(entry) & 0xFFFFu); }

// Creates a sub-list of the front end's feature list at index.
ComponentRef CreateFeatureList(HOBJ parentList, const std::string& name, int index, const std::string& doc);
// A 32-bit integer property with one value, its dictionary, documentation and start value.
ComponentRef RegisterInt(HOBJ list, int index, const std::string& name, int flags,
                         std::initializer_list<DictEntry> dictionary, const std::string& doc, int32_t value);
// The same with a display format for its value texts.
ComponentRef RegisterInt(HOBJ list, int index, const std::string& name, int flags, const std::string& format,
                         std::initializer_list<DictEntry> dictionary, const std::string& doc, int32_t value);
// Writes the minimum and the maximum (value indices -2 and -1).
void SetLimits(ComponentRef& property, int32_t minimum, int32_t maximum);
void SetLimitsF(ComponentRef& property, double minimum, double maximum, double step);
// Sets or clears cfInvisible.
void SetInvisible(HOBJ component, bool invisible);
bool IsInvisible(HOBJ component);
// The visibility of the list component and of everything below it.
void SetVisibilityTree(HOBJ listComponent, int visibility);
// Registers an "@ii" update method in the driver's "Callbacks" list with object as default parameter.
ComponentRef RegisterHandler(CDriver& driver, const std::string& name, TMethodFunction function, void* object);
// Number of values of a property, and writes of the value-count attributes.
int ValueCount(HOBJ property);
void SetIntParam(HOBJ component, int paramId, int32_t value);
// A named list of the default setting (e.g. "ImageDestination"); raises when it is missing.
HOBJ DefaultSettingList(DriverServices& driver, const char* name);
// First entry of the feature list at index of the request's "ImageProcessing" list; raises the
// object-model error when the list is missing.
HOBJ FeatureListEntry(const CProcHead& request, int index);
// "%s failed (exception: %s(%d))\n" at error level.
void LogHandlerFailure(DriverServices* driver, const char* function, const Ezo& e);
// The changed component's handle from an "@ii" call, or 0 for a missing one.
int HandleParam(const UParam* params, unsigned int paramCount);

}  // namespace fe
}  // namespace zo
