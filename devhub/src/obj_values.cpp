// OBJ_ exports that read and write property values: single values, arrays, strings and binary data.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "devhub/obj.h"
#include "devhub_state.h"
#include "export_guard.h"
#include "obj_access.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo::devhub {

namespace {

// The value-buffer type and slot of each plain C type.
template <typename T>
struct Slot;
template <>
struct Slot<int> {
  static constexpr int type = vtInt;
  static int get(const UValue& v) { return v.intVal; }
  static void set(UValue& v, int x) { v.intVal = x; }
};
template <>
struct Slot<int64_t> {
  static constexpr int type = vtInt64;
  static int64_t get(const UValue& v) { return v.int64Val; }
  static void set(UValue& v, int64_t x) { v.int64Val = x; }
};
template <>
struct Slot<double> {
  static constexpr int type = vtDouble;
  static double get(const UValue& v) { return v.doubleVal; }
  static void set(UValue& v, double x) { v.doubleVal = x; }
};
template <>
struct Slot<void*> {
  static constexpr int type = vtPtr;
  static void* get(const UValue& v) { return v.pVal; }
  static void set(UValue& v, void* x) { v.pVal = x; }
};

// valCount values from index into pVal, copied only when the read succeeds.
// Value slots on the stack for the usual few values, on the heap beyond.
class ValueSlots {
 public:
  explicit ValueSlots(unsigned int count) {
    if (count > std::size(m_inline)) {
      m_heap.resize(count);
      m_data = m_heap.data();
    }
  }
  UValue* data() { return m_data; }
  UValue& operator[](unsigned int i) { return m_data[i]; }

 private:
  UValue m_inline[4] = {};
  std::vector<UValue> m_heap;
  UValue* m_data = m_inline;
};

template <typename T>
int readValues(HOBJ hObj, T* pVal, unsigned int valCount, int index) {
  ValueSlots slots(valCount);
  ValBuffer buffer{Slot<T>::type, valCount, slots.data()};
  const int code = zoPropGetVal(hObj, &buffer, index, 0);
  if (code == 0) {
    for (unsigned int i = 0; i < valCount; ++i) pVal[i] = Slot<T>::get(slots[i]);
  }
  return code;
}

template <typename T>
int writeValues(HOBJ hObj, const T* pVal, unsigned int valCount, int index) {
  ValueSlots slots(valCount);
  for (unsigned int i = 0; i < valCount; ++i) Slot<T>::set(slots[i], pVal[i]);
  const ValBuffer buffer{Slot<T>::type, valCount, slots.data()};
  return zoPropSetVal(hObj, &buffer, index, smPlain, nullptr, 0, 0);
}

// The most values the object model keeps in one property.
constexpr uint32_t kObjectModelValueLimit = 1u << 22;

uint32_t countParam(HOBJ hObj, int paramId) {
  UParam out{};
  const int code = QueryParam(hObj, paramId, out);
  if (code != 0) RaiseObjectModelException(code, std::string(), GetLastErrorText());
  return out.value.uintVal;
}

// The caller's count is held against the property before its buffer is read or value slots are made for
// it: a count the property cannot take would otherwise read (or allocate) far past what the caller has.
// The refusals are those the object model gives for the same call (caller rights cannot grow a property
// beyond its maximum). Constants (negative indices) are left to the object model.
void checkValueRange(HOBJ hObj, unsigned int valCount, int index, bool write) {
  if (index < 0) return;
  const uint64_t end = uint64_t(unsigned(index)) + valCount;
  const uint32_t count = countParam(hObj, cpValCount);
  if (end <= count) return;
  if (!write) throw EValIDOutOfBounds(ComponentRef(hObj).name(), index, int(std::min<uint64_t>(valCount, INT32_MAX)));
  if (end > countParam(hObj, cpMaxValCount)) throw ENoModifySizeRights(ComponentRef(hObj).name());
  if (end > kObjectModelValueLimit) {
    char text[96];
    std::snprintf(text, sizeof text, "Value count %llu of '", static_cast<unsigned long long>(end));
    throw EInvalidInputParameter(text + ComponentRef(hObj).name() + "' exceeds the limit of " +
                                 std::to_string(kObjectModelValueLimit) + " values");
  }
}

template <typename T>
int readArray(const char* function, HOBJ hObj, T* pVal, unsigned int valCount, int index) {
  if (!pVal) return NullPointer("pVal");
  if (valCount == 0) return RefuseZero("valCount");
  return RunGuarded(function, [&] {
    checkValueRange(hObj, valCount, index, false);
    return readValues(hObj, pVal, valCount, index);
  });
}

template <typename T>
int writeArray(const char* function, HOBJ hObj, const T* pVal, unsigned int valCount, int index) {
  if (!pVal) return NullPointer("pVal");
  if (valCount == 0) return RefuseZero("valCount");
  return RunGuarded(function, [&] {
    checkValueRange(hObj, valCount, index, true);
    return writeValues(hObj, pVal, valCount, index);
  });
}

// A number's text as the object model renders it (its dictionary text where it has one), cut to bufSize.
int readValueText(HOBJ hObj, char* pVal, size_t bufSize, int index) {
  unsigned int size = 0;
  int code = zoPropGetValAsStringEx(hObj, nullptr, nullptr, &size, index, 0);
  if (code != 0) return code;
  std::vector<char> text(size + 1, '\0');
  code = zoPropGetValAsStringEx(hObj, nullptr, text.data(), &size, index, 0);
  if (code == 0) CopyCut(text.data(), pVal, bufSize);
  return code;
}

// The string lives in the object model's memory: it is copied while component access is locked.
// Properties of the other value types give their value's text.
int readString(HOBJ hObj, char* pVal, size_t bufSize, int index) {
  LockedCompAccess lock;
  UParam type{};
  if (QueryParam(hObj, cpType, type) == 0 && (type.value.intVal & ctProp) &&
      type.value.intVal != ctPropString) {
    return readValueText(hObj, pVal, bufSize, index);
  }
  UValue slot{};
  ValBuffer buffer{vtString, 1, &slot};
  const int code = zoPropGetVal(hObj, &buffer, index, 0);
  if (code == 0 && slot.pStr) CopyCut(slot.pStr, pVal, bufSize);
  return code;
}

int writeString(HOBJ hObj, const char* val, int index) {
  UValue slot{};
  slot.pStr = const_cast<char*>(val);
  const ValBuffer buffer{vtString, 1, &slot};
  return zoPropSetVal(hObj, &buffer, index, smPlain, nullptr, 0, 0);
}

int writeBinary(HOBJ hObj, const char* pBuf, unsigned int bufSize, int index) {
  UValue slot{};
  slot.pStr = const_cast<char*>(pBuf);
  const ValBuffer buffer{vtString, 1, &slot};
  const UParam size = UIntParam(bufSize);
  return zoPropSetVal(hObj, &buffer, index, smBinary, &size, 1, 0);
}

}  // namespace

}  // namespace zo::devhub

using namespace zo::devhub;

#define ZO_GET_EXPORT(function, type)                                                     \
  extern "C" DEVHUB_API int function(HOBJ hObj, type* pVal, int index) {                  \
    const ExportCall call(#function);                                                     \
    if (!pVal) return NullPointer("pVal");                                                \
    return RunGuarded(#function, [&] { return readValues<type>(hObj, pVal, 1, index); }); \
  }
#define ZO_SET_EXPORT(function, type)                                                      \
  extern "C" DEVHUB_API int function(HOBJ hObj, type val, int index) {                     \
    const ExportCall call(#function);                                                      \
    return RunGuarded(#function, [&] { return writeValues<type>(hObj, &val, 1, index); }); \
  }
#define ZO_ARRAY_EXPORTS(getFunction, setFunction, type)                                                 \
  extern "C" DEVHUB_API int getFunction(HOBJ hObj, type* pVal, unsigned int valCount, int index) {       \
    const ExportCall call(#getFunction);                                                                 \
    return readArray(#getFunction, hObj, pVal, valCount, index);                                         \
  }                                                                                                      \
  extern "C" DEVHUB_API int setFunction(HOBJ hObj, const type* pVal, unsigned int valCount, int index) { \
    const ExportCall call(#setFunction);                                                                 \
    return writeArray(#setFunction, hObj, pVal, valCount, index);                                        \
  }

ZO_GET_EXPORT(OBJ_GetI, int)
ZO_GET_EXPORT(OBJ_GetI64, int64_t)
ZO_GET_EXPORT(OBJ_GetF, double)
ZO_GET_EXPORT(OBJ_GetP, void*)
ZO_SET_EXPORT(OBJ_SetI, int)
ZO_SET_EXPORT(OBJ_SetI64, int64_t)
ZO_SET_EXPORT(OBJ_SetF, double)
ZO_SET_EXPORT(OBJ_SetP, void*)
ZO_ARRAY_EXPORTS(OBJ_GetIArray, OBJ_SetIArray, int)
ZO_ARRAY_EXPORTS(OBJ_GetI64Array, OBJ_SetI64Array, int64_t)
ZO_ARRAY_EXPORTS(OBJ_GetFArray, OBJ_SetFArray, double)
#undef ZO_GET_EXPORT
#undef ZO_SET_EXPORT
#undef ZO_ARRAY_EXPORTS

extern "C" DEVHUB_API int OBJ_GetS(HOBJ hObj, char* pVal, size_t bufSize, int index) {
  const ExportCall call(__func__);
  if (!pVal) return NullPointer("pVal");
  if (bufSize == 0) return RefuseZero("bufSize");
  return RunGuarded(__func__, [&] { return readString(hObj, pVal, bufSize, index); });
}

extern "C" DEVHUB_API int OBJ_SetS(HOBJ hObj, const char* val, int index) {
  const ExportCall call(__func__);
  if (!val) return NullPointer("val");
  return RunGuarded(__func__, [&] { return writeString(hObj, val, index); });
}

extern "C" DEVHUB_API int OBJ_SetBinary(HOBJ hObj, const char* pBuf, unsigned int bufSize, int index) {
  const ExportCall call(__func__);
  return RunGuarded(__func__, [&] { return writeBinary(hObj, pBuf, bufSize, index); });
}

extern "C" DEVHUB_API int OBJ_GetBinary(HOBJ hObj, char* pBuf, unsigned int bufSize, int index) {
  const ExportCall call(__func__);
  return RunGuarded(__func__, [&] { return zoPropGetValAsBinaryData(hObj, pBuf, bufSize, index, 0); });
}

extern "C" DEVHUB_API int OBJ_GetBinaryEx(HOBJ hObj, char* pBuf, unsigned int* pBufSize, int index) {
  const ExportCall call(__func__);
  return RunGuarded(__func__, [&] { return zoPropGetValAsBinaryDataEx(hObj, pBuf, pBufSize, index, 0); });
}
