// The A1000 sensors against the simulated chip at 0x20 with 16-bit registers: rolling and global shutter.
#include <gtest/gtest.h>

#include <cmath>

#include "sensor_a1000.h"
#include "usb_sensor_interface.h"

namespace {

using sensortest::SensorCamera;
constexpr int kChip = 0x20;

// Shared by both shutter types. It keeps the simulated chip next to the sensor, so a test can
// compare what was written with what the registers hold afterwards.
template <class Sensor>
class A1000 : public SensorCamera {
 protected:
  // Brings a sensor up on a chip with the given ID and revision. The writes of the arrival are
  // kept in m_arrivalWrites, then the remaining ones and the recorded waits are dropped, so a test
  // sees only what it causes itself.
  Sensor& arrive(uint16_t chipId, uint8_t revision = 0x31, int colourMode = 1) {
    m_chip = sim::usb2::MakeA1000Chip(chipId, revision);
    m_chips.push_back(m_chip);
    auto& i = open(0xFC);
    m_sensor = std::make_unique<Sensor>(&i);
    // Waits are recorded instead of slept, which keeps the tests fast and lets them check the
    // durations.
    m_sensor->set_sleeper([this](int ms) { m_sleeps.push_back(ms); });
    m_initResult = m_sensor->reinit_register_cache(colourMode);
    std::string text;
    m_sensor->create_lut_features(text, false, false);
    m_arrivalWrites = takeWrites(kChip);
    takeWrites();
    m_sleeps.clear();
    return *m_sensor;
  }
  // Runs one update and returns just the writes addressed to the chip, without those to the FPGA.
  std::vector<sim::usb2::SensorWrite> update() {
    m_sensor->update_sensor();
    return takeWrites(kChip);
  }
  std::shared_ptr<sim::usb2::RegisterChip16Addr16> m_chip;
  std::unique_ptr<Sensor> m_sensor;
  // Stays at -99 until arrive() stores the real result, so a forgotten arrival cannot pass for
  // success.
  int m_initResult = -99;
  std::vector<sim::usb2::SensorWrite> m_arrivalWrites;  // the chip's writes of the arrival
};

using A1000Ers = A1000<CSensorA1000ERS>;
using A1000Gs = A1000<CSensorA1000GS>;

TEST_F(A1000Ers, IdentifiesAndLoadsTheProgramOfItsRevision) {
  struct Case {
    uint8_t revision;
    int family;
    size_t programWords;
    bool calibrated;
  } cases[] = {{0x22, 1, 79, false}, {0x31, 2, 276, true}, {0x40, 2, 274, true}};
  for (auto c : cases) {
    // Every case needs a camera of its own, so the fixture is cycled by hand and the chip of the
    // previous case removed.
    TearDown();
    SetUp();
    m_chips.clear();
    m_chip = sim::usb2::MakeA1000Chip(0x2400, c.revision);
    m_chips.push_back(m_chip);
    auto& i = open(0xFC);
    CSensorA1000ERS s(&i);
    s.set_sleeper([](int) {});
    EXPECT_EQ(s.reinit_register_cache(1), 0);
    auto w = takeWrites(kChip);
    SCOPED_TRACE(c.revision);
    EXPECT_EQ(s.chipFound(), 3);
    EXPECT_EQ(s.sequencerFamily(), c.family);
    // The program goes word by word through register 0x3086, so the number of writes to it
    // identifies the program that was loaded.
    EXPECT_EQ(countWrites(w, kChip, 0x3086), c.programWords);
    EXPECT_EQ(s.operationMode(), 1);
    EXPECT_EQ(m_chip->Register(0x3082) & 3, 1);
    EXPECT_EQ(s.get_info(26), c.revision);
    EXPECT_EQ((s.get_info(19) & 0x20000) != 0, c.calibrated);
    if (c.calibrated) {
      // 0x300 - 0x280 is 128, and 128 * 15 / 256 = 7.5, so 62.5 is expected. Without calibration
      // the result is exactly 0.
      EXPECT_DOUBLE_EQ(s.get_temperature(), 70 - (0x300 - 0x280) * 15.0 / 0x100);
    } else {
      EXPECT_EQ(s.get_temperature(), 0.0);
    }
    EXPECT_EQ(m_chip->Register(0x301A) & 4, 4);  // streaming
  }
}

TEST_F(A1000Ers, UnknownChipIsLeftAlone) {
  auto& s = arrive(0x1234);
  EXPECT_EQ(m_initResult, 0);
  EXPECT_EQ(s.chipFound(), 0);
  // The exposure register stays untouched, whereas a known chip gets 581 rows from the default
  // exposure.
  EXPECT_EQ(m_chip->Register(0x3012), 0);
}

TEST_F(A1000Ers, ExposureRowsAndReportedExposure) {
  auto& s = arrive(0x2400);
  EXPECT_DOUBLE_EQ(s.tRowUs(), 34.375);
  // 20000 / 34.375 = 581.8, cut to 581. Whole rows alone would be 19971 us, so the 19999 expected
  // next shows that the report resolves finer than a row.
  EXPECT_EQ(m_chip->Register(0x3012), 581);  // 20000 us by default
  EXPECT_EQ(s.get_exposure(), 19999);
  struct Case {
    int expose;
    // The rows stay within 1 and 0xFFFF. An exposure of 0 still programs one row but reports 0,
    // and the longest one is cut to 2252765 us.
    int rows, actual;
  } cases[] = {{0, 1, 0}, {34, 1, 34}, {100000000, 0xFFFF, static_cast<int>(0xFFFF * 34.375)}};
  for (auto c : cases) {
    s.set_exposure(c.expose);
    update();
    EXPECT_EQ(m_chip->Register(0x3012), c.rows) << c.expose;
    EXPECT_EQ(s.get_exposure(), c.actual) << c.expose;
  }
  // The wait after an exposure change is the frame time of the previous update.
  s.set_exposure(20000);
  // Replaces the very long frame left by the last case, so the wait measured below belongs to an
  // ordinary frame of 33 ms.
  update();
  m_sleeps.clear();
  s.set_exposure(20001);
  update();
  ASSERT_FALSE(m_sleeps.empty());
  EXPECT_EQ(m_sleeps.back(), 33137 / 1000);
}

TEST_F(A1000Ers, WindowIsAdjusted) {
  auto& s = arrive(0x2400);
  // The window is corrected in place: x goes down to 4, the width up to 16 and the height up to 2.
  // The return value 1 reports the change.
  int x = 5, y = 3, w = 15, h = 1;
  EXPECT_EQ(s.set_window(x, y, w, h), 1);
  EXPECT_EQ(x, 4);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 2);
  update();
  // Start and end registers are inclusive: rows 7 to 8 make 2 rows, and columns 6 to 21 make 16.
  EXPECT_EQ(m_chip->Register(0x3002), 3 + 4);
  EXPECT_EQ(m_chip->Register(0x3004), 4 + 2);
  EXPECT_EQ(m_chip->Register(0x3006), 3 + 3 + 2);
  EXPECT_EQ(m_chip->Register(0x3008), 4 + 16 + 1);
  EXPECT_EQ(m_chip->Register(0x300A), 25 + 2);
  // The two negative results tell which axis was refused, -1 for x and -2 for y.
  EXPECT_EQ(s.set_binning(3, 0, 0), -1);
  EXPECT_EQ(s.set_binning(0, 3, 0), -2);
}

TEST_F(A1000Ers, GainAndOffsetEncoding) {
  auto& s = arrive(0x2400);
  struct Case {
    double dB;
    int coarse, digital;
  } cases[] = {{0, 0, 35}, {6.0206, 1, 35}, {12.0412, 2, 35}, {20, 3, 43}, {30.103, 3, 131}, {40, 3, 131}};
  for (auto c : cases) {
    s.set_gain(c.dB);
    update();
    EXPECT_EQ((m_chip->Register(0x30B0) >> 4) & 3, c.coarse) << c.dB;
    EXPECT_EQ(m_chip->Register(0x305E), c.digital) << c.dB;
  }
  // An offset of 0x80000 means automatic: the black level is then clamped to 0 to 0xFFF and bit 15
  // stays clear. A manual offset sets that bit and is scaled by 8, so 100 gives 800, while
  // negative values end at 0.
  struct Offset {
    int offset, blackLevel;
    int pedestal, manualBit;
  } offsets[] = {{0x80000, 0x80000, 0xFFF, 0}, {0x80000, -5, 0, 0}, {0x80000, 200, 200, 0}, {100, 0, 800, 0x8000},
                 {-4, 0, 0, 0x8000}};
  for (auto c : offsets) {
    s.set_offset(c.offset, c.blackLevel);
    update();
    EXPECT_EQ(m_chip->Register(0x301E), c.pedestal) << c.offset << " " << c.blackLevel;
    EXPECT_EQ(m_chip->Register(0x30EA) & 0x8000, c.manualBit);
  }
}

TEST_F(A1000Ers, HdrCodesAndModeSwitch) {
  auto& s = arrive(0x2400, 0x22);  // family 1 reloads the program on every switch
  struct Case {
    int mode;
    int code;
  } cases[] = {{0, 0x04}, {3, 0x24}, {5, 0x28}, {6, 0x38}, {9, 0x28}};
  bool first = true;
  for (auto c : cases) {
    SensorHdrControl h;
    h.enable = 1;
    h.mode = c.mode;
    s.set_hdr_control(h);
    auto w = update();
    EXPECT_EQ(m_chip->Register(0x3082), c.code) << c.mode;
    // Only the first case goes from linear to HDR. The others change the mode within HDR, which
    // must not load the program again.
    EXPECT_EQ(countWrites(w, kChip, 0x3086), first ? 195u : 0u);  // the HDR program once, on the switch
    first = false;
  }
  // Default constructed, this means HDR off, so the 79-word linear program of revision 0x22 has to
  // come back.
  SensorHdrControl off;
  s.set_hdr_control(off);
  auto w = update();
  EXPECT_EQ(countWrites(w, kChip, 0x3086), 79u);
  EXPECT_EQ(m_chip->Register(0x3082) & 3, 1);
  s.set_gain(5);  // still linear: the mode register is left alone
  s.set_exposure(1000);
  w = update();
  EXPECT_EQ(countWrites(w, kChip, 0x3082), 0u);
}

TEST_F(A1000Ers, AutoControlRegisters) {
  auto& s = arrive(0x2400);
  int p[16] = {};
  // p[5] and p[0] switch on exposure and gain control, p[6] and p[7] are the longest and shortest
  // exposure in us, p[10] is the target in percent and p[11] = 1 selects the centred quarter
  // window.
  p[5] = 1, p[6] = 34375, p[7] = 100;
  p[0] = 1;
  p[10] = 50, p[11] = 1;
  s.set_auto_control_params(p);
  update();
  EXPECT_EQ(m_chip->Register(0x311E), 2);     // 100 / 34.375
  EXPECT_EQ(m_chip->Register(0x311C), 1000);  // 34375 / 34.375
  EXPECT_EQ(m_chip->Register(0x3100) & 0x19, 0x19);
  EXPECT_EQ(m_chip->Register(0x3102), 50 * 4096 / 100);
  // Centred start, 640 - 160 = 480. The window height checked next is 964 / 4 = 241.
  EXPECT_EQ(m_chip->Register(0x3140), 1280 / 2 - 1280 / 8);
  EXPECT_EQ(m_chip->Register(0x3146), 964 / 4);
  EXPECT_EQ(m_chip->Register(0x3064) & 0xFDFF, 0x1982);  // embedded rows; bit 9 keeps its value
  EXPECT_TRUE(s.supports_device_auto_control(640, 480));
  EXPECT_FALSE(s.supports_device_auto_control(638, 480));
}

TEST_F(A1000Ers, RegisterAccessBounds) {
  auto& s = arrive(0x2400);
  // 0x4000 is the first address past the range. Negative values must be refused too and not wrap
  // into it.
  for (int reg : {0x4000, 0x4001, -1, -0x1000}) {
    EXPECT_EQ(s.read_register(reg), -1) << reg;
    EXPECT_EQ(s.write_register(reg, 1), -1) << reg;
  }
  EXPECT_EQ(s.read_register(0x3000), 0x2400);
  EXPECT_EQ(s.write_register(0x3FFE, 0x55AA), 0);
  EXPECT_EQ(m_chip->Register(0x3FFE), 0x55AA);
}

TEST_F(A1000Ers, FpgaTriggerBytes) {
  auto& s = arrive(0x2400);
  struct Case {
    int trigger, source, flashMode, flashType, testMode;
    long r2001, r2003, r2005, pattern;
  } cases[] = {
      {0, 3, 1, 0, 16, 0x10, 0x97, 0x42, 2},
      {2, 0, 0, 2, 21, 0x04, 0x9F, 0x04, 0x100},
      {3, 6, 2, 0, 1, 0x2D, 0x97, 0x42, 0},
  };
  for (auto c : cases) {
    s.set_trigger(c.trigger);
    s.set_trigger_source(c.source);
    s.set_flash_mode(c.flashMode);
    s.set_flash_type(c.flashType);
    s.set_test_mode(c.testMode);
    s.update_sensor();
    auto w = takeWrites();
    EXPECT_EQ(lastWrite(w, 0x30, 0x2001), c.r2001) << c.trigger;
    EXPECT_EQ(lastWrite(w, 0x30, 0x2003), c.r2003) << c.trigger;
    EXPECT_EQ(lastWrite(w, 0x30, 0x2005), c.r2005) << c.trigger;
    // Test modes 16 and 21 select a pattern in the chip. Mode 1 leaves the chip at 0, since its
    // pattern comes from the FPGA.
    EXPECT_EQ(m_chip->Register(0x3070), c.pattern) << c.trigger;
    EXPECT_EQ(lastWrite(w, 0x38, 0), 0) << c.trigger;
  }
  EXPECT_EQ(s.control_shadow() & 6, 2);  // FPGA test pattern of mode 1
}

TEST_F(A1000Gs, GainMultiplierOfTheLaterChips) {
  struct Case {
    uint16_t id;
    // The multiplier enters the digital gain: 32 * 1.99 = 63.68, cut to 63, plus 3 gives 66,
    // against 35 for a multiplier of 1.
    double multiplier;
    int digital;
  } cases[] = {{0x2401, 1.0, 35}, {0x0554, 1.99, 66}, {0x0754, 1.99, 66}};
  for (auto c : cases) {
    TearDown();
    SetUp();
    m_chips.clear();
    auto& s = arrive(c.id);
    EXPECT_TRUE(s.chipFound()) << c.id;
    EXPECT_DOUBLE_EQ(s.gainMultiplier(), c.multiplier);
    EXPECT_EQ(m_chip->Register(0x305E), c.digital) << c.id;
    // Only chips with the multiplier get this write. The other one must already hold 1650 without
    // it.
    EXPECT_EQ(countWrites(m_arrivalWrites, kChip, 0x300C), c.multiplier > 1 ? 1u : 0u) << c.id;
    EXPECT_EQ(m_chip->Register(0x300C), 1650);
  }
}

TEST_F(A1000Gs, ColumnCalibrationThroughTheRegisterInterface) {
  auto& s = arrive(0x2401);
  const int before = s.cachedRegister(0x301A);
  EXPECT_EQ(s.write_register(CSensorA1000GS::kColumnCalibrationRegister, 5), 0);
  auto w = takeWrites(kChip);
  // Parentheses matter here: this is five waits of 5 ms, where braces would make two elements.
  EXPECT_EQ(m_sleeps, std::vector<int>(5, 5));
  EXPECT_EQ(countWrites(w, kChip, 0x30D4), 2u);
  EXPECT_EQ(lastWrite(w, kChip, 0x30D4), 0xE007);
  // The calibration may change 0x301A on its way, but cache and chip must both end at the value
  // they had before.
  EXPECT_EQ(s.cachedRegister(0x301A), before);
  EXPECT_EQ(m_chip->Register(0x301A), before);
  EXPECT_EQ(s.read_register(CSensorA1000GS::kColumnCalibrationRegister), 0);
  EXPECT_EQ(s.read_register(0x4000), -1);
  EXPECT_EQ(s.read_register(-2), -1);
}

TEST_F(A1000Gs, ColumnCalibrationOnRisingEdgeOnly) {
  auto& s = arrive(0x2401);
  // One calibration writes 0x30D4 twice, hence the division.
  auto calibrations = [&] { return countWrites(takeWrites(kChip), kChip, 0x30D4) / 2; };
  struct Step {
    int options;
    size_t runs;
  } steps[] = {{256, 1}, {256 | 2, 0}, {2, 0}, {256, 1}};
  for (auto st : steps) {
    s.set_advanced_options(st.options);
    s.update_sensor();
    EXPECT_EQ(calibrations(), st.runs) << st.options;
  }
}

TEST_F(A1000Gs, TriggeredFrameLengthAvoidsTheChipLimit) {
  auto& s = arrive(0x2401);
  struct Case {
    int trigger, expose;
    int frameLength, rows;
  } cases[] = {{1, 140, 986, 4}, {0, 140, 985, 4}, {1, 180, 985, 5}, {1, 20, 985, 0}};
  for (auto c : cases) {
    s.set_trigger(c.trigger);
    s.set_exposure(c.expose);
    update();
    EXPECT_EQ(m_chip->Register(0x300A), c.frameLength) << c.trigger << " " << c.expose;
    EXPECT_EQ(m_chip->Register(0x3012), c.rows) << c.expose;
  }
}

TEST_F(A1000Gs, FeaturesOfTheGlobalShutter) {
  arrive(0x2401);
  EXPECT_EQ(m_if->props["Expose_us#max"], 4000000);
  EXPECT_EQ(m_if->props["Aoi/H"], 960);
  EXPECT_EQ(m_if->props["ExposeMode"], 1);
  auto& shutter = m_if->enums["Camera:ShutterMode"];
  ASSERT_EQ(shutter.size(), 1u);
  EXPECT_EQ(shutter[0].first, "FrameShutter");
  EXPECT_EQ(m_sensor->get_info(19), 0x41F5);
}

}  // namespace
