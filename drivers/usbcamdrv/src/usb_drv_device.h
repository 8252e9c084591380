// The kernel-driver device and endpoints of a USB2 camera: vendor requests, bulk and overlapped transfers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/usb2drv.h"

// Result codes of every device and endpoint operation.
enum TUsbDrvResult : int32_t {
  usbdrvOK = 0,
  usbdrvCannotOpen = 2,
  usbdrvCallFailed = 3,
  usbdrvNotSupported = 4,
  usbdrvNotOpen = 5,
  usbdrvAborted = 7,
  usbdrvDeviceGone = 8,
  usbdrvGenFailure = 9
};

using UsbOverlapped = platform::usb2drv::Overlapped;
using UsbNoticeSink = platform::usb2drv::NoticeSink;

class CUsbDrvEndPoint;

// One USB device. Not thread-safe: the device layer calls it under its device lock.
class CUsbDrvDevice {
 public:
  virtual ~CUsbDrvDevice() = default;
  virtual void reserved(int) {}
  virtual int32_t open(int index, int mode) = 0;
  virtual int32_t close() = 0;
  virtual int32_t deviceRequestA() = 0;
  virtual int32_t deviceRequestB() = 0;
  virtual bool isOpen() const = 0;
  virtual bool query1() const { return true; }
  virtual int query2() const { return 2; }
  virtual int getDeviceCount() = 0;
  virtual bool query3() const { return false; }
  virtual int32_t setAltIntfc(int alternate, int mode) = 0;
  virtual CUsbDrvEndPoint* getEndPoint(uint8_t address) = 0;
  virtual platform::usb2drv::Handle* getHandle() = 0;
  virtual const char* getDevicePath() const = 0;

  CUsbDrvEndPoint* m_endPoints[16] = {};
  CUsbDrvEndPoint* m_ctrlEndPoint = nullptr;  // entry 0 while open
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
  uint16_t bcdDevice = 0;
  std::string serial;
};

// One endpoint. The control-request fields are set by the caller before each vendor request.
class CUsbDrvEndPoint {
 public:
  virtual ~CUsbDrvEndPoint() = default;
  virtual int32_t controlRead(void* buffer, uint32_t& length) = 0;
  virtual int32_t controlWrite(const void* buffer, uint32_t& length) = 0;
  virtual int32_t transfer(void* buffer, uint32_t& length) = 0;
  virtual int32_t reserved3(void*, void*, void*) { return 0; }
  virtual int32_t cancelTransfer(UsbOverlapped*) { return usbdrvNotSupported; }
  virtual int32_t waitTransfer(UsbOverlapped& ov, int32_t timeoutMs) = 0;
  virtual uint32_t getMaxTransferSize() const { return 0x0FFFFFFF; }
  virtual void setTransferSize(uint32_t) {}
  virtual void setPipelineFillLevel(int) {}
  virtual int32_t resetPipe() = 0;
  virtual int32_t abortPipe() = 0;
  virtual int32_t beginRead(void* buffer, uint32_t length, UsbOverlapped& ov) = 0;
  virtual uint32_t getLastError() const = 0;
  virtual int32_t finishTransfer(UsbOverlapped& ov, uint32_t* transferred = nullptr) = 0;
  // Cancels one overlapped read and returns once it finished: its buffer and event are free again.
  virtual int32_t cancelRead(UsbOverlapped& ov) = 0;

  // Control-request parameters.
  uint32_t m_timeoutMs = 1000;  // not passed to the kernel driver
  uint32_t m_recipient = 0;
  uint8_t m_reqType = 2;
  uint8_t m_reqCode = 0;
  uint16_t m_value = 0;
  uint16_t m_index = 0;
};

class CZou2UsbDrvDevice;

class CZou2UsbDrvEndPoint : public CUsbDrvEndPoint {
 public:
  CZou2UsbDrvEndPoint(CZou2UsbDrvDevice* device, uint8_t address, bool in)
      : m_device(device), m_in(in), m_address(address) {}
  int32_t controlRead(void*, uint32_t& length) override {
    length = 0;
    return usbdrvNotSupported;
  }
  int32_t controlWrite(const void*, uint32_t& length) override {
    length = 0;
    return usbdrvNotSupported;
  }
  int32_t transfer(void* buffer, uint32_t& length) override;
  int32_t waitTransfer(UsbOverlapped& ov, int32_t timeoutMs) override;
  int32_t resetPipe() override;
  int32_t abortPipe() override;
  int32_t beginRead(void* buffer, uint32_t length, UsbOverlapped& ov) override;
  uint32_t getLastError() const override { return m_lastError; }
  int32_t finishTransfer(UsbOverlapped& ov, uint32_t* transferred = nullptr) override;
  int32_t cancelRead(UsbOverlapped& ov) override;
  uint8_t address() const { return m_address; }

 protected:
  int32_t pipeRequest(uint32_t code);
  CZou2UsbDrvDevice* m_device;
  bool m_in;
  uint32_t m_lastError = 0;
  uint8_t m_address;
};

class CZou2UsbDrvCtrlEndPoint : public CZou2UsbDrvEndPoint {
 public:
  explicit CZou2UsbDrvCtrlEndPoint(CZou2UsbDrvDevice* device) : CZou2UsbDrvEndPoint(device, 0, false) {}
  int32_t controlRead(void* buffer, uint32_t& length) override { return request(true, buffer, length); }
  int32_t controlWrite(const void* buffer, uint32_t& length) override {
    return request(false, const_cast<void*>(buffer), length);
  }

 private:
  int32_t request(bool read, void* buffer, uint32_t& length);
};

// The implementation over the camera's kernel-driver interface (platform/usb2drv).
class CZou2UsbDrvDevice : public CUsbDrvDevice {
 public:
  // sink receives the arrivals and removals of the interface class and of the open handle; it stands in
  // for the notification window. May be empty.
  explicit CZou2UsbDrvDevice(UsbNoticeSink sink);
  ~CZou2UsbDrvDevice() override;
  int32_t open(int index, int mode) override;
  int32_t close() override;
  int32_t deviceRequestA() override { return noDataRequest(platform::usb2drv::kIoctlDeviceRequestA); }
  int32_t deviceRequestB() override { return noDataRequest(platform::usb2drv::kIoctlDeviceRequestB); }
  bool isOpen() const override { return m_handle != nullptr; }
  int getDeviceCount() override;
  int32_t setAltIntfc(int, int) override { return 0; }
  CUsbDrvEndPoint* getEndPoint(uint8_t address) override;
  platform::usb2drv::Handle* getHandle() override { return m_handle.get(); }
  const char* getDevicePath() const override { return m_devicePath; }
  uint32_t lastError() const { return m_lastError; }
  void setLastError(uint32_t e) { m_lastError = e; }

 private:
  int32_t noDataRequest(uint32_t code);
  bool lookUpInterface(int index);
  void deleteEndPoints();
  bool readDescriptors();

  int m_interfaceNotification = 0;
  std::unique_ptr<platform::usb2drv::Handle> m_handle;
  char m_devicePath[512] = {};
  uint32_t m_lastError = 0;
};

// The one path for every I/O control code; 0 or 3 (the error is kept as the device's last error).
int32_t UsbDrvIoctl(CZou2UsbDrvDevice& device, uint32_t code, const void* in, uint32_t inLength, void* out,
                    uint32_t outLength, uint32_t& bytesReturned);
