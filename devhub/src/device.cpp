// One device of the device list as the device manager keeps it.
#include "device.h"

#include "component_search.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"

namespace zo {

IFunctionCall::~IFunctionCall() = default;

Device::Device(HDEV hDev) : m_hEntry(ComponentRef(hDev).firstChild()) {
  using devhub::childByName;
  if (m_hEntry == -1) return;  // an empty entry has no methods
  m_hSetDeviceID = childByName(m_hEntry, "SetDeviceID@ii");
  m_hUpdateFirmware = childByName(m_hEntry, "UpdateFirmware@i");
  const HOBJ userData = childByName(m_hEntry, "UserData");
  if (userData == -1 || (devhub::componentType(userData) & ctList) != ctList) return;
  m_hCreateUserDataEntry = devhub::findComponent(userData, "CreateUserDataEntry@i", 0);
  m_hDeleteUserDataEntry = devhub::findComponent(userData, "DeleteUserDataEntry@ii", 0);
  m_hWriteUserDataToHardware = devhub::findComponent(userData, "WriteUserDataToHardware@i", 0);
}

Device::~Device() = default;

}  // namespace zo
