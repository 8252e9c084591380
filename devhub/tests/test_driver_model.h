// The few object-model calls the test driver makes, over the object model's C interface only (a
// driver library that links the support library would leave its process-long objects behind at
// every unload).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objmodel/objmodel.h"

namespace test_driver {

// A failing object-model call.
struct Error {
  int code;
};

inline void check(int code) {
  if (code != 0) throw Error{code};
}

inline HOBJ contentList(HOBJ listComponent) {
  UParam out{};
  check(zoCompGetParam(listComponent, cpContentList, nullptr, 0, &out, 1, 0));
  return out.value.hObj;
}

// A new list registered in the list that listComponent refers to.
inline HOBJ createList(HOBJ listComponent, const std::string& name, int flags,
                       int index = OBJMODEL_REGISTER_APPEND) {
  const HOBJ parent = contentList(listComponent);
  HOBJ list = -1;
  check(zoPropListCreate(&list, name.c_str(), 0, flags, 0));
  HOBJ slot = HOBJ(index & 0xFFFF);
  const int code = zoPropListRegisterList(parent, list, &slot, 0);
  if (code != 0) zoPropListDelete(list, 1);
  check(code);
  return slot;
}

inline HOBJ topLevelList(const std::string& name) {
  UParam first{};
  check(zoCompGetParam(0, cpFirstSibling, nullptr, 0, &first, 1, 0));
  return createList(first.value.hObj, name, cfReadAccess | cfWriteAccess, OBJMODEL_REGISTER_FIRST_FREE);
}

// The component named name directly in the list that listComponent refers to, or -1.
inline HOBJ childOf(HOBJ listComponent, const char* name) {
  HOBJ found = -1;
  check(zoPropListFindComp(&found, listComponent, name, 0, 0, 0));
  return found;
}

inline void deleteList(HOBJ listComponent) { check(zoPropListDelete(contentList(listComponent), 1)); }

inline HOBJ registerProperty(HOBJ listComponent, const std::string& name, int type,
                             int index = OBJMODEL_REGISTER_APPEND, unsigned int count = 1,
                             int flags = cfReadAccess) {
  HOBJ slot = HOBJ(index & 0xFFFF);
  check(zoPropListRegisterProp(contentList(listComponent), name.c_str(), type, count, flags, "", &slot, 0));
  return slot;
}

inline HOBJ registerMethod(HOBJ listComponent, const char* nameAndSignature, TMethodFunction function,
                           const UParam* defaults, unsigned int defaultCount) {
  HOBJ slot = OBJMODEL_REGISTER_APPEND;
  check(zoPropListRegisterMethod(contentList(listComponent), nameAndSignature, function, defaults,
                                 defaultCount, cfReadAccess, &slot, 0));
  return slot;
}

inline void writeValue(HOBJ property, int type, UValue value) {
  ValBuffer buffer{type, 1, &value};
  check(zoPropSetVal(property, &buffer, 0, smPlain, nullptr, 0, 1));
}

// All values of an array property at once.
inline HOBJ writeValues(HOBJ property, int type, std::vector<UValue> values) {
  ValBuffer buffer{type, uint32_t(values.size()), values.data()};
  check(zoPropSetVal(property, &buffer, 0, smPlain, nullptr, 0, 1));
  return property;
}

inline HOBJ writeI64(HOBJ property, int64_t value) {
  UValue v{};
  v.int64Val = value;
  writeValue(property, vtInt64, v);
  return property;
}

inline HOBJ writeF(HOBJ property, double value) {
  UValue v{};
  v.doubleVal = value;
  writeValue(property, vtDouble, v);
  return property;
}

inline HOBJ writeI(HOBJ property, int32_t value) {
  UValue v{};
  v.intVal = value;
  writeValue(property, vtInt, v);
  return property;
}

inline HOBJ writeS(HOBJ property, const std::string& value) {
  UValue v{};
  v.pStr = const_cast<char*>(value.c_str());
  writeValue(property, vtString, v);
  return property;
}

inline void writePointer(HOBJ property, void* pointer) {
  UValue v{};
  v.pVal = pointer;
  writeValue(property, vtPtr, v);
}

inline int32_t readI(HOBJ property) {
  UValue v{};
  ValBuffer buffer{vtInt, 1, &v};
  check(zoPropGetVal(property, &buffer, 0, 0));
  return v.intVal;
}

inline std::string name(HOBJ component) {
  zoLockCompAccess(0);  // the text lives in the object model's memory
  UParam out{};
  const int code = zoCompGetParam(component, cpName, nullptr, 0, &out, 1, 0);
  const std::string text = code == 0 && out.value.pStr ? out.value.pStr : "";
  zoUnlockCompAccess();
  check(code);
  return text;
}

}  // namespace test_driver
