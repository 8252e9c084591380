// The analog control manager: white balance into the FPGA white-balance function, the digital
// gain and black level with their limits.
#include "camcore/analog_ctrl_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "camcore/capabilities.h"
#include "camcore/dbg_output.h"
#include "camcore/feature_caps.h"
#include "camcore/osutils.h"
#include "camcore/register_fields.h"
#include "camcore/imx25x.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_elements.h"
#include "camcore/sensor_framework.h"
#include "camcore/video_stream.h"
#include "camcore/vs_statistic.h"

namespace {
constexpr char kName[] = "AnalogCtrlManager";
constexpr char kWhiteBalanceCore[] = "/dev/video_stream_whitebalance_0";
constexpr int kWhiteBalanceElement = 2;
constexpr uint32_t kDbgWhiteBalance = 0x10000;
constexpr uint32_t kGainSelector0 = 0x10201F0;
constexpr uint32_t kGainScale = 0x10000A4, kBlackLevelScale = 0x10000AC;
constexpr uint32_t kDigitalGainMin = 0x100005C, kDigitalGainMax = 0x1000060;
constexpr uint32_t kDigitalBlackMin = 0x1000084, kDigitalBlackMax = 0x1000088;
constexpr uint32_t kBinningV = 0x10100F8, kDecimationV = 0x1010108;
constexpr uint32_t kSensorWidth = 0x10001E0, kSensorHeight = 0x10001E4;
constexpr uint32_t kSensorColorMode = 0x1000188;  // zoDeviceSensorColorMode

int g_calibratedState = 0;  // 1 neutral, 2 calibrated

bool UsableRatio(float ratio) { return std::isfinite(ratio) && ratio > 0.0f; }

// A stored ratio as the white-balance function takes it; 1.0 for one that cannot be used.
float Ratio(uint32_t address) {
  const float ratio = ReadFieldFloat(address);
  return UsableRatio(ratio) ? ratio : 1.0f;
}

int32_t* Shadow(uint32_t address) {
  int32_t* shadow = sensorGetActAcquisitionReg();
  return shadow ? shadow + (address - AC_RW_SEGMENT_OFFSET) / 4 : nullptr;
}

void MirrorIntoShadow(uint32_t address) {
  int32_t* shadow = Shadow(address);
  const int32_t value = static_cast<int32_t>(ReadField32(address));
  if (shadow && *shadow != value) *shadow = value;
}

bool HasColourPath() { return ReadField32(ANA_COLOUR_FILTER_CODE) != 0 || AnalogCtrlSensorDefaults()->calibratedGain; }

void Lock() {
  if (g_pAutoModeUpdateCriticalSection) osCriticalSectionEnter(g_pAutoModeUpdateCriticalSection);
}
void Unlock() {
  if (g_pAutoModeUpdateCriticalSection) osCriticalSectionLeave(g_pAutoModeUpdateCriticalSection);
}

// A statistics result's channel means to the white balance.
void WhiteBalanceStatistics(void* context, void* result) {
  if (result == nullptr) return;
  const StatisticResult* r = static_cast<const StatisticResult*>(result);
  const WhiteBalanceMeans means = {r->meanR, r->meanG1, r->meanG2, r->meanB};
  AutoWhiteBalance(context, &means);
}

bool BalanceAutoOn(int32_t mode) { return mode >= 1 && mode <= 3; }

void SetCaps(std::initializer_list<featurecaps::Bit> bits) {
  for (const featurecaps::Bit& b : bits) CAPS_SetBits(&g_capabilityStore, b.group, &b.bit, 1);
}
void SetEntries(uint32_t group, std::initializer_list<uint32_t> values) {
  for (uint32_t v : values) CAPS_SetBits(&g_capabilityStore, group, &v, 1);
}

int Initialize() {
  DM_GetSegmentOrDie(__func__, __LINE__, "COMMONREADONLYSEGMENT_OFFSET", COMMONREADONLYSEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "AC_RW_SEGMENT_OFFSET", AC_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "IFC_RW_SEGMENT_OFFSET", IFC_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "ADV_RW_SEGMENT_OFFSET", ADV_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "ZO_RW_SEGMENT_OFFSET", ZO_RW_SEGMENT_OFFSET);
  return AnalogCtrlManagerInitialize();
}
int Update(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext*) {
  return AnalogCtrlManagerUpdate(reason, address, length);
}
int PostUpdate(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext*) {
  return AnalogCtrlManagerPostUpdate(reason, address, length);
}
}  // namespace

int RegisterAnalogCtrlManager() {
  const int a = DM_RegisterInitializeFunction(kName, Initialize);
  const int b = DM_RegisterUpdateFunction(kName, Update);
  const int c = DM_RegisterPostUpdateFunction(kName, PostUpdate);
  const int d = DM_RegisterPreWriteFunction(kName, AnalogCtrlManagerPreWrite);
  return a == 0 && b == 0 && c == 0 && d == 0 ? 0 : -1;
}

int UnregisterAnalogCtrlManager() {
  const int a = DM_UnregisterInitializeFunction(kName);
  const int b = DM_UnregisterUpdateFunction(kName);
  DM_UnregisterPostUpdateFunction(kName);
  DM_UnregisterPreWriteFunction(kName);
  return a == 0 && b == 0 ? 0 : -1;
}

int AnalogCtrlManagerInitialize() {
  const AnalogSensorDefaults* sensor = AnalogCtrlSensorDefaults();
  g_calibratedState = 0;
  namespace fc = featurecaps;
  if (HasColourPath()) {
    VideoStreamWhiteBalance* core = video_stream_whitebalance_open(kWhiteBalanceCore);
    if (!sensor->calibratedGain) {
      SetCaps({fc::kBalanceRatioSelector, fc::kBalanceRatio});
      SetEntries(fc::kBalanceRatioSelectorEntries, {0, 1});  // Red, Blue
      if (!sensor->polarised) {
        SetCaps({fc::kBalanceWhiteAuto, fc::kBalanceWhiteAutoAOIMode, fc::kBalanceWhiteAutoOffsetX,
                 fc::kBalanceWhiteAutoOffsetY, fc::kBalanceWhiteAutoWidth, fc::kBalanceWhiteAutoHeight});
        SetEntries(fc::kBalanceWhiteAutoEntries, {0, 1, 2});  // Off, Once, Continuous
        SetEntries(fc::kBalanceAOIModeEntries, {0, 1, 2});
      }
    }
    video_stream_whitebalance_config(core, static_cast<int>(ReadField32(ANA_COLOUR_FILTER_CODE)));
    // Set either way: a new Create in this process may bring another sensor.
    video_stream_whitebalance_use_polfilter(core, sensor->polarised ? 1 : 0);
    const float m = static_cast<float>(video_stream_whitebalance_get_maximum_multiplication_value(core));
    if (m > 0) {
      WriteFieldFloat(ANA_BALANCE_RATIO_MAX, m / 10000.0f);
      WriteFieldFloat(ANA_BALANCE_RATIO_MIN, 10000.0f / m);
    }
    WriteFieldFloat(ANA_BALANCE_RATIO_RED, sensor->red / 1000.0f);
    WriteFieldFloat(ANA_BALANCE_RATIO_BLUE, sensor->blue / 1000.0f);
    WriteFieldFloat(ANA_BALANCE_RATIO_GREEN, sensor->green / 1000.0f);
    WriteField32(ANA_BALANCE_WHITE_AUTO, static_cast<uint32_t>(sensor->balanceWhiteAuto));
    if (int32_t* shadow = Shadow(ANA_BALANCE_WHITE_AUTO)) *shadow = sensor->balanceWhiteAuto;
    if (BalanceAutoOn(sensor->balanceWhiteAuto)) statisticsRequestUsage();
    const uint32_t area[] = {0, 0, 0, ReadField32(kSensorWidth), ReadField32(kSensorHeight)};
    for (uint32_t i = 0; i < 5; ++i) WriteField32(ANA_BALANCE_AOI + 4 * i, area[i]);
  }
  RGBGainUpdate();
  if (ReadField32(kSensorColorMode) != 1 || ReadField32(ANA_COLOUR_FILTER_CODE) != 0) {
    SetEntries(fc::kGammaSelectorEntries, {0, 1});  // zoSRGB, zoUser
    SetCaps({fc::kGamma, fc::kGammaEnable, fc::kGammaSelector});
  }
  const int32_t gainScale = static_cast<int32_t>(ReadField32(kGainScale));
  const int32_t blackScale = static_cast<int32_t>(ReadField32(kBlackLevelScale));
  WriteField32(kDigitalGainMin, static_cast<uint32_t>(-18 * gainScale));
  WriteField32(kDigitalGainMax, static_cast<uint32_t>(18 * gainScale));
  WriteField32(kDigitalBlackMin, static_cast<uint32_t>(-100 * blackScale));
  WriteField32(kDigitalBlackMax, static_cast<uint32_t>(100 * blackScale));
  WriteField32(ANA_GAIN_DIGITAL_ALL, 0);
  SetEntries(fc::kBlackLevelSelectorEntries, {1});  // DigitalAll
  WriteField32(ANA_BLACK_LEVEL_DIGITAL_ALL, 0);
  statisticsRegisterCallback(WhiteBalanceStatistics, nullptr, "AnalogCtrlManagerInitialize");
  setStatisticsColorGain(sensor->red / 1000.0f, 1.0f, sensor->blue / 1000.0f);
  return 0;
}

int AnalogCtrlManagerPreWrite(uint32_t address, const void* data, uint64_t length, bool* handled) {
  if (data == nullptr || !WriteOverlaps(address, length, ANA_BALANCE_RATIO_RED, 12)) return 0;
  // Each ratio the write covers whole must be usable: a 0 would divide the gains by 0.
  for (uint32_t ratio = ANA_BALANCE_RATIO_RED; ratio <= ANA_BALANCE_RATIO_GREEN; ratio += 4) {
    if (ratio < address || uint64_t{ratio} + 4 > uint64_t{address} + length) continue;
    float value;
    std::memcpy(&value, static_cast<const uint8_t*>(data) + (ratio - address), sizeof(value));
    if (!UsableRatio(value)) {
      if (handled) *handled = false;
      return static_cast<int>(GENCP_INVALID_PARAMETER);
    }
  }
  return 0;
}

int AnalogCtrlManagerUpdate(int reason, uint32_t address, uint64_t length) {
  if (reason != UPDATE_REASON_REGISTER_WRITE) return 0;
  if (WriteOverlaps(address, length, ANA_BALANCE_RATIO_RED, 12) || WriteOverlaps(address, length, ANA_REVERSE_X, 4)) {
    Lock();
    RGBGainUpdate();
    Unlock();
  }
  int32_t* autoShadow = Shadow(ANA_BALANCE_WHITE_AUTO);
  const int32_t balanceAuto = static_cast<int32_t>(ReadField32(ANA_BALANCE_WHITE_AUTO));
  if (autoShadow && *autoShadow != balanceAuto) {
    Lock();
    if (BalanceAutoOn(balanceAuto) && !BalanceAutoOn(*autoShadow))
      statisticsRequestUsage();
    else if (!BalanceAutoOn(balanceAuto) && BalanceAutoOn(*autoShadow))
      statisticsRevokeUsageRequest();
    *autoShadow = balanceAuto;
    Unlock();
  }
  MirrorIntoShadow(ANA_GAIN_DIGITAL_ALL);
  MirrorIntoShadow(ANA_PRE_GAIN);
  MirrorIntoShadow(ANA_BLACK_LEVEL_DIGITAL_ALL);
  return 0;
}

int AnalogCtrlManagerPostUpdate(int, uint32_t, uint64_t) {
  const AnalogSensorDefaults* sensor = AnalogCtrlSensorDefaults();
  if (!sensor->calibrationValid) return 0;
  const int32_t gainScale = static_cast<int32_t>(ReadField32(kGainScale));
  const bool neutral = static_cast<int32_t>(ReadField32(kGainSelector0)) > 4 * gainScale || sensor->neutralRatio ||
                       ReadField32(kBinningV) > 1 || ReadField32(kDecimationV) > 1;
  const int state = neutral ? 1 : 2;
  WriteFieldFloat(ANA_BALANCE_RATIO_RED, neutral ? 1.0f : sensor->calibratedRed / 1000.0f);
  WriteFieldFloat(ANA_BALANCE_RATIO_BLUE, neutral ? 1.0f : sensor->calibratedBlue / 1000.0f);
  if (state != g_calibratedState) {
    g_calibratedState = state;
    RGBGainUpdate();
  }
  return 0;
}

void ANA_UpdateAllDigitalGains(const int32_t* values) {
  if (values == nullptr) return;
  WriteField32(ANA_GAIN_DIGITAL_ALL, static_cast<uint32_t>(values[1]));
  if (int32_t* shadow = Shadow(ANA_GAIN_DIGITAL_ALL)) *shadow = values[1];
}

void AutoWhiteBalance(void*, const WhiteBalanceMeans* result) {
  const uint32_t mode = ReadField32(ANA_BALANCE_WHITE_AUTO);
  if (result == nullptr || mode < 1 || mode > 3) return;
  const float r = result->r, g1 = result->g1, g2 = result->g2, b = result->b;
  if (g_dbgMask & kDbgWhiteBalance)
    dbgOutput("%s r = %f  g1 = %f  g2 = %f  b = %f\n", __func__, double(r), double(g1), double(g2), double(b));
  // Too dark to measure: the ratios stay.
  if (g1 > 2 && g2 > 2 && r > 2 && b > 2) {
    const float low = ReadFieldFloat(ANA_BALANCE_RATIO_MIN), high = ReadFieldFloat(ANA_BALANCE_RATIO_MAX);
    float red = 0, green = 1.0f, blue = 0;
    if (CAPS_ReadBit(&g_capabilityStore, featurecaps::kBalanceRatioGreen.group, featurecaps::kBalanceRatioGreen.bit) == 1) {
      red = g2 / r;
      green = g2 / g1;
      blue = g2 / b;
    } else {
      red = (g1 + g2) / (2 * r);
      blue = (g1 + g2) / (2 * b);
    }
    red = std::clamp(red, low, high);
    green = std::clamp(green, low, high);
    blue = std::clamp(blue, low, high);
    if (g_dbgMask & kDbgWhiteBalance)
      dbgOutput("%s rg = %f  bg = %f gg = %f\n", __func__, double(red), double(blue), double(green));
    Lock();
    const uint32_t now = ReadField32(ANA_BALANCE_WHITE_AUTO);
    if (now >= 1 && now <= 3) {
      WriteFieldFloat(ANA_BALANCE_RATIO_RED, red);
      WriteFieldFloat(ANA_BALANCE_RATIO_BLUE, blue);
      WriteFieldFloat(ANA_BALANCE_RATIO_GREEN, green);
      RGBGainUpdate();
    }
    Unlock();
  }
  if (mode == 1 || mode == 3) WriteField32(ANA_BALANCE_WHITE_AUTO, 0);
}

void RGBGainUpdate() {
  // The element is the white balance's register block: its gains are written and marked whole.
  const SensorCtrlUserDataGuard guard;
  ControlChunk* element = nullptr;
  if (SensorCtrlGetUserDataElement(kWhiteBalanceElement, &element) != 0 || element == nullptr) return;
  VideoStreamWhiteBalance* core = video_stream_whitebalance_open(kWhiteBalanceCore);
  // The function's registers live in the element's block; the sensor controller applies it.
  if (core) core->shadow = reinterpret_cast<uint16_t*>(element->data);
  uint32_t coefficients[4] = {0, 0, 0, 0};
  if (HasColourPath()) {
    const bool calibrated = AnalogCtrlSensorDefaults()->calibratedGain != 0;
    video_stream_whitebalance_config(core, calibrated ? 1 : static_cast<int>(ReadField32(ANA_COLOUR_FILTER_CODE)));
    const float red = Ratio(ANA_BALANCE_RATIO_RED), blue = Ratio(ANA_BALANCE_RATIO_BLUE);
    const float gains[4] = {red, calibrated ? blue : 1.0f, calibrated ? red : 1.0f, blue};
    const float f = std::min({gains[0], gains[1], gains[2], gains[3], 1.0f});
    for (int i = 0; i < 4; ++i) coefficients[i] = static_cast<uint32_t>(gains[i] * 10000.0f / f);
    if (g_dbgMask & kDbgWhiteBalance)
      dbgOutput("%s rg = %f  bg = %f gg0 = %f gg1 = %f min_gain = %f\n", __func__, double(gains[0]),
                double(gains[3]), double(gains[1]), double(gains[2]), double(f));
  }
  video_stream_whitebalance_set(core, coefficients[0], coefficients[1], coefficients[2], coefficients[3]);
  SensorCtrlSetUpdateUserDataNecessary(1);
}
