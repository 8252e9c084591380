// The IMX shutter programs of the sensor controller's second state machine.
#include "camcore/imx_shutter_programs.h"

#include <algorithm>
#include <initializer_list>

#include "camcore/imx_common.h"
#include "camcore/imx_common.h"
#include "camcore/sensor_framework.h"
#include "sensor_access.h"

// IMXBuildGlobalShutterProgram sets this for shutter modes 2 and 5; the rolling builder leaves it
// as it is.
int32_t g_imxShutterProgramKind = 0;

namespace {

using namespace sensorslot;

// Appends words and knows the index of the next one (labels).
class Program {
 public:
  // The buffer belongs to the caller and must hold kImxShutterProgramMaxWords words.
  explicit Program(uint32_t* buffer) : words_(buffer) {}
  uint32_t Here() const { return n_; }
  int Count() const { return static_cast<int>(n_); }
  void Word(uint32_t w) {
    // Words past the limit are counted but not stored, so the buffer is not overrun and Checked
    // can still tell that the program was too long.
    if (n_ < kImxShutterProgramMaxWords) words_[n_] = w;
    ++n_;
  }
  void Wait(uint64_t clocks) { Word(0x10000000u | static_cast<uint32_t>(clocks)); }
  void DynWait(uint32_t reg) { Word(0x14000000u | reg); }
  void Jump(uint32_t label) { Word(0x20000000u | label); }
  void JumpIf(uint32_t condition, uint32_t label) { Word(0x20000000u | condition | label); }
  // The counter number goes into the opcode byte: counter 1 with label 18 gives 0x41000012.
  void Loop(uint32_t counter, uint32_t label) { Word((0x40000000u + counter * 0x01000000u) | label); }
  // Keeps the low 16 bits, so the value must lie between 0 and 65535; a value of -1 would load
  // 0xFFFF.
  void Counter1(int64_t value) { Word(0x31000000u | (static_cast<uint32_t>(value) & 0xFFFF)); }
  // Takes two words, which matters for every label counted across it.
  void Pulse() {
    Word(0x50010000);
    Word(0x51010000);
  }
  void Output(uint32_t f) { Word(0x60000000u | f); }

 private:
  uint32_t* words_;
  uint32_t n_ = 0;
};

// A clock in kHz divided by 1000 is clocks per microsecond: at 100000 kHz, 10 us become 1000
// clocks.
uint32_t MicrosToClocks(const ImxShutterSettings& s, uint64_t us) { return static_cast<uint32_t>((s.clockKHz / 1000) * us); }

// Five starts, the output reset and 10 us; with extraWord the word before the wait.
void Head(Program& p, const ImxShutterSettings& s, bool extraWord) {
  // The head takes 10 words, or 11 with the extra one. MultiExposure and PivInitialisation jump to
  // fixed word numbers that rest on this length.
  for (int i = 0; i < 5; ++i) p.Word(0x0001002A);
  p.Word(0x60008000);
  p.Word(0x60000000);
  p.Word(0x60005000);
  p.Word(0x60000000);
  if (extraWord) p.Word(0x0002002A);
  p.Wait(MicrosToClocks(s, 10));
}

void SequencerWait(Program& p, const ImxShutterSettings& s) {
  // The usual wait in these programs: the conditional jump leaves past the next word, and that
  // next word jumps back to test again.
  const uint32_t q = p.Here();
  p.JumpIf(0x4000, q + 2);
  p.Jump(q);
  p.Wait(MicrosToClocks(s, 100));
}

bool Triggered(const ImxShutterSettings& s) { return s.triggered == 1; }
bool TriggerWidth(const ImxShutterSettings& s) { return Triggered(s) && s.exposureMode == kImxExposureTriggerWidth; }
bool SeveralFrames(const ImxShutterSettings& s) {
  // Multiplied in 64 bits so that large counts do not overflow; a block count of zero or less
  // counts as one.
  return static_cast<int64_t>(s.framesPerTrigger) * (s.blocksPerFrame > 0 ? s.blocksPerFrame : 1) > 1;
}

// The trigger wait at the next word; returns the frame loop's first word, F updated.
uint32_t TriggerArm(Program& p, const ImxShutterSettings& s, uint32_t& f) {
  // Waits for the trigger input, loads the frame counter and leaves f as the output level later
  // blocks build on.
  const uint32_t t = p.Here();
  p.JumpIf(0x8000, t + 2);
  p.Jump(t);
  uint32_t e = 0;
  if (s.exactFrameRate) {
    p.Word(0x60002000);
    e = 0x2000;
  }
  const uint32_t u = p.Here();
  p.Output(e | 0x401);
  p.JumpIf(0x808000, u + 3);
  p.Jump(u + 1);
  f = e | 0x400;
  p.Output(f);
  const int64_t blocks = s.blocksPerFrame > 0 ? s.blocksPerFrame : 1;
  // One less than the number of passes, since the frame runs once before Loop tests the counter: 3
  // frames of 2 blocks load 5.
  p.Counter1(static_cast<int64_t>(s.framesPerTrigger) * blocks - 1);
  p.Wait(MicrosToClocks(s, 2));
  // The loop label lies after the counter load; repeating from further up would reload the counter
  // and the burst would not end.
  const uint32_t loop = p.Here();
  if (!(s.sequencerMode && s.triggerOverlap)) {
    p.Output(f | 0x8000);
    p.Output(e | 0x400);
    f = (e & 0x7BFE) | 0x400;
  }
  return loop;
}

// Goes back for the next frame of a burst, either while the trigger condition holds or until
// counter 1 has run out. A single frame adds no word, so callers must not count labels across this
// call.
void Repeat(Program& p, const ImxShutterSettings& s, uint32_t loop) {
  if (!SeveralFrames(s)) return;
  if (s.burstWhileTriggerActive)
    p.JumpIf(0x808000, loop);
  else
    p.Loop(1, loop);
}

// Four exposure zones: literal words, and jumps whose target is relative to the first word.
void MultiZoneExposure(Program& p) {
  constexpr int32_t kLiteral = -1;
  static const struct {
    uint32_t word;
    int32_t target;
  } kZones[] = {{0x37000006, kLiteral}, {0x43000000, 17},       {0x0002C060, kLiteral}, {0x34000000, kLiteral},
                {0x40000000, 6},        {0x20000000, 8},        {0xFFFFFFFF, kLiteral}, {0x20000000, 4},
                {0x14000001, kLiteral}, {0x0002C000, kLiteral}, {0x34000004, kLiteral}, {0x40000000, 13},
                {0x20000000, 15},       {0xFFFFFFFF, kLiteral}, {0x20000000, 11},       {0x14000005, kLiteral},
                {0x20000000, 31},       {0x0002C048, kLiteral}, {0x34000004, kLiteral}, {0x40000000, 21},
                {0x20000000, 23},       {0xFFFFFFFF, kLiteral}, {0x20000000, 19},       {0x14000005, kLiteral},
                {0x0002C000, kLiteral}, {0x34000000, kLiteral}, {0x40000000, 28},       {0x20000000, 30},
                {0xFFFFFFFF, kLiteral}, {0x20000000, 26}};
  const uint32_t z = p.Here();
  // Targets are table positions, so the block can start at any word. The jump on counter 3 picks
  // the order: the first path waits on register 1 and then 5, the second on register 5 and then 1.
  // The second path ends in the DynWait below, position 30, while the first jumps past it to 31.
  // Adding or removing an entry means renumbering the targets.
  for (const auto& w : kZones) p.Word(w.target == kLiteral ? w.word : w.word | (z + static_cast<uint32_t>(w.target)));
  p.DynWait(1);
}

void StartOfExposure(Program& p, const ImxShutterSettings& s) {
  // Emits the words up to the exposure wait. The register numbers match what ShiftSplit stored for
  // the same case, so a change to the cases here needs the same change there and in ExposureBlock.
  if (!s.exposureActiveShift) {
    p.Word(0x0002C020);
    return;
  }
  if (s.shiftAfterStart) {
    p.Word(0x00024020);
    // A shift within the exposure is waited out here through register 4. For a later one
    // ExposureBlock emits the signal words after the exposure.
    if (!s.shiftBeyondEnd && !s.shiftBeyondExposure) {
      p.DynWait(4);
      p.Word(0x0002C020);
    }
    return;
  }
  if (!s.lowLatency) p.DynWait(4);
  p.Word(0x00028028);
  if (s.leadBeyondEnd) {
    p.DynWait(7);
    p.Word(0x00020028);
    // In low latency ShiftSplit puts the complete lead into register 4 and leaves register 5 zero.
    // Otherwise register 5 waits the whole rows, and the pulse after it brings the start back onto
    // a row.
    if (s.lowLatency) {
      p.DynWait(4);
    } else {
      p.DynWait(5);
      p.Pulse();
      p.Wait(7);
    }
    p.Word(0x00024020);
  } else if (s.lowLatency) {
    p.DynWait(4);
  } else {
    p.DynWait(5);
    p.Pulse();
    p.Wait(7);
  }
  p.Word(0x0002C020);
  // The signal ends while the exposure still runs: register 7 holds the part before that edge and
  // register 1 the remaining part.
  if (s.leadBeyondRest) {
    p.DynWait(7);
    p.Word(0x00024020);
  }
}

// Emits the words that end the exposure and then the overhead waits. The flags are tested in the
// order ShiftSplit uses, furthest shift first, as a shift beyond the end usually meets the weaker
// condition too.
void ExposureBlock(Program& p, const ImxShutterSettings& s, uint32_t& f) {
  const uint32_t f2 = f & 0x6FFF;
  auto core = [&](uint32_t first) {
    p.Word(first);
    p.Output(f | 0x9000);
    p.Output(f2);
    // A wait of 20 clocks in the encoding of Wait.
    p.Word(0x10000014);
  };
  if (!s.exposureActiveShift) {
    core(0x00020028);
  } else if (s.shiftAfterStart && s.shiftBeyondEnd) {
    core(0x00024028);
    for (uint32_t w : {0x14000006u, 0x00020028u, 0x14000004u, 0x00028028u, 0x14000007u, 0x00020028u}) p.Word(w);
  } else if (s.shiftAfterStart && s.shiftBeyondExposure) {
    core(0x00024028);
    // Registers 4 and 6 together last as long as the overhead, with the signal starting between
    // them; register 7 then waits the full shift.
    for (uint32_t w : {0x14000004u, 0x0002C028u, 0x14000006u, 0x00028028u, 0x14000007u, 0x00020028u}) p.Word(w);
  } else if (s.shiftAfterStart) {
    core(0x0002C028);
    for (uint32_t w : {0x14000006u, 0x00028028u, 0x14000007u, 0x00020028u}) p.Word(w);
  } else if (s.leadBeyondEnd || s.leadBeyondRest) {
    core(0x00024028);
    for (uint32_t w : {0x14000006u, 0x00020028u}) p.Word(w);
  } else {
    core(0x0002C028);
    for (uint32_t w : {0x14000007u, 0x00024028u, 0x14000006u, 0x00020028u}) p.Word(w);
  }
  // Later output words are built from f, so the two bits cleared here must stay cleared for them.
  f = f2;
}

int GlobalShutter(const ImxShutterSettings& s, uint32_t* buffer) {
  Program p(buffer);
  uint32_t f = 0;
  Head(p, s, false);
  if (s.sequencerMode) SequencerWait(p, s);
  // Later frames start again here, so the head and the first sequencer wait run once.
  const uint32_t b = p.Here();
  const uint32_t loop = Triggered(s) ? TriggerArm(p, s, f) : 0;
  if (!s.lowLatency) {
    p.Pulse();
    p.Wait(7);
  }
  if (s.exposureMode == kImxExposureMultiZone) {
    MultiZoneExposure(p);
  } else {
    StartOfExposure(p, s);
    const uint32_t w = p.Here();
    if (TriggerWidth(s)) {
      // The minimum exposure passes before the trigger input is tested, so a short trigger pulse
      // cannot end the exposure too early. In low latency one microsecond is enough.
      p.Wait(s.lowLatency ? MicrosToClocks(s, 1) : MicrosToClocks(s, static_cast<uint32_t>(s.exposureTimeMinUs)));
      p.JumpIf(0x8000, w + 3);
      p.Jump(w + 1);
    } else {
      p.Word(0x34000000);
      p.Loop(0, w + 3);
      p.Jump(w + 5);
      p.Word(0xFFFFFFFF);
      p.Jump(w + 1);
      p.DynWait(1);
    }
  }
  const uint32_t x = p.Here();
  p.JumpIf(0x2000, x + 2);
  p.Jump(x);
  ExposureBlock(p, s, f);
  // The labels below are counted from this wait, so a word added after it shifts the numbers
  // behind it.
  const uint32_t y = p.Here();
  // A clamp beyond the delay leaves no wait, never a wrapped one.
  const uint64_t delay = s.shutterDelayUs > s.shiftClampUs ? s.shutterDelayUs - s.shiftClampUs : 0;
  p.Wait(MicrosToClocks(s, delay));
  p.Output(f | 0x4000);
  p.Output(f & 0xBFFF);
  if (s.sequencerMode) {
    p.Word(0x32000000);
    p.Word(0x34000002);
    p.JumpIf(0x404000, y + 7);
    p.Word(0x32000001);
    p.JumpIf(0x1010000, y + 5);
    p.JumpIf(0x404000, y + 10);
    p.Word(0x32000001);
    p.JumpIf(0x10000, y + 8);
    p.Loop(0, y + 5);
    p.Loop(2, y + 14);
    p.Word(0x50004000);
    p.DynWait(3);
    p.Wait(MicrosToClocks(s, 100));
  } else if (TriggerWidth(s)) {
    p.JumpIf(0x202000, y + 5);
    p.Jump(y + 3);
  } else {
    // Waits the rest of the frame as IMXCommonSCDMSetDynamicRegisters split it: register 2 counts
    // whole lines, one pulse each, and register 3 holds the leftover clocks.
    p.Word(0x34000002);
    p.Pulse();
    p.Loop(0, y + 4);
    p.DynWait(3);
  }
  Repeat(p, s, loop);
  p.Jump(b);
  return p.Count();
}

int MultiExposure(const ImxShutterSettings& s, uint32_t* buffer) {
  Program p(buffer);
  uint32_t f = 0;
  Head(p, s, false);
  // This has to be word 10, directly after the head, because the closing jump returns here to
  // reload the exposure counter for the next frame.
  p.Word(0x36000005);
  const uint32_t loop = Triggered(s) ? TriggerArm(p, s, f) : 0;
  const uint32_t q = p.Here();
  p.Pulse();
  p.Wait(7);
  p.Word(0x0002C022);
  p.Word(0x34000000);
  p.Loop(0, q + 7);
  p.Jump(q + 9);
  p.Word(0xFFFFFFFF);
  p.Jump(q + 5);
  p.DynWait(1);
  p.Word(0x0002402A);
  p.Output(f | 0x9000);
  p.Output(f & 0x6FFF);
  p.Word(0x10000014);
  // Register 4 is the pause between two exposures.
  p.DynWait(4);
  // Repeats for the remaining exposures. With frameStartTriggerMode 1 it goes back to word 11,
  // where the trigger wait begins, so each exposure needs its own trigger; otherwise it goes
  // straight to the next exposure.
  p.Loop(2, s.frameStartTriggerMode == 1 ? 11 : q);
  p.Word(0x0002002A);
  p.JumpIf(0x202000, q + 19);
  p.Jump(q + 17);
  p.Word(0x60000000u | (f & 0x6FFF) | 0x4000);
  p.Output(f & 0x2FFF);
  p.JumpIf(0x2000, q + 23);
  p.Jump(q + 21);
  Repeat(p, s, loop);
  p.Jump(10);
  return p.Count();
}

// Two exposures: pulse, wait, 0x00020028, pulse, wait, 0x0002002A.
void PivPair(Program& p) {
  // The pair takes eight words, and the labels in Piv and PivInitialisation are counted with that
  // length.
  p.Pulse();
  p.Wait(7);
  p.Word(0x00020028);
  p.Pulse();
  p.Wait(7);
  p.Word(0x0002002A);
}

// Runs once and does not repeat. The labels are absolute: the head fills words 0 to 10, the first
// pair 11 to 18 and the second 24 to 31. The last word, 36, jumps to itself and holds the
// controller there.
int PivInitialisation(const ImxShutterSettings& s, uint32_t* buffer) {
  Program p(buffer);
  Head(p, s, true);
  PivPair(p);
  p.JumpIf(0x202000, 21);
  p.Jump(19);
  p.JumpIf(0x40000, 33);
  p.JumpIf(0x2000, 24);
  p.Jump(22);
  PivPair(p);
  p.JumpIf(0x202000, 34);
  p.Jump(32);
  p.JumpIf(0x2000, 36);
  p.Jump(34);
  p.Jump(36);
  return p.Count();
}

int Piv(const ImxShutterSettings& s, uint32_t* buffer) {
  Program p(buffer);
  uint32_t f = 0;
  Head(p, s, true);
  if (s.sequencerMode) SequencerWait(p, s);
  const uint32_t b = p.Here();
  const uint32_t loop = Triggered(s) ? TriggerArm(p, s, f) : 0;
  // The first pair is labelled from v and the second from w, because the sequencer words between
  // them are optional.
  const uint32_t v = p.Here();
  PivPair(p);
  p.JumpIf(0x202000, v + 10);
  p.Jump(v + 8);
  if (s.sequencerMode) {
    p.Output(f | 0x4000);
    f &= 0xBFFF;
    p.Output(f);
    const uint32_t q = p.Here();
    p.JumpIf(0x4000, q + 2);
    p.Jump(q);
  }
  const uint32_t w = p.Here();
  p.JumpIf(0x2000, w + 2);
  p.Jump(w);
  PivPair(p);
  p.JumpIf(0x202000, w + 12);
  p.Jump(w + 10);
  p.Output(f | 0x4000);
  p.Output(f & 0xBFFF);
  if (s.sequencerMode) {
    p.JumpIf(0x4000, w + 16);
    p.Jump(w + 14);
  }
  const uint32_t z = p.Here();
  p.JumpIf(0x2000, z + 2);
  p.Jump(z);
  p.Output((f & 0x2FFF) | 0x9000);
  p.Output(f & 0x2FFF);
  p.Word(0x10000014);
  Repeat(p, s, loop);
  p.Jump(b);
  return p.Count();
}

// The exposure wait: counted by dynamic register 0, or the trigger's width.
void RowExposure(Program& p, const ImxShutterSettings& s, uint32_t loopTo) {
  if (TriggerWidth(s)) {
    p.Wait(MicrosToClocks(s, static_cast<uint32_t>(s.exposureTimeMinUs)));
    // Here() is read before the word is appended, so the first jump skips the next word, and the
    // second returns to the first.
    p.JumpIf(0x8000, p.Here() + 2);
    p.Jump(p.Here() - 1);
  } else {
    p.Word(0x34000000);
    p.Pulse();
    // loopTo must be the index of the pulse, two words after the caller's last word: one for the
    // counter load, then the pulse itself.
    p.Loop(0, loopTo);
  }
}

void GlobalResetEnd(Program& p, uint32_t c) {
  p.Output(c | 0x9000);
  p.Output(c & 0x6FFF);
  p.Output((c & 0x6FFF) | 0x4000);
  p.Output(c & 0x2FFF);
}

int RollingShutter(const ImxShutterSettings& s, uint32_t* buffer) {
  Program p(buffer);
  const uint32_t h = Triggered(s) ? 0x60000C00u : 0x60000800u;
  const int32_t bb = s.blackOrBlankRows;
  for (uint32_t w : {0x00010028u, 0x60009000u, 0x60000000u, 0x60004000u, 0x60000000u}) p.Word(w);
  // Free run gets a lead-in that runs once, before label d. It starts at word 5, which is what its
  // fixed labels 14, 18 and 25 are counted from.
  if (!Triggered(s)) {
    p.Word(0x00020028);
    p.Word(0x60000800);
    p.Pulse();
    p.Pulse();
    p.Wait(7);
    p.Word(0x0002002A);
    p.Word(0x34000001);
    p.Pulse();
    p.Loop(0, 14);
    p.Counter1(bb - 3);
    p.Pulse();
    p.Wait(7);
    p.Loop(1, 18);
    p.Word(0x0002C02A);
    p.Word(0x60000000);
    p.Word(0x34000000);
    p.Pulse();
    p.Loop(0, 25);
    p.Word(0x0002C028);
  }
  const uint32_t d = p.Here();
  p.JumpIf(0x4000, d + 2);
  p.Jump(d);
  p.Pulse();
  p.Pulse();
  p.Wait(7);
  if (!TriggerWidth(s)) {
    p.Word(0x0002C02A);
    // blackOrBlankRows must be at least 8 here, since 7 would load 0xFFFF into the counter. With a
    // trigger-width exposure this part is left out and the blank rows are counted further down.
    p.Counter1(bb - 8);
    p.Pulse();
    p.Loop(1, d + 9);
  }
  const uint32_t e = p.Here();
  p.Word(0x60000000);
  p.Word(0x0002802A);
  for (int i = 0; i < 5; ++i) p.Pulse();
  p.Word(0x0002002A);
  if (Triggered(s)) {
    if (TriggerWidth(s)) {
      p.Counter1(bb - 4);
      p.Pulse();
      p.Loop(1, e + 14);
    }
    const uint32_t g = p.Here();
    // Four line lengths; IMXCommonUpdateRollingShutterTimingSM2 has to fill hmax first, and zero
    // or less gives no wait.
    p.Wait(4 * static_cast<uint64_t>(s.hmax > 0 ? s.hmax : 0));
    p.JumpIf(0x2000, g + 3);
    p.Jump(g + 1);
    p.Word(0x60000401);
    p.JumpIf(0x8000, g + 6);
    p.Jump(g + 4);
    p.JumpIf(0x808000, g + 8);
    p.Jump(g + 6);
    for (uint32_t w : {0x60008401u, 0x60000401u, 0x00020028u, 0x60000C01u}) p.Word(w);
    p.Pulse();
    p.Pulse();
    p.Wait(7);
    p.Word(0x0002002A);
    p.Word(0x60000C00);
    // Register 1 holds the extra rows, to which IMXCommonSCDMSetDynamicRegisters has added the
    // sensor height in this mode.
    if (s.shutterMode == 4) {
      p.Word(0x34000001);
      p.Pulse();
      p.Loop(0, g + 20);
    }
  } else {
    p.Word(0x34000001);
    p.Pulse();
    p.Loop(0, e + 14);
  }
  const uint32_t m = p.Here();
  p.Word(0x0002C02A);
  RowExposure(p, s, m + 2);
  p.Pulse();
  p.Wait(7);
  p.Word(0x0002C028);
  // h is the resting output level, with 0x400 added when triggered; the words raise 0x9000 and
  // then 0x4000 above it and drop back each time.
  for (uint32_t w : {h, h + 0x9000, h, h + 0x4000, h}) p.Word(w);
  p.Jump(d);
  return p.Count();
}

int GlobalResetImx178(const ImxShutterSettings& s, uint32_t* buffer) {
  Program p(buffer);
  const uint32_t c = Triggered(s) ? 0x400 : 0;
  // The last four words are waits written out with fixed labels. Word 7 begins the second wait,
  // and the closing Jump(7) returns to it for each frame.
  for (uint32_t w : {0x00010028u, 0x60009000u, 0x60000000u, 0x60004000u, 0x60000000u, 0x24040007u, 0x20000005u,
                     0x20004009u, 0x20000007u})
    p.Word(w);
  if (Triggered(s))
    for (uint32_t w : {0x60000401u, 0x2000800Cu, 0x2000000Au, 0x2080800Eu, 0x2000000Cu, 0x60000400u}) p.Word(w);
  const uint32_t a = p.Here();
  p.Pulse();
  p.Pulse();
  p.Wait(7);
  p.Word(0x0004C020);
  p.Word(0x0002C028);
  RowExposure(p, s, a + 8);
  const uint32_t b = p.Here();
  p.Word(0x00020028);
  p.JumpIf(0x202000, b + 3);
  p.Jump(b + 1);
  GlobalResetEnd(p, c);
  if (!Triggered(s)) {
    p.Word(0x34000001);
    p.Pulse();
    p.Loop(0, b + 8);
  }
  const uint32_t n = p.Here();
  p.JumpIf(0x2000, n + 2);
  p.Jump(n);
  p.Jump(7);
  return p.Count();
}

int GlobalResetImx183(const ImxShutterSettings& s, uint32_t* buffer) {
  Program p(buffer);
  const uint32_t c = Triggered(s) ? 0x400 : 0;
  for (uint32_t w : {0x00020002u, 0x60009000u, 0x60000000u, 0x60004000u, 0x60000000u, 0x00030000u, 0x00030002u})
    p.Word(w);
  p.Counter1(s.resetRows - 1);
  // Passed once, since the closing jump goes to word 10. There the trigger wait begins, or in free
  // run the first pulse of the frame.
  p.JumpIf(0x4000, 10);
  p.Jump(8);
  if (Triggered(s)) {
    p.JumpIf(0x2000, 12);
    p.Jump(10);
    p.Word(0x60000401);
    p.JumpIf(0x8000, 15);
    p.Jump(13);
    p.JumpIf(0x808000, 17);
    p.Jump(15);
    p.Word(0x60000400);
  }
  const uint32_t a = p.Here();
  p.Pulse();
  p.Wait(7);
  p.Word(0x00030000);
  p.Word(0x00030002);
  p.Counter1(s.transferRows - 1);
  p.Pulse();
  p.Loop(1, a + 6);
  p.Word(0x0003C002);
  RowExposure(p, s, a + 11);
  const uint32_t b = p.Here();
  p.Pulse();
  p.Wait(7);
  p.Word(0x0003C000);
  p.Word(0x0003C002);
  // With a trigger-width exposure the blank rows are counted in a second loop after the transfer
  // rows; otherwise this one loop covers them.
  p.Counter1(TriggerWidth(s) ? s.transferRows - 1 : s.blackOrBlankRows - 2);
  p.Pulse();
  p.Loop(1, b + 6);
  p.Word(0x00028002);
  p.Pulse();
  p.Word(0x00020002);
  if (TriggerWidth(s)) {
    p.Counter1(s.blackOrBlankRows - 2);
    p.Pulse();
    p.Loop(1, b + 14);
  } else if (!Triggered(s)) {
    p.Word(0x34000001);
    const uint32_t pulse = p.Here();
    p.Pulse();
    p.Loop(0, pulse);
  }
  const uint32_t n = p.Here();
  p.JumpIf(0x2000, n + 2);
  p.Jump(n);
  p.Pulse();
  GlobalResetEnd(p, c);
  p.Jump(10);
  return p.Count();
}

// Turns a word count past the limit into -1, so a truncated program is not reported as usable.
int Checked(int words) { return words <= static_cast<int>(kImxShutterProgramMaxWords) ? words : -1; }

}  // namespace

// Returns the number of words, -1 if the program is too long, or 0 for a shutter mode this builder
// does not handle.
int IMXBuildGlobalShutterProgram(const ImxShutterSettings& s, uint32_t* buffer) {
  if (s.shutterMode == 2) {
    g_imxShutterProgramKind = 5;
    return Checked(s.multiExposure ? MultiExposure(s, buffer) : GlobalShutter(s, buffer));
  }
  if (s.shutterMode == 5) {
    g_imxShutterProgramKind = 5;
    return Checked(s.pivInitialised ? Piv(s, buffer) : PivInitialisation(s, buffer));
  }
  return 0;
}

int IMXBuildRollingShutterProgram(const ImxShutterSettings& s, uint32_t* buffer) {
  switch (s.shutterMode) {
    case 0:
    case 4:
      return Checked(RollingShutter(s, buffer));
    case 1:
      if (s.sensorType == kImxTypeImx178) return Checked(GlobalResetImx178(s, buffer));
      if (s.sensorType == kImxTypeImx183) return Checked(GlobalResetImx183(s, buffer));
      // Mode 1 has programs for two sensor types; another type gets none, which BuildProgram
      // reports as a failure.
      return 0;
    default:
      return 0;
  }
}

int IMXCommonUpdateGlobalShutterTimingSM2(uint32_t* buffer) {
  ImxShutterSettings s{};
  IMXCommonGetShutterSettings(&s);
  return IMXBuildGlobalShutterProgram(s, buffer);
}

int IMXCommonUpdateRollingShutterTimingSM2(uint32_t* buffer) {
  ImxShutterSettings s{};
  IMXCommonGetShutterSettings(&s);
  const bool globalReset = s.shutterMode == 1 && (s.sensorType == kImxTypeImx178 || s.sensorType == kImxTypeImx183);
  if (s.shutterMode == 0 || s.shutterMode == 4 || globalReset) {
    // The exposure is set before the line length and blank rows are queried, and both answers
    // replace the values in s. The builder derives its waits and row counters from them, so these
    // calls must come before it.
    CallSensorSlot(sensorSetExpose, s.exposureTimeUs);
    s.hmax = CallSensorSlot(sensorGetHMaxSetting);
    s.blackOrBlankRows = CallSensorSlot(sensorGetBlackOrBlankRows, 5);
  }
  return IMXBuildRollingShutterProgram(s, buffer);
}

namespace {

int32_t BuildProgram(intptr_t program, int (*build)(uint32_t*)) {
  static_assert(kImxShutterProgramMaxWords <= kImxProgramWords, "a program fits the common buffer");
  auto* out = reinterpret_cast<ImxProgram*>(program);
  if (out == nullptr) return -1;
  const int words = build(out->words);
  // A failed build returns -1 words; the clamp stores that as an empty program, so count stays a
  // valid length for the buffer.
  out->count = std::clamp(words, 0, kImxProgramWords);
  // An empty program is a failure as well, which covers shutter modes without a builder.
  return words > 0 ? 0 : -1;
}

}  // namespace

int32_t IMXCommonBuildGlobalShutterProgram(intptr_t program, intptr_t, intptr_t, intptr_t) {
  return BuildProgram(program, IMXCommonUpdateGlobalShutterTimingSM2);
}

int32_t IMXCommonBuildRollingShutterProgram(intptr_t program, intptr_t, intptr_t, intptr_t) {
  return BuildProgram(program, IMXCommonUpdateRollingShutterTimingSM2);
}
