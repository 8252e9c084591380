// The libusb-1.0 back end: devices with a USB3 Vision control interface, asynchronous bulk reads
// completed by an event thread, synchronous writes and control transfers, hot-plug where the
// platform has it, and /sys/bus/usb/devices as the topology tree.
#include <libusb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "backend.h"

namespace platform::usbk {

namespace {

uint32_t systemError(int code) {
  switch (code) {
    case LIBUSB_SUCCESS: return 0;
    case LIBUSB_ERROR_TIMEOUT: return USBK_ERROR_SEM_TIMEOUT;
    case LIBUSB_ERROR_NO_DEVICE: return USBK_ERROR_DEVICE_NOT_CONNECTED;
    case LIBUSB_ERROR_BUSY: return USBK_ERROR_RESOURCE_IN_USE;
    case LIBUSB_ERROR_ACCESS: return USBK_ERROR_ACCESS_DENIED;  // the device node is not the user's
    case LIBUSB_ERROR_INVALID_PARAM: return USBK_ERROR_INVALID_PARAMETER;
    case LIBUSB_ERROR_NO_MEM: return USBK_ERROR_NOT_ENOUGH_MEMORY;
    case LIBUSB_ERROR_NOT_SUPPORTED: return USBK_ERROR_NOT_SUPPORTED;
    default: return USBK_ERROR_GEN_FAILURE;  // pipe stalls, I/O and overflow errors
  }
}

void copyText(char (&field)[USBK_TEXT_MAX], const std::string& text) {
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, text.data(), std::min(text.size(), sizeof(field) - 1));
}

std::string topologyName(libusb_device* device) {
  uint8_t ports[8];
  const int n = libusb_get_port_numbers(device, ports, 8);
  std::string name = std::to_string(libusb_get_bus_number(device));
  if (n <= 0) return "usb" + name;
  for (int i = 0; i < n; ++i) name += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  return name;
}

std::string readLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// The maker's cameras in bootloader mode (and the generic one), which the producer loads firmware into.
bool inBootloader(libusb_device* device) {
  libusb_device_descriptor d{};
  if (libusb_get_device_descriptor(device, &d) != 0) return false;
  return (d.idVendor == 0x7B3D && d.idProduct == 0x5531) || (d.idVendor == 0x04B4 && d.idProduct == 0x00F3);
}

// True when the device's active configuration has a USB3 Vision control interface.
bool hasU3VControl(libusb_device* device) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 || !config) return false;
  bool found = false;
  for (int i = 0; i < config->bNumInterfaces && !found; ++i)
    for (int a = 0; a < config->interface[i].num_altsetting; ++a) {
      const libusb_interface_descriptor& d = config->interface[i].altsetting[a];
      if (d.bInterfaceClass == 0xEF && d.bInterfaceSubClass == 0x05 && d.bInterfaceProtocol == 0) found = true;
    }
  libusb_free_config_descriptor(config);
  return found;
}

KLST_DEVINFO infoOf(libusb_device* device, const std::string& root) {
  libusb_device_descriptor d{};
  libusb_get_device_descriptor(device, &d);
  KLST_DEVINFO info{};
  info.Vid = d.idVendor;
  info.Pid = d.idProduct;
  info.BusNumber = libusb_get_bus_number(device);
  info.DeviceAddress = libusb_get_device_address(device);
  const std::string name = topologyName(device);
  const std::string serial = readLine(root + "/" + name + "/serial");
  char id[128];
  std::snprintf(id, sizeof(id), "USB\\VID_%04X&PID_%04X\\%s", d.idVendor, d.idProduct,
                serial.empty() ? name.c_str() : serial.c_str());
  copyText(info.DeviceID, id);
  copyText(info.InstanceID, id);
  copyText(info.DevicePath, name);
  copyText(info.SerialNumber, serial);
  copyText(info.Mfg, readLine(root + "/" + name + "/manufacturer"));
  copyText(info.DeviceDesc, readLine(root + "/" + name + "/product"));
  copyText(info.Service, "libusb");
  return info;
}

class LibusbBackend;

class LibusbDeviceIo : public DeviceIo {
 public:
  LibusbDeviceIo(libusb_device_handle* handle) : m_handle(handle) {}
  ~LibusbDeviceIo() override {
    for (uint8_t n : m_claimed) libusb_release_interface(m_handle, n);
    libusb_close(m_handle);
  }

  std::vector<InterfacePipes> Interfaces() override {
    std::vector<InterfacePipes> result;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(libusb_get_device(m_handle), &config) != 0 || !config) return result;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
      if (config->interface[i].num_altsetting < 1) continue;
      const libusb_interface_descriptor& d = config->interface[i].altsetting[0];
      InterfacePipes pipes{d.bInterfaceNumber, {}};
      for (int e = 0; e < d.bNumEndpoints; ++e) {
        WINUSB_PIPE_INFORMATION p{};
        p.PipeId = d.endpoint[e].bEndpointAddress;
        p.PipeType = d.endpoint[e].bmAttributes & 3;
        p.MaximumPacketSize = d.endpoint[e].wMaxPacketSize;
        p.Interval = d.endpoint[e].bInterval;
        pipes.pipes.push_back(p);
      }
      result.push_back(pipes);
    }
    libusb_free_config_descriptor(config);
    return result;
  }

  uint32_t Claim(uint8_t number) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_claimed.count(number)) return 0;
    libusb_set_auto_detach_kernel_driver(m_handle, 1);
    const int r = libusb_claim_interface(m_handle, number);
    if (r == 0) m_claimed.insert(number);
    return systemError(r);
  }
  void Release(uint8_t) override {}  // released with the device

  uint32_t Control(const WINUSB_SETUP_PACKET& s, uint8_t* buffer, uint32_t length, uint32_t* transferred) override {
    const int r = libusb_control_transfer(m_handle, s.RequestType, s.Request, s.Value, s.Index, buffer,
                                          static_cast<uint16_t>(std::min<uint32_t>(length, s.Length)), 5000);
    *transferred = r > 0 ? static_cast<uint32_t>(r) : 0;
    return r < 0 ? systemError(r) : 0;
  }

  uint32_t Write(uint8_t pipe, const uint8_t* buffer, uint32_t length, uint32_t timeoutMs, uint32_t* transferred) override {
    int n = 0;
    const int r = libusb_bulk_transfer(m_handle, pipe, const_cast<uint8_t*>(buffer), static_cast<int>(length), &n, timeoutMs);
    *transferred = static_cast<uint32_t>(n);
    return systemError(r);
  }

  uint32_t Submit(const std::shared_ptr<Transfer>& transfer) override {
    libusb_transfer* t = libusb_alloc_transfer(0);
    if (!t) return USBK_ERROR_NOT_ENOUGH_MEMORY;
    auto* keep = new Pending{this, transfer};
    libusb_fill_bulk_transfer(t, m_handle, transfer->pipe, transfer->buffer, static_cast<int>(transfer->length), &Done,
                              keep, 0);
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_pending.insert(t);
    }
    const int r = libusb_submit_transfer(t);
    if (r != 0) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_pending.erase(t);
      delete keep;
      libusb_free_transfer(t);
      return systemError(r);
    }
    return 0;
  }

  void Abort(uint8_t pipe) override {
    std::lock_guard<std::mutex> guard(m_lock);
    for (libusb_transfer* t : m_pending)
      if (t->endpoint == pipe) libusb_cancel_transfer(t);
  }

  bool Cancel(const std::shared_ptr<Transfer>& transfer) override {
    std::lock_guard<std::mutex> guard(m_lock);
    for (libusb_transfer* t : m_pending)
      if (static_cast<Pending*>(t->user_data)->transfer == transfer) return libusb_cancel_transfer(t) == 0;
    return false;
  }

  uint32_t Reset(uint8_t pipe) override { return systemError(libusb_clear_halt(m_handle, pipe)); }

 private:
  struct Pending {
    LibusbDeviceIo* io;
    std::shared_ptr<Transfer> transfer;
  };
  // Called on the event thread.
  static void LIBUSB_CALL Done(libusb_transfer* t) {
    auto* p = static_cast<Pending*>(t->user_data);
    uint32_t error = 0;
    switch (t->status) {
      case LIBUSB_TRANSFER_COMPLETED: break;
      case LIBUSB_TRANSFER_CANCELLED: error = USBK_ERROR_OPERATION_ABORTED; break;
      case LIBUSB_TRANSFER_NO_DEVICE: error = USBK_ERROR_DEVICE_NOT_CONNECTED; break;
      case LIBUSB_TRANSFER_TIMED_OUT: error = USBK_ERROR_SEM_TIMEOUT; break;
      default: error = USBK_ERROR_GEN_FAILURE; break;
    }
    {
      std::lock_guard<std::mutex> guard(p->io->m_lock);
      p->io->m_pending.erase(t);
    }
    p->transfer->Complete(error, static_cast<uint32_t>(t->actual_length));
    delete p;
    libusb_free_transfer(t);
  }

  libusb_device_handle* m_handle;
  std::mutex m_lock;  // guards the claimed interfaces and the pending transfers
  std::set<uint8_t> m_claimed;
  std::set<libusb_transfer*> m_pending;
};

class LibusbBackend : public Backend {
 public:
  LibusbBackend() {
    const char* root = std::getenv("ZO_USB_SYSFS_ROOT");
    m_root = root && *root ? root : "/sys/bus/usb/devices";
    std::error_code ec;
    if (!std::filesystem::is_directory(m_root, ec)) m_problem = "this system has no USB (no " + m_root + ")";
    if (const int r = libusb_init(&m_context); r != 0) {
      m_context = nullptr;
      m_problem = std::string("libusb could not start (") + libusb_error_name(r) + ")" +
                  (m_problem.empty() ? "" : ": " + m_problem);
      return;
    }
    m_thread = std::thread([this] {
      while (m_running.load()) {
        timeval tv{0, 100000};
        libusb_handle_events_timeout_completed(m_context, &tv, nullptr);
      }
    });
  }

  ~LibusbBackend() override {
    if (!m_context) return;
    SetHotplugListener(nullptr);
    m_running.store(false);
    if (m_thread.joinable()) m_thread.join();
    libusb_exit(m_context);
  }

  const char* Name() const override { return "libusb"; }

  std::vector<KLST_DEVINFO> List() override {
    std::vector<KLST_DEVINFO> list;
    if (!m_context) return list;
    libusb_device** devices = nullptr;
    const ssize_t n = libusb_get_device_list(m_context, &devices);
    for (ssize_t i = 0; i < n; ++i)
      if (hasU3VControl(devices[i]) || inBootloader(devices[i])) list.push_back(infoOf(devices[i], m_root));
    if (n >= 0) libusb_free_device_list(devices, 1);
    return list;
  }

  std::unique_ptr<DeviceIo> Open(const KLST_DEVINFO& info, uint32_t* error) override {
    *error = USBK_ERROR_DEVICE_NOT_CONNECTED;
    if (!m_context) return nullptr;
    libusb_device** devices = nullptr;
    const ssize_t n = libusb_get_device_list(m_context, &devices);
    std::unique_ptr<DeviceIo> io;
    for (ssize_t i = 0; i < n && !io; ++i) {
      if (topologyName(devices[i]) != info.DevicePath) continue;
      libusb_device_handle* handle = nullptr;
      const int r = libusb_open(devices[i], &handle);
      if (r == 0) io = std::make_unique<LibusbDeviceIo>(handle);
      else *error = systemError(r);
    }
    if (n >= 0) libusb_free_device_list(devices, 1);
    return io;
  }

  void SetHotplugListener(HotplugListener listener) override {
    std::lock_guard<std::mutex> guard(m_listenerLock);
    if (!m_context || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return;
    if (listener && !m_registered) {
      m_registered = libusb_hotplug_register_callback(
                         m_context, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0,
                         LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &OnHotplug, this,
                         &m_callback) == LIBUSB_SUCCESS;
    } else if (!listener && m_registered) {
      libusb_hotplug_deregister_callback(m_context, m_callback);
      m_registered = false;
    }
    m_listener = std::move(listener);
  }

  std::string TopologyRoot() override { return m_root; }
  std::string Problem() override { return m_problem; }

  uint32_t StringDescriptor(const std::string& name, uint8_t index, uint16_t language, uint8_t* buffer, uint32_t length,
                            uint32_t* transferred) override {
    *transferred = 0;
    KLST_DEVINFO info{};
    copyText(info.DevicePath, name);
    uint32_t error = 0;
    std::unique_ptr<DeviceIo> io = Open(info, &error);
    if (!io) return error;
    const WINUSB_SETUP_PACKET setup{0x80, 6, static_cast<uint16_t>(0x0300 | index), language,
                                    static_cast<uint16_t>(std::min<uint32_t>(length, 255))};
    return io->Control(setup, buffer, length, transferred);
  }

 private:
  // Called on the event thread; a device that left can no longer be asked for its descriptors.
  static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* self) {
    auto* backend = static_cast<LibusbBackend*>(self);
    HotplugListener listener;
    {
      std::lock_guard<std::mutex> guard(backend->m_listenerLock);
      listener = backend->m_listener;
    }
    if (!listener) return 0;
    KLST_DEVINFO info{};
    copyText(info.DevicePath, topologyName(device));
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) info = infoOf(device, backend->m_root);
    else {
      std::lock_guard<std::mutex> guard(backend->m_knownLock);
      auto found = backend->m_known.find(info.DevicePath);
      if (found != backend->m_known.end()) info = found->second;
    }
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
      std::lock_guard<std::mutex> guard(backend->m_knownLock);
      backend->m_known[info.DevicePath] = info;
    }
    listener(info, event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? KLST_SYNC_FLAG_ADDED : KLST_SYNC_FLAG_REMOVED);
    return 0;
  }

  libusb_context* m_context = nullptr;
  std::string m_root;
  std::string m_problem;
  std::atomic<bool> m_running{true};
  std::thread m_thread;
  std::mutex m_listenerLock;  // guards the listener and the registration
  HotplugListener m_listener;
  bool m_registered = false;
  libusb_hotplug_callback_handle m_callback{};
  std::mutex m_knownLock;  // guards m_known: the records of arrived devices, for their removal
  std::map<std::string, KLST_DEVINFO> m_known;
};

}  // namespace

std::unique_ptr<Backend> MakeLibusbBackend() { return std::make_unique<LibusbBackend>(); }

}  // namespace platform::usbk
