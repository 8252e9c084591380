// OBJ_ exports that find components by name or path and check handles.
#include <cstring>
#include <string>

#include "devhub/obj.h"
#include "devhub_state.h"
#include "export_guard.h"
#include "obj_access.h"

namespace zo::devhub {

namespace {

constexpr int kListsOnly = smIgnoreMethods | smIgnoreProperties;

// Resolves "List/Sub" relative to hList; the handle of the last list goes to *phList.
int resolveListPath(HLIST hList, const std::string& path, HOBJ* phList) {
  const UParam in = TextParam(path.c_str());
  UParam out{};
  const int code = QueryParam(hList, cpHandleByPath, out, &in, 1);
  if (code == 0) *phList = out.value.hObj;
  return code;
}

// "List/Sub/Name": Name searched in List/Sub and below; a name without "/" is searched in hList.
int findByPath(HLIST hList, const char* pPath, HOBJ* phObj) {
  const char* slash = std::strrchr(pPath, '/');
  HLIST hSearch = hList;
  const char* name = pPath;
  if (slash) {
    const int code = resolveListPath(hList, std::string(pPath, slash), &hSearch);
    if (code != 0) return code;
    name = slash + 1;
  }
  return zoPropListFindComp(phObj, hSearch, name, 0, -1, 0);
}

int checkComponent(HOBJ hObj) {
  static const char kNotValid[] = "'hObj' does not refer to a valid component";
  if (hObj == INVALID_ID) return Refuse(PROPHANDLING_COMPONENT_ID_INVALID, "'hObj' is set to 'INVALID_ID'");
  if (!zoIsPropListValid(hObj, 0)) return Refuse(PROPHANDLING_COMPONENT_ID_INVALID, kNotValid);
  UParam out{};
  const int code = QueryParam(hObj, cpHandleValid, out);
  if (code != 0) return code;
  return out.value.uintVal == 1 ? 0 : Refuse(PROPHANDLING_COMPONENT_ID_INVALID, kNotValid);
}

}  // namespace

}  // namespace zo::devhub

using namespace zo::devhub;

extern "C" DEVHUB_API int OBJ_GetHandle(HLIST hList, const char* pPathAndPropName, HOBJ* phObj) {
  const ExportCall call(__func__);
  if (!phObj) return NullPointer("phObj");
  if (!pPathAndPropName) return NullPointer("pPathAndPropName");
  return RunGuarded(__func__, [&] {
    *phObj = INVALID_ID;
    return findByPath(hList, pPathAndPropName, phObj);
  });
}

extern "C" DEVHUB_API int OBJ_GetHandleEx(HLIST hList, const char* pObjName, HOBJ* phObj, int searchMode,
                                          int maxSearchDepth) {
  const ExportCall call(__func__);
  if (!phObj) return NullPointer("phObj");
  *phObj = INVALID_ID;
  if (!pObjName) return NullPointer("pObjName");
  return RunGuarded(__func__, [&] {
    if ((searchMode & kListsOnly) == kListsOnly) return resolveListPath(hList, pObjName, phObj);
    const int code = zoPropListFindComp(phObj, hList, pObjName, searchMode, maxSearchDepth, 0);
    if ((code == 0 && *phObj != INVALID_ID) || !std::strchr(pObjName, '/')) return code;
    HOBJ found = INVALID_ID;
    const int fallback = findByPath(hList, pObjName, &found);
    if (fallback != 0) return fallback;
    *phObj = found;
    return code;
  });
}

extern "C" DEVHUB_API int OBJ_CheckHandle(HOBJ hObj, int checkMode) {
  const ExportCall call(__func__);
  return RunGuarded(__func__, [&] {
    if (checkMode == 1) {
      return zoIsPropListValid(hObj, 0) ? 0
                                        : Refuse(PROPHANDLING_LIST_ID_INVALID, "'hObj' does not refer to a valid component");
    }
    if (checkMode == 2) return checkComponent(hObj);
    return Refuse(PROPHANDLING_INVALID_INPUT_PARAMETER,
                  "Unsupported mode parameter for 'OBJ_CheckHandle': " + std::to_string(checkMode));
  });
}
