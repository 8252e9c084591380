// sim/gev: what the X personality adds to the camera: HDR in its standard and its dual-knee flavour,
// lookup tables (LUTSelector, LUTEnable, LUTIndex, LUTValue, LUTValueAll), lines with LineSelector and
// user outputs. The device file "DeviceFirmware", "ZoFlashWrite" and DeviceReset are the camera's own
// (gev_file_access.h); the extension refuses their steps on request, to script faults.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gev_camera.h"

namespace sim::gev {

class TorvikXExtension : public Extension {
 public:
  static constexpr uint32_t kBase = 0xB7000000;
  static constexpr uint32_t kLutValueAll = 0xB7100000;

  enum class Hdr { kNone, kStandard, kDualKnee };
  struct Config {
    Hdr hdr = Hdr::kStandard;
    int lutCount = 4;           // 1: "Luminance" only
    int64_t lutIndexMax = 1023; // 1023: 10 bit in, 4095: 12 bit in
    bool oldLutNames = false;   // "GreenRed" and "GreenBlue" in place of "Green"
    // Line0, Line1 inputs; Line2, Line3 outputs tied to UserOutput0/1. The Torvik personality has
    // lines of its own.
    bool lines = false;
    bool lineInverter = true;
    // The camera's file access, reset and maintenance features described by the extension (the Torvik
    // description then leaves its own copy out); false: the camera's own description has them.
    bool cameraFileAccess = true;
  };
  // The next open of a device file, file write, DeviceReset or LUTValueAll write is refused.
  enum class Fault { kFileOpen, kFileWrite, kReset, kLutTable };

  TorvikXExtension();
  explicit TorvikXExtension(Config config);

  std::string DescriptionNodes() const override;
  std::vector<std::pair<std::string, std::string>> CategoryFeatures() const override;
  bool Claims(uint32_t address, size_t length) const override;
  uint16_t Read(uint32_t address, uint8_t* out, size_t length) override;
  uint16_t Write(uint32_t address, const uint8_t* data, size_t length) override;
  uint16_t Filter(uint32_t address, const uint8_t* data, size_t length) override;

  void Inject(Fault fault);
  // Register words as the camera holds them (thread-safe), for tests.
  struct HdrState {
    bool enable = false;
    int64_t mode = 0;
    std::array<int64_t, 4> voltage_mV{};
    std::array<int64_t, 4> exposure_ppm{};
    bool dualEnable = false;
    int64_t preset = 0;
    int64_t selector = 0;
    std::array<int64_t, 2> dualVoltage{};
    std::array<int64_t, 2> dualExposure{};
  };
  HdrState Hdr() const;
  // The table and enable flag of a LUTSelector value.
  std::vector<uint32_t> LutTable(int64_t selectorValue) const;
  bool LutEnabled(int64_t selectorValue) const;
  // Count of LUTValueAll writes (whole-table writes) per selector value, and of LUTEnable writes.
  uint32_t LutTableWrites() const;
  uint32_t LutEnableWrites() const;
  int64_t LineSource(int line) const;
  uint32_t RefusedWrites() const;

 private:
  bool TakeFault(Fault fault);
  uint32_t ReadWord(uint32_t offset) const;
  uint16_t WriteWord(uint32_t offset, uint32_t value);
  std::vector<std::pair<std::string, int64_t>> LutEntries() const;
  size_t LutBytes() const { return static_cast<size_t>(m_config.lutIndexMax + 1) * 4; }

  Config m_config;
  mutable std::mutex m_lock;  // guards everything below
  std::map<uint32_t, uint32_t> m_plain;        // unbanked words by offset
  std::map<int64_t, std::vector<uint32_t>> m_luts;  // LUTSelector value -> table
  std::map<int64_t, bool> m_lutEnable;
  uint32_t m_lutTableWrites = 0;
  uint32_t m_lutEnableWrites = 0;
  std::array<int64_t, 4> m_voltage{}, m_exposure{};
  std::array<uint32_t, 4> m_lineSource{}, m_lineInverter{};
  std::array<uint32_t, 2> m_userOutput{};
  uint32_t m_fileOperation = 0;  // the camera's FileOperationSelector as last written
  uint32_t m_refused = 0;
  std::multiset<Fault> m_faults;
};

}  // namespace sim::gev
