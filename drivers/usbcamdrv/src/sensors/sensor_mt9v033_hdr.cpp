// CSensorMT9V033: knee-point HDR, the chip's own exposure and gain control, and the snapshot pre-shot.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "sensor_interface.h"
#include "sensor_mt9v033.h"

namespace {
// Speeds 0 and 2 trade places and every other value, negative ones included, becomes 1.
int speedCode(int speed) { return speed == 0 ? 2 : speed == 2 ? 0 : 1; }
}  // namespace

// Fills both lookup tables while it offers the same values as camera property entries. The tables
// are shared by the two knee points, so the second pass writes identical numbers. Both code
// lookups read these tables, so this has to run before them.
void CSensorMT9V033::fill_knee_tables() {
  for (int i = 0; i < 2; ++i) {
    const std::string list = "HDRControl/HDRKneePoints/HDRKneePoint-" + std::to_string(i);
    for (int j = 0; j < 64; ++j) {
      // Ascending list: 200 to 1200 in steps of 200, then 1761 (j = 6) up to 3100 (j = 63). The
      // default 3030 is entry 60 and 2630 is entry 43.
      m_kneeVoltage[j] = j < 6 ? 200 * (j + 1) : static_cast<int>(23.5 * j + 1620);
      m_if->setCameraPropIEnum(list, "HDRControlVoltage_mV", std::to_string(m_kneeVoltage[j]), m_kneeVoltage[j]);
    }
    m_if->setPropIVal(list, "HDRControlVoltage_mV", i == 0 ? 3030 : 2630);
    for (int k = 0; k < 16; ++k) {
      // Halves at each step and drops the fraction: 1000000, 500000, ... 15625 (k = 6), 7812, 3906
      // (k = 8), ... 30 (k = 15).
      m_kneeExposure[k] = static_cast<int>(1000000 * std::pow(0.5, k));
      m_if->setCameraPropIEnum(list, "HDRExposure_ppm", std::to_string(m_kneeExposure[k]), m_kneeExposure[k]);
    }
    m_if->setPropIVal(list, "HDRExposure_ppm", i == 0 ? 15625 : 3906);
  }
}

// The table descends, so the first entry not above ppm wins and a value in between goes to the
// shorter exposure: 20000 gives code 6, 15625 ppm. Anything below 30 ends at 15.
int CSensorMT9V033::exposure_to_knee_code(int ppm) const {
  for (int k = 0; k < 16; ++k)
    if (ppm >= m_kneeExposure[k]) return k;
  return 15;
}

// Rounds up to the next table voltage: 1300 gives code 6, 1761 mV. A request above 3100 finds no
// entry and gets code 0.
int CSensorMT9V033::voltage_to_knee_code(int mV) const {
  for (int j = 0; j < 64; ++j)
    if (m_kneeVoltage[j] >= mV) return j;
  return 0;
}

void CSensorMT9V033::update_hdr() {
  auto set = [this](int reg, int value) { set_i2c_reg_cached(reg, value, 0, 0xFFFF); };
  const int enable = m_hdr.enable ? 1 : 0;
  if (enable) {
    // Each pair is first knee, second knee. Mode 3 has codes 6 and 8, so register 0x0A becomes ((8
    // | 0x10) << 4) | 6 = 0x186. The value 0x164 written when HDR is off equals that of mode 1.
    static const int kPresets[6][2] = {{125000, 31250}, {62500, 15625}, {31250, 7812},
                                       {15625, 3906},   {7812, 1953},   {3906, 488}};
    const int mode = m_hdr.mode;
    if (mode >= 0 && mode <= 5) {
      set(0x0A, ((exposure_to_knee_code(kPresets[mode][1]) | 0x10) << 4) | exposure_to_knee_code(kPresets[mode][0]));
      set(0x31, voltage_to_knee_code(3030));
      set(0x32, voltage_to_knee_code(2630));
      set(0x33, 0x17);
      set(0x34, 3);
    } else if (mode == 100 && m_hdr.kneePointCount == 2) {
      set(0x0A, ((exposure_to_knee_code(m_hdr.kneeExposure_ppm[1]) | 0x10) << 4) |
                    exposure_to_knee_code(m_hdr.kneeExposure_ppm[0]));
      set(0x31, voltage_to_knee_code(m_hdr.kneeVoltage_mV[0]));
      set(0x32, voltage_to_knee_code(m_hdr.kneeVoltage_mV[1]));
      set(0x33, 0x17);
      set(0x34, 3);
    } else if (mode == 100 && m_hdr.kneePointCount == 1) {
      set(0x0A, exposure_to_knee_code(m_hdr.kneeExposure_ppm[0]) | 0x3F0);
      set(0x31, voltage_to_knee_code(m_hdr.kneeVoltage_mV[0]));
      set(0x32, 0x17);
      set(0x34, 3);
    }
  } else {
    set(0x34, 3);
    set(0x0A, 0x164);
  }
  if (m_chipVariant == 2) {
    set(0x0F, (enable << 6) | 0x11);
  } else if (m_chipVariant == 3) {
    set(0x0F, enable);
    // Only bit 15 is meant here, hence the narrow mask in place of the 0xFFFF used by set.
    set_i2c_reg_cached(0x35, enable << 15, 0, 0x8000);
    set(0x2C, enable ? 5 : 4);
  }
}

void CSensorMT9V033::update_auto_control() {
  auto set = [this](int reg, int value) { set_i2c_reg_cached(reg, value, 0, 0xFFFF); };
  // Gain control uses a[0] to a[3], exposure control a[5] to a[8]. a[10] is a percentage turned
  // into 64ths, so 50 gives 32, and a[11] to a[15] choose the metering window.
  const int* a = m_autoControl;
  const bool aec = a[5] == 1, agc = a[0] == 1;
  if (aec) {
    calculate_sensor_timing();
    // Keeps the divisions below finite when no row time is known.
    const double t = tRow > 0 ? tRow : 1.0;
    // The limit of 2047 is applied while the value is still a double, so a huge time cannot
    // overflow the conversion to int.
    const int maxRows = static_cast<int>(std::min(std::max(a[6], 0) / t, 2047.0));
    const int minRows = std::min(maxRows, static_cast<int>(std::min(std::max(a[7], 0) / t, 2047.0)));
    set(0xAC, std::clamp(minRows, 1, 32765));
    set(0xAD, std::max(maxRows, 1));
    set(0xA8, speedCode(a[8]));
    set(0xA6, std::clamp(a[8], 0, 15));
  }
  if (agc) {
    double limit_dB = 0;
    // The limit is a double laid over a[1] and a[2]. Copying its bytes avoids an aliasing and
    // alignment violation.
    std::memcpy(&limit_dB, &a[1], sizeof limit_dB);
    // The factor stays within 1 to 4 and goes out in 16ths: 12 dB is 3.98, written as 63. NaN or
    // infinity counts as 1.
    const double factor = std::isfinite(limit_dB) ? std::min(4.0, std::max(1.0, std::pow(10.0, limit_dB / 20.0))) : 1.0;
    set(0xAB, std::clamp(static_cast<int>(factor * 16), 16, 64));
    set(0xAA, speedCode(a[3]));
    set(0xA9, std::clamp(a[3], 0, 15));
  }
  set(0xAF, (aec ? 1 : 0) + (agc ? 2 : 0));
  set(0xA5, std::clamp(static_cast<int>(a[10] * 64L / 100), 6, 63));
  const int w = m_width, h = m_height;
  int x = 0, y = 0, aw = w, ah = h;
  if (a[11] == 1) {
    // Centred window of a quarter of each side: 752 x 480 gives 188 x 120 at 282, 180.
    x = w / 2 - w / 8, y = h / 2 - h / 8, aw = w / 4, ah = h / 4;
  } else if (a[11] == 2) {
    x = a[12], y = a[13], aw = a[14], ah = a[15];
    // A window starting beyond the image becomes empty; otherwise it is cut at the edge, with the
    // sum taken in long against int overflow.
    if (w < x) aw = 0;
    else if (static_cast<long>(x) + aw > w) aw = w - x;
    if (h < y) ah = 0;
    else if (static_cast<long>(y) + ah > h) ah = h - y;
  }
  set(0x99, 0), set(0x9A, x), set(0x9B, x + aw), set(0x9C, 752), set(0x9D, 752);
  set(0x9F, 0), set(0xA0, y), set(0xA1, y + ah), set(0xA2, 480), set(0xA3, 480);
  const long n = static_cast<long>(aw) * ah * 12;
  set(0xB0, static_cast<int>(std::min(n / 100, 65530L)));
  for (int reg = 0x80; reg <= 0x98; ++reg) set(reg, reg == 0x86 ? 0x04F4 : 0x0404);
}

void CSensorMT9V033::pre_shot(int extraMs) {
  auto set = [this](int reg, int value) { set_i2c_reg_cached(reg, value, 0, 0xFFFF); };
  // Taken before the writes below, because these are the values put back at the end. An unknown
  // 0x07 (-1) would have all bits set, so it enters the new value as 0.
  const int old07 = m_cache[0x07], old06 = m_cache[0x06], old03 = m_cache[0x03];
  set(0x03, 5);
  set(0x1B, 1);
  set(0x06, 45);
  set(0x07, (std::max(old07, 0) & ~0x10) | 0x100);
  // The division drops the part millisecond and the 2 makes up for it: 20000 us waits 22 ms plus
  // extraMs.
  sleep_ms(extraMs + m_exposureInEffect / 1000 + 2);
  // Unknown values (-1) have nothing to restore.
  if (old07 >= 0) set(0x07, old07);
  set(0x1B, 0);
  if (old03 >= 0) set(0x03, old03);
  if (old06 >= 0) set(0x06, old06);
}
