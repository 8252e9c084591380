// CAdCcdAfe setters and the AD9847's serial words, gain curve and start-up sequence.
#include "ad9847.h"

#include <algorithm>
#include <cmath>
#include <iterator>

// Caches front-end settings and turns them into register writes on the chip's serial port. The
// base setters go through store, which keeps a changed value and marks its bit in m_dirty.
// update_chip walks those bits, converts each marked group to register data and sends it through
// write and word. init_chip sends its fixed words first and then marks every bit, so the cached
// settings follow on a freshly started chip.
CAdCcdAfe::CAdCcdAfe(CAfeSpiInterface* spi) : m_spi(spi) {
  // Every parameter starts dirty so that the first update_chip writes them all.
  m_force = true;
  m_dirty = 0xFF;
  m_force = false;
}

int CAdCcdAfe::set_gain(double dB) { return store(m_gain, dB, 0x1); }
int CAdCcdAfe::set_offset(double value) { return store(m_offset, value, 0x8); }
int CAdCcdAfe::set_offset_mode(int mode) { return store(m_offset_mode, mode, 0x10); }
// An index outside 0 to 7 is ignored and answers 0, the same answer as an unchanged value.
int CAdCcdAfe::set_channel_value(double value, int index) {
  if (index < 0 || index > 7) return 0;
  return store(m_channel[index], value, 0x2);
}
int CAdCcdAfe::set_pixel_mode(int mode) { return store(m_pixel_mode, mode, 0x4); }
int CAdCcdAfe::set_sr_pos(int edge) { return store(m_sr_pos, edge, 0x20); }
int CAdCcdAfe::set_sv_pos(int edge) { return store(m_sv_pos, edge, 0x20); }
int CAdCcdAfe::set_pos_14(int value) { return store(m_pos14, value, 0x20); }
// The operator is | and not ||, so the falling edge is stored even when the rising edge has
// already reported a change. All edge positions share bit 0x20.
int CAdCcdAfe::set_rg_pos(int rise, int fall) { return store(m_rg_ris_pos, rise, 0x20) | store(m_rg_fal_pos, fall, 0x20); }
int CAdCcdAfe::set_rg_drv(int strength) { return store(m_rg_drv, strength, 0x40); }
int CAdCcdAfe::set_h1_pos(int rise, int fall) { return store(m_h1_ris_pos, rise, 0x20) | store(m_h1_fal_pos, fall, 0x20); }
int CAdCcdAfe::set_h1234_drv(int strength) { return store(m_h1234_drv, strength, 0x40); }
int CAdCcdAfe::set_dout_pos(int edge) { return store(m_dout_pos, edge, 0x20); }
int CAdCcdAfe::set_param_20(int value) { return store(m_param20, value, 0x80); }

CAd9847::CAd9847(CAfeSpiInterface* spi, bool is1600x1200) : CAdCcdAfe(spi), m_is1600(is1600x1200) {
  std::fill(std::begin(m_shadow), std::end(m_shadow), -1);
}

// Register 0x02 with data 1 gives v = 0x0201; bit 0 moves to bit 15 and bit 9 to bit 6, so the
// word is 0x8040. Data above six bits is cut off here.
uint16_t CAd9847::word(int data, int reg) {
  const uint16_t v = static_cast<uint16_t>(((reg & 0xFF) << 8) | (data & 0x3F));
  uint16_t out = 0;
  for (int i = 0; i < 16; ++i)
    if (v & (1u << i)) out = static_cast<uint16_t>(out | (1u << (15 - i)));
  return out;
}

// Maps 48 steps onto four groups of 12 whose codes start at 0, 16, 32 and 48, so the low four bits
// never exceed 11. Position 11 stays 11, 12 becomes 16 and 47 becomes 59; positions outside 0 to
// 47 take the nearest end.
int CAd9847::encode_edge(int p) {
  p = std::clamp(p, 0, 47);
  return p <= 11 ? p : p <= 23 ? p + 4 : p <= 35 ? p + 8 : p + 12;
}

void CAd9847::write(int data, int reg) {
  m_shadow[reg & 0xFF] = data & 0x3F;
  m_spi->spi_write(word(data, reg));
}

// Works on g = dB + 9, limited to 0 to 36, with a searched logarithmic curve below 18.44 and a
// straight line from there up. For 0 dB, g is 9 and the first curve point that reaches it is code
// 325; -9 dB gives 16, and 27 dB or more gives 1019.
int CAd9847::calc_low_gain_code(double dB) {
  double g = dB + 9;
  int c = 0;
  bool high = false;
  // The negated test also catches NaN, for which every comparison is false; it would otherwise
  // reach the conversion to int.
  if (!(g <= 36)) {  // above the range, or not a number
    g = 36, high = true;
  } else {
    g = std::max(g, 0.0);
    high = g >= 18.44;
  }
  if (!high) {
    double curve = 0;
    // The curve ends at 18.37 for code 522, so a g between that and 18.44 runs the loop out at
    // 523. The straight line also starts at 523, which leaves no jump between the branches.
    for (c = 16; c < 523; ++c) {
      curve = 20 * std::log10((658.0 + c) / (658.0 - c)) - 0.4;
      if (curve >= g) break;
    }
    m_spi->spi_log(1, "%s: gain_dB %f calc_gain %f gaincode %i \n", "CAd9847::calc_low_gain_code", g, curve, c);
    m_spi->spi_log(1, "%s: Low gain gaincode %i smaller %i\n", "CAd9847::update_chip", c, 523);
  } else {
    c = 1 + static_cast<int>((g + 0.04) / 0.0354);
    m_spi->spi_log(1, "%s: High gain gaincode %i greater %i\n", "CAd9847::update_chip", c, 523);
  }
  return std::clamp(c, 0, 1023);
}

// Answers 1 when nothing was marked and 0 after sending. Groups go out from the lowest bit to the
// highest, and m_touched records the bits visited in the latest pass that had work.
int CAd9847::update_chip() {
  const char* who = "CAd9847::update_chip";
  if (m_dirty == 0) return 1;
  m_touched = 0;
  for (uint32_t bit = 1; bit <= 0x80; bit <<= 1) {
    if (!(m_dirty & bit)) continue;
    m_touched |= bit;
    switch (bit) {
      case 0x1:
        m_lastGainCode = calc_low_gain_code(m_gain);
        // The 10-bit code is split into its low six and high four bits: 325 sends 5 to register
        // 0x02 and 5 to 0x03.
        write(m_lastGainCode & 0x3F, 0x02);
        write(m_lastGainCode >> 6, 0x03);
        break;
      case 0x4:
        m_spi->spi_log(1, "%s: m_pixel_mode %i\n", who, m_pixel_mode);
        write(0, 0x06);
        break;
      case 0x8: {
        m_spi->spi_log(1, "%s: m_offset %f\n", who, m_offset);
        // A non-finite offset counts as 0, because converting it to int would be undefined. The
        // limit of 256 needs nine bits, hence the two registers: 256 sends 0 and then 4.
        const int d = static_cast<int>(std::clamp(std::isfinite(m_offset) ? std::trunc(m_offset) : 0.0, 0.0, 256.0));
        write(d & 0x3F, 0x04);
        write(d >> 6, 0x05);
        break;
      }
      case 0x10:
        m_spi->spi_log(1, "%s: m_offset_mode %i\n", who, m_offset_mode);
        write(m_offset_mode == 1 ? 4 : 0, 0x00);
        write(0, 0x01);
        break;
      case 0x20:
        m_spi->spi_log(1, "%s: m_h1_ris_pos %i m_h1_fal_pos %i m_rg_ris_pos %i m_rg_fal_pos %i m_sr_pos %i m_sv_pos %i "
                          "m_dout_pos %i\n",
                       who, m_h1_ris_pos, m_h1_fal_pos, m_rg_ris_pos, m_rg_fal_pos, m_sr_pos, m_sv_pos, m_dout_pos);
        // One shared bit covers all the edges, so changing a single edge sends all seven registers
        // again.
        write(encode_edge(m_h1_ris_pos), 0xE6);
        write(encode_edge(m_h1_fal_pos), 0xE7);
        write(encode_edge(m_rg_ris_pos), 0xED);
        write(encode_edge(m_rg_fal_pos), 0xEE);
        write(encode_edge(m_sr_pos), 0xF0);
        write(encode_edge(m_sv_pos), 0xF1);
        write(encode_edge(m_dout_pos), 0x1B);
        break;
      case 0x40:
        m_spi->spi_log(1, "%s: m_h1234_drv %i m_rg_drv %i\n", who, m_h1234_drv, m_rg_drv);
        for (int r : {0xE8, 0xE9, 0xEA, 0xEB}) write(m_h1234_drv, r);
        write(m_rg_drv, 0xEF);
        break;
      default: break;  // channel values and parameter 20 have no register
    }
  }
  // Cleared only after the last write, so an exception from spi_write leaves every group marked
  // for the next call.
  m_dirty = 0;
  return 0;
}

void CAd9847::init_chip() {
  // These words are already in serial bit order and go straight to spi_write; passing them through
  // word would reverse them again.
  for (uint16_t w : {0x0064, 0x8064, 0xAC04, 0x20F0, 0x8098, 0x80B8}) m_spi->spi_write(w);
  m_spi->spi_write(m_is1600 ? 0x8065 : 0x0065);
  m_spi->spi_write(0x8068);
  m_spi->spi_write(0x0098);
  m_dirty = 0xFF;
  update_chip();
  m_dirty = 0;
}

// Mode 1 sends the first word of init_chip, and mode 0 the three that follow it, in the same
// order. Other modes send nothing and answer -1.
int CAd9847::set_power_mode(int mode) {
  if (mode == 1) {
    m_spi->spi_write(0x0064);
    return 0;
  }
  if (mode == 0) {
    for (uint16_t w : {0x8064, 0xAC04, 0x20F0}) m_spi->spi_write(w);
    return 0;
  }
  return -1;
}
