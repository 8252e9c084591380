// Binding the system, interface and device-control features by name.
#include "genicam_modules.h"

namespace zoORVANT::duzudav::GenICam {
namespace {
constexpr int kListsOnly = 12;
constexpr const char* kProducerLink = "producerlink";

bool IsLive(HOBJ h) { return h != INVALID_ID && OBJ_CheckHandle(h, 2) == 0; }

// producerlink's library-wide list in hList; the device manager's result, DMR_LIBRARY_NOT_FOUND when it
// succeeds without a list (producerlink not loaded, or the device manager not initialised).
int FindProducerLinkList(HOBJ& hList) {
  hList = INVALID_ID;
  const int result = DMR_FindList(INVALID_ID, kProducerLink, dmltDeviceDriverLib, 0, &hList);
  if (result == 0 && !IsLive(hList)) return DMR_LIBRARY_NOT_FOUND;
  return result;
}

std::string ProducerSystemPath(std::uint64_t producer) {
  return "Producers/Producer" + std::to_string(producer) + "/System";
}

void bind(const ComponentLocatorBase& l, ComponentAccess& access, const char* name) { l.bindComponent(access, name); }
void bind(const ComponentLocatorBase& l, ComponentAccess& access, const char* name, const char* alternative) {
  bindComponentWithAlternative(l, access, name, alternative);
}
}  // namespace

SystemModule::SystemModule(std::uint64_t systemNumber) {
  HOBJ hProducerLink = INVALID_ID;
  const int result = FindProducerLinkList(hProducerLink);
  if (result != 0)
    ExceptionFactory::raiseWithMessage("zoORVANT::duzudav::GenICam::SystemModule::SystemModule", __LINE__, result,
                                       "Couldn't find list 'producerlink'(type: dmltDeviceDriverLib)");
  ComponentLocator locator(hProducerLink);
  locator.bindSearchBase(hProducerLink, "GenTL");
  const bool topLevelSystem = IsLive(locator.findComponent("System", 0, 1));
  std::string path;
  if (!topLevelSystem)
    path = ProducerSystemPath(systemNumber);
  else if (systemNumber == 0)
    path = "System";
  else
    path = ProducerSystemPath(systemNumber - 1);
  m_hRoot = ComponentAccess(locator.findComponent(path)).hObj();
  ComponentLocator members(m_hRoot);
  bindMembers(members);
}

std::int64_t SystemModule::systemCount() {
  HOBJ hProducerLink = INVALID_ID;
  if (FindProducerLinkList(hProducerLink) != 0) return 0;
  const HOBJ genTL = ComponentLocatorBase(hProducerLink).findComponent("GenTL", 0, 1);
  if (!IsLive(genTL)) return 0;
  const ComponentLocatorBase below(genTL);
  const HOBJ producers = below.findComponent("Producers", 0, 1);
  std::int64_t count = IsLive(below.findComponent("System", 0, 1)) ? 1 : 0;
  if (IsLive(producers)) count += ComponentList(producers).size();
  return count;
}

std::int64_t SystemModule::interfaceCount() const {
  const Component parent = Component(m_hRoot).parent();
  if (!parent.isValid()) return 0;
  const HOBJ interfaces = ComponentLocatorBase(parent.hObj()).findComponent("Interfaces", kListsOnly);
  if (!IsLive(interfaces)) return 0;
  std::int64_t count = 0;
  for (Component child = Component(interfaces).firstChild(); child.isValid(); ++child) ++count;
  return count;
}

void SystemModule::bindMembers(const ComponentLocatorBase& l) {
  bind(l, tLVendorName, "TLVendorName");
  bind(l, tLModelName, "TLModelName");
  bind(l, tLID, "TLID");
  bind(l, tLVersion, "TLVersion");
  bind(l, tLFileName, "TLFileName");
  bind(l, tLDisplayName, "TLDisplayName");
  bind(l, tLPath, "TLPath");
  bind(l, tLType, "TLType");
  bind(l, genTLVersionMajor, "GenTLVersionMajor");
  bind(l, genTLVersionMinor, "GenTLVersionMinor");
  bind(l, genTLSFNCVersionMajor, "GenTLSFNCVersionMajor");
  bind(l, genTLSFNCVersionMinor, "GenTLSFNCVersionMinor");
  bind(l, genTLSFNCVersionSubMinor, "GenTLSFNCVersionSubMinor");
  bind(l, genCPVersionMajor, "GenCPVersionMajor");
  bind(l, genCPVersionMinor, "GenCPVersionMinor");
  bind(l, gevVersionMajor, "GevVersionMajor");
  bind(l, gevVersionMinor, "GevVersionMinor");
  bind(l, u3vVersionMajor, "U3vVersionMajor");
  bind(l, u3vVersionMinor, "U3vVersionMinor");
  bind(l, zoGevChannelDummyPacketSendEnable, "zoGevChannelDummyPacketSendEnable");
  bind(l, zoGevChannelDummyPacketSendInterval, "zoGevChannelDummyPacketSendInterval");
  bind(l, zoInterfaceTechnologyToIgnoreSelector, "zoInterfaceTechnologyToIgnoreSelector");
  bind(l, zoInterfaceTechnologyToIgnoreEnable, "zoInterfaceTechnologyToIgnoreEnable");
  bind(l, interfaceUpdateList, "InterfaceUpdateList@i");
  bind(l, interfaceUpdateTimeout, "InterfaceUpdateTimeout");
  bind(l, interfaceSelector, "InterfaceSelector");
  bind(l, interfaceID, "InterfaceID");
  bind(l, interfaceDisplayName, "InterfaceDisplayName");
  bind(l, interfaceType, "InterfaceType");
  bind(l, gevInterfaceMACAddress, "GevInterfaceMACAddress");
  bind(l, gevInterfaceDefaultIPAddress, "GevInterfaceDefaultIPAddress");
  bind(l, gevInterfaceDefaultSubnetMask, "GevInterfaceDefaultSubnetMask");
  bind(l, gevInterfaceDefaultGateway, "GevInterfaceDefaultGateway");
  bind(l, zoGevInterfaceMTU, "zoGevInterfaceMTU");
  bind(l, zoGevInterfaceLinkSpeed, "zoGevInterfaceLinkSpeed");
  bind(l, zoDeviceUpdateListBehaviour, "zoDeviceUpdateListBehaviour");
  bind(l, eventSelector, "EventSelector");
  bind(l, eventNotification, "EventNotification");
}

InterfaceModule::InterfaceModule(const SystemModule& system, std::uint64_t interfaceNumber) {
  const ComponentList systemList(system.hObj());
  ComponentLocator locator(systemList.parent().hObj());
  locator.bindSearchBase(locator.hObj(), "Interfaces");
  m_hRoot = ComponentAccess(locator.findComponent("Interface" + std::to_string(interfaceNumber))).hObj();
  ComponentLocator members(m_hRoot);
  bindMembers(members);
}

void InterfaceModule::bindMembers(const ComponentLocatorBase& l) {
  bind(l, interfaceID, "InterfaceID");
  bind(l, interfaceDisplayName, "InterfaceDisplayName");
  bind(l, interfaceType, "InterfaceType");
  bind(l, interfaceTLVersionMajor, "InterfaceTLVersionMajor");
  bind(l, interfaceTLVersionMinor, "InterfaceTLVersionMinor");
  bind(l, gevInterfaceGatewaySelector, "GevInterfaceGatewaySelector");
  bind(l, gevInterfaceGateway, "GevInterfaceGateway");
  bind(l, gevInterfaceMACAddress, "GevInterfaceMACAddress");
  bind(l, gevInterfaceSubnetSelector, "GevInterfaceSubnetSelector");
  bind(l, gevInterfaceSubnetIPAddress, "GevInterfaceSubnetIPAddress");
  bind(l, gevInterfaceSubnetMask, "GevInterfaceSubnetMask");
  bind(l, zoGevInterfaceMTU, "zoGevInterfaceMTU");
  bind(l, zoGevInterfaceLinkSpeed, "zoGevInterfaceLinkSpeed");
  bind(l, zoGevAdvancedDeviceDiscoveryEnable, "zoGevAdvancedDeviceDiscoveryEnable");
  bind(l, deviceUpdateList, "DeviceUpdateList@i");
  bind(l, zoUnicastDeviceDiscoveryCommandCount, "zoUnicastDeviceDiscoveryCommandCount");
  bind(l, zoUnicastDeviceDiscoveryCommandSelector, "zoUnicastDeviceDiscoveryCommandSelector");
  bind(l, zoUnicastDeviceDiscoveryDestinationIPAddress, "zoUnicastDeviceDiscoveryDestinationIPAddress");
  bind(l, deviceUpdateTimeout, "DeviceUpdateTimeout");
  bind(l, deviceSelector, "DeviceSelector");
  bind(l, deviceID, "DeviceID");
  bind(l, deviceVendorName, "DeviceVendorName");
  bind(l, deviceModelName, "DeviceModelName");
  bind(l, deviceType, "DeviceType");
  bind(l, deviceLinkSpeed, "DeviceLinkSpeed");
  bind(l, deviceAccessStatus, "DeviceAccessStatus");
  bind(l, deviceSerialNumber, "DeviceSerialNumber");
  bind(l, zoU3VDeviceGUID, "zoU3VDeviceGUID");
  bind(l, deviceUserID, "DeviceUserID");
  bind(l, deviceTLVersionMajor, "DeviceTLVersionMajor");
  bind(l, deviceTLVersionMinor, "DeviceTLVersionMinor");
  bind(l, gevDeviceIPAddress, "GevDeviceIPAddress");
  bind(l, gevDeviceSubnetMask, "GevDeviceSubnetMask");
  bind(l, gevDeviceGateway, "GevDeviceGateway");
  bind(l, gevDeviceIPConfigurationStatus, "GevDeviceIPConfigurationStatus");
  bind(l, gevDeviceMACAddress, "GevDeviceMACAddress");
  bind(l, gevCurrentControlMode, "GevCurrentControlMode");
  bind(l, zoDeviceCommandChannelTransmissionTimeout, "zoDeviceCommandChannelTransmissionTimeout");
  bind(l, zoDeviceCommandChannelRetryCount, "zoDeviceCommandChannelRetryCount");
  bind(l, gevVersionMajor, "GevVersionMajor");
  bind(l, gevVersionMinor, "GevVersionMinor");
  bind(l, genCPVersionMajor, "GenCPVersionMajor");
  bind(l, genCPVersionMinor, "GenCPVersionMinor");
  bind(l, u3vVersionMajor, "U3vVersionMajor");
  bind(l, u3vVersionMinor, "U3vVersionMinor");
  bind(l, zoDevicePrimaryApplicationSwitchoverSupported, "zoDevicePrimaryApplicationSwitchoverSupported");
  bind(l, zoDevicePrimaryApplicationSwitchoverEnable, "zoDevicePrimaryApplicationSwitchoverEnable");
  bind(l, gevApplicationSwitchoverKey, "GevApplicationSwitchoverKey", "zoDevicePrimaryApplicationSwitchoverKey");
  bind(l, zoDeviceNetworkInterfaceCount, "zoDeviceNetworkInterfaceCount");
  bind(l, gevDeviceForceIP, "GevDeviceForceIP@i");
  bind(l, gevDeviceForceIPAddress, "GevDeviceForceIPAddress");
  bind(l, gevDeviceForceSubnetMask, "GevDeviceForceSubnetMask");
  bind(l, gevDeviceForceGateway, "GevDeviceForceGateway");
  bind(l, zoDeviceUpdateFirmware, "zoDeviceUpdateFirmware@i");
  bind(l, actionCommand, "ActionCommand@i", "zoActionSend@i");
  bind(l, actionDeviceKey, "ActionDeviceKey", "zoActionDeviceKey");
  bind(l, actionGroupKey, "ActionGroupKey", "zoActionGroupKey");
  bind(l, actionGroupMask, "ActionGroupMask", "zoActionGroupMask");
  bind(l, actionScheduledTimeEnable, "ActionScheduledTimeEnable", "zoActionScheduledTimeEnable");
  bind(l, actionScheduledTime, "ActionScheduledTime", "zoActionScheduledTime");
  bind(l, gevActionDestinationIPAddress, "GevActionDestinationIPAddress", "zoActionDestinationIPAddress");
  bind(l, zoActionAcknowledgeEnable, "zoActionAcknowledgeEnable");
  bind(l, zoActionAcknowledgesExpected, "zoActionAcknowledgesExpected");
  bind(l, zoActionAcknowledgeTimeout, "zoActionAcknowledgeTimeout");
  bind(l, zoActionAcknowledgesReceived, "zoActionAcknowledgesReceived");
  bind(l, zoActionAcknowledgesFailed, "zoActionAcknowledgesFailed");
  bind(l, eventSelector, "EventSelector");
  bind(l, eventNotification, "EventNotification");
}

DeviceControl::DeviceControl(Device* pDev, const std::string& settingName) {
  detail::requireDevice(pDev, "zoORVANT::duzudav::GenICam::DeviceControl::DeviceControl", __LINE__)
      .validateInterfaceLayout(dilGenICam);
  DeviceComponentLocator locator(pDev, dmltSetting, settingName);
  locator.bindSearchBase(locator.searchbase(), "Camera/GenICam");
  bindIdentity(locator);
  bindTransport(locator);
  bindControl(locator);
  bindKitFeatures(locator);
}

void DeviceControl::bindIdentity(const ComponentLocatorBase& l) {
  bind(l, deviceType, "DeviceType", "GevDeviceClass");
  bind(l, deviceScanType, "DeviceScanType");
  bind(l, deviceVendorName, "DeviceVendorName");
  bind(l, deviceModelName, "DeviceModelName");
  bind(l, deviceFamilyName, "DeviceFamilyName");
  bind(l, deviceManufacturerInfo, "DeviceManufacturerInfo");
  bind(l, deviceVersion, "DeviceVersion");
  bind(l, deviceFirmwareVersion, "DeviceFirmwareVersion");
  bind(l, zoDeviceFirmwareBuildDate, "zoDeviceFirmwareBuildDate");
  bind(l, deviceSerialNumber, "DeviceSerialNumber", "DeviceID");
  bind(l, deviceID, "DeviceID");
  bind(l, deviceUserID, "DeviceUserID");
  bind(l, deviceSFNCVersionMajor, "DeviceSFNCVersionMajor");
  bind(l, deviceSFNCVersionMinor, "DeviceSFNCVersionMinor");
  bind(l, deviceSFNCVersionSubMinor, "DeviceSFNCVersionSubMinor");
  bind(l, deviceManifestEntrySelector, "DeviceManifestEntrySelector");
  bind(l, deviceManifestXMLMajorVersion, "DeviceManifestXMLMajorVersion");
  bind(l, deviceManifestXMLMinorVersion, "DeviceManifestXMLMinorVersion");
  bind(l, deviceManifestXMLSubMinorVersion, "DeviceManifestXMLSubMinorVersion");
  bind(l, deviceManifestSchemaMajorVersion, "DeviceManifestSchemaMajorVersion");
  bind(l, deviceManifestSchemaMinorVersion, "DeviceManifestSchemaMinorVersion");
  bind(l, deviceManifestPrimaryURL, "DeviceManifestPrimaryURL");
  bind(l, deviceManifestSecondaryURL, "DeviceManifestSecondaryURL");
}

void DeviceControl::bindTransport(const ComponentLocatorBase& l) {
  bind(l, deviceTLType, "DeviceTLType");
  bind(l, deviceTLVersionMajor, "DeviceTLVersionMajor", "GevVersionMajor");
  bind(l, deviceTLVersionMinor, "DeviceTLVersionMinor", "GevVersionMinor");
  bind(l, deviceTLVersionSubMinor, "DeviceTLVersionSubMinor");
  bind(l, deviceGenCPVersionMajor, "DeviceGenCPVersionMajor");
  bind(l, deviceGenCPVersionMinor, "DeviceGenCPVersionMinor");
  bind(l, deviceMaxThroughput, "DeviceMaxThroughput");
  bind(l, deviceConnectionSelector, "DeviceConnectionSelector");
  bind(l, deviceConnectionSpeed, "DeviceConnectionSpeed");
  bind(l, deviceConnectionStatus, "DeviceConnectionStatus");
  bind(l, deviceLinkSelector, "DeviceLinkSelector");
  bind(l, deviceLinkSpeed, "DeviceLinkSpeed");
  bind(l, deviceLinkThroughputLimitMode, "DeviceLinkThroughputLimitMode");
  bind(l, deviceLinkThroughputLimit, "DeviceLinkThroughputLimit");
  bind(l, deviceLinkConnectionCount, "DeviceLinkConnectionCount");
  bind(l, deviceLinkHeartbeatMode, "DeviceLinkHeartbeatMode");
  bind(l, deviceLinkHeartbeatTimeout, "DeviceLinkHeartbeatTimeout");
  bind(l, deviceLinkCommandTimeout, "DeviceLinkCommandTimeout");
  bind(l, deviceStreamChannelCount, "DeviceStreamChannelCount", "GevStreamChannelCount");
  bind(l, deviceStreamChannelSelector, "DeviceStreamChannelSelector");
  bind(l, deviceStreamChannelType, "DeviceStreamChannelType");
  bind(l, deviceStreamChannelLink, "DeviceStreamChannelLink");
  bind(l, deviceStreamChannelEndianness, "DeviceStreamChannelEndianness");
  bind(l, deviceStreamChannelPacketSize, "DeviceStreamChannelPacketSize");
  bind(l, deviceEventChannelCount, "DeviceEventChannelCount", "GevMessageChannelCount");
  bind(l, deviceMessageChannelCount, "DeviceMessageChannelCount", "GevMessageChannelCount");
  bind(l, deviceCharacterSet, "DeviceCharacterSet", "GevDeviceModeCharacterSet");
}

void DeviceControl::bindControl(const ComponentLocatorBase& l) {
  bind(l, deviceReset, "DeviceReset@i");
  bind(l, deviceIndicatorMode, "DeviceIndicatorMode");
  bind(l, deviceFeaturePersistenceStart, "DeviceFeaturePersistenceStart@i");
  bind(l, deviceFeaturePersistenceEnd, "DeviceFeaturePersistenceEnd@i");
  bind(l, deviceRegistersStreamingStart, "DeviceRegistersStreamingStart@i");
  bind(l, deviceRegistersStreamingEnd, "DeviceRegistersStreamingEnd@i");
  bind(l, deviceRegistersCheck, "DeviceRegistersCheck@i");
  bind(l, deviceRegistersValid, "DeviceRegistersValid");
  bind(l, zoDeviceRegistersStatus, "zoDeviceRegistersStatus");
  bind(l, deviceRegistersEndianness, "DeviceRegistersEndianness", "GevDeviceModeIsBigEndian");
  bind(l, deviceTemperatureSelector, "DeviceTemperatureSelector");
  bind(l, deviceTemperature, "DeviceTemperature");
  bind(l, deviceClockSelector, "DeviceClockSelector");
  bind(l, deviceClockFrequency, "DeviceClockFrequency");
  bind(l, deviceSerialPortSelector, "DeviceSerialPortSelector");
  bind(l, deviceSerialPortBaudRate, "DeviceSerialPortBaudRate");
  bind(l, timestamp, "Timestamp");
  bind(l, timestampReset, "TimestampReset@i", "GevTimestampControlReset@i");
  bind(l, timestampLatch, "TimestampLatch@i", "GevTimestampControlLatch@i");
  bind(l, timestampLatchValue, "TimestampLatchValue", "GevTimestampValue");
  bind(l, rcSystemReady, "RcSystemReady");
}

void DeviceControl::bindKitFeatures(const ComponentLocatorBase& l) {
  bind(l, zoDeviceTemperatureRaw, "zoDeviceTemperatureRaw");
  bind(l, zoDeviceTemperatureUpperLimit, "zoDeviceTemperatureUpperLimit");
  bind(l, zoDeviceTemperatureLowerLimit, "zoDeviceTemperatureLowerLimit");
  bind(l, zoDeviceTemperatureLimitHysteresis, "zoDeviceTemperatureLimitHysteresis");
  bind(l, zoDeviceClockFrequency, "zoDeviceClockFrequency");
  bind(l, zoDeviceSensorColorMode, "zoDeviceSensorColorMode");
  bind(l, zoDeviceFPGAVersion, "zoDeviceFPGAVersion");
  bind(l, zoDeviceFirmwareSource, "zoDeviceFirmwareSource", "FirmwareSource");
  bind(l, zoDeviceProcessingUnitSelector, "zoDeviceProcessingUnitSelector");
  bind(l, zoDeviceProcessingUnit, "zoDeviceProcessingUnit");
  bind(l, zoDeviceStatusLEDEnable, "zoDeviceStatusLEDEnable");
  bind(l, zoDevicePowerMode, "zoDevicePowerMode");
  bind(l, zoDeviceStandbyTimeoutEnable, "zoDeviceStandbyTimeoutEnable");
  bind(l, zoDeviceStandbyTimeout, "zoDeviceStandbyTimeout");
  bind(l, zoDeviceFirmwareHashCode, "zoDeviceFirmwareHashCode");
  bind(l, zoCalculateHashCode, "zoCalculateHashCode@i");
  bind(l, zoDeviceFirmwareHashAlgorithm, "zoDeviceFirmwareHashAlgorithm");
  bind(l, zoDeviceLaserCurrent, "zoDeviceLaserCurrent");
  bind(l, zoTimestampPPSSync, "zoTimestampPPSSync", "zoGevTimestampPPSSync");
  bind(l, zoTimestampPPSTriggerEdge, "zoTimestampPPSTriggerEdge");
  bind(l, zoTimestampPPSPulsesMissed, "zoTimestampPPSPulsesMissed");
  bind(l, zoTimestampPPSStatus, "zoTimestampPPSStatus");
  bind(l, zoTimestampResetValue, "zoTimestampResetValue");
  bind(l, zoDeviceTimeSync, "zoDeviceTimeSync");
  bind(l, zoDeviceTimeSyncPushValue, "zoDeviceTimeSyncPushValue");
  bind(l, zoTemperatureState, "zoTemperatureState");
  bind(l, zoTemperatureStateCriticalThreshold, "zoTemperatureStateCriticalThreshold");
}

}  // namespace zoORVANT::duzudav::GenICam
