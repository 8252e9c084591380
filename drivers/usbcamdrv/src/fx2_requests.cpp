// Senders of the camera firmware's vendor requests.
#include "fx2_requests.h"

#include <chrono>
#include <thread>

#include "usb_drv_device.h"
#include "zo_usb_exceptions.h"

namespace {
// Clears bit 0 and everything above bit 7, including the kI2c16BitSubAddress flag, and puts the
// 7-bit address in the high byte: 0xA2 becomes 0x5100. The low byte stays free for an 8-bit
// sub-address.
uint16_t addr7(int address) { return static_cast<uint16_t>((address & 0xFE) << 7); }
}  // namespace

int Fx2VendorRequest(CUsbDrvDevice* dev, uint8_t code, uint16_t value, uint16_t index, void* data, uint32_t n,
                     bool read) {
  if (!dev) return -1;
  CUsbDrvEndPoint* ep = dev->m_ctrlEndPoint;
  if (!ep) throw zo::EEndpointInvalid();
  // The endpoint object keeps its fields between requests, so each one is set anew here.
  ep->m_timeoutMs = 1000;
  ep->m_recipient = 0;
  ep->m_reqType = 2;
  ep->m_reqCode = code;
  ep->m_value = value;
  ep->m_index = index;
  // length is compared with n after the transfer, so a short transfer fails even when the driver
  // reports usbdrvOK.
  uint32_t length = n;
  int32_t r = read ? ep->controlRead(data, length) : ep->controlWrite(data, length);
  if (r != usbdrvOK || length != n) return -1;
  return 0;
}

int fx2_ctrl(CUsbDrvDevice* dev, int n) {
  // Values other than 0 and 1 send nothing and still return 0.
  if (n != 0 && n != 1) return 0;
  return Fx2VendorRequest(dev, n == 0 ? 0xB5 : 0xB6, 0, 0, nullptr, 0, false);
}

int fx2_set_pwr(CUsbDrvDevice* dev, int on) {
  if (on != 0 && on != 1) return 0;
  return Fx2VendorRequest(dev, on ? 0xBC : 0xBB, 0, 0, nullptr, 0, false);
}

static int read16(CUsbDrvDevice* dev, uint8_t code, uint16_t& v) {
  uint8_t b[2] = {};
  if (Fx2VendorRequest(dev, code, 0, 0, b, 2, true) != 0) return -1;
  // The low byte arrives first: 0x35, 0x01 gives 0x0135. On failure v keeps its old value.
  v = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return 0;
}

int Fx2GetFirmwareVersion(CUsbDrvDevice* dev, uint16_t& version) { return read16(dev, 0xB7, version); }
int Fx2ReadCounter(CUsbDrvDevice* dev, uint16_t& value) { return read16(dev, 0xB9, value); }
int Fx2ReadOpenInfo(CUsbDrvDevice* dev, uint16_t& value) { return read16(dev, 0xBD, value); }
int Fx2GetI2CError(CUsbDrvDevice* dev, uint8_t& status) { return Fx2VendorRequest(dev, 0xBA, 0, 0, &status, 1, true); }
int Fx2Snap(CUsbDrvDevice* dev) { return Fx2VendorRequest(dev, 0xB3, 0, 0, nullptr, 0, false); }
int Fx2ReadConfigStatus(CUsbDrvDevice* dev, uint8_t& status) {
  return Fx2VendorRequest(dev, 0xB2, 0, 0, &status, 1, true);
}

int Fx2ConfigControl(CUsbDrvDevice* dev, int line, int level, int pauseMs) {
  int r = Fx2VendorRequest(dev, 0xB2, static_cast<uint16_t>(level << 8), static_cast<uint16_t>(line), nullptr, 0, false);
  // The pause also runs after a failed request; zero or a negative value skips it.
  if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  return r;
}

int Fx2I2CRead(CUsbDrvDevice* dev, int address, int subAddress, uint8_t* buffer, uint32_t n) {
  if (address & kI2c16BitSubAddress)
    return Fx2VendorRequest(dev, 0xB8, addr7(address), static_cast<uint16_t>(subAddress), buffer, n, true);
  if (subAddress < 0) {
    if (n < 2) return Fx2VendorRequest(dev, 0xB1, addr7(address), 0, buffer, n, true);
    // Reads of two or more bytes without a sub-address carry the low byte of the count in both
    // halves of the index: n = 16 gives 0x1010.
    return Fx2VendorRequest(dev, 0xBF, addr7(address), static_cast<uint16_t>((n & 0xFF) | ((n & 0xFF) << 8)), buffer,
                            n, true);
  }
  // The 8-bit sub-address shares the value with the device address: 0xA2 and 0x10 give 0x5110.
  return Fx2VendorRequest(dev, 0xB0, static_cast<uint16_t>(addr7(address) | (subAddress & 0xFF)), 0, buffer, n, true);
}

int Fx2I2CWrite(CUsbDrvDevice* dev, int address, int subAddress, const uint8_t* buffer, uint32_t n) {
  // The shared sender takes one non-const pointer for both directions; the calls below pass read =
  // false, so the buffer is only a source.
  void* data = const_cast<uint8_t*>(buffer);
  if (address & kI2c16BitSubAddress)
    return Fx2VendorRequest(dev, 0xB8, addr7(address), static_cast<uint16_t>(subAddress), data, n, false);
  if (subAddress < 0) return Fx2VendorRequest(dev, 0xB1, addr7(address), 0, data, n, false);
  return Fx2VendorRequest(dev, 0xB0, static_cast<uint16_t>(addr7(address) | (subAddress & 0xFF)), 0, data, n, false);
}
