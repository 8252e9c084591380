// USB3 Vision interfaces: one per USB host controller, each listing the USB3 Vision devices below
// it; the enumerator that sets up the technology and loads the USB layer; and the process-wide table
// of the USB layer's device records.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "interface_module.h"
#include "platform/usbk/usbk.h"
#include "system_module.h"
#include "usb_topology.h"

class libusbKDeviceEnumerator {
 public:
  static libusbKDeviceEnumerator* Instance();
  static void DeleteInstance();

  // True when the list held at least one record.
  bool Enumerate(zo::LogMsgWriter& log);
  bool GetDeviceInfo(const std::string& identifier, KLST_DEVINFO* info, zo::LogMsgWriter& log);
  size_t FindDevices(std::vector<KLST_DEVINFO>& records, int vendorId, int productId);
  void AddDevice(const KLST_DEVINFO& info);

 private:
  std::mutex m_lock;  // guards m_devices
  std::map<std::string, KLST_DEVINFO> m_devices;
};

// "VID%04X_PID%04X_%s"
std::string BuildUSBDeviceIdentifier(uint32_t vendorId, uint32_t productId, const std::string& serial);

class InterfaceModuleU3V : public InterfaceModule {
 public:
  explicit InterfaceModuleU3V(const HostControllerInfo& controller);
  ~InterfaceModuleU3V() override;

  std::string GetTLType() const override { return "U3V"; }
  std::string GetDisplayName() const override { return m_controller.description; }
  std::string GetInfoAsString(int32_t command) override;
  void GetInfoData(int32_t command, void* buffer, size_t* size) override;
  INFO_DATATYPE GetInfoType(int32_t command) override;
  void UpdateSelectedDeviceInfo() override;
  bool UpdateDeviceList(uint32_t timeoutMs) override;
  const HostControllerInfo& Controller() const { return m_controller; }

 protected:
  virtual DeviceModule* CreateDeviceModule(const U3VDeviceInfo& info, const std::string& serial) = 0;
  virtual void EnumerateDevices(zo::LogMsgWriter& log) = 0;

 private:
  HostControllerInfo m_controller;
};

class InterfaceModuleU3V_libusbK : public InterfaceModuleU3V {
 public:
  using InterfaceModuleU3V::InterfaceModuleU3V;

 protected:
  DeviceModule* CreateDeviceModule(const U3VDeviceInfo& info, const std::string& serial) override;
  void EnumerateDevices(zo::LogMsgWriter& log) override;
};

class InterfaceEnumeratorU3V : public InterfaceEnumerator {
 public:
  InterfaceEnumeratorU3V();
  ~InterfaceEnumeratorU3V() override;
  void SetUp(RegisterBlock& systemRegisters, IgnoreList& ignoreList) override;
  bool UpdateInterfaceList(IgnoreList& ignoreList) override;
};

// Reads string descriptors through the USB layer (the topology scan's reader).
StringReader UsbLayerStringReader();

// Registers the technology with the core (also done when the producer is loaded).
void RegisterU3VTechnology();
