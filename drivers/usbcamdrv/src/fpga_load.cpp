// Configuration of the camera's FPGA from a Xilinx ".bit" file.
#include "fpga_load.h"

#include <algorithm>
#include <cstdio>

#include "fx2_requests.h"
#include "usb_drv_device.h"
#include "xilinx_bit.h"
#include "zo_usb.h"
#include "zo_usb_exceptions.h"

int Fx2BulkWrite(CUsbDrvEndPoint* ep, const uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(64, length - done));
    uint32_t n = chunk;
    if (ep->transfer(const_cast<uint8_t*>(data + done), n) != usbdrvOK || n != chunk) return -1;
    done += chunk;
  }
  return 0;
}

int fx2_fpga_load(CUsbDrvDevice* dev, const uint8_t* bitFile, size_t size) {
  CUsbDrvEndPoint* out = dev ? dev->getEndPoint(0x01) : nullptr;
  if (!out) return -1;
  XilinxBitHeader header;
  if (ParseXilinxBitHeader(bitFile, size, header) != 0) return -9;
  if (!header.data) return -4;
  int pulse = Fx2ConfigControl(dev, 1, 0, 10);
  pulse |= Fx2ConfigControl(dev, 1, 1, 10);
  if (header.dataLength < 1) return pulse;
  if (Fx2BulkWrite(out, header.data, header.dataLength) != 0) return -10;
  uint8_t ff = 0xFF;
  uint32_t one = 1;
  out->transfer(&ff, one);
  uint8_t status = 0;
  if (Fx2ReadConfigStatus(dev, status) != 0) status = 0;
  return (status & kConfigStatusDone) ? 0 : -2;
}

namespace zo {

void CZoUsb::fpga_load(const uint8_t* bitFile, size_t size) {
  std::lock_guard<std::recursive_mutex> g(*m_lock);
  requireOpen();
  char text[160];
  if (int r = m_device->setAltIntfc(0, 1); r != 0) {
    std::snprintf(text, sizeof text, "%s: CUsbDrvDevice::setAltIntfc call failed(USB result: %d", "zo::CZoUsb::fpga_load", r);
    throw EGeneralUSBDeviceError(text);
  }
  if (int r = fx2_fpga_load(m_device.get(), bitFile, size); r != 0) {
    std::snprintf(text, sizeof text, "%s: fx2_fpga_load call failed(function result: %d)", "zo::CZoUsb::fpga_load", r);
    throw EGeneralFX2Failure(text);
  }
  if (m_firmwareVersion >= 32) {
    if (int r = m_device->setAltIntfc(1, 1); r != 0) {
      std::snprintf(text, sizeof text, "%s: CUsbDrvDevice::setAltIntfc call failed(USB result: %d",
                    "zo::CZoUsb::fpga_load", r);
      throw EGeneralUSBDeviceError(text);
    }
  }
}

}  // namespace zo
