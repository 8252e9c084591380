// zo::DevicePendra: the device-list entry of one USB2 camera.
#include "device_pendra.h"

#include "pendra_hw_update.h"
#include "support/exceptions.h"

namespace zo {

namespace {
constexpr int R = cfReadAccess, W = cfWriteAccess;
}

DevicePendra::DevicePendra(HOBJ deviceList, const std::string& modelName, const std::string& serial,
                           const std::string& deviceVersion, int32_t firmwareVersion, int32_t deviceId,
                           const uint8_t* boot, size_t bootLength, uint16_t productType)
    : DeviceBase(deviceList, modelName, modelName, "Pendra", "Pendra", serial, "usbcamdrv", deviceVersion,
                 firmwareVersion, deviceId, dsPresent, 1, std::to_string(firmwareVersion), "", 4),
      m_productType(productType) {
  ComponentRef entry(entryList());
  entry.registerProperty("BootupDescriptor", vtString, R | cfContainsBinaryData, 1).setDocString(
      "The boot descriptor of the camera's EEPROM");
  entry.registerProperty("FirmwareVersionToUpload", vtInt, R | W, 1).writeI(53).setDocString(
      "The firmware version an update writes into the camera");
  entry.registerProperty("CustomFPGAFileSelector", vtInt, R | W, 1).addTranslationEntry("Default", 0).writeI(0);
  // The device-ID command reports an ID above 250 as 7.
  slotRef(desHWUpdateResult).addTranslationEntry("Invalid device ID.", 7);
  SetBootupDescriptor(boot, bootLength);
}

ComponentRef DevicePendra::slotRef(int slot) const {
  return ComponentRef(ComponentRef(ComponentRef(entryList()).contentList()).listEntry(unsigned(slot)));
}

ComponentRef DevicePendra::feature(const std::string& name) const {
  const ComponentRef content(ComponentRef(entryList()).contentList());
  const unsigned size = ComponentRef(entryList()).listSize();
  for (unsigned i = 0; i < size; ++i) {
    HOBJ h = content.listEntry(i);
    if (h != ComponentRef::kNoObject && ComponentRef(h).name() == name) return ComponentRef(h);
  }
  throw EComponentNotFound(name, entryName());
}

void DevicePendra::SetBootupDescriptor(const uint8_t* boot, size_t length) {
  if (boot && length) feature("BootupDescriptor").writeWithParams(boot, length);
}

int DevicePendra::WriteToHardware(const uint8_t* block, size_t size) {
  CPendraSetUserData update(entryList(), logWriter(), block, static_cast<uint32_t>(size));
  return update.PerformUpdate();
}

}  // namespace zo
