// The flash's byte-wise SPI master through pcikmd and the simulated camera's master and flash.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camcore/alt_sys_init.h"
#include "camcore/spi_flash_master.h"
#include "fpga_fixture.h"

namespace {

using Writes = std::vector<std::pair<uint64_t, uint32_t>>;
// Offset of the SPI master's registers; the expected accesses below are given relative to it.
constexpr uint64_t kBase = 0x80000;

class SpiByteWise : public fpgatest::FpgaFixture {
 protected:
  // The flash is attached before the master is opened, and the log is cleared again after the open
  // because opening writes registers itself.
  void SetUp() override {
    FpgaFixture::SetUp();
    alt_sys_init();
    flash = std::make_shared<sim::pcie::SpiFlash>();
    camera->Spi().Attach(flash);
    camera->Registers().ClearLog();
    spi = spi_byte_wise_open("/dev/spi_byte_wise_0");
    ASSERT_NE(spi, nullptr);
    camera->Registers().ClearLog();
  }
  // Reads are not filtered by range, so one outside the master's registers also shows up in the
  // comparison; below the base the unsigned subtraction wraps to a huge offset.
  std::vector<uint64_t> ReadsFrom(uint64_t base) {
    std::vector<uint64_t> out;
    for (auto& a : camera->Registers().AccessLog())
      if (a.kind == sim::pcie::RegisterAccess::Read32) out.push_back(a.offset - base);
    return out;
  }
  std::shared_ptr<sim::pcie::SpiFlash> flash;
  spi_byte_wise_dev* spi = nullptr;
};

TEST_F(SpiByteWise, OpenConfigureAndChipSelect) {
  // Opening the same name again returns the same device, yet writes both default registers once
  // more.
  ASSERT_EQ(spi_byte_wise_open("/dev/spi_byte_wise_0"), spi);
  EXPECT_EQ(WritesFrom(kBase), (Writes{{0x00, 0}, {0x04, 0x000A000A}}));
  EXPECT_EQ(spi_byte_wise_open("/dev/spi_byte_wise"), nullptr);
  ASSERT_EQ(spi_byte_wise_set_cs_directly(spi, 1), 0);
  // 0x105 is cut to its low byte 0x05 and 0x03 lands sixteen bits higher, giving 0x00030005.
  // Register 0x00 is rewritten with 0x800000, so the chip selected just before stays selected.
  ASSERT_EQ(spi_byte_wise_configure(spi, 0, 0x105, 0x03), 0);
  ASSERT_EQ(spi_byte_wise_set_cs_directly(spi, 0), 0);
  // The chip-select bit goes to the configuration register, never to the timing register.
  EXPECT_EQ(WritesFrom(kBase), (Writes{{0x00, 0x800000}, {0x00, 0x800000}, {0x04, 0x00030005}, {0x00, 0}}));
  EXPECT_EQ(camera->Spi().Timing(), 0x00030005u);
}

TEST_F(SpiByteWise, TransfersByLength) {
  uint8_t id[6] = {};
  const uint8_t readId = 0x9F;
  ASSERT_EQ(spi_byte_wise_command(spi, 1, &readId, 6, id, 0), 0);
  EXPECT_EQ(ReadsFrom(kBase), (std::vector<uint64_t>{0x5C, 0x44}));
  EXPECT_EQ(WritesFrom(kBase), (Writes{{0x50, 0x9F}})) << "one byte, the chip kept for the read";
  EXPECT_EQ(std::vector<uint8_t>(id, id + 6), (std::vector<uint8_t>{0x20, 0xBA, 0x18, 0x10, 0x40, 0x00}));
  ASSERT_EQ(flash->Commands().size(), 1u) << "one chip selection for the whole transfer";

  struct Case {
    uint32_t writeCount, readCount;
    int readMode;
    Writes writes;
    std::vector<uint64_t> reads;
  };
  const uint8_t data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The offset encodes the access: 0x40 for one byte, 0x44 for two, 0x4C for four, plus 0x10 while
  // the chip stays selected afterwards. Nine bytes with read mode 1 go out as 4 + 4 + 1, and even
  // the last uses 0x50, since the mode keeps the chip selected. Words are packed with the first
  // byte lowest, so 1, 2, 3, 4 becomes 0x04030201.
  const Case cases[] = {
      {4, 0, 0, {{0x4C, 0x04030201}}, {}},
      {5, 0, 0, {{0x5C, 0x04030201}, {0x40, 0x05}}, {}},
      {9, 0, 1, {{0x5C, 0x04030201}, {0x5C, 0x08070605}, {0x50, 0x09}}, {}},
      {2, 4, 0, {{0x54, 0x0201}}, {0x4C}},
      {2, 5, 1, {{0x54, 0x0201}}, {0x5C, 0x50}},
  };
  for (const Case& c : cases) {
    camera->Registers().ClearLog();
    uint8_t buffer[8];
    ASSERT_EQ(spi_byte_wise_command(spi, c.writeCount, data, c.readCount, buffer, c.readMode), 0);
    EXPECT_EQ(ReadsFrom(kBase), c.reads) << c.writeCount << "/" << c.readCount;
    EXPECT_EQ(WritesFrom(kBase), c.writes) << c.writeCount << "/" << c.readCount;
  }
  // A transfer has to write at least one byte, so a pure read is refused.
  EXPECT_EQ(spi_byte_wise_command(spi, 0, data, 1, id, 0), -1);
  EXPECT_EQ(spi_byte_wise_command(nullptr, 1, data, 0, nullptr, 0), -1);
}

TEST_F(SpiByteWise, RebootSequence) {
  // The words all go to the one register 0x0C, so their order is what matters. The fifth carries
  // the image address, which the simulated master then reports as its reboot target.
  ASSERT_EQ(spi_byte_wise_initiate_reboot(spi, SPI_BYTE_WISE_REBOOT_IMAGE), 0);
  EXPECT_EQ(WritesFrom(kBase), (Writes{{0x0C, 0xFFFFFFFF}, {0x0C, 0xAA995566}, {0x0C, 0x20000000}, {0x0C, 0x30020001},
                                       {0x0C, 0x200000}, {0x0C, 0x30008001}, {0x0C, 0x0000000F}, {0x00, 0}}));
  EXPECT_EQ(camera->Spi().Reboots(), (std::vector<uint32_t>{0x200000}));
}

}  // namespace
