// The sensor's SPI master driver through pcikmd and the simulated camera's command-queue master.
#include <gtest/gtest.h>

#include <vector>

#include "camcore/spi_simple.h"
#include "fpga_fixture.h"

namespace {

using Writes = std::vector<std::pair<uint64_t, uint32_t>>;

class SpiSimple : public fpgatest::FpgaFixture {
 protected:
  void SetUp() override {
    FpgaFixture::SetUp();
    ASSERT_EQ(spi_simple_init(&g_spiSimple0), 0);
    spi = spi_simple_open("/dev/spi_simple_0");
    ASSERT_EQ(spi, &g_spiSimple0);
    spi_simple_set_reg_write_functions(spi, spi_simple_io_write, 0);
    camera->Registers().ClearLog();
  }
  std::vector<sim::pcie::SensorSpiCommand> Commands() { return camera->SensorSpi().Commands(); }
  spi_simple_dev* spi = nullptr;
  const uint8_t data[7] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
};

TEST_F(SpiSimple, CommandWordsByWidth) {
  struct Case {
    uint32_t bits;
    Writes writes;
    uint64_t onWire;
  };
  const Case cases[] = {
      {24, {{0x10, 0x18332211}}, 0x332211},
      {25, {{0x10, 0x19332211}, {0x14, 0x00000044}}, 0x44332211},  // only the bytes the count covers
      {56, {{0x10, 0x38332211}, {0x14, 0x77665544}}, 0x77665544332211},
      {12, {{0x10, 0x0C002211}}, 0x2211},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(spi_simple_command(spi, c.bits, data, 0, nullptr), 0) << c.bits;
    EXPECT_EQ(WritesFrom(0x10000), c.writes) << c.bits;
    ASSERT_FALSE(Commands().empty());
    EXPECT_EQ(Commands().back().bits, c.bits);
    EXPECT_EQ(Commands().back().data, c.onWire) << c.bits;
  }
  EXPECT_TRUE(camera->SensorSpi().Faults().empty());
  // Reversed data: the whole bytes of the count, the caller's buffer untouched.
  spi->reverseData = 1;
  ASSERT_EQ(spi_simple_command(spi, 28, data, 0, nullptr), 0);
  EXPECT_EQ(WritesFrom(0x10000), (Writes{{0x10, 0x1C112233}, {0x14, 0x00000044}}));
  EXPECT_EQ(data[0], 0x11);
}

TEST_F(SpiSimple, RefusesWhatTheMasterCannotSend) {
  uint8_t read[8];
  EXPECT_EQ(spi_simple_command(spi, 57, data, 0, nullptr), -1);
  EXPECT_EQ(spi_simple_command(spi, 64, data, 8, read), -1);
  EXPECT_EQ(spi_simple_command(spi, 16, data, 24, read), -1) << "more to read than the command has";
  EXPECT_EQ(spi_simple_command(spi, 16, nullptr, 0, nullptr), -1);
  EXPECT_EQ(spi_simple_command(spi, 16, data, 8, nullptr), -1);
  EXPECT_TRUE(WritesFrom(0x10000).empty());
  EXPECT_TRUE(Commands().empty());
}

TEST_F(SpiSimple, ReadTakesTheBitsAfterTheCommandPart) {
  camera->SensorSpi().SetSlave([](const sim::pcie::SensorSpiCommand& c) -> uint64_t {
    return c.bits == 24 ? 0x00ABCD00 : 0x123456789ABCDEull;  // answers in the bits after the command part
  });
  uint8_t read[4] = {};
  ASSERT_EQ(spi_simple_command(spi, 24, data, 16, read), 0);
  EXPECT_EQ(read[0], 0xCD);
  EXPECT_EQ(read[1], 0xAB);
  // 40 of 56 bits: p = 16 and 24 from the low word, 32, 40 and 48 from the high word.
  uint8_t longRead[5] = {};
  ASSERT_EQ(spi_simple_command(spi, 56, data, 40, longRead), 0);
  const uint8_t expected[5] = {0x9A, 0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(std::vector<uint8_t>(longRead, longRead + 5), std::vector<uint8_t>(expected, expected + 5));
}


TEST_F(SpiSimple, BufferedCommandsFlushBeforeTheQueueOverflows) {
  spi->buffered = 1;
  for (int i = 0; i < 19; ++i) ASSERT_EQ(spi_simple_command(spi, 25, data, 0, nullptr), 0);
  EXPECT_EQ(spi->queued, 38u);
  EXPECT_TRUE(WritesFrom(0x10000).empty()) << "queued, not sent";
  ASSERT_EQ(spi_simple_command(spi, 24, data, 0, nullptr), 0);
  const Writes sent = WritesFrom(0x10000);
  ASSERT_EQ(sent.size(), 38u);
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].first, 0x10 + 4 * i);
  EXPECT_EQ(Commands().size(), 19u);
  EXPECT_EQ(spi->queued, 1u);
  // A read empties the queue first, so it sees the write before it.
  uint8_t read[1];
  ASSERT_EQ(spi_simple_command(spi, 16, data, 8, read), 0);
  ASSERT_EQ(Commands().size(), 21u);
  EXPECT_EQ(Commands()[19].bits, 24u);
  EXPECT_EQ(Commands()[20].bits, 16u);
  EXPECT_TRUE(camera->SensorSpi().Faults().empty());
}

TEST_F(SpiSimple, SingleWritesGoRegisterByRegister) {
  spi_simple_set_reg_write_functions(spi, spi_simple_io_write, 1);
  spi->buffered = 1;
  ASSERT_EQ(spi_simple_command(spi, 32, data, 0, nullptr), 0);
  ASSERT_EQ(spi_simple_command(spi, 8, data, 0, nullptr), 0);
  spi_simple_flush(spi);
  EXPECT_EQ(WritesFrom(0x10000), (Writes{{0x10, 0x20332211}, {0x14, 0x44}, {0x18, 0x08000011}}));
  spi_simple_flush(spi);
  EXPECT_TRUE(WritesFrom(0x10000).empty());
}

TEST_F(SpiSimple, ConfigurationWord) {
  struct Case {
    uint32_t modeHigh, clockMHz;
    uint32_t config;
  };
  const Case cases[] = {
      {0, 10, 0x0E000004},     // the sensor's setting: 100 MHz / 20 MHz = 5
      {0, 12, 0x0E000003},
      {0xFF, 10, 0xEE000004},  // the mode bits beyond 32 are lost
      {0, 60, 0x0E000000},     // a divider of 0 writes 0
  };
  for (const Case& c : cases) {
    spi_simple_configure(spi, c.modeHigh, 3, 5, c.clockMHz, 1, 1, 1, 0);
    EXPECT_EQ(WritesFrom(0x10000), (Writes{{0x00, c.config}, {0x04, 0x00030005}})) << c.clockMHz;
  }
  spi_simple_set_cs_directly(spi, 1);
  spi_simple_configure(spi, 0, 0x1FF, 0x105, 10, 1, 1, 1, 0);
  EXPECT_EQ(WritesFrom(0x10000), (Writes{{0x00, 0x00800000 | 0x0E000000}, {0x00, 0x0E800004}, {0x04, 0x00FF0005}}))
      << "the chip-select bit survives configuration";
}

}  // namespace
