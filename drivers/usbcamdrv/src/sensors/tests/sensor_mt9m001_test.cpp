// CSensorMT9M001 against the simulated chip at 0xBA: gain codes, shutter rows, offsets, window, triggers.
#include <gtest/gtest.h>

#include "sensor_mt9m001.h"
#include "usb_sensor_interface.h"

namespace {

using sensortest::SensorCamera;
// update() returns the writes of all devices in this fixture, so tests pass this address to
// countWrites() or takeWrites() to select the chip's.
constexpr int kChip = 0xBA;

class Mt9m001 : public SensorCamera {
 protected:
  // The product id picks the board, and bayer selects colour mode 2 instead of 1 as well as the
  // colour feature list. Writes are dropped at the end but m_sleeps is not, so a test that checks
  // waits must clear it first.
  CSensorMT9M001& arrive(uint16_t product = 0xAC, bool bayer = false) {
    m_chip = sim::usb2::MakeMt9m001Chip();
    m_chips.push_back(m_chip);
    auto& i = open(product);
    m_sensor = std::make_unique<CSensorMT9M001>(&i);
    m_sensor->set_sleeper([this](int ms) { m_sleeps.push_back(ms); });
    m_initResult = m_sensor->reinit_register_cache(bayer ? 2 : 1);
    std::string text;
    m_sensor->create_lut_features(text, false, bayer);
    takeWrites();
    return *m_sensor;
  }
  std::vector<sim::usb2::SensorWrite> update() {
    m_sensor->update_sensor();
    return takeWrites();
  }
  std::shared_ptr<sim::usb2::RegisterChip16> m_chip;
  std::unique_ptr<CSensorMT9M001> m_sensor;
  int m_initResult = -99;
};

TEST_F(Mt9m001, InitWritesDefaultsAndFullUpdate) {
  auto& s = arrive();
  EXPECT_EQ(m_initResult, 0);
  EXPECT_EQ(m_chip->Register(0x05), 19);
  EXPECT_EQ(m_chip->Register(0x0D), 0);
  EXPECT_EQ(m_chip->Register(0x0B), 1);  // restart after the full update
  // The size registers hold the size minus one, 1280 x 1024 here. The start registers 0x02 and
  // 0x01 hold the window position plus 20 and 12.
  EXPECT_EQ(m_chip->Register(0x04), 1279);
  EXPECT_EQ(m_chip->Register(0x03), 1023);
  EXPECT_EQ(m_chip->Register(0x02), 20);
  EXPECT_EQ(m_chip->Register(0x01), 12);
  EXPECT_EQ(m_chip->Register(0x09), 630);
  EXPECT_EQ(s.get_exposure(), 19998);
  EXPECT_EQ(s.get_info(23), 1);
  EXPECT_EQ(s.get_info(19), 0x1F5);
  EXPECT_EQ(s.read_register(0x05), 19);
  EXPECT_EQ(s.read_register(0x70), -1);  // never written
}

// The gain is limited at both ends: 40 dB gives the code of 23 dB, and -10 dB that of 0 dB. 12 dB
// has the 0 dB code 0x15 with 0x40 added.
TEST_F(Mt9m001, GainCodes) {
  auto& s = arrive();
  struct Case {
    double dB;
    int code;
  } cases[] = {{0, 0x15}, {6, 0x1D}, {12, 0x55}, {20, 0x63}, {23, 0x67}, {40, 0x67}, {-10, 0x15}};
  for (auto c : cases) {
    s.set_gain(c.dB);
    auto w = update();
    EXPECT_EQ(m_chip->Register(0x35), c.code) << c.dB;
  }
  // A gain-only change does not restart the chip nor wait.
  m_sleeps.clear();
  s.set_gain(1);
  auto w = update();
  EXPECT_EQ(countWrites(w, kChip, 0x0B), 0u);
  EXPECT_TRUE(m_sleeps.empty());
}

TEST_F(Mt9m001, ExposureRows) {
  auto& s = arrive();
  struct Case {
    int width, expose, lineDelay, flashType;
    long rows;
    int actual;
  } cases[] = {
      {1280, 20000, 0, 0, 630, 19998}, {1280, 0, 0, 0, 0, -3}, {1280, 1, 0, 0, 1, 28},
      {200, 1000, 0, 0, static_cast<long>((1000 + 3.75) / (560 / 48.0) + 0.5), -1},
      {1280, 20000, 0, 1, 630 + 1024 + 15, -1},  // gen2 rolling-shutter flash adds the frame
      {1280, 100000000, 0, 0, 0x3FFF, -1},
  };
  for (auto c : cases) {
    int x = 0, y = 0, w = c.width, h = 1024;
    // The setters are joined with | and not ||, so all three run even when the first reports a
    // change. The restart wait is expected exactly when one of them returned nonzero.
    const int changed = s.set_window(x, y, w, h) | s.set_exposure(c.expose) | s.set_flash_type(c.flashType);
    m_sleeps.clear();
    update();
    EXPECT_EQ(m_chip->Register(0x09), c.rows) << c.width << " " << c.expose;
    if (c.actual != -1) {
      EXPECT_EQ(s.get_exposure(), c.actual) << c.expose;
    }
    EXPECT_EQ(m_sleeps, changed ? std::vector<int>{50} : std::vector<int>{});  // restart wait
  }
}

// Offset 0x80000 leaves bit 0 of 0x62 clear; a number sets it and is limited to 255 either way, so
// -300 becomes 0xFF01, which is -255. For a numeric black level, 0x5F holds the level limited to
// 1..58 with 0x80 in the low byte, and the level plus 5 in the high byte: 16 gives 0x90 and 0x15.
TEST_F(Mt9m001, OffsetAndBlackLevel) {
  auto& s = arrive();
  struct Case {
    int offset, blackLevel;
    double channel1;
    long r62, r60, r63, r5F;
  } cases[] = {
      {0x80000, 0x80000, 0, 0x0498, -1, -1, 0x0904},
      {300, 100, 0, 0x0499, 255, 255, 0x3FBA},
      {-300, 0, 0, 0x0499, 0xFF01, 0xFF01, 0x0681},
      {10, 16, 20.7, 0x0499, 10, 30, 0x1590},
  };
  for (auto c : cases) {
    // Only the second channel gets an offset of its own. It shows in 0x63, where 10 + 20.7 is cut
    // to 30, while 0x60 stays at 10.
    const double ch[4] = {0, c.channel1, 0, 0};
    s.set_channel_offsets(ch);
    s.set_offset(c.offset, c.blackLevel);
    update();
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(m_chip->Register(0x62), c.r62);
    if (c.r60 >= 0) {
      EXPECT_EQ(m_chip->Register(0x60), c.r60);
      EXPECT_EQ(m_chip->Register(0x63), c.r63);
    }
    EXPECT_EQ(m_chip->Register(0x5F), c.r5F);
  }
  EXPECT_FALSE(m_if->enums["Camera:AdvancedOptions"].empty());
}

// Binning doubles the area read on its axis: width 640 gives 2 * 640 - 1 = 1279. A frame delay
// becomes extra blanking rows: 1000 us at (640 + 244) / 48 = 18.4 us per row adds 54 to the usual
// 15.
TEST_F(Mt9m001, WindowBinningAndBlanking) {
  auto& s = arrive();
  struct Case {
    int qvga, bx, by, param12, frameDelay;
    long opt2, r03, r04, r06;
  } cases[] = {
      {0, 0, 0, 0, 0, 0x1104, 511, 639, 15},   {2, 1, 0, 0, 0, 0x110C, 511, 1279, 15},
      {2, 1, 1, 0, 0, 0x111C, 1023, 1279, 15}, {2, 0, 0, 1, 0, 0x9104, 511, 639, 15},
      {0, 0, 0, 0, 1000, 0x1104, 511, 639, static_cast<long>(1000 / ((640 + 244) / 48.0)) + 15},
  };
  for (auto c : cases) {
    int x = 4, y = 8, w = 640, h = 512;
    s.set_window(x, y, w, h);
    if (c.qvga == 0) {
      s.set_binning_mode(0);
    } else {
      s.set_binning_mode(c.qvga);
      ASSERT_EQ(s.set_binning(c.bx, c.by, 0) >= 0, true);
    }
    s.set_param_12(c.param12);
    s.set_frame_delay(c.frameDelay);
    update();
    SCOPED_TRACE(testing::Message() << c.qvga << c.bx << c.by << c.param12);
    EXPECT_EQ(m_chip->Register(0x20), c.opt2);
    EXPECT_EQ(m_chip->Register(0x03), c.r03);
    EXPECT_EQ(m_chip->Register(0x04), c.r04);
    EXPECT_EQ(m_chip->Register(0x06), c.r06);
    EXPECT_EQ(m_chip->Register(0x01), 8 + 12);
    EXPECT_EQ(m_chip->Register(0x02), 4 + 20);
  }
  // The return value names the argument that was refused: -1 for X, -2 for Y, -3 for the mode.
  EXPECT_EQ(s.set_binning(9, 0, 0), -1);
  EXPECT_EQ(s.set_binning(0, 9, 0), -2);
  EXPECT_EQ(s.set_binning(0, 0, 4), -3);
  int x = 3, y = 0, w = 11, h = 1;
  // The arguments are changed in place: x goes down to an even value, and width and height are
  // raised to 20 and 3.
  s.set_window(x, y, w, h);
  EXPECT_EQ(x, 2);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 3);
}

// 0x2005 is expected in the second row although it is still 0x90, so the FPGA bytes must go out
// even when unchanged. In 0x1E only trigger 0 leaves bit 0x100 clear.
TEST_F(Mt9m001, TriggerAndFlashBytes) {
  auto& s = arrive(0x40AC);  // a variant board also sets 0x40 in 0x2003
  struct Case {
    int trigger, source, flashMode, flashType;
    long r2001, r2003, r2005, opt1;
  } cases[] = {
      {0, 2, 3, 0, 0x00, 0xD3, 0x90, 0x8600}, {1, 2, 3, 0, 0x30, 0xFB, 0x90, 0x8700},
      {2, 2, 1, 1, 0x1C, 0xF3, 0x01, 0x8700}, {5, 9, 2, 2, 0x24, 0xDB, 0x00, 0x8700},
      {4, 6, 0, 0, 0x0D, 0xD3, 0x90, 0x8700},
  };
  for (auto c : cases) {
    s.set_trigger(c.trigger);
    s.set_trigger_source(c.source);
    s.set_flash_mode(c.flashMode);
    s.set_flash_type(c.flashType);
    auto w = update();
    SCOPED_TRACE(c.trigger);
    EXPECT_EQ(lastWrite(w, 0x30, 0x2001), c.r2001);
    EXPECT_EQ(lastWrite(w, 0x30, 0x2003), c.r2003);
    EXPECT_EQ(lastWrite(w, 0x30, 0x2005), c.r2005);
    EXPECT_EQ(m_chip->Register(0x1E), c.opt1);
  }
}

// 243 is the first register refused and 0xF2, one below it, the last accepted. A refused write
// must not reach the chip, which the empty log confirms.
TEST_F(Mt9m001, RegisterCacheRefusesRegistersOutsideIt) {
  auto& s = arrive();
  for (int reg : {243, 255, 0x1000, -1}) {
    EXPECT_EQ(s.write_register(reg, 5), -1) << reg;
    EXPECT_EQ(s.read_register(reg), -1) << reg;
  }
  EXPECT_TRUE(takeWrites(kChip).empty());
  EXPECT_EQ(s.write_register(0xF2, 0x1234), 0);
  EXPECT_EQ(m_chip->Register(0xF2), 0x1234);
  EXPECT_EQ(s.read_register(0xF2), 0x1234);
  // Bit 0x100 of the address decides the offset: 0x1A3 gives 8192 and 0xA3 gives 0.
  EXPECT_EQ(s.get_i2c_subaddress_offset(0x1A3), 8192);
  EXPECT_EQ(s.get_i2c_subaddress_offset(0xA3), 0);
}

TEST_F(Mt9m001, FeaturesFollowColourAndClocks) {
  arrive(0xAC, true);
  auto& binning = m_if->enums["Camera:BinningMode"];
  ASSERT_EQ(binning.size(), 1u);
  EXPECT_EQ(binning[0].first, "BinningH");
  EXPECT_EQ(m_if->enums["Camera:PixelClock_KHz"].size(), 8u);
  // The sensor's 1280 columns less the smallest window width of 20.
  EXPECT_EQ(m_if->props["Aoi/X#max"], 1260);
  EXPECT_EQ(m_if->props["OffsetAutoBlackLevel#max"], 0);  // gen2
  EXPECT_EQ(m_if->enums["Camera:TriggerSource"].size(), 4u);  // gen2, FPGA version 50
}

}  // namespace
