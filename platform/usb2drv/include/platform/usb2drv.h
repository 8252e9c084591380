// The USB2 camera kernel-driver interface: device interfaces, I/O control codes, bulk and overlapped transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class Event;
}

namespace platform::usb2drv {

// Device interface class of the camera driver.
inline constexpr const char* kInterfaceClass = "{3B5ADCAB-2CCD-4E44-95A5-8DED5965A3D1}";

// I/O control codes.
inline constexpr uint32_t kIoctlGetDeviceDescriptor = 0x55006028u;
inline constexpr uint32_t kIoctlGetStringDescriptor = 0x5500202Cu;
inline constexpr uint32_t kIoctlVendorRequest = 0x55002030u;
inline constexpr uint32_t kIoctlResetPipe = 0x5500A034u;
inline constexpr uint32_t kIoctlAbortPipe = 0x5500A038u;
inline constexpr uint32_t kIoctlDeviceRequestA = 0x5500A004u;
inline constexpr uint32_t kIoctlDeviceRequestB = 0x5500A00Cu;

// The 30-byte header of a control request (kIoctlVendorRequest), little-endian.
inline constexpr size_t kControlHeaderSize = 30;

inline constexpr uint8_t kBulkInEndpoint = 0x82;
inline constexpr uint8_t kBulkOutEndpoint = 0x01;

// Error codes of the layer: the system error numbers the camera driver's callers expect.
inline constexpr uint32_t kErrSuccess = 0;
inline constexpr uint32_t kErrInvalidFunction = 1;
inline constexpr uint32_t kErrFileNotFound = 2;
inline constexpr uint32_t kErrAccessDenied = 5;
inline constexpr uint32_t kErrInvalidHandle = 6;
inline constexpr uint32_t kErrGenFailure = 31;
inline constexpr uint32_t kErrInvalidParameter = 87;
inline constexpr uint32_t kErrInsufficientBuffer = 122;
inline constexpr uint32_t kErrBusy = 170;
inline constexpr uint32_t kErrOperationAborted = 995;
inline constexpr uint32_t kErrIoIncomplete = 996;
inline constexpr uint32_t kErrIoPending = 997;
inline constexpr uint32_t kErrDeviceNotConnected = 1167;
inline constexpr uint32_t kErrTimeout = 1460;

// "sim" or "libusb": the back end that ZO_USB2DRV_BACKEND selects (default libusb).
std::string BackendName();

// Paths of the present device interfaces, in member-index order. Empty when the back end cannot list.
std::vector<std::string> ListInterfaces();
// Why the back end lists nothing ("libusb could not start ...", "this system has no USB ..."); empty
// while it works.
std::string BackendProblem();
// A sentence on an error of Handle::Open for the device at path; access denied and busy name the fix.
std::string OpenErrorText(uint32_t error, const std::string& path);
// The file name of the kit's udev rules (installed in share/orvant-duzudav/udev/).
inline constexpr const char* kUdevRulesFile = "60-orvant-duzudav-usb.rules";

struct TransferState;

// An overlapped transfer. The caller owns the record and its event, which the layer sets when the
// transfer finishes; the record must outlive the transfer (finished, or cancelled with CancelIo).
struct Overlapped {
  Event* event = nullptr;
  std::shared_ptr<TransferState> state;  // the layer's; empty while no transfer is attached
};

// One open device interface. Thread-safe: every call may come from any thread.
class Handle {
 public:
  // Null with error kErrFileNotFound when no present interface has this path, or with the device's
  // refusal (kErrAccessDenied, kErrBusy, ...). A handle opened without claim makes control requests
  // only (listing); the bulk transfers need a claiming handle (opening the camera), and other
  // processes cannot claim the device until that handle is gone.
  static std::unique_ptr<Handle> Open(const std::string& path, uint32_t& error, bool claim = true);
  virtual ~Handle();

  // Synchronous I/O control. The answer never exceeds outLength; returned gets its size.
  virtual uint32_t DeviceIoControl(uint32_t code, const void* in, size_t inLength, void* out, size_t outLength,
                                   size_t* returned) = 0;
  // Synchronous bulk read (endpoint 0x82) and write (endpoint 0x01).
  virtual uint32_t Read(void* buffer, size_t length, size_t* transferred) = 0;
  virtual uint32_t Write(const void* buffer, size_t length, size_t* transferred) = 0;
  // Queues a read on endpoint 0x82: kErrIoPending when queued, another code when refused.
  // Reads finish in the order they were queued.
  virtual uint32_t ReadOverlapped(void* buffer, size_t length, Overlapped& ov) = 0;
  // The outcome of an overlapped transfer; kErrIoIncomplete while it runs and wait is false.
  virtual uint32_t GetOverlappedResult(Overlapped& ov, size_t* transferred, bool wait) = 0;
  // Cancels one transfer and returns once it has finished (its buffer is free again).
  virtual uint32_t CancelIo(Overlapped& ov) = 0;

  const std::string& path() const { return m_path; }
  // Stands in for the handle value in removal notices.
  uint64_t id() const { return m_id; }

 protected:
  Handle(std::string path, uint64_t id) : m_path(std::move(path)), m_id(id) {}

 private:
  std::string m_path;
  uint64_t m_id;
};

// Plug-and-play notices.
enum class Notice { InterfaceArrival, InterfaceRemoval, HandleRemoval };
// Called on the layer's notice thread, one notice at a time in the order they happened; must not block
// for long. handleId is the id of the handle that lost its device (HandleRemoval), else 0.
using NoticeSink = std::function<void(Notice notice, const std::string& path, uint64_t handleId)>;
// Returns a token for Unregister; after Unregister returns the sink is not called again.
int RegisterNotices(NoticeSink sink);
void UnregisterNotices(int token);

}  // namespace platform::usb2drv
