// OBJ_ exports that render property values as text with a format string.
#include "devhub/obj.h"
#include "devhub_state.h"
#include "export_guard.h"
#include "obj_access.h"

namespace zo::devhub {

namespace {

// The object model counts in unsigned int; *pBufSize receives its answer.
template <typename Render>
int renderSized(size_t* pBufSize, Render&& render) {
  if (!pBufSize) return render(nullptr);
  unsigned int size = ClampSize(*pBufSize);
  const int code = render(&size);
  *pBufSize = size;
  return code;
}

}  // namespace

}  // namespace zo::devhub

using namespace zo::devhub;

extern "C" DEVHUB_API int OBJ_GetSFormattedEx(HOBJ hObj, char* pBuf, size_t* pBufSize, const char* pFormat,
                                              int index) {
  const ExportCall call(__func__);
  return RunGuarded(__func__, [&] {
    return renderSized(pBufSize,
                       [&](unsigned int* pSize) { return zoPropGetValAsStringEx(hObj, pFormat, pBuf, pSize, index, 0); });
  });
}

extern "C" DEVHUB_API int OBJ_GetSFormatted(HOBJ hObj, char* pBuf, size_t bufSize, const char* pFormat, int index) {
  const ExportCall call(__func__);
  return OBJ_GetSFormattedEx(hObj, pBuf, &bufSize, pFormat, index);
}

extern "C" DEVHUB_API int OBJ_GetSArrayFormattedEx(HOBJ hObj, char* pBuf, size_t* pBufSize, const char* pFormat,
                                                   const char* pDelimiter, int startIndex, int endIndex, int mode) {
  const ExportCall call(__func__);
  return RunGuarded(__func__, [&] {
    return renderSized(pBufSize, [&](unsigned int* pSize) {
      return zoPropGetValArrayAsStringEx(hObj, pFormat, pDelimiter, pBuf, pSize, startIndex, endIndex, mode, 0);
    });
  });
}

extern "C" DEVHUB_API int OBJ_GetSArrayFormatted(HOBJ hObj, char* pBuf, size_t bufSize, const char* pFormat,
                                                 const char* pDelimiter, int startIndex, int endIndex, int mode) {
  const ExportCall call(__func__);
  return OBJ_GetSArrayFormattedEx(hObj, pBuf, &bufSize, pFormat, pDelimiter, startIndex, endIndex, mode);
}
