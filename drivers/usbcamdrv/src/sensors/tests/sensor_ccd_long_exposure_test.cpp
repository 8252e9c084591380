// Long exposures on both CCD heads: the timing program as the FPGA received it, decoded from the bus's write log.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sensor_ccd.h"
#include "sensor_ccd_afe.h"
#include "usb_sensor_interface.h"

namespace {

using sensortest::SensorCamera;
constexpr int kFpgaData = 0x30;
constexpr int kTimingRamBytes = 256 * 4;
constexpr uint32_t kX = 0x80000000u;
constexpr int kTenSeconds = 10000000;

// One line block of the program: its header's count and the words of its body.
struct Block {
  bool exposure;
  int count;
  std::vector<uint32_t> body;
  int bodyClocks() const {
    int n = 0;
    for (uint32_t w : body) n += static_cast<int>(w & 0x1FFF) + 1;
    return n;
  }
};

struct Program {
  std::vector<uint32_t> words;  // up to and with the jump word
  std::vector<Block> blocks;
  std::vector<uint32_t> loose;  // words outside blocks
};

// Walks the RAM image to the jump word. A block is a header (0x3759 with its count) and the body up to the
// word that ends the line (bit 17).
Program decode(const std::vector<uint32_t>& ram) {
  Program p;
  for (size_t i = 0; i < ram.size(); ++i) {
    const uint32_t w = ram[i];
    p.words.push_back(w);
    if ((w & 0xFFFF0000u) == 0x375C0000u) break;
    if ((w & 0x7FFF0000u) != 0x37590000u) {
      p.loose.push_back(w);
      continue;
    }
    Block b{(w & kX) != 0, static_cast<int>(w & 0x1FFF), {}};
    while (++i < ram.size()) {
      p.words.push_back(ram[i]);
      b.body.push_back(ram[i]);
      if (ram[i] & 0x20000u) break;
    }
    p.blocks.push_back(b);
  }
  return p;
}

enum class Head { Ccd, Afe };

class CcdLongExposure : public SensorCamera {
 protected:
  // A 640 x 480 CCD (type nibble 15) on either head.
  CSensorCCD& arrive(Head head) {
    m_head.hwInfo = static_cast<uint8_t>((head == Head::Afe ? 0x80 : 0x20) | 15);
    auto& i = open(head == Head::Afe ? 0x80 : 0x00);
    if (head == Head::Afe) m_sensor = std::make_unique<zo::CSensorCCDAfe>(&i);
    else m_sensor = std::make_unique<CSensorCCD>(&i);
    m_sensor->set_sleeper([this](int ms) { m_sleeps.push_back(ms); });
    EXPECT_EQ(m_sensor->reinit_register_cache(1), 0);
    int left = 0, top = 0, width = 640, height = 480;
    m_sensor->set_window(left, top, width, height);
    return *m_sensor;
  }
  // The timing RAM as the camera's FPGA holds it: every timing word written since the camera opened.
  Program fpgaProgram() {
    for (const auto& w : takeWrites(kFpgaData))
      if (w.reg < kTimingRamBytes && w.reg % 4 == 0) m_ram[w.reg / 4] = w.value;
    return decode(m_ram);
  }
  std::unique_ptr<CSensorCCD> m_sensor;
  std::vector<uint32_t> m_ram = std::vector<uint32_t>(256, ~0u);
};

// Exposure blocks out of the program: what stays is the same for every long exposure.
std::vector<uint32_t> withoutExposure(const Program& p) {
  std::vector<uint32_t> rest = p.loose;
  for (const Block& b : p.blocks)
    if (!b.exposure) rest.insert(rest.end(), b.body.begin(), b.body.end());
  return rest;
}

TEST_F(CcdLongExposure, TenSecondsIsOneBlockOfLongLinesAtEveryClock) {
  // From the formulas with the 640 x 480 records: O = 10 s - trunc(1054 clocks), the run of the long line
  // trunc(O / 2000) / K clocks in words of at most 2040, lines trunc(O / line time); a block is its header,
  // twelve steps and the run's words.
  struct Case {
    Head head;
    int kHz;
    int run, lines, blockWords, programWords;
  } cases[] = {
      {Head::Ccd, 12000, 59988, 1996, 43, 162},  {Head::Ccd, 24000, 119976, 1998, 72, 191},
      {Head::Ccd, 40000, 199960, 1999, 112, 231}, {Head::Afe, 12000, 59999, 1996, 43, 163},
      {Head::Afe, 24000, 119999, 1998, 72, 192},  {Head::Afe, 40000, 199999, 1998, 112, 232},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.head == Head::Afe ? "front-end head " : "CCD head ") << c.kHz << " kHz");
    TearDown();
    SetUp();
    m_ram.assign(256, ~0u);
    auto& s = arrive(c.head);
    s.set_clock(c.kHz);
    s.set_exposure(kTenSeconds / 10);  // 1 s: a long exposure as well, for the rest of the program
    s.update_sensor();
    const Program second = fpgaProgram();
    s.set_exposure(kTenSeconds);
    s.update_sensor();
    ASSERT_EQ(s.update_error(), "");
    const Program p = fpgaProgram();

    EXPECT_EQ(static_cast<int>(p.words.size()), c.programWords);
    EXPECT_EQ(s.lastWordCount(), c.programWords);
    ASSERT_LT(p.words.size(), 256u);
    EXPECT_EQ(p.words.back() & 0xFFFF0000u, 0x375C0000u);
    std::vector<Block> exposure;
    for (const Block& b : p.blocks)
      if (b.exposure) exposure.push_back(b);
    ASSERT_EQ(exposure.size(), 1u);
    EXPECT_EQ(exposure[0].count + 1, c.lines);
    EXPECT_EQ(static_cast<int>(exposure[0].body.size()) + 1, c.blockWords);
    // The run's words: at most 2040 clocks each, together the run and its closing clock.
    int runClocks = 0;
    for (size_t i = exposure[0].body.size() - (c.blockWords - 13); i < exposure[0].body.size(); ++i) {
      const int clocks = static_cast<int>(exposure[0].body[i] & 0x1FFF) + 1;
      EXPECT_LE(clocks, 2040);
      runClocks += clocks;
    }
    EXPECT_EQ(runClocks, c.run + 1);
    // What the FPGA counts is the exposure asked for, to within one long line.
    const double exposedUs = static_cast<double>(c.lines) * exposure[0].bodyClocks() * 1000.0 / c.kHz;
    EXPECT_NEAR(exposedUs, kTenSeconds, 1000.0 * exposure[0].bodyClocks() / c.kHz);
    EXPECT_EQ(withoutExposure(p), withoutExposure(second));
  }
}

TEST_F(CcdLongExposure, AProgramThatStillDoesNotFitIsRefusedNamingTheExposure) {
  auto& s = arrive(Head::Ccd);
  s.set_clock(40000);
  s.set_exposure(kTenSeconds);
  s.update_sensor();
  const Program fitting = fpgaProgram();
  ASSERT_EQ(s.update_error(), "");
  // A frame delay and a flash-to-expose delay add three blocks to the 231 words.
  s.set_frame_delay(100000);
  s.set_flash_to_expose_delay(100000);
  m_if->logLines.clear();
  s.update_sensor();
  EXPECT_EQ(s.update_error(), "Expose_us 10000000: the CCD timing program needs 273 words, the timing RAM holds 256");
  EXPECT_NE(std::find(m_if->logLines.begin(), m_if->logLines.end(), "ccd timing ram overflow\n"), m_if->logLines.end());
  EXPECT_EQ(fpgaProgram().words, fitting.words) << "the FPGA keeps its program";
  EXPECT_NE(s.needUpdate() & CSensor::kTimingGroup, 0u) << "the refused settings stay due";
  s.update_sensor();  // tried again, refused again
  EXPECT_NE(s.update_error(), "");
  s.set_flash_to_expose_delay(0);
  s.update_sensor();
  EXPECT_EQ(s.update_error(), "");
  EXPECT_EQ(s.needUpdate(), 0u);
  EXPECT_NE(fpgaProgram().words, fitting.words);
}

}  // namespace
