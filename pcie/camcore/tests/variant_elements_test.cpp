// The B and T builds' sensor-controller user data: the binning element and the scaling packet.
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

}  // namespace
