// zo::DeviceTorvik: user data, boot programmer and firmware requests, and the factory operations of the maker's devices.
#include "device_torvik.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "driver_framework/features_file.h"
#include "driver_framework/object_handler_call.h"
#include "gentl_errors.h"
#include "gentl_helpers.h"
#include "list_utils.h"
#include "producer_adapter.h"
#include "sensor_table.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/network_utils.h"
#include "support/string_utils.h"

namespace zo {

namespace {

constexpr int kInvalidParameter = -2108;
constexpr int kHandleInvalid = -2111;
constexpr int kInputParamInvalid = -2112;
constexpr int kWrongParamCount = -2113;
constexpr int kInternalError = -2122;
constexpr int kDevInternalError = -2124;
constexpr int kNotImplemented = -2126;
constexpr int kFeatureNotAvailable = -2127;
constexpr int kAccessDenied = -2140;
constexpr uint32_t kFactoryTimeoutMs = 5000;

// Device registers of the factory operations.
enum : uint64_t {
  kSerialRegister = 0x1080000,
  kDeviceVersionRegister = 0x1080010,
  kModelRegister = 0x1080030,
  kCommitRegister = 0x1080050,
  kSensorTypeRegister = 0x108005C,
  kSensorColorRegister = 0x1080060,
  kPendraSensorTypeRegister = 0x1080264,
  kPendraSensorColorRegister = 0x1080268,
  kValueRegister = 0x1080064,
  kStringRegister = 0x1080068,
  kKeyRegister = 0x10800A8,
  kPendraValueRegister = 0x108026C,
  kPendraStringRegister = 0x1080270,
  kPendraKeyRegister = 0x1080290,
  kStorageLocationRegister = 0x10800DC,
  kUserDataRegister = 0x10800F0,
  kPendraUserDataRegister = 0x1080064,
  kCustomDataLockRegister = 0x10802F0,
  kMACOffsetHighRegister = 0x10802F4,
  kMACOffsetLowRegister = 0x10802F8,
  kManufacturerModeRegister = 0xB6054010,
  kSManufacturerRegister = 0xB0001000,
  kSSerialRegister = 0xB00010B0,
  kSModelRegister = 0xB0001020,
  kSMACHighRegister = 0xB0001100,
  kSMACLowRegister = 0xB0001104,
  kSFlashStoreRegister = 0xB0000064,
};

// Slots of the production entries.
enum : int {
  kSlotWriteBootLoader = 46,
  kSlotSetSerialAndType = 47,
  kSlotSetSensorTypeAndColor = 48,
  kSlotSetSensorRevisionAndCode = 49,
  kSlotSetManufacturerAndMAC = 50,
  kSlotSetFirmwareStorageLocation = 51,
  kSlotSetDeviceVersion = 52,
  kSlotUnlockCustomData = 53,
  kSlotSetIntData = 54,
  kSlotSetStrData = 55,
  kSlotUpdateBootProgrammer = 41,
  kSlotUpdateFirmware = 42,
  kSlotFirmwareVersionLatest = 43,
};

bool IsEmbeddedTorvik(int32_t f) { return f == 0x10003 || (f >= 0x10005 && f <= 0x10007) || (f >= 0x10009 && f <= 0x1000B); }
bool HasSerialAndType(int32_t f) { return f == 0x10002 || IsEmbeddedTorvik(f) || f == 0x20000 || f == 0x30004 || f == 0x50000; }
bool HasSensorTypeAndColor(int32_t f) { return HasSerialAndType(f) && f != 0x10002; }
bool HasDataArea(int32_t f) {
  return f == 0x10003 || f == 0x1000A || f == 0x1000B || f == 0x20000 || f == 0x30004 || f == 0x50000;
}
bool HasManufacturerAndMAC(int32_t f) { return f == 0x10002 || f == 0x10003 || f == 0x1000B; }

// The arguments of a production method, checked as every handler checks them.
struct StubCall {
  DeviceTorvik* device = nullptr;
  const UParam* params = nullptr;
  int code = 0;
  StubCall(const char* name, const UParam* defaults, unsigned defaultCount, const UParam* in, unsigned count,
           unsigned needed) {
    device = ObjectFromDefaults<DeviceTorvik>(defaults, defaultCount);
    if (!device) {
      code = kHandleInvalid;
      return;
    }
    LogMsgWriter* log = device->logWriter();
    if (count < needed) {
      if (log) log->writeError("%s: ERROR!!! Too few parameters(got %d, need %d).\n", name, int(count), int(needed));
      code = kWrongParamCount;
    } else if (!in) {
      if (log) log->writeError("%s: ERROR!!! Input parameter invalid.\n", name);
      code = kInputParamInvalid;
    }
    params = in;
  }
  std::string text(unsigned i) const { return params[i].value.pStr ? params[i].value.pStr : ""; }
  int32_t integer(unsigned i) const { return params[i].value.intVal; }
};

// Runs work for a checked call; a zo::Ezo of the work is logged and gives -2124.
template <typename Work>
int64_t RunStub(const char* name, const StubCall& call, Work work) {
  if (call.code) return call.code;
  try {
    return work(*call.device);
  } catch (const Ezo& e) {
    if (call.device->logWriter())
      call.device->logWriter()->writeError("%s: Exception: %s(%d)\n", name, e.message().c_str(), e.code());
    return kDevInternalError;
  }
}

int64_t SetSerialAndTypeStub(HOBJ, HOBJ, UParam* d, unsigned dc, UParam* p, unsigned pc) {
  const char* name = "zo::DeviceTorvik::SetSerialAndTypeStub";
  const StubCall call(name, d, dc, p, pc, 2);
  return RunStub(name, call, [&](DeviceTorvik& device) { return device.SetSerialAndType(call.text(0), call.text(1)); });
}

int64_t SetSensorTypeAndColorStub(HOBJ, HOBJ, UParam* d, unsigned dc, UParam* p, unsigned pc) {
  const char* name = "zo::DeviceTorvik::SetSensorTypeAndColorStub";
  const StubCall call(name, d, dc, p, pc, 2);
  return RunStub(name, call, [&](DeviceTorvik& device) { return device.SetSensorTypeAndColor(call.integer(0), call.integer(1)); });
}

int64_t SetSensorRevisionAndCodeStub(HOBJ, HOBJ, UParam* d, unsigned dc, UParam* p, unsigned pc) {
  const char* name = "zo::DeviceTorvik::SetSensorRevisionAndCodeStub";
  const StubCall call(name, d, dc, p, pc, 2);
  return RunStub(name, call, [&](DeviceTorvik& device) { return device.SetSensorRevisionAndCode(call.text(0), call.text(1)); });
}

int64_t SetManufacturerAndMACStub(HOBJ, HOBJ, UParam* d, unsigned dc, UParam* p, unsigned pc) {
  const char* name = "zo::DeviceTorvik::SetManufacturerAndMACStub";
  const StubCall call(name, d, dc, p, pc, 2);
  return RunStub(name, call, [&](DeviceTorvik& device) { return device.SetManufacturerAndMAC(call.text(0), call.text(1)); });
}

int64_t SetFirmwareStorageLocationStub(HOBJ, HOBJ, UParam* d, unsigned dc, UParam* p, unsigned pc) {
  const char* name = "zo::DeviceTorvik::SetFirmwareStorageLocationStub";
  const StubCall call(name, d, dc, p, pc, 1);
  return RunStub(name, call, [&](DeviceTorvik& device) { return device.SetFirmwareStorageLocation(call.integer(0)); });
}

int64_t SetDeviceVersionAndPartNumberStub(HOBJ, HOBJ, UParam* d, unsigned dc, UParam* p, unsigned pc) {
  const char* name = "zo::DeviceTorvik::SetDeviceVersionAndPartNumberStub";
  const StubCall call(name, d, dc, p, pc, 1);
  return RunStub(name, call, [&](DeviceTorvik& device) { return device.SetDeviceVersionAndPartNumber(call.text(0)); });
}

int64_t SetIntDataStub(HOBJ, HOBJ, UParam* d, unsigned dc, UParam* p, unsigned pc) {
  const char* name = "zo::DeviceTorvik::SetIntDataStub";
  const StubCall call(name, d, dc, p, pc, 2);
  return RunStub(name, call, [&](DeviceTorvik& device) {
    return device.SetIntData(uint32_t(call.integer(0)), uint32_t(call.integer(1)));
  });
}

int64_t SetStrDataStub(HOBJ, HOBJ, UParam* d, unsigned dc, UParam* p, unsigned pc) {
  const char* name = "zo::DeviceTorvik::SetStrDataStub";
  const StubCall call(name, d, dc, p, pc, 2);
  return RunStub(name, call, [&](DeviceTorvik& device) { return device.SetStrData(uint32_t(call.integer(0)), call.text(1)); });
}

int64_t UpdateBootProgrammerStub(HOBJ, HOBJ, UParam* d, unsigned dc, UParam*, unsigned) {
  return ObjectHandlerCall(&DeviceTorvik::UpdateBootProgrammer, d, dc);
}
int64_t WriteBootLoaderStub(HOBJ, HOBJ, UParam* d, unsigned dc, UParam*, unsigned) {
  return ObjectHandlerCall(&DeviceTorvik::WriteBootLoaderAndBootProgrammer, d, dc);
}
int64_t UpdateFirmwareStub(HOBJ, HOBJ, UParam* d, unsigned dc, UParam*, unsigned) {
  return ObjectHandlerCall(&DeviceTorvik::UpdateFirmwareKTR_DQ_RL, d, dc);
}

// Splits at '_' the way the factory texts carry a second part; "a_" gives {"a", ""}.
std::vector<std::string> SplitParts(const std::string& text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find('_', start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

uint32_t ReadCode(HOBJ section, const char* name, uint32_t fallback) {
  const HOBJ entry = section == -1 ? -1 : FindChildByName(section, name);
  if (entry == -1) return fallback;
  try {
    return static_cast<uint32_t>(ComponentRef(entry).readI64());
  } catch (const Ezo&) {
    return fallback;
  }
}

}  // namespace

// -- the device's own byte order and register writes ----------------------------------------------

// The longer GVCP timeout of flash writes, for a device that is open.
void DeviceTorvik::FactoryTimeout(std::optional<GVCPTimeoutScope>& timeout) {
  if (m_hDev) timeout.emplace(m_adapter, m_hDev, kFactoryTimeoutMs, logWriter());
}

int32_t DeviceTorvik::WriteUInt32(uint64_t address, uint32_t value, bool bigEndian) {
  const uint32_t wire = bigEndian ? HostToNetwork32(value) : ToDeviceByteOrder(value);
  size_t size = sizeof(wire);
  return m_adapter->pGCWritePort_(m_hPort, address, &wire, &size);
}

int32_t DeviceTorvik::CheckStringFits(uint32_t size, const std::string& text) {
  if (text.size() <= size) return 0;
  const std::string message = FormatString(
      "The string value you are trying to set is too long! The register size is %u bytes while the value you are "
      "trying to set ('%s') is %u bytes long",
      size, text.c_str(), unsigned(text.size()));
  if (logWriter())
    logWriter()->writeError("%s(%d): %s.\n", "zo::DeviceTorvik::WriteStringRegister", __LINE__, message.c_str());
  objmodelSetLastError(kInvalidParameter, message.c_str());
  return kInvalidParameter;
}

int32_t DeviceTorvik::WriteStringRegister(uint64_t address, uint32_t size, const std::string& text) {
  if (const int32_t refused = CheckStringFits(size, text)) return refused;
  std::vector<char> buffer(size, '\0');
  std::memcpy(buffer.data(), text.data(), text.size());
  size_t written = size;
  const int32_t status = m_adapter->pGCWritePort_(m_hPort, address, buffer.data(), &written);
  if (status && logWriter())
    logWriter()->writeError("%s: ERROR: Failed to write %d bytes to device(%d) at address 0x%x.\n",
                            "zo::DeviceTorvik::WriteStringRegister", int(size), status, unsigned(address));
  return status;
}

// -- features file: production entries and the factory codes --------------------------------------

void DeviceTorvik::ReadFactoryCodes(HOBJ section) {
  // The codes belong to the device firmware; a features file may name others.
  m_factoryCodes.customDataUnlock = ReadCode(section, "CustomDataUnlockCode", m_factoryCodes.customDataUnlock);
  m_factoryCodes.customDataLock = ReadCode(section, "CustomDataLockCode", m_factoryCodes.customDataLock);
  m_factoryCodes.flashCommit = ReadCode(section, "FlashCommitCode", m_factoryCodes.flashCommit);
  m_factoryCodes.sensorCommit = ReadCode(section, "SensorCommitCode", m_factoryCodes.sensorCommit);
  m_factoryCodes.manufacturerModeKey = ReadCode(section, "ManufacturerModeKey", m_factoryCodes.manufacturerModeKey);
  m_factoryCodes.flashStore = ReadCode(section, "FlashStoreCommand", m_factoryCodes.flashStore);
}

void DeviceTorvik::RegisterMaintenanceFeatures() {
  ComponentRef entry(entryList());
  const UParam self = ObjectHandlerParam(this);
  if (IsPendra3BootProgrammerOutdated())
    entry.registerMethod("UpdateBootProgrammer", "i", &UpdateBootProgrammerStub, &self, 1, cfReadAccess, kSlotUpdateBootProgrammer);
  if (m_familyCode == 0x50000) {
    entry.registerProperty("FirmwareVersionLatest", vtString, cfReadAccess | cfFixedSize, 1, "", kSlotFirmwareVersionLatest)
        .writeS(GetFirmwareVersionLatest())
        .setVisibility(cvInvisible)
        .setDocString("Shows the version number of the firmware in the library currently being used to access the device.");
    entry.registerMethod("UpdateFirmware", "i", &UpdateFirmwareStub, &self, 1, cfReadAccess, kSlotUpdateFirmware)
        .setVisibility(cvGuru)
        .setDocString("Updates the firmware of the device to the version embedded into the GenTL producer used to "
                      "operate this device.");
  }
  if (!FeaturesFileExists()) return;
  const HOBJ imported = ImportFeaturesFile(0);  // a file that does not import ends the construction
  if (imported == -1) return;
  try {
    const HOBJ section = FindChildByName(imported, GetDriverLibName());
    if (section != -1) {
      ReadFactoryCodes(section);
      RegisterProductionEntries(section);
    }
  } catch (const Ezo& e) {
    if (logWriter())
      logWriter()->writeError("%s: Processing the features file failed: %s(%d)\n", "zo::DeviceTorvik::DeviceTorvik",
                              e.message().c_str(), e.code());
  }
  try {
    ComponentRef(imported).deleteListIfValid();
  } catch (const Ezo&) {
  }
}

void DeviceTorvik::RegisterProductionEntries(HOBJ section) {
  const int32_t f = m_familyCode;
  auto key = [&](const char* name, bool* present = nullptr) {
    const HOBJ h = FindChildByName(section, name);
    if (present) *present = h != -1;
    return h != -1 && ComponentRef(h).readI() != 0;
  };
  if (HasSerialAndType(f)) {
    bool present = false;
    const bool report = key("ReportLowLevelErrors", &present);
    if (present) prop(dtsReportLowLevelErrors).writeI(report ? 1 : 0);
  }
  ComponentRef entry(entryList());
  const UParam self = ObjectHandlerParam(this);
  const int R = cfReadAccess;
  if (key("RegisterSetSerialAndTypeFunction") && HasSerialAndType(f)) {
    ComponentRef m = entry.registerMethod("SetSerialAndType", "iss", &SetSerialAndTypeStub, &self, 1, R, kSlotSetSerialAndType);
    if (f == 0x20000)
      m.setDocString("The first string parameter sets the serial number, the second the type. A customised serial "
                     "number may be set; the maker's own serial number can be appended after a '_' to the first "
                     "parameter (e.g. 'WHATEVER_12345678').");
  }
  if (key("RegisterSetSensorTypeAndColorFunction") && HasSensorTypeAndColor(f)) {
    std::string doc;
    for (const auto& [sensor, numbers] : GetSensorTable()) doc += FormatString("%-20s = %d\n", sensor.c_str(), numbers.first);
    entry.registerMethod("SetSensorTypeAndColor", "iii", &SetSensorTypeAndColorStub, &self, 1, R, kSlotSetSensorTypeAndColor)
        .setDocString(doc);
  }
  bool unlockPresent = false;
  const bool unlock = key("UnlockZOCustomData", &unlockPresent);
  if (unlockPresent && HasSensorTypeAndColor(f)) {
    ComponentRef p = entry.registerProperty("UnlockZOCustomData", vtInt, cfReadAccess | cfWriteAccess | cfFixedSize, 1, "",
                                            kSlotUnlockCustomData);
    p.addTranslationEntry("No", 0).addTranslationEntry("Yes", 1).writeI(unlock ? 1 : 0).setRepresentation(crBoolean);
    m_customDataSwitch = p.handle();
  }
  if (key("RegisterSetDeviceVersionFunction") && HasSensorTypeAndColor(f))
    entry.registerMethod("SetDeviceVersion", "is", &SetDeviceVersionAndPartNumberStub, &self, 1, R, kSlotSetDeviceVersion)
        .setDocString("The string parameter holds the device version. It is also possible to add the part number "
                      "('Artikelnummer') using a '_' followed by the part number.");
  if (key("RegisterSetManufacturerAndMACFunction") && HasManufacturerAndMAC(f)) {
    ComponentRef m = entry.registerMethod("SetManufacturerAndMACFunction", "iss", &SetManufacturerAndMACStub, &self, 1, R,
                                          kSlotSetManufacturerAndMAC);
    if (f == 0x10003 || f == 0x1000B)
      m.setDocString("Setting the Manufacturer currently is not supported(must be 'ACME')! The MAC is NOT the actual "
                     "MAC address but an offset. The numerical part of the serial number will be added to it!");
  }
  if (key("RegisterSetFirmwareStorageLocationFunction") && IsEmbeddedTorvik(f))
    entry.registerMethod("SetFirmwareStorageLocation", "ii", &SetFirmwareStorageLocationStub, &self, 1, R,
                         kSlotSetFirmwareStorageLocation);
  if (key("RegisterSetSensorRevisionAndCodeFunction") && HasDataArea(f))
    entry.registerMethod("SetSensorRevisionAndCode", "iss", &SetSensorRevisionAndCodeStub, &self, 1, R,
                         kSlotSetSensorRevisionAndCode)
        .setDocString("First string parameter holds the device version; must be of 'a.b' format (a=major, "
                      "b=minor).\nSecond string parameter holds the additional sensor code; set to '0' if unknown or "
                      "irrelevant.");
  if (key("RegisterSetDataFunctions") && HasDataArea(f)) {
    const std::string doc = DataAreaDocumentation();
    entry.registerMethod("SetIntData", "iii", &SetIntDataStub, &self, 1, R, kSlotSetIntData).setDocString(doc);
    entry.registerMethod("SetStrData", "iis", &SetStrDataStub, &self, 1, R, kSlotSetStrData).setDocString(doc);
  }
  if (f == 0x20000 && key("UnlockProductionFeatures"))
    entry.registerMethod("WriteBootLoaderAndBootProgrammer", "i", &WriteBootLoaderStub, &self, 1, R, kSlotWriteBootLoader);
}

std::string DeviceTorvik::DataAreaDocumentation() const {
  std::string doc =
      "SetData( key, value )\n\nwhere key is in\n    0x11 -   17 - SensorType\t\t\t\t- (int, i.e. short)\n    0x12 -   "
      "18 - SensorColor\t\t\t\t- (int, i.e. short)\n    0x13 -   19 - SensorRevisionMajor\t\t\t- (int, i.e. short)\n "
      "   0x14 -   20 - SensorRevisionMinor\t\t\t- (int, i.e. short)\n    0x15 -   21 - SensorCode\t\t\t\t- (int, i.e. "
      "char)\n    0x16 -   22 - SensorReserved\t\t\t- (int, i.e. char)\n\n    0x21 -   33 - DeviceSerial\t\t\t\t- "
      "(string[8])\n    0x22 -   34 - DeviceProductName\t\t\t- (string[32])\n    0x23 -   35 - DeviceRevision\t\t\t- "
      "(string[4])\n    0x24 -   36 - DevicePartNumber\t\t\t- (string[29])\n    0x25 -   37 - DeviceVendorName\t\t\t- "
      "(string[32])\n    0x26 -   38 - DeviceOverTemperature\t\t- (int, i.e. char)\n\n";
  if (m_familyCode == 0x20000)
    doc += "    0x61 -   97 - DevicePD3Flags\t\t\t- (int, i.e. char)\n    0x62 -   98 - DevicePD3OffsetInProductName\t- "
           "(int, i.e. char)\n    0x63 -   99 - DevicePD3ZoSerial\t\t\t- (string[8])\n    0x64 -  100 - "
           "DevicePD31UserSetDefault\t\t- (int, i.e. char)\n\n";
  doc += "    0x81 -  129 - Version of the producerlink library currently communicating with the device - (int, "
         "0xAABBBBCC for major, minor, release)\n\n";
  if (m_familyCode == 0x1000A) {
    static const char* const kBoards[] = {
        "DeviceMainBoardRevision", "DeviceSensorAdapterBoardRevision", "DeviceIOBoardRevision",
        "DeviceMainBoardItemNumber", "DeviceSensorAdapterBoardItemNumber", "DeviceIOBoardItemNumber",
        "DeviceMainBoardSerialNumber", "DeviceSensorAdapterBoardSerialNumber", "DeviceIOBoardSerialNumber",
        "DeviceIOBoardType", "DeviceSensorAdapterBoardType", "DeviceMainBoardType"};
    for (int i = 0; i < 12; ++i)
      doc += FormatString("    0x%X - %d - KTR DQ-HP: %s\t\t\t\t - (int, %s)\n", 0x101 + i, 0x101 + i, kBoards[i],
                          i < 3 ? "short.short" : "int");
    doc += "\n";
  }
  return doc;
}

// -- custom data section and user data -------------------------------------------------------

int DeviceTorvik::ConfigureCustomDataSection(bool lock, uint32_t code) {
  if (m_customDataSwitch == -1) return -1;
  if (!ComponentRef(m_customDataSwitch).isValid()) return kHandleInvalid;
  const int32_t unlock = ComponentRef(m_customDataSwitch).readI();
  if (unlock != 1) return unlock;
  const int32_t granted = prop(dtsGrantedAccess).readI();
  if (granted != 3 && granted != 4) return granted - 4;
  if (const int32_t status = WriteUInt32(kCustomDataLockRegister, code, false)) {
    if (logWriter())
      logWriter()->writeError("%s: ERROR: Failed to %slock 'zoCustomData' section(%d).\n",
                              "zo::DeviceTorvik::ConfigureCustomDataSection", lock ? "" : "un", status);
  }
  // The device applies the section's new state within a second.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return 0;
}

int DeviceTorvik::WriteToHardware(const uint8_t* block, size_t size) {
  const int32_t f = m_familyCode;
  uint64_t address = 0;
  if (IsEmbeddedTorvik(f) || f == 0x50000) address = kUserDataRegister;
  else if (f == 0x20000) address = kPendraUserDataRegister;
  else return kNotImplemented;
  OpenScope scope(*this, DEVICE_ACCESS_CONTROL);
  if (!m_hDev) return kAccessDenied;
  GVCPTimeoutScope timeout(m_adapter, m_hDev, kFactoryTimeoutMs, logWriter());
  size_t written = size;
  if (const int32_t status = m_adapter->pGCWritePort_(m_hPort, address, block, &written)) {
    if (logWriter())
      logWriter()->writeError("%s: ERROR: Failed to write %d bytes of user data to device(%d) at address 0x%x.\n",
                              "zo::DeviceTorvik::WriteToHardware", int(size), status, unsigned(address));
    return kInternalError;
  }
  return 0;
}

// -- boot programmer and firmware requests --------------------------------------------------

bool DeviceTorvik::IsPendra3BootProgrammerOutdated() {
  if (m_familyCode != 0x20000 || !m_adapter->isOwnProducer()) return false;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  uint8_t outdated = 0;
  size_t size = 1;
  if (const int32_t r = m_adapter->pIFGetDeviceInfo_(GetInterfaceHandle(), m_deviceID.c_str(),
                                                     DEVICE_INFO_FIRMWARE_BOOT_PROGRAMMER_OUTDATED, &type, &outdated, &size)) {
    m_adapter->ReportFailure("zo::DeviceTorvik::IsPendra3BootProgrammerOutdated", "pIFGetDeviceInfo_",
                             "( GetInterfaceHandle(), m_deviceID.c_str(), "
                             "GenTL::DEVICE_INFO_FIRMWARE_BOOT_PROGRAMMER_OUTDATED, &dataType, "
                             "&isBootProgrammerOutdated, &querySize )",
                             r);
    return false;
  }
  return outdated != 0;
}

int DeviceTorvik::RequestFromClosedDevice(DEVICE_INFO_CMD command, const char* function, const char* arguments) {
  EntryLock lock(*this);
  if (m_hDev || Open(DEVICE_ACCESS_CONTROL) != 0 || !m_adapter->pTLIZO_DevSetParam_) {
    if (m_hDev && !m_adapter->pTLIZO_DevSetParam_) Close();
    return kAccessDenied;
  }
  const uint8_t doIt = 1;
  const int32_t r = m_adapter->pTLIZO_DevSetParam_(m_hDev, command, &doIt, sizeof(doIt));
  if (r) m_adapter->ReportFailure(function, "pTLIZO_DevSetParam_", arguments, r);
  Close();
  // The caller learns the outcome as from UpdateFirmware@i; a failed update is never reported as done.
  prop(desHWUpdateResult).writeI(r ? 2 : 4);
  return GCErrorToDriverError(r);
}

int DeviceTorvik::UpdateBootProgrammer() {
  if (!IsPendra3BootProgrammerOutdated()) return 0;
  return RequestFromClosedDevice(DEVICE_INFO_DO_UPDATE_BOOT_PROGRAMMER, "zo::DeviceTorvik::UpdateBootProgrammer",
                                 "( m_hDev, GenTL::DEVICE_INFO_DO_UPDATE_BOOT_PROGRAMMER, &doIt, sizeof( doIt ) )");
}

int DeviceTorvik::WriteBootLoaderAndBootProgrammer() {
  return RequestFromClosedDevice(DEVICE_INFO_DO_WRITE_BOOT_LOADER_AND_BOOT_PROGRAMMER,
                                 "zo::DeviceTorvik::WriteBootLoaderAndBootProgrammer",
                                 "( m_hDev, GenTL::DEVICE_INFO_DO_WRITE_BOOT_LOADER_AND_BOOT_PROGRAMMER, &doIt, sizeof( "
                                 "doIt ) )");
}

int DeviceTorvik::UpdateFirmwareKTR_DQ_RL() {
  if (!m_adapter->pTLIZO_IFSetDeviceInfo_) return kNotImplemented;
  INFO_DATATYPE type = INFO_DATATYPE_BOOL8;
  uint8_t doUpdate = 1;
  size_t size = 1;
  const int32_t r = m_adapter->pTLIZO_IFSetDeviceInfo_(GetInterfaceHandle(), m_deviceID.c_str(),
                                                       DEVICE_INFO_DO_FIRMWARE_UPDATE_KTR_DQ_RL, &type, &doUpdate, &size);
  if (r)
    m_adapter->ReportFailure("zo::DeviceTorvik::UpdateFirmwareKTR_DQ_RL", "pTLIZO_IFSetDeviceInfo_",
                             "( GetInterfaceHandle(), m_deviceID.c_str(), GenTL::DEVICE_INFO_DO_FIRMWARE_UPDATE_KTR_DQ_RL, "
                             "&dataType, &doUpdate, &bufSize )",
                             r);
  return GCErrorToDriverError(r);
}

std::string DeviceTorvik::GetFirmwareVersionLatest() {
  if (!m_adapter->isOwnProducer() || (m_familyCode != 0x30004 && m_familyCode != 0x50000)) return "Unknown";
  return GetDeviceStringInfo(logWriter(), m_adapter, GetInterfaceHandle(), m_deviceID, DEVICE_INFO_FIRMWARE_VERSION_LATEST);
}

// -- key/value data area -----------------------------------------------------------------------

int DeviceTorvik::DoSetIntData(const DataRegisters& r, uint32_t key, uint32_t value) {
  const char* function = "zo::DeviceTorvik::DoSetIntData";
  OpenScope scope(*this, DEVICE_ACCESS_CONTROL);
  if (!m_hDev) return kAccessDenied;
  if (const int32_t status = WriteUInt32(r.value, value, false)) {
    if (logWriter()) logWriter()->writeError("%s: ERROR: Failed to apply changes to int location(%d).\n", function, status);
    return kInternalError;
  }
  if (const int32_t status = WriteUInt32(r.key, key, false)) {
    if (logWriter()) logWriter()->writeError("%s: ERROR: Failed to apply changes to key location(%d).\n", function, status);
    return kInternalError;
  }
  return 0;
}

int DeviceTorvik::DoSetStrData(const DataRegisters& r, uint32_t key, const std::string& text) {
  const char* function = "zo::DeviceTorvik::DoSetStrData";
  if (text.size() > r.maxLength) {
    if (logWriter())
      logWriter()->writeError("%s: ERROR: Input string too long(%d, allowed is only %d).\n", function, int(text.size()),
                              int(r.maxLength));
    return kInvalidParameter;
  }
  OpenScope scope(*this, DEVICE_ACCESS_CONTROL);
  if (!m_hDev) return kAccessDenied;
  // Writing the key stores what the string register holds: not after a failed string write.
  if (const int32_t status = WriteStringRegister(r.text, r.maxLength, text)) {
    if (logWriter())
      logWriter()->writeError("%s: ERROR: Failed to apply changes to string location(%d).\n", function, status);
    return kInternalError;
  }
  if (const int32_t status = WriteUInt32(r.key, key, false)) {
    if (logWriter()) logWriter()->writeError("%s: ERROR: Failed to apply changes to key location(%d).\n", function, status);
    return kInternalError;
  }
  return 0;
}

bool DeviceTorvik::DataRegistersOf(DataRegisters& r, bool& timeoutScope) const {
  const int32_t f = m_familyCode;
  timeoutScope = f == 0x10003 || f == 0x1000A || f == 0x1000B;
  if (timeoutScope || f == 0x50000) {
    r = DataRegisters{kValueRegister, kStringRegister, kKeyRegister, 64};
    return true;
  }
  if (f == 0x20000) {
    r = DataRegisters{kPendraValueRegister, kPendraStringRegister, kPendraKeyRegister, 32};
    return true;
  }
  return false;
}

int DeviceTorvik::SetIntData(uint32_t key, uint32_t value) {
  DataRegisters r;
  bool timeoutScope = false;
  if (!DataRegistersOf(r, timeoutScope)) return kNotImplemented;
  if (!timeoutScope) return DoSetIntData(r, key, value);
  OpenScope scope(*this, DEVICE_ACCESS_CONTROL);
  std::optional<GVCPTimeoutScope> timeout;
  FactoryTimeout(timeout);
  return DoSetIntData(r, key, value);
}

int DeviceTorvik::SetStrData(uint32_t key, const std::string& text) {
  DataRegisters r;
  bool timeoutScope = false;
  if (!DataRegistersOf(r, timeoutScope)) return kNotImplemented;
  if (!timeoutScope) return DoSetStrData(r, key, text);
  OpenScope scope(*this, DEVICE_ACCESS_CONTROL);
  std::optional<GVCPTimeoutScope> timeout;
  FactoryTimeout(timeout);
  return DoSetStrData(r, key, text);
}

// -- serial, type, version, sensor, manufacturer ------------------------------------------------

int DeviceTorvik::CheckSerialAndTypeFit(const std::string& serial, const std::string& type) {
  std::string serialPart = serial;
  if (m_familyCode == 0x20000) {
    const std::vector<std::string> parts = SplitParts(serial);
    if (parts.size() > 2) return 0;  // refused with its own code
    serialPart = parts.empty() ? std::string() : parts[0];
    if (parts.size() == 2) {
      DataRegisters r;
      bool timeoutScope = false;
      DataRegistersOf(r, timeoutScope);
      if (const int32_t refused = CheckStringFits(r.maxLength, parts[1])) return refused;
    }
  }
  if (const int32_t refused = CheckStringFits(16, serialPart)) return refused;
  return CheckStringFits(32, type);
}

int DeviceTorvik::SetSerialAndType(const std::string& serial, const std::string& type) {
  const int32_t f = m_familyCode;
  // A text that does not fit its register is refused before the device is touched: nothing is written.
  if (f == 0x10002 || IsEmbeddedTorvik(f) || f == 0x20000 || f == 0x50000) {
    if (const int refused = CheckSerialAndTypeFit(serial, type)) return refused;
  }
  if (f == 0x10002 || IsEmbeddedTorvik(f)) {
    OpenScope scope(*this, DEVICE_ACCESS_CONTROL);
    std::optional<GVCPTimeoutScope> timeout;
    FactoryTimeout(timeout);
    return DoSetSerialAndType(serial, type);
  }
  if (f == 0x20000 || f == 0x30004 || f == 0x50000) return DoSetSerialAndType(serial, type);
  return kNotImplemented;
}

int DeviceTorvik::EnterManufacturerMode(const char* function) {
  if (const int32_t status = WriteUInt32(kManufacturerModeRegister, m_factoryCodes.manufacturerModeKey, true)) {
    prop(desHWUpdateResult).writeI(2);
    if (logWriter())
      logWriter()->writeError("%s: %s.\n", function,
                              FormatString("ERROR: Failed to switch to manufacturer mode(%d)", status).c_str());
    return kInternalError;
  }
  return 0;
}

int DeviceTorvik::LeaveManufacturerMode(const char* function) {
  if (const int32_t status = WriteUInt32(kManufacturerModeRegister, 0, true)) {
    if (logWriter()) logWriter()->writeError("%s: ERROR: Failed to switch off manufacturer mode(%d).\n", function, status);
    return kInternalError;
  }
  return 0;
}

int DeviceTorvik::DoSetSerialAndType(const std::string& serial, const std::string& type) {
  const char* function = "zo::DeviceTorvik::DoSetSerialAndType";
  OpenScope scope(*this, DEVICE_ACCESS_CONTROL);
  if (!m_hDev) return kAccessDenied;
  const int32_t f = m_familyCode;
  if (f == 0 || (f >= 0x30001 && f <= 0x30003) || f == 0x40000) {
    if (logWriter())
      logWriter()->writeError("%s: ERROR: This feature is not available for this device type (0x%08x)!.\n", function, f);
    return kFeatureNotAvailable;
  }
  if (f == 0x10002) {
    if (const int result = EnterManufacturerMode(function)) return result;
    // The flash stores what the registers hold: not after a failed write.
    int32_t status = WriteStringRegister(kSSerialRegister, 16, serial);
    if (status == 0) status = WriteStringRegister(kSModelRegister, 32, type);
    if (status == 0) status = WriteUInt32(kSFlashStoreRegister, m_factoryCodes.flashStore, true);
    int result = 0;
    if (status) {
      if (logWriter()) logWriter()->writeError("%s: ERROR: Failed to apply changes to flash(%d).\n", function, status);
      result = kInternalError;
    }
    if (LeaveManufacturerMode(function)) result = kInternalError;
    return result;
  }
  if (IsEmbeddedTorvik(f) || f == 0x50000) {
    int32_t statuses = WriteStringRegister(kSerialRegister, 16, serial);
    int result = 0;
    DoSetModel_zoEmbedded(type, statuses, result);
    return result;
  }
  if (f == 0x20000) {
    const std::vector<std::string> parts = SplitParts(serial);
    int32_t statuses = 0;
    if (parts.size() > 2) {
      if (logWriter()) logWriter()->writeError("%s: ERROR: Too many parameters '%s'!\n", function, serial.c_str());
      return kWrongParamCount;
    }
    if (parts.size() == 2) statuses |= SetStrData(0x63, parts[1]);
    statuses |= WriteStringRegister(kSerialRegister, 16, parts.empty() ? std::string() : parts[0]);
    int result = 0;
    DoSetModel_zoEmbedded(type, statuses, result);
    return result;
  }
  if (f == 0x30004) {
    if (logWriter()) logWriter()->writeError("%s: ERROR: Implementation missing! This device is NOT based on zoEmbedded.\n", function);
    return kNotImplemented;
  }
  return 0;
}

void DeviceTorvik::DoSetModel_zoEmbedded(const std::string& type, int32_t& statuses, int& result) {
  // Nothing more is written, and nothing committed, after a failed write: the flash keeps the old record.
  if (statuses == 0) statuses |= WriteStringRegister(kModelRegister, 32, type);
  if (statuses == 0) statuses |= WriteUInt32(kCommitRegister, m_factoryCodes.flashCommit, false);
  if (statuses) {
    if (logWriter())
      logWriter()->writeError("%s: ERROR: Failed to apply changes to flash(%d).\n", "zo::DeviceTorvik::DoSetModel_zoEmbedded",
                              statuses);
    result = kInternalError;
    return;
  }
  result = 0;
}

int DeviceTorvik::SetSensorTypeAndColor(int32_t type, int32_t colour) {
  const int32_t f = m_familyCode;
  if (IsEmbeddedTorvik(f)) {
    OpenScope scope(*this, DEVICE_ACCESS_CONTROL);
    std::optional<GVCPTimeoutScope> timeout;
    FactoryTimeout(timeout);
    return DoSetSensorTypeAndColor(type, colour, kSensorTypeRegister, kSensorColorRegister);
  }
  if (f == 0x20000) return DoSetSensorTypeAndColor(type, colour, kPendraSensorTypeRegister, kPendraSensorColorRegister);
  if (f == 0x30004 || f == 0x50000) return DoSetSensorTypeAndColor(type, colour, kSensorTypeRegister, kSensorColorRegister);
  return kNotImplemented;
}

int DeviceTorvik::DoSetSensorTypeAndColor(int32_t type, int32_t colour, uint64_t typeAddress, uint64_t colourAddress) {
  const char* function = "zo::DeviceTorvik::DoSetSensorTypeAndColor";
  OpenScope scope(*this, DEVICE_ACCESS_CONTROL);
  if (!m_hDev) return kAccessDenied;
  struct Step {
    uint64_t address;
    uint32_t value;
    const char* what;
  };
  const Step steps[] = {{typeAddress, uint32_t(type), "sensor type location"},
                        {colourAddress, uint32_t(colour), "sensor color option location"},
                        {kCommitRegister, m_factoryCodes.sensorCommit, "flash"}};
  for (const Step& step : steps) {
    if (const int32_t status = WriteUInt32(step.address, step.value, false)) {
      if (logWriter()) logWriter()->writeError("%s: ERROR: Failed to apply changes to %s(%d).\n", function, step.what, status);
      return kInternalError;
    }
  }
  return 0;
}

int DeviceTorvik::SetDeviceVersionAndPartNumber(const std::string& text) {
  const char* function = "zo::DeviceTorvik::SetDeviceVersionAndPartNumber";
  const int32_t f = m_familyCode;
  if (IsEmbeddedTorvik(f) || f == 0x30004 || f == 0x50000) {
    // Refused before the device is touched; a failed write is not committed.
    if (const int32_t refused = CheckStringFits(32, text)) return refused;
    OpenScope scope(*this, DEVICE_ACCESS_CONTROL);
    if (!m_hDev) return kAccessDenied;
    int32_t status = WriteStringRegister(kDeviceVersionRegister, 32, text);
    if (status == 0) status = WriteUInt32(kCommitRegister, m_factoryCodes.flashCommit, true);
    if (status) {
      if (logWriter()) logWriter()->writeError("%s: ERROR: Failed to apply changes to flash(%d).\n", function, status);
      return kInternalError;
    }
    return 0;
  }
  if (f != 0x20000) return kNotImplemented;
  const std::vector<std::string> parts = SplitParts(text);
  if (parts.size() > 2) {
    if (logWriter()) logWriter()->writeError("%s: ERROR: Too many parameters '%s'!\n", function, text.c_str());
    return kWrongParamCount;
  }
  DataRegisters r;
  bool timeoutScope = false;
  DataRegistersOf(r, timeoutScope);
  for (const std::string& part : parts) {
    if (const int32_t refused = CheckStringFits(r.maxLength, part)) return refused;
  }
  OpenScope scope(*this, DEVICE_ACCESS_CONTROL);
  if (!m_hDev) return kAccessDenied;
  int failed = SetStrData(0x23, parts.empty() ? std::string() : parts[0]);
  if (parts.size() == 2) failed |= SetStrData(0x24, parts[1]);
  return failed ? kInternalError : 0;
}

int DeviceTorvik::SetManufacturerAndMAC(const std::string& manufacturer, const std::string& macText) {
  const char* function = "zo::DeviceTorvik::SetManufacturerAndMAC";
  const int32_t f = m_familyCode;
  if (!HasManufacturerAndMAC(f)) return kNotImplemented;
  OpenScope scope(*this, DEVICE_ACCESS_CONTROL);
  if (!m_hDev) return kAccessDenied;
  const uint64_t mac = ParseMACAddress(macText);
  const uint32_t upper = uint32_t(mac >> 32) & 0xFFFF;
  const uint32_t lower = uint32_t(mac);
  auto write = [&](uint64_t address, uint32_t value, const char* message) {
    if (const int32_t status = WriteUInt32(address, value, true)) {
      if (logWriter()) logWriter()->writeError(message, function, status);
      return kInternalError;
    }
    return 0;
  };
  if (f == 0x10002) {
    if (const int result = EnterManufacturerMode(function)) return result;
    int result = 0;
    if (WriteStringRegister(kSManufacturerRegister, 32, manufacturer == "zo" ? std::string("Ostrand GmbH") : manufacturer))
      result = kInternalError;
    result |= write(kSMACHighRegister, upper, "%s: ERROR: Failed to write upper 2 bytes of MAC address(%d).\n");
    result |= write(kSMACLowRegister, lower, "%s: ERROR: Failed to write lower 4 bytes of MAC address(%d).\n");
    GVCPTimeoutScope timeout(m_adapter, m_hDev, kFactoryTimeoutMs, logWriter());
    result |= write(kSFlashStoreRegister, m_factoryCodes.flashStore, "%s: ERROR: Failed to apply changes to flash(%d).\n");
    if (LeaveManufacturerMode(function)) result = kInternalError;
    return result ? kInternalError : 0;
  }
  if (f == 0x1000B) {
    if (manufacturer != "ACME") {
      const std::string message = FormatString(
          "I told you currently 'manufacturer' must be 'ACME' but you tried to set it to '%s'", manufacturer.c_str());
      if (logWriter()) logWriter()->writeError("%s(%d): %s.\n", function, __LINE__, message.c_str());
      objmodelSetLastError(kInternalError, message.c_str());
      return kInternalError;
    }
    if (write(kMACOffsetHighRegister, upper, "%s: ERROR: Failed to write upper 2 bytes of MAC address offset(%d).\n") ||
        write(kMACOffsetLowRegister, lower, "%s: ERROR: Failed to write lower 4 bytes of MAC address offset(%d).\n"))
      return kInternalError;
    GVCPTimeoutScope timeout(m_adapter, m_hDev, kFactoryTimeoutMs, logWriter());
    if (const int32_t status = WriteUInt32(kCommitRegister, m_factoryCodes.flashCommit, false)) {
      if (logWriter()) logWriter()->writeError("%s: ERROR: Failed to apply changes to EEPROM(%d).\n", function, status);
      return kInternalError;
    }
    return 0;
  }
  return 0;
}

int DeviceTorvik::SetFirmwareStorageLocation(int32_t location) {
  if (!IsEmbeddedTorvik(m_familyCode)) return kNotImplemented;
  OpenScope scope(*this, DEVICE_ACCESS_CONTROL);
  if (!m_hDev) return kAccessDenied;
  if (const int32_t status = WriteUInt32(kStorageLocationRegister, uint32_t(location), true)) {
    if (logWriter())
      logWriter()->writeError("%s: ERROR: Failed to apply changes to firmware storage location(%d).\n",
                              "zo::DeviceTorvik::SetFirmwareStorageLocation", status);
    return kInternalError;
  }
  return 0;
}

int DeviceTorvik::SetSensorRevisionAndCode(const std::string& revision, const std::string& code) {
  if (!HasDataArea(m_familyCode)) return kNotImplemented;
  OpenScope scope(*this, DEVICE_ACCESS_CONTROL);
  if (!m_hDev) return kAccessDenied;
  std::vector<std::string> parts;
  SplitString(revision, ".", parts);
  if (parts.size() != 2 || revision.find('.') == std::string::npos) {
    if (logWriter())
      logWriter()->writeError("%s: ERROR: Wrong revision format, must be major.minor e.g. 1.0 but was '%s'!\n",
                              "zo::DeviceTorvik::SetSensorRevisionAndCode", revision.c_str());
    return kWrongParamCount;
  }
  return SetIntData(0x13, uint32_t(std::atoi(parts[0].c_str()))) | SetIntData(0x14, uint32_t(std::atoi(parts[1].c_str()))) |
         SetIntData(0x15, uint32_t(std::atoi(code.c_str())));
}

}  // namespace zo
