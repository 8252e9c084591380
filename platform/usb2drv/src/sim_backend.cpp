// The "sim" back end: the devices attached to the simulated bus.
#include <cstdio>
#include <mutex>

#include "backend.h"

namespace platform::usb2drv {
namespace detail {
namespace {

// Keeps the ports that callers attach and detach, and offers them as a back end. Attaching derives
// a path from the port's descriptors and posts an arrival; detaching posts the removal. The list
// changes under the mutex, but notices go out after it is released.
class SimBusBackend : public Backend {
 public:
  std::vector<PortEntry> List() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ports;
  }

  std::string attach(std::shared_ptr<UsbPort> port) {
    auto d = port->DeviceDescriptor();
    std::u16string serial16;
    // Byte 16 is the index of the serial number string; 0 means there is none.
    if (d[16] != 0) port->StringDescriptor(d[16], serial16);
    std::string serial;
    // A '#' separates the fields of the path, so it may not appear inside the serial.
    for (char16_t c : serial16) serial += (c >= 0x20 && c < 0x7F && c != '#') ? static_cast<char>(c) : '_';
    char head[64];
    // Ids lie low byte first: 0x3D, 0x7B prints as vid_7b3d.
    std::snprintf(head, sizeof head, "\\\\?\\usb#vid_%02x%02x&pid_%02x%02x#", d[9], d[8], d[11], d[10]);
    std::string path;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The counter makes each attach a new path, even for the same port.
      path = std::string(head) + (serial.empty() ? "sim" : serial) + "&" + std::to_string(++m_instance) + "#" +
             kInterfaceClass;
      m_ports.push_back({path, std::move(port)});
    }
    PostNotice(Notice::InterfaceArrival, path, 0);
    return path;
  }

  void detach(const std::shared_ptr<UsbPort>& port) {
    std::string path;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (auto it = m_ports.begin(); it != m_ports.end(); ++it) {
        if (it->port != port) continue;
        path = it->path;
        m_ports.erase(it);
        break;
      }
    }
    // Empty when the port was not attached; nothing is posted then.
    if (!path.empty()) PostPathRemoved(path);
  }

  size_t count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ports.size();
  }

 private:
  std::mutex m_mutex;  // guards m_ports and m_instance
  std::vector<PortEntry> m_ports;
  unsigned m_instance = 0;
};

SimBusBackend& bus() {
  static SimBusBackend* b = new SimBusBackend;  // outlives every static that may detach at exit
  return *b;
}

}  // namespace

Backend& SimBackend() { return bus(); }

}  // namespace detail

std::string SimBus::Attach(std::shared_ptr<UsbPort> port) { return detail::bus().attach(std::move(port)); }
void SimBus::Detach(const std::shared_ptr<UsbPort>& port) { detail::bus().detach(port); }
size_t SimBus::Count() { return detail::bus().count(); }

}  // namespace platform::usb2drv
