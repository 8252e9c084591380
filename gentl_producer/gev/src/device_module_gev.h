// The GenTL device module of one GigE Vision device: its control client, opening with control
// privilege, the message channel, device information, register access through the remote-device
// port, and the heartbeat thread that keeps the privilege and reconnects a device that comes back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_module.h"
#include "events.h"
#include "gvcp_client.h"

namespace zo::GigEVision {
class TrafficSimulator;
class UdpSocket;
}
namespace zo {
class DataStreamModuleGEV;
struct NetworkAdapterInfo;
}
class InterfaceModuleGEV;

// EVENT_REMOTE_DEVICE of a GigE Vision device: one entry per EVENT item or EVENTDATA datagram.
class GenTLDeviceEventGEV : public GenTLDeviceEvent {
 public:
  uint64_t GetMaxEventSize() const override { return zo::GigEVision::kMaxMessageSize; }
  void GetEventDataInfo(const void* inBuffer, size_t inSize, int32_t command, void* outBuffer,
                        size_t* outSize) override;
};

class DeviceModuleGEV : public DeviceModule {
 public:
  DeviceModuleGEV(const zo::GigEVision::DiscoveryAck& record, uint64_t index, InterfaceModule* parent,
                  zo::GigEVision::TrafficSimulator* trafficSimulator, const std::string& adapterAddress,
                  const std::string& adapterNetmask);
  ~DeviceModuleGEV() override;

  std::string GetTLType() const override { return "GEV"; }
  void OnWrite(uint64_t address, uint64_t bytesWritten) override;
  void CloseStreamChannel(uint32_t channel, zo::DataStreamModule* stream) override;
  std::string GetInfoAsString(int32_t command) override;
  void GetInfo(int32_t command, void* buffer, size_t* size) override;
  INFO_DATATYPE GetInfoType(int32_t command) override;
  void SetInfo(int32_t command, const void* buffer, size_t size) override;
  void SetInterfaceInfo(uint32_t interfaceIndex, int32_t command, const void* buffer, size_t size) override;
  bool Close() override;
  zo::DataStreamModule* CreateStream(uint32_t channel) override;
  int32_t GetCurrentAccessStatus() const override;
  GenTLDeviceEvent* GetDeviceEvent() override { return &m_event; }
  void GetInterfaceInfo(uint32_t interfaceIndex, int32_t command, INFO_DATATYPE* type, void* buffer,
                        size_t* size) override;
  uint64_t GetLinkSpeed() const override { return m_linkSpeed; }
  // Bytes per second, as read from the device's link speed register.
  void SetLinkSpeed(uint64_t bytesPerSecond) { m_linkSpeed = bytesPerSecond; }
  std::string GetModelName() const override;
  bool IsOpen() const override { return m_open.load(); }
  void Open(int32_t accessFlags) override;
  bool SupportsErrorEvents() const override { return true; }
  bool HasMessageChannel() const override;
  std::string GetRemotePortID() const override;
  void DeviceGetURLs(std::vector<PortURLEntry>& urls) override;
  void ReadRemote(uint64_t address, void* buffer, uint64_t* size) override;
  void WriteRemote(uint64_t address, const void* buffer, uint64_t* size) override;
  virtual zo::GigEVision::GigEVisionClient* GetControlClient() { return m_client.get(); }

  // Information (safe from any thread holding the module).
  zo::GigEVision::DiscoveryAck Record() const;
  uint64_t MAC() const;
  std::string MACString() const;
  uint32_t DeviceAddress() const;
  std::string AdapterAddress() const;
  std::string AdapterNetmask() const;
  std::string NotAnsweringText() const;
  void SetAdapter(const std::string& address, const std::string& netmask);
  bool IsGEVVersionAtLeast(uint32_t major, uint32_t minor) const;
  uint32_t GetRegister(uint32_t address, bool throwOnError, bool* ok) const;
  void SetGVCPMessageTimeout(uint32_t ms);
  bool SwitchoverEnable() const { return m_switchoverEnable.load(); }
  void SetSwitchoverEnable(bool on) { m_switchoverEnable.store(on); }
  uint32_t SwitchoverKey() const { return m_switchoverKey.load(); }
  void SetSwitchoverKey(uint32_t key) { m_switchoverKey.store(key); }
  uint32_t GVCPCapability() const { return m_gvcpCapability.load(); }
  uint32_t GVSPCapability() const { return m_gvspCapability.load(); }
  uint32_t RSSInterfaceVersion() const { return m_rssInterfaceVersion; }
  uint32_t RSSPortTableAddress() const { return m_rssPortTableAddress; }

  // Stream channels: capabilities, the custom RSS registers, set-up and packet-size negotiation.
  void ReadGEVStreamChannelsCapabilityRegister();
  void ConfigureGEVStreamChannelsConfigurationRegister();
  bool HasCustomRSSRegisters(uint64_t mac);
  void ReadCustomRSSRegisters();
  // Negotiates and writes SCPS; the socket is bound to the port SCP points at. Returns the size.
  uint16_t AutoNegotiateOptimalSCPSValue(uint32_t channel, zo::GigEVision::UdpSocket& socket);
  // False when the negotiation must end; *refused: the device refused the size (its SCPS kept the old value).
  bool AutoNegotiateOptimalSCPSValue_TriggerTestPacket(uint32_t channel, uint16_t size,
                                                       bool* refused = nullptr);
  // The producer's traffic simulator, for the stream set-up.
  zo::GigEVision::TrafficSimulator* Traffic() const { return m_trafficSimulator; }
  // Called under the device lock by the heartbeat and the interface's list update.
  void ReconnectControlChannelSocketIfNecessary(const zo::GigEVision::DiscoveryAck& record,
                                                const std::string& adapterAddress);
  // Missed list updates in a row while open (an open device is deleted only after two).
  int MissedDiscoveries() const { return m_missedDiscoveries; }
  void SetMissedDiscoveries(int count) { m_missedDiscoveries = count; }

 private:
  void UpdateInformationRegisters();
  void ReadStreamChannelCount();
  void ReadStreamChannelRegistersOneByOne(bool linkSpeedRegister);
  bool ReadCapability(uint32_t address, const char* reader, const char* what, uint32_t* value);
  void ReadGEVCapabilityRegister();
  void ReadGEVMessageChannelCapabilityRegister();
  void ReadIEEE1588ExtendedCapabilityRegister();
  void ReadIEEE1588SupportedProfilesRegister();
  bool ReadDocumentManifestTableEntry(uint32_t index, uint32_t* first, uint32_t* second);
  std::unique_ptr<zo::DataStreamModuleGEV> CreateCaptureDriverStream(uint32_t channel, uint32_t hostAddress,
                                                                     const zo::NetworkAdapterInfo& adapter,
                                                                     bool customRSS);
  uint32_t SetUpStreamChannel(uint32_t channel, uint32_t hostAddress, const zo::NetworkAdapterInfo& adapter,
                              zo::DataStreamModuleGEV& stream);
  uint32_t ConfigureStreamChannelOptions(uint32_t channel, const zo::DataStreamModuleGEV& stream);
  void WriteStreamDestination(uint32_t channel, uint32_t hostAddress, uint32_t scp);
  enum class TestPacketVerdict { kContinue, kFinish, kFallBack };
  struct Negotiation;
  bool NegotiatePacketSize(uint32_t channel, zo::GigEVision::UdpSocket& socket, Negotiation& n,
                           const std::vector<uint8_t>& pattern, std::vector<uint8_t>& datagram);
  TestPacketVerdict JudgeTestPacket(Negotiation& n, const uint8_t* packet, size_t length,
                                    const std::vector<uint8_t>& pattern);
  bool ConfigureGEVControlChannelConfigurationRegister();
  void SetUpMessageChannel();
  uint16_t GetMessageChannelSourcePort();
  uint16_t ReconfigureMessageChannel();
  void EnableHeartbeatThread(bool on);
  void RefreshHeartbeatThreadState();
  void UpdateHeartbeatTimeout();
  static uint32_t HeartbeatThreadEntry(void* module);
  void HeartbeatThread();
  void HeartbeatOnce(int32_t& access, const std::string& serial, uint64_t hostMAC);
  void RescanForDevice(const std::string& serial, uint64_t hostMAC);
  uint32_t HeartbeatThreshold() const;
  void ResetIdleTime() { m_idleTime.store(0); }
  bool ReadRegisterValue(uint32_t address, uint32_t* value, uint16_t* status) const;
  bool WriteRegisterValue(uint32_t address, uint32_t value, uint16_t* status);
  [[noreturn]] void ThrowRegisterAccessError(uint16_t status, const char* verb, const char* preposition,
                                             uint64_t address, uint32_t length, int socketError) const;
  void CheckAddressRange(uint64_t& address, uint64_t size) const;
  void ReadMemoryChunked(uint32_t address, uint8_t* buffer, uint64_t* size);
  void WriteMemoryChunked(uint32_t address, const uint8_t* buffer, uint64_t* size);
  void ReadURLRegisters(std::vector<PortURLEntry>& urls, uint32_t address, const PortURLEntry& templ);
  void WritePersistentIPRegister(const std::string& text, uint32_t address);
  bool ReadInterfaceIPConfigurationBit(uint32_t bit, bool configuration, uint32_t n);
  void WriteInterfaceIPConfigurationBit(uint32_t bit, bool on, uint32_t n);
  std::string StatusText(uint16_t status) const { return zo::GigEVision::GVCPStatusToString(status); }
  std::string Name() const { return GetDeviceID(); }

  GenTLDeviceEventGEV m_event;
  mutable std::mutex m_recordLock;  // guards the record and the adapter texts
  std::recursive_mutex m_reconnectLock;  // one reconnection at a time (heartbeat, list update)
  zo::GigEVision::DiscoveryAck m_record;
  std::string m_adapterAddress;
  std::string m_adapterNetmask;
  std::unique_ptr<zo::GigEVision::GigEVisionClient> m_client;
  zo::GigEVision::TrafficSimulator* m_trafficSimulator;
  std::atomic<bool> m_open{false};
  std::atomic<bool> m_gvcpCapabilityRead{false};
  std::atomic<uint32_t> m_gvcpCapability{0};
  std::atomic<bool> m_messageCapabilityRead{false};
  std::atomic<uint32_t> m_messageCapability{0};
  std::atomic<uint32_t> m_messageChannelCount{0};
  std::atomic<bool> m_gvspCapabilityRead{false};
  std::atomic<uint32_t> m_gvspCapability{0};
  std::atomic<bool> m_ieee1588Read{false};
  std::atomic<uint32_t> m_ieee1588ExtendedCapability{0};
  std::atomic<uint32_t> m_ieee1588SupportedProfiles{0};
  uint32_t m_rssCapability = 0;
  uint32_t m_rssInterfaceVersion = 0;
  uint32_t m_rssMaxPorts = 15;
  uint32_t m_rssPortTableAddress = 0;
  std::atomic<uint64_t> m_linkSpeed{125000000};  // also set by a stream's engine thread
  std::atomic<bool> m_switchoverEnable{false};
  std::atomic<uint32_t> m_switchoverKey{0};
  std::atomic<bool> m_autonegEnable{true};
  std::atomic<bool> m_autonegMode{false};
  int m_missedDiscoveries = 0;

  // Heartbeat: the thread waits on m_wake (guarded by m_heartbeatLock) for at most one period.
  std::thread m_heartbeat;
  std::atomic<bool> m_heartbeatRunning{false};
  std::mutex m_heartbeatLock;
  std::condition_variable m_wake;
  bool m_wakeRequested = false;
  std::atomic<uint32_t> m_heartbeatTimeout{0};
  std::atomic<uint32_t> m_devicePendingLimit{0};  // from the pending timeout register (0: none)
  std::atomic<uint32_t> m_idleTime{0};
  bool m_initialErrorPending = false;  // heartbeat thread only
  std::string m_initialErrorText;
};
