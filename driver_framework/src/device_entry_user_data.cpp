// zo::DeviceBase: the "UserData" list of a device entry, its records, password rules and the write path.
#include "driver_framework/device_entry.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <exception>

#include "driver_framework/device_error_codes.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/user_data.h"
#include "device_entry_internal.h"
#include "list_helpers.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

constexpr int R = cfReadAccess;
constexpr int W = cfWriteAccess;
constexpr int F = cfFixedSize;
constexpr int I = cfInvisible;
constexpr int kFirstFreeSlot = 0xFFFE;
constexpr int kAppendSlot = 0xFFFF;

UParam intParam(int32_t value) {
  UParam p{};
  p.type = ptInt;
  p.value.intVal = value;
  return p;
}

std::string printfText(const char* format, ...) ZO_PRINTF_FORMAT(1, 2);
std::string printfText(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

// Method stubs: each receives the device entry as its only default parameter.
int64_t createUserDataEntryStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                                unsigned int paramCount) {
  DeviceBase* device = ObjectFromDefaults<DeviceBase>(defaults, defaultCount);
  if (device == nullptr) return DEV_HANDLE_INVALID;
  try {
    HOBJ created = ComponentRef::kNoObject;
    const int result = device->CreateUserDataEntry(&created);
    if (paramCount > 0 && params != nullptr) params[0].value.hObj = created;
    return result;
  } catch (...) {
    return ReportObjectHandlerException(device->logWriter(), __LINE__);
  }
}

int64_t deleteUserDataEntryStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                                unsigned int paramCount) {
  if (ObjectFromDefaults<DeviceBase>(defaults, defaultCount) == nullptr) return DEV_HANDLE_INVALID;
  if (paramCount == 0) return DEV_WRONG_INPUT_PARAM_COUNT;
  if (params == nullptr || params[0].type != ptInt) return DEV_INPUT_PARAM_INVALID;
  return ObjectHandlerCall(&DeviceBase::DeleteUserDataEntry, params[0].value.intVal, defaults, defaultCount);
}

int64_t writeUserDataStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*, unsigned int) {
  return ObjectHandlerCall(&DeviceBase::WriteUserDataToHardware, defaults, defaultCount);
}

int64_t updateUserDataStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*, unsigned int) {
  return ObjectHandlerCall(&DeviceBase::UpdateUserData, defaults, defaultCount);
}

int64_t validateUserDataStub(HOBJ property, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* values,
                             unsigned int count) {
  DeviceBase* device = ObjectFromDefaults<DeviceBase>(defaults, defaultCount);
  if (device == nullptr) return DEV_HANDLE_INVALID;
  try {
    return device->ValidateUserData(property, values, count);
  } catch (...) {
    return ReportObjectHandlerException(device->logWriter(), __LINE__);
  }
}

// Record data that holds zero bytes goes in and out as binary data; text stays text.
void writeBinary(ComponentRef data, const std::string& bytes) {
  if (bytes.find('\0') == std::string::npos) {
    data.writeS(bytes);
  } else {
    data.writeWithParams(bytes.data(), bytes.size());
  }
}

std::string readBinary(const ComponentRef& data) {
  const unsigned size = data.binaryBufferSize(0);
  std::string text = data.readStringValue();
  if (size <= text.size()) return text;
  std::string bytes(size, '\0');
  const int code = zoPropGetValAsBinaryData(data.handle(), bytes.data(), size, 0, 0);
  if (code != 0) data.raiseException(code);
  return bytes;
}

HOBJ ownerList(HOBJ component) {
  UParam out{};
  const int code = zoCompGetParam(component, cpParent, nullptr, 0, &out, 1, 0);
  if (code != 0) ComponentRef(component).raiseException(code);
  return out.value.hObj;
}

}  // namespace

// Suppresses the callback method of "Entries" for its scope; clearing it runs the method once.
class DeviceBase::EntriesCallbackSuppression {
 public:
  explicit EntriesCallbackSuppression(DeviceBase& device) : m_device(device) { m_device.setEntriesCallbackSuppressed(true); }
  ~EntriesCallbackSuppression() {
    try {
      m_device.setEntriesCallbackSuppressed(false);
    } catch (const Ezo&) {
      // the list went away with a failed build; nothing is left to notify
    }
  }
  EntriesCallbackSuppression(const EntriesCallbackSuppression&) = delete;
  EntriesCallbackSuppression& operator=(const EntriesCallbackSuppression&) = delete;

 private:
  DeviceBase& m_device;
};

// The five properties of one record.
struct DeviceBase::EntryProps {
  ComponentRef name{ComponentRef::kNoObject};
  ComponentRef data{ComponentRef::kNoObject};
  ComponentRef access{ComponentRef::kNoObject};
  ComponentRef password{ComponentRef::kNoObject};
  ComponentRef validated{ComponentRef::kNoObject};
};

// ---------------------------------------------------------------------------------------------
// Building the lists

void DeviceBase::CreateUserDataFeatures(const uint8_t* block, size_t size) {
  std::lock_guard<std::recursive_mutex> lock(m_updateLock);
  RemoveUserDataFeatures();
  createUserDataLists();
  registerUserDataMethods();
  // Slots 5 and 6 first: without a lib-wide list the handler is appended to "UserData" itself.
  registerMemoryProperties(size);
  registerUpdateHandler();
  createValidationCallback();
  m_entriesRef = ComponentRef(m_userDataList).firstChild();
  RegisterAdditionalUserDataFeatures(block, size);
  std::vector<UserDataEntry> records;
  InterpretUserData(block, size, records);
  for (size_t i = 0; i < records.size(); ++i) {
    const UserDataEntry& r = records[i];
    CreateUserDataEntryList(r.name, r.data, r.password, r.access, r.validated, int(i));
  }
  m_entries.registerCallback(ComponentRef(m_updateHandler), ctChanged);
}

void DeviceBase::RemoveUserDataFeatures() {
  RemoveComponentIfValid(m_updateHandler);
  if (m_userDataList != ComponentRef::kNoObject) DeleteListQuietly(m_userDataList);
  m_userDataList = ComponentRef::kNoObject;
  m_entriesRef = ComponentRef::kNoObject;
  m_entries = ComponentRef(ComponentRef::kNoObject);
  m_memoryConsumed = ComponentRef(ComponentRef::kNoObject);
  m_validationCallback.reset();
  m_passwords.clear();
  m_lockedData.clear();
}

void DeviceBase::createUserDataLists() {
  ComponentRef userData = m_entry.createList("UserData", 0, R | W, desUserData);
  userData.setDocString("This list contains non-volatile user data access features");
  m_userDataList = userData.handle();
  m_entries = userData.createList("Entries", 0, R | W, 0);
  m_entries.setDocString("This list will contain individual records of non-volatile user data");
  const int32_t capabilities = slot(desCapabilities).readI();
  const int flags = R | W | F | ((capabilities & dcapHotplugable) ? 0 : I);
  ComponentRef reconnect = userData.registerProperty("ReconnectBehaviour", vtInt, flags, 1, std::string(), 1);
  reconnect.addTranslationEntry("KeepCachedData", 0).addTranslationEntry("UpdateFromDeviceData", 1);
  reconnect.writeI(0).setDocString(
      "Controls the reconnect behaviour for Plug'n'Play devices. When a device is unplugged and the reconnected "
      "either the user data will be queried from the device again or the current state will be preserved(but then "
      "it might be necessary to write it back to the hardware in order to make it permanent");
}

void DeviceBase::registerUserDataMethods() {
  ComponentRef userData(m_userDataList);
  const UParam self = ObjectHandlerParam(this);
  userData.registerMethod("CreateUserDataEntry", "i", createUserDataEntryStub, &self, 1, R, 2)
      .setDocString("Will create a new user data entry");
  userData.registerMethod("DeleteUserDataEntry", "ii", deleteUserDataEntryStub, &self, 1, R, 3)
      .setDocString(
          "Pass the index of the entry you want to delete to this function. Entries which are protected by a "
          "password can only be deleted if the correct password is currently been set in the 'Password' property");
  userData.registerMethod("WriteUserDataToHardware", "i", writeUserDataStub, &self, 1, R, 4)
      .setDocString(
          "All changes applied to the user data entries will not become permanent until this function has been "
          "called");
}

void DeviceBase::registerUpdateHandler() {
  const HOBJ target = GetLibWideFeatureList(m_userDataList);
  const std::string name = printfText("%s_0x%016" PRIXPTR "_UpdateUserData", slot(desSerial).readStringValue().c_str(),
                                      reinterpret_cast<uintptr_t>(this));
  const UParam self = ObjectHandlerParam(this);
  ComponentRef method =
      ComponentRef(target).registerMethod(name, "i", updateUserDataStub, &self, 1, R | I, kAppendSlot);
  method.setDocString("Internal callback handler");
  m_updateHandler = method.handle();
}

void DeviceBase::createValidationCallback() {
  auto holder = std::make_unique<CallbackHolder>();
  const UParam self = ObjectHandlerParam(this);
  const int code = zoCompCreateCallback(ctValidation, validateUserDataStub, &self, 1, &holder->handle, 0);
  if (code != 0) m_entry.raiseException(code);
  m_validationCallback = std::move(holder);
}

void DeviceBase::registerMemoryProperties(size_t size) {
  ComponentRef userData(m_userDataList);
  userData.registerProperty("MemoryAvailable_bytes", vtInt, R | F, 1, std::string(), 5)
      .writeI(GetUserDataMemorySize())
      .setDocString(
          "An integer property containing the number of bytes of user accessible, non-volatile memory this device "
          "has available");
  m_memoryConsumed = userData.registerProperty("MemoryConsumed_bytes", vtInt, R | F, 1, std::string(), 6);
  m_memoryConsumed.writeI(int32_t(size)).setDocString(
      "An integer property containing the number of bytes of user accessible, non-volatile memory currently "
      "consumed by user data");
}

void DeviceBase::InterpretUserData(const uint8_t* block, size_t size, std::vector<UserDataEntry>& records) {
  DecodeUserDataBlock(block, size, records, m_log.get());
  UpdateMemoryConsumed();
}

// ---------------------------------------------------------------------------------------------
// Records

void DeviceBase::setEntriesCallbackSuppressed(bool on) {
  const UParam in = intParam(on ? 1 : 0);
  const int code = zoCompSetParam(m_entries.handle(), cpCallbackMethodSuppressed, &in, 1, 1);
  if (code != 0) m_entries.raiseException(code);
}

HOBJ DeviceBase::CreateUserDataEntryList(const std::string& name, const std::string& data,
                                         const std::string& password, int32_t access, bool validated, int slot) {
  std::lock_guard<std::recursive_mutex> lock(m_updateLock);
  if (!m_validationCallback || !m_entries.isValid()) {
    throw EInternalError("The user data features of this device have not been created");
  }
  EntriesCallbackSuppression suppressed(*this);
  int index = slot;
  if (index == kFirstFreeSlot) {
    UParam out{};
    const int code = zoCompGetParam(m_entries.handle(), cpFirstFreeSlot, nullptr, 0, &out, 1, 0);
    index = code == 0 ? out.value.intVal : kAppendSlot;
  }
  if (index == kAppendSlot || index < 0) index = int(m_entries.listSize());
  ComponentRef record = m_entries.createList("Entry" + std::to_string(index), 0, R | W, index);
  const int editable = (access & udarWrite) ? W : 0;
  const bool readProtected = validated && (access & udarReadWithPassword) == udarReadWithPassword;
  ComponentRef nameProp = record.registerProperty("Name", vtString, R | F | editable, 1, std::string(), 0);
  nameProp.writeS(name);
  // Attached after the value is in: names read from the device are kept as they are.
  const int attached = zoCompAttachCallback(nameProp.handle(), m_validationCallback->handle, 0);
  if (attached != 0) nameProp.raiseException(attached);
  writeBinary(record.registerProperty("Data", vtString, R | F | editable | cfContainsBinaryData, 1, std::string(), 1),
              readProtected ? std::string() : data);
  ComponentRef accessProp = record.registerProperty("Access", vtInt, R | F | editable, 1, std::string(), 2);
  if (validated) {
    accessProp.addTranslationEntry("Read with password", 5).addTranslationEntry("Write with password", 6);
    accessProp.addTranslationEntry("Read", 1).addTranslationEntry("Write", 2);
  }
  accessProp.addTranslationEntry("Read/Write with password", 7).addTranslationEntry("Read/Write", 3);
  accessProp.writeI(access);
  if (validated) accessProp.setFlag(false, cfWriteAccess);
  record.registerProperty("Password", vtString, R | W | F | I, 1, std::string(), 3).writeS(std::string());
  ComponentRef validatedProp = record.registerProperty("ValidatedEntry", vtInt, R | F | I, 1, std::string(), 4);
  validatedProp.addTranslationEntry("No", 0).addTranslationEntry("Yes", 1).writeI(validated ? 1 : 0);
  m_passwords[record.handle()] = password;
  if (readProtected) m_lockedData[record.handle()] = data;
  return record.handle();
}

int DeviceBase::CreateUserDataEntry(HOBJ* newEntry) {
  std::lock_guard<std::recursive_mutex> lock(m_updateLock);
  try {
    HOBJ record = ComponentRef::kNoObject;
    {
      EntriesCallbackSuppression suppressed(*this);
      record = CreateUserDataEntryList(std::string(), std::string(), std::string(), udarFull, false, kFirstFreeSlot);
    }
    if (newEntry) *newEntry = record;
    return 0;
  } catch (...) {
    return reportUserDataException("zo::DeviceBase::CreateUserDataEntry", __LINE__, DMR_INTERNAL_ERROR);
  }
}

std::vector<HOBJ> DeviceBase::userDataRecords() const {
  std::vector<HOBJ> records;
  const ComponentRef entries(m_entries.contentList());
  const unsigned int count = m_entries.listSize();
  for (unsigned int i = 0; i < count; ++i) {
    const HOBJ record = entries.listEntry(i);
    if (record != ComponentRef::kNoObject) records.push_back(record);  // deleted records leave gaps
  }
  return records;
}

DeviceBase::EntryProps DeviceBase::recordProps(HOBJ record) const {
  const ComponentRef list(ComponentRef(record).contentList());
  EntryProps props;
  props.name = ComponentRef(list.listEntry(0));
  props.data = ComponentRef(list.listEntry(1));
  props.access = ComponentRef(list.listEntry(2));
  props.password = ComponentRef(list.listEntry(3));
  props.validated = ComponentRef(list.listEntry(4));
  return props;
}

std::string DeviceBase::recordData(HOBJ record, const ComponentRef& data) const {
  const auto locked = m_lockedData.find(record);
  return locked != m_lockedData.end() ? locked->second : readBinary(data);
}

int DeviceBase::DeleteUserDataEntry(int index) {
  std::lock_guard<std::recursive_mutex> lock(m_updateLock);
  try {
    const HOBJ record = index < 0 ? ComponentRef::kNoObject : ComponentRef(m_entries.contentList()).listEntry(unsigned(index));
    if (record == ComponentRef::kNoObject) {
      reportInternalError("zo::DeviceBase::DeleteUserDataEntry", __LINE__,
                          printfText("Invalid user data entry index(%d)", index), DEV_INPUT_PARAM_INVALID);
      return DEV_INPUT_PARAM_INVALID;
    }
    const EntryProps props = recordProps(record);
    const auto stored = m_passwords.find(record);
    if (props.access.readI() & udarPassword) {
      if (stored == m_passwords.end()) {
        reportInternalError("zo::DeviceBase::DeleteUserDataEntry", __LINE__, "User data table corrupted",
                            DMR_INTERNAL_ERROR);
        return DMR_INTERNAL_ERROR;
      }
      if (props.password.readStringValue() != stored->second) return DMR_EXECUTION_PROHIBITED;
    }
    int result = 0;
    if (stored == m_passwords.end()) {
      reportInternalError("zo::DeviceBase::DeleteUserDataEntry", __LINE__, "User data table corrupted during delete",
                          DMR_INTERNAL_ERROR);
      result = DMR_INTERNAL_ERROR;
    } else {
      m_passwords.erase(stored);
    }
    m_lockedData.erase(record);
    DeleteList(record);
    UpdateMemoryConsumed();
    return result;
  } catch (...) {
    return reportUserDataException("zo::DeviceBase::DeleteUserDataEntry", __LINE__, DMR_INTERNAL_ERROR);
  }
}

// ---------------------------------------------------------------------------------------------
// Rules after every change

int DeviceBase::UpdateUserData() {
  std::lock_guard<std::recursive_mutex> lock(m_updateLock);
  if (m_updateDepth > 0) return 0;  // our own writes below "Entries" while the rules run
  ++m_updateDepth;
  int result = 0;
  try {
    for (const HOBJ record : userDataRecords()) {
      const int code = applyRecordRules(record);
      if (code != 0) result = code;
    }
    UpdateMemoryConsumed();
  } catch (...) {
    result = reportUserDataException("zo::DeviceBase::UpdateUserData", __LINE__, DEV_INTERNAL_ERROR);
  }
  --m_updateDepth;
  return result;
}

int DeviceBase::applyRecordRules(HOBJ record) {
  EntryProps props = recordProps(record);
  const int32_t access = props.access.readI();
  const bool validated = props.validated.readI() != 0;
  props.password.setFlag(!(access & udarPassword), cfInvisible);
  int result = 0;
  bool unlocked = !validated;
  const auto stored = m_passwords.find(record);
  if (stored == m_passwords.end()) {
    reportInternalError("zo::DeviceBase::UpdateUserData", __LINE__, "User data table corrupted", DMR_INTERNAL_ERROR);
    result = DMR_INTERNAL_ERROR;
  } else {
    const std::string typed = props.password.readStringValue();
    unlocked = !validated || typed == stored->second;
    if (!validated && (access & udarPassword)) stored->second = typed;
  }
  const bool editable = access != udarRead && unlocked;
  props.name.setFlag(editable, cfWriteAccess);
  props.data.setFlag(editable, cfWriteAccess);
  props.access.setFlag(!validated, cfWriteAccess);
  protectRecordData(record, props, validated && (access & udarReadWithPassword) == udarReadWithPassword, unlocked);
  return result;
}

// Keeps the data of a locked read-protected record out of the object model, and puts it back once unlocked.
void DeviceBase::protectRecordData(HOBJ record, const EntryProps& props, bool readProtected, bool unlocked) {
  const auto locked = m_lockedData.find(record);
  if (readProtected && !unlocked) {
    if (locked != m_lockedData.end()) return;
    m_lockedData[record] = readBinary(props.data);
    ComponentRef(props.data).writeS(std::string());
  } else if (locked != m_lockedData.end()) {
    const std::string data = locked->second;
    m_lockedData.erase(locked);
    writeBinary(ComponentRef(props.data), data);
  }
}

void DeviceBase::UpdateMemoryConsumed() {
  if (!m_memoryConsumed.isValid()) return;
  int64_t consumed = 10;
  if (m_entries.isValid()) {
    for (const HOBJ record : userDataRecords()) {
      const EntryProps props = recordProps(record);
      consumed += int64_t(props.name.readStringValue().size() + recordData(record, props.data).size() + 4);
      if (props.access.readI() & udarPassword) {
        const auto stored = m_passwords.find(record);
        consumed += int64_t((stored != m_passwords.end() ? stored->second.size() : 0) + 1);
      }
    }
  }
  m_memoryConsumed.writeI(int32_t(consumed));
}

int DeviceBase::ValidateUserData(HOBJ property, const UParam* values, unsigned int count) {
  const ComponentRef prop(property);
  for (unsigned int i = 0; i < count; ++i) {
    std::string failure;
    if (values[i].type != ptString) {
      failure = printfText("Only string input is allowed. Value %d contains data of type %d", int(i), values[i].type);
    } else if (values[i].value.pStr == nullptr) {
      failure = printfText("Unassigned pointer detected for value %d", int(i));
    } else if (values[i].value.pStr[0] == '!') {
      failure = "The value passed to this property is not allowed to start with any of these characters: !";
    }
    if (failure.empty()) continue;
    const std::string owner = ComponentRef(ownerList(property)).name();
    reportInternalError("zo::DeviceBase::ValidateUserData", __LINE__,
                        printfText("Validation failed for %s(Property %s). %s", owner.c_str(), prop.name().c_str(),
                                   failure.c_str()),
                        PROPHANDLING_PROP_VALIDATION_FAILED);
    return PROPHANDLING_PROP_VALIDATION_FAILED;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Writing to the device

int DeviceBase::WriteUserDataToHardware() {
  std::lock_guard<std::recursive_mutex> lock(m_updateLock);
  try {
    const int size = GetUserDataMemorySize();
    if (size <= 0) return DMR_FEATURE_NOT_AVAILABLE;
    std::vector<uint8_t> block;
    block.reserve(size_t(size));
    block.resize(kUserDataHeaderSize);
    std::vector<HOBJ> encoded;
    const int code = encodeRecords(block, encoded);
    if (code != 0) return code;
    block.resize(size_t(size), 0);
    return sealAndWrite(block, encoded);
  } catch (...) {
    return reportUserDataException("zo::DeviceBase::WriteUserDataToHardware", __LINE__, DEV_INTERNAL_ERROR);
  }
}

// Appends every record behind the header; the block's capacity is the device's memory size.
int DeviceBase::encodeRecords(std::vector<uint8_t>& block, std::vector<HOBJ>& encoded) {
  size_t available = block.capacity() - kUserDataHeaderSize;
  for (const HOBJ record : userDataRecords()) {
    const EntryProps props = recordProps(record);
    UserDataEntry entry;
    entry.name = props.name.readStringValue();
    entry.data = recordData(record, props.data);
    entry.access = props.access.readI();
    if (entry.access & udarPassword) {
      const auto stored = m_passwords.find(record);
      if (stored == m_passwords.end()) {
        reportInternalError("zo::DeviceBase::WriteUserDataToHardware", __LINE__, "Internal error! Data table corrupt",
                            DMR_INTERNAL_ERROR);
        setUpdateResult(urSetUserDataWriteError);
        return DMR_INTERNAL_ERROR;
      }
      entry.password = stored->second;
    }
    const size_t needed = UserDataRecordSize(entry);
    if (needed > available) {
      m_log->writeError(
          "%s: Entry %d(%s) does not fit in the memory. Bytes needed: %d, available: %d. Skipping remaining data.\n",
          "zo::DeviceBase::WriteUserDataToHardware", int(record & 0xFFFF), entry.name.c_str(), int(needed),
          int(available));
      setUpdateResult(urSetUserDataSizeError);
      objmodelSetLastError(DMR_INPUT_BUFFER_TOO_SMALL, "The user data does not fit in the memory of the device");
      return DMR_INPUT_BUFFER_TOO_SMALL;
    }
    AppendUserDataRecord(block, entry);
    available -= needed;
    encoded.push_back(record);
  }
  return 0;
}

int DeviceBase::sealAndWrite(std::vector<uint8_t>& block, const std::vector<HOBJ>& encoded) {
  bool present = true;
  try {
    present = m_state.readI() == dsPresent;
  } catch (const Ezo&) {
    present = true;  // an unreadable state does not stop the write
  }
  if (!present) {
    setUpdateResult(urSetUserDataWriteError);
    objmodelSetLastError(DMR_DEV_NOT_FOUND, "The device is not present; the user data has not been written");
    return DMR_DEV_NOT_FOUND;
  }
  const int crc = SealUserDataBlock(block.data(), block.size());
  if (crc != 0) {
    m_log->writeError("%s: ERROR!!! Could not calculate checksum. Error code: %d. Didn't write data.\n",
                      "zo::DeviceBase::WriteUserDataToHardware", crc);
    return DEV_INTERNAL_ERROR;
  }
  const int written = WriteToHardware(block.data(), block.size());
  // Only records that reached the device are validated (their access and password then stay fixed).
  if (written != 0) return written;
  for (const HOBJ record : encoded) recordProps(record).validated.writeI(1);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Error reports

void DeviceBase::setUpdateResult(int32_t value) { m_updateResult.writeI(value); }

void DeviceBase::reportInternalError(const char* function, int line, const std::string& text, int code) {
  ReportDriverError(m_log.get(), function, line, code, text);
}

// Logs "Internal exception: code(text)"; the last error keeps a zo::Ezo's own code and message. The result
// is the operation's code.
int DeviceBase::reportUserDataException(const char* function, int line, int code) noexcept {
  const CaughtError error = DescribeActiveException(code, "Internal exception of unknown type");
  if (!error.isKnown) {
    ReportDriverError(m_log.get(), function, line, code, error.text);
    return code;
  }
  try {
    const std::string text = printfText("Internal exception: %d(%s)", error.code, error.text.c_str());
    ReportDriverError(m_log.get(), function, line, error.code, text, error.isEzo ? &error.text : nullptr);
  } catch (...) {
    objmodelSetLastError(code, nullptr);
  }
  return code;
}

// ---------------------------------------------------------------------------------------------
// A device found again

void DeviceBase::RefreshUserData(const uint8_t* block, size_t size) {
  std::lock_guard<std::recursive_mutex> lock(m_updateLock);
  if (m_userDataList == ComponentRef::kNoObject || !m_entries.isValid()) return;
  const ComponentRef reconnect(ComponentRef(ComponentRef(m_userDataList).contentList()).listEntry(1));
  if (!reconnect.isValid() || reconnect.readI() == 0) return;
  EntriesCallbackSuppression suppressed(*this);
  std::vector<UserDataEntry> decoded;
  InterpretUserData(block, size, decoded);
  std::vector<HOBJ> records = userDataRecords();
  while (records.size() > decoded.size()) {
    m_passwords.erase(records.back());
    m_lockedData.erase(records.back());
    DeleteList(records.back());
    records.pop_back();
  }
  size_t written = 0;
  for (; written < records.size(); ++written) {
    EntryProps props = recordProps(records[written]);
    if (!props.name.isValid() || !props.data.isValid() || !props.access.isValid() || !props.validated.isValid()) {
      if (m_log)
        m_log->writeError("%s: Internal error as this action targets an invalid element.\n",
                          "zo::DeviceBase::RefreshUserData");
      break;
    }
    const UserDataEntry& e = decoded[written];
    writeBinary(props.data, e.data);
    props.name.writeS(e.name);
    props.access.writeI(e.access);
    props.validated.writeI(e.validated ? 1 : 0);
    if (e.access & udarPassword) m_passwords[records[written]] = e.password;
  }
  if (written == records.size())
    for (size_t i = written; i < decoded.size(); ++i) {
      const UserDataEntry& e = decoded[i];
      CreateUserDataEntryList(e.name, e.data, e.password, e.access, e.validated, kFirstFreeSlot);
    }
  UpdateMemoryConsumed();
}

HOBJ DeviceBase::FindUserDataEntry(const std::string& name) const {
  if (m_userDataList == ComponentRef::kNoObject || !m_entries.isValid()) return ComponentRef::kNoObject;
  for (const HOBJ record : userDataRecords()) {
    const ComponentRef first(ComponentRef(ComponentRef(record).contentList()).listEntry(0));
    if (first.isValid() && first.readStringValue() == name) return record;
  }
  return ComponentRef::kNoObject;
}

}  // namespace zo
