// The B and T builds' sensor-controller user data: the binning element, the scaling packet and the
// user data's length.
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

}  // namespace
