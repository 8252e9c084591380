// The B and T builds' sensor-controller user data (the binning element, the scaling packet and the
// user data's length) and their video stream descriptors.
#include <gtest/gtest.h>

#include <cstring>

#include "camcore/sensor_ctrl_elements.h"
#include "camcore/video_stream.h"
#include "variant_expectations.h"

namespace {

using varianttest::kExpected;

TEST(Variant, BinningElementAndScalingPacket) {
  ASSERT_EQ(SensorCtrlAllocateUserDataElements(), 0);
  ControlChunk* element = nullptr;
  ASSERT_EQ(SensorCtrlGetUserDataElement(g_UserDataElementIndexBinning, &element), 0);
  EXPECT_EQ(element->length, kExpected.binningElementLength);
  // Horizontal factors 2, 1, 1 and width 1000: the width word counts beats of the video path.
  ASSERT_GE(VS_SetScalingDynVarPacket(2, 1, 1, 1, 1, 1, 0, 1000, 500), 0);
  uint32_t word = 0;
  memcpy(&word, element->data + 4, 4);
  EXPECT_EQ(word, kExpected.packetWidthWord);
}

TEST(Variant, UserDataLengthCountsEachElementAndItsCommand) {
  ASSERT_EQ(SensorCtrlAllocateUserDataElements(), 0);
  EXPECT_EQ(fpga_get_byte_length_of_userdata(), kExpected.variant == sim::pcie::CameraVariant::B ? 178u : 186u);
  ASSERT_EQ(SensorCtrlFreeUserDataElements(), 0);
  EXPECT_EQ(fpga_get_byte_length_of_userdata(), 10u) << "without elements";
  ASSERT_EQ(SensorCtrlAllocateUserDataElements(), 0);
}

// The packer and the white balance carry the pixels per beat of the build's video path; the rest is
// equal in both builds.
TEST(Variant, VideoStreamDescriptorsByBuild) {
  ASSERT_EQ(vs_video_packer_init(&g_vsVideoPacker0), 0);
  ASSERT_EQ(video_stream_whitebalance_init(&g_videoStreamWhiteBalance0), 0);
  ASSERT_EQ(stream_adjustable_brake_init(&g_streamAdjustableBrake0), 0);
  const VsVideoPacker* packer = vs_video_packer_open("/dev/vs_video_packer_0");
  ASSERT_NE(packer, nullptr);
  EXPECT_EQ(packer->head.base, 0x30000u);
  EXPECT_EQ(packer->pixelsPerBeat, kExpected.beatPixels);
  EXPECT_EQ(packer->converterFractionBits, 12);
  EXPECT_EQ(packer->colourCapable, 0);
  EXPECT_EQ(packer->efficiency, 125000000u);
  const VideoStreamWhiteBalance* wb = video_stream_whitebalance_open("/dev/video_stream_whitebalance_0");
  ASSERT_NE(wb, nullptr);
  EXPECT_EQ(wb->head.base, 0xFFFFFFFFu);
  EXPECT_EQ(wb->layout, kExpected.beatPixels);
  EXPECT_EQ(wb->maxShift, 8);
  EXPECT_EQ(wb->granularityShift, 8);
  const StreamAdjustableBrake* brake = stream_adjustable_brake_open("/dev/stream_adjustable_brake_0");
  ASSERT_NE(brake, nullptr);
  EXPECT_EQ(brake->symbolsPerBeat, 16u);
  EXPECT_EQ(brake->clockHz, 125000000u);
  EXPECT_EQ(g_videoStreamDebayer0.pixelsPerBeat, 8);
  EXPECT_EQ(g_videoStreamDebayer0.maxBeatsPerLine, 0x400u);
  EXPECT_EQ(vs_binning_open("/dev/vs_binning_0"), nullptr);
}

}  // namespace
