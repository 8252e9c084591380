// zo::DevicePendra: the device-list entry of one USB2 camera.
#include "device_pendra.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "driver_framework/object_handler_call.h"
#include "pendra_hw_update.h"
#include "pendra_utilities.h"
#include "support/log_writer.h"
#include "support/exceptions.h"

namespace zo {

LogMsgWriter* ObjectHandlerLogWriter(DevicePendra& object) { return object.logWriter(); }

namespace {
constexpr int R = cfReadAccess, W = cfWriteAccess;
}

DevicePendra::DevicePendra(HOBJ deviceList, const std::string& modelName, const std::string& serial,
                           const std::string& deviceVersion, int32_t firmwareVersion, int32_t deviceId,
                           const uint8_t* boot, size_t bootLength, uint16_t productType)
    : DeviceBase(deviceList, modelName, modelName, "Pendra", "Pendra", serial, "usbcamdrv", deviceVersion,
                 firmwareVersion, deviceId, dsPresent, 1, std::to_string(firmwareVersion), "", 4),
      m_productType(productType) {
  ComponentRef entry(entryList());
  entry.registerProperty("BootupDescriptor", vtString, R | cfContainsBinaryData, 1).setDocString(
      "The boot descriptor of the camera's EEPROM");
  entry.registerProperty("FirmwareVersionToUpload", vtInt, R | W, 1).writeI(53).setDocString(
      "The firmware version an update writes into the camera");
  entry.registerProperty("CustomFPGAFileSelector", vtInt, R | W, 1).addTranslationEntry("Default", 0).writeI(0);
  // The device-ID command reports an ID above 250 as 7.
  slotRef(desHWUpdateResult).addTranslationEntry("Invalid device ID.", 7);
  SetBootupDescriptor(boot, bootLength);
  RegisterUpdateMethods();
  RegisterChapter9Feature(firmwareVersion);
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

int DevicePendra::WriteToHardware(const uint8_t* block, size_t size) {
  CPendraSetUserData update(entryList(), logWriter(), block, static_cast<uint32_t>(size));
  return update.PerformUpdate();
}

void DevicePendra::CreateCalibrationParameterLists(const std::string& description) {
  if (description.empty()) return;
  const char* name = "zo::DevicePendra::CreateCalibrationParameterLists";
  std::vector<int> clocks;
  std::vector<CalibrationFieldLimits> limits;
  size_t start = 0;
  while (start < description.size()) {
    size_t end = description.find(' ', start);
    if (end == std::string::npos) end = description.size();
    const std::string token = description.substr(start, end - start);
    start = end + 1;
    if (token.empty()) continue;
    const size_t equals = token.find('=');
    if (equals == std::string::npos || token.find('=', equals + 1) != std::string::npos) {
      if (LogMsgWriter* log = logWriter()) log->writeError("%s: Invalid description token: %s.\n", name, token.c_str());
      continue;
    }
    const std::string key = token.substr(0, equals), value = token.substr(equals + 1);
    if (key == "list") {
      clocks.push_back(ParseNumber(value));
    } else if (key == "param") {
      CalibrationFieldLimits l;
      std::vector<std::string> fields;
      size_t f = 0;
      while (f <= value.size()) {
        const size_t semicolon = std::min(value.find(';', f), value.size());
        fields.push_back(value.substr(f, semicolon - f));
        f = semicolon + 1;
      }
      if (fields.size() > 1 && !fields[1].empty()) l.minimum = static_cast<int32_t>(std::strtol(fields[1].c_str(), nullptr, 10));
      if (fields.size() > 2 && !fields[2].empty()) l.maximum = static_cast<int32_t>(std::strtol(fields[2].c_str(), nullptr, 10));
      limits.push_back(l);
    } else if (LogMsgWriter* log = logWriter()) {
      log->writeError("%s: Unknown description token: %s.\n", name, token.c_str());
    }
  }
  std::lock_guard<std::mutex> guard(m_calibrationLock);
  m_calibrationLimits = limits;
  for (int clock : clocks) m_calibration.emplace(clock, std::vector<int32_t>(limits.size(), 0));
}

std::vector<int32_t> DevicePendra::GetCalibrationData(int clock_kHz) const {
  std::lock_guard<std::mutex> guard(m_calibrationLock);
  auto it = m_calibration.find(clock_kHz);
  return it == m_calibration.end() ? std::vector<int32_t>{} : it->second;
}

bool DevicePendra::DecodeCalibrationData(const uint8_t* blob, size_t length) {
  std::lock_guard<std::mutex> guard(m_calibrationLock);
  return zo::DecodeCalibrationData(blob, length, m_calibration, logWriter());
}

bool DevicePendra::EncodeCalibrationData(std::vector<uint8_t>& blob) const {
  std::lock_guard<std::mutex> guard(m_calibrationLock);
  return zo::EncodeCalibrationData(m_calibration, m_calibrationLimits, blob, logWriter());
}

}  // namespace zo
