// zo::CDeviceFuncObj: storing and loading the element's setting lists.
#include "driver_framework/device_func_obj.h"

#include "support/access_layer.h"

namespace zo {

int CDeviceFuncObj::SaveSettings(HOBJ list, const std::string& name, int storageFlags, int scope) {
  const ComponentRef content(ComponentRef(list).contentList());
  GlobalSettingLock lock;
  const int code = zoPropListExport(content.handle(), name.c_str(), storageFlags, scope, 0);
  if (code != 0) content.raiseException(code);
  return 0;
}

int CDeviceFuncObj::LoadSettings(HOBJ list, const std::string& name, int storageFlags, int scope) {
  const ComponentRef content(ComponentRef(list).contentList());
  GlobalSettingLock lock;
  const int code = zoPropListUpdate(content.handle(), name.c_str(), storageFlags | sfListDriven, scope, 0);
  if (code != 0) content.raiseException(code);
  return 0;
}

}  // namespace zo
