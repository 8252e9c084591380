// The device module base and the remote-device port.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "module.h"
#include "support/instance_count.h"
#include "support/sync.h"

class InterfaceModule;
class DeviceModule;
class ErrorHandler;
class GenTLDeviceEvent;
namespace zo {
class DataStreamModule;
}

// The port through which the consumer reaches the remote device's own registers.
class DevicePort : public TransportLayerBasePort {
 public:
  DevicePort(DeviceModule* device, bool bigEndian);
  ~DevicePort() override;

  bool IsAccessRead() const override;
  bool IsAccessWrite() const override;
  std::string GetModuleName() const override { return "Device"; }
  std::string GetPortID() const override;
  std::string GetPortName() const override { return "Device"; }
  std::string GetTLType() const override;
  void GetPortURL(char* buffer, size_t* size) override;
  uint32_t GetNumPortURLs() override;
  PortURLEntry GetPortURLInfo(uint32_t index) override;
  bool IsBigEndian() const override { return m_bigEndian; }
  void Read(uint64_t address, void* buffer, uint64_t* size) override;
  void Write(uint64_t address, const void* buffer, uint64_t* size) override;

  void ClearURLCache();
  bool IsDeviceOpen() const;
  DeviceModule* Device() const { return m_device; }

 private:
  void FillURLCache();

  DeviceModule* m_device;
  bool m_bigEndian;
  std::mutex m_cacheLock;
  std::vector<PortURLEntry> m_urlCache;
};

class DeviceModule : public TransportLayerLibInternalPort {
 public:
  explicit DeviceModule(InterfaceModule* parent);
  // Deletes the error-event source, the log writer and the stream map; the transports' destructors
  // run CloseAndUnregister first.
  ~DeviceModule() override;

  std::string GetModuleName() const override { return "TLDevice"; }
  std::string GetPortID() const override;
  std::string GetPortName() const override { return "DevicePort"; }
  void OnWrite(uint64_t address, uint64_t bytesWritten) override;

  // Operations of the device (in virtual table order).
  virtual bool HasStreamAccess(int32_t /*accessFlags*/) const { return true; }
  virtual void CloseStreamChannel(uint32_t channel, zo::DataStreamModule* stream) = 0;
  virtual std::string GetInfoAsString(int32_t command);
  virtual void GetInfo(int32_t command, void* buffer, size_t* size);
  virtual INFO_DATATYPE GetInfoType(int32_t command);
  virtual void SetInfo(int32_t command, const void* buffer, size_t size);
  virtual void SetInterfaceInfo(uint32_t interfaceIndex, int32_t command, const void* buffer, size_t size);
  virtual void RefreshRegisters();
  virtual bool Close() = 0;
  virtual zo::DataStreamModule* CreateStream(uint32_t channel) = 0;
  virtual int32_t GetCurrentAccessStatus() const = 0;
  virtual GenTLDeviceEvent* GetDeviceEvent() { return nullptr; }
  virtual void GetInterfaceInfo(uint32_t interfaceIndex, int32_t command, INFO_DATATYPE* type, void* buffer,
                                size_t* size);
  virtual uint64_t GetLinkSpeed() const = 0;
  virtual std::string GetModelName() const = 0;
  virtual bool IsOpen() const = 0;
  virtual void Open(int32_t accessFlags) = 0;
  virtual bool SupportsErrorEvents() const { return false; }
  virtual bool HasMessageChannel() const { return false; }
  virtual std::string GetRemotePortID() const = 0;
  virtual void DeviceGetURLs(std::vector<PortURLEntry>& urls) = 0;
  virtual void ReadRemote(uint64_t address, void* buffer, uint64_t* size) = 0;
  virtual void WriteRemote(uint64_t address, const void* buffer, uint64_t* size) = 0;

  std::string GetDeviceID() const;
  void CreateLogMsgWriter(const std::string& name, size_t index);
  zo::LogMsgWriter* LogWriter() const { return m_logWriter.get(); }
  void CheckIsOpen() const;
  void CheckIsNotOpen() const;
  uint32_t GetNumDataStreams() const;
  void ValidateStreamChannelIndex(uint32_t channel) const;
  std::string GetDataStreamID(uint32_t channel) const;
  uint32_t ParseStreamChannelIndex(const std::string& streamID) const;
  void ValidateStreamChannelCreation(uint32_t channel);
  zo::DataStreamModule* RegisterDataStream(uint32_t channel, zo::DataStreamModule* stream);
  void CloseDataStream(zo::DataStreamModule* stream);
  void CloseAllDataStreams();
  // The stream open on a channel, or null; call under the device lock.
  zo::DataStreamModule* DataStreamOnChannel(uint32_t channel) const;
  void SetStreamChannelCount(uint32_t count);
  uint64_t GetTimestampFrequency() const;
  bool UsesLegacyEndianness() const;
  void ValidateInterfaceIndex(uint32_t index) const;
  EVENT_HANDLE RegisterErrorEvent();
  void UnregisterErrorEvent();
  ErrorHandler* GetErrorHandler() const { return m_errorHandler.get(); }
  // Pushes an error event when EVENT_ERROR is registered (any thread).
  void PushErrorEvent(int32_t code, const std::string& text);
  // Whether EVENT_ERROR is registered now (any thread).
  bool HasErrorHandler();
  void QueryInfo(int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size);
  void SetParam(int32_t command, const void* buffer, size_t size);
  void SetInterfaceParam(uint32_t interfaceIndex, int32_t command, const void* buffer, size_t size);

  DevicePort* GetRemotePort() const { return m_remotePort.get(); }
  InterfaceModule* ParentInterface() const { return m_parentInterface; }
  zo::CCriticalSection& DeviceLock() { return m_deviceLock; }
  int32_t AccessFlags() const { return m_accessFlags.load(); }
  bool IsLost() const { return m_lost.load(); }
  void SetLost(bool lost) { m_lost.store(lost); }
  uint32_t InterfaceCount() const { return m_interfaceCount; }

 protected:
  // Run by the transports' destructors, under the device lock: closes the streams, closes the
  // device when open (removing it from the list of open devices) and deletes the remote port.
  void CloseAndUnregister();
  void SetAccessFlags(int32_t flags) { m_accessFlags.store(flags); }
  void SetInterfaceCount(uint32_t count) { m_interfaceCount = count; }

  std::unique_ptr<DevicePort> m_remotePort;

 private:
  InterfaceModule* m_parentInterface;
  zo::CCriticalSection m_deviceLock;
  std::unique_ptr<ErrorHandler> m_errorHandler;
  std::mutex m_errorHandlerLock;  // leaf: PushErrorEvent from device threads against (un)registration
  std::unique_ptr<zo::LogMsgWriter> m_logWriter;
  std::map<uint32_t, zo::DataStreamModule*> m_streams;  // owned
  std::atomic<int32_t> m_accessFlags{DEVICE_ACCESS_NONE};
  uint32_t m_interfaceCount = 1;
  std::atomic<bool> m_lost{false};
  zo::InstanceCounter m_instanceCounter{"DeviceModule"};
};

// Removes the device from the list of open devices (logs when it was not there).
void RemoveDeviceFromListOfOpenDevices(zo::LogMsgWriter* writer, DeviceModule* device);

class EventHandleTable;
// The producer's table of device modules (16-bit indices, zo::EContainerFull when none is left): a
// transport enters each new device module and takes it out again before destroying it.
EventHandleTable& DeviceModuleTable();

namespace zo {
struct VersionInfo;
// The four-part version of the "FW=" entry of a ';'-separated text, or the unknown version.
VersionInfo ExtractFirmwareVersion(const std::string& text);
}  // namespace zo
