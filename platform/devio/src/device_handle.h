// One open handle of a control device, and the record of each request sent through it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

#include "platform/devio.h"
#include "platform/kernel/io_manager.h"

namespace platform::devio {

class DeviceHandle;

// Shared by the caller (OVERLAPPED, a waiting call) and the completing side until both are done:
// the handle's list of outstanding requests holds one reference until the completion has run.
struct RequestState final : kernel::IrpCompletion {
  kernel::IRP irp;
  DeviceHandle* owner = nullptr;
  // Buffered transfers: the driver works on systemBuffer; the output is copied to userOut at completion.
  void* systemBuffer = nullptr;
  void* userOut = nullptr;
  size_t outLength = 0;
  bool copyOut = false;
  size_t transferLimit = 0;  // the byte count reported never exceeds the caller's buffer
  bool movesPosition = false;  // a read or write of a synchronous handle: the file position follows it
  int64_t byteOffset = 0;
  Event* event = nullptr;    // the OVERLAPPED's, set at completion
  bool sent = false;         // false: refused before it reached the driver; it never completes
  std::list<std::shared_ptr<RequestState>>::iterator listed;

  std::mutex lock;  // guards done, error, transferred
  std::condition_variable finished;
  bool done = false;
  uint32_t error = ERROR_SUCCESS;
  size_t transferred = 0;

  ~RequestState();
  void Completed(kernel::IRP* irp) override;
};

class DeviceHandle final : public Handle {
 public:
  DeviceHandle(std::string path, kernel::DEVICE_OBJECT* device, bool overlapped);
  ~DeviceHandle() override;

  // IRP_MJ_CREATE; false (with the error number) when the driver refused the open.
  bool Create(uint32_t& error);

  uint32_t DeviceIoControl(uint32_t code, const void* in, size_t inLength, void* out, size_t outLength,
                           size_t* returned, OVERLAPPED* ov) override;
  uint32_t ReadFile(void* buffer, size_t length, size_t* transferred, OVERLAPPED* ov) override;
  uint32_t WriteFile(const void* buffer, size_t length, size_t* transferred, OVERLAPPED* ov) override;
  uint32_t GetOverlappedResult(OVERLAPPED& ov, size_t* transferred, bool wait) override;
  uint32_t CancelIoEx(OVERLAPPED* ov) override;

  // Called by a request's completion: it is no longer outstanding.
  void Finished(RequestState* request);
  // Called by the completion of a read or write that succeeded on a synchronous handle.
  void MovePosition(int64_t position) { m_position.store(position); }

 private:
  std::shared_ptr<RequestState> NewRequest(uint8_t major);
  // Sends the request; waits unless it is overlapped on an overlapped handle.
  uint32_t Submit(const std::shared_ptr<RequestState>& request, OVERLAPPED* ov, size_t* transferred);
  uint32_t Wait(RequestState& request, size_t* transferred);
  uint32_t Refuse(OVERLAPPED* ov, uint32_t error);
  // IRP_MJ_READ or IRP_MJ_WRITE at ov's offset or the file position, as the device's flags say.
  uint32_t Transfer(uint8_t major, void* buffer, size_t length, size_t* transferred, OVERLAPPED* ov);
  void Cancel(RequestState& request);

  kernel::DEVICE_OBJECT* m_device;
  kernel::FILE_OBJECT m_file;
  bool m_overlapped;
  bool m_created = false;
  std::atomic<int64_t> m_position{0};

  std::mutex m_lock;  // guards m_outstanding
  std::condition_variable m_idle;
  std::list<std::shared_ptr<RequestState>> m_outstanding;
};

}  // namespace platform::devio
