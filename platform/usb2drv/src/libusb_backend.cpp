// The "libusb" back end: the maker's USB2 cameras and unprogrammed FX2 controllers through libusb-1.0.
#include <libusb.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "backend.h"

namespace platform::usb2drv {
namespace detail {
namespace {

constexpr uint16_t kMakerVendorId = 0x7B3D;
constexpr uint16_t kFx2FactoryVendorId = 0x04B4;
constexpr uint16_t kFx2FactoryProductId = 0x8613;
constexpr unsigned kControlTimeoutMs = 1000;
constexpr unsigned kBulkSliceMs = 100;  // a bulk read looks at its cancel flag this often

uint32_t mapError(int r) {
  switch (r) {
    case LIBUSB_SUCCESS: return kErrSuccess;
    case LIBUSB_ERROR_NO_DEVICE: return kErrDeviceNotConnected;
    case LIBUSB_ERROR_TIMEOUT: return kErrTimeout;
    case LIBUSB_ERROR_INVALID_PARAM: return kErrInvalidParameter;
    default: return kErrGenFailure;
  }
}

class LibusbPort : public UsbPort {
 public:
  explicit LibusbPort(libusb_device* dev) : m_dev(libusb_ref_device(dev)) {
    libusb_get_device_descriptor(m_dev, &m_desc);
    if (libusb_open(m_dev, &m_handle) == LIBUSB_SUCCESS) {
      libusb_set_auto_detach_kernel_driver(m_handle, 1);
      libusb_claim_interface(m_handle, 0);
    } else {
      m_handle = nullptr;
    }
  }
  ~LibusbPort() override {
    if (m_handle) {
      libusb_release_interface(m_handle, 0);
      libusb_close(m_handle);
    }
    libusb_unref_device(m_dev);
  }

  std::array<uint8_t, 18> DeviceDescriptor() override {
    const libusb_device_descriptor& d = m_desc;
    return {d.bLength, d.bDescriptorType, uint8_t(d.bcdUSB), uint8_t(d.bcdUSB >> 8), d.bDeviceClass,
            d.bDeviceSubClass, d.bDeviceProtocol, d.bMaxPacketSize0, uint8_t(d.idVendor), uint8_t(d.idVendor >> 8),
            uint8_t(d.idProduct), uint8_t(d.idProduct >> 8), uint8_t(d.bcdDevice), uint8_t(d.bcdDevice >> 8),
            d.iManufacturer, d.iProduct, d.iSerialNumber, d.bNumConfigurations};
  }

  uint32_t StringDescriptor(uint8_t index, std::u16string& text) override {
    text.clear();
    if (!m_handle) return kErrDeviceNotConnected;
    unsigned char buf[256];
    int r = libusb_get_string_descriptor(m_handle, index, 0x0409, buf, sizeof buf);
    if (r < 0) return track(r);
    for (int i = 2; i + 1 < r; i += 2) text += static_cast<char16_t>(buf[i] | (buf[i + 1] << 8));
    return kErrSuccess;
  }

  uint32_t Control(const SetupPacket& s, uint8_t* data, size_t& transferred) override {
    transferred = 0;
    if (!m_handle) return kErrDeviceNotConnected;
    int r = libusb_control_transfer(m_handle, s.bmRequestType, s.bRequest, s.wValue, s.wIndex, data, s.wLength,
                                    kControlTimeoutMs);
    if (r < 0) return track(r);
    transferred = static_cast<size_t>(r);
    return kErrSuccess;
  }

  uint32_t BulkIn(uint8_t* data, size_t length, size_t& transferred, const std::atomic<bool>& cancel) override {
    transferred = 0;
    if (!m_handle) return kErrDeviceNotConnected;
    while (transferred < length) {
      if (cancel) return kErrOperationAborted;
      int n = 0;
      int r = libusb_bulk_transfer(m_handle, kBulkInEndpoint, data + transferred,
                                   static_cast<int>(length - transferred), &n, kBulkSliceMs);
      transferred += static_cast<size_t>(n);
      if (r == LIBUSB_ERROR_TIMEOUT) continue;
      if (r < 0) return track(r);
      if (n % 512 != 0 || n == 0) break;  // a short packet ends the transfer
    }
    return kErrSuccess;
  }

  uint32_t BulkOut(const uint8_t* data, size_t length, size_t& transferred) override {
    transferred = 0;
    if (!m_handle) return kErrDeviceNotConnected;
    int n = 0;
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
  uint32_t track(int r) {
    if (r == LIBUSB_ERROR_NO_DEVICE) m_gone = true;
    return mapError(r);
  }

  libusb_device* m_dev;
  libusb_device_handle* m_handle = nullptr;
  libusb_device_descriptor m_desc{};
  std::atomic<bool> m_gone{false};
};

class LibusbBackendImpl : public Backend {
 public:
  bool init() { return libusb_init(&m_ctx) == LIBUSB_SUCCESS; }

  std::vector<PortEntry> List() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(m_ctx, &list);
    std::map<std::string, std::shared_ptr<UsbPort>> seen;
    std::vector<PortEntry> out;
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor d{};
      if (libusb_get_device_descriptor(list[i], &d) != LIBUSB_SUCCESS) continue;
      bool ours = d.idVendor == kMakerVendorId || (d.idVendor == kFx2FactoryVendorId && d.idProduct == kFx2FactoryProductId);
      if (!ours) continue;
      uint8_t ports[8];
      int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
      std::string path = "usb#" + std::to_string(libusb_get_bus_number(list[i]));
      for (int k = 0; k < depth; ++k) {
        path += k ? '.' : '-';
        path += std::to_string(ports[k]);
      }
      char ids[40];
      std::snprintf(ids, sizeof ids, "#vid_%04x&pid_%04x#", d.idVendor, d.idProduct);
      path += ids;
      path += kInterfaceClass;
      auto it = m_ports.find(path);
      std::shared_ptr<UsbPort> port = it != m_ports.end() ? it->second : std::make_shared<LibusbPort>(list[i]);
      seen[path] = port;
      out.push_back({path, port});
    }
    if (list) libusb_free_device_list(list, 1);
    m_ports.swap(seen);
    return out;
  }

 private:
  libusb_context* m_ctx = nullptr;
  std::mutex m_mutex;  // guards m_ports
  std::map<std::string, std::shared_ptr<UsbPort>> m_ports;
};

}  // namespace

Backend* LibusbBackend() {
  static LibusbBackendImpl* b = [] {
    auto* impl = new LibusbBackendImpl;  // kept to process exit, like the context it holds
    if (!impl->init()) {
      delete impl;
      return static_cast<LibusbBackendImpl*>(nullptr);
    }
    return impl;
  }();
  return b;
}

}  // namespace detail
}  // namespace platform::usb2drv
