// The IEEE 1588 timer driver.
#include "camcore/ieee1588_timer.h"

#include <cmath>

#include "camcore/fpgauio.h"

namespace {

// Drives a hardware timer with a 64-bit time and a sub-count. Initialisation puts a device into a
// list, from which it can be opened by name, and derives the divider values from its clock ratio.
// The register functions do nothing for a null or absent device. The device structure keeps the
// last reading and the permanent preload, which setting the time relies on.
constexpr uint32_t kControl = 0x00, kModulo = 0x04, kPreloadHigh = 0x0C, kPreloadLow = 0x10;
constexpr uint32_t kAddHigh = 0x14, kAddLow = 0x18, kAddSub = 0x1C, kTimeLow = 0x20, kSubCount = 0x28;
constexpr uint32_t kReset = 0x80000000u, kPreloadOnReset = 0x40000000u;
constexpr uint32_t kFirstDenominator = 10000, kLastDenominator = 11999;

// Both links point at the head itself, which is the empty state of this circular list.
FpgaDevice g_list = {&g_list, &g_list, nullptr, 0};

bool Usable(const IeeeTimerDevice* d) { return d != nullptr && d->head.base != FPGA_DEVICE_ABSENT; }

void WritePreload(IeeeTimerDevice* d, uint64_t value) {
  IoWrite32(d->head.base, kPreloadHigh, static_cast<uint32_t>(value >> 32));
  IoWrite32(d->head.base, kPreloadLow, static_cast<uint32_t>(value));
}

}  // namespace

IeeeTimerDevice g_ieee1588Timer0 = {{nullptr, nullptr, "/dev/ieee1588_timer_0", 0x70000}, 1, 90, 0, 0, 0, 0, 0,
                                    0.0, false};

int IeeeTim_Init(IeeeTimerDevice* d) {
  if (d == nullptr || alt_dev_llist_insert(&d->head, &g_list) != 0) return -1;
  d->preload = 0;
  double ratio = d->clockParameter;
  d->timestampInNs = false;
  // The range keeps the divisor 1000 / unitParameter at 1 or more. A clock parameter of 90 with a
  // unit of 8 gives 90 / 125 = 0.72 clocks per unit.
  if (d->unitParameter != 1 && d->unitParameter != 0 && d->unitParameter <= 1000) {
    ratio = ratio / static_cast<double>(1000 / d->unitParameter);
    d->timestampInNs = true;
  }
  d->clocksPerUnit = ratio;
  return IeeeTim_SetBestModuloValues(d, ratio);
}

IeeeTimerDevice* IeeeTim_Open(const char* name) {
  // The cast relies on head being the first member and on the list holding only timer devices.
  return reinterpret_cast<IeeeTimerDevice*>(alt_find_dev(name, &g_list));
}

bool IeeeTim_IsTimestampInNs(const IeeeTimerDevice* d) { return d != nullptr && d->timestampInNs; }

uint32_t IeeeTim_ReadTimer(IeeeTimerDevice* d, int resetAfter) {
  if (!Usable(d)) return 0;
  const uint32_t control = IoRead32(d->head.base, kControl);
  uint32_t words[3] = {};
  // One burst fetches the low time word, the high word and the sub-count from consecutive
  // registers; the function returns the sub-count and leaves the time in lastTime.
  IoBurstRead32(d->head.base, kTimeLow, words, 3);
  IoWrite32(d->head.base, kControl, resetAfter ? control | kReset : control);
  d->lastTime = static_cast<uint64_t>(words[1]) << 32 | words[0];
  d->lastSubCount = words[2];
  return d->lastSubCount;
}

void IeeeTim_Reset(IeeeTimerDevice* d) {
  if (!Usable(d)) return;
  d->lastTime = d->preload;
  d->lastSubCount = 0;
  IoWrite32(d->head.base, kControl, IoRead32(d->head.base, kControl) | kReset);
}

// Loads lastTime and lastSubCount into the timer, so the caller fills them first. The time goes
// through the preload registers and takes effect with a reset that has preloading switched on.
void IeeeTim_Set_Time(IeeeTimerDevice* d) {
  if (!Usable(d)) return;
  const uint32_t control = IoRead32(d->head.base, kControl);
  WritePreload(d, d->lastTime);
  IoWrite32(d->head.base, kSubCount, d->lastSubCount);
  IoWrite32(d->head.base, kControl, control | kReset | kPreloadOnReset);
  // Restores the previous mode, so preloading stays on only if it was on before.
  IoWrite32(d->head.base, kControl, control);
  // Puts the permanent preload back; otherwise a later reset with preloading would load this
  // one-time value again.
  WritePreload(d, d->preload);
}

void IeeeTim_SetPreloadOnResetMode(IeeeTimerDevice* d, int on) {
  if (!Usable(d)) return;
  const uint32_t control = IoRead32(d->head.base, kControl);
  IoWrite32(d->head.base, kControl, on ? control | kPreloadOnReset : control & ~kPreloadOnReset);
}

void IeeeTim_SetPreloadOnResetValue(IeeeTimerDevice* d, uint64_t value) {
  if (!Usable(d)) return;
  // Kept in memory too, because IeeeTim_Set_Time overwrites the registers and restores them from
  // here.
  d->preload = value;
  WritePreload(d, value);
}

void IeeeTim_Add(IeeeTimerDevice* d, uint64_t offset, uint32_t subCount) {
  if (!Usable(d)) return;
  if (offset != 0) {
    IoWrite32(d->head.base, kAddHigh, static_cast<uint32_t>(offset >> 32));
    IoWrite32(d->head.base, kAddLow, static_cast<uint32_t>(offset));
    IoWrite32(d->head.base, kAddSub, subCount);
    return;
  }
  // A zero offset is written as all ones with the sub-count complemented, so 5 goes out as
  // 0xFFFFFFFA. The sub-count is written first here and last in the other case.
  IoWrite32(d->head.base, kAddSub, ~subCount);
  IoWrite32(d->head.base, kAddHigh, 0xFFFFFFFFu);
  IoWrite32(d->head.base, kAddLow, 0xFFFFFFFFu);
}

// Searches the 2000 denominators for the fraction closest to the ratio. For 0.72 the first one
// already fits exactly with 7200 / 10000, which stores a modulo of 10000 and an increment of 7199.
int IeeeTim_SetBestModuloValues(IeeeTimerDevice* d, double ratio) {
  if (d == nullptr) return -1;
  // Below one clock per unit the numerator is below the denominator; a ratio too small for any
  // numerator finds none.
  if (!(ratio > 0.0) || !std::isfinite(ratio) || ratio * kLastDenominator >= 4294967295.0)
    return IEEETIM_NO_DIVIDER;
  double best = 1e6;
  uint32_t numerator = 0, denominator = 0;
  for (uint32_t i = kFirstDenominator; i <= kLastDenominator; ++i) {
    // The best numerator is one of the two integers around ratio * i, so both are tried. Strict
    // comparisons keep the smallest denominator on a tie.
    const double h = std::trunc(ratio * i);
    const double e1 = std::fabs(h / i - ratio), e2 = std::fabs((h + 1) / i - ratio);
    if (e1 < best) {
      numerator = static_cast<uint32_t>(h), denominator = i;
      best = e1;
    }
    if (e2 < best) {
      numerator = static_cast<uint32_t>(h) + 1, denominator = i;
      best = e2;
    }
  }
  // A numerator of 0 would make the increment below wrap to 0xFFFFFFFF.
  if (denominator == 0 || numerator == 0) return IEEETIM_NO_DIVIDER;
  d->modulo = denominator;
  d->increment = numerator - 1;
  if (Usable(d)) IeeeTim_SubCounter_Calibrate(d);
  return 0;
}

void IeeeTim_SubCounter_Calibrate(IeeeTimerDevice* d) {
  if (!Usable(d)) return;
  // The order matches the registers: the modulo comes first and the increment follows in the next
  // word.
  const uint32_t words[2] = {d->modulo, d->increment};
  IoBurstWrite32(d->head.base, kModulo, words, 2);
}
