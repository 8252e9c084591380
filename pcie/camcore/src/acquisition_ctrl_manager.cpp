// The auto exposure and gain controller and the auto features' statistics area.
#include "camcore/acquisition_ctrl_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "camcore/ac_register_layout.h"
#include "camcore/osutils.h"
#include "camcore/pid_controller.h"
#include "camcore/register_fields.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_framework.h"
#include "camcore/vs_statistic.h"

namespace {
consteval uint32_t Ro(std::string_view name) { return COMMONREADONLYSEGMENT_OFFSET + aclayout::ReadOnlyOffset(name); }
consteval uint32_t Ac(std::string_view name) { return AC_RW_SEGMENT_OFFSET + aclayout::Offset(name); }
constexpr uint32_t kAcquisitionMode = Ac("AcquisitionMode");
constexpr uint32_t kExposureAutoSensitivity = Ac("zoExposureAutoSensitivity");
constexpr uint32_t kFrameRateScale = Ro("AcquisitionFrameRateScale");
constexpr uint32_t kResultingFrameRate = Ro("zoResultingFrameRate");
constexpr uint32_t kSingleFrame = 3;
constexpr int kCoarseThreshold = 10;
constexpr int kHandOverError = 100;

double g_exposureLoopFactor = 1.0;

double Clamp(double value, double lower, double upper) {
  if (value > upper) return upper;
  return value < lower ? lower : value;
}
}  // namespace

void AcquisitionCtrlSetExposureLoopFactor(double factor) {
  if (factor > 0) g_exposureLoopFactor = factor;
}

void AcquisitionCtrlStatisticsCallback(AutoControlContext* context, const AutoStatisticsResult* result) {
  if (result == nullptr || context == nullptr || context->exposureState == nullptr) return;
  const uint32_t frameRate = ReadField32(kResultingFrameRate);
  if (frameRate == 0) return;
  const double sampleTime = static_cast<double>(ReadField32(kFrameRateScale)) / frameRate;  // the frame period, s
  if (context->lock) osCriticalSectionEnter(context->lock);
  const bool running = IsSensorAcquisitionActive() || ReadField32(kAcquisitionMode) == kSingleFrame;
  if ((context->exposureAutoOn || context->gainAutoOn) && running && sampleTime > 0) {
    const double k = context->gainLoopGain;
    context->gainPid.sampleTime = sampleTime;
    context->gainPid.kp = k;
    context->gainPid.ki = k / sampleTime;
    context->exposureState->ke = static_cast<int32_t>(ReadField32(kExposureAutoSensitivity)) * 0.003 * g_exposureLoopFactor;
    AutoExposureGainStep(context, result->brightness, context->target);
  }
  if (context->lock) osCriticalSectionLeave(context->lock);
}

void AutoExposureGainStep(AutoControlContext* c, int measured, int target) {
  ExposureControllerState* s = c->exposureState;
  if (s == nullptr) return;
  const int e = target - measured;
  int d;
  if (std::abs(e) > c->tolerance) {
    c->settled = 0;
    d = e;
  } else if (measured != target || c->lastError != 0) {
    d = c->settled ? 0 : e;
  } else {
    c->settled = 1;
    d = e;
  }
  c->lastError = e;

  int g = 0;
  if (!c->gainAutoOn) {
    if (!c->exposureAutoOn) d = 0;
  } else if (!c->exposureAutoOn) {
    g = d;
    d = 0;
  } else if (c->prioritization == 0) {  // zoLowGain: exposure first
    if (c->lastExposure >= c->exposureUpperLimit && !c->handOver) {
      c->handOver = 1;
      g = d;
      d = kHandOverError;
    } else if (c->gainLowerLimit < c->lastGain) {
      g = -kHandOverError;
      if (c->handOver) {
        g = d;
        d = kHandOverError;
      }
    } else {
      c->handOver = 0;
      g = -kHandOverError;
    }
  } else if (c->prioritization == 1) {  // zoShortExposure: gain first
    if (c->lastGain >= c->gainUpperLimit && !c->handOver) {
      c->handOver = 1;
      g = kHandOverError;
    } else if (c->exposureLowerLimit < c->lastExposure) {
      g = kHandOverError;
      if (!c->handOver) {
        g = d;
        d = -kHandOverError;
      }
    } else {
      c->handOver = 0;
      g = d;
      d = -kHandOverError;
    }
  } else {
    d = g = 0;
  }

  s->upperLimit = c->exposureUpperLimit;
  s->lowerLimit = c->exposureLowerLimit;
  PIDControllerChangeBoundaries(&c->gainPid, c->gainUpperLimit, c->gainLowerLimit);

  if (d > kCoarseThreshold || d < -kCoarseThreshold) {
    const double k = (c->exposureSensitivity + 35) / 200.0;
    const double r = Clamp(target / std::max(target - k * d, 1.0), 1.0 / 900, 900.0);
    s->exposure = Clamp(r * s->exposure, s->lowerLimit, s->upperLimit);
    s->previousError = 0;
    d = 0;
  }
  const double l = static_cast<double>(d) / (measured != 0 ? measured : 1);
  s->exposure *= 1 + (s->ke + s->proportionalWeight) * l - s->proportionalWeight * s->previousError;
  s->exposure = Clamp(s->exposure, s->lowerLimit, s->upperLimit);
  s->previousError = l;

  const double gain = PIDControllerStep(&c->gainPid, g);
  if (c->exposureAutoOn) {
    SENSOR_SetAutoExpose(static_cast<int>(s->exposure));
    c->lastExposure = static_cast<int>(s->exposure);
  }
  if (c->gainAutoOn) {
    SENSOR_SetAutoGain(0, static_cast<int>(gain), 0);
    c->lastGain = static_cast<int>(gain);
  }
}

StatisticsArea AutoFeatureStatisticsArea(uint32_t mode, uint32_t offsetX, uint32_t offsetY, uint32_t width,
                                         uint32_t height, int readoutWidth, int readoutHeight, int scaleX, int scaleY) {
  const int w = readoutWidth, h = readoutHeight;
  StatisticsArea a;
  switch (mode) {
    case 0: a = {0, 0, w, h}; break;
    case 1: a = {w / 2 - w / 8, h / 2 - h / 8, w / 4, h / 4}; break;
    case 2:
      a = {static_cast<int>(offsetX) * scaleX, static_cast<int>(offsetY) * scaleY, static_cast<int>(width) * scaleX,
           static_cast<int>(height) * scaleY};
      break;
    default: a = {0, 0, 100, 100}; break;
  }
  if (a.x + a.width > w) a.width = w - a.x;
  if (a.y + a.height > h) a.height = h - a.y;
  return a;
}

namespace {
constexpr char kName[] = "AcquisitionCtrlManager";
// AC_RW (the gain arrays at their selector index 0)
constexpr uint32_t kExposureTime = Ac("ExposureTime"), kExposureAuto = Ac("ExposureAuto");
constexpr uint32_t kExposureLower = Ac("zoExposureAutoLowerLimit"), kExposureUpper = Ac("zoExposureAutoUpperLimit");
constexpr uint32_t kExposureGrey = Ac("zoExposureAutoAverageGrey"), kExposureHighlight = Ac("zoExposureAutoHighlightAOI");
constexpr uint32_t kPrioritization = Ac("zoExposureAutoPrioritization"), kExposureMode = Ac("zoExposureAutoMode");
constexpr uint32_t kExposureArea[5] = {Ac("zoExposureAutoAOIMode"), Ac("zoExposureAutoOffsetX"),
                                       Ac("zoExposureAutoOffsetY"), Ac("zoExposureAutoWidth"),
                                       Ac("zoExposureAutoHeight")};
constexpr uint32_t kGainArea[5] = {Ac("zoGainAutoAOIMode"), Ac("zoGainAutoOffsetX"), Ac("zoGainAutoOffsetY"),
                                   Ac("zoGainAutoWidth"), Ac("zoGainAutoHeight")};
constexpr uint32_t kBalanceArea[5] = {Ac("zoBalanceWhiteAutoAOIMode"), Ac("zoBalanceWhiteAutoOffsetX"),
                                      Ac("zoBalanceWhiteAutoOffsetY"), Ac("zoBalanceWhiteAutoWidth"),
                                      Ac("zoBalanceWhiteAutoHeight")};
constexpr uint32_t kGain = Ac("Gain"), kGainAuto = Ac("GainAuto"), kGainUpper = Ac("zoGainAutoUpperLimit");
constexpr uint32_t kGainLower = Ac("zoGainAutoLowerLimit"), kGainGrey = Ac("zoGainAutoAverageGrey");
constexpr uint32_t kGainHighlight = Ac("zoGainAutoHighlightAOI"), kGainSensitivity = Ac("zoGainAutoSensitivity");
constexpr uint32_t kGainMode = Ac("zoGainAutoMode");
// IAC_RW, IFC_RW, COMMONREADONLY
constexpr uint32_t kBrightnessCalculation = 0x1190000, kTolerance = 0x1190004;
constexpr uint32_t kImageFormatFirst = 0x1010018, kImageFormatEnd = 0x1010030;  // SensorTaps … OffsetY
constexpr uint32_t kScalingFirst = 0x10100F0, kScalingEnd = 0x1010114;            // binning … ReverseY
constexpr uint32_t kDualAdc = 0x101011C, kWidth = 0x1010020, kHeight = 0x1010024;
// AC_RO
constexpr uint32_t kExposureTimeMin = Ro("ExposureTimeMin"), kExposureTimeMax = Ro("ExposureTimeMax");
constexpr uint32_t kGainMin = Ro("GainMin"), kGainMax = Ro("GainMax");
constexpr uint32_t kSensorWidth = Ro("SensorWidth"), kSensorHeight = Ro("SensorHeight");

AutoControlContext g_context;
ExposureControllerState g_exposureState;
StatisticsArea g_area;
// ExposureAuto and GainAuto as the statistics usage requests last followed them.
uint32_t g_usageExposureAuto = 0, g_usageGainAuto = 0;
constexpr uint32_t kSensorTaps = 0x1010018, kOffsetX = 0x1010028, kOffsetY = 0x101002C;
constexpr uint32_t kColourFilterCode = Ro("SensorColorFilterCode");

// The statistics unit's result as the controller reads it.
void StatisticsResultToController(void* context, void* result) {
  if (result == nullptr) return;
  const AutoStatisticsResult r = {static_cast<const StatisticResult*>(result)->brightness};
  AcquisitionCtrlStatisticsCallback(static_cast<AutoControlContext*>(context), &r);
}

// The statistics unit on the readout width × height with the area given.
void ConfigureStatistics(const StatisticsArea& area) {
  const uint32_t code = ReadField32(kColourFilterCode);
  setStatisticDimension(ReadField32(kWidth), ReadField32(kHeight));
  setStatisticColorFilter(static_cast<int>(code));
  const int dualAdc = ReadField32(kDualAdc) == 1;
  setStatisticAOI(area.x, area.width, area.y, area.height, code != 0, ReadField32(kSensorTaps) == 3, dualAdc);
}

void FollowUsage(uint32_t now, uint32_t* shadow) {
  if (now == *shadow) return;
  if (now == 1)
    statisticsRequestUsage();
  else
    statisticsRevokeUsageRequest();
  *shadow = now;
}

// The values the controller was given last, to tell what a write changed.
struct Applied {
  uint32_t exposureAuto, gainAuto, grey, exposureLower, exposureUpper, gainLower, gainUpper;
  uint32_t gainSensitivity, exposureSensitivity, tolerance, prioritization;
};
Applied g_applied;

int32_t Signed(uint32_t address) { return static_cast<int32_t>(ReadField32(address)); }

bool OverlapsGroup(uint32_t address, uint64_t length, const uint32_t (&group)[5]) {
  for (uint32_t r : group)
    if (WriteOverlaps(address, length, r, 4)) return true;
  return false;
}

void SetArea(const uint32_t (&group)[5], uint32_t mode, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const uint32_t values[5] = {mode, x, y, w, h};
  for (int i = 0; i < 5; ++i) WriteField32(group[i], values[i]);
}

Applied Current() {
  return {ReadField32(kExposureAuto),  ReadField32(kGainAuto),         ReadField32(kExposureGrey),
          ReadField32(kExposureLower), ReadField32(kExposureUpper),    ReadField32(kGainLower),
          ReadField32(kGainUpper),     ReadField32(kGainSensitivity),  ReadField32(kExposureAutoSensitivity),
          ReadField32(kTolerance),     ReadField32(kPrioritization)};
}

int Initialize() {
  DM_GetSegmentOrDie(__func__, __LINE__, "AC_RW_SEGMENT_OFFSET", AC_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "IFC_RW_SEGMENT_OFFSET", IFC_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "COMMONREADONLYSEGMENT_OFFSET", COMMONREADONLYSEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "IAC_RW_SEGMENT_OFFSET", IAC_RW_SEGMENT_OFFSET);
  return AcquisitionCtrlManagerInitialize();
}
int Update(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext*) {
  return AcquisitionCtrlManagerUpdate(reason, address, length);
}
}  // namespace

// None of this build's sensor drivers runs auto exposure or auto gain itself: the manager serves both.
int AcquisitionCtrlSensorHasAutoExposure() { return 0; }
int AcquisitionCtrlSensorHasAutoGain() { return 0; }

AutoControlContext* AcquisitionCtrlContext() { return &g_context; }
StatisticsArea AcquisitionCtrlStatisticsArea() { return g_area; }

int RegisterAcquisitionCtrlManager(double factor) {
  AcquisitionCtrlSetExposureLoopFactor(factor);
  const int a = DM_RegisterInitializeFunction(kName, Initialize);
  const int b = DM_RegisterUpdateFunction(kName, Update);
  return a == 0 && b == 0 ? 0 : -1;
}

int UnregisterAcquisitionCtrlManager() {
  const int a = DM_UnregisterInitializeFunction(kName);
  const int b = DM_UnregisterUpdateFunction(kName);
  return a == 0 && b == 0 ? 0 : -1;
}

int AcquisitionCtrlManagerInitialize() {
  for (uint32_t r :
       {aclayout::Offset("zoAcquisitionMemoryMode"), aclayout::Offset("zoPretriggerFrameCount"),
        aclayout::Offset("zoExposureActiveShiftEnable"), aclayout::Offset("zoExposureActiveShift")})
    WriteField32(AC_RW_SEGMENT_OFFSET + r, 0);
  WriteField32(AC_RW_SEGMENT_OFFSET + aclayout::Offset("AcquisitionBurstFrameCount"), 1);
  const uint32_t sensorWidth = ReadField32(kSensorWidth), sensorHeight = ReadField32(kSensorHeight);
  const auto tenPercent = [](uint32_t v) { return static_cast<uint32_t>(v * 0.1); };
  const auto eightyPercent = [](uint32_t v) { return static_cast<uint32_t>(v * 0.8); };
  if (!AcquisitionCtrlSensorHasAutoExposure()) {
    WriteField32(kExposureMode, 1);
    WriteField32(kExposureAutoSensitivity, 50);
    WriteField32(kGainSensitivity, 50);
    for (uint32_t r : {Ro("zoExposureAutoUpperLimitMax"), Ro("zoExposureAutoLowerLimitMax")})
      WriteField32(r, ReadField32(kExposureTimeMax));
    for (uint32_t r : {Ro("zoExposureAutoUpperLimitMin"), Ro("zoExposureAutoLowerLimitMin")})
      WriteField32(r, ReadField32(kExposureTimeMin));
    SetArea(kExposureArea, 0, tenPercent(sensorWidth), tenPercent(sensorHeight), eightyPercent(sensorWidth),
            eightyPercent(sensorHeight));
    WriteField32(kExposureLower, ReadField32(kExposureTimeMin));
    WriteField32(kExposureUpper, 20000);
    WriteField32(kExposureHighlight, 0);
    WriteField32(kExposureGrey, 50);
  }
  if (!AcquisitionCtrlSensorHasAutoGain()) {
    WriteField32(kGainMode, 1);
    for (uint32_t r : {Ro("zoGainAutoUpperLimitMin"), Ro("zoGainAutoLowerLimitMin")})
      WriteField32(r, ReadField32(kGainMin));
    for (uint32_t r : {Ro("zoGainAutoUpperLimitMax"), Ro("zoGainAutoLowerLimitMax")})
      WriteField32(r, ReadField32(kGainMax));
    SetArea(kGainArea, 0, tenPercent(sensorWidth), tenPercent(sensorHeight), eightyPercent(sensorWidth),
            eightyPercent(sensorHeight));
    WriteField32(kGainLower, 0);
    WriteField32(kGainUpper, ReadField32(kGainMax));
    WriteField32(kGainGrey, 50);
    WriteField32(kGainHighlight, 0);
  }
  WriteField32(kTolerance, 2);
  WriteField32(kBrightnessCalculation, 0);

  osCriticalSection* lock = g_context.lock ? g_context.lock : osCriticalSectionCreate();
  std::memset(&g_context, 0, sizeof g_context);
  g_context.lock = lock;
  g_context.tolerance = 2;
  g_context.exposureSensitivity = 50;
  g_context.gainLoopGain = 120;
  g_context.pixelScaleFactor = 1;
  const double gainUpper = Signed(kGainUpper), gainLower = Signed(kGainLower);
  PIDControllerInit(&g_context.gainPid, 0.01, 120, 0, 0, gainUpper, gainLower);
  // The gain, not the GainAuto switch, is where the gain loop starts.
  PIDControllerSetFeedforward(&g_context.gainPid, Clamp(Signed(kGain), gainLower, gainUpper));
  g_exposureState = {0, 0.5, 1.0, 0, static_cast<double>(Signed(kExposureTime)), static_cast<double>(Signed(kExposureUpper)),
                     static_cast<double>(Signed(kExposureLower))};
  g_context.exposureState = &g_exposureState;
  g_applied = Current();
  g_applied.exposureAuto = g_applied.gainAuto = 0;
  g_area = {};
  setStatisticBrightnessMethod(0);
  ConfigureStatistics({static_cast<int>(ReadField32(kOffsetX)), static_cast<int>(ReadField32(kOffsetY)),
                       Signed(kWidth), Signed(kHeight)});
  statisticsRegisterCallback(StatisticsResultToController, &g_context, "AcquisitionCtrlManagerInitialize");
  g_usageExposureAuto = ReadField32(kExposureAuto);
  g_usageGainAuto = ReadField32(kGainAuto);
  if (g_usageExposureAuto) statisticsRequestUsage();
  if (g_usageGainAuto) statisticsRequestUsage();
  return 0;
}

int AcquisitionCtrlManagerUpdate(int, uint32_t address, uint64_t length) {
  // 1. The area that was written, later sources overriding earlier ones.
  const uint32_t* taken = nullptr;
  if (WriteOverlaps(address, length, kImageFormatFirst, kImageFormatEnd - kImageFormatFirst) ||
      WriteOverlaps(address, length, kScalingFirst, kScalingEnd - kScalingFirst))
    taken = kExposureArea;
  if (OverlapsGroup(address, length, kBalanceArea)) taken = kBalanceArea;
  if (OverlapsGroup(address, length, kGainArea)) taken = kGainArea;
  if (OverlapsGroup(address, length, kExposureArea)) taken = kExposureArea;
  if (WriteOverlaps(address, length, kDualAdc, 4)) taken = kExposureArea;
  if (taken) {
    uint32_t v[5];
    for (int i = 0; i < 5; ++i) v[i] = ReadField32(taken[i]);
    g_area = AutoFeatureStatisticsArea(v[0], v[1], v[2], v[3], v[4], Signed(kWidth), Signed(kHeight), 1, 1);
    ConfigureStatistics(g_area);
    for (const auto* group : {&kExposureArea, &kGainArea, &kBalanceArea}) SetArea(*group, v[0], v[1], v[2], v[3], v[4]);
  }
  // 3.-4. Highlight and target kept equal.
  if (WriteOverlaps(address, length, kExposureHighlight, 4)) {
    setHighlightAOI(static_cast<int>(ReadField32(kExposureHighlight)));
    WriteField32(kGainHighlight, ReadField32(kExposureHighlight));
  } else if (WriteOverlaps(address, length, kGainHighlight, 4)) {
    setHighlightAOI(static_cast<int>(ReadField32(kGainHighlight)));
    WriteField32(kExposureHighlight, ReadField32(kGainHighlight));
  }
  if (ReadField32(kGainGrey) != g_applied.grey) WriteField32(kExposureGrey, ReadField32(kGainGrey));
  if (WriteOverlaps(address, length, kBrightnessCalculation, 4))
    setStatisticBrightnessMethod(static_cast<int>(ReadField32(kBrightnessCalculation)));
  // 6. Statistics usage follows the two autos.
  if (ReadField32(kExposureAuto) != g_usageExposureAuto || ReadField32(kGainAuto) != g_usageGainAuto) {
    if (g_pAutoModeUpdateCriticalSection) osCriticalSectionEnter(g_pAutoModeUpdateCriticalSection);
    FollowUsage(ReadField32(kExposureAuto), &g_usageExposureAuto);
    FollowUsage(ReadField32(kGainAuto), &g_usageGainAuto);
    if (g_pAutoModeUpdateCriticalSection) osCriticalSectionLeave(g_pAutoModeUpdateCriticalSection);
  }

  const Applied now = Current();
  if (std::memcmp(&now, &g_applied, sizeof now) == 0) return 0;
  if (g_context.lock) osCriticalSectionEnter(g_context.lock);
  const bool prioritizationChanged = now.prioritization != g_applied.prioritization;
  const int exposureLower = static_cast<int32_t>(now.exposureLower);
  const int gainLower = static_cast<int32_t>(now.gainLower);
  if ((now.exposureAuto != g_applied.exposureAuto || prioritizationChanged) && now.exposureAuto == 1) {
    g_exposureState.exposure =
        (now.prioritization == 1 && now.gainAuto) ? exposureLower : static_cast<double>(Signed(kExposureTime));
    g_exposureState.previousError = 0;
  }
  if (now.gainAuto != g_applied.gainAuto || prioritizationChanged) {
    if (now.gainAuto == 1)
      PIDControllerSetFeedforward(&g_context.gainPid, now.prioritization == 1 ? Signed(kGain) : gainLower);
    PIDControllerResetIntegrator(&g_context.gainPid);
  }
  if (prioritizationChanged) g_context.handOver = 0;
  g_context.prioritization = now.prioritization != 0 ? 1 : 0;
  g_context.exposureAutoOn = static_cast<int>(now.exposureAuto);
  g_context.gainAutoOn = static_cast<int>(now.gainAuto);
  g_context.target = static_cast<int>(now.grey) / (g_context.pixelScaleFactor > 0 ? g_context.pixelScaleFactor : 1);
  g_context.exposureLowerLimit = exposureLower;
  g_context.exposureUpperLimit = static_cast<int32_t>(now.exposureUpper);
  g_context.gainLowerLimit = gainLower;
  g_context.gainUpperLimit = static_cast<int32_t>(now.gainUpper);
  g_context.tolerance = static_cast<int32_t>(now.tolerance);
  g_context.gainLoopGain = static_cast<int32_t>(now.gainSensitivity) * 2 + 20;
  g_context.exposureSensitivity = static_cast<int32_t>(now.exposureSensitivity);
  if (g_context.lock) osCriticalSectionLeave(g_context.lock);
  g_applied = now;
  WriteField32(kGainGrey, now.grey);
  g_applied.grey = now.grey;
  return 0;
}
