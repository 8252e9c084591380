// sim/gev: what the S personality adds to the camera: the flash with its erase, save and
// manufacturer-mode registers, the two description-file URL registers of the flash, the firmware
// version text, the pixel clock and the lines of the 12-pin connector. Faults can be scripted per step.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gev_camera.h"

namespace sim::gev {

class TorvikSExtension : public Extension {
 public:
  static constexpr uint32_t kManufacturerMode = 0xB6054010;
  static constexpr uint32_t kManufacturerAccessCode = 0x7A6F4D46;  // the word that opens manufacturer mode
  static constexpr uint32_t kFlashErase = 0xB000006C;
  static constexpr uint32_t kSaveDescription = 0xB0000070;
  static constexpr uint32_t kSaveFpga = 0xB0000080;
  static constexpr uint32_t kFpgaSaveWord = 0x0000F9A5;
  static constexpr uint32_t kUrlBase = 0xB0000000;  // plus the bootstrap address of the URL register
  static constexpr uint32_t kUrlLength = 512;
  static constexpr uint32_t kFlashBegin = 0x41280000;  // three description pages, then 24 FPGA pages
  static constexpr uint32_t kFpgaBegin = 0x41300000;
  static constexpr uint32_t kPageSize = 0x20000;
  static constexpr uint32_t kFlashEnd = kFpgaBegin + 24 * kPageSize;
  static constexpr uint32_t kFeatureBase = 0xB6000000;  // firmware version text, pixel clock, lines
  static constexpr uint32_t kRestartMs = 1500;

  struct Config {
    std::string firmwareVersion = "0x2712";
    uint32_t pixelClock_kHz = 40000;
    bool pixelClock = true;
    bool lines = false;  // LineSelector Line1..Line3 and LineSource (the Torvik personality has lines of its own)
  };
  enum class Fault {
    kEnterManufacturerMode, kLeaveManufacturerMode, kErasePage, kFlashWrite, kFlashRead, kFlashReadCorrupt,
    kUrlWrite, kSave,
  };

  TorvikSExtension();
  explicit TorvikSExtension(Config config);

  std::string DescriptionNodes() const override;
  std::vector<std::pair<std::string, std::string>> CategoryFeatures() const override;
  bool Claims(uint32_t address, size_t length) const override;
  uint16_t Read(uint32_t address, uint8_t* out, size_t length) override;
  uint16_t Write(uint32_t address, const uint8_t* data, size_t length) override;
  Restart TakeRestart() override;

  // One-shot faults: the next access of that step fails (kErasePage: the erase of that page index).
  void Inject(Fault fault, uint32_t pageIndex = 0);
  // For tests; thread-safe.
  bool InManufacturerMode() const;
  std::vector<uint8_t> Flash(uint32_t address, size_t length) const;
  std::string Url(int index, bool saved) const;  // index 0: first URL register, 1: second
  std::vector<uint32_t> ErasedPages() const;
  uint32_t DescriptionSaves() const;
  uint32_t FpgaSaves() const;
  void SetFirmwareVersion(const std::string& text);

 private:
  bool TakeFault(Fault fault, uint32_t pageIndex = 0);
  uint16_t WriteControl(uint32_t address, uint32_t value);

  Config m_config;
  mutable std::mutex m_lock;  // guards everything below
  std::vector<uint8_t> m_flash;
  std::vector<uint8_t> m_urls;       // the two URL registers as written
  std::vector<uint8_t> m_savedUrls;  // as of the last save
  bool m_manufacturerMode = false;
  std::vector<uint32_t> m_erased;
  uint32_t m_descriptionSaves = 0;
  uint32_t m_fpgaSaves = 0;
  uint32_t m_restart = 0;
  uint32_t m_lineSelector = 0;
  uint32_t m_lineSource[3] = {0, 0, 0};
  std::multiset<std::pair<Fault, uint32_t>> m_faults;
};

}  // namespace sim::gev
