// The driver library's small helpers: frame-number gaps, the simulated-camera list, the driver configurator
// and the text helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame_gap.h"
#include "pendra_utilities.h"
#include "usbcamdrv_sim_cameras.h"

namespace {

TEST(FrameGap, SequencesGiveTheLostFrames) {
  constexpr uint64_t kMax = 0x7FFFFFFFFFFFFFFFull;
  struct Case {
    std::vector<uint64_t> numbers;
    uint64_t lost;
  } cases[] = {
      {{5, 6, 9}, 2},        // two missing
      {{9, 3}, 2},           // a restarted counter: 1 and 2 missing
      {{kMax, 0}, 0},        // the wrap of the counter
      {{4, 4, 5}, 0},        // a repeated number adds nothing
      {{7, 0}, 0},           // a restart at 0
      {{0, kMax}, kMax - 1}, // a jump to the top
  };
  for (const Case& c : cases) {
    uint64_t lost = 0, previous = 0;
    bool valid = false;
    for (uint64_t n : c.numbers) {
      lost += zo::LostFramesBetween(valid, previous, n);
      previous = n;
      valid = true;
    }
    EXPECT_EQ(lost, c.lost) << c.numbers.front() << " .. " << c.numbers.back();
  }
  EXPECT_EQ(zo::LostFramesBetween(false, 0, 1000), 0u) << "the first number has no predecessor";
}

TEST(SimCameraList, SerialsAndTypesParseAndBadItemsAreNamed) {
  std::vector<std::string> rejected;
  const auto specs = zo::ParseSimCameraList("PD1,PD2:0x5D,,PD3:92,:0x3C,PD4:0x10000,PD5:abc,"
                                            "ABCDEFGHIJKLMNOPQ",
                                            &rejected);
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0].serial, "PD1");
  EXPECT_EQ(specs[0].productType, 0x3C);
  EXPECT_EQ(specs[1].serial, "PD2");
  EXPECT_EQ(specs[1].productType, 0x5D);
  EXPECT_EQ(specs[2].productType, 92);
  EXPECT_EQ(rejected, (std::vector<std::string>{":0x3C", "PD4:0x10000", "PD5:abc", "ABCDEFGHIJKLMNOPQ"}));
}

TEST(DriverConfiguratorPendra, AnswersOnlyTheFreshEnumerationQuery) {
  zo::DriverConfiguratorPendra configurator(nullptr);
  UParam out{};
  ASSERT_EQ(configurator.GetParam(0, 0, nullptr, 0, &out, 1), 0);
  EXPECT_EQ(out.type, 5);
  EXPECT_EQ(out.value.uintVal, 1u);
  EXPECT_EQ(configurator.GetParam(0, 3, nullptr, 0, &out, 1), -2120);
  EXPECT_EQ(configurator.GetParam(0, 0, nullptr, 0, nullptr, 0), -2108);
  EXPECT_EQ(configurator.GetParam(0, 0, nullptr, 0, &out, 0), -2108);
}

TEST(TextHelpers, NumbersTrimsAndHexTokens) {
  EXPECT_EQ(zo::ParseNumber("ab12c"), 12);
  EXPECT_EQ(zo::ParseNumber("clock"), -1);
  EXPECT_EQ(zo::ParseNumber("px99999999999999"), 0x7FFFFFFF);  // saturates
  std::string text = "  <10>\t ";
  EXPECT_EQ(zo::TrimChars(text, " \t"), 2u);
  EXPECT_EQ(text, "<10>");
  text = "   ";
  EXPECT_EQ(zo::TrimChars(text, " "), 3u);
  EXPECT_EQ(text, "");
  EXPECT_EQ(zo::ExtractHexToken("<10 0x80000 4b0 3>", 4), "0");
  EXPECT_EQ(zo::ExtractHexToken("<10 0x80000 4b0 3>", 6), "80000");
  EXPECT_EQ(zo::ExtractHexToken("xyz", 0), "");
}

}  // namespace
