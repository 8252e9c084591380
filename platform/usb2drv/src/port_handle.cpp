// Handles over a UsbPort: I/O control decoding, bulk transfers and the queue of overlapped reads.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "backend.h"
#include "platform/debug_output.h"
#include "platform/sync.h"

namespace platform::usb2drv {

// Implements the handle that clients read, write and send I/O controls through, and picks the back
// end that supplies its port. Overlapped reads enter a queue per handle, which one thread drains
// in order through BulkIn; finishing a read stores its result, sets its event and wakes the
// waiters. Cancelling takes a read off the queue or flags the running one, then waits until it is
// done. Open handles are also registered by path, so a removal can post one notice for each of
// them before the notice for the interface.
struct TransferState {
  uint8_t* buffer = nullptr;
  size_t length = 0;
  Event* event = nullptr;
  std::atomic<bool> cancel{false};
  bool done = false;          // guarded by the handle's queue mutex
  uint32_t error = kErrIoPending;
  size_t transferred = 0;
};

namespace detail {
namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Built byte by byte, so neither alignment nor host byte order matters. The casts keep a top byte
// of 0x80 or more from being shifted into the sign bit of an int.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Open handles by path, so that a removal reaches each of them.
std::mutex g_openMutex;  // guards g_open
std::map<std::string, std::set<uint64_t>> g_open;
// Ids run 0x1000, 0x1010 and so on. Zero stays free for interface notices, which belong to no
// handle.
std::atomic<uint64_t> g_nextId{0x1000};

class PortHandle : public Handle {
 public:
  // The port is open (UsbPort::Open with claim) already; the handle closes it.
  PortHandle(std::string path, std::shared_ptr<UsbPort> port, bool claimed)
      : Handle(std::move(path), g_nextId.fetch_add(0x10)), m_port(std::move(port)), m_claimed(claimed) {
    std::lock_guard<std::mutex> lock(g_openMutex);
    g_open[this->path()].insert(id());
  }

  ~PortHandle() override {
    // The order matters: the reads are ended, then the reader is told to stop and joined, and only
    // then is the port closed. Closing earlier could pull the device from under a running BulkIn.
    abortAll();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
      m_cv.notify_all();
    }
    if (m_reader.joinable()) m_reader.join();
    m_port->Close(m_claimed);
    std::lock_guard<std::mutex> lock(g_openMutex);
    auto it = g_open.find(path());
    if (it != g_open.end()) {
      it->second.erase(id());
      if (it->second.empty()) g_open.erase(it);
    }
  }

  uint32_t DeviceIoControl(uint32_t code, const void* in, size_t inLength, void* out, size_t outLength,
                           size_t* returned) override {
    size_t dummy = 0;
    // Callers may pass no counter. Setting it to 0 first means that each early return reports no
    // bytes.
    size_t& ret = returned ? *returned : dummy;
    ret = 0;
    if (m_port->Gone()) return kErrDeviceNotConnected;
    auto* o = static_cast<uint8_t*>(out);
    auto* i = static_cast<const uint8_t*>(in);
    switch (code) {
      case kIoctlGetDeviceDescriptor: {
        auto d = m_port->DeviceDescriptor();
        // The descriptor is given whole or not at all.
        if (!o || outLength < d.size()) return kErrInsufficientBuffer;
        std::memcpy(o, d.data(), d.size());
        ret = d.size();
        return kErrSuccess;
      }
      case kIoctlGetStringDescriptor: {
        if (!i || inLength < 1) return kErrInvalidParameter;
        std::u16string text;
        uint32_t e = m_port->StringDescriptor(i[0], text);
        if (e != kErrSuccess) return e;
        // Cuts to whole characters and adds no terminator. Six characters are 12 bytes; with room
        // for 9, the mask makes it 8 and four characters are copied.
        size_t n = std::min(text.size() * 2, outLength & ~size_t(1));
        for (size_t k = 0; k < n / 2; ++k) {
          o[2 * k] = static_cast<uint8_t>(text[k] & 0xFF);
          o[2 * k + 1] = static_cast<uint8_t>(text[k] >> 8);
        }
        ret = n;
        return kErrSuccess;
      }
      case kIoctlVendorRequest: return vendorRequest(i, inLength, o, outLength, ret);
      case kIoctlAbortPipe:
      case kIoctlResetPipe: {
        if (!i || inLength < 4) return kErrInvalidParameter;
        uint32_t ep = le32(i);
        if (ep != kBulkInEndpoint && ep != kBulkOutEndpoint) return kErrInvalidParameter;
        if (code == kIoctlAbortPipe) {
          // Only reads are queued, so an abort of the out pipe has nothing to end and succeeds.
          if (ep == kBulkInEndpoint) abortAll();
        } else {
          m_port->ResetPipe(static_cast<uint8_t>(ep));
        }
        return kErrSuccess;
      }
      case kIoctlDeviceRequestA:
      // Accepted without reaching the device; the returned count stays 0.
      case kIoctlDeviceRequestB: return kErrSuccess;
      default: return kErrInvalidFunction;
    }
  }

  uint32_t Read(void* buffer, size_t length, size_t* transferred) override {
    if (transferred) *transferred = 0;
    if (!m_claimed) return kErrInvalidFunction;
    // This read runs on the caller's thread and outside the queue. Nothing sets its flag, so
    // CancelIo and an abort do not reach it.
    std::atomic<bool> never{false};
    size_t n = 0;
    uint32_t e = m_port->BulkIn(static_cast<uint8_t*>(buffer), length, n, never);
    if (transferred) *transferred = n;
    return e;
  }

  uint32_t Write(const void* buffer, size_t length, size_t* transferred) override {
    if (transferred) *transferred = 0;
    if (!m_claimed) return kErrInvalidFunction;
    if (m_port->Gone()) return kErrDeviceNotConnected;
    size_t n = 0;
    uint32_t e = m_port->BulkOut(static_cast<const uint8_t*>(buffer), length, n);
    if (transferred) *transferred = n;
    return e;
  }

  // The buffer and the event must stay alive until the read is done, since the reader thread
  // writes to one and sets the other.
  uint32_t ReadOverlapped(void* buffer, size_t length, Overlapped& ov) override {
    if (!m_claimed) return kErrInvalidFunction;
    if (m_port->Gone()) return kErrDeviceNotConnected;
    auto state = std::make_shared<TransferState>();
    state->buffer = static_cast<uint8_t*>(buffer);
    state->length = length;
    state->event = ov.event;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tested under m_mutex because the reader sets done there. A record whose read has finished
    // may be used again.
    if (ov.state && !ov.state->done) return kErrInvalidParameter;  // the record still carries a running read
    ov.state = state;
    // Reset before the read is queued; afterwards it could wipe out the signal of a read that
    // finished at once.
    if (ov.event) ov.event->reset();
    m_queue.push_back(state);
    // Started by the first overlapped read, so a handle used just for control requests has no
    // thread.
    if (!m_reader.joinable()) m_reader = std::thread([this] { readLoop(); });
    m_cv.notify_all();
    return kErrIoPending;
  }

  // Returns the error of the read itself, or kErrIoIncomplete when it still runs and wait is
  // false. The result stays in the record, so asking twice gives the same answer.
  uint32_t GetOverlappedResult(Overlapped& ov, size_t* transferred, bool wait) override {
    if (transferred) *transferred = 0;
    if (!ov.state) return kErrInvalidParameter;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!ov.state->done) {
      if (!wait) return kErrIoIncomplete;
      m_cv.wait(lock, [&] { return ov.state->done; });
    }
    if (transferred) *transferred = ov.state->transferred;
    return ov.state->error;
  }

  uint32_t CancelIo(Overlapped& ov) override {
    if (!ov.state) return kErrSuccess;
    std::unique_lock<std::mutex> lock(m_mutex);
    cancelLocked(ov.state);
    // After this the buffer is no longer written to. The read may have finished with data before
    // the cancel took hold, so its outcome has to be taken from GetOverlappedResult.
    m_cv.wait(lock, [&] { return ov.state->done; });
    return kErrSuccess;
  }

 private:
  uint32_t vendorRequest(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength, size_t& ret) {
    if (!in || inLength < kControlHeaderSize) return kErrInvalidParameter;
    // Offsets into the header: direction 0, recipient 4, data length 12, value 22, index 24,
    // length again 26, type 28, request 29. Data follows at kControlHeaderSize; the remaining
    // header bytes are not read here.
    uint32_t direction = le32(in);
    uint32_t recipient = le32(in + 4);
    uint32_t n = le32(in + 12);
    SetupPacket s;
    s.wValue = le16(in + 22);
    s.wIndex = le16(in + 24);
    s.wLength = le16(in + 26);
    uint8_t type = in[28];
    s.bRequest = in[29];
    // Comparing n with the 16-bit length first caps it at 65535, so the sum behind it cannot wrap.
    // The limits of 3 keep type and recipient inside their own bits of bmRequestType.
    if (n != s.wLength || inLength < kControlHeaderSize + n || recipient > 3 || type > 3) return kErrInvalidParameter;
    // Direction 1, type 2, recipient 0 gives 0x80 | 0x40 = 0xC0.
    s.bmRequestType = static_cast<uint8_t>((direction ? 0x80 : 0) | (type << 5) | recipient);
    // A copy, because a read overwrites these bytes and the caller's input is const.
    std::vector<uint8_t> data(in + kControlHeaderSize, in + kControlHeaderSize + n);
    size_t moved = 0;
    uint32_t e = m_port->Control(s, data.data(), moved);
    if (e != kErrSuccess) return e;
    // A read of two bytes answers with the header plus 2; a write answers with the header alone. A
    // buffer that holds the header but not all the data gets a shortened answer.
    size_t answer = kControlHeaderSize + (direction ? moved : 0);
    if (!out || outLength < kControlHeaderSize) return kErrInsufficientBuffer;
    answer = std::min(answer, outLength);
    std::memcpy(out, in, kControlHeaderSize);
    if (direction) std::memcpy(out + kControlHeaderSize, data.data(), answer - kControlHeaderSize);
    ret = answer;
    return kErrSuccess;
  }

  // Caller holds m_mutex.
  void cancelLocked(const std::shared_ptr<TransferState>& s) {
    // A finished read keeps its result. A queued one completes right here with 0 bytes, while the
    // running one is only flagged and is completed later by readLoop, so callers wait for done.
    if (s->done) return;
    auto it = std::find(m_queue.begin(), m_queue.end(), s);
    if (it != m_queue.end()) {
      m_queue.erase(it);
      completeLocked(*s, kErrOperationAborted, 0);
      return;
    }
    s->cancel = true;
    m_port->WakeReaders();
  }

  void abortAll() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Copied because cancelLocked erases from m_queue, which would break a loop over it. Reads
    // queued after this point are not affected.
    std::vector<std::shared_ptr<TransferState>> all(m_queue.begin(), m_queue.end());
    if (m_current) all.push_back(m_current);
    for (auto& s : all) cancelLocked(s);
    m_cv.wait(lock, [&] { return std::all_of(all.begin(), all.end(), [](auto& s) { return s->done; }); });
  }

  void completeLocked(TransferState& s, uint32_t error, size_t n) {
    s.error = error;
    s.transferred = n;
    // Set after the result and under m_mutex, so a waiter that sees done also sees error and
    // transferred.
    s.done = true;
    if (s.event) s.event->set();
    m_cv.notify_all();
  }

  void readLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_cv.wait(lock, [&] { return m_stop || !m_queue.empty(); });
      // Reads still queued at a stop are worked off first, so no waiter is left behind.
      if (m_stop && m_queue.empty()) return;
      m_current = m_queue.front();
      m_queue.pop_front();
      auto s = m_current;
      // Unlocked during the transfer so that other threads can queue, query and cancel meanwhile.
      lock.unlock();
      size_t n = 0;
      // A cancel may arrive between the unlock and this line; the read then never starts.
      uint32_t e = s->cancel ? kErrOperationAborted : m_port->BulkIn(s->buffer, s->length, n, s->cancel);
      // Whatever error a cancelled read ended with, the caller sees an abort. A read that
      // succeeded despite a late cancel stays a success.
      if (e != kErrSuccess && s->cancel) e = kErrOperationAborted;
      lock.lock();
      m_current.reset();
      completeLocked(*s, e, n);
    }
  }

  std::shared_ptr<UsbPort> m_port;
  const bool m_claimed;
  std::mutex m_mutex;  // guards the queue, m_current, m_stop and the done/error/transferred of every state
  std::condition_variable m_cv;
  std::deque<std::shared_ptr<TransferState>> m_queue;
  std::shared_ptr<TransferState> m_current;
  bool m_stop = false;
  std::thread m_reader;
};

}  // namespace

// True for "sim"; a value other than sim, libusb or empty is said once per process (in the debug output
// and on stderr), since it would otherwise only show as a camera that is not found.
bool SimulatedBackendChosen() {
  // Read anew on each call, so a change of the variable takes effect at the next list or open.
  const char* v = std::getenv("ZO_USB2DRV_BACKEND");
  if (v && std::strcmp(v, "sim") == 0) return true;
  if (v && *v && std::strcmp(v, "libusb") != 0) {
    static std::once_flag once;
    std::call_once(once, [v] {
      const std::string text = "usb2drv: ZO_USB2DRV_BACKEND='" + std::string(v) +
                               "' is not understood (accepted: sim, the simulated USB2 bus; libusb, the USB bus; "
                               "unset: libusb); the USB bus is used\n";
      std::fputs(text.c_str(), stderr);
      platform::OutputDebugText(text);
    });
  }
  return false;
}

// Null when libusb could not start, so callers have to test the result.
Backend* CurrentBackend() {
  if (SimulatedBackendChosen()) return &SimBackend();
  return LibusbBackend();
}

void PostPathRemoved(const std::string& path) {
  // The ids are copied so that g_openMutex is free again before anything is posted. A handle may
  // close in between, and its notice then carries the id of a closed handle.
  std::vector<uint64_t> ids;
  {
    std::lock_guard<std::mutex> lock(g_openMutex);
    auto it = g_open.find(path);
    if (it != g_open.end()) ids.assign(it->second.begin(), it->second.end());
  }
  for (uint64_t id : ids) PostNotice(Notice::HandleRemoval, path, id);
  PostNotice(Notice::InterfaceRemoval, path, 0);
}

}  // namespace detail

std::string BackendName() { return detail::SimulatedBackendChosen() ? "sim" : "libusb"; }

std::vector<std::string> ListInterfaces() {
  std::vector<std::string> paths;
  if (detail::Backend* b = detail::CurrentBackend())
    for (auto& e : b->List()) paths.push_back(e.path);
  return paths;
}

Handle::~Handle() = default;

std::unique_ptr<Handle> Handle::Open(const std::string& path, uint32_t& error, bool claim) {
  // Stays the answer if no listed path matches exactly. The list is taken afresh, so an unplugged
  // device is not found even if its path was known.
  error = kErrFileNotFound;
  detail::Backend* b = detail::CurrentBackend();
  if (!b) return nullptr;
  for (auto& e : b->List()) {
    if (e.path != path) continue;
    error = e.port->Open(claim);
    if (error != kErrSuccess) return nullptr;
    // The port's open now belongs to the new handle, whose destructor calls Close with the same
    // claim value.
    return std::make_unique<detail::PortHandle>(e.path, e.port, claim);
  }
  return nullptr;
}

std::string BackendProblem() {
  // Returns before libusb is asked, so the simulated bus never starts it.
  if (BackendName() == "sim") return {};
  return detail::LibusbProblem();
}

std::string OpenErrorText(uint32_t error, const std::string& path) {
  switch (error) {
    case kErrSuccess: return "no error";
    case kErrFileNotFound: return "the USB device " + path + " is not present";
    case kErrAccessDenied:
      return "access to the USB device " + path + " is denied: install the kit's udev rules (" + kUdevRulesFile +
             ", see the README) and plug the camera in again, or give this user write access to the device";
    case kErrBusy: return "the USB device " + path + " is in use by another process";
    case kErrDeviceNotConnected: return "the USB device " + path + " is gone";
    default: return "the USB device " + path + " cannot be opened (system error " + std::to_string(error) + ")";
  }
}

}  // namespace platform::usb2drv
