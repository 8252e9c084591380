// Stored settings addressed by name, without a device.
#include "setting_by_name.h"

#include <string>

#include "devhub_state.h"
#include "export_guard.h"
#include "objmodel/objmodel.h"

namespace zo::devhub {

int DeleteSettingByName(const char* pName, int storageFlags, int scope) {
  const ExportCall call("DMR_DeleteSetting");
  // A setting saved without a hierarchy has no companion; that failure is of no interest.
  if (pName) {
    const LastErrorSnapshot before;
    zoDeleteSetting((std::string(pName) + "_SettingHierarchy").c_str(), storageFlags, scope, 0);
    before.restore();
  }
  // The object model has stored the code and its text as the last error on failure.
  return zoDeleteSetting(pName, storageFlags, scope, 0);
}

int IsSettingAvailableByName(const char* pName, int storageFlags, int scope) {
  const ExportCall call("DMR_IsSettingAvailable");
  return zoDoesSettingExist(pName, storageFlags, scope, 0);
}

}  // namespace zo::devhub
