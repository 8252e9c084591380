// The in-memory test technology: interfaces, devices and data streams behind the core's base
// classes, so that the producer runs end to end before a real transport exists. Compiled into the
// test build of the producer (gentl_testtech/camtransport.cti) and the core's own tests only.
//
// Layout: the environment variable ZO_GENTL_TESTTECH_LAYOUT, read at every list update, names the
// interfaces and their devices: "IF:DEV,DEV;IF:DEV". A device may carry options after '@':
// "DEV@channels=2@frequency=0@readonly". Default: "TestIF0:TestDev0,TestDev1;TestIF1:TestDev2".
//
// Remote registers of a test device (little-endian, through its remote-device port):
//   0x0000 RO Magic 0x54455354            0x0004 RW Width (64)        0x0008 RW Height (48)
//   0x000C RW PayloadMode: 0 image, 1 image with chunk data, 2 incomplete (no trailer), 3 multi-part
//   0x0010 RW FrameDelayMs (1)            0x0014 WO ErrorEventTrigger: pushes an EVENT_ERROR with that code
//   0x0018 WO RemoteEventTrigger: queues a remote-device event of that many bytes (4 to 256)
//   0x001C RO PayloadSize                 0x0020 RW EngineStallMs: the engine sleeps before each command
//   0x0024 RW EngineTimeoutMs for streams opened afterwards (0: the core's default)
//   0x10000 RO the device's GenICam description (URL "Local:TestCam.xml;10000;<size>")
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data_stream.h"
#include "device_module.h"
#include "events.h"
#include "interface_module.h"
#include "system_module.h"

namespace testtech {

inline constexpr const char* kLayoutVariable = "ZO_GENTL_TESTTECH_LAYOUT";
inline constexpr const char* kDefaultLayout = "TestIF0:TestDev0,TestDev1;TestIF1:TestDev2";
inline constexpr const char* kTechnology = "Custom";

namespace RemoteRegs {
inline constexpr uint64_t Magic = 0x0000;
inline constexpr uint64_t Width = 0x0004;
inline constexpr uint64_t Height = 0x0008;
inline constexpr uint64_t PayloadMode = 0x000C;
inline constexpr uint64_t FrameDelayMs = 0x0010;
inline constexpr uint64_t ErrorEventTrigger = 0x0014;
inline constexpr uint64_t RemoteEventTrigger = 0x0018;
inline constexpr uint64_t PayloadSize = 0x001C;
inline constexpr uint64_t EngineStallMs = 0x0020;
inline constexpr uint64_t EngineTimeoutMs = 0x0024;
inline constexpr uint64_t Description = 0x10000;
inline constexpr uint64_t Size = 0x20000;
inline constexpr uint32_t kMagic = 0x54455354;
}  // namespace RemoteRegs

enum PayloadMode : uint32_t { pmImage = 0, pmChunk = 1, pmIncomplete = 2, pmMultiPart = 3 };
inline constexpr uint32_t kImageChunkID = 0xA5A5;
inline constexpr uint32_t kCounterChunkID = 0x1001;

struct DeviceOptions {
  uint32_t channels = 1;
  uint64_t frequency = 1000000000ull;
  bool readOnly = false;
};

// The layout as read now: interface ID -> devices (ID and options), in order.
struct LayoutDevice {
  std::string id;
  DeviceOptions options;
};
struct LayoutInterface {
  std::string id;
  std::vector<LayoutDevice> devices;
};
std::vector<LayoutInterface> ReadLayout();

class TestDevice;

class TestBuffer : public zo::GenTLBuffer {
 public:
  using zo::GenTLBuffer::GenTLBuffer;
  std::string GetTLType() const override { return kTechnology; }
  void ConvertChunkTag(uint8_t* /*tag*/) override {}
  uint64_t GetPixelFormatNamespace() const override { return PIXELFORMAT_NAMESPACE_PFNC_32BIT; }
  bool IsLeaderExpected() const override { return true; }
  bool IsTrailerExpected() const override { return true; }
};

class TestStream : public zo::DataStreamModule {
 public:
  TestStream(TestDevice* device, uint16_t channel);
  ~TestStream() override;

  std::string GetTLType() const override { return kTechnology; }
  uint32_t Listen() override;
  zo::GenTLBuffer* CreateBuffer(void* memory, uint64_t size, void* userData) override;
  void QueueBuffer(zo::GenTLBuffer* buffer) override;
  void OnAcquisitionLimitReached() override { m_limitReached.store(true); }
  uint32_t ConvertPayloadType(uint32_t transportCode) const override { return transportCode; }
  std::string StreamDriverTechnology() const override { return "TestTech"; }
  uint64_t NumQueued() const override;
  int GetEnginePriority() const override { return 3; }
  void ResetStatistics() override { m_resets.fetch_add(1); }
  uint64_t Resets() const { return m_resets.load(); }

 private:
  void HandleCommand(const zo::AcquisitionEngineCommand& command);
  void FillAndDeliver(zo::GenTLBuffer* buffer);
  void PushAllAborted();

  TestDevice* m_device;
  mutable std::mutex m_inputLock;
  std::deque<zo::GenTLBuffer*> m_input;
  std::atomic<bool> m_limitReached{false};
  std::atomic<uint64_t> m_resets{0};
  uint64_t m_frame = 0;
};

class TestDeviceEvent : public GenTLDeviceEvent {
 public:
  uint64_t GetMaxEventSize() const override { return 256; }
  // ID: "0x%04x" of the first two bytes; VALUE: the bytes after the first four; NUMID: the first two bytes.
  void GetEventDataInfo(const void* inBuffer, size_t inSize, int32_t command, void* outBuffer, size_t* outSize) override;
};

class TestInterface;

class TestDevice : public DeviceModule {
 public:
  TestDevice(TestInterface* parent, const std::string& id, const DeviceOptions& options, size_t index);
  ~TestDevice() override;

  std::string GetTLType() const override { return kTechnology; }
  void CloseStreamChannel(uint32_t /*channel*/, zo::DataStreamModule* /*stream*/) override {}
  std::string GetInfoAsString(int32_t command) override;
  void GetInfo(int32_t command, void* buffer, size_t* size) override;
  INFO_DATATYPE GetInfoType(int32_t command) override;
  bool Close() override;
  zo::DataStreamModule* CreateStream(uint32_t channel) override;
  int32_t GetCurrentAccessStatus() const override;
  GenTLDeviceEvent* GetDeviceEvent() override { return &m_event; }
  uint64_t GetLinkSpeed() const override { return 1000; }
  std::string GetModelName() const override { return "TestCam"; }
  bool IsOpen() const override { return m_open.load(); }
  void Open(int32_t accessFlags) override;
  bool SupportsErrorEvents() const override { return true; }
  bool HasMessageChannel() const override { return true; }
  std::string GetRemotePortID() const override;
  void DeviceGetURLs(std::vector<PortURLEntry>& urls) override;
  void ReadRemote(uint64_t address, void* buffer, uint64_t* size) override;
  void WriteRemote(uint64_t address, const void* buffer, uint64_t* size) override;

  uint32_t Remote(uint64_t address) const;

 private:
  void SetRemote(uint64_t address, uint32_t value);
  void UpdatePayloadSize();

  DeviceOptions m_options;
  std::atomic<bool> m_open{false};
  mutable std::mutex m_memoryLock;  // leaf: the remote register memory
  std::vector<uint8_t> m_memory;
  TestDeviceEvent m_event;
  uint32_t m_eventCounter = 0;
};

class TestInterface : public InterfaceModule {
 public:
  explicit TestInterface(const std::string& id);
  ~TestInterface() override;

  std::string GetTLType() const override { return kTechnology; }
  std::string GetDisplayName() const override { return "Test interface " + GetInterfaceID(); }
  bool UpdateDeviceList(uint32_t timeoutMs) override;

 private:
  size_t m_nextDeviceIndex = 0;
};

class TestEnumerator : public InterfaceEnumerator {
 public:
  TestEnumerator();
  ~TestEnumerator() override;
  void SetUp(RegisterBlock& systemRegisters, IgnoreList& ignoreList) override;
  bool UpdateInterfaceList(IgnoreList& ignoreList) override;
};

// Registers the test technology with the core (also done when the library is loaded).
void Register();

// The GenICam description of the test device.
const std::string& DeviceDescription();

}  // namespace testtech
