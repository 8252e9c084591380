// The USB3 Vision device module: discovery information in the register block, Open with the
// bootstrap registers and the access locks, the GenCP control channel (ReadMem, WriteMem), events,
// device information and description-file URLs. The USB side is DeviceModuleU3V_libusbK's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_access_locks.h"
#include "device_module.h"
#include "events.h"
#include "platform/sync.h"
#include "support/sync.h"
#include "support/thread.h"
#include "usb_topology.h"

// One bulk or interrupt pipe with its transfer buffer.
struct EndpointData {
  EndpointData(uint8_t interface, uint8_t address, uint64_t maxPacket)
      : interfaceNumber(interface), endpointAddress(address), maxPacketSize(maxPacket) {}
  void Resize(size_t n) {
    if (n != buffer.size()) buffer.assign(n, 0);
  }
  uint8_t getEndpointAddress() const { return endpointAddress; }
  size_t BufferSize() const { return buffer.size(); }
  uint8_t* Buffer() { return buffer.data(); }

  uint8_t interfaceNumber;
  uint8_t endpointAddress;
  uint64_t maxPacketSize;
  std::vector<uint8_t> buffer;
};

// The EVENT_REMOTE_DEVICE source: messages of the packet header and one event.
class GenTLDeviceEventU3V : public GenTLDeviceEvent {
 public:
  void GetEventDataInfo(const void* inBuffer, size_t inSize, int32_t command, void* outBuffer, size_t* outSize) override {
    GetDataInfo(inBuffer, inSize, command, outBuffer, outSize);
  }
  void GetDataInfo(const void* inBuffer, size_t inSize, int32_t command, void* outBuffer, size_t* outSize);
  uint64_t GetMaxEventSize() const override { return m_maxEventSize.load(); }
  void SetMaxEventSize(uint32_t bytes) { m_maxEventSize.store(bytes); }

 private:
  std::atomic<uint32_t> m_maxEventSize{1024};
};

class DeviceModuleU3V : public DeviceModule {
 public:
  DeviceModuleU3V(const U3VDeviceInfo& info, const std::string& serial, InterfaceModule* parent);
  ~DeviceModuleU3V() override;

  std::string GetTLType() const override { return "U3V"; }
  bool HasStreamAccess(int32_t flags) const override;
  std::string GetInfoAsString(int32_t command) override;
  void GetInfo(int32_t command, void* buffer, size_t* size) override;
  INFO_DATATYPE GetInfoType(int32_t command) override;
  void SetInfo(int32_t command, const void* buffer, size_t size) override;
  bool Close() override;
  int32_t GetCurrentAccessStatus() const override;
  GenTLDeviceEvent* GetDeviceEvent() override { return GetDeviceEventSource(); }
  uint64_t GetLinkSpeed() const override;
  std::string GetModelName() const override;
  bool IsOpen() const override { return m_opened.load(); }
  void Open(int32_t accessFlags) override;
  bool SupportsErrorEvents() const override { return true; }
  bool HasMessageChannel() const override { return IsEventChannelAvailable(); }
  std::string GetRemotePortID() const override;
  void DeviceGetURLs(std::vector<PortURLEntry>& urls) override;
  void ReadRemote(uint64_t address, void* buffer, uint64_t* size) override;
  void WriteRemote(uint64_t address, const void* buffer, uint64_t* size) override;

  // The control channel. *length: bytes asked on entry, bytes transferred on return. Thread-safe.
  void ReadMem(uint64_t address, void* buffer, size_t* length);
  void WriteMem(uint64_t address, const void* buffer, size_t* length);
  bool ReadRegister(uint64_t address, void* value, size_t size);
  bool WriteRegister(uint64_t address, uint32_t value);

  // Called on the event thread with a completed read.
  void ProcessEvent(const uint8_t* data, size_t received);
  void ReportUnplugged();
  void UpdateDiscoveryInfo(const U3VDeviceInfo& info);
  void GetGenCPAndU3VVersions(uint32_t* gencpMajor, uint32_t* gencpMinor, uint32_t* u3vMajor, uint32_t* u3vMinor) const;
  bool IsEventChannelAvailable() const;
  // Whether the device claims at least this version of the USB3 Vision standard.
  bool IsU3VVersionAtLeast(uint32_t major, uint32_t minor) const;
  GenTLDeviceEventU3V* GetDeviceEventSource() { return &m_event; }
  // The SIRM block of a stream channel.
  uint64_t SirmAddress(uint32_t channel) const { return m_sirmAddress + uint64_t{channel} * m_sirmLength; }
  // 0 low, 1 full, 2 high, 3 super speed.
  uint32_t SpeedCode() const { return m_info.speed; }
  const U3VDeviceInfo& DiscoveryInfo() const { return m_info; }

  // The maker's USB3 cameras: the boot programmer check and the SPI flash behind vendor registers.
  // Called on the caller's thread; every register access is one control-channel transaction.
  void Pendra3CheckForOutdatedBootProgrammer();
  bool BootProgrammerOutdated() const { return m_bootProgrammerOutdated.load(); }
  bool Pendra3ReadFlashInfo(uint32_t* sectorSize, uint32_t* startSector);
  bool Pendra3EraseSPISector(uint32_t sector);
  bool Pendra3SPIRead(uint64_t flashAddress, void* data, size_t* length);
  bool Pendra3SPIWrite(uint64_t flashAddress, const void* data, size_t* length);
  bool Pendra3WriteFlashFile(const uint8_t* image, size_t size, const std::string& version, const char* what,
                             uint32_t sectorSize, uint32_t startSector);
  bool Pendra3UpdateBootProgrammer();
  bool Pendra3WriteBootLoaderAndBootProgrammer();
  // Restarts the device (WriteMem; its exceptions reach the caller).
  void ResetDevice();
  std::string LibraryLogName() const;

 protected:
  // The USB side, in the order the module calls it.
  virtual void AbortAndResetPipe(EndpointData* pipe) = 0;
  virtual bool CloseDevice() = 0;
  virtual void InitialiseUSBAPI() = 0;
  // Sends the command in the OUT buffer and, when asked for, waits for its acknowledge. Called
  // with the control-channel mutex held.
  virtual bool SendToControlChannel(size_t expectedSize) = 0;
  virtual void SetControlPipeTimeout(uint32_t ms) = 0;
  virtual void SetupEventChannel() = 0;
  virtual void SetupDebugChannel() {}
  virtual uint32_t EventThread() = 0;
  virtual bool EnumerateDescriptors() = 0;
  virtual uint32_t LastSystemError() const = 0;

  void SetDiscoveryInfo();
  void SetupEventThread(uint8_t endpoint, uint16_t maxPacketSize);
  void StopEventThread();
  void CheckControlChannelBuffers() const;
  void ValidatePipeBuffer(uint64_t address, EndpointData& pipe);
  void CreateEndpointData(std::unique_ptr<EndpointData>& slot, uint8_t interface, uint8_t address, uint64_t maxPacket,
                          bool reset);
  void HandleInterfaceDescriptor(std::unique_ptr<EndpointData>& slot, uint8_t interface, const char* name);
  void ClearStreamInterfaces() { m_streamInterfaces.clear(); }
  void AdvanceRequestId();
  // Releases the access locks and marks the module closed (CloseDevice's last step).
  void MarkClosed();
  zo::LogMsgWriter& Log() const;

  U3VDeviceInfo m_info;
  std::string m_serial;
  uint16_t m_requestId = 0;
  uint32_t m_controlError = 0;  // system error of the last failed transaction
  size_t m_lastAckBytes = 0;  // bytes of the last acknowledge, set by SendToControlChannel
  uint32_t m_responseTimeMs = 1000;
  std::unique_ptr<EndpointData> pControlInterfaceDataOUT_, pControlInterfaceDataIN_;
  std::unique_ptr<EndpointData> m_eventPipe, m_debugPipe;
  std::vector<std::unique_ptr<EndpointData>> m_streamInterfaces;
  int m_controlInterface = -1;
  uint64_t m_sbrm = 0, m_u3vcpCapability = 0, m_sirmAddress = 0, m_deviceCapability = 0, m_eirmAddress = 0;
  uint32_t m_sirmLength = 0, m_eirmLength = 0;
  std::atomic<bool> m_opened{false};
  std::unique_ptr<DeviceAccessMutexes> m_accessLocks;
  std::unique_ptr<zo::CMutex> m_controlMutex;  // the control channel, across processes
  // Serialises starting and stopping the channel threads and freeing the device handle. Order:
  // device lock, hot-plug lock, this, control-channel mutex.
  std::mutex m_channelLock;
  zo::CThread m_eventThread;
  GenTLDeviceEventU3V m_event;
  std::atomic<bool> m_unplugged{false};
  std::atomic<bool> m_bootProgrammerOutdated{false};

 private:
  bool Pendra3FlashTransfer(bool write, uint64_t flashAddress, uint8_t* data, size_t* length);
};

std::string MakeDeviceGUIDString(uint32_t vendorId, const std::string& deviceID);
