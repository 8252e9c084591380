// sim/gev: file access with the firmware area, reset, firmware hash, defective pixels, user sets and factory registers.
#include "gev_file_access.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "gev_camera.h"

namespace sim::gev {

namespace {

// Emulates the device functions behind four register windows: file access with the firmware flash,
// reset, firmware hash, defective pixels, user sets and factory registers. Write stores the
// incoming bytes first and then runs the effect of each register they cover, so parameters written
// before or together with a command are in place when it runs. Results go back into the same
// registers, where Read finds them. The register path takes no lock itself, while the test view
// methods lock the camera's mutex; the register path's caller therefore has to hold that mutex.
// AfterReboot carries the stored state, such as firmware and user sets, over a restart.
uint32_t Load32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
// The counterpart of Load32: registers lie in the windows in big-endian order, so Read can hand
// the bytes out as they are.
void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Compares by subtraction so that address + length cannot wrap around. With base 0x100 and size
// 0x10, four bytes at 0x10C fit (0xC <= 0xC), five do not (0xC <= 0xB).
bool Inside(uint32_t address, size_t length, uint32_t base, uint32_t size) {
  return address >= base && length <= size && address - base <= size - length;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// Registers the camera refuses to write.
constexpr uint32_t kReadOnly[] = {DeviceExtras::kFileOperationStatus, DeviceExtras::kFileOperationResult,
                                  DeviceExtras::kFileSize, DeviceExtras::kFirmwareSource, DeviceExtras::kHashLength};

}  // namespace

// Reads the camera's configuration for the size of the pixel table, so that configuration must be
// set up before this object. An entry of -1, -1 is empty.
DeviceExtras::DeviceExtras(Camera& camera)
    : m_camera(camera),
      m_window(kWindowSize, 0),
      m_factory(kFactorySize, 0),
      m_flashArea(kFlashSize, 0),
      m_modeArea(kModeSize, 0),
      m_defectivePixels(camera.m_config.defectivePixelCapacity, {-1, -1}) {
  // The firmware file exists from the start, though empty; FirmwareFile relies on this entry being
  // there.
  m_files[kDeviceFirmwareFile] = File{};
  Put(kDefectivePixelEnable, 0);
}

// The whole range must lie in one window; a range that runs from one into the next is not owned.
bool DeviceExtras::Owns(uint32_t address, size_t length) {
  return Inside(address, length, kBase, kWindowSize) || Inside(address, length, kFactoryBase, kFactorySize) ||
         Inside(address, length, kFlashBase, kFlashSize) || Inside(address, length, kModeBase, kModeSize);
}

// Limits only the main window; the factory, flash and mode windows take any write. Write does not
// ask this itself, so the check has to come before it.
bool DeviceExtras::IsWritable(uint32_t address, size_t length) const {
  if (!Inside(address, length, kBase, kWindowSize)) return true;
  // True if the range touches any byte of the register at r. Eight bytes from r - 4 cover it, four
  // bytes from r - 4 end just before it. A block write is thus refused if a single register in it
  // is protected.
  auto covers = [&](uint32_t r) { return address < r + 4 && address + length > r; };
  for (uint32_t r : kReadOnly)
    if (covers(r)) return false;
  // The factory set cannot be overwritten.
  if (covers(kUserSetSave) && (m_refuseUserSetSave || Get(kUserSetSelector) == kDefaultSet)) return false;
  // The selector is widened to 64 bits before the comparison, so a negative m_refuseUserSetLoad
  // matches no set and refuses nothing.
  if (covers(kUserSetLoad) && m_refuseUserSetLoad == int64_t(Get(kUserSetSelector))) return false;
  // The hash code takes 32 bytes, and overlapping any of them refuses the write.
  return !(address < kHashCode + 32 && address + length > kHashCode);
}

// Tests the bases from the highest down, so it depends on kBase, kFactoryBase, kFlashBase and
// kModeBase lying in rising order. The address is not checked here and must already be known to be
// owned.
std::vector<uint8_t>& DeviceExtras::RegisterWindow(uint32_t address, uint32_t& base) {
  if (address >= kModeBase) {
    base = kModeBase;
    return m_modeArea;
  }
  if (address >= kFlashBase) {
    base = kFlashBase;
    return m_flashArea;
  }
  if (address >= kFactoryBase) {
    base = kFactoryBase;
    return m_factory;
  }
  base = kBase;
  return m_window;
}

// The pointer is good only up to the end of its window; the caller answers for the length.
uint8_t* DeviceExtras::Bytes(uint32_t address) {
  uint32_t base = 0;
  std::vector<uint8_t>& window = RegisterWindow(address, base);
  return window.data() + (address - base);
}

// Shares the lookup of the other overload; the result is const again, so const methods cannot
// write through it.
const uint8_t* DeviceExtras::Bytes(uint32_t address) const { return const_cast<DeviceExtras*>(this)->Bytes(address); }

uint32_t DeviceExtras::Get(uint32_t address) const { return Load32(Bytes(address)); }
void DeviceExtras::Put(uint32_t address, uint32_t value) { Store32(Bytes(address), value); }

// A plain copy that triggers nothing. The range must have passed Owns.
void DeviceExtras::Read(uint32_t address, uint8_t* out, size_t length) const {
  std::memcpy(out, Bytes(address), length);
}

// Effects run per whole 4-byte word, in rising address order, after all bytes have been stored.
// One block write can therefore set offset and length and start the operation. Words are counted
// from the start address, so an effect needs a write aligned with its register; a tail shorter
// than four bytes is stored without effect.
void DeviceExtras::Write(uint32_t address, const uint8_t* data, size_t length) {
  std::memcpy(Bytes(address), data, length);
  for (size_t at = 0; at + 4 <= length; at += 4) {
    const uint32_t a = static_cast<uint32_t>(address + at);
    // Takes in the flash and mode windows as well, since they lie above the factory window.
    if (a >= kFactoryBase) {
      OnFactoryWrite(a);
      continue;
    }
    switch (a) {
      case kFileOperationExecute:
        if (Get(a)) RunFileOperation();
        // Back to 0 after the run, so that a client reading the command register sees it finished;
        // writing 0 does nothing.
        Put(a, 0);
        break;
      case kDeviceReset:
        if (Get(a)) {
          ++m_resets;
          m_camera.BeginReboot(m_camera.m_config.rebootDownMs);
        }
        Put(a, 0);
        break;
      case kCalculateHash:
        if (Get(a)) CalculateHash();
        Put(a, 0);
        break;
      case kDefectivePixelSelector:
        SelectDefectivePixel();
        break;
      case kDefectivePixelOffsetX:
      case kDefectivePixelOffsetY: {
        // An index beyond the table changes no entry; the offset register just keeps what was
        // written.
        const uint32_t index = Get(kDefectivePixelSelector);
        if (index < m_defectivePixels.size()) {
          // The cast makes 0xFFFFFFFF a -1, so a host can empty an entry through the same
          // registers.
          auto& entry = m_defectivePixels[index];
          (a == kDefectivePixelOffsetX ? entry.first : entry.second) = static_cast<int32_t>(Get(a));
        }
        break;
      }
      case kDefectivePixelCount:
        // The count is held to the table's capacity: with 100 entries, a written 500 reads back as
        // 100.
        Put(a, std::min<uint32_t>(Get(a), static_cast<uint32_t>(m_defectivePixels.size())));
        break;
      case kUserSetSave:
      case kUserSetLoad:
        if (Get(a)) RunUserSetCommand(a);
        Put(a, 0);
        break;
      case kUserSetDefault:
        // Kept in non-volatile memory at once; a value that names no set leaves the choice as it was.
        if (Get(a) <= kUserSet2) m_userSetDefault = Get(a);
        // Writing the kept choice back lets the host see whether its value was taken.
        Put(a, m_userSetDefault);
        break;
      default:
        break;
    }
  }
}

// Save and load both work on the set chosen by the selector.
void DeviceExtras::RunUserSetCommand(uint32_t command) {
  const uint32_t set = Get(kUserSetSelector);
  if (command == kUserSetLoad) {
    ApplyUserSet(set);
    return;
  }
  // The factory set and numbers above kUserSet2 cannot be saved; the command then ends without
  // storing anything.
  if (set == kDefaultSet || set > kUserSet2) return;
  std::vector<uint32_t>& values = m_userSets[set];
  // Saving again replaces the set. The values are stored by position in m_settings, without names
  // or addresses, so ApplyUserSet must use the same list.
  values.clear();
  for (const Setting& setting : m_camera.m_settings) values.push_back(m_camera.Get(setting.address));
}

// A set never saved holds the factory values, as the factory set does. Every register takes its value before
// the camera follows any of them (a binning and the AOI it holds).
void DeviceExtras::ApplyUserSet(uint32_t set) {
  const std::vector<Setting>& settings = m_camera.m_settings;
  const auto saved = m_userSets.find(set);
  // A saved set counts only if it has one value per setting; otherwise the positions would not
  // match, and the factory values are used.
  const bool stored = saved != m_userSets.end() && saved->second.size() == settings.size();
  for (size_t i = 0; i < settings.size(); ++i)
    m_camera.Put(settings[i].address, stored ? saved->second[i] : settings[i].factory);
  for (const Setting& setting : settings) m_camera.AfterWrite(setting.address);
}

// Copies the selected entry into the two offset registers. An index beyond the table shows -1, -1,
// like an empty entry.
void DeviceExtras::SelectDefectivePixel() {
  const uint32_t index = Get(kDefectivePixelSelector);
  const auto entry = index < m_defectivePixels.size() ? m_defectivePixels[index] : std::make_pair(-1, -1);
  Put(kDefectivePixelOffsetX, static_cast<uint32_t>(entry.first));
  Put(kDefectivePixelOffsetY, static_cast<uint32_t>(entry.second));
}

// One operation of the file protocol on the selected file; the status and result registers tell how it went.
void DeviceExtras::RunFileOperation() {
  const uint32_t operation = Get(kFileOperationSelector);
  auto it = m_files.find(Get(kFileSelector));
  // An unknown file number fails at once and leaves kFileSize as it was.
  bool ok = it != m_files.end();
  uint32_t result = 0;
  if (ok) {
    File& file = it->second;
    const uint32_t offset = Get(kFileAccessOffset);
    // Held to the buffer's size, so the copies below stay inside it. The host learns from the
    // result register how many bytes really moved.
    const uint32_t length = std::min(Get(kFileAccessLength), kFileAccessBufferSize);
    switch (operation) {
      case kOpen:
        // A second open fails and leaves the mode of the first in force.
        ok = !file.open;
        if (ok) {
          file.open = true;
          file.mode = Get(kFileOpenMode);
          // Opening for writing empties the file; the other modes keep its content.
          if (file.mode == kModeWrite) file.content.clear();
        }
        break;
      case kClose:
        ok = file.open;
        file.open = false;
        break;
      case kRead:
        // An offset equal to the file size is allowed and succeeds with a result of 0, which is
        // how a reader meets the end.
        ok = file.open && file.mode != kModeWrite && offset <= file.content.size();
        if (ok) {
          // With 1000 bytes in the file, offset 900 and length 200, the result is 100.
          result = std::min<uint32_t>(length, static_cast<uint32_t>(file.content.size() - offset));
          std::memcpy(Bytes(kFileAccessBuffer), file.content.data() + offset, result);
        }
        break;
      case kWrite:
        // The offset may be at most the current size, so a file grows without gaps. The sum is
        // formed in size_t to keep large offsets from wrapping before the capacity check.
        ok = file.open && file.mode != kModeRead && offset <= file.content.size() &&
             size_t(offset) + length <= kFirmwareCapacity;
        if (ok) {
          ++m_fileWrites;
          // Only ever grows the file here: overwriting a part in the middle keeps what follows it.
          if (file.content.size() < size_t(offset) + length) file.content.resize(size_t(offset) + length);
          std::memcpy(file.content.data() + offset, Bytes(kFileAccessBuffer), length);
          result = length;
        }
        break;
      case kDelete:
        ok = !file.open;
        if (ok) {
          // Only the content goes; the entry stays, so the file can be opened again.
          file.content.clear();
          // Deleting the firmware file clears the flashed image too, not just the uploaded copy.
          if (it->first == kDeviceFirmwareFile) m_firmware.clear();
        }
        break;
      // Needs the file closed and not empty. Uploading alone changes only file.content; this step
      // makes it the firmware that CalculateHash and AfterReboot use.
      case kZoFlashWrite:
        // The flash holds a copy of the file afterwards; the verification reads it back.
        ok = !file.open && it->first == kDeviceFirmwareFile && !file.content.empty() && !m_failFlashWrite;
        if (ok) {
          m_firmware = file.content;
          ++m_flashWrites;
          ok = m_firmware == file.content;
          // A new image starts with empty user sets: their layout is the old firmware's.
          m_userSets.clear();
          // The power-up choice must not go on naming a set that was just erased. Its register
          // follows in AfterReboot.
          m_userSetDefault = kDefaultSet;
        }
        break;
      default:
        ok = false;
        break;
    }
    // Refreshed for every operation on a known file, failed ones included.
    Put(kFileSize, static_cast<uint32_t>(file.content.size()));
  }
  Put(kFileOperationStatus, ok ? 0 : 1);
  Put(kFileOperationResult, result);
}

// Hashes the flashed image, so bytes that were uploaded but not yet flashed do not count.
void DeviceExtras::CalculateHash() {
  std::vector<uint8_t> hash;
  // Any algorithm value other than kSHA1 yields the CRC.
  if (Get(kHashAlgorithm) == kSHA1) {
    hash = Sha1(m_firmware);
  } else {
    const uint32_t crc = Crc32(m_firmware);
    hash = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
  }
  // Clears all 32 bytes first: a 4-byte CRC written after a 20-byte SHA-1 would otherwise leave 16
  // old bytes behind it.
  std::memset(Bytes(kHashCode), 0, 32);
  std::memcpy(Bytes(kHashCode), hash.data(), hash.size());
  // 20 or 4. The description takes the length of the hash code register from here.
  Put(kHashLength, static_cast<uint32_t>(hash.size()));
}

void DeviceExtras::OnFactoryWrite(uint32_t address) {
  switch (address) {
    // Writes to either address go into one list, in the order they arrive.
    case kCommitRegister:
    case kFlashBase + 0x64:
      m_commitWrites.push_back(Get(address));
      break;
    // Writing the key is what stores the entry, so value and text must be in their registers by
    // then, from an earlier write or the same block. Both groups of registers share one map: the
    // same key through either replaces the entry and raises its write count.
    case kKeyRegister:
    case kPendraKeyRegister: {
      const bool pendra = address == kPendraKeyRegister;
      KeyValue& kv = m_keyValues[Get(address)];
      kv.value = Get(pendra ? kPendraIntValueRegister : kIntValueRegister);
      const uint8_t* text = Bytes(pendra ? kPendraStringRegister : kStringRegister);
      const size_t size = pendra ? 32 : 64;
      // The length is bounded by the register: a text with no terminating zero takes all 64 or 32
      // bytes.
      kv.text.assign(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), size));
      ++kv.writes;
      break;
    }
    default:
      break;
  }
}

// File contents, firmware and saved user sets survive; open files and the last operation's status
// do not.
void DeviceExtras::AfterReboot() {
  for (auto& [id, file] : m_files) file.open = false;
  Put(kFileOperationStatus, 0);
  // Power-up: the features come from the chosen set.
  Put(kUserSetSelector, kDefaultSet);
  Put(kUserSetDefault, m_userSetDefault);
  // Must follow a flash write's reset of the choice; only a choice other than the factory set
  // loads values here.
  if (m_userSetDefault != kDefaultSet) ApplyUserSet(m_userSetDefault);
  const std::string version = FirmwareVersionOfImage(m_firmware);
  // An image without a valid version header leaves the announced texts as they are.
  if (version.empty()) return;
  // The new firmware announces its version where the old one did: the "FW=" item of the manufacturer
  // information, or the "Firmware:" item of the device version (the S line).
  auto replace = [&](std::string& text, const std::string& key, char end, const std::string& prefix) {
    // Replaces what stands between the key and the end sign. With version 2.0, "Rev=A;FW=1.2;X=1"
    // becomes "Rev=A;FW=2.0;X=1". Without an end sign the rest of the text is replaced; without
    // the key nothing changes.
    const size_t at = text.find(key);
    if (at == std::string::npos) return;
    const size_t from = at + key.size(), to = text.find(end, from);
    text.replace(from, (to == std::string::npos ? text.size() : to) - from, prefix + version);
  };
  replace(m_camera.m_config.manufacturerInfo, "FW=", ';', "");
  replace(m_camera.m_config.version, "Firmware:", ' ', "v");
  m_camera.WriteVersionTexts();
}

// -- test view ---------------------------------------------------------------------------------

std::vector<uint8_t> DeviceExtras::Firmware() const {
  // std::mutex is not recursive, so the methods of this view must not be called by code that
  // already holds the camera's lock.
  std::lock_guard<std::mutex> guard(m_camera.m_lock);
  return m_firmware;
}

std::vector<uint8_t> DeviceExtras::FirmwareFile() const {
  std::lock_guard<std::mutex> guard(m_camera.m_lock);
  // The uploaded file, which may differ from the flashed image that Firmware returns.
  return m_files.at(kDeviceFirmwareFile).content;
}

uint32_t DeviceExtras::FlashWrites() const {
  std::lock_guard<std::mutex> guard(m_camera.m_lock);
  return m_flashWrites;
}

uint32_t DeviceExtras::FileWrites() const {
  std::lock_guard<std::mutex> guard(m_camera.m_lock);
  return m_fileWrites;
}

uint32_t DeviceExtras::Resets() const {
  std::lock_guard<std::mutex> guard(m_camera.m_lock);
  return m_resets;
}

void DeviceExtras::SetBootSection(bool on) {
  std::lock_guard<std::mutex> guard(m_camera.m_lock);
  // Goes through Put, so it can set a register that IsWritable keeps from the host.
  Put(kFirmwareSource, on ? 1 : 0);
}

void DeviceExtras::SetFailFlashWrite(bool on) {
  std::lock_guard<std::mutex> guard(m_camera.m_lock);
  // Stays in force for every flash write until it is switched off; the operation then reports
  // failure and the old firmware remains.
  m_failFlashWrite = on;
}

std::vector<std::pair<int32_t, int32_t>> DeviceExtras::DefectivePixels() const {
  std::lock_guard<std::mutex> guard(m_camera.m_lock);
  std::vector<std::pair<int32_t, int32_t>> valid;
  // Leaves out entries with a negative coordinate, so positions in the result need not be
  // positions in the table.
  for (const auto& entry : m_defectivePixels)
    if (entry.first >= 0 && entry.second >= 0) valid.push_back(entry);
  return valid;
}

int64_t DeviceExtras::DefectivePixelCount() const {
  std::lock_guard<std::mutex> guard(m_camera.m_lock);
  // The count register as it stands, which need not equal the number of valid entries.
  return Get(kDefectivePixelCount);
}

void DeviceExtras::SetDefectivePixels(const std::vector<std::pair<int32_t, int32_t>>& pixels) {
  std::lock_guard<std::mutex> guard(m_camera.m_lock);
  std::fill(m_defectivePixels.begin(), m_defectivePixels.end(), std::make_pair(-1, -1));
  // Pixels beyond the capacity are dropped, and the count register gets the number kept.
  const size_t n = std::min(pixels.size(), m_defectivePixels.size());
  std::copy(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(n), m_defectivePixels.begin());
  Put(kDefectivePixelCount, static_cast<uint32_t>(n));
  // The offset registers still show the old entry at the selected index, so they are loaded again.
  SelectDefectivePixel();
}

std::map<uint32_t, DeviceExtras::KeyValue> DeviceExtras::KeyValues() const {
  std::lock_guard<std::mutex> guard(m_camera.m_lock);
  return m_keyValues;
}

std::vector<uint8_t> DeviceExtras::FactoryMemory(uint32_t address, size_t length) const {
  std::lock_guard<std::mutex> guard(m_camera.m_lock);
  // A range that is not wholly inside one window gives an empty result.
  if (!Owns(address, length)) return {};
  const uint8_t* p = Bytes(address);
  return std::vector<uint8_t>(p, p + length);
}

std::vector<uint32_t> DeviceExtras::CommitWrites() const {
  std::lock_guard<std::mutex> guard(m_camera.m_lock);
  return m_commitWrites;
}

std::map<std::string, uint32_t> DeviceExtras::UserSetValues(uint32_t set) const {
  std::lock_guard<std::mutex> guard(m_camera.m_lock);
  std::map<std::string, uint32_t> values;
  const auto saved = m_userSets.find(set);
  const std::vector<Setting>& settings = m_camera.m_settings;
  // A set never saved gives an empty map here, whereas loading it would apply the factory values.
  if (saved == m_userSets.end() || saved->second.size() != settings.size()) return values;
  for (size_t i = 0; i < settings.size(); ++i) values[settings[i].name] = saved->second[i];
  return values;
}

uint32_t DeviceExtras::UserSetDefault() const {
  std::lock_guard<std::mutex> guard(m_camera.m_lock);
  return m_userSetDefault;
}

void DeviceExtras::SetRefuseUserSetLoad(int64_t set) {
  std::lock_guard<std::mutex> guard(m_camera.m_lock);
  // The number of the set whose load IsWritable will refuse; a negative number refuses none.
  m_refuseUserSetLoad = set;
}

void DeviceExtras::SetRefuseUserSetSave(bool on) {
  std::lock_guard<std::mutex> guard(m_camera.m_lock);
  // Refuses saving to every set, not only the factory set.
  m_refuseUserSetSave = on;
}

// -- description -------------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> DeviceExtras::FeatureCategories() {
  // The names must match the nodes of AppendDescription, and BuildDescription drops a pair whose
  // category it does not have. Helper nodes such as zoDeviceFirmwareHashLength and
  // UserSetSaveLocked are left out, as they are not features to browse.
  return {{"FileSelector", "FileAccessControl"},
          {"FileOperationSelector", "FileAccessControl"},
          {"FileOperationExecute", "FileAccessControl"},
          {"FileOpenMode", "FileAccessControl"},
          {"FileAccessBuffer", "FileAccessControl"},
          {"FileAccessOffset", "FileAccessControl"},
          {"FileAccessLength", "FileAccessControl"},
          {"FileOperationStatus", "FileAccessControl"},
          {"FileOperationResult", "FileAccessControl"},
          {"FileSize", "FileAccessControl"},
          {"DeviceReset", "DeviceControl"},
          {"zoDeviceFirmwareSource", "DeviceControl"},
          {"zoDeviceFirmwareHashAlgorithm", "DeviceControl"},
          {"zoCalculateHashCode", "DeviceControl"},
          {"zoDeviceFirmwareHashCode", "DeviceControl"},
          {"zoDefectivePixelSelector", "DeviceControl"},
          {"zoDefectivePixelOffsetX", "DeviceControl"},
          {"zoDefectivePixelOffsetY", "DeviceControl"},
          {"zoDefectivePixelCount", "DeviceControl"},
          {"zoDefectivePixelEnable", "DeviceControl"},
          {"UserSetSelector", "UserSetControl"},
          {"UserSetLoad", "UserSetControl"},
          {"UserSetSave", "UserSetControl"},
          {"UserSetDefault", "UserSetControl"}};
}

// Writes the nodes for the names in FeatureCategories. capacity only shapes the ranges of the
// defective pixel features.
void DeviceExtras::AppendDescription(std::ostringstream& x, uint32_t capacity) {
  // All registers here are written with cached false: commands change them behind the client's
  // back, so a cached status or offset would mislead it.
  auto reg = [&](const std::string& name, uint32_t address, const char* access, bool cached, bool sign = false) {
    x << "  <IntReg Name=\"" << name << "\">\n    <Address>" << Hex(address) << "</Address>\n    <Length>4</Length>\n"
      << "    <AccessMode>" << access << "</AccessMode>\n    <pPort>Device</pPort>\n"
      << (cached ? "" : "    <Cachable>NoCache</Cachable>\n")
      << "    <Sign>" << (sign ? "Signed" : "Unsigned") << "</Sign>\n    <Endianess>BigEndian</Endianess>\n  </IntReg>\n";
  };
  // Like integer and command below, writes the feature and then its register under the name plus
  // "Reg".
  auto enumeration = [&](const char* name, uint32_t address, const char* access,
                         std::vector<std::pair<const char*, uint32_t>> entries, bool streamable = false) {
    x << "  <Enumeration Name=\"" << name << "\">\n"
      << (streamable ? "    <Streamable>Yes</Streamable>\n" : "");
    for (const auto& [entry, value] : entries)
      x << "    <EnumEntry Name=\"" << entry << "\">\n      <Value>" << value << "</Value>\n    </EnumEntry>\n";
    x << "    <pValue>" << name << "Reg</pValue>\n  </Enumeration>\n";
    reg(std::string(name) + "Reg", address, access, false);
  };
  // selected names the features whose meaning depends on this one, so a client reads them afresh
  // when it changes.
  auto integer = [&](const char* name, uint32_t address, const char* access, int64_t minimum, int64_t maximum,
                     std::vector<const char*> selected = {}, bool sign = false) {
    x << "  <Integer Name=\"" << name << "\">\n    <pValue>" << name << "Reg</pValue>\n"
      << "    <Min>" << minimum << "</Min>\n    <Max>" << maximum << "</Max>\n";
    for (const char* s : selected) x << "    <pSelected>" << s << "</pSelected>\n";
    x << "  </Integer>\n";
    reg(std::string(name) + "Reg", address, access, false, sign);
  };
  auto command = [&](const char* name, uint32_t address, const char* access) {
    x << "  <Command Name=\"" << name << "\">\n    <pValue>" << name << "Reg</pValue>\n"
      << "    <CommandValue>1</CommandValue>\n  </Command>\n";
    reg(std::string(name) + "Reg", address, access, false);
  };
  enumeration("FileSelector", kFileSelector, "RW", {{"DeviceFirmware", kDeviceFirmwareFile}});
  enumeration("FileOperationSelector", kFileOperationSelector, "RW",
              {{"Open", kOpen}, {"Close", kClose}, {"Read", kRead}, {"Write", kWrite}, {"Delete", kDelete},
               {"ZoFlashWrite", kZoFlashWrite}});
  command("FileOperationExecute", kFileOperationExecute, "RW");
  enumeration("FileOpenMode", kFileOpenMode, "RW",
              {{"Read", kModeRead}, {"Write", kModeWrite}, {"ReadWrite", kModeReadWrite}});
  integer("FileAccessOffset", kFileAccessOffset, "RW", 0, 0x7FFFFFFF);
  integer("FileAccessLength", kFileAccessLength, "RW", 0, kFileAccessBufferSize);
  // The two values are those RunFileOperation stores.
  enumeration("FileOperationStatus", kFileOperationStatus, "RO", {{"Success", 0}, {"Failure", 1}});
  integer("FileOperationResult", kFileOperationResult, "RO", 0, 0x7FFFFFFF);
  integer("FileSize", kFileSize, "RO", 0, 0x7FFFFFFF);
  x << "  <Register Name=\"FileAccessBuffer\">\n    <Address>" << Hex(kFileAccessBuffer) << "</Address>\n"
    << "    <Length>" << kFileAccessBufferSize << "</Length>\n    <AccessMode>RW</AccessMode>\n"
    << "    <pPort>Device</pPort>\n    <Cachable>NoCache</Cachable>\n  </Register>\n";
  // The reset's register cannot be read back: the camera is gone before it could answer.
  command("DeviceReset", kDeviceReset, "WO");
  enumeration("zoDeviceFirmwareSource", kFirmwareSource, "RO", {{"Flash", 0}, {"BootSection", 1}});
  enumeration("zoDeviceFirmwareHashAlgorithm", kHashAlgorithm, "RW", {{"zoSHA1", kSHA1}, {"zoCRC32b", kCRC32b}});
  command("zoCalculateHashCode", kCalculateHash, "RW");
  // A bare register without a feature; the hash code node reads its length through it.
  reg("zoDeviceFirmwareHashLength", kHashLength, "RO", false);
  x << "  <Register Name=\"zoDeviceFirmwareHashCode\">\n    <Address>" << Hex(kHashCode) << "</Address>\n"
    << "    <pLength>zoDeviceFirmwareHashLength</pLength>\n    <AccessMode>RO</AccessMode>\n"
    << "    <pPort>Device</pPort>\n    <Cachable>NoCache</Cachable>\n  </Register>\n";
  // The last index, so 100 entries give 99. An empty table keeps the range 0 to 0 instead of a
  // maximum of -1.
  const int64_t last = capacity ? int64_t(capacity) - 1 : 0;
  integer("zoDefectivePixelSelector", kDefectivePixelSelector, "RW", 0, last,
          {"zoDefectivePixelOffsetX", "zoDefectivePixelOffsetY"});
  // An empty entry of the table reads -1.
  integer("zoDefectivePixelOffsetX", kDefectivePixelOffsetX, "RW", -1, 0xFFFF, {}, true);
  integer("zoDefectivePixelOffsetY", kDefectivePixelOffsetY, "RW", -1, 0xFFFF, {}, true);
  integer("zoDefectivePixelCount", kDefectivePixelCount, "RW", 0, capacity);
  x << "  <Boolean Name=\"zoDefectivePixelEnable\">\n    <pValue>zoDefectivePixelEnableReg</pValue>\n"
    << "    <OnValue>1</OnValue>\n    <OffValue>0</OffValue>\n  </Boolean>\n";
  reg("zoDefectivePixelEnableReg", kDefectivePixelEnable, "RW", false);
  const std::vector<std::pair<const char*, uint32_t>> sets = {
      {"Default", kDefaultSet}, {"UserSet1", kUserSet1}, {"UserSet2", kUserSet2}};
  enumeration("UserSetSelector", kUserSetSelector, "RW", sets);
  command("UserSetLoad", kUserSetLoad, "RW");
  // The factory set is read-only: saving is locked while it is selected.
  x << "  <Command Name=\"UserSetSave\">\n    <pIsLocked>UserSetSaveLocked</pIsLocked>\n"
    << "    <pValue>UserSetSaveReg</pValue>\n    <CommandValue>1</CommandValue>\n  </Command>\n";
  reg("UserSetSaveReg", kUserSetSave, "RW", false);
  // Yields 1 while the selector stands on the factory set, which locks the command in the client.
  // IsWritable enforces the same rule in the camera.
  x << "  <IntSwissKnife Name=\"UserSetSaveLocked\">\n"
    << "    <pVariable Name=\"SET\">UserSetSelectorReg</pVariable>\n"
    << "    <Formula>SET = " << kDefaultSet << "</Formula>\n  </IntSwissKnife>\n";
  enumeration("UserSetDefault", kUserSetDefault, "RW", sets, true);
}

// -- hashes and the image header -----------------------------------------------------------------

std::string FirmwareVersionOfImage(const std::vector<uint8_t>& image) {
  static const char kMagic[] = "SIMFW ";
  // Needs the six characters of the mark and at least one more; kMagic's terminating zero is not
  // compared.
  if (image.size() < 7 || std::memcmp(image.data(), kMagic, 6) != 0) return {};
  std::string version;
  // "SIMFW 2.1.0" followed by a newline gives "2.1.0". Reading stops at the newline or at byte 40,
  // so a version has at most 34 characters.
  for (size_t i = 6; i < image.size() && i < 40 && image[i] != '\n'; ++i) {
    const char c = static_cast<char>(image[i]);
    // Anything but digits and dots makes the whole version invalid, and AfterReboot then keeps the
    // old texts.
    if ((c < '0' || c > '9') && c != '.') return {};
    version += c;
  }
  return version;
}

std::vector<uint8_t> Sha1(const std::vector<uint8_t>& data) {
  uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  std::vector<uint8_t> m(data);
  // Taken from the data before padding; the padded length would give a wrong hash.
  const uint64_t bits = uint64_t(data.size()) * 8;
  // Padding brings the message to whole 64-byte blocks: three bytes get 0x80, 52 zeros and the
  // 8-byte bit length. A message of 60 bytes has no room left for that and takes a second block.
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  auto rotl = [](uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
  for (size_t block = 0; block < m.size(); block += 64) {
    std::array<uint32_t, 80> w{};
    for (int i = 0; i < 16; ++i) w[i] = Load32(m.data() + block + 4 * i);
    // Each further word mixes four earlier ones, so the words must be filled in rising order.
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999u;
      else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1u;
      else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
      else f = b ^ c ^ d, k = 0xCA62C1D6u;
      // The sums wrap at 32 bits, as SHA-1 requires, which is why all of this is unsigned.
      const uint32_t t = rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::vector<uint8_t> out(20);
  for (int i = 0; i < 5; ++i) Store32(out.data() + 4 * i, h[i]);
  return out;
}

// The reflected CRC-32, one bit at a time. The text "123456789" gives 0xCBF43926, and empty data
// gives 0.
uint32_t Crc32(const std::vector<uint8_t>& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : data) {
    crc ^= byte;
    // 0 - 1 in unsigned arithmetic is all ones, so the polynomial is applied exactly when the bit
    // shifted out is 1.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace sim::gev
