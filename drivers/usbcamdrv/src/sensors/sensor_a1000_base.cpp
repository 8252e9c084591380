// CSensorA1000Base: register cache, window and binning setters, gain, offset, statistics window, FPGA timing.
#include <algorithm>
#include <cmath>

#include "sensor_a1000.h"
#include "sensor_interface.h"
#include "support/exceptions.h"

// Shared layer between the A1000 chip classes and the I2C and FPGA helpers of CSensorFPGA. Setters
// store adjusted values, and the encoders turn stored values into register writes. Sensor register
// writes go through cached_write, which merges masked bits into m_cache and skips what the chip
// already holds, so the cache must be emptied before a chip is set up again. compute_trow supplies
// tRow, the row time in microseconds on which the exposure arithmetic depends, so it has to run
// again after a clock change.
CSensorA1000Base::CSensorA1000Base(CSensorInterface* sensorInterface) : CSensorFPGA(sensorInterface) {}
CSensorA1000Base::~CSensorA1000Base() = default;

// A cached -1 means the register content is unknown, so the value then goes out whole, whatever
// the mask. Otherwise only masked bits change: 0x00D8 with value 4 and mask 4 sends 0x00DC. Bit 0
// of force, or m_forceWrite, sends a value even if it equals the cached one.
int CSensorA1000Base::cached_write(const char* who, int reg, int value, int force, int mask) {
  if (reg < 0 || reg >= kCacheSize) return -1;
  const int old = m_cache[reg];
  const int wanted = old == -1 ? value : (old & ~mask) | (value & mask);
  if (wanted == old && old != -1 && !(force & 1) && !m_forceWrite) return 0;
  m_cache[reg] = wanted;
  int result = 0;
  try {
    result = m_if->i2c_write_reg16(kChipWrite, reg, wanted & 0xFFFF);
  } catch (const zo::Ezo&) {
    result = -1;
  }
  if (result < 0) {
    // Not known to be in the chip: the next write of the same value must go out again.
    m_cache[reg] = -1;
    log(3, "%s: i2c write failed. result %i \n", who, result);
  }
  return result;
}

int CSensorA1000Base::write_always(const char* who, int reg, int value, int mask) {
  if (reg < 0 || reg >= kCacheSize) return -1;
  const int old = m_cache[reg];
  m_cache[reg] = old == -1 ? value : (old & ~mask) | (value & mask);
  return cached_write(who, reg, m_cache[reg], 1, 0xFFFF);
}

int CSensorA1000Base::get_exposure() {
  if (m_autoControl[5] == 1) {
    const int rows = live_register(0x3164);
    calculate_sensor_timing();
    if (rows >= 0) return static_cast<int>(rows * tRow);
  }
  return m_actualExposure;
}

int CSensorA1000Base::live_register(int reg) {
  if (reg < 0 || reg >= kCacheSize) return -1;
  int value = 0;
  return read_sensor_reg16(kChipRead, reg, value) == 0 ? value : -1;
}

void CSensorA1000Base::empty_cache() { std::fill(std::begin(m_cache), std::end(m_cache), -1); }

std::vector<int> CSensorA1000Base::falling_lut() {
  std::vector<int> t(kLutLength);
  // Four neighbouring inputs share an output: 0 to 3 give 255, 1020 to 1023 give 0.
  for (int k = 0; k < kLutLength; ++k) t[k] = (1023 - k) / 4;
  return t;
}

void CSensorA1000Base::prepare_header_and_lut() {
  prepare_image_header(false);
  write_image_header(m_HeaderLength, m_headerOption, m_imageHeader);
  const std::vector<int> lut = falling_lut();
  write_lut(lut.data(), kLutLength, 0);
}

double CSensorA1000Base::compute_trow() {
  // 1650 clocks divided by the clock in MHz give microseconds, so 48000 kHz yields 34.375. Without
  // a clock the previous tRow stays.
  if (m_valIclock > 0) tRow = 1650.0 / (m_valIclock / 1000.0);
  return tRow;
}

// Whole rows come first, then the remaining whole microseconds become clocks of length p. At 48
// MHz, 20000 us is 581 rows (19971.875 us) plus 28 us, so m_actualExposure becomes 19999. The 1e9
// cap keeps the conversion to long in range, and a zero tRow gives zero rows.
int CSensorA1000Base::exposure_rows(int& rows) {
  const double p = 1.0 / (m_valIclock / 1000.0);
  const double exact = tRow > 0 ? std::min(m_valIexpose / tRow, 1e9) : 0;
  long n = std::max(0L, static_cast<long>(exact));
  const double rest = std::max(0.0, std::trunc(m_valIexpose - n * tRow));
  const int fine = n < 0x10000 ? static_cast<int>(rest / p) : 0;
  n = std::min(n, 0xFFFFL);
  m_actualExposure = static_cast<int>(fine * p + n * tRow);
  rows = static_cast<int>(n);
  return fine;
}

// The arguments are references, so the caller sees the adjustment: left 101 becomes 100 and width
// 15 becomes 16.
int CSensorA1000Base::set_window(int& left, int& top, int& width, int& height) {
  left &= ~1;
  width = std::max(width & ~1, 16);
  height = std::max(height, 2);
  return storeWindow(left, top, width, height);
}

int CSensorA1000Base::set_binning(int x, int y, int mode) {
  // The unsigned cast turns a negative factor into a huge one, so one test rejects both ends.
  if (static_cast<unsigned>(x) > 2) return -1;
  if (static_cast<unsigned>(y) > 2) return -2;
  return storeBinning(x, y, mode, nullptr);
}

// Splits the factor into a power of two and a fine part in steps of 1/32, stored with an offset of
// 3. Factor 10 gives coarse 3 and rest 1.25, so 0x305E gets 3 + 40 = 43. Mask 0x30 protects the
// other bits of 0x30B0. CSensorA1000ERS::get_gain inverts this encoding, so the two must change
// together.
void CSensorA1000Base::encode_gain(const char* who, double factor) {
  log(1, "%s: gain_factor %f m_valIgain %f\n", who, factor, m_valIgain);
  // std::clamp would pass NaN through, so non-finite factors become 1 first.
  factor = std::clamp(std::isfinite(factor) ? factor : 1.0, 1.0, 32.0);
  int coarse = 0;
  double rest = factor;
  if (factor >= 8) coarse = 3, rest = factor / 8;
  else if (factor >= 4) coarse = 2, rest = factor / 4;
  else if (factor >= 2) coarse = 1, rest = factor / 2;
  log(1, "%s: gain_reg 0x%02x\n", who, coarse);
  cached_write(who, 0x30B0, coarse * 16, 0, 0x30);
  cached_write(who, 0x305E, std::min(255, 3 - static_cast<int>(rest * -32)), 0, 0xFFFF);
}

void CSensorA1000Base::encode_offset(const char* who) {
  log(1, "%s: m_valIoffset %i m_valIoffsetBlLev %i\n", who, m_valIoffset, m_valIoffsetBlLev);
  int pedestal = 0;
  if (m_valIoffset == 0x80000) {
    log(1, "%s: set automatic black level calibration on\n", who);
    cached_write(who, 0x30EA, 0, 0, 0x8000);
    pedestal = std::clamp(m_valIoffsetBlLev, 0, 0xFFF);
  } else {
    cached_write(who, 0x30EA, 0x8000, 0, 0x8000);
    // Manual offsets are scaled by 8: 25 gives 200, and from 512 up the result stays at 0xFFF.
    pedestal = static_cast<int>(std::clamp(static_cast<long>(m_valIoffset) * 8, 0L, 0xFFFL));
  }
  cached_write(who, 0x301E, pedestal, 0, 0xFFFF);
}

void CSensorA1000Base::write_statistics_window(const char* who) {
  const int* a = m_autoControl;
  int x = 0, y = 0, w = m_width, h = m_height;
  // Mode 1 takes the middle quarter of each dimension: 1280 x 964 gives x 480, y 362, w 320, h
  // 241.
  if (a[11] == 1) {
    x = m_width / 2 - m_width / 8, w = m_width / 4, y = m_height / 2 - m_height / 8, h = m_height / 4;
  } else if (a[11] == 2) {
    x = a[12], y = a[13];
    // A start beyond the image gives size 0, where the subtraction alone would go negative.
    w = m_width < x ? 0 : std::min(a[14], m_width - x);
    h = m_height < y ? 0 : std::min(a[15], m_height - y);
  }
  cached_write(who, 0x3140, x, 0, 0xFFFF);
  cached_write(who, 0x3142, y, 0, 0xFFFF);
  cached_write(who, 0x3144, w, 0, 0xFFFF);
  cached_write(who, 0x3146, h, 0, 0xFFFF);
}

void CSensorA1000Base::write_fpga_timing(const char* who, int r2005) {
  queue_cmos_timing_words();
  set_control_bits(1, 1);
  // 27 MHz only exists on the second-generation board these chips are offered on.
  if (int code = m_valIclock == 27000 ? 0x88 : pixel_clock_code(m_valIclock); code >= 0)
    set_control_bits(0xF8, code);
  m_if->setCameraPropIEnum("", "TestMode", "Color field", 16);
  m_if->setCameraPropIEnum("", "TestMode", "Walking 1s", 21);
  m_if->setCameraPropIEnum("", "TestMode", "Fade to grey color test pattern", 22);
  int pattern = 0, bits = 0;
  // Modes 1 and 2 act through the control bits, modes 16, 21 and 22 through register 0x3070. Both
  // targets are written on each call, so changing the mode also clears the previous pattern.
  switch (m_testMode) {
    case 1: bits = 2; break;
    case 2: bits = 4; break;
    case 16: pattern = 2; break;
    case 21: pattern = 0x100; break;
    case 22: pattern = 3; break;
    default: break;
  }
  cached_write(who, 0x3070, pattern, 0, 0xFFFF);
  set_control_bits(6, bits);
  fpga_reg8(0x2003, 0x97 | (m_triggerMode == 2 || m_triggerMode == 4 ? 0x08 : 0) |
                        (m_if->is_variant_board() ? 0x40 : 0));
  fpga_reg8(0x2013, 3);
  const int c = m_valIclock;
  fpga_reg8(0x2007, c == 6000 || c == 8000 || c == 10000 || c == 12000 || c == 20000 ? 2 : 1);
  const int code = m_triggerMode == 0 || m_triggerMode == 1 ? 0 : trigger_source_code(m_triggerSource);
  fpga_reg8(0x2001, code | ((m_flashMode & 1) ? 0x10 : 0) | ((m_flashMode & 2) ? 0x20 : 0));
  fpga_reg8(0x2005, r2005);
  m_if->i2c_write_byte(0x38, 0);
}

void CSensorA1000Base::add_common_features(int exposeMax, int heightValue) {
  m_if->setPropI("", "OffsetAutoBlackLevel", 0, 0, 1023, 1);
  m_if->setPropF("", "Offset_pc", 0.0, 0.0, 100.0, 1.0);
  m_if->setCameraPropIEnum("", "AutoControlMode", "DeviceSpecific", 1);
  m_if->setPropF("", "Gain_dB", 0.0, 0.0, 32.0, 0.1);
  m_if->setPropI("", "Expose_us", 20000, 10, exposeMax, 1);
  m_if->setPropI("", "LineDelay_clk", 0, 0, 2000, 10);
  m_if->setPropI("Aoi", "W", m_sensorWidth, 16, m_sensorWidth, 2);
  m_if->setPropI("Aoi", "H", heightValue, 6, m_sensorHeight, 2);
  // X and Y stop 16 columns and 2 rows before the edge, which leaves room for the smallest window
  // set_window accepts.
  m_if->setPropI("Aoi", "X", 0, 0, m_sensorWidth - 16, 2);
  m_if->setPropI("Aoi", "Y", 0, 0, m_sensorHeight - 2, 2);
  m_if->setCameraPropIEnum("", "BinningMode", "BinningH", 1);
  m_if->setCameraPropIEnum("", "BinningMode", "BinningHV", 3);
}

void CSensorA1000Base::add_trigger_clock_and_flash_features(bool vsyncFlash) {
  if (m_triggerInput) {
    m_if->setCameraPropIEnum("", "TriggerMode", "OnLowLevel", 2);
    m_if->setCameraPropIEnum("", "TriggerMode", "OnHighLevel", 3);
  }
  m_if->setCameraPropIEnum("", "TestMode", "Color field", 16);
  m_if->setCameraPropIEnum("", "TestMode", "Walking 1s", 21);
  m_if->setCameraPropIEnum("", "TestMode", "Fade to grey color test pattern", 22);
  for (int kHz : {12000, 20000, 24000, 27000, 32000, 40000}) {
    if (kHz == 27000 && !m_if->is_gen2_board()) continue;
    m_if->setCameraPropIEnum("", "PixelClock_KHz", std::to_string(kHz), kHz);
  }
  m_if->setPropIVal("", "PixelClock_KHz", 40000);
  m_if->setCameraPropIEnum("", "FlashType", "Standard", 0);
  if (vsyncFlash) m_if->setCameraPropIEnum("", "FlashType", "VSync", 2);
  if (supports_digout_trigger())
    for (int i = 0; i < 4; ++i)
      m_if->setCameraPropIEnum("", "TriggerSource", "Digout" + std::to_string(i), 3 + i);
}
