// zo::CZoUsb: open and close, PnP notices, vendor requests, I2C and the EEPROM operations.
#include "zo_usb.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "eeprom_user_data.h"
#include "fx2_eeprom.h"
#include "fx2_requests.h"
#include "support/log_writer.h"
#include "zo_usb_exceptions.h"

namespace zo {

namespace {

std::mutex g_mapsMutex;  // guards the three maps below
std::map<std::string, int> g_serialMap;
std::map<std::string, std::string> g_pathMap;
std::map<std::string, std::weak_ptr<std::recursive_mutex>> g_locks;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

using Guard = std::lock_guard<std::recursive_mutex>;

}  // namespace

#define ZO_USB_LOG(...) \
  do {                  \
    if (m_log) m_log->writeError(__VA_ARGS__); \
  } while (0)

void CZoUsb::SetSerialIndex(const std::string& serial, int index) {
  std::lock_guard<std::mutex> lock(g_mapsMutex);
  g_serialMap[serial] = index;
}

void CZoUsb::SetPathSerial(const std::string& path, const std::string& serial) {
  std::lock_guard<std::mutex> lock(g_mapsMutex);
  g_pathMap[lower(path)] = serial;
}

bool CZoUsb::LookUpSerialIndex(const std::string& serial, int& index) {
  std::lock_guard<std::mutex> lock(g_mapsMutex);
  auto it = g_serialMap.find(serial);
  if (it == g_serialMap.end()) return false;
  index = it->second;
  return true;
}

bool CZoUsb::IsKnownPath(const std::string& lowerCasePath) {
  std::lock_guard<std::mutex> lock(g_mapsMutex);
  return g_pathMap.count(lowerCasePath) != 0;
}

std::shared_ptr<std::recursive_mutex> CZoUsb::DeviceLockFor(const std::string& serial) {
  if (serial.empty()) return std::make_shared<std::recursive_mutex>();
  std::lock_guard<std::mutex> lock(g_mapsMutex);
  auto& slot = g_locks[serial];
  auto l = slot.lock();
  if (!l) {
    l = std::make_shared<std::recursive_mutex>();
    slot = l;
  }
  return l;
}

CZoUsb::CZoUsb(LogMsgWriter* log, CIDrvZoUsb* hooks, std::string serial, uint32_t pnpStopTimeoutMs)
    : m_pnpStopTimeoutMs(pnpStopTimeoutMs), m_hooks(hooks), m_serial(std::move(serial)), m_lock(DeviceLockFor(m_serial)),
      m_log(log) {
  if (!m_hooks) {
    m_hooks = new CIDrvZoUsb;
    m_ownsHooks = true;
  }
}

void CZoUsb::stopPnpThread() {
  if (!m_pnpThread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.push_back({platform::usb2drv::Notice::InterfaceArrival, {}, 0, true});
    m_queueCv.notify_all();
  }
  m_pnpThread.join();
}

CZoUsb::~CZoUsb() {
  stopPnpThread();
  m_device.reset();  // unregisters the notices; a late one only reaches the queue
  if (m_ownsHooks) delete m_hooks;
}

void CZoUsb::postNotice(platform::usb2drv::Notice notice, const std::string& path, uint64_t handleId) {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  m_queue.push_back({notice, path, handleId, false});
  m_queueCv.notify_all();
}

// The PnP thread stands in for the hidden notification window and its message loop.
void CZoUsb::PnPThread() {
  for (;;) {
    Message msg;
    {
      std::unique_lock<std::mutex> lock(m_queueMutex);
      m_queueCv.wait(lock, [&] { return !m_queue.empty(); });
      msg = std::move(m_queue.front());
      m_queue.pop_front();
    }
    if (msg.quit) return;
    try {
      switch (msg.notice) {
        case platform::usb2drv::Notice::InterfaceArrival: OnDeviceArrival(msg.path); break;
        case platform::usb2drv::Notice::InterfaceRemoval: OnInterfaceRemoval(msg.path); break;
        case platform::usb2drv::Notice::HandleRemoval: {
          bool ours = false;
          {
            Guard g(*m_lock);
            ours = m_device && m_device->isOpen() && m_device->getHandle()->id() == msg.handleId;
          }
          if (ours) OnDeviceRemoval(msg.handleId);
          break;
        }
      }
    } catch (const Ezo&) {
      // a notice handler's failure ends with the notice
    }
  }
}

void CZoUsb::init() {
  if (!m_pnpThread.joinable()) m_pnpThread = std::thread([this] { PnPThread(); });
  if (!m_device) {
    m_device = std::make_unique<CZou2UsbDrvDevice>(
        [this](platform::usb2drv::Notice n, const std::string& path, uint64_t id) { postNotice(n, path, id); });
    m_device->close();
  }
}

void CZoUsb::requireOpen() const {
  if (!m_device || !m_device->isOpen()) throw EDeviceNotOpen();
}

int CZoUsb::enable(int on) {
  if (on == m_enabled) return -1;
  m_enabled = on;
  return on ? open() : close();
}

int CZoUsb::open() {
  std::unique_lock<std::recursive_mutex> g(*m_lock);
  init();
  if (!m_device) {
    ZO_USB_LOG("%s: Cannot init USBDevice\n", "zo::CZoUsb::open");
    return -1;
  }
  if (m_device->isOpen()) return 1;
  int index = 0;
  if (!LookUpSerialIndex(m_serial, index)) {
    ZO_USB_LOG("%s: Device %s can't be found in device map.\n", "zo::CZoUsb::open", m_serial.c_str());
    return -2;
  }
  int32_t r = m_device->open(index, 1);
  if (r != 0) {
    ZO_USB_LOG("%s: Failed to open device '%s'. USB result: %d (%s)\n", "zo::CZoUsb::open", m_serial.c_str(), r,
               platform::usb2drv::OpenErrorText(m_device->lastError(), m_device->getDevicePath()).c_str());
    return -3;
  }
  // The interface index may belong to another camera by now (cameras re-enumerate, and the enumerator may
  // not have caught up with a re-plug yet): check the serial, and look for the camera's new index.
  if (m_device->serial != m_serial) {
    m_device->close();
    if (!OpenBySerialScan()) {
      ZO_USB_LOG("%s: Failed to open device '%s'. USB result: %d\n", "zo::CZoUsb::open", m_serial.c_str(), 2);
      return -3;
    }
  }
  m_open = true;
  uint16_t v = 0;
  if (Fx2GetFirmwareVersion(m_device.get(), v) != 0) v = 0;
  m_firmwareVersion = v;
  if (v > 41) {
    uint16_t ignored = 0;
    Fx2ReadOpenInfo(m_device.get(), ignored);
  }
  // The owner's hook hands work to its own threads, which use this device: never with the lock held.
  g.unlock();
  return m_hooks->DeviceOpenHook(0, v);
}

bool CZoUsb::OpenBySerialScan() {
  const int count = m_device->getDeviceCount();
  for (int i = 0; i < count; ++i) {
    if (m_device->open(i, 1) != 0) continue;
    if (m_device->serial == m_serial) {
      SetSerialIndex(m_serial, i);
      return true;
    }
    m_device->close();
  }
  return false;
}

int CZoUsb::close() {
  Guard g(*m_lock);
  requireOpen();
  m_open = false;
  return m_device->close();
}

bool CZoUsb::is_open() const {
  Guard g(*m_lock);
  return m_device && m_open && m_device->isOpen();
}

int CZoUsb::OnDeviceArrival(const std::string& path) {
  if (!m_enabled || path.empty()) return 0;
  std::string p = lower(path);
  if (p.find(lower(m_serial)) != std::string::npos || IsKnownPath(p)) return open();
  return 0;
}

int CZoUsb::OnDeviceRemoval(uint64_t handle) {
  std::unique_lock<std::recursive_mutex> g(*m_lock);
  if (!m_device || !m_device->isOpen() || m_device->getHandle()->id() != handle) return 0;
  // As with the open hook: the owner's threads may be inside a transfer that needs the lock.
  g.unlock();
  const int keep = m_hooks->DeviceRemoveHook(0);
  g.lock();
  if (keep == 0 && m_device && m_device->isOpen() && m_device->getHandle()->id() == handle) {
    m_open = false;
    m_device->close();
  }
  return 0;
}

int CZoUsb::OnPowerEvent(int event) {
  if (event == 0) {
    Guard g(*m_lock);
    if (m_device && m_device->isOpen() && m_hooks->DeviceRemoveHook(0) == 0) {
      m_open = false;
      m_device->close();
    }
    return 0;
  }
  if (event == 1 && m_enabled) return open();
  return 0;
}

// ---- EEPROM

int CZoUsb::getBootupDescriptor(uint8_t* buffer, uint32_t& size) {
  Guard g(*m_lock);
  requireOpen();
  int r = 0;
  if (buffer && size >= 8) {
    std::fill(buffer, buffer + size, 0);
    r = Fx2EepromAreaAccess(m_device.get(), eaBootDescriptor, buffer, 8, false);
  }
  size = 8;
  return r;
}

int CZoUsb::do_eeprom_bytes_differ(int a, int b, bool& differ) {
  uint8_t x = 0, y = 0;
  if (Fx2EepromAreaAccess(m_device.get(), a, &x, 1, false) != 0 ||
      Fx2EepromAreaAccess(m_device.get(), b, &y, 1, false) != 0) {
    ZO_USB_LOG("%s(%d): Failed to read EEPROM size(%d).\n", "zo::CZoUsb::get_eeprom_size", __LINE__, -1);
    return -1;
  }
  differ = x != y;
  return 0;
}

// The aliasing probe: a cell that follows a change of the probe cell is the same cell. The probe cell
// gets its byte back afterwards, checked by reading it again.
bool CZoUsb::try_to_get_eeprom_size(int area) {
  bool differ = false;
  if (do_eeprom_bytes_differ(eaSizeProbe, area, differ) != 0) return false;
  if (differ) return true;
  uint8_t original = 0;
  if (Fx2EepromAreaAccess(m_device.get(), eaSizeProbe, &original, 1, false) != 0) return false;
  uint8_t inverted = static_cast<uint8_t>(~original);
  bool result = false;
  if (Fx2EepromAreaAccess(m_device.get(), eaSizeProbe, &inverted, 1, true) != 0) {
    ZO_USB_LOG("%s(%d): Failed to write to EEPROM(%d).\n", "zo::CZoUsb::get_eeprom_size", __LINE__, -1);
  } else if (do_eeprom_bytes_differ(eaSizeProbe, area, differ) == 0) {
    result = differ;
  }
  if (Fx2EepromAreaAccess(m_device.get(), eaSizeProbe, &original, 1, true) != 0)
    ZO_USB_LOG("%s(%d): Failed to write to EEPROM(%d).\n", "zo::CZoUsb::get_eeprom_size", __LINE__, -1);
  return result;
}

int CZoUsb::get_eeprom_size() {
  Guard g(*m_lock);
  requireOpen();
  uint8_t code = 0;
  if (Fx2EepromAreaAccess(m_device.get(), eaSizeCode, &code, 1, false) != 0) {
    ZO_USB_LOG("%s(%d): Failed to read EEPROM size(%d).\n", "zo::CZoUsb::get_eeprom_size", __LINE__, -1);
    return 8192;
  }
  if (code > 3) {
    const int areas[3] = {eaAlias16K, eaAlias32K, eaAlias64K};
    for (int i = 0; i < 3; ++i) {
      if (!try_to_get_eeprom_size(areas[i])) break;
      code = static_cast<uint8_t>(i + 1);
    }
    if (Fx2EepromAreaAccess(m_device.get(), eaSizeCode, &code, 1, true) != 0) {
      ZO_USB_LOG("%s(%d): Failed to read EEPROM size(%d).\n", "zo::CZoUsb::get_eeprom_size", __LINE__, -1);
      return 8192;
    }
  }
  switch (code) {
    case 1: return 16384;
    case 2: return 32768;
    case 3: return 65536;
    default: return 8192;
  }
}

int CZoUsb::get_devid(uint8_t& id) {
  Guard g(*m_lock);
  requireOpen();
  return Fx2EepromAreaAccess(m_device.get(), eaDeviceID, &id, 1, false);
}

int CZoUsb::set_devid(uint8_t id) {
  Guard g(*m_lock);
  requireOpen();
  return Fx2EepromAreaAccess(m_device.get(), eaDeviceID, &id, 1, true);
}

int CZoUsb::set_user_data(const uint8_t* data, uint32_t length) {
  Guard g(*m_lock);
  requireOpen();
  return Fx2WriteUserData(m_device.get(), data, length);
}

int CZoUsb::write_eeprom(int offset, int size, const uint8_t* data, uint32_t length) {
  Guard g(*m_lock);
  requireOpen();
  if (offset != Fx2EepromAreaOffset(eaProduction)) return -3;
  if (size != static_cast<int>(Fx2EepromAreaLength(eaProduction))) return -4;
  return Fx2EepromAreaAccess(m_device.get(), eaProduction, const_cast<uint8_t*>(data), length, true);
}

int CZoUsb::set_serial_and_type(const std::string& serial, uint16_t productType) {
  Guard g(*m_lock);
  requireOpen();
  return Fx2WriteBootDescriptorAndSerial(m_device.get(), serial, productType, false);
}

int CZoUsb::set_product_type(uint16_t productType) {
  Guard g(*m_lock);
  requireOpen();
  return Fx2WriteProductType(m_device.get(), productType);
}

int CZoUsb::loadFirmwareHexEep(unsigned version, bool verifyOnly) {
  const auto& table = Fx2FirmwareTable();
  auto it = table.find(version);
  if (it == table.end()) {
    std::string list;
    for (auto& [v, image] : table) list += (list.empty() ? "" : ", ") + std::to_string(v);
    ZO_USB_LOG("%s: Invalid firmware version selected: %u. This driver supports the following versions: %s\n",
               "zo::CZoUsb::loadFirmwareHexEep", version, list.c_str());
    for (const std::string& problem : Fx2FirmwareTableProblems())
      ZO_USB_LOG("%s: %s\n", "zo::CZoUsb::loadFirmwareHexEep", problem.c_str());
    return -1;
  }
  Guard g(*m_lock);
  requireOpen();
  if (m_log)
    m_log->writeInformation("%s: Updating device to firmware version %u.\n", "zo::CZoUsb::loadFirmwareHexEep", version);
  HexImageReader image(it->second.data(), it->second.size());
  return Fx2LoadEepromImage(m_device.get(), image, "fx2", version < 52 ? 0x00 : 0x40, verifyOnly);
}

// ---- vendor requests

void CZoUsb::ctrl(int n) {
  Guard g(*m_lock);
  requireOpen();
  if (fx2_ctrl(m_device.get(), n) != 0) throw EGeneralFX2Failure("zo::CZoUsb::ctrl: fx2_ctrl call failed");
}

void CZoUsb::reset_fifo() {
  Guard g(*m_lock);
  requireOpen();
  if (fx2_ctrl(m_device.get(), 0) != 0) throw EResettingFIFOFailed();
}

void CZoUsb::reset_ccd_fifo() {
  Guard g(*m_lock);
  requireOpen();
  if (fx2_ctrl(m_device.get(), 1) != 0) throw EResettingFIFOFailed();
}

void CZoUsb::set_pwr(int on) {
  Guard g(*m_lock);
  requireOpen();
  int v = m_firmwareVersion & 0x3FFF;
  if (v < 39) {
    ZO_USB_LOG("%s: This operation requires a firmware update! Min version: %d, current version: %d.\n",
               "zo::CZoUsb::set_pwr", 39, v);
    return;
  }
  if (fx2_set_pwr(m_device.get(), on) != 0) throw EGeneralFX2Failure("zo::CZoUsb::set_pwr: fx2_set_pwr call failed");
}

void CZoUsb::setAltIntfc(int alternate, int mode) {
  Guard g(*m_lock);
  requireOpen();
  if (m_firmwareVersion < 32) return;
  if (m_device->setAltIntfc(alternate, mode) != 0)
    throw EGeneralUSBDeviceError("zo::CZoUsb::setAltIntfc: call failed");
}

int CZoUsb::read_counter() {
  if (m_firmwareVersion < 34) return -1;
  Guard g(*m_lock);
  requireOpen();
  uint16_t v = 0;
  int r = Fx2ReadCounter(m_device.get(), v);
  return r < 0 ? r : v;
}

int CZoUsb::snap_and_flush(int count) {
  // The FPGA's busy bit is polled a bounded number of times: a head that never clears it must not hang
  // the caller.
  constexpr int kMaxPolls = 1000;
  requireOpen();
  for (int i = 0; i < count; ++i) {
    Fx2Snap(m_device.get());
    ++m_discardedFrames;
    int polls = 0;
    for (;;) {
      uint8_t status = 0;
      if (Fx2ReadConfigStatus(m_device.get(), status) != 0) status = 0;
      if (!(status & kConfigStatusBusy)) break;
      if (++polls >= kMaxPolls)
        throw EGeneralFX2Failure("zo::CZoUsb::snap_and_flush: the FPGA stayed busy after a snap");
    }
    fx2_ctrl(m_device.get(), 0);
  }
  return 0;
}

// ---- I2C

void CZoUsb::i2c_read(int address, int subAddress, uint8_t* buffer, uint32_t length) {
  Guard g(*m_lock);
  requireOpen();
  if (Fx2I2CRead(m_device.get(), address, subAddress, buffer, length) != 0) {
    char text[128];
    std::snprintf(text, sizeof text, "I2C read error(addr: 0x%08x, subaddr: 0x%08x, %d bytes)", address, subAddress,
                  static_cast<int>(length));
    throw EI2CAccessFailed(text);
  }
}

void CZoUsb::i2c_write(int address, int subAddress, const uint8_t* buffer, uint32_t length) {
  Guard g(*m_lock);
  requireOpen();
  if (Fx2I2CWrite(m_device.get(), address, subAddress, buffer, length) != 0) {
    char text[128];
    std::snprintf(text, sizeof text, "I2C write error(addr: 0x%08x, subaddr: 0x%08x, %d bytes)", address, subAddress,
                  static_cast<int>(length));
    throw EI2CAccessFailed(text);
  }
}

int CZoUsb::i2c_do_geterr() {
  if ((m_firmwareVersion & 0x3FFF) < 36) {
    ZO_USB_LOG("%s: This operation requires a firmware update!\n", "zo::CZoUsb::i2c_do_geterr");
    return 0;
  }
  uint8_t status = 0;
  if (Fx2GetI2CError(m_device.get(), status) != 0) throw EI2CAccessFailed("Failed to get I2C error");
  return status;
}

int CZoUsb::i2c_geterr() {
  Guard g(*m_lock);
  requireOpen();
  return i2c_do_geterr();
}

namespace {

void checkSubAddress8(const char* verb, int subAddress, uint32_t length) {
  long last = static_cast<long>(subAddress) + static_cast<long>(length) - 1;
  if (subAddress > 0xFF || last > 0xFF) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "I2C sub-address is out of bounds. Attempt to %s from 0x%.4x to 0x%.4x, while in 8 bit "
                  "sub-address mode the largest possible sub-address is 0x00FF)",
                  verb, subAddress, static_cast<int>(last));
    throw EI2CSubAddressOutOfBounds(text);
  }
}

[[noreturn]] void raiseTransfer(const char* verb, int status, int address, int subAddress, int width, uint32_t length,
                                const char* suffix) {
  char text[200];
  std::snprintf(text, sizeof text,
                "I2C %s error(status: %d, addr: 0x%08x, sub-addr: 0x%08x, sub-addr width: %d, %d bytes)%s", verb, status,
                address, subAddress, width, static_cast<int>(length), suffix);
  throw EI2CAccessFailed(text);
}

}  // namespace

int CZoUsb::i2c_read_subaddr(int address, int subAddress, int width, uint8_t* buffer, uint32_t length) {
  Guard g(*m_lock);
  requireOpen();
  CUsbDrvDevice* dev = m_device.get();
  i2c_do_geterr();
  int r = 0;
  if (address == 0xA2 || address == 0xA3) {
    if (width != 16)
      throw EI2CSubAddressOutOfBounds(
          "I2C sub-address is out of bounds. Attempt to read from a 16 bit I2C device width an 8 bit sub-address");
    r = Fx2EepromRead(dev, static_cast<uint32_t>(subAddress), buffer, length);
  } else if (width == 0) {
    r = Fx2I2CRead(dev, address, -1, buffer, length);
  } else if (width == 8) {
    checkSubAddress8("read", subAddress, length);
    uint8_t sub = static_cast<uint8_t>(subAddress);
    if (Fx2I2CWrite(dev, address, -1, &sub, 1) != 0)
      raiseTransfer("read", i2c_do_geterr(), address, subAddress, width, length, "(failed to set sub-address)");
    r = Fx2I2CRead(dev, address, -1, buffer, length);
  } else if (width == 16) {
    // One byte per request; the sub-address advances with the buffer.
    for (uint32_t i = 0; i < length; ++i)
      r |= Fx2I2CRead(dev, address | kI2c16BitSubAddress, subAddress + static_cast<int>(i), buffer + i, 1);
  }
  int status = i2c_do_geterr();
  if (r != 0) raiseTransfer("read", status, address, subAddress, width, length, "");
  return status;
}

int CZoUsb::i2c_write_subaddr(int address, int subAddress, int width, const uint8_t* buffer, uint32_t length) {
  Guard g(*m_lock);
  requireOpen();
  CUsbDrvDevice* dev = m_device.get();
  i2c_do_geterr();
  int r = 0;
  if (address == 0xA2 || address == 0xA3) {
    if (width != 16)
      throw EI2CSubAddressOutOfBounds(
          "I2C sub-address is out of bounds. Attempt to write to a 16 bit I2C device width an 8 bit sub-address");
    r = Fx2EepromWrite(dev, static_cast<uint32_t>(subAddress), buffer, length, false);
  } else if (width == 0) {
    r = Fx2I2CWrite(dev, address, -1, buffer, length);
  } else if (width == 8) {
    checkSubAddress8("write", subAddress, length);
    r = Fx2I2CWrite(dev, address, subAddress, buffer, length);
  } else if (width == 16) {
    r = Fx2I2CWrite(dev, address | kI2c16BitSubAddress, subAddress, buffer, length);
  }
  int status = i2c_do_geterr();
  if (r != 0) raiseTransfer("write", status, address, subAddress, width, length, "");
  return status;
}

}  // namespace zo
