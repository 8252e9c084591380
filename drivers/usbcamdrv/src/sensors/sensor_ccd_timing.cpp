// CSensorCCD timing program: line blocks, frame transfer and the whole FPGA program for one frame.
#include <algorithm>
#include <cmath>
#include <string>

#include "sensor_ccd.h"
#include "sensor_interface.h"

namespace {
// Turns an exposure, trigger mode and window into the list of 32-bit words that the head's FPGA
// runs for each frame. update_timing_par does the arithmetic and fixes the order: clearing,
// trigger wait, exposure, frame transfer, skipped lines, image lines, rest of the array, restart.
// The helpers append words through queue_timing_word, which advances the shared m_currentIndex, so
// the order of calls is the program's order. Nothing of the program reaches the head until
// ccdlrf_update sends the words that changed. The line lengths come from m_records, two of which
// are rewritten for the frame at hand.
constexpr int kMaxBlock = 2047;
constexpr int kMaxChunk = 2040;
constexpr double kLongExposureUs = 250000;
// Limits a duration to its 13-bit field, so that a large or negative value cannot spill into the
// flag bits above it.
uint32_t dur(long v) { return static_cast<uint32_t>(std::clamp(v, 0L, 0x1FFFL)); }

struct AdcRow {
  int r48, reset, video;
};
// Per CCD type 1..5: 40000, 32000, 24000, 20000 kHz and any other clock.
constexpr AdcRow kAdc[5][5] = {
    {{0, 15, 14}, {0, 14, 13}, {0, 4, 0}, {0, 4, 0}, {0, 4, 0}},
    {{0, 15, 13}, {0, 9, 12}, {0, 4, 0}, {0, 4, 0}, {0, 4, 0}},
    {{0, 5, 10}, {0, 7, 13}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {{0, 12, 11}, {0, 8, 13}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}},
    {{0, 8, 8}, {0, 10, 11}, {0, 3, 0}, {0, 3, 0}, {0, 3, 0}},
};
int clockColumn(int kHz) {
  switch (kHz) {
    case 40000: return 0;
    case 32000: return 1;
    case 24000: return 2;
    case 20000: return 3;
    default: return 4;
  }
}
}  // namespace

// A duration v lasts v + 1 clocks, and the first negative entry ends the record: {3, 0, 5, -1}
// gives 4 + 1 + 6 = 11 clocks.
int CcdTimingRecord::list_length() const {
  int n = 0;
  for (int v : r) {
    if (v < 0) break;
    n += v + 1;
  }
  return n;
}

// Picks the sampling positions by CCD type and clock. A nonzero m_override[0] replaces the table
// and the calibration together.
void CSensorCCD::adc_timing() {
  const AdcRow& row = kAdc[std::clamp(m_valItype, 1, 5) - 1][clockColumn(m_valIclock)];
  int v[3] = {row.r48, row.reset, row.video};
  if (m_override[0] != 0) {
    v[0] = m_override[1], v[1] = m_override[2], v[2] = m_override[3];
  } else {
    v[1] = std::clamp(row.reset + m_calibration[0], 0, 15);
    v[2] = std::clamp(row.video + m_calibration[1], 0, 15);
  }
  // The last values written are kept, so an unchanged setting costs no transfer to the signal
  // processor.
  if (v[0] == m_adcCache[0] && v[1] == m_adcCache[1] && v[2] == m_adcCache[2]) return;
  log(1, "update adc timing par = %d %d %d\n", v[0], v[1], v[2]);
  sp_write(48, v[0]);
  // Video takes the high nibble and reset the low one: type 1 at 40000 kHz without calibration
  // gives 14 << 4 | 15 = 0xEF.
  sp_write(52, (v[2] << 4) | v[1]);
  std::copy(v, v + 3, m_adcCache);
}

// Queues one line pattern that the FPGA repeats. count is the number of lines minus one, and m
// stretches the record's durations. X goes into each word, D into the first vertical shift, E
// marks the image part, F goes into the closing word, and G above 0 adds a wait.
void CSensorCCD::line_block(int index, int count, int vshift, uint32_t X, uint32_t D, uint32_t E, uint32_t F, int G,
                            const CcdTimingRecord& rec, int m) {
  if (m_ccdIndex == 2) return line_block_1600(index, count, vshift, X, D, E, F, G, rec);
  const bool family1360 = m_ccdIndex == 4;
  const int b = m_visibleBase;
  // With m_ccdIndex 4 only the kE bit makes a line visible; with the others any nonzero E does.
  const bool visible = family1360 ? (E & kE) != 0 : E != 0;
  const auto& r = rec.r;
  queue_timing_word(index, 0x37590000u | dur(std::clamp(count, 0, kMaxBlock)) | X);
  vshift = std::max(vshift, 1);
  // update_timing_par passes a vshift of 1 to 17, which means one pass holding all the shifts.
  const int passes = vshift / 256 + 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int shifts = pass == 0 ? vshift % 256 : 1;
    queue_timing_word(-1, 0x37580000u | X | dur(m * r[0]));
    if (G > 0) queue_timing_word(-1, 0x37582000u | X | dur(G));
    if (visible && m_lineDelay > 0) queue_timing_word(-1, 0x37580000u | X | dur(m_lineDelay));
    queue_timing_word(-1, (visible ? 0x17580000u : 0x37580000u) | X | dur(m * r[2]));
    queue_timing_word(-1, 0x37580000u | X | dur(m * r[3]));
    for (int s = 0; s < shifts; ++s) {
      // D belongs to the first shift only, however many rows are binned; with m_ccdIndex 4 it is
      // also held back until the fourth word of that shift.
      const uint32_t d = s == 0 ? D : 0;
      const uint32_t dEarly = family1360 ? 0 : d;
      queue_timing_word(-1, dEarly | 0x27400000u | X | dur(m * r[4]));
      queue_timing_word(-1, dEarly | 0x27E00000u | X | dur(m * r[5]));
      queue_timing_word(-1, dEarly | 0x27A00000u | X | dur(m * r[6]));
      queue_timing_word(-1, d | 0x27B00000u | X | dur(m * r[7]));
      queue_timing_word(-1, d | 0x27B00000u | X | dur(m * r[8]));
      queue_timing_word(-1, d | 0x27100000u | X | dur(m * r[9]));
    }
    queue_timing_word(-1, 0x27500000u | X | dur(m * r[b - 2]));
    queue_timing_word(-1, 0x26580000u | X | dur(m * r[b - 1]));
    // This bit marks the end of the pattern, so only the closing word of the last pass may carry
    // it.
    const uint32_t end = pass == passes - 1 ? 0x20000u : 0;
    queue_timing_word(-1, 0x37580000u | X | dur(m * r[b]));
    if (visible) {
      queue_timing_word(-1, E | 0x37580000u | X | dur(m * r[b + 1]));
      queue_timing_word(-1, 0x37580000u | X | F | end | (r[b + 2] > 0 ? dur(m * (r[b + 2] - 1)) : 0));
    } else {
      // A blank run can exceed what one word holds, so it is split. With m = 1 and a record value
      // of 5000 the 5001 clocks become 2040 + 2040 + 921, queued as 2039, 2039 and 920, the last
      // one with the end bit.
      long clocks = static_cast<long>(m) * r[b + 1] + 1;
      while (clocks > 0) {
        const long chunk = std::min<long>(clocks, kMaxChunk);
        clocks -= chunk;
        queue_timing_word(-1, 0x37580000u | X | F | (clocks == 0 ? end : 0) | dur(chunk - 1));
      }
    }
  }
}

// The same line structure as line_block for m_ccdIndex 2, with other phase words and no stretch
// factor. Where a step is split into two words, their durations are reduced so that the line keeps
// the length list_length computes.
void CSensorCCD::line_block_1600(int index, int count, int vshift, uint32_t X, uint32_t D, uint32_t E, uint32_t F,
                                 int G, const CcdTimingRecord& rec) {
  const auto& r = rec.r;
  const int b = m_visibleBase;
  // The second-generation head's words carry bit 19 always; the first generation's when r0 is not 0.
  const uint32_t b19 = m_afe || r[0] != 0 ? 0x80000u : 0;
  const uint32_t P = 0x37C00000u | b19;
  queue_timing_word(index, 0x37C10000u | b19 | dur(std::clamp(count, 0, kMaxBlock)) | X);
  vshift = std::max(vshift, 1);
  const int passes = vshift / 256 + 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int shifts = pass == 0 ? vshift % 256 : 1;
    queue_timing_word(-1, P | X | dur(r[0]));
    if (G > 0) queue_timing_word(-1, (P | 0x2000u) | X | dur(G));
    if (E && m_lineDelay > 0) queue_timing_word(-1, P | X | dur(m_lineDelay));
    const uint32_t lead = (E ? 0x17C00000u | b19 : P) | X;
    if (m_afe) {
      // The split keeps the total: r[2] - 4 lasts r[2] - 3 clocks and the extra word 4, together
      // the r[2] + 1 of a single word.
      const bool shorten = m_lineDelay > 0 && r[2] > 10;
      queue_timing_word(-1, lead | dur(shorten ? r[2] - 4 : r[2]));
      if (shorten) queue_timing_word(-1, 0x37C80003u | X);
    } else {
      queue_timing_word(-1, lead | dur(r[2] - 4));
      queue_timing_word(-1, 0x37C00003u | b19 | X);
    }
    for (int s = 0; s < shifts; ++s) {
      const uint32_t d = s == 0 ? D : 0;
      queue_timing_word(-1, d | 0x27800000u | X | dur(r[3]));
      queue_timing_word(-1, d | 0x27900000u | X | dur(r[4]));
      queue_timing_word(-1, d | 0x27100000u | X | dur(r[5]));
      queue_timing_word(-1, d | 0x27300000u | X | dur(r[6]));
      queue_timing_word(-1, d | 0x27200000u | X | dur(r[7]));
      queue_timing_word(-1, d | 0x27600000u | X | dur(r[8]));
      // The second-generation head needs this phase after every shift; the first generation gets
      // it once, after the last shift.
      if (m_afe) queue_timing_word(-1, 0x27400000u | X | dur(r[9]));
    }
    if (!m_afe) queue_timing_word(-1, 0x27400000u | X | dur(r[9]));
    queue_timing_word(-1, 0x27C0000Au | b19 | X);
    queue_timing_word(-1, D | 0x27C0003Cu | b19 | X);
    queue_timing_word(-1, 0x27C00008u | b19 | X);
    // The b19 term binds to the second choice only; the first constant already contains bit 19.
    queue_timing_word(-1, (m_afe ? 0x36C80000u : 0x26C00000u | b19) | X | dur(r[b - 1]));
    if (!m_afe) queue_timing_word(-1, 0x27C00001u | b19 | X);
    const uint32_t end = pass == passes - 1 ? 0x20000u : 0;
    // The first generation has just spent 2 clocks on an extra word, so 2 are taken off here.
    queue_timing_word(-1, P | X | dur(m_afe ? r[b] : r[b] - 2));
    if (E) {
      queue_timing_word(-1, E | P | X | dur(r[b + 1]));
      queue_timing_word(-1, P | X | F | end | (r[b + 2] > 0 ? dur(r[b + 2] - 1) : 0));
    } else {
      long clocks = static_cast<long>(r[b + 1]) + 1;
      while (clocks > 0) {
        const long chunk = std::min<long>(clocks, kMaxChunk);
        clocks -= chunk;
        queue_timing_word(-1, P | X | F | (clocks == 0 ? end : 0) | dur(chunk - 1));
      }
    }
  }
}

// Queues the move of the exposed frame. remainderClocks lengthens the first word, which gives the
// exposure its resolution below one line. With binning the six shift words are queued twice.
void CSensorCCD::frame_transfer(uint32_t X, int binning, int remainderClocks, int divisor) {
  divisor = std::max(divisor, 1);
  if (binning) {
    queue_timing_word(-1, X | 0x37580000u | dur(remainderClocks + 43));
    for (uint32_t w : {0x3740000Bu, 0x37E0000Bu, 0x37A0000Bu, 0x37B0000Bu, 0x3710000Bu}) queue_timing_word(-1, X | w);
    queue_timing_word(-1, X | 0x3750000Bu);
  } else {
    queue_timing_word(-1, X | 0x37580000u | dur(remainderClocks + 43));
  }
  for (uint32_t w : {0x3740000Bu, 0x37E0000Bu, 0x37A0000Bu, 0x37B0000Bu, 0x3710000Bu, 0x3750000Bu})
    queue_timing_word(-1, X | w);
  queue_timing_word(-1, X | 0x37480017u);
  // With divisor 1 both variants last equally long: the six extra binning words take 12 clocks
  // each, 72 in all, which is 899 - 827.
  queue_timing_word(-1, X | 0x37480000u | dur((binning ? 827 : 899) / divisor));
  queue_timing_word(-1, X | (binning ? 0x35480001u : 0x31480001u));
  queue_timing_word(-1, X | (binning ? 0x3558003Bu : 0x3158003Bu));
  queue_timing_word(-1, X | 0x375800E4u);
}

// Splits the exposure into blocks the count field can hold. 5000 lines become 2047 + 2047 + 906,
// queued as counts 2046, 2046 and 905.
void CSensorCCD::exposure_blocks(int lines, int slot) {
  const char* who = "CSensorCCD::update_timing_par";
  log(1, "%s: expose_lines: %d.\n", who, lines);
  while (lines > 0) {
    const int n = std::min(lines, kMaxBlock);
    line_block(-1, n - 1, 1, kX, 0, 0, 0, 0, m_records[slot], 1);
    lines -= n;
    log(1, "%s: %d, addr_cnt: %d\n.", who, n, m_currentIndex);
  }
}

// Computes and queues the whole program, then sends it. Returns 0, or -1 without a known CCD, for
// a trigger mode outside 0 to 6, or when the program outgrows the timing RAM; the last two also
// set m_updateError.
int CSensorCCD::update_timing_par(int exposure, int triggerMode, int left, int top, int width, int height) {
  const char* who = m_afe ? "zo::CSensorCCDAfe::update_timing_par" : "CSensorCCD::update_timing_par";
  m_updateError.clear();
  if (m_ccdIndex < 0) return -1;  // no CCD identified
  if (m_afe) log(1, "%s: x %d y %d w %d h %d\n", who, left, top, width, height);
  // Microseconds per clock, 0.025 at 40000 kHz. A clock of 0 makes K and N 0, which is why the
  // divisions below are guarded.
  const double K = m_valIclock > 0 ? 1000.0 / m_valIclock : 0;
  // Lines that are not read out use record 5 unless the timing mode asks for record 6 or 7 and the
  // CCD has it.
  const CcdTimingRecord* skip = &m_records[5];
  if (m_sensorTimingMode == 1 && m_hasFastLineSkip && m_ccdIndex != 4) skip = &m_records[6];
  if (m_sensorTimingMode == 2 && m_hasLowSmear) skip = &m_records[7];
  // The line time in microseconds. r[1] is taken out because line_block queues no word for it.
  const double N = (m_records[0].list_length() - m_records[0].r[1] + 2) * K;
  const int Ls = skip->list_length() - skip->r[1] - 1;
  const double O = std::max(0.0, exposure - std::trunc(m_exposureOverhead * K));
  // Whole lines first, then the remainder in clocks: with N = 30 an O of 1000 gives 33 lines and
  // 10 us, about 400 clocks at 40000 kHz.
  long P = N > 0 ? static_cast<long>(O / N) : 0;
  const double remainderUs = std::trunc(O - P * N);
  int remainderClocks = K > 0 ? static_cast<int>(remainderUs / K) : 0;
  const bool longExposure = O > kLongExposureUs;
  if (longExposure) {
    // The long line's horizontal run takes a 2000th of the exposure; line_block splits it into words of at
    // most kMaxChunk clocks, so the whole exposure stays one block of about 2000 lines at every clock.
    CcdTimingRecord& slot1 = m_records[1];
    // Set this before list_length is read below, since the longer run is part of the line time.
    // For 1000000 us at 40000 kHz it is 500 / 0.025 = 20000 clocks, far beyond one word's 8191.
    int& run = slot1.r[m_visibleBase + 1];
    const double perStep = m_afe ? O / 2000 : std::trunc(O / 2000);
    run = K > 0 ? static_cast<int>(perStep / K) : 0;
    const double longLine = (slot1.list_length() - slot1.r[1] - 1) * K;
    P = longLine > 0 ? static_cast<long>(O / longLine) : 0;
    remainderClocks = 0;
    log(1, "CCD: Use long timing table: ht13=%d htime_long=%lf lines=%ld\n", run, longLine, P);
  }
  log(1, "CCD: int=%d exp_line=%ld exp_remain_us=%d htime=%lf exp_clks=%d min_clks=%d\n", exposure, P,
      static_cast<int>(remainderUs), N, remainderClocks, m_exposureOverhead);
  fpga_reg8(0x2002, 0x80);
  // Virtual, so that heads with the AD9847 front end apply their own sampling here.
  apply_sampling();
  const int c = m_valIclock;
  const int skipMult = m_ccdIndex == 1 && (c == 40000 || c == 32000 || c == 24000 || c == 20000) ? 2 : 1;
  // Code 0 is a valid clock, so the test is for negative; an unsupported clock leaves the control
  // bits as they are.
  if (int code = pixel_clock_code(m_valIclock); code >= 0) set_control_bits(0xF8, code);
  // The origin is limited first and the size then to what remains, so the window lies on the
  // sensor before binning scales it.
  left = std::clamp(left, 0, m_sensorWidth);
  width = std::clamp(width, 0, m_sensorWidth - left);
  top = std::clamp(top, 0, m_sensorHeight);
  height = std::clamp(height, 0, m_sensorHeight - top);
  // line_block counts lines minus one, hence height - 1.
  int h = height > 0 ? height - 1 : height;
  static const int kV0[5] = {9, 8, 10, 9, 13}, kV1[5] = {64, 4, 10, 9, 13};
  int V0 = kV0[m_ccdIndex];
  const int V1 = kV1[m_ccdIndex];
  int vshift = 1, control = 0, linePair = 0, covered = h;
  if (m_fpgaVersion > 11 || m_afe) {
    const int M = m_binningMode;
    if (m_valIqvga == 1) {
      vshift = 2, control = 4, left *= 2, width *= 2;
    } else if (m_valIqvga == 2) {
      const int f = m_valIbinn_x, g = m_valIbinn_y;
      if (f > 16) log(3, "illegal binning_x = %d\n", f);
      if (f >= 1 && f <= 16) {
        // Binning f combines f + 1 columns: f = 3 with M = 0 gives 4 | 2 << 4 | 1 = 0x25 and four
        // times the width in sensor pixels.
        control = ((M & 4) ? 6 : 4) | ((f - 1) << 4) | ((M & 1) ? 0 : 1);
        width *= f + 1;
      }
      if (g > 16) log(3, "illegal binning_y = %d\n", g);
      if (g >= 1 && g <= 16) {
        // Each image line now uses up g + 1 sensor rows; covered keeps that total so that yrest
        // below counts sensor rows.
        covered = h * (g + 1), vshift = g + 1;
        linePair = (M & 2) ? 1 : 0;
        if ((M & 4) && (m_ccdIndex == 2 || m_ccdIndex == 4)) {
          linePair = 1;
          top &= ~3;
          if (m_ccdIndex == 4) --V0;
        }
      }
    }
    log(1, "binnctrl=0x%x vshift=0x%x w_c=%d h_c=%d\n", control, vshift, width, covered);
    // Written even when control is 0, which switches off the binning of an earlier update.
    m_if->i2c_write_byte(0x38, control);
  }
  // Bit 7 is also in the clock code's mask 0xF8, so this later call decides its final state.
  set_control_bits(0x86, (m_testMode == 1 ? 2 : m_testMode == 2 ? 4 : 0) | (m_highSpeed ? 0x80 : 0));
  m_nextWritten = -1;
  int yrest = m_sensorHeight - covered - top;
  // H is the D flag for the trigger wait, the delays and the closing lines. It is 0 whenever
  // noEraseLines is above 0, so exposure during readout is not erased.
  uint32_t H = kD;
  long eraseLines = h, noEraseLines = 0, exposureLines = P, preLines = 0;
  if (m_exposeMode == 1 && triggerMode == 0 && !longExposure) {
    // W is the time the rows below the window take, plus a few header clocks. Overlap is used only
    // if the exposure lasts longer than that.
    const double W = Ls * K * yrest + (m_headerOption + 6) * K;
    if (W < O && N > 0) {
      const long Y = static_cast<long>((O - W) / N);
      // Y is the number of line times the exposure reaches back into the readout. With h = 1000, Y
      // = 600 leaves 600 unerased, 399 erased and no separate exposure lines; Y = 1500 leaves
      // 1000, 0 and 500. The extra 1 is subtracted because each of the two blocks runs one line
      // more than its count.
      noEraseLines = std::max(1L, std::min<long>(h, Y));
      eraseLines = std::max(0L, h - noEraseLines - 1);
      exposureLines = std::max(0L, Y - noEraseLines);
      preLines = std::max(0L, P - exposureLines);
      H = 0;
      log(1, "TRIG Overlapped expose lines =%ld ImageHeightNoErase=%ld ImageHeightErase=%ld, pre_exp=%ld\n",
          exposureLines, noEraseLines, eraseLines, preLines);
    } else {
      log(1, "NOT USING TRIG Overlapped expose lines =%ld ImageHeightNoErase=%ld ImageHeightErase=%ld, pre_exp=%ld\n",
          exposureLines, noEraseLines, eraseLines, preLines);
    }
  }
  if (m_exposeMode == 2 && triggerMode == 0) noEraseLines = h, eraseLines = 0, exposureLines = 0, preLines = 0, H = 0;
  if (m_afe) log(1, "%s: TRIG_MODE = %d\n", who, triggerMode);
  // Checked before the first word is queued, so a refused mode leaves the wanted program
  // untouched.
  if (triggerMode < 0 || triggerMode > 6) {
    if (m_afe) log(3, "%s: unknown TRIG_MODE = %d\n", who, triggerMode);
    else log(3, "unknown TRIG_MODE = %d\n", triggerMode);
    m_updateError = "TriggerMode " + std::to_string(triggerMode) + " unknown to the CCD timing program";
    return -1;
  }
  // Program start: clear the CCD, then the loop the FPGA repeats for every frame.
  if (m_fpgaVersion < 2 && !m_afe) {
    // Index 0 restarts the program; the calls after it pass -1 and append.
    queue_timing_word(0, 0x37580000u);
  } else {
    line_block(0, m_activeHeight + 36, 1, 0, 0, 0, 0, 0, m_records[3], 1);
    line_block(-1, m_activeHeight + 36, 1, 0, kD, 0, 0, 0, *skip, 1);
    if (preLines > 0) line_block(-1, static_cast<int>(std::min<long>(preLines - 1, kMaxBlock)), 1, 0, 0, 0, 0, 0,
                                 m_records[0], 1);
  }
  // The restart word at the end carries this index, so the words queued above run only once and
  // those below run for every frame.
  const int loopBack = m_currentIndex;
  const CcdTimingRecord& flush = m_records[3];
  switch (triggerMode) {
    case 0: line_block(-1, 0, 1, 0, H, 0, 0, 0, flush, 1); break;
    case 2: line_block(-1, 0, 1, 0, kD, 0, 0x8000, 0, flush, 1); break;
    case 1:
    case 3: line_block(-1, 0, 1, 0, kD, 0, 0xC000, 0, flush, 1); break;
    case 5:
      line_block(-1, 0, 1, 0, kD, 0, 0x8000, 0, flush, 1);
      line_block(-1, 0, 1, 0, kD, 0, 0xC000, 0, flush, 1);
      break;
    case 4:
      line_block(-1, 0, 1, 0, kD, 0, 0xC000, 0, flush, 1);
      line_block(-1, 0, 1, 0, kD, 0, 0x8000, 0, flush, 1);
      break;
    // Mode 6 sets kX in its third line and skips the delay and exposure blocks below.
    case 6:
      line_block(-1, 0, 1, 0, kD, 0, 0x8000, 0, flush, 1);
      line_block(-1, 0, 1, 0, kD, 0, 0xC000, 0, flush, 1);
      line_block(-1, 0, 1, kX, 0, 0, 0x8000, 0, m_records[0], 1);
      break;
    default: break;
  }
  m_lastExposureLines = 0;
  if (triggerMode != 6) {
    if (m_valIframedelay > 0 && N > 0)
      line_block(-1, static_cast<int>(std::min(2047.0, std::trunc(m_valIframedelay / N))), 1, 0, H, 0, 0, 0,
                 m_records[0], 1);
    // The delay is rounded down to whole lines: 100 us at N = 30 gives 3 lines, queued as count 2.
    const int d = N > 0 ? static_cast<int>(std::min(2047.0, std::trunc(m_flashToExposeDelay / N))) : 0;
    if (d > 0) {
      line_block(-1, d - 1, 1, kX, H, 0, 0, 0, m_records[0], 1);
      line_block(-1, 1, 1, kX, H, 0, 0, 0, *skip, 1);
    }
    m_lastExposureLines = static_cast<int>(std::min<long>(exposureLines, 0x7FFFFFFF));
    exposure_blocks(m_lastExposureLines, longExposure ? 1 : 0);
  }
  if (m_afe) log(1, "%s: After expose before frametrans %i\n", who, m_currentIndex);
  frame_transfer(kX, linePair, remainderClocks, 1);
  CcdTimingRecord& visible = m_records[2];
  if (yrest < 0) {
    log(2, "CSensorCCD::update_timing_par: warning yrest < 0 \n");
    yrest = 0;
  }
  // The image line is left margin, window and right margin. A width of 640 with left 100 and width
  // 200 gives 100 + m_hOffset, 199 and 340. Binned windows can pass the sensor's edge, so the last
  // two stop at 0.
  visible.r[m_visibleBase] = left + m_hOffset;
  visible.r[m_visibleBase + 1] = std::max(width - 1, 0);
  visible.r[m_visibleBase + 2] = std::max(m_sensorWidth - left - width, 0);
  if (m_afe) log(1, "%s: After frametrans before skip first lines %i\n", who, m_currentIndex);
  line_block(-1, std::min(V0 + top + 4, kMaxBlock), 1, 0, kD, 0, 0, 0, *skip, skipMult);
  if (m_afe)
    line_block(-1, 0, 1, 0, kD, 1, 0, 0, visible, 1);
  else
    line_block(-1, 0, 1, 0, kD, 0, 0, 0, m_records[0], 1);
  if (m_afe) log(1, "%s: After skip first lines before visible lines %i\n", who, m_currentIndex);
  if (m_afe && m_HeaderLength > 0) log(1, "%s: m_HeaderLength %i greater than 0 not supported.\n", who, m_HeaderLength);
  if (m_HeaderLength > 0) queue_timing_word(-1, static_cast<uint32_t>(m_HeaderLength - 1) | 0x6EC40000u);
  if (m_HeaderLength != 0 && m_HeaderLength != 512) {
    queue_timing_word(-1, 0x6EC60020u);
    queue_timing_word(-1, 0x2EC60002u);
  }
  // Erased lines must come before the unerased ones, whose rows go on to collect the next
  // exposure. The G of 8191 is the longest wait one word can hold.
  if (eraseLines > 0)
    line_block(-1, static_cast<int>(std::min<long>(eraseLines, kMaxBlock)), vshift, 0, kD, kE, 0, 8191, visible, 1);
  if (noEraseLines > 0)
    line_block(-1, static_cast<int>(std::min<long>(noEraseLines, kMaxBlock)), vshift, 0, H, kE, 0, 8191, visible, 1);
  if (m_afe) log(1, "%s: After visible lines before strange fixes %i\n", who, m_currentIndex);
  for (uint32_t w : {0x26C80002u, 0x26C0000Au, 0x26C03FFFu, 0x26C0000Au}) queue_timing_word(-1, w);
  if (m_headerOption > 0) queue_timing_word(-1, 0x66C40000u | static_cast<uint32_t>(m_headerOption));
  queue_timing_word(-1, 0x66C60004u);
  queue_timing_word(-1, 0x26C60000u);
  const int rest = m_shutterMode == 3 && !m_afe ? V1 + std::max(0, yrest - top) : yrest + 64;
  if (m_afe) log(1, "%s: After strange fixes before rest of array %i\n", who, m_currentIndex);
  line_block(-1, std::min(rest, kMaxBlock), 1, 0, H, 0, 0, 0, *skip, 1);
  if (m_afe) log(1, "%s: After rest of array before restart %i\n", who, m_currentIndex);
  queue_timing_word(-1, 0x375C0000u | static_cast<uint32_t>(loopBack));
  // Saved before ccdlrf_update, which moves m_currentIndex while it writes.
  m_lastWordCount = m_currentIndex;
  log(1, "%s: addr_cnt: %d\n", who, m_currentIndex);
  // queue_timing_word goes on counting past the end without storing, so m_currentIndex is the full
  // length needed, and returning here sends none of the program.
  if (m_currentIndex >= kTimingWords) {
    if (m_afe) log(3, "%s: CCD timing ram overflow\n", who);
    else log(3, "ccd timing ram overflow\n");
    m_updateError = "Expose_us " + std::to_string(exposure) + ": the CCD timing program needs " +
                    std::to_string(m_currentIndex) + " words, the timing RAM holds " + std::to_string(kTimingWords);
    log(3, "%s: %s\n", who, m_updateError.c_str());
    return -1;
  }
  ccdlrf_update(0, m_currentIndex);
  // Mode 1 uses code 0, which trigger_source_code never returns. Flash mode 2 with source code 4
  // gives 0x24.
  const int code = triggerMode == 1 ? 0 : trigger_source_code(m_triggerSource);
  fpga_reg8(0x2001, ((m_flashMode & 3) << 4) | code);
  sensor_on();
  if (m_param29 > 0) sleep_ms(m_param29);
  return 0;
}
