// What each build of the core is expected to do; the test programs are compiled once per build.
#pragma once

#include <cstdint>

#include "sim/pcie/camera_variant.h"

namespace varianttest {

// Gives the test programs one table of the values that differ between the builds:
// ZO_CAMCORE_VARIANT_B picks which kExpected is compiled, and the tests compare the core's results
// with its fields. The initialisers fill the fields by position, so a field added, moved or
// removed here needs the same change in both of them.
struct Expected {
  const char* library;
  sim::pcie::CameraVariant variant;
  // Compared with the camera's revision ID: 1 for B and 4 for T, so each build's own family is the
  // other's foreign one.
  uint8_t family, foreignFamily;
  const char* refusal;
  const char* unknownLine;
  // The word packs the four version bytes with the first on top: {3, 1, 0, 8} becomes 0x03010008.
  uint32_t fpgaVersionWord;
  uint8_t fpgaVersionBytes[4];
  bool programsClockGenerator;
  int beatPixels, lanes;
  const char* productName;
  uint32_t userFileOffset, userSetsOffset, userDataOffset, reservedOffset;
  // In FPGA clocks, 150 or 125 per microsecond. The longest is the last whole microsecond that
  // fits 19 bits (524287): 3495 * 150 and 4194 * 125 both come to 524250.
  uint32_t debounceOf1us, debounceOfLongest;
  bool stopNewestFirst;
  bool exposureActiveShiftStays;
  // The width word agrees with 1000 pixels times the factor 2, divided by beatPixels: 2000 / 8 =
  // 250, 2000 / 16 = 125.
  uint32_t binningElementLength, packetWidthWord;
  bool sequencerStays;
  // Second base-256 digit of the width in beats: 4096 / 8 = 512 gives 2, 4096 / 16 = 256 gives 1.
  uint32_t widthDigit;  // of 4096 in the control RAM
  int32_t imx174Lanes;
  // 256 where the sensor's lanes equal the pixels per beat (8 and 8), 0 where they differ (4 and
  // 16).
  uint32_t controllerMode;  // the controller's mode word after sensorInit with the IMX174
  bool lvdsClockChange;
  bool frameRateRewritesLineTiming;  // a frame-rate write rewrites the controller's line timing
};

#ifdef ZO_CAMCORE_VARIANT_B
constexpr Expected kExpected = {"libKTR_DQ-RL.B.so",
                                sim::pcie::CameraVariant::B,
                                1,
                                4,
                                "'Bodric' zoEmbedded library does not support this camera.\n",
                                "Camera: KTR DQ-RL (UNKNOWN/artix50) FPGA version: 3.3.",
                                0x03010008,
                                {3, 1, 0, 8},
                                false,
                                8,
                                16,
                                "KTR DQ-RL B-model",
                                0x400000,
                                0x440000,
                                0x540000,
                                0x550000,
                                150,
                                0x7FFFF / 150 * 150,
                                true,
                                true,
                                24,
                                250,
                                true,
                                2,
                                8,
                                256,
                                true,
                                false};
#else
constexpr Expected kExpected = {"libKTR_DQ-RL.T.so",
                                sim::pcie::CameraVariant::T,
                                4,
                                1,
                                "'Taddeo' zoEmbedded library does not support this camera.\n",
                                "Camera: KTR DQ-RL (UNKNOWN/artix100) FPGA version: 3.3.",
                                0x03080001,
                                {3, 8, 0, 1},
                                true,
                                16,
                                4,
                                "KTR DQ-RL",
                                0x600000,
                                0x640000,
                                0x740000,
                                0x750000,
                                125,
                                524250,
                                false,
                                false,
                                32,
                                125,
                                false,
                                1,
                                4,
                                0,
                                false,
                                true};
#endif

}  // namespace varianttest
