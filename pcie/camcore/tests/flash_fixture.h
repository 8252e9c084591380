// The simulated camera with an SPI flash on its SPI master, pcikmd loaded for it and the core's
// host port open on it; and the non-volatile record and LED the flash code reaches, as a
// stand-in record that can live in a file (for a process that is killed).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camcore/alt_sys_init.h"
#include "camcore/flash_file.h"
#include "camcore/flash_seams.h"
#include "camcore/fpgauio.h"
#include "pcikmd.h"
#include "platform/kernel/wdf.h"
#include "sim/pcie/camera.h"

namespace flashtest {

namespace k = platform::kernel;

struct Record {
  FlashNvPartitionOffsets offsets = {0x000000, 0x200000, 0x600000, 0x640000, 0x740000, 0x750000};
  FlashNvFirmwareNote note = {0x02390EBF, 1700000000, 0x12345678};
};
// The stand-in record; with a file name each write replaces the file whole (write and rename).
Record& TheRecord();
void KeepRecordIn(const std::string& file);
bool LoadRecord(const std::string& file, Record* out);
// While set, writes of the firmware note fail (an EEPROM that does not take them).
bool& RecordWritesFail();
// Every status the LED was set to, in order; the status it shows now.
std::vector<int>& LedLog();
int& LedNow();

inline sim::pcie::SpiFlashChip ChipWithId(std::vector<uint8_t> id, uint32_t sizeBytes = 16u << 20) {
  sim::pcie::SpiFlashChip chip;
  for (size_t i = 0; i < 6; ++i) chip.id[i] = i < id.size() ? id[i] : 0;
  chip.sizeBytes = sizeBytes;
  return chip;
}

inline k::NTSTATUS PcikmdEntry(k::DRIVER_OBJECT* driver, const k::UNICODE_STRING* path) {
  k::WDF_DRIVER_CONFIG config;
  config.EvtDriverDeviceAdd = pcikmd::DeviceAdd;
  return k::WdfDriverCreate(driver, path, &config, nullptr);
}

// Brings the camera up with pcikmd and opens the core's host port; Attach puts a flash on the
// SPI master and runs InitializeFileAccess.
class FlashFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    memcpy(m_savedTable, g_FlashDevInfo, sizeof(m_savedTable));
    TheRecord() = Record();
    RecordWritesFail() = false;
    LedLog().clear();
    LedNow() = 3;
    camera = std::make_shared<sim::pcie::Camera>();
    k::RegisterPciDevice("pcikmd", camera);
    ASSERT_EQ(k::LoadBuiltInDriver("pcikmd", PcikmdEntry), k::STATUS_SUCCESS);
    ASSERT_EQ(fpgauio_init(0, ""), 0) << "the core cannot open pcikmd";
    alt_sys_init();
  }
  void TearDown() override {
    fpgauio_cleanup();
    k::UnloadDriver("pcikmd");
    k::UnregisterPciDevice("pcikmd", camera.get());
    camera.reset();
    memcpy(g_FlashDevInfo, m_savedTable, sizeof(m_savedTable));
    g_pFlashDevInfo = &g_FlashDevInfo[0];
    g_QSPIFlashAvailable = 0;
  }
  int Attach(const sim::pcie::SpiFlashChip& chip = sim::pcie::SpiFlashChip(), const std::string& file = "") {
    flash = std::make_shared<sim::pcie::SpiFlash>(chip, file);
    camera->Spi().Attach(flash);
    return InitializeFileAccess();
  }
  // The commands the flash received that begin with this opcode, each with all its bytes.
  std::vector<std::vector<uint8_t>> CommandsWith(uint8_t opcode) const {
    std::vector<std::vector<uint8_t>> out;
    for (auto& c : flash->Commands())
      if (!c.empty() && c[0] == opcode) out.push_back(c);
    return out;
  }

  std::shared_ptr<sim::pcie::Camera> camera;
  std::shared_ptr<sim::pcie::SpiFlash> flash;

 private:
  SpiFlashDeviceInfo m_savedTable[SPI_FLASH_DEVICE_COUNT];
};

}  // namespace flashtest
