// IMX frame timing: maximum frame rate, frame length, the sensor controller's dynamic registers
// and the global-shutter timing flags of the exposure-active shift.
#include <algorithm>
#include <cstdint>

#include "camcore/dbg_output.h"
#include "camcore/imx_common.h"
#include "camcore/io_prog_gen_user.h"
#include "camcore/sensor_facade.h"
#include "camcore/register_fields.h"
#include "camcore/register_map.h"
#include "camcore/sensor_framework.h"
#include "camcore/sensor_ctrl_registers.h"
#include "imx_common_access.h"
#include "sensor_access.h"

using namespace imxcommon;
using namespace imxregs;
using namespace sensorregs;
using sensorregs::kAcExposureMode;
using sensorregs::kAcExposureTime;
using sensorregs::kAcMultiExposureCount;
using sensorregs::kAcShutterMode;
using sensorregs::kIfcMultiAreaMode;

extern "C" {
// Set by IMXCommonUpdateGlobalShutterTiming and read by ShiftSplit. The first flag picks the side,
// signal at or after the exposure start or ahead of it, and the two flags of that side pick the
// case within it. The flags of the other side keep their last values, so test g_imxShiftAfterStart
// before any of them.
uint8_t g_imxShiftAfterStart = 0, g_imxShiftBeyondEnd = 0, g_imxShiftBeyondExposure = 0, g_imxLeadBeyondEnd = 0,
        g_imxLeadBeyondRest = 0;
// Part of the output delay, in microseconds, that an enabled shift already covers. ShiftSplit
// limits it to the whole delay, and a write for shutter mode 2 resets it first.
uint32_t g_imxShiftClampUs = 0;
// Exposure rows plus extra rows as first converted from time, before the mode-specific offsets are
// taken off.
int32_t g_imxTotalRows = 0;
uint64_t outputDelayUs = 0;
}


namespace {

constexpr int32_t kTypeIMX178 = 65, kTypeIMX226 = 70, kTypeIMX183 = 71;
constexpr uint32_t kDynamicRegisters = 8;

// State of the last update, against which the next one is compared. The -1 values differ from any
// real exposure or bit depth, so the first update does not return early; the flags have no
// initialiser and start at zero through static storage.
struct Previous {
  uint8_t shiftAfterStart, shiftBeyondEnd, shiftBeyondExposure, leadBeyondEnd, leadBeyondRest;
  int32_t exposure = -1, bitDepth = -1, lowLatency = -1, verticalHalving = -1;
} s_prev;

int32_t Type() { return P().sensorInfo.type; }
int32_t ExposureMin() { return Ro(kRoExposureTimeMin); }
bool Triggered() { return P().triggerMode != 0; }
bool LowLatency() { return T(kImxLowLatencyTrigger) != 0; }
bool MultiExposure() { return T(kImxMultiExposureActive) != 0; }

// Puts the values into consecutive 4-byte registers and then makes one controller call for the
// whole set. The loop must finish first, because the call receives just the count and not the
// values.
void WriteDynamic(const uint32_t* values, uint32_t count) {
  for (uint32_t n = 0; n < count; ++n) SetCtrl(kImxCtrlDynRegisters + 4 * n, values[n]);
  SCW_WriteRemainingDynRegistersAndActivateAll(static_cast<sctrl_multi_dev*>(g_pSensorParameter->sensorController),
                                                static_cast<int>(count));
}

// The exposure-active-shift split; all in milli-clocks. Replaces M, gives h, l, u, v.
struct Split {
  // h, l, u and v end up in dynamic registers 4 to 7. ShiftSplit divides them down to whole
  // clocks, and they stay zero when no shift applies.
  int64_t h = 0, l = 0, u = 0, v = 0;
};
// These are milli-clocks: a clock in kHz times microseconds gives thousandths of a clock. K
// doubles as the length of one microsecond, R is one row, S the start delay, F the requested shift
// and L the time from the exposure end to the end of the overhead.
struct ShiftTerms {
  int64_t K, R, S, F, L;
};
ShiftTerms Terms(int64_t exposure) {
  const SensorParameter& p = P();
  ShiftTerms t{};
  t.K = p.pixelClock;
  t.R = static_cast<int64_t>(static_cast<double>(t.K) * p.rowTime) / 1000;
  // A sensor without this slot counts as having no start delay.
  const bool hasDelay = g_pSensorFunction && g_pSensorFunction[kGetExposureStartDelay];
  t.S = (hasDelay ? static_cast<int64_t>(Call(kGetExposureStartDelay)) : 0) * t.R;
  t.F = t.K * Ac(kAcExposureActiveShift);
  // Time from the exposure end to the next row boundary. With K = 74250, a row of 742500 and 25 us
  // of exposure, 1856250 % 742500 = 371250, so another 371250 are left. An exposure of exactly
  // whole rows gives one full row, not zero. Low latency does not wait for a row, and the R test
  // keeps the modulo from dividing by zero.
  const int64_t rest = (!LowLatency() && t.R > 0) ? t.R - (t.K * exposure) % t.R : 0;
  t.L = t.K * T(overheadNs) / 1000 + rest;
  return t;
}

// Divides the exposure and its overhead into the waits around the signal edges. M comes in as the
// exposure in clocks and may go out shorter, because part of the exposure is then waited in
// another register; the caller must therefore store M after this call. w caps the clamp in
// microseconds.
Split ShiftSplit(int64_t exposure, int64_t& M, uint32_t w) {
  Split s;
  const ShiftTerms t = Terms(exposure);
  if (t.K == 0 || t.R == 0) return s;
  int64_t resultTime = 0;
  if (g_imxShiftAfterStart) {
    const int64_t Lc = t.L / 1000, Sc = (t.S + t.F) / 1000;
    resultTime = (Lc + Sc) * 1000 / t.K;
    // The signal starts after the overhead has ended: h is the gap between the two and v the full
    // signal length. For M = 500, Lc = 100 and Sc = 700 the gap is 100 clocks and the signal lasts
    // 600.
    if (g_imxShiftBeyondEnd) {
      s.h = Sc - Lc - M, s.u = Lc, s.v = Lc + M;
    } else if (g_imxShiftBeyondExposure) {
      // The signal starts within the overhead, so h and u together make up Lc. For M = 500, Lc =
      // 100 and Sc = 550 both are 50.
      s.h = Sc - M, s.u = Lc - Sc + M, s.v = Sc;
    } else {
      // The signal starts during the exposure. h takes the first Sc clocks and M keeps the
      // remainder, so their sum is still the exposure.
      M -= Sc, s.h = Sc, s.u = Lc, s.v = Sc;
    }
  } else {
    // N is the lead as a positive number, and half is half a microsecond, the shortest wait used
    // below.
    const int64_t N = -(t.S + t.F), half = t.K / 2;
    int64_t X = N, rows = N / t.R;
    if (g_imxLeadBeyondEnd) {
      const int64_t e = LowLatency() ? exposure - ExposureMin() + 1 : exposure;
      // The signal ends before the exposure starts, so the lead to wait out is what remains after
      // a signal of span length. rows is taken before the part row of span is added to X, so that
      // part goes into the clock wait and not into the row count.
      const int64_t span = t.K * e + t.L;
      X = std::max<int64_t>(N - span, half);
      rows = X / t.R;
      if (!LowLatency()) X += span % t.R;
    }
    int64_t hX = X;
    if (!LowLatency()) {
      // Outside low latency the lead is split so that the exposure still starts on a row. At 74250
      // kHz with a row of 742500, a 14 us lead is 1039500: the remainder is 297000, h becomes 445
      // clocks up to the row boundary, and l becomes 705, one row less half a microsecond.
      const int64_t rem = X % t.R;
      const int64_t a = std::max(rem, half);
      hX = rem != 0 ? std::max(t.R - a, half) : 0;
      s.l = (rows != 0 ? rows * t.R - half : 0) / 1000;
    }
    s.h = hX / 1000;
    const int64_t Lc = t.L / 1000, Xc = X / 1000;
    s.u = Lc;
    if (g_imxLeadBeyondEnd) {
      s.v = Lc + M;
    } else {
      s.v = Lc - Xc;
      // The lead is longer than the overhead, so the signal ends during the exposure. v takes the
      // exposure part before that edge and M the part after it, and their sum is the old M. v has
      // to be computed before M is overwritten.
      if (g_imxLeadBeyondRest) {
        s.v += M;
        M = Xc - Lc;
      } else {
        s.u = Xc;
      }
    }
    resultTime = Lc * 1000 / t.K;
  }
  // The limit of w keeps the clamp from exceeding the output delay it is later subtracted from.
  g_imxShiftClampUs = static_cast<uint32_t>(std::min<int64_t>(w, std::max<int64_t>(resultTime, 0)));
  return s;
}

}  // namespace

// Returns the highest rate in hundredths of a hertz, 1e8 divided by a period in microseconds:
// 20000 us gives 5000, or 50.00 Hz. It also stores the row, blanking and readout times that
// IMXCommonSCDMSetDynamicRegisters needs, so it has to run before that one. Unusable inputs return
// 0 and leave those fields untouched.
int32_t IMXCommonCalculateMaxFPS(intptr_t, intptr_t, intptr_t, intptr_t) {
  SensorParameter& p = P();
  const int32_t H = Call(kGetHMaxSetting);
  if (p.temporaryFrameRate <= 0 || H <= 0 || p.pixelClock <= 0) {
    dbgError("%s: frame rate %d, line length %d, clock %d kHz: no frame timing\n", "IMXCommonCalculateMaxFPS",
             p.temporaryFrameRate, H, p.pixelClock);
    return 0;
  }
  const float P_us = 1e8f / static_cast<float>(p.temporaryFrameRate);
  const int32_t b = Call(kGetBlackOrBlankRows, 2);
  // Nanoseconds per row: a line of 1000 clocks at 100000 kHz takes 10000 ns.
  p.rowTime = static_cast<float>(static_cast<uint32_t>(H) * 1000000u) / static_cast<float>(p.pixelClock);  // wraps in 32 bits
  outputDelayUs = static_cast<uint64_t>(static_cast<float>(Call(kGetOutputDelayRows, 0)) * p.rowTime / 1000);
  p.timingRowsTime = static_cast<float>(b) * p.rowTime;
  p.readoutTime = static_cast<float>(SENSOR_GetCurrentHeightAtSensor()) * p.rowTime;  // the rows the sensor reads
  const float t = p.rowTime / 1000;
  float o = (p.readoutTime + p.timingRowsTime) / 1000;
  const float r = p.readoutTime / 1000;
  const float E = static_cast<float>(p.exposureTime);
  float result = 0;
  if (Ac(kAcShutterMode) == 1) {
    if (Type() == kTypeIMX178) {
      // In this mode the exposure cannot overlap the readout, so the times add up. An exposure
      // below rsMinRows rows counts as that many.
      result = 1e8f / (std::max(E, static_cast<float>(T(rsMinRows)) * t) + o + static_cast<float>(T(rsTailRows)) * t);
    } else if (Type() == kTypeIMX183) {
      const float d = static_cast<float>(T(rsMinRows) + Call(kGetBlackOrBlankRows, 5) - T(rsHeadRows) - 1) * t;
      result = 1e8f / (std::max(E, d) + r + static_cast<float>(T(rsHeadRows)) * t);
    } else {
      dbgError("%s[%d]\tMAXFPS(!!!SensorInfo.type=%d=unknown!!!)=0\r\n", __func__, __LINE__, Type());
      return 0;
    }
  } else {
    // u is the time the exposure needs and o the time the readout needs; the longer one sets the
    // period. With 8000 us of readout and blanking and 5000 us of exposure, overlapping gives
    // 12500 (125.00 Hz). Without overlap the times add up to 13000 us and give 7692.
    float u = static_cast<float>(b) * t + E;
    if (MultiExposure()) {
      u = static_cast<float>(Ac(kAcMultiExposureCount)) * (static_cast<float>(T(overheadRows)) * t + E);
      o += u;
    }
    if (LowLatency() || !Has(kImxFlagOverlappingExposure)) o += E;
    const float period = u >= o ? u : o;
    const float divisor = Has(kImxFlagExactFrameRate) ? 2 * t + period : period;
    if (divisor <= 0) return 0;
    result = 1e8f / divisor;
  }
  // With multiple exposures o already contains them, so the exposure is not added again.
  p.frameDuration = std::max(P_us, o) + (MultiExposure() ? 0.0f : E);
  return static_cast<int32_t>(result);
}

// Counts the rows for the active area mode. Areas include both end rows, so 100 to 199 and 400 to
// 449 add 150 rows to the blank rows. Disabled areas are skipped, at most eight are looked at, and
// with fewer than two the window height is used alone. An unknown mode gives 0xFFFFFFFF.
uint32_t IMXCommonCalculateVMax(uint32_t baseRows) {
  const SensorParameter& p = P();
  switch (Ifc(kIfcMultiAreaMode)) {
    case 0:
      return baseRows;
    case 1:
    case 2: {
      if (p.multiAreaCount < 2) return static_cast<uint32_t>(p.windowHeight);
      uint32_t rows = static_cast<uint32_t>(Call(kGetBlackOrBlankRows, 3));
      for (int i = 0; i < std::min(8, p.multiAreaCount); ++i)
        if (p.rowAreas[i].enable) rows += static_cast<uint32_t>(p.rowAreas[i].last - p.rowAreas[i].first + 1);
      return rows;
    }
    default:
      return 0xFFFFFFFFu;
  }
}

// Converts exposure and remaining frame time into the controller's wait counts. Modes 0, 1 and 4
// write two row counts, mode 2 writes clock counts, and other modes write nothing and return 0.
// The row time must already be set, as it is used as a divisor.
int32_t IMXCommonSCDMSetDynamicRegisters(intptr_t, intptr_t, intptr_t, intptr_t) {
  SensorParameter& p = P();
  const int64_t H = Call(kGetHMaxSetting);
  const int64_t K = p.pixelClock;
  if (p.temporaryFrameRate <= 0 || H <= 0 || K <= 0 || p.rowTime <= 0) {
    dbgError("%s: frame rate %d, line length %lld, clock %lld kHz: dynamic registers not written\n", __func__,
             p.temporaryFrameRate, static_cast<long long>(H), static_cast<long long>(K));
    return -1;
  }
  const int64_t E = p.exposureTime;
  const int32_t shutter = Ac(kAcShutterMode);
  const bool triggerWidth = p.exposureMode == kExposureModeTriggerWidth && Triggered();
  const int64_t tFrameRate = 100000000 / p.temporaryFrameRate;
  int64_t h = static_cast<int64_t>(p.readoutTime + p.timingRowsTime) / 1000;
  int64_t tExtra = 0;
  if (triggerWidth) {
    tExtra = 0;
  } else if (shutter == 1) {
    tExtra = tFrameRate - static_cast<int64_t>(static_cast<float>(T(rsHeadRows)) * p.rowTime / 1000) - E;
  } else {
    // The extra time fills the frame up to the readout, and in free run or with several frames per
    // trigger up to the requested period as well. With a 20000 us period, 8000 us of readout and
    // 5000 us of exposure it is 3000 + 12000 = 15000 us; a single triggered frame gets 3000.
    if (E > h) h = E;
    const int64_t slack = tFrameRate >= h ? tFrameRate - h : 0;
    tExtra = h - E;
    if (!Triggered() || p.numberOfFrames > 1) tExtra += slack;
  }
  Call(kUpdateTriggerFallProhibitedPeriod);
  // Lower limit for the extra time: the overhead rows plus one, in microseconds. A trigger-width
  // exposure enters with zero extra time and so ends up with this value.
  const int64_t prohibited = static_cast<int64_t>(static_cast<float>(T(overheadRows) + 1) * p.rowTime) / 1000;
  if (static_cast<uint64_t>(tExtra) < static_cast<uint64_t>(prohibited)) tExtra = prohibited;

  uint32_t regs[kDynamicRegisters] = {};
  if (shutter == 0 || shutter == 1 || shutter == 4) {
    int64_t rowsExposure = static_cast<int64_t>(static_cast<float>(E * 1000) / p.rowTime);
    int64_t rowsExtra = static_cast<int64_t>(static_cast<float>(tExtra * 1000) / p.rowTime);
    int64_t negative = 0;
    g_imxTotalRows = static_cast<int32_t>(rowsExposure + rowsExtra);
    if (shutter == 4) {
      const int64_t height = Type() == kTypeIMX178 ? p.windowHeight
                             : (Type() == kTypeIMX226 || Type() == kTypeIMX183) ? p.sensorHeight : 0;
      // Mode 4 moves the sensor height from the exposure count to the extra count, which leaves
      // their sum unchanged.
      rowsExtra += height;
      rowsExposure -= height;
    }
    if (shutter == 1) {
      const int64_t reset = T(rsMinRows);
      if (Type() == kTypeIMX178) {
        if (rowsExposure < reset) {
          // negative collects the rows the exposure count was raised by, and they are taken from
          // the extra count so that the frame keeps its length. With reset = 10, an exposure of 6
          // rows is stored as 10 and 5 rows come off the extra count; an exposure of 20 is stored
          // as 19 and 1 comes off.
          negative = reset - rowsExposure + 1;
          rowsExposure = reset;
        } else {
          negative = 1;
          if (rowsExposure > reset) --rowsExposure;
        }
      } else if (Type() == kTypeIMX183) {
        const int64_t D = reset - T(rsHeadRows) - 1;
        rowsExposure -= Call(kGetBlackOrBlankRows, 5);
        // With D = 10 and 6 rows left after the blank rows, 4 rows come off the extra count and 9
        // are stored.
        negative = rowsExposure < D ? D - rowsExposure : 0;
        rowsExposure = std::max(rowsExposure, D) - 1;
      }
    } else {
      // The sensor adds k rows of its own here, so they are deducted: with k = 4, 10 rows become 6
      // and are stored as 5. With 3 rows nothing is left, and the missing row goes to negative.
      const int64_t k = Call(kGetBlackOrBlankRows, 6);
      if (rowsExposure > k) {
        rowsExposure -= k;
      } else {
        negative = k - rowsExposure;
        rowsExposure = 0;
      }
      if (rowsExposure > 0) --rowsExposure;
      if (Triggered() && (Type() == kTypeIMX178 || Type() == kTypeIMX226 || Type() == kTypeIMX183))
        rowsExposure = std::max<int64_t>(rowsExposure, 5);
    }
    regs[0] = static_cast<uint32_t>(rowsExposure);
    regs[1] = static_cast<uint32_t>(rowsExtra - negative);
    if (g_dbgMask & 0x1) {
      const char* line = "====================================================";
      dbgOutput("%s[%d]\t%s\n", __func__, __LINE__, line);
      dbgOutput("%s[%d]\trowsExposure=%d from Expose=%ld\n", __func__, __LINE__, static_cast<int>(rowsExposure),
                static_cast<long>(E));
      dbgOutput("%s[%d]\trowsExtra=%d rowsExposureNegative=%d\n", __func__, __LINE__, static_cast<int>(rowsExtra),
                static_cast<int>(negative));
      dbgOutput("%s[%d]\t----------------------------------------------------\n", __func__, __LINE__);
      dbgOutput("%s[%d]\tFrameOverheadTime_ns=%lld ReadOutTime_ns=%lld\n", __func__, __LINE__,
                static_cast<long long>(p.timingRowsTime), static_cast<long long>(p.readoutTime));
      dbgOutput("%s[%d]\ttFrameRate=%ld tExtra=%ld rowTime_ns=%ld\n", __func__, __LINE__, static_cast<long>(tFrameRate),
                static_cast<long>(tExtra), static_cast<long>(p.rowTime));
      dbgOutput("%s[%d]\tframeRateIn100Hz=%d\n", __func__, __LINE__, p.temporaryFrameRate);
      dbgOutput("%s[%d]\t%s\n", __func__, __LINE__, line);
    }
    WriteDynamic(regs, 2);
    return 0;
  }
  if (shutter != 2) return 0;  // global shutter without reset, PIV: nothing to write
  // Only an enabled shift covers part of the shutter delay; a clamp left from it would drop the
  // program's readout wait once the shift is off.
  g_imxShiftClampUs = 0;

  const int64_t w = static_cast<int64_t>(static_cast<float>(Call(kGetOutputDelayRows, 0)) * p.rowTime) / 1000;
  // In low latency the exposures are shifted by this, so the shortest permitted exposure becomes
  // one microsecond.
  const int64_t Q = 1 - ExposureMin();
  // Clocks to wait after the readout delay, zero if the delay already uses up the extra time. It
  // is stored as whole lines and leftover clocks: 25500 clocks at a line of 1000 give 25 and 500.
  int64_t Dwait = (tExtra - 2 > w ? tExtra - 2 - w : 0) * K / 1000;
  // The threshold is the deduction plus the minimum, so the result does not fall below 1024: 20000
  // becomes 10000, and 11000 becomes 1024.
  if (p.sequencerMode == 1) Dwait = Dwait > 11024 ? Dwait - 10000 : 1024;
  const int64_t G = Dwait / H, R = Dwait % H;
  if (p.exposureMode == kExposureModeMultiZone) {
    int64_t z0 = Ac(kAcExposureTimeZone0), z1 = Ac(kAcExposureTimeZone1);
    if (LowLatency()) z0 += Q, z1 += Q;
    // The time common to both zones is counted once: the longer zone stores the difference and the
    // shorter one its full time. With 300 us and 100 us, register 1 covers 200 us, register 5
    // covers 100 us and register 6 is 0. Register 6 tells the program which order to run.
    regs[1] = static_cast<uint32_t>(K * (z0 > z1 ? z0 - z1 : z0) / 1000);
    regs[2] = static_cast<uint32_t>(G);
    regs[3] = static_cast<uint32_t>(R);
    regs[5] = static_cast<uint32_t>(K * (z0 <= z1 ? z1 - z0 : z1) / 1000);
    regs[6] = z0 <= z1 ? 1 : 0;
    WriteDynamic(regs, 7);
    return 0;
  }
  int64_t M = K * (E + (LowLatency() ? Q : 0)) / 1000;
  int64_t N = K / 1000, O = 0;
  if (MultiExposure()) {
    // Each of the multiple exposures lasts at least one microsecond, and O is the pause between
    // them in clocks.
    N = std::max(N, M);
    O = (static_cast<int64_t>(static_cast<float>(T(overheadRows)) * p.rowTime + static_cast<float>(T(overheadNs))) / 1000 * K) / 1000;
  }
  Split s;
  // This must precede the register assignments, as it may shorten M and fills s.
  if (p.sequencerMode != 1 && !triggerWidth && Ac(kAcExposureActiveShiftEnable) == 1) s = ShiftSplit(E, M, static_cast<uint32_t>(w));
  regs[1] = static_cast<uint32_t>(MultiExposure() ? N : M);
  regs[2] = static_cast<uint32_t>(G);
  regs[3] = static_cast<uint32_t>(R);
  regs[4] = static_cast<uint32_t>(MultiExposure() ? O : s.h);
  regs[5] = static_cast<uint32_t>(MultiExposure() ? Ac(kAcMultiExposureCount) - 1 : s.l);
  regs[6] = static_cast<uint32_t>(s.u);
  regs[7] = static_cast<uint32_t>(s.v);
  WriteDynamic(regs, 8);
  return 0;
}

// Decides how much work a changed exposure signal needs. If the flags pick another program shape,
// the whole timing is reloaded; if just the shift moved within the same shape, new register values
// are enough. When nothing relevant changed it returns at once.
int32_t IMXCommonUpdateGlobalShutterTiming() {
  SensorParameter& p = P();
  const int32_t exposure = p.exposureTime;
  const int32_t halving = (p.scaleV1 == 2 || p.scaleV3 == 2) ? 1 : 0;
  const int32_t lowLatency = LowLatency() ? 1 : 0;
  const int32_t shift = Ac(kAcExposureActiveShift), shiftEnable = Ac(kAcExposureActiveShiftEnable);
  int32_t& appliedShift = ActAc(kAcExposureActiveShift);
  int32_t& appliedEnable = ActAc(kAcExposureActiveShiftEnable);
  if (exposure == s_prev.exposure && halving == s_prev.verticalHalving && p.bitDepth == s_prev.bitDepth &&
      lowLatency == s_prev.lowLatency && shift == appliedShift && shiftEnable == appliedEnable)
    return 0;
  const ShiftTerms t = Terms(exposure);
  const int64_t SF = t.S + t.F;
  g_imxShiftAfterStart = t.S >= -t.F ? 1 : 0;
  const bool enabled = shiftEnable == 1;
  if (enabled) {
    // Only the flags of the side in use are refreshed, and only with the shift enabled. They must
    // be final before the registers are computed, because ShiftSplit picks its case from them.
    if (SF >= 0) {
      g_imxShiftBeyondEnd = SF >= t.K * exposure + t.L;
      g_imxShiftBeyondExposure = SF >= t.K * exposure;
    } else {
      g_imxLeadBeyondEnd = -SF >= t.K * exposure + t.L;
      g_imxLeadBeyondRest = -SF >= t.L;
    }
  }
  bool reload = lowLatency != s_prev.lowLatency || shiftEnable != appliedEnable;
  if (enabled && g_imxShiftAfterStart != s_prev.shiftAfterStart) reload = true;
  // A product of zero or below means the shift changed sign or one of the two values is zero: 50
  // to -20 reloads, 0 to 30 reloads, 50 to 80 does not.
  if (enabled && static_cast<int64_t>(shift) * appliedShift <= 0) reload = true;
  if (enabled) {
    if (g_imxShiftAfterStart) {
      if (g_imxShiftBeyondEnd != s_prev.shiftBeyondEnd || g_imxShiftBeyondExposure != s_prev.shiftBeyondExposure)
        reload = true;
      s_prev.shiftBeyondEnd = g_imxShiftBeyondEnd, s_prev.shiftBeyondExposure = g_imxShiftBeyondExposure;
    } else {
      if (g_imxLeadBeyondEnd != s_prev.leadBeyondEnd || g_imxLeadBeyondRest != s_prev.leadBeyondRest) reload = true;
      s_prev.leadBeyondEnd = g_imxLeadBeyondEnd, s_prev.leadBeyondRest = g_imxLeadBeyondRest;
    }
  }
  s_prev.shiftAfterStart = g_imxShiftAfterStart;
  if (reload) {
    Call(kCtrlSetDynRegisters);
    if (Has(kImxFlagShiftControlBit8)) {
      const uint32_t control = Ctrl(kCtrlControlWord);
      // Bit 8 is cleared while the shift is enabled and set while it is off; the other control
      // bits are preserved.
      SetCtrl(kCtrlControlWord, enabled ? control & ~0x100u : control | 0x100u);
    }
    sensorSendSuspend();
    IMXCommonSCDMUpdateTiming();
    sensorSendResume();
    appliedShift = shift;
  } else if (enabled && shift != appliedShift) {
    Call(kCtrlSetDynRegisters);
    appliedShift = shift;
  }
  s_prev.exposure = exposure, s_prev.bitDepth = p.bitDepth, s_prev.lowLatency = lowLatency;
  s_prev.verticalHalving = halving;
  appliedEnable = shiftEnable;
  ipguConfExpActSig(!enabled);
  return 0;
}

// The previous flags start from the current ones at every driver initialisation.
void IMXCommonTakeOverTimingFlags() {
  // Without this copy, flags carried over from before would look like a change and cause a reload
  // at the first update.
  s_prev.shiftAfterStart = g_imxShiftAfterStart, s_prev.shiftBeyondEnd = g_imxShiftBeyondEnd;
  s_prev.shiftBeyondExposure = g_imxShiftBeyondExposure, s_prev.leadBeyondEnd = g_imxLeadBeyondEnd;
  s_prev.leadBeyondRest = g_imxLeadBeyondRest;
}
