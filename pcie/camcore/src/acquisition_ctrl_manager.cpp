// The auto exposure and gain controller and the auto features' statistics area.
#include "camcore/acquisition_ctrl_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "camcore/osutils.h"
#include "camcore/register_map.h"

namespace {
constexpr uint32_t kAcquisitionMode = 0x1020000;
constexpr uint32_t kExposureAutoSensitivity = 0x102004C;
constexpr uint32_t kFrameRateScale = 0x100009C;
constexpr uint32_t kResultingFrameRate = 0x1000478;
constexpr uint32_t kSingleFrame = 3;
constexpr int kCoarseThreshold = 10;
constexpr int kHandOverError = 100;

double g_exposureLoopFactor = 1.0;

uint32_t Register(uint32_t address) {
  uint32_t value = 0;
  if (const uint8_t* field = DM_GetSegmentAddress(address)) std::memcpy(&value, field, sizeof(value));
  return value;
}

double Clamp(double value, double lower, double upper) {
  if (value > upper) return upper;
  return value < lower ? lower : value;
}
}  // namespace

__attribute__((weak)) void SENSOR_SetAutoExpose(int) {}
__attribute__((weak)) void SENSOR_SetAutoGain(int, int, int) {}
__attribute__((weak)) int IsSensorAcquisitionActive() { return 0; }

void AcquisitionCtrlSetExposureLoopFactor(double factor) {
  if (factor > 0) g_exposureLoopFactor = factor;
}

void AcquisitionCtrlStatisticsCallback(AutoControlContext* context, const AutoStatisticsResult* result) {
  if (result == nullptr || context == nullptr || context->exposureState == nullptr) return;
  const uint32_t frameRate = Register(kResultingFrameRate);
  if (frameRate == 0) return;
  const double sampleTime = static_cast<double>(Register(kFrameRateScale)) / frameRate;  // the frame period, s
  if (context->lock) osCriticalSectionEnter(context->lock);
  const bool running = IsSensorAcquisitionActive() || Register(kAcquisitionMode) == kSingleFrame;
  if ((context->exposureAutoOn || context->gainAutoOn) && running && sampleTime > 0) {
    const double k = context->gainLoopGain;
    context->gainPid.sampleTime = sampleTime;
    context->gainPid.kp = k;
    context->gainPid.ki = k / sampleTime;
    context->exposureState->ke = static_cast<int32_t>(Register(kExposureAutoSensitivity)) * 0.003 * g_exposureLoopFactor;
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
