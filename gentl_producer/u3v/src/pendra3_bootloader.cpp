// Firmware download into cameras in bootloader mode.
#include "pendra3_bootloader.h"

#include <cstring>

#include "libusbk_adapter.h"
#include "pendra3_firmware.h"
#include "u3v_device_libusbk.h"
#include "u3v_interface.h"

namespace {

constexpr uint32_t kChunk = 4096;

bool vendorRequest(U3VImpl& device, uint8_t requestType, uint32_t address, uint8_t* data, uint32_t length, uint32_t* transferred) {
  const WINUSB_SETUP_PACKET setup{requestType, 0xA0, static_cast<uint16_t>(address & 0xFFFF), static_cast<uint16_t>(address >> 16),
                                  static_cast<uint16_t>(length)};
  *transferred = 0;
  return device.Usb_.ControlTransfer(device.handle_, setup, data, length, transferred, nullptr) && *transferred == length;
}

}  // namespace

bool UpdateDevice(U3VImpl& device, const std::vector<uint8_t>& image, zo::LogMsgWriter& log) {
  const char* fn = "UpdateDevice";
  libusbKAdapter* usbk = libusbKAdapter::Instance();
  std::vector<pendra3::BootSection> sections;
  uint32_t entry = 0;
  if (!pendra3::WalkBootImage(image, sections, &entry)) {
    log.writeError("%s(%d): The boot programmer image is not a valid boot image; device '%s' is not updated.\n", fn, 1,
                   device.deviceInfo_.DeviceID);
    return false;
  }
  if (device.handle_ == U3VImpl::kNone && !device.Usb_.Init(&device.handle_, &device.deviceInfo_)) {
    device.handle_ = U3VImpl::kNone;
    LogLibusbKCallFailure(log, fn, "U3VImpl.Usb_.Init", "( &U3VImpl.handle_, &U3VImpl.deviceInfo_ )", usbk->LastError());
    return false;
  }
  bool ok = true;
  uint32_t transferred = 0;
  int chunkNumber = 0;
  std::vector<uint8_t> readBack(kChunk);
  for (const pendra3::BootSection& section : sections) {
    for (size_t done = 0; ok && done < section.length; done += kChunk, ++chunkNumber) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kChunk, section.length - done));
      const uint32_t address = section.address + static_cast<uint32_t>(done);
      uint8_t* data = const_cast<uint8_t*>(image.data() + section.offset + done);
      if (!vendorRequest(device, 0x42, address, data, n, &transferred) ||
          !vendorRequest(device, 0xC2, address, readBack.data(), n, &transferred)) {
        log.writeError("%s(%d): Control Transfer failed for device '%s'(length transferred: %u).\n", fn, 2,
                       device.deviceInfo_.DeviceID, transferred);
        ok = false;
      } else if (std::memcmp(readBack.data(), data, n) != 0) {
        log.writeError("%s(%d): Data access over control endpoint failed at address 0x%08x (Data segment %d) for device '%s'(length transferred: %u).\n",
                       fn, 3, address, chunkNumber, device.deviceInfo_.DeviceID, transferred);
        ok = false;
      }
    }
    if (!ok) break;
  }
  if (ok && !vendorRequest(device, 0x42, entry, nullptr, 0, &transferred)) {
    log.writeError("%s(%d): Control Transfer failed while writing last address for device '%s'(length transferred: %u).\n", fn, 4,
                   device.deviceInfo_.DeviceID, transferred);
    ok = false;
  }
  if (!device.Usb_.Free(device.handle_))
    LogLibusbKCallFailure(log, fn, "U3VImpl.Usb_.Free", "( U3VImpl.handle_ )", usbk->LastError());
  device.handle_ = U3VImpl::kNone;
  return ok;
}

bool Pendra3BootloaderUpdateHandler::Run(const std::string& topologyRoot, const HostControllerInfo& controller,
                                         bool productionUnlocked) {
  bool result = UpdateAllDevices(topologyRoot, controller, pendra3::kVendorA, pendra3::kBootloaderProduct, "usbcamdrv3 bootloader");
  if (productionUnlocked) result = UpdateAllDevices(topologyRoot, controller, 0x04B4, 0x00F3, "Cypress WestBridge") && result;
  return result;
}

bool Pendra3BootloaderUpdateHandler::UpdateAllDevices(const std::string& topologyRoot, const HostControllerInfo& controller,
                                                      uint32_t vendorId, uint32_t productId, const char* name) {
  std::vector<U3VDeviceInfo> found;
  ScanControllerDevices(topologyRoot, controller, static_cast<int>(vendorId), static_cast<int>(productId), StringReader(), found);
  if (found.empty()) return false;
  m_log.writeImportantInformation("%s(%d): %d %s device%s(vendor ID: 0x%08x, product ID: 0x%08x) found.\n",
                                  "Pendra3BootloaderUpdateHandler::UpdateAllDevices", 1, static_cast<int>(found.size()), name,
                                  found.size() > 1 ? "s" : "", vendorId, productId);
  return DoUpdateAllDevices(found, vendorId, productId, name);
}

bool Pendra3BootloaderUpdateHandler::DoUpdateAllDevices(const std::vector<U3VDeviceInfo>& found, uint32_t vendorId,
                                                        uint32_t productId, const char* name) {
  const char* fn = "Pendra3BootloaderUpdateHandler::DoUpdateAllDevices";
  std::vector<KLST_DEVINFO> records;
  libusbKDeviceEnumerator::Instance()->FindDevices(records, static_cast<int>(vendorId), static_cast<int>(productId));
  if (records.size() != found.size()) {
    m_log.writeWarning("%s(%d): %d %s device%s been detected, but %d device%s been reported via our U3V interface driver.\n", fn, 1,
                       static_cast<int>(found.size()), name, found.size() == 1 ? " has" : "s have", static_cast<int>(records.size()),
                       records.size() == 1 ? " has" : "s have");
  }
  std::string why;
  if (!records.empty() && m_image.empty() &&
      !pendra3::LoadImage(pendra3::kBootProgrammerVersion, pendra3::kBootProgrammerSize, m_image, why)) {
    m_log.writeError("%s(%d): No firmware image to download: %s.\n", fn, 2, why.c_str());
    return false;
  }
  libusbKAdapter* usbk = libusbKAdapter::Instance();
  size_t served = 0;
  for (const KLST_DEVINFO& record : records) {
    m_log.writeImportantInformation("%s(%d): Trying to update %s device '%s' with a valid firmware image into RAM now.\n", fn, 3, name,
                                    record.DeviceID);
    U3VImpl device;
    device.deviceInfo_ = record;
    if (!usbk->pLibK_LoadDriverAPI_(&device.Usb_, device.deviceInfo_.DriverID)) {
      LogLibusbKCallFailure(m_log, fn, "libusbKAdapter::Instance()->pLibK_LoadDriverAPI_", "( &U3VImpl.Usb_, U3VImpl.deviceInfo_.DriverID )",
                            usbk->LastError());
      continue;
    }
    if (!UpdateDevice(device, m_image, m_log)) continue;
    m_log.writeImportantInformation(
        "%s(%d): Successfully uploaded a valid firmware image into the RAM of %s device '%s'. Please use Quillmere to permanently write a firmware image to this device now.\n",
        fn, 4, name, record.DeviceID);
    ++m_updated;
    ++served;
  }
  return records.size() == found.size() && served == records.size();
}
