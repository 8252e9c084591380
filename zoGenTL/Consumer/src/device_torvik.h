// zo::DeviceTorvik: the device list entry of one device that a GenTL producer lists.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver_framework/device_entry.h"
#include "enumerator_records.h"
#include "support/sync.h"

namespace zo {

class CDriver;

class GenTLProducerAdapter;
class GVCPTimeoutScope;
struct GenICamURL;

// Slots of the GenTL entry after the framework's slots 0 to 22.
enum TDeviceTorvikSlot : int {
  dtsManufacturer = 23,
  dtsManufacturerSpecificInformation = 24,
  dtsDeviceIPAddress = 25,
  dtsDeviceMACAddress = 26,
  dtsDesiredAccess = 27,
  dtsPrimaryApplicationSwitchoverEnable = 28,
  dtsPrimaryApplicationSwitchoverKey = 29,
  dtsGrantedAccess = 30,
  dtsAutoNegotiatePacketSize = 31,
  dtsAutoNegotiatePacketSizeMode = 32,
  dtsRegisterErrorEvent = 33,
  dtsReportLowLevelErrors = 34,
  dtsInterfaceID = 35,
  dtsInterfaceGUID = 36,
  dtsInterfaceDisplayName = 37,
  dtsDescriptionToUse = 38,
  dtsCustomDescriptionFileName = 39,
  dtsDescriptionFileLocations = 40
};

// Created by the enumerator the first time a device is seen and refreshed on every pass that lists it; it
// outlives the device's absence. Open, close and every device access run under the entry mutex (a named,
// cross-process mutex, re-entrant for its owner). Object-model failures raise zo::Ezo.
class DeviceTorvik : public DeviceBase {
 public:
  DeviceTorvik(HOBJ deviceList, const DetectedDeviceInfo& record, int32_t entryNumber);
  ~DeviceTorvik() override;

  void RegisterAdditionalFeatures() override {}
  HOBJ GetLibWideFeatureList(HOBJ defaultHandle) override;
  std::string GetDriverLibName() const override { return "producerlink"; }
  int GetUserDataMemorySize() const override;
  void SetOpenState(bool open) override;

  // Opening and connection state.
  int32_t Open(int32_t access);
  void Close();
  void UpdatePropsCustom(const DetectedDeviceInfo& record);
  void OnDeviceLost();
  // The driver object while the device is open for acquisition; null otherwise. It hears of removal and arrival.
  void SetDriver(CDriver* driver) { m_driver = driver; }
  CDriver* driver() const { return m_driver; }
  void Disconnect(bool sendRemoval);
  // How often the entry went Absent: a device that went and came back within one enumeration pass is
  // Present again by the time a caller looks at its state.
  uint32_t LostCount() const { return m_lostCount; }
  // The entry is marked Absent: the device was removed and has not come back.
  bool IsAbsent() const;
  bool ValidateConnection(const std::string& ipText);
  void UpdateDeviceState();
  bool IsInUse();
  // The GigE Vision heartbeat timeout (ms) read through a read-only open; 0 for other devices or when unreadable.
  uint32_t ReadHeartbeatTimeout();
  bool HasControlAccess() const;
  // GrantedAccess is Control or Exclusive.
  bool IsControlAccessGranted() const { return HasControlAccess(); }
  int32_t GetDesiredAccess() const;
  IF_HANDLE GetInterfaceHandle() const;
  int32_t OnEntryPropertyChanged();

  // Description files.
  bool GetSelectedDeviceDescription(std::string& content, bool& isZip);
  bool GetDescriptionData(uint32_t index, std::vector<uint8_t>& buffer, bool& isZip);
  bool ReadDescriptionDataFromDevice(uint32_t index, std::vector<uint8_t>& buffer, bool& isZip);
  int DoDownload(int methodHandle);
  std::string GetDescriptionCacheDirectory() const;

  // Family helpers.
  static std::string GetFamilyName(int32_t familyCode, const std::string& tlType, const std::string& vendor);
  static std::string GetProductLineName(int32_t familyCode, const std::string& model, const std::string& info,
                                        const std::string& familyName);
  static int ClassifyManufacturer(const std::string& vendor);
  static bool IsOwnMakersDevice(const std::string& vendor) { return ClassifyManufacturer(vendor) != 0; }
  static std::string GetProductCodeFromManufacturerInfo(const std::string& info);
  uint32_t ToDeviceByteOrder(uint32_t value) const;

  // Maintenance and factory operations (device_maintenance.cpp). Results: 0 or a framework code.
  // The values the device firmware expects; a features file's "producerlink" section may set others.
  struct FactoryCodes {
    uint32_t customDataUnlock = 0x55AA0001;
    uint32_t customDataLock = 0x55AA0000;
    uint32_t flashCommit = 0x00000001;
    uint32_t sensorCommit = 0x00000002;
    uint32_t manufacturerModeKey = 0x4D414E55;
    uint32_t flashStore = 0x00000001;
  };
  struct DataRegisters {
    uint64_t value = 0;
    uint64_t text = 0;
    uint64_t key = 0;
    uint32_t maxLength = 0;
  };
  // -1 without "UnlockZOCustomData"; the switch's value when it is not 1; GrantedAccess - 4 without control access.
  int ConfigureCustomDataSection(bool lock, uint32_t code);
  int WriteToHardware(const uint8_t* block, size_t size) override;
  // 0, or -2108 (logged, the last error set) when text does not fit a register of size bytes.
  int32_t CheckStringFits(uint32_t size, const std::string& text);
  int32_t WriteStringRegister(uint64_t address, uint32_t size, const std::string& text);
  bool IsPendra3BootProgrammerOutdated();
  int UpdateBootProgrammer();
  int WriteBootLoaderAndBootProgrammer();
  int UpdateFirmwareKTR_DQ_RL();
  std::string GetFirmwareVersionLatest();
  int SetIntData(uint32_t key, uint32_t value);
  int SetStrData(uint32_t key, const std::string& text);
  int DoSetIntData(const DataRegisters& registers, uint32_t key, uint32_t value);
  int DoSetStrData(const DataRegisters& registers, uint32_t key, const std::string& text);
  int SetSerialAndType(const std::string& serial, const std::string& type);
  int DoSetSerialAndType(const std::string& serial, const std::string& type);
  // CheckStringFits for every register the family's SetSerialAndType writes.
  int CheckSerialAndTypeFit(const std::string& serial, const std::string& type);
  void DoSetModel_zoEmbedded(const std::string& type, int32_t& statuses, int& result);
  int SetSensorTypeAndColor(int32_t type, int32_t colour);
  int DoSetSensorTypeAndColor(int32_t type, int32_t colour, uint64_t typeAddress, uint64_t colourAddress);
  int SetDeviceVersionAndPartNumber(const std::string& text);
  int SetManufacturerAndMAC(const std::string& manufacturer, const std::string& macText);
  int SetFirmwareStorageLocation(int32_t location);
  int SetSensorRevisionAndCode(const std::string& revision, const std::string& code);
  const FactoryCodes& factoryCodes() const { return m_factoryCodes; }

  DEV_HANDLE deviceHandle() const { return m_hDev; }
  PORT_HANDLE portHandle() const { return m_hPort; }
  const std::string& tlType() const { return m_tlType; }
  int64_t pixelFormatNamespace() const { return m_pixelFormatNamespace; }
  int32_t familyCode() const { return m_familyCode; }
  GenTLProducerAdapter* adapter() const { return m_adapter; }

  // Holds the entry mutex, a named mutex shared with the user's other processes. It is open only while
  // a thread of this process holds or waits for it: kept for the entry's life, each listed device
  // would hold a descriptor, and a producer listing many would use up the process's descriptors.
  // Recursive, like the mutex.
  class EntryLock {
   public:
    explicit EntryLock(DeviceTorvik& device);
    ~EntryLock();
    EntryLock(const EntryLock&) = delete;
    EntryLock& operator=(const EntryLock&) = delete;

   private:
    DeviceTorvik& m_device;
    std::optional<CMutexLocker> m_locker;
  };

  // Runs Open(access) under the entry mutex and closes again only what it opened.
  class OpenScope {
   public:
    OpenScope(DeviceTorvik& device, int32_t access);
    ~OpenScope();
    OpenScope(const OpenScope&) = delete;
    OpenScope& operator=(const OpenScope&) = delete;
    bool opened() const { return m_opened; }

   private:
    DeviceTorvik& m_device;
    EntryLock m_lock;
    bool m_opened;
  };

 private:
  ComponentRef prop(int slot) const;
  bool hasProp(int slot) const;
  void registerEntryProperties(const DetectedDeviceInfo& record);
  void registerAccessProperties(bool switchover);
  void registerDescriptionProperties();
  void adjustBaseProperties(const DetectedDeviceInfo& record);
  void registerPropertyChangedMethod();
  void setWritable(int slot, bool on);
  void setInvisible(int slot, bool on);
  void updateInterfaceDictionaries();
  void updatePacketSizeNegotiation();
  void readUserData();
  void createDescriptionLocations();
  void AddDescriptionFileLocation(HOBJ list, uint32_t index, const GenICamURL& url, const std::string& sha1);
  void updateXMLDescriptionSublists();
  bool tryCachedDescription(const std::string& fileName, const std::string& sha1, std::vector<uint8_t>& buffer);
  HOBJ locationList(uint32_t index) const;
  bool probeInUse();
  void RegisterMaintenanceFeatures();
  void ReadFactoryCodes(HOBJ section);
  void RegisterProductionEntries(HOBJ section);
  std::string DataAreaDocumentation() const;
  bool DataRegistersOf(DataRegisters& registers, bool& timeoutScope) const;
  int32_t WriteUInt32(uint64_t address, uint32_t value, bool bigEndian);
  void FactoryTimeout(std::optional<GVCPTimeoutScope>& timeout);
  int RequestFromClosedDevice(DEVICE_INFO_CMD command, const char* function, const char* arguments);
  int EnterManufacturerMode(const char* function);
  int LeaveManufacturerMode(const char* function);

  CDriver* m_driver = nullptr;  // the driver object while one exists (not owned)
  DEV_HANDLE m_hDev = nullptr;
  HOBJ m_propertyChangedMethod = -1;
  std::string m_tlType;
  int64_t m_pixelFormatNamespace = 1;
  std::string m_deviceID;
  GenTLProducerAdapter* m_adapter;  // not owned
  std::mutex m_entryMutexGuard;          // guards the two below
  std::unique_ptr<CMutex> m_entryMutex;  // while m_entryMutexUsers is not 0
  int m_entryMutexUsers = 0;
  PORT_HANDLE m_hPort = nullptr;
  int32_t m_familyCode;
  std::map<std::string, std::pair<std::string, std::string>> m_interfaces;
  bool m_packetSizeNegotiationPossible = true;
  HOBJ m_customDataSwitch = -1;  // "UnlockZOCustomData", when the features file asked for it
  FactoryCodes m_factoryCodes;
  bool m_libraryVersionWritten = false;
  uint32_t m_lostCount = 0;  // written under the object model's lock, as the state
};

// Description file helpers.
// A regular file of at most kMaxDescriptionFileSize bytes; followLinks false refuses a link in the path's place.
bool ReadDescriptionDataFromFile(const std::string& path, std::vector<uint8_t>& buffer, LogMsgWriter* log,
                                 bool followLinks = true);
bool ValidateFilename(const std::string& name, bool& isZip, LogMsgWriter* log);
// Writes below directory only: the name is sanitised and may not name a parent or another directory. Only a
// regular file (or none) in the file's place is replaced, through a temporary file and a rename.
bool WriteDescriptionFileToDisk(const std::string& directory, const std::string& name, const void* data, size_t size,
                                LogMsgWriter* log);
std::string AppendGenICamFolder(const std::string& directory);
bool MatchesSHA1(const void* data, size_t size, const uint8_t* expected, size_t expectedSize);
// A device-given file name as it is stored in the cache: forbidden characters become '@', and a name that
// is only dots (or empty) is refused (empty result).
std::string CacheFileName(const std::string& name);

// Visits first and its following siblings; a list's children come before the list itself.
void TraverseComponentList(HOBJ first, void (*visitor)(HOBJ, void*), void* argument);
// Reads the whole text as a number in base 10 or 16 (at most 16 digits); false when any character
// is no digit of the base.
bool ParseIntegerText(const std::string& text, int base, uint64_t& value);

}  // namespace zo
