// zo::DevicePendra: the device-list entry of one USB2 camera.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "driver_framework/device_entry.h"

namespace zo {

class DevicePendra : public DeviceBase {
 public:
  static constexpr int kUserDataSize = 512;

  DevicePendra(HOBJ deviceList, const std::string& modelName, const std::string& serial,
               const std::string& deviceVersion, int32_t firmwareVersion, int32_t deviceId, const uint8_t* boot,
               size_t bootLength, uint16_t productType);
  std::string GetDriverLibName() const override { return "usbcamdrv"; }
  int GetCapabilityFlags() const override { return dcapHotplugable | dcapNonVolatileUserData; }
  int GetUserDataMemorySize() const override { return kUserDataSize; }
  // Writes the user-data block into the camera's EEPROM (area 1).
  int WriteToHardware(const uint8_t* block, size_t size) override;

  void SetBootupDescriptor(const uint8_t* boot, size_t length);
  uint16_t productType() const { return m_productType; }
  bool clearedUserData() const { return m_clearedUserData; }
  // The features file asked for the production-test features.
  bool productionTestFeatures() const { return m_productionTest; }
  // I2C devices the application may reach although the sensor driver blocks them (production lists).
  const std::set<int>& I2CUnblockedReadAddresses() const { return m_unblockedRead; }
  const std::set<int>& I2CUnblockedWriteAddresses() const { return m_unblockedWrite; }
  ComponentRef slotRef(int slot) const;
  ComponentRef feature(const std::string& name) const;

 private:
  uint16_t m_productType;
  bool m_clearedUserData = false;
  bool m_productionTest = false;
  std::set<int> m_unblockedRead;
  std::set<int> m_unblockedWrite;
};

}  // namespace zo
