// OBJ_ exports that read the translation dictionaries of properties: single entries and whole tables.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "devhub/obj.h"
#include "devhub_state.h"
#include "export_guard.h"
#include "obj_access.h"
#include "support/access_layer.h"

namespace zo::devhub {

namespace {

int tooSmall() { return Refuse(PROPHANDLING_INPUT_BUFFER_TOO_SMALL, "Input buffer too small"); }

// An entry value of the property's own type, converted to the caller's type.
template <typename T>
T entryValue(const UValue& value, int valueType) {
  if (valueType == vtDouble) return static_cast<T>(value.doubleVal);
  if (valueType == vtInt64) return static_cast<T>(value.int64Val);
  return static_cast<T>(value.intVal);
}

int valueTypeOfParam(int paramType) {
  if (paramType == ptDouble) return vtDouble;
  if (paramType == ptInt64) return vtInt64;
  return vtInt;
}

// Copies text when it is shorter than size; otherwise nothing is copied and -2031 is the answer.
int copyEntryText(const char* text, char* buf, size_t size) {
  if (!buf) return 0;
  if (std::strlen(text) >= size) return tooSmall();
  std::memcpy(buf, text, std::strlen(text) + 1);
  return 0;
}

template <typename T>
int readEntry(HOBJ hObj, char* pText, size_t bufSize, T* pValue, int index) {
  LockedCompAccess lock;
  const UParam in = IntParam(index);
  UParam out[2] = {};
  const int code = zoCompGetParam(hObj, cpDictEntry, &in, 1, out, 2, 0);
  if (code != 0) return code;
  const int result = out[0].value.pStr ? copyEntryText(out[0].value.pStr, pText, bufSize) : 0;
  if (pValue) *pValue = entryValue<T>(out[1].value, valueTypeOfParam(out[1].type));
  return result;
}

// The value type of the property's entries; a type without numeric entries is refused by the object
// model's own entry query, which names the reason.
int numericEntryType(HOBJ hObj, int* pValueType) {
  UParam out{};
  int code = QueryParam(hObj, cpType, out);
  if (code != 0) return code;
  *pValueType = out.value.intVal & 0xFFFF;
  if (*pValueType == vtInt || *pValueType == vtDouble || *pValueType == vtInt64) return 0;
  const UParam in = IntParam(0);
  UParam entry[2] = {};
  code = zoCompGetParam(hObj, cpDictEntry, &in, 1, entry, 2, 0);
  return code != 0 ? code : Refuse(PROPHANDLING_INVALID_PROP_VALUE_TYPE, "Dictionary values are not numbers");
}

// Asked for entries of a property without a dictionary, the object model writes nothing; its entry
// query names the fault.
int missingDictionary(HOBJ hObj) {
  const UParam in = IntParam(0);
  UParam entry[2] = {};
  const int code = zoCompGetParam(hObj, cpDictEntry, &in, 1, entry, 2, 0);
  return code != 0 ? code : Refuse(PROPHANDLING_PROP_TRANSLATION_TABLE_NOT_DEFINED, "No dictionary entries");
}

template <typename T>
int copyEntries(const std::vector<UValue>& texts, const std::vector<UValue>& values, int valueType,
                char** pTexts, size_t maxStringSize, T* pValues) {
  int result = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (pTexts && pTexts[i] && copyEntryText(texts[i].pStr, pTexts[i], maxStringSize) != 0) {
      result = PROPHANDLING_INPUT_BUFFER_TOO_SMALL;
    }
    if (pValues) pValues[i] = entryValue<T>(values[i], valueType);
  }
  return result;
}

template <typename T>
int readEntries(HOBJ hObj, char** pTexts, size_t maxStringSize, T* pValues, size_t entryCount) {
  if (entryCount > UINT32_MAX) return Refuse(PROPHANDLING_SIZE_MISMATCH, "'entryCount' is larger than any dictionary");
  const auto count = static_cast<uint32_t>(entryCount);
  // The count is held against the dictionary before buffers are made for it (a wrong count used to
  // allocate that many slots first): the refusals are the object model's own.
  UParam size{};
  if (QueryParam(hObj, cpDictSize, size) == 0 && count != size.value.uintVal) {
    if (size.value.uintVal == 0) return missingDictionary(hObj);
    char text[160];
    std::snprintf(text, sizeof text, "Size mismatch! string rep size: %d, val rep size: %d, dictionary size: %d",
                  int(count), int(count), int(size.value.uintVal));
    return Refuse(PROPHANDLING_SIZE_MISMATCH, text);
  }
  std::vector<UValue> texts(count);
  std::vector<UValue> values(count);
  ValBuffer textBuffer{vtString, count, texts.data()};
  ValBuffer valueBuffer{vtInt, count, values.data()};
  LockedCompAccess lock;
  int valueType = vtInt;
  int code = numericEntryType(hObj, &valueType);
  if (code != 0) return code;
  valueBuffer.type = valueType;
  code = zoPropGetTranslationTable(hObj, &textBuffer, &valueBuffer, 0);
  if (code != 0) return code;
  if (count > 0 && !texts[0].pStr) return missingDictionary(hObj);
  return copyEntries(texts, values, valueType, pTexts, maxStringSize, pValues);
}

}  // namespace

}  // namespace zo::devhub

using namespace zo::devhub;

#define ZO_DICTIONARY_EXPORTS(entryFunction, entriesFunction, type)                                                 \
  extern "C" DEVHUB_API int entryFunction(HOBJ hObj, char* pTranslationString, size_t bufSize, type* pValue,        \
                                          int index) {                                                              \
    const ExportCall call(#entryFunction);                                                                          \
    return RunGuarded(#entryFunction, [&] { return readEntry(hObj, pTranslationString, bufSize, pValue, index); }); \
  }                                                                                                                 \
  extern "C" DEVHUB_API int entriesFunction(HOBJ hObj, char** pTranslationStrings, size_t maxStringSize,            \
                                            type* pValues, size_t entryCount) {                                     \
    const ExportCall call(#entriesFunction);                                                                        \
    return RunGuarded(#entriesFunction,                                                                             \
                      [&] { return readEntries(hObj, pTranslationStrings, maxStringSize, pValues, entryCount); });  \
  }

ZO_DICTIONARY_EXPORTS(OBJ_GetIDictEntry, OBJ_GetIDictEntries, int)
ZO_DICTIONARY_EXPORTS(OBJ_GetI64DictEntry, OBJ_GetI64DictEntries, int64_t)
ZO_DICTIONARY_EXPORTS(OBJ_GetFDictEntry, OBJ_GetFDictEntries, double)
#undef ZO_DICTIONARY_EXPORTS
