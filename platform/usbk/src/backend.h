// The back ends behind the entry points: a device list, open devices with their pipes and
// transfers, hot-plug and the topology tree. One is chosen per process by ZO_USBK_BACKEND.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usbk/usbk.h"

namespace platform::usbk {

// One asynchronous read. The back end completes it from any thread; waiters block on it.
class Transfer {
 public:
  enum class State { Idle, Pending, Done };

  void Start(uint8_t pipe, uint8_t* buffer, uint32_t length);
  // First completion wins; later ones (a cancel racing a completion) are ignored.
  void Complete(uint32_t error, uint32_t transferred);
  // True when done within the time (timeoutMs < 0: no limit).
  bool Wait(int32_t timeoutMs);
  State GetState() const;
  uint32_t Error() const;
  uint32_t Transferred() const;
  void Reset();

  uint8_t pipe = 0;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  void* backendData = nullptr;  // owned by the back end while pending

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_done;
  State m_state = State::Idle;
  uint32_t m_error = 0;
  uint32_t m_transferred = 0;
};

struct InterfacePipes {
  uint8_t number = 0;
  std::vector<WINUSB_PIPE_INFORMATION> pipes;
};

// An opened device. Calls return a system error code (0 for success). Thread-safe.
class DeviceIo {
 public:
  virtual ~DeviceIo() = default;
  virtual std::vector<InterfacePipes> Interfaces() = 0;
  virtual uint32_t Claim(uint8_t interfaceNumber) = 0;
  virtual void Release(uint8_t interfaceNumber) = 0;
  virtual uint32_t Control(const WINUSB_SETUP_PACKET& setup, uint8_t* buffer, uint32_t length, uint32_t* transferred) = 0;
  virtual uint32_t Write(uint8_t pipe, const uint8_t* buffer, uint32_t length, uint32_t timeoutMs, uint32_t* transferred) = 0;
  // Queues the read; completion arrives through Transfer::Complete.
  virtual uint32_t Submit(const std::shared_ptr<Transfer>& transfer) = 0;
  // Cancels every pending read of the pipe (they complete with USBK_ERROR_OPERATION_ABORTED).
  virtual void Abort(uint8_t pipe) = 0;
  // Cancels this one read when it is still pending (it completes with USBK_ERROR_OPERATION_ABORTED,
  // possibly later); false when it was not pending here.
  virtual bool Cancel(const std::shared_ptr<Transfer>& transfer) = 0;
  virtual uint32_t Reset(uint8_t pipe) = 0;
};

using HotplugListener = std::function<void(const KLST_DEVINFO& info, int32_t plugType)>;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* Name() const = 0;
  virtual std::vector<KLST_DEVINFO> List() = 0;
  virtual std::unique_ptr<DeviceIo> Open(const KLST_DEVINFO& info, uint32_t* error) = 0;
  // Called on a back-end thread; null stops notification (returns once no call is running).
  virtual void SetHotplugListener(HotplugListener listener) = 0;
  virtual std::string TopologyRoot() = 0;
  // Why nothing can be listed; empty while the back end works.
  virtual std::string Problem() { return {}; }
  virtual uint32_t StringDescriptor(const std::string& topologyName, uint8_t index, uint16_t language, uint8_t* buffer,
                                    uint32_t length, uint32_t* transferred) = 0;
  virtual bool Command(const std::string& /*command*/) { return false; }
};

// The process's back end: "sim" when ZO_USBK_BACKEND says so, else libusb.
Backend& ActiveBackend();
std::unique_ptr<Backend> MakeSimBackend();
std::unique_ptr<Backend> MakeLibusbBackend();

void SetLastError(uint32_t code);

}  // namespace platform::usbk
