// CSensorMT9J003 readout modes: full resolution, 2 x 2 and 4 x 4 binning, 2 x 2 through the scaler; the PLL.
#include "sensor_mt9j003.h"

// Replaces the start-up values written by sensor_init, and each readout mode calls it again. On
// repeated calls the cache suppresses the unchanged writes, but the 250 ms pause is still spent,
// so every mode change costs at least that long.
int CSensorMT9J003::set_pll() {
  for (auto [reg, v] : {std::pair{0x0300, 4}, {0x0302, 1}, {0x0304, 1}, {0x0306, 53}, {0x0308, 8}, {0x030A, 1}})
    write(reg, v);
  set_i2c_reg_cached(0x3016, 0x0007, 1);
  const int r = set_i2c_reg_cached(0x3016, 0x0700, 1);
  sleep_ms(250);
  return r;
}

// Builds register 0x3040 field by field, so the chip can receive several intermediate values.
// Callers therefore hold bit 0x8000 of 0x301A set meanwhile. Full resolution (1, 1, 0, 0, 1, 0, 0)
// ends at 0x0241, while the half and quarter modes end at 0x2AC3 and 0x2BC7.
void CSensorMT9J003::read_mode(int x, int y, int b10, int b11, int b9, int b12, int b13) {
  set_i2c_reg_cached(0x3040, 0x01C0, x);
  set_i2c_reg_cached(0x3040, 0x003F, y);
  set_i2c_reg_cached(0x3040, 0x0400, b10);
  set_i2c_reg_cached(0x3040, 0x0800, b11);
  set_i2c_reg_cached(0x3040, 0x0200, b9);
  set_i2c_reg_cached(0x3040, 0x1000, b12);
  set_i2c_reg_cached(0x3040, 0x2000, b13);
}

// Acts only when the cache lost track of 0x3016, which happens after a failed write. Reading the
// chip's value back lets later field writes keep the other bits instead of zeroing them. If the
// read fails too, the entry stays unknown.
void CSensorMT9J003::read_back_3016() {
  if (m_cache[0x3016] != -1) return;
  int value = 0;
  if (read_sensor_reg16(kChipRead, 0x3016, value) == 0) m_cache[0x3016] = value;
}

// Ends the bracket that each readout mode opens by setting bit 0x8000 of 0x301A. That bit must be
// cleared last, after the mode's other registers and after the optional wait.
void CSensorMT9J003::common_tail(int waitMs) {
  for (auto [reg, v] : {std::pair{0x3010, 72}, {0x3014, 522}, {0x3018, 0}, {0x0202, 706}, {0x30D4, 0xB080}})
    write(reg, v);
  set_i2c_reg_cached(0x301A, 0x0002, 1);
  if (waitMs > 0) sleep_ms(waitMs);
  set_i2c_reg_cached(0x301A, 0x8000, 0);
}

// The fixed start-up window, with the same numbers set_mode_fullres gives for an origin of 0, 0
// and a size of 3664 x 2748. Unlike that method it waits a full second before the bracket is
// closed.
int CSensorMT9J003::set_mode_fullres_default() {
  set_i2c_reg_cached(0x301A, 0x8000, 1);
  set_i2c_reg_cached(0x3EDC, 0x0080, 1);
  set_i2c_reg_cached(0x3178, 0x0030, 0);
  set_i2c_reg_cached(0x3178, 0x00C0, 0);
  write(0x0400, 2);
  write(0x306E, 0x9080);
  set_pll();
  // The end addresses are inclusive: columns 112 to 3775 make 3664 pixels and rows 8 to 2755 make
  // 2748, the sizes written further down.
  for (auto [reg, v] : {std::pair{0x3004, 112}, {0x3008, 3775}, {0x3002, 8}, {0x3006, 2755}}) write(reg, v);
  read_mode(1, 1, 0, 0, 1, 0, 0);
  write(0x3170, 0x0071);
  write(0x0400, 0);
  write(0x0404, 16);
  write(0x034C, 3664);
  write(0x034E, 2748);
  write(0x0342, 3776);
  write(0x0340, 2892);
  common_tail(1000);
  return 0;
}

int CSensorMT9J003::set_mode_fullres(int left, int top, int w, int h) {
  set_i2c_reg_cached(0x301A, 0x8000, 1);
  set_i2c_reg_cached(0x3EDC, 0x0080, 1);
  set_i2c_reg_cached(0x3178, 0x0030, 0);
  set_i2c_reg_cached(0x3178, 0x00C0, 0);
  write(0x0400, 2);
  write(0x306E, 0x9080);
  set_pll();
  // Image position 0, 0 lies at sensor column 112 and row 8, and the ends are inclusive. For left
  // 100 and w 640 the columns run from 212 to 851.
  write(0x3004, left + 112);
  write(0x3008, left + w + 111);
  write(0x3002, top + 8);
  write(0x3006, top + h + 7);
  read_mode(1, 1, 0, 0, 1, 0, 0);
  write(0x3170, 0x0071);
  write(0x0400, 0);
  write(0x0404, 16);
  write(0x034C, w);
  write(0x034E, h);
  read_back_3016();
  // The line length grows with the left offset as well as the width, so moving the window right
  // lengthens the row time. With left 100 and w 640 it is 852, and calculate_sensor_timing must
  // run again before the exposure is converted.
  write(0x0342, left + w + 112);
  write(0x0340, h + 144);
  common_tail(0);
  return 0;
}

// Shared by the half and quarter modes. The window addresses use the unbinned size and the output
// registers the divided size: an output width of 640 at half resolution arrives as W = 1280, reads
// columns 32 to 1311 when left is 0, and sets 0x034C back to 640.
int CSensorMT9J003::binned_mode(int left, int top, int W, int H, int c, int readX, bool quarter) {
  const int w = quarter ? W / 4 : W / 2, h = quarter ? H / 4 : H / 2;
  set_i2c_reg_cached(0x301A, 0x8000, 1);
  set_pll();
  // The column offset is 32 here rather than the 112 of the modes without binning, while the row
  // offset stays at 8.
  write(0x3004, left + 32);
  write(0x3008, left + W + 31);
  write(0x3002, top + 8);
  write(0x3006, top + H + 7);
  read_mode(readX, readX, 0, 1, 1, 0, 1);
  write(0x3170, 0x0071);
  set_i2c_reg_cached(0x3EDC, 0x0080, 1);
  // The two fields 3 and 1 set bits 0x30 and 0x40 of 0x3178. The modes without binning clear both,
  // so switching between modes in either direction leaves no stale bits.
  set_i2c_reg_cached(0x3178, 0x0030, 3);
  set_i2c_reg_cached(0x3178, 0x00C0, 1);
  write(0x0400, quarter ? (c == 1 ? 0 : 2) : 2);
  write(0x306E, c == 1 ? 0x9000 : 0x9010);
  write(0x0404, 16);
  write(0x034C, w);
  write(0x034E, h);
  read_back_3016();
  // Quarter resolution uses a fixed line length, so its row time does not depend on the width. At
  // half resolution it follows the output width: 640 gives 744.
  write(0x0342, quarter ? 1206 : w + 104);
  write(0x0340, h + 144);
  common_tail(0);
  return 0;
}

int CSensorMT9J003::set_mode_half_res(int left, int top, int W, int H, int c) {
  return binned_mode(left, top, W, H, c, 3, false);
}

int CSensorMT9J003::set_mode_quarter_res(int left, int top, int W, int H, int c) {
  return binned_mode(left, top, W, H, c, 7, true);
}

// Reads the window as at full resolution and lets the scaler reduce it. The unscaled modes write
// 16 to 0x0404, so the 32 passed by update_window halves each side.
int CSensorMT9J003::set_mode_half_res_scaler(int left, int top, int W, int H, int c, int scale, int w, int h) {
  set_i2c_reg_cached(0x301A, 0x8000, 1);
  set_i2c_reg_cached(0x3EDC, 0x0080, 1);
  set_i2c_reg_cached(0x3178, 0x0030, 0);
  set_i2c_reg_cached(0x3178, 0x00C0, 0);
  write(0x0400, 2);
  write(0x306E, 0x9080);
  set_pll();
  write(0x3004, left + 112);
  write(0x3008, left + W + 111);
  write(0x3002, top + 8);
  write(0x3006, top + H + 7);
  read_mode(1, 1, 0, 0, 1, 0, 0);
  write(0x3170, 0x0071);
  write(0x306E, c == 1 ? 0x9000 : 0x9010);
  write(0x0400, 2);
  write(0x0404, scale);
  write(0x034C, w);
  write(0x034E, h);
  read_back_3016();
  // Line and frame length follow the unscaled window because all its pixels are still read. An
  // output of 640 x 480 at left 0 gives 1392 and 1104, so this mode reads out more slowly than
  // half-resolution binning.
  write(0x0342, left + W + 112);
  write(0x0340, H + 144);
  common_tail(0);
  return 0;
}

// Packs the binning settings into a key with the horizontal step in the low digit, the vertical
// step in the next one and the scaler flag in 0x100. A step of 2 on both axes gives 0x022, the
// quarter mode. Binning counts only while m_valIqvga is 2.
int CSensorMT9J003::update_window() {
  const char* who = "CSensorMT9J003::update_window";
  log(1, "%s: m_valItop %i m_valIleft %i height %i width %i \n", who, m_valItop, m_valIleft, m_height, m_width);
  log(1, "%s: m_valIqvga %i m_valIbinn_x %i m_valIbinn_y %i\n", who, m_valIqvga, m_valIbinn_x, m_valIbinn_y);
  calculate_sensor_timing();
  int key = 0;
  if (m_valIqvga == 2) {
    if (m_valIbinn_x == 1) key += 0x01;
    if (m_valIbinn_x == 2) key += 0x02;
    if (m_valIbinn_y == 1) key += 0x10;
    if (m_valIbinn_y == 2) key += 0x20;
  }
  if (m_binningMode & 8) key += 0x100;
  // Colour mode 1 gives 0 and all others give 1. The binned and scaled modes use this to choose
  // the value for 0x306E.
  const int c = m_colourMode == 1 ? 0 : 1;
  const int l = m_valIleft, t = m_valItop, w = m_width, h = m_height;
  switch (key) {
    case 0x000:
      log(1, "%s Fullres: m_valItop %i m_valIleft %i height %i width %i.\n", who, t, l, h, w);
      set_mode_fullres(l, t, w, h);
      break;
    case 0x011:
      log(1, "%s Half Res: m_valItop %i m_valIleft %i height %i width %i.\n", who, t, l, h, w);
      // m_width and m_height are output sizes, so they are multiplied back to sensor pixels here,
      // while the left and top offsets are passed on unscaled.
      set_mode_half_res(l, t, 2 * w, 2 * h, c);
      break;
    case 0x022:
      log(1, "%s Quarter Res: m_valItop %i m_valIleft %i height %i width %i.\n", who, t, l, h, w);
      set_mode_quarter_res(l, t, 4 * w, 4 * h, c);
      break;
    case 0x111:
      log(1, "%s Half Res with scaler: m_valItop %i m_valIleft %i height %i width %i.\n", who, t, l, h, w);
      set_mode_half_res_scaler(l, t, 2 * w, 2 * h, c, 32, w, h);
      break;
    // A combination without a case, such as binning on one axis only, writes no mode registers,
    // and the chip stays in its former mode.
    default: break;
  }
  return 0;
}
