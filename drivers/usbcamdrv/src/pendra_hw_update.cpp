// Hardware update commands of a USB2 camera.
#include "pendra_hw_update.h"

#include <cstring>

#include "driver_framework/crc32.h"
#include "driver_framework/device_entry.h"
#include "fx2_eeprom.h"
#include "pendra_model_table.h"
#include "platform/sync.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "zo_usb.h"

namespace zo {

namespace {
constexpr int kInUse = -2102;
}  // namespace

#define ZO_HW_LOG(...) \
  do {                 \
    if (m_log) m_log->writeError(__VA_ARGS__); \
  } while (0)

std::string CPendraHWUpdate::DeviceName() const { return ComponentRef(m_entry).name(); }

static ComponentRef entrySlot(HOBJ entry, int slot) {
  return ComponentRef(ComponentRef(ComponentRef(entry).contentList()).listEntry(unsigned(slot)));
}

int CPendraHWUpdate::ReadEntryInt(int slot) const { return entrySlot(m_entry, slot).readI(); }
void CPendraHWUpdate::WriteEntryInt(int slot, int value) { entrySlot(m_entry, slot).writeI(value); }
void CPendraHWUpdate::WriteEntryText(int slot, const std::string& value) { entrySlot(m_entry, slot).writeS(value); }
void CPendraHWUpdate::SetStatus(int status) { WriteEntryInt(desHWUpdateResult, status); }

HOBJ CPendraHWUpdate::Feature(const std::string& name) const {
  const ComponentRef content(ComponentRef(m_entry).contentList());
  const unsigned size = ComponentRef(m_entry).listSize();
  for (unsigned i = 0; i < size; ++i) {
    HOBJ h = content.listEntry(i);
    if (h != ComponentRef::kNoObject && ComponentRef(h).name() == name) return h;
  }
  throw EComponentNotFound(name, DeviceName());
}

bool CPendraHWUpdate::RunWhileNotInUse(bool logInUse, const std::function<void()>& work) {
  const std::string name = DeviceName() + "_Mutex";
  std::unique_ptr<platform::Mutex> mutex = platform::Mutex::create(false, name.c_str());
  if (!mutex || mutex->existedBefore()) {
    SetStatus(urDevAlreadyInUse);
    m_result = kInUse;
    if (logInUse) ZO_HW_LOG("%s: ERROR!!! Can't perform update while device is in use.\n", "zo::CPendraHWUpdate::PerformUpdate");
    return false;
  }
  mutex->wait(platform::kInfinite);
  struct Release {
    platform::Mutex& m;
    ~Release() { m.release(); }
  } release{*mutex};
  work();
  return true;
}

std::unique_ptr<CZoUsb> CPendraHWUpdate::OpenCamera() {
  auto usb = std::make_unique<CZoUsb>(m_log, nullptr, DeviceName(), platform::kInfinite);
  int r = usb->enable(1);
  if (r < 0) {
    ZO_HW_LOG("%s: ERROR!!! Internal error code returned from CZoUsb::enable( 1 ): %d.\n",
              "zo::CPendraHWUpdate::PerformUpdate", r);
    return nullptr;
  }
  return usb;
}

bool CPendraHWUpdate::CloseCamera(CZoUsb& usb, const char* text) {
  int r = usb.enable(0);
  if (r < 0) {
    ZO_HW_LOG("%s: ERROR!!! Internal error code returned from %s: %d.\n", "zo::CPendraHWUpdate::PerformUpdate", text, r);
    return false;
  }
  return true;
}

void CPendraBootupDescriptorAffectingUpdate::CaptureBootDescriptor(CZoUsb& usb) {
  uint32_t size = 0;
  usb.getBootupDescriptor(nullptr, size);
  m_boot.assign(size, 0);
  usb.getBootupDescriptor(m_boot.data(), size);
}

// Leaves a camera that an exception passed enabled disabled again.
namespace {
struct Disabler {
  CZoUsb* usb;
  ~Disabler() {
    if (!usb || !usb->is_open()) return;
    try {
      usb->enable(0);
    } catch (...) {
      // the device went meanwhile
    }
  }
};
}  // namespace

int CPendraLoadFW::Run(bool verifyOnly) {
  RunWhileNotInUse(true, [&] {
    SetStatus(urUpdateFW);
    bool ok = false;
    if (auto usb = OpenCamera()) {
      Disabler d{usb.get()};
      int version = ComponentRef(Feature("FirmwareVersionToUpload")).readI();
      int r = usb->loadFirmwareHexEep(static_cast<unsigned>(version), verifyOnly);
      if (r < 0) {
        ZO_HW_LOG("%s: ERROR!!! Internal error code returned from CZoUsb::loadFirmwareHexEep: %d.\n",
                  "zo::CPendraLoadFW::PerformUpdate", r);
      } else {
        CaptureBootDescriptor(*usb);
        if (CloseCamera(*usb, "CZoUsb::enable( 0 )")) {
          m_result = 0;
          ok = true;
        }
      }
    }
    SetStatus(verifyOnly ? (ok ? urVerifyFWOK : urVerifyFWError) : (ok ? urUpdateFWOK : urUpdateFWError));
  });
  return m_result;
}

int CPendraSetID::PerformUpdate() {
  if (m_id > 250) {
    SetStatus(7);
    ZO_HW_LOG("%s: ERROR!!! Invalid device ID > 250, result = %d\n", "zo::CPendraSetID::PerformUpdate", m_result);
    return m_result;
  }
  RunWhileNotInUse(true, [&] {
    SetStatus(urSetDevID);
    int status = urSetDevIDError;
    if (auto usb = OpenCamera()) {
      Disabler d{usb.get()};
      int id = m_id < 0 ? ReadEntryInt(desDeviceID) : m_id;
      int r = usb->set_devid(static_cast<uint8_t>(id));
      if (r < 0) {
        ZO_HW_LOG("%s: ERROR!!! Internal error code returned from CZoUsb::set_devid( %d ): %d.\n",
                  "zo::CPendraSetID::PerformUpdate", id, r);
      } else {
        uint8_t back = 0;
        usb->get_devid(back);
        WriteEntryInt(desDeviceID, back);
        if (CloseCamera(*usb, "zoUSBDev.enable( 0 )")) {
          m_result = 0;
          status = urSetDevIDOK;
        }
      }
    }
    SetStatus(status);
  });
  return m_result;
}

int CPendraSetSerialAndType::PerformUpdate() {
  RunWhileNotInUse(true, [&] {
    SetStatus(urUpdateFW);
    bool ok = false;
    int code = GetProductCode(m_model);
    std::unique_ptr<CZoUsb> usb = code < 0 ? nullptr : OpenCamera();
    if (usb) {
      Disabler d{usb.get()};
      uint16_t type = static_cast<uint16_t>(code + (m_chapter9 ? 0x800 : 0));
      bool sameSerial = m_serial == DeviceName();
      int r = sameSerial ? usb->set_product_type(type) : usb->set_serial_and_type(m_serial, type);
      CaptureBootDescriptor(*usb);
      if (r < 0) {
        ZO_HW_LOG("%s: ERROR!!! Internal error code returned from 'zoUSBDev' instance: %d.\n",
                  "zo::CPendraSetSerialAndType::PerformUpdate", r);
      } else if (CloseCamera(*usb, "CZoUsb::enable( 0 )")) {
        m_result = 0;
        ok = true;
        WriteEntryText(desProduct, m_model);
        if (!sameSerial) WriteEntryText(desSerial, m_serial + "_temp");
      }
    }
    SetStatus(ok ? urUpdateFWOK : urUpdateFWError);
  });
  return m_result;
}

int CPendraSetUserData::PerformUpdate() {
  auto usb = OpenCamera();
  if (!usb) return m_result;
  Disabler d{usb.get()};
  int r = usb->set_user_data(m_data, m_length);
  if (r < 0)
    ZO_HW_LOG("%s: ERROR!!! Internal error code returned from CZoUsb::set_user_data: %d.\n",
              "zo::CPendraSetUserData::PerformUpdate", r);
  bool closed = CloseCamera(*usb, "CZoUsb::enable( 0 )");
  if (r >= 0 && closed) m_result = 0;
  SetStatus(m_result == 0 ? urSetUserDataWriteOK : urSetUserDataWriteError);
  return m_result;
}

bool CPendraWriteEEPROM::BuildBlock(const std::string& text, uint8_t block[30]) {
  if (text == "clear") {
    std::memset(block, 0xFF, 30);
    return true;
  }
  std::memset(block, 0, 30);
  block[0] = 0xF0;
  block[1] = 0xCA;
  std::memcpy(block + 6, text.data(), std::min<size_t>(text.size(), 23));
  uint32_t crc = 0;
  if (Crc32().Calculate(block + 6, 24, crc) != 0) return false;
  for (int i = 0; i < 4; ++i) block[2 + i] = static_cast<uint8_t>(crc >> (8 * i));
  return true;
}

int CPendraWriteEEPROM::PerformUpdate() {
  RunWhileNotInUse(false, [&] {
    auto usb = OpenCamera();
    if (!usb) return;
    Disabler d{usb.get()};
    const int room = static_cast<int>(Fx2EepromAreaLength(eaProduction)) - 7;
    if (m_data != "clear" && static_cast<int>(m_data.size()) > room) {
      ZO_HW_LOG("%s: ERROR!!! Too much data: can %d bytes, got %d bytes.\n", "zo::CPendraWriteEEPROM::PerformUpdate",
                room, static_cast<int>(m_data.size()));
      return;
    }
    uint8_t block[30];
    if (!BuildBlock(m_data, block)) {
      ZO_HW_LOG("%s: ERROR!!! Failed to build CRC32 checksum (code %d).\n", "zo::CPendraWriteEEPROM::PerformUpdate", 1);
      return;
    }
    int r = usb->write_eeprom(m_offset, m_size, block, 30);
    if (r < 0)
      ZO_HW_LOG("%s: ERROR!!! Internal error code returned from CZoUsb::write_eeprom: %d.\n",
                "zo::CPendraWriteEEPROM::PerformUpdate", r);
    if (CloseCamera(*usb, "CZoUsb::enable( 0 )") && r >= 0) m_result = 0;
    SetStatus(m_result < 0 ? urSetUserDataWriteError : 0);
  });
  return m_result;
}

}  // namespace zo
