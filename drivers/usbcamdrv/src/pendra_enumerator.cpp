// Enumeration of the USB2 cameras and their device entries.
#include "pendra_enumerator.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "device_pendra.h"
#include "eeprom_user_data.h"
#include "fx2_eeprom.h"
#include "fx2_requests.h"
#include "pendra_model_table.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char holds for bytes above 0x7F. examineRunning lowers each device path before
// registering it, so spellings that differ only in case give one key.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// Both callbacks are stored before init() runs, so a notification that comes in once the device
// layer is up finds them set.
CZoUsbEnumDevice::CZoUsbEnumDevice(LogMsgWriter* log, FoundCallback found, ChangeCallback change)
    : CZoUsb(log, nullptr, std::string(), 500), m_found(std::move(found)), m_change(std::move(change)) {
  init();
}

CZoUsbEnumDevice::~CZoUsbEnumDevice() { stopPnpThread(); }  // its handlers use the callbacks

// The callback's result is handed back as it is; for PendraEnumerator that is the number of
// cameras found. Without a callback the change counts as handled with 0.
int CZoUsbEnumDevice::OnDeviceArrival(const std::string& path) { return m_change ? m_change(1, path) : 0; }
int CZoUsbEnumDevice::OnInterfaceRemoval(const std::string& path) { return m_change ? m_change(0, path) : 0; }

// Walks the device indices through the one shared m_device, so only one camera is open at a time,
// and the lock is held for the whole walk. The found callback therefore also runs under this lock.
void CZoUsbEnumDevice::EnumDevices(std::set<std::string>& result) {
  std::lock_guard<std::recursive_mutex> g(*m_lock);
  result.clear();
  static std::once_flag problemLogged;  // once per process: every enumeration would repeat it
  std::call_once(problemLogged, [this] {
    const std::string problem = platform::usb2drv::BackendProblem();
    if (!problem.empty() && m_log)
      m_log->writeError("%s: No USB2 camera can be found: %s.\n", "zo::CZoUsbEnumDevice::EnumDevices", problem.c_str());
  });
  int n = m_device->getDeviceCount();
  for (int i = 0; i < n; ++i) {
    examine(i, result);
    // examine leaves the device open on several of its early returns, while examineRunning closes
    // it itself before it reports a camera. The next index needs a closed device in either case.
    if (m_device->isOpen()) m_device->close();
  }
}

// Sorts one device into three cases: a controller that needs RAM firmware, a running camera, or a
// foreign device that is passed over silently. A device that cannot be opened is logged and does
// not stop the walk.
void CZoUsbEnumDevice::examine(int index, std::set<std::string>& result) {
  int32_t r = m_device->open(index, 0);
  if (r != 0 || !m_device->isOpen()) {
    if (m_log)
      m_log->writeError("%s: Failed to open device(USB result: %d): %s.\n", "zo::CZoUsbEnumDevice::EnumDevices", r,
                        platform::usb2drv::OpenErrorText(m_device->lastError(), m_device->getDevicePath()).c_str());
    return;
  }
  const uint16_t vid = m_device->idVendor, pid = m_device->idProduct;
  // RAM firmware only for the maker's boot record and the bare controller's own IDs.
  const bool bootRecord = pid == kPidBootRecord && vid == kMakerVendorId && (m_device->bcdDevice & 0xFF) != 0xF0;
  const bool bare = pid == kPidUnprogrammed && vid == kFx2FactoryVendorId;
  if (bootRecord || bare) {
    auto it = Fx2FirmwareTable().find(kRamFirmwareVersion);
    if (it != Fx2FirmwareTable().end()) {
      HexImageReader image(it->second.data(), it->second.size());
      Fx2LoadRam(m_device.get(), image, false);
    } else if (m_log) {
      // The camera stays without firmware: say which product file it lacks.
      for (const std::string& problem : Fx2FirmwareTableProblems())
        m_log->writeError("%s: %s\n", "zo::CZoUsbEnumDevice::EnumDevices", problem.c_str());
    }
    // A controller handled here is not put into the result, so it does not count as a present
    // camera in this pass.
    return;
  }
  if (pid == kPidRunning && vid == kMakerVendorId) examineRunning(index, result);
}

void CZoUsbEnumDevice::examineRunning(int index, std::set<std::string>& result) {
  uint16_t firmware = 0;
  // A camera that does not answer this request is left out of the result, and EnumUSBDevices then
  // marks an existing entry of it Absent.
  if (Fx2GetFirmwareVersion(m_device.get(), firmware) != 0) return;
  if ((m_device->bcdDevice & 0xFF) == 0xF0) return;
  const std::string serial = m_device->serial;
  // The serial is the key of the found set, the index map and the device entries, so a camera
  // without one cannot be listed.
  if (serial.empty()) return;
  // Inserted before the EEPROM is read: a failed read below is logged at most and does not make
  // the camera look absent.
  result.insert(serial);
  SetSerialIndex(serial, index);
  if (m_device->getDevicePath()[0]) SetPathSerial(lower(m_device->getDevicePath()), serial);
  // The result of the read is not checked. If the read leaves the preset alone, 0xFE (254) is
  // above 250 and becomes 0, just as a stored 251 does, while 250 is kept.
  uint8_t id = 0xFE;
  Fx2EepromAreaAccess(m_device.get(), eaDeviceID, &id, 1, false);
  if (id > 250) id = 0;
  uint8_t userData[513] = {};
  if (int e = Fx2ReadUserData(m_device.get(), userData); e != 0 && m_log)
    m_log->writeError("%s(%d): Error during EEPROM access: %d\n", "zo::CZoUsbEnumDevice::EnumDevices", __LINE__, e);
  uint8_t boot[8] = {};
  int e = Fx2EepromAreaAccess(m_device.get(), eaBootDescriptor, boot, 8, false);
  if (e != 0 && m_log)
    m_log->writeError("%s(%d): Error during EEPROM access: %d\n", "zo::CZoUsbEnumDevice::EnumDevices", __LINE__, e);
  const uint16_t vid = m_device->idVendor, pid = m_device->idProduct, type = m_device->bcdDevice;
  // What the callback needs is in local copies by now, so the entry is created or refreshed while
  // the device is closed.
  m_device->close();
  if (m_found) m_found(serial, vid, pid, type, "Unknown", firmware, id, userData, sizeof userData, boot, sizeof boot);
}

// ---- enumerator

PendraEnumerator::PendraEnumerator(HOBJ deviceList, LogMsgWriter* log) : DeviceEnumerator(deviceList, log) {
  // A change notified while make_unique is still running finds m_ready false and returns 0, so no
  // enumeration starts through an m_device that is not assigned yet.
  m_device = std::make_unique<CZoUsbEnumDevice>(
      log,
      [this](const std::string& serial, uint16_t vid, uint16_t pid, uint16_t type, const std::string& version,
             uint16_t fw, uint8_t id, const uint8_t* ud, size_t udLen, const uint8_t* boot, size_t bootLen) {
        DeviceFound(serial, vid, pid, type, version, fw, id, ud, udLen, boot, bootLen);
      },
      [this](int arrived, const std::string& path) { return OnDeviceListChange(arrived, path); });
}

PendraEnumerator::~PendraEnumerator() { m_device.reset(); }

// DeviceFound runs for each camera during EnumDevices, before m_found holds the new set. The
// result counts distinct serials: two cameras reporting the same one count once.
int PendraEnumerator::Enumerate() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_found.clear();
  std::set<std::string> found;
  m_device->EnumDevices(found);
  m_found = found;
  return static_cast<int>(m_found.size());
}

// The static cast relies on DeviceFound, which adds nothing but DevicePendra objects to this
// enumerator.
DevicePendra* PendraEnumerator::FindPendra(const std::string& serial) const {
  return static_cast<DevicePendra*>(FindDevice(serial));
}

void PendraEnumerator::DeviceFound(const std::string& serial, uint16_t, uint16_t, uint16_t productType,
                                   const std::string& deviceVersion, uint16_t firmwareVersion, uint8_t deviceId,
                                   const uint8_t* userData, size_t userDataLength, const uint8_t* boot,
                                   size_t bootLength) {
  try {
    DevicePendra* device = FindPendra(serial);
    HOBJ child = ComponentRef::kNoObject;
    // The list entry and the device object are looked up separately. Neither means a new camera,
    // both mean a known one, and a list entry without an object is logged and left untouched.
    if (zoPropListFindComp(&child, deviceList(), serial.c_str(), 0, 0, 0) != 0) child = ComponentRef::kNoObject;
    if (child == ComponentRef::kNoObject) {
      if (!device) {
        // The mask drops bits 8 to 11, so product type 0x5F3D is looked up as 0x503D.
        std::string model = GetProductName(productType & 0xF0FF);
        std::vector<uint8_t> ud(userData, userData + userDataLength);
        auto entry = std::make_unique<DevicePendra>(deviceList(), model, serial, deviceVersion, firmwareVersion,
                                                    deviceId, boot, bootLength, productType);
        // When the new entry reports its user data as cleared, the bytes read earlier are stale,
        // so the features are built from zeros.
        if (entry->clearedUserData()) std::fill(ud.begin(), ud.end(), 0);
        entry->CreateUserDataFeatures(ud.data(), ud.size());
        entry->RegisterAdditionalFeatures();
        // Holds for low bytes 0xBC to 0xBF with bit 14 set: 0x40BD gets the extra choice, 0x00BD
        // does not.
        if ((productType & 0xFC) == 0xBC && (productType & 0x4000))
          entry->feature("CustomFPGAFileSelector").addTranslationEntry("SlowClock", 3);
        device = static_cast<DevicePendra*>(&AddDevice(std::move(entry)));
      }
    } else if (!device) {
      if (m_log)
        m_log->writeError("%s: ERROR! Device %s neither has been added nor seems it be recognized?!\n",
                          "zo::PendraEnumerator::DeviceFound", serial.c_str());
      return;
    } else {
      device->RefreshUserData(userData, userDataLength);
      device->SetBootupDescriptor(boot, bootLength);
    }
    // Reached by new and known cameras alike, so an entry marked Absent earlier becomes present
    // again when its camera returns.
    device->slotRef(desState).writeI(dsPresent);
    device->slotRef(desDeviceID).writeI(deviceId);
    device->SetFirmwareVersion(firmwareVersion);
    device->slotRef(desHWUpdateResult).writeI(0);
  } catch (const Ezo& e) {
    // The error ends here, so one camera whose entry cannot be built does not keep the remaining
    // ones from being examined.
    if (m_log)
      m_log->writeError("%s: Exception occurred while trying to generate new device entry: %s(%d)\n",
                        "zo::PendraEnumerator::DeviceFound", e.message().c_str(), e.code());
  }
}

// Enumerate takes the same lock again, which works because it is recursive. Holding it here keeps
// m_found unchanged until the entry states have been compared with it.
int PendraEnumerator::EnumUSBDevices() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  int result = 0;
  try {
    result = Enumerate();
  } catch (const Ezo& e) {
    if (m_log)
      m_log->writeError("%s: Exception occurred in USB Driver Enumerator: %s(%d).\n", "zo::PendraEnumerator::EnumUSBDevices",
                        e.message().c_str(), e.code());
    // Returns before the loop below: after a failed enumeration m_found is empty, and comparing
    // with it would mark every camera Absent.
    return 0;
  }
  for (auto& [name, device] : m_devices) {
    // The try sits inside the loop so that one unreadable entry does not leave the states of the
    // others outdated.
    try {
      auto* d = static_cast<DevicePendra*>(device.get());
      std::string serial = d->slotRef(desSerial).readStringValue();
      if (!m_found.count(serial)) d->slotRef(desState).writeI(dsAbsent);
    } catch (const Ezo& e) {
      if (m_log)
        m_log->writeError("%s: ERROR!!! Could not find/modify device state of device(%s(%d))...\n",
                          "zo::PendraEnumerator::EnumUSBDevices", e.message().c_str(), e.code());
    }
  }
  return result;
}

// Neither argument is used: any arrival or removal leads to a full enumeration, and changes before
// SetReady(true) are ignored.
int PendraEnumerator::OnDeviceListChange(int, const std::string&) { return m_ready ? EnumUSBDevices() : 0; }

}  // namespace zo
