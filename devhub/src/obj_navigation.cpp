// OBJ_ exports that walk the property tree: children, siblings, parent and element counts.
#include "devhub/obj.h"
#include "devhub_state.h"
#include "export_guard.h"
#include "obj_access.h"

namespace zo::devhub {

namespace {

// One handle-valued query; INVALID_ID when the list has no such component.
int navigate(HOBJ hObj, int paramId, HOBJ* phResult) {
  UParam out{};
  const int code = QueryParam(hObj, paramId, out);
  if (code == 0) *phResult = NoComponentAsInvalid(out.value.hObj);
  return code;
}

int firstChild(HOBJ hObj, HOBJ* phFirstChild) {
  UParam content{};
  const int code = QueryParam(hObj, cpContentList, content);
  if (code != 0) return code;
  return navigate(content.value.hObj, cpFirstSibling, phFirstChild);
}

int elementCount(HLIST hList, unsigned int* pElementCount) {
  UParam out{};
  const int code = QueryParam(hList, cpElementCount, out);
  if (code == 0) *pElementCount = out.value.uintVal;
  return code;
}

}  // namespace

}  // namespace zo::devhub

using namespace zo::devhub;

#define ZO_NAVIGATION_EXPORT(function, outName, paramId)                            \
  extern "C" DEVHUB_API int function(HOBJ hObj, HOBJ* outName) {                    \
    const ExportCall call(#function);                                               \
    if (!outName) return NullPointer(#outName);                                     \
    return RunGuarded(#function, [&] { return navigate(hObj, paramId, outName); }); \
  }

ZO_NAVIGATION_EXPORT(OBJ_GetFirstSibling, phFirstSibling, cpFirstSibling)
ZO_NAVIGATION_EXPORT(OBJ_GetNextSibling, phNextSibling, cpNextSibling)
ZO_NAVIGATION_EXPORT(OBJ_GetLastSibling, phLastSibling, cpLastSibling)
ZO_NAVIGATION_EXPORT(OBJ_GetParent, phParent, cpParent)
#undef ZO_NAVIGATION_EXPORT

extern "C" DEVHUB_API int OBJ_GetFirstChild(HOBJ hObj, HOBJ* phFirstChild) {
  const ExportCall call(__func__);
  if (!phFirstChild) return NullPointer("phFirstChild");
  return RunGuarded(__func__, [&] { return firstChild(hObj, phFirstChild); });
}

extern "C" DEVHUB_API int OBJ_GetElementCount(HLIST hList, unsigned int* pElementCount) {
  const ExportCall call(__func__);
  if (!pElementCount) return NullPointer("pElementCount");
  return RunGuarded(__func__, [&] { return elementCount(hList, pElementCount); });
}
