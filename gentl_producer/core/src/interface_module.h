// The interface module base.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "module.h"
#include "support/instance_count.h"

class DeviceModule;

enum InterfaceIgnoreState : int32_t { isNotConfigured = 0, isForceIgnore = 1, isForceEnumerate = 2 };

class InterfaceModule : public TransportLayerLibInternalPort {
 public:
  InterfaceModule();
  // Takes every device module's access lock exclusively, then deletes them.
  ~InterfaceModule() override;

  std::string GetModuleName() const override { return "TLInterface"; }
  std::string GetPortID() const override;
  std::string GetPortName() const override { return "InterfacePort"; }
  void OnWrite(uint64_t address, uint64_t bytesWritten) override;
  void RunDeferredWork() override;

  // Technology operations.
  virtual void DescribeDevice(std::ostream& /*stream*/, size_t /*accessibleIndex*/) {}
  virtual void Open() {}
  virtual void Close() {}
  virtual void OnLastRelease() {}
  virtual std::string GetDisplayName() const = 0;
  virtual std::string GetInfoAsString(int32_t command);
  virtual void GetInfoData(int32_t command, void* buffer, size_t* size);
  virtual INFO_DATATYPE GetInfoType(int32_t command);
  virtual void SetInfo(int32_t command, const void* buffer, size_t size);
  virtual void UpdateSelectedDeviceInfo();
  // Runs under the global lock.
  virtual bool UpdateDeviceList(uint32_t timeoutMs) = 0;
  virtual void UpdateInterfaceRegisters(RegisterBlock& /*systemRegisters*/) {}

  void AddRef();
  void Release();
  int32_t OpenCount() const { return m_openCount; }
  void GetInfo(int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size);
  void SetParam(int32_t command, INFO_DATATYPE* type, const void* buffer, size_t size);
  std::string GetInterfaceID() const;
  DeviceModule* FindDeviceByID(const std::string& id) const;
  DeviceModule* FindAccessibleDevice(uint32_t index) const;
  uint32_t GetDeviceUpdateTimeout() const;
  void UpdateAccessibleDeviceCount();
  uint32_t AccessibleDeviceCount() const { return m_accessibleDeviceCount; }
  bool IsAutoDeleteLostDevicesEnabled() const;
  bool IsIgnored() const;
  int32_t IgnoreState() const { return m_ignoreState.load(); }
  void SetIgnoreState(int32_t state) { m_ignoreState.store(state); }
  void ReportDetectedDevices(std::ostream& stream);
  const std::vector<DeviceModule*>& Devices() const { return m_devices; }

 protected:
  // Takes the device's access lock exclusively and deletes it (its destructor closes it first).
  static void DeleteDevice(DeviceModule* device);
  void DeleteAllDevices();

  std::vector<DeviceModule*> m_devices;  // owned

 private:
  int32_t m_openCount = 0;
  uint32_t m_accessibleDeviceCount = 0;
  std::atomic<int32_t> m_ignoreState{isNotConfigured};
  std::atomic<bool> m_updateRequested{false};
  std::atomic<bool> m_refreshRequested{false};
  zo::InstanceCounter m_instanceCounter{"InterfaceModule"};
};
