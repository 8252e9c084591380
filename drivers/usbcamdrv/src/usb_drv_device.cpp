// The kernel-driver device and endpoints over platform/usb2drv.
#include "usb_drv_device.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/sync.h"

namespace ud = platform::usb2drv;

namespace {

// Reaches the camera through a kernel-driver handle: control and pipe requests go through
// UsbDrvIoctl, bulk data through plain or overlapped reads and writes. open() finds the interface
// path, opens the handle, creates the endpoints and reads the descriptors, in that order, since
// the descriptors need the handle. Endpoints fetch the handle from their device on each call and
// report usbdrvNotOpen without one. The device owns them and deletes them in close(), so a pointer
// from getEndPoint must not be kept beyond that.
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Stores the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

int32_t finishResult(uint32_t error) {
  switch (error) {
    case ud::kErrSuccess: return usbdrvOK;
    case ud::kErrGenFailure: return usbdrvGenFailure;
    case ud::kErrOperationAborted: return usbdrvAborted;
    case ud::kErrDeviceNotConnected: return usbdrvDeviceGone;
    // Codes not listed all end up here; finishTransfer keeps the exact code in m_lastError.
    default: return usbdrvCallFailed;
  }
}

}  // namespace

int32_t UsbDrvIoctl(CZou2UsbDrvDevice& device, uint32_t code, const void* in, uint32_t inLength, void* out,
                    uint32_t outLength, uint32_t& bytesReturned) {
  // Cleared first so that every failure path reports zero bytes. Callers may pass one buffer as
  // both in and out, as readDescriptors does.
  bytesReturned = 0;
  ud::Handle* h = device.getHandle();
  if (!h) return usbdrvNotOpen;
  size_t returned = 0;
  uint32_t e = h->DeviceIoControl(code, in, inLength, out, outLength, &returned);
  if (e != ud::kErrSuccess) {
    device.setLastError(e);
    return usbdrvCallFailed;
  }
  bytesReturned = static_cast<uint32_t>(returned);
  return usbdrvOK;
}

// ---- device

CZou2UsbDrvDevice::CZou2UsbDrvDevice(UsbNoticeSink sink) {
  // An empty sink registers nothing, and the destructor then has nothing to unregister.
  if (sink) m_interfaceNotification = ud::RegisterNotices(std::move(sink));
}

CZou2UsbDrvDevice::~CZou2UsbDrvDevice() {
  if (isOpen()) close();
  if (m_interfaceNotification) ud::UnregisterNotices(m_interfaceNotification);
  deleteEndPoints();
}

void CZou2UsbDrvDevice::deleteEndPoints() {
  // Taken by reference so that the array slot itself becomes null, which makes a second call
  // harmless. m_ctrlEndPoint only aliases slot 0 and is not deleted separately.
  for (auto*& ep : m_endPoints) {
    delete ep;
    ep = nullptr;
  }
  m_ctrlEndPoint = nullptr;
}

bool CZou2UsbDrvDevice::lookUpInterface(int index) {
  m_devicePath[0] = '\0';
  std::vector<std::string> paths = ud::ListInterfaces();
  if (index < 0 || static_cast<size_t>(index) >= paths.size()) return false;
  const std::string& p = paths[static_cast<size_t>(index)];
  // One byte is kept for the terminator; a path that does not fit is refused rather than cut
  // short.
  if (p.size() > sizeof m_devicePath - 1) return false;
  std::memcpy(m_devicePath, p.c_str(), p.size() + 1);
  return true;
}

int32_t CZou2UsbDrvDevice::open(int index, int mode) {
  m_handle.reset();
  // This code stands if the lookup finds no path; otherwise the result of Handle::Open replaces
  // it.
  m_lastError = ud::kErrFileNotFound;
  if (lookUpInterface(index & 0xFF)) {
    // Mode 0 (listing) makes control requests only and leaves the camera free for other processes.
    uint32_t e = 0;
    m_handle = ud::Handle::Open(m_devicePath, e, mode != 0);
    m_lastError = e;
  }
  if (!m_handle) return usbdrvCannotOpen;
  deleteEndPoints();
  m_endPoints[0] = new CZou2UsbDrvCtrlEndPoint(this);
  m_endPoints[1] = new CZou2UsbDrvEndPoint(this, ud::kBulkInEndpoint, true);
  m_endPoints[2] = new CZou2UsbDrvEndPoint(this, ud::kBulkOutEndpoint, false);
  m_ctrlEndPoint = m_endPoints[0];
  if (readDescriptors()) return usbdrvOK;
  // A device whose descriptors cannot be read is closed again, so a failed open leaves neither
  // handle nor endpoints behind.
  close();
  return usbdrvCallFailed;
}

bool CZou2UsbDrvDevice::readDescriptors() {
  uint8_t desc[256] = {};
  uint32_t n = 0;
  // A USB device descriptor is 18 bytes long, so a shorter answer is rejected before its fields
  // are used. They are little-endian: bytes 34 12 give 0x1234.
  if (UsbDrvIoctl(*this, ud::kIoctlGetDeviceDescriptor, desc, sizeof desc, desc, sizeof desc, n) != usbdrvOK || n < 18)
    return false;
  idVendor = static_cast<uint16_t>(desc[8] | (desc[9] << 8));
  idProduct = static_cast<uint16_t>(desc[10] | (desc[11] << 8));
  bcdDevice = static_cast<uint16_t>(desc[12] | (desc[13] << 8));
  // Byte 16 of the descriptor is the index of the serial number string, which the next request
  // asks for.
  uint8_t index = desc[16];
  uint8_t text[254] = {};
  if (UsbDrvIoctl(*this, ud::kIoctlGetStringDescriptor, &index, 1, text, sizeof text, n) != usbdrvOK) return false;
  serial.clear();
  // Each character is a 16-bit little-endian unit. Reading ends at a zero unit, an odd last byte
  // is ignored, and anything outside ASCII becomes '?'.
  for (uint32_t i = 0; i + 1 < n && i + 1 < sizeof text; i += 2) {
    uint16_t c = static_cast<uint16_t>(text[i] | (text[i + 1] << 8));
    if (c == 0) break;
    serial += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return true;
}

int32_t CZou2UsbDrvDevice::close() {
  deleteEndPoints();
  m_handle.reset();
  serial.clear();
  return usbdrvOK;
}

int32_t CZou2UsbDrvDevice::noDataRequest(uint32_t code) {
  if (!isOpen()) return usbdrvNotOpen;
  uint32_t n = 0;
  return UsbDrvIoctl(*this, code, nullptr, 0, nullptr, 0, n);
}

int CZou2UsbDrvDevice::getDeviceCount() {
  // Capped at 255 so that each index below the count survives the 0xFF mask in open().
  return static_cast<int>(std::min<size_t>(ud::ListInterfaces().size(), 255));
}

// Gives null on a closed device or an unknown address; the control endpoint cannot be obtained
// here.
CUsbDrvEndPoint* CZou2UsbDrvDevice::getEndPoint(uint8_t address) {
  if (!isOpen()) return nullptr;
  if (address == ud::kBulkOutEndpoint) return m_endPoints[2];
  if (address == ud::kBulkInEndpoint) return m_endPoints[1];
  return nullptr;
}

// ---- endpoints

int32_t CZou2UsbDrvCtrlEndPoint::request(bool read, void* buffer, uint32_t& length) {
  if (!m_device || !m_device->isOpen()) return usbdrvNotOpen;
  // The length field in the block is 16 bits wide, so only the low 16 bits count: 0x10005 is
  // treated as 5.
  uint32_t n = length & 0xFFFF;
  // One block carries header and data in both directions. The data starts at byte 30, which has to
  // agree with kControlHeaderSize, as that sizes the block.
  std::vector<uint8_t> block(ud::kControlHeaderSize + n, 0);
  put32(&block[0], read ? 1 : 0);
  put32(&block[4], m_recipient);
  put32(&block[8], ud::kControlHeaderSize);
  put32(&block[12], n);
  put16(&block[22], m_value);
  put16(&block[24], m_index);
  put16(&block[26], static_cast<uint16_t>(n));
  block[28] = m_reqType;
  block[29] = m_reqCode;
  // With n at zero the block ends at the header, so the check also avoids indexing past its end.
  if (!read && n) std::memcpy(&block[30], buffer, n);
  uint32_t returned = 0;
  if (UsbDrvIoctl(*m_device, ud::kIoctlVendorRequest, block.data(), static_cast<uint32_t>(block.size()), block.data(),
                  static_cast<uint32_t>(block.size()), returned) != usbdrvOK) {
    length = 0;
    return usbdrvCallFailed;
  }
  if (read) {
    // Never more than the caller asked for, nor more than arrived.
    uint32_t got = returned > ud::kControlHeaderSize ? returned - static_cast<uint32_t>(ud::kControlHeaderSize) : 0;
    got = std::min(got, n);
    if (got) std::memcpy(buffer, &block[30], got);
    length = got;
  } else {
    length = n;
  }
  return usbdrvOK;
}

// length is the requested size on entry and the bytes moved on return, zero on failure.
int32_t CZou2UsbDrvEndPoint::transfer(void* buffer, uint32_t& length) {
  ud::Handle* h = m_device ? m_device->getHandle() : nullptr;
  if (!h) {
    length = 0;
    return usbdrvNotOpen;
  }
  size_t n = 0;
  uint32_t e = m_in ? h->Read(buffer, length, &n) : h->Write(buffer, length, &n);
  if (e != ud::kErrSuccess) {
    m_device->setLastError(e);
    length = 0;
    return usbdrvCallFailed;
  }
  length = static_cast<uint32_t>(n);
  return usbdrvOK;
}

// Only waits for the event; finishTransfer still has to fetch the result. A negative timeout waits
// for ever, and a timeout returns the same code as a missing event.
int32_t CZou2UsbDrvEndPoint::waitTransfer(UsbOverlapped& ov, int32_t timeoutMs) {
  if (!m_device || !m_device->isOpen()) return usbdrvNotOpen;
  if (!ov.event) return usbdrvCallFailed;
  uint32_t t = timeoutMs < 0 ? platform::kInfinite : static_cast<uint32_t>(timeoutMs);
  return ov.event->wait(t) == platform::kWaitSignalled ? usbdrvOK : usbdrvCallFailed;
}

int32_t CZou2UsbDrvEndPoint::pipeRequest(uint32_t code) {
  if (!m_device || !m_device->isOpen()) return usbdrvNotOpen;
  // The endpoint address is sent as a four-byte little-endian number.
  uint8_t in[4] = {m_address, 0, 0, 0};
  uint32_t n = 0;
  return UsbDrvIoctl(*m_device, code, in, 4, nullptr, 0, n);
}

int32_t CZou2UsbDrvEndPoint::resetPipe() { return pipeRequest(ud::kIoctlResetPipe); }
int32_t CZou2UsbDrvEndPoint::abortPipe() { return pipeRequest(ud::kIoctlAbortPipe); }

int32_t CZou2UsbDrvEndPoint::beginRead(void* buffer, uint32_t length, UsbOverlapped& ov) {
  ud::Handle* h = m_device ? m_device->getHandle() : nullptr;
  if (!h) return usbdrvNotOpen;
  uint32_t e = h->ReadOverlapped(buffer, length, ov);
  // Pending is the normal outcome of an overlapped read. The buffer, ov and its event must then
  // stay in place until the read has finished.
  if (e == ud::kErrIoPending || e == ud::kErrSuccess) return usbdrvOK;
  m_device->setLastError(e);
  return usbdrvCallFailed;
}

int32_t CZou2UsbDrvEndPoint::finishTransfer(UsbOverlapped& ov, uint32_t* transferred) {
  if (transferred) *transferred = 0;
  ud::Handle* h = m_device ? m_device->getHandle() : nullptr;
  if (!h) return usbdrvNotOpen;
  size_t n = 0;
  // The false argument means this call does not wait, so the event should be signalled first.
  uint32_t e = h->GetOverlappedResult(ov, &n, false);
  // Stored on success as well, so an error from an earlier block does not linger.
  m_lastError = e;
  if (transferred) *transferred = static_cast<uint32_t>(n);
  return finishResult(e);
}

int32_t CZou2UsbDrvEndPoint::cancelRead(UsbOverlapped& ov) {
  ud::Handle* h = m_device ? m_device->getHandle() : nullptr;
  if (!h) return usbdrvNotOpen;
  h->CancelIo(ov);
  return usbdrvOK;
}
