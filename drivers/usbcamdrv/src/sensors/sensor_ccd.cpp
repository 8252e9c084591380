// CSensorCCD: CCD type table, clock, signal processor set-up, gain and offset, features.
#include "sensor_ccd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sensor_interface.h"
#include "support/exceptions.h"

namespace {

// One CCD model. The nibble is compared with the low four bits of the type byte read from the
// head, type (1 to 5) drives the feature choices, and index is stored as m_ccdIndex.
struct CcdType {
  int nibble, activeW, activeH, type, index;
  double gainOffset;
  int hOffset, overhead;
};
constexpr CcdType kTypes[] = {
    {15, 640, 480, 1, 0, 0.0, 9, 1054},   {14, 1024, 768, 2, 1, 0.0, 10, 1731}, {12, 1600, 1200, 3, 2, 0.0, 19, 1163},
    {13, 640, 480, 4, 3, 0.0, 9, 1054},   {11, 1360, 1024, 5, 4, 2.0, 23, 1054},
};

struct ClockRow {
  int kHz, highSpeed, code;
};
constexpr ClockRow kClocks[] = {{6000, 0, 0x30},  {8000, 0, 0x20},  {10000, 0, 0x50},
                                {12000, 0, 0x10}, {20000, 0, 0x40}, {24000, 0, 0x00},
                                {32000, 1, 0xC8}, {40000, 1, 0xC0}, {48000, 1, 0x80}};

}  // namespace

CSensorCCD::CSensorCCD(CSensorInterface* sensorInterface) : CSensorFPGA(sensorInterface) {}
CSensorCCD::~CSensorCCD() = default;

int CSensorCCD::set_all_dirty() {
  // -1 marks the cached ADC values as unknown, the same state they have in a new object.
  std::fill(std::begin(m_adcCache), std::end(m_adcCache), -1);
  return CSensor::set_all_dirty();
}

int CSensorCCD::get_info(int type, int argument) {
  switch (type) {
    case 6: return m_fpgaVersion;
    case 10:
    case 20: return 1;
    case 12: return m_sensorWidth;
    case 13: return m_sensorHeight;
    case 19: return 501;
    case 22: return supports_10bit() ? 3 : 1;
    default: return CSensorFPGA::get_info(type, argument);
  }
}

// Returns 1 when the clock changed and 0 when it was already set, in which case nothing becomes
// dirty. A frequency missing from the table, such as 33000, is replaced by 12000 without high
// speed.
int CSensorCCD::set_clock(int kHz) {
  int highSpeed = 0;
  bool known = false;
  for (const auto& c : kClocks)
    if (c.kHz == kHz) known = true, highSpeed = c.highSpeed;
  if (!known) {
    log(2, "WARNING: Unrecognized clock speed(%d MHz)\n", 12000);
    kHz = 12000, highSpeed = 0;
  }
  if (kHz == m_valIclock && highSpeed == m_highSpeed) return 0;
  m_needUpdate |= 0x1;
  m_valIclock = kHz, m_highSpeed = highSpeed;
  log(1, "update set_clk clk=%d hs=%d\n", kHz, highSpeed);
  return 1;
}

int CSensorCCD::reset_sensor() {
  sensor_off();
  return sensor_on();
}

// Turns the bus exception into -1, so callers can test a return code as sensor_init does for type
// 2. Only the low byte of the value is sent.
int CSensorCCD::sp_write(int reg, int value) {
  try {
    return m_if->i2c_write_reg8(kSignalProcessor, reg, value & 0xFF);
  } catch (const zo::Ezo&) {
    return -1;
  }
}

int CSensorCCD::sensor_init(int) {
  const char* who = "CSensorCCD::sensor_init";
  if (m_diagnosticMode == 1) ram_test();
  load_fpga(kSelectByBoard);
  m_override[0] = 0;
  // Starts at 0, a nibble that no table row has, so it cannot select a CCD by accident.
  uint8_t typeByte = 0;
  m_if->i2c_access(kTypeDevice, -1, -1, typeByte);
  log(1, "%s: sensor type = 0x%x\n", who, typeByte);
  m_gainOffset = 0;
  m_skipMultiplierTable = false;
  const CcdType* t = nullptr;
  for (const auto& row : kTypes)
    if (row.nibble == (typeByte & 0x0F)) t = &row;
  if (!t) {
    log(3, "%s: Illegal m_valItype!\n\n", who);
    // -1 marks that no CCD is selected; the method leaves before any size or timing record is set.
    m_ccdIndex = -1;
    return -3;
  }
  m_activeWidth = t->activeW, m_activeHeight = t->activeH;
  // The sensor area is 8 pixels larger than the active one in both directions, so 640x480 becomes
  // 648x488. create_features subtracts the 8 again for the default window.
  m_sensorWidth = t->activeW + 8, m_sensorHeight = t->activeH + 8;
  m_valItype = t->type, m_ccdIndex = t->index, m_gainOffset = t->gainOffset;
  m_hOffset = t->hOffset, m_exposureOverhead = t->overhead;
  m_hasFastLineSkip = (t->type == 4 || t->type == 5) ? 1 : 0;
  m_hasLowSmear = t->type == 2 ? 1 : 0;
  m_skipMultiplierTable = t->type == 2;
  for (int slot = 0; slot < 8; ++slot) {
    // Stand-in line timing for the type: the horizontal run (value 13) spans the active width.
    CcdTimingRecord& rec = m_records[slot];
    // list_length counts each value plus one, which is why the run is stored as the active width
    // minus 1. For a 640 wide CCD the unmodified record adds up to 781 clocks.
    rec.r = {6, 11, 11, 12, 11, 11, 11, 0, 10, 11, 11, 15, 7, t->activeW - 1, 0, -1};
    if (slot == 3 || slot == 4) rec.r[13] = 40;  // flush lines
    if (slot == 5 || slot == 7) rec.r[13] = 20;  // skip lines
    if (slot == 6) rec.r[13] = 4;                // fast line skip
    rec.key = t->type * 16 + slot;
  }
  // Only type 2 makes this write, thanks to the short circuit, and its failure ends the
  // initialisation.
  if (t->type == 2 && sp_write(58, 192) < 0) {
    log(3, "%s: CCD resolution %dx%d not supported yet\n", who, m_activeWidth, m_activeHeight);
    return -3;
  }
  m_if->i2c_write_byte(0x36, m_control);
  const int controller = set_control_bits(0xFF, 0x17);
  invalidate_timing_words();
  m_if->i2c_access(0x3F, -1, -1, m_fpgaVersion);
  // A non-zero controller status stops here, before the image header and the signal processor are
  // written.
  if (controller != 0) {
    log(1, "CCD Controller NOT found (%d)\n", controller);
    return controller;
  }
  prepare_image_header(true);
  write_image_header(m_HeaderLength, m_headerOption, m_imageHeader);
  static const std::pair<int, int> kInit[] = {{0, 0},  {4, 0},  {8, 0},  {12, 0}, {16, 0}, {20, 0},  {24, 64},
                                              {28, 3}, {32, 1}, {40, 0}, {44, 0}, {48, 0}, {52, 0}, {57, 128}};
  for (auto [reg, v] : kInit) sp_write(reg, v);
  // The basic register values must be in place before this full update, which then writes timing,
  // gain and offset over them.
  m_needUpdate = kAllDirty;
  update_sensor();
  // Registers 0, 20, 24 and 40 get the same values update_offset uses to leave automatic mode, so
  // keep the two places alike.
  sp_write(0, 96);
  set_offset(0, 16);
  sp_write(20, 0);
  sp_write(24, 0);
  sp_write(40, 1);
  return 0;
}

// Works on a snapshot of the dirty bits. Afterwards only timing bits whose program failed stay
// due; bits without a branch here are logged and dropped, not retried.
uint32_t CSensorCCD::update_sensor() {
  const uint32_t dirty = m_needUpdate;
  update_digital_outputs();
  uint32_t handled = 0x800000;
  const uint32_t due = update_timing(dirty);
  handled |= dirty & kTimingGroup;
  if (dirty & 0x10) update_gain(), handled |= 0x10;
  if (dirty & 0x20) update_offset(), handled |= 0x20;
  if (dirty & 0x4000) update_digital_gain(), handled |= 0x4000;
  if (dirty & 0x40000) update_pixel_width(), handled |= 0x40000;
  if (uint32_t left = dirty & ~handled) log(1, "unhandled update bits=0x%08x\n", left);
  m_needUpdate = due;
  return dirty & handled;
}

// Returns the bits that remain due. Success or no timing bit gives 0, while a failed program
// returns its bits so that the next update_sensor tries again.
uint32_t CSensorCCD::update_timing(uint32_t dirty) {
  if (!(dirty & kTimingGroup)) return 0;
  if (update_timing_par(m_valIexpose, m_triggerMode, m_valIleft, m_valItop, m_width, m_height) == 0) return 0;
  return dirty & kTimingGroup;
}

int CSensorCCD::update_gain() {
  // One step is 0.045 dB and code 150 stands for 0 dB without a type offset. The value is limited
  // before the cast so that an extreme gain cannot overflow int.
  const double steps = std::clamp((m_valIgain + m_gainOffset) / -0.045, -1e6, 1e6);
  const int code = std::clamp(150 - static_cast<int>(steps), 0, 1023);
  log(1, "set_gain=%f %d %d\n", m_valIgain, (code >> 8) & 3, code & 0xFF);
  // The top two bits of the code select register 4 to 7 and the low byte is the data. With no type
  // offset, 10 dB gives 150 + 222 = 372 = 0x174, so 0x74 goes to register 5.
  return sp_write(((code >> 8) & 3) | 4, code & 0xFF);
}

int CSensorCCD::update_offset() {
  // 0x80000 is a marker for automatic offset, not an amount, so it has to be tested before the
  // clamp below would turn it into 255.
  if (m_valIoffset == 0x80000) {
    log(1, "set auto-calibration\n");
    m_autoOffset = 1;
    sp_write(24, m_valIoffsetBlLev & 0xFF);
    sp_write(28, 10);
    sp_write(35, 32);
    // A negative speed means unset and selects 7. Bit 0x80 is then added, so speed 2 is written as
    // 0x82 and unset as 0x87.
    const int speed = m_offsetAutoSpeed < 0 ? 7 : (m_offsetAutoSpeed & 0x0F);
    sp_write(42, speed | 0x80);
    sp_write(0, 0);
    return -1;
  }
  const int o = std::clamp(m_valIoffset, -255, 255);
  // The change from automatic to manual runs once, guarded by m_autoOffset, and must come before
  // the manual value is written.
  if (m_autoOffset) {
    log(1, "switch off aoc\n");
    m_autoOffset = 0;
    m_valIoffset = o;
    sp_write(0, 96);
    sp_write(20, 0);
    sp_write(24, 0);
    sp_write(40, 1);
  }
  // The sign selects the register and the magnitude is the data: -40 writes 40 to register 17. The
  // clamp to 255 makes the magnitude fit one byte.
  return sp_write(o >= 0 ? 16 : 17, std::abs(o));
}

void CSensorCCD::add_exposure_and_aoi_features() {
  m_if->setPropI("", "Expose_us", 20000, 1, 10000000, 1);
  m_if->setPropI("", "LineDelay_clk", 0, 0, 2000, 10);
  m_if->setPropI("Aoi", "W", m_sensorWidth - 8, 4, m_sensorWidth, 4);
  m_if->setPropI("Aoi", "H", m_sensorHeight - 8, 2, m_sensorHeight, 2);
  m_if->setPropI("Aoi", "X", 0, 0, m_sensorWidth - 4, 4);
  m_if->setPropI("Aoi", "Y", 0, 0, m_sensorHeight - 2, 2);
}

void CSensorCCD::add_trigger_features() {
  auto add = [this](const char* name, int value) {
    m_if->setCameraPropIEnum("", "TriggerMode", name, value);
  };
  static const std::pair<const char*, int> kTriggers[] = {{"OnDemand", 1},     {"OnLowLevel", 2},
                                                          {"OnHighLevel", 3},  {"OnFallingEdge", 4},
                                                          {"OnRisingEdge", 5}, {"OnHighExpose", 6}};
  for (auto [name, value] : kTriggers) add(name, value);
  // Digital outputs as trigger sources take the values 3 to 6, and are offered only where the
  // hardware supports them.
  if (supports_digout_trigger())
    for (int i = 0; i < 4; ++i)
      m_if->setCameraPropIEnum("", "TriggerSource", "Digout" + std::to_string(i), 3 + i);
}

void CSensorCCD::add_mode_and_trigger_features(bool fastCenterReadout, bool verticalBinning) {
  auto add = [this](const char* property, const char* name, int value) {
    m_if->setCameraPropIEnum("", property, name, value);
  };
  add("ExposeMode", "Overlapped", 1);
  add("ExposeMode", "NoShutter", 2);
  add("ShutterMode", "FrameShutter", 0);
  if (fastCenterReadout) add("ShutterMode", "FrameShutterWithFastCenterReadout", 3);
  add("BinningMode", "BinningH", 1);
  if (verticalBinning) {
    add("BinningMode", "BinningV", 2);
    add("BinningMode", "BinningHV", 3);
  }
  add_trigger_features();
}

// Run it after sensor_init, since the window ranges and the type-dependent entries come from the
// detected CCD.
std::string CSensorCCD::create_features(std::string& text, bool unrecommendedClocks, bool bayer) {
  create_offset_speed_property();
  m_if->setPropF("", "Gain_dB", 0.0, -6.48, 29.2, 0.045);
  m_if->setPropF("", "Offset_pc", 0.0, -100.0, 100.0, 1.0);
  add_exposure_and_aoi_features();
  auto add = [this](const char* property, const char* name, int value) {
    m_if->setCameraPropIEnum("", property, name, value);
  };
  // Bayer boards lose vertical binning except for types 3 and 5.
  add_mode_and_trigger_features(true, !(bayer && m_valItype != 3 && m_valItype != 5));
  static const std::pair<const char*, int> kSpeeds[] = {{"Fastest", 0}, {"VeryFast", 1}, {"Fast", 2},
                                                        {"Slow", 4},    {"VerySlow", 6}, {"Slowest", 7}};
  for (auto [name, value] : kSpeeds) add("OffsetAutoBlackSpeed", name, value);
  m_if->setPropIVal("", "OffsetAutoBlackSpeed", 3);
  for (const char* clock : {"12000", "20000", "24000"}) add("PixelClock_KHz", clock, std::stoi(clock));
  m_if->setPropIVal("", "PixelClock_KHz", 24000);
  add("FlashType", "Standard", 0);
  if (m_valItype == 1 && unrecommendedClocks) {
    add("PixelClock_KHz", "!32000", 32000);
    add("PixelClock_KHz", "!40000", 40000);
  }
  if (m_valItype == 2 || m_valItype == 3 || m_valItype == 4) {
    add("PixelClock_KHz", "32000", 32000);
    add("PixelClock_KHz", "40000", 40000);
  }
  if (m_valItype == 2) add("SensorTimingMode", "LowSmearLineSkip", 2);
  if (m_valItype == 4) add("SensorTimingMode", "FastLineSkip", 1);
  CSensorInterface::EnumEntries clocks;
  // The list is read back only after all clocks were added, so the optional ones are included.
  // Each entry contributes its numeric value, for example " list=12000".
  m_if->getPropIEnumDict("", "PixelClock_KHz", clocks);
  text.clear();
  for (const auto& entry : clocks) text += " list=" + std::to_string(entry.second);
  text += " param=SensorResetDelayDelta;-8;7;0 param=SensorVideoSampleDelayDelta;-8;7;0";
  return text;
}
