// Helpers shared by the OBJ_ exports.
#include "obj_access.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "export_guard.h"

namespace zo::devhub {

int Refuse(int code, const std::string& text) {
  SetLastError(code, text);
  return code;
}

int NullPointer(const char* parameterName) {
  return Refuse(PROPHANDLING_INVALID_INPUT_PARAMETER, std::string("Invalid value for '") + parameterName + "'(NULL)");
}

int RefuseZero(const char* parameterName) {
  return Refuse(PROPHANDLING_INVALID_INPUT_PARAMETER, std::string("'") + parameterName + "' must not be 0");
}

int QueryParam(HOBJ hObj, int paramId, UParam& out, const UParam* in, int inCount) {
  // Zeroing out first drops whatever the caller left in it from an earlier use, so no old value or
  // type goes into the query.
  out = UParam{};
  return zoCompGetParam(hObj, paramId, in, inCount, &out, 1, 0);
}

UParam IntParam(int value) {
  UParam param{};
  param.type = ptInt;
  param.value.intVal = value;
  return param;
}

UParam UIntParam(unsigned int value) {
  UParam param{};
  param.type = ptUInt;
  param.value.uintVal = value;
  return param;
}

UParam TextParam(const char* text) {
  UParam param{};
  param.type = ptString;
  // The parameter borrows the pointer without copying the text, so text has to outlive every call
  // that uses the result. The cast is there only because pStr is not const.
  param.value.pStr = const_cast<char*>(text);
  return param;
}

HOBJ NoComponentAsInvalid(HOBJ handle) {
  // The mask keeps just the index bits. With index 0xFFFF, a handle such as 0x0001FFFF turns into
  // INVALID_ID, while 0x00010002 is returned unchanged.
  return (static_cast<uint32_t>(handle) & OBJMODEL_LIST_SELF_INDEX) == OBJMODEL_LIST_SELF_INDEX ? INVALID_ID : handle;
}

void CopyCut(const char* text, char* buf, size_t size) {
  if (size == 0) return;
  // One byte is kept for the terminator: "abcdef" with size 4 copies 3 characters and ends as
  // "abc". The return above has to come first, because size - 1 would wrap round to a huge value
  // for size 0.
  const size_t length = std::min(std::strlen(text), size - 1);
  std::memcpy(buf, text, length);
  buf[length] = '\0';
}

unsigned int ClampSize(size_t size) { return size > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(size); }

}  // namespace zo::devhub
