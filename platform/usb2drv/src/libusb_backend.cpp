// The "libusb" back end: the maker's USB2 cameras and unprogrammed FX2 controllers through libusb-1.0.
#include <libusb.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "backend.h"

namespace platform::usb2drv {
namespace detail {
namespace {

// Finds the maker's cameras and blank FX2 controllers by their ids and serves each as a port over
// libusb. A listing pass gives every match a path and hands out the port of the last pass again
// while bus and address are unchanged, so handles opened at different times share one open count
// and one claim. Hot-plug events, where libusb offers them, only wake a watcher that lists again
// and posts the differences; elsewhere the watcher lists on a timer. The back end starts on first
// use, and a failed start leaves a null back end and a text that tells why.
constexpr uint16_t kMakerVendorId = 0x7B3D;
constexpr uint16_t kFx2FactoryVendorId = 0x04B4;
constexpr uint16_t kFx2FactoryProductId = 0x8613;
constexpr unsigned kControlTimeoutMs = 1000;
constexpr unsigned kBulkSliceMs = 100;  // a bulk read looks at its cancel flag this often

constexpr unsigned kPollMs = 1000;       // where libusb has no hot-plug

// NOT_FOUND counts as a lost device as well; libusb gives it, for example, when the interface to
// claim does not exist. Codes without a case, such as a stalled pipe, end as kErrGenFailure.
uint32_t mapError(int r) {
  switch (r) {
    case LIBUSB_SUCCESS: return kErrSuccess;
    case LIBUSB_ERROR_NO_DEVICE: return kErrDeviceNotConnected;
    case LIBUSB_ERROR_NOT_FOUND: return kErrDeviceNotConnected;
    case LIBUSB_ERROR_TIMEOUT: return kErrTimeout;
    case LIBUSB_ERROR_INVALID_PARAM: return kErrInvalidParameter;
    case LIBUSB_ERROR_ACCESS: return kErrAccessDenied;
    case LIBUSB_ERROR_BUSY: return kErrBusy;
    default: return kErrGenFailure;
  }
}

// The device is opened by the first handle and closed by the last; interface 0 is claimed while at
// least one handle that transfers images is open. Listing opens nothing.
class LibusbPort : public UsbPort {
 public:
  // Takes a reference of its own, since list() frees the device list right after building its
  // ports. The descriptor is cached here, so DeviceDescriptor answers on a port that was never
  // opened.
  explicit LibusbPort(libusb_device* dev) : m_dev(libusb_ref_device(dev)), m_instance(instanceOf(dev)) {
    libusb_get_device_descriptor(m_dev, &m_desc);
  }
  // Bus and address: a device that enumerates again gets another address.
  static uint64_t instanceOf(libusb_device* dev) {
    // Bus 1, address 5 gives 0x105; the address fills the low eight bits, so two buses cannot
    // collide.
    return (uint64_t{libusb_get_bus_number(dev)} << 8) | libusb_get_device_address(dev);
  }
  uint64_t instance() const { return m_instance; }
  ~LibusbPort() override {
    if (m_handle) libusb_close(m_handle);  // not reached while a handle holds the port
    libusb_unref_device(m_dev);
  }

  // The counts rise only at the very end, so a failed call leaves nothing to undo for the caller.
  // Each success needs one Close with the same claim value.
  uint32_t Open(bool claim) override {
    std::lock_guard<std::mutex> lock(m_openMutex);
    // The flag is never cleared on this object. A device that comes back has a new address, and
    // list() makes a new port for it.
    if (m_gone) return kErrDeviceNotConnected;
    if (m_opens == 0) {
      libusb_device_handle* h = nullptr;
      if (int r = libusb_open(m_dev, &h); r != LIBUSB_SUCCESS) return mapError(r);
      // A kernel driver bound to the interface is then detached by the claim and attached again by
      // the release. Where libusb lacks this, the call changes nothing and the claim below
      // decides.
      libusb_set_auto_detach_kernel_driver(h, 1);
      m_handle = h;
    }
    if (claim && m_claims == 0) {
      if (int r = libusb_claim_interface(m_handle, 0); r != LIBUSB_SUCCESS) {
        // The device may have been opened a few lines above with m_opens still 0, and then it must
        // be closed again. With other handles open the call does nothing.
        closeIfUnused();
        return mapError(r);
      }
    }
    ++m_opens;
    if (claim) ++m_claims;
    return kErrSuccess;
  }

  void Close(bool claim) override {
    std::lock_guard<std::mutex> lock(m_openMutex);
    // The release has to come before the close, which needs a live m_handle. With one claiming and
    // one listing handle, closing the first releases the interface and leaves the device open for
    // the second.
    if (claim && m_claims > 0 && --m_claims == 0) libusb_release_interface(m_handle, 0);
    if (m_opens > 0) --m_opens;
    closeIfUnused();
  }

  std::array<uint8_t, 18> DeviceDescriptor() override {
    const libusb_device_descriptor& d = m_desc;
    // libusb keeps the 16-bit fields in host order; they go out low byte first, as on the wire.
    // Vendor 0x7B3D becomes 0x3D, 0x7B at offsets 8 and 9.
    return {d.bLength, d.bDescriptorType, uint8_t(d.bcdUSB), uint8_t(d.bcdUSB >> 8), d.bDeviceClass,
            d.bDeviceSubClass, d.bDeviceProtocol, d.bMaxPacketSize0, uint8_t(d.idVendor), uint8_t(d.idVendor >> 8),
            uint8_t(d.idProduct), uint8_t(d.idProduct >> 8), uint8_t(d.bcdDevice), uint8_t(d.bcdDevice >> 8),
            d.iManufacturer, d.iProduct, d.iSerialNumber, d.bNumConfigurations};
  }

  uint32_t StringDescriptor(uint8_t index, std::u16string& text) override {
    text.clear();
    if (!m_handle) return kErrDeviceNotConnected;
    unsigned char buf[256];
    // 0x0409 asks for the US English text. Unlike the device descriptor this is a request to the
    // device, so it needs an open port.
    int r = libusb_get_string_descriptor(m_handle, index, 0x0409, buf, sizeof buf);
    if (r < 0) return track(r);
    // r counts bytes, including a two-byte header; the text behind it is UTF-16, low byte first.
    // An answer of 14 bytes gives six characters, and an odd last byte is dropped.
    for (int i = 2; i + 1 < r; i += 2) text += static_cast<char16_t>(buf[i] | (buf[i + 1] << 8));
    return kErrSuccess;
  }

  uint32_t Control(const SetupPacket& s, uint8_t* data, size_t& transferred) override {
    transferred = 0;
    if (!m_handle) return kErrDeviceNotConnected;
    // The result counts the data bytes alone, without the setup packet. data must have room for
    // wLength bytes.
    int r = libusb_control_transfer(m_handle, s.bmRequestType, s.bRequest, s.wValue, s.wIndex, data, s.wLength,
                                    kControlTimeoutMs);
    if (r < 0) return track(r);
    transferred = static_cast<size_t>(r);
    return kErrSuccess;
  }

  uint32_t BulkIn(uint8_t* data, size_t length, size_t& transferred, const std::atomic<bool>& cancel) override {
    transferred = 0;
    if (!m_handle) return kErrDeviceNotConnected;
    // Runs in slices until length bytes are in, a short packet comes, a transfer fails or cancel
    // is set. The bytes received so far stay in transferred on every one of these ways out.
    while (transferred < length) {
      if (cancel) return kErrOperationAborted;
      int n = 0;
      int r = libusb_bulk_transfer(m_handle, kBulkInEndpoint, data + transferred,
                                   static_cast<int>(length - transferred), &n, kBulkSliceMs);
      // Added before the result is looked at: a slice that times out may still have moved data,
      // and the next slice must start behind it.
      transferred += static_cast<size_t>(n);
      if (r == LIBUSB_ERROR_TIMEOUT) continue;
      if (r < 0) return track(r);
      // After a slice of 1124 bytes, 1124 % 512 is 100, so the last packet was short. Zero needs
      // its own test because 0 % 512 is 0.
      if (n % 512 != 0 || n == 0) break;  // a short packet ends the transfer
    }
    return kErrSuccess;
  }

  uint32_t BulkOut(const uint8_t* data, size_t length, size_t& transferred) override {
    transferred = 0;
    if (!m_handle) return kErrDeviceNotConnected;
    int n = 0;
    // libusb has one signature for both directions, hence the const_cast; an OUT transfer only
    // reads the buffer. A failed write still reports the bytes that went out.
    int r = libusb_bulk_transfer(m_handle, kBulkOutEndpoint, const_cast<uint8_t*>(data), static_cast<int>(length),
                                 &n, kControlTimeoutMs);
    transferred = static_cast<size_t>(n);
    return r < 0 ? track(r) : kErrSuccess;
  }

  void WakeReaders() override {}  // reads look at their flag every slice
  void ResetPipe(uint8_t endpoint) override {
    if (m_handle) libusb_clear_halt(m_handle, endpoint);
  }
  bool Gone() const override { return m_gone; }

 private:
  // Failed transfers and string requests pass through here, so Gone() turns true at the first one
  // that finds the device missing, without waiting for the next list.
  uint32_t track(int r) {
    if (r == LIBUSB_ERROR_NO_DEVICE) m_gone = true;
    return mapError(r);
  }
  // Caller holds m_openMutex.
  void closeIfUnused() {
    if (m_opens != 0 || !m_handle) return;
    libusb_close(m_handle);
    m_handle = nullptr;
  }

  libusb_device* m_dev;
  const uint64_t m_instance;
  std::mutex m_openMutex;  // guards the counts and the opening and closing of m_handle
  unsigned m_opens = 0;
  unsigned m_claims = 0;
  // Set by the first Open, cleared by the last Close: stable while the caller's handle holds the port.
  libusb_device_handle* m_handle = nullptr;
  libusb_device_descriptor m_desc{};
  // Atomic because Gone() and track() touch it without m_openMutex.
  std::atomic<bool> m_gone{false};
};

class LibusbBackendImpl : public Backend {
 public:
  // Returns a libusb code. On failure neither thread has been started, so the caller can simply
  // delete the object.
  int init() {
    if (int r = libusb_init(&m_ctx); r != LIBUSB_SUCCESS) {
      m_ctx = nullptr;
      return r;
    }
    // Hot-plug only wakes the watcher, which lists: libusb asks no device from inside its callbacks.
    // Callbacks come from the event thread, which starts once the watcher exists.
    const bool hotplug =
        libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) &&
        libusb_hotplug_register_callback(m_ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                                         LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                         LIBUSB_HOTPLUG_MATCH_ANY, &onHotplug, this, nullptr) == LIBUSB_SUCCESS;
    // The constructor lists at once, so m_ctx must be ready. Devices already plugged in raise no
    // hot-plug event with the flags above; that first list records them.
    m_watcher = std::make_unique<PresenceWatcher>(
        [this](PresenceWatcher::Present& present) { return listPresent(present); }, hotplug ? 0 : kPollMs);
    if (hotplug) {
      m_events = std::thread([this] {
        for (;;) {
          // The one-second limit only paces the loop; nothing ends it.
          timeval tv{1, 0};
          libusb_handle_events_timeout_completed(m_ctx, &tv, nullptr);
        }
      });
      m_events.detach();  // lives to process exit, like the context
    }
    return LIBUSB_SUCCESS;
  }

  std::vector<PortEntry> List() override {
    std::vector<PortEntry> out;
    // A failed list comes out empty here, whereas listPresent passes the failure on so that the
    // watcher does not take it for a removal.
    list(out);
    return out;
  }

 private:
  static int LIBUSB_CALL onHotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event, void* self) {
    libusb_device_descriptor d{};
    // Other devices on the bus come and go without causing a list.
    if (libusb_get_device_descriptor(dev, &d) == LIBUSB_SUCCESS && ours(d))
      static_cast<LibusbBackendImpl*>(self)->m_watcher->Wake();
    return 0;  // stay registered
  }

  static bool ours(const libusb_device_descriptor& d) {
    // Any product of the maker counts, but under the FX2 vendor id only the factory product does.
    return d.idVendor == kMakerVendorId || (d.idVendor == kFx2FactoryVendorId && d.idProduct == kFx2FactoryProductId);
  }

  bool listPresent(PresenceWatcher::Present& present) {
    std::vector<PortEntry> entries;
    if (!list(entries)) return false;
    for (PortEntry& e : entries) present[e.path] = static_cast<LibusbPort&>(*e.port).instance();
    return true;
  }

  bool list(std::vector<PortEntry>& out) {
    // Held for the whole pass: the watcher's thread and callers of List come here at the same time
    // and must end up with the same port objects.
    std::lock_guard<std::mutex> lock(m_mutex);
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(m_ctx, &list);
    if (n < 0) return false;
    std::map<std::string, std::shared_ptr<LibusbPort>> seen;
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor d{};
      if (libusb_get_device_descriptor(list[i], &d) != LIBUSB_SUCCESS || !ours(d)) continue;
      // USB allows at most seven ports in a chain. A negative result skips the loop and leaves
      // just the bus number in the path.
      uint8_t ports[8];
      int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
      std::string path = "usb#" + std::to_string(libusb_get_bus_number(list[i]));
      for (int k = 0; k < depth; ++k) {
        // Bus 1, port 2, then port 3 of a hub gives "usb#1-2.3". The address is not part of it, so
        // a device plugged into the same place gets the same path.
        path += k ? '.' : '-';
        path += std::to_string(ports[k]);
      }
      char ids[40];
      std::snprintf(ids, sizeof ids, "#vid_%04x&pid_%04x#", d.idVendor, d.idProduct);
      path += ids;
      path += kInterfaceClass;
      // A device at the same place with another address enumerated again: a new port.
      auto it = m_ports.find(path);
      const bool same = it != m_ports.end() && it->second->instance() == LibusbPort::instanceOf(list[i]);
      // Reuse matters while a handle is open: a second object for the same device would start its
      // counts at zero, open the device again and compete for interface 0.
      std::shared_ptr<LibusbPort> port = same ? it->second : std::make_shared<LibusbPort>(list[i]);
      seen[path] = port;
      out.push_back({path, port});
    }
    // The 1 drops the list's reference to each device; the ports keep theirs.
    libusb_free_device_list(list, 1);
    // Ports of vanished devices leave the map here. One that a handle still holds lives on until
    // that handle lets go.
    m_ports.swap(seen);
    return true;
  }

  libusb_context* m_ctx = nullptr;
  std::mutex m_mutex;  // guards m_ports
  std::map<std::string, std::shared_ptr<LibusbPort>> m_ports;
  std::unique_ptr<PresenceWatcher> m_watcher;
  std::thread m_events;
};

std::mutex g_problemMutex;  // guards g_problem
std::string g_problem;

}  // namespace

Backend* LibusbBackend() {
  // The lambda runs once, even with several first callers, and its result is kept. A failed start
  // is therefore not tried again.
  static LibusbBackendImpl* b = [] {
    const char* root = std::getenv("ZO_USB_SYSFS_ROOT");
    const std::string sysfs = root && *root ? root : "/sys/bus/usb/devices";
    std::error_code ec;
    // With ec, a missing or unreadable directory gives false and no exception.
    const bool usb = std::filesystem::is_directory(sysfs, ec);
    auto* impl = new LibusbBackendImpl;  // kept to process exit, like the context it holds
    if (int r = impl->init(); r != LIBUSB_SUCCESS) {
      delete impl;
      std::lock_guard<std::mutex> lock(g_problemMutex);
      g_problem = std::string("libusb could not start (") + libusb_error_name(r) + ")" +
                  (usb ? "" : ": this system has no USB (no " + sysfs + ")");
      return static_cast<LibusbBackendImpl*>(nullptr);
    }
    // libusb did start, so the back end stays usable; the text only explains why it may find
    // nothing.
    if (!usb) {
      std::lock_guard<std::mutex> lock(g_problemMutex);
      g_problem = "this system has no USB (no " + sysfs + ")";
    }
    return impl;
  }();
  return b;
}

std::string LibusbProblem() {
  // Makes sure the start has been tried, or the text could be empty too early. It must come before
  // the lock, because a failing start locks g_problemMutex itself.
  LibusbBackend();
  std::lock_guard<std::mutex> lock(g_problemMutex);
  return g_problem;
}

}  // namespace detail
}  // namespace platform::usb2drv
