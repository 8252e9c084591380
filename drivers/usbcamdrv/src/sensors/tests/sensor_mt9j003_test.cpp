// CSensorMT9J003 against the simulated chip at 0x20: readout modes, exposure rows, colour gain codes.
#include <gtest/gtest.h>

#include "sensor_mt9j003.h"
#include "usb_sensor_interface.h"

namespace {

using sensortest::SensorCamera;
// Address by which update() and countWrites() pick the chip's writes out of the log. The FPGA
// bytes go to 0x30, so a test that checks them needs takeWrites() without a filter.
constexpr int kChip = 0x20;

// Each test calls arrive() first, because m_chip and m_sensor are empty until then. It then
// changes settings, runs update() and compares the chip's registers or the returned writes.
class Mt9j003 : public SensorCamera {
 protected:
  // The chip joins m_chips before open(), so the camera opens with it attached. The sleeper goes
  // in before initialisation, so waits are recorded in m_sleeps instead of being slept. Start-up
  // writes and waits are dropped at the end, leaving only what the test itself causes. The
  // returned reference lives until the next arrive() replaces m_sensor.
  CSensorMT9J003& arrive(int colourMode = 2, uint16_t id = 0x2C01) {
    m_chip = sim::usb2::MakeMt9j003Chip(id);
    m_chips.push_back(m_chip);
    auto& i = open(0xCC);
    m_sensor = std::make_unique<CSensorMT9J003>(&i);
    m_sensor->set_sleeper([this](int ms) { m_sleeps.push_back(ms); });
    m_initResult = m_sensor->reinit_register_cache(colourMode);
    std::string text;
    m_sensor->create_lut_features(text, false, colourMode == 2);
    takeWrites();
    m_sleeps.clear();
    return *m_sensor;
  }
  std::vector<sim::usb2::SensorWrite> update() {
    m_sensor->update_sensor();
    return takeWrites(kChip);
  }
  // Binning mode 2 is chosen as soon as either factor is nonzero, otherwise 0. The window is
  // passed by value, so any adjustment set_window makes to it stays in this helper.
  void window(int x, int y, int w, int h, int binX, int binY, int mode) {
    m_sensor->set_window(x, y, w, h);
    m_sensor->set_binning_mode(binX || binY ? 2 : 0);
    m_sensor->set_binning(binX, binY, mode);
  }
  std::shared_ptr<sim::usb2::RegisterChip16Addr16> m_chip;
  std::unique_ptr<CSensorMT9J003> m_sensor;
  // A value no test expects, so a check made without arrive() fails.
  int m_initResult = -99;
};

TEST_F(Mt9j003, IdentifiesAndStartsInFullResolution) {
  auto& s = arrive();
  EXPECT_EQ(m_initResult, 0);
  EXPECT_EQ(s.chipFound(), 1);
  EXPECT_EQ(m_chip->Register(0x0306), 53);  // the modes' PLL replaced the start-up one
  EXPECT_EQ(m_chip->Register(0x3E40), 0xDC05);
  EXPECT_EQ(m_chip->Register(0x0342), 3840 + 112);
  EXPECT_DOUBLE_EQ(s.tRowUs(), 3952 * 0.025);
  // 202.4 rows are cut to 202. The test sets no exposure, so 20000 us is what the sensor starts
  // with.
  EXPECT_EQ(m_chip->Register(0x3012), 202);  // 20000 us / 98.8 us
  EXPECT_EQ(s.get_info(19), 0x4175);
}

// Initialisation returns 0 here too, so only chipFound() tells an unknown id apart. 0x3E40 staying
// 0 shows that the start values were not sent.
TEST_F(Mt9j003, OtherChipIdIsNotFound) {
  auto& s = arrive(2, 0x2C00);
  EXPECT_EQ(m_initResult, 0);
  EXPECT_EQ(s.chipFound(), 0);
  EXPECT_EQ(m_chip->Register(0x3E40), 0);
}

// With a row of 98.8 us, 1000 us is 10.1 rows and becomes 10. 50 us is half a row: the register
// still gets 1, while get_exposure() reports 0. The longest request stops at the 16-bit limit of
// 65535 rows.
TEST_F(Mt9j003, ExposureRows) {
  auto& s = arrive();
  const double tRow = 3952 * 0.025;
  struct Case {
    int expose;
    int rows, actual;
  } cases[] = {{50, 1, 0}, {1000, 10, static_cast<int>(10 * tRow)}, {100000000, 0xFFFF, static_cast<int>(tRow * 65535)}};
  for (auto c : cases) {
    s.set_exposure(c.expose);
    update();
    EXPECT_EQ(m_chip->Register(0x3012), c.rows) << c.expose;
    EXPECT_EQ(s.get_exposure(), c.actual) << c.expose;
  }
}

// 6.0206 dB is a factor of 2 and moves the code from 0x1040 to 0x1840. In colour mode 1 the two
// middle registers get 19 more than the outer ones.
TEST_F(Mt9j003, GainCodesPerColourChannel) {
  struct Case {
    int colourMode;
    double dB;
    int r3056, r3058, r305A, r305C;
  } cases[] = {
      {2, 0, 0x1040, 0x1040, 0x1040, 0x1040},
      {2, 32, 0x1DFF, 0x1DFF, 0x1DFF, 0x1DFF},
      {2, 6.0206, 0x1840, 0x1840, 0x1840, 0x1840},
      {1, 0, 0x1040, 0x1040 + 19, 0x1040 + 19, 0x1040},
  };
  for (auto c : cases) {
    // Each row needs a fresh camera, so the fixture is cycled by hand. The list is emptied because
    // arrive() appends, and the previous row's chip would otherwise stay beside the new one at the
    // same address.
    TearDown();
    SetUp();
    m_chips.clear();
    auto& s = arrive(c.colourMode);
    s.set_gain(c.dB + 0.001);  // differs from the default, so the codes are written
    s.set_gain(c.dB);
    update();
    SCOPED_TRACE(testing::Message() << c.colourMode << " " << c.dB);
    EXPECT_EQ(m_chip->Register(0x3056), c.r3056);
    EXPECT_EQ(m_chip->Register(0x3058), c.r3058);
    EXPECT_EQ(m_chip->Register(0x305A), c.r305A);
    EXPECT_EQ(m_chip->Register(0x305C), c.r305C);
    EXPECT_EQ(m_chip->Register(0x301A) & 0x8000, 0);  // the hold bit is released
  }
}

// 0x034C stays at the window width of 320 in each row, while the row length in 0x0342 depends on
// the mode: 320 + 104 = 424 for half resolution, a fixed 1206 for quarter, and x 10 + 2 * 320 +
// 112 = 762 through the scaler. Grey differs from colour by 0x10 in 0x306E.
TEST_F(Mt9j003, ReadoutModesByBinning) {
  struct Case {
    int colourMode, binX, binY, mode;
    int r3040, r306E, r0400, r0404, r0342, r034C;
  } cases[] = {
      {2, 1, 1, 0, (3 << 6) | 3 | 0x800 | 0x200 | 0x2000, 0x9000, 2, 16, 320 + 104, 320},    // Half Res
      {1, 1, 1, 0, (3 << 6) | 3 | 0x800 | 0x200 | 0x2000, 0x9010, 2, 16, 320 + 104, 320},    // grey
      {2, 2, 2, 0, (7 << 6) | 7 | 0x800 | 0x200 | 0x2000, 0x9000, 0, 16, 1206, 320},         // Quarter Res
      {1, 2, 2, 0, (7 << 6) | 7 | 0x800 | 0x200 | 0x2000, 0x9010, 2, 16, 1206, 320},         // grey Quarter
      {2, 1, 1, 8, (1 << 6) | 1 | 0x200, 0x9000, 2, 32, 10 + 640 + 112, 320},               // through the scaler
  };
  for (auto c : cases) {
    TearDown();
    SetUp();
    m_chips.clear();
    auto& s = arrive(c.colourMode);
    window(10, 20, 320, 240, c.binX, c.binY, c.mode);
    m_sleeps.clear();
    update();
    SCOPED_TRACE(testing::Message() << c.colourMode << " " << c.binX << c.binY << " " << c.mode);
    EXPECT_EQ(m_chip->Register(0x3040), c.r3040);
    EXPECT_EQ(m_chip->Register(0x306E), c.r306E);
    EXPECT_EQ(m_chip->Register(0x0400), c.r0400);
    EXPECT_EQ(m_chip->Register(0x0404), c.r0404);
    EXPECT_EQ(m_chip->Register(0x0342), c.r0342);
    EXPECT_EQ(m_chip->Register(0x034C), c.r034C);
    EXPECT_EQ(m_sleeps.front(), 250);  // the PLL settles in every mode
    // This reads the sensor's cached copy, not the chip, so a later cached write cannot bring the
    // hold bit back.
    EXPECT_EQ(s.cachedRegister(0x301A) & 0x8000, 0);
  }
}

TEST_F(Mt9j003, FullResolutionWindowAndUnmatchedBinning) {
  auto& s = arrive();
  window(100, 6, 1000, 500, 0, 0, 0);
  update();
  // Columns are shifted by 112: x 100 starts at 212, and the last column is 212 + 1000 - 1 = 1211.
  // The row length is one more than that, 1212.
  EXPECT_EQ(m_chip->Register(0x3004), 212);
  EXPECT_EQ(m_chip->Register(0x3008), 1211);
  EXPECT_EQ(m_chip->Register(0x0342), 1212);
  EXPECT_EQ(m_chip->Register(0x3006), 6 + 500 + 7);
  // x 1 with y 2 has no mode: the chip keeps the previous one.
  window(100, 6, 1000, 500, 1, 2, 0);
  auto w = update();
  for (int reg : {0x3004, 0x3008, 0x3002, 0x3006, 0x3040, 0x0342}) EXPECT_EQ(countWrites(w, kChip, reg), 0u) << reg;
  // The same window again: the cache suppresses the writes, the PLL still waits.
  window(100, 6, 1000, 500, 0, 0, 0);
  update();
  m_sleeps.clear();
  // Changing only the exposure gives the update something to do while the window stays the same.
  s.set_exposure(12345);
  w = update();
  EXPECT_EQ(countWrites(w, kChip, 0x3004), 0u);
  EXPECT_EQ(m_sleeps.front(), 250);
}

TEST_F(Mt9j003, RegisterAccessAndFpgaBytes) {
  auto& s = arrive();
  for (int reg : {0x4000, -1}) {
    EXPECT_EQ(s.read_register(reg), -1) << reg;
    EXPECT_EQ(s.write_register(reg, 1), -1) << reg;
  }
  EXPECT_EQ(s.read_register(0x3000), 0x2C01);
  EXPECT_EQ(s.set_i2c_reg_cached(0x3040, 0, 1), -1);  // a field mask without bits
  s.set_trigger(4);
  s.set_trigger_source(6);
  s.set_flash_type(2);
  s.set_test_mode(21);
  // Called directly because update() would filter out the FPGA bytes at 0x30 that are checked
  // below.
  s.update_sensor();
  auto w = takeWrites();
  EXPECT_EQ(lastWrite(w, 0x30, 0x2001), 13);
  EXPECT_EQ(lastWrite(w, 0x30, 0x2003), 0x9F);
  EXPECT_EQ(lastWrite(w, 0x30, 0x2005), 0x04);
  EXPECT_EQ(lastWrite(w, 0x30, 0x2007), 3);
  EXPECT_EQ(m_chip->Register(0x3070), 0x100);
  EXPECT_EQ(m_if->props["PixelClock_KHz"], 10000);
}

}  // namespace
