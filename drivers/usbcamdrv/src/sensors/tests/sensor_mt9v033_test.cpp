// CSensorMT9V033 against the simulated chip at 0x90: the register words it writes for each setting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sensor_mt9v033.h"
#include "usb_sensor_interface.h"

namespace {

using sensortest::SensorCamera;
// update() filters by this address. Writes to the FPGA at 0x30 and to the binning device at 0x38
// are seen only through takeWrites() called directly or with their own address.
constexpr int kChip = 0x90;

// The chip version decides which variant the sensor finds, the product id which board it believes
// it is on. arrive() drops the start-up writes but keeps the recorded waits, so tests that check
// m_sleeps clear it first.
class Mt9v033 : public SensorCamera {
 protected:
  // Opens a camera with the chip, runs the arrival (init and features) and drops its writes.
  CSensorMT9V033& arrive(uint16_t version = 0x1324, uint16_t product = 0xBC) {
    m_chip = sim::usb2::MakeMt9v033Chip(version);
    m_chips.push_back(m_chip);
    auto& i = open(product);
    m_sensor = std::make_unique<CSensorMT9V033>(&i);
    m_sensor->set_sleeper([this](int ms) { m_sleeps.push_back(ms); });
    m_initResult = m_sensor->reinit_register_cache(1);
    std::string text;
    m_sensor->create_lut_features(text, false, false);
    takeWrites();
    return *m_sensor;
  }
  // One request's worth of update; the chip's writes.
  std::vector<sim::usb2::SensorWrite> update() {
    m_sensor->update_sensor();
    return takeWrites(kChip);
  }
  std::shared_ptr<sim::usb2::RegisterChip16> m_chip;
  std::unique_ptr<CSensorMT9V033> m_sensor;
  int m_initResult = -99;
};

// The return value is 0 for the unknown version as well, so callers must look at chipVariant() to
// know whether a chip was recognised.
TEST_F(Mt9v033, ChipVersionSelectsVariant) {
  struct Case {
    uint16_t version;
    int variant;
    bool found;  // an unknown version still answers the read status, 0
  };
  for (Case c : {Case{0x1313, 2, true}, Case{0x1324, 3, true}, Case{0x1311, 0, false}}) {
    SCOPED_TRACE(c.version);
    // Every version needs its own camera. The chip list is emptied because arrive() appends to it
    // and the old chip would stay attached.
    TearDown();
    SetUp();
    m_chips.clear();
    auto& s = arrive(c.version);
    EXPECT_EQ(s.chipVariant(), c.variant);
    EXPECT_EQ(m_initResult, 0);
    // The defaults and the first full update reach the chip only for a known chip.
    EXPECT_EQ(m_chip->Register(0x15) == 0x8032, c.found);
  }
}

// The sensor is built here instead of in arrive(), which would throw away the very writes this
// test looks at.
TEST_F(Mt9v033, InitProgramsDefaultsLutAndHeader) {
  m_chip = sim::usb2::MakeMt9v033Chip(0x1324);
  m_chips.push_back(m_chip);
  auto& i = open(0xBC);
  CSensorMT9V033 s(&i);
  ASSERT_EQ(s.reinit_register_cache(1), 0);
  auto w = takeWrites();
  for (auto [reg, value] : {std::pair{0x15, 0x8032}, {0x22, 0x30}, {0x2E, 4}, {0x2B, 3}, {0xC2, 0x850}, {0x13, 0x2D30}})
    EXPECT_EQ(lastWrite(w, kChip, reg), value) << std::hex << reg;
  EXPECT_EQ(lastWrite(w, 0x30, 0x8000), 0xFF0000FF);  // image header word 0, bank 0x80
  EXPECT_EQ(lastWrite(w, 0x30, 0x8004), 0x44332211);
  // Entry i holds (1023 - i) / 4, so the table runs from 255 down to 0 over the 1024 addresses
  // from 0xC000 to 0xC3FF.
  EXPECT_EQ(lastWrite(w, 0x30, 0xC000), (1023 - 0) / 4);  // LUT 0, inverted ramp
  EXPECT_EQ(lastWrite(w, 0x30, 0xC3FF), 0);
  EXPECT_EQ(lastWrite(w, 0x30, 0x2004), 0x20);
  EXPECT_EQ(lastWrite(w, 0x30, 0x2007), 1);  // 48000 kHz after the first update
  EXPECT_EQ(s.get_info(6), 50);
  EXPECT_EQ(s.needUpdate(), 0u);
  EXPECT_EQ(i.fpgaLoads, 1);
  EXPECT_TRUE(m_cam->FpgaDone());
}

// Width and blanking together make the row length. Narrow windows are filled up to 703 clocks, 100
// + 603 or 640 + 63, and at the full width the blanking is 61, giving 813.
TEST_F(Mt9v033, WindowGivesBlankingAndRowLength) {
  auto& s = arrive();
  struct Case {
    int width, hblank, rowLength;
  } cases[] = {{640, 63, 703}, {752, 61, 813}, {100, 603, 703}};
  for (auto c : cases) {
    int x = 0, y = 0, w = c.width, h = 480;
    s.set_window(x, y, w, h);
    auto writes = update();
    EXPECT_EQ(lastWrite(writes, kChip, 0x05), c.hblank) << c.width;
    EXPECT_EQ(lastWrite(writes, kChip, 0x04), c.width);
    EXPECT_EQ(s.rowLength(), c.rowLength);
  }
}

TEST_F(Mt9v033, WindowIsAdjustedAndCopiedBack) {
  auto& s = arrive();
  // x is lowered to 12, width and height are raised to 16 and 3, and y already fits.
  int x = 13, y = 7, w = 9, h = 1;
  EXPECT_EQ(s.set_window(x, y, w, h), 1);
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 7);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(s.needUpdate() & 0x300, 0x300u);
  auto writes = update();
  EXPECT_EQ(lastWrite(writes, kChip, 0x01), 13);  // left + 1
  EXPECT_EQ(lastWrite(writes, kChip, 0x02), 12);  // top + 5
  // The adjusted values are accepted as they are, so passing back what the sensor returned is no
  // change and causes no new writes.
  EXPECT_EQ(s.set_window(x, y, w, h), 0);
}

TEST_F(Mt9v033, ExposureSplitsIntoRowsAndFineShutter) {
  auto& s = arrive();
  int x = 0, y = 0, w = 752, h = 480;
  s.set_window(x, y, w, h);
  update();
  // 48 MHz, row 813 clocks: tRow = 16.9375 us.
  s.set_exposure(5);  // below one row: fine first, then rows 0, fine at least 456
  // 5 us is 240 clocks, below the minimum of 456, so 456 is written and the exposure reads back as
  // 9 us.
  auto writes = update();
  ASSERT_GE(writes.size(), 2u);
  // Positions are stored plus one so that 0 can mean not written. If a register is written twice,
  // the last write counts.
  size_t iD5 = 0, i0B = 0;
  for (size_t i = 0; i < writes.size(); ++i) {
    if (writes[i].reg == 0xD5) iD5 = i + 1;
    if (writes[i].reg == 0x0B) i0B = i + 1;
  }
  EXPECT_GT(iD5, 0u);
  EXPECT_GT(i0B, iD5);
  EXPECT_EQ(lastWrite(writes, kChip, 0x0B), 0);
  EXPECT_EQ(lastWrite(writes, kChip, 0xD5), 456);
  EXPECT_EQ(s.get_exposure(), static_cast<int>(456 / 48.0));

  s.set_exposure(10000);
  writes = update();
  EXPECT_EQ(lastWrite(writes, kChip, 0x0B), 590);  // trunc(10000 / 16.9375)
  // 590 rows are 9993.125 us, cut to 9993, which leaves 7 us or 336 clocks. That is below 456, so
  // the minimum applies only when there are no whole rows.
  const int rest = static_cast<int>((10000 - std::trunc(590 * 16.9375)) * 48);
  EXPECT_EQ(lastWrite(writes, kChip, 0xD5), rest);
}

// -6 dB ends at code 16. Since this row comes last, get_gain() afterwards returns 0 dB, not the -6
// that was asked for.
TEST_F(Mt9v033, GainCodes) {
  auto& s = arrive();
  struct Case {
    double dB;
    int code;
  } cases[] = {{0, 18}, {6, 34}, {12, 64}, {-6, 16}};
  for (auto c : cases) {
    s.set_gain(c.dB);
    update();
    EXPECT_EQ(m_chip->Register(0x35) & 0x7F, c.code) << c.dB;
  }
  // The HDR switch in bit 15 of the same register does not enter the gain read back.
  EXPECT_NEAR(s.get_gain(), 20 * std::log10(16 / 16.0), 1e-9);
}

// Offset 0x80000 selects the automatic mode. A number switches to manual, sets 0x47 to 1 and goes
// to 0x48 limited at -127, which is 0xFF81 in 16 bits. The last row repeats the settings of the
// one before, so nothing need be written and the value is read from the chip instead of the log.
TEST_F(Mt9v033, OffsetAutomaticAndManual) {
  auto& s = arrive();
  struct Case {
    int offset, blackLevel;
    int reg;
    long value;
  } cases[] = {{0x80000, 0, 0x46, 0x0600}, {0x80000, 100, 0x46, 0xFDF7}, {0x80000, 16, 0x47, 0xC0},
               {50, 16, 0x48, 50},          {-500, 16, 0x48, 0xFF81},     {-500, 16, 0x47, 1}};
  for (auto c : cases) {
    s.set_offset(c.offset, c.blackLevel);
    auto writes = update();
    EXPECT_EQ(m_chip->Register(static_cast<uint8_t>(c.reg)), c.value) << c.offset << " " << c.blackLevel;
    (void)writes;
  }
}

TEST_F(Mt9v033, ClockRegisters) {
  auto& s = arrive();
  struct Case {
    int kHz, r28, r21, r29, fpga2007;
  } cases[] = {{12000, 8, 9, 12, 2}, {20000, 12, 216, 20, 2}, {24000, 14, 14, 21, 2}, {48000, 25, 23, 28, 1}};
  for (auto c : cases) {
    s.set_clock(c.kHz);
    // The comma operator runs the update first and then collects the writes of all devices,
    // because the clock code at 0x2007 goes to the FPGA.
    auto all = (s.update_sensor(), takeWrites());
    EXPECT_EQ(m_chip->Register(0x28), c.r28) << c.kHz;
    EXPECT_EQ(m_chip->Register(0x21), c.r21) << c.kHz;
    EXPECT_EQ(m_chip->Register(0x29), c.r29) << c.kHz;
    EXPECT_EQ(lastWrite(all, 0x30, 0x2007), c.fpga2007) << c.kHz;
  }
}

TEST_F(Mt9v033, TriggerModesSetChipControlAndBlanking) {
  auto& s = arrive();
  struct Case {
    int trigger, exposeMode;
    double rate;
    int frameDelay;
    int chipCtrl;
    int vblank;  // -1: above 45
  } cases[] = {
      {0, 0, 0, 0, 0x88, 45},     {0, 1, 0, 0, 0x188, 45},  {1, 0, 0, 0, 0x198, 45},
      {9, 0, 1000, 0, 0x188, 45},  // period shorter than the frame time
      {9, 0, 10, 0, 0x188, -1},    // 100 ms period lengthens the blanking
      {9, 0, 0, 0, 0x188, 45},     // a rate of 0 is refused, not divided by
      {0, 0, 0, 1000, 0x88, 45 + 59},
  };
  for (auto c : cases) {
    s.set_trigger(c.trigger);
    s.set_expose_mode(c.exposeMode);
    s.set_frame_rate(c.rate);
    s.set_frame_delay(c.frameDelay);
    update();
    SCOPED_TRACE(testing::Message() << c.trigger << " " << c.rate);
    EXPECT_EQ(m_chip->Register(0x07), c.chipCtrl);
    if (c.vblank < 0) {
      EXPECT_GT(m_chip->Register(0x06), 45);
    } else {
      EXPECT_EQ(m_chip->Register(0x06), c.vblank);
    }
  }
  // A 10 Hz period: (100000 - frame time) / tRow + 45 rows.
  s.set_frame_rate(10);
  s.set_trigger(9);
  update();
  const double tRow = 813 / 48.0;
  const int frameTime = static_cast<int>((480 + 45) * tRow);
  EXPECT_EQ(m_chip->Register(0x06), static_cast<int>((100000 - frameTime) / tRow) + 45);
}

// A binX of -1 stands for binning off. All three values are expected in each row even where they
// repeat, so these bytes must be sent with every trigger change and not just when they differ.
TEST_F(Mt9v033, FpgaTriggerAndBinningBytes) {
  auto& s = arrive();
  struct Case {
    int trigger, source, flash, binX, binMode;
    long r2001, r2003, binning;
  } cases[] = {
      {0, 1, 0, -1, 0, 0x00, 0x97, 0},  {2, 1, 1, -1, 0, 0x18, 0x9F, 0},   {3, 2, 0, -1, 0, 0x0C, 0x97, 0},
      {3, 7, 2, -1, 0, 0x24, 0x97, 0},  {1, 4, 0, 1, 0, 0x00, 0x97, 5},    {1, 4, 0, 1, 4 | 1, 0x00, 0x97, 6},
      {1, 4, 0, 2, 0, 0x00, 0x97, 0x24},
  };
  for (auto c : cases) {
    s.set_trigger(c.trigger);
    s.set_trigger_source(c.source);
    s.set_flash_mode(c.flash);
    if (c.binX < 0) {
      s.set_binning_mode(0);
    } else {
      s.set_binning_mode(2);
      // The mode changes the code as well as the factor: binX 1 gives 5 with mode 0 and 6 with
      // mode 4 | 1.
      s.set_binning(c.binX, 0, c.binMode);
    }
    s.update_sensor();
    auto w = takeWrites();
    SCOPED_TRACE(testing::Message() << c.trigger << " " << c.source << " " << c.binX);
    EXPECT_EQ(lastWrite(w, 0x30, 0x2001), c.r2001);
    EXPECT_EQ(lastWrite(w, 0x30, 0x2003), c.r2003);
    EXPECT_EQ(lastWrite(w, 0x38, 0), c.binning);
  }
  EXPECT_EQ(s.set_binning(5, 0, 0), -1);
  EXPECT_EQ(s.set_binning(1, 5, 0), -2);
}

// A timing word with index n is written to address 4 * n. The extra header word takes index 7 and
// pushes the word that was there to index 8, so both are sent, while index 0 is not.
TEST_F(Mt9v033, TimingWordsGoToTheFpgaOnlyWhenChanged) {
  auto& s = arrive();
  EXPECT_EQ(s.timing_word(0), 1000u);
  EXPECT_EQ(s.timing_word(7), 0x40060008u);
  EXPECT_EQ(s.control_shadow() & 0xF9, 0x81);  // timing running, 48000 kHz code
  s.set_image_header(2, 100);  // one word more: 100 | 0x40040000 at index 7
  s.update_sensor();
  auto w = takeWrites(0x30);
  EXPECT_EQ(lastWrite(w, 0x30, 7 * 4), 0x40040064);
  EXPECT_EQ(lastWrite(w, 0x30, 8 * 4), 0x40060008);
  // lastWrite() returns -1 when the log holds no write to that register.
  EXPECT_EQ(lastWrite(w, 0x30, 0), -1);  // index 0 unchanged
}

// The exposure code is the number of halvings from 1000000 ppm, rounded and limited to 15: 15625
// is 1/64 and gives 6, and 20000 rounds to 6 as well. A voltage outside the table gives 0 instead
// of the nearest end, so 5000 mV does not become 63, the code of 3100 mV.
TEST_F(Mt9v033, KneeCodes) {
  auto& s = arrive();
  for (auto [ppm, code] : {std::pair{20000, 6}, {1000000, 0}, {10, 15}, {15625, 6}})
    EXPECT_EQ(s.exposure_to_knee_code(ppm), code) << ppm;
  for (auto [mV, code] : {std::pair{3030, 60}, {2630, 43}, {5000, 0}, {200, 0}, {1761, 6}})
    EXPECT_EQ(s.voltage_to_knee_code(mV), code) << mV;
  auto& e = m_if->enums["Camera:HDRControl/HDRKneePoints/HDRKneePoint-1/HDRControlVoltage_mV"];
  ASSERT_EQ(e.size(), 64u);
  EXPECT_EQ(e.back().second, 3100);
  EXPECT_EQ(m_if->props["HDRControl/HDRKneePoints/HDRKneePoint-0/HDRExposure_ppm"], 15625);
}

TEST_F(Mt9v033, HdrRegisters) {
  auto& s = arrive(0x1324);
  struct Case {
    SensorHdrControl hdr;
    long r0A, r31, r32;
  };
  // Builds a record by field name, so the rows of the table do not depend on the layout of the
  // packed struct.
  auto rec = [](uint8_t enable, int mode, int count, int v1, int v2, int e1, int e2) {
    SensorHdrControl h;
    h.enable = enable, h.mode = mode, h.kneePointCount = count;
    h.kneeVoltage_mV[0] = v1, h.kneeVoltage_mV[1] = v2, h.kneeExposure_ppm[0] = e1, h.kneeExposure_ppm[1] = e2;
    return h;
  };
  // Mode 0 uses built-in knees, where 60 and 43 are the codes of 3030 and 2630 mV. Mode 100 takes
  // the caller's values: 500000 and 61 ppm have the codes 1 and 14, placed in the low and the next
  // digit of 0x0A, giving 0x1E1. 200 mV is out of range and becomes 0. With one knee point, the
  // second digit is 0xF. A value of -1 is not checked.
  Case cases[] = {
      {rec(1, 0, 2, 0, 0, 0, 0), 0x153, 60, 43},
      {rec(1, 5, 2, 0, 0, 0, 0), ((11 | 0x10) << 4) | 8, 60, 43},
      {rec(1, 100, 2, 3100, 200, 500000, 61), ((14 | 0x10) << 4) | 1, 63, 0},
      {rec(1, 100, 1, 1000, 0, 250000, 0), 2 | 0x3F0, 4, 0x17},
      {rec(0, 0, 0, 0, 0, 0, 0), 0x164, -1, -1},
  };
  for (auto& c : cases) {
    s.set_hdr_control(c.hdr);
    auto w = update();
    const int enable = c.hdr.enable, mode = c.hdr.mode, count = c.hdr.kneePointCount;  // packed: copy out
    SCOPED_TRACE(testing::Message() << enable << " " << mode << " " << count);
    EXPECT_EQ(lastWrite(w, kChip, 0x0A), c.r0A);
    if (c.r31 >= 0) {
      EXPECT_EQ(m_chip->Register(0x31), c.r31);
    }
    if (c.r32 >= 0) {
      EXPECT_EQ(m_chip->Register(0x32), c.r32);
    }
    EXPECT_EQ(m_chip->Register(0x34), 3);
    // With HDR off these three must return to 0, 0 and 4, or the previous row would still be in
    // effect.
    EXPECT_EQ(m_chip->Register(0x0F), enable);
    EXPECT_EQ(m_chip->Register(0x35) >> 15, enable);
    EXPECT_EQ(m_chip->Register(0x2C), enable ? 5 : 4);
  }
}

// Variant 2 packs the switch into 0x0F as 0x51, not as a plain 1. In expose mode 1 the blanking
// must also cover the knee times: 20000 us is 1180 rows, so 1180 / 32 + 1180 / 8 + 7 gives 191
// rows, well above the usual 45.
TEST_F(Mt9v033, HdrOnVariant2AndOverlappedBlanking) {
  auto& s = arrive(0x1313);
  SensorHdrControl h;
  h.enable = 1;
  h.mode = 0;
  s.set_hdr_control(h);
  s.set_expose_mode(1);
  s.set_exposure(20000);
  update();
  EXPECT_EQ(m_chip->Register(0x0F), (1 << 6) | 0x11);
  const int r10 = 0x153, r11 = m_chip->Register(0x0B);
  const int hv = static_cast<int>(std::pow(0.5, (r10 >> 4) & 15) * r11 + std::pow(0.5, r10 & 15) * r11 + 7);
  EXPECT_EQ(m_chip->Register(0x06), std::max(45, hv));
}

// The gain limit is a double laid across p[1] and p[2], copied with memcpy because an int array
// need not be aligned for it. 6 dB gives 1.995 * 16, cut to 31. The times become rows: 20000 us is
// 1180 and 100 us is 5. Area mode 1 is the centre of the window, from 3/8 to 5/8 on each axis: 282
// to 470 of 752 and 180 to 300 of 480.
TEST_F(Mt9v033, AutoControlRegisters) {
  auto& s = arrive();
  int p[16] = {};
  const double limit = 6.0;
  p[0] = 1;
  std::memcpy(&p[1], &limit, sizeof limit);
  p[3] = 0;
  p[5] = 1, p[6] = 20000, p[7] = 100, p[8] = 2;
  p[10] = 50, p[11] = 1;
  s.set_auto_control_params(p);
  auto w = update();
  EXPECT_EQ(m_chip->Register(0x9A), 282);
  EXPECT_EQ(m_chip->Register(0x9B), 470);
  EXPECT_EQ(m_chip->Register(0xA0), 180);
  EXPECT_EQ(m_chip->Register(0xA1), 300);
  EXPECT_EQ(m_chip->Register(0xB0), 2707);
  EXPECT_EQ(m_chip->Register(0xA5), 32);
  EXPECT_EQ(m_chip->Register(0xAF), 3);
  EXPECT_EQ(m_chip->Register(0xAB), static_cast<int>(std::pow(10, 0.3) * 16));
  EXPECT_EQ(m_chip->Register(0xAA), 2);
  EXPECT_EQ(m_chip->Register(0xA8), 0);
  const double tRow = 813 / 48.0;
  EXPECT_EQ(m_chip->Register(0xAD), static_cast<int>(20000 / tRow));
  EXPECT_EQ(m_chip->Register(0xAC), static_cast<int>(100 / tRow));
  EXPECT_EQ(m_chip->Register(0x86), 0x04F4);
  EXPECT_EQ(m_chip->Register(0x98), 0x0404);

  // A user rectangle past the window shrinks; one outside it has no size.
  p[11] = 2, p[12] = 700, p[13] = 500, p[14] = 100, p[15] = 100;
  s.set_auto_control_params(p);
  update();
  EXPECT_EQ(m_chip->Register(0x9A), 700);
  EXPECT_EQ(m_chip->Register(0x9B), 752);
  EXPECT_EQ(m_chip->Register(0xA1), 500);  // y 500, height 0
  EXPECT_EQ(m_chip->Register(0xB0), 0);
}

TEST_F(Mt9v033, GainChangeDiscardsFramesOrPreShoots) {
  auto& s = arrive();
  s.set_trigger(0);
  update();
  // Taken as a baseline because start-up and the update above may already have snapped frames.
  const int snaps = m_cam->Snaps();
  s.set_gain(3);
  update();
  EXPECT_EQ(m_cam->Snaps(), snaps + 2);  // continuous: two dummy frames

  s.set_advanced_options(8);  // pipelined: no discards
  update();
  s.set_gain(4);
  update();
  EXPECT_EQ(m_cam->Snaps(), snaps + 2);

  // With option 16 and trigger 1 a gain change runs a pre-shoot instead of discarding frames. The
  // wait covers the exposure: 10 + 30 + 2 = 42 ms. Afterwards the control word and the height must
  // hold their normal values, or the next real image would be taken with the pre-shoot's settings.
  s.set_advanced_options(16);
  s.set_trigger(1);
  s.set_exposure(30000);
  update();
  m_sleeps.clear();
  s.set_gain(5);
  auto w = update();
  ASSERT_EQ(m_sleeps.size(), 1u);
  EXPECT_EQ(m_sleeps[0], 10 + 30000 / 1000 + 2);
  EXPECT_EQ(lastWrite(w, kChip, 0x1B), 0);  // snapshot mode on, then off again
  EXPECT_EQ(countWrites(w, kChip, 0x1B), 2u);
  EXPECT_EQ(m_chip->Register(0x07), 0x198);
  EXPECT_EQ(m_chip->Register(0x03), 480);
  EXPECT_EQ(m_cam->Snaps(), snaps + 2);

  // Nothing dirty: an on-demand camera still pre-shoots.
  m_sleeps.clear();
  EXPECT_EQ(s.update_sensor(), 1u);
  EXPECT_EQ(m_sleeps.size(), 1u);
}

TEST_F(Mt9v033, RegisterAccessBounds) {
  auto& s = arrive();
  EXPECT_EQ(s.read_register(0x100), -1);
  EXPECT_EQ(s.read_register(-1), -1);
  EXPECT_EQ(s.write_register(0x100, 1), -1);
  EXPECT_EQ(s.read_register(0x00), 0x1324);
  EXPECT_EQ(s.write_register(0x99, 0x1234), 0);
  EXPECT_EQ(m_chip->Register(0x99), 0x1234);
  // The low bit of an I2C address byte marks a read, so 0x91 is the same chip as 0x90.
  EXPECT_TRUE(s.is_sensor_i2c_address(0x91));
  EXPECT_FALSE(s.is_i2c_read_allowed(0x90, 0, 2));
}

TEST_F(Mt9v033, FeaturesByBoard) {
  arrive(0x1324, 0x3C);  // first generation
  auto& clocks = m_if->enums["Camera:PixelClock_KHz"];
  EXPECT_EQ(clocks.size(), 8u);
  EXPECT_EQ(m_if->props["PixelClock_KHz"], 24000);
  // The 752 columns less the smallest window width of 16.
  EXPECT_EQ(m_if->props["Aoi/X#max"], 736);
  EXPECT_EQ(m_if->props["Expose_us#min"], 12);
  EXPECT_EQ(m_if->enums.count("Camera:TriggerSource"), 0u);  // FPGA version 50 on a first-generation board
  EXPECT_EQ(m_sensor->get_info(19), 0x1C1F5);
  EXPECT_EQ(m_sensor->get_info(12), 752);
  EXPECT_EQ(CSensorMT9V033::optional_fpga_images().front().second, 3);
}

}  // namespace
