// The driver library's small helpers: frame-number gaps, the simulated-camera list, the driver configurator
// the text helpers and the sensor factory.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "calibration_data.h"
#include "frame_gap.h"
#include "pendra_sensor_factory.h"
#include "pendra_utilities.h"
#include "sensors/sensor_a1000.h"
#include "sensors/sensor_ccd.h"
#include "sensors/sensor_ccd_afe.h"
#include "sensors/sensor_kac2.h"
#include "sensors/sensor_mt9j003.h"
#include "sensors/sensor_mt9m001.h"
#include "sensors/sensor_mt9p031.h"
#include "sensors/sensor_mt9v033.h"
#include "usbcamdrv_sim_cameras.h"

namespace {

// Every sensor type (product word & 0xFC) gets its driver; the types between get none. The sensor is only
// constructed, so no camera is needed.
TEST(SensorFactory, CreatesTheDriverOfEachSensorType) {
  // kNone stands both for a null pointer and for a class that the casts below do not know, so a
  // new sensor class needs its own Kind, a cast in kindOf and its types in the map.
  enum Kind { kNone, kCcd, kCcdAfe, kKac2, kM001, kV033, kP031, kGs, kErs, kJ003 };
  auto kindOf = [](const CSensor* s) {
    if (!s) return kNone;
    if (dynamic_cast<const zo::CSensorCCDAfe*>(s)) return kCcdAfe;  // before its base
    if (dynamic_cast<const CSensorCCD*>(s)) return kCcd;
    if (dynamic_cast<const CSensorKAC2*>(s)) return kKac2;
    if (dynamic_cast<const CSensorMT9M001*>(s)) return kM001;
    if (dynamic_cast<const CSensorMT9V033*>(s)) return kV033;
    if (dynamic_cast<const CSensorMT9P031*>(s)) return kP031;
    if (dynamic_cast<const CSensorA1000GS*>(s)) return kGs;
    if (dynamic_cast<const CSensorA1000ERS*>(s)) return kErs;
    if (dynamic_cast<const CSensorMT9J003*>(s)) return kJ003;
    return kNone;
  };
  // Only types that get a driver are listed; a type missing here is expected to give kNone. The
  // keys have their two lowest bits clear, as the mask 0xFC leaves them.
  const std::map<int, Kind> expected = {
      {0x00, kCcd},    {0x10, kCcd},    {0x20, kCcd},    {0x30, kCcd},    {0x40, kCcd},    {0x28, kKac2},
      {0xA8, kKac2},   {0x2C, kM001},   {0xAC, kM001},   {0x3C, kV033},   {0xBC, kV033},   {0x5C, kP031},
      {0xDC, kP031},   {0x6C, kGs},     {0xEC, kGs},     {0x9C, kGs},     {0x7C, kErs},    {0xFC, kErs},
      {0x80, kCcdAfe}, {0x90, kCcdAfe}, {0xA0, kCcdAfe}, {0xB0, kCcdAfe}, {0xC0, kCcdAfe}, {0xCC, kJ003},
  };
  // Steps of 4 visit all 64 values the mask can leave, 0x00 to 0xFC: the 24 in the map and 40 that
  // must give no driver.
  for (int type = 0; type <= 0xFC; type += 4) {
    const auto it = expected.find(type);
    // The temporary that owns the sensor lives until the end of the full expression, so the raw
    // pointer from get() is still valid while kindOf examines it.
    EXPECT_EQ(kindOf(zo::CreateSensorForType(type, nullptr).get()), it == expected.end() ? kNone : it->second)
        << std::hex << type;
  }
}

TEST(FrameGap, SequencesGiveTheLostFrames) {
  // The counter's highest number, 2^63 - 1; the number after it is 0, which is why {kMax, 0} loses
  // nothing.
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
      // The function is handed the previous number and whether there is one, so the caller carries
      // that state from frame to frame. For 5, 6, 9 the calls add 0, 0 and 2.
      lost += zo::LostFramesBetween(valid, previous, n);
      previous = n;
      valid = true;
    }
    EXPECT_EQ(lost, c.lost) << c.numbers.front() << " .. " << c.numbers.back();
  }
  // Without the flag, 1000 after 0 would read as a jump with 999 lost frames.
  EXPECT_EQ(zo::LostFramesBetween(false, 0, 1000), 0u) << "the first number has no predecessor";
}

TEST(SimCameraList, SerialsAndTypesParseAndBadItemsAreNamed) {
  std::vector<std::string> rejected;
  // The empty item between two commas is skipped without being reported. 0x10000 is one above the
  // largest type, and the last serial has 17 characters, one too many.
  const auto specs = zo::ParseSimCameraList("PD1,PD2:0x5D,,PD3:92,:0x3C,PD4:0x10000,PD5:abc,"
                                            "ABCDEFGHIJKLMNOPQ",
                                            &rejected);
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0].serial, "PD1");
  // An item without a type gets 0x3C.
  EXPECT_EQ(specs[0].productType, 0x3C);
  EXPECT_EQ(specs[1].serial, "PD2");
  EXPECT_EQ(specs[1].productType, 0x5D);
  // Types may be decimal too; the result stays in list order.
  EXPECT_EQ(specs[2].productType, 92);
  // Rejected items keep their full text and their order, and a bad one does not stop the items
  // after it from being parsed.
  EXPECT_EQ(rejected, (std::vector<std::string>{":0x3C", "PD4:0x10000", "PD5:abc", "ABCDEFGHIJKLMNOPQ"}));
}

TEST(SimCameraList, UnplugAndReplugOptionsParseAndBadOnesAreNamed) {
  std::vector<std::string> rejected;
  // Options follow the serial or the type and can be chained. One bad option rejects the whole
  // item, so PD3 to PD7 leave no camera behind.
  const auto specs = zo::ParseSimCameraList(
      "PD1@unplug=500,PD2:0x5D@unplug=3@replug=200,PD3@unplug=0,PD4@unplug=x,PD5@other=1,PD6@,PD7@unplug=",
      &rejected);
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0].serial, "PD1");
  EXPECT_EQ(specs[0].unplugAfterFrames, 500u);
  // 0 means that no replug was asked for.
  EXPECT_EQ(specs[0].replugAfterMs, 0u);
  EXPECT_EQ(specs[1].productType, 0x5D);
  EXPECT_EQ(specs[1].unplugAfterFrames, 3u);
  EXPECT_EQ(specs[1].replugAfterMs, 200u);
  EXPECT_EQ(rejected,
            (std::vector<std::string>{"PD3@unplug=0", "PD4@unplug=x", "PD5@other=1", "PD6@", "PD7@unplug="}));
}

// Each rejected item comes with what is wrong with it, for the message that names it.
TEST(SimCameraList, EachRejectedItemSaysWhatIsWrong) {
  std::vector<std::string> rejected, reasons;
  zo::ParseSimCameraList(":0x3C,PD5:abc,ABCDEFGHIJKLMNOPQ,PD3@unplug=0,PD5@other=1,PD1", &rejected, &reasons);
  // Reasons and rejected items are parallel lists, matched by index; the valid PD1 at the end adds
  // to neither.
  ASSERT_EQ(reasons.size(), rejected.size());
  EXPECT_EQ(reasons, (std::vector<std::string>{
                         "the serial must have 1 to 16 characters",
                         "TYPE \"abc\" is not a number from 0 to 0xFFFF",
                         "the serial must have 1 to 16 characters",
                         "option \"@unplug=0\" needs a whole number from 1 to 2147483647",
                         "option \"@other=1\" is none of @unplug=N, @replug=MS and @scene=dark|pattern",
                     }));
}

TEST(SimCameraList, SceneOptionChoosesTheDarkImage) {
  std::vector<std::string> rejected, reasons;
  const auto specs = zo::ParseSimCameraList("PD1@scene=dark,PD2@scene=pattern,PD3,PD4@scene=bright,PD5@scene=,"
                                            "PD6:0x5D@unplug=3@scene=dark",
                                            &rejected, &reasons);
  // PD4 and PD5 are rejected, so index 3 is PD6. It also shows that a scene combines with a type
  // and an unplug count.
  ASSERT_EQ(specs.size(), 4u);
  EXPECT_TRUE(specs[0].darkScene);
  EXPECT_FALSE(specs[1].darkScene);
  // Without the option the scene is not dark, the same as with pattern.
  EXPECT_FALSE(specs[2].darkScene);
  EXPECT_TRUE(specs[3].darkScene);
  EXPECT_EQ(specs[3].unplugAfterFrames, 3u);
  EXPECT_EQ(rejected, (std::vector<std::string>{"PD4@scene=bright", "PD5@scene="}));
  EXPECT_EQ(reasons.front(), "option \"@scene=bright\" needs the scene dark or pattern");
}

TEST(DriverConfiguratorPendra, AnswersOnlyTheFreshEnumerationQuery) {
  zo::DriverConfiguratorPendra configurator(nullptr);
  UParam out{};
  ASSERT_EQ(configurator.GetParam(0, 0, nullptr, 0, &out, 1), 0);
  EXPECT_EQ(out.type, 5);
  EXPECT_EQ(out.value.uintVal, 1u);
  // The second argument selects the query: 0 is answered, 3 gets an error code of its own.
  EXPECT_EQ(configurator.GetParam(0, 3, nullptr, 0, &out, 1), -2120);
  // A missing output array and an output count of 0 give the same error, even for the query that
  // is otherwise answered.
  EXPECT_EQ(configurator.GetParam(0, 0, nullptr, 0, nullptr, 0), -2108);
  EXPECT_EQ(configurator.GetParam(0, 0, nullptr, 0, &out, 0), -2108);
}

TEST(TextHelpers, NumbersTrimsAndHexTokens) {
  // The first run of digits counts: letters before it are skipped and the text after it is
  // ignored. Without a digit the result is -1.
  EXPECT_EQ(zo::ParseNumber("ab12c"), 12);
  EXPECT_EQ(zo::ParseNumber("clock"), -1);
  EXPECT_EQ(zo::ParseNumber("px99999999999999"), 0x7FFFFFFF);  // saturates
  std::string text = "  <10>\t ";
  // Four characters go, two at each end, yet the result is 2, so it is not the total removed. For
  // a text of nothing but trimmed characters, as below, it is the whole length.
  EXPECT_EQ(zo::TrimChars(text, " \t"), 2u);
  EXPECT_EQ(text, "<10>");
  text = "   ";
  EXPECT_EQ(zo::TrimChars(text, " "), 3u);
  EXPECT_EQ(text, "");
  // The token starts exactly at the given position and ends at the first character that is no hex
  // digit. Position 4 is the 0 of "0x80000", so the x ends it; a caller who wants the number
  // passes position 6, past the prefix.
  EXPECT_EQ(zo::ExtractHexToken("<10 0x80000 4b0 3>", 4), "0");
  EXPECT_EQ(zo::ExtractHexToken("<10 0x80000 4b0 3>", 6), "80000");
  EXPECT_EQ(zo::ExtractHexToken("xyz", 0), "");
}

// Two clocks with the fields gain (0..255) and offset (-100..100): 8-bit and signed 8-bit fields, 34-bit
// records in one bit stream, 17 bytes; the blob decodes back to the same values.
TEST(CalibrationData, EncodesAndDecodesTheRecordBlob) {
  // 34 bits are 18 for the clock and 8 for each field, so the two records take 68 bits, which fill
  // 9 of the 17 bytes.
  const zo::CalibrationRecords records = {{40000, {200, -7}}, {48000, {255, 100}}};
  const std::vector<zo::CalibrationFieldLimits> limits = {{0, 255}, {-100, 100}};
  std::vector<uint8_t> blob;
  ASSERT_TRUE(zo::EncodeCalibrationData(records, limits, blob, nullptr));
  ASSERT_EQ(blob.size(), 17u);
  EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.begin() + 7), (std::vector<uint8_t>{0, 0, 2, 2, 18, 8, 0x88}));
  // The clocks are set beforehand but the fields are zero, so equality with the input proves that
  // gain and offset came out of the blob.
  zo::CalibrationRecords back = {{40000, {0, 0}}, {48000, {0, 0}}};
  ASSERT_TRUE(zo::DecodeCalibrationData(blob.data(), blob.size(), back, nullptr));
  EXPECT_EQ(back, records);
}

// The blob comes from the camera: another version, or sizes that reach beyond the data, change nothing.
TEST(CalibrationData, RefusesBlobsItCannotRead) {
  std::vector<uint8_t> blob;
  ASSERT_TRUE(zo::EncodeCalibrationData({{40000, {1, 2}}}, {{0, 255}, {0, 255}}, blob, nullptr));
  const zo::CalibrationRecords empty = {{40000, {0, 0}}};
  std::vector<uint8_t> version = blob;
  version[0] = 1;
  std::vector<uint8_t> tooMany = blob;
  // Byte 2 holds the number of records and byte 3 the number of field descriptors; each is raised
  // far past what this one-record blob contains.
  tooMany[2] = 200;  // records beyond the end
  std::vector<uint8_t> descriptors = blob;
  descriptors[3] = 250;  // descriptors beyond the end
  for (const auto* bad : {&version, &tooMany, &descriptors}) {
    // A fresh copy for each blob, because a failed decode may already have filled in a record.
    zo::CalibrationRecords records = empty;
    EXPECT_FALSE(zo::DecodeCalibrationData(bad->data(), bad->size(), records, nullptr));
    // The complete first record of tooMany is taken; nothing of the other two.
    if (bad != &tooMany) {
      EXPECT_EQ(records, empty);
    }
  }
  zo::CalibrationRecords records = empty;
  // A null pointer is refused even when the size claims that there are bytes to read.
  EXPECT_FALSE(zo::DecodeCalibrationData(nullptr, 10, records, nullptr));
}

}  // namespace
