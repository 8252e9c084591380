// Fuzz target: a setting text from process memory restored into a list and imported as a new list.
#include "fuzz_target.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "objmodel/objmodel.h"

namespace {

// Common to both updates and the import; each call ORs its own extra flags on top.
constexpr int kFlags = sfRAM | sfTranslationDict | sfConstants | sfDocStrings | sfDisplayNames;

HLIST buildTarget() {
  HLIST list = INVALID_ID;
  zoPropListCreate(&list, "Camera", 0, cfReadAccess | cfWriteAccess, 0);
  HOBJ handle = OBJMODEL_REGISTER_APPEND;
  zoPropListRegisterProp(list, "Gain", vtInt, 1, 3, "%d", &handle, 0);
  UValue max{};
  max.intVal = 100;
  ValBuffer buffer{vtInt, 1, &max};
  // Puts 100 on Gain through the handle its registration wrote over OBJMODEL_REGISTER_APPEND, so
  // this call has to come before the handle is reset for Mode.
  zoPropSetVal(handle, &buffer, -1, 1, nullptr, 0, 1);
  handle = OBJMODEL_REGISTER_APPEND;
  zoPropListRegisterProp(list, "Mode", vtString, 2, 3, "%s", &handle, 0);
  handle = OBJMODEL_REGISTER_APPEND;
  // Read access only, so the two updates meet a read-only property, first without and then with
  // sfIncludeReadOnly.
  zoPropListRegisterProp(list, "Serial", vtString, 1, cfReadAccess, "%s", &handle, 0);
  HLIST format = INVALID_ID;
  zoPropListCreate(&format, "Format", 0, 3, 0);
  handle = OBJMODEL_REGISTER_APPEND;
  zoPropListRegisterList(list, format, &handle, 0);
  handle = OBJMODEL_REGISTER_APPEND;
  zoPropListRegisterProp(format, "Width", vtInt64, 1, 3, "%lld", &handle, 0);
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once per process: the export creates the setting "fuzz", which each input then
  // overwrites.
  static const bool once = [] {
    HLIST seed = buildTarget();
    zoPropListExport(seed, "fuzz", sfRAM, 0, 0);
    zoPropListDelete(seed, 1);
    return true;
  }();
  (void)once;
  // Passed on through c_str(), so the text ends at the first zero byte: the input a, 0, b is read
  // as "a".
  const std::string text(reinterpret_cast<const char*>(data), size);
  // A failed write would leave an earlier text in place, and the input would go untested.
  if (zoWriteSettingToRAM("fuzz", text.c_str(), 0, 0, 0) != 0) __builtin_trap();

  HLIST target = buildTarget();
  // Results are ignored because refusing a malformed text is a valid outcome. The second update
  // works on the list as the first left it.
  zoPropListUpdate(target, "fuzz", kFlags, 0, 0);
  zoPropListUpdate(target, "fuzz", kFlags | sfCreateMissing | sfDerivedLists | sfIncludeReadOnly, 0, 0);
  zoPropListDelete(target, 1);

  HLIST imported = INVALID_ID;
  if (zoPropListImport(&imported, "fuzz", kFlags | sfDerivedLists, 0, 0) == 0) {
    zoPropListExport(imported, "fuzzOut", sfRAM | sfConstants | sfTranslationDict, 0, 0);
    zoPropListDelete(imported, 1);
  }
  return 0;
}
