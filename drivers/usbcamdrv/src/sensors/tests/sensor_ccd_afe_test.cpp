// zo::CSensorCCDAfe and its AD9847 model on a simulated second-generation CCD head: the serial words sent.
#include <gtest/gtest.h>

#include <algorithm>

#include "sensor_ccd_afe.h"
#include "usb_sensor_interface.h"

namespace {

using sensortest::SensorCamera;
constexpr int kBridge = 0x3E;  // the head forwards two bytes per word to the front end

// A serial word back as (register, data).
std::pair<int, int> decode(uint16_t word) {
  // The word goes out with its bits reversed, so undoing that puts the register in the high byte
  // and the data in the low six bits. 0xAC04 reversed is 0x2035, which is register 0x20 with data
  // 0x35 (53), the same pair the word(53, 0x20) check uses.
  uint16_t v = 0;
  for (int i = 0; i < 16; ++i)
    if (word & (1u << i)) v = static_cast<uint16_t>(v | (1u << (15 - i)));
  return {v >> 8, v & 0x3F};
}

// Each test calls arrive() first, which opens the simulated head and initialises the sensor, then
// changes settings, runs an update and reads the result through words() and lastData(). Since
// words() empties the log, a test has to keep its return value if it checks more than one register
// of the same update.
class CcdAfe : public SensorCamera {
 protected:
  // The sleeper is set before reinit_register_cache() so that waits during initialisation are
  // recorded too. The start words are moved to m_initWords here, so the first words() in a test
  // holds only what that test caused.
  zo::CSensorCCDAfe& arrive(uint8_t typeNibble = 15) {
    m_head.hwInfo = static_cast<uint8_t>(0x80 | typeNibble);
    auto& i = open(0x80);
    m_sensor = std::make_unique<zo::CSensorCCDAfe>(&i);
    m_sensor->set_sleeper([this](int ms) { m_sleeps.push_back(ms); });
    m_initResult = m_sensor->reinit_register_cache(1);
    m_initWords = words();
    return *m_sensor;
  }
  // The words that reached the front end since the last call.
  std::vector<uint16_t> words() {
    std::vector<uint16_t> out;
    // The bridge's register byte carries the low half of the serial word and its value byte the
    // high half.
    for (const auto& w : takeWrites(kBridge)) out.push_back(static_cast<uint16_t>((w.value << 8) | w.reg));
    return out;
  }
  // The last data written to a front-end register in words; -1 when none.
  static int lastData(const std::vector<uint16_t>& ws, int reg) {
    int d = -1;
    for (uint16_t w : ws)
      if (decode(w).first == reg) d = decode(w).second;
    return d;
  }
  std::unique_ptr<zo::CSensorCCDAfe> m_sensor;
  int m_initResult = -99;
  std::vector<uint16_t> m_initWords;
};

TEST_F(CcdAfe, SerialWordFormatAndEdges) {
  EXPECT_EQ(CAd9847::word(53, 0x20), 0xAC04);
  EXPECT_EQ(CAd9847::word(0, 0x04), 0x0020);
  EXPECT_EQ(CAd9847::word(4, 0x05), 0x20A0);
  // Edge positions run in groups of 12 and each group starts at a multiple of 16, so the code is p
  // / 12 * 16 + p % 12. Position 13 gives 16 + 1 = 17 and position 47 gives 48 + 11 = 59.
  for (auto [p, e] : {std::pair{0, 0}, {11, 11}, {13, 17}, {24, 32}, {47, 59}}) EXPECT_EQ(CAd9847::encode_edge(p), e);
}

TEST_F(CcdAfe, InitialisesTheFrontEnd) {
  auto& s = arrive(12);  // the 1600 x 1200 head sets the flag
  EXPECT_EQ(m_initResult, 0);
  EXPECT_EQ(s.m_valItype, 12);
  // Decoded, this is register 0x26 set to 0 and then 1, register 0x20 to 53, 0x0F to 4, then 1 to
  // each of 0x19, 0x1D, 0xA6 and 0x16, and finally 0x19 back to 0. The search wants the words
  // adjacent and in this order, though others may come before or after.
  const std::vector<uint16_t> start = {0x0064, 0x8064, 0xAC04, 0x20F0, 0x8098, 0x80B8, 0x8065, 0x8068, 0x0098};
  auto it = std::search(m_initWords.begin(), m_initWords.end(), start.begin(), start.end());
  ASSERT_NE(it, m_initWords.end());
  EXPECT_EQ(s.get_info(22), 3);
  EXPECT_EQ(s.get_info(12), 1608);
}

TEST_F(CcdAfe, UnknownTypeIsRefused) {
  auto& s = arrive(3);
  EXPECT_EQ(m_initResult, -3);
  EXPECT_EQ(s.ccdIndex(), -1);
  EXPECT_EQ(s.frontEnd(), nullptr);
}

TEST_F(CcdAfe, GainCodes) {
  auto& s = arrive();
  struct Case {
    double dB;
    // Codes stop at 16 and 1019, so -20 dB gives the same code as -9 and 40 dB the same as 27.
    // Those two rows still expect fresh words, because lastData() would return -1 if an unchanged
    // code were not sent again.
    int code;
  } cases[] = {{-9, 16}, {-20, 16}, {0, 325}, {5, 448}, {9.44, 523}, {27, 1019}, {40, 1019}};
  for (auto c : cases) {
    s.set_gain(c.dB);
    s.update_sensor();
    auto ws = words();
    // The code is split into its low six bits in register 2 and the rest in register 3. For 0 dB,
    // 325 = 5 * 64 + 5 puts 5 in both, and for 5 dB, 448 = 7 * 64 puts 0 and 7.
    EXPECT_EQ(lastData(ws, 0x02), c.code & 0x3F) << c.dB;
    EXPECT_EQ(lastData(ws, 0x03), c.code >> 6) << c.dB;
    EXPECT_EQ(s.frontEnd()->lastGainCode(), c.code) << c.dB;
  }
}

TEST_F(CcdAfe, OffsetAndOffsetMode) {
  auto& s = arrive();
  s.set_offset(300, 16);
  s.update_sensor();
  auto ws = words();
  // These two words are register 4 with data 0 and register 5 with data 4. Joined like the gain
  // code they make 4 * 64 + 0 = 256, while get_offset() further down still reports the 300 asked
  // for.
  EXPECT_NE(std::find(ws.begin(), ws.end(), 0x0020), ws.end());
  EXPECT_NE(std::find(ws.begin(), ws.end(), 0x20A0), ws.end());
  EXPECT_EQ(s.frontEnd()->get_offset_mode(), 1);
  // 0x80000 is no offset value but the request for automatic black level: the mode changes to 2
  // and register 4 gets no data.
  s.set_offset(0x80000, 16);
  s.update_sensor();
  ws = words();
  EXPECT_EQ(s.frontEnd()->get_offset_mode(), 2);
  EXPECT_EQ(s.frontEnd()->get_offset(), 300);  // the stored offset is kept
  EXPECT_EQ(lastData(ws, 0x00), 0);
  EXPECT_EQ(lastData(ws, 0x04), -1);
  // Nothing dirty: nothing sent.
  EXPECT_EQ(s.frontEnd()->update_chip(), 1);
  EXPECT_TRUE(words().empty());
}

TEST_F(CcdAfe, SamplingEdgesFollowTheClock) {
  auto& s = arrive(14);  // CCD index 1
  struct Case {
    int kHz;
    int shp, shd;
  } cases[] = {{40000, 33, 12}, {48000, 33, 12}, {32000, 30, 10}, {24000, 22, 5}, {12000, 22, 47}, {8000, 22, 47}};
  for (auto c : cases) {
    s.set_clock(c.kHz);
    s.update_sensor();
    auto ws = words();
    EXPECT_EQ(lastData(ws, 0xF0), CAd9847::encode_edge(c.shp)) << c.kHz;
    EXPECT_EQ(lastData(ws, 0xF1), CAd9847::encode_edge(c.shd)) << c.kHz;
    EXPECT_EQ(lastData(ws, 0xEF), 5) << c.kHz;  // RG drive of the table
  }
  // An override with zero positions applies zeros and zero drives.
  s.set_timing_pair(1, 0);
  s.update_sensor();
  auto ws = words();
  EXPECT_EQ(lastData(ws, 0xF0), 0);
  EXPECT_EQ(lastData(ws, 0xEF), 0);
  EXPECT_EQ(lastData(ws, 0xE8), 0);
}

// Record 2 describes the line's horizontal split: r[11] is the left edge plus 13, r[12] the width
// less one, and r[13] the columns right of the window, here 648 - 8 - 320 = 320. The last call
// passes trigger mode 7, which is refused with -1.
TEST_F(CcdAfe, TimingProgramOfTheSecondGeneration) {
  auto& s = arrive();
  ASSERT_EQ(s.update_timing_par(20000, 0, 8, 0, 320, 240), 0);
  EXPECT_EQ(s.record(2).r[11], 8 + 13);
  EXPECT_EQ(s.record(2).r[12], 319);
  EXPECT_EQ(s.record(2).r[13], 648 - 8 - 320);
  EXPECT_LT(s.lastWordCount(), 256);
  EXPECT_EQ(s.update_timing_par(20000, 7, 0, 0, 320, 240), -1);
}

TEST_F(CcdAfe, The1600x1200FamilyUsesItsOwnWords) {
  auto& s = arrive(12);
  s.set_line_delay(20);  // shortens the lead step and adds 0x37C80003
  ASSERT_EQ(s.update_timing_par(20000, 0, 0, 0, 800, 600), 0);
  ASSERT_LT(s.lastWordCount(), 256);
  size_t headers = 0, r11Steps = 0, extra = 0, ccdOnly = 0;
  for (int i = 0; i < s.lastWordCount(); ++i) {
    // Bit 31 only marks words of exposure blocks, so it is dropped to let both kinds of block
    // match.
    const uint32_t w = s.timing_word(i) & 0x7FFFFFFFu;
    headers += (w & 0xFFFF0000u) == 0x37C90000u;
    r11Steps += (w & 0xFFFF0000u) == 0x36C80000u;
    extra += w == 0x37C80003u;
    // This is the fixed step that the first-generation head puts in each block of the same CCD
    // family, and here it must not appear. The mask ignores bit 19, which may be set or clear in
    // it.
    ccdOnly += (w & 0xFFF7FFFFu) == 0x27C00001u;
  }
  EXPECT_GT(headers, 0u);
  EXPECT_EQ(r11Steps, headers);
  EXPECT_GT(extra, 0u);
  EXPECT_EQ(ccdOnly, 0u);
}

TEST_F(CcdAfe, Features) {
  auto& s = arrive(11);
  std::string text;
  // Results land in two places: properties and enumerations on the interface, and the clock list
  // appended to text.
  s.create_lut_features(text, false, true);
  EXPECT_EQ(m_if->props["PixelClock_KHz"], 32000);
  EXPECT_EQ(m_if->enums["Camera:BinningMode"].size(), 3u);  // type 11 keeps vertical binning on Bayer heads
  EXPECT_EQ(m_if->enums["Camera:OffsetAutoBlackSpeed"].size(), 1u);
  EXPECT_NE(text.find(" list=40000"), std::string::npos);
}

}  // namespace
