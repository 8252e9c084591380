// The device manager and its devices: listing, opening and closing devices, and finding driver lists.
#pragma once

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "devhub/devhub.h"
#include "zoORVANT_CPP/component_access.h"
#include "zoORVANT_CPP/detail/shared_record.h"
#include "zoORVANT_CPP/enum_property.h"
#include "zoORVANT_CPP/enum_types.h"
#include "zoORVANT_CPP/exceptions.h"
#include "zoORVANT_CPP/property.h"

namespace zoORVANT::duzudav {

// List types of DeviceComponentLocator: the device manager's own, under the names used here.
using TDeviceListType = ::TDMR_ListType;
using ::dmltCameraDescriptions;
using ::dmltDeviceDriverLib;
using ::dmltDeviceSpecificData;
using ::dmltImageMemoryManager;
using ::dmltInfo;
using ::dmltIOSubSystem;
using ::dmltSetting;
using ::dmltStatistics;
inline constexpr TDeviceListType dmltRequests = ::dmltRequest;
inline constexpr TDeviceListType dmltImageRequestCtrl = ::dmltRequestCtrl;
inline constexpr TDeviceListType dmltSystem = ::dmltSystemSettings;
inline constexpr TDeviceListType dmltHRTCtrl = ::dmltRTCtr;

// What every copy of one Device shares.
struct DeviceSharedData {
  HOBJ hDev = INVALID_ID;
  HOBJ hDrv = INVALID_ID;
  int refCount = 1;
};

// The user-data list of a device entry, when the device has one.
class UserData {
 public:
  explicit UserData(HOBJ hDev) : m_locator(hDev) { bind(); }

  bool isAvailable() const { return m_boAvailable; }
  // Finds entries by name: its search base is the list "Entries".
  const ComponentLocator& entries() const { return m_locator; }

 private:
  bool m_boAvailable = false;
  ComponentLocator m_locator;

  void bind() {
    const HOBJ hUserData = m_locator.findComponent("UserData");
    if (hUserData == INVALID_ID) return;
    int type = 0;
    detail::check(OBJ_GetType(hUserData, &type), "zoORVANT::duzudav::Component::type", hUserData);
    if ((type & ctList) == 0) return;
    // The list found, wherever below the entry it lies (a path lookup would need a direct child).
    m_locator.bindSearchBase(hUserData);
    m_locator.bindComponent(reconnectBehaviour, "ReconnectBehaviour");
    m_locator.bindComponent(memoryAvailable_bytes, "MemoryAvailable_bytes");
    m_locator.bindComponent(memoryConsumed_bytes, "MemoryConsumed_bytes");
    // A user-data list without entries leaves the user data unavailable rather than the device unusable.
    if (m_locator.findComponent("Entries", 0, 0) == INVALID_ID) return;
    m_locator.bindSearchBase(m_locator.searchbase(), "Entries");
    m_boAvailable = true;
  }

 public:
  EnumPropertyI<TUserDataReconnectBehaviour> reconnectBehaviour;
  PropertyI memoryAvailable_bytes;
  PropertyI memoryConsumed_bytes;
};

// One entry of the device manager's device list. Copies share the device's record; destroying a
// Device never closes the device.
class Device {
 public:
  explicit Device(HOBJ hDev) : m_pData(new DeviceSharedData{hDev, INVALID_ID, 1}), userData(hDev) {
    bindPublicProperties(hDev);
  }

  // Opens the device unless it is open already.
  void open() {
    DMR_GetDriverHandle(m_pData->hDev, &m_pData->hDrv);
    if (m_pData->hDrv != INVALID_ID) return;
    detail::check(DMR_OpenDevice(m_pData->hDev, &m_pData->hDrv), "zoORVANT::duzudav::Device::open",
                  INVALID_ID);
  }
  bool isOpen() const {
    DMR_GetDriverHandle(m_pData->hDev, &m_pData->hDrv);
    return m_pData->hDrv != INVALID_ID;
  }
  void close() {
    if (!isOpen()) return;
    DMR_CloseDevice(m_pData->hDrv, m_pData->hDev);
    m_pData->hDrv = INVALID_ID;
  }
  HOBJ deviceHandle() const { return m_pData->hDev; }
  HOBJ driverHandle() const {
    if (m_pData->hDrv == INVALID_ID) DMR_GetDriverHandle(m_pData->hDev, &m_pData->hDrv);
    return m_pData->hDrv;
  }
  // Raises EDeviceManager (-2108) unless the device's interface layout is layout; a device
  // without an interface layout accepts every layout.
  void validateInterfaceLayout(TDeviceInterfaceLayout layout) const {
    if (!interfaceLayout.isValid()) return;
    if (interfaceLayout.read() == layout) return;
    ExceptionFactory::raiseWithMessage("zoORVANT::duzudav::Device::validateInterfaceLayout", __LINE__,
                                       DMR_INVALID_PARAMETER,
                                       "The current interface layout does not support the current operation "
                                       "or object instantiation. Refer to "
                                       "the API documentation for details about different interface layouts");
  }

 private:
  detail::SharedRecord<DeviceSharedData> m_pData;

  void bindPublicProperties(HOBJ hDev);

 public:
  UserData userData;
  EnumPropertyI<TDeviceClass> deviceClass;
  PropertyS family;
  PropertyS deviceFamilyName;
  PropertyS product;
  PropertyS deviceModelName;
  EnumPropertyI<TDeviceCapability> capabilities;
  PropertyS serial;
  EnumPropertyI<TDeviceState> state;
  PropertyI deviceID;
  PropertyS deviceVersion;
  PropertyI firmwareVersion;
  EnumPropertyI<TDeviceLoadSettings> loadSettings;
  PropertyS autoLoadSettingOrder;
  EnumPropertyI<TDeviceInterfaceLayout> interfaceLayout;
  PropertyS customDataDirectory;
  PropertyI defaultRequestCount;
  PropertyI resultQueueCount;
  EnumPropertyI<TBoolean> userControlledImageProcessingEnable;
  EnumPropertyI<TBoolean> allowUnrecommendedFeatures;
  EnumPropertyI<TAcquisitionStartStopBehaviour> acquisitionStartStopBehaviour;
  EnumPropertyI<THWUpdateResult> HWUpdateResult;
  PropertyS manufacturer;
  PropertyS manufacturerSpecificInformation;
  EnumPropertyI<TDeviceAccessMode> desiredAccess;
  EnumPropertyI<TDeviceAccessMode> grantedAccess;
  EnumPropertyI<TBoolean> autoNegotiatePacketSize;
  EnumPropertyI<TDeviceAutoNegotiatePacketSizeMode> autoNegotiatePacketSizeMode;
};

// Every property of the entry is searched in its whole subtree; a missing one stays unbound.
inline void Device::bindPublicProperties(HOBJ hDev) {
  const ComponentLocator locator(hDev);
  locator.bindComponent(deviceClass, "DeviceClass");
  locator.bindComponent(family, "Family");
  bindComponentWithAlternative(locator, deviceFamilyName, "DeviceFamilyName", "Family");
  locator.bindComponent(product, "Product");
  bindComponentWithAlternative(locator, deviceModelName, "DeviceModelName", "Product");
  locator.bindComponent(capabilities, "Capabilities");
  locator.bindComponent(serial, "Serial");
  locator.bindComponent(state, "State");
  locator.bindComponent(deviceID, "DeviceID");
  locator.bindComponent(deviceVersion, "DeviceVersion");
  locator.bindComponent(firmwareVersion, "FirmwareVersion");
  locator.bindComponent(loadSettings, "LoadSettings");
  locator.bindComponent(autoLoadSettingOrder, "AutoLoadSettingOrder");
  locator.bindComponent(interfaceLayout, "InterfaceLayout");
  locator.bindComponent(customDataDirectory, "CustomDataDirectory");
  locator.bindComponent(defaultRequestCount, "DefaultRequestCount");
  locator.bindComponent(resultQueueCount, "ResultQueueCount");
  locator.bindComponent(userControlledImageProcessingEnable, "UserControlledImageProcessingEnable");
  locator.bindComponent(allowUnrecommendedFeatures, "AllowUnrecommendedFeatures");
  locator.bindComponent(acquisitionStartStopBehaviour, "AcquisitionStartStopBehaviour");
  locator.bindComponent(HWUpdateResult, "HWUpdateResult");
  locator.bindComponent(manufacturer, "Manufacturer");
  locator.bindComponent(manufacturerSpecificInformation, "ManufacturerSpecificInformation");
  locator.bindComponent(desiredAccess, "DesiredAccess");
  locator.bindComponent(grantedAccess, "GrantedAccess");
  locator.bindComponent(autoNegotiatePacketSize, "AutoNegotiatePacketSize");
  locator.bindComponent(autoNegotiatePacketSizeMode, "AutoNegotiatePacketSizeMode");
}

// Keeps the device manager initialised for its lifetime and stands for the device manager's list: position
// i is the i-th listed device. A Device is made the first time it is asked for, so that a list of many
// devices costs nothing until one is used. Must outlive every Device it hands out. Bound to one thread at
// a time.
class DeviceManager {
 public:
  DeviceManager() {
    detail::check(DMR_Init(&m_hDevList), "zoORVANT::duzudav::DeviceManager::DeviceManager", INVALID_ID);
    try {
      updateInternalDeviceList();
    } catch (...) {
      m_byIndex.clear();
      m_devices.clear();
      DMR_Close();  // the destructor does not run for a failed constructor
      throw;
    }
  }
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;
  virtual ~DeviceManager() {
    m_byIndex.clear();
    m_devices.clear();
    DMR_Close();
  }

  // Takes in the devices listed since the last update; true when the device manager counts more
  // devices than before.
  bool updateInternalDeviceList() const {
    const Component deviceList(m_hDevList);
    const unsigned int counter = deviceList.changedCounter();
    // The first update always counts: a list filled without changes still holds its devices.
    if (m_boListed && counter == m_lastChangedCounter) return false;
    unsigned int count = 0;
    DMR_GetDeviceCount(&count);  // a failure leaves the count at 0
    m_lastChangedCounter = counter;
    m_boListed = true;
    if (m_byIndex.size() >= count) return false;
    m_byIndex.resize(count, nullptr);
    return true;
  }
  // Lets the drivers look for devices again, then updates the list.
  void updateDeviceList() const {
    detail::check(DMR_UpdateDeviceList(0, 0), "zoORVANT::duzudav::DeviceManager::updateDeviceList",
                  INVALID_ID);
    updateInternalDeviceList();
  }
  unsigned int deviceCount() const {
    updateInternalDeviceList();
    return static_cast<unsigned int>(m_byIndex.size());
  }
  Device* getDevice(unsigned int index) const {
    updateInternalDeviceList();
    if (index >= m_byIndex.size()) throw std::out_of_range("invalid vector subscript");
    if (!m_byIndex[index]) {
      HOBJ hDev = INVALID_ID;
      detail::check(DMR_GetDevice(&hDev, dmdsmSerial, "*", index, '*'), "zoORVANT::duzudav::DeviceManager::getDevice",
                    INVALID_ID);
      m_byIndex[index] = deviceFor(hDev);
    }
    return m_byIndex[index];
  }
  // The device the device manager finds for serial (the wildcard standing for any text), or null.
  Device* findDeviceBySerial(const std::string& serial = "*", int devNr = 0, char wildcard = '*') const {
    updateInternalDeviceList();
    HOBJ hDev = INVALID_ID;
    if (DMR_GetDevice(&hDev, dmdsmSerial, serial.c_str(), static_cast<unsigned int>(devNr), wildcard) != 0) {
      return nullptr;
    }
    return deviceFor(hDev);
  }

 private:
  HOBJ m_hDevList = INVALID_ID;
  // One Device per device handle asked for, and the list's positions that have one.
  mutable std::unordered_map<HOBJ, std::unique_ptr<Device>> m_devices;
  mutable std::vector<Device*> m_byIndex;
  mutable unsigned int m_lastChangedCounter = 0;
  mutable bool m_boListed = false;

  Device* deviceFor(HOBJ hDev) const {
    std::unique_ptr<Device>& device = m_devices[hDev];
    if (!device) device = std::make_unique<Device>(hDev);
    return device.get();
  }
};

// A locator on a list of an open device's driver, found by list type and name. Opens the device.
class DeviceComponentLocator : public ComponentLocatorBase, public ComponentAccess {
 public:
  DeviceComponentLocator() = default;
  DeviceComponentLocator(Device* pDev, TDeviceListType type, const std::string& name = "") {
    bindSearchBaseList(pDev, type, name);
  }
  // A locator on a list found before (a component handle of it).
  explicit DeviceComponentLocator(HOBJ hList) : ComponentLocatorBase(hList), ComponentAccess(hList) {}
  ~DeviceComponentLocator() override = default;

  HOBJ bindSearchBaseList(Device* pDev, TDeviceListType type, const std::string& name = "") {
    if (!pDev) {
      throw EInvalidInputParameter("Invalid value for 'pDev'(NULL)",
                                   ExceptionFactory::origin(kBindOrigin, __LINE__));
    }
    pDev->open();
    const char* pName = name.empty() ? nullptr : name.c_str();
    HOBJ hList = INVALID_ID;
    detail::check(DMR_FindList(pDev->driverHandle(), pName, type, 0, &hList), kBindOrigin, INVALID_ID);
    m_hObj = hList;
    setSearchBase(hList);
    return hList;
  }
  // As the base's; the locator's own handle becomes baseList.
  HOBJ bindSearchBase(HOBJ baseList, const std::string& path = "") {
    const HOBJ found = ComponentLocatorBase::bindSearchBase(baseList, path);
    m_hObj = baseList;
    return found;
  }

 private:
  static constexpr const char* kBindOrigin = "zoORVANT::duzudav::DeviceComponentLocator::bindSearchBaseList";
};

}  // namespace zoORVANT::duzudav
