// CSensorCCD on a simulated first-generation CCD head: type detection, signal processor words, timing program.
#include <gtest/gtest.h>

#include <algorithm>

#include "sensor_ccd.h"
#include "usb_sensor_interface.h"

namespace {

using sensortest::SensorCamera;
constexpr int kSp = 0x3E;  // signal processor

// Tests set values through the sensor and then either call update_sensor(), which sends what is
// due, or update_timing_par() to build a timing program directly. Signal processor words are
// checked in the bus's write log, while timing programs are mostly checked through program(),
// record() and lastWordCount().
class Ccd : public SensorCamera {
 protected:
  // hwInfo: bits 5-7 the head code, low nibble the CCD type.
  CSensorCCD& arrive(uint8_t typeNibble = 15) {
    m_head.hwInfo = static_cast<uint8_t>(0x20 | typeNibble);
    auto& i = open(0x00);
    m_sensor = std::make_unique<CSensorCCD>(&i);
    m_sensor->set_sleeper([this](int ms) { m_sleeps.push_back(ms); });
    m_initResult = m_sensor->reinit_register_cache(1);
    // Start-up writes are thrown away so that the first takeWrites() of a test shows only its own
    // changes.
    takeWrites();
    return *m_sensor;
  }
  // The program as the FPGA holds it.
  std::vector<uint32_t> program() const {
    std::vector<uint32_t> words;
    for (int i = 0; i < m_sensor->lastWordCount(); ++i) words.push_back(m_sensor->timing_word(i));
    return words;
  }
  // The mask lets headers with and without bit 31 match, so exposure blocks are included, in
  // program order. A header's count is one less than the number of lines it runs.
  static std::vector<int> blockCounts(const std::vector<uint32_t>& words) {
    std::vector<int> counts;
    for (uint32_t w : words)
      if ((w & 0x7FFF0000u) == 0x37590000u) counts.push_back(static_cast<int>(w & 0x1FFF));
    return counts;
  }
  // Only stores the settings; nothing is sent until an update. The window is passed on as this
  // function's own copies, so adjustments made to them do not reach the caller.
  void frame(int expose, int left = 0, int top = 0, int width = 640, int height = 480) {
    m_sensor->set_exposure(expose);
    m_sensor->set_window(left, top, width, height);
  }
  std::unique_ptr<CSensorCCD> m_sensor;
  // A value no test expects, so a result that was never assigned cannot pass as a real one.
  int m_initResult = -99;
};

TEST_F(Ccd, DetectsTheCcdType) {
  struct Case {
    uint8_t nibble;
    int result, type, sensorWidth;
  } cases[] = {{15, 0, 1, 648}, {14, 0, 2, 1032}, {12, 0, 3, 1608}, {13, 0, 4, 648}, {11, 0, 5, 1368}, {0, -3, 0, 0}};
  for (auto c : cases) {
    // Every row needs a camera with another hardware byte, so the simulated one is taken down and
    // rebuilt before arrive() opens it again.
    TearDown();
    SetUp();
    auto& s = arrive(c.nibble);
    EXPECT_EQ(m_initResult, c.result) << int(c.nibble);
    EXPECT_EQ(s.m_valItype, c.type);
    if (c.result == 0) {
      EXPECT_EQ(s.get_info(12), c.sensorWidth);
      EXPECT_EQ(s.get_info(10), 1);
      EXPECT_EQ(s.get_info(19), 501);
    } else {
      EXPECT_EQ(s.ccdIndex(), -1);
    }
  }
}

TEST_F(Ccd, GainCodesSelectTheRegister) {
  struct Case {
    uint8_t nibble;
    double dB;
    int reg, value;
  } cases[] = {{15, 0, 4, 150}, {15, 29.2, 7, 30}, {15, -6.48, 4, 6}, {11, 0, 4, 194}, {15, 100, 7, 0xFF}};
  for (auto c : cases) {
    TearDown();
    SetUp();
    auto& s = arrive(c.nibble);
    // Setting a different gain first makes the second call a real change, even when the row's gain
    // equals the start value.
    s.set_gain(c.dB + 1);
    s.set_gain(c.dB);
    s.update_sensor();
    auto w = takeWrites(kSp);
    EXPECT_EQ(lastWrite(w, kSp, c.reg), c.value) << c.dB;
  }
}

TEST_F(Ccd, OffsetAndAutomaticBlackLevel) {
  auto& s = arrive();
  // The sign chooses the register: positive offsets go to 16, limited to 255, and negative ones to
  // 17 as a magnitude, so -20 is written as 20.
  s.set_offset(300, 16);
  s.update_sensor();
  EXPECT_EQ(lastWrite(takeWrites(kSp), kSp, 16), 255);
  s.set_offset(-20, 16);
  s.update_sensor();
  EXPECT_EQ(lastWrite(takeWrites(kSp), kSp, 17), 20);
  s.set_offset_auto_speed(-1);
  s.set_offset(0x80000, 40);
  s.update_sensor();
  auto w = takeWrites(kSp);
  EXPECT_EQ(lastWrite(w, kSp, 24), 40);
  EXPECT_EQ(lastWrite(w, kSp, 42), 7 | 0x80);
  EXPECT_EQ(lastWrite(w, kSp, 0), 0);
  s.set_offset(5, 40);  // back to a fixed offset: the calibration registers once
  s.update_sensor();
  w = takeWrites(kSp);
  for (auto [reg, value] : {std::pair{0, 96}, {20, 0}, {24, 0}, {40, 1}, {16, 5}})
    EXPECT_EQ(lastWrite(w, kSp, reg), value) << reg;
  s.set_offset(6, 40);
  // From one fixed offset to the next the calibration registers are left alone, so register 0 must
  // not be written again.
  s.update_sensor();
  w = takeWrites(kSp);
  EXPECT_EQ(countWrites(w, kSp, 0), 0u);
}

TEST_F(Ccd, UnknownClockFallsBackTo12MHz) {
  auto& s = arrive();
  // set_clock() returns 1 when the clock in use changes and 0 when it stays. 16000 is replaced by
  // 12000, which is why asking for 12000 afterwards returns 0.
  EXPECT_EQ(s.set_clock(24000), 1);
  EXPECT_EQ(s.set_clock(16000), 1);
  EXPECT_EQ(s.get_info(6), 50);
  EXPECT_EQ(s.set_clock(12000), 0);
  EXPECT_EQ(s.set_clock(40000), 1);
}

TEST_F(Ccd, LongExposureSwitchesTheLineRecord) {
  auto& s = arrive();
  s.set_clock(24000);
  // The program itself already exposes for 1054 clocks, and only the time beyond that is made of
  // exposure lines. Adding the 43 us here puts the remaining time exactly on the 250000 us limit,
  // and one more microsecond selects the long line: 250001 / 2000 = 125 us, or 125 * 24 = 3000
  // clocks.
  const int overheadUs = 1054 / 24;  // 43
  frame(250000 + overheadUs);
  s.update_sensor();
  EXPECT_EQ(s.record(1).r[13], 639);  // slot 0 still
  frame(250001 + overheadUs);
  s.update_sensor();
  EXPECT_EQ(s.record(1).r[13], 125 * 24);
  frame(10);  // shorter than the overhead: no exposure lines
  s.update_sensor();
  EXPECT_EQ(s.lastExposureLines(), 0);
}

TEST_F(Ccd, LongRunsOfExposureLinesAreSplitIntoBlocks) {
  auto& s = arrive();
  s.set_clock(24000);
  const double lineUs = (781 - 11 + 2) / 24.0;
  // A line is 772 clocks, about 32.17 us, and the extra 10 us keep truncation from losing the last
  // one. The exposure comes to 160886 us; less the 43 us that leaves 160843 us, or 5000.3 lines,
  // cut to 5000.
  frame(static_cast<int>(43 + 5000 * lineUs + 10));
  ASSERT_EQ(s.update_timing_par(static_cast<int>(43 + 5000 * lineUs + 10), 0, 0, 0, 640, 480), 0);
  EXPECT_EQ(s.lastExposureLines(), 5000);
  auto counts = blockCounts(program());
  // With one added to each count the blocks run 2047 + 2047 + 906 = 5000 lines.
  const std::vector<int> split = {2046, 2046, 905};
  auto it = std::search(counts.begin(), counts.end(), split.begin(), split.end());
  EXPECT_NE(it, counts.end());
  EXPECT_LT(s.lastWordCount(), 256);
  // The program loops back to the frame start, and the FPGA holds it.
  EXPECT_EQ(program().back() & 0xFFFF0000u, 0x375C0000u);
  EXPECT_EQ(s.control_shadow() & 1, 1);
}

TEST_F(Ccd, WindowIsCutToTheSensor) {
  auto& s = arrive();
  ASSERT_EQ(s.update_timing_par(20000, 0, 100, 0, 2000, 480), 0);
  // From column 100 only 548 of the 648 columns remain, so the width of 2000 is cut to 548, stored
  // less one as 547. That leaves no columns on the right, hence the 0 in r[14].
  EXPECT_EQ(s.record(2).r[13], 648 - 100 - 1);
  EXPECT_EQ(s.record(2).r[12], 100 + 9);
  EXPECT_EQ(s.record(2).r[14], 0);
}

TEST_F(Ccd, UnknownTriggerModeSendsNoWord) {
  auto& s = arrive();
  // A valid program is loaded first and its writes dropped, so any timing word seen later could
  // only come from the refused call. Timing words occupy addresses below 0x400 (256 words of 4
  // bytes), which is what tells them apart from the FPGA's registers.
  ASSERT_EQ(s.update_timing_par(20000, 0, 0, 0, 640, 480), 0);
  takeWrites();
  EXPECT_EQ(s.update_timing_par(30000, 7, 0, 0, 640, 480), -1);
  auto w = takeWrites(0x30);
  for (const auto& x : w) EXPECT_GE(x.reg, 0x400) << "timing word written";
  EXPECT_EQ(lastWrite(w, 0x30, 0x2002), 0x80);  // the register steps before the trigger section happened
}

TEST_F(Ccd, FastCenterReadoutShortensTheRestOfTheArray) {
  auto& s = arrive();
  // The last block of the program skips the rows outside the window. Its count falls from 69 in
  // mode 0 to 65 in mode 3.
  for (auto [mode, rest] : {std::pair{0, 5 + 64}, {3, 64 + 1}}) {
    s.set_shutter_mode(mode);
    ASSERT_EQ(s.update_timing_par(20000, 0, 0, 4, 640, 480), 0);
    auto counts = blockCounts(program());
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), rest) << mode;
  }
}

TEST_F(Ccd, The1600x1200FamilyUsesItsOwnWords) {
  auto& s = arrive(12);
  ASSERT_EQ(s.update_timing_par(20000, 0, 0, 0, 800, 600), 0);
  ASSERT_LT(s.lastWordCount(), 256);
  size_t headers = 0, fixedSteps = 0, standardHeaders = 0;
  for (uint32_t w : program()) {
    w &= 0x7FFFFFFFu;
    // The mask ignores bit 19, so 0x37C1 and 0x37C9 both count as headers of this family. Each
    // must come with exactly one fixed step, and no header of the standard kind may be left.
    headers += (w & 0xFFF70000u) == 0x37C10000u;
    fixedSteps += (w & 0xFFF7FFFFu) == 0x27C00001u;
    standardHeaders += (w & 0xFFFF0000u) == 0x37590000u;
  }
  EXPECT_GT(headers, 0u);
  EXPECT_EQ(fixedSteps, headers);
  EXPECT_EQ(standardHeaders, 0u);
}

TEST_F(Ccd, FeaturesAndCalibrationText) {
  auto& s = arrive(14);  // type 2
  std::string text;
  s.create_lut_features(text, false, false);
  // The whole string is compared, so the order of clocks and parameters and the leading space of
  // each entry are part of what is checked.
  EXPECT_EQ(text, " list=12000 list=20000 list=24000 list=32000 list=40000 param=SensorResetDelayDelta;-8;7;0"
                  " param=SensorVideoSampleDelayDelta;-8;7;0");
  EXPECT_EQ(m_if->enums["Camera:SensorTimingMode"].size(), 1u);
  EXPECT_EQ(m_if->props["Aoi/W"], 1024);
}

TEST_F(Ccd, AdcDelaysFollowClockAndCalibration) {
  auto& s = arrive();
  s.set_clock(40000);
  // The first value shifts the low nibble of register 52 and the second the high one. Once the
  // timing override is on, the register becomes 0 although this calibration is still set.
  const int cal[2] = {-20, 1};
  s.set_calibration_params(cal);
  s.update_sensor();
  auto w = takeWrites(kSp);
  EXPECT_EQ(lastWrite(w, kSp, 52), (15 << 4) | 0);  // 14 + 1, 15 - 20 clamped to 0
  s.set_timing_pair(1, 0);  // override on: words 1..3 of the override block
  s.update_sensor();
  EXPECT_EQ(lastWrite(takeWrites(kSp), kSp, 52), 0);
}

}  // namespace
