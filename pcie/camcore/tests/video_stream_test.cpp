// The video stream functions through the host port, pcikmd and the simulated camera's packer,
// colour converter, debayer and stream brake.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "board_fixture.h"
#include "sim/pcie/camera.h"
#include "camcore/alt_sys_init.h"
#include "camcore/custom_command_manager.h"
#include "camcore/fpgauio.h"
#include "camcore/sensor_ctrl_elements.h"
#include "camcore/video_stream.h"

// The sensor controller's binning element as its owner allocates it: id 55, 32 bytes.
namespace {
uint8_t g_binningPacket[32];
ControlChunk g_binningElement = {55, 32, g_binningPacket, 0};
int g_elementResult = 0;
int g_smartRecall = 0;
}  // namespace

// The elements and the smart frame recall switch, reached through --wrap: the real ones are in the
// libraries this program links.
int WrappedUserDataElement(int index, ControlChunk** out) __asm__("__wrap__Z28SensorCtrlGetUserDataElementiPP12ControlChunk");
int WrappedUserDataElement(int index, ControlChunk** out) {
  if (g_elementResult != 0 || index != kUserDataElementIndexBinning) return g_elementResult ? g_elementResult : -4;
  *out = &g_binningElement;
  return 0;
}
int WrappedSmartFrameRecall() __asm__("__wrap__Z29CCM_IsSmartFrameRecallEnabledv");
int WrappedSmartFrameRecall() { return g_smartRecall; }

namespace {

class VideoStream : public boardtest::BoardTest {
 protected:
  void SetUp() override {
    settings.barLength = 0x100000;  // every function the tests reach
    BoardTest::SetUp();
    vs_video_packer_init(&g_vsVideoPacker0);
    video_stream_debayer_init(&g_videoStreamDebayer0);
    video_stream_whitebalance_init(&g_videoStreamWhiteBalance0);
    stream_adjustable_brake_init(&g_streamAdjustableBrake0);
    std::memset(g_binningPacket, 0xEE, sizeof g_binningPacket);
    g_elementResult = 0;
    g_smartRecall = 0;
    camera->Registers().ClearLog();
  }
  void TearDown() override {
    EXPECT_TRUE(camera->Faults().empty()) << camera->Faults().front();
    BoardTest::TearDown();
  }
  // Writes at base + [0, length), in order, as offsets from base.
  std::vector<std::pair<uint32_t, uint32_t>> WritesIn(uint32_t base, uint32_t length) {
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (auto& [offset, value] : camera->Registers().WriteLog())
      if (offset >= base && offset < base + length) writes.emplace_back(static_cast<uint32_t>(offset - base), value);
    return writes;
  }
  int32_t Coefficient(int row, int slot) { return camera->Video().Coefficient(row, slot); }
};

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(VideoStream, StartUpRegistersEachFunctionWithItsParameters) {
  alt_sys_init();
  alt_sys_init();  // a second start-up, as a second Init in one process runs it
  VsVideoPacker* packer = vs_video_packer_open("/dev/vs_video_packer_0");
  ASSERT_EQ(packer, &g_vsVideoPacker0);
  EXPECT_EQ(packer->head.base, 0x30000u);
  EXPECT_EQ(packer->pixelsPerBeat, 16);
  EXPECT_EQ(packer->converterFractionBits, 12);
  EXPECT_EQ(packer->colourCapable, 0);
  EXPECT_EQ(vs_video_packer_efficiency(packer), 125000000u);
  VideoStreamDebayer* debayer = video_stream_debayer_open("/dev/video_stream_debayer_0");
  ASSERT_EQ(debayer, &g_videoStreamDebayer0);
  EXPECT_EQ(debayer->head.base, 0x31000u);
  EXPECT_EQ(debayer->pixelsPerBeat, 8);
  EXPECT_EQ(debayer->coefficientBits, 12);
  EXPECT_EQ(debayer->maxBeatsPerLine, 0x400u);
  VideoStreamWhiteBalance* wb = video_stream_whitebalance_open("/dev/video_stream_whitebalance_0");
  ASSERT_EQ(wb, &g_videoStreamWhiteBalance0);
  EXPECT_EQ(wb->head.base, 0xFFFFFFFFu) << "absent in this FPGA";
  EXPECT_EQ(wb->layout, 16);
  EXPECT_EQ(wb->maxShift, 8);
  EXPECT_EQ(wb->granularityShift, 8);
  StreamAdjustableBrake* brake = stream_adjustable_brake_open("/dev/stream_adjustable_brake_0");
  ASSERT_EQ(brake, &g_streamAdjustableBrake0);
  EXPECT_EQ(brake->head.base, 0x40000u);
  EXPECT_EQ(brake->symbolsPerBeat, 16u);
  EXPECT_EQ(brake->bitsPerSymbol, 8u);
  EXPECT_EQ(brake->clockHz, 125000000u);
  EXPECT_EQ(vs_binning_open("/dev/vs_binning_0"), nullptr) << "this FPGA has no binning stage";

  // Names match exactly and each driver searches only its own list; a miss ends with nothing, also
  // after the second registration.
  for (const char* name : {"/dev/vs_video_packer", "/dev/vs_video_packer_0 ", "/dev/VS_VIDEO_PACKER_0",
                           "/dev/video_stream_debayer_0", "", static_cast<const char*>(nullptr)})
    EXPECT_EQ(vs_video_packer_open(name), nullptr) << (name ? name : "null");
  EXPECT_EQ(video_stream_debayer_open("/dev/vs_video_packer_0"), nullptr);
  EXPECT_EQ(video_stream_whitebalance_open("/dev/video_stream_whitebalance_1"), nullptr);
  EXPECT_EQ(stream_adjustable_brake_open("/dev/stream_adjustable_brake"), nullptr);
}

TEST_F(VideoStream, PackerOpenTakesTheFoundDescriptorsParameters) {
  // A colour-capable packer with 10 fraction bits, registered in front of the build's one.
  VsVideoPacker colour = {{nullptr, nullptr, "/dev/vs_video_packer_0", kVideoPackerBase}, 16, 10, 1, 125000000, 0};
  ASSERT_EQ(vs_video_packer_init(&colour), 0);
  EXPECT_EQ(IsVideoStreamFormatAvailable(kPfncMono12), 1);
  ASSERT_EQ(setVideoStreamFormat(0, kPfncRGB8), 0);
  EXPECT_EQ(colour.code, 0x08u);
  EXPECT_EQ(Coefficient(0, 0), 1024) << "1.0 with 10 fraction bits";
  alt_dev_llist_remove(&colour.head);
  EXPECT_EQ(IsVideoStreamFormatAvailable(kPfncMono12), 0);
  ASSERT_EQ(setVideoStreamFormat(0, kPfncRGB8), 0);
  EXPECT_EQ(Coefficient(0, 0), 4096);
}

TEST_F(VideoStream, WithoutDescriptorsNothingIsWritten) {
  alt_dev_llist_remove(&g_vsVideoPacker0.head);
  alt_dev_llist_remove(&g_videoStreamDebayer0.head);
  alt_dev_llist_remove(&g_videoStreamWhiteBalance0.head);
  alt_dev_llist_remove(&g_streamAdjustableBrake0.head);
  camera->Registers().ClearLog();
  EXPECT_EQ(vs_video_packer_open("/dev/vs_video_packer_0"), nullptr);
  EXPECT_EQ(IsVideoStreamFormatAvailable(kPfncMono8), -1);
  EXPECT_EQ(setVideoStreamFormat(0, kPfncRGB8), -1);
  EXPECT_EQ(vs_video_packer_set_mode(nullptr, 8, 1), -1);
  EXPECT_EQ(vs_video_packer_efficiency(nullptr), 0u);
  EXPECT_EQ(setVideoStreamDeBayer(2048, 1000, 1, 0), -1);
  VideoStreamDebayer* debayer = video_stream_debayer_open("/dev/video_stream_debayer_0");
  EXPECT_EQ(debayer, nullptr);
  EXPECT_EQ(video_stream_debayer_config(debayer, 2048, 1000, 1), -1);
  EXPECT_EQ(video_stream_debayer_set_sharpen_filter(debayer, 0.5f), -1);
  EXPECT_EQ(video_stream_debayer_set_sharpen_amplification(debayer, 0.5f), -1);
  VideoStreamWhiteBalance* wb = video_stream_whitebalance_open("/dev/video_stream_whitebalance_0");
  EXPECT_EQ(wb, nullptr);
  EXPECT_EQ(video_stream_whitebalance_config(wb, 1), -1);
  EXPECT_EQ(video_stream_whitebalance_set(wb, 10000, 10000, 10000, 10000), -1);
  EXPECT_EQ(video_stream_whitebalance_use_polfilter(wb, 1), -1);
  EXPECT_EQ(video_stream_whitebalance_get_maximum_multiplication_value(wb), 0u);
  VsBinning* binning = vs_binning_open("/dev/vs_binning_0");
  const VsBinningSettings twoByTwo = {1, 1, 0, 0, 1, 0, 1, 0, 0, 0};
  EXPECT_EQ(vs_binning_config(binning, &twoByTwo), 0) << "the word is computed, not written";
  EXPECT_EQ(vs_binning_set_dimensions(binning, 1024, 768), -1);
  StreamAdjustableBrake* brake = stream_adjustable_brake_open("/dev/stream_adjustable_brake_0");
  EXPECT_EQ(brake, nullptr);
  EXPECT_EQ(stream_adjustable_brake_set_bandwidth_in_mb_per_second(brake, 1000000000, 256, 32), 0u);
  EXPECT_FLOAT_EQ(stream_adjustable_brake_set_inter_packet_delay(brake, 1, 256, 1.0e-6f, 1.0e9f, 0), 1.0e9f);
  EXPECT_TRUE(camera->Registers().WriteLog().empty());
}

TEST_F(VideoStream, FormatAvailabilityFollowsThePackerModes) {
  const struct {
    uint32_t format;
    int available;
  } cases[] = {
      {kPfncMono8, 1}, {kPfncRGB8, 1}, {kPfncBGR8, 1}, {kPfncYUV422_8, 1}, {kPfncMono12p, 1},
      {kPfncMono12, 0},        // mode 2 needs a colour-capable packer
      {kPfncBGRa8, 0},         // mode 7 likewise
      {kPfncMono12Packed, 0},  // mode 5 never
      {0x12345678, 0},         // unknown
  };
  for (const auto& c : cases) EXPECT_EQ(IsVideoStreamFormatAvailable(c.format), c.available) << std::hex << c.format;
  EXPECT_TRUE(WritesIn(kVideoPackerBase, 0x10000).empty()) << "asking writes nothing";
}

TEST_F(VideoStream, Bgr8SwapsTheRowsOfTheIdentity) {
  ASSERT_EQ(setVideoStreamFormat(0, kPfncBGR8), 0);
  EXPECT_EQ(camera->Video().PackerCode(), 0x08u);
  // Output row 0 carries the B row, row 2 the R row; 12 fraction bits.
  const int32_t expected[3][4] = {{0, 0, 4096, 0}, {0, 4096, 0, 0}, {4096, 0, 0, 0}};
  for (int r = 0; r < 3; ++r)
    for (int s = 0; s < 4; ++s) EXPECT_EQ(Coefficient(r, s), expected[r][s]) << r << "," << s;
  const Writes converter = WritesIn(kColorConverterBase, 0x34);
  ASSERT_EQ(converter.size(), 13u);
  EXPECT_EQ(converter.back(), (std::pair<uint32_t, uint32_t>{0x00, 1})) << "loaded after the coefficients";
}

TEST_F(VideoStream, Rgb8PutsEachInputChannelInItsSlot) {
  ASSERT_EQ(setVideoStreamFormat(0, kPfncRGB8), 0);
  // Output row r: input channel 2 at 0x04, 1 at 0x08, 0 at 0x0C, the offset at 0x10.
  const Writes converter = WritesIn(kColorConverterBase, 0x34);
  const Writes expected = {{0x0C, 4096}, {0x08, 0},    {0x04, 0}, {0x10, 0}, {0x1C, 0}, {0x18, 4096}, {0x14, 0},
                           {0x20, 0},    {0x2C, 0},    {0x28, 0}, {0x24, 4096}, {0x30, 0}, {0x00, 1}};
  EXPECT_EQ(converter, expected);
  // The hardware's answer: a red pixel comes out red, first.
  const std::vector<uint8_t> rgb = {200, 10, 30};
  EXPECT_EQ(camera->Video().Stream(rgb, std::vector<uint16_t>(1)), (std::vector<uint8_t>{200, 10, 30}));
  ASSERT_EQ(setVideoStreamFormat(0, kPfncBGR8), 0);
  EXPECT_EQ(camera->Video().Stream(rgb, std::vector<uint16_t>(1)), (std::vector<uint8_t>{30, 10, 200}));
}

TEST_F(VideoStream, TwelveBitPackedBayerStreamsTheSensorsSamples) {
  // The 12p family by its standard codes: BG, GB, GR, RG, each with the 12p packer.
  for (uint32_t format : {0x010C0053u, 0x010C0055u, 0x010C0057u, 0x010C0059u}) {
    ASSERT_EQ(setVideoStreamFormat(0, format), 0);
    EXPECT_EQ(camera->Video().PackerCode(), 0x02u) << std::hex << format;
  }
  // Two samples in three bytes, low bits first: the stream unpacks to the sensor's samples.
  constexpr uint32_t kWidth = 8, kHeight = 2;
  std::vector<uint16_t> raw;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) raw.push_back(sim::pcie::Camera::SceneSample(x, y, kWidth));
  const std::vector<uint8_t> sent = camera->Video().Stream(std::vector<uint8_t>(raw.size() * 3), raw);
  ASSERT_EQ(sent.size(), raw.size() * 3 / 2);
  for (size_t i = 0; i < raw.size(); i += 2) {
    const uint8_t* b = &sent[i / 2 * 3];
    EXPECT_EQ(b[0] | (b[1] & 0x0F) << 8, raw[i]) << i;
    EXPECT_EQ(b[1] >> 4 | b[2] << 4, raw[i + 1]) << i + 1;
  }
}

TEST_F(VideoStream, UserMatrixGoesThroughTheSameSlots) {
  ASSERT_EQ(setVideoStreamFormat(0, kPfncRGB8), 0);
  // A user matrix that takes red from green and green from red.
  const ColorConverterMatrix swap = {4, {{0, 4, 0, 0}, {4, 0, 0, 0}, {0, 0, 4, 0}}};
  ASSERT_EQ(video_stream_color_converter_update_matrix(0x33200, 12, &swap, 0), 0);
  ASSERT_EQ(video_stream_color_converter_enable(0x33200, 1), 0);
  EXPECT_EQ(Coefficient(0, 1), 4096);
  EXPECT_EQ(Coefficient(0, 0), 0);
  EXPECT_EQ(Coefficient(1, 0), 4096);
}

TEST_F(VideoStream, YuvCoefficientsInFixedPoint) {
  ASSERT_EQ(setVideoStreamFormat(0, kPfncYUV8_UYV), 0);  // mode 8, variant 2: YUV, rows (1, 0, 2)
  EXPECT_EQ(Coefficient(1, 1), 2404);                     // Y row: 0.587
  EXPECT_EQ(Coefficient(0, 3), 2048);                     // U row's offset 0.5
  EXPECT_EQ(Coefficient(0, 0), -602);                     // -0.147, truncated toward zero
  EXPECT_EQ(Coefficient(2, 2), -409);                     // -0.100
  // An unknown format falls back to Mono8's code and leaves the converter as it was.
  ASSERT_EQ(setVideoStreamFormat(0, 0xDEADBEEF), 0);
  EXPECT_EQ(camera->Video().PackerCode(), 0x00u);
  EXPECT_EQ(Coefficient(1, 1), 2404);
}

TEST_F(VideoStream, UserMatrixNeedsADivisor) {
  const ColorConverterMatrix zero = {0, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  EXPECT_EQ(video_stream_color_converter_update_matrix(kColorConverterBase, 12, &zero, 0), -1);
  EXPECT_EQ(video_stream_color_converter_update_matrix(kColorConverterBase, 12, nullptr, 0), -1);
  EXPECT_TRUE(WritesIn(kColorConverterBase, 0x34).empty());
}

TEST_F(VideoStream, BinningControlWord) {
  const struct {
    VsBinningSettings s;
    int32_t word;
  } cases[] = {
      {{0, 0, 1, 1, 1, 1, 1, 1, 1, 1}, 0},            // no factor: 0 whatever the flags
      {{5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1},           // class above 4
      {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 0x00004101},   // byte 0 = 1 without flag and smart recall
      {{1, 0, 0, 0, 0, 1, 0, 0, 0, 1}, 0x00004105},   // smart recall
      {{1, 0, 0, 0, 0, 1, 0, 0, 1, 0}, 0x00004103},   // flag
      {{1, 0, 0, 0, 0, 1, 0, 0, 1, 1}, 0x00004107},   // both
      {{2, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 0x0000C201},   // class 2 with H3 and no flag: bit 0x80
      {{2, 0, 0, 0, 0, 1, 0, 0, 1, 0}, 0x00004203},   // ... not with the flag
      {{4, 3, 1, 1, 1, 0, 1, 1, 0, 0}, 0x0074B801},   // codes 8 and 4, every flag bit
  };
  for (const auto& c : cases) EXPECT_EQ(vs_binning_ctrl_word(nullptr, &c.s), c.word) << std::hex << c.word;
}

TEST_F(VideoStream, ScalingPacket) {
  uint32_t words[6];
  // 2 x 1 horizontally, nothing vertically: class 1, H3.
  EXPECT_EQ(VS_SetScalingDynVarPacket(2, 1, 1, 1, 1, 1, 0, 1024, 768), 0x00004101);
  std::memcpy(words, g_binningPacket, sizeof words);
  EXPECT_EQ(words[0], 0x00004101u);
  EXPECT_EQ(words[1], 2u * 1024 / 16);
  EXPECT_EQ(words[2], 768u);
  EXPECT_EQ(words[3], 0u);
  EXPECT_EQ(words[4], 0u);
  EXPECT_EQ(words[5] & 0xFFFF, 0u) << "shift values 0";
  // Decimation 4 (h3) after binning 2 (h2) vertically and horizontally, with smart recall.
  g_smartRecall = 1;
  const int32_t word = VS_SetScalingDynVarPacket(1, 1, 2, 2, 4, 4, 0, 640, 480);
  std::memcpy(words, g_binningPacket, sizeof words);
  EXPECT_EQ(word, 0x00141405);  // class 3 (code 4), H2/V2, no H1/V1 (h3 > h2), no H3/V3
  EXPECT_EQ(words[1], 8u * 640 / 16);
  EXPECT_EQ(words[2], 8u * 480);
  // The element's error comes back and nothing is written.
  g_elementResult = -4;
  std::memset(g_binningPacket, 0xEE, sizeof g_binningPacket);
  EXPECT_EQ(VS_SetScalingDynVarPacket(2, 2, 1, 1, 1, 1, 0, 64, 64), -4);
  EXPECT_EQ(g_binningPacket[0], 0xEE);
}

TEST_F(VideoStream, DebayerConfiguration) {
  VideoStreamDebayer* debayer = video_stream_debayer_open("/dev/video_stream_debayer_0");
  ASSERT_NE(debayer, nullptr);
  ASSERT_EQ(video_stream_debayer_config(debayer, 2048, 1000, 1), 0);
  EXPECT_EQ(WritesIn(kDebayerBase, 0x14), (Writes{{0x08, 1000}, {0x04, 256}, {0x00, 2}, {0x00, 4}, {0x10, 0},
                                                   {0x0C, 98}}));
  camera->Registers().ClearLog();
  EXPECT_EQ(video_stream_debayer_config(debayer, 8 * 0x401, 10, 1), -1) << "line wider than the debayer";
  EXPECT_EQ(video_stream_debayer_config(debayer, 64, 10, 5), -1) << "unknown Bayer code";
  EXPECT_TRUE(WritesIn(kDebayerBase, 0x14).empty());
  ASSERT_EQ(video_stream_debayer_set_sharpen_filter(debayer, 7.0f), 0);  // clamped to 1
  EXPECT_EQ(WritesIn(kDebayerBase, 0x14), (Writes{{0x10, 4095}}));
}

TEST_F(VideoStream, WhiteBalanceGainsByPosition) {
  VideoStreamWhiteBalance* wb = video_stream_whitebalance_open("/dev/video_stream_whitebalance_0");
  ASSERT_NE(wb, nullptr);
  EXPECT_EQ(video_stream_whitebalance_get_granularity(wb), 10000u >> 8);
  EXPECT_EQ(video_stream_whitebalance_get_maximum_multiplication_value(wb), (10000u << 8) - 1);
  // Absent in this build and no shadow: nothing reaches the bus.
  ASSERT_EQ(video_stream_whitebalance_config(wb, 1), 0);
  ASSERT_EQ(video_stream_whitebalance_set(wb, 10000, 20000, 5000, 0), 0);
  EXPECT_TRUE(camera->Registers().WriteLog().empty());

  uint16_t shadow[5] = {};
  wb->shadow = shadow;
  // Map 0x00030201: A at 1, D at 2, B at 3, C at 0.
  ASSERT_EQ(video_stream_whitebalance_set(wb, 10000, 20000, 5000, 30000000), 0);
  EXPECT_EQ(shadow[1], 128);    // C 0.5
  EXPECT_EQ(shadow[2], 256);    // A 1.0
  EXPECT_EQ(shadow[3], 65535);  // D clamped to the largest gain
  EXPECT_EQ(shadow[4], 512);    // B 2.0
  EXPECT_EQ(shadow[0], 1);
  video_stream_whitebalance_use_polfilter(wb, 1);
  ASSERT_EQ(video_stream_whitebalance_set(wb, 1, 0, 0, 0), 0);
  EXPECT_EQ(shadow[0], 17);
  ASSERT_EQ(video_stream_whitebalance_set(wb, 0, 0, 0, 0), 0);
  EXPECT_EQ(shadow[0], 0) << "all gains 0 switch it off";
  video_stream_whitebalance_use_polfilter(wb, 0);
  wb->shadow = nullptr;
}

TEST_F(VideoStream, BrakeBandwidthPicksTheClosestRatio) {
  StreamAdjustableBrake* brake = stream_adjustable_brake_open("/dev/stream_adjustable_brake_0");
  ASSERT_NE(brake, nullptr);
  // d = 0.5: W = 16, N = 8.
  EXPECT_EQ(stream_adjustable_brake_set_bandwidth_in_mb_per_second(brake, 1000000000, 256, 32), 1000000000u);
  EXPECT_EQ(WritesIn(kStreamBrakeBase, 0x14),
            (Writes{{0x00, 0}, {0x04, 8}, {0x08, 15}, {0x0C, 17}, {0x10, 513}, {0x00, 1}}));
  // d = 0.05 searches up to W = 134: 1/20 exactly.
  camera->Registers().ClearLog();
  EXPECT_EQ(stream_adjustable_brake_set_bandwidth_in_mb_per_second(brake, 100000000, 256, 32), 100000000u);
  const Writes w = WritesIn(kStreamBrakeBase, 0x14);
  ASSERT_EQ(w.size(), 6u);
  EXPECT_EQ(w[1].second, 1u);
  EXPECT_EQ(w[2].second, 19u);
}

TEST_F(VideoStream, BrakeInterPacketDelay) {
  StreamAdjustableBrake* brake = stream_adjustable_brake_open("/dev/stream_adjustable_brake_0");
  // No time: disabled, the link rate unchanged.
  EXPECT_FLOAT_EQ(stream_adjustable_brake_set_inter_packet_delay(brake, 1, 256, 0, 2.0e9f, 1), 2.0e9f);
  EXPECT_EQ(WritesIn(kStreamBrakeBase, 0x14), (Writes{{0x00, 0}}));
  camera->Registers().ClearLog();
  // Type 4 without time: fixed pacing at 80 % of the link.
  EXPECT_FLOAT_EQ(stream_adjustable_brake_set_inter_packet_delay(brake, 1, 256, 0, 1.25e9f, 4), 1.0e9f);
  EXPECT_EQ(WritesIn(kStreamBrakeBase, 0x14),
            (Writes{{0x00, 0}, {0x04, 16}, {0x08, 17}, {0x0C, 21}, {0x10, 26}, {0x00, 1}}));
  camera->Registers().ClearLog();
  // A pause per packet slows the stream below the link rate; every value fits its 16 bits.
  const float rate = stream_adjustable_brake_set_inter_packet_delay(brake, 1, 256, 1.0e-6f, 1.0e9f, 0);
  EXPECT_GT(rate, 0.0f);
  EXPECT_LT(rate, 1.0e9f);
  EXPECT_EQ(WritesIn(kStreamBrakeBase, 0x14).size(), 6u);
}

}  // namespace
