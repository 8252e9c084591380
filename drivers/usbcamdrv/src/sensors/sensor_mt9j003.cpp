// CSensorMT9J003: register cache, identification and start-up, exposure, gain codes, FPGA bytes, features.
#include "sensor_mt9j003.h"

#include <algorithm>
#include <cmath>

#include "sensor_interface.h"
#include "support/exceptions.h"

namespace {
constexpr const char* kWho = "CSensorMT9J003::set_i2c_reg_cached";
}

CSensorMT9J003::CSensorMT9J003(CSensorInterface* sensorInterface) : CSensorFPGA(sensorInterface) {
  log(1, "%s: c_OscilatorClk_kHz %i\n", "CSensorMT9J003::CSensorMT9J003", kOscillatorKHz);
}

CSensorMT9J003::~CSensorMT9J003() = default;

// Takes the full register value that both set_i2c_reg_cached forms have already merged, and sends
// it only when it differs from the cache, when the cache holds -1 (unknown), or when m_forceWrite
// or force asks for it. Callers must have checked reg against kCacheSize, because the array is
// indexed here without a test. A skipped write returns 0, the same as a successful one.
int CSensorMT9J003::write_cached(int reg, int wanted, bool force) {
  const int old = m_cache[reg];
  int result = 0;
  if (wanted != old || old == -1 || m_forceWrite || force) {
    m_cache[reg] = wanted;
    try {
      result = m_if->i2c_write_reg16(kChipWrite, reg, wanted & 0xFFFF);
    } catch (const zo::Ezo&) {
      result = -1;
    }
    if (result < 0) {
      m_cache[reg] = -1;  // not known to be in the chip: written again next time
      log(3, "%s: i2c write failed. result %i \n", kWho, result);
    }
  }
  // This error is only logged. The returned result still comes from the write itself, so a caller
  // cannot learn of it from the return value.
  if (int e = m_if->i2c_get_error(); e != 0) log(1, "%s: i2c error: %i\n", kWho, e);
  return result;
}

// Replaces only the bits in mask and keeps the others from the cache, without reading the chip.
// Bit 0 of flags forces the write even when nothing changes. When the cached value is unknown
// there is nothing to merge with, so value goes out whole and mask is ignored.
int CSensorMT9J003::set_i2c_reg_cached(int reg, int value, int flags, int mask) {
  if (reg < 0 || reg >= kCacheSize) return -1;
  const int old = m_cache[reg];
  return write_cached(reg, old == -1 ? value : (old & ~mask) | (value & mask), flags & 1);
}

// Shifts fieldValue up to the lowest set bit of fieldMask and merges it into the cached value.
// With 0x0001 cached, mask 0x0700 and value 1 give shift 8, so 0x0101 is written. If the register
// is unknown, the field goes out alone with all other bits zero.
int CSensorMT9J003::set_i2c_reg_cached(int reg, int fieldMask, int fieldValue) {
  // A zero mask has no lowest set bit, so the search loop below would not find an end.
  if (fieldMask == 0) return -1;
  if (reg < 0 || reg >= kCacheSize) return -1;
  int shift = 0;
  while (!((fieldMask >> shift) & 1)) ++shift;
  const int v = fieldValue << shift;
  const int old = m_cache[reg];
  return write_cached(reg, old == -1 ? v : (old & ~fieldMask) | (v & fieldMask), false);
}

int CSensorMT9J003::calculate_sensor_timing() {
  m_pixelPeriod = 0.025;
  int lineLength = 0;
  read_sensor_reg16(kChipRead, 0x300C, lineLength);
  tRow = lineLength * 0.025;
  log(1, "%s: tRow=%lf \n", "CSensorMT9J003::calculate_sensor_timing", tRow);
  return 1;
}

int CSensorMT9J003::set_window(int& left, int& top, int& width, int& height) {
  return store_cmos_window("CSensorMT9J003::set_window", left, top, width, height, 16, 2, {false, false});
}

int CSensorMT9J003::get_info(int type, int argument) { return cmos_info(type, argument, kSensorWidth, kSensorHeight, 0x4175); }

int CSensorMT9J003::set_binning(int x, int y, int mode) {
  // The cast to unsigned turns negative values into very large ones, so a single comparison
  // rejects both ends of the range. The code -1 or -2 tells the caller which axis was refused.
  if (static_cast<unsigned>(x) > 2) return -1;
  if (static_cast<unsigned>(y) > 2) return -2;
  return storeBinning(x, y, mode, "CSensorMT9J003::set_binning");
}

// Asks the chip rather than the cache, so it also sees values the chip changed by itself. It
// leaves the cache untouched and returns -1 for a bad address or a failed read.
int CSensorMT9J003::read_register(int reg) {
  if (reg < 0 || reg >= kCacheSize) return -1;
  int value = 0;
  return read_sensor_reg16(kChipRead, reg, value) == 0 ? value : -1;
}

int CSensorMT9J003::write_register(int reg, int value) { return set_i2c_reg_cached(reg, value, 0, 0xFFFF); }

// Under automatic control the chip picks the exposure, so the row count is read from it and
// multiplied by a freshly read row time: 100 rows at 94.4 us give 9440 us. Otherwise, or when that
// read fails, the value stored by the last update_sensor is returned.
int CSensorMT9J003::get_exposure() {
  if (m_autoControl[5] == 1) {
    int rows = 0;
    if (read_sensor_reg16(kChipRead, 0x3164, rows) == 0) {
      calculate_sensor_timing();
      return static_cast<int>(rows * tRow);
    }
  }
  return m_actualExposure;
}

// Loads the FPGA, identifies the chip, writes its start-up registers and then lets update_sensor
// apply the default settings. The result gathers the status of the FPGA version read and the chip
// reads, not of the register writes. A wrong id is reported through m_chipFound, so callers need
// chipFound() as well as the return value.
int CSensorMT9J003::sensor_init(int colourMode) {
  const char* who = "CSensorMT9J003::sensor_init";
  log(1, "%s:\n", who);
  // Nothing is known about the chip's registers at this point. Marking them all unknown makes the
  // first write to each one go out whatever its value.
  std::fill(std::begin(m_cache), std::end(m_cache), -1);
  m_sensorWidth = kSensorWidth, m_sensorHeight = kSensorHeight;
  m_valIoffsetBlLev = 0x80000, m_valIclock = 48000;
  m_valIbinn_x = m_valIbinn_y = 0, m_valIleft = m_valItop = 0;
  m_width = kSensorWidth, m_height = kSensorHeight;
  m_valIexpose = 20000, m_lineDelay = m_valIframedelay = 0;
  m_colourMode = colourMode;
  m_chipFound = 0;
  if (m_diagnosticMode == 1) ram_test();
  load_fpga(4);
  invalidate_timing_words();
  fpga_reg8(0x2004, 0x20);
  // Bit 0 of this register goes from 0 to 1 across the 10 ms pause, since 0x96 and 0x97 differ in
  // nothing else. The 200 ms wait further down must pass before the first I2C access to the
  // sensor.
  fpga_reg8(0x2003, 0x96);
  sleep_ms(10);
  fpga_reg8(0x2003, 0x97);
  set_control_bits(0xF8, 0x30);
  sleep_ms(200);
  int result = 0;
  try {
    result |= m_if->i2c_access(0x3F, -1, -1, m_fpgaVersion);
  } catch (const zo::Ezo&) {
    result |= -1;
  }
  int id = 0;
  result |= read_sensor_reg16(kChipRead, 0x3000, id);
  log(1, "%s: MT9J003_DEVID=0x%04x \n", who, id);
  // An error in the FPGA version read also leaves result nonzero, so the chip counts as found only
  // if both reads worked and the id matches.
  if (result == 0 && id == kChipId) {
    m_chipFound = 1;
    // The force flag sends both writes to 0x301A whatever the cache holds, and each is followed by
    // a 200 ms pause before the next access.
    set_i2c_reg_cached(0x301A, 1, 1, 0xFFFF);
    sleep_ms(200);
    set_i2c_reg_cached(0x301A, 0x00D8, 1, 0xFFFF);
    sleep_ms(200);
    uint8_t b0002 = 0, b31FE = 0, b31FF = 0, b3ED8 = 0, b3ED9 = 0;
    try {
      result |= m_if->i2c_access(kChipRead, 0x0002, -1, b0002);
      result |= m_if->i2c_access(kChipRead, 0x31FE, -1, b31FE);
      result |= m_if->i2c_access(kChipRead, 0x31FE, -1, b31FE);
      result |= m_if->i2c_access(kChipRead, 0x31FF, -1, b31FF);
      result |= m_if->i2c_access(kChipRead, 0x3ED8, -1, b3ED8);
      result |= m_if->i2c_access(kChipRead, 0x3ED9, -1, b3ED9);
    } catch (const zo::Ezo&) {
      result |= -1;
    }
    // One nonzero byte among the three is enough for revision 1. Read errors here show up in
    // result but do not withdraw m_chipFound.
    m_sensorRevision = (b0002 || b31FE || b31FF) ? 1 : 0;
    // From here until it is cleared below, each register write reaches the chip even when the
    // cache already holds the same value.
    m_forceWrite = 1;
    for (auto [reg, v] : {std::pair{0x0300, 3}, {0x0302, 1}, {0x0304, 3}, {0x0306, 0x30}, {0x0308, 12}, {0x030A, 1}})
      write(reg, v);
    set_i2c_reg_cached(0x3016, 0x0007, 1);
    set_i2c_reg_cached(0x3016, 0x0700, 1);
    sleep_ms(10);
    static const std::pair<int, int> kAnalogue[] = {
        {0x316C, 0x0429}, {0x3174, 0x8000}, {0x3E40, 0xDC05}, {0x3E42, 0x6E22}, {0x3E44, 0xDC22},
        {0x3E46, 0xFF00}, {0x3ED4, 0xF998}, {0x3ED6, 0x9789}, {0x3EDE, 0xE41A}, {0x3EE0, 0xA43F},
        {0x3EE2, 0xA4BF}, {0x3EEC, 0x1C21}, {0x31AE, 0x0301}, {0x301A, 0x10DC}, {0x3064, 0x0805}};
    // The table leaves 0x301A at 0x10DC. set_mode_fullres_default then changes single bits on top
    // of it: setting 0x8000 gives 0x90DC, setting 0x0002 gives 0x90DE, and clearing 0x8000 gives
    // 0x10DE.
    for (auto [reg, v] : kAnalogue) write(reg, v);
    sleep_ms(200);
    m_forceWrite = 0;
    set_mode_fullres_default();
    // These are the four registers that update_gain fills later, so this value holds only until
    // the first gain update.
    for (int reg : {0x3056, 0x3058, 0x305A, 0x305C}) write(reg, 0x10CD);
  }
  if (!m_chipFound) {
    log(1, "%s: MT9J003 NOT found (%d,0x%04x).\n", who, result, id);
  } else {
    prepare_image_header(false);
    write_image_header(m_HeaderLength, m_headerOption, m_imageHeader);
    int lut[kLutLength];
    // The table falls as the index rises, dropping by one every four entries: indices 0 to 3 give
    // 255 and index 4 gives 254.
    for (int k = 0; k < kLutLength; ++k) lut[k] = (1023 - k) / 4;
    write_lut(lut, kLutLength, 0);
    fpga_reg8(0x2007, 2);
    set_i2c_reg_cached(0x30B0, 0x0080, colourMode == 0 || colourMode == 1 ? 1 : 0);
    // Marks the settings as changed so that the call below pushes the defaults stored above into
    // the chip and the FPGA.
    m_needUpdate = kAllDirty;
    update_sensor();
  }
  log(1, "%s: result %i\n", who, result);
  return result;
}

// Turns the gain in dB and the colour factors into a register code per channel, made of a coarse
// range and a 6-bit fine step. At 20 dB with a colour factor of 1 the factor is 10, so the range
// is 0x1CC0 and the rest is 1.25. The fine step is then 64 * 1.25 - 64 = 16, and 0x1CD0 is
// written.
int CSensorMT9J003::update_gain() {
  const char* who = "CSensorMT9J003::update_gain";
  const double f = std::pow(10.0, m_valIgain / 20.0);
  // The stored colour factors are reordered here to match the order of the registers from 0x3056
  // upwards.
  double g[4] = {f * m_colourGain[1], f * m_colourGain[3], f * m_colourGain[0], f * m_colourGain[2]};
  if (m_colourMode == 1) g[1] *= 1.3, g[2] *= 1.3;
  // Bit 0x8000 stays set around the four channel writes and is cleared by the return statement,
  // the same bracket the readout modes use. An early return in between would leave it set.
  set_i2c_reg_cached(0x301A, 0x8000, 1);
  for (int i = 0; i < 4; ++i) {
    log(1, "%s: color=%d, gain_factor %f m_valIgain %f\n", who, i, g[i], m_valIgain);
    // A factor that is infinite or not a number becomes 1, and the rest is limited to 1 to 32, so
    // after the division below t lies between 1 and 2.
    double t = std::min(32.0, std::max(1.0, std::isfinite(g[i]) ? g[i] : 1.0));
    int base = 0x1040;
    if (t >= 16) base = 0x1DC0, t /= 16;
    else if (t >= 8) base = 0x1CC0, t /= 8;
    else if (t >= 4) base = 0x1C40, t /= 4;
    else if (t >= 2) base = 0x1840, t /= 2;
    log(1, "%s: color=%d, gain_reg 0x%02x\n", who, i, base);
    // At the top factor of 32 t is exactly 2 and the fine step would be 64, which would carry into
    // the range bits. The clamp holds it at 63.
    const int fine = std::clamp(static_cast<int>(64 * t) - 64, 0, 63);
    write(0x3056 + 2 * i, base + fine);
  }
  return set_i2c_reg_cached(0x301A, 0x8000, 0);
}

int CSensorMT9J003::update_fpga_timing() {
  queue_cmos_timing_words();
  set_control_bits(1, 1);
  m_if->setCameraPropIEnum("", "TestMode", "Color field", 16);
  m_if->setCameraPropIEnum("", "TestMode", "Walking 1s", 21);
  m_if->setCameraPropIEnum("", "TestMode", "Fade to grey color test pattern", 22);
  int pattern = 0, bits = 0;
  // Test modes 1 and 2 are selected through FPGA control bits, and 16, 21 and 22 through the
  // sensor's own pattern register. Both outputs are written for each mode, so changing from one
  // kind to the other switches the former off.
  switch (m_testMode) {
    case 1: bits = 2; break;
    case 2: bits = 4; break;
    case 16: pattern = 2; break;
    case 21: pattern = 0x0100; break;
    case 22: pattern = 3; break;
    default: break;
  }
  write(0x3070, pattern);
  set_control_bits(6, bits);
  // Trigger modes 2 and 4 turn 0x97 into 0x9F, and a variant board adds 0x40, which gives 0xD7
  // without the trigger bit or 0xDF with it.
  fpga_reg8(0x2003, 0x97 | (m_triggerMode == 2 || m_triggerMode == 4 ? 0x08 : 0) |
                        (m_if->is_variant_board() ? 0x40 : 0));
  fpga_reg8(0x2013, 3);
  fpga_reg8(0x2007, 3);
  // Trigger modes 0 and 1 ignore the configured source and send 0. The flash mode goes into bits 4
  // and 5 of the same byte.
  const int nibble = m_triggerMode == 0 || m_triggerMode == 1 ? 0 : trigger_source_code(m_triggerSource);
  fpga_reg8(0x2001, nibble | ((m_flashMode & 3) << 4));
  fpga_reg8(0x2005, m_flashType == 2 ? 0x04 : 0x42);
  m_if->i2c_write_byte(0x38, 0);
  return 0;
}

// Runs the steps whose bits are set in m_needUpdate and returns a mask of the groups handled, or 1
// when nothing was pending. The masks overlap, so one changed setting can start several steps.
uint32_t CSensorMT9J003::update_sensor() {
  const char* who = "CSensorMT9J003::update_sensor";
  const uint32_t dirty = m_needUpdate;
  log(1, "%s: m_needUpdate 0x%08x \n", who, dirty);
  if (dirty == 0) return 1;
  update_digital_outputs();
  uint32_t result = 0;
  bool exposureWritten = false;
  if (dirty & 0x11A8F4B) {
    update_window();
    // The row time has to be read again after update_window, because the new readout mode may have
    // changed the line length and the exposure is counted in rows.
    calculate_sensor_timing();
    // Rounds down to whole rows: 20000 us at 94.4 us per row gives 211 rows, and 19918 us is
    // stored as the actual exposure. The limit of 1e9 keeps the quotient within the range of long
    // before the cast.
    long rows = tRow > 0 ? static_cast<long>(std::min(m_valIexpose / tRow, 1e9)) : 0;
    if (rows > 0xFFFF) {
      m_actualExposure = static_cast<int>(tRow * 65535);
      rows = 0xFFFF;
    } else {
      m_actualExposure = static_cast<int>(rows * tRow);
    }
    const int res = write(0x3012, static_cast<int>(std::max(rows, 1L)));
    log(1, "%s: MT9J003_SHUTTER_WIDTH %li (res %i)\n", "CSensorMT9J003::update_exposure", rows, res);
    result = 0xA8F4B;
    exposureWritten = true;
  }
  if (dirty & 0x804C9) update_fpga_timing(), result |= 0x804C9;
  if (dirty & 0x21) result |= 1;
  if (dirty & 0x10) update_gain(), result |= 0x10;
  if (dirty & 0x20) result |= 0x20;
  if (dirty & 0x4000) update_digital_gain(), result |= 0x4000;
  if (dirty & 0x40000) update_pixel_width(), result |= 0x40000;
  if (dirty & 0x400000) update_lut(), result |= 0x400000;
  // Waits for one frame at the former settings. m_previousFrameTime is replaced only further down,
  // so it still describes the frame that was running before this update.
  if (exposureWritten) sleep_ms(m_previousFrameTime / 1000);
  // The mask names each bit tested above, plus 0x800000 and 0x200000, which have no step of their
  // own here. A new dirty bit has to be added to it too.
  finishUpdate(who, dirty, 0x800000 | 0x11A8F4B | 0x804C9 | 0x21 | 0x10 | 0x4000 | 0x40000 | 0x400000 | 0x100000 |
                               0x200000);
  // A frame lasts at least as long as the exposure or the readout of all rows, whichever is
  // longer. With 2748 rows of 94.4 us this is 259411 us, so the next exposure change sleeps 259
  // ms.
  m_previousFrameTime = std::max(m_valIexpose, static_cast<int>(m_height * tRow));
  log(1, "%s: res 0x%08x \n", who, result);
  return result;
}

std::string CSensorMT9J003::create_features(std::string& text, bool, bool) {
  create_offset_speed_property();
  m_if->setPropI("", "OffsetAutoBlackLevel", 0, 0, 1023, 1);
  m_if->setPropF("", "Offset_pc", 0, 0, 100, 1);
  m_if->setCameraPropIEnum("", "AutoControlMode", "DeviceSpecific", 1);
  m_if->setPropF("", "Gain_dB", 0, 0, 32, 0.1);
  m_if->setPropI("", "Expose_us", 20000, 10, 8000000, 1);
  m_if->setPropI("", "LineDelay_clk", 0, 0, 2000, 10);
  m_if->setPropI("Aoi", "W", 3200, 16, 3840, 64);
  m_if->setPropI("Aoi", "H", 2748, 6, 2748, 4);
  // The largest X and Y leave room for 16 columns and 2 rows before the sensor edge.
  m_if->setPropI("Aoi", "X", 0, 0, 3824, 2);
  m_if->setPropI("Aoi", "Y", 0, 0, 2746, 2);
  for (auto [name, value] : {std::pair{"BinningHV", 3}, {"BinningHVAvg", 259}, {"Binning3H3V", 48}})
    m_if->setCameraPropIEnum("", "BinningMode", name, value);
  m_if->setCameraPropIEnum("", "ShutterMode", "ElectronicRollingShutter", 1);
  m_if->setCameraPropIEnum("", "AdvancedOptions", "LowLight", 1);
  m_if->setCameraPropIEnum("", "AdvancedOptions", "EmbeddedImageInfo", 2);
  // The numbers 16, 21 and 22 must match the cases in update_fpga_timing, which select the sensor
  // pattern.
  m_if->setCameraPropIEnum("", "TestMode", "Color field", 16);
  m_if->setCameraPropIEnum("", "TestMode", "Walking 1s", 21);
  m_if->setCameraPropIEnum("", "TestMode", "Fade to grey color test pattern", 22);
  for (int kHz : {6000, 8000, 10000, 12000, 20000, 24000, 27000, 32000, 40000}) {
    // The 27 MHz entry is offered on second-generation boards only.
    if (kHz == 27000 && !m_if->is_gen2_board()) continue;
    m_if->setCameraPropIEnum("", "PixelClock_KHz", std::to_string(kHz), kHz);
  }
  m_if->setPropIVal("", "PixelClock_KHz", 10000);
  m_if->setCameraPropIEnum("", "FlashType", "Standard", 0);
  // Value 2 makes update_fpga_timing write 0x04 to FPGA register 0x2005 instead of 0x42.
  if (m_if->is_variant_board()) m_if->setCameraPropIEnum("", "FlashType", "VSync", 2);
  if (supports_digout_trigger())
    for (int i = 0; i < 4; ++i) m_if->setCameraPropIEnum("", "TriggerSource", "Digout" + std::to_string(i), 3 + i);
  text.clear();
  return text;
}
