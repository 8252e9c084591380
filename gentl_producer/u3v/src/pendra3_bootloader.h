// Cameras of the maker's USB3 family in bootloader mode: the boot programmer image is downloaded
// into their RAM through vendor control requests, after which they restart as USB3 Vision devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/log_writer.h"
#include "usb_topology.h"

struct U3VImpl;

// Built for one device-list update of one interface, run once and dropped. Bound to one thread.
class Pendra3BootloaderUpdateHandler {
 public:
  explicit Pendra3BootloaderUpdateHandler(zo::LogMsgWriter& log) : m_log(log) {}

  // Every kind of bootloader device below the controller; true when every kind was served fully.
  bool Run(const std::string& topologyRoot, const HostControllerInfo& controller, bool productionUnlocked);
  bool UpdateAllDevices(const std::string& topologyRoot, const HostControllerInfo& controller, uint32_t vendorId,
                        uint32_t productId, const char* name);
  bool DoUpdateAllDevices(const std::vector<U3VDeviceInfo>& found, uint32_t vendorId, uint32_t productId, const char* name);
  // Devices that received an image in this run.
  int UpdatedCount() const { return m_updated; }

 private:
  zo::LogMsgWriter& m_log;
  int m_updated = 0;
  std::vector<uint8_t> m_image;
};

// Downloads the image's sections in chunks of at most 4096 bytes, each read back and compared, then
// sends the start request. The device handle is opened when needed and always freed again.
bool UpdateDevice(U3VImpl& device, const std::vector<uint8_t>& image, zo::LogMsgWriter& log);
