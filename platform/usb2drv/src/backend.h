// Back ends of the camera driver layer and the notice dispatcher they post to.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/usb2drv.h"
#include "platform/usb2drv_port.h"

namespace platform::usb2drv::detail {

struct PortEntry {
  std::string path;
  std::shared_ptr<UsbPort> port;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::vector<PortEntry> List() = 0;
};

Backend& SimBackend();
// Null when libusb cannot be initialised.
Backend* LibusbBackend();
Backend* CurrentBackend();

// Queues a notice for the notice thread.
void PostNotice(Notice notice, const std::string& path, uint64_t handleId);
// A device left: every handle open on path gets HandleRemoval, then the interface gets InterfaceRemoval.
void PostPathRemoved(const std::string& path);

}  // namespace platform::usb2drv::detail
