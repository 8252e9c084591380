// The maker's USB3 cameras: the outdated boot programmer check, the SPI flash behind the vendor
// registers (information, sector erase, windowed read and write), the verified write of a flash
// image, the two update operations and the device reset.
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "interface_module.h"
#include "pendra3_firmware.h"
#include "system_module.h"
#include "u3v_device.h"

namespace {

constexpr uint64_t kFlashInfo = 0xC1140000;
constexpr uint64_t kSectorErase = 0xC0F80000;
constexpr uint64_t kFlashWindow = 0xD0000000;
constexpr uint64_t kDeviceReset = 0x010B0000;
constexpr int kErasePolls = 50;

struct FlashInfo {
  uint32_t type, capacity, sizeLog2, sectorsLog2, sectorLog2, pageLog2, protection, subsectorLog2;
  explicit FlashInfo(uint64_t v)
      : type(v & 0xFF), capacity((v >> 8) & 0xFF), sizeLog2((v >> 16) & 0xFF), sectorsLog2((v >> 24) & 0xFF),
        sectorLog2((v >> 32) & 0xFF), pageLog2((v >> 40) & 0x3F), protection((v >> 48) & 0xFF), subsectorLog2((v >> 56) & 0xFF) {}
};

uint32_t pow2(uint32_t log2) { return log2 < 32 ? 1u << log2 : 0; }

}  // namespace

void DeviceModuleU3V::Pendra3CheckForOutdatedBootProgrammer() {
  m_bootProgrammerOutdated.store(false);
  if (!pendra3::IsPendra3(m_info.vendorId, m_info.productId)) return;
  pendra3::FirmwareVersion version = pendra3::VersionFromManufacturerInfo(m_info.GetStringOr(10, 10, ""));
  if (!pendra3::IsBootProgrammerOutdated(version)) return;
  m_bootProgrammerOutdated.store(true);
  version.Normalise();
  Log().writeWarning(
      "%s: Device '%s' created at '%s' is running with an outdated boot programmer(%s). This version does not support all "
      "features needed to guarantee smooth operation and thus this device should be updated to version '%s'!\n",
      "DeviceModuleU3V::Pendra3CheckForOutdatedBootProgrammer", GetDeviceID().c_str(),
      ParentInterface() ? ParentInterface()->GetInterfaceID().c_str() : "", version.ToString().c_str(), "2.21.829.0");
}

bool DeviceModuleU3V::Pendra3ReadFlashInfo(uint32_t* sectorSize, uint32_t* startSector) {
  const char* fn = "DeviceModuleU3V::Pendra3ReadFlashInfo";
  uint64_t raw = 0;
  if (!ReadRegister(kFlashInfo, &raw, 8)) {
    Log().writeError("%s: Failed to read flash info from device '%s'.\n", fn, GetDeviceID().c_str());
    return false;
  }
  const FlashInfo f(raw);
  Log().writeInformation("%s: Flash info of device '%s':\n", fn, GetDeviceID().c_str());
  Log().writeInformation("%s:   SubSector size log2(bytes):      %u\t(%u bytes)\n", fn, f.subsectorLog2, pow2(f.subsectorLog2));
  Log().writeInformation("%s:   Protection mask:                 0x%02x\n", fn, f.protection);
  Log().writeInformation("%s:   Page size log2(bytes):           %u\t(%u bytes)\n", fn, f.pageLog2, pow2(f.pageLog2));
  Log().writeInformation("%s:   Sector size log2(bytes):         %u\t(%u bytes)\n", fn, f.sectorLog2, pow2(f.sectorLog2));
  Log().writeInformation("%s:   Number of sectors log2(bytes):   %u\t(%u bytes)\n", fn, f.sectorsLog2, pow2(f.sectorsLog2));
  Log().writeInformation("%s:   Flash size log2(bytes):          %u\t(%u bytes)\n", fn, f.sizeLog2, pow2(f.sizeLog2));
  Log().writeInformation("%s:   Memory capacity:                 0x%02x\n", fn, f.capacity);
  Log().writeInformation("%s:   Memory type:                     0x%02x\n", fn, f.type);
  const uint32_t sector = pow2(f.sectorLog2), size = pow2(f.sizeLog2);
  // The boot programmer takes the last MiB: a flash without one, or sizes that do not fit 32 bits, are refused.
  if (sector == 0 || size <= 0x100000 || sector > size) {
    Log().writeError("%s: Device '%s' reports a flash of %u bytes in sectors of %u bytes, which cannot hold a boot programmer.\n", fn,
                     GetDeviceID().c_str(), size, sector);
    return false;
  }
  *sectorSize = sector;
  *startSector = (size - 0x100000) / sector;
  Log().writeInformation("%s:   Start sector of boot programmer: %d\n", fn, static_cast<int>(*startSector));
  return true;
}

bool DeviceModuleU3V::Pendra3EraseSPISector(uint32_t sector) {
  const char* fn = "DeviceModuleU3V::Pendra3EraseSPISector";
  if (!WriteRegister(kSectorErase, sector)) return false;
  bool seenBusy = false, busy = false;
  for (int poll = 0; poll < kErasePolls; ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    uint32_t status = 0;
    if (!ReadRegister(kSectorErase, &status, 4)) {
      Log().writeError("%s: Failed to read from SPI erase register from device '%s'.\n", fn, GetDeviceID().c_str());
      continue;
    }
    busy = (status & 1) != 0;
    if (busy) seenBusy = true;
    else if (seenBusy) return true;
  }
  // An erase still running after the last poll did not finish: the sector is not known to be erased.
  return !busy;
}

bool DeviceModuleU3V::Pendra3FlashTransfer(bool write, uint64_t flashAddress, uint8_t* data, size_t* length) {
  const char* fn = write ? "DeviceModuleU3V::Pendra3SPIWrite" : "DeviceModuleU3V::Pendra3SPIRead";
  const size_t wanted = *length;
  *length = 0;
  uint64_t raw = 0;
  if (!ReadRegister(kFlashInfo, &raw, 8)) {
    Log().writeError("%s: Failed to read flash info from device '%s'.\n", fn, GetDeviceID().c_str());
    return false;
  }
  const size_t page = pow2(FlashInfo(raw).pageLog2);
  const uint64_t window = kFlashWindow | (flashAddress & 0x3FFFFFF);
  try {
    while (*length < wanted) {
      const size_t chunk = std::min(page ? page : wanted, wanted - *length);
      size_t n = chunk;
      if (write) WriteMem(window + *length, data + *length, &n);
      else ReadMem(window + *length, data + *length, &n);
      if (n != chunk) throw zo::ETLIOError("short flash transfer");
      *length += n;
    }
  } catch (const zo::Ezo&) {
    if (write)
      Log().writeError("%s: Failed to write %zu bytes to flash at address 0x%llx of device '%s'.\n", fn, *length,
                       static_cast<unsigned long long>(window), GetDeviceID().c_str());
    else
      Log().writeError("%s: Failed to read %zu bytes from flash at address 0x%llx of device '%s'.\n", fn, *length,
                       static_cast<unsigned long long>(window), GetDeviceID().c_str());
    return false;
  }
  return true;
}

bool DeviceModuleU3V::Pendra3SPIRead(uint64_t flashAddress, void* data, size_t* length) {
  return Pendra3FlashTransfer(false, flashAddress, static_cast<uint8_t*>(data), length);
}

bool DeviceModuleU3V::Pendra3SPIWrite(uint64_t flashAddress, const void* data, size_t* length) {
  return Pendra3FlashTransfer(true, flashAddress, const_cast<uint8_t*>(static_cast<const uint8_t*>(data)), length);
}

bool DeviceModuleU3V::Pendra3WriteFlashFile(const uint8_t* image, size_t size, const std::string& version, const char* what,
                                            uint32_t sectorSize, uint32_t startSector) {
  const char* fn = "DeviceModuleU3V::Pendra3WriteFlashFile";
  if (size < 2 || sectorSize == 0) return false;
  const size_t sectors = (size + sectorSize) / sectorSize;
  for (size_t i = 0; i < sectors; ++i) {
    const uint32_t sector = static_cast<uint32_t>(startSector + i);
    Log().writeInformation("%s: Erasing flash sector %zu of device '%s'.\n", fn, static_cast<size_t>(sector), GetDeviceID().c_str());
    if (!Pendra3EraseSPISector(sector)) {
      Log().writeError("%s: Failed to erase flash sector %u of device '%s'.\n", fn, sector, GetDeviceID().c_str());
      return false;
    }
  }
  Log().writeInformation("%s: Uploading version %s '%s' into device '%s'.\n", fn, what, version.c_str(), GetDeviceID().c_str());
  const uint64_t base = uint64_t{sectorSize} * startSector;
  size_t n = size - 2;
  if (!Pendra3SPIWrite(base + 2, image + 2, &n)) {
    Log().writeError("%s: Failed to upload new %s into device '%s'.\n", fn, what, GetDeviceID().c_str());
    return false;
  }
  Log().writeInformation("%s: Downloading %s just uploaded from device '%s' for verification.\n", fn, what, GetDeviceID().c_str());
  std::vector<uint8_t> readBack(size - 2);
  n = readBack.size();
  if (!Pendra3SPIRead(base + 2, readBack.data(), &n)) {
    Log().writeError("%s: Failed to download %s from device '%s'.\n", fn, what, GetDeviceID().c_str());
    return false;
  }
  for (size_t i = 2; i < size; ++i) {
    if (readBack[i - 2] != image[i]) {
      Log().writeError("%s: Verification failure at byte %zu. Expected: 0x%02x, got 0x%02x. Bailing out!\n", fn, i, image[i],
                       readBack[i - 2]);
      return false;
    }
  }
  // Only these two bytes make the image valid for the device; an image left inactive is a failure.
  n = 2;
  if (!Pendra3SPIWrite(base, image, &n)) {
    Log().writeError("%s: Failed to activate %s '%s' in device '%s'.\n", fn, what, version.c_str(), GetDeviceID().c_str());
    return false;
  }
  return true;
}

void DeviceModuleU3V::ResetDevice() {
  const uint32_t one = 1;
  size_t length = 4;
  WriteMem(kDeviceReset, &one, &length);
}

bool DeviceModuleU3V::Pendra3UpdateBootProgrammer() {
  const char* fn = "DeviceModuleU3V::Pendra3UpdateBootProgrammer";
  if (!m_bootProgrammerOutdated.load()) return true;
  if (!pendra3::IsPendra3(m_info.vendorId, m_info.productId)) return false;
  pendra3::FirmwareVersion current = pendra3::VersionFromManufacturerInfo(m_info.GetStringOr(10, 10, ""));
  pendra3::FirmwareVersion target = pendra3::ParseVersionText(pendra3::kBootProgrammerVersion);
  current.Normalise();
  target.Normalise();
  Log().writeInformation("%s: Trying to update the boot programmer of device '%s' from version '%s' to '%s' now.\n", fn,
                         GetDeviceID().c_str(), current.ToString().c_str(), target.ToString().c_str());
  std::vector<uint8_t> image;
  std::string why;
  if (!pendra3::LoadImage(pendra3::kBootProgrammerVersion, pendra3::kBootProgrammerSize, image, why)) {
    Log().writeError("%s: Cannot update device '%s': %s.\n", fn, GetDeviceID().c_str(), why.c_str());
    return false;
  }
  uint32_t sectorSize = 0, startSector = 0;
  if (!Pendra3ReadFlashInfo(&sectorSize, &startSector) ||
      !Pendra3WriteFlashFile(image.data(), image.size(), target.ToString(), "boot programmer", sectorSize, startSector))
    return false;
  Log().writeInformation("%s: Successfully activated new boot programmer '%s' in device '%s'. Will reset the device now!\n", fn,
                         target.ToString().c_str(), GetDeviceID().c_str());
  m_bootProgrammerOutdated.store(false);
  ResetDevice();
  return true;
}

bool DeviceModuleU3V::Pendra3WriteBootLoaderAndBootProgrammer() {
  const char* fn = "DeviceModuleU3V::Pendra3WriteBootLoaderAndBootProgrammer";
  SystemModule* system = SystemModule::Instance();
  if (!system || !system->ProductionFeatures()) return false;
  if (!pendra3::IsPendra3(m_info.vendorId, m_info.productId)) return false;
  pendra3::FirmwareVersion programmer = pendra3::ParseVersionText(pendra3::kBootProgrammerVersion);
  pendra3::FirmwareVersion loader = pendra3::ParseVersionText(pendra3::kBootLoaderVersion);
  programmer.Normalise();
  loader.Normalise();
  Log().writeInformation("%s: Trying to write the boot programmer '%s' and then the boot loader '%s' to device '%s' now.\n", fn,
                         programmer.ToString().c_str(), loader.ToString().c_str(), GetDeviceID().c_str());
  std::vector<uint8_t> programmerImage, loaderImage;
  std::string why;
  if (!pendra3::LoadImage(pendra3::kBootProgrammerVersion, pendra3::kBootProgrammerSize, programmerImage, why) ||
      !pendra3::LoadImage(pendra3::kBootLoaderVersion, pendra3::kBootLoaderSize, loaderImage, why)) {
    Log().writeError("%s: Cannot update device '%s': %s.\n", fn, GetDeviceID().c_str(), why.c_str());
    return false;
  }
  uint32_t sectorSize = 0, startSector = 0;
  if (!Pendra3ReadFlashInfo(&sectorSize, &startSector) ||
      !Pendra3WriteFlashFile(programmerImage.data(), programmerImage.size(), programmer.ToString(), "boot programmer", sectorSize,
                             startSector))
    return false;
  Log().writeInformation("%s: Successfully written boot programmer '%s' to device '%s'.\n", fn, programmer.ToString().c_str(),
                         GetDeviceID().c_str());
  m_bootProgrammerOutdated.store(false);
  if (!Pendra3WriteFlashFile(loaderImage.data(), loaderImage.size(), loader.ToString(), "boot loader", sectorSize, 0)) return false;
  Log().writeInformation("%s: Successfully written boot loader '%s' to device '%s'. Will reset the device now!\n", fn,
                         loader.ToString().c_str(), GetDeviceID().c_str());
  ResetDevice();
  return true;
}
