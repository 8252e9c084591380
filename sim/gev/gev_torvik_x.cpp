// sim/gev: the X personality's HDR, lookup-table, line, file-access and reset features.
#include "gev_torvik_x.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <utility>

#include "gev_file_access.h"
#include "gev_xml_nodes.h"
#include "support/byte_order.h"

namespace sim::gev {

namespace {
constexpr uint16_t kSuccess = 0x0000, kAccessDenied = 0x8006, kError = 0x8FFF;
enum : uint32_t {
  kHDREnable = 0x00, kHDRMode = 0x04, kHDRIndex = 0x08, kHDRVoltage = 0x0C, kHDRExposure = 0x10,
  kDualEnable = 0x20, kPreset = 0x24, kDualSelector = 0x28, kVoltage1 = 0x2C, kVoltage2 = 0x30, kExposure1 = 0x34,
  kExposure2 = 0x38, kLUTSelector = 0x40, kLUTEnable = 0x44, kLUTIndex = 0x48, kLUTValue = 0x4C,
  kLineSelector = 0x60, kLineMode = 0x64, kLineSource = 0x68, kLineInverter = 0x6C, kUserOutputSelector = 0x70,
  kUserOutputValue = 0x74, kEnd = 0x100,
};
constexpr int64_t kUserMode = 100;
constexpr uint32_t A(uint32_t offset) { return TorvikXExtension::kBase + offset; }

bool Inside(uint32_t address, size_t length, uint32_t begin, size_t size) {
  return address >= begin && address - begin < size && length <= size - (address - begin);
}
}  // namespace

TorvikXExtension::TorvikXExtension() : TorvikXExtension(Config{}) {}

TorvikXExtension::TorvikXExtension(Config config)
    : m_config(config) {
  m_config.lutCount = std::clamp(m_config.lutCount, 1, 4);
  m_config.lutIndexMax = std::clamp<int64_t>(m_config.lutIndexMax, 1, 4095);
  for (const auto& [name, value] : LutEntries()) m_luts[value].assign(LutBytes() / 4, 0);
}

std::vector<std::pair<std::string, int64_t>> TorvikXExtension::LutEntries() const {
  if (m_config.lutCount == 1) return {{"Luminance", 0}};
  std::vector<std::pair<std::string, int64_t>> entries =
      m_config.oldLutNames ? std::vector<std::pair<std::string, int64_t>>{{"GreenRed", 0}, {"Red", 1}, {"GreenBlue", 2}, {"Blue", 3}}
                           : std::vector<std::pair<std::string, int64_t>>{{"Green", 0}, {"Red", 1}, {"Blue", 3}, {"Luminance", 4}};
  entries.resize(static_cast<size_t>(m_config.lutCount));
  return entries;
}

std::string TorvikXExtension::DescriptionNodes() const {
  using namespace xml;
  std::string x;
  const std::vector<std::pair<std::string, int64_t>> fixed = {{"Fixed0", 0}, {"Fixed1", 1}, {"Fixed2", 2}, {"User", kUserMode}};
  if (m_config.hdr == Hdr::kStandard) {
    x += Boolean("HDREnable", A(kHDREnable));
    x += Enumeration("HDRMode", A(kHDRMode), "RW", fixed);
    x += Integer("HDRParameterIndex", A(kHDRIndex), "RW", 0, 3, false, {"HDRVoltage_mV", "HDRExposure_ppm"});
    x += Integer("HDRVoltage_mV", A(kHDRVoltage), "RW", 0, 3300, true);
    x += Integer("HDRExposure_ppm", A(kHDRExposure), "RW", 0, 1000000, true);
  } else if (m_config.hdr == Hdr::kDualKnee) {
    const std::vector<std::pair<std::string, int64_t>> presets = {
        {"zoDualKneePoint0", 0}, {"zoDualKneePoint1", 1}, {"zoDualKneePoint2", 2}, {"zoDualKneePointUser", kUserMode}};
    x += Boolean("zoHDREnable", A(kDualEnable));
    x += Enumeration("zoHDRPreset", A(kPreset), "RW", presets);
    x += Enumeration("zoHDRSelector", A(kDualSelector), "RW", presets);
    x += Integer("zoHDRVoltage1", A(kVoltage1), "RW", 0, 3300);
    x += Integer("zoHDRVoltage2", A(kVoltage2), "RW", 0, 3300);
    x += Integer("zoHDRExposure1", A(kExposure1), "RW", 0, 1000000);
    x += Integer("zoHDRExposure2", A(kExposure2), "RW", 0, 1000000);
  }
  x += Enumeration("LUTSelector", A(kLUTSelector), "RW", LutEntries(), false, {"LUTEnable", "LUTValue", "LUTValueAll"});
  x += Boolean("LUTEnable", A(kLUTEnable), true);
  x += Integer("LUTIndex", A(kLUTIndex), "RW", 0, m_config.lutIndexMax, false, {"LUTValue"});
  x += Integer("LUTValue", A(kLUTValue), "RW", 0, 1023, true);
  x += Register("LUTValueAll", kLutValueAll, static_cast<uint32_t>(LutBytes()));
  if (m_config.lines) {
    x += Enumeration("LineSelector", A(kLineSelector), "RW", {{"Line0", 0}, {"Line1", 1}, {"Line2", 2}, {"Line3", 3}},
                     false, {"LineMode", "LineSource", "LineInverter"});
    x += Enumeration("LineMode", A(kLineMode), "RO", {{"Input", 0}, {"Output", 1}}, true);
    x += Enumeration("LineSource", A(kLineSource), "RW",
                     {{"Off", 0}, {"ExposureActive", 1}, {"UserOutput0", 2}, {"UserOutput1", 3},
                      {"zoExposureAndAcquisitionActive", 4}, {"zoTemperatureOutOfRange", 5}},
                     true);
    if (m_config.lineInverter) x += Boolean("LineInverter", A(kLineInverter), true);
    x += Enumeration("UserOutputSelector", A(kUserOutputSelector), "RW", {{"UserOutput0", 0}, {"UserOutput1", 1}},
                     false, {"UserOutputValue"});
    x += Boolean("UserOutputValue", A(kUserOutputValue), true);
  }
  if (m_config.cameraFileAccess) {
    std::ostringstream camera;
    DeviceExtras::AppendDescription(camera, 1024);
    x += camera.str();
  }
  return x;
}

std::vector<std::pair<std::string, std::string>> TorvikXExtension::CategoryFeatures() const {
  std::vector<std::pair<std::string, std::string>> f;
  auto add = [&](const char* category, std::initializer_list<const char*> names) {
    for (const char* n : names) f.emplace_back(category, n);
  };
  if (m_config.hdr == Hdr::kStandard)
    add("HDRControl", {"HDREnable", "HDRMode", "HDRParameterIndex", "HDRVoltage_mV", "HDRExposure_ppm"});
  if (m_config.hdr == Hdr::kDualKnee)
    add("HDRControl", {"zoHDREnable", "zoHDRPreset", "zoHDRSelector", "zoHDRVoltage1", "zoHDRVoltage2",
                       "zoHDRExposure1", "zoHDRExposure2"});
  add("LUTControl", {"LUTSelector", "LUTEnable", "LUTIndex", "LUTValue", "LUTValueAll"});
  if (m_config.lines) {
    add("DigitalIOControl", {"LineSelector", "LineMode", "LineSource"});
    if (m_config.lineInverter) add("DigitalIOControl", {"LineInverter"});
    add("DigitalIOControl", {"UserOutputSelector", "UserOutputValue"});
  }
  if (m_config.cameraFileAccess)
    for (const auto& [feature, category] : DeviceExtras::FeatureCategories()) f.emplace_back(category, feature);
  return f;
}

bool TorvikXExtension::Claims(uint32_t address, size_t length) const {
  return Inside(address, length, kBase, kEnd) || Inside(address, length, kLutValueAll, LutBytes());
}

bool TorvikXExtension::TakeFault(Fault fault) {
  auto it = m_faults.find(fault);
  if (it == m_faults.end()) return false;
  m_faults.erase(it);
  return true;
}

uint32_t TorvikXExtension::ReadWord(uint32_t offset) const {
  auto plain = [&](uint32_t at) {
    auto it = m_plain.find(at);
    return it == m_plain.end() ? 0u : it->second;
  };
  const uint32_t hdrIndex = plain(kHDRIndex) % 4;
  const int64_t lut = plain(kLUTSelector);
  const uint32_t line = plain(kLineSelector) % 4;
  switch (offset) {
    case kHDRVoltage: return static_cast<uint32_t>(m_voltage[hdrIndex]);
    case kHDRExposure: return static_cast<uint32_t>(m_exposure[hdrIndex]);
    case kLUTEnable: return m_lutEnable.count(lut) && m_lutEnable.at(lut) ? 1 : 0;
    case kLUTValue: {
      auto it = m_luts.find(lut);
      const size_t index = plain(kLUTIndex);
      return it != m_luts.end() && index < it->second.size() ? it->second[index] : 0;
    }
    case kLineMode: return line < 2 ? 0 : 1;
    case kLineSource: return m_lineSource[line];
    case kLineInverter: return m_lineInverter[line];
    case kUserOutputValue: return m_userOutput[plain(kUserOutputSelector) % 2];
    default: return plain(offset);
  }
}

uint16_t TorvikXExtension::Read(uint32_t address, uint8_t* out, size_t length) {
  std::lock_guard<std::mutex> guard(m_lock);
  std::memset(out, 0, length);
  if (Inside(address, length, kLutValueAll, LutBytes())) {
    const auto it = m_luts.find(ReadWord(kLUTSelector));
    if (it == m_luts.end()) return kError;
    for (size_t i = 0; i < length; i += 4) zo::StoreBe32(out + i, it->second[(address - kLutValueAll + i) / 4]);
    return kSuccess;
  }
  for (size_t i = 0; i < length; i += 4) zo::StoreBe32(out + i, ReadWord(static_cast<uint32_t>(address - kBase + i)));
  return kSuccess;
}

uint16_t TorvikXExtension::Write(uint32_t address, const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (Inside(address, length, kLutValueAll, LutBytes())) {
    const auto it = m_luts.find(ReadWord(kLUTSelector));
    if (it == m_luts.end()) return kError;
    for (size_t i = 0; i < length; i += 4) it->second[(address - kLutValueAll + i) / 4] = zo::LoadBe32(data + i);
    // A whole table arrives in several packets; count the one that starts it.
    if (address == kLutValueAll) ++m_lutTableWrites;
    return kSuccess;
  }
  for (size_t i = 0; i < length; i += 4)
    if (const uint16_t status = WriteWord(static_cast<uint32_t>(address - kBase + i), zo::LoadBe32(data + i)))
      return status;
  return kSuccess;
}

uint16_t TorvikXExtension::WriteWord(uint32_t offset, uint32_t value) {
  const uint32_t hdrIndex = ReadWord(kHDRIndex) % 4;
  const uint32_t line = ReadWord(kLineSelector) % 4;
  switch (offset) {
    case kHDRVoltage: m_voltage[hdrIndex] = value; return kSuccess;
    case kHDRExposure: m_exposure[hdrIndex] = value; return kSuccess;
    case kLUTSelector:
      if (!m_luts.count(value)) return kError;
      break;
    case kLUTEnable: m_lutEnable[ReadWord(kLUTSelector)] = value != 0; ++m_lutEnableWrites; return kSuccess;
    case kLUTValue: {
      auto& table = m_luts[ReadWord(kLUTSelector)];
      const size_t index = ReadWord(kLUTIndex);
      if (index < table.size()) table[index] = value;
      return kSuccess;
    }
    case kLineMode: return kAccessDenied;
    case kLineSource: if (line < 2) return kAccessDenied; m_lineSource[line] = value; return kSuccess;
    case kLineInverter: m_lineInverter[line] = value; return kSuccess;
    case kUserOutputValue: m_userOutput[ReadWord(kUserOutputSelector) % 2] = value; return kSuccess;
    default:
      break;
  }
  m_plain[offset] = value;
  return kSuccess;
}

// The camera's own file access and reset: refused when a fault asks for it.
uint16_t TorvikXExtension::Filter(uint32_t address, const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (address == kLutValueAll && TakeFault(Fault::kLutTable)) {
    ++m_refused;
    return kError;
  }
  if (length != 4) return kSuccess;
  const uint32_t value = zo::LoadBe32(data);
  if (address == DeviceExtras::kFileOperationSelector) m_fileOperation = value;
  bool refuse = false;
  if (address == DeviceExtras::kFileOperationExecute && value == 1) {
    if (m_fileOperation == DeviceExtras::kOpen) refuse = TakeFault(Fault::kFileOpen);
    if (m_fileOperation == DeviceExtras::kWrite) refuse = TakeFault(Fault::kFileWrite);
  }
  if (address == DeviceExtras::kDeviceReset && value == 1) refuse = TakeFault(Fault::kReset);
  if (refuse) ++m_refused;
  return refuse ? kError : kSuccess;
}

void TorvikXExtension::Inject(Fault fault) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_faults.insert(fault);
}

TorvikXExtension::HdrState TorvikXExtension::Hdr() const {
  std::lock_guard<std::mutex> guard(m_lock);
  HdrState s;
  s.enable = ReadWord(kHDREnable) != 0;
  s.mode = ReadWord(kHDRMode);
  s.voltage_mV = m_voltage;
  s.exposure_ppm = m_exposure;
  s.dualEnable = ReadWord(kDualEnable) != 0;
  s.preset = ReadWord(kPreset);
  s.selector = ReadWord(kDualSelector);
  s.dualVoltage = {ReadWord(kVoltage1), ReadWord(kVoltage2)};
  s.dualExposure = {ReadWord(kExposure1), ReadWord(kExposure2)};
  return s;
}

std::vector<uint32_t> TorvikXExtension::LutTable(int64_t selectorValue) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_luts.find(selectorValue);
  return it == m_luts.end() ? std::vector<uint32_t>{} : it->second;
}

bool TorvikXExtension::LutEnabled(int64_t selectorValue) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_lutEnable.find(selectorValue);
  return it != m_lutEnable.end() && it->second;
}

uint32_t TorvikXExtension::LutTableWrites() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lutTableWrites;
}
uint32_t TorvikXExtension::LutEnableWrites() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lutEnableWrites;
}
int64_t TorvikXExtension::LineSource(int line) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lineSource[static_cast<size_t>(line) % 4];
}
uint32_t TorvikXExtension::RefusedWrites() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_refused;
}

}  // namespace sim::gev
