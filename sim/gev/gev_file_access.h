// sim/gev: the camera's maintenance side: the standard file access with a firmware area that a flash
// write stores and verifies, the device reset after which the camera goes away and comes back, the
// firmware hash, the defective-pixel table, the user sets in non-volatile memory and the factory registers of
// the maker's cameras.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace sim::gev {

class Camera;

// Lives inside Camera; every member runs under the camera's lock (the camera calls it from its
// register access; the test accessors take the lock themselves).
class DeviceExtras {
 public:
  // Feature registers of the file access, reset, hash and defective-pixel features.
  static constexpr uint32_t kBase = 0x40000;
  static constexpr uint32_t kFileSelector = kBase + 0x00;
  static constexpr uint32_t kFileOperationSelector = kBase + 0x04;
  static constexpr uint32_t kFileOperationExecute = kBase + 0x08;
  static constexpr uint32_t kFileOpenMode = kBase + 0x0C;
  static constexpr uint32_t kFileAccessOffset = kBase + 0x10;
  static constexpr uint32_t kFileAccessLength = kBase + 0x14;
  static constexpr uint32_t kFileOperationStatus = kBase + 0x18;
  static constexpr uint32_t kFileOperationResult = kBase + 0x1C;
  static constexpr uint32_t kFileSize = kBase + 0x20;
  static constexpr uint32_t kDeviceReset = kBase + 0x30;
  static constexpr uint32_t kFirmwareSource = kBase + 0x34;
  static constexpr uint32_t kHashAlgorithm = kBase + 0x38;
  static constexpr uint32_t kCalculateHash = kBase + 0x3C;
  static constexpr uint32_t kHashLength = kBase + 0x40;
  static constexpr uint32_t kDefectivePixelSelector = kBase + 0x50;
  static constexpr uint32_t kDefectivePixelOffsetX = kBase + 0x54;
  static constexpr uint32_t kDefectivePixelOffsetY = kBase + 0x58;
  static constexpr uint32_t kDefectivePixelCount = kBase + 0x5C;
  static constexpr uint32_t kDefectivePixelEnable = kBase + 0x60;
  static constexpr uint32_t kUserSetSelector = kBase + 0x70;
  static constexpr uint32_t kUserSetSave = kBase + 0x74;
  static constexpr uint32_t kUserSetLoad = kBase + 0x78;
  static constexpr uint32_t kUserSetDefault = kBase + 0x7C;
  static constexpr uint32_t kHashCode = kBase + 0x100;  // up to 32 bytes
  static constexpr uint32_t kFileAccessBuffer = kBase + 0x1000;
  static constexpr uint32_t kFileAccessBufferSize = 512;
  static constexpr uint32_t kWindowSize = 0x2000;
  // Values of the enumerations.
  enum FileOperation : uint32_t { kOpen = 0, kClose = 1, kRead = 2, kWrite = 3, kDelete = 4, kZoFlashWrite = 0x100 };
  enum OpenMode : uint32_t { kModeRead = 0, kModeWrite = 1, kModeReadWrite = 2 };
  enum Algorithm : uint32_t { kSHA1 = 0, kCRC32b = 1 };
  // UserSetSelector and UserSetDefault: the factory set (read-only) and the user sets.
  enum UserSet : uint32_t { kDefaultSet = 0, kUserSet1 = 1, kUserSet2 = 2 };
  // The firmware file and the most the firmware area holds.
  static constexpr uint32_t kDeviceFirmwareFile = 0;
  static constexpr size_t kFirmwareCapacity = 8u << 20;

  // The maker's factory registers: the embedded-family area and the older line's areas.
  static constexpr uint32_t kFactoryBase = 0x1080000;
  static constexpr uint32_t kFactorySize = 0x400;
  static constexpr uint32_t kFlashBase = 0xB0000000;
  static constexpr uint32_t kFlashSize = 0x2000;
  static constexpr uint32_t kModeBase = 0xB6054000;
  static constexpr uint32_t kModeSize = 0x100;
  // Registers of the factory area with a meaning of their own.
  static constexpr uint32_t kCommitRegister = 0x1080050;
  static constexpr uint32_t kIntValueRegister = 0x1080064;
  static constexpr uint32_t kStringRegister = 0x1080068;  // 64 bytes
  static constexpr uint32_t kKeyRegister = 0x10800A8;
  static constexpr uint32_t kPendraIntValueRegister = 0x108026C;
  static constexpr uint32_t kPendraStringRegister = 0x1080270;  // 32 bytes
  static constexpr uint32_t kPendraKeyRegister = 0x1080290;

  explicit DeviceExtras(Camera& camera);

  // True when [address, address + length) lies in one window of this part.
  static bool Owns(uint32_t address, size_t length);
  bool IsWritable(uint32_t address, size_t length) const;
  void Read(uint32_t address, uint8_t* out, size_t length) const;
  void Write(uint32_t address, const uint8_t* data, size_t length);
  // The description of these features, and the names of each category they sit in.
  static void AppendDescription(std::ostringstream& xml, uint32_t defectivePixelCapacity);
  static std::vector<std::pair<std::string, std::string>> FeatureCategories();  // feature, category

  // -- test view; thread-safe
  std::vector<uint8_t> Firmware() const;        // what the last flash write stored
  std::vector<uint8_t> FirmwareFile() const;    // what the firmware file holds now
  uint32_t FlashWrites() const;
  uint32_t FileWrites() const;                  // Write operations on any file
  uint32_t Resets() const;
  void SetBootSection(bool on);                 // "zoDeviceFirmwareSource" reads "BootSection"
  void SetFailFlashWrite(bool on);              // the next flash writes fail their verification
  std::vector<std::pair<int32_t, int32_t>> DefectivePixels() const;  // the valid entries, in table order
  int64_t DefectivePixelCount() const;
  void SetDefectivePixels(const std::vector<std::pair<int32_t, int32_t>>& pixels);
  struct KeyValue {
    uint32_t value = 0;
    std::string text;
    uint32_t writes = 0;
  };
  // The key/value data area: what the device stored under each key (the value and the text of the
  // registers when the key was written).
  std::map<uint32_t, KeyValue> KeyValues() const;
  std::vector<uint8_t> FactoryMemory(uint32_t address, size_t length) const;
  // Writes to the commit register and to 0xB0000064, with the values written.
  std::vector<uint32_t> CommitWrites() const;
  // The user sets in non-volatile memory: what a set holds by feature name (empty: never saved, it holds the
  // factory values), and the set the camera loads at power-up. A firmware flash clears both.
  std::map<std::string, uint32_t> UserSetValues(uint32_t set) const;
  uint32_t UserSetDefault() const;
  // Refuses UserSetLoad of this set (-1: none) or every UserSetSave, until changed.
  void SetRefuseUserSetLoad(int64_t set);
  void SetRefuseUserSetSave(bool on);

  // Called by the camera when it comes back from a reset (under its lock).
  void AfterReboot();

 private:
  struct File {
    std::vector<uint8_t> content;
    bool open = false;
    uint32_t mode = kModeRead;
  };
  uint32_t Get(uint32_t address) const;
  void Put(uint32_t address, uint32_t value);
  uint8_t* Bytes(uint32_t address);
  const uint8_t* Bytes(uint32_t address) const;
  void RunFileOperation();
  void CalculateHash();
  void OnFactoryWrite(uint32_t address);
  void SelectDefectivePixel();
  void RunUserSetCommand(uint32_t command);
  void ApplyUserSet(uint32_t set);
  std::vector<uint8_t>& RegisterWindow(uint32_t address, uint32_t& base);

  Camera& m_camera;
  std::vector<uint8_t> m_window;   // kBase .. kBase + kWindowSize, big-endian
  std::vector<uint8_t> m_factory;  // kFactoryBase ..
  std::vector<uint8_t> m_flashArea;
  std::vector<uint8_t> m_modeArea;
  std::map<uint32_t, File> m_files;
  std::vector<uint8_t> m_firmware;  // the flashed image
  uint32_t m_flashWrites = 0;
  uint32_t m_fileWrites = 0;
  uint32_t m_resets = 0;
  bool m_failFlashWrite = false;
  std::vector<std::pair<int32_t, int32_t>> m_defectivePixels;  // the table; negative: empty entry
  std::map<uint32_t, KeyValue> m_keyValues;
  std::vector<uint32_t> m_commitWrites;
  // Non-volatile: the feature registers each saved user set holds (UserSetRegisters() order), and the set
  // loaded at power-up. They outlive a reset; a firmware flash clears them.
  std::map<uint32_t, std::vector<uint32_t>> m_userSets;
  uint32_t m_userSetDefault = kDefaultSet;
  int64_t m_refuseUserSetLoad = -1;
  bool m_refuseUserSetSave = false;
};

// The firmware version that a flashed image announces in its first line "SIMFW a.b.c.d"; empty without.
std::string FirmwareVersionOfImage(const std::vector<uint8_t>& image);
std::vector<uint8_t> Sha1(const std::vector<uint8_t>& data);
uint32_t Crc32(const std::vector<uint8_t>& data);

}  // namespace sim::gev
