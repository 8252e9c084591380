// CSensor: setters, capability answers, the user I2C filter and the head services every sensor shares.
#include "sensor.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "sensor_interface.h"
#include "support/exceptions.h"

namespace {
// Keeps the requested settings of a sensor and offers the services of the camera head around it.
// Setters compare with the cached value and mark bits in m_needUpdate; a derived class's
// update_sensor acts on those bits and can close with finishUpdate. The head services, the image
// header and the LUT writes bypass that path and go to the hardware at once through m_if. These
// direct paths use m_if without a null check, while logging and the capability answers tolerate a
// missing interface.
constexpr int kFpgaAddrLow = 0x32, kFpgaAddrHigh = 0x34, kFpgaData = 0x30;
constexpr int kI2cFrequency = 0x2E;
constexpr int kI2cDigout = 0x3A;
constexpr int kI2cDigin = 0x3B;
constexpr int kI2cMotorFocus = 0x66;

// N comes from the member array, so values must hold at least that many entries. Entries are
// compared one by one, but a single change marks the whole group's bits.
template <size_t N>
int copyChanged(double (&member)[N], const double* values, uint32_t bits, uint32_t& dirty) {
  int changed = 0;
  for (size_t i = 0; i < N; ++i) {
    if (member[i] == values[i]) continue;
    member[i] = values[i];
    dirty |= bits;
    changed = 1;
  }
  return changed;
}
}  // namespace

CSensor::CSensor(CSensorInterface* sensorInterface)
    : m_if(sensorInterface), m_sleep([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {}

CSensor::~CSensor() = default;

void CSensor::log(int level, const char* format, ...) {
  if (!m_if) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text is passed as an argument to "%s", so a percent sign inside it is not read as
  // a format again. Text beyond 511 characters was cut by vsnprintf.
  m_if->log_message(level, "%s", text);
}

// Clears all of m_needUpdate, including bits nobody handled, which are therefore logged but not
// retried. With dirty 0x30 and handled 0x10 it logs 0x20 and returns 0x10. A caller that wants
// refused settings to stay due has to mark them again afterwards.
uint32_t CSensor::finishUpdate(const char* who, uint32_t dirty, uint32_t handled) {
  if (uint32_t left = dirty & ~handled) log(1, "%s: unhandled update bits 0x%08x\n", who, left);
  m_needUpdate = 0;
  return handled;
}

void CSensor::prepare_image_header(bool clearAll) {
  if (clearAll) std::fill(std::begin(m_imageHeader), std::end(m_imageHeader), 0u);
  m_imageHeader[0] = 0xFF0000FF;
  m_imageHeader[1] = 0x44332211;
  m_imageHeader[2] = 0x88776655;
  // Words 6 and 7 are left out, so they keep their contents unless clearAll wiped them.
  for (int i : {3, 4, 5, 8, 9, 10, 11}) m_imageHeader[i] = 0;
}

// ---- virtual slots

int CSensor::set_all_dirty() {
  m_needUpdate = kAllDirty;
  return 0;
}

bool CSensor::supports_device_auto_control(int, int) { return true; }

// Filters user reads. EEPROM address 0xA3 is open only from sub-address 8192 up, and only when the
// whole range fits: with 16384 bytes, 64 bytes at 16320 pass and at 16321 do not. With an
// 8192-byte EEPROM no read of one or more bytes there passes.
bool CSensor::is_i2c_read_allowed(int device, int subAddress, int length) {
  const int eeprom = m_if ? m_if->get_eeprom_size() : 8192;
  if (device == 0xA3 && subAddress > 8191 && static_cast<long>(subAddress) + length <= eeprom) return true;
  switch (device) {
    case 0xA3: case 0x66: case 0x67: case 0xA0: case 0xA1: case 0xA2: case 0xA6: case 0xA7: return false;
    // The range 0x20 to 0x3F holds the addresses this class itself uses for the FPGA, the digital
    // lines and the frequency counter, so user access is refused there, as it is for the sensor's
    // own address.
    default: return !is_sensor_i2c_address(device) && (device < 0x20 || device > 0x3F);
  }
}

// Mirrors the read filter with 0xA2 as the EEPROM address, the form with the lowest bit clear that
// marks a write on I2C.
bool CSensor::is_i2c_write_allowed(int device, int subAddress, int length) {
  const int eeprom = m_if ? m_if->get_eeprom_size() : 8192;
  if (device == 0xA2 && subAddress > 8191 && static_cast<long>(subAddress) + length <= eeprom) return true;
  switch (device) {
    case 0xA2: case 0x66: case 0x67: case 0xA0: case 0xA1: case 0xA3: case 0xA6: case 0xA7: return false;
    default: return !is_sensor_i2c_address(device) && (device < 0x20 || device > 0x3F);
  }
}

bool CSensor::needs_i2c_bus_select() { return m_if && m_if->is_variant_board(); }
int CSensor::get_i2c_subaddress_offset(int) { return 0; }

// Mode 0 also resets the binning factors and mode. On a new object the mode is already 0, yet the
// call answers 1 because the factors go from 2 to 0.
int CSensor::set_binning_mode(int mode) {
  int changed = setCached(m_valIqvga, mode, 0x402);
  if (mode == 0) {
    changed |= setCached(m_valIbinn_x, 0, 0x402);
    changed |= setCached(m_valIbinn_y, 0, 0x402);
    changed |= setCached(m_binningMode, 0, 0x402);
  }
  return changed;
}

int CSensor::set_gain(double dB) { return setCached(m_valIgain, dB, 0x10); }
int CSensor::set_exposure(int us) { return setCached(m_valIexpose, us, 0x100); }

// The parameters are references, so an override can hand back an adjusted window; this version
// leaves them as they are. It marks only 0x200, whereas storeWindow also marks the exposure bit
// 0x100.
int CSensor::set_window(int& left, int& top, int& width, int& height) {
  if (left == m_valIleft && top == m_valItop && width == m_width && height == m_height) return 0;
  m_valIleft = left;
  m_valItop = top;
  m_width = width;
  m_height = height;
  m_needUpdate |= 0x200;
  return 1;
}

// The test mode shares bit 0x8 with the flash mode and flash type, so an update cannot tell from
// the bit which of them changed.
int CSensor::set_test_mode(int mode) { return setCached(m_testMode, mode, 0x8); }
int CSensor::set_param_12(int value) { return setCached(m_param12, value, 0x20000); }
int CSensor::set_param_13(int value) { return setCached(m_param13, value, 0x20000); }
int CSensor::set_flash_mode(int mode) { return setCached(m_flashMode, mode, 0x8); }
int CSensor::set_flash_type(int type) { return setCached(m_flashType, type, 0x8); }

int CSensor::get_info(int type, int) {
  switch (type) {
    case 23: return 0;
    case 24: return supports_hardware_lut() ? 0x1031 : 0;
    case 26: return m_sensorRevision;
    default: return -1;
  }
}

int CSensor::set_clock(int kHz) { return setCached(m_valIclock, kHz, 0x1); }

// Offset and black level form one setting: a change in either stores both and marks the shared
// offset bit.
int CSensor::set_offset(int offset, int blackLevel) {
  if (offset == m_valIoffset && blackLevel == m_valIoffsetBlLev) return 0;
  m_valIoffset = offset;
  m_valIoffsetBlLev = blackLevel;
  m_needUpdate |= 0x20;
  return 1;
}

// Marks the exposure bit 0x100 along with the window bit 0x200, so exposure is due again after a
// window change.
int CSensor::storeWindow(int left, int top, int width, int height) {
  if (left == m_valIleft && top == m_valItop && width == m_width && height == m_height) return 0;
  m_valIleft = left, m_valItop = top, m_width = width, m_height = height;
  m_needUpdate |= 0x300;
  return 1;
}

int CSensor::storeBinning(int x, int y, int mode, const char* who) {
  if (x == m_valIbinn_x && y == m_valIbinn_y && mode == m_binningMode) return 0;
  if (who) log(1, "%s: %d %d %d\n", who, x, y, mode);
  m_valIbinn_x = x, m_valIbinn_y = y, m_binningMode = mode;
  m_needUpdate |= 0x400;
  return 1;
}

int CSensor::set_binning(int x, int y, int mode) {
  // The cast turns a negative factor into a huge number, so one comparison rejects both ends.
  // Factors 0 to 16 pass; a refused call stores nothing, and its code tells x (-1) from y (-2).
  if (static_cast<unsigned>(x) > 16) return -1;
  if (static_cast<unsigned>(y) > 16) return -2;
  return storeBinning(x, y, mode, "CSensor::set_binning");
}

int CSensor::set_frame_delay(int us) { return setCached(m_valIframedelay, us, 0x800); }
int CSensor::set_line_delay(int clocks) { return setCached(m_lineDelay, clocks, 0x1000); }
int CSensor::set_frame_rate(double hz) { return setCached(m_frameRate, hz, 0x2000000); }
int CSensor::set_expose_mode(int mode) { return setCached(m_exposeMode, mode, 0x8000); }

int CSensor::set_trigger(int mode) {
  log(1, "%s: mode %i.\n", "CSensor::set_trigger", mode);
  return setCached(m_triggerMode, mode, 0x40);
}

int CSensor::set_trigger_source(int source) { return setCached(m_triggerSource, source, 0x80); }
int CSensor::set_flash_to_expose_delay(int us) { return setCached(m_flashToExposeDelay, us, 0x100); }
int CSensor::set_advanced_options(int bits) { return setCached(m_advancedOptions, bits, 0x1000000); }
// kTimingGroup contains the bits of clock, window, binning, exposure, delays and trigger among
// others, so a new timing mode makes all of them due. The gain bit 0x10 and offset bit 0x20 are
// not in it.
int CSensor::set_sensor_timing_mode(int mode) { return setCached(m_sensorTimingMode, mode, kTimingGroup); }
// With no bits given, a change is stored and answered with 1 but does not make an update due.
int CSensor::set_param_29(int value) { return setCached(m_param29, value, 0); }
int CSensor::set_offset_auto_speed(int speed) { return setCached(m_offsetAutoSpeed, speed, 0x20); }
int CSensor::set_pixel_width(int bits) { return setCached(m_pixelWidth, bits, 0x40000); }
int CSensor::set_shutter_mode(int mode) { return setCached(m_shutterMode, mode, 0x80000); }
int CSensor::set_param_33(int value) { return setCached(m_param33, value, 0x10000); }
int CSensor::read_register(int) { return 0; }
int CSensor::write_register(int, int) { return 0; }
int CSensor::get_exposure() { return m_valIexpose; }
double CSensor::get_gain() { return m_valIgain; }
double CSensor::get_temperature() { return 0.0; }

// Writes the header at once through the virtual write_image_header, then marks the timing group
// even if the arguments are unchanged. The length and option are stored here too, so they hold
// whatever an override does.
int CSensor::set_image_header(int headerLines, int headerOption) {
  write_image_header(headerLines, headerOption, m_imageHeader);
  m_needUpdate |= kTimingGroup;
  m_HeaderLength = headerLines;
  m_headerOption = headerOption;
  return 0;
}

bool CSensor::supports_fast_gain_update() { return true; }

bool CSensor::supports_10bit() {
  return m_if && m_if->get_sdram_size() >= 1 && (m_if->is_gen2_board() || m_fpgaVersion > 41);
}

// The two board generations number their FPGA versions separately, so each has its own threshold.
// Without an interface the board counts as first generation.
bool CSensor::supports_digout_trigger() {
  const bool gen2 = m_if && m_if->is_gen2_board();
  return gen2 ? m_fpgaVersion > 11 : m_fpgaVersion > 76;
}

bool CSensor::supports_hardware_lut() { return m_if && m_if->is_gen2_board() && m_fpgaVersion > 15; }

int CSensor::write_image_header(int headerLines, int headerOption, const uint32_t* block) {
  m_HeaderLength = headerLines;
  m_headerOption = headerOption;
  // Sends exactly 64 words, so block must hold at least that many; the remaining words of
  // m_imageHeader are not sent.
  for (int i = 0; i < 64; ++i) m_if->fpga_write_reg32(i, 0x80, block[i], kFpgaAddrLow, kFpgaAddrHigh, kFpgaData);
  return 0;
}

// Writes only entries that differ from the shadow, which saves a register access for each
// unchanged one. LUT numbers other than 0 to 2 answer -1.
int CSensor::write_lut(const int* values, int count, int lut) {
  if (lut < 0 || lut > 2) return -1;
  count = std::clamp(count, 0, kLutLength);  // the shadow holds one table's length per LUT
  for (int i = 0; i < count; ++i) {
    int& shadow = m_lutShadow[kLutLength * lut + i];
    if (values[i] == shadow) continue;
    shadow = values[i];
    // The entry index is spread over both address bytes: entry 300 of LUT 1 goes to low byte 0x2C
    // and high byte 0xC8 | 1 = 0xC9. Indexes up to 1023 use two bits of the high byte, below the
    // step of 8 between LUTs.
    m_if->fpga_write_reg8(i & 0xFF, (0xC0 + 8 * lut) | (i >> 8), values[i] & 0xFF, kFpgaAddrLow, kFpgaAddrHigh,
                          kFpgaData);
  }
  return 0;
}

int CSensor::create_offset_speed_property() {
  if (m_if->is_gen2_board()) {
    m_if->setCameraPropIEnum("", "OffsetAutoBlackSpeed", "Medium", 3);
  } else {
    static const std::pair<const char*, int> kSpeeds[] = {{"Fastest", 0}, {"VeryFast", 1}, {"Fast", 2},   {"Medium", 3},
                                                          {"Slow", 4},    {"VerySlow", 6}, {"Slowest", 7}};
    for (const auto& [name, value] : kSpeeds) m_if->setCameraPropIEnum("", "OffsetAutoBlackSpeed", name, value);
  }
  // Value 3 is chosen because both branches register it, as "Medium".
  m_if->setPropIVal("", "OffsetAutoBlackSpeed", 3);
  return 0;
}

// ---- setters of several values

int CSensor::set_colour_gain_factors(const double factors[4]) {
  return copyChanged(m_colourGain, factors, 0x10, m_needUpdate);
}

int CSensor::set_channel_offsets(const double offsets[4]) {
  return copyChanged(m_channelOffsets, offsets, 0x20, m_needUpdate);
}

int CSensor::set_digital_gain(const double gains[5]) { return copyChanged(m_digitalGain, gains, 0x4000, m_needUpdate); }

int CSensor::set_timing_pair(int enable, int value) {
  int changed = setCached(m_override[0], enable, kTimingGroup);
  // Each setCached call is a separate operand or statement, so the second value is stored whether
  // or not the first changed.
  return setCached(m_override[1], value, kTimingGroup) | changed;
}

int CSensor::set_calibration_params(const int params[MAX_CALIBRATION_PARAM_COUNT]) {
  int changed = 0;
  for (int i = 0; i < MAX_CALIBRATION_PARAM_COUNT; ++i) changed |= setCached(m_calibration[i], params[i], 0x2000);
  return changed;
}

int CSensor::set_auto_control_params(const int params[16]) {
  if (std::equal(params, params + 16, m_autoControl)) return 0;
  std::copy(params, params + 16, m_autoControl);
  m_needUpdate |= 0x100000;
  return 1;
}

int CSensor::set_hdr_control(const SensorHdrControl& hdr) {
  // A byte comparison works because the record is packed: padding bytes could otherwise differ
  // between equal settings.
  if (std::memcmp(&hdr, &m_hdr, sizeof hdr) == 0) return 0;
  std::memcpy(&m_hdr, &hdr, sizeof hdr);
  m_needUpdate |= 0x200000;
  return 1;
}

// Fields are cached with no bits and the single LUT bit is marked at the end. When the LUT is
// disabled, only the enable flag is looked at, and the remaining settings and tables keep their
// cached values.
int CSensor::set_lut_params(const SensorLutParams& lut) {
  bool changed = setCached(m_lutEnable, lut.enable, 0) != 0;
  if (lut.enable) {
    changed |= setCached(m_lutColourMode, lut.colourMode, 0) != 0;
    changed |= setCached(m_lutAspectRatio, lut.aspectRatio, 0) != 0;
    changed |= setCached(m_lutSize, lut.size, 0) != 0;
    // Limits how many entries are compared and copied to what a cached table can hold, while
    // m_lutSize keeps the size as given. Each table passed in must hold n entries; a null table is
    // skipped and the cached one stays.
    const int n = std::clamp(lut.size, 1, kLutLength);
    auto copyTable = [&](int t) {
      if (!lut.tables[t] || std::equal(lut.tables[t], lut.tables[t] + n, m_lutTables[t])) return;
      std::copy(lut.tables[t], lut.tables[t] + n, m_lutTables[t]);
      changed = true;
    };
    if (lut.colourMode == 0) copyTable(0);
    if (lut.colourMode == 1)
      for (int t = 1; t <= 3; ++t) copyTable(t);
  }
  if (!changed) return 0;
  m_needUpdate |= 0x400000;
  return 1;
}

// Two single-byte reads make the value: 0x12 and 0x34 give 0x1234. A thrown transfer error leaves
// value untouched, but a nonzero status without an exception still updates it, so callers should
// check the result first.
int CSensor::read_sensor_reg16(int device, int reg, int& value) {
  uint8_t high = 0, low = 0;
  int status = 0;
  try {
    status |= m_if->i2c_access(device, reg, -1, high);
    status |= m_if->i2c_access(device, reg + 1, -1, low);
  } catch (const zo::Ezo&) {
    return -1;
  }
  value = high * 256 + low;
  return status;
}

// ---- head services

void CSensor::set_digital_outputs(int configuration) {
  m_digoutConfig = configuration;
  write_digital_outputs();
}

void CSensor::set_digout_control(int control) {
  m_digoutControl = control;
  write_digital_outputs();
}

// Builds the whole byte from both cached settings, so either setter can rewrite it without losing
// the other. Each output has a four-bit field whose low three bits are its code. Configuration
// 0x71 with control 1 gives 0x04 | 0x10 | 0x02 = 0x16: output 0 has code 1 and output 1 has code
// 7. Code 7 sets no bit for outputs 2 and 3.
void CSensor::write_digital_outputs() {
  static const int kCode1Bit[4] = {0x10, 0x20, 0x40, 0x80};
  static const int kCode7Bit[4] = {0x01, 0x02, 0, 0};
  int byte = (m_digoutControl & 3) << 2;
  for (int i = 0; i < 4; ++i) {
    const int code = (m_digoutConfig >> (4 * i)) & 7;
    if (code == 1) byte |= kCode1Bit[i];
    if (code == 7) byte |= kCode7Bit[i];
  }
  log(1, "Write digout=%x\n", byte);
  m_if->i2c_write_byte(kI2cDigout, byte);
}

uint8_t CSensor::read_digin() {
  uint8_t value = 0;
  m_if->i2c_access(kI2cDigin, -1, -1, value);
  log(1, "Read digin=%x\n", value);
  return value;
}

void CSensor::set_input_threshold(int level) {
  // There are only two levels: 0 to 6 give 0, and everything else gives 255, including negative
  // values, which the cast makes large.
  m_inputThreshold = static_cast<unsigned>(level) < 7 ? 0 : 255;
  m_if->fpga_write_reg8(0x04, 0x20, m_inputThreshold, kFpgaAddrLow, kFpgaAddrHigh, kFpgaData);
}

void CSensor::set_sdram_enable(int flag) {
  // Only bit 0 changes; the other bits of the register are carried over from the cached copy.
  m_reg2006 = static_cast<uint8_t>(flag ? (m_reg2006 | 1) : (m_reg2006 & ~1));
  m_if->fpga_write_reg8(0x06, 0x20, m_reg2006, kFpgaAddrLow, kFpgaAddrHigh, kFpgaData);
}

// Answers true only if the selection was written; boards that need no selection get no register
// access.
bool CSensor::select_external_i2c_bus() {
  if (!needs_i2c_bus_select()) return false;
  m_if->fpga_write_reg8(0x10, 0x20, 3, kFpgaAddrLow, kFpgaAddrHigh, kFpgaData);
  ++m_busSelections;
  return true;
}

// Starts a measurement, polls until bit 0 of the status is set, then fetches the rest of the
// count. Range 0 waits 10 ms and scales by 100, range 1 waits 100 ms and scales by 10. Errors, a
// timeout and a true count of zero all answer 0.0, so only the log tells them apart.
double CSensor::read_frequency(int range, int channel) {
  if (range != 0 && range != 1) return 0.0;
  const double scale = range == 0 ? 100.0 : 10.0;
  const int settleMs = range == 0 ? 10 : 100;
  const int flag = range == 0 ? 0x00 : 0x40;
  m_if->i2c_write_byte(kI2cFrequency, (channel & 0xFF) | 0x80 | flag);
  m_if->i2c_write_byte(kI2cFrequency, (channel & 0xFF) | flag);
  if (m_if->i2c_get_error() != 0) {
    log(1, "Frequency measure i2c error (channel=%d)\n", channel);
    return 0.0;
  }
  sleep_ms(settleMs);
  uint8_t status = 0;
  m_if->i2c_access(kI2cFrequency, -1, -1, status);
  // The first read is counted too, so there are at most ten reads and 90 ms of extra waiting after
  // the settling time.
  for (int reads = 1; !(status & 1) && reads < 10; ++reads) {
    sleep_ms(10);
    m_if->i2c_access(kI2cFrequency, -1, -1, status);
  }
  if (!(status & 1)) {
    log(1, "Frequency measure timeout (channel=%d)\n", channel);
    return 0.0;
  }
  m_if->i2c_write_byte(kI2cFrequency, channel | 0x10);
  uint8_t high = 0;
  m_if->i2c_access(kI2cFrequency, -1, -1, high);
  // The status byte carries the low seven bits of the count above its ready bit, and the second
  // byte carries the rest. Status 0x81 and high 0x02 give 256 + 64 = 320, which is 32000 in range
  // 0 and 3200 in range 1.
  const int count = (high << 7) | (status >> 1);
  if (int e = m_if->i2c_get_error(); e != 0) {
    log(1, "Frequency measure i2c error(%d) (channel=%d)\n", e, channel);
    return 0.0;
  }
  log(1, "Read frequency(channel=%d)=%d\n", channel, count);
  if (count == 0) return 0.0;
  return static_cast<double>(static_cast<unsigned>(count * scale));
}

// Probes once and remembers the result: 0 means not probed, 1 present and 2 absent. Later calls
// return the stored state, so a bridge connected after the probe is not noticed. The bus is
// selected first, because the probe must reach the external bus.
bool CSensor::has_motor_focus() {
  if (m_motorFocusState == 1 || m_motorFocusState == 2) return m_motorFocusState == 1;
  select_external_i2c_bus();
  m_if->i2c_get_error();
  uint8_t probe = 0;
  bool answered = false;
  try {
    m_if->i2c_access(kI2cMotorFocus, -1, -1, probe);
    answered = m_if->i2c_get_error() == 0;
  } catch (const zo::Ezo&) {
    // A bus that does not acknowledge means there is no bridge; the probe reports that as the state.
    answered = false;
  }
  m_motorFocusState = answered ? 1 : 2;
  return answered;
}

std::string CSensor::motor_focus_command(const std::string& command) {
  // Selected again for every command, so a command does not depend on which bus was selected
  // before it.
  select_external_i2c_bus();
  m_if->i2c_write_string(kI2cMotorFocus, -1, command);
  std::string answer;
  m_if->i2c_read_string(kI2cMotorFocus, 32, answer);
  return answer;
}

void CSensor::motor_focus_init() {
  if (has_motor_focus()) motor_focus_command("<01>\r");
}

// Without a bridge nothing is sent. The second command goes out only after the answer to the first
// has been read.
void CSensor::motor_focus_stop() {
  if (!has_motor_focus()) return;
  motor_focus_command("<03>\r");
  motor_focus_command("<02>\r");
}

int CSensor::reinit_register_cache(int colourMode) {
  // Table values from 0 to 255 never equal -1, so the next write_lut sends every entry it is
  // given. Without this, entries matching the old shadow would be skipped even if the hardware had
  // lost them.
  std::fill(std::begin(m_lutShadow), std::end(m_lutShadow), -1);
  return sensor_init(colourMode);
}

// The LUT entries are registered before create_features runs, and only where the hardware LUT is
// supported. The result replaces the caller's text and is also returned.
std::string CSensor::create_lut_features(std::string& text, bool unrecommendedClocks, bool bayer) {
  if (supports_hardware_lut()) {
    m_if->setPropIEnum("ImageProcessing", "LUTOperations", "LUTImplementation", "Hardware", 0);
    m_if->setPropIEnum("ImageProcessing", "LUTOperations", "LUTMappingHardware", "10To8", 0xA0008);
  }
  text = create_features(text, unrecommendedClocks, bayer);
  return text;
}
