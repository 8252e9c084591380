// The fourth-generation IMX global-shutter sensor driver (IMX530 to IMX548 and IMX487) on the IMX
// common layer: per-sensor timing tables by lane count, colour mode and bit depth, the PIV and
// fast-trigger modes, the dual-ADC mode with its compression curves. Global state, run on the
// framework's sensor thread.
#pragma once

#include <cstdint>

#include "camcore/ac_register_layout.h"
#include "camcore/dbg_output.h"

// One row of a line-length or frame-length table: values for 8, 10 and 12 bits, normal and reduced.
struct TIMXv4Timing32 {
  int32_t index;
  int32_t value[3];
  int32_t reduced[3];
};
// GMRWT, GTWAIT and GSDLY rows.
struct TIMXv4Timing16 {
  int16_t index;
  int16_t pad;
  int16_t value[3];
  int16_t reduced[3];
};
// The dual-ADC line length (only the 12-bit value is filled).
struct TIMXv4DualAdcHmax {
  int32_t index;
  int32_t value[3];
};
struct TIMXv4FpsMax {
  int32_t index;
  int32_t constant;
};
// Width-dependent line length per bit depth: {multiplier, addend, shift, minimum}.
struct TIMXv4WidthHmax {
  int32_t index;
  int32_t term[3][4];
};
// Rows chosen by low-latency flag + 2 x colour; [0] normal, [1] reduced.
struct TIMXv4DataOutputDelayLines {
  uint16_t lowLatency;
  uint16_t pad;
  uint16_t outputDelayBase[2];
  uint16_t exposureStartDelay[2];
  uint16_t outputDelaySubtrahend[2];
};
// Chip ID 8 settings for a line-length range; last 9999 ends the table.
struct TIMXv4ChipID8Row {
  uint16_t first, last;
  uint8_t value[9];
  uint8_t pad;
};
static_assert(sizeof(TIMXv4ChipID8Row) == 14, "rows of 14 bytes");
struct TIMXv4SensorParams {
  int32_t width, height;
};

inline constexpr int kImxv4Rows = 8;

extern "C" {
ZO_CAMCORE_EXPORT extern const TIMXv4SensorParams IMX530SensorParams, IMX531SensorParams, IMX532SensorParams,
    IMX535SensorParams, IMX536SensorParams, IMX537SensorParams, IMX540SensorParams, IMX541SensorParams,
    IMX542SensorParams, IMX545SensorParams, IMX546SensorParams, IMX547SensorParams, IMX548SensorParams,
    IMX487SensorParams;
ZO_CAMCORE_EXPORT extern const TIMXv4Timing32* IMX532HmaxValues;
ZO_CAMCORE_EXPORT extern const TIMXv4Timing32* IMX542HmaxValues;
ZO_CAMCORE_EXPORT extern const TIMXv4Timing16* IMX542GmrwtValues;
ZO_CAMCORE_EXPORT extern const TIMXv4Timing16* IMX542GsdlyValues;
ZO_CAMCORE_EXPORT extern const TIMXv4FpsMax* IMX532FpsMaxValues;
ZO_CAMCORE_EXPORT extern const TIMXv4DataOutputDelayLines IMX535TIMXv4DataOutputDelayLinesBaseValues[4];
ZO_CAMCORE_EXPORT extern const TIMXv4DataOutputDelayLines IMX540TIMXv4DataOutputDelayLinesBaseValues[4];
// The nine chip ID 8 offsets (at 0x0800 + offset) and the two row sets.
ZO_CAMCORE_EXPORT extern const uint8_t IMX531ChipID8Addresses[9];
ZO_CAMCORE_EXPORT extern const TIMXv4ChipID8Row IMX531ChipID8Values[];
ZO_CAMCORE_EXPORT extern const TIMXv4ChipID8Row* const IMX532ChipID8Values;
ZO_CAMCORE_EXPORT extern const uint8_t IMX541ChipID8Addresses[9];
ZO_CAMCORE_EXPORT extern const TIMXv4ChipID8Row IMX541ChipID8Values[];
}

// Camera registers of the driver beyond the common layer's (byte offsets in their segments).
namespace imxv4regs {
// IFC_RW, under the names of their features
inline constexpr uint32_t zoDualAdcCompression = 0x120, zoAnalogGain = 0x124, zoAddHighGain = 0x128,
                          zoThresholdDataSelection = 0x12C, zoGradationCompressionPoint1 = 0x130,
                          zoGradationCompressionPoint2 = 0x134, zoGradationCompressionGain1 = 0x138,
                          zoGradationCompressionGain2 = 0x13C;
// AC_RW
inline constexpr uint32_t kAcGainHorizontalZoneDivider = aclayout::Offset("zoGainHorizontalZoneDivider"),
                          kAcLowLight = aclayout::Offset("zoLowLight");
// COMMONREADONLY
inline constexpr uint32_t kRoImxSensorIdOne = 0x3A0, kRoImxSensorIdTwo = 0x3A4;
}  // namespace imxv4regs

// Fills the function table and the parameter record; returns -1, which the framework ignores. A
// sensor whose tables hold no timing for its lanes and colour mode is refused: the sensor message
// names it and the unknown-sensor fallback runs, no sensor register is written.
int IMXv4Init();
int32_t IMXv4ReadIdRegisters(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t IMXv4SetBlackLevel(intptr_t selector, intptr_t level, intptr_t autoMode, intptr_t);
int32_t IMXv4SetFastTriggerMode(intptr_t mode, intptr_t, intptr_t, intptr_t);
int32_t IMXv4SetMultiExposure(intptr_t on, intptr_t, intptr_t, intptr_t);

// The driver's current timing set (for tests and the sensor manager's diagnostics).
struct IMXv4TimingSet {
  int32_t hmax[2], vmax[2], gmrwt[2], gtwait[2], gsdly[2];  // [0] normal, [1] reduced
  uint16_t outputDelayBase[2], exposureStartDelay[2], outputDelaySubtrahend[2];
};
const IMXv4TimingSet& IMXv4GetTimingSet();
// The table row of a lane count and colour mode: 0/4 with 8 lanes, 1/5 with 4 (mono/colour); the
// B build's rows go by lanes only, 2 with 8 lanes and 3 with 4.
int32_t IMXv4LookupIndex(int32_t lanes, bool colour);
// The line-length row: the lookup row, but 4 with 8 lanes and 5 with 4 in the B build.
int32_t IMXv4LineLengthIndex(int32_t lanes, bool colour);
bool IMXv4DualAdcActive();
