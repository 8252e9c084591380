// CSensorMT9P031 against the simulated chip at 0xBA: shutter width and delay, gain, offset, modes, restart.
#include <gtest/gtest.h>

#include "sensor_mt9p031.h"
#include "usb_sensor_interface.h"

namespace {

using sensortest::SensorCamera;
// update() returns only the writes to this address, so the test of the FPGA bytes calls
// update_sensor() and takeWrites() itself.
constexpr int kChip = 0xBA;

class Mt9p031 : public SensorCamera {
 protected:
  // The default argument is evaluated at each call, so every arrival without a chip gets a new
  // one. A test may pass another model to see how initialisation reacts. The sleeper is set before
  // initialisation, and start-up writes and waits are both dropped before returning.
  CSensorMT9P031& arrive(std::shared_ptr<sim::usb2::RegisterChip16> chip = sim::usb2::MakeMt9p031Chip(),
                         bool unrecommended = false) {
    m_chip = chip;
    m_chips.push_back(m_chip);
    auto& i = open(0xDC);
    m_sensor = std::make_unique<CSensorMT9P031>(&i);
    m_sensor->set_sleeper([this](int ms) { m_sleeps.push_back(ms); });
    m_initResult = m_sensor->reinit_register_cache(1);
    std::string text;
    m_sensor->create_lut_features(text, unrecommended, false);
    takeWrites();
    m_sleeps.clear();
    return *m_sensor;
  }
  std::vector<sim::usb2::SensorWrite> update() {
    m_sensor->update_sensor();
    return takeWrites(kChip);
  }
  std::shared_ptr<sim::usb2::RegisterChip16> m_chip;
  std::unique_ptr<CSensorMT9P031> m_sensor;
  int m_initResult = -99;
};

TEST_F(Mt9p031, IdentifiesTheChipAndStarts) {
  auto& s = arrive();
  EXPECT_EQ(m_initResult, 0);
  EXPECT_EQ(m_chip->Register(0x43), 7);
  EXPECT_EQ(m_chip->Register(0x0B), 1);  // frame restarted
  EXPECT_EQ(m_chip->Register(0x04), 2591);
  EXPECT_EQ(m_chip->Register(0x01), 54);
  EXPECT_EQ(s.read_register(0x00), 0x1801);
  EXPECT_EQ(s.read_register(256), -1);
  // 3492 clocks at 48 MHz, a row of 72.75 us at full width.
  EXPECT_NEAR(s.tRowSeconds(), 1746 * 2 / 48e6, 1e-12);
}

// As with a known chip, the result is 0. That nothing was programmed shows only in 0x43 and 0x0D,
// which keep their 0.
TEST_F(Mt9p031, AnotherChipIsNotInitialised) {
  arrive(sim::usb2::MakeMt9m001Chip());  // answers at the same address with another version
  EXPECT_EQ(m_initResult, 0);
  EXPECT_EQ(m_chip->Register(0x43), 0);
  EXPECT_EQ(m_chip->Register(0x0D), 0);
}

// The exposure is rounded up to whole rows and the shutter delay takes off the excess, counted in
// 1/24 us with 1746 per row. For 20000 us, 276 * 1746 - 480000 - 1444 = 452. For 19 us, 2 * 1746 -
// 456 - 1444 = 1592, which adjust_shutter_delay() moves to 1594. Trigger 1 and shutter mode 2 use
// no delay. The row count is split, with the low 16 bits in 0x09 and the rest in 0x08.
TEST_F(Mt9p031, ShutterWidthAndDelay) {
  auto& s = arrive();
  struct Case {
    int expose, trigger, shutterMode;
    long r08, r09, r0C;
  } cases[] = {
      {0, 0, 0, 0, 0, -1},         {1, 0, 0, 0, 1, -1},        {19, 0, 0, 0, 2, 1594},
      {19, 1, 0, 0, 2, 0},         {19, 0, 2, 0, 2, 0},        {20000, 0, 0, 0, 276, 452},
      {100000000, 0, 0, 0xF, 0xFFFF, -1},  // clamped to 20 bits
  };
  for (auto c : cases) {
    s.set_exposure(c.expose);
    s.set_trigger(c.trigger);
    s.set_shutter_mode(c.shutterMode);
    update();
    SCOPED_TRACE(testing::Message() << c.expose << " " << c.trigger << " " << c.shutterMode);
    EXPECT_EQ(m_chip->Register(0x08), c.r08);
    EXPECT_EQ(m_chip->Register(0x09), c.r09);
    if (c.r0C >= 0) {
      EXPECT_EQ(m_chip->Register(0x0C), c.r0C);
    }
  }
  // Trigger and shutter mode go back to 0 so that the delay is in use again. Without it, 276 rows
  // would read back as about 20079 us.
  s.set_exposure(20000);
  s.set_trigger(0);
  s.set_shutter_mode(0);
  update();
  EXPECT_NEAR(s.get_exposure(), 20000, 1);
}

// A forbidden delay moves up by one or two and other values pass unchanged, as 1444 does. The
// forbidden values move with the row: a line delay of 10 turns 1443 into 1453, and a width of 2000
// lowers it by 296, half of the 592 columns left out. They also depend on the horizontal binning:
// 441 is moved for binX 2 but not for 3.
TEST_F(Mt9p031, ShutterDelayAvoidsForbiddenValues) {
  auto& s = arrive();
  struct Case {
    int binX, width, lineDelay, sd, adjusted;
  } cases[] = {
      {0, 2592, 0, 1592, 1594}, {0, 2592, 0, 1593, 1594}, {0, 2592, 0, 1443, 1444}, {0, 2592, 0, 1444, 1444},
      {0, 2592, 10, 1453, 1454}, {0, 2000, 0, 1443 - 296, 1443 - 295},
      {1, 1296, 0, 924, 926},    {1, 1296, 0, 1271, 1272}, {2, 648, 0, 1282, 1284}, {2, 648, 0, 441, 442},
      {2, 648, 0, 100, 100},     {3, 648, 0, 441, 441},
  };
  for (auto c : cases) {
    int x = 0, y = 0, w = c.width, h = 1944;
    s.set_window(x, y, w, h);
    s.set_line_delay(c.lineDelay);
    s.set_binning_mode(2);
    s.set_binning(c.binX, 0, 0);
    EXPECT_EQ(s.adjust_shutter_delay(c.sd), c.adjusted) << c.binX << " " << c.width << " " << c.sd;
  }
}

// 50 dB is limited to the code of 32 dB. Advanced option 128 lowers the 0 dB code from 0x11 to 8,
// so it must be 0 again before the other rows.
TEST_F(Mt9p031, GainCodes) {
  auto& s = arrive();
  struct Case {
    double dB;
    int options;
    int code;
  } cases[] = {{0, 0, 0x11}, {0, 128, 8}, {12, 0, 0x54}, {20, 0, 0x360}, {32, 0, 0x1860}, {50, 0, 0x1860}};
  for (auto c : cases) {
    s.set_gain(c.dB);
    s.set_advanced_options(c.options);
    m_sleeps.clear();
    update();
    EXPECT_EQ(m_chip->Register(0x35), c.code) << c.dB << " " << c.options;
  }
  s.set_gain(1);
  m_sleeps.clear();
  auto w = update();
  EXPECT_EQ(w.size(), 1u);  // a gain-only change: one write, no wait
  EXPECT_TRUE(m_sleeps.empty());
  s.set_exposure(30000);
  update();
  EXPECT_EQ(m_sleeps.back(), 100);
}

// Offset 0x80000 sets bit 0x40 and puts the black level of 16 in 0x49. A number clears the bit and
// goes to 0x49 itself, limited to 0..1023, without the black level.
TEST_F(Mt9p031, OffsetAndBlackLevelCalibration) {
  auto& s = arrive();
  struct Case {
    int offset, blackLevel;
    long r49, bit6;
  } cases[] = {{0x80000, 16, 16, 0x40}, {2000, 16, 1023, 0}, {-5, 16, 0, 0}, {300, 16, 300, 0}};
  for (auto c : cases) {
    s.set_offset(c.offset, c.blackLevel);
    update();
    EXPECT_EQ(m_chip->Register(0x49), c.r49) << c.offset;
    EXPECT_EQ(m_chip->Register(0x20) & 0x40, c.bit6) << c.offset;
  }
}

// Mode 3 only skips and leaves the high digit of 0x22 and 0x23 at 0, while mode 0 fills both
// digits. In 0x1E, the usual 0x4212 gains 0x04 for flash type 1, 0x100 for trigger 1 and 0x180 for
// shutter mode 2.
TEST_F(Mt9p031, BinningSkippingAndReadModes) {
  auto& s = arrive();
  struct Case {
    int qvga, bx, by, mode, trigger, shutter, flashType;
    long r22, r23, sumBit, r1E;
  } cases[] = {
      {2, 1, 1, 3, 0, 0, 0, 0x01, 0x01, 0x20, 0x4212},  // DroppingHV
      {2, 1, 1, 0, 0, 0, 0, 0x11, 0x11, 0x20, 0x4212},  // BinningHV
      {2, 2, 2, 8, 0, 0, 1, 0x33, 0x33, 0x00, 0x4216},  // averaging 3H3V: no sum bit
      {0, 0, 0, 0, 0, 2, 0, 0x00, 0x00, 0x20, 0x4392},  // global reset release
      {0, 0, 0, 0, 6, 0, 2, 0x00, 0x00, 0x20, 0x4340},
      {0, 0, 0, 0, 1, 0, 0, 0x00, 0x00, 0x20, 0x4312},
  };
  for (auto c : cases) {
    s.set_binning_mode(c.qvga);
    // With binning mode 0 the factors of the previous row stay set, so the zeros in 0x22 and 0x23
    // must come from the mode alone.
    if (c.qvga) s.set_binning(c.bx, c.by, c.mode);
    s.set_trigger(c.trigger);
    s.set_shutter_mode(c.shutter);
    s.set_flash_type(c.flashType);
    update();
    SCOPED_TRACE(testing::Message() << c.bx << c.by << " mode " << c.mode << " trigger " << c.trigger);
    EXPECT_EQ(m_chip->Register(0x22), c.r22);
    EXPECT_EQ(m_chip->Register(0x23), c.r23);
    EXPECT_EQ(m_chip->Register(0x20) & 0x20, c.sumBit);
    EXPECT_EQ(m_chip->Register(0x1E), c.r1E);
    EXPECT_EQ(m_chip->Register(0x30), c.shutter == 2 ? 1 : 0);
    EXPECT_EQ(m_chip->Register(0x07), 0x1F82);
  }
  EXPECT_EQ(s.set_binning(5, 0, 0), -1);
}

TEST_F(Mt9p031, RegisterInterface) {
  auto& s = arrive();
  // Writing register 2 does not reach the chip's register 2. It sends a fixed series of 23 writes
  // to other registers instead, and two of them are checked as samples.
  EXPECT_EQ(s.write_register(2, 0x1234), 0);
  auto w = takeWrites(kChip);
  EXPECT_EQ(countWrites(w, kChip, 2), 0u);
  EXPECT_EQ(lastWrite(w, kChip, 0x70), 0x0079);
  EXPECT_EQ(lastWrite(w, kChip, 0x2A), 0xFF74);
  EXPECT_EQ(w.size(), 23u);
  EXPECT_EQ(s.write_register(0xFF, 1), -1);
  EXPECT_EQ(s.write_register(-3, 1), -1);
  EXPECT_EQ(s.set_i2c_reg_cached(0x1FF, 1, 0, 0xFFFF), -1);
  EXPECT_TRUE(takeWrites(kChip).empty());
}

// The wait for the restart must give up, or a chip that never answers would hang the update. The
// dirty flags are cleared all the same, so the next update does not repeat these settings by
// itself.
TEST_F(Mt9p031, StuckFrameRestartIsBounded) {
  auto& s = arrive();
  m_chip->SetRegister(0x0B, 0x0100);  // the restart bit never clears
  s.set_exposure(1234);
  EXPECT_EQ(s.restart_frame(), -1);
  update();  // returns although the chip never finishes
  EXPECT_EQ(m_chip->Register(0x0B), 0x0100);
  EXPECT_EQ(s.needUpdate(), 0u);
}

// Test mode 5 is stored as (5 << 3) | 1, while mode 1 leaves 0xA0 at 0. The clock code in 0x2007
// is 0 for 48000 kHz and 1 for 24000.
TEST_F(Mt9p031, FpgaClockTestPatternAndTriggerBytes) {
  auto& s = arrive();
  struct Case {
    int kHz, testMode, trigger, source, flashType;
    long r2007, rA0, r2003, r2001, r2005;
  } cases[] = {
      {48000, 0, 0, 0, 0, 0, 0, 0x93, 0x00, 0x42}, {24000, 1, 2, 0, 1, 1, 0, 0x9B, 0x04, 0x40},
      {24000, 5, 3, 5, 0, 1, (5 << 3) | 1, 0x93, 0x09, 0x42},
  };
  for (auto c : cases) {
    s.set_clock(c.kHz);
    s.set_test_mode(c.testMode);
    s.set_trigger(c.trigger);
    s.set_trigger_source(c.source);
    s.set_flash_type(c.flashType);
    s.set_all_dirty();  // the FPGA bytes are written as a group
    s.update_sensor();
    auto w = takeWrites();
    SCOPED_TRACE(c.testMode);
    EXPECT_EQ(lastWrite(w, 0x30, 0x2007), c.r2007);
    EXPECT_EQ(m_chip->Register(0xA0), c.rA0);
    EXPECT_EQ(lastWrite(w, 0x30, 0x2003), c.r2003);
    EXPECT_EQ(lastWrite(w, 0x30, 0x2001), c.r2001);
    EXPECT_EQ(lastWrite(w, 0x30, 0x2005), c.r2005);
  }
  EXPECT_EQ(s.control_shadow() & 0xF8, 0x00);  // 24000 kHz
}

TEST_F(Mt9p031, UnrecommendedClockOnlyWhenAsked) {
  arrive(sim::usb2::MakeMt9p031Chip(), true);
  auto& clocks = m_if->enums["Camera:PixelClock_KHz"];
  EXPECT_EQ(clocks.size(), 9u);
  // The extra clock is put at the end of the list and does not become the default, which stays at
  // 40000.
  EXPECT_EQ(clocks.back().second, 48000);
  EXPECT_EQ(m_if->props["PixelClock_KHz"], 40000);
  EXPECT_EQ(m_if->enums["Camera:BinningMode"].size(), 12u);
}

}  // namespace
