// sim/gev: the S personality's flash, URL registers, manufacturer mode and connector lines.
#include "gev_torvik_s.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "gev_xml_nodes.h"
#include "support/byte_order.h"

namespace sim::gev {

namespace {
// Emulates in memory a device whose flash and URL texts can be rewritten only in manufacturer
// mode, while reading needs no mode. Read and Write sort an address into flash, URL area or 4-byte
// register, and Write passes the registers on to WriteControl. An update enters the mode, erases a
// page, writes it and then saves, and an FPGA save also leaves the mode and schedules a restart.
// Injected faults each make one matching step fail. The public methods that touch changing state
// take m_lock; TakeFault and WriteControl expect it to be held.
constexpr uint16_t kSuccess = 0x0000, kInvalidAddress = 0x8003, kAccessDenied = 0x8006, kError = 0x8FFF;
constexpr uint32_t kFirmwareText = TorvikSExtension::kFeatureBase + 0x00;  // 32 bytes
constexpr uint32_t kPixelClock = TorvikSExtension::kFeatureBase + 0x20;
constexpr uint32_t kLineSelector = TorvikSExtension::kFeatureBase + 0x24;
constexpr uint32_t kLineSource = TorvikSExtension::kFeatureBase + 0x28;
// Exclusive end of the feature registers. It must move when one is added, or Claims would not
// cover the new register.
constexpr uint32_t kFeatureEnd = TorvikSExtension::kFeatureBase + 0x2C;
// Read and Write copy by offset from here, so m_urls must span all 0x400 bytes up to kUrlEnd.
constexpr uint32_t kUrlBegin = TorvikSExtension::kUrlBase + 0x200;
constexpr uint32_t kUrlEnd = TorvikSExtension::kUrlBase + 0x600;
constexpr int64_t kSourceOff = 0, kSourceExposureActive = 5;

// Compares the length with the room left, because address + length could wrap. Eight bytes at
// kLineSource fail, as only four remain before kFeatureEnd.
bool Inside(uint32_t address, size_t length, uint32_t begin, uint32_t end) {
  return address >= begin && address < end && length <= end - address;
}
}  // namespace

TorvikSExtension::TorvikSExtension() : TorvikSExtension(Config{}) {}

// The flash starts erased, with all bytes 0xFF, so it can be written without a prior erase.
TorvikSExtension::TorvikSExtension(Config config)
    : m_config(std::move(config)),
      m_flash(kFlashEnd - kFlashBegin, 0xFF),
      m_urls(2 * kUrlLength, 0),
      m_savedUrls(2 * kUrlLength, 0) {}

std::string TorvikSExtension::DescriptionNodes() const {
  std::string x = xml::StringReg("DeviceFirmwareVersion", kFirmwareText, 32, "RO");
  if (m_config.pixelClock) x += xml::Integer("AcquisitionPixelClock", kPixelClock, "RO", 0, 0x7FFFFFFF);
  if (m_config.lines) {
    // The entries count from 0, so Line1 is 0; the value serves as index into m_lineSource.
    x += xml::Enumeration("LineSelector", kLineSelector, "RW", {{"Line1", 0}, {"Line2", 1}, {"Line3", 2}}, false,
                          {"LineSource"});
    x += xml::Enumeration("LineSource", kLineSource, "RW",
                          {{"Off", kSourceOff}, {"ExposureActive", kSourceExposureActive}}, true);
  }
  return x;
}

// Follows the same config switches as DescriptionNodes, so each name listed has its node.
// FileSelector is not among them, which leaves file access to the camera's own description.
std::vector<std::pair<std::string, std::string>> TorvikSExtension::CategoryFeatures() const {
  std::vector<std::pair<std::string, std::string>> features = {{"DeviceControl", "DeviceFirmwareVersion"}};
  if (m_config.pixelClock) features.emplace_back("AcquisitionControl", "AcquisitionPixelClock");
  if (m_config.lines) {
    features.emplace_back("DigitalIOControl", "LineSelector");
    features.emplace_back("DigitalIOControl", "LineSource");
  }
  return features;
}

// A range must hold the whole access. The control registers match on address alone, and Read and
// Write then refuse a length other than 4.
bool TorvikSExtension::Claims(uint32_t address, size_t length) const {
  return Inside(address, length, kFlashBegin, kFlashEnd) || Inside(address, length, kUrlBegin, kUrlEnd) ||
         Inside(address, length, kFeatureBase, kFeatureEnd) || address == kManufacturerMode ||
         address == kFlashErase || address == kSaveDescription || address == kSaveFpga;
}

// A fault works once: finding it removes it. Fault and page must both match.
bool TorvikSExtension::TakeFault(Fault fault, uint32_t pageIndex) {
  auto it = m_faults.find({fault, pageIndex});
  if (it == m_faults.end()) return false;
  m_faults.erase(it);
  return true;
}

uint16_t TorvikSExtension::Read(uint32_t address, uint8_t* out, size_t length) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Cleared first, so a failed read leaves zeros and not old bytes.
  std::memset(out, 0, length);
  if (Inside(address, length, kFlashBegin, kFlashEnd)) {
    if (TakeFault(Fault::kFlashRead)) return kError;
    std::memcpy(out, m_flash.data() + (address - kFlashBegin), length);
    // Reports success with one changed byte in the middle, 0xFF becoming 0xA5, while the flash
    // itself stays intact. An empty read does not use up the fault.
    if (length > 0 && TakeFault(Fault::kFlashReadCorrupt)) out[length / 2] ^= 0x5A;
    return kSuccess;
  }
  if (Inside(address, length, kUrlBegin, kUrlEnd)) {
    std::memcpy(out, m_urls.data() + (address - kUrlBegin), length);
    return kSuccess;
  }
  if (Inside(address, length, kFirmwareText, kFirmwareText + 32)) {
    std::string text = m_config.firmwareVersion;
    // Pads or cuts to 32 bytes, so the copy below stays inside the text; a full 32 characters
    // leave no terminator.
    text.resize(32, '\0');
    std::memcpy(out, text.data() + (address - kFirmwareText), length);
    return kSuccess;
  }
  if (length != 4) return kInvalidAddress;
  uint32_t value = 0;
  switch (address) {
    case kManufacturerMode: value = m_manufacturerMode ? 1 : 0; break;
    case kPixelClock: value = m_config.pixelClock_kHz; break;
    case kLineSelector: value = m_lineSelector; break;
    case kLineSource: value = m_lineSource[m_lineSelector % 3]; break;
    // Claimed registers without a readable value, such as the erase and save ones, read as 0 with
    // success.
    default: break;
  }
  zo::StoreBe32(out, value);
  return kSuccess;
}

uint16_t TorvikSExtension::Write(uint32_t address, const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (Inside(address, length, kFlashBegin, kFlashEnd)) {
    // Tested before the fault, so a write refused for lack of the mode does not use the fault up.
    if (!m_manufacturerMode) return kAccessDenied;
    if (TakeFault(Fault::kFlashWrite)) return kError;
    // NOR flash: a write only clears bits, so unerased bytes do not take the new data.
    uint8_t* flash = m_flash.data() + (address - kFlashBegin);
    // An erased byte takes any value, but 0xF0 written over 0x3C leaves 0x30.
    for (size_t i = 0; i < length; ++i) flash[i] &= data[i];
    return kSuccess;
  }
  if (Inside(address, length, kUrlBegin, kUrlEnd)) {
    if (!m_manufacturerMode) return kAccessDenied;
    if (TakeFault(Fault::kUrlWrite)) return kError;
    // Changes the working copy only; the saved one follows with kSaveDescription.
    std::memcpy(m_urls.data() + (address - kUrlBegin), data, length);
    return kSuccess;
  }
  if (length != 4) return kInvalidAddress;
  return WriteControl(address, zo::LoadBe32(data));
}

uint16_t TorvikSExtension::WriteControl(uint32_t address, uint32_t value) {
  switch (address) {
    case kManufacturerMode:
      // Here the fault is taken before the value is checked, so a wrong code uses it up as well.
      if (TakeFault(value ? Fault::kEnterManufacturerMode : Fault::kLeaveManufacturerMode)) return kError;
      if (value != 0 && value != kManufacturerAccessCode) return kAccessDenied;
      m_manufacturerMode = value != 0;
      return kSuccess;
    case kFlashErase: {
      if (!m_manufacturerMode) return kAccessDenied;
      // Accepts only the exact start of a page; the lower bound also keeps the subtraction from
      // wrapping.
      if (value < kFlashBegin || value >= kFlashEnd || (value - kFlashBegin) % kPageSize) return kError;
      // Page numbers restart at 0 at kFpgaBegin, so a fault for page 0 hits the first page of
      // whichever area is erased first.
      const uint32_t page = (value < kFpgaBegin ? value - kFlashBegin : value - kFpgaBegin) / kPageSize;
      if (TakeFault(Fault::kErasePage, page)) return kError;
      std::fill_n(m_flash.begin() + (value - kFlashBegin), kPageSize, uint8_t{0xFF});
      m_erased.push_back(value);
      return kSuccess;
    }
    case kSaveDescription:
      if (!m_manufacturerMode || value != 1) return kAccessDenied;
      if (TakeFault(Fault::kSave)) return kError;
      m_savedUrls = m_urls;
      ++m_descriptionSaves;
      return kSuccess;
    case kSaveFpga:
      if (!m_manufacturerMode || value != kFpgaSaveWord) return kAccessDenied;
      if (TakeFault(Fault::kSave)) return kError;
      ++m_fpgaSaves;
      m_manufacturerMode = false;  // the camera restarts with the new image
      // Kept until TakeRestart collects it.
      m_restart = kRestartMs;
      return kSuccess;
    case kLineSelector:
      if (value > 2) return kError;
      m_lineSelector = value;
      return kSuccess;
    case kLineSource:
      if (value != kSourceOff && value != kSourceExposureActive) return kError;
      m_lineSource[m_lineSelector % 3] = value;
      return kSuccess;
    default:
      return kAccessDenied;  // read-only features
  }
}

Extension::Restart TorvikSExtension::TakeRestart() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Hands the pending restart out once; the next call gets 0.
  return {0, std::exchange(m_restart, 0u)};
}

void TorvikSExtension::Inject(Fault fault, uint32_t pageIndex) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_faults.insert({fault, pageIndex});
}

bool TorvikSExtension::InManufacturerMode() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_manufacturerMode;
}

// Returns a copy, or nothing when the range is not wholly inside the flash.
std::vector<uint8_t> TorvikSExtension::Flash(uint32_t address, size_t length) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!Inside(address, length, kFlashBegin, kFlashEnd)) return {};
  const auto begin = m_flash.begin() + (address - kFlashBegin);
  return std::vector<uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(length));
}

std::string TorvikSExtension::Url(int index, bool saved) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const std::vector<uint8_t>& urls = saved ? m_savedUrls : m_urls;
  // Any index other than 0 means the second text. The length limit below stops a text without
  // terminator from running past its own area.
  const char* text = reinterpret_cast<const char*>(urls.data() + (index ? kUrlLength : 0));
  return std::string(text, strnlen(text, kUrlLength));
}

std::vector<uint32_t> TorvikSExtension::ErasedPages() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_erased;
}

uint32_t TorvikSExtension::DescriptionSaves() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_descriptionSaves;
}

uint32_t TorvikSExtension::FpgaSaves() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_fpgaSaves;
}

void TorvikSExtension::SetFirmwareVersion(const std::string& text) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_config.firmwareVersion = text;
}

}  // namespace sim::gev
