// Small helpers the format-conversion, reinterpreter and channel-split front ends use for their features.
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

namespace fmtfe {

constexpr int kRW = cfReadAccess | cfWriteAccess;
constexpr int kRWF = cfReadAccess | cfWriteAccess | cfFixedSize;
constexpr int kVisibilityExpert = 1;
constexpr int kRepresentationBoolean = 3;

struct DictEntry {
  const char* text;
  int32_t value;
};

// The entry at index of the list that entry belongs to.
inline HOBJ EntryOf(HOBJ entry, int index) {
  return HOBJ((uint32_t(entry) & 0xFFFF0000u) | (uint32_t(index) & 0xFFFFu));
}

// A 32-bit integer property with one value, its dictionary, documentation and start value.
ComponentRef RegisterInt(HOBJ list, int index, const std::string& name, int flags, const std::string& format,
                         std::initializer_list<DictEntry> dictionary, const std::string& doc, int32_t value);
void SetInvisible(HOBJ component, bool invisible);
// The visibility of the list component and of everything below it.
void SetVisibilityTree(HOBJ listComponent, int visibility);
// Registers an "@ii" update method in the driver's "Callbacks" list with object as default parameter.
ComponentRef RegisterHandler(CDriver& driver, const std::string& name, TMethodFunction function, void* object);
// A named list of the default setting (e.g. "ImageDestination"); raises when it is missing.
HOBJ DefaultSettingList(DriverServices& driver, const char* name);
// First entry of the feature list at index of the request's "ImageProcessing" list.
HOBJ FeatureListEntry(const CProcHead& request, int index);
// "%s failed (exception: %s(%d))\n" at error level.
void LogHandlerFailure(DriverServices* driver, const char* function, const Ezo& e);
// The changed component's handle from an "@ii" call, or 0 for a missing one.
int HandleParam(const UParam* params, unsigned int paramCount);

}  // namespace fmtfe
}  // namespace zo
