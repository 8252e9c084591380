// The shutter program the shipped core loads into the sensor controller, read back from the
// simulated camera's control RAM: a private copy of libKTR_DQ-RL.T.so or .B.so opened through
// pcikmd (Init, Create) and then driven through its exported entry points, as the producer does.
// The expected words are built here from the program listings, with the values the camera's
// registers and the simulated hardware give.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core_copy.h"
#include "platform/kernel/pci_bus.h"
#include "platform/kernel/wdm.h"
#include "sim/pcie/camera.h"
#include "sim/pcie/factory.h"
#include "sim/pcie/imx_sensor.h"
#include "sim/pcie/spi_flash.h"

namespace {

namespace k = platform::kernel;
namespace fs = std::filesystem;
using sim::pcie::CameraVariant;

// Camera registers (segment bases plus offsets).
constexpr uint32_t kAc = 0x1020000, kIfc = 0x1010000, kRo = 0x1000000;
// The burst-active trigger mode is the register 14 words after the frame-start one: 0x1020070 + 4
// * 14 = 0x10200A8.
constexpr uint32_t kExposureMode = kAc + 0x004, kMultiExposureCount = kAc + 0x008, kShutterMode = kAc + 0x00C,
                   kExposureTime = kAc + 0x018, kTriggerModeFrameStart = kAc + 0x070,
                   kTriggerModeFrameBurstActive = kAc + 0x070 + 4 * 14,
                   kFrameRateEnable = kAc + 0x1B8, kFrameRate = kAc + 0x1BC, kShiftEnable = kAc + 0x068,
                   kShift = kAc + 0x06C;
constexpr uint32_t kClockKHz = kIfc + 0x000, kExposureTimeMin = kRo + 0x03C;
// Used to turn a line length in sensor clocks into nanoseconds: 750 clocks are 750 * 1000000 /
// 75000 = 10000 ns. It is kept apart from Setting::k, which comes from the clock register and
// scales the program's waits.
constexpr float kSensorClockKHz = 75000;
// The sensor controller: its line-timing register and the program's first word (word indexes).
constexpr uint32_t kLineTimingIndex = 0x410 / 4, kProgramIndex = 0x1800 / 4, kProgramEnd = 0x1BC0 / 4;

class Core : public CoreCopy {
 public:
  Core(const std::string& tag, const std::string& library) : CoreCopy("zo_shutter_live_", tag, library) {}
};

// What a program listing depends on.
struct Setting {
  // Base fills the values that come from registers, the sensor and the SensorCase; a step's expect
  // function then sets the flags. A flag no one sets keeps the default here, so these defaults
  // describe an untriggered, single-frame program.
  uint32_t k = 74;  // controller clocks per us
  // triggered means only that the program contains the trigger-arm block. A global-shutter sensor
  // running free from the frame-rate generator has it too, together with exact.
  bool triggered = false, exact = false, triggerWidth = false, lowLatency = false;
  int frames = 1;
  bool burst = false;  // frames while the trigger is active
  // Only G2 reads this, to choose where its exposure loop jumps back to. An external trigger and
  // the generator both set triggered, so that flag alone cannot tell them apart.
  bool frameStartTrigger = false;  // the frame-start TriggerMode register
  uint32_t exposureMin = 0;
  uint64_t delayUs = 0;
  // Row counts go into the program less a small constant, and lineLength is in sensor clocks.
  // rows5 depends on the shutter mode, so the test fills it last.
  int resetRows = 0, transferRows = 0, lineLength = 0, rows5 = 0;
  int shutterMode = 2;
  bool multi = false;
  bool shiftBeyondEnd = false;  // the exposure-active shift on, past the exposure's end
};

// Words and labels as the listings write them.
class Listing {
 public:
  // A label is the index of the next word counted from the start of the program, which is also
  // what jump words carry. Taking labels with Here() keeps the targets right when an optional
  // block before them changes the length.
  uint32_t Here() const { return static_cast<uint32_t>(w.size()); }
  void Add(std::initializer_list<uint32_t> words) { w.insert(w.end(), words); }
  // The count is ORed straight into the opcode word, so it has to stay below 2^28 clocks. Ten
  // microseconds at k = 74 give 740, that is 0x100002E4.
  void WAIT(uint64_t n) { w.push_back(0x10000000u | static_cast<uint32_t>(n)); }
  void DWAIT(uint32_t r) { w.push_back(0x14000000u | r); }
  void J(uint32_t l) { w.push_back(0x20000000u | l); }
  void Jc(uint32_t m, uint32_t l) { w.push_back(0x20000000u | m | l); }
  // n selects the counter and lands in the opcode byte: LOOP(0, l) starts with 0x40, LOOP(1, l)
  // with 0x41, and LOOP(2, 11) is 0x4200000B.
  void LOOP(uint32_t n, uint32_t l) { w.push_back((0x40000000u + n * 0x01000000u) | l); }
  // The mask keeps a negative count from running into the opcode byte: CNT1(-1) is 0x3100FFFF.
  // Callers pass one less than the number of passes, so two frames load 1.
  void CNT1(int v) { w.push_back(0x31000000u | (static_cast<uint32_t>(v) & 0xFFFF)); }
  // This takes two words, which matters wherever a listing counts its own offsets, as in W + 3 or
  // E + 14.
  void PULSE() { Add({0x50010000, 0x51010000}); }
  std::vector<uint32_t> w;
};

// The one-time prologue, 10 words long, or 11 with pivWord. G2 relies on that length, because two
// of its jump targets are the fixed words 10 and 11.
void Head(Listing& l, const Setting& s, bool pivWord) {
  for (int i = 0; i < 5; ++i) l.Add({0x0001002A});
  l.Add({0x60008000, 0x60000000, 0x60005000, 0x60000000});
  if (pivWord) l.Add({0x0002002A});
  l.WAIT(s.k * 10);
}

// TRIGGER-ARM from the next word; the frame loop's start, F as it leaves it.
uint32_t TriggerArm(Listing& l, const Setting& s, uint32_t& F) {
  // A conditional jump over a jump back is how these listings poll: T + 1 returns to T until the
  // condition lets T go to T + 2. The same pair, with other condition bits, recurs in all the
  // listings.
  const uint32_t T = l.Here();
  l.Jc(0x8000, T + 2);
  l.J(T);
  uint32_t e = 0;
  // The comma keeps both actions under the if: the exact form adds one word and also carries bit
  // 0x2000 in the flag words that follow. The block is therefore 11 words with exact and 10
  // without.
  if (s.exact) l.Add({0x60002000}), e = 0x2000;
  const uint32_t U = l.Here();
  l.Add({e | 0x401 | 0x60000000});
  l.Jc(0x808000, U + 3);
  l.J(U + 1);
  F = e | 0x400;
  l.Add({F | 0x60000000});
  l.CNT1(s.frames - 1);
  l.WAIT(s.k * 2);
  // S lies after the counter load and the 2 us wait, so a repeated frame neither reloads the
  // counter nor waits for the trigger again.
  const uint32_t S = l.Here();
  l.Add({F | 0x8000 | 0x60000000, e | 0x60000400});
  // F goes back to the caller, which builds its later flag words from it. It is 0x2400 with exact
  // and 0x400 without.
  F = (e & 0x7BFE) | 0x400;
  return S;
}

// A single frame adds no word at all, so burst has an effect only when frames is above 1. S has to
// come from TriggerArm; an untriggered caller still holds 0 there, which would send the repeat
// into the prologue.
void Repeat(Listing& l, const Setting& s, uint32_t S) {
  if (s.frames <= 1) return;
  if (s.burst)
    l.Jc(0x808000, S);
  else
    l.LOOP(1, S);
}

// Global shutter without multi exposure, the exposure-active shift off, no sequencer.
std::vector<uint32_t> G1(const Setting& s) {
  Listing l;
  uint32_t F = 0, S = 0;
  Head(l, s, false);
  // The closing J(B) comes back here, after the prologue, so the trigger block and everything
  // after it run again for each round while the prologue runs once.
  const uint32_t B = l.Here();
  if (s.triggered) S = TriggerArm(l, s, F);
  // The low-latency form drops these three words. The labels that follow are taken with Here(), so
  // they move along with it.
  if (!s.lowLatency) l.PULSE(), l.WAIT(7);
  l.Add({s.shiftBeyondEnd ? 0x00024020u : 0x0002C020u});
  const uint32_t W = l.Here();
  // With trigger width the exposure lasts as long as the trigger: a minimum wait, then a poll on
  // 0x8000 at W + 1. Otherwise a counted loop makes it, whose body is W + 3 and W + 4; the only
  // way on to the DWAIT at W + 5 is through the jump at W + 2, when LOOP at W + 1 does not branch.
  if (s.triggerWidth) {
    l.WAIT(s.lowLatency ? s.k : s.k * s.exposureMin);
    l.Jc(0x8000, W + 3);
    l.J(W + 1);
  } else {
    l.Add({0x34000000});
    l.LOOP(0, W + 3);
    l.J(W + 5);
    l.Add({0xFFFFFFFF});
    l.J(W + 1);
    l.DWAIT(1);
  }
  const uint32_t X = l.Here();
  l.Jc(0x2000, X + 2);
  l.J(X);
  // Clears 0x8000 and 0x1000, the two bits the next flag word sets, which makes a pulse of them.
  // With F = 0x2400 the words are 0x6000B400 and then 0x60002400.
  const uint32_t F2 = F & 0x6FFF;
  // Both branches send the same flag pulse and the 20-clock wait. The shifted form differs in its
  // first output word and adds three DWAITs with an output word after each, so it is six words
  // longer.
  if (s.shiftBeyondEnd) {
    l.Add({0x00024028, F | 0x60009000, F2 | 0x60000000, 0x10000014});
    l.DWAIT(6);
    l.Add({0x00020028});
    l.DWAIT(4);
    l.Add({0x00028028});
    l.DWAIT(7);
    l.Add({0x00020028});
  } else {
    l.Add({0x00020028, F | 0x60009000, F2 | 0x60000000, 0x10000014});
  }
  F = F2;
  const uint32_t Y = l.Here();
  // The sensor's shutter delay, in clocks: 250 us at k = 74 is WAIT(18500). A delay of 0 still
  // emits the word 0x10000000, so the offsets from Y hold.
  l.WAIT(s.k * s.delayUs);
  l.Add({F | 0x4000 | 0x60000000, (F & 0xBFFF) | 0x60000000});
  // Y + 3 is the first word of either branch. The trigger-width branch polls there, while the
  // other one loads a counter and loops over the pulse at Y + 4 and Y + 5.
  if (s.triggerWidth) {
    l.Jc(0x202000, Y + 5);
    l.J(Y + 3);
  } else {
    l.Add({0x34000002});
    l.PULSE();
    l.LOOP(0, Y + 4);
    l.DWAIT(3);
  }
  Repeat(l, s, S);
  l.J(B);
  return l.w;
}

std::vector<uint32_t> G2(const Setting& s) {
  Listing l;
  uint32_t F = 0, S = 0;
  Head(l, s, false);
  // This is word 10, straight after the 10-word prologue, and the final word 0x2000000A jumps back
  // to it. Each round therefore executes it again before the next set of exposures; a change in
  // the prologue's length must change that target too.
  l.Add({0x36000005});
  if (s.triggered) S = TriggerArm(l, s, F);
  const uint32_t P = l.Here();
  l.PULSE();
  l.WAIT(7);
  l.Add({0x0002C022, 0x34000000});
  l.LOOP(0, P + 7);
  l.J(P + 9);
  l.Add({0xFFFFFFFF});
  l.J(P + 5);
  l.DWAIT(1);
  l.Add({0x0002402A, F | 0x60009000, (F & 0x6FFF) | 0x60000000, 0x10000014});
  l.DWAIT(4);
  // Word 11 is the start of the trigger block, so with a frame-start trigger every exposure of the
  // frame waits for its own trigger. Otherwise the loop returns to P and the exposures follow each
  // other; with exact, P is 11 + 11 = 22.
  l.LOOP(2, s.frameStartTrigger ? 11 : P);
  l.Add({0x0002002A});
  l.Jc(0x202000, P + 19);
  l.J(P + 17);
  l.Add({(F & 0x6FFF) | 0x60004000, (F & 0x2FFF) | 0x60000000});
  l.Jc(0x2000, P + 23);
  l.J(P + 21);
  Repeat(l, s, S);
  l.Add({0x2000000A});
  return l.w;
}

// Eight words long. P2 counts on this: its polls after the two calls sit at V + 8 and at W + 10,
// the latter behind the two-word poll at W.
void PivPair(Listing& l) {
  l.PULSE();
  l.WAIT(7);
  l.Add({0x00020028});
  l.PULSE();
  l.WAIT(7);
  l.Add({0x0002002A});
}

std::vector<uint32_t> P2(const Setting& s) {
  Listing l;
  uint32_t F = 0, S = 0;
  Head(l, s, true);
  // Word 11 here, since the prologue carries the additional piv word.
  const uint32_t B = l.Here();
  if (s.triggered) S = TriggerArm(l, s, F);
  const uint32_t V = l.Here();
  PivPair(l);
  l.Jc(0x202000, V + 10);
  l.J(V + 8);
  const uint32_t W = l.Here();
  l.Jc(0x2000, W + 2);
  l.J(W);
  PivPair(l);
  l.Jc(0x202000, W + 12);
  l.J(W + 10);
  l.Add({F | 0x4000 | 0x60000000, (F & 0xBFFF) | 0x60000000});
  const uint32_t Z = l.Here();
  l.Jc(0x2000, Z + 2);
  l.J(Z);
  l.Add({(F & 0x2FFF) | 0x60009000, (F & 0x2FFF) | 0x60000000, 0x10000014});
  Repeat(l, s, S);
  l.J(B);
  return l.w;
}

// Rolling shutter (modes 0 and 4).
std::vector<uint32_t> R1(const Setting& s) {
  Listing l;
  // The idle flag word of the mode. Its bits do not overlap 0x9000 or 0x4000, so the additions at
  // the end of the program act as ORs: 0x60000C00 + 0x9000 is 0x60009C00.
  const uint32_t h = s.triggered ? 0x60000C00 : 0x60000800;
  l.Add({0x00010028, 0x60009000, 0x60000000, 0x60004000, 0x60000000});
  // Free run only: a lead-in that is executed once, because the final jump goes to D. It begins at
  // the fixed word 5, so its loop targets 14, 18 and 25 are absolute; a word added before or
  // inside it shifts them. D is 29 after it and 5 without it.
  if (!s.triggered) {
    l.Add({0x00020028, 0x60000800});
    l.PULSE();
    l.PULSE();
    l.WAIT(7);
    l.Add({0x0002002A, 0x34000001});
    l.PULSE();
    l.LOOP(0, 14);
    l.CNT1(s.rows5 - 3);
    l.PULSE();
    l.WAIT(7);
    l.LOOP(1, 18);
    l.Add({0x0002C02A, 0x60000000, 0x34000000});
    l.PULSE();
    l.LOOP(0, 25);
    l.Add({0x0002C028});
  }
  const uint32_t D = l.Here();
  l.Jc(0x4000, D + 2);
  l.J(D);
  l.PULSE();
  l.PULSE();
  l.WAIT(7);
  if (!s.triggerWidth) {
    l.Add({0x0002C02A});
    // With 30 rows this loads 22, meaning 23 passes. With the two pulses before it and the five
    // after E that makes 2 + 23 + 5 = 30.
    l.CNT1(s.rows5 - 8);
    l.PULSE();
    l.LOOP(1, D + 9);
  }
  const uint32_t E = l.Here();
  l.Add({0x60000000, 0x0002802A});
  for (int i = 0; i < 5; ++i) l.PULSE();
  l.Add({0x0002002A});
  // Either branch that adds a loop puts its counter load at E + 13 and its pulse at E + 14, hence
  // the same target in both.
  if (s.triggered) {
    if (s.triggerWidth) {
      l.CNT1(s.rows5 - 4);
      l.PULSE();
      l.LOOP(1, E + 14);
    }
    const uint32_t G = l.Here();
    // Four line lengths, passed as clocks directly and not scaled by k as the microsecond waits
    // are.
    l.WAIT(4 * static_cast<uint64_t>(s.lineLength));
    l.Jc(0x2000, G + 3);
    l.J(G + 1);
    l.Add({0x60000401});
    l.Jc(0x8000, G + 6);
    l.J(G + 4);
    l.Jc(0x808000, G + 8);
    l.J(G + 6);
    l.Add({0x60008401, 0x60000401, 0x00020028, 0x60000C01});
    l.PULSE();
    l.PULSE();
    l.WAIT(7);
    l.Add({0x0002002A, 0x60000C00});
    if (s.shutterMode == 4) {
      l.Add({0x34000001});
      l.PULSE();
      l.LOOP(0, G + 20);
    }
  } else {
    l.Add({0x34000001});
    l.PULSE();
    l.LOOP(0, E + 14);
  }
  // The exposure itself: a minimum wait and a poll for the trigger's end, or a counted pulse loop.
  // Both start at M + 1 and return to M + 2.
  const uint32_t M = l.Here();
  l.Add({0x0002C02A});
  if (s.triggerWidth) {
    l.WAIT(s.k * s.exposureMin);
    l.Jc(0x8000, M + 4);
    l.J(M + 2);
  } else {
    l.Add({0x34000000, 0x50010000, 0x51010000});
    l.LOOP(0, M + 2);
  }
  l.PULSE();
  l.WAIT(7);
  l.Add({0x0002C028, h, h + 0x9000, h, h + 0x4000, h});
  l.J(D);
  return l.w;
}

// Two flag pulses: 0x9000 is set and cleared, then 0x4000. c holds the bits that stay on; with c =
// 0x400 the words are 0x60009400, 0x60000400, 0x60004400 and 0x60000400.
void GlobalResetEnd(Listing& l, uint32_t c) {
  l.Add({c | 0x9000 | 0x60000000, (c & 0x6FFF) | 0x60000000, (c & 0x6FFF) | 0x60004000, (c & 0x2FFF) | 0x60000000});
}

// Global reset of the IMX178.
std::vector<uint32_t> R2(const Setting& s) {
  Listing l;
  const uint32_t c = s.triggered ? 0x400 : 0;
  // The last four words are two polls written out, at words 5 and 7. The program's final J(7)
  // returns to the second, so the output setup and the first poll run once.
  l.Add({0x00010028, 0x60009000, 0x60000000, 0x60004000, 0x60000000, 0x24040007, 0x20000005, 0x20004009, 0x20000007});
  // The trigger block with absolute targets: polls at words 10 and 12, valid only because exactly
  // nine words precede it. A is 15 with it and 9 without.
  if (s.triggered) l.Add({0x60000401, 0x2000800C, 0x2000000A, 0x2080800E, 0x2000000C, 0x60000400});
  const uint32_t A = l.Here();
  l.PULSE();
  l.PULSE();
  l.WAIT(7);
  l.Add({0x0004C020, 0x0002C028});
  if (s.triggerWidth) {
    l.WAIT(s.k * s.exposureMin);
    l.Jc(0x8000, A + 10);
    l.J(A + 8);
  } else {
    l.Add({0x34000000, 0x50010000, 0x51010000});
    l.LOOP(0, A + 8);
  }
  const uint32_t B = l.Here();
  l.Add({0x00020028});
  l.Jc(0x202000, B + 3);
  l.J(B + 1);
  GlobalResetEnd(l, c);
  if (!s.triggered) {
    l.Add({0x34000001});
    l.PULSE();
    l.LOOP(0, B + 8);
  }
  const uint32_t N = l.Here();
  l.Jc(0x2000, N + 2);
  l.J(N);
  l.J(7);
  return l.w;
}

// Global reset of the IMX183.
std::vector<uint32_t> R3(const Setting& s) {
  Listing l;
  const uint32_t c = s.triggered ? 0x400 : 0;
  // Seven words and the counter load put the first poll at word 8, and word 10 is where every
  // round restarts. The literal targets from 8 to 17 depend on this layout.
  l.Add({0x00020002, 0x60009000, 0x60000000, 0x60004000, 0x60000000, 0x00030000, 0x00030002});
  l.CNT1(s.resetRows - 1);
  l.Jc(0x4000, 10);
  l.J(8);
  if (s.triggered) {
    l.Jc(0x2000, 12);
    l.J(10);
    l.Add({0x60000401});
    l.Jc(0x8000, 15);
    l.J(13);
    l.Jc(0x808000, 17);
    l.J(15);
    l.Add({0x60000400});
  }
  const uint32_t A = l.Here();
  l.PULSE();
  l.WAIT(7);
  l.Add({0x00030000, 0x00030002});
  // Six transfer rows load 5. The same number is loaded again after the exposure with trigger
  // width, while the timed form loads rows5 - 2 there, 33 for 35 rows.
  l.CNT1(s.transferRows - 1);
  l.PULSE();
  l.LOOP(1, A + 6);
  l.Add({0x0003C002});
  if (s.triggerWidth) {
    l.WAIT(s.k * s.exposureMin);
    l.Jc(0x8000, A + 13);
    l.J(A + 11);
  } else {
    l.Add({0x34000000, 0x50010000, 0x51010000});
    l.LOOP(0, A + 11);
  }
  const uint32_t B = l.Here();
  l.PULSE();
  l.WAIT(7);
  l.Add({0x0003C000, 0x0003C002});
  l.CNT1(s.triggerWidth ? s.transferRows - 1 : s.rows5 - 2);
  l.PULSE();
  l.LOOP(1, B + 6);
  l.Add({0x00028002});
  l.PULSE();
  l.Add({0x00020002});
  // A timed exposure with a trigger adds nothing here: the remaining rows are waited for only with
  // trigger width, by count, or in free run, by the pulse loop.
  if (s.triggerWidth) {
    l.CNT1(s.rows5 - 2);
    l.PULSE();
    l.LOOP(1, B + 14);
  } else if (!s.triggered) {
    l.Add({0x34000001});
    const uint32_t pulse = l.Here();
    l.PULSE();
    l.LOOP(0, pulse);
  }
  const uint32_t N = l.Here();
  l.Jc(0x2000, N + 2);
  l.J(N);
  l.PULSE();
  GlobalResetEnd(l, c);
  l.J(10);
  return l.w;
}

// Selects the family of listings. The two rolling-shutter kinds share R1 and differ only in their
// global-reset program, R2 or R3.
enum class Kind { Global, Imx178, Imx183 };

struct SensorCase {
  const char* model;
  uint8_t type;
  CameraVariant variant;
  Kind kind;
  // Rows from frame start to the data output (the shutter delay); -1: the GTWAIT the sensor was
  // given (0x02E2) plus 16.
  int outputDelayRows;
  bool multiExposure, piv;
  int rows5Rolling, rows5GlobalReset;  // the driver's rows before image data in modes 0 and 1
  int resetRows, transferRows;
  uint8_t revisionMajor = 1;
};

// One change of the camera's setting and the listing it should leave in the control RAM.
struct Step {
  // writes go out in order through the core and stay in force for later steps. expect gets a fresh
  // Setting each time, so it must state everything that earlier writes still cause, and applies
  // skips sensors without the feature.
  const char* name;
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  std::function<void(const SensorCase&, Setting&)> expect;
  std::function<bool(const SensorCase&)> applies;
};

std::string Hex(const std::vector<uint32_t>& words) {
  std::ostringstream out;
  for (size_t i = 0; i < words.size(); ++i) out << (i % 8 ? " " : "\n  ") << std::hex << words[i];
  return out.str();
}

// The fixture serves TEST_P and TEST_F alike. GetParam works only in the parameterized test, so
// the others build their own SensorCase and hand it to Start.
class ShutterLive : public testing::TestWithParam<SensorCase> {
 protected:
  void TearDown() override {
    // The tests that loop over cameras call this themselves before each Start. On the first pass
    // there is no camera yet and nothing to undo; later it unloads the driver before its device is
    // unregistered.
    if (!camera) return;
    k::UnloadDriver("pcikmd");
    k::UnregisterPciDevice("pcikmd", camera.get());
  }
  // Flash, sensor and EEPROM are all in place before the driver loads. Of the SensorCase only
  // model, type, variant and revisionMajor are read. The ASSERT returns from this function only,
  // so the caller goes on after a failure.
  void Start(const SensorCase& c) {
    sim::pcie::CameraSettings settings;
    settings.variant = c.variant;
    camera = std::make_shared<sim::pcie::Camera>(settings);
    flash = std::make_shared<sim::pcie::SpiFlash>();
    sim::pcie::FlashAtFactory(*camera, flash.get());
    camera->Spi().Attach(flash);
    sensor = camera->AttachImxSensor(c.model);
    camera->Lvds().SetGoodWindow(300, 90);
    // Byte 0 is the sensor type and byte 4 the major revision.
    camera->SensorEeprom().Load(0, {c.type, 0, 0, 0, c.revisionMajor, 0, 0, 0, 0, 0});
    k::RegisterPciDevice("pcikmd", camera);
    ASSERT_EQ(k::LoadDriver("pcikmd"), k::STATUS_SUCCESS);
  }
  // The program in the control RAM: up to the last word the listing has, or up to the end.
  std::vector<uint32_t> Live(size_t words) const {
    std::vector<uint32_t> out;
    // The second bound stops at the end of the 240-word program area. A listing longer than that
    // gives a shorter result here and so a mismatch.
    for (uint32_t i = 0; i < words && kProgramIndex + i < kProgramEnd; ++i)
      out.push_back(camera->SensorCtrl().Word(kProgramIndex + i));
    return out;
  }
  // The listing's inputs the hardware holds.
  Setting Base(const Core& core, const SensorCase& c) const {
    Setting s;
    const uint32_t clock = core.Word(kClockKHz);
    // Whole clocks per microsecond, the fraction dropped: 74250 kHz would give 74.
    s.k = clock / 1000;
    s.exposureMin = core.Word(kExposureTimeMin);
    // The register's upper half holds the line length less 26.
    s.lineLength = static_cast<int>((camera->SensorCtrl().Word(kLineTimingIndex) >> 16) + 26);
    int rows = c.outputDelayRows;
    // A negative table value means the delay is read from the sensor model: the low ten bits of
    // the register plus 16 rows.
    if (rows < 0) rows = static_cast<int>(sensor.lock()->Value(0x02E2, 2) & 0x3FF) + 16;
    // The sensor's clock: the PLL setter of these boards programs nothing and reports 75 MHz.
    const float rowTimeNs = static_cast<float>(static_cast<uint32_t>(s.lineLength) * 1000000u) / kSensorClockKHz;
    // Cut down to whole microseconds before it is multiplied by k. With 25 rows of 10000 ns that
    // is 250 us. The WAIT word is compared exactly, so a different rounding or precision here can
    // show up as a mismatch.
    s.delayUs = static_cast<uint64_t>(static_cast<float>(rows) * rowTimeNs / 1000);
    s.resetRows = c.resetRows, s.transferRows = c.transferRows;
    return s;
  }
  std::shared_ptr<sim::pcie::Camera> camera;
  std::shared_ptr<sim::pcie::SpiFlash> flash;
  // Not an owning reference, so it has to be locked before each use.
  std::weak_ptr<sim::pcie::ImxSensor> sensor;
};

std::vector<uint32_t> Expected(const SensorCase& c, const Setting& s) {
  if (c.kind == Kind::Global) {
    // Mode 5 is tested first, so it wins over multi exposure.
    if (s.shutterMode == 5) return P2(s);
    return s.multi ? G2(s) : G1(s);
  }
  if (s.shutterMode == 1) return c.kind == Kind::Imx178 ? R2(s) : R3(s);
  return R1(s);
}

TEST_P(ShutterLive, TheLoadedProgramFollowsTheSetting) {
  const SensorCase& c = GetParam();
  Start(c);
  Core core(std::string(c.model) + "_" + std::to_string(c.type),
            c.variant == CameraVariant::B ? "libKTR_DQ-RL.B.so" : "libKTR_DQ-RL.T.so");
  ASSERT_TRUE(core.Loaded()) << dlerror();
  ASSERT_EQ(core.init(0, ""), 0);
  ASSERT_EQ(core.create(0, ""), 0);

  const bool global = c.kind == Kind::Global;
  const auto always = [](const SensorCase&) { return true; };
  // The order matters, as all steps run on one core and registers keep their values. TriggerWidth
  // relies on the trigger TriggerOn enabled, TimedFreeRun undoes both, and each later feature has
  // a step that turns it off before the next one; GlobalReset needs the timed, untriggered state.
  const std::vector<Step> steps = {
      {"Create", {}, [](const SensorCase& sc, Setting& s) {
         s.shutterMode = sc.kind == Kind::Global ? 2 : 0;
         s.exact = sc.kind == Kind::Global;
         s.triggered = s.exact;  // free run from the frame-rate generator where the sensor has one
       }, always},
      {"TriggerOn", {{kTriggerModeFrameStart, 1}}, [](const SensorCase& sc, Setting& s) {
         s.shutterMode = sc.kind == Kind::Global ? 2 : 0;
         s.triggered = s.frameStartTrigger = true;
       }, always},
      {"TriggerWidth", {{kExposureMode, 3}}, [](const SensorCase& sc, Setting& s) {
         s.shutterMode = sc.kind == Kind::Global ? 2 : 0;
         s.triggered = s.frameStartTrigger = s.triggerWidth = true;
       }, always},
      {"TimedFreeRun", {{kExposureMode, 1}, {kTriggerModeFrameStart, 0}}, [](const SensorCase& sc, Setting& s) {
         s.shutterMode = sc.kind == Kind::Global ? 2 : 0;
         s.exact = s.triggered = sc.kind == Kind::Global;
       }, always},
      {"ExactFrameRate", {{kFrameRate, 2000}, {kFrameRateEnable, 1}}, [](const SensorCase& sc, Setting& s) {
         s.shutterMode = sc.kind == Kind::Global ? 2 : 0;
         s.exact = s.triggered = sc.kind == Kind::Global;
       }, always},
      // The frame-burst-active trigger: two frames a trigger, repeated while it is active.
      {"BurstWhileTriggerActive", {{kTriggerModeFrameBurstActive, 1}}, [](const SensorCase&, Setting& s) {
         s.triggered = s.burst = true;
         s.frames = 2;
       }, [](const SensorCase& sc) { return sc.kind == Kind::Global; }},
      {"BurstOff", {{kTriggerModeFrameBurstActive, 0}}, [](const SensorCase&, Setting& s) {
         s.exact = s.triggered = true;
       }, [](const SensorCase& sc) { return sc.kind == Kind::Global; }},
      // A shift far past the exposure's end: the shift covers the whole shutter delay.
      {"ExposureActiveShift", {{kExposureTime, 1000}, {kShift, 20000}, {kShiftEnable, 1}},
       [](const SensorCase&, Setting& s) {
         s.exact = s.triggered = s.shiftBeyondEnd = true;
         s.delayUs = 0;
       }, [](const SensorCase& sc) { return sc.kind == Kind::Global; }},
      {"ExposureActiveShiftOff", {{kShiftEnable, 0}, {kShift, 0}}, [](const SensorCase&, Setting& s) {
         s.exact = s.triggered = true;
       }, [](const SensorCase& sc) { return sc.kind == Kind::Global; }},
      {"MultiExposure", {{kMultiExposureCount, 2}}, [](const SensorCase&, Setting& s) {
         s.exact = s.triggered = s.multi = true;
       }, [](const SensorCase& sc) { return sc.multiExposure; }},
      {"MultiExposureOff", {{kMultiExposureCount, 1}}, [](const SensorCase&, Setting& s) {
         s.exact = s.triggered = true;
       }, [](const SensorCase& sc) { return sc.multiExposure; }},
      {"Piv", {{kShutterMode, 5}}, [](const SensorCase&, Setting& s) {
         s.shutterMode = 5;
         s.exact = s.triggered = true;
       }, [](const SensorCase& sc) { return sc.piv; }},
      {"GlobalReset", {{kShutterMode, 1}}, [](const SensorCase&, Setting& s) { s.shutterMode = 1; },
       [](const SensorCase& sc) { return sc.kind != Kind::Global; }},
      {"GlobalResetTriggerWidth", {{kTriggerModeFrameStart, 1}, {kExposureMode, 3}},
       [](const SensorCase&, Setting& s) {
         s.shutterMode = 1;
         s.triggered = s.frameStartTrigger = s.triggerWidth = true;
       }, [](const SensorCase& sc) { return sc.kind != Kind::Global; }},
  };
  (void)global;
  for (const Step& step : steps) {
    if (!step.applies(c)) continue;
    SCOPED_TRACE(step.name);
    for (const auto& [address, value] : step.writes) ASSERT_EQ(core.Put(address, value), 0) << std::hex << address;
    // Read after the writes, so the clock, the minimum exposure and the line length belong to the
    // new setting.
    Setting s = Base(core, c);
    step.expect(c, s);
    // Has to follow expect, which is what sets shutterMode.
    s.rows5 = s.shutterMode == 1 ? c.rows5GlobalReset : c.rows5Rolling;
    const std::vector<uint32_t> expected = Expected(c, s);
    std::vector<uint32_t> live;
    // The core applies a write on its dispatcher; give it a moment.
    for (int i = 0; i < 200; ++i) {
      live = Live(expected.size());
      if (live == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(live, expected) << "live:" << Hex(live) << "\nlisting:" << Hex(expected);
  }
  // Checked once at the end, so a fault from any step is reported here without the step's name.
  for (const std::string& fault : camera->SensorCtrl().Faults()) ADD_FAILURE() << "sensor controller: " << fault;
  EXPECT_EQ(core.destroy(), 0);
}

// The simulated controller runs the loaded program: the exposure it makes is the camera's
// ExposureTime, a multi exposure makes that many exposures a frame, and the frame lasts at least
// what the sensor needs to read its window.
TEST_F(ShutterLive, TheLoadedProgramMakesTheExposureAndFrameTime) {
  struct Case {
    const char* model;
    uint8_t type;
    CameraVariant variant;
    bool multiExposure;
  };
  for (const Case& c : {Case{"IMX174", 39, CameraVariant::T, false}, Case{"IMX530", 74, CameraVariant::T, true}}) {
    SCOPED_TRACE(c.model);
    TearDown();
    // The row counts are zero because this test compares no listing.
    Start(SensorCase{c.model, c.type, c.variant, Kind::Global, 0, c.multiExposure, false, 0, 0, 0, 0});
    Core core(std::string("timing_") + c.model, c.variant == CameraVariant::B ? "libKTR_DQ-RL.B.so" : "libKTR_DQ-RL.T.so");
    ASSERT_TRUE(core.Loaded()) << dlerror();
    ASSERT_EQ(core.init(0, ""), 0);
    ASSERT_EQ(core.create(0, ""), 0);
    // Repeats the simulated run until done accepts it, for about two seconds at most, and returns
    // the last timing either way. The checks after each call are what report a timeout.
    const auto run = [&](auto&& done) {
      sim::pcie::SensorController::ProgramTiming t;
      for (int i = 0; i < 200 && !done(t = camera->SensorCtrl().RunProgram()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return t;
    };
    for (uint32_t exposureUs : {100u, 5000u, 30000u}) {
      ASSERT_EQ(core.Put(kExposureTime, exposureUs), 0);
      const auto t = run([&](const auto& r) {
        return r.valid && r.exposureNs / 1000 >= exposureUs - 1 && r.exposureNs / 1000 <= exposureUs + 1;
      });
      ASSERT_TRUE(t.valid) << exposureUs;
      EXPECT_NEAR(static_cast<double>(t.exposureNs) / 1000, exposureUs, 1.0);
      EXPECT_EQ(t.exposures, 1);
      EXPECT_GE(t.frameNs, t.exposureNs);
    }
    if (auto attached = sensor.lock(); attached && attached->FramePeriodNs() > 0) {
      // A short exposure, so that the readout of the window and not the exposure decides the frame
      // time.
      ASSERT_EQ(core.Put(kExposureTime, 100), 0);
      for (uint32_t height : {256u, 1216u}) {
        SCOPED_TRACE(height);
        ASSERT_EQ(core.Put(kIfc + 0x24, height), 0);
        // The sensor, the controller and the core's timing all count the boards' 75 MHz.
        const uint64_t readoutNs = attached->FramePeriodNs();
        const auto t = run([&](const auto& r) { return r.valid && r.frameNs >= readoutNs; });
        // The readout of the window the sensor was given, and no more than a few rows beyond it.
        EXPECT_GE(t.frameNs, readoutNs);
        EXPECT_LE(t.frameNs, readoutNs + 100000) << readoutNs;
      }
    }
    if (c.multiExposure) {
      ASSERT_EQ(core.Put(kExposureTime, 1000), 0);
      ASSERT_EQ(core.Put(kMultiExposureCount, 3), 0);
      const auto t = run([](const auto& r) { return r.valid && r.exposures == 3; });
      EXPECT_EQ(t.exposures, 3);
      // The reported exposure is the sum over the frame: 3 * 1000 us, with 1 us of tolerance for
      // each.
      EXPECT_NEAR(static_cast<double>(t.exposureNs) / 1000, 3000, 3.0);
    }
    EXPECT_EQ(core.destroy(), 0);
  }
}

// The frame the simulated hardware makes (the longer of the loaded program's frame and the
// sensor's readout) is the period of the maximum frame rate the driver computes, over the full
// window and a 256-row one. The camera reports 97 % of that maximum as its resulting rate, which
// the frame-rate generator of a global-shutter sensor then makes; a rolling-shutter sensor has no
// generator, and its program's waits make the resulting rate.
TEST_F(ShutterLive, TheHardwareFrameIsThePeriodOfTheMaximumFrameRate) {
  struct Case {
    const char* model;
    uint8_t type;
    CameraVariant variant;
    bool rolling;
    uint8_t revisionMajor = 1;
  };
  for (const Case& c : {Case{"IMX174", 39, CameraVariant::T, false}, Case{"IMX174", 39, CameraVariant::B, false},
                        Case{"IMX250", 46, CameraVariant::T, false}, Case{"IMX253", 56, CameraVariant::T, false},
                        Case{"IMX420", 63, CameraVariant::T, false}, Case{"IMX530", 74, CameraVariant::T, false},
                        Case{"IMX540", 77, CameraVariant::B, false}, Case{"IMX178", 65, CameraVariant::T, true, 2},
                        Case{"IMX183", 71, CameraVariant::T, true}}) {
    const bool b = c.variant == CameraVariant::B;
    SCOPED_TRACE(std::string(c.model) + (b ? " B" : " T"));
    TearDown();
    // Imx178 stands for both rolling sensors here; Start does not look at the kind.
    Start(SensorCase{c.model, c.type, c.variant, c.rolling ? Kind::Imx178 : Kind::Global, 0, false, false, 0, 0, 0,
                     0, c.revisionMajor});
    Core core(std::string("rate_") + c.model + (b ? "_B" : "_T"), b ? "libKTR_DQ-RL.B.so" : "libKTR_DQ-RL.T.so");
    ASSERT_TRUE(core.Loaded()) << dlerror();
    ASSERT_EQ(core.init(0, ""), 0);
    ASSERT_EQ(core.create(0, ""), 0);
    // With the shortest exposure the readout limits the frame rate.
    ASSERT_EQ(core.Put(kExposureTime, core.Word(kExposureTimeMin)), 0);
    // The current height is read once, before the loop writes anything, so the first pass covers
    // the full window.
    for (uint32_t height : {core.Word(kIfc + 0x24), 256u}) {
      SCOPED_TRACE(height);
      ASSERT_EQ(core.Put(kIfc + 0x24, height), 0);
      // Within a few rows, and the step of one unit of the reported rate (frames per 100 s).
      double expectedNs = 0, hardwareNs = 0, rowNs = 0, toleranceNs = 0;
      sim::pcie::Camera::FrameTiming t;
      for (int i = 0; i < 200; ++i) {
        const uint32_t resulting = core.Word(kRo + 0x478);
        t = camera->Timing();
        rowNs = ((camera->SensorCtrl().Word(kLineTimingIndex) >> 16) + 26) * 1e6 / kSensorClockKHz;
        // The rate is in frames per 100 s, so 1e11 / rate is the period in ns. A reading of 10000
        // means 10 ms, and for a global shutter the hardware frame is 97 % of that, 9.7 ms. A rate
        // of 0 yields 0 instead of a division by zero.
        expectedNs = resulting ? (c.rolling ? 1e11 : 1e11 * 97 / 100) / resulting : 0;
        // Three rows plus the change in period that one unit of the rate makes, expectedNs /
        // resulting: 9.7 ms / 10000 is 970 ns.
        toleranceNs = 3 * rowNs + (resulting ? expectedNs / resulting : 0);
        hardwareNs = static_cast<double>(std::max(t.programNs, t.sensorNs));
        if (t.programNs && std::abs(hardwareNs - expectedNs) <= toleranceNs) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_NE(t.programNs, 0u);
      if (!c.rolling) {
        EXPECT_NE(t.sensorNs, 0u);
      }
      EXPECT_NEAR(hardwareNs, expectedNs, toleranceNs)
          << "program " << t.programNs << " sensor " << t.sensorNs << " row " << rowNs;
      if (c.rolling) {
        EXPECT_EQ(t.generatorNs, 0u);
        EXPECT_EQ(t.PeriodNs(), t.programNs);
      } else {
        // The generator runs at the resulting rate, slower than the hardware could; it paces the frames.
        EXPECT_NEAR(static_cast<double>(t.generatorNs), expectedNs * 100 / 97, 1000);
        EXPECT_EQ(t.PeriodNs(), t.generatorNs);
      }
    }
    EXPECT_EQ(core.destroy(), 0);
  }
}

// The GMAX3265's driver loads no shutter program: the controller keeps the idle program the
// initialisation gives it (a jump to itself), whatever the setting.
TEST_F(ShutterLive, TheGpixelSensorLoadsNoShutterProgram) {
  // Set up by hand because Start attaches an IMX sensor; the order is the same, with the driver
  // loaded last.
  sim::pcie::CameraSettings settings;
  settings.variant = CameraVariant::T;
  camera = std::make_shared<sim::pcie::Camera>(settings);
  flash = std::make_shared<sim::pcie::SpiFlash>();
  sim::pcie::FlashAtFactory(*camera, flash.get());
  camera->Spi().Attach(flash);
  camera->AttachGpixelSensor("GMAX3265");
  camera->Lvds().SetGoodWindow(300, 90);
  camera->SensorEeprom().Load(0, {100, 0, 0, 0, 1, 0, 0, 0, 0, 0});
  k::RegisterPciDevice("pcikmd", camera);
  ASSERT_EQ(k::LoadDriver("pcikmd"), k::STATUS_SUCCESS);
  Core core("GMAX3265", "libKTR_DQ-RL.T.so");
  ASSERT_TRUE(core.Loaded()) << dlerror();
  ASSERT_EQ(core.init(0, ""), 0);
  ASSERT_EQ(core.create(0, ""), 0);
  std::vector<uint32_t> idle(kProgramEnd - kProgramIndex, 0);
  // J(0) in the listings' encoding. The other 239 words must read back as zero, so the comparison
  // covers the whole program area.
  idle[0] = 0x20000000;
  EXPECT_EQ(Live(idle.size()), idle);
  for (const auto& [address, value] : std::vector<std::pair<uint32_t, uint32_t>>{
           {kTriggerModeFrameStart, 1}, {kExposureMode, 3}, {kFrameRateEnable, 1}, {kMultiExposureCount, 2}}) {
    ASSERT_EQ(core.Put(address, value), 0) << std::hex << address;
    EXPECT_EQ(Live(idle.size()), idle) << std::hex << address;
  }
  EXPECT_EQ(core.destroy(), 0);
}

// Rows with outputDelayRows of 0 are the rolling sensors, whose listings do not use delayUs. The
// revision defaults to 1 and is given only for the IMX178.
const SensorCase kSensors[] = {
    {"IMX174", 39, CameraVariant::T, Kind::Global, 25, false, false, 0, 0, 0, 0},
    {"IMX250", 46, CameraVariant::T, Kind::Global, 25, false, false, 0, 0, 0, 0},
    {"IMX253", 56, CameraVariant::T, Kind::Global, 41, false, false, 0, 0, 0, 0},
    {"IMX420", 63, CameraVariant::T, Kind::Global, -1, true, false, 0, 0, 0, 0},
    {"IMX530", 74, CameraVariant::T, Kind::Global, 46, true, true, 0, 0, 0, 0},
    {"IMX540", 77, CameraVariant::B, Kind::Global, 46, true, true, 0, 0, 0, 0},
    // Rolling shutter: blank rows 30 (IMX178); 34 + 1 and black rows 18 + 17 (IMX183).
    {"IMX178", 65, CameraVariant::T, Kind::Imx178, 0, false, false, 30, 30, 8, 6, 2},
    {"IMX183", 71, CameraVariant::T, Kind::Imx183, 0, false, false, 35, 35, 18, 6},
};

INSTANTIATE_TEST_SUITE_P(Sensors, ShutterLive, testing::ValuesIn(kSensors),
                         [](const testing::TestParamInfo<SensorCase>& p) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, so a second entry with the same variant and model would need
                           // its type in the name as well.
                           return std::string(p.param.variant == CameraVariant::B ? "B_" : "T_") +
                                  p.param.model;
                         });

}  // namespace
