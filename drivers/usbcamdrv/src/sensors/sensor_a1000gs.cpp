// CSensorA1000GS: identification, sequencer and register lists, column calibration, window and exposure.
#include <algorithm>
#include <cmath>

#include "sensor_a1000.h"
#include "sensor_interface.h"

namespace {
constexpr const char* kWho = "CSensorA1000GS::set_i2c_reg_cached";

// The chip's sequencer microcode: the quoted first and last words, stand-in words between them.
std::vector<uint16_t> sequencerWords() {
  // The result is 137 words long: these 8, filler until the size reaches 134, and the 3 closing
  // words. The filler depends only on its position, so each call returns the same list; at size 8
  // it is 0x2000 | 0x158 = 0x2158.
  std::vector<uint16_t> w = {0x3227, 0x0101, 0x0F25, 0x0808, 0x0227, 0x0101, 0x0837, 0x2700};
  while (w.size() < 137 - 3) w.push_back(static_cast<uint16_t>(0x2000 | (w.size() * 0x2B & 0x0FFF)));
  for (uint16_t last : {0x3D2A, 0x2708, 0x3F2C}) w.push_back(last);
  return w;
}
}  // namespace

CSensorA1000GS::CSensorA1000GS(CSensorInterface* sensorInterface) : CSensorA1000Base(sensorInterface) {
  log(1, "%s: c_OscilatorClk_kHz %i\n", "CSensorA1000GS::CSensorA1000GS", kOscillatorKHz);
}

CSensorA1000GS::~CSensorA1000GS() = default;

// In this class force is 1 only for the single-bit changes of 0x301A; full-register writes pass 0
// with mask 0xFFFF.
int CSensorA1000GS::set_i2c_reg_cached(int reg, int value, int force, int mask) {
  return cached_write(kWho, reg, value, force, mask);
}

int CSensorA1000GS::calculate_sensor_timing() {
  compute_trow();
  // Whole rows that fit into the exposure: at tRow = 30 an exposure of 20000 gives 666. The clamp
  // comes before the cast because converting an out-of-range double to int is undefined, and a
  // tRow of zero gives 0 rows instead of a division by zero.
  m_exposureRows = tRow > 0 ? static_cast<int>(std::clamp(std::trunc(m_valIexpose / tRow), 0.0, 1e9)) : 0;
  log(1, "%s: tRow=%lf \n", "CSensorA1000GS::calculate_sensor_timing", tRow);
  return 1;
}

int CSensorA1000GS::get_info(int type, int argument) {
  switch (type) {
    case 6: return m_fpgaVersion;
    case 9: return get_exposure();
    case 10: return 2;
    case 12: return kFullWidth;
    case 13: return kFullHeight;
    case 14: return m_width;
    case 15: return m_height;
    case 16: return m_valIleft;
    case 17: return m_valItop;
    // Depends on m_triggerInput, which sensor_init sets from bit 0x08 of register 0x3026, so the
    // answer is meaningful only after a completed initialisation.
    case 19: return m_triggerInput ? 0x41F5 : 0x4175;
    case 22: return supports_10bit() ? 3 : 1;
    default: return CSensorFPGA::get_info(type, argument);
  }
}

int CSensorA1000GS::read_register(int reg) { return reg == kColumnCalibrationRegister ? 0 : live_register(reg); }

// The calibration register is a command, not storage: the value written is the pause in
// milliseconds between the calibration steps, and read_register answers 0 for it.
int CSensorA1000GS::write_register(int reg, int value) {
  if (reg == kColumnCalibrationRegister) return trigger_column_calibration(value);
  return set_i2c_reg_cached(reg, value, 0, 0xFFFF);
}

// All sequencer words go to the one address 0x3086, so their order is the content and none may be
// dropped or moved. sensor_init therefore calls this with m_forceWrite set. Statuses are combined
// with OR, which keeps a negative one negative.
int CSensorA1000GS::load_sequencer() {
  set_i2c_reg_cached(0x301A, 0x00D8, 0, 0xFFFF);
  int r = set_i2c_reg_cached(0x3088, 0x8000, 0, 0xFFFF);
  for (uint16_t w : sequencerWords()) r |= set_i2c_reg_cached(0x3086, w, 0, 0xFFFF);
  set_i2c_reg_cached(0x301A, 0x00D8, 0, 0xFFFF);
  set_i2c_reg_cached(0x3088, 0xC000, 0, 0xFFFF);
  set_i2c_reg_cached(0x301A, 0x00D8, 0, 0xFFFF);
  return r | set_i2c_reg_cached(0x301A, 0x00D8, 0, 0xFFFF);
}

// The pairs are written in table order, and 0x3044 and 0x3ED8 occur twice. The 0x30D4 value must
// agree with the one trigger_column_calibration writes back at its end, while 0x3064 is later
// replaced by sensor_init and update_window.
int CSensorA1000GS::load_register_settings() {
  static const std::pair<int, int> kList[] = {
      {0x307A, 0x0000}, {0x30EA, 0x0C00}, {0x3044, 0x0404}, {0x301E, 0x012C}, {0x3064, 0x1982}, {0x3180, 0x8000},
      {0x3EE2, 0xA4EB}, {0x30D4, 0xE007}, {0x3EE0, 0x077C}, {0x3014, 0x0380}, {0x3ED6, 0x00FD}, {0x3ED8, 0x0FFF},
      {0x3EDC, 0xF87A}, {0x3EDA, 0x0003}, {0x3ED8, 0x0FFF}, {0x3EDE, 0xE075}, {0x3044, 0x0404}, {0x3EE4, 0xD208}};
  int r = 0;
  for (auto [reg, v] : kList) r |= set_i2c_reg_cached(reg, v, 0, 0xFFFF);
  return r;
}

// Toggles bit 0x0004 of 0x301A off, on, off and on, with bit 15 of 0x30D4 cleared during the first
// on phase and set again before the second. A delay of 10 adds five pauses, 50 ms in all; zero or
// a negative delay adds none.
int CSensorA1000GS::trigger_column_calibration(int delayMs) {
  const int saved = m_cache[0x301A];
  auto pause = [&] {
    if (delayMs > 0) sleep_ms(delayMs);
  };
  set_i2c_reg_cached(0x301A, 0, 1, 0x0004);
  pause();
  set_i2c_reg_cached(0x30D4, 0x6007, 0, 0xFFFF);
  pause();
  set_i2c_reg_cached(0x301A, 4, 1, 0x0004);
  pause();
  set_i2c_reg_cached(0x301A, 0, 1, 0x0004);
  pause();
  set_i2c_reg_cached(0x30D4, 0xE007, 0, 0xFFFF);
  pause();
  set_i2c_reg_cached(0x301A, 4, 1, 0x0004);
  // Puts back the whole register as it was on entry, so a sensor whose 0x0004 bit was clear does
  // not stay switched on. A cache entry of -1 means the earlier value is unknown, and then nothing
  // is restored.
  return saved == -1 ? 0 : set_i2c_reg_cached(0x301A, saved, 0, 0xFFFF);
}

int CSensorA1000GS::sensor_init(int colourMode) {
  const char* who = "CSensorA1000GS::sensor_init";
  log(1, "%s:\n", who);
  // Cached register values describe the chip before this initialisation, so they are dropped
  // before anything is written.
  empty_cache();
  m_sensorWidth = kFullWidth, m_sensorHeight = kFullHeight;
  m_valIleft = m_valItop = 0, m_width = kFullWidth, m_height = kFullHeight;
  m_valIexpose = 20000, m_valIoffsetBlLev = 0x80000, m_valIclock = 48000;
  m_valIbinn_x = m_valIbinn_y = 0, m_valIframedelay = m_lineDelay = 0;
  // Reset on every initialisation, because only two of the chip IDs below raise it and a previous
  // 1.99 must not carry over.
  m_gainMultiplier = 1.0;
  m_colourMode = colourMode;
  m_chipFound = false, m_chipRevision = 0;
  if (m_diagnosticMode == 1) ram_test();
  load_fpga(kSelectByBoard);
  invalidate_timing_words();
  fpga_reg8(0x2004, 0x20);
  fpga_reg8(0x2003, 0x97);
  m_if->i2c_access(0x3F, -1, -1, m_fpgaVersion);
  sleep_ms(20);
  int id = 0;
  int result = read_sensor_reg16(kChipRead, 0x3000, id);
  log(1, "%s: A1000GS_DEVID=0x%04x\n", who, id);
  // m_chipFound needs both a successful read and a listed ID, so it is the flag that tells a
  // supported chip from a mere answer on the bus.
  m_chipFound = result == 0 && (id == 0x2401 || id == 0x0554 || id == 0x0754);
  if (result == 0 && !m_chipFound) log(3, "%s: Unsupported/unknown chip ID: 0x%04x\n", who, id);
  if (!m_chipFound) {
    log(1, "%s: A1000GS NOT found (%d,0x%04x).\n", who, result, id);
    log(1, "%s: result %i\n", who, result);
    return result;
  }
  set_i2c_reg_cached(0x301A, 0x00DD, 0, 0xFFFF);
  sleep_ms(200);
  int rev = 0;
  const int revRead = read_sensor_reg16(kChipRead, 0x300E, rev);
  // The revision is the high byte: a register value of 0x2201 gives 0x22, which is handled as
  // revision 2 below.
  const int revision = (rev >> 8) & 0xFF;
  m_sensorRevision = revision;
  int fuse[4] = {};
  for (int i = 0; i < 4; ++i) read_sensor_reg16(kChipRead, 0x31F4 + 2 * i, fuse[i]);
  log(1, "%s: A1000GS_FUSEID=0x%04x,0x%04x,0x%04x,0x%04x\n", who, fuse[0], fuse[1], fuse[2], fuse[3]);
  set_i2c_reg_cached(0x306E, 0x9000, 0, 0xFFFF);
  if (revRead == 0) {
    if (revision == 0x00 || revision == 0x01 || revision == 0x21) {
      m_chipRevision = 1;
      log(1, "%s: MT9M021 found Revision 1\n", who);
    } else if (revision == 0x22) {
      m_chipRevision = 2;
      log(1, "%s: MT9M021 found Revision 2\n", who);
    } else {
      m_chipRevision = 255;
      log(1, "%s: MT9M021 found unknown Revision register=%d\n", who, revision);
    }
    if (m_chipRevision == 1 || m_chipRevision == 2) {
      // The flag covers both loads, since 0x3086 takes 137 writes in a row and two table addresses
      // repeat with equal values. It has to return to 0 so that later writes are treated normally.
      // An unknown revision gets neither load.
      m_forceWrite = 1;
      load_sequencer();
      load_register_settings();
      m_forceWrite = 0;
    }
  }
  set_i2c_reg_cached(0x301A, 0x00DC, 0, 0xFFFF);
  int v = 0;
  // Reads the register from the chip and adds 0x20, so the bits the chip currently reports are
  // kept.
  read_sensor_reg16(kChipRead, 0x301A, v);
  v |= 0x20;
  write_always(kWho, 0x301A, v, 0xFFFF);
  write_always(kWho, 0x3046, 0x0100, 0xFFFF);
  int r3026 = 0;
  read_sensor_reg16(kChipRead, 0x3026, r3026);
  m_triggerInput = true;
  if (r3026 & 0x08) {
    write_always(kWho, 0x301A, v, 0xFFFF);
    m_triggerInput = false;
  }
  prepare_header_and_lut();
  fpga_reg8(0x2007, 2);
  set_i2c_reg_cached(0x30B0, 0x4080, 0, 0xFFFF);
  // Needs a known cache entry for 0x301A: unknown is -1, and -1 | 4 would still be -1.
  write_always(kWho, 0x301A, m_cache[0x301A] | 4, 0xFFFF);
  set_i2c_reg_cached(0x3064, 0x1802, 0, 0xFFFF);
  if (id == 0x0754 || id == 0x0554) {
    write_always(kWho, 0x300C, 1650, 0xFFFF);
    // update_gain multiplies the linear factor by this, so on these two IDs a request of 0 dB is
    // encoded as 1.99 instead of 1.0.
    m_gainMultiplier = 1.99;
  }
  // Mask 0x80 limits the write to one bit, leaving the rest of the 0x4080 written above. Colour
  // modes 0 and 1 set it, others clear it.
  set_i2c_reg_cached(0x30B0, colourMode == 0 || colourMode == 1 ? 0x80 : 0, 0, 0x80);
  // Marking everything dirty makes update_sensor write the full default state set at the top. The
  // calibration follows, once window and exposure are in place.
  m_needUpdate = kAllDirty;
  update_sensor();
  trigger_column_calibration(10);
  sleep_ms(100);
  log(1, "%s: result %i\n", who, result);
  return result;
}

int CSensorA1000GS::update_gain() {
  const char* who = "CSensorA1000GS::update_gain";
  // Decibels become a linear factor first: 20 dB gives 10.0, then the chip's multiplier applies.
  encode_gain(who, std::pow(10.0, m_valIgain / 20.0) * m_gainMultiplier);
  log(1, "%s: Setting gain_reg 0x%02x(%d), digital_gain: 0x%08x(%d). Result: %d\n", who, m_cache[0x30B0],
      m_cache[0x30B0], m_cache[0x305E], m_cache[0x305E], 0);
  return 0;
}

int CSensorA1000GS::update_offset() {
  encode_offset("CSensorA1000GS::update_offset");
  return 0;
}

int CSensorA1000GS::update_window() {
  const char* who = "CSensorA1000GS::update_window";
  log(1, "%s: m_valItop %i m_valIleft %i height %i width %i \n", who, m_valItop, m_valIleft, m_height, m_width);
  log(1, "%s: m_valIqvga %i m_valIbinn_x %i m_valIbinn_y %i\n", who, m_valIqvga, m_valIbinn_x, m_valIbinn_y);
  // Must come first: the frame delay and exposure below are converted with the tRow and
  // m_exposureRows it refreshes.
  calculate_sensor_timing();
  int e = 0;
  if (m_valIframedelay >= 1 && tRow > 0) e = static_cast<int>(std::min(std::trunc(m_valIframedelay / tRow), 32768.0));
  int w = m_width, h = m_height, c = 0, r = 0, code = 0, colour = 0;
  // Binning reads twice the requested size from the chip. Outside colour mode 1 it also takes 2
  // extra columns or rows. When both directions are set, the vertical code 2 replaces the
  // horizontal code 1.
  if (m_valIqvga == 2) {
    if (m_valIbinn_x == 1) w = 2 * m_width, c = m_colourMode == 1 ? 0 : 2, code = 1;
    if (m_valIbinn_y == 1) h = 2 * m_height, r = m_colourMode == 1 ? 0 : 2, code = 2;
    colour = code != 0 && m_colourMode != 1 ? 1 : 0;
  }
  int rows = 0;
  exposure_rows(rows);
  const int n = std::min(m_exposureRows, 0xFFFF);
  const bool triggered = m_triggerMode != 0;
  // In trigger mode bit 0x0100 is cleared and 0x0002 set before the window registers change; the
  // closing block undoes both, so the two blocks must be kept in step.
  if (triggered) {
    set_i2c_reg_cached(0x301A, 0, 1, 0x0100);
    set_i2c_reg_cached(0x301A, 2, 1, 0x0002);
  }
  set_i2c_reg_cached(0x306E, colour ? 0x10 : 0, 0, 0x10);
  int failed = set_i2c_reg_cached(0x3032, code, 0, 0xFFFF) < 0;
  // Embedded data is needed for the user option and also whenever automatic exposure or gain runs.
  // It takes 4 rows from the image height and shifts the excluded trigger sum from 989 to 991.
  const bool embedded = (m_advancedOptions & 2) || m_autoControl[5] == 1 || m_autoControl[0] == 1;
  set_i2c_reg_cached(0x3064, embedded ? 0x1982 : 0x1802, 0, 0xFFFF);
  const int limit = embedded ? 991 : 989;
  const int hs = embedded ? h - 4 : h;
  failed |= set_i2c_reg_cached(0x3002, m_valItop + 4, 0, 0xFFFF) < 0;
  failed |= set_i2c_reg_cached(0x3004, m_valIleft + 2, 0, 0xFFFF) < 0;
  // End addresses are inclusive. With top 0, height 480 and no binning, the rows run from 4 to
  // 483, which is 480; with embedded data they end at 479, which is 476.
  failed |= set_i2c_reg_cached(0x3006, m_valItop + 3 + hs + r, 0, 0xFFFF) < 0;
  failed |= set_i2c_reg_cached(0x3008, m_valIleft + w + 1 + c, 0, 0xFFFF) < 0;
  int fl = e + r + h + 25;
  // For example, a frame length of 985 with 4 exposure rows and no embedded data sums to 989, so
  // 986 is written.
  if (triggered && fl + n == limit) ++fl;  // this frame length and exposure do not trigger on the chip
  set_i2c_reg_cached(0x300A, fl, 0, 0xFFFF);
  set_i2c_reg_cached(0x3012, n, 0, 0xFFFF);
  if (!triggered) {
    set_i2c_reg_cached(0x301A, 0, 1, 0x0100);
    set_i2c_reg_cached(0x301A, 4, 1, 0x0004);
  } else {
    set_i2c_reg_cached(0x301A, 0, 1, 0x0002);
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

int CSensorA1000GS::update_auto_control() {
  const char* who = "CSensorA1000GS::update_auto_control";
  if (!m_hdr.enable) {
    static const std::pair<int, int> kFixed[] = {{0x3112, 0x029F}, {0x3114, 0x008C}, {0x3116, 0x02C0},
                                                 {0x3118, 0x005B}, {0x3102, 900},    {0x3104, 0x1000},
                                                 {0x3126, 128},    {0x311C, 989},    {0x311E, 2}};
    // These defaults include the exposure limits 0x311C and 0x311E, so they must be written before
    // the automatic modes below replace them.
    for (auto [reg, v] : kFixed) set_i2c_reg_cached(reg, v, 0, 0xFFFF);
  }
  const int* a = m_autoControl;
  const bool aec = a[5] == 1, agc = a[0] == 1;
  const double t = tRow > 0 ? tRow : 1.0;
  auto rowsOf = [t](double us) { return static_cast<int>(std::clamp(std::trunc(us / t), -1e9, 1e9)); };
  int control = 0;
  if (aec) {
    const int hi = rowsOf(a[6]);
    // The lower limit never exceeds the upper one: at t = 30, a[6] = 30000 and a[7] = 60000 give
    // 1000 and 2000 rows, and both end as 1000.
    const int lo = std::min(rowsOf(a[7]), hi);
    set_i2c_reg_cached(0x311E, std::clamp(lo, 1, 32765), 0, 0xFFFF);
    set_i2c_reg_cached(0x311C, std::clamp(hi, 1, 32765), 0, 0xFFFF);
    control = 1;
  }
  if (agc) {
    control = (aec ? 1 : 0) + 0x1A;
    // With automatic gain alone, both exposure limits get the row count of the manual exposure,
    // leaving no range between them.
    if (!aec) {
      const int n = std::clamp(rowsOf(m_valIexpose), 1, 32765);
      set_i2c_reg_cached(0x311E, n, 0, 0xFFFF);
      set_i2c_reg_cached(0x311C, n, 0, 0xFFFF);
    }
  }
  if (control != 0) write_statistics_window(who);
  // Mask 0xFF9F leaves bits 5 and 6 as they are. The control value is 1 for exposure alone, 0x1A
  // for gain alone, 0x1B for both and 0 for neither.
  set_i2c_reg_cached(0x3100, control, 0, 0xFF9F);
  return 0;
}

int CSensorA1000GS::update_fpga_timing() {
  write_fpga_timing("CSensorA1000GS::update_fpga_timing", 1);
  return 0;
}

// Each dirty bit may start several steps, and the result reports whole groups rather than just the
// bits that were set: dirty 0x1 alone returns 0x1A8FCB. The window step precedes automatic control
// because it refreshes the tRow used there.
uint32_t CSensorA1000GS::update_sensor() {
  const char* who = "CSensorA1000GS::update_sensor";
  const uint32_t dirty = m_needUpdate;
  log(1, "%s: m_needUpdate 0x%08x \n", who, dirty);
  if (dirty == 0) return 1;
  update_digital_outputs();
  uint32_t result = 0;
  bool windowWritten = false;
  if (dirty & 0x10) update_gain(), result |= 0x10;
  if (dirty & 0x20) update_offset(), result |= 0x20;
  if (dirty & 0x4000) update_digital_gain(), result |= 0x4000;
  if (dirty & 0x11A8F4B) update_window(), result |= 0xA8F4B, windowWritten = true;
  if (dirty & 0x804C9) update_fpga_timing(), result |= 0x804C9;
  if (dirty & 0x21) result |= 0x1;
  if (dirty & 0x40000) update_pixel_width(), result |= 0x40000;
  if (dirty & 0x308703) update_auto_control(), result |= 0x100000;
  if (dirty & 0x400000) update_lut(), result |= 0x400000;
  // m_frameTime is recalculated only at the end of this method, so this waits for one frame of the
  // previous settings, converted from microseconds to milliseconds.
  if (windowWritten) sleep_ms(m_frameTime / 1000);
  if (dirty & 0x1000000) {
    const uint8_t b = (m_advancedOptions & 0x100) ? 1 : 0;
    // Calibrates only when the option changes from off to on. Remembering b keeps later updates
    // from repeating it, and switching the option off arms it again.
    if (b == 1 && m_columnCalibration == 0) {
      trigger_column_calibration(0);
      sleep_ms(100);
    }
    m_columnCalibration = b;
  }
  finishUpdate(who, dirty, 0x800000 | 0x10 | 0x20 | 0x4000 | 0x11A8F4B | 0x804C9 | 0x21 | 0x40000 | 0x308703 |
                               0x400000 | 0x200000);
  // A frame lasts as long as the slower of exposure and readout: at tRow = 30 and height 960,
  // readout takes 985 * 30 = 29550, which outweighs an exposure of 20000.
  m_frameTime = std::max(m_valIexpose, static_cast<int>((m_height + 25) * tRow));
  log(1, "%s: res 0x%08x \n", who, result);
  return result;
}

double CSensorA1000GS::get_gain() {
  int coarse = 0, digital = 0;
  if (m_autoControl[0] == 1) {
    const int v = live_register(0x312A);
    if (v < 0) return m_valIgain;
    coarse = (v >> 8) & 3, digital = v & 0xFF;
  } else {
    coarse = (std::max(m_cache[0x30B0], 0) >> 4) & 3, digital = m_cache[0x305E];
  }
  // The formula needs digital above 3 to have a logarithm; this also catches an unknown cache
  // entry of -1. Digital 35 with coarse 0 gives 32 / 32, or 0 dB, and coarse 1 gives about 6 dB.
  if (digital <= 3) return m_valIgain;
  return 20 * std::log10((1 << coarse) * (digital - 3) / 32.0);
}

std::string CSensorA1000GS::create_features(std::string& text, bool, bool) {
  create_offset_speed_property();
  add_common_features(4000000, kFullHeight);
  m_if->setCameraPropIEnum("", "ShutterMode", "FrameShutter", 0);
  m_if->setCameraPropIEnum("", "ExposeMode", "Overlapped", 1);
  m_if->setPropIVal("", "ExposeMode", 1);
  // The values 2 and 256 are the m_advancedOptions bits tested by update_window and update_sensor,
  // so they must change together.
  m_if->setCameraPropIEnum("", "AdvancedOptions", "EmbeddedImageInfo", 2);
  m_if->setCameraPropIEnum("", "AdvancedOptions", "TriggerSensorColumnCalibration", 256);
  add_trigger_clock_and_flash_features(false);
  text.clear();
  return text;
}
