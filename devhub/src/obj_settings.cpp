// OBJ_ exports for stored settings by name: deletion and the existence test.
#include "devhub/obj.h"
#include "devhub_state.h"
#include "export_guard.h"
#include "obj_access.h"
#include "setting_by_name.h"

namespace zo::devhub {

namespace {

// One storage place: the native store (keeping the raw bit), a file, or process memory.
int normaliseStorageFlags(int storageFlags, int* pNormalised) {
  if (storageFlags & sfNative) {
    *pNormalised = sfNative | (storageFlags & sfRaw);
  } else if (storageFlags & sfFile) {
    *pNormalised = sfFile;
  } else if (storageFlags == sfRAM) {
    *pNormalised = sfRAM;
  } else {
    return Refuse(PROPHANDLING_INVALID_INPUT_PARAMETER,
                  "Invalid input parameter: Either 'sfNative', 'sfFile' or 'sfRAM' must be specified");
  }
  return 0;
}

}  // namespace

}  // namespace zo::devhub

using namespace zo::devhub;

extern "C" DEVHUB_API int OBJ_DeleteSetting(const char* pName, int storageFlags, int scope) {
  const ExportCall call(__func__);
  return RunGuarded(__func__, [&] {
    int flags = 0;
    const int code = normaliseStorageFlags(storageFlags, &flags);
    return code != 0 ? code : DeleteSettingByName(pName, flags, scope);
  });
}

extern "C" DEVHUB_API int OBJ_IsSettingAvailable(const char* pName, int storageFlags, int scope) {
  const ExportCall call(__func__);
  return RunGuarded(__func__, [&] {
    int flags = 0;
    const int code = normaliseStorageFlags(storageFlags, &flags);
    return code != 0 ? code : IsSettingAvailableByName(pName, flags, scope);
  });
}
