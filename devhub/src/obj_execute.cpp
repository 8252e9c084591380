// OBJ_Execute: calls a method of the property tree with its parameters given as text.
#include <cstdint>

#include "devhub/obj.h"
#include "devhub_state.h"
#include "export_guard.h"
#include "obj_access.h"

using namespace zo::devhub;

extern "C" DEVHUB_API int OBJ_Execute(HOBJ hMeth, const char* pParams, const char* pDelimiters, int* pResult) {
  const ExportCall call(__func__);
  return RunGuarded(__func__, [&] {
    int64_t result = 0;
    const int code = zoMethCallS(hMeth, pParams, pDelimiters, &result, 0);
    // Methods return int; the object model hands on 64 bits.
    if (code == 0 && pResult) *pResult = static_cast<int>(result);
    return code;
  });
}
