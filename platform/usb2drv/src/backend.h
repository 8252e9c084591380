// Back ends of the camera driver layer and the notice dispatcher they post to.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
// Why the libusb back end lists nothing; empty while it works.
std::string LibusbProblem();
Backend* CurrentBackend();
// ZO_USB2DRV_BACKEND is "sim"; a value that is not understood is reported once.
bool SimulatedBackendChosen();

// Queues a notice for the notice thread.
void PostNotice(Notice notice, const std::string& path, uint64_t handleId);
// A device left: every handle open on path gets HandleRemoval, then the interface gets InterfaceRemoval.
void PostPathRemoved(const std::string& path);

// Arrival and removal notices of a back end whose system gives only "something changed" (hot-plug) or
// nothing (polling): a thread lists the back end when woken and at least every pollMs (0: only when
// woken), and posts an arrival for each new path and a removal for each path gone since the last list.
// A path whose instance (a value that changes when the device there enumerates again, such as its bus
// address) changed between two lists was re-plugged: a removal, then an arrival. The devices present at
// construction are taken as known; a list that failed (false) changes nothing. Thread-safe.
class PresenceWatcher {
 public:
  using Present = std::map<std::string, uint64_t>;  // path -> instance
  using Lister = std::function<bool(Present& present)>;
  PresenceWatcher(Lister list, unsigned pollMs);
  ~PresenceWatcher();
  PresenceWatcher(const PresenceWatcher&) = delete;
  PresenceWatcher& operator=(const PresenceWatcher&) = delete;
  // Asks for a new list soon (from a hot-plug callback: never blocks).
  void Wake();

 private:
  void run();
  Lister m_list;
  unsigned m_pollMs;
  std::mutex m_mutex;  // guards m_woken and m_stop
  std::condition_variable m_cv;
  bool m_woken = false;
  bool m_stop = false;
  Present m_present;  // the watcher thread's own
  std::thread m_thread;
};

}  // namespace platform::usb2drv::detail
