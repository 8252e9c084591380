// OBJ_ exports for component-changed callbacks and for the selector relation between features.
#include "devhub/obj.h"
#include "devhub_state.h"
#include "export_guard.h"
#include "obj_access.h"

using namespace zo::devhub;

extern "C" DEVHUB_API int OBJ_GetSelectedFeatures(HOBJ hObj, int startIndex, HOBJ* pBuf, unsigned int* pCount) {
  const ExportCall call(__func__);
  // Buffer and count pointers are handed over unchecked, unlike the outputs of the attribute
  // exports; the object model's code is returned as it is.
  return RunGuarded(__func__, [&] { return zoCompGetSelectedFeatures(hObj, startIndex, pBuf, pCount, 0); });
}

extern "C" DEVHUB_API int OBJ_GetSelectingFeatures(HOBJ hObj, int startIndex, HOBJ* pBuf, unsigned int* pCount) {
  const ExportCall call(__func__);
  // The same query in the opposite direction: the features that select hObj instead of those it
  // selects.
  return RunGuarded(__func__, [&] { return zoCompGetSelectingFeatures(hObj, startIndex, pBuf, pCount, 0); });
}

extern "C" DEVHUB_API int OBJ_CreateCallback(int type, TComponentChangedCallback fn, void* pUserData,
                                             HCALLBACK* phCallback) {
  const ExportCall call(__func__);
  if (!phCallback) return NullPointer("phCallback");
  return RunGuarded(__func__, [&] {
    // Tested before anything is created, so a refused type leaves *phCallback as it was. The
    // reason goes both to the log and into the caller's last error.
    if (type != ctChanged) {
      static const char kOnlyChanged[] = "Only 'ctChanged' callbacks can be registered by the user at the moment";
      Log().writeError("%s(%d): %s.\n", "OBJ_CreateCallback", __LINE__, kOnlyChanged);
      return Refuse(PROPHANDLING_INVALID_INPUT_PARAMETER, kOnlyChanged);
    }
    // The user data travels as a single pointer parameter. Only the address is stored; what it
    // points to is neither read nor copied here, so the caller has to keep it alive for as long as
    // the callback may use it.
    UParam userData{};
    userData.type = ptPtr;
    userData.value.pVal = pUserData;
    return zoCompCreateFeatureChangedCallback(fn, &userData, 1, phCallback, 0);
  });
}

extern "C" DEVHUB_API int OBJ_AttachCallback(HOBJ hObj, HCALLBACK hCallback) {
  const ExportCall call(__func__);
  // Creating a callback names no component; this call makes that link, using the handle
  // OBJ_CreateCallback stored in *phCallback.
  return RunGuarded(__func__, [&] { return zoCompAttachCallback(hObj, hCallback, 0); });
}

extern "C" DEVHUB_API int OBJ_DetachCallback(HOBJ hObj, HCALLBACK hCallback) {
  const ExportCall call(__func__);
  return RunGuarded(__func__, [&] { return zoCompDetachCallback(hObj, hCallback, 0); });
}

extern "C" DEVHUB_API int OBJ_DeleteCallback(HCALLBACK hCallback) {
  const ExportCall call(__func__);
  // Takes the callback alone, whereas detaching also needs the component it was attached to.
  return RunGuarded(__func__, [&] { return zoCompDeleteCallback(hCallback, 0); });
}
