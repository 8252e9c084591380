// A USB device as the camera driver's back ends see it: descriptors, control requests and bulk pipes.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::usb2drv {

struct SetupPacket {
  uint8_t bmRequestType = 0;  // bit 7: device to host
  uint8_t bRequest = 0;
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
  uint16_t wLength = 0;
};

// One attached device. Thread-safe; every call returns a code of usb2drv.h.
class UsbPort {
 public:
  virtual ~UsbPort() = default;
  // The standard 18-byte device descriptor.
  virtual std::array<uint8_t, 18> DeviceDescriptor() = 0;
  // A string descriptor as UTF-16 code units; empty when the device has none of that index.
  virtual uint32_t StringDescriptor(uint8_t index, std::u16string& text) = 0;
  // A control request; data holds setup.wLength bytes. transferred gets the bytes moved.
  virtual uint32_t Control(const SetupPacket& setup, uint8_t* data, size_t& transferred) = 0;
  // Bulk read on 0x82: blocks until the transfer is complete (length bytes, or a short end of the
  // device's data), the device is gone, or cancel is set and WakeReaders called.
  virtual uint32_t BulkIn(uint8_t* data, size_t length, size_t& transferred, const std::atomic<bool>& cancel) = 0;
  virtual uint32_t BulkOut(const uint8_t* data, size_t length, size_t& transferred) = 0;
  // Wakes BulkIn calls so that they look at their cancel flags.
  virtual void WakeReaders() = 0;
  virtual void ResetPipe(uint8_t /*endpoint*/) {}
  virtual bool Gone() const = 0;
  // Opens the device for one handle; with claim it also takes interface 0, which the bulk pipes need.
  // Every successful Open is matched by one Close with the same claim. The device is taken from the
  // system by the first claim of the process and given back by the last: kErrBusy while another process
  // has it, kErrAccessDenied when the user may not open it.
  virtual uint32_t Open(bool /*claim*/) { return 0; }
  virtual void Close(bool /*claim*/) {}
};

// The simulated bus behind the "sim" back end. Ports on it are listed in the order they were attached.
// Thread-safe.
class SimBus {
 public:
  // Attaches a device; returns its interface path, made from its IDs, its serial and an instance number.
  static std::string Attach(std::shared_ptr<UsbPort> port);
  // Detaches the device (removal notices follow). No effect for a port that is not attached.
  static void Detach(const std::shared_ptr<UsbPort>& port);
  static size_t Count();
};

}  // namespace platform::usb2drv
