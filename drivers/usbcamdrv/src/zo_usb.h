// zo::CZoUsb: the device layer of one USB2 camera: open by serial, vendor requests, I2C, EEPROM, PnP events.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "usb_drv_device.h"

namespace zo {

class LogMsgWriter;

// Callbacks towards the owner. Called on the caller's thread (open) or the PnP thread (removal).
class CIDrvZoUsb {
 public:
  virtual ~CIDrvZoUsb() = default;
  // End of every successful open; its answer is what open returns.
  virtual int DeviceOpenHook(int /*reserved*/, uint16_t /*firmwareVersion*/) { return 0; }
  // Device removed or system suspending: 0 lets the layer close the device, anything else keeps it open.
  virtual int DeviceRemoveHook(int /*reserved*/) { return 0; }
};

// Thread-safe: every device access runs under the device lock, which all objects serving the same
// serial in this process share (an update command and an open driver object never interleave their
// transfers). Notices are handled on the object's own PnP thread.
class CZoUsb {
 public:
  // hooks may be null (a default one is made and owned).
  CZoUsb(LogMsgWriter* log, CIDrvZoUsb* hooks, std::string serial, uint32_t pnpStopTimeoutMs);
  virtual int OnDeviceRemoval(uint64_t handle);
  virtual int OnDeviceArrival(const std::string& path);
  virtual int OnInterfaceRemoval(const std::string& /*path*/) { return 0; }
  // 0 suspend, 1 resume.
  virtual int OnPowerEvent(int event);
  virtual ~CZoUsb();
  CZoUsb(const CZoUsb&) = delete;
  CZoUsb& operator=(const CZoUsb&) = delete;

  int enable(int on);
  int open();
  int close();
  bool is_open() const;

  int getBootupDescriptor(uint8_t* buffer, uint32_t& size);
  int get_eeprom_size();
  int get_devid(uint8_t& id);
  int set_devid(uint8_t id);
  // The user-data block, kept in two copies (eeprom_user_data.h).
  int set_user_data(const uint8_t* data, uint32_t length);
  int write_eeprom(int offset, int size, const uint8_t* data, uint32_t length);
  int set_serial_and_type(const std::string& serial, uint16_t productType);
  int set_product_type(uint16_t productType);
  int loadFirmwareHexEep(unsigned version, bool verifyOnly);
  void fpga_load(const uint8_t* bitFile, size_t size);

  void ctrl(int n);
  void reset_fifo();
  void reset_ccd_fifo();
  void set_pwr(int on);
  void setAltIntfc(int alternate, int mode);
  void i2c_read(int address, int subAddress, uint8_t* buffer, uint32_t length);
  void i2c_write(int address, int subAddress, const uint8_t* buffer, uint32_t length);
  int i2c_read_subaddr(int address, int subAddress, int width, uint8_t* buffer, uint32_t length);
  int i2c_write_subaddr(int address, int subAddress, int width, const uint8_t* buffer, uint32_t length);
  int i2c_do_geterr();
  int i2c_geterr();
  int read_counter();
  int snap_and_flush(int count);
  // Frames triggered and discarded by snap_and_flush since the object was made.
  uint64_t discardedFrames() const { return m_discardedFrames.load(); }

  uint16_t firmwareVersion() const { return m_firmwareVersion; }
  const std::string& serial() const { return m_serial; }
  CUsbDrvDevice* usbDevice() { return m_device.get(); }
  std::recursive_mutex& deviceLock() { return *m_lock; }
  LogMsgWriter* logWriter() const { return m_log; }
  // Throws EDeviceNotOpen when the kernel-driver device is not open.
  void requireOpen() const;

  // Process-wide maps that the enumeration fills.
  static void SetSerialIndex(const std::string& serial, int index);
  static void SetPathSerial(const std::string& path, const std::string& serial);
  static bool LookUpSerialIndex(const std::string& serial, int& index);
  static bool IsKnownPath(const std::string& lowerCasePath);
  // The device lock of a serial; an object made with an empty serial gets one of its own.
  static std::shared_ptr<std::recursive_mutex> DeviceLockFor(const std::string& serial);

 protected:
  void init();
  // Ends the PnP thread; a subclass whose handlers use its own members calls it in its destructor.
  void stopPnpThread();
  void postNotice(platform::usb2drv::Notice notice, const std::string& path, uint64_t handleId);

  bool m_ownsHooks = false;
  bool m_open = false;
  int m_enabled = 0;
  uint16_t m_firmwareVersion = 0;
  std::atomic<uint64_t> m_discardedFrames{0};
  uint32_t m_pnpStopTimeoutMs;
  CIDrvZoUsb* m_hooks;
  std::string m_serial;
  std::unique_ptr<CZou2UsbDrvDevice> m_device;
  std::shared_ptr<std::recursive_mutex> m_lock;
  LogMsgWriter* m_log;

 private:
  struct Message {
    platform::usb2drv::Notice notice;
    std::string path;
    uint64_t handleId;
    bool quit;
  };
  void PnPThread();
  bool try_to_get_eeprom_size(int area);
  // Opens the interface that carries this camera's serial and records its index; under the lock.
  bool OpenBySerialScan();
  int do_eeprom_bytes_differ(int a, int b, bool& differ);

  std::thread m_pnpThread;
  std::mutex m_queueMutex;  // guards m_queue
  std::condition_variable m_queueCv;
  std::deque<Message> m_queue;
};

}  // namespace zo
