// CSensorA1000ERS: identification, sequencer programs, HDR mode switch, exposure, auto control, temperature.
#include <algorithm>
#include <cmath>

#include "sensor_a1000.h"
#include "sensor_interface.h"

namespace {
// Drives the rolling-shutter chip from identification through each later settings change.
// sensor_init checks the chip ID, picks a sequencer family by revision, loads a program, selects
// linear mode, then marks everything dirty and runs update_sensor. After that the bits in
// m_needUpdate select which update methods run, with window and exposure first because they
// refresh the tRow that auto control uses. Register writes share the base class cache, and
// m_forceWrite must be set around a program load. m_operationMode and m_sequencerFamily decide
// whether an HDR switch needs another program.
constexpr const char* kWho = "CSensorA1000ERS::set_i2c_reg_cached";

// The sequencer microcode: the first eight words of each program are the chip's; the rest is stand-in
// microcode of the program's length.
std::vector<uint16_t> program(std::initializer_list<uint16_t> first, size_t length) {
  std::vector<uint16_t> words(first);
  for (size_t i = words.size(); i < length; ++i) words.push_back(static_cast<uint16_t>(0x2000 | (i * 0x35 & 0x0FFF)));
  return words;
}
const std::initializer_list<uint16_t> kHdrStart = {0x0025, 0x5050, 0x2D26, 0x0828, 0x0D17, 0x0926, 0x0028, 0x0526};
const std::initializer_list<uint16_t> kLinearStart = {0x0225, 0x5050, 0x2D26, 0x0828,
                                                      0x0D17, 0x0926, 0x0028, 0x0526};
}  // namespace

CSensorA1000ERS::CSensorA1000ERS(CSensorInterface* sensorInterface) : CSensorA1000Base(sensorInterface) {
  log(1, "%s: c_OscilatorClk_kHz %i\n", "CSensorA1000ERS::CSensorA1000ERS", kOscillatorKHz);
}

CSensorA1000ERS::~CSensorA1000ERS() = default;

int CSensorA1000ERS::set_i2c_reg_cached(int reg, int value, int force, int mask) {
  const int result = cached_write(kWho, reg, value, force, mask);
  if (reg >= 0 && reg < kCacheSize) {
    if (int e = m_if->i2c_get_error(); e != 0) log(1, "%s: i2c error: %i\n", kWho, e);
  }
  return result;
}

// Bit 2 of 0x301A starts and stops streaming. The write is forced, so the command goes out even if
// the cache already shows that state.
int CSensorA1000ERS::set_streaming(int on) { return set_i2c_reg_cached(0x301A, (on & 0xFF) * 4, 1, 0x0004); }

int CSensorA1000ERS::calculate_sensor_timing() {
  compute_trow();
  log(1, "%s: tRow=%lf \n", "CSensorA1000ERS::calculate_sensor_timing", tRow);
  return 1;
}

bool CSensorA1000ERS::supports_device_auto_control(int width, int) { return width >= 640; }

int CSensorA1000ERS::get_info(int type, int argument) {
  switch (type) {
    case 6: return m_fpgaVersion;
    case 9: return get_exposure();
    case 10: return 2;
    // Bits 0x80 and 0x20000 depend on what sensor_init found, so a query before it reports
    // neither. Revision 0x22 does not get 0x20000, since only the other family reads the
    // temperature calibration.
    case 12: return kFullWidth;
    case 13: return kFullHeight;
    case 14: return m_width;
    case 15: return m_height;
    case 16: return m_valIleft;
    case 17: return m_valItop;
    case 19: return 0x4175 | (m_triggerInput ? 0x80 : 0) | (m_temperatureCalibrated ? 0x20000 : 0);
    case 22: return supports_10bit() ? 3 : 1;
    default: return CSensorFPGA::get_info(type, argument);
  }
}

int CSensorA1000ERS::read_register(int reg) { return live_register(reg); }
int CSensorA1000ERS::write_register(int reg, int value) { return set_i2c_reg_cached(reg, value, 0, 0xFFFF); }

// Feeds the whole program through the single register 0x3086, so callers must hold m_forceWrite.
// Otherwise the cache would drop a word equal to its predecessor and, on a second load, the 0x8000
// for 0x3088. Results are ORed, which keeps the sign bit of a failure; the remaining words are
// still sent.
int CSensorA1000ERS::load_program(const char* who, const std::vector<uint16_t>& words) {
  int r = set_i2c_reg_cached(0x3088, 0x8000, 0, 0xFFFF);
  for (uint16_t w : words) r |= set_i2c_reg_cached(0x3086, w, 0, 0xFFFF);
  if (r < 0) log(3, "%s: failed \n", who);
  return r;
}

int CSensorA1000ERS::load_sequencer_hdr() {
  int r = load_program("CSensorA1000ERS::load_sequencer_hdr", program(kHdrStart, 195));
  for (auto [reg, v] : {std::pair{0x30E4, 0x6372}, {0x30E2, 0x7253}, {0x30E0, 0x5470}, {0x30E6, 0xC4CC}, {0x30E8, 0x8050}})
    r |= set_i2c_reg_cached(reg, v, 0, 0xFFFF);
  return r;
}

int CSensorA1000ERS::load_sequencer_linear() {
  int r = load_program("CSensorA1000ERS::load_sequencer_linear", program(kLinearStart, 79));
  r |= set_i2c_reg_cached(0x309E, 0x0000, 0, 0xFFFF);
  for (auto [reg, v] : {std::pair{0x30E4, 0x6372}, {0x30E2, 0x7253}, {0x30E0, 0x5470}, {0x30E6, 0xC4CC}, {0x30E8, 0x8050}})
    r |= set_i2c_reg_cached(reg, v, 0, 0xFFFF);
  return r;
}

int CSensorA1000ERS::load_sequencer_rev12() {
  int r = load_program("CSensorA1000ERS::load_sequencer_rev12", program(kHdrStart, 276));
  return r | set_i2c_reg_cached(0x309E, 0x018A, 0, 0xFFFF);
}

int CSensorA1000ERS::load_sequencer_default() {
  int r = load_program("CSensorA1000ERS::load_sequencer_default", program(kHdrStart, 274));
  return r | set_i2c_reg_cached(0x309E, 0x0186, 0, 0xFFFF);
}

// The order matters: 0x3EE6 is listed twice, first with 0x4303 and later with 0x8303, and the
// second value is the one that stays.
int CSensorA1000ERS::load_analog_settings() {
  static const std::pair<int, int> kList[] = {
      {0x301E, 0x00C8}, {0x3EDA, 0x0F03}, {0x3EDE, 0xC007}, {0x3ED8, 0x01EF}, {0x3EE2, 0xA46B}, {0x3EE0, 0x067D},
      {0x3EDC, 0x0070}, {0x3044, 0x0404}, {0x3EE6, 0x4303}, {0x3EE4, 0xD208}, {0x3ED6, 0x00BD}, {0x3EE6, 0x8303},
      {0x30E4, 0x6372}, {0x30E2, 0x7253}, {0x30E0, 0x5470}, {0x30E6, 0xC4CC}, {0x30E8, 0x8050}};
  int r = 0;
  for (auto [reg, v] : kList) r |= set_i2c_reg_cached(reg, v, 0, 0xFFFF);
  return r;
}

// Fits a line through the two stored readings, taken as 70 and 55 degrees. With readings 400 and
// 370 the slope is 0.5 and the intercept -130, so a raw 380 converts to 60. Equal readings give
// slope 0 instead of a division by zero.
void CSensorA1000ERS::read_temperature_calibration() {
  m_temperatureCalibrated = true;
  int v70 = 0, v55 = 0;
  read_sensor_reg16(kChipRead, 0x30C6, v70);
  read_sensor_reg16(kChipRead, 0x30C8, v55);
  m_cal70 = static_cast<uint16_t>(v70), m_cal55 = static_cast<uint16_t>(v55);
  set_i2c_reg_cached(0x30B4, 0x0011, 1, 0xFFFF);
  m_tempSlope = m_cal70 == m_cal55 ? 0 : 15.0 / (static_cast<int>(m_cal70) - static_cast<int>(m_cal55));
  m_tempIntercept = 70 - m_cal70 * m_tempSlope;
  sleep_ms(10);
}

// Before calibration both coefficients are 0, so the result is 0.0, the same as after a failed
// read.
double CSensorA1000ERS::get_temperature() {
  int raw = 0;
  if (read_sensor_reg16(kChipRead, 0x30B2, raw) != 0) return 0.0;
  return raw * m_tempSlope + m_tempIntercept;
}

// Sets the low two bits of 0x3082 to 1 and keeps the others. Recording mode 1 here spares the
// first update_operation_mode a second linear load when HDR is off.
int CSensorA1000ERS::set_linear_mode_bits() {
  const int old = m_cache[0x3082];
  m_operationMode = 1;
  return write_always(kWho, 0x3082, old == -1 ? 1 : ((old & ~3) | 1), 0xFFFF);
}

int CSensorA1000ERS::sensor_init(int colourMode) {
  const char* who = "CSensorA1000ERS::sensor_init";
  log(1, "%s:\n", who);
  // Values cached by an earlier run would suppress writes that the chip needs again, so all
  // entries become unknown first.
  empty_cache();
  m_sensorWidth = kFullWidth, m_sensorHeight = kFullHeight;
  m_valIleft = m_valItop = 0, m_width = kFullWidth, m_height = kFullHeight;
  m_valIexpose = 20000, m_valIoffsetBlLev = 0x80000, m_valIclock = 48000;
  m_valIbinn_x = m_valIbinn_y = 0, m_valIframedelay = m_lineDelay = 0;
  m_colourMode = colourMode;
  m_chipFound = 0, m_operationMode = 0, m_temperatureCalibrated = false, m_tempSlope = m_tempIntercept = 0;
  if (m_diagnosticMode == 1) ram_test();
  load_fpga(kSelectByBoard);
  invalidate_timing_words();
  fpga_reg8(0x2004, 0x20);
  fpga_reg8(0x2003, 0x96);
  sleep_ms(10);
  fpga_reg8(0x2003, 0x97);
  m_if->i2c_access(0x3F, -1, -1, m_fpgaVersion);
  sleep_ms(20);
  int id = 0;
  int result = read_sensor_reg16(kChipRead, 0x3000, id);
  log(1, "%s: A1000ERS_DEVID=0x%04x\n", who, id);
  if (result == 0 && id != A1000ERS_DEVID) {
    log(3, "%s: Unsupported/unknown chip ID: 0x%04x\n", who, id);
    log(3, "%s: A1000ERS NOT found (%d,0x%04x).\n", who, result, id);
  }
  if (result != 0 || id != A1000ERS_DEVID) {
    log(1, "%s: result %i\n", who, result);
    return result;
  }
  m_chipFound = 3;
  set_i2c_reg_cached(0x301A, 0x0001, 1, 0xFFFF);
  sleep_ms(200);
  set_i2c_reg_cached(0x301A, 0x00D8, 1, 0xFFFF);
  sleep_ms(200);
  int rev = 0;
  read_sensor_reg16(kChipRead, 0x300E, rev);
  const int revision = (rev >> 8) & 0xFF;
  m_sensorRevision = revision;
  set_i2c_reg_cached(0x301A, 0x04F8, 1, 0xFFFF);
  set_i2c_reg_cached(0x3046, 0x0100, 1, 0xFFFF);
  int r3026 = 0;
  read_sensor_reg16(kChipRead, 0x3026, r3026);
  m_triggerInput = true;
  // With bit 3 set the trigger input counts as absent: get_info drops 0x80 and create_features
  // leaves out the level trigger modes.
  if (r3026 & 0x08) {
    set_i2c_reg_cached(0x301A, 0x04F8, 1, 0xFFFF);
    m_triggerInput = false;
  }
  int fuse[4] = {};
  for (int i = 0; i < 4; ++i) read_sensor_reg16(kChipRead, 0x31F4 + 2 * i, fuse[i]);
  log(1, "%s: MT9M023_FUSEID=0x%04x,0x%04x,0x%04x,0x%04x\n", who, fuse[0], fuse[1], fuse[2], fuse[3]);
  // Revision 0x22 swaps between separate linear and HDR programs (family 1). Other revisions keep
  // one program for both modes (family 2).
  if (revision == 0x22) {
    m_sequencerFamily = 1;
    set_i2c_reg_cached(0x301A, 0, 1, 0x0004);
    m_forceWrite = 1;
    load_sequencer_linear();
    sleep_ms(200);
    result = set_linear_mode_bits();
    m_forceWrite = 0;
    // An unknown cache entry is -1, and -1 | 4 would turn on all 16 bits, hence the separate case.
    write_always(kWho, 0x301A, m_cache[0x301A] == -1 ? 4 : (m_cache[0x301A] | 4), 0xFFFF);
    static const std::pair<int, int> kRev22[] = {{0x3064, 0x1802}, {0x30B0, 0x1300}, {0x30D4, 0xE007},
                                                 {0x3044, 0x0400}, {0x3EDA, 0x0F03}, {0x3ED8, 0x01EF},
                                                 {0x30B0, 0x4080}};
    for (auto [reg, v] : kRev22) set_i2c_reg_cached(reg, v, 0, 0xFFFF);
  } else {
    m_sequencerFamily = 2;
    // Streaming stops here and resumes only near the end of the method, after the program, analog
    // settings and calibration steps.
    write_always(kWho, 0x301A, m_cache[0x301A] == -1 ? 0 : (m_cache[0x301A] & ~4), 0xFFFF);
    for (int reg : {0x302A, 0x302C, 0x302E}) set_i2c_reg_cached(reg, 1, 0, 0xFFFF);
    sleep_ms(10);
    set_i2c_reg_cached(0x3064, 0x1A02, 0, 0xFFFF);
    m_forceWrite = 1;
    if (revision == 0x31 || revision == 0x32) load_sequencer_rev12();
    else load_sequencer_default();
    sleep_ms(200);
    result = set_linear_mode_bits();
    m_forceWrite = 0;
    load_analog_settings();
    read_temperature_calibration();
  }
  prepare_header_and_lut();
  fpga_reg8(0x2007, 2);
  write_always(kWho, 0x301A, m_cache[0x301A] == -1 ? 4 : (m_cache[0x301A] | 4), 0xFFFF);
  // Mask 0x80 leaves the gain bits that encode_gain writes into the same register alone.
  set_i2c_reg_cached(0x30B0, colourMode == 0 || colourMode == 1 ? 0x80 : 0, 0, 0x80);
  m_needUpdate = kAllDirty;
  update_sensor();
  result = result < 0 ? result : 0;
  log(1, "%s: result %i\n", who, result);
  return result;
}

// Converts the window to inclusive start and end addresses, offset by 4 rows and 2 columns.
// Without binning or embedded data, 1280 x 964 at the origin gives rows 4 to 967 and columns 2 to
// 1281. Only the binning code and the four address writes decide the return value.
int CSensorA1000ERS::update_window() {
  const char* who = "CSensorA1000ERS::update_window";
  log(1, "%s: m_valItop %i m_valIleft %i height %i width %i \n", who, m_valItop, m_valIleft, m_height, m_width);
  log(1, "%s: m_valIqvga %i m_valIbinn_x %i m_valIbinn_y %i\n", who, m_valIqvga, m_valIbinn_x, m_valIbinn_y);
  calculate_sensor_timing();
  int e = 0;
  // The delay becomes whole rows, capped so that the frame length still fits 16 bits. At 34.375 us
  // per row, 5000 us is 145 rows, and a 964-row window gets a frame length of 145 + 25 + 964 =
  // 1134.
  if (m_valIframedelay >= 1 && tRow > 0) e = static_cast<int>(std::min(std::trunc(m_valIframedelay / tRow), 32768.0));
  int w = m_width, h = m_height, c = 0, r = 0, code = 0;
  // Binning reads twice the output size, plus two columns or rows unless the colour mode is 1.
  // With both directions binned, code 2 replaces code 1.
  if (m_valIqvga == 2) {
    if (m_valIbinn_x == 1) w = 2 * m_width, c = m_colourMode == 1 ? 0 : 2, code = 1;
    if (m_valIbinn_y == 1) h = 2 * m_height, r = m_colourMode == 1 ? 0 : 2, code = 2;
  }
  int failed = set_i2c_reg_cached(0x3032, code, 0, 0xFFFF) < 0;
  const bool embedded = (m_advancedOptions & 2) || m_autoControl[5] == 1 || m_autoControl[0] == 1;
  // Mask 0xFDFF spares bit 9, which sensor_init sets through 0x1A02 for family 2.
  set_i2c_reg_cached(0x3064, embedded ? 0x1982 : 0x1802, 0, 0xFDFF);
  // With embedded data the window ends four rows earlier, while the frame length below still
  // counts the full h.
  const int hs = embedded ? h - 4 : h;
  failed |= set_i2c_reg_cached(0x3002, m_valItop + 4, 0, 0xFFFF) < 0;
  failed |= set_i2c_reg_cached(0x3004, m_valIleft + 2, 0, 0xFFFF) < 0;
  failed |= set_i2c_reg_cached(0x3006, m_valItop + 3 + hs + r, 0, 0xFFFF) < 0;
  failed |= set_i2c_reg_cached(0x3008, m_valIleft + w + 1 + c, 0, 0xFFFF) < 0;
  set_i2c_reg_cached(0x300A, e + 25 + h, 0, 0xFFFF);
  // The other mode's bit is cleared before this mode's bit is set, so the two are not switched on
  // together in between.
  if (m_triggerMode == 0) {
    set_i2c_reg_cached(0x301A, 0, 1, 0x0100);
    set_i2c_reg_cached(0x301A, 4, 1, 0x0004);
  } else {
    set_i2c_reg_cached(0x301A, 0, 1, 0x0004);
    set_i2c_reg_cached(0x301A, 0x100, 1, 0x0100);
  }
  set_i2c_reg_cached(0x3040, (m_param12 ? 0x4000 : 0) | (m_param13 ? 0x8000 : 0), 0, 0xFFFF);
  if (failed) {
    log(3, "%s: failed \n", who);
    return -1;
  }
  return 0;
}

int CSensorA1000ERS::update_exposure() {
  calculate_sensor_timing();
  int rows = 0;
  const int fine = exposure_rows(rows);
  // At least one row goes to the chip, even when the exposure is shorter than tRow. The fine
  // clocks are just logged here; exposure_rows has already counted them in m_actualExposure.
  const int res = set_i2c_reg_cached(A1000ERS_SHUTTER_WIDTH, std::max(rows, 1), 0, 0xFFFF);
  log(1, "%s: A1000ERS_SHUTTER_WIDTH %i %i (res %i)\n", "CSensorA1000ERS::update_exposure", rows, fine, res);
  return res;
}

// Switches between linear (1) and HDR (2). Family 1 must stop streaming, load the other program
// and restart, which costs 800 ms of waits in total; family 2 only changes 0x3082. The HDR branch
// selects its code on each call, since m_hdr.mode can change while HDR stays on. The linear branch
// acts only on an actual switch.
int CSensorA1000ERS::update_operation_mode() {
  // This method owns bit 2 of 0x3100. update_auto_control uses mask 0xFF9B on the same register to
  // leave it untouched.
  set_i2c_reg_cached(0x3100, (m_advancedOptions & 1) ? 4 : 0, 0, 0x0004);
  int res = 0;
  if (m_hdr.enable) {
    if (m_operationMode != 2) {
      m_operationMode = 2;
      if (m_sequencerFamily == 1) {
        set_streaming(0);
        sleep_ms(200);
        m_forceWrite = 1;
        load_sequencer_hdr();
        sleep_ms(200);
        set_streaming(1);
        sleep_ms(200);
        m_forceWrite = 0;
      }
    }
    static const int kCodes[7] = {0x04, 0x10, 0x14, 0x24, 0x34, 0x28, 0x38};
    const int mode = m_hdr.mode;
    set_i2c_reg_cached(0x301A, 0, 1, 0x0004);
    // A mode outside 0 to 6 falls back to 0x28, the code of mode 5.
    res = set_i2c_reg_cached(0x3082, mode >= 0 && mode <= 6 ? kCodes[mode] : 0x28, 0, 0xFFFF);
    sleep_ms(200);
    set_i2c_reg_cached(0x301A, 4, 1, 0x0004);
  } else if (m_operationMode != 1) {
    m_operationMode = 1;
    if (m_sequencerFamily == 1) {
      set_streaming(0);
      sleep_ms(200);
      m_forceWrite = 1;
      load_sequencer_linear();
      sleep_ms(200);
      set_streaming(1);
      sleep_ms(200);
    }
    set_i2c_reg_cached(0x301A, 0, 1, 0x0004);
    res = set_i2c_reg_cached(0x3082, 1, 1, 0x0003);
    sleep_ms(200);
    m_forceWrite = 0;
    set_i2c_reg_cached(0x301A, 4, 1, 0x0004);
  }
  return res;
}

int CSensorA1000ERS::update_gain() {
  encode_gain("CSensorA1000ERS::update_gain", std::pow(10.0, m_valIgain / 20.0));
  return 0;
}

int CSensorA1000ERS::update_offset() {
  encode_offset("CSensorA1000ERS::update_offset");
  return 0;
}

int CSensorA1000ERS::update_auto_control() {
  const char* who = "CSensorA1000ERS::update_auto_control";
  const bool hdr = m_hdr.enable != 0;
  // These go out first as defaults. 0x311C and 0x311E are replaced below when automatic exposure
  // or gain is on, and 0x3102 by the last write of the method.
  const std::pair<int, int> kFixed[] = {{0x3112, 0x029F},        {0x3114, 0x008C},       {0x3116, 0x02C0},
                                        {0x3118, 0x005B},        {0x3102, hdr ? 1800 : 900}, {0x3104, 0x1000},
                                        {0x3126, hdr ? 100 : 128}, {0x311C, hdr ? 672 : 989}, {0x311E, hdr ? 128 : 2}};
  for (auto [reg, v] : kFixed) set_i2c_reg_cached(reg, v, 0, 0xFFFF);
  const int* a = m_autoControl;
  const bool aec = a[5] == 1, agc = a[0] == 1;
  const double t = tRow > 0 ? tRow : 1.0;
  // The clamp keeps the cast to int in range. At 34.375 us per row, 20000 us gives 581 rows.
  auto rowsOf = [t](double us) { return static_cast<int>(std::clamp(std::trunc(us / t), -1e9, 1e9)); };
  if (aec) {
    const int lo = std::clamp(rowsOf(a[7]), 1, 32765);
    const int hi = std::clamp(std::max(rowsOf(a[6]), lo), 1, 32765);
    set_i2c_reg_cached(0x311E, lo, 0, 0xFFFF);
    set_i2c_reg_cached(0x311C, hi, 0, 0xFFFF);
  }
  int control = 0;
  if (agc) {
    // With automatic gain alone, both row limits get the same value, which pins the exposure while
    // the chip adjusts the gain.
    if (!aec) {
      const int n = std::clamp(rowsOf(m_valIexpose), 1, 32765);
      set_i2c_reg_cached(0x311E, n, 0, 0xFFFF);
      set_i2c_reg_cached(0x311C, n, 0, 0xFFFF);
    }
    control = 0x19;
  } else if (aec) {
    control = 0x01;
  }
  if (control != 0) write_statistics_window(who);
  set_i2c_reg_cached(0x3100, control, 0, 0xFF9B);
  // Scales a percentage to 4096ths: 50 gives 2048.
  set_i2c_reg_cached(0x3102, static_cast<int>(static_cast<long>(a[10]) * 4096 / 100), 1, 0xFFFF);
  return 0;
}

int CSensorA1000ERS::update_fpga_timing() {
  write_fpga_timing("CSensorA1000ERS::update_fpga_timing", m_flashType == 2 ? 0x04 : 0x42);
  return 0;
}

// Returns 1 when nothing is dirty, otherwise a mask of the groups handled. Failures of the
// individual steps are not part of it.
uint32_t CSensorA1000ERS::update_sensor() {
  const char* who = "CSensorA1000ERS::update_sensor";
  const uint32_t dirty = m_needUpdate;
  log(1, "%s: m_needUpdate 0x%08x \n", who, dirty);
  if (dirty == 0) return 1;
  update_digital_outputs();
  uint32_t result = 0;
  bool exposureWritten = false;
  if (dirty & 0x11A8F4B) update_window(), update_exposure(), result |= 0xA8F4B, exposureWritten = true;
  if (dirty & 0x804C9) update_fpga_timing(), result |= 0x804C9;
  if (dirty & 0x21) result |= 0x1;
  if (m_chipFound && (dirty & 0x1208703)) update_operation_mode(), result |= 0x200000;
  if (dirty & 0x10) update_gain(), result |= 0x10;
  if (dirty & 0x20) update_offset(), result |= 0x20;
  if (dirty & 0x4000) update_digital_gain(), result |= 0x4000;
  if (dirty & 0x40000) update_pixel_width(), result |= 0x40000;
  if (dirty & 0x308703) update_auto_control(), result |= 0x100000;
  if (dirty & 0x400000) update_lut(), result |= 0x400000;
  // m_frameTime still holds the value from the previous call, so the wait covers a frame at the
  // old timing before the new one is stored. With 964 rows of 34.375 us and a 20000 us exposure it
  // becomes 33137, a 33 ms wait next time.
  if (exposureWritten) sleep_ms(m_frameTime / 1000);
  m_frameTime = std::max(m_valIexpose, static_cast<int>(m_height * tRow));
  if (dirty & ~0x10u) set_i2c_reg_cached(0x30B0, 0x4000, 1, 0x4000);
  finishUpdate(who, dirty, 0x800000 | 0x11A8F4B | 0x804C9 | 0x21 | 0x1208703 | 0x10 | 0x20 | 0x4000 | 0x40000 |
                               0x308703 | 0x400000);
  log(1, "%s: res 0x%08x \n", who, result);
  return result;
}

// Inverts encode_gain: coarse 3 and digital 43 give 8 * 40 / 32 = 10, or 20 dB. Under automatic
// gain the parts come live from 0x312A, with 0.855 dB added; if that read fails, the requested
// gain is returned.
double CSensorA1000ERS::get_gain() {
  int coarse = 0, digital = 0;
  double extra = 0;
  if (m_autoControl[0] == 1) {
    const int v = live_register(0x312A);
    if (v < 0) return m_valIgain;
    coarse = (v >> 8) & 3, digital = v & 0xFF, extra = 0.855;
  } else {
    // An unknown 0x30B0 counts as coarse 0. An unknown 0x305E is -1 and is caught by the next
    // test, which also keeps log10 away from zero and negative arguments.
    coarse = (std::max(m_cache[0x30B0], 0) >> 4) & 3, digital = m_cache[0x305E];
  }
  if (digital <= 3) return m_valIgain;  // no gain known yet
  return 20 * std::log10((1 << coarse) * (digital - 3) / 32.0) + extra;
}

// The properties go out through m_if, while text is only cleared and returned. sensor_init has to
// run first, because the sensor size and m_triggerInput determine the ranges and trigger modes
// offered.
std::string CSensorA1000ERS::create_features(std::string& text, bool, bool) {
  create_offset_speed_property();
  add_common_features(8000000, kFullHeight - 4);
  m_if->setCameraPropIEnum("", "ShutterMode", "ElectronicRollingShutter", 1);
  m_if->setCameraPropIEnum("", "AdvancedOptions", "LowLight", 1);
  m_if->setCameraPropIEnum("", "AdvancedOptions", "EmbeddedImageInfo", 2);
  add_trigger_clock_and_flash_features(m_if->is_variant_board());
  text.clear();
  return text;
}
