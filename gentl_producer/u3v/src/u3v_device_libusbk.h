// The USB3 Vision device module on the USB layer: its record and driver API, opening, the
// descriptor walk, the control-channel transaction, pipe recovery, the event and debug channel
// threads, and the process-wide hot-plug notification.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libusbk_adapter.h"
#include "u3v_device.h"

struct U3VImpl {
  static inline const KUSB_HANDLE kNone = reinterpret_cast<KUSB_HANDLE>(~uintptr_t(0));
  KUSB_DRIVER_API Usb_{};
  KUSB_HANDLE handle_ = kNone;
  KUSB_HANDLE eventHandle = kNone;
  KUSB_HANDLE debugHandle = kNone;
  KLST_DEVINFO deviceInfo_{};
  bool infoFound = false;
  std::map<uint8_t, KUSB_HANDLE> streamHandles;
};

// One read buffer of the event or debug channel (zeroed at creation).
class U3VEventBuffer {
 public:
  explicit U3VEventBuffer(size_t size);
  virtual ~U3VEventBuffer() = default;
  uint8_t* GetBuffer() { return m_data.data(); }
  size_t GetBufferSize() const { return m_data.size(); }

 private:
  std::vector<uint8_t> m_data;
};

// A channel read buffer with the overlapped handle of its read (from the channel's pool).
class U3VEventBuffer_libusbK : public U3VEventBuffer {
 public:
  U3VEventBuffer_libusbK(size_t size, KOVL_HANDLE ovl) : U3VEventBuffer(size), m_ovl(ovl) {}
  ~U3VEventBuffer_libusbK() override;
  KOVL_HANDLE GetOvlHandle() const { return m_ovl; }
  // Waits 0 ms for the read and gives the handle back to its pool.
  void ReleaseOverlapped();
  bool armed = false;  // a read is queued

 private:
  KOVL_HANDLE m_ovl;
};

class DeviceModuleU3V_libusbK : public DeviceModuleU3V {
 public:
  DeviceModuleU3V_libusbK(const U3VDeviceInfo& info, const std::string& serial, InterfaceModule* parent);
  ~DeviceModuleU3V_libusbK() override;

  void CloseStreamChannel(uint32_t channel, zo::DataStreamModule* stream) override;
  zo::DataStreamModule* CreateStream(uint32_t channel) override;

  U3VImpl* GetImpl() const { return pU3VImpl_.get(); }
  // SET_FEATURE(ENDPOINT_HALT) on the device's default pipe; also part of a stream pipe's reset.
  void HaltEndpoint(uint8_t address);

  // Called by the USB layer on its own thread.
  static void OnHotPlug(KHOT_HANDLE hotHandle, KLST_DEVINFO_HANDLE info, int32_t plugType);

 protected:
  void AbortAndResetPipe(EndpointData* pipe) override;
  bool CloseDevice() override;
  void InitialiseUSBAPI() override;
  bool SendToControlChannel(size_t expectedSize) override;
  void SetControlPipeTimeout(uint32_t ms) override;
  void SetupEventChannel() override;
  void SetupDebugChannel() override;
  uint32_t EventThread() override;
 public:
  // The debug channel's thread body (run by StartDebugThreadProc).
  virtual uint32_t DebugThread();
 protected:
  bool EnumerateDescriptors() override;
  uint32_t LastSystemError() const override { return libusbKAdapter::Instance()->LastError(); }

 private:
  void LoadUSBAPI();
  void RegisterForHotPlug();
  void EnableRawIO(KUSB_HANDLE handle, uint8_t pipeId);
  bool FreeHandle(KUSB_HANDLE& slot);
  bool SetPipeTimeout(uint8_t pipeId, uint32_t ms);
  using EventBufferList = std::vector<std::unique_ptr<U3VEventBuffer_libusbK>>;
  // The channel thread body: keeps up to eight reads queued and hands every completed one on.
  void RunChannel(KUSB_HANDLE& handle, EndpointData& pipe, size_t bufferSize, const char* name);
  size_t CreatePoolAndQueueBuffersAtEndpoint(KOVL_POOL_HANDLE* pool, KUSB_HANDLE hEndpoint, EndpointData& pipe,
                                             EventBufferList& buffers, size_t bufferSize);
  bool ReQueueBufferAtEndpoint(KUSB_HANDLE hEndpoint, EndpointData& pipe, U3VEventBuffer_libusbK& buffer);
  void FreeThreadResources(KOVL_POOL_HANDLE pool, KUSB_HANDLE& hEndpoint, EventBufferList& buffers);
  void StopDebugThread();
  void HandleThreadError(zo::CThread& thread, const char* name, uint32_t error);
  void StopChannels();
  void WritePendra3DebugMessage(const uint8_t* data, size_t received);

  std::unique_ptr<U3VImpl> pU3VImpl_;
  zo::CThread m_debugThread;
};
