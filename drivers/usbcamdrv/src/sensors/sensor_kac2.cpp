// CSensorKAC2: register cache, timing, window and integration, trigger, gain and offset codes, features.
#include "sensor_kac2.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sensor_interface.h"
#include "support/exceptions.h"

namespace {
// Largest line count a free-running integration may get. set_pair stores 15 bits at most (8 high,
// 7 low), so this limit still fits: 32765 splits into 255 and 125.
constexpr int kMaxIntegration = 32765;
}  // namespace

CSensorKAC2::CSensorKAC2(CSensorInterface* sensorInterface) : CSensorFPGA(sensorInterface) {}
CSensorKAC2::~CSensorKAC2() = default;

int CSensorKAC2::set_all_dirty() { return CSensor::set_all_dirty(); }

// Toggles control bit 0 off and on. Chip registers are not rewritten here and the cache is kept.
int CSensorKAC2::reset_sensor() {
  sensor_off();
  return sensor_on();
}

// Bypasses m_cache, so a value sent this way is not remembered. An I2C exception becomes code 3;
// since 1 | 3 is 3, callers can OR results together and still see a failure.
int CSensorKAC2::write_uncached(int reg, int value) {
  try {
    m_if->i2c_write_reg8(kChip, reg, value & 0xFF);
    return 1;
  } catch (const zo::Ezo&) {
    return 3;
  }
}

// The device argument is ignored; writes go to kChip. The cache holds the value before masking to
// 8 bits, so callers should pass 0..255 or equal bytes may compare as different.
int CSensorKAC2::set_i2c_reg_cached(int, int reg, int value, int force) {
  if (reg < 0 || reg >= kCacheSize) {
    log(3, "%s: register 0x%x outside the cache refused\n", "CSensorKAC2::set_i2c_reg_cached", reg);
    return -1;
  }
  if (value == m_cache[reg] && !force) return 0;
  m_cache[reg] = value;
  const int r = write_uncached(reg, value);
  if (r == 3) m_cache[reg] = -1;  // unknown after a failed write: the next one goes out again
  return r;
}

// 300 goes out as 2 and 44. Moving on to 428 (3 and 44) rewrites the low register although its
// value is the same, because a high part that was sent or failed forces it. A change confined to
// the low 7 bits sends one register.
int CSensorKAC2::set_pair(int highReg, int lowReg, int value) {
  const int high = set_i2c_reg_cached(kChip, highReg, value >> 7, 0);
  return high | set_i2c_reg_cached(kChip, lowReg, value & 0x7F, high != 0 ? 1 : 0);
}

int CSensorKAC2::get_info(int type, int argument) {
  switch (type) {
    case 6: return m_fpgaVersion;
    case 10: return 2;
    case 12: return kFullWidth;
    case 13: return kFullHeight;
    case 19: return 0x1F5;
    case 22: return supports_10bit() ? 3 : 1;
    default: return CSensorFPGA::get_info(type, argument);
  }
}

int CSensorKAC2::sensor_init(int colourMode) {
  const char* who = "CSensorKAC2::sensor_init";
  // -1 matches no register value, so the first cached write of each register reaches the chip
  // after an init.
  std::fill(std::begin(m_cache), std::end(m_cache), -1);
  m_sensorWidth = kFullWidth, m_sensorHeight = kFullHeight;
  if (m_diagnosticMode == 1) ram_test();
  load_fpga(kSelectByBoard);
  // A freshly configured FPGA holds none of the words sent earlier, so the next ccdlrf_update must
  // not skip any as unchanged.
  invalidate_timing_words();
  fpga_reg8(0x2003, 0x81);
  fpga_reg8(0x2013, 1);
  uint8_t id = 0;
  int status = 0;
  try {
    status = m_if->i2c_access(kChip, 0x00, -1, id);
  } catch (const zo::Ezo&) {
    status = -1;
  }
  log(1, "%s: KAC2_DEVID=0x%x\n", who, id);
  m_if->i2c_access(0x3F, -1, -1, m_fpgaVersion);
  log(1, "%s: fpga_version=0x%x\n", who, m_fpgaVersion);
  if (status != 0 || id != KAC2_DEVID) {
    log(1, "%s: KAC2 NOT found (%d,%d)\n", who, status, id);
    return status;
  }
  prepare_image_header(false);
  write_image_header(m_HeaderLength, m_headerOption, m_imageHeader);
  int result = 0;
  const std::pair<int, int> kInit[] = {{0x09, 0x07}, {0x09, 0x06}, {0x10, colourMode >= 2 ? 1 : 0}, {0x4A, 0x00},
                                       {0x54, 0x90}, {0x52, 0x60}, {0x40, 0x08},                    {0x41, 0x80}};
  // Written in table order, register 0x09 twice. The cache still says unknown afterwards, so
  // update_sensor below sends its own values for 0x09 and 0x40 regardless.
  for (auto [reg, value] : kInit) result |= write_uncached(reg, value);
  m_needUpdate = kAllDirty;
  update_sensor();
  return result;
}

uint32_t CSensorKAC2::update_sensor() {
  // Works from one snapshot of the dirty bits, which finishUpdate gets at the end. Any bit of
  // kTimingGroup reruns the whole timing step. Pixel width and LUT updates are carried out but not
  // reported in the result.
  const uint32_t dirty = m_needUpdate;
  update_digital_outputs();
  uint32_t result = 0;
  if (dirty & kTimingGroup) {
    update_timing_par(m_valIexpose, m_triggerMode, m_valIleft, m_valItop, m_width, m_height);
    result |= kTimingGroup;
  }
  if (dirty & 0x10) update_gain(), result |= 0x10;
  if (dirty & 0x20) update_offset(), result |= 0x20;
  if (dirty & 0x4000) update_digital_gain(), result |= 0x4000;
  if (dirty & 0x40000) update_pixel_width();
  if (dirty & 0x400000) update_lut();
  // A change of gain alone (0x10) skips the wait; gain together with offset (0x30) takes it.
  if (result != 0 && (dirty & ~0x10u)) sleep_ms(100);
  finishUpdate("CSensorKAC2::update_sensor", dirty, 0x800000 | kTimingGroup | 0x10 | 0x20 | 0x4000 | 0x40000 | 0x400000);
  return result;
}

int CSensorKAC2::update_timing_par(int exposure, int triggerMode, int x, int y, int w, int h) {
  const char* who = "CSensorKAC2::update_timing_par";
  log(1, "%s: m_valIupdate_timing_par %d %d %d %d %d %d\n", who, exposure, triggerMode, x, y, w, h);
  static const uint32_t kWords[] = {0x00010001, 0x00028001, 0x00010001, 0x0002C001, 0x00003FFF, 10};
  // Ten words in all, or eleven with the header word.
  queue_timing_word(0, 1000);
  for (uint32_t word : kWords) queue_timing_word(-1, word);
  if (m_headerOption > 0) queue_timing_word(-1, static_cast<uint32_t>(m_headerOption) | 0x40040000u);
  for (uint32_t word : {0x40060004u, 0x00060000u, 0x00040000u}) queue_timing_word(-1, word);
  ccdlrf_update(0, m_lastQueued + 1);
  set_control_bits(1, 1);
  // wb and hb size the sensor window, while w and h stay the image size. In mode 2 with horizontal
  // binning, w = 640 opens 1280 columns.
  int wb = w, hb = h;
  int columnBinning = 4, rowBinning = 4;
  if (m_valIqvga == 1) {
    columnBinning = rowBinning = 7, wb = 2 * w;
  } else if (m_valIqvga == 2) {
    if (m_valIbinn_x >= 1) columnBinning = 7, wb = 2 * w;
    if (m_valIbinn_y >= 1) rowBinning = 7, hb = 2 * h;
  }
  set_i2c_reg_cached(kChip, 0x13, columnBinning, 0);
  set_i2c_reg_cached(kChip, 0x11, rowBinning, 0);
  // A clock without a code leaves the previous clock bits in place.
  if (int code = pixel_clock_code(m_valIclock); code >= 0) set_control_bits(0xF8, code);
  set_control_bits(0x86, m_testMode == 1 ? 2 : m_testMode == 2 ? 4 : 0);
  // Also guards the index into kTrigger. Timing words, binning and clock are already out by now;
  // window, integration and register 0x2001 keep their old settings.
  if (triggerMode < 0 || triggerMode > 5) {
    log(1, "%s: Unknown TRIG_MODE = %d\n", who, triggerMode);
    return -1;
  }
  static const int kTrigger[6][2] = {{0x00, 9}, {0x28, 13}, {0x28, 9}, {0x28, 13}, {0x38, 9}, {0x38, 13}};
  set_i2c_reg_cached(kChip, 0x30, kTrigger[triggerMode][0], 0);
  set_i2c_reg_cached(kChip, 0x53, kTrigger[triggerMode][1], 0);
  // First and last column, shifted by 4. For x = 0, wb = 1280 they are 4 and 1283: 0x1C gets 0,
  // 0x1D gets 160, and 0x1E gets 0x20 (bit 2 of the start) | 3. Only that one low start bit is
  // sent, so x must be a multiple of 4.
  int s = x + 4, e = x + wb + 3;
  int moved = set_i2c_reg_cached(kChip, 0x1C, (s >> 3) & 0xFF, 0) | set_i2c_reg_cached(kChip, 0x1D, (e >> 3) & 0xFF, 0);
  set_i2c_reg_cached(kChip, 0x1E, ((x & 4) == 0 ? 0x20 : 0) | (e & 7), moved ? 1 : 0);
  s = y + 4, e = y + hb + 3;
  moved = set_i2c_reg_cached(kChip, 0x19, (s >> 3) & 0xFF, 0) | set_i2c_reg_cached(kChip, 0x1A, (e >> 3) & 0xFF, 0);
  // (y - 4) and (y + 4) share their low three bits, so bits 3..5 carry those of the first row. y =
  // 0, hb = 1024 gives 0x23.
  set_i2c_reg_cached(kChip, 0x1B, (((y - 4) << 3) & 0x38) | (e & 7), moved ? 1 : 0);
  const double mhz = m_valIclock / 1000.0;
  // Line time in microseconds: w = 1280 at 24 MHz gives 1454 / 24 = 60.58. The fallback avoids
  // dividing by a zero clock.
  const double rt = mhz > 0 ? (w + 174) / mhz : 1.0;
  int triggerCode = 0;
  if (triggerMode != 0) {
    set_pair(0x20, 0x21, 0);
    set_pair(0x24, 0x25, 0);
    // One line more than the whole lines in the exposure: 20000 us at 60.58 gives 331. The cap is
    // what set_pair can hold.
    const int n = static_cast<int>(std::min(std::trunc(exposure / rt) + 1, 32767.0));
    set_pair(0x31, 0x32, std::max(n, 0));
    triggerCode = triggerMode == 1 ? 0 : trigger_source_code(m_triggerSource);
  } else {
    // Clamped as a double first, since converting an out-of-range value to int is undefined.
    const int k = static_cast<int>(std::clamp(std::trunc(exposure / rt), -1e9, 1e9));
    // Integration within the frame, from 1 up to h lines. What exceeds the frame is covered by d
    // below.
    const int n = std::min(std::max(k - 1, 1), std::max(h, 1));
    set_pair(0x24, 0x25, n);
    set_pair(0x31, 0x32, n);
    const int kk = k + 1 - h;
    const int q = static_cast<int>(std::clamp(std::trunc(m_valIframedelay / rt), -1e9, 1e9));
    long d = kk < 0 ? q : static_cast<long>(q) + kk;
    auto clip = [this](long v) {
      if (v <= kMaxIntegration) return v;
      log(2, "KAC2 integration time clipped to %d lines\n", kMaxIntegration);
      return static_cast<long>(kMaxIntegration);
    };
    // Exposures that fit the frame, or any with a frame delay, come here. 20000 us with h = 1024
    // gives k = 330, kk = -693, d = 0, so 1 is written.
    if (d < 3 || q != 0) {
      d = clip(std::max(d + 1, 0L));
      set_pair(0x20, 0x21, static_cast<int>(d));
      set_i2c_reg_cached(kChip, 0x15, 8, 0);
      log(1, "%s: KAC2 partinteg %ld %d %d %d %f\n", who, d, n, h, exposure, rt);
    } else {
      const double rf = mhz > 0 ? (w + 140) / mhz : 1.0;
      // Here d only selected the branch and is recomputed with the shorter line time rf. 100000 us
      // at full size and 24 MHz: n = 1024, rf = 59.17, leaving 666 extra lines.
      d = clip(std::max(0L, static_cast<long>(std::trunc((exposure - n * rf) / rf))));
      set_pair(0x20, 0x21, static_cast<int>(d));
      set_i2c_reg_cached(kChip, 0x15, 0, 0);
      log(1, "%s: KAC2 ffinteg %ld %d %d %d %f\n", who, d, n, h, exposure, rf);
    }
  }
  fpga_reg8(0x2001, triggerCode | ((m_flashMode & 3) << 4));
  return 0;
}

// Gain in steps of 1/8. Up to 16 the code is gain * 8 with 0x09 = 6; above that 128 is subtracted
// and 0x09 becomes 14, so gain 20 gives 160, sent as 32. The code stops at 128, reached again at
// gain 32.
int CSensorKAC2::update_gain() {
  const int a = std::max(0, static_cast<int>(std::clamp(m_valIgain * 8, -1e6, 1e6)));
  const int g = std::min(a <= 128 ? a : a - 128, 128);
  int r = 0;
  for (int reg : {0x42, 0x43, 0x44, 0x45}) r |= set_i2c_reg_cached(kChip, reg, g, 0);
  r |= set_i2c_reg_cached(kChip, 0x09, a <= 128 ? 6 : 14, 0);
  log(1, "%s: set_gain=%f %d %d\n", "CSensorKAC2::update_gain", m_valIgain, g, a > 128 ? 1 : 0);
  return r;
}

int CSensorKAC2::update_offset() {
  int r = 0;
  // 0x80000 is a marker for automatic calibration, far outside the manual range of -127..127.
  if (m_valIoffset == 0x80000) {
    log(1, "%s: set autocalibration on\n", "CSensorKAC2::update_offset");
    r |= set_i2c_reg_cached(kChip, 0x41, 8, 0);
    if (m_cache[0x83] != 0) r |= set_i2c_reg_cached(kChip, 0x83, 0, 0);
    r |= set_i2c_reg_cached(kChip, 0x40, 4, 0);
  } else {
    const int o = std::clamp(m_valIoffset, -127, 127);
    log(1, "%s: update set_offset=%d \n", "CSensorKAC2::update_offset", o);
    r |= set_i2c_reg_cached(kChip, 0x40, 8, 0);
    // Sign and magnitude, not two's complement: -5 is sent as 0x85, 5 as 0x05.
    r |= set_i2c_reg_cached(kChip, 0x83, (o < 0 ? 0x80 : 0) | (std::abs(o) & 0x7F), 0);
  }
  return r;
}

std::string CSensorKAC2::create_features(std::string& text, bool, bool) {
  create_offset_speed_property();
  if (m_if->is_gen2_board()) m_if->setPropI("", "OffsetAutoBlackLevel", 0, 0, 0, 1);
  m_if->setPropF("", "Gain_dB", 0.0, 0.0, 15.0, 0.125);
  m_if->setPropF("", "Offset_pc", 0.0, -100.0, 100.0, 1.0);
  m_if->setPropI("", "Expose_us", 20000, 100, 10000000, 50);
  m_if->setPropI("", "LineDelay_clk", 0, 0, 2000, 10);
  // Steps of 4 keep the window start encodable in update_timing_par.
  m_if->setPropI("Aoi", "W", kFullWidth, 200, kFullWidth, 4);
  m_if->setPropI("Aoi", "H", kFullHeight, 4, kFullHeight, 4);
  m_if->setPropI("Aoi", "X", 0, 0, kFullWidth - 4, 4);
  m_if->setPropI("Aoi", "Y", 0, 0, kFullHeight - 4, 4);
  for (auto [name, value] : {std::pair{"BinningH", 1}, {"BinningV", 2}, {"BinningHV", 3}})
    m_if->setCameraPropIEnum("", "BinningMode", name, value);
  // The values index kTrigger in update_timing_par; 0, free running, has no entry here.
  static const std::pair<const char*, int> kTriggers[] = {
      {"OnDemand", 1}, {"OnLowLevel", 2}, {"OnHighLevel", 3}, {"OnFallingEdge", 4}, {"OnRisingEdge", 5}};
  for (auto [name, value] : kTriggers) m_if->setCameraPropIEnum("", "TriggerMode", name, value);
  m_if->setCameraPropIEnum("", "ShutterMode", "ElectronicRollingShutter", 1);
  if (supports_digout_trigger())
    for (int i = 0; i < 4; ++i) m_if->setCameraPropIEnum("", "TriggerSource", "Digout" + std::to_string(i), 3 + i);
  for (int kHz : {6000, 8000, 10000, 12000, 20000, 24000})
    m_if->setCameraPropIEnum("", "PixelClock_KHz", std::to_string(kHz), kHz);
  m_if->setPropIVal("", "PixelClock_KHz", 24000);
  m_if->setCameraPropIEnum("", "FlashType", "RollingShutterFlash", 1);
  text.clear();
  return text;
}
