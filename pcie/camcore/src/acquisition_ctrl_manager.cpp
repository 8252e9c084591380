// The auto exposure and gain controller and the auto features' statistics area.
#include "camcore/acquisition_ctrl_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "camcore/ac_register_layout.h"
#include "camcore/capabilities.h"
#include "camcore/feature_caps.h"
#include "camcore/osutils.h"
#include "camcore/pid_controller.h"
#include "camcore/register_fields.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_framework.h"
#include "camcore/vs_statistic.h"

namespace {
// Both helpers are consteval, so register names are turned into addresses while compiling and no
// name lookup is left for the statistics path at run time.
consteval uint32_t Ro(std::string_view name) { return COMMONREADONLYSEGMENT_OFFSET + aclayout::ReadOnlyOffset(name); }
consteval uint32_t Ac(std::string_view name) { return AC_RW_SEGMENT_OFFSET + aclayout::Offset(name); }
constexpr uint32_t kAcquisitionMode = Ac("AcquisitionMode");
constexpr uint32_t kExposureAutoSensitivity = Ac("zoExposureAutoSensitivity");
constexpr uint32_t kFrameRateScale = Ro("AcquisitionFrameRateScale");
constexpr uint32_t kResultingFrameRate = Ro("zoResultingFrameRate");
constexpr uint32_t kSingleFrame = 3;
// Exposure errors beyond plus or minus 10 take the one-step ratio jump in AutoExposureGainStep; an
// error of exactly 10 still goes through the fine loop.
constexpr int kCoarseThreshold = 10;
// Artificial error that pushes one loop towards its limit while the other regulates. It lies above
// kCoarseThreshold, so for the exposure it takes the coarse jump.
constexpr int kHandOverError = 100;

// Scales the integral weight ke of the exposure loop at every statistics result, so a new factor
// acts from the next measurement on.
double g_exposureLoopFactor = 1.0;

// The upper limit is tested first. Crossed limits still return one of the two, where std::clamp
// would be undefined: limits 10 (lower) and 5 (upper) turn 7 into 5 and 3 into 10.
double Clamp(double value, double lower, double upper) {
  if (value > upper) return upper;
  return value < lower ? lower : value;
}
}  // namespace

// A factor of zero or below is ignored and the previous one stays in force.
void AcquisitionCtrlSetExposureLoopFactor(double factor) {
  if (factor > 0) g_exposureLoopFactor = factor;
}

// Runs one control step per statistics result: derives the frame period, refreshes the loop
// weights that depend on it or on registers, then lets AutoExposureGainStep move exposure and
// gain. A null result, context or exposure state ends it before a lock is taken.
void AcquisitionCtrlStatisticsCallback(AutoControlContext* context, const AutoStatisticsResult* result) {
  if (result == nullptr || context == nullptr || context->exposureState == nullptr) return;
  // A step changes the register map (ExposureTime, Gain, the resulting frame rate) and the sensor,
  // which host reads and writes use: it runs under the map's lock, taken before the context's as
  // the register path takes them.
  LockRegisterAccess();
  // The rate is a divisor below, so 0 leaves early, and that path has to release the map's lock
  // itself.
  const uint32_t frameRate = ReadField32(kResultingFrameRate);
  if (frameRate == 0) {
    UnlockRegisterAccess();
    return;
  }
  // Scale divided by scaled rate gives the period: a scale of 1000 and a rate of 50000 mean 50
  // frames per second, so 0.02 s.
  const double sampleTime = static_cast<double>(ReadField32(kFrameRateScale)) / frameRate;  // the frame period, s
  if (context->lock) osCriticalSectionEnter(context->lock);
  // Single-frame mode counts as running even when the sensor reports no active acquisition, so the
  // loops also adjust between single frames.
  const bool running = IsSensorAcquisitionActive() || ReadField32(kAcquisitionMode) == kSingleFrame;
  if ((context->exposureAutoOn || context->gainAutoOn) && running && sampleTime > 0) {
    // The integral weight grows with the frame rate: a loop gain of 120 at 0.02 s gives kp 120 and
    // ki 6000. It is set anew each time because the frame period can change between results.
    const double k = context->gainLoopGain;
    context->gainPid.sampleTime = sampleTime;
    context->gainPid.kp = k;
    context->gainPid.ki = k / sampleTime;
    // A sensitivity of 50 gives 0.15 before the loop factor is applied.
    context->exposureState->ke = static_cast<int32_t>(ReadField32(kExposureAutoSensitivity)) * 0.003 * g_exposureLoopFactor;
    AutoExposureGainStep(context, result->brightness, context->target);
  }
  if (context->lock) osCriticalSectionLeave(context->lock);
  UnlockRegisterAccess();
}

// Turns one brightness measurement into new exposure and gain values. The error passes a settling
// filter, is split into d for the exposure loop and g for the gain loop, and each loop then works
// within its own limits. The caller holds the context's lock, as the settling, hand-over and
// last-value fields carry over from step to step.
void AutoExposureGainStep(AutoControlContext* c, int measured, int target) {
  ExposureControllerState* s = c->exposureState;
  if (s == nullptr) return;
  // Positive when the picture is too dark, so a positive error raises exposure or gain.
  const int e = target - measured;
  int d;
  // Hysteresis against constant small corrections. The loop settles only after two successive
  // measurements exactly on target; from then on errors within the tolerance count as 0. With
  // target 50 and tolerance 2, readings of 50 and 50 settle it, 48 is then ignored, and 47
  // unsettles it and is corrected. Until it settles, small errors are still worked off.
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
  // With only one of the two autos on, the whole error goes to that loop and the other gets 0.
  if (!c->gainAutoOn) {
    if (!c->exposureAutoOn) d = 0;
  } else if (!c->exposureAutoOn) {
    g = d;
    d = 0;
  } else if (c->prioritization == 0) {  // zoLowGain: exposure first
    // With exposure at its upper limit, the gain takes over the error and the exposure is held up
    // there by +100. The condition tests handOver so that this branch is entered once per
    // hand-over; later steps go through the branches below.
    if (c->lastExposure >= c->exposureUpperLimit && !c->handOver) {
      c->handOver = 1;
      g = d;
      d = kHandOverError;
    } else if (c->gainLowerLimit < c->lastGain) {
      g = -kHandOverError;
      // g has to take the error before d is overwritten, here and in the other branches that swap
      // the two.
      if (c->handOver) {
        g = d;
        d = kHandOverError;
      }
    } else {
      // The gain is back at its lower limit, so the exposure regulates again and the gain is held
      // down.
      c->handOver = 0;
      g = -kHandOverError;
    }
  } else if (c->prioritization == 1) {  // zoShortExposure: gain first
    // Mirror image of the case above: with the gain at its upper limit, the exposure takes over
    // the error, which is already in d, and the gain is held up by +100.
    if (c->lastGain >= c->gainUpperLimit && !c->handOver) {
      c->handOver = 1;
      // In this mode handOver set means that the exposure regulates, the opposite of its meaning
      // under zoLowGain. That is why the register path clears the flag when the prioritization
      // changes.
      g = kHandOverError;
    } else if (c->exposureLowerLimit < c->lastExposure) {
      g = kHandOverError;
      if (!c->handOver) {
        g = d;
        d = -kHandOverError;
      }
    } else {
      // The exposure is back at its lower limit: the gain regulates again and the exposure is
      // pushed down.
      c->handOver = 0;
      g = d;
      d = -kHandOverError;
    }
  } else {
    // An unknown prioritization gives neither loop an error. AcquisitionCtrlManagerUpdate only
    // stores 0 or 1.
    d = g = 0;
  }

  // The limits are copied into both loops at each step, so limits changed through the registers
  // take effect without restarting a loop.
  s->upperLimit = c->exposureUpperLimit;
  s->lowerLimit = c->exposureLowerLimit;
  PIDControllerChangeBoundaries(&c->gainPid, c->gainUpperLimit, c->gainLowerLimit);

  // Coarse jump by a damped ratio. With sensitivity 50, k is 0.425; target 50 and measured 20 give
  // d = 30 and r = 50 / 37.25 = 1.34, so an exposure of 10000 becomes about 13400. A higher
  // sensitivity makes the jump larger.
  if (d > kCoarseThreshold || d < -kCoarseThreshold) {
    const double k = (c->exposureSensitivity + 35) / 200.0;
    // The divisor is held at 1 or more because k * d can exceed the target, as with an error of
    // 100 and a high sensitivity; otherwise the ratio could turn negative or divide by zero.
    const double r = Clamp(target / std::max(target - k * d, 1.0), 1.0 / 900, 900.0);
    s->exposure = Clamp(r * s->exposure, s->lowerLimit, s->upperLimit);
    // Clearing the previous error and d makes the fine formula below multiply by exactly 1, so the
    // jump isn't followed by a second correction in the same step.
    s->previousError = 0;
    d = 0;
  }
  // The fine loop works on the relative error, as exposure acts as a factor on brightness. A
  // completely black measurement divides by 1 instead of 0.
  const double l = static_cast<double>(d) / (measured != 0 ? measured : 1);
  // Incremental PI form: the factor equals 1 + ke * l + weight * (l - previous l). For a constant
  // error only ke acts: target 50, measured 48 and ke 0.15 give l = 0.0417 and a growth of about
  // 0.6 percent per step.
  s->exposure *= 1 + (s->ke + s->proportionalWeight) * l - s->proportionalWeight * s->previousError;
  s->exposure = Clamp(s->exposure, s->lowerLimit, s->upperLimit);
  s->previousError = l;

  // The gain controller is stepped even with auto gain off, then with an error of 0; its result is
  // used only when auto gain is on.
  const double gain = PIDControllerStep(&c->gainPid, g);
  if (c->exposureAutoOn) {
    // The sensor gets the truncated value while the state keeps the fraction, so small relative
    // steps add up over several frames instead of being lost. The truncated value is also what the
    // hand-over tests compare with the limits.
    SENSOR_SetAutoExpose(static_cast<int>(s->exposure));
    c->lastExposure = static_cast<int>(s->exposure);
  }
  if (c->gainAutoOn) {
    SENSOR_SetAutoGain(0, static_cast<int>(gain), 0);
    c->lastGain = static_cast<int>(gain);
  }
}

// Yields the area in readout pixels, the coordinates the statistics unit is configured in.
StatisticsArea AutoFeatureStatisticsArea(uint32_t mode, uint32_t offsetX, uint32_t offsetY, uint32_t width,
                                         uint32_t height, int readoutWidth, int readoutHeight, int scaleX, int scaleY) {
  const int w = readoutWidth, h = readoutHeight;
  StatisticsArea a;
  switch (mode) {
    case 0: a = {0, 0, w, h}; break;
    // Centred quarter of width and height: a readout 1920 wide gives x = 960 - 240 = 720 and a
    // width of 480.
    case 1: a = {w / 2 - w / 8, h / 2 - h / 8, w / 4, h / 4}; break;
    case 2:
      // The user's area is given in image pixels, so offsets and sizes are multiplied up: offset
      // 100 at a scale of 2 starts at readout pixel 200.
      a = {static_cast<int>(offsetX) * scaleX, static_cast<int>(offsetY) * scaleY, static_cast<int>(width) * scaleX,
           static_cast<int>(height) * scaleY};
      break;
    default: a = {0, 0, 100, 100}; break;
  }
  // An area that runs past the right or bottom edge is shortened and keeps its origin: x 1800 and
  // width 400 on a readout of 1920 leave a width of 120.
  if (a.x + a.width > w) a.width = w - a.x;
  if (a.y + a.height > h) a.height = h - a.y;
  return a;
}

namespace {
constexpr char kName[] = "AcquisitionCtrlManager";
// AC_RW (the gain arrays at their selector index 0)
constexpr uint32_t kExposureTime = Ac("ExposureTime"), kExposureAuto = Ac("ExposureAuto");
constexpr uint32_t kShutterMode = Ac("zoShutterMode");
constexpr uint32_t kExposureLower = Ac("zoExposureAutoLowerLimit"), kExposureUpper = Ac("zoExposureAutoUpperLimit");
constexpr uint32_t kExposureGrey = Ac("zoExposureAutoAverageGrey"), kExposureHighlight = Ac("zoExposureAutoHighlightAOI");
constexpr uint32_t kPrioritization = Ac("zoExposureAutoPrioritization"), kExposureMode = Ac("zoExposureAutoMode");
// The three area arrays share one order: mode, offset X, offset Y, width, height. SetArea and the
// copying in AcquisitionCtrlManagerUpdate index them by position, so a change of order must be
// made in all of them.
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
// The end addresses are exclusive: end minus first is passed as the length of the range.
constexpr uint32_t kImageFormatFirst = 0x1010018, kImageFormatEnd = 0x1010030;  // SensorTaps … OffsetY
constexpr uint32_t kScalingFirst = 0x10100F0, kScalingEnd = 0x1010114;            // binning … ReverseY
constexpr uint32_t kDualAdc = 0x101011C, kWidth = 0x1010020, kHeight = 0x1010024;
// AC_RO
constexpr uint32_t kExposureTimeMin = Ro("ExposureTimeMin"), kExposureTimeMax = Ro("ExposureTimeMax");
constexpr uint32_t kGainMin = Ro("GainMin"), kGainMax = Ro("GainMax");
constexpr uint32_t kSensorWidth = Ro("SensorWidth"), kSensorHeight = Ro("SensorHeight");

// Shared between the statistics callback and the register path; both take its lock before touching
// it or g_exposureState.
AutoControlContext g_context;
ExposureControllerState g_exposureState;
StatisticsArea g_area;
constexpr uint32_t kSensorTaps = 0x1010018, kOffsetX = 0x1010028, kOffsetY = 0x101002C;
constexpr uint32_t kColourFilterCode = Ro("SensorColorFilterCode");
// Remembered besides the shadow set: the tolerance (not an AC_RW word) and the pixel scale factor.
uint32_t g_appliedTolerance = 0;
int g_appliedPixelScale = 1;

void SetCaps(std::initializer_list<featurecaps::Bit> bits) {
  for (const featurecaps::Bit& b : bits) CAPS_SetBits(&g_capabilityStore, b.group, &b.bit, 1);
}
// Each entry value is itself the bit number within the group, so {0, 1} sets bits 0 and 1.
void SetEntries(uint32_t group, std::initializer_list<uint32_t> values) {
  for (uint32_t v : values) CAPS_SetBits(&g_capabilityStore, group, &v, 1);
}
bool Implemented(featurecaps::Bit b) { return CAPS_ReadBit(&g_capabilityStore, b.group, b.bit) == 1; }

// The statistics result as the controller reads it.
void StatisticsResultToController(void* context, void* result) {
  // Only the brightness is handed on. The local copy is enough because the controller step
  // finishes before this returns.
  if (result == nullptr) return;
  const AutoStatisticsResult r = {static_cast<const StatisticResult*>(result)->brightness};
  AcquisitionCtrlStatisticsCallback(static_cast<AutoControlContext*>(context), &r);
}

// The statistics unit on a readout of width × height with the area given.
void ConfigureStatistics(int width, int height, const StatisticsArea& area) {
  const uint32_t code = ReadField32(kColourFilterCode);
  setStatisticDimension(width, height);
  setStatisticColorFilter(static_cast<int>(code));
  const SensorParameter* p = SM_sensorGetSensorParameter();
  // Dual-ADC readout counts only when the register asks for it and the sensor's parameters support
  // it; without sensor parameters it is off.
  const int dualAdc = ReadField32(kDualAdc) == 1 && p != nullptr && p->dualAdcReadout == 1;
  // The arguments go x, width, y, height, unlike the order in StatisticsArea. A colour filter code
  // of 0 means monochrome.
  setStatisticAOI(area.x, area.width, area.y, area.height, code != 0, ReadField32(kSensorTaps) == 3, dualAdc);
}

// The sensor framework's shadow set; a core without a sensor framework (the manager alone) keeps
// its own copy of the words, stale until first applied.
int32_t g_ownShadow[aclayout::kSegmentBytes / 4];
// The byte offset in AC_RW divided by 4 is the word index, so only AC_RW addresses are allowed
// here. The pointer is fetched on each call, so the framework's set is used as soon as it exists.
int32_t* Shadow(uint32_t address) {
  int32_t* shadow = sensorGetActAcquisitionReg();
  return (shadow ? shadow : g_ownShadow) + (address - AC_RW_SEGMENT_OFFSET) / 4;
}
void ToShadow(uint32_t address) { *Shadow(address) = static_cast<int32_t>(ReadField32(address)); }
// True while the register differs from the value last applied. ToShadow ends that state, so every
// decision that depends on a change has to come before it.
bool Changed(uint32_t address) { return ReadField32(address) != static_cast<uint32_t>(*Shadow(address)); }

// Requests and revocations are made only on a change, so writing the same value again doesn't
// request twice. It has to run before the switch is copied to the shadow.
void FollowUsage(uint32_t address) {
  if (!Changed(address)) return;
  if (ReadField32(address) == 1)
    statisticsRequestUsage();
  else
    statisticsRevokeUsageRequest();
}

// Reads the register word as two's complement, so negative gains and limits keep their sign.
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

// The controller's registers that the shadow set carries.
constexpr uint32_t kControllerRegisters[] = {kExposureAuto,  kGainAuto,  kExposureGrey,  kExposureLower,
                                             kExposureUpper, kGainLower, kGainUpper,     kGainSensitivity,
                                             kExposureAutoSensitivity,    kPrioritization};

int Initialize() {
  DM_GetSegmentOrDie(__func__, __LINE__, "AC_RW_SEGMENT_OFFSET", AC_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "IFC_RW_SEGMENT_OFFSET", IFC_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "COMMONREADONLYSEGMENT_OFFSET", COMMONREADONLYSEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "IAC_RW_SEGMENT_OFFSET", IAC_RW_SEGMENT_OFFSET);
  return AcquisitionCtrlManagerInitialize();
}
int Update(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext* context) {
  return AcquisitionCtrlManagerUpdate(reason, address, length, context);
}
}  // namespace

// A sensor driver that runs auto exposure or gain itself declares the feature before this manager.
int AcquisitionCtrlSensorHasAutoExposure() { return Implemented(featurecaps::kExposureAuto) ? 1 : 0; }
// These two answers identify a driver's own feature only before AcquisitionCtrlManagerInitialize,
// which sets the same capability bits for the features it provides itself.
int AcquisitionCtrlSensorHasAutoGain() { return Implemented(featurecaps::kGainAuto) ? 1 : 0; }

AutoControlContext* AcquisitionCtrlContext() { return &g_context; }
StatisticsArea AcquisitionCtrlStatisticsArea() { return g_area; }

int RegisterAcquisitionCtrlManager(double factor) {
  AcquisitionCtrlSetExposureLoopFactor(factor);
  // Both registrations are attempted before the results are combined, so a failure of the first
  // doesn't skip the second.
  const int a = DM_RegisterInitializeFunction(kName, Initialize);
  const int b = DM_RegisterUpdateFunction(kName, Update);
  return a == 0 && b == 0 ? 0 : -1;
}

int UnregisterAcquisitionCtrlManager() {
  const int a = DM_UnregisterInitializeFunction(kName);
  const int b = DM_UnregisterUpdateFunction(kName);
  return a == 0 && b == 0 ? 0 : -1;
}

// Publishes capabilities and default register values, then builds the controller state from those
// registers, so the defaults must be written first. Features the sensor driver already declared
// keep the driver's values.
int AcquisitionCtrlManagerInitialize() {
  namespace fc = featurecaps;
  SetEntries(fc::kAcquisitionMemoryModeEntries, {0, 1, 2});  // zoRecord, zoPretrigger, zoPlayback
  SetCaps({fc::kBrightnessCalculation, fc::kBrightnessTolerance, fc::kExposureAutoHighlightAOI,
           fc::kGainAutoHighlightAOI});
  SetEntries(fc::kBrightnessCalculationEntries, {0, 1});
  SetEntries(fc::kExposureHighlightEntries, {0, 1});
  SetEntries(fc::kGainHighlightEntries, {0, 1});
  for (uint32_t r :
       {aclayout::Offset("zoAcquisitionMemoryMode"), aclayout::Offset("zoPretriggerFrameCount"),
        aclayout::Offset("zoExposureActiveShiftEnable"), aclayout::Offset("zoExposureActiveShift")})
    WriteField32(AC_RW_SEGMENT_OFFSET + r, 0);
  WriteField32(AC_RW_SEGMENT_OFFSET + aclayout::Offset("AcquisitionBurstFrameCount"), 1);
  if (ReadField32(kShutterMode) == 2) SetCaps({fc::kExposureActiveShiftEnable, fc::kExposureActiveShift});
  const uint32_t sensorWidth = ReadField32(kSensorWidth), sensorHeight = ReadField32(kSensorHeight);
  // Default area with a 10 percent margin and 80 percent size, fractions cut off: a width of 1936
  // gives offset 193 and width 1548.
  const auto tenPercent = [](uint32_t v) { return static_cast<uint32_t>(v * 0.1); };
  const auto eightyPercent = [](uint32_t v) { return static_cast<uint32_t>(v * 0.8); };
  if (!AcquisitionCtrlSensorHasAutoExposure()) {
    WriteField32(kExposureMode, 1);
    SetCaps({fc::kExposureAuto, fc::kExposureAutoLowerLimit, fc::kExposureAutoUpperLimit, fc::kExposureAutoOffsetX,
             fc::kExposureAutoOffsetY, fc::kExposureAutoWidth, fc::kExposureAutoHeight, fc::kExposureAutoAOIMode,
             fc::kExposureAutoSensitivity, fc::kExposureAutoPrioritization, fc::kExposureAutoAverageGrey});
    SetEntries(fc::kExposureAutoEntries, {0, 1});
    SetEntries(fc::kExposureAutoAOIModeEntries, {0, 1, 2});
    SetEntries(fc::kPrioritizationEntries, {0, 1});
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
    SetCaps({fc::kGainAuto, fc::kGainAutoLowerLimit, fc::kGainAutoUpperLimit, fc::kGainAutoAverageGrey,
             fc::kGainAutoOffsetX, fc::kGainAutoOffsetY, fc::kGainAutoWidth, fc::kGainAutoHeight, fc::kGainAutoAOIMode,
             fc::kGainAutoSensitivity});
    SetEntries(fc::kGainAutoEntries, {0, 1});
    SetEntries(fc::kGainAutoAOIModeEntries, {0, 1, 2});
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

  // The lock is saved before the context is cleared and put back afterwards, so a repeated
  // initialisation reuses it instead of creating another.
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
  // The loop starts from the current ExposureTime, so switching auto exposure on doesn't begin
  // with a jump.
  g_exposureState = {0, 0.5, 1.0, 0, static_cast<double>(Signed(kExposureTime)), static_cast<double>(Signed(kExposureUpper)),
                     static_cast<double>(Signed(kExposureLower))};
  g_context.exposureState = &g_exposureState;
  // All ones make each register look changed, unless it holds 0xFFFFFFFF itself.
  if (sensorGetActAcquisitionReg() == nullptr) std::memset(g_ownShadow, 0xFF, sizeof g_ownShadow);
  // A complement can't equal the register, so this holds even when the framework's shadow set
  // already matches all the words.
  g_appliedTolerance = ~ReadField32(kTolerance);  // the first update hands every value over
  g_appliedPixelScale = 1;
  g_area = {};
  setStatisticBrightnessMethod(0);
  ConfigureStatistics(Signed(kWidth), Signed(kHeight),
                      {static_cast<int>(ReadField32(kOffsetX)), static_cast<int>(ReadField32(kOffsetY)),
                       Signed(kWidth), Signed(kHeight)});
  statisticsRegisterCallback(StatisticsResultToController, &g_context, "AcquisitionCtrlManagerInitialize");
  // The two switches are copied to the shadow and their usage is requested right here; without the
  // copies, the first update could see them as changed and request the statistics again.
  ToShadow(kExposureAuto);
  ToShadow(kGainAuto);
  if (ReadField32(kExposureAuto)) statisticsRequestUsage();
  if (ReadField32(kGainAuto)) statisticsRequestUsage();
  return 0;
}

// Applies a register write in two ways: area, highlight and brightness method follow the address
// range written, while the controller values follow differences from the shadow set. The shadows
// are renewed only at the end, since the steps before compare against the old values.
int AcquisitionCtrlManagerUpdate(int, uint32_t address, uint64_t length, const UpdateContext* context) {
  // Before the sensor manager publishes its scaling data (a readout of 0 x 0) the image format's
  // size stands in, unscaled.
  UpdateContext scaling = context ? *context : UpdateContext{0, 0, 1, 1, 1};
  if (scaling.width <= 0 || scaling.height <= 0)
    scaling = {Signed(kWidth), Signed(kHeight), 1, 1, scaling.binningProduct};
  // 1. The area that was written, later sources overriding earlier ones.
  const uint32_t* taken = nullptr;
  if (WriteOverlaps(address, length, kImageFormatFirst, kImageFormatEnd - kImageFormatFirst) ||
      WriteOverlaps(address, length, kScalingFirst, kScalingEnd - kScalingFirst))
    taken = kExposureArea;
  if (OverlapsGroup(address, length, kBalanceArea)) taken = kBalanceArea;
  if (OverlapsGroup(address, length, kGainArea)) taken = kGainArea;
  if (OverlapsGroup(address, length, kExposureArea)) taken = kExposureArea;
  if (WriteOverlaps(address, length, kDualAdc, 4)) taken = kExposureArea;
  // There is one statistics unit, so the winning area is written to all three groups and they read
  // back alike. If a write covers several groups, exposure wins over gain, and gain over white
  // balance.
  if (taken) {
    uint32_t v[5];
    for (int i = 0; i < 5; ++i) v[i] = ReadField32(taken[i]);
    g_area = AutoFeatureStatisticsArea(v[0], v[1], v[2], v[3], v[4], scaling.width, scaling.height,
                                       scaling.horizontalFactor, scaling.verticalFactor);
    ConfigureStatistics(scaling.width, scaling.height, g_area);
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
  // Must precede the change test below, because the gain's grey value isn't in
  // kControllerRegisters and acts only through the exposure's. Writing 60 to it sets the exposure
  // value to 60, which then counts as changed and becomes the target.
  if (Changed(kGainGrey)) WriteField32(kExposureGrey, ReadField32(kGainGrey));
  if (WriteOverlaps(address, length, kBrightnessCalculation, 4))
    setStatisticBrightnessMethod(static_cast<int>(ReadField32(kBrightnessCalculation)));
  // 6. Statistics usage follows the two autos.
  if (Changed(kExposureAuto) || Changed(kGainAuto)) {
    if (g_pAutoModeUpdateCriticalSection) osCriticalSectionEnter(g_pAutoModeUpdateCriticalSection);
    FollowUsage(kExposureAuto);
    FollowUsage(kGainAuto);
    if (g_pAutoModeUpdateCriticalSection) osCriticalSectionLeave(g_pAutoModeUpdateCriticalSection);
  }

  // Used as a divisor for the target, so a product of 0 or less becomes 1.
  const int pixelScale = scaling.binningProduct > 0 ? scaling.binningProduct : 1;
  // Tolerance and pixel scale have no shadow word and are compared with their remembered values.
  bool changed = ReadField32(kTolerance) != g_appliedTolerance || pixelScale != g_appliedPixelScale;
  for (uint32_t r : kControllerRegisters) changed = changed || Changed(r);
  if (!changed) return 0;
  const uint32_t exposureAuto = ReadField32(kExposureAuto), gainAuto = ReadField32(kGainAuto);
  const uint32_t prioritization = ReadField32(kPrioritization);
  const bool prioritizationChanged = Changed(kPrioritization);
  const int exposureLower = Signed(kExposureLower), gainLower = Signed(kGainLower);
  if (g_context.lock) osCriticalSectionEnter(g_context.lock);
  // Auto exposure restarts from the current ExposureTime, or from the lower limit if gain comes
  // first and auto gain is on, since the exposure is then meant to stay short. Clearing the
  // previous error keeps the old one out of the first step.
  if ((Changed(kExposureAuto) || prioritizationChanged) && exposureAuto == 1) {
    g_exposureState.exposure =
        (prioritization == 1 && gainAuto) ? exposureLower : static_cast<double>(Signed(kExposureTime));
    g_exposureState.previousError = 0;
  }
  if (Changed(kGainAuto) || prioritizationChanged) {
    // With gain first, the loop continues from the current Gain; with exposure first, it starts at
    // the lower gain limit.
    if (gainAuto == 1) PIDControllerSetFeedforward(&g_context.gainPid, prioritization == 1 ? Signed(kGain) : gainLower);
    PIDControllerResetIntegrator(&g_context.gainPid);
  }
  if (prioritizationChanged) g_context.handOver = 0;
  g_context.prioritization = prioritization != 0 ? 1 : 0;
  g_context.exposureAutoOn = static_cast<int>(exposureAuto);
  g_context.gainAutoOn = static_cast<int>(gainAuto);
  g_context.pixelScaleFactor = pixelScale;
  // Integer division: a grey value of 50 with a binning product of 4 gives a target of 12.
  g_context.target = Signed(kExposureGrey) / pixelScale;
  g_context.exposureLowerLimit = exposureLower;
  g_context.exposureUpperLimit = Signed(kExposureUpper);
  g_context.gainLowerLimit = gainLower;
  g_context.gainUpperLimit = Signed(kGainUpper);
  g_context.tolerance = Signed(kTolerance);
  // The default sensitivity of 50 gives 120, the same gain used when the feature isn't
  // implemented.
  g_context.gainLoopGain = Implemented(featurecaps::kGainAutoSensitivity) ? Signed(kGainSensitivity) * 2 + 20 : 120;
  g_context.exposureSensitivity = Signed(kExposureAutoSensitivity);
  if (g_context.lock) osCriticalSectionLeave(g_context.lock);
  // From here on the registers count as applied; moving this up would hide the changes from the
  // tests above.
  for (uint32_t r : kControllerRegisters) ToShadow(r);
  // Carries a change of the exposure's grey value over to the gain's. Its shadow is renewed as
  // well, or the next call would take this copy for a new write by the host.
  WriteField32(kGainGrey, ReadField32(kExposureGrey));
  ToShadow(kGainGrey);
  g_appliedTolerance = ReadField32(kTolerance);
  g_appliedPixelScale = pixelScale;
  return 0;
}
