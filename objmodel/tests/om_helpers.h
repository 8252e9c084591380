// Small helpers over the bound exports for the object-model tests.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "objmodel_binding.h"

namespace omtest {

// These inline wrappers turn the bound exports into one-line calls that take and return plain C++
// values. Building helpers pass OBJMODEL_REGISTER_APPEND in and hand back the handle the library
// writes over it. Value helpers wrap one UValue in a ValBuffer whose type tag must match the union
// member they fill or read. Setters return the library's result code, while the numeric getters
// drop it and start from a zeroed cell.
inline UParam param(int type, int32_t v) {
  UParam p{};
  p.type = type;
  p.value.intVal = v;
  return p;
}
inline UParam textParam(const char* text) {
  UParam p{};
  p.type = ptString;
  p.value.pStr = const_cast<char*>(text);
  return p;
}

// h starts as INVALID_ID, so a creation that writes no handle returns that marker rather than an
// indeterminate value.
inline HLIST createList(const char* name, unsigned slots = 0, int flags = cfReadAccess | cfWriteAccess) {
  HLIST h = INVALID_ID;
  api().listCreate(&h, name, slots, flags, 0);
  return h;
}

// Registers a new top-level list into parent; returns the slot handle.
inline HOBJ addSubList(HLIST parent, const char* name, int flags = cfReadAccess | cfWriteAccess) {
  HLIST child = createList(name, 0, flags);
  // In and out parameter: the append marker goes in and the slot's handle comes out.
  HOBJ index = OBJMODEL_REGISTER_APPEND;
  api().listRegisterList(parent, child, &index, 0);
  return index;
}

// flags comes before count here, although listRegisterProp takes count first. The result code is
// dropped, so callers judge success by the handle.
inline HOBJ addProp(HLIST list, const char* name, int valueType, int flags = cfReadAccess | cfWriteAccess,
                    unsigned count = 1, const char* format = nullptr) {
  HOBJ index = OBJMODEL_REGISTER_APPEND;
  api().listRegisterProp(list, name, valueType, count, flags, format, &index, 0);
  return index;
}

inline HLIST contentList(HOBJ h) {
  UParam out{};
  api().compGetParam(h, cpContentList, nullptr, 0, &out, 1, 0);
  return out.value.hObj;
}

inline int setInt(HOBJ h, int32_t v, int index = 0, int fullAccess = 1) {
  UValue cell{};
  cell.intVal = v;
  ValBuffer b{vtInt, 1, &cell};
  return api().propSetVal(h, &b, index, smPlain, nullptr, 0, fullAccess);
}
inline int setInt64(HOBJ h, int64_t v, int index = 0) {
  UValue cell{};
  cell.int64Val = v;
  ValBuffer b{vtInt64, 1, &cell};
  return api().propSetVal(h, &b, index, smPlain, nullptr, 0, 1);
}
inline int setDouble(HOBJ h, double v, int index = 0) {
  UValue cell{};
  cell.doubleVal = v;
  ValBuffer b{vtDouble, 1, &cell};
  return api().propSetVal(h, &b, index, smPlain, nullptr, 0, 1);
}
inline int setText(HOBJ h, const char* text, int index = 0, int fullAccess = 1) {
  UValue cell{};
  cell.pStr = const_cast<char*>(text);
  ValBuffer b{vtString, 1, &cell};
  return api().propSetVal(h, &b, index, smPlain, nullptr, 0, fullAccess);
}
inline int32_t getInt(HOBJ h, int index = 0) {
  UValue cell{};
  ValBuffer b{vtInt, 1, &cell};
  api().propGetVal(h, &b, index, 0);
  return cell.intVal;
}
inline int64_t getInt64(HOBJ h, int index = 0) {
  UValue cell{};
  ValBuffer b{vtInt64, 1, &cell};
  api().propGetVal(h, &b, index, 0);
  return cell.int64Val;
}
inline double getDouble(HOBJ h, int index = 0) {
  UValue cell{};
  ValBuffer b{vtDouble, 1, &cell};
  api().propGetVal(h, &b, index, 0);
  return cell.doubleVal;
}
// The value as text (zoPropGetValAsStringEx with the size protocol); "<error N>" on failure.
inline std::string getText(HOBJ h, int index = 0, const char* format = nullptr) {
  // The first call has no buffer and asks for the size alone; the second fills a buffer of that
  // size.
  unsigned int size = 0;
  int rc = api().propGetValAsStringEx(h, format, nullptr, &size, index, 0);
  if (rc != 0) {
    return "<error " + std::to_string(rc) + ">";
  }
  std::vector<char> text(size);
  rc = api().propGetValAsStringEx(h, format, text.data(), &size, index, 0);
  return rc == 0 ? std::string(text.data()) : "<error " + std::to_string(rc) + ">";
}
// A constant is addressed through the value index: setConstant(h, -1, 100) becomes setInt(h, 100,
// -1).
inline int setConstant(HOBJ h, int id, int32_t v) { return setInt(h, v, id); }
inline int setConstantD(HOBJ h, int id, double v) { return setDouble(h, v, id); }

inline uint32_t getUInt(HOBJ h, int paramId) {
  UParam out{};
  api().compGetParam(h, paramId, nullptr, 0, &out, 1, 0);
  return out.value.uintVal;
}
inline std::string getString(HOBJ h, int paramId) {
  UParam out{};
  // The lock is held until the text has been copied, because the returned pointer refers to memory
  // outside this function. A failed call or a null pointer gives an empty string.
  api().lockCompAccess(0);
  const int rc = api().compGetParam(h, paramId, nullptr, 0, &out, 1, 0);
  std::string text = rc == 0 && out.value.pStr ? out.value.pStr : "";
  api().unlockCompAccess();
  return text;
}

}  // namespace omtest
