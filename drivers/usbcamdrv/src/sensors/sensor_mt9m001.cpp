// CSensorMT9M001: register cache, window, exposure, gain, offset, FPGA timing, update order and features.
#include "sensor_mt9m001.h"

#include <algorithm>
#include <cmath>

#include "sensor_interface.h"
#include "support/exceptions.h"

namespace {
constexpr int kChipWrite = 0xBA;
constexpr int kChipRead = 0xBB;
constexpr int kEmpty = -1;  // all bits set: never written

}  // namespace

CSensorMT9M001::CSensorMT9M001(CSensorInterface* sensorInterface) : CSensorFPGA(sensorInterface) {
  log(1, "%s: c_OscilatorClk_kHz %i PixelClkPeriod_us %f \n", "CSensorMT9M001::CSensorMT9M001", kOscillatorKHz,
      1000.0 / kOscillatorKHz);
}

CSensorMT9M001::~CSensorMT9M001() = default;

// Sends a value only if it differs from the cached one or bit 0 of flags is set, and returns 0
// when it skips the write. Each write replaces the whole register, so callers must pass complete
// values.
int CSensorMT9M001::set_i2c_reg_cached(int reg, int value, int flags) {
  const char* who = "CSensorMT9M001::set_i2c_reg_cached";
  if (reg < 0 || reg >= kCacheSize) {
    log(3, "%s: register 0x%x outside the cache refused\n", who, reg);
    return -1;
  }
  log(1, "%s: i2c_cache[0x%02x] 0x%08x - data 0x%08x ( flag %i )\n", who, reg, m_cache[reg], value, flags);
  if (value == m_cache[reg] && !(flags & 1)) return 0;
  m_cache[reg] = value;
  log(1, "%s: data 0x%08x \n", who, value);
  int result = 0;
  try {
    result = m_if->i2c_write_reg16(kChipWrite, reg, value & 0xFFFF);
  } catch (const zo::Ezo&) {
    result = -1;
  }
  if (result < 0) {
    // The chip may not hold the value: forget it so that the next update writes it again.
    m_cache[reg] = kEmpty;
    log(3, "%s: FAILED. result %i \n", who, result);
  }
  return result;
}

int CSensorMT9M001::set_window(int& left, int& top, int& width, int& height) {
  return store_cmos_window("CSensorMT9M001::set_window", left, top, width, height, 20, 3, {true, false});
}

int CSensorMT9M001::get_info(int type, int argument) {
  return type == 23 ? 1 : cmos_info(type, argument, kFullWidth, kFullHeight, 0x1F5);
}

// Steps up to 8 on each axis and modes up to 3 are accepted. Negative arguments become large
// unsigned numbers and fail the same tests, and the return code names the argument refused.
int CSensorMT9M001::set_binning(int x, int y, int mode) {
  if (static_cast<unsigned>(x) > 8) return -1;
  if (static_cast<unsigned>(y) > 8) return -2;
  if (static_cast<unsigned>(mode) > 3) return -3;
  return storeBinning(x, y, mode, nullptr);
}

// Answers from the cache without touching the chip, so it reports the last value written, or -1
// when the register is unknown or the address is out of range.
int CSensorMT9M001::read_register(int reg) { return reg < 0 || reg >= kCacheSize ? -1 : m_cache[reg]; }
int CSensorMT9M001::write_register(int reg, int value) { return set_i2c_reg_cached(reg, value, 0); }

int CSensorMT9M001::reset_sensor() {
  sensor_off();
  return sensor_on();
}

// Puts the settings back to their defaults, loads the FPGA, pulses register 0x0D and applies
// everything through update_sensor. The chip's version is read and logged but not compared, and
// the returned status is that of this one read.
int CSensorMT9M001::sensor_init(int) {
  const char* who = "CSensorMT9M001::sensor_init";
  log(1, "+%s\n", who);
  // Must come before the first register write, so that no value cached from an earlier start
  // suppresses it.
  std::fill(std::begin(m_cache), std::end(m_cache), kEmpty);
  m_sensorWidth = kFullWidth, m_sensorHeight = kFullHeight;
  m_valIleft = m_valItop = 0, m_width = kFullWidth, m_height = kFullHeight;
  m_valIexpose = 20000;
  m_valIoffsetBlLev = 0x80000;
  m_valIclock = 48000;
  m_valIbinn_x = m_valIbinn_y = 0;
  m_valIframedelay = m_lineDelay = 0;
  if (m_diagnosticMode == 1) ram_test();
  load_fpga(kSelectByBoard);
  invalidate_timing_words();
  fpga_reg8(0x2004, 0x20);
  fpga_reg8(0x2003, 0x93);
  m_if->i2c_access(0x3F, -1, -1, m_fpgaVersion);
  int version = 0;
  int status = 0;
  try {
    status = m_if->i2c_read_reg16(kChipRead, 0x00, version);
  } catch (const zo::Ezo&) {
    status = -1;
  }
  log(1, "%s: MT9M001_DEVID=0x%04x \n", who, version);
  prepare_image_header(true);
  write_image_header(m_HeaderLength, m_headerOption, m_imageHeader);
  // Writes 1 and then 0. The second differs from the cached first value, so both reach the chip,
  // and they have to precede the settings written below.
  set_i2c_reg_cached(0x0D, 1, 0);
  set_i2c_reg_cached(0x0D, 0, 0);
  set_i2c_reg_cached(0x05, 19, 0);
  m_needUpdate = kAllDirty;
  update_sensor();
  log(1, "-%s: Result %i\n", who, status);
  return status;
}

// Runs the steps for the bits set in m_needUpdate and returns 1 when nothing was pending,
// otherwise 0. The results of the single steps do not reach the caller.
uint32_t CSensorMT9M001::update_sensor() {
  const char* who = "CSensorMT9M001::update_sensor";
  const uint32_t dirty = m_needUpdate;
  log(1, "%s: m_needUpdate 0x%08x \n", who, dirty);
  if (dirty == 0) return 1;
  update_digital_outputs();
  if (dirty & 0xC9) update_fpga_timing();
  // Window and exposure are updated together because the row time depends on the window width, so
  // a new width changes how many rows the same exposure needs.
  if (dirty & 0x20F4B) update_window(), update_exposure();
  if (dirty & 0x10) update_gain();
  if (dirty & 0x4000) update_digital_gain();
  if (dirty & 0x20) update_offset();
  if (dirty & 0x40000) update_pixel_width();
  if (dirty & 0x400000) update_lut();
  // A change of gain alone skips this write and the 50 ms pause. For the other changes the force
  // flag is needed: the value is 1 each time, and the cache would otherwise drop every write after
  // the first.
  if (dirty & ~0x10u) {
    set_i2c_reg_cached(0x0B, 1, 1);
    sleep_ms(50);
  }
  finishUpdate(who, dirty, 0x800000 | 0xC9 | 0x20F4B | 0x10 | 0x4000 | 0x20 | 0x40000 | 0x400000);
  log(1, "%s: res 0x%08x \n", who, 0);
  return 0;
}

// Translates the output window into sensor addresses, together with the binning options and the
// vertical blanking. It goes on after a failed write and reports -1 at the end if one of them
// failed.
int CSensorMT9M001::update_window() {
  const char* who = "CSensorMT9M001::update_window";
  log(1, "%s: m_valItop %i m_valIleft %i height %i width %i \n", who, m_valItop, m_valIleft, m_height, m_width);
  log(1, "%s: m_valIqvga %i m_valIbinn_x %i m_valIbinn_y %i\n", who, m_valIqvga, m_valIbinn_x, m_valIbinn_y);
  int option = 0x1104, w = m_width, h = m_height;
  if (m_valIqvga == 1) {
    // The size is doubled because the chip registers count sensor pixels while m_width and
    // m_height describe the output.
    option = 0x111C, w = 2 * m_width, h = 2 * m_height;
  } else if (m_valIqvga == 2) {
    // Horizontal binning adds 0x08 to the plain option 0x1104 and vertical binning adds 0x10. Both
    // together give 0x111C, the same code as when m_valIqvga is 1.
    if (m_valIbinn_x == 1) option = 0x110C, w = 2 * m_width;
    if (m_valIbinn_y == 1) option |= 0x1114, h = 2 * m_height;
  }
  // With 0x1104 already present, these two settings add only bits 0x8000 and 0x4000.
  if (m_param12) option |= 0x9104;
  if (m_param13) option |= 0x5104;
  int failed = 0;
  int res = set_i2c_reg_cached(0x20, option, 0);
  failed |= res;
  log(1, "%s: MT9M001_READ_OPT_2 0x%08x (res %i)\n", who, option, res);
  const int opt1 = m_triggerMode != 0 ? 0x8700 : 0x8600;
  res = set_i2c_reg_cached(0x1E, opt1, 0);
  failed |= res;
  log(1, "%s: MT9M001_READ_OPT_1 0x%08x (res %i)\n", who, opt1, res);
  // Fifteen rows are the minimum blanking and apply when no frame delay is set.
  int blank = 15;
  if (m_valIframedelay >= 1) {
    // The delay in rows as the chip clocks them at the pixel clock, the rows the exposure counts in too.
    const double rowUs = row_time_us(m_valIclock > 0 ? m_valIclock : kOscillatorKHz);
    // Adds the delay in whole rows to the minimum. At 24 MHz and a width of 1280 a row takes 63.5
    // us, so 1000 us gives 15 rows and a total of 30. The limit of 2047 is applied before the cast
    // to int.
    blank = static_cast<int>(std::min(std::trunc(m_valIframedelay / rowUs) + 15, 2047.0));
    log(1, "%s: m_valIframedelay %i us row_time_us %lf  vert_blank_rows %i \n", who, m_valIframedelay, rowUs, blank);
  }
  failed |= set_i2c_reg_cached(0x06, blank, 0);
  // Image row 0 is sensor row 12 and image column 0 is sensor column 20. The two size registers
  // below take the size minus one.
  failed |= set_i2c_reg_cached(0x01, m_valItop + 12, 0);
  failed |= set_i2c_reg_cached(0x02, m_valIleft + 20, 0);
  failed |= set_i2c_reg_cached(0x03, h - 1, 0);
  failed |= set_i2c_reg_cached(0x04, w - 1, 0);
  if (failed) {
    log(3, "%s: failed \n", who);
    return -1;
  }
  return 0;
}

// Row time in microseconds: the pixels per row, including 244 of overhead and the line delay,
// divided by the pixels per microsecond. Windows narrower than 316 pixels do not shorten the row.
// The clock must be positive, which both callers ensure.
double CSensorMT9M001::row_time_us(int clock_kHz) const {
  return (m_lineDelay + std::max(m_width, 316) + 244) / (clock_kHz / 1000.0);
}

// Converts the exposure to rows, adding a reset overhead of 180 pixel clocks first and rounding to
// the nearest row. At 24 MHz and a width of 1280, 20000 us plus 7.5 us over 63.5 us is 315.08, so
// 315 rows are written and the actual exposure is 19995 us.
int CSensorMT9M001::update_exposure() {
  const char* who = "CSensorMT9M001::update_exposure";
  if (m_valIclock <= 0) return -1;
  const double p = 1.0 / (m_valIclock / 1000.0);
  const double rowTime = row_time_us(m_valIclock);
  const double overhead = 180 * p;
  const double exact = (m_valIexpose + overhead) / rowTime;
  long rows = static_cast<long>(std::floor(std::min(exact, 1e9) + 0.5));
  // With this flash type the exposure grows by the image height plus the 15 rows of minimum
  // blanking, so that the rows of the rolling shutter are exposed at the same time. The extra rows
  // are also counted in m_actualExposure.
  if (m_if->is_gen2_board() && m_flashType == 1) rows += m_height + 15;
  // A positive exposure gets at least one row and at most 0x3FFF, while zero or less writes 0.
  rows = m_valIexpose <= 0 ? 0 : std::clamp(rows, 1L, 0x3FFFL);
  log(1, "+%s: iExposeReg %li dExposeReg %f = (m_valIexpose %i + overheadResetDelayTime %f) / rowTime %f\n", who, rows,
      exact, m_valIexpose, overhead, rowTime);
  const int res = set_i2c_reg_cached(0x09, static_cast<int>(rows), 0);
  log(1, "-%s: MT9M001_SHUTTER_WIDTH %li (res %i)\n", who, rows, res);
  m_actualExposure = static_cast<int>(rows * rowTime - overhead);
  return res;
}

// Maps the gain in dB to a code with three ranges, after adding 1.5 to the linear factor and
// capping the sum at 15. For 0 dB the sum is 2.5 and the code 0x15, for 12 dB it is 5.48 and the
// code 0x55, and for 20 dB it is 11.5 and the code 0x63.
int CSensorMT9M001::update_gain() {
  const char* who = "CSensorMT9M001::update_gain";
  const double factor = std::pow(10.0, m_valIgain / 20.0);
  log(1, "+%s: gain_factor %f m_valIgain %f\n", who, factor, m_valIgain);
  const double d = std::min(std::max(factor, 1.0) + 1.5, 15.0);
  int value = 0, range = 0;
  if (d >= 8) {
    // This range has whole steps only, so the fraction is lost: 11.5 gives 3. The cap at 15 limits
    // the value to 7.
    value = static_cast<int>(d - 8), range = 0x60;
    log(1, "%s: gain_factor %f - 8.0, gain_reg 0x%x\n", who, d, value);
  } else if (d > 4) {
    value = static_cast<int>(d * 4), range = 0x40;
    log(1, "%s: gain_factor %f greater than 4.0, gain_reg 0x%x\n", who, d, value);
  } else {
    value = static_cast<int>((d + 0.137) * 8);
  }
  const int code = range | (value & 0x3F);
  log(1, "%s: gain_reg 0x%02x  gain_bits 0x%02x\n", who, value, range);
  const int res = set_i2c_reg_cached(0x35, code, 0);
  log(1, "-%s: gain 0x%04x result %i\n", who, code, res);
  return res;
}

// The value 0x80000 stands for automatic in both the offset and the black level, and is tested
// before the clamps that would otherwise turn it into an ordinary number. The result combines the
// last write of each half.
int CSensorMT9M001::update_offset() {
  const char* who = "CSensorMT9M001::update_offset";
  log(1, "+%s: m_valIoffset %i m_valIoffsetBlLev %i\n", who, m_valIoffset, m_valIoffsetBlLev);
  int offsetRes = 0, levelRes = 0;
  if (m_valIoffset == 0x80000) {
    log(1, "%s: set automatic black level calibration on\n", who);
    offsetRes = set_i2c_reg_cached(0x62, 0x0498, 0);
  } else {
    const int o = std::clamp(m_valIoffset, -255, 255);
    int ch[4];
    // Each channel adds its own correction and is limited again, because the sum can leave the
    // range: 250 plus 20 becomes 255.
    for (int i = 0; i < 4; ++i) ch[i] = static_cast<int>(std::clamp(std::trunc(o + m_channelOffsets[i]), -255.0, 255.0));
    log(1, "%s: set offset to %i (0x%08x)\n", who, o, o);
    // This differs from the automatic setting 0x0498 in bit 0 only, and is written before the four
    // manual offsets.
    set_i2c_reg_cached(0x62, 0x0499, 0);
    // Negative offsets are cut to 16 bits before they reach the cache. An offset of -1 becomes
    // 0xFFFF and so cannot be mistaken for kEmpty.
    set_i2c_reg_cached(0x60, ch[0] & 0xFFFF, 0);
    set_i2c_reg_cached(0x63, ch[1] & 0xFFFF, 0);
    // Channels 2 and 3 are written in swapped order: index 3 goes to 0x64 and index 2 to 0x61.
    set_i2c_reg_cached(0x64, ch[3] & 0xFFFF, 0);
    offsetRes = set_i2c_reg_cached(0x61, ch[2] & 0xFFFF, 0);
  }
  m_if->setCameraPropIEnum("", "AdvancedOptions", "EnablePerChannelOffsetCorrection", 64);
  if (m_valIoffsetBlLev == 0x80000) {
    log(1, "%s: set automatic black level threshold adjustment on\n", who);
    levelRes = set_i2c_reg_cached(0x5F, 0x0904, 0);
  } else {
    // The upper threshold stays 5 above the lower one. A limit of 58 keeps the upper one at 63 or
    // less and the lower one clear of bit 0x80, which is merged in below.
    const int low = std::clamp(m_valIoffsetBlLev, 1, 58), high = low + 5;
    log(1, "%s: set black_level low to %i (0x%08x) and high to %i (0x%08x) \n", who, low, low, high, high);
    set_i2c_reg_cached(0x5F, 0x0080, 0);
    // For a level of 20 the thresholds are 20 and 25, which gives 0x1994. Since this differs from
    // the 0x0080 just written, the cache suppresses neither write.
    levelRes = set_i2c_reg_cached(0x5F, (high << 8) | low | 0x80, 0);
  }
  const int result = levelRes | offsetRes;
  log(1, "-%s: Result: %i\n", who, result);
  return result;
}

// Passes clock, test pattern, trigger and flash settings to the FPGA. Test modes other than 1 and
// 2 clear both pattern bits.
int CSensorMT9M001::update_fpga_timing() {
  queue_cmos_timing_words();
  set_control_bits(1, 1);
  // A negative code means there is no setting for this clock, and the former clock bits are then
  // left as they are.
  if (int code = pixel_clock_code(m_valIclock); code >= 0) set_control_bits(0xF8, code);
  set_control_bits(6, m_testMode == 1 ? 2 : m_testMode == 2 ? 4 : 0);
  const int t = m_triggerMode;
  // Modes 0 and 4 add no trigger bits. Mode 1 turns the base value 0x93 into 0xBB, and on a
  // variant board the second write to 0x2003 makes it 0xFB.
  const int c = (t == 1 || t == 3) ? 0x28 : t == 2 ? 0x20 : t == 5 ? 0x08 : 0;
  fpga_reg8(0x2003, c | 0x93);
  fpga_reg8(0x2013, 2);
  fpga_reg8(0x2003, c | 0x93 | (m_if->is_variant_board() ? 0x40 : 0));
  const int flash = ((m_flashMode & 1) ? 0x10 : 0) | ((m_flashMode & 2) ? 0x20 : 0);
  // Mode 0 sends neither source nor flash bits, mode 1 sends the flash bits alone, and the other
  // modes combine them with the code of the trigger source.
  int r2001 = 0;
  if (t == 1) r2001 = flash;
  else if (t != 0) r2001 = trigger_source_code(m_triggerSource) | flash;
  fpga_reg8(0x2001, r2001);
  fpga_reg8(0x2005, m_flashType == 0 ? 0x90 : m_flashType == 1 ? 1 : 0);
  return 0;
}

// Registers the properties with their defaults, limits and steps, depending on the board and on
// the bayer and unrecommendedClocks arguments. The enum values are the numbers the update methods
// test, so changing one here means changing it there.
std::string CSensorMT9M001::create_features(std::string& text, bool unrecommendedClocks, bool bayer) {
  create_offset_speed_property();
  if (m_if->is_gen2_board()) m_if->setPropI("", "OffsetAutoBlackLevel", 0, 0, 0, 1);
  // At the upper end of 23 dB the linear factor is about 14.1, and with the 1.5 added in
  // update_gain it already meets the cap of 15.
  m_if->setPropF("", "Gain_dB", 0.0, 0.0, 23.0, 1.0);
  m_if->setPropF("", "Offset_pc", 0.0, -100.0, 100.0, 1.0);
  m_if->setPropI("", "Expose_us", 20000, 10, 10000000, 1);
  m_if->setPropI("", "LineDelay_clk", 0, 0, 2000, 10);
  m_if->setPropF("", "OffsetCorrection_pc", 0.0, -100.0, 100.0, 1.0);
  m_if->setPropI("Aoi", "W", kFullWidth, 20, kFullWidth, 4);
  m_if->setPropI("Aoi", "H", kFullHeight, 4, kFullHeight, 4);
  // The largest offsets leave room for the smallest window, 20 columns by 4 rows.
  m_if->setPropI("Aoi", "X", 0, 0, kFullWidth - 20, 4);
  m_if->setPropI("Aoi", "Y", 0, 0, kFullHeight - 4, 4);
  m_if->setCameraPropIEnum("", "BinningMode", "BinningH", 1);
  // Vertical binning and binning on both axes are withheld when bayer is set, which leaves
  // horizontal binning as the one mode offered.
  if (!bayer) {
    m_if->setCameraPropIEnum("", "BinningMode", "BinningV", 2);
    m_if->setCameraPropIEnum("", "BinningMode", "BinningHV", 3);
  }
  static const std::pair<const char*, int> kTriggers[] = {
      {"OnDemand", 1}, {"OnLowLevel", 2}, {"OnHighLevel", 3}, {"OnFallingEdge", 4}, {"OnRisingEdge", 5}};
  for (auto [name, value] : kTriggers) m_if->setCameraPropIEnum("", "TriggerMode", name, value);
  m_if->setCameraPropIEnum("", "ShutterMode", "ElectronicRollingShutter", 1);
  if (supports_digout_trigger())
    for (int i = 0; i < 4; ++i) m_if->setCameraPropIEnum("", "TriggerSource", "Digout" + std::to_string(i), 3 + i);
  for (int kHz : {6000, 8000, 10000, 12000, 20000, 24000, 32000, 40000})
    m_if->setCameraPropIEnum("", "PixelClock_KHz", std::to_string(kHz), kHz);
  // The 48 MHz entry appears only on request and carries an exclamation mark in its name.
  if (unrecommendedClocks) m_if->setCameraPropIEnum("", "PixelClock_KHz", "!48000", 48000);
  m_if->setPropIVal("", "PixelClock_KHz", 24000);
  m_if->setCameraPropIEnum("", "FlashType", "Standard", 0);
  m_if->setCameraPropIEnum("", "FlashType", "RollingShutterFlash", 1);
  text.clear();
  return text;
}
