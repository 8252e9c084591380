// The fourth-generation IMX driver's per-sensor description: constants and the timing tables.
#pragma once

#include <cstdint>

#include "camcore/imx_v4.h"

namespace imxv4 {

enum class Group { DualAdc, Second };

// ADC settings of 0x0721, 0x0722 and 0x0746: dual ADC on, off with a scale code, off without.
struct AdcSettings {
  uint8_t dualAdc[3], scaled[3], full[3];
};

struct SensorInfo {
  int32_t type;
  const char* name;
  Group group;
  const TIMXv4SensorParams* size;
  int32_t blackRows, exposureOffsetNs, step;
  bool whiteBalanceDefaults, secondStandbyCycle;
  // Blank-row constants: normal mono/colour, reduced mono/colour.
  const int32_t (*blankRows)[2];
  int32_t triggerFallRows;
  // Reached through pointers: a table exported as a pointer may be redirected.
  const TIMXv4Timing32* const* hmax;
  const TIMXv4Timing32* const* vmax;
  const TIMXv4Timing16* const* gmrwt;
  const TIMXv4Timing16* const* gtwait;
  const TIMXv4Timing16* const* gsdly;
  const TIMXv4FpsMax* const* fpsMax;
  const TIMXv4DualAdcHmax* dualAdcHmax;  // null outside the dual-ADC group
  const TIMXv4WidthHmax* widthHmax;      // IMX547 with 4 lanes
  const TIMXv4DataOutputDelayLines* delays;
  const uint8_t* chipId8Addresses;  // null: no chip ID 8 set
  const TIMXv4ChipID8Row* chipId8Rows;
  const AdcSettings* adc;  // null: no ADC settings
};

// This build's entry of a type; null for a type this driver does not serve.
const SensorInfo* FindSensor(int32_t type);
// The B build's entries.
const SensorInfo* FindSensorSecondSet(int32_t type);

// What both cameras' tables share.
namespace shared {
// A chip-ID-8 row: the value at its three registers for the widths first to last.
constexpr TIMXv4ChipID8Row Row(uint16_t first, uint16_t last, uint16_t value) {
  const uint8_t lo = static_cast<uint8_t>(value & 0xFF), hi = static_cast<uint8_t>(value >> 8);
  return {first, last, {0x73, lo, hi, 0x73, lo, hi, 0x73, lo, hi}, 0};
}
// Blank rows (normal mono/colour, reduced mono/colour).
inline constexpr int32_t kBlank530[2][2] = {{100, 100}, {72, 60}};
inline constexpr int32_t kBlank535[2][2] = {{104, 100}, {72, 61}};
inline constexpr int32_t kBlank536[2][2] = {{104, 100}, {81, 61}};
inline constexpr int32_t kBlank537[2][2] = {{104, 100}, {78, 60}};
inline constexpr int32_t kBlank540[2][2] = {{88, 88}, {60, 60}};
inline constexpr int32_t kBlank545[2][2] = {{86, 86}, {86, 86}};
}  // namespace shared

}  // namespace imxv4
