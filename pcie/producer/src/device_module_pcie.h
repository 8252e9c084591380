// The GenTL device module of one PCIe camera: its private camera core, access across processes,
// register access through the core, the camera information and the description file URL.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "device_access_locks.h"
#include "device_module.h"
#include "events.h"
#include "firmware_lib_access.h"
#include "platform/sync.h"
#include "support/thread.h"

class InterfaceModulePCIE;

// One PCI device of the scan. Values the device does not give are 0xFFFFFFFF.
struct PCIDeviceEntry {
  uint32_t vendorId = 0xFFFFFFFF;
  uint32_t deviceId = 0xFFFFFFFF;
  uint32_t subsystem = 0xFFFFFFFF;
  uint32_t revision = 0xFFFFFFFF;  // the camera's family code
  uint32_t index = 0;
  std::string deviceInstanceId;
  std::string location;  // the slot ("0000:03:00.0"), which a camera put back into it keeps
};

// The device's EVENT_REMOTE_DEVICE source.
class GenTLDeviceEventPCIE : public GenTLDeviceEvent {
 public:
  static constexpr size_t kMessageSize = 36;
  void GetEventDataInfo(const void* inBuffer, size_t inSize, int32_t command, void* outBuffer, size_t* outSize) override;
  uint64_t GetMaxEventSize() const override { return 1024; }
};

class DeviceModulePCIE : public DeviceModule {
 public:
  static constexpr const char* kAccessMutexTag = "{1206042c-86c3-11e9-83c9-83c961567ca1}";
  static constexpr uint64_t kDefaultLinkSpeed = 2000000000;

  // Binds and initialises the core; throws zo::ETLModuleNotInitialised when none can be bound.
  DeviceModulePCIE(const PCIDeviceEntry& entry, InterfaceModulePCIE* parent);
  ~DeviceModulePCIE() override;

  std::string GetTLType() const override { return "PCI"; }
  std::string GetInfoAsString(int32_t command) override;
  void GetInfo(int32_t command, void* buffer, size_t* size) override;
  INFO_DATATYPE GetInfoType(int32_t command) override;
  bool HasStreamAccess(int32_t flags) const override;
  void CloseStreamChannel(uint32_t channel, zo::DataStreamModule* stream) override;
  bool Close() override;
  zo::DataStreamModule* CreateStream(uint32_t channel) override;
  int32_t GetCurrentAccessStatus() const override;
  GenTLDeviceEvent* GetDeviceEvent() override { return &m_event; }
  // The core's GenCP events reach the consumer as EVENT_REMOTE_DEVICE while the device is open with
  // write access (the event thread runs then).
  bool HasMessageChannel() const override { return true; }
  // EVENT_ERROR: a camera pulled out of its slot is reported there ("Device ... has been unplugged.").
  bool SupportsErrorEvents() const override { return true; }
  uint64_t GetLinkSpeed() const override { return m_linkSpeed; }
  std::string GetModelName() const override { return m_modelName; }
  bool IsOpen() const override { return m_open.load(); }
  void Open(int32_t accessFlags) override;
  std::string GetRemotePortID() const override;
  void DeviceGetURLs(std::vector<PortURLEntry>& urls) override;
  void ReadRemote(uint64_t address, void* buffer, uint64_t* size) override;
  void WriteRemote(uint64_t address, const void* buffer, uint64_t* size) override;

  bool InitializeFirmware();
  bool LoadFWLibrary();
  void UnloadFWLibrary();
  void CheckFWLibLoaded() const;
  // Register access holds the core shared; binding, resetting and unbinding it hold it exclusively.
  std::shared_lock<std::shared_mutex> LockBoundCore() const;
  class CoreChange;
  bool HasCore() const { return m_core != nullptr; }
  bool IsUnplugged() const { return m_unplugged.load(); }
  void ReportUnplugged();
  void ClearUnplugged() { m_unplugged.store(false); }
  // The camera went away (its driver interface is gone): lost, unplugged reported (the error event),
  // and, when open, removed: register access, new streams and queueing fail until it is closed.
  // Thread-safe; takes no lock of the device or its streams.
  void ReportGone();
  // Whether the camera of an open device is still there; a camera found gone is reported. A device
  // being reset or updated, or not open, counts as there. Thread-safe, takes no lock.
  bool CheckPresence();
  bool IsRemoved() const { return m_removed.load(); }
  // Before the camera restarts on the bus: streams closed, the core's device reset, core unbound.
  void PrepareForReset();
  // The core writes the firmware it carries into the camera's flash; 0 when written.
  int RunCoreFirmwareUpdate();
  // Auto-reset: set by a write to the device-reset register, taken by the interface's reset monitor.
  bool WaitResetRequest(uint32_t timeoutMs);
  void SetInfo(int32_t command, const void* buffer, size_t size) override;

  // For the data stream.
  uint32_t GetBufferAlignment();
  uint32_t GetPayloadSize();
  uint32_t GetTransferSize();
  void StartMicrosequencer();
  void StopMicrosequencer(int timeoutMs);
  int CallConstructInfoChunk(void* chunk, const void* trailer, ChunkSummary* summary);
  // Auto-reset: set when the acquisition command register was written with 1.
  bool WaitAcquisitionStarted(uint32_t timeoutMs);
  void ResetAcquisitionStarted();

  uint32_t DeviceIndex() const { return m_entry.index; }
  std::string DeviceInstanceId() const;
  const std::string& Location() const { return m_entry.location; }
  // The camera came back into its slot under another device instance (one the driver numbered anew
  // while the one that went was still referenced); the module, its index and DeviceID stay.
  void MoveToInstance(const std::string& deviceInstanceId);
  const std::string& LibraryBaseName() const { return m_libraryBaseName; }
  const std::string& SerialNumber() const { return m_serialNumber; }
  // The path the core was loaded from (the private copy), empty without a core.
  std::string CorePath() const { return m_core ? m_core->Path() : std::string(); }

 private:
  bool CopyFWLibrary(const std::string& copyPath, const std::string& baseName, std::string* problem);
  bool InitializeFirmwareWithLock();
  bool ConnectFirmware(bool readOnly);
  void GetFWInfos();
  void DeviceDoRead(uint64_t address, void* buffer, uint64_t size);
  void DeviceDoWrite(uint64_t address, const void* buffer, uint64_t size);
  // reason: appended to the text.
  [[noreturn]] void DeviceHandleReadWriteErrors(int status, const char* verb, const char* preposition, uint64_t address,
                                                uint64_t size, const std::string& reason = {});
  std::string RegistersStatusText();
  uint32_t ReadInfoRegister(uint64_t address);
  uint64_t DeviceResetRegister() const;
  void EventThread();
  // Off without waiting (a close): the thread may sit in the core's wait for an event, up to a second;
  // it is joined at the next start or when the module goes.
  void SetEventThreadRunning(bool running, bool waitForEnd = true);
  zo::LogMsgWriter& Log() const;

  PCIDeviceEntry m_entry;
  mutable std::mutex m_instanceLock;  // guards m_entry.deviceInstanceId
  std::string m_libraryBaseName;
  std::string m_deviceName;
  std::string m_serialNumber = "Unknown", m_modelName, m_firmwareVersion = "Unknown",
              m_latestFirmwareVersion = "Unknown", m_deviceVersion = "Unknown", m_userDefinedName, m_infoText,
              m_manufacturerInfo;
  uint32_t m_fpgaVersion = 0;
  uint8_t m_compatible = 1;
  uint64_t m_informationVersion = 0;
  // Acquisition command, device reset, buffer alignment, payload size, transfer size; 0 = unknown.
  uint64_t m_registerAddresses[5] = {};
  uint64_t m_linkSpeed = kDefaultLinkSpeed;
  std::atomic<bool> m_open{false};
  std::atomic<bool> m_unplugged{false};
  std::atomic<bool> m_removed{false};  // open while its camera went away; cleared by Close
  std::string m_instanceMutexName;
  std::unique_ptr<platform::Mutex> m_instanceMutex;
  std::unique_ptr<DeviceAccessMutexes> m_accessLocks;
  std::unique_ptr<FirmwareLibAccess> m_core;
  mutable std::shared_mutex m_coreLock;
  std::atomic<bool> m_coreChanging{false};  // a change waits for the lock: new accesses are refused
  std::unique_ptr<platform::Event> m_acquisitionStarted;
  std::unique_ptr<platform::Event> m_resetRequest;
  GenTLDeviceEventPCIE m_event;
  std::thread m_eventThread;
  std::atomic<bool> m_eventThreadRun{false};
  uint16_t m_eventCounter = 0;
};
