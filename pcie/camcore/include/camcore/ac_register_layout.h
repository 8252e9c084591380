// The words of the acquisition-control segment AC_RW (byte offsets from 0x1020000), one row per
// register or indexed register array, and AC_RO, the acquisition-control words of the read-only
// segment COMMONREADONLY (byte offsets from 0x1000000). The managers take their offsets from
// here; a build with two rows of one table sharing a word fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace aclayout {

inline constexpr uint32_t kSegmentBytes = 1740;

struct Register {
  const char* name;
  uint32_t offset;
  uint32_t words;  // more than 1: indexed by its selector
};

inline constexpr Register kRegisters[] = {
    {"AcquisitionMode", 0x000, 1},
    {"ExposureMode", 0x004, 1},
    {"zoMultiExposureCount", 0x008, 1},
    {"zoShutterMode", 0x00C, 1},
    {"zoCompressionKneepoint", 0x010, 1},
    {"ExposureTimeSelector", 0x014, 1},
    {"ExposureTime", 0x018, 3},  // Common, zoHorizontalZone0, zoHorizontalZone1
    {"zoExposureHorizontalZoneDivider", 0x024, 1},
    {"ExposureAuto", 0x028, 1},
    {"zoExposureAutoLowerLimit", 0x02C, 1},
    {"zoExposureAutoUpperLimit", 0x030, 1},
    {"zoExposureAutoSpeed", 0x034, 1},
    {"zoExposureAutoDelayImages", 0x038, 1},
    {"zoExposureAutoAverageGrey", 0x03C, 1},
    {"zoExposureAutoHighlightAOI", 0x040, 1},
    {"zoExposureAutoAOIMode", 0x044, 1},
    {"zoExposureAutoPrioritization", 0x048, 1},
    {"zoExposureAutoSensitivity", 0x04C, 1},
    {"zoExposureAutoOffsetX", 0x050, 1},
    {"zoExposureAutoOffsetY", 0x054, 1},
    {"zoExposureAutoWidth", 0x058, 1},
    {"zoExposureAutoHeight", 0x05C, 1},
    {"zoExposureAutoMode", 0x060, 1},
    {"zoSmearReduction", 0x064, 1},
    {"zoExposureActiveShiftEnable", 0x068, 1},
    {"zoExposureActiveShift", 0x06C, 1},
    {"TriggerMode", 0x070, 16},  // by TriggerSelector
    {"TriggerSource", 0x0B0, 16},
    {"TriggerActivation", 0x0F0, 16},
    {"TriggerOverlap", 0x130, 16},
    {"TriggerDelay", 0x170, 16},
    {"AcquisitionCommand", 0x1B0, 1},  // AcquisitionStart 1 / AcquisitionStop 0
    {"zoAcquisitionFrameRateLimitMode", 0x1B4, 1},
    {"AcquisitionFrameRateEnable", 0x1B8, 1},
    {"AcquisitionFrameRate", 0x1BC, 1},
    {"AcquisitionFrameCount", 0x1C0, 1},
    {"zoAcquisitionMemoryMode", 0x1C4, 1},
    {"zoPretriggerFrameCount", 0x1C8, 1},
    {"zoFeatureMode", 0x1CC, 1},
    {"zoSmartFrameRecallEnable", 0x1D0, 1},
    {"zoSmartFrameRecallFrameSkipRatio", 0x1D4, 1},
    {"zoSmartFrameRecallTimestampLookupAccuracy", 0x1D8, 1},
    {"AcquisitionBurstFrameCount", 0x1DC, 1},
    {"zoLensCalibrationEnable", 0x1E0, 1},
    {"zoTapBalancingMode", 0x1E4, 1},
    {"zoGainMode", 0x1E8, 1},
    {"GainSelector", 0x1EC, 1},
    {"Gain", 0x1F0, 17},  // by GainSelector, as the gain-auto arrays
    {"GainAuto", 0x234, 17},
    {"zoGainAutoDelayImages", 0x278, 17},
    {"zoGainAutoUpperLimit", 0x2BC, 17},
    {"zoGainAutoLowerLimit", 0x300, 17},
    {"zoGainAutoSpeed", 0x344, 17},
    {"zoGainAutoAverageGrey", 0x388, 17},
    {"zoGainAutoHighlightAOI", 0x3CC, 17},
    {"zoGainAutoAOIMode", 0x410, 17},
    {"zoGainAutoSensitivity", 0x454, 17},
    {"zoGainAutoOffsetX", 0x498, 17},
    {"zoGainAutoOffsetY", 0x4DC, 17},
    {"zoGainAutoWidth", 0x520, 17},
    {"zoGainAutoHeight", 0x564, 17},
    {"zoGainAutoMode", 0x5A8, 17},
    {"zoGainHorizontalZoneDivider", 0x5EC, 1},
    {"BlackLevel", 0x5F0, 15},  // by BlackLevelSelector
    {"BlackLevelAuto", 0x62C, 15},
    {"zoLowLight", 0x668, 1},
    {"zoLinearLogarithmicMode", 0x66C, 1},
    {"zoADCGain", 0x670, 1},
    {"zoVRamp", 0x674, 1},
    {"zoDigitalGainOffset", 0x678, 1},
    {"zoPreGain", 0x67C, 1},
    {"zoSaveCalibrationData", 0x680, 1},
    {"GammaAndWhiteBalance", 0x684, 7},  // the colour registers before the white-balance area
    {"zoBalanceWhiteAutoAOIMode", 0x6A0, 1},
    {"zoBalanceWhiteAutoOffsetX", 0x6A4, 1},
    {"zoBalanceWhiteAutoOffsetY", 0x6A8, 1},
    {"zoBalanceWhiteAutoWidth", 0x6AC, 1},
    {"zoBalanceWhiteAutoHeight", 0x6B0, 1},
    {"DeviceLinkThroughputLimitMode", 0x6B4, 1},
    {"DeviceLinkThroughputLimit", 0x6B8, 1},
    {"zoDeviceTimeSync", 0x6BC, 1},
    {"zoDeviceTimeSyncPushValue", 0x6C0, 1},
    {"DeviceStreamChannelSelector", 0x6C8, 1},
};

inline constexpr uint32_t kReadOnlySegmentBytes = 1392;

// AC_RO: the limits, scales and sensor data the acquisition control reads or derives.
inline constexpr Register kReadOnlyRegisters[] = {
    {"ExposureTimeMin", 0x03C, 1},  // µs
    {"ExposureTimeMax", 0x040, 1},
    {"zoExposureAutoUpperLimitMin", 0x044, 1},
    {"zoExposureAutoUpperLimitMax", 0x048, 1},
    {"zoExposureAutoLowerLimitMin", 0x04C, 1},
    {"zoExposureAutoLowerLimitMax", 0x050, 1},
    {"GainMin", 0x054, 1},  // gain register units
    {"GainMax", 0x058, 1},
    {"zoGainAutoUpperLimitMin", 0x06C, 1},
    {"zoGainAutoUpperLimitMax", 0x070, 1},
    {"zoGainAutoLowerLimitMin", 0x074, 1},
    {"zoGainAutoLowerLimitMax", 0x078, 1},
    {"AcquisitionFrameRateScale", 0x09C, 1},  // frame-rate registers hold Hz x scale
    {"SensorWidth", 0x1E0, 1},
    {"SensorHeight", 0x1E4, 1},
    {"SensorColorFilterCode", 0x294, 1},  // 0 monochrome, 1 RG, 2 GB, 3 GR, 4 BG
    {"zoResultingFrameRate", 0x478, 1},   // Hz x scale
};

template <size_t N>
consteval uint32_t OffsetIn(const Register (&table)[N], std::string_view name) {
  for (const Register& r : table)
    if (name == r.name) return r.offset;
  throw "not a register of the table";
}

// The offset of a register by its name; a name not in the table does not compile.
consteval uint32_t Offset(std::string_view name) { return OffsetIn(kRegisters, name); }
consteval uint32_t ReadOnlyOffset(std::string_view name) { return OffsetIn(kReadOnlyRegisters, name); }

// Every row word-aligned, inside its segment, and no word in two rows.
template <uint32_t SegmentBytes, size_t N>
constexpr bool WordsDistinct(const Register (&table)[N]) {
  constexpr uint32_t kWords = SegmentBytes / 4;
  bool used[kWords] = {};
  for (const Register& r : table) {
    if (r.offset % 4 != 0 || r.words == 0 || r.offset / 4 + r.words > kWords) return false;
    for (uint32_t w = r.offset / 4; w < r.offset / 4 + r.words; ++w) {
      if (used[w]) return false;
      used[w] = true;
    }
  }
  return true;
}
constexpr bool WordsDistinct() { return WordsDistinct<kSegmentBytes>(kRegisters); }
static_assert(WordsDistinct(), "two AC_RW registers share a word");
static_assert(WordsDistinct<kReadOnlySegmentBytes>(kReadOnlyRegisters), "two AC_RO registers share a word");

}  // namespace aclayout
