// zo::DeviceTorvik: construction, entry properties and family helpers.
#include "device_torvik.h"

#include <cctype>

#include "driver_framework/object_handler_call.h"
#include "gentl_helpers.h"
#include "list_utils.h"
#include "producer_adapter.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/network_utils.h"
#include "support/string_utils.h"
#include "torvik_enumerator.h"

namespace zo {

namespace {

constexpr int kRO = cfReadAccess | cfFixedSize;
constexpr int kRW = cfReadAccess | cfWriteAccess | cfFixedSize;
constexpr int kRWHidden = kRW | cfInvisible;

int64_t PropertyChangedStub(HOBJ, HOBJ, UParam* defaults, unsigned count, UParam*, unsigned) {
  return ObjectHandlerCall(&DeviceTorvik::OnEntryPropertyChanged, defaults, count);
}

}  // namespace

std::string DeviceTorvik::GetFamilyName(int32_t code, const std::string& tlType, const std::string& vendor) {
  switch (code) {
    case 0x10002: case 0x10005: case 0x10006: case 0x10007: case 0x1000A: case 0x1000B: return "zoTorvik";
    case 0x10003: return ClassifyManufacturer(vendor) == 2 ? "KTR DQ" : "zoTorvik";
    case 0x10009: return "zoQuenta";
    case 0x20000: return ClassifyManufacturer(vendor) == 2 ? "KTR DQ" : "usbcamdrv3";
    case 0x30001: case 0x30002: case 0x30003: return "zoTessil";
    case 0x30004: return "zoVoskin";
    case 0x40000: return "zoDrenna";
    case 0x50000: return "pcikmd";
    default: return tlType == "U3V" ? "USB3VisionDevice" : "GigEVisionDevice";
  }
}

std::string DeviceTorvik::GetProductCodeFromManufacturerInfo(const std::string& info) {
  std::vector<std::string> items;
  SplitString(info, ";", items);
  if (items.empty() || items.back().find('=') != std::string::npos) return std::string();
  return items.back();
}

std::string DeviceTorvik::GetProductLineName(int32_t code, const std::string& model, const std::string& info,
                                             const std::string& familyName) {
  const std::string upper = ToUpper(model);
  if (upper.rfind("KTR DQ-", 0) == 0 && upper.find('-', 7) == 10) return model.substr(0, 10);
  const std::string product = GetProductCodeFromManufacturerInfo(info);
  const size_t dash = product.find('-');
  if (dash != std::string::npos && dash <= 3) return "KTR DQ-" + product.substr(0, dash);
  switch (code) {
    case 0x10002: case 0x10003: case 0x10005: case 0x10006: case 0x10007: case 0x10009: return "KTR DQ-HW";
    case 0x1000A: return "KTR DQ-HP";
    case 0x1000B: return "KTR DQ-HK";
    case 0x20000: return "KTR DQ-ZE";
    case 0x50000: return "KTR DQ-RL";
    default: return familyName;
  }
}

int DeviceTorvik::ClassifyManufacturer(const std::string& vendor) {
  const std::string lower = ToLower(vendor);
  if (lower.find("ostrand") != std::string::npos) return 1;
  if (lower.find("corvel") != std::string::npos) return 2;
  return 0;
}

DeviceTorvik::DeviceTorvik(HOBJ deviceList, const DetectedDeviceInfo& record, int32_t entryNumber)
    : DeviceBase(deviceList, record.model, record.model,
                 GetFamilyName(record.deviceFamilyCode, record.transportType, record.vendor),
                 GetProductLineName(record.deviceFamilyCode, record.model, record.manufacturerSpecificInfo,
                                    GetFamilyName(record.deviceFamilyCode, record.transportType, record.vendor)),
                 record.deviceKey, "producerlink", record.version, record.firmwareVersion, entryNumber, dsPresent,
                 record.deviceClass, record.firmwareVersionText, record.logWriterName,
                 static_cast<int16_t>(record.defaultRequestCount)),
      m_tlType(record.transportType),
      m_deviceID(record.deviceID),
      m_adapter(record.producerAdapter),
      m_familyCode(record.deviceFamilyCode),
      m_interfaces(record.interfaces) {
  try {
    if (!record.userDefinedName.empty())
      prop(desDeviceID).addTranslationEntry(record.userDefinedName, prop(desDeviceID).readI());
    registerEntryProperties(record);
    registerAccessProperties(record.primaryApplicationSwitchoverSupported);
    registerDescriptionProperties();
    adjustBaseProperties(record);
    UpdatePropsCustom(record);
    RegisterMaintenanceFeatures();
    registerPropertyChangedMethod();
  } catch (...) {
    try {
      RemoveLiveComponent(m_propertyChangedMethod);
      ComponentRef(entryList()).deleteListIfValid();
    } catch (...) {
    }
    throw;
  }
}

DeviceTorvik::EntryLock::EntryLock(DeviceTorvik& device) : m_device(device) {
  CMutex* mutex;
  {
    std::lock_guard<std::mutex> guard(device.m_entryMutexGuard);
    if (!device.m_entryMutex)
      device.m_entryMutex = std::make_unique<CMutex>(
          false, FormatString("%s_A93CCA7D-9945-49CF-8CB1-894BDD3FD532", device.m_deviceID.c_str()).c_str());
    ++device.m_entryMutexUsers;
    mutex = device.m_entryMutex.get();
  }
  m_locker.emplace(*mutex);
}

DeviceTorvik::EntryLock::~EntryLock() {
  m_locker.reset();
  std::lock_guard<std::mutex> guard(m_device.m_entryMutexGuard);
  if (--m_device.m_entryMutexUsers == 0) m_device.m_entryMutex.reset();
}

DeviceTorvik::~DeviceTorvik() {
  try {
    Close();
    RemoveLiveComponent(m_propertyChangedMethod);
  } catch (...) {
  }
}

ComponentRef DeviceTorvik::prop(int slot) const { return ComponentRef(SlotOf(entryList(), unsigned(slot))); }

bool DeviceTorvik::hasProp(int slot) const { return SlotOf(entryList(), unsigned(slot)) != -1; }

void DeviceTorvik::setWritable(int slot, bool on) {
  if (hasProp(slot)) prop(slot).setFlag(on, cfWriteAccess);
}

void DeviceTorvik::setInvisible(int slot, bool on) {
  if (hasProp(slot)) prop(slot).setFlag(on, cfInvisible);
}

void DeviceTorvik::registerEntryProperties(const DetectedDeviceInfo& record) {
  ComponentRef entry(entryList());
  entry.registerProperty("DeviceIPAddress", vtInt, kRO, 1, "0x%08x", dtsDeviceIPAddress)
      .setVisibility(cvExpert)
      .setRepresentation(crIPv4Address)
      .setDocString("Shows the IP address of the interface used to communicate with the device.");
  entry.registerProperty("DeviceMACAddress", vtInt64, kRO, 1, "0x%llx", dtsDeviceMACAddress)
      .addTranslationEntryI64(FormatMACAddress(static_cast<uint32_t>(record.macAddress),
                                               static_cast<uint32_t>(record.macAddress >> 32)),
                              static_cast<int64_t>(record.macAddress & 0xFFFFFFFFFFFFull))
      .setVisibility(cvExpert)
      .setRepresentation(crMACAddress)
      .setDocString("Shows the MAC address of the interface used to communicate with the device.");
  entry.registerProperty("InterfaceID", vtInt64, kRW, 1, "0x%llx", dtsInterfaceID)
      .setDocString("Can be used to select the primary interface to communicate with the device if there is more "
                    "than once interface the device can reached through. Once the device has been opened this feature "
                    "will become read-only.");
  entry.registerProperty("InterfaceGUID", vtInt, kRO, 1, "", dtsInterfaceGUID)
      .setVisibility(cvExpert)
      .setDocString("Shows the GUID of the interface used to communicate with the device.");
  entry.registerProperty("InterfaceDisplayName", vtString, kRO, 1, "", dtsInterfaceDisplayName)
      .setDocString("Shows the display name of the interface used to communicate with the device.");
  entry.registerProperty("Manufacturer", vtString, kRO, 1, "", dtsManufacturer)
      .writeS(record.vendor)
      .setDocString("The manufacturer of this device.");
  entry.registerProperty("ManufacturerSpecificInformation", vtString, kRO, 1, "", dtsManufacturerSpecificInformation)
      .writeS(record.manufacturerSpecificInfo)
      .setDocString("Manufacturer specific information of this device.");
}

void DeviceTorvik::registerAccessProperties(bool switchover) {
  ComponentRef entry(entryList());
  entry.registerProperty("DesiredAccess", vtInt, kRW, 1, "", dtsDesiredAccess)
      .addTranslationEntry("Read", 2)
      .addTranslationEntry("Control", 3)
      .addTranslationEntry("Exclusive", 4)
      .writeI(3)
      .writeI(3, plDefaultValue)
      .setDocString("Desired access to the device when opening it. Once the device has been opened this feature will "
                    "become read-only.");
  if (switchover) {
    entry.registerProperty("PrimaryApplicationSwitchoverEnable", vtInt, kRWHidden, 1, "", dtsPrimaryApplicationSwitchoverEnable)
        .addTranslationEntry("Off", 0)
        .addTranslationEntry("On", 1)
        .setVisibility(cvGuru)
        .setRepresentation(crBoolean)
        .setDocString("When this feature is active, other applications can take control over this device. Once the "
                      "device has been opened this feature will become read-only.");
    ComponentRef key =
        entry.registerProperty("PrimaryApplicationSwitchoverKey", vtInt64, kRWHidden, 1, "", dtsPrimaryApplicationSwitchoverKey);
    key.writeI64(0xFFFF, plMaxValue).writeI64(0, plMinValue).setVisibility(cvGuru);
    key.setDocString("When another application has 'PrimaryApplicationSwitchoverEnable' set to 'On', this key must "
                     "match the value specified by the application currently having control access to the device. If "
                     "not trying to establish control access will fail. Once the device has been opened this feature "
                     "will become read-only.");
  }
  entry.registerProperty("GrantedAccess", vtInt, kRO, 1, "", dtsGrantedAccess)
      .addTranslationEntry("Unknown", 0)
      .addTranslationEntry("None", 1)
      .addTranslationEntry("Read", 2)
      .addTranslationEntry("Control", 3)
      .addTranslationEntry("Exclusive", 4)
      .setDocString("Shows the granted access to the device after attempting to open it.");
  entry.registerProperty("AutoNegotiatePacketSize", vtInt, kRW, 1, "", dtsAutoNegotiatePacketSize)
      .addTranslationEntry("No", 0)
      .addTranslationEntry("Yes", 1)
      .setVisibility(cvExpert)
      .setRepresentation(crBoolean)
      .setDocString("If set to true, the driver will try to determine the max. possible packet size during init, "
                    "which if successful will result in optimal performance. If this feature is disabled even before "
                    "the device has been opened a firmware update is needed to use it. Once the device has been "
                    "opened this feature will become read-only.");
  entry.registerProperty("AutoNegotiatePacketSizeMode", vtInt, kRW, 1, "", dtsAutoNegotiatePacketSizeMode)
      .addTranslationEntry("HighToLow", 0)
      .addTranslationEntry("LowToHigh", 1)
      .setVisibility(cvGuru)
      .setDocString("If set to 'HighToLow' the MTU is automatically negotiated starting from the NICs current MTU "
                    "down to a value supported by all components belonging to the network path (device, network "
                    "interface card, switches, ...), if set to 'LowToHigh' the negotiation starts with a small value "
                    "and then tries larger values with each iteration until the optimal value has been found.");
  entry.registerProperty("RegisterErrorEvent", vtInt, kRW, 1, "", dtsRegisterErrorEvent)
      .addTranslationEntry("No", 0)
      .addTranslationEntry("Yes", 1)
      .setVisibility(cvGuru)
      .setRepresentation(crBoolean)
      .setDocString("If set to true, the driver will register an error event listening for async. errors reported by "
                    "the GenTL producer. This will require an additional thread. Once the device has been opened this "
                    "feature will become read-only.");
  entry.registerProperty("ReportLowLevelErrors", vtInt, kRWHidden, 1, "", dtsReportLowLevelErrors)
      .addTranslationEntry("No", 0)
      .addTranslationEntry("Yes", 1)
      .setVisibility(cvGuru)
      .setRepresentation(crBoolean)
      .setDocString("If set to true, the driver will report low level errors detected on the GenICam runtime layer up "
                    "to the application layer. This can result in additional exceptions reaching the application "
                    "layer! Once the device has been opened this feature will become read-only.");
}

void DeviceTorvik::registerDescriptionProperties() {
  ComponentRef entry(entryList());
  entry.registerProperty("DescriptionToUse", vtInt, kRW, 1, "", dtsDescriptionToUse)
      .addTranslationEntry("CustomFile", 0)
      .setVisibility(cvExpert)
      .setDocString("The GenICam device description file to use when opening the device. Once the device has been "
                    "opened this feature will become read-only.");
  entry.registerProperty("CustomDescriptionFileName", vtString, kRWHidden, 1, "", dtsCustomDescriptionFileName)
      .setVisibility(cvExpert)
      .setRepresentation(crFileName);
  entry.createList("DescriptionFileLocations", 0, cfReadAccess | cfWriteAccess, dtsDescriptionFileLocations)
      .setDocString("The GenICam device description file location to use when opening the device.");
}

void DeviceTorvik::adjustBaseProperties(const DetectedDeviceInfo& record) {
  const int32_t f = m_familyCode;
  ComponentRef behaviour = prop(desAcquisitionStartStopBehaviour);
  if (!record.producerAdapter->isOwnProducer() || (f >= 0x30001 && f <= 0x30003) || f == 0x40000)
    behaviour.removeTranslationTable();
  behaviour.addTranslationEntry("User", 1);
  ComponentRef layout = prop(desInterfaceLayout);
  layout.removeTranslationTable().addTranslationEntry("GenICam", 2);
  if (f == 0x10002 || f == 0x10003 || (f >= 0x10005 && f <= 0x10007) || f == 0x10009) {
    layout.addTranslationEntry("DeviceSpecific", 1).writeI(1);
  }
  ComponentRef firmware = prop(desFirmwareVersion);
  if (f == 0x10002) {
    firmware.setDocString("The integer representation of the firmware version uses one byte per version number, thus "
                          "0x01020304 will be firmware version 1.2.3.4");
  } else if (f == 0x10003 || (f >= 0x10005 && f <= 0x10007) || (f >= 0x10009 && f <= 0x1000B) || f == 0x20000 ||
             f == 0x30004 || f == 0x50000) {
    firmware.setDocString("The integer representation of the firmware version uses one byte per major and minor "
                          "number, 12 bit for the sub-minor number and 4 bits for the release number, thus 0x01020334 "
                          "will be firmware version 1.2.51.4");
  }
}

void DeviceTorvik::registerPropertyChangedMethod() {
  const HOBJ list = GetLibWideFeatureList(entryList());
  UParam self = ObjectHandlerParam(this);
  const std::string name = FormatString("%s_0x%p_PropChangedStub", prop(desSerial).readS().c_str(), static_cast<void*>(this));
  ComponentRef method =
      ComponentRef(list).registerMethod(name, "ii", &PropertyChangedStub, &self, 1, cfReadAccess, OBJMODEL_REGISTER_FIRST_FREE);
  m_propertyChangedMethod = method.handle();
  for (int slot : {int(dtsDesiredAccess), int(dtsDescriptionToUse), int(dtsInterfaceID), int(desInterfaceLayout),
                   int(dtsAutoNegotiatePacketSize)})
    prop(slot).registerCallback(method, ctChanged);
}

HOBJ DeviceTorvik::GetLibWideFeatureList(HOBJ defaultHandle) {
  TorvikEnumerator* enumerator = TorvikEnumerator::Instance();
  const HOBJ list = enumerator ? enumerator->callbacksList() : -1;
  return list != -1 && ComponentRef(list).isValid() ? list : defaultHandle;
}

int DeviceTorvik::GetUserDataMemorySize() const {
  const int32_t f = m_familyCode;
  const bool family = f == 0x10003 || (f >= 0x10005 && f <= 0x10007) || f == 0x10009 || f == 0x1000B ||
                      f == 0x20000 || f == 0x30004 || f == 0x50000;
  return family && prop(desFirmwareVersion).readI() >= 0x010003C0 ? 512 : 0;
}

uint32_t DeviceTorvik::ToDeviceByteOrder(uint32_t value) const {
  return m_tlType == "GEV" ? HostToNetwork32(value) : value;
}

void DeviceTorvik::UpdatePropsCustom(const DetectedDeviceInfo& record) {
  m_deviceID = record.deviceID;
  prop(desProduct).writeS(record.model);
  prop(desFirmwareVersion)
      .removeTranslationTable()
      .addTranslationEntry(record.firmwareVersionText, record.firmwareVersion)
      .writeI(record.firmwareVersion);
  prop(dtsManufacturer).writeS(record.vendor);
  prop(dtsManufacturerSpecificInformation).writeS(record.manufacturerSpecificInfo);
  const int32_t ip = record.ipAddress == "Unavailable" || record.ipAddress.empty()
                         ? -1
                         : static_cast<int32_t>(ParseIPv4HostOrder(record.ipAddress));
  const std::string ipText = record.ipAddress.empty() ? std::string("Unavailable") : record.ipAddress;
  prop(dtsDeviceIPAddress).removeTranslationTable().addTranslationEntry(ipText, ip).writeI(ip);
  m_interfaces = record.interfaces;
  updateInterfaceDictionaries();
  updatePacketSizeNegotiation();
  updateXMLDescriptionSublists();
  readUserData();
}

void DeviceTorvik::updateInterfaceDictionaries() {
  ComponentRef id = prop(dtsInterfaceID);
  UParam on{};
  on.type = ptInt;
  on.value.intVal = 1;
  zoCompSetParam(id.handle(), cpCallbackMethodSuppressed, &on, 1, 1);
  try {
    id.removeTranslationTable();
    ComponentRef guid = prop(dtsInterfaceGUID);
    guid.removeTranslationTable();
    int32_t n = 0;
    for (const auto& [interfaceID, pair] : m_interfaces) {
      id.addTranslationEntryI64(interfaceID, static_cast<int64_t>(ParseMACAddress(interfaceID)));
      guid.addTranslationEntry(pair.second, n++);
    }
  } catch (...) {
    on.value.intVal = 0;
    zoCompSetParam(id.handle(), cpCallbackMethodSuppressed, &on, 1, 1);
    throw;
  }
  on.value.intVal = 0;
  zoCompSetParam(id.handle(), cpCallbackMethodSuppressed, &on, 1, 1);
}

void DeviceTorvik::updatePacketSizeNegotiation() {
  const int32_t f = m_familyCode;
  if ((f >= 0x30001 && f <= 0x30004) || f == 0x40000 || f == 0x50000) m_packetSizeNegotiationPossible = false;
  else if (f == 0x10002 && prop(desFirmwareVersion).readI() <= 0x10013) m_packetSizeNegotiationPossible = false;
  else if (m_tlType == "U3V") m_packetSizeNegotiationPossible = false;
  prop(dtsAutoNegotiatePacketSize).writeI(m_packetSizeNegotiationPossible ? 1 : 0);
  setWritable(dtsAutoNegotiatePacketSize, m_hDev == nullptr && m_packetSizeNegotiationPossible);
  setWritable(dtsAutoNegotiatePacketSizeMode, m_hDev == nullptr && m_packetSizeNegotiationPossible);
}

void DeviceTorvik::readUserData() {
  const int size = GetUserDataMemorySize();
  if (size < 1) return;
  uint64_t address = 0;
  const int32_t f = m_familyCode;
  if (f == 0x10003 || (f >= 0x10005 && f <= 0x10007) || (f >= 0x10009 && f <= 0x1000B) || f == 0x50000)
    address = 0x10800F0;
  else if (f == 0x20000)
    address = 0x1080064;
  else
    return;
  OpenScope scope(*this, DEVICE_ACCESS_READONLY);
  if (!m_hDev) {
    if (logWriter()) logWriter()->writeError("%s(%d): No access to device. Cannot read user data entries\n", "zo::DeviceTorvik::UpdatePropsCustom", __LINE__);
    return;
  }
  std::vector<uint8_t> block(static_cast<size_t>(size));
  size_t read = block.size();
  const int32_t status = m_adapter->pGCReadPort_(m_hPort, address, block.data(), &read);
  if (status != 0) {
    if (logWriter()) logWriter()->writeError("%s: Failed to read %d bytes of user data(status: %d).\n", "zo::DeviceTorvik::UpdatePropsCustom", size, status);
    return;
  }
  CreateUserDataFeatures(block.data(), std::min(read, block.size()));
  ComponentRef capabilities = prop(desCapabilities);
  capabilities.writeI(capabilities.readI() | dcapNonVolatileUserData);
}

int32_t DeviceTorvik::OnEntryPropertyChanged() {
  setInvisible(dtsCustomDescriptionFileName, prop(dtsDescriptionToUse).readI() != 0);
  const std::string interfaceID = prop(dtsInterfaceID).readS();
  if (auto it = m_interfaces.find(interfaceID); it != m_interfaces.end()) {
    prop(dtsInterfaceDisplayName)
        .writeS(GetInterfaceStringInfo(logWriter(), m_adapter, GetInterfaceHandle(), INTERFACE_INFO_DISPLAYNAME));
    prop(dtsInterfaceGUID).writeS(it->second.second);
  }
  setInvisible(desAcquisitionStartStopBehaviour, prop(desInterfaceLayout).readI() == 1);
  const int32_t access = prop(dtsDesiredAccess).readI();
  setInvisible(dtsPrimaryApplicationSwitchoverEnable, access != 3);
  setInvisible(dtsPrimaryApplicationSwitchoverKey, access != 3 && access != 4);
  setInvisible(dtsAutoNegotiatePacketSizeMode, prop(dtsAutoNegotiatePacketSize).readI() == 0);
  return 0;
}

}  // namespace zo
