// CSensorKAC2 against the simulated 8-bit register chip at 0xAA: integration, window, trigger, gain, offset.
#include <gtest/gtest.h>

#include "sensor_kac2.h"
#include "usb_sensor_interface.h"

namespace {

using sensortest::SensorCamera;
constexpr int kChip = 0xAA;

// Most checks read the simulated chip's registers after an update, which shows the final state
// however many writes led to it. The write log is used where the writes themselves matter, such as
// a register that must not be touched or one that must be written again.
class Kac2 : public SensorCamera {
 protected:
  CSensorKAC2& arrive(uint8_t id = 0x48, int colourMode = 1) {
    m_chip = sim::usb2::MakeKac2Chip(id);
    // The chip joins the list before open(), so it is already there when the camera starts and the
    // sensor looks for its ID.
    m_chips.push_back(m_chip);
    auto& i = open(0xA8);
    m_sensor = std::make_unique<CSensorKAC2>(&i);
    m_sensor->set_sleeper([this](int ms) { m_sleeps.push_back(ms); });
    m_initResult = m_sensor->reinit_register_cache(colourMode);
    std::string text;
    m_sensor->create_lut_features(text, false, false);
    takeWrites();
    m_sleeps.clear();
    return *m_sensor;
  }
  // Returns only the writes to the chip. A test that also needs the FPGA's registers calls
  // update_sensor() and takes the full log itself.
  std::vector<sim::usb2::SensorWrite> update() {
    m_sensor->update_sensor();
    return takeWrites(kChip);
  }
  // Long values are split over two registers with seven bits in the low one: 329 is 2 and 73,
  // since 2 * 128 + 73 = 329.
  int pair(int high, int low) const { return (m_chip->Register(static_cast<uint8_t>(high)) << 7) | m_chip->Register(static_cast<uint8_t>(low)); }
  std::shared_ptr<sim::usb2::RegisterChip8> m_chip;
  std::unique_ptr<CSensorKAC2> m_sensor;
  int m_initResult = -99;
};

TEST_F(Kac2, InitWritesTheStartValues) {
  arrive(0x48, 2);
  // Success is 1 for this sensor and 0 means the chip was not accepted, unlike the CCD classes,
  // where 0 is success.
  EXPECT_EQ(m_initResult, 1);
  EXPECT_EQ(m_chip->Register(0x10), 1);  // Bayer sensor
  EXPECT_EQ(m_chip->Register(0x54), 0x90);
  EXPECT_EQ(m_chip->Register(0x41), 0x80);
  EXPECT_EQ(m_sensor->get_info(13), 1024);
}

TEST_F(Kac2, OtherChipIdIsNotInitialised) {
  arrive(0x47);
  EXPECT_EQ(m_initResult, 0);
  EXPECT_EQ(m_chip->Register(0x54), 0);
}

TEST_F(Kac2, IntegrationModes) {
  auto& s = arrive();
  s.set_clock(24000);
  struct Case {
    int expose, frameDelay;
    int n, d, r15;
  } cases[] = {
      {20000, 0, 329, 1, 8},
      {100000, 0, 1024, 666, 0},
      {100000, 1000, 1024, 1000 * 24 / 1454 + 627 + 1, 8},  // a frame delay keeps partial integration
      {100000000, 0, 1024, 32765, 0},                       // clipped
  };
  for (auto c : cases) {
    int x = 0, y = 0, w = 1280, h = 1024;
    s.set_window(x, y, w, h);
    s.set_exposure(c.expose);
    s.set_frame_delay(c.frameDelay);
    update();
    SCOPED_TRACE(c.expose);
    EXPECT_EQ(pair(0x24, 0x25), c.n);
    EXPECT_EQ(pair(0x31, 0x32), c.n);
    EXPECT_EQ(pair(0x20, 0x21), c.d);
    EXPECT_EQ(m_chip->Register(0x15), c.r15);
  }
  EXPECT_EQ(m_sleeps.back(), 100);
}

TEST_F(Kac2, TriggeredIntegrationAndFpgaCode) {
  auto& s = arrive();
  s.set_clock(24000);
  int x = 0, y = 0, w = 1280, h = 1024;
  s.set_window(x, y, w, h);
  struct Case {
    int trigger, source;
    int r30, r53;
    long r2001;
  } cases[] = {{1, 2, 0x28, 13, 0x00}, {2, 2, 0x28, 9, 0x0C}, {5, 4, 0x38, 13, 0x05}, {4, 0, 0x38, 9, 0x04}};
  // In these rows register 0x30 goes with the trigger source (0x28 for 2, 0x38 for 4 and 0) and
  // register 0x53 with the trigger mode (13 for 1 and 5, 9 for 2 and 4).
  for (auto c : cases) {
    s.set_exposure(20000);
    s.set_trigger(c.trigger);
    s.set_trigger_source(c.source);
    s.update_sensor();
    auto all = takeWrites();
    EXPECT_EQ(m_chip->Register(0x30), c.r30) << c.trigger;
    EXPECT_EQ(m_chip->Register(0x53), c.r53) << c.trigger;
    EXPECT_EQ(lastWrite(all, 0x30, 0x2001), c.r2001) << c.trigger;
    // Triggered frames store the 330 rows plus one here, where the free-running mode stores 329.
    EXPECT_EQ(pair(0x31, 0x32), 330 + 1);
    EXPECT_EQ(pair(0x20, 0x21), 0);
  }
  // An unknown trigger mode stops before the window and trigger registers.
  s.set_trigger(6);
  // The exposure is changed as well, so that the update has integration work due when it meets the
  // unknown mode.
  s.set_exposure(30000);
  auto w2 = update();
  EXPECT_EQ(countWrites(w2, kChip, 0x30), 0u);
  EXPECT_EQ(countWrites(w2, kChip, 0x31), 0u);
}

// Start and end are counted from 4, so x = 4 with width 640 covers 8 to 647. Each is stored as its
// value divided by 8, and the remainders share one register: the start's in bits 3 to 5, the end's
// in bits 0 to 2. Columns use 0x1C to 0x1E and rows 0x19 to 0x1B. Horizontal binning reads twice
// the columns, so the end becomes 8 + 1280 - 1 = 1287, while the rows stay the same.
TEST_F(Kac2, WindowRegisters) {
  auto& s = arrive();
  struct Case {
    int x, y, w, h, bin;
    int r1C, r1D, r1E, r19, r1A, r1B, r13;
  } cases[] = {
      {0, 0, 1280, 1024, 0, 0, (1283 >> 3), 0x20 | (1283 & 7), 0, 1027 >> 3, (((0 - 4) << 3) & 0x38) | (1027 & 7), 4},
      {4, 8, 640, 480, 0, 1, (647 >> 3), 647 & 7, 1, 491 >> 3, ((4 << 3) & 0x38) | (491 & 7), 4},
      {4, 8, 640, 480, 1, 1, (1287 >> 3), 1287 & 7, 1, 491 >> 3, ((4 << 3) & 0x38) | (491 & 7), 7},
  };
  for (auto c : cases) {
    int x = c.x, y = c.y, w = c.w, h = c.h;
    s.set_window(x, y, w, h);
    s.set_binning_mode(c.bin ? 2 : 0);
    if (c.bin) s.set_binning(1, 0, 0);
    update();
    SCOPED_TRACE(testing::Message() << c.x << " " << c.bin);
    EXPECT_EQ(m_chip->Register(0x1C), c.r1C);
    EXPECT_EQ(m_chip->Register(0x1D), c.r1D);
    EXPECT_EQ(m_chip->Register(0x1E), c.r1E);
    EXPECT_EQ(m_chip->Register(0x19), c.r19);
    EXPECT_EQ(m_chip->Register(0x1A), c.r1A);
    EXPECT_EQ(m_chip->Register(0x1B), c.r1B);
    EXPECT_EQ(m_chip->Register(0x13), c.r13);
  }
}

TEST_F(Kac2, GainAndOffsetCodes) {
  auto& s = arrive();
  struct Case {
    double dB;
    int code, range;
  } cases[] = {{15, 120, 6}, {16.1, 128, 6}, {17, 8, 14}, {-3, 0, 6}, {40, 128, 14}};
  for (auto c : cases) {
    s.set_gain(c.dB);
    auto w = update();
    for (int reg : {0x42, 0x43, 0x44, 0x45}) EXPECT_EQ(m_chip->Register(static_cast<uint8_t>(reg)), c.code) << c.dB;
    EXPECT_EQ(m_chip->Register(0x09), c.range) << c.dB;
  }
  struct Offset {
    int offset;
    int r40, r83;
  } offsets[] = {{-5, 8, 0x85}, {200, 8, 0x7F}, {-300, 8, 0xFF}, {0x80000, 4, 0}};
  for (auto c : offsets) {
    s.set_offset(c.offset, 16);
    update();
    EXPECT_EQ(m_chip->Register(0x40), c.r40) << c.offset;
    EXPECT_EQ(m_chip->Register(0x83), c.r83) << c.offset;
  }
  EXPECT_EQ(m_chip->Register(0x41), 8);
}

// The two exposures are 128 rows apart, so the high part changes and the low part does not. A
// driver that skipped unchanged registers one by one would leave out 0x25, and the count of 1
// rules that out.
TEST_F(Kac2, PairLowPartFollowsTheHighPart) {
  auto& s = arrive();
  s.set_clock(24000);
  int x = 0, y = 0, w = 1280, h = 1024;
  s.set_window(x, y, w, h);
  s.set_exposure(20000);
  update();  // n = 329: 0x24 = 2, 0x25 = 73
  s.set_exposure(27750);  // n = 457: 0x24 = 3, 0x25 = 73 unchanged but written again
  auto writes = update();
  EXPECT_EQ(countWrites(writes, kChip, 0x24), 1u);
  EXPECT_EQ(countWrites(writes, kChip, 0x25), 1u);
  EXPECT_EQ(pair(0x24, 0x25), 457);
}

}  // namespace
