// CSensorMT9V033: chip access, timing, exposure, gain, offset, window, FPGA bytes, the update order, features.
#include "sensor_mt9v033.h"

#include <algorithm>
#include <cmath>

#include "sensor_interface.h"
#include "support/exceptions.h"

namespace {
// Computes timing, exposure, gain, offset and window for the sensor and sends them to the chip and
// the FPGA. sensor_init identifies the chip and runs a first full update_sensor, which then maps
// the dirty bits in m_needUpdate to update steps. The steps share m_cache, through which
// set_i2c_reg_cached filters chip writes, and tRow, here in microseconds. update_exposure calls
// update_window itself, because the vertical blanking may depend on the exposure register just
// written. The HDR step must run before both, as update_window reads its register back from the
// cache.
constexpr int kChipWrite = 0x90;
constexpr int kChipRead = 0x91;
constexpr int kI2cBinning = 0x38;

// One supported pixel clock: the values for chip registers 0x28, 0x21 and 0x29 and the FPGA
// control bits that go with them. Chip and FPGA must use the same row.
struct ClockRegisters {
  int kHz, r28, r21, r29, fpgaCode;
};
constexpr ClockRegisters kClocks[] = {
    {6000, 5, 7, 10, 0x30},    {8000, 6, 8, 10, 0x20},   {10000, 7, 9, 11, 0x50},  {12000, 8, 9, 12, 0x10},
    {20000, 12, 216, 20, 0x40}, {24000, 14, 14, 21, 0x00}, {27000, 16, 16, 22, 0x88}, {32000, 18, 18, 24, 0xC8},
    {40000, 22, 21, 26, 0xC0}, {48000, 25, 23, 28, 0x80},
};
// Matches the frequency exactly, with no rounding to a neighbour. A clock that is not listed gives
// nullptr, which callers have to test.
const ClockRegisters* clockRow(int kHz) {
  for (const auto& c : kClocks)
    if (c.kHz == kHz) return &c;
  return nullptr;
}
}  // namespace

CSensorMT9V033::CSensorMT9V033(CSensorInterface* sensorInterface) : CSensorFPGA(sensorInterface) {
  log(1, "%s: c_OscilatorClk_kHz %i\n", "CSensorMT9V033::CSensorMT9V033", kOscillatorKHz);
}

CSensorMT9V033::~CSensorMT9V033() = default;

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its number 3 is the m_fpgaFileSelection value for which create_features leaves out
// 32000 and 40000 kHz on a gen2 board.
const std::vector<std::pair<std::string, int>>& CSensorMT9V033::optional_fpga_images() {
  static const std::vector<std::pair<std::string, int>> kImages = {{"SlowClock", 3}};
  return kImages;
}

int CSensorMT9V033::get_i2c_subaddress_offset(int device) { return device == 0x1A2 || device == 0x1A3 ? 8192 : 0; }

int CSensorMT9V033::set_window(int& left, int& top, int& width, int& height) {
  return store_cmos_window("CSensorMT9V033::set_window", left, top, width, height, 16, 3, {true, true});
}

int CSensorMT9V033::get_info(int type, int argument) { return cmos_info(type, argument, kSensorWidth, kSensorHeight, 0x1C1F5); }

int CSensorMT9V033::set_binning(int x, int y, int mode) {
  if (static_cast<unsigned>(x) > 4) return -1;
  if (static_cast<unsigned>(y) > 4) return -2;
  return storeBinning(x, y, mode, "CSensor::set_binning");
}

int CSensorMT9V033::set_shutter_mode(int mode) { return setCached(m_shutterMode, mode, 0x80200); }

// Reads the chip, not the cache. read_register16 has already put the bytes in order, so no swap is
// needed, and -1 lies outside the 16-bit range of real values.
int CSensorMT9V033::read_register(int reg) {
  if (reg < 0 || reg > 0xFF) return -1;
  int value = 0;
  return read_register16(reg, value) == 0 ? value : -1;
}

// Goes through the cache, so writing a value that is already cached sends nothing.
int CSensorMT9V033::write_register(int reg, int value) { return set_i2c_reg_cached(reg, value, 0, 0xFFFF); }

int CSensorMT9V033::reset_sensor() {
  sensor_off();
  return sensor_on();
}

// Merges the masked bits of value into the cached register and writes when the result is new, the
// entry is unknown or bit 0 of flags forces it. I2C exceptions become -1.
int CSensorMT9V033::set_i2c_reg_cached(int reg, int value, int flags, int mask) {
  const char* who = "CSensorMT9V033::set_i2c_reg_cached";
  if (reg < 0 || reg > 255) return -1;
  log(1, "%s: i2c_cache[0x%02x] 0x%08x - data 0x%08x ( flag %i )\n", who, reg, m_cache[reg], value, flags);
  const int old = m_cache[reg];
  // With an unknown entry (-1) there is nothing to merge with, so value is sent whole and the mask
  // has no effect. Otherwise a cached 0x8010 with value 0x15 and mask 0x7F gives 0x8015.
  const int wanted = old == -1 ? value : (value & mask) | (old & ~mask);
  int result = 0;
  if (wanted != old || old == -1 || (flags & 1)) {
    m_cache[reg] = wanted;
    log(1, "%s:  data 0x%08x \n", who, wanted);
    try {
      result = m_if->i2c_write_reg16(kChipWrite, reg, wanted);
    } catch (const zo::Ezo&) {
      result = -1;
    }
    // What the chip holds after a failed write is unknown; the next write must go out again.
    if (result < 0) m_cache[reg] = -1;
  }
  if (result < 0) {
    log(3, "%s: failed. result %i \n", who, result);
    return result;
  }
  log(1, "%s: result %i \n", who, result);
  return 0;
}

// Fetches the high byte at the register itself and the low byte at 0xF0, the same address for
// every register. The low byte therefore belongs to the register read just before, and the two
// accesses must stay together in this order. value is assigned even when a status is nonzero, so
// callers test the result first.
int CSensorMT9V033::read_register16(int reg, int& value) {
  uint8_t high = 0, low = 0;
  int status = 0;
  try {
    status |= m_if->i2c_access(kChipRead, reg, -1, high);
    status |= m_if->i2c_access(kChipRead, 0xF0, -1, low);
  } catch (const zo::Ezo&) {
    return -1;
  }
  value = (high << 8) | low;
  return status;
}

// Computes the row length in pixel clocks and the row time in microseconds. w counts sensor
// pixels, so 376 output pixels with factor 2 are 752, plus a blanking of 71. update_exposure,
// update_window and get_exposure call this themselves to work with current values.
int CSensorMT9V033::calculate_sensor_timing() {
  int w = m_width, hb = 61;
  if (m_valIqvga == 2) {
    if (m_valIbinn_x == 1) w = 2 * m_width, hb = 71;
    if (m_valIbinn_x == 2) w = 4 * m_width, hb = 91;
  }
  // A row shorter than kMinRowLength is padded with blanking until it has exactly that length.
  m_hBlank = w + hb < kMinRowLength ? kMinRowLength - w : hb;
  m_rowLength = w + m_hBlank;
  // A clock of 0 or less would make the division meaningless; the previous tRow stays in place.
  if (m_valIclock <= 0) {
    log(3, "%s: pixel clock %i kHz refused\n", "CSensorMT9V033::calculate_sensor_timing", m_valIclock);
    return 0;
  }
  tRow = m_rowLength / (m_valIclock / 1000.0);
  log(1, "%s: tRow=%lf \n", "CSensorMT9V033::calculate_sensor_timing", tRow);
  return 1;
}

// Resets the state, loads the FPGA, then checks the chip ID. An unknown ID or failed read returns
// before the lookup table, the chip defaults and the first update. The colour mode argument is not
// used.
int CSensorMT9V033::sensor_init(int) {
  const char* who = "CSensorMT9V033::sensor_init";
  log(1, "%s: \n", who);
  // Marks each register as unknown, so the first write to it goes out even if its value equals one
  // from an earlier start.
  std::fill(std::begin(m_cache), std::end(m_cache), -1);
  m_sensorWidth = kSensorWidth;
  m_sensorHeight = kSensorHeight;
  m_valIoffsetBlLev = 0x80000;
  m_valIclock = 48000;
  m_valIbinn_x = m_valIbinn_y = 0;
  m_valIleft = m_valItop = 0;
  m_width = kSensorWidth;
  m_height = kSensorHeight;
  m_valIexpose = 20000;
  m_lineDelay = m_valIframedelay = 0;
  if (m_diagnosticMode == 1) ram_test();
  load_fpga(kSelectByBoard);
  invalidate_timing_words();
  fpga_reg8(0x2004, 0x20);
  fpga_reg8(0x2003, 0x97);
  m_if->i2c_access(0x3F, -1, -1, m_fpgaVersion);
  int version = 0;
  const int status = read_register16(0x00, version);
  log(1, "%s: MT9V033_DEVID=0x%04x \n", who, version);
  // Stays 0 unless one of the two known IDs is found.
  m_chipVariant = 0;
  if (status != 0 || (version != 0x1313 && version != 0x1324)) {
    log(1, "%s: MT9V033 NOT found (%d,0x%04x)\n", who, status, version);
    log(1, "%s: result %i  \n", who, status);
    return status;
  }
  m_chipVariant = version == 0x1313 ? 2 : 3;
  prepare_image_header(false);
  write_image_header(m_HeaderLength, m_headerOption, m_imageHeader);
  int lut[kLutLength];
  // Builds a falling ramp from 10-bit input to 8-bit output. Four neighbouring inputs share a
  // value: 0 to 3 give 255, 4 gives 254.
  for (int k = 0; k < kLutLength; ++k) lut[k] = (1023 - k) / 4;
  write_lut(lut, kLutLength, 0);
  static const std::pair<int, int> kDefaults[] = {{0x15, 0x8032}, {0x22, 0x0030}, {0x2E, 0x0004}, {0x2B, 0x0003},
                                                  {0xC2, 0x0850}, {0x13, 0x2D30}, {0x20, 0x03C5}, {0xAF, 0}};
  // Full-mask writes; they also fill the cache, so a later write of the same value, such as 0x03C5
  // to register 0x20 in update_sensor, is skipped.
  for (auto [reg, value] : kDefaults) set_i2c_reg_cached(reg, value, 0, 0xFFFF);
  fpga_reg8(0x2007, 2);
  m_needUpdate = kAllDirty;
  update_sensor();
  log(1, "%s: result %i  \n", who, status);
  return status;
}

// Writes the three clock-dependent registers from the table row. A clock without a row leaves them
// as they are.
void CSensorMT9V033::update_clock_registers() {
  const ClockRegisters* c = clockRow(m_valIclock);
  if (!c) return;
  set_i2c_reg_cached(0x28, c->r28, 0, 0xFFFF);
  set_i2c_reg_cached(0x21, c->r21, 0, 0xFFFF);
  set_i2c_reg_cached(0x29, c->r29, 0, 0xFFFF);
}

// Splits the exposure into whole rows and a rest in pixel clocks. With rows of 813 clocks at 8000
// kHz, tRow is 101.625 microseconds. 20000 microseconds are then 196 rows, which take 19918, and
// the remaining 82 become 656 clocks.
void CSensorMT9V033::update_exposure() {
  calculate_sensor_timing();
  if (tRow <= 0 || m_valIclock <= 0) return;
  // The cap at 32765 is applied before the conversion to int, so a very long exposure cannot
  // overflow it.
  const int rows = std::clamp(static_cast<int>(std::min(m_valIexpose / tRow, 32765.0)), 0, 32765);
  const double p = 1.0 / (m_valIclock / 1000.0);
  const double restUs = std::max(0.0, m_valIexpose - std::trunc(rows * tRow));
  const int rest = static_cast<int>(restUs / p);
  // The rest is limited to one clock less than a row. With zero rows it is at least 456 clocks, so
  // 12 microseconds at 8000 kHz, 96 clocks, is raised to 456, and m_actualExposure reports 57.
  int fine = m_rowLength - 1;
  if (rest <= m_rowLength - 1) fine = std::max(rest, rows == 0 ? 456 : 0);
  m_actualExposure = static_cast<int>(fine * p + rows * tRow);
  int res = 0;
  // The order keeps the chip from combining zero rows with a short rest. When rows are present
  // they are written first, and when there are none, the rest of at least 456 clocks is in place
  // before the row count drops to 0.
  if (rows != 0) {
    res = set_i2c_reg_cached(0x0B, rows, 0, 0xFFFF);
    set_i2c_reg_cached(0xD5, fine, 0, 0xFFFF);
  } else {
    set_i2c_reg_cached(0xD5, fine, 0, 0xFFFF);
    res = set_i2c_reg_cached(0x0B, 0, 0, 0xFFFF);
  }
  log(1, "%s: MT9V033_SHUTTER_WIDTH %i %i(res %i)\n", "CSensorMT9V033::update_exposure", rows, fine, res);
  // Has to follow the writes above: in HDR mode update_window takes the new row count from the
  // cache entry of register 0x0B.
  update_window();
}

// Writes blanking, window, read mode and chip control, and updates m_frameTime. Failures are
// collected and reported as -1 at the end, so one failed write does not stop the others.
int CSensorMT9V033::update_window() {
  const char* who = "CSensorMT9V033::update_window";
  log(1, "%s: m_valItop %i m_valIleft %i height %i width %i \n", who, m_valItop, m_valIleft, m_height, m_width);
  log(1, "%s: m_valIqvga %i m_valIbinn_x %i m_valIbinn_y %i\n", who, m_valIqvga, m_valIbinn_x, m_valIbinn_y);
  // The output size is scaled back to sensor pixels for the size registers; the read-mode bits in
  // rm carry the matching factors, columns in bits 2 and 3, rows in bits 0 and 1.
  int rm = 0, W = m_width, H = m_height;
  if (m_valIqvga == 2) {
    if (m_valIbinn_x == 1) rm |= 4, W = 2 * m_width;
    if (m_valIbinn_x == 2) rm |= 8, W = 4 * m_width;
    if (m_valIbinn_y == 1) rm |= 1, H = 2 * m_height;
    if (m_valIbinn_y == 2) rm |= 2, H = 4 * m_height;
  }
  if (m_param12) rm |= 0x10;
  if (m_param13) rm |= 0x20;
  // Refreshes m_hBlank and tRow for this window before they are used below.
  calculate_sensor_timing();
  log(1, "%s: m_valItop %i m_valIleft %i height %i width %i \n", who, m_valItop, m_valIleft, H, W);
  set_i2c_reg_cached(0x05, m_hBlank, 0, 0xFFFF);
  int failed = 0;
  // The chip's window does not start at zero: the user position 0, 0 is written as row 5, column
  // 1.
  failed |= set_i2c_reg_cached(0x02, m_valItop + 5, 0, 0xFFFF);
  failed |= set_i2c_reg_cached(0x01, m_valIleft + 1, 0, 0xFFFF);
  failed |= set_i2c_reg_cached(0x03, H, 0, 0xFFFF);
  failed |= set_i2c_reg_cached(0x04, W, 0, 0xFFFF);
  // Shortest frame in microseconds, counting 45 blanking rows. 480 rows at 101.625 microseconds
  // give 525 * 101.625 = 53353.
  m_frameTime = static_cast<int>((m_height + 45) * tRow);
  int vb = 45, cc = 0x198;
  if (m_triggerMode == 0) {
    // The frame delay is converted to rows and added to the 45 blanking rows. Without a row time
    // the delay counts as 0.
    vb = (tRow > 0 ? static_cast<int>(m_valIframedelay / tRow) : 0) + 45;
    cc = m_exposeMode == 1 ? 0x188 : 0x88;
  } else if (m_triggerMode == 9) {
    cc = 0x188;
    vb = 45;
    // A rate of 0 (or below) sets no period: the camera runs as fast as the frame time allows.
    if (m_frameRate > 0 && std::isfinite(m_frameRate)) {
      // The cap keeps a tiny frame rate from overflowing the int conversion: 0.0001 frames per
      // second would be 1e10 microseconds.
      const double periodUs = std::min(1000000.0 / m_frameRate, 2e9);
      const int period = static_cast<int>(periodUs);
      // Blanking is stretched only if the wanted period exceeds the shortest frame. At 10 frames
      // per second the period is 100000, so 46647 microseconds are left over. They make 459 rows,
      // and vb becomes 504.
      if (period > m_frameTime && tRow > 0) {
        vb = static_cast<int>((period - m_frameTime) / tRow) + 45;
        m_frameTime = period;
      }
    } else {
      log(2, "%s: frame rate %f refused\n", who, m_frameRate);
    }
  }
  int hv = 0;
  // Computes the blanking needed for the HDR exposure parts, taking both exponents from the low
  // byte of cached register 0x0A. With 0x64 there and 1180 rows this is 1180 / 64 + 1180 / 16 + 7,
  // or 99 rows. The larger of this and vb is written.
  if (m_hdr.enable && m_exposeMode == 1) {
    const int r10 = m_cache[0x0A], r11 = m_cache[0x0B];
    hv = static_cast<int>(std::pow(0.5, (r10 >> 4) & 15) * r11 + std::pow(0.5, r10 & 15) * r11 + 7);
  }
  int res = set_i2c_reg_cached(0x0D, rm, 0, 0xFFFF);
  failed |= res;
  log(1, "%s: MT9V033_READ_MODE_A 0x%08x (res %i)\n", who, rm, res);
  res = set_i2c_reg_cached(0x07, cc, 0, 0xFFFF);
  failed |= res;
  log(1, "%s: MT9V033_CHIP_CTRL 0x%08x (res %i)\n", who, cc, res);
  failed |= set_i2c_reg_cached(0x06, std::max(vb, hv), 0, 0xFFFF);
  if (failed) {
    log(3, "%s: failed \n", who);
    return -1;
  }
  return 0;
}

// Codes the gain in sixteenths after adding 0.17 to the factor: 0 dB gives 1.17 * 16 = 18, and 12
// dB comes to 66 and is limited to 64. The mask 0x7F keeps the upper bits of register 0x35.
void CSensorMT9V033::update_gain() {
  const double f = std::pow(10.0, m_valIgain / 20.0);
  log(1, "%s: gain_factor %f m_valIgain %f\n", "CSensorMT9V033::update_gain", f, m_valIgain);
  const double scaled = std::clamp((f + 0.17) * 16.0, 16.0, 64.0);
  const int code = static_cast<int>(scaled);
  log(1, "%s: gain_reg 0x%02x\n", "CSensorMT9V033::update_gain", code);
  set_i2c_reg_cached(0x35, code, 0, 0x7F);
}

void CSensorMT9V033::update_offset() {
  const char* who = "CSensorMT9V033::update_offset";
  log(1, "%s: m_valIoffset %i m_valIoffsetBlLev %i\n", who, m_valIoffset, m_valIoffsetBlLev);
  if (m_valIoffset == 0x80000) {
    log(1, "%s: set automatic black level calibration on\n", who);
    // The level is scaled by 4 and turned into a band of 3 either side. Limits of 3 and 250 keep
    // both ends within one byte: level 2 gives 8, so 5 and 11 are packed as 0x0B05.
    const long d = std::clamp(4L * m_valIoffsetBlLev, 3L, 250L);
    set_i2c_reg_cached(0x46, static_cast<int>((d - 3) | ((d + 3) << 8)), 1, 0xFFFF);
    set_i2c_reg_cached(0x47, 0x00C0, 1, 0xFFFF);
    return;
  }
  // Manual mode is selected first, then the offset is written.
  set_i2c_reg_cached(0x47, 1, 0, 0xFFFF);
  const int o = std::clamp(m_valIoffset, -127, 127);
  log(1, "%s: set offset to %i (0x%08x) \n", who, o, o);
  // The mask stores a negative offset in 16-bit form, -5 as 0xFFFB. It also keeps an offset of -1
  // from looking like the cache's mark for an unknown register.
  set_i2c_reg_cached(0x48, o & 0xFFFF, 1, 0xFFFF);
}

int CSensorMT9V033::update_fpga_timing() {
  queue_cmos_timing_words();
  set_control_bits(1, 1);
  // A clock without a table row leaves the FPGA clock bits unchanged, just as
  // update_clock_registers leaves the chip.
  if (const ClockRegisters* c = clockRow(m_valIclock)) set_control_bits(0xF8, c->fpgaCode);
  set_control_bits(6, m_testMode == 1 ? 2 : m_testMode == 2 ? 4 : 0);
  fpga_reg8(0x2003, 0x97 | (m_triggerMode == 2 || m_triggerMode == 4 ? 0x08 : 0));
  fpga_reg8(0x2013, 5);
  // Listed clocks up to 32000 kHz get 2; faster or unlisted ones get 1.
  fpga_reg8(0x2007, m_valIclock <= 32000 && clockRow(m_valIclock) ? 2 : 1);
  int nibble = 0;
  // Trigger modes 0, 1 and 9 need no source, so those bits stay 0.
  if (m_triggerMode != 0 && m_triggerMode != 1 && m_triggerMode != 9) nibble = trigger_source_code(m_triggerSource);
  fpga_reg8(0x2001, nibble | ((m_flashMode & 3) << 4));
  fpga_reg8(0x2005, 1);
  // The binning byte concerns the horizontal factor only. Factor 2 starts from 4, adds 2 for bit 2
  // of m_binningMode and 1 if bit 0 is clear, so mode 0 gives 5. Factor 4 has one fixed value.
  int binning = 0;
  if (m_valIqvga == 2 && m_valIbinn_x == 1) binning = 4 | (m_binningMode & 4 ? 2 : 0) | (m_binningMode & 1 ? 0 : 1);
  if (m_valIqvga == 2 && m_valIbinn_x == 2) binning = 0x24;
  m_if->i2c_write_byte(kI2cBinning, binning);
  return 0;
}

// Runs the groups whose bits are dirty and returns the bits of those that ran, or 1 if there was
// nothing to do.
uint32_t CSensorMT9V033::update_sensor() {
  const char* who = "CSensorMT9V033::update_sensor";
  const uint32_t dirty = m_needUpdate;
  log(1, "%s: m_needUpdate 0x%08x \n", who, dirty);
  if (dirty == 0) {
    // With option 16 (OnDemandTriggerPreShot) and trigger mode 1, the pre-shot happens even when
    // no setting changed.
    if ((m_advancedOptions & 16) && m_triggerMode == 1) pre_shot(10);
    return 1;
  }
  update_digital_outputs();
  uint32_t result = 0;
  if (dirty & 0x21) update_clock_registers(), result = 1;
  if (dirty & 0x10000) set_i2c_reg_cached(0x1C, m_param33 ? 3 : 2, 0, 0xFFFF), result += 0x10000;
  // Must come before update_exposure, whose window step reads cached register 0x0A.
  if (dirty & 0x208703) update_hdr(), result |= 0x200000;
  if (dirty & 0x22A8F4B) update_exposure(), result |= 0xA8F4B;
  if (dirty & 0x804C9) update_fpga_timing(), result |= 0x804C9;
  if (dirty & 0x10) update_gain(), result |= 0x10;
  if (dirty & 0x20) update_offset(), result |= 0x20;
  if (dirty & 0x4000) update_digital_gain(), result |= 0x4000;
  if (dirty & 0x40000) update_pixel_width(), result |= 0x40000;
  if (dirty & 0x100201) update_auto_control(), result |= 0x100000;
  if (dirty & 0x400000) update_lut(), result |= 0x400000;
  set_i2c_reg_cached(0x20, (m_advancedOptions & 0x20) ? 0x03C0 : 0x03C5, 0, 0xFFFF);
  // After a gain or exposure change (0x10 or 0x100), trigger modes 0 and 9 take two dummy frames,
  // and mode 1 a pre-shot if option 16 is set. Option 8 (PipelinedGainExposeControl) turns this
  // off.
  if (!(m_advancedOptions & 8) && (dirty & 0x110)) {
    if (m_triggerMode == 0 || m_triggerMode == 9)
      m_if->snap_dummy_frames(2, 0);
    else if ((m_advancedOptions & 16) && m_triggerMode == 1)
      pre_shot(10);
  }
  m_exposureInEffect = m_valIexpose;
  // Union of the masks tested above plus 0x800000; extend it together with any new group.
  constexpr uint32_t kHandled =
      0x21 | 0x10000 | 0x208703 | 0x22A8F4B | 0x804C9 | 0x10 | 0x20 | 0x4000 | 0x40000 | 0x100201 | 0x400000 | 0x800000;
  finishUpdate(who, dirty, kHandled);
  log(1, "%s: res 0x%08x \n", who, result);
  return result;
}

int CSensorMT9V033::get_exposure() {
  // With automatic control active the exposure is read from the chip in rows, so the answer is a
  // whole multiple of the row time: 196 rows at 101.625 microseconds give 19918. If the read
  // fails, the last calculated value is returned.
  if (m_autoControl[5] == 1) {
    int rows = 0;
    if (read_register16(0xBB, rows) != 0) return m_actualExposure;
    calculate_sensor_timing();
    return static_cast<int>(rows * tRow);
  }
  return m_actualExposure;
}

double CSensorMT9V033::get_gain() {
  int value = 0;
  // Register 0xBA is read when automatic gain is active, otherwise the manual register 0x35. A
  // failed read falls back to the requested gain.
  if (read_register16(m_autoControl[0] == 1 ? 0xBA : 0x35, value) != 0) return m_valIgain;
  // Register 0x35 also carries the HDR switch in bit 15; the gain code is bits 6..0.
  value &= 0x7F;
  // A code of 0 has no logarithm. Otherwise sixteenths are turned into decibels: 32 is a factor of
  // 2, about 6.02 dB.
  if (value <= 0) return m_valIgain;
  return 20.0 * std::log10(value / 16.0);
}

std::string CSensorMT9V033::create_features(std::string& text, bool, bool) {
  create_offset_speed_property();
  const bool gen2 = m_if->is_gen2_board();
  if (gen2) m_if->setPropI("", "OffsetAutoBlackLevel", 0, 0, 255, 1);
  m_if->setCameraPropIEnum("", "AutoControlMode", "DeviceSpecific", 1);
  m_if->setPropF("", "Gain_dB", 0, -1, 12, 1);
  m_if->setPropF("", "Offset_pc", 0, -100, 100, 1);
  m_if->setPropI("", "OffsetAutoBlackLevel", 2, 2, 2, 1);
  m_if->setPropI("", "Expose_us", 20000, 12, 4000000, 1);
  m_if->setPropI("", "LineDelay_clk", 0, 0, 0, 10);
  m_if->setPropI("Aoi", "W", 752, 16, 752, 2);
  m_if->setPropI("Aoi", "H", 480, 4, 480, 2);
  // The largest start positions leave room for the smallest window: 752 - 16 = 736 and 480 - 4 =
  // 476.
  m_if->setPropI("Aoi", "X", 0, 0, 736, 2);
  m_if->setPropI("Aoi", "Y", 0, 0, 476, 2);
  m_if->setCameraPropIEnum("", "BinningMode", "BinningV", 2);
  m_if->setCameraPropIEnum("", "ShutterMode", "FrameShutter", 0);
  m_if->setCameraPropIEnum("", "TriggerMode", "OnDemand", 1);
  m_if->setCameraPropIEnum("", "ExposeMode", "Overlapped", 1);
  m_if->setPropIVal("", "ExposeMode", 1);
  m_if->setCameraPropIEnum("", "TriggerMode", "OnLowLevel", 2);
  m_if->setCameraPropIEnum("", "TriggerMode", "OnHighLevel", 3);
  fill_knee_tables();
  for (const char* clock : {"6000", "8000", "10000", "12000", "20000", "24000"})
    m_if->setCameraPropIEnum("", "PixelClock_KHz", clock, std::stoi(clock));
  // The board decides the clock list and the preset: 27000 kHz on gen2 boards, 24000 on others. On
  // gen2 the two fastest entries also depend on the selected FPGA image.
  if (gen2) {
    m_if->setCameraPropIEnum("", "PixelClock_KHz", "27000", 27000);
    m_if->setPropIVal("", "PixelClock_KHz", 27000);
    m_if->setCameraPropIEnum("", "BinningMode", "BinningH", 1);
    m_if->setCameraPropIEnum("", "BinningMode", "BinningHV", 3);
    if (m_fpgaFileSelection != 3) {
      m_if->setCameraPropIEnum("", "PixelClock_KHz", "32000", 32000);
      m_if->setCameraPropIEnum("", "PixelClock_KHz", "40000", 40000);
    }
  } else {
    m_if->setCameraPropIEnum("", "PixelClock_KHz", "32000", 32000);
    m_if->setCameraPropIEnum("", "PixelClock_KHz", "40000", 40000);
    m_if->setPropIVal("", "PixelClock_KHz", 24000);
  }
  m_if->setCameraPropIEnum("", "FlashType", "Standard", 0);
  // The values 8 and 16 are the m_advancedOptions bits that update_sensor tests.
  m_if->setCameraPropIEnum("", "AdvancedOptions", "PipelinedGainExposeControl", 8);
  m_if->setCameraPropIEnum("", "AdvancedOptions", "OnDemandTriggerPreShot", 16);
  // Digout0 to Digout3 become trigger sources 3 to 6.
  if (supports_digout_trigger())
    for (int i = 0; i < 4; ++i) m_if->setCameraPropIEnum("", "TriggerSource", "Digout" + std::to_string(i), 3 + i);
  text.clear();
  return text;
}
