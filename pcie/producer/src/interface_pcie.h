// The PCIe interface: one interface module listing every camera on the PCI bus whose pcikmd
// interface is present, the PCI scan (sysfs and the kernel layer's bus) and the enumerator.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device_module_pcie.h"
#include "interface_module.h"
#include "system_module.h"

inline constexpr uint32_t kCameraVendorId = 0x5A4F;
// True for the device ids of the camera family; the family code, not the device id, chooses the core.
bool IsCameraDeviceId(uint32_t deviceId);

// The PCI devices of the vendor (vendor -1 any) and device (-1 any): those the system shows in
// sysfsRoot and those on the kernel layer's bus for pcikmd, ordered by device instance id.
size_t ScanPCIDevices(int64_t vendor, int64_t device, std::vector<PCIDeviceEntry>& entries,
                      const std::string& sysfsRoot = "/sys/bus/pci/devices");

// Takes the camera of the device instance off its driver and gives it back, as disabling and
// enabling a device does; false when no device of the driver has that instance. restartedInstanceId:
// the instance it is served under afterwards (the bus may number it anew).
bool RestartPCIDevice(uint32_t deviceIndex, const std::string& deviceInstanceId, std::string* restartedInstanceId);

class InterfaceModulePCIE : public InterfaceModule {
 public:
  static constexpr const char* kInterfaceID = "zoPCIe_Interface";
  static constexpr const char* kInterfaceName = "PCIe_Interface(99f35f34-d026-4e34-83d5-90677e0dd9a3)";

  InterfaceModulePCIE();
  ~InterfaceModulePCIE() override;

  std::string GetTLType() const override { return "PCI"; }
  std::string GetDisplayName() const override { return "PCIe Interface"; }
  std::string GetInfoAsString(int32_t command) override;
  void GetInfoData(int32_t command, void* buffer, size_t* size) override;
  INFO_DATATYPE GetInfoType(int32_t command) override;
  void UpdateSelectedDeviceInfo() override;
  bool UpdateDeviceList(uint32_t timeoutMs) override;
  void Open() override;
  void OnLastRelease() override;
  // A write to zoDeviceUpdateFirmware (any value but -1) updates the selected camera's firmware.
  void OnWrite(uint64_t address, uint64_t bytesWritten) override;
  void RunDeferredWork() override;

  // Both need administrator rights and restart the camera on the bus.
  bool DeviceReset(DeviceModulePCIE* device);
  bool UpdateFirmware(DeviceModulePCIE* device);

 private:
  uint32_t FreeDeviceIndex() const;
  // The lost module of the slot at location whose own instance is not among the cameras, or null.
  DeviceModulePCIE* LostModuleAt(const std::string& location, const std::vector<PCIDeviceEntry>& cameras) const;
  void StartResetMonitor();
  void StopResetMonitor();
  void ResetMonitorThread();

  std::mutex m_listLock;  // the device list against the reset monitor
  std::set<std::string> m_leftOut;  // cameras no core serves, logged once each
  std::thread m_resetMonitor;
  std::atomic<bool> m_resetMonitorRun{false};
  std::atomic<bool> m_firmwareUpdateRequested{false};
};

class InterfaceEnumeratorPCIE : public InterfaceEnumerator {
 public:
  InterfaceEnumeratorPCIE();
  ~InterfaceEnumeratorPCIE() override;
  void SetUp(RegisterBlock& systemRegisters, IgnoreList& ignoreList) override;
  bool UpdateInterfaceList(IgnoreList& ignoreList) override;
};
