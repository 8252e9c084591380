// zo::DeviceBase: one device's entry in the device list, its per-device log writer and its non-volatile user data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "objmodel/objmodel.h"
#include "support/access_layer.h"

namespace zo {

class LogMsgWriter;
struct UserDataEntry;

// Slots of a device entry list.
enum TDeviceEntrySlot : int {
  desDeviceClass = 0,
  desFamily = 1,
  desDeviceFamilyName = 2,
  desProduct = 3,
  desDeviceModelName = 4,
  desCapabilities = 5,
  desSerial = 6,
  desState = 7,
  desDeviceID = 8,
  desDeviceVersion = 9,
  desFirmwareVersion = 10,
  desLoadSettings = 11,
  desAutoLoadSettingOrder = 12,
  desInterfaceLayout = 13,
  desCustomDataDirectory = 14,
  desDriverLib = 15,
  desDefaultRequestCount = 16,
  desResultQueueCount = 17,
  desAllowUnrecommendedFeatures = 18,
  desAcquisitionStartStopBehaviour = 19,
  desUserControlledImageProcessingEnable = 20,
  desUserData = 21,
  desHWUpdateResult = 22
};

// Values of "Capabilities" (combinable).
enum TDeviceCapability : int {
  dcapNone = 0,
  dcapHotplugable = 1,
  dcapSelectableVideoInputs = 2,
  dcapNonVolatileUserData = 4,
  dcapCameraDescriptionSupport = 8,
  dcapEventSupport = 16
};

// Values of "State".
enum TDeviceState : int { dsAbsent = 0, dsPresent = 1, dsInitializing = 2, dsUnreachable = 3, dsPowerDown = 4 };

// Values of "HWUpdateResult".
enum THWUpdateResult : int {
  urNoUpdatePerformed = 0,
  urUpdateFW = 1,
  urUpdateFWError = 2,
  urDevAlreadyInUse = 3,
  urUpdateFWOK = 4,
  urSetDevID = 5,
  urSetDevIDError = 6,
  urSetDevIDOK = 8,
  urSetUserDataSizeError = 9,
  urSetUserDataWriteError = 10,
  urSetUserDataWriteOK = 11,
  urGetUserDataReadError = 12,
  urVerifyFWError = 13,
  urVerifyFWOK = 14
};

// One device found by a driver library. Owns the device's entry list in the device list (named after the
// serial number, readable without opening the device) and the per-device log writer. Created and destroyed
// by the library's enumerator; the entry list stays in the device list when the object goes. Object-model
// calls inside raise the exception of their code; the published methods return codes.
class DeviceBase {
 public:
  DeviceBase(HOBJ deviceList, std::string product, std::string deviceModelName, std::string family,
             std::string familyName, std::string serial, std::string driverLib, std::string deviceVersion,
             int32_t firmwareVersion, int32_t deviceId, int32_t state, int32_t deviceClass,
             std::string firmwareVersionText, std::string logWriterName, int16_t defaultRequestCount);
  DeviceBase(const DeviceBase&) = delete;
  DeviceBase& operator=(const DeviceBase&) = delete;

  // Adds device-specific features to the entry list once the device is built; nothing in the base.
  virtual void RegisterAdditionalFeatures() {}
  // Called once "UserData" is built and before its records are decoded; adds device-specific lists.
  virtual void RegisterAdditionalUserDataFeatures(const uint8_t* block, size_t size);
  // The list that takes the internal handler methods: the library's "Callbacks" list, else defaultHandle.
  virtual HOBJ GetLibWideFeatureList(HOBJ defaultHandle);
  virtual int ReservedHardwareOperation(const uint8_t* block, size_t size);
  // Writes block into the device's non-volatile memory; 0 or an error code. -2127 in the base.
  virtual int WriteToHardware(const uint8_t* block, size_t size);
  virtual ~DeviceBase();
  // Name of the driver library serving the device, without extension.
  virtual std::string GetDriverLibName() const = 0;
  // The device's "Capabilities" bits (TDeviceCapability); none in the base.
  virtual int GetCapabilityFlags() const { return 0; }
  // Bytes of user-accessible non-volatile memory; 0: none.
  virtual int GetUserDataMemorySize() const;
  // Open-time options become read-only to callers while the device is open. Overrides call the base first.
  virtual void SetOpenState(bool open);

  bool IsUserControlledImageProcessingEnabled() const;
  HOBJ entryList() const { return m_entry.handle(); }
  std::string entryName() const { return m_entry.name(); }
  LogMsgWriter* logWriter() const { return m_log.get(); }
  HOBJ userDataList() const { return m_userDataList; }
  HOBJ entriesList() const { return m_entries.handle(); }

  // Non-volatile user data.
  // Builds (or rebuilds) the "UserData" list from a block read from the device.
  void CreateUserDataFeatures(const uint8_t* block, size_t size);
  // Creates an empty record; its list handle goes to newEntry when given. 0 or -2122.
  int CreateUserDataEntry(HOBJ* newEntry = nullptr);
  // Deletes the record in slot index of "Entries". 0, -2112, -2122 or -2128.
  int DeleteUserDataEntry(int index);
  // Encodes every record and hands the block to WriteToHardware.
  int WriteUserDataToHardware();
  // Decodes block into records, then recomputes "MemoryConsumed_bytes".
  void InterpretUserData(const uint8_t* block, size_t size, std::vector<UserDataEntry>& records);
  // Applies access, password and write rules to every record; run after every change below "Entries".
  int UpdateUserData();
  // Refuses record names that are not texts or start with '!'. 0 or -2038.
  int ValidateUserData(HOBJ property, const UParam* values, unsigned int count);
  HOBJ CreateUserDataEntryList(const std::string& name, const std::string& data, const std::string& password,
                               int32_t access, bool validated, int slot);
  void RemoveUserDataFeatures();
  void UpdateMemoryConsumed();
  // Updates the records from a block read from a device that was found again: surplus records go from
  // the end, the others take the decoded values in order, missing ones are added. Nothing happens while
  // "ReconnectBehaviour" is KeepCachedData.
  void RefreshUserData(const uint8_t* block, size_t size);
  // The record list whose "Name" equals name exactly (the first one in list order), -1 when none.
  HOBJ FindUserDataEntry(const std::string& name) const;

 private:
  struct CallbackHolder;
  struct EntryProps;
  class EntriesCallbackSuppression;

  void buildEntryList(HOBJ deviceList, const std::string& serial);
  void registerIdentity(const std::string& product, const std::string& deviceModelName, const std::string& family,
                        const std::string& familyName, const std::string& serial, const std::string& driverLib,
                        const std::string& deviceVersion, int32_t firmwareVersion, int32_t deviceId,
                        int32_t state, int32_t deviceClass, const std::string& firmwareVersionText);
  void registerOpenOptions(const std::string& serial, const std::string& product, const std::string& family,
                           int16_t defaultRequestCount);
  void registerUpdateResult();
  void createLogWriter(const std::string& logWriterName, const std::string& family, int32_t deviceId);
  void logDeviceCreated();
  ComponentRef slot(int index) const;

  void createUserDataLists();
  void registerUserDataMethods();
  void registerUpdateHandler();
  void createValidationCallback();
  void registerMemoryProperties(size_t size);
  void setEntriesCallbackSuppressed(bool on);
  std::vector<HOBJ> userDataRecords() const;
  EntryProps recordProps(HOBJ record) const;
  std::string recordData(HOBJ record, const ComponentRef& data) const;
  int applyRecordRules(HOBJ record);
  void protectRecordData(HOBJ record, const EntryProps& props, bool readProtected, bool unlocked);
  int encodeRecords(std::vector<uint8_t>& block, std::vector<HOBJ>& encoded);
  int sealAndWrite(std::vector<uint8_t>& block, const std::vector<HOBJ>& encoded);
  void setUpdateResult(int32_t value);
  void reportInternalError(const char* function, int line, const std::string& text, int code);
  int reportUserDataException(const char* function, int line, int code) noexcept;

  HOBJ m_userDataList = ComponentRef::kNoObject;
  HOBJ m_entriesRef = ComponentRef::kNoObject;
  HOBJ m_updateHandler = ComponentRef::kNoObject;
  std::map<HOBJ, std::string> m_passwords;  // stored password of each record, by the record list's handle
  ComponentRef m_memoryConsumed{ComponentRef::kNoObject};
  ComponentRef m_state{ComponentRef::kNoObject};
  ComponentRef m_updateResult{ComponentRef::kNoObject};
  std::unique_ptr<CallbackHolder> m_validationCallback;
  ComponentRef m_entries{ComponentRef::kNoObject};
  ComponentRef m_entry{ComponentRef::kNoObject};
  std::unique_ptr<LogMsgWriter> m_log;
  // Data of read-protected records while they are locked; kept out of the object model.
  std::map<HOBJ, std::string> m_lockedData;
  // Guards the password table and the locked data. Recursive: the object model runs UpdateUserData on
  // the thread whose change triggered it, and UpdateUserData's own writes to "Data" trigger it again.
  std::recursive_mutex m_updateLock;
  int m_updateDepth = 0;
};

// Log writer of a device entry for the method stubs.
inline LogMsgWriter* ObjectHandlerLogWriter(DeviceBase& device) { return device.logWriter(); }

}  // namespace zo
