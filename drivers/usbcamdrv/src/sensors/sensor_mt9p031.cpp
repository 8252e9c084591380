// CSensorMT9P031: register cache, row time, shutter width and delay, window modes, gain, offset, FPGA, features.
#include "sensor_mt9p031.h"

#include <algorithm>
#include <cmath>

#include "sensor_interface.h"
#include "support/exceptions.h"

namespace {
// Turns the camera settings held in the base class into register writes for the sensor chip and
// bytes for the FPGA. sensor_init marks the register cache unknown, sets default values and, once
// the chip ID matches, runs a first full update_sensor. After that, update_sensor reads the dirty
// bits in m_needUpdate, computes the row time and calls the matching update steps in a fixed
// order. Chip writes go through set_i2c_reg_cached, which skips a value the cache already holds.
// Window and exposure both use tRow, in seconds, so calculate_sensor_timing has to run before
// them.
constexpr int kChipWrite = 0xBA;
constexpr int kChipRead = 0xBB;

}  // namespace

CSensorMT9P031::CSensorMT9P031(CSensorInterface* sensorInterface) : CSensorFPGA(sensorInterface) {
  log(1, "%s: c_OscilatorClk_kHz %i\n", "CSensorMT9P031::CSensorMT9P031", kOscillatorKHz);
}

CSensorMT9P031::~CSensorMT9P031() = default;

// Binning factors 3 and 4 pass set_binning but have no chip mode; they time like factor 0.
int CSensorMT9P031::rowBinCode() const { return m_valIbinn_y == 1 ? 1 : m_valIbinn_y == 2 ? 3 : 0; }

// Smallest horizontal blanking for the current binning, in the double-clock unit that
// calculate_sensor_timing adds up. Table rows follow the vertical factor and columns the
// horizontal one, so y = 1 with x = 2 gives 766. Factors 3 and 4 use index 0, which also keeps the
// lookup inside the 3 x 3 table.
int CSensorMT9P031::minHorizontalBlanking() const {
  static const int kHbMin[3][3] = {{450, 430, 420}, {796, 776, 766}, {1488, 1468, 1458}};
  const int y = m_valIbinn_y == 1 || m_valIbinn_y == 2 ? m_valIbinn_y : 0;
  const int x = m_valIbinn_x == 1 || m_valIbinn_x == 2 ? m_valIbinn_x : 0;
  return kHbMin[y][x];
}

// Only the bits in mask are taken from value; the others come from the cache, so two callers can
// share one register. The write goes out when the merged value differs from the cache or when bit
// 0 of flags forces it. A thrown I2C error is turned into -1, so callers need no handler of their
// own.
int CSensorMT9P031::set_i2c_reg_cached(int reg, int value, int flags, int mask) {
  const char* who = "CSensorMT9P031::set_i2c_reg_cached";
  if (reg < 0 || reg >= kCacheSize) {
    log(3, "%s: register 0x%x outside the cache refused\n", who, reg);
    return -1;
  }
  log(1, "%s: i2c_cache[0x%02x] 0x%08x - data 0x%08x ( flag %i )\n", who, reg, m_cache[reg], value, flags);
  const int wanted = (value & mask) | (m_cache[reg] & ~mask);
  int result = 0;
  if (wanted != m_cache[reg] || (flags & 1)) {
    m_cache[reg] = wanted;
    log(1, "%s: data 0x%08x \n", who, wanted);
    try {
      // Over an unknown entry (-1) the merge keeps the upper 16 bits set: value 0x0020 with mask
      // 0xFFFF is cached as 0xFFFF0020. Later merges keep those bits too, so comparisons still
      // work, and this mask cuts the value to the 16 bits the chip takes.
      result = m_if->i2c_write_reg16(kChipWrite, reg, wanted & 0xFFFF);
    } catch (const zo::Ezo&) {
      result = -1;
    }
    if (result < 0) m_cache[reg] = -1;  // unknown now: the next write goes out again
  }
  if (result < 0) {
    log(3, "%s: failed. result %i \n", who, result);
    return result;
  }
  log(1, "%s: result %i \n", who, result);
  return 0;
}

// Polls register 0x0B with no pause between reads, up to kRestartPolls times. A read that throws,
// or a bit that stays set, ends in -1 without a new restart being requested.
int CSensorMT9P031::restart_frame() {
  int value = 0;
  for (int polls = 0;; ++polls) {
    if (polls == kRestartPolls) {
      log(3, "%s: the chip did not finish its restart after %d reads\n", "CSensorMT9P031::restart_frame", polls);
      return -1;
    }
    try {
      m_if->i2c_read_reg16(kChipRead, 0x0B, value);
    } catch (const zo::Ezo&) {
      return -1;
    }
    if (!(value & 1)) break;  // bit 0 of the first byte received
  }
  // The force flag is needed because the cache still holds the 1 from the previous restart;
  // without it the write would be skipped and the frame would not restart.
  return set_i2c_reg_cached(0x0B, 1, 1, 0xFFFF);
}

// Reached through write_register with register 2. Entries go through the cache, so a repeated call
// sends just those that differ from it. The return value is that of the last entry.
int CSensorMT9P031::apply_recommended_settings() {
  static const std::pair<int, int> kSettings[] = {
      {0x70, 0x0079}, {0x71, 0x7800}, {0x72, 0x7800}, {0x73, 0x0300}, {0x74, 0x0300}, {0x75, 0x3C00},
      {0x76, 0x4E3D}, {0x77, 0x4E3D}, {0x78, 0x774F}, {0x79, 0x7900}, {0x7A, 0x7900}, {0x7B, 0x7800},
      {0x7C, 0x7800}, {0x7E, 0x7800}, {0x7F, 0x7800}, {0x29, 0x7800}, {0x3E, 0x0087}, {0x3F, 0x0007},
      {0x41, 0x0003}, {0x48, 0x0018}, {0x5F, 0x1C16}, {0x57, 0x0007}, {0x2A, 0xFF74}};
  int result = 0;
  for (auto [reg, value] : kSettings) result = set_i2c_reg_cached(reg, value, 0, 0xFFFF);
  return result;
}

int CSensorMT9P031::set_window(int& left, int& top, int& width, int& height) {
  return store_cmos_window("CSensorMT9P031::set_window", left, top, width, height, 16, 3, {true, true});
}

int CSensorMT9P031::get_info(int type, int argument) { return cmos_info(type, argument, kSensorWidth, kSensorHeight, 0x1F5); }

int CSensorMT9P031::set_binning(int x, int y, int mode) {
  // The cast turns a negative factor into a huge unsigned number, so one comparison rejects both
  // ends of the range. The codes -1 and -2 tell the caller whether x or y was refused.
  if (static_cast<unsigned>(x) > 4) return -1;
  if (static_cast<unsigned>(y) > 4) return -2;
  return storeBinning(x, y, mode, "CSensor::set_binning");
}

// Reads from the chip and does not consult the cache. i2c_read_reg16 puts the first byte received
// into the low half, so the bytes are swapped here: 0x0118 becomes 0x1801. A result of -1 cannot
// be confused with a 16-bit register value.
int CSensorMT9P031::read_register(int reg) {
  if (reg < 0 || reg >= 256) return -1;
  int value = 0;
  try {
    m_if->i2c_read_reg16(kChipRead, reg, value);
  } catch (const zo::Ezo&) {
    return -1;
  }
  return ((value & 0xFF) << 8) | ((value >> 8) & 0xFF);
}

int CSensorMT9P031::write_register(int reg, int value) {
  // Register 2 serves as a command here and its value is ignored. The chip's own register 0x02,
  // the window column, is written by update_window straight through set_i2c_reg_cached.
  if (reg == 2) return apply_recommended_settings();
  if (reg < 0 || reg > 0xFE) return -1;
  return set_i2c_reg_cached(reg, value, 0, 0xFFFF);
}

// Sets the default state first, then loads the FPGA, and only then talks to the chip. The register
// defaults and the first update run only if the ID read succeeds and matches. The colour mode
// argument is not used.
int CSensorMT9P031::sensor_init(int) {
  const char* who = "CSensorMT9P031::sensor_init";
  log(1, "%s: \n", who);
  // -1 marks each register as unknown, so values left from an earlier start do not suppress the
  // writes below.
  std::fill(std::begin(m_cache), std::end(m_cache), -1);
  m_sensorWidth = kSensorWidth, m_sensorHeight = kSensorHeight;
  m_valIoffsetBlLev = 0x80000;
  m_valIclock = 48000;
  m_valIbinn_x = m_valIbinn_y = 0;
  m_valIleft = m_valItop = 0, m_width = kSensorWidth, m_height = kSensorHeight;
  m_valIexpose = 20000;
  m_lineDelay = m_valIframedelay = 0;
  if (m_diagnosticMode == 1) ram_test();
  load_fpga(kSelectByBoard);
  invalidate_timing_words();
  fpga_reg8(0x2004, 0x20);
  fpga_reg8(0x2003, 0x93);
  m_if->i2c_access(0x3F, -1, -1, m_fpgaVersion);
  int version = 0, status = 0;
  try {
    status = m_if->i2c_read_reg16(kChipRead, 0x00, version);
  } catch (const zo::Ezo&) {
    status = -1;
  }
  log(1, "%s: MT9P031_DEVID=0x%04x \n", who, version);
  // The ID is compared in the byte order i2c_read_reg16 delivers; read_register would report the
  // same ID as 0x1801.
  if (status != 0 || version != 0x0118) {
    log(1, "%s: MT9P031 NOT found (%d,0x%04x)\n", who, status, version);
  } else {
    prepare_image_header(false);
    write_image_header(m_HeaderLength, m_headerOption, m_imageHeader);
    // Register 0x0D gets 1 and then 0, in that order. Register 0x20 is written in full here so
    // that the later masked writes, bit 0x20 in update_window and bit 0x40 in update_offset, have
    // a known value to merge into.
    for (auto [reg, value] : {std::pair{0x0D, 1}, {0x0D, 0}, {0x20, 0x20}, {0x42, 0}, {0x43, 7}})
      set_i2c_reg_cached(reg, value, 0, 0xFFFF);
    m_needUpdate = kAllDirty;
    update_sensor();
  }
  log(1, "%s: result %i  \n", who, status);
  return status;
}

// Takes the longer of two row lengths, both in double clocks: a depends on vertical binning alone,
// b on width and blanking. For 2592 pixels, no binning, no line delay and 48000 kHz, a = 486 and b
// = 1296 + 450 = 1746, so tRow = 3492 / 48 MHz = 72.75 microseconds, stored in seconds. A clock of
// 0 or less returns 0 and keeps the old tRow.
int CSensorMT9P031::calculate_sensor_timing() {
  const int a = (rowBinCode() + 1) * 346 + 41 + 99;
  const int b = m_width / 2 + std::max(minHorizontalBlanking(), m_lineDelay + 1);
  if (m_valIclock <= 0) return 0;
  tRow = std::max(a, b) * 2.0 / (m_valIclock * 1000.0);
  log(1, "%s: tRow=%lf \n", "CSensorMT9P031::calculate_sensor_timing", tRow);
  return 1;
}

// Moves the shutter delay off certain values, counted relative to c, which shifts with line delay
// and window width. At full width without line delay or binning c is 0, so 1443 becomes 1444 and
// 1592 becomes 1594. The +2 entries are those where adding 1 would land on another listed value
// (1593). Zeros in the table are unused slots, hence the v != 0 test.
int CSensorMT9P031::adjust_shutter_delay(int sd) const {
  struct Rule {
    int plusOne[14];
    int plusTwo[3];
  };
  static const Rule kRules[3] = {
      {{1443, 1563, 1587, 1593}, {1592}},
      {{775, 895, 919, 925, 1121, 1241, 1265, 1271}, {924, 1270}},
      {{441, 561, 585, 591, 787, 907, 931, 937, 1133, 1253, 1277, 1283, 1479, 1599}, {590, 936, 1282}},
  };
  const int L = m_lineDelay, w = m_width;
  int c = 0;
  switch (m_valIbinn_x) {
    case 0: c = L - (2592 - w) / 2; break;
    case 1: c = L - (2592 - 2 * w) / 4; break;
    case 2: c = L - (648 - w) * 4 / 8; break;
    // Factors 3 and 4 have no rule; returning here also keeps the kRules index below within 0..2.
    default: return sd;
  }
  const Rule& r = kRules[m_valIbinn_x];
  const int d = sd - c;
  for (int v : r.plusOne)
    if (v != 0 && d == v) return sd + 1;
  for (int v : r.plusTwo)
    if (v != 0 && d == v) return sd + 2;
  return sd;
}

// Splits the exposure into whole rows, rounded up, and a delay that takes the excess off again.
// With the 72.75 microsecond row at 48000 kHz, 20000 microseconds plus the overhead o of 60.17 is
// 275.74 rows. That gives sw = 276, and the 18.83 microseconds too many become sd = 452 double
// clocks. tRow must already match the current window and clock.
int CSensorMT9P031::update_exposure() {
  const char* who = "CSensorMT9P031::update_exposure";
  if (m_valIclock <= 0 || tRow <= 0) return -1;
  // p is the length of one pixel clock in microseconds; o, r and the exposure use the same unit.
  const double p = 1.0 / (m_valIclock / 1000.0);
  const double o = ((rowBinCode() + 1) * 208 + 98 + 1232 - 94) * 2 * p;
  const double r = tRow * 1000000.0;
  const double s = (m_valIexpose + o) / r;
  // The 2.0e9 limits keep the later conversions to int and long in range when the exposure is long
  // or the row very short.
  double swExact = std::ceil(std::min(s, 2.0e9));
  // The delay is a whole number of double clocks; the small bias keeps rounding error from losing one.
  int sd = static_cast<int>(std::max(0.0, std::trunc(std::min((swExact - s) * r / (2 * p) + 1e-6, 2.0e9))));
  // An exposure of 0 or less gives zero rows, while a positive one gets at least one. The upper
  // limit 0xFFFFF is 20 bits: register 0x08 takes the top four and 0x09 the low 16, so 276 is
  // written as 0 and 0x0114.
  long sw = static_cast<long>(swExact);
  if (m_valIexpose <= 0) sw = 0;
  else if (sw == 0) sw = 1;
  else if (sw > 0xFFFFF) sw = 0xFFFFF;
  log(1, "%s: iExposeReg %li dExposeReg %f = (m_valIexpose %i + oRDelT %f + SD %d) / rowTime %f\n", who, sw, s,
      m_valIexpose, o, sd, r);
  if (m_shutterMode == 2) sd = 0;
  int res = set_i2c_reg_cached(0x08, static_cast<int>(sw >> 16), 0, 0xFFFF);
  res |= set_i2c_reg_cached(0x09, static_cast<int>(sw & 0xFFFF), 0, 0xFFFF);
  // The trigger test follows the adjustment, so with a trigger mode other than 0 the delay
  // register gets 0 whatever the adjustment returned.
  sd = adjust_shutter_delay(sd);
  if (m_triggerMode != 0) sd = 0;
  res |= set_i2c_reg_cached(0x0C, sd, 0, 0xFFFF);
  m_shutterDelay = sd;
  log(1, "%s: MT9P031_SHUTTER_WIDTH %li (res %i)\n", who, sw, res);
  // Runs the calculation backwards with the delay really written, so get_exposure reports the
  // effect of rounding, limits and adjustment.
  m_actualExposure = static_cast<int>(sw * r - o - sd * 2 * p);
  restart_frame();
  return res;
}

// Writes the window, read mode and blanking between two writes of register 0x07, 0x1F83 first and
// 0x1F82 last, which differ in bit 0. New window registers belong between the two. The frame is
// restarted once the last one is written.
int CSensorMT9P031::update_window() {
  const char* who = "CSensorMT9P031::update_window";
  log(1, "%s: m_valItop %i m_valIleft %i height %i width %i \n", who, m_valItop, m_valIleft, m_height, m_width);
  log(1, "%s: m_valIqvga %i m_valIbinn_x %i m_valIbinn_y %i\n", who, m_valIqvga, m_valIbinn_x, m_valIbinn_y);
  auto set = [this](int reg, int value) { return set_i2c_reg_cached(reg, value, 0, 0xFFFF); };
  set(0x07, 0x1F83);
  // m_width and m_height are output pixels, while W and H count sensor pixels. An output of 648 x
  // 486 with factor 4 both ways makes them 2592 x 1944, and the size registers take one less, 2591
  // and 1943.
  int column = 0, row = 0, W = m_width, H = m_height, sum = 0x20;
  if (m_valIqvga == 2) {
    if (m_valIbinn_x == 1) column = (m_binningMode & 1) ? 0x01 : 0x11, W = 2 * m_width;
    if (m_valIbinn_x == 2) column = (m_binningMode & 1) ? 0x03 : 0x33, W = 4 * m_width;
    if (m_valIbinn_y == 1) row = (m_binningMode & 2) ? 0x01 : 0x11, H = 2 * m_height;
    if (m_valIbinn_y == 2) row = (m_binningMode & 2) ? 0x03 : 0x33, H = 4 * m_height;
    sum = (m_binningMode & 8) ? 0 : 0x20;
  }
  // The mask limits this to bit 0x20; bit 0x40 of the same register belongs to update_offset and
  // must survive.
  set_i2c_reg_cached(0x20, sum, 0, 0x20);
  const bool grr = m_shutterMode == 2;
  // The value is built in layers: a base chosen by trigger mode, then 0x80 for shutter mode 2,
  // then the flash bits. Trigger mode 0, shutter mode 1 and flash type 0 give 0x4200 | 0x12 =
  // 0x4212.
  int readMode = 0x4300;
  if (m_triggerMode == 0 || m_triggerMode == 9) readMode = grr ? 0x4300 : 0x4200;
  else if (m_triggerMode == 6) readMode = 0x4340;
  if (grr) readMode |= 0x80;
  if (m_flashType == 0) readMode |= 0x12;
  if (m_flashType == 1) readMode |= 0x16;
  set(0x22, row);
  set(0x23, column);
  set(0x30, grr ? 1 : 0);
  set(0x1E, readMode);
  sleep_ms(2);
  set(0x01, m_valItop + 54);
  set(0x02, m_valIleft + 16);
  set(0x03, H - 1);
  set(0x04, W - 1);
  // The line delay is added to the minimum blanking and the sum stops at 4095: 450 with a delay of
  // 100 gives 550.
  const int hbMin = minHorizontalBlanking();
  set(0x05, static_cast<int>(std::clamp(static_cast<long>(hbMin) + m_lineDelay, static_cast<long>(hbMin), 4095L)));
  const double rowUs = tRow * 1000000.0;
  // Converts the frame delay to whole rows on top of the minimum of 8: 1000 microseconds at 72.75
  // per row gives 13 + 8 = 21. If no row time is known yet, the minimum stands, which avoids a
  // division by zero.
  const double vb = rowUs > 0 ? std::trunc(std::min(m_valIframedelay / rowUs, 1e6)) + 8 : 8;
  set(0x06, static_cast<int>(std::clamp(vb, 8.0, 2047.0)));
  set(0x07, 0x1F82);
  restart_frame();
  return 0;
}

// Converts decibels to a factor and encodes it in one of three ranges with steps of 1/8, 1/4 and
// 1. Unless option 128 (UseRawSensorGain) is set, 1.15 is added first. So 0 dB gives 2.15 and code
// 17, 12 dB gives 5.13 and 0x54, and 20 dB gives 11.15 and 0x360.
int CSensorMT9P031::update_gain() {
  const char* who = "CSensorMT9P031::update_gain";
  const double f = std::pow(10.0, m_valIgain / 20.0);
  log(1, "%s: gain_factor %f m_valIgain %f\n", who, f, m_valIgain);
  double t = std::max(1.0, f);
  if (!(m_advancedOptions & 128)) t += 1.15;
  t = std::min(32.0, t);
  int code = 0;
  if (t >= 8) code = ((static_cast<int>(t) - 8) << 8) | 0x60;
  else if (t > 4) code = 0x40 | static_cast<int>(4 * t);
  else code = static_cast<int>(8 * t + 0.4);
  log(1, "%s: gain_reg 0x%02x\n", who, code);
  return set_i2c_reg_cached(0x35, code, 0, 0xFFFF);
}

int CSensorMT9P031::update_offset() {
  const char* who = "CSensorMT9P031::update_offset";
  log(1, "%s: m_valIoffset %i m_valIoffsetBlLev %i\n", who, m_valIoffset, m_valIoffsetBlLev);
  int target = 0;
  // 0x80000 is a marker for automatic calibration, not an offset. The level from sensor_init is
  // the same number, and the 0xFFFF mask of the last write reduces it to 0.
  if (m_valIoffset == 0x80000) {
    log(1, "%s: set auomatic blacklevel calibration on\n", who);
    set_i2c_reg_cached(0x20, 0x40, 0, 0x40);
    target = m_valIoffsetBlLev;
  } else {
    // In manual mode a negative offset is raised to 0.
    target = std::clamp(m_valIoffset, 0, 1023);
    log(1, "%s: set offset to %i (0x%08x) \n", who, target, target);
    set_i2c_reg_cached(0x20, 0, 0, 0x40);
  }
  return set_i2c_reg_cached(0x49, target, 0, 0xFFFF);
}

int CSensorMT9P031::update_fpga_timing() {
  queue_cmos_timing_words();
  set_control_bits(1, 1);
  // A negative code means the clock has no FPGA setting; the control bits then keep their previous
  // value.
  if (int code = pixel_clock_code(m_valIclock); code >= 0) set_control_bits(0xF8, code);
  fpga_reg8(0x2007, m_valIclock == 48000 ? 0 : 1);
  // Clears the chip's own test pattern first, so returning to modes 0, 1 or 2 switches it off.
  // Modes 1 and 2 use FPGA control bits, higher ones the chip: mode 3 writes (3 << 3) | 1 = 0x19.
  set_i2c_reg_cached(0xA0, 0, 0, 0xFFFF);
  if (m_testMode == 1 || m_testMode == 2 || m_testMode == 0) {
    set_control_bits(6, m_testMode == 1 ? 2 : m_testMode == 2 ? 4 : 0);
  } else {
    set_i2c_reg_cached(0xA0, ((m_testMode & 15) << 3) | 1, 0, 0xFFFF);
    set_control_bits(6, 0);
  }
  fpga_reg8(0x2003, 0x93 | (m_triggerMode == 2 ? 0x08 : 0) | (m_if->is_variant_board() ? 0x40 : 0));
  fpga_reg8(0x2013, 4);
  int nibble = 0;
  // Trigger modes 0, 1 and 9 use no trigger source, so the low part of the byte stays 0; the flash
  // mode sits in bits 4 and 5.
  if (m_triggerMode != 0 && m_triggerMode != 1 && m_triggerMode != 9) nibble = trigger_source_code(m_triggerSource);
  fpga_reg8(0x2001, nibble | ((m_flashMode & 3) << 4));
  fpga_reg8(0x2005, m_flashType != 0 ? 0x40 : 0x42);
  return 0;
}

// Returns 1 when nothing is dirty, otherwise the bits of the groups that ran. The row time is
// computed before any group, since window and exposure both use it.
uint32_t CSensorMT9P031::update_sensor() {
  const char* who = "CSensorMT9P031::update_sensor";
  const uint32_t dirty = m_needUpdate;
  log(1, "%s: m_needUpdate 0x%08x \n", who, dirty);
  if (dirty == 0) return 1;
  update_digital_outputs();
  calculate_sensor_timing();
  uint32_t result = 0;
  if (dirty & 0xA1F4B) update_window(), update_exposure(), result = 0xA1F4B;
  if (dirty & 0x800C9) update_fpga_timing(), result |= 0x800C9;
  if (dirty & 0x1000010) update_gain(), result |= 0x10;
  if (dirty & 0x4000) update_digital_gain(), result |= 0x4000;
  if (dirty & 0x20) update_offset(), result |= 0x20;
  if (dirty & 0x40000) update_pixel_width(), result |= 0x40000;
  if (dirty & 0x400000) update_lut(), result |= 0x400000;
  // Waits only in trigger mode 0, and not when the gain bit 0x10 was the sole change.
  if (result && (dirty & ~0x10u) && m_triggerMode == 0) sleep_ms(100);
  // Lists the masks tested above plus 0x800000; a new group needs its mask added here as well.
  finishUpdate(who, dirty, 0x800000 | 0xA1F4B | 0x800C9 | 0x1000010 | 0x4000 | 0x20 | 0x40000 | 0x400000);
  log(1, "%s: res 0x%08x \n", who, result);
  return result;
}

std::string CSensorMT9P031::create_features(std::string& text, bool unrecommendedClocks, bool) {
  create_offset_speed_property();
  m_if->setPropF("", "Gain_dB", 0, 0, 32, 1);
  if (m_if->is_gen2_board()) m_if->setPropF("", "Offset_pc", 0, 0, 100, 1);
  else m_if->setPropF("", "Offset_pc", 0, -100, 100, 1);
  m_if->setPropI("", "Expose_us", 20000, 10, 10000000, 1);
  m_if->setPropI("", "LineDelay_clk", 0, 0, 4000, 1);
  m_if->setPropI("", "FrameDelay_us", 0, 0, 200000, 100);
  m_if->setPropI("Aoi", "W", 2592, 16, 2592, 16);
  m_if->setPropI("Aoi", "H", 1944, 8, 1944, 8);
  // The largest start positions leave room for the smallest window: 2592 - 16 = 2576 and 1944 - 8
  // = 1936.
  m_if->setPropI("Aoi", "X", 0, 0, 2576, 16);
  m_if->setPropI("Aoi", "Y", 0, 0, 1936, 8);
  // The values combine flags: 1 and 2 select the direction, 48 the 3 x 3 form, 256 adds averaging
  // and 4096 dropping. BinningAverageHV is 256 + 3 = 259.
  static const std::pair<const char*, int> kBinning[] = {
      {"BinningH", 1},           {"BinningV", 2},          {"BinningHV", 3},       {"Binning3H3V", 48},
      {"BinningAverageH", 257},  {"BinningAverageV", 258}, {"BinningAverageHV", 259}, {"BinningAverage3H3V", 304},
      {"DroppingH", 4097},       {"DroppingV", 4098},      {"DroppingHV", 4099},   {"Dropping3H3V", 4144}};
  for (auto [name, value] : kBinning) m_if->setCameraPropIEnum("", "BinningMode", name, value);
  m_if->setCameraPropIEnum("", "ShutterMode", "ElectronicRollingShutter", 1);
  m_if->setCameraPropIEnum("", "ShutterMode", "GlobalResetRelease", 2);
  for (auto [name, value] : {std::pair{"OnDemand", 1}, {"OnLowLevel", 2}, {"OnHighLevel", 3}, {"OnHighExpose", 6}})
    m_if->setCameraPropIEnum("", "TriggerMode", name, value);
  m_if->setCameraPropIEnum("", "AdvancedOptions", "UseRawSensorGain", 128);
  for (int kHz : {6000, 8000, 10000, 12000, 20000, 24000, 32000, 40000})
    m_if->setCameraPropIEnum("", "PixelClock_KHz", std::to_string(kHz), kHz);
  // 48000 is offered on request only, although sensor_init starts with it; the preset set below is
  // 40000.
  if (unrecommendedClocks) m_if->setCameraPropIEnum("", "PixelClock_KHz", "48000", 48000);
  if (supports_digout_trigger())
    for (int i = 0; i < 4; ++i) m_if->setCameraPropIEnum("", "TriggerSource", "Digout" + std::to_string(i), 3 + i);
  m_if->setCameraPropIEnum("", "FlashType", "Standard", 0);
  m_if->setCameraPropIEnum("", "FlashType", "RollingShutterFlash", 1);
  m_if->setPropIVal("", "PixelClock_KHz", 40000);
  // The features are delivered through the m_if calls, so the text goes back empty.
  text.clear();
  return text;
}
