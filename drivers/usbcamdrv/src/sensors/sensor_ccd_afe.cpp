// zo::CSensorCCDAfe: CCD type table, AD9847 parameter rows and overrides, clock, update order, features.
#include "sensor_ccd_afe.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "sensor_interface.h"

namespace zo {

namespace {

// One CCD model, selected by the low four bits of the type byte. The index picks the block of
// kAdRows, so the order of the two tables is tied together.
struct AfeType {
  int nibble, activeW, activeH, index, hOffset, overhead;
};
constexpr AfeType kTypes[] = {{15, 640, 480, 0, 13, 1054},   {14, 1024, 768, 1, 14, 1731}, {12, 1600, 1200, 2, 23, 1163},
                              {13, 640, 480, 3, 13, 1054},   {11, 1360, 1024, 4, 23, 1054}};

// Per CCD index, rows for 40000, 32000, 24000, 20000 and 12000 kHz: SHP, SHD, RG rise, RG fall, H1 rise,
// H1 fall, data-output delay, and an eighth value nothing reads.
constexpr int kAdRows[5][5][8] = {
    {{26, 47, 0, 8, 0, 20, 0, 0}, {26, 47, 0, 8, 0, 20, 0, 0}, {26, 47, 0, 8, 0, 20, 0, 0}, {22, 47, 0, 8, 0, 22, 0, 0},
     {22, 47, 0, 10, 0, 22, 0, 0}},
    {{33, 12, 0, 19, 0, 20, 0, 0}, {30, 10, 0, 15, 0, 20, 0, 0}, {22, 5, 0, 10, 0, 20, 0, 0}, {22, 47, 0, 10, 0, 20, 0, 0},
     {22, 47, 0, 10, 0, 20, 0, 0}},
    {{28, 6, 0, 8, 0, 20, 0, 0}, {26, 5, 0, 8, 0, 22, 0, 0}, {22, 2, 0, 8, 0, 22, 0, 0}, {22, 47, 0, 8, 0, 22, 0, 0},
     {22, 47, 0, 8, 0, 22, 0, 0}},
    {{33, 6, 0, 7, 0, 20, 0, 0}, {27, 3, 0, 7, 0, 20, 0, 0}, {22, 2, 0, 10, 0, 22, 0, 0}, {22, 47, 0, 10, 0, 22, 0, 0},
     {22, 47, 0, 10, 0, 22, 0, 0}},
    {{30, 9, 0, 9, 0, 20, 0, 0}, {30, 5, 0, 9, 0, 22, 0, 0}, {23, 3, 0, 10, 0, 22, 0, 0}, {23, 3, 0, 10, 0, 22, 0, 0},
     {23, 0, 0, 10, 0, 22, 0, 0}},
};
constexpr int kClocks[] = {6000, 8000, 10000, 12000, 20000, 24000, 32000, 40000, 48000};

}  // namespace

CSensorCCDAfe::CSensorCCDAfe(CSensorInterface* sensorInterface) : CSensorCCD(sensorInterface) {
  // Selects this head's variant of the timing program in the base class. The base value is 11
  // instead of 12 because the records filled in sensor_init have their horizontal run one place
  // earlier, at index 12.
  m_afe = true;
  m_visibleBase = 11;
}

// The model was created with a pointer to this object, so it is released here while the object is
// still complete.
CSensorCCDAfe::~CSensorCCDAfe() { m_afeModel.reset(); }

// The low byte of the word is the register and the high byte the data: 0x1234 writes 0x12 to
// register 0x34.
void CSensorCCDAfe::spi_write(uint16_t word) { m_if->i2c_write_reg8(kSignalProcessor, word & 0xFF, (word >> 8) & 0xFF); }

// Formats into a buffer that doubles until the text fits, so a message of 300 characters succeeds
// on the second try with 512 bytes. A formatting error drops the message.
void CSensorCCDAfe::spi_log(int level, const char* format, ...) {
  std::vector<char> text(256);
  for (;;) {
    va_list args;
    // The argument list is restarted on every pass, because vsnprintf leaves it used up.
    va_start(args, format);
    const int n = std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) < text.size()) break;
    text.resize(text.size() * 2);
  }
  // Passing the finished text as an argument of "%s" keeps percent signs inside it from being read
  // as format codes.
  m_if->log_message(level, "%s", text.data());
}

int CSensorCCDAfe::get_info(int type, int argument) {
  if (type == 22) return 3;
  return CSensorCCD::get_info(type, argument);
}

int CSensorCCDAfe::set_clock(int kHz) {
  log(1, "%s: Set clock speed (%d kHz)\n", "zo::CSensorCCDAfe::set_clock", kHz);
  if (std::find(std::begin(kClocks), std::end(kClocks), kHz) == std::end(kClocks)) {
    log(2, "%s: WARNING: Unrecognized clock speed(%d kHz)\n", "zo::CSensorCCDAfe::set_clock", kHz);
    // An unlisted clock falls back to 12000 before the comparison below, so asking twice for an
    // unknown value marks the timing dirty at most once.
    kHz = 12000;
  }
  const int highSpeed = kHz >= 32000 ? 1 : 0;
  if (kHz == m_valIclock && highSpeed == m_highSpeed) return 0;
  m_needUpdate |= 0x1;
  m_valIclock = kHz, m_highSpeed = highSpeed;
  log(1, "%s: update set_clk clk=%d hs=%d\n", "zo::CSensorCCDAfe::set_clock", kHz, highSpeed);
  return 1;
}

// Takes a row of at least seven values and two drive strengths, first RG and then H1 to H4. The
// pointers and the model are checked before the log line reads the row. Returns the status of
// update_chip, or -1 for a missing input.
int CSensorCCDAfe::set_ad_parameter(const int* row, const int* drives) {
  const char* who = "zo::CSensorCCDAfe::set_ad_parameter";
  if (!row || !drives || !m_afeModel) {
    log(3, "**Error %s invalid param\n", who);
    return -1;
  }
  log(1, "%s: \n", who);
  log(4, "%s: sr %i sv %i rg_rise %i rg_fall %i h1_rise %i h1_fall %i dout %i\n", who, row[0], row[1], row[2], row[3],
      row[4], row[5], row[6]);
  m_afeModel->set_sr_pos(row[0]);
  m_afeModel->set_sv_pos(row[1]);
  m_afeModel->set_rg_pos(row[2], row[3]);
  m_afeModel->set_h1_pos(row[4], row[5]);
  m_afeModel->set_dout_pos(row[6]);
  m_afeModel->set_rg_drv(drives[0]);
  m_afeModel->set_h1234_drv(drives[1]);
  return m_afeModel->update_chip();
}

int CSensorCCDAfe::clockspeed_to_index() {
  // The cap changes the member itself, so after a request for 48000 the stored clock is 40000 and
  // row 0 applies.
  if (m_valIclock > 40000) m_valIclock = 40000;
  int row = 4;
  switch (m_valIclock) {
    case 40000: row = 0; break;
    case 32000:
    case 33000: row = 1; break;
    case 24000: row = 2; break;
    case 20000: row = 3; break;
    case 12000: row = 4; break;
    // Clocks without a row of their own, such as 6000 or 10000, are logged and keep row 4, the one
    // for 12000 kHz.
    default: log(3, "**Error %s: Wrong m_valIclock %i \n", "zo::CSensorCCDAfe::clockspeed_to_index", m_valIclock);
  }
  // Override words 2..7 and 1 map onto SHP, SHD, RG rise, RG fall, H1 rise, H1 fall and the data-output delay.
  static const int kWord[7] = {2, 3, 4, 5, 6, 7, 1};
  for (int i = 0; i < 7; ++i) {
    const int w = m_override[kWord[i]];
    // A negative override word means not set and takes the table value; anything larger than 47 is
    // limited, so 60 becomes 47. The merged row is computed on every call but used only when
    // m_override[0] is non-zero.
    m_adOverride[row][i] = w < 0 ? m_adParams[row][i] : std::min(w, 47);
  }
  if (m_override[0] != 0) {
    // The words are taken in reverse order because set_ad_parameter expects the RG drive, word 9,
    // before the H drive, word 8.
    const int drives[2] = {m_override[9], m_override[8]};
    m_currentRow = m_adOverride[row];
    return set_ad_parameter(m_currentRow, drives);
  }
  m_currentRow = m_adParams[row];
  return set_ad_parameter(m_currentRow, m_drives);
}

// Replaces the base class's ADC delay set-up within the timing update. The parameters for the
// current clock go in first, then init_chip runs. Without a model, before a successful detection,
// it only logs.
void CSensorCCDAfe::apply_sampling() {
  if (!m_afeModel) {
    log(3, "Error set ad parameter m_position %p AND m_ad_driver %p\n", static_cast<const void*>(m_currentRow),
        static_cast<void*>(m_afeModel.get()));
    return;
  }
  clockspeed_to_index();
  m_afeModel->init_chip();
}

int CSensorCCDAfe::sensor_init(int) {
  const char* who = "zo::CSensorCCDAfe::sensor_init";
  if (m_diagnosticMode == 1) ram_test();
  load_fpga(kSelectByBoard);
  m_override[0] = 0;
  uint8_t typeByte = 0;
  m_if->i2c_access(kTypeDevice, -1, -1, typeByte);
  log(1, "%s: sensor type = 0x%x\n", who, typeByte);
  const AfeType* t = nullptr;
  for (const auto& row : kTypes)
    if (row.nibble == (typeByte & 0x0F)) t = &row;
  if (!t) {
    log(3, "CSensorCCDAfe::init: illegal m_valItype!\n\n");
    m_ccdIndex = -1;
    return -3;
  }
  // An existing model is kept when the sensor is initialised again. It has to exist before
  // update_sensor below, whose gain and offset steps are skipped without it.
  if (!m_afeModel) m_afeModel = std::make_unique<CAd9847>(this, t->nibble == 12);
  // Here m_valItype holds the nibble, 11 to 15, whereas CSensorCCD stores 1 to 5. The type tests
  // in create_features depend on this.
  m_valItype = t->nibble, m_ccdIndex = t->index;
  // Copies the CCD's whole block, 5 clock rows of 8 values. The second copy gives the override
  // table valid contents until clockspeed_to_index merges a row.
  std::copy(&kAdRows[t->index][0][0], &kAdRows[t->index][0][0] + 40, &m_adParams[0][0]);
  std::copy(&kAdRows[t->index][0][0], &kAdRows[t->index][0][0] + 40, &m_adOverride[0][0]);
  m_activeWidth = t->activeW, m_activeHeight = t->activeH;
  m_sensorWidth = t->activeW + 8, m_sensorHeight = t->activeH + 8;
  m_hOffset = t->hOffset, m_exposureOverhead = t->overhead;
  m_hasFastLineSkip = (t->index == 3 || t->index == 4) ? 1 : 0;
  m_hasLowSmear = 0;
  for (int slot = 0; slot < 8; ++slot) {
    // Stand-in line timing of the second-generation head; values 11..13 carry the horizontal run.
    CcdTimingRecord& rec = m_records[slot];
    // The list has 14 values before the first -1. For a 640 wide CCD they add up to 763 clocks,
    // each counted as value plus one, with the run itself giving 640.
    rec.r = {0, 11, 11, 12, 11, 11, 11, 0, 10, 11, 15, 7, t->activeW - 1, 0, -1, -1};
    if (slot == 3 || slot == 4) rec.r[12] = 40;
    if (slot == 5) rec.r[12] = 20;
    if (slot == 6) rec.r[12] = 4;
    rec.key = t->nibble * 16 + slot;
  }
  m_if->i2c_write_byte(0x36, m_control);
  const int controller = set_control_bits(0xFF, 0x17);
  invalidate_timing_words();
  m_if->i2c_access(0x3F, -1, -1, m_fpgaVersion);
  // A non-zero controller status ends the initialisation before the header and the default
  // settings are written.
  if (controller != 0) {
    log(1, "CCD Controller NOT found (%d)\n", controller);
    return controller;
  }
  prepare_image_header(true);
  write_image_header(m_HeaderLength, m_headerOption, m_imageHeader);
  int x = 0, y = 0, w = m_activeWidth, h = m_activeHeight;
  // These calls fill in the default state that the full update below sends to the hardware.
  set_window(x, y, w, h);
  set_exposure(5000);
  set_trigger(0);
  set_frame_delay(0);
  set_clock(20000);
  set_test_mode(0);
  set_flash_mode(0);
  set_gain(0);
  // Needed after the setters, because a setter such as set_clock marks nothing when the value is
  // unchanged, and the hardware must still receive everything.
  m_needUpdate = kAllDirty;
  update_sensor();
  m_afeModel->init_chip();
  return controller;
}

uint32_t CSensorCCDAfe::update_sensor() {
  const char* who = "zo::CSensorCCDAfe::update_sensor";
  const uint32_t dirty = m_needUpdate;
  update_digital_outputs();
  uint32_t handled = 0x800000;
  // Timing comes first, since it can run init_chip through the sampling set-up; gain and offset
  // are written afterwards.
  const uint32_t due = update_timing(dirty);
  if ((dirty & 0x1) && m_afeModel) m_afeModel->init_chip();
  handled |= dirty & kTimingGroup;
  // Without a model the gain and offset bits are not counted as handled, so they show up in the
  // log line at the end.
  if ((dirty & 0x10) && m_afeModel) {
    m_afeModel->set_gain(m_valIgain);
    m_afeModel->update_chip();
    handled |= 0x10;
  }
  if ((dirty & 0x20) && m_afeModel) {
    // 0x80000 is the marker for automatic offset and selects mode 2. Any other value selects mode
    // 1 and is then passed on as the offset, so the mode is set before the value.
    if (m_valIoffset == 0x80000) {
      log(1, "switch on aoc\n");
      m_afeModel->set_offset_mode(2);
    } else {
      log(1, "switch off aoc\n");
      m_afeModel->set_offset_mode(1);
      m_afeModel->set_offset(m_valIoffset);
    }
    m_afeModel->update_chip();
    handled |= 0x20;
  }
  if (dirty & 0x4000) update_digital_gain(), handled |= 0x4000;
  if (dirty & 0x40000) update_pixel_width(), handled |= 0x40000;
  if (dirty & 0x400000) update_lut(), handled |= 0x400000;
  if (uint32_t left = dirty & ~handled) log(1, "%s: Unhandled update bits=0x%08x\n", who, left);
  // Only the bits of a failed timing program stay due; everything else is cleared, including bits
  // that were merely logged.
  m_needUpdate = due;
  return dirty & handled;
}

std::string CSensorCCDAfe::create_features(std::string& text, bool unrecommendedClocks, bool bayer) {
  create_offset_speed_property();
  m_if->setPropF("", "Gain_dB", 0.0, -9.0, 29.2, 0.045);
  m_if->setPropF("", "Offset_pc", 0.0, 0.0, 100.0, 1.0);
  m_if->setPropI("", "OffsetAutoBlackLevel", 0, 0, 0, 1);
  add_exposure_and_aoi_features();
  auto add = [this](const char* property, const char* name, int value) {
    m_if->setCameraPropIEnum("", property, name, value);
  };
  // Bayer boards get vertical binning only with types 11 and 12, the 1360x1024 and 1600x1200 CCDs.
  add_mode_and_trigger_features(false, !(bayer && m_valItype != 11 && m_valItype != 12));
  for (const char* clock : {"12000", "20000", "24000"}) add("PixelClock_KHz", clock, std::stoi(clock));
  m_if->setPropIVal("", "PixelClock_KHz", 24000);
  add("FlashType", "Standard", 0);
  switch (m_valItype) {
    case 11:
      add("PixelClock_KHz", "32000", 32000);
      add("PixelClock_KHz", "40000", 40000);
      // Runs after the common default, so this type starts at 32000 rather than 24000.
      m_if->setPropIVal("", "PixelClock_KHz", 32000);
      break;
    case 12:
    case 14:
      add("PixelClock_KHz", "32000", 32000);
      add("PixelClock_KHz", "40000", 40000);
      break;
    case 13:
      add("PixelClock_KHz", "32000", 32000);
      add("PixelClock_KHz", "40000", 40000);
      add("SensorTimingMode", "FastLineSkip", 1);
      break;
    case 15:
      // For type 15 the two fast clocks appear only on request, and a leading "!" in the name
      // marks them.
      if (unrecommendedClocks) {
        add("PixelClock_KHz", "!32000", 32000);
        add("PixelClock_KHz", "!40000", 40000);
      }
      break;
    default: break;
  }
  CSensorInterface::EnumEntries clocks;
  // Has to follow the switch, so that the text lists the clocks added for the type as well. Type
  // 15 without the extra clocks yields entries for 12000, 20000 and 24000.
  m_if->getPropIEnumDict("", "PixelClock_KHz", clocks);
  text.clear();
  for (const auto& entry : clocks) text += " list=" + std::to_string(entry.second);
  text += " param=SensorResetDelayDelta;-8;7;0 param=SensorVideoSampleDelayDelta;-8;7;0";
  return text;
}

}  // namespace zo
