// zo::DevicePendra: the device-list entry of one USB2 camera.
#include "device_pendra.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "driver_framework/object_handler_call.h"
#include "driver_framework/user_data.h"
#include "fx2_eeprom.h"
#include "pendra_hw_update.h"
#include "pendra_utilities.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

LogMsgWriter* ObjectHandlerLogWriter(DevicePendra& object) { return object.logWriter(); }

namespace {
constexpr int R = cfReadAccess, W = cfWriteAccess;
}

DevicePendra::DevicePendra(HOBJ deviceList, const std::string& modelName, const std::string& serial,
                           const std::string& deviceVersion, int32_t firmwareVersion, int32_t deviceId,
                           const uint8_t* boot, size_t bootLength, uint16_t productType)
    : DeviceBase(deviceList, modelName, modelName, "usbcamdrv", FamilyName(productType), serial, "usbcamdrv",
                 deviceVersion, firmwareVersion, deviceId, dsPresent, 1, std::to_string(firmwareVersion), "",
                 4),
      m_productType(productType) {
  ComponentRef entry(entryList());
  slotRef(desCapabilities).writeI(GetCapabilityFlags());
  entry.registerProperty("BootupDescriptor", vtString, R | cfContainsBinaryData, 1).setDocString(
      "The boot descriptor of the camera's EEPROM");
  RegisterFirmwareVersionToUpload();
  // "Default" (-1) lets the sensor choose the FPGA image by the board; 0 would be the first board's image.
  entry.registerProperty("CustomFPGAFileSelector", vtInt, R | W | cfFixedSize, 1)
      .addTranslationEntry("Default", -1)
      .writeI(-1)
      .setVisibility(2)
      .setDocString("For some sensor/product combinations this property will allow to select a different FPGA file to "
                    "load into the camera. Change the value of this property only if you know exactly what you are "
                    "doing");
  // The device-ID command reports an ID above 250 as 7.
  slotRef(desHWUpdateResult).addTranslationEntry("Invalid device ID.", 7);
  SetBootupDescriptor(boot, bootLength);
  RegisterUpdateMethods();
  RegisterChapter9Feature(firmwareVersion);
  RegisterProductionFeatures();
}

std::string DevicePendra::FamilyName(uint16_t productType) {
  if (productType & 0x4000) return "KTR DQ-UXQ";
  if (productType & 0x2000) return "KTR DQ-UXR";
  return "usbcamdrv";
}

// One entry per version of the firmware table, newest first and chosen; other values are refused.
void DevicePendra::RegisterFirmwareVersionToUpload() {
  ComponentRef upload =
      ComponentRef(entryList())
          .registerProperty("FirmwareVersionToUpload", vtInt, R | W | cfFixedSize | cfInvisible, 1);
  std::vector<unsigned> versions;
  for (const auto& image : Fx2FirmwareTable()) versions.push_back(image.first);
  std::sort(versions.rbegin(), versions.rend());
  for (unsigned v : versions) upload.addTranslationEntry(std::to_string(v), static_cast<int>(v));
  if (!versions.empty()) upload.writeI(static_cast<int>(versions.front()));
  upload.setVisibility(cvGuru).setDocString(
      "The version of the firmware to upload during a firmware update.");
}

DevicePendra::~DevicePendra() {
  if (m_hChapter9Method != -1 && ComponentRef(m_hChapter9Method).isValid()) zoPropListRemoveComp(m_hChapter9Method, 1);
}

namespace {

constexpr int kInvisible = cfInvisible;

LogMsgWriter* EntryLog(DevicePendra& device) { return device.logWriter(); }

// The entry of a method call: the pointer default parameter; null without one.
DevicePendra* EntryOf(const UParam* defaults, unsigned int count) {
  return ObjectFromDefaults<DevicePendra>(defaults, count);
}

int64_t UpdateFirmwareStub(HOBJ, HOBJ, UParam* defaults, unsigned int count, UParam*, unsigned int) {
  return ObjectHandlerCall<DevicePendra>(&DevicePendra::UpdateFirmware, defaults, count);
}

int64_t VerifyFirmwareStub(HOBJ, HOBJ, UParam* defaults, unsigned int count, UParam*, unsigned int) {
  return ObjectHandlerCall<DevicePendra>(&DevicePendra::VerifyFirmware, defaults, count);
}

// Too few parameters, or none at all: the method's parameter error; true when there are enough.
bool EnoughParameters(DevicePendra& device, const char* name, const UParam* params, unsigned int count,
                      unsigned int need, int64_t& error) {
  if (!params) {
    if (LogMsgWriter* log = EntryLog(device)) log->writeError("%s: ERROR!!! Input parameter invalid.\n", name);
    error = -2112;
    return false;
  }
  if (count < need) {
    if (LogMsgWriter* log = EntryLog(device))
      log->writeError("%s: ERROR!!! Too few parameters(got %d, need %d).\n", name, int(count), int(need));
    error = -2113;
    return false;
  }
  return true;
}

std::string TextOf(const UParam& p) { return p.type == ptString && p.value.pStr ? p.value.pStr : ""; }

}  // namespace

// "SetDeviceID@ii": the new ID.
int64_t UpdateDevIdHandler(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                           unsigned int count) {
  const char* name = "zo::UpdateDevIdHandler";
  DevicePendra* device = EntryOf(defaults, defaultCount);
  if (!device) return -2111;
  int64_t error = 0;
  if (!EnoughParameters(*device, name, params, count, 1, error)) return error;
  try {
    CPendraSetID update(device->entryList(), device->logWriter(), params[0].value.intVal);
    return update.PerformUpdate();
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = device->logWriter())
      log->writeError("%s: Exception: %s(%d)\n", name, e.message().c_str(), e.code());
    return -2124;
  }
}

// "SetSerialAndType@isss": the new serial and the model name.
int64_t UpdateSerialAndTypeHandler(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                                   unsigned int count) {
  const char* name = "zo::UpdateSerialAndTypeHandler";
  DevicePendra* device = EntryOf(defaults, defaultCount);
  if (!device) return -2111;
  int64_t error = 0;
  if (!EnoughParameters(*device, name, params, count, 2, error)) return error;
  try {
    CPendraSetSerialAndType update(device->entryList(), device->logWriter(), TextOf(params[0]), TextOf(params[1]),
                                   false);
    const int result = update.PerformUpdate();
    if (!update.bootDescriptor().empty())
      device->SetBootupDescriptor(update.bootDescriptor().data(), update.bootDescriptor().size());
    return result;
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = device->logWriter())
      log->writeError("%s: Exception: %s(%d)\n", name, e.message().c_str(), e.code());
    return -2124;
  }
}

// "WriteEEPROM@iiiss": offset, size, the data text and the serial, which must name this entry's camera.
int64_t DoWriteEEPROM(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params, unsigned int count) {
  const char* name = "zo::DoWriteEEPROM";
  DevicePendra* device = EntryOf(defaults, defaultCount);
  if (!device) return -2111;
  int64_t error = 0;
  if (!EnoughParameters(*device, name, params, count, 4, error)) return error;
  if (TextOf(params[3]) != device->entryName()) return -2108;
  try {
    CPendraWriteEEPROM update(device->entryList(), device->logWriter(), TextOf(params[2]), params[0].value.intVal,
                              params[1].value.intVal);
    return update.PerformUpdate();
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = device->logWriter())
      log->writeError("%s: Exception: %s(%d)\n", name, e.message().c_str(), e.code());
    return -2124;
  }
}

namespace {

int64_t Chapter9ChangedStub(HOBJ, HOBJ, UParam* defaults, unsigned int count, UParam* params, unsigned int paramCount) {
  if (!params || paramCount == 0) return -2108;
  return ObjectHandlerCall<DevicePendra>(&DevicePendra::OnChapter9TestCompatibilityEnableChanged, params[0].value.hObj,
                                         defaults, count);
}

}  // namespace

void DevicePendra::RegisterChapter9Feature(int32_t firmwareVersion) {
  if (firmwareVersion <= 50) return;
  ComponentRef p = ComponentRef(entryList()).registerProperty("Chapter9TestCompatibilityEnable", vtInt,
                                                              R | W | cfFixedSize | cfInvisible, 1);
  p.addTranslationEntry("Off", 0).addTranslationEntry("On", 1).writeI((m_productType >> 11) & 1);
  p.setRepresentation(3).setVisibility(2).setDocString(
      "Enables or disables the 'Chapter 9 Test' compatibility mode. The default is 'Off' for backward compatibility. "
      "Switching this property to 'On' will allow devices to pass the 'Chapter 9 Test'. To modify this property the "
      "device must NOT be initialised. After modifying this property the device needs to be power-cycled for the "
      "change to become effective.");
  m_hChapter9 = p.handle();
  const UParam self = ObjectHandlerParam(this);
  char name[160];
  std::snprintf(name, sizeof name, "%s_0x%p_Chapter9TestCompatibilityEnableChangedStub", entryName().c_str(),
                static_cast<void*>(this));
  const ComponentRef method = ComponentRef(GetLibWideFeatureList(entryList()))
                                  .registerMethod(name, "ii", Chapter9ChangedStub, &self, 1, R, ComponentRef::kAppend);
  m_hChapter9Method = method.handle();
  p.registerCallback(method, 0);
}

int DevicePendra::OnChapter9TestCompatibilityEnableChanged(int changed) {
  const int value = ComponentRef(changed).readI();
  if (((m_productType >> 11) & 1) == value) return 0;
  CPendraSetSerialAndType update(entryList(), logWriter(), slotRef(desSerial).readStringValue(),
                                 slotRef(desProduct).readStringValue(), value == 1);
  const int result = update.PerformUpdate();
  if (result == 0) {
    m_productType = static_cast<uint16_t>(value == 1 ? (m_productType | 0x800) : (m_productType & ~0x800));
    if (!update.bootDescriptor().empty())
      SetBootupDescriptor(update.bootDescriptor().data(), update.bootDescriptor().size());
  }
  return result;
}

void DevicePendra::RegisterUpdateMethods() {
  ComponentRef entry(entryList());
  const UParam self = ObjectHandlerParam(this);
  entry.registerMethod("SetDeviceID", "ii", UpdateDevIdHandler, &self, 1, R | kInvisible);
  entry.registerMethod("UpdateFirmware", "i", UpdateFirmwareStub, &self, 1, R | kInvisible);
  entry.registerMethod("VerifyFirmware", "i", VerifyFirmwareStub, &self, 1, R | kInvisible);
}

int DevicePendra::UpdateFirmware() {
  CPendraLoadFW update(entryList(), logWriter());
  const int result = update.Run(false);
  if (!update.bootDescriptor().empty()) SetBootupDescriptor(update.bootDescriptor().data(), update.bootDescriptor().size());
  return result;
}

int DevicePendra::VerifyFirmware() {
  CPendraLoadFW update(entryList(), logWriter());
  const int result = update.Run(true);
  if (!update.bootDescriptor().empty()) SetBootupDescriptor(update.bootDescriptor().data(), update.bootDescriptor().size());
  return result;
}

int DevicePendra::ClearUserData() {
  if (GetUserDataSize() == 0) return -2127;
  const std::vector<uint8_t> zeros(static_cast<size_t>(GetUserDataSize()), 0);
  const int result = WriteToHardware(zeros.data(), zeros.size());
  if (result == 0) m_clearedUserData = true;
  return result;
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

void DevicePendra::SetFirmwareVersion(int32_t version) {
  slotRef(desFirmwareVersion)
      .removeTranslationTable()
      .addTranslationEntry(std::to_string(version), version)
      .writeI(version);
}

int DevicePendra::WriteToHardware(const uint8_t* block, size_t size) {
  CPendraSetUserData update(entryList(), logWriter(), block, static_cast<uint32_t>(size));
  return update.PerformUpdate();
}

namespace {

constexpr const char kCalibrationUserData[] = "!SCD";
constexpr int kUserDataFirstFreeSlot = 0xFFFE;

std::vector<std::string> Split(const std::string& text, char separator, bool skipEmpty) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(separator, start), text.size());
    if (!skipEmpty || end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::vector<uint8_t> ReadBinaryValue(const ComponentRef& property) {
  const unsigned size = property.binaryBufferSize(0);
  std::vector<uint8_t> bytes(size);
  if (size && zoPropGetValAsBinaryData(property.handle(), reinterpret_cast<char*>(bytes.data()), size, 0, 0) != 0)
    bytes.clear();
  return bytes;
}

int32_t LimitOf(const ComponentRef& property, int index) { return property.readI(index); }

std::vector<HOBJ> ListEntries(HOBJ list) {
  std::vector<HOBJ> entries;
  const ComponentRef content(ComponentRef(list).contentList());
  const unsigned size = ComponentRef(list).listSize();
  for (unsigned i = 0; i < size; ++i) {
    const HOBJ h = content.listEntry(i);
    if (h != ComponentRef::kNoObject) entries.push_back(h);
  }
  return entries;
}

int64_t UpdateSensorCalibrationDataStub(HOBJ, HOBJ, UParam* defaults, unsigned int count, UParam*, unsigned int) {
  return ObjectHandlerCall<DevicePendra>(&DevicePendra::UpdateSensorCalibrationData, defaults, count);
}

}  // namespace

void DevicePendra::RegisterAdditionalFeatures() {
  if (m_hSensorCalibrationData != -1) return;
  // The slot the lists were meant for holds "UserData" here: the next free one, found by name.
  UParam out{};
  const int code = zoCompGetParam(entryList(), cpFirstFreeSlot, nullptr, 0, &out, 1, 0);
  const int slot = code == 0 ? out.value.intVal : ComponentRef::kAppend;
  ComponentRef list = ComponentRef(entryList()).createList("SensorCalibrationData", 0, R | W, slot);
  list.setContentDescription(
      "Components in this list will become accessible when the device is opened for the first time");
  m_hSensorCalibrationData = list.handle();
}

void DevicePendra::CreateCalibrationParameterLists(const std::string& description) {
  if (description.empty()) return;
  const char* name = "zo::DevicePendra::CreateCalibrationParameterLists";
  std::lock_guard<std::recursive_mutex> guard(m_calibrationLock);
  try {
    if (m_hSensorCalibrationData == -1) RegisterAdditionalFeatures();
    const ComponentRef calibration(m_hSensorCalibrationData);
    if (calibration.listSize() == 0) {
      std::vector<std::string> lists;
      std::vector<std::vector<std::string>> params;
      for (const std::string& token : Split(description, ' ', true)) {
        const std::vector<std::string> parts = Split(token, '=', false);
        if (parts.size() != 2) {
          if (LogMsgWriter* log = logWriter()) log->writeError("%s: Invalid description token: %s.\n", name, token.c_str());
        } else if (parts[0] == "list") {
          lists.push_back(parts[1]);
        } else if (parts[0] == "param") {
          params.push_back(Split(parts[1], ';', false));
        } else if (LogMsgWriter* log = logWriter()) {
          log->writeError("%s: Unknown description token: %s.\n", name, token.c_str());
        }
      }
      BuildCalibrationLists(lists, params);
    }
    LoadStoredCalibrationData();
    ApplyRecordsToLists();
    ComponentRef(m_hSensorCalibrationData)
        .setContentDescription("Changes in the list will become permanent when the function 'WriteUserDataToHardware' is called");
    const ComponentRef content(ComponentRef(m_hSensorCalibrationData).contentList());
    const HOBJ existing = ComponentRef(m_hSensorCalibrationData).listSize() > 1 ? content.listEntry(1) : ComponentRef::kNoObject;
    if (existing == ComponentRef::kNoObject) {
      const UParam self = ObjectHandlerParam(this);
      const ComponentRef method = ComponentRef(m_hSensorCalibrationData)
                                      .registerMethod("SensorCalibrationDataUpdateHandler", "v",
                                                      UpdateSensorCalibrationDataStub, &self, 1, R | kInvisible, 1);
      ComponentRef(m_hPixelClockSpecificData).registerCallback(method, ctChanged);
    }
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = logWriter()) log->writeError("%s: %d(%s).\n", name, e.code(), e.message().c_str());
  }
}

// Under the calibration lock.
void DevicePendra::BuildCalibrationLists(const std::vector<std::string>& lists,
                                         const std::vector<std::vector<std::string>>& params) {
  ComponentRef clocks = ComponentRef(m_hSensorCalibrationData).createList("PixelClockSpecificData", 0, R | W, 0);
  m_hPixelClockSpecificData = clocks.handle();
  std::vector<CalibrationFieldLimits> limits;
  for (const std::vector<std::string>& fields : params) {
    CalibrationFieldLimits l;
    if (fields.size() > 1 && !fields[1].empty()) l.minimum = static_cast<int32_t>(std::strtol(fields[1].c_str(), nullptr, 10));
    if (fields.size() > 2 && !fields[2].empty()) l.maximum = static_cast<int32_t>(std::strtol(fields[2].c_str(), nullptr, 10));
    limits.push_back(l);
  }
  m_calibrationLimits = limits;
  for (const std::string& listName : lists) {
    ComponentRef sub = clocks.createList(listName, 0, R | W);
    if (!sub.isValid()) throw EInvalidListID("Could not create the calibration list " + listName);
    m_calibration.emplace(ParseNumber(listName), std::vector<int32_t>(params.size(), 0));
    for (size_t i = 0; i < params.size(); ++i) {
      const std::vector<std::string>& fields = params[i];
      ComponentRef p = sub.registerProperty(fields[0], vtInt, R | W | cfFixedSize | cfAlwaysForceClone, 1);
      p.writeI(limits[i].maximum, plMaxValue).writeI(limits[i].minimum, plMinValue);
      if (fields.size() > 3 && !fields[3].empty())
        p.writeI(static_cast<int32_t>(std::strtol(fields[3].c_str(), nullptr, 10)), plDefaultValue);
    }
  }
}

// Under the calibration lock.
void DevicePendra::LoadStoredCalibrationData() {
  const HOBJ record = FindUserDataEntry(kCalibrationUserData);
  if (record == ComponentRef::kNoObject) return;
  const std::vector<uint8_t> blob =
      ReadBinaryValue(ComponentRef(ComponentRef(ComponentRef(record).contentList()).listEntry(1)));
  // A blob that does not decode leaves every record as it was.
  CalibrationRecords decoded = m_calibration;
  if (zo::DecodeCalibrationData(blob.data(), blob.size(), decoded, logWriter())) m_calibration = decoded;
}

// Under the calibration lock.
void DevicePendra::ApplyRecordsToLists() {
  if (m_hPixelClockSpecificData == -1) return;
  const char* name = "zo::DevicePendra::CreateCalibrationParameterLists";
  LogMsgWriter* log = logWriter();
  m_applyingRecords = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{m_applyingRecords};
  for (const HOBJ subList : ListEntries(m_hPixelClockSpecificData)) {
    const std::string listName = ComponentRef(subList).name();
    const int clock = ParseNumber(listName);
    const auto record = m_calibration.find(clock);
    if (record == m_calibration.end()) {
      if (log) log->writeError("%s: ERROR!!! Corresponding entry for frequency %s not found.\n", name, listName.c_str());
      continue;
    }
    const std::vector<HOBJ> properties = ListEntries(subList);
    for (size_t i = 0; i < record->second.size() && i < properties.size(); ++i) {
      ComponentRef p(properties[i]);
      int32_t value = record->second[i];
      try {
        const int32_t maximum = LimitOf(p, plMaxValue), minimum = LimitOf(p, plMinValue);
        if (value > maximum) {
          if (log)
            log->writeWarning("%s: WARNING!!! Parameter(index:%d) for %s kHz has been stored with a higher value(%d) "
                              "then allowed now(%d). Clipping to current maximum.\n",
                              name, int(i), listName.c_str(), value, maximum);
          value = maximum;
        } else if (value < minimum) {
          if (log)
            log->writeWarning("%s: WARNING!!! Parameter(index:%d) for %s kHz has been stored with a smaller value(%d) "
                              "then allowed now(%d). Clipping to current minimum.\n",
                              name, int(i), listName.c_str(), value, minimum);
          value = minimum;
        }
        p.writeI(value);
        record->second[i] = value;
      } catch (const Ezo& e) {
        if (log)
          log->writeError("%s: ERROR!!! Invalid parameter(index:%d, value:%d) for %d kHz (%s).\n", name, int(i), value,
                          clock, e.message().c_str());
      }
    }
  }
}

int DevicePendra::UpdateSensorCalibrationData() {
  const char* name = "zo::DevicePendra::UpdateSensorCalibrationData";
  LogMsgWriter* log = logWriter();
  try {
    std::vector<uint8_t> blob;
    bool empty = true;
    {
      std::lock_guard<std::recursive_mutex> guard(m_calibrationLock);
      if (m_applyingRecords) return 0;
      if (m_hPixelClockSpecificData != -1) {
        for (const HOBJ subList : ListEntries(m_hPixelClockSpecificData)) {
          const std::string listName = ComponentRef(subList).name();
          const int clock = ParseNumber(listName);
          if (clock < 1) {
            if (log) log->writeError("%s: ERROR!!! Invalid frequency_kHz identifier: %s\n", name, listName.c_str());
            continue;
          }
          std::vector<int32_t> values;
          for (const HOBJ p : ListEntries(subList)) values.push_back(ComponentRef(p).readI());
          const auto record = m_calibration.find(clock);
          if (record == m_calibration.end()) {
            if (log) log->writeError("%s: ERROR!!! Invalid frequency_kHz value: %d\n", name, clock);
            continue;
          }
          record->second = values;
        }
      }
      empty = m_calibration.empty();
      // The encoder logs what it refuses; "!SCD" then stays as it was.
      if (!empty && !zo::EncodeCalibrationData(m_calibration, m_calibrationLimits, blob, log)) return 0;
    }
    HOBJ record = FindUserDataEntry(kCalibrationUserData);
    if (empty) {
      if (record != ComponentRef::kNoObject) {
        const HOBJ entries = ComponentRef(entriesList()).contentList();
        const unsigned size = ComponentRef(entriesList()).listSize();
        for (unsigned i = 0; i < size; ++i)
          if (ComponentRef(entries).listEntry(i) == record) DeleteUserDataEntry(int(i));
      }
      return 0;
    }
    if (record == ComponentRef::kNoObject)
      record = CreateUserDataEntryList(kCalibrationUserData, std::string(), std::string(), udarReadWrite, false,
                                       kUserDataFirstFreeSlot);
    ComponentRef(ComponentRef(ComponentRef(record).contentList()).listEntry(1)).writeWithParams(blob.data(), blob.size());
    UpdateMemoryConsumed();
  } catch (const Ezo& e) {
    if (log) log->writeError("%s: ERROR!!! %d(%s)\n", name, e.code(), e.message().c_str());
  }
  return 0;
}

std::vector<int32_t> DevicePendra::GetCalibrationData(int clock_kHz) const {
  std::lock_guard<std::recursive_mutex> guard(m_calibrationLock);
  auto it = m_calibration.find(clock_kHz);
  return it == m_calibration.end() ? std::vector<int32_t>{} : it->second;
}

bool DevicePendra::DecodeCalibrationData(const uint8_t* blob, size_t length) {
  std::lock_guard<std::recursive_mutex> guard(m_calibrationLock);
  return zo::DecodeCalibrationData(blob, length, m_calibration, logWriter());
}

bool DevicePendra::EncodeCalibrationData(std::vector<uint8_t>& blob) const {
  std::lock_guard<std::recursive_mutex> guard(m_calibrationLock);
  return zo::EncodeCalibrationData(m_calibration, m_calibrationLimits, blob, logWriter());
}

}  // namespace zo
