// A simulated board's EEPROM kept in a file: what the bus programmed is there for the next process,
// written whole each time, and a file of another size is no EEPROM's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/pcie/eeprom.h"

namespace {

namespace fs = std::filesystem;

struct Directory {
  Directory() : path(fs::temp_directory_path() / ("sim_pcie_board_" + std::to_string(getpid()))) {
    fs::create_directories(path);
  }
  ~Directory() { fs::remove_all(path); }
  fs::path path;
};

// A write of bytes at address as the I2C master makes it: address byte, data, stop.
void Program(sim::pcie::Eeprom& e, uint8_t address, const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(e.Start(false));
  ASSERT_TRUE(e.Write(address));
  for (uint8_t b : bytes) ASSERT_TRUE(e.Write(b));
  e.Stop();
}

TEST(BoardFiles, AnEepromsProgrammedBytesAreInItsFileForTheNextOpen) {
  Directory dir;
  const std::string file = (dir.path / "board.eeprom").string();
  {
    sim::pcie::Eeprom fresh(256, 0xFF, file);
    EXPECT_FALSE(fresh.FromFile()) << "no file yet";
    fresh.Load(0, {'S', 'V'});
    Program(fresh, 0x10, {1, 2, 3, 4});
    // Each write replaced the file whole: no partial file is left beside it.
    for (const auto& entry : fs::directory_iterator(dir.path)) EXPECT_EQ(entry.path().filename(), "board.eeprom");
  }
  sim::pcie::Eeprom again(256, 0xFF, file);
  EXPECT_TRUE(again.FromFile());
  const std::vector<uint8_t> contents = again.Contents();
  EXPECT_EQ(contents[0], 'S');
  EXPECT_EQ(contents[1], 'V');
  EXPECT_EQ(std::vector<uint8_t>(contents.begin() + 0x10, contents.begin() + 0x14), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(contents[0x14], 0xFF);

  std::ofstream(file, std::ios::binary | std::ios::trunc) << "short";
  sim::pcie::Eeprom other(256, 0xFF, file);
  EXPECT_FALSE(other.FromFile()) << "a file of another size";
  EXPECT_EQ(other.Contents(), std::vector<uint8_t>(256, 0xFF));
}

}  // namespace
