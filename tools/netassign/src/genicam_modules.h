// Typed access to the GenTL system and interface features producerlink publishes in the device
// manager's library-wide lists, and to the GenICam device-control features of an open device.
// Features a producer or device lacks stay on the invalid handle (isValid() is false).
#pragma once

#include <cstdint>
#include <string>

#include "zoORVANT_CPP/collections.h"
#include "zoORVANT_CPP/component_access.h"
#include "zoORVANT_CPP/device_manager.h"
#include "zoORVANT_CPP/enum_property.h"
#include "zoORVANT_CPP/enum_types.h"
#include "zoORVANT_CPP/property.h"

namespace zoORVANT::duzudav::GenICam {

// One GenTL system module: the top-level "System" list below producerlink's "GenTL" list is system 0,
// the lists below "GenTL/Producers" follow it.
class SystemModule : public ComponentCollection {
 public:
  explicit SystemModule(std::uint64_t systemNumber);
  ~SystemModule() override = default;

  // The number of systems producerlink publishes; 0 when it publishes none.
  static std::int64_t systemCount();
  // The current number of interface lists of this system.
  std::int64_t interfaceCount() const;

  PropertyS tLVendorName;
  PropertyS tLModelName;
  PropertyS tLID;
  PropertyS tLVersion;
  PropertyS tLFileName;
  PropertyS tLDisplayName;
  PropertyS tLPath;
  PropertyI64 tLType;
  PropertyI64 genTLVersionMajor;
  PropertyI64 genTLVersionMinor;
  PropertyI64 genTLSFNCVersionMajor;
  PropertyI64 genTLSFNCVersionMinor;
  PropertyI64 genTLSFNCVersionSubMinor;
  PropertyI64 genCPVersionMajor;
  PropertyI64 genCPVersionMinor;
  PropertyI64 gevVersionMajor;
  PropertyI64 gevVersionMinor;
  PropertyI64 u3vVersionMajor;
  PropertyI64 u3vVersionMinor;
  EnumPropertyI<TBoolean> zoGevChannelDummyPacketSendEnable;
  PropertyI64 zoGevChannelDummyPacketSendInterval;
  PropertyI64 zoInterfaceTechnologyToIgnoreSelector;
  EnumPropertyI<TBoolean> zoInterfaceTechnologyToIgnoreEnable;
  Method interfaceUpdateList;
  PropertyI64 interfaceUpdateTimeout;
  PropertyI64 interfaceSelector;
  PropertyS interfaceID;
  PropertyS interfaceDisplayName;
  PropertyI64 interfaceType;
  PropertyI64 gevInterfaceMACAddress;
  PropertyI64 gevInterfaceDefaultIPAddress;
  PropertyI64 gevInterfaceDefaultSubnetMask;
  PropertyI64 gevInterfaceDefaultGateway;
  PropertyI64 zoGevInterfaceMTU;
  PropertyI64 zoGevInterfaceLinkSpeed;
  PropertyI64 zoDeviceUpdateListBehaviour;
  PropertyI64 eventSelector;
  PropertyI64 eventNotification;

 private:
  void bindMembers(const ComponentLocatorBase& locator);
};

// One interface of a system: the list "Interface<n>" below the system's "Interfaces" list.
class InterfaceModule : public ComponentCollection {
 public:
  InterfaceModule(const SystemModule& system, std::uint64_t interfaceNumber);
  ~InterfaceModule() override = default;

  PropertyS interfaceID;
  PropertyS interfaceDisplayName;
  PropertyI64 interfaceType;
  PropertyI64 interfaceTLVersionMajor;
  PropertyI64 interfaceTLVersionMinor;
  PropertyI64 gevInterfaceGatewaySelector;
  PropertyI64 gevInterfaceGateway;
  PropertyI64 gevInterfaceMACAddress;
  PropertyI64 gevInterfaceSubnetSelector;
  PropertyI64 gevInterfaceSubnetIPAddress;
  PropertyI64 gevInterfaceSubnetMask;
  PropertyI64 zoGevInterfaceMTU;
  PropertyI64 zoGevInterfaceLinkSpeed;
  EnumPropertyI<TBoolean> zoGevAdvancedDeviceDiscoveryEnable;
  Method deviceUpdateList;
  PropertyI64 zoUnicastDeviceDiscoveryCommandCount;
  PropertyI64 zoUnicastDeviceDiscoveryCommandSelector;
  PropertyI64 zoUnicastDeviceDiscoveryDestinationIPAddress;
  PropertyI64 deviceUpdateTimeout;
  PropertyI64 deviceSelector;
  PropertyS deviceID;
  PropertyS deviceVendorName;
  PropertyS deviceModelName;
  PropertyI64 deviceType;
  PropertyI64 deviceLinkSpeed;
  PropertyI64 deviceAccessStatus;
  PropertyS deviceSerialNumber;
  PropertyS zoU3VDeviceGUID;
  PropertyS deviceUserID;
  PropertyI64 deviceTLVersionMajor;
  PropertyI64 deviceTLVersionMinor;
  PropertyI64 gevDeviceIPAddress;
  PropertyI64 gevDeviceSubnetMask;
  PropertyI64 gevDeviceGateway;
  PropertyI64 gevDeviceIPConfigurationStatus;
  PropertyI64 gevDeviceMACAddress;
  PropertyI64 gevCurrentControlMode;
  PropertyI64 zoDeviceCommandChannelTransmissionTimeout;
  PropertyI64 zoDeviceCommandChannelRetryCount;
  PropertyI64 gevVersionMajor;
  PropertyI64 gevVersionMinor;
  PropertyI64 genCPVersionMajor;
  PropertyI64 genCPVersionMinor;
  PropertyI64 u3vVersionMajor;
  PropertyI64 u3vVersionMinor;
  EnumPropertyI<TBoolean> zoDevicePrimaryApplicationSwitchoverSupported;
  EnumPropertyI<TBoolean> zoDevicePrimaryApplicationSwitchoverEnable;
  PropertyI64 gevApplicationSwitchoverKey;
  PropertyI64 zoDeviceNetworkInterfaceCount;
  Method gevDeviceForceIP;
  PropertyI64 gevDeviceForceIPAddress;
  PropertyI64 gevDeviceForceSubnetMask;
  PropertyI64 gevDeviceForceGateway;
  Method zoDeviceUpdateFirmware;
  Method actionCommand;
  PropertyI64 actionDeviceKey;
  PropertyI64 actionGroupKey;
  PropertyI64 actionGroupMask;
  EnumPropertyI<TBoolean> actionScheduledTimeEnable;
  PropertyI64 actionScheduledTime;
  PropertyI64 gevActionDestinationIPAddress;
  EnumPropertyI<TBoolean> zoActionAcknowledgeEnable;
  PropertyI64 zoActionAcknowledgesExpected;
  PropertyI64 zoActionAcknowledgeTimeout;
  PropertyI64 zoActionAcknowledgesReceived;
  PropertyI64 zoActionAcknowledgesFailed;
  PropertyI64 eventSelector;
  PropertyI64 eventNotification;

 private:
  void bindMembers(const ComponentLocatorBase& locator);
};

// The GenICam device-control features below "Camera/GenICam" of one setting of a device in the
// GenICam interface layout; opens the device when it is not open yet.
class DeviceControl {
 public:
  explicit DeviceControl(Device* pDev, const std::string& settingName = "Base");

  PropertyI64 deviceType;
  PropertyI64 deviceScanType;
  PropertyS deviceVendorName;
  PropertyS deviceModelName;
  PropertyS deviceFamilyName;
  PropertyS deviceManufacturerInfo;
  PropertyS deviceVersion;
  PropertyS deviceFirmwareVersion;
  PropertyS zoDeviceFirmwareBuildDate;
  PropertyS deviceSerialNumber;
  PropertyS deviceID;
  PropertyS deviceUserID;
  PropertyI64 deviceSFNCVersionMajor;
  PropertyI64 deviceSFNCVersionMinor;
  PropertyI64 deviceSFNCVersionSubMinor;
  PropertyI64 deviceManifestEntrySelector;
  PropertyI64 deviceManifestXMLMajorVersion;
  PropertyI64 deviceManifestXMLMinorVersion;
  PropertyI64 deviceManifestXMLSubMinorVersion;
  PropertyI64 deviceManifestSchemaMajorVersion;
  PropertyI64 deviceManifestSchemaMinorVersion;
  PropertyS deviceManifestPrimaryURL;
  PropertyS deviceManifestSecondaryURL;
  PropertyI64 deviceTLType;
  PropertyI64 deviceTLVersionMajor;
  PropertyI64 deviceTLVersionMinor;
  PropertyI64 deviceTLVersionSubMinor;
  PropertyI64 deviceGenCPVersionMajor;
  PropertyI64 deviceGenCPVersionMinor;
  PropertyI64 deviceMaxThroughput;
  PropertyI64 deviceConnectionSelector;
  PropertyI64 deviceConnectionSpeed;
  PropertyI64 deviceConnectionStatus;
  PropertyI64 deviceLinkSelector;
  PropertyI64 deviceLinkSpeed;
  PropertyI64 deviceLinkThroughputLimitMode;
  PropertyI64 deviceLinkThroughputLimit;
  PropertyI64 deviceLinkConnectionCount;
  PropertyI64 deviceLinkHeartbeatMode;
  PropertyF deviceLinkHeartbeatTimeout;
  PropertyF deviceLinkCommandTimeout;
  PropertyI64 deviceStreamChannelCount;
  PropertyI64 deviceStreamChannelSelector;
  PropertyI64 deviceStreamChannelType;
  PropertyI64 deviceStreamChannelLink;
  PropertyI64 deviceStreamChannelEndianness;
  PropertyI64 deviceStreamChannelPacketSize;
  PropertyI64 deviceEventChannelCount;
  PropertyI64 deviceMessageChannelCount;
  PropertyI64 deviceCharacterSet;
  Method deviceReset;
  PropertyI64 deviceIndicatorMode;
  Method deviceFeaturePersistenceStart;
  Method deviceFeaturePersistenceEnd;
  Method deviceRegistersStreamingStart;
  Method deviceRegistersStreamingEnd;
  Method deviceRegistersCheck;
  EnumPropertyI<TBoolean> deviceRegistersValid;
  PropertyI64 zoDeviceRegistersStatus;
  PropertyI64 deviceRegistersEndianness;
  PropertyI64 deviceTemperatureSelector;
  PropertyF deviceTemperature;
  PropertyI64 deviceClockSelector;
  PropertyF deviceClockFrequency;
  PropertyI64 deviceSerialPortSelector;
  PropertyI64 deviceSerialPortBaudRate;
  PropertyI64 timestamp;
  Method timestampReset;
  Method timestampLatch;
  PropertyI64 timestampLatchValue;
  EnumPropertyI<TBoolean> rcSystemReady;
  PropertyI64 zoDeviceTemperatureRaw;
  PropertyF zoDeviceTemperatureUpperLimit;
  PropertyF zoDeviceTemperatureLowerLimit;
  PropertyI64 zoDeviceTemperatureLimitHysteresis;
  PropertyI64 zoDeviceClockFrequency;
  PropertyI64 zoDeviceSensorColorMode;
  PropertyS zoDeviceFPGAVersion;
  PropertyI64 zoDeviceFirmwareSource;
  PropertyI64 zoDeviceProcessingUnitSelector;
  PropertyI64 zoDeviceProcessingUnit;
  EnumPropertyI<TBoolean> zoDeviceStatusLEDEnable;
  PropertyI64 zoDevicePowerMode;
  EnumPropertyI<TBoolean> zoDeviceStandbyTimeoutEnable;
  PropertyI64 zoDeviceStandbyTimeout;
  PropertyS zoDeviceFirmwareHashCode;
  Method zoCalculateHashCode;
  PropertyI64 zoDeviceFirmwareHashAlgorithm;
  PropertyI64 zoDeviceLaserCurrent;
  PropertyI64 zoTimestampPPSSync;
  PropertyI64 zoTimestampPPSTriggerEdge;
  PropertyI64 zoTimestampPPSPulsesMissed;
  PropertyI64 zoTimestampPPSStatus;
  PropertyI64 zoTimestampResetValue;
  PropertyI64 zoDeviceTimeSync;
  PropertyI64 zoDeviceTimeSyncPushValue;
  PropertyI64 zoTemperatureState;
  PropertyI64 zoTemperatureStateCriticalThreshold;

 private:
  void bindIdentity(const ComponentLocatorBase& l);
  void bindTransport(const ComponentLocatorBase& l);
  void bindControl(const ComponentLocatorBase& l);
  void bindKitFeatures(const ComponentLocatorBase& l);
};

}  // namespace zoORVANT::duzudav::GenICam
