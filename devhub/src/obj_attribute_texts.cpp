// OBJ_ exports that copy attribute texts of components into caller buffers or caller-owned memory.
#include <cstdlib>
#include <cstring>
#include <string>

#include "devhub/obj.h"
#include "devhub_state.h"
#include "export_guard.h"
#include "obj_access.h"
#include "support/access_layer.h"

namespace zo::devhub {

namespace {

int tooSmall() { return Refuse(PROPHANDLING_INPUT_BUFFER_TOO_SMALL, "Input buffer too small"); }

// The text lives in the object model's memory: it is copied while component access is locked.
int copyAttributeText(HOBJ hObj, int paramId, char* pBuf, size_t bufSize) {
  LockedCompAccess lock;
  UParam out{};
  const int code = QueryParam(hObj, paramId, out);
  // A query that succeeds without a text also ends here: the caller gets 0 and pBuf stays as it
  // was.
  if (code != 0 || !out.value.pStr) return code;
  // The comparison is >= because the terminator needs a byte too: "abcd" is too small a fit for 4
  // bytes and fits in 5. The error is only remembered here, so the caller still receives the cut
  // text, "abc" for 4 bytes, together with the error code.
  const int result = std::strlen(out.value.pStr) >= bufSize ? tooSmall() : 0;
  // This comes after the size check, so for a null pBuf the last error names the pointer and
  // replaces any "too small" set just before.
  if (!pBuf) return NullPointer("pBuf");
  CopyCut(out.value.pStr, pBuf, bufSize);
  return result;
}

// A method's signature, cut to the buffer without an error.
int copyParamList(HOBJ hObj, char* pBuf, size_t bufSize) {
  LockedCompAccess lock;
  UParam out{};
  const int code = QueryParam(hObj, cpParamList, out);
  // OBJ_GetSParamList has already refused a null pBuf and a zero size, so the copy always ends in
  // a terminated text.
  if (code == 0 && out.value.pStr) CopyCut(out.value.pStr, pBuf, bufSize);
  return code;
}

// The object model writes the text into pBuf itself and refuses a text that does not fit.
int renderIntoBuffer(HOBJ hObj, int paramId, char* pBuf, size_t bufSize, const UParam* extra) {
  if (!pBuf) return NullPointer("pBuf");
  if (bufSize == 0) return tooSmall();
  // The first input is the buffer size, the second an optional extra such as a separator or the
  // value to convert. Without an extra the second entry is only a zeroed filler, and the count of
  // 1 passed below keeps it out of the query.
  UParam in[2] = {UIntParam(ClampSize(bufSize)), extra ? *extra : UParam{}};
  // Here the output parameter also carries something in: its pStr points at the caller's buffer,
  // which is where the text is to be written. That is why this calls zoCompGetParam directly;
  // QueryParam would zero the pointer first.
  UParam out = TextParam(pBuf);
  return zoCompGetParam(hObj, paramId, in, extra ? 2 : 1, &out, 1, 0);
}

// The text of an OBJ_GetSWithInplaceConstruction selector; the string read of what 3 is kept in value.
int readInplaceText(HOBJ hObj, int what, int index, const char** ppText) {
  // Indexed by what, so the order of the entries is part of the exported interface: 4 selects
  // cpFormatString, for example. The 0 at position 3 is a placeholder that is never queried, since
  // that selector reads a property value instead.
  static const int kSelectors[] = {cpName, cpDocString, cpContentDescription, 0, cpFormatString, cpParamList,
                                   cpDisplayName};
  if (what == 3) {
    UValue value{};
    // Describes room for one string value, backed by the local above; the read puts its text
    // pointer there. This is the only selector for which index matters.
    ValBuffer buffer{vtString, 1, &value};
    const int code = zoPropGetVal(hObj, &buffer, index, 0);
    *ppText = value.pStr;
    return code;
  }
  UParam out{};
  // The lookup has no bounds check of its own and relies on constructInplace having limited what
  // to 0..6.
  const int code = QueryParam(hObj, kSelectors[what], out);
  *ppText = out.value.pStr;
  return code;
}

int constructInplace(HOBJ hObj, int what, char** ppResult, TStringAllocator allocator, int index) {
  // Held until the function returns, because text points into the object model's memory while it
  // is measured and copied. The caller's allocator therefore runs with component access locked as
  // well.
  LockedCompAccess lock;
  *ppResult = nullptr;
  // The limits match the seven entries of kSelectors; a new selector needs both changed together.
  if (what < 0 || what > 6) {
    return Refuse(PROPHANDLING_INVALID_INPUT_PARAMETER, "Unsupported value(" + std::to_string(what) +
                                                            ") for calling 'OBJ_GetSWithInplaceConstruction'");
  }
  const char* text = nullptr;
  const int code = readInplaceText(hObj, what, index, &text);
  // The result pointer was set to null above, so a caller can tell "no text" (code 0 with a null
  // result) from an empty text, which yields a one-byte copy.
  if (code != 0 || !text) return code;
  // Counts the terminator: "Gain" gives 5. The allocator receives this same size.
  const size_t size = std::strlen(text) + 1;
  // A caller's allocator gets the source text and its size, and whatever it returns is handed on
  // as the result. Filling that memory is its job; nothing is copied here afterwards.
  if (allocator) {
    *ppResult = allocator(text, size);
    return code;
  }
  // Memory from this path belongs to the caller and is given back through OBJ_FreeSMemory, so
  // malloc here and free there must stay a pair.
  char* copy = static_cast<char*>(std::malloc(size));
  if (!copy) return Refuse(DMR_OUT_OF_MEMORY, "Out of memory while copying a text");
  std::memcpy(copy, text, size);
  *ppResult = copy;
  return code;
}

}  // namespace

}  // namespace zo::devhub

using namespace zo::devhub;

// Each use defines one exported function. The name is turned into a string for both the call
// record and the guard, and pBuf is checked in copyAttributeText rather than here.
#define ZO_TEXT_EXPORT(function, paramId)                                                          \
  extern "C" DEVHUB_API int function(HOBJ hObj, char* pBuf, size_t bufSize) {                      \
    const ExportCall call(#function);                                                              \
    return RunGuarded(#function, [&] { return copyAttributeText(hObj, paramId, pBuf, bufSize); }); \
  }

ZO_TEXT_EXPORT(OBJ_GetName, cpName)
ZO_TEXT_EXPORT(OBJ_GetDocString, cpDocString)
ZO_TEXT_EXPORT(OBJ_GetDisplayName, cpDisplayName)
ZO_TEXT_EXPORT(OBJ_GetContentDesc, cpContentDescription)
ZO_TEXT_EXPORT(OBJ_GetFormatString, cpFormatString)
#undef ZO_TEXT_EXPORT

#define ZO_RENDERED_TEXT_EXPORT(function, paramId)                                                         \
  extern "C" DEVHUB_API int function(HOBJ hObj, char* pBuf, size_t bufSize) {                              \
    const ExportCall call(#function);                                                                      \
    return RunGuarded(#function, [&] { return renderIntoBuffer(hObj, paramId, pBuf, bufSize, nullptr); }); \
  }

ZO_RENDERED_TEXT_EXPORT(OBJ_GetTypeS, cpTypeAsString)
ZO_RENDERED_TEXT_EXPORT(OBJ_GetVisibilityS, cpVisibilityAsString)
ZO_RENDERED_TEXT_EXPORT(OBJ_GetRepresentationS, cpRepresentationAsString)
#undef ZO_RENDERED_TEXT_EXPORT

extern "C" DEVHUB_API int OBJ_GetSParamList(HOBJ hObj, char* pBuf, size_t bufSize) {
  const ExportCall call(__func__);
  if (!pBuf) return NullPointer("pBuf");
  // Refused up front because copyParamList reports no truncation: with size 0 nothing would be
  // written and the call would still return 0.
  if (bufSize == 0) return RefuseZero("bufSize");
  return RunGuarded(__func__, [&] { return copyParamList(hObj, pBuf, bufSize); });
}

extern "C" DEVHUB_API int OBJ_GetFlagsS(HOBJ hObj, char* pBuf, size_t bufSize, const char* pSeparator) {
  const ExportCall call(__func__);
  return RunGuarded(__func__, [&] {
    // The separator is passed on even when pSeparator is null, so the query always gets two
    // inputs, the buffer size and this one.
    const UParam separator = TextParam(pSeparator);
    return renderIntoBuffer(hObj, cpFlagsAsString, pBuf, bufSize, &separator);
  });
}

extern "C" DEVHUB_API int OBJ_VisibilityToString(int visibility, char* pBuf, size_t bufSize) {
  const ExportCall call(__func__);
  return RunGuarded(__func__, [&] {
    UParam value = IntParam(visibility);
    // The number stays in intVal; only the type tag changes, marking it as a visibility rather
    // than a plain integer.
    value.type = ptVisibility;
    // The conversion concerns a bare value and no component, hence INVALID_ID as the handle.
    return renderIntoBuffer(INVALID_ID, cpVisibilityToString, pBuf, bufSize, &value);
  });
}

extern "C" DEVHUB_API int OBJ_RepresentationToString(int representation, char* pBuf, size_t bufSize) {
  const ExportCall call(__func__);
  return RunGuarded(__func__, [&] {
    UParam value = IntParam(representation);
    // Retagged in the same way as in OBJ_VisibilityToString, here as a representation.
    value.type = ptRepresentation;
    return renderIntoBuffer(INVALID_ID, cpRepresentationToString, pBuf, bufSize, &value);
  });
}

extern "C" DEVHUB_API int OBJ_GetSWithInplaceConstruction(HOBJ hObj, int what, char** ppResult,
                                                          TStringAllocator allocator, void* pReserved, int index) {
  const ExportCall call(__func__);
  (void)pReserved;
  // Has to precede the guarded call, since constructInplace writes null through ppResult before it
  // checks anything else.
  if (!ppResult) return NullPointer("ppResult");
  return RunGuarded(__func__, [&] { return constructInplace(hObj, what, ppResult, allocator, index); });
}

extern "C" DEVHUB_API int OBJ_FreeSMemory(char* pBuffer) {
  const ExportCall call(__func__);
  // Fits only texts that OBJ_GetSWithInplaceConstruction made without an allocator; memory from a
  // caller's allocator is released the caller's own way. A null pointer does nothing.
  std::free(pBuffer);
  return 0;
}
