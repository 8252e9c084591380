// The IO program generator driver through the host port and pcikmd on the simulated camera's
// generator: geometry and tick, source encoding and its errors, counters, gates, interrupts,
// user outputs and an input line edge counted by the fabric.
#include <gtest/gtest.h>

#include <cstring>

#include "camcore/io_prog_gen_driver.h"
#include "camcore/io_prog_gen_user.h"
#include "fpga_fixture.h"

namespace {

using sim::pcie::kIoMachineryBase;

// The last two arguments are not in the order of the struct: mode goes to activation, option to
// invert. Src(3, 0, 0, 4, 1) is input 0 with activation 4 and invert 1.
IopgSource Src(uint32_t kind, uint8_t number, uint8_t sub = 0, uint32_t mode = 0, uint8_t option = 0) {
  IopgSource s{};
  s.type = kind;
  s.number = number;
  s.subNumber = sub;
  s.invert = option;
  s.activation = mode;
  return s;
}

// Destination numbers of this build's table.
constexpr uint32_t kCounterInputs = 17, kAndInputs = 43, kOrInputs = 75, kInterrupts = 99, kHwUser = 107;

// Each test starts from a fresh Iopg_Init of the global g_ioMachinery0. gen is only a borrowed
// pointer to that global, so nothing here frees it.
class IoProgGen : public fpgatest::FpgaFixture {
 protected:
  void SetUp() override {
    FpgaFixture::SetUp();
    ASSERT_EQ(Iopg_Init(&g_ioMachinery0), 0);
    gen = Iopg_Open("/dev/io_machinery_0");
    ASSERT_EQ(gen, &g_ioMachinery0);
  }
  void TearDown() override {
    // Faults are read before the base class tears down, while the camera is still in use. The
    // message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(camera->Io().Faults().empty()) << camera->Io().Faults().front();
    FpgaFixture::TearDown();
  }
  sim::pcie::IoMachinery& Io() { return camera->Io(); }
  void* gen = nullptr;
};

TEST_F(IoProgGen, GeometryTickAndStart) {
  // The hardware user outputs are the last destinations: they start at 107 and there are four,
  // which gives 111 entries.
  EXPECT_EQ(g_ioMachinery0.tableSize, 111u);
  // The highest source index is 79, so seven bits are enough to select one.
  EXPECT_EQ(Iopg_SourceBits(&g_ioMachinery0), 7u);
  EXPECT_EQ(g_ioMachinery0.tickUs, 1);
  // The register holds the clocks per tick less one: 125 MHz times 1 us is 125 clocks, hence 124.
  EXPECT_EQ(Io().Register(0x0004), 124u) << "prescaler of a 1 us tick at 125 MHz";
  EXPECT_EQ(Io().Register(0x0000), 1u) << "running after the reset";
  // All flag bits start set. Giving a counter an event to count clears its own bit, as
  // InputEdgeReachesCounter checks.
  EXPECT_EQ(g_ioMachinery0.counterFlags, -1);
  IopgCounts c{};
  ASSERT_EQ(Iopg_GetCounts(gen, &c), 0);
  EXPECT_EQ(c.in1, 5);
  EXPECT_EQ(c.in2, 10);
  EXPECT_EQ(c.counters, 6);
  EXPECT_EQ(c.userSignals, 8);
  // Every table word and delay word was cleared.
  size_t cleared = 0;
  // The range of 0x400 bytes holds 256 words. Writes are counted, not distinct words, so the log
  // must still reach back to Iopg_Init, and a word cleared twice would push the count past 256.
  for (const auto& [offset, value] : camera->Registers().WriteLog())
    if (offset >= kIoMachineryBase + 0x2000 && offset < kIoMachineryBase + 0x2400 && value == 0) ++cleared;
  EXPECT_EQ(cleared, 256u);
}

// An encoded word holds the source index in bits 0 to 6, the edge choice in bits 7 and 8 (1
// rising, 2 falling, 3 any) and the invert option from bit 9 up. The kinds share one index range,
// each starting at its own base.
TEST_F(IoProgGen, SourceEncoding) {
  struct Case {
    IopgSource source;
    // Signed and wide, because the encoder returns either the table word or a negated error code
    // in the same value.
    int64_t word;
  } cases[] = {
      {Src(0, 0), 0},
      {Src(1, 0, 0, 1), 1 | 1 << 7},                 // rising edge
      {Src(2, 3), 5},                                // software user output 3
      {Src(2, 5), 76},                               // user signal 5: hardware user output 1
      {Src(3, 0, 0, 5), 6 | 2 << 7},                 // input 0, falling edge
      {Src(4, 9, 0, 2), 20 | 3 << 7},                // any edge
      {Src(7, 7), 28},                               // last delay
      {Src(9, 0), 29},                               // OR gates come before the AND gates
      {Src(8, 15), 56},
      {Src(10, 5, 2), 57 + 17},                      // counter 5, output 2
      {Src(12, 0), 79},
      {Src(3, 0, 0, 4), 6 | 0xFF << 9},              // level low: the option complemented
      {Src(3, 0, 0, 4, 1), 6 | 0xFE << 9},
      {Src(3, 0, 0, 3, 1), 6 | 1 << 9},              // level, inverted
      {Src(10, 0, 3), -IOPG_ERR_SRC_SUBNUMBER},
      {Src(3, 0, 1), -IOPG_ERR_SRC_SUBNUMBER},
      {Src(7, 8), -IOPG_ERR_SRC_NUMBER},
      {Src(10, 6), -IOPG_ERR_SRC_NUMBER},
      {Src(2, 8), -IOPG_ERR_SRC_NUMBER},
      {Src(5, 0), -IOPG_ERR_SRC_NUMBER},             // kind 5 has no sources here
      {Src(13, 0), -IOPG_ERR_SRC_TYPE},
  };
  // For counter 5, output 2 the index is 57 + 3 * 5 + 2 = 74, as each counter takes three indexes.
  // User signals are split: 0 to 3 start at index 2, 4 to 7 at index 75, so signal 5 gives 76.
  for (const Case& c : cases)
    EXPECT_EQ(Iopg_EncodeSource(&g_ioMachinery0, &c.source), c.word)
        << c.source.type << "/" << int{c.source.number} << "/" << int{c.source.subNumber};
}

TEST_F(IoProgGen, OutputsRefuseBadDestinations) {
  const IopgSource high = Src(1, 0);
  // Kind 3 is refused for its number and kind 5 for its type, so the two errors must stay
  // distinct.
  EXPECT_EQ(Iopg_ConfigureOutput(gen, 3, 0, &high), IOPG_ERR_DST_NUMBER);
  EXPECT_EQ(Iopg_ConfigureOutput(gen, 5, 0, &high), IOPG_ERR_DST_TYPE);
  EXPECT_EQ(Iopg_ConfigureOutput(gen, 0, 5, &high), IOPG_ERR_DST_NUMBER);
  const IopgSource bad = Src(7, 8);
  EXPECT_EQ(Iopg_ConfigureOutput(gen, 0, 1, &bad), IOPG_ERR_SRC_NUMBER);
  // The refused source must leave the output as it was, still low, before the valid call below
  // drives it high.
  EXPECT_FALSE(Io().Output(1));
  ASSERT_EQ(Iopg_ConfigureOutput(gen, 0, 1, &high), 0);
  EXPECT_EQ(Io().Selector(1), 1u);
  EXPECT_TRUE(Io().Output(1));
  uint32_t word = 0;
  ASSERT_EQ(Iopg_ReadDigitalInOuts(gen, &word), 0);
  EXPECT_EQ(word, 0x2u);
}

TEST_F(IoProgGen, CounterIndexOutOfRangeIsRefused) {
  const IopgSource high = Src(1, 0);
  uint32_t value = 0, previous = 0, status = 0;
  // SetUp has already written registers through Iopg_Init, so the log is emptied first; otherwise
  // the check for no writes could not hold.
  camera->Registers().ClearLog();
  EXPECT_EQ(Iopg_ConfigureCounter(gen, 6, 1, &high, 1), IOPG_ERR_NO_COUNTER);
  EXPECT_EQ(Iopg_ConfigureCounter_Duration(gen, 6, 10), IOPG_ERR_NO_COUNTER);
  EXPECT_EQ(Iopg_ConfigureCounter_Value(gen, 6, 0), IOPG_ERR_NO_COUNTER);
  EXPECT_EQ(Iopg_ReadCounter(gen, 6, &value, &previous, &status), IOPG_ERR_NO_COUNTER);
  EXPECT_EQ(Iopg_ResetCounter(gen, 6, 1), IOPG_ERR_NO_COUNTER);
  EXPECT_EQ(Iopg_ResetCounter(gen, 200, 0), IOPG_ERR_NO_COUNTER);
  EXPECT_TRUE(camera->Registers().WriteLog().empty()) << "nothing written for a counter that does not exist";
  // The last counter is there; a value above the duration is refused.
  EXPECT_EQ(Iopg_ConfigureCounter_Duration(gen, 5, 10), 0);
  // The limit is inclusive: with a duration of 10 the value 10 is accepted and 11 refused. The
  // refusal uses the same code as a counter that does not exist.
  EXPECT_EQ(Iopg_ConfigureCounter_Value(gen, 5, 11), IOPG_ERR_NO_COUNTER);
  EXPECT_EQ(Iopg_ConfigureCounter_Value(gen, 5, 10), 0);
}

TEST_F(IoProgGen, AndOrSourceErrorsAreReported) {
  const IopgSource high = Src(1, 0), badKind = Src(13, 0), badNumber = Src(9, 12), badSub = Src(10, 0, 3);
  struct Case {
    const IopgSource *a, *b;
    int result;
  } cases[] = {{&badKind, &high, IOPG_ERR_SRC_TYPE}, {&high, &badNumber, IOPG_ERR_SRC_NUMBER},
               {&badSub, &high, IOPG_ERR_SRC_SUBNUMBER}};
  // The bad source stands first in two cases and second in one. With a valid first source and a
  // bad second one, the first input must not be written either, so both have to be checked before
  // the table is touched.
  for (const Case& c : cases) {
    EXPECT_EQ(Iopg_ConfigureAnd(gen, 2, c.a, c.b), c.result);
    EXPECT_EQ(Iopg_ConfigureOr(gen, 2, c.a, c.b), c.result);
  }
  EXPECT_EQ(Io().Selector(kAndInputs + 4), 0u) << "a refused gate keeps both inputs";
  EXPECT_EQ(Io().Selector(kAndInputs + 5), 0u);
  EXPECT_EQ(Iopg_ConfigureAnd(gen, 16, &high, &high), IOPG_ERR_NO_ANDOR);
  EXPECT_EQ(Iopg_ConfigureOr(gen, 12, &high, &high), IOPG_ERR_NO_ANDOR);
  // This call takes a flat input number, two per gate: 4 and 5 belong to gate 2, and 32 is the
  // first one past the 16 gates.
  EXPECT_EQ(Iopg_ConfigureAndOr_SetAndSrc(gen, 0, 5, &badNumber), IOPG_ERR_SRC_NUMBER);
  EXPECT_EQ(Iopg_ConfigureAndOr_SetAndSrc(gen, 0, 32, &high), IOPG_ERR_NO_ANDOR);

  // AND gate 2 of software output 0 and input 1, on OR gate 3, on output 0.
  const IopgSource user0 = Src(2, 0), in1 = Src(3, 1), and2 = Src(8, 2), low = Src(0, 0), or3 = Src(9, 3);
  ASSERT_EQ(Iopg_ConfigureAndOr_SetAndSrc(gen, 0, 4, &user0), 0);
  ASSERT_EQ(Iopg_ConfigureAndOr_SetAndSrc(gen, 0, 5, &in1), 0);
  ASSERT_EQ(Iopg_ConfigureOr(gen, 3, &and2, &low), 0);
  // OR gate 3 has inputs 6 and 7. Its first input selects index 43, the AND base 41 plus gate 2.
  EXPECT_EQ(Io().Selector(kOrInputs + 6), 43u);
  ASSERT_EQ(Iopg_ConfigureOutput(gen, 0, 0, &or3), 0);
  Io().SetInput(1, true);
  // Input 1 alone is not enough: software output 0 is still low, so the AND gate holds the chain
  // low until it is set below.
  EXPECT_FALSE(Io().Output(0));
  const IopgSource highUser = Src(1, 0);
  ASSERT_EQ(Iopg_SetUserOutput(gen, 0, &highUser), 0);
  EXPECT_TRUE(Io().Output(0));
}

TEST_F(IoProgGen, InputEdgeReachesCounter) {
  // Counter 3 counts rising edges of input 2 up to 3; its end drives output 2.
  const IopgSource low = Src(0, 0), edge = Src(3, 2, 0, 1), end = Src(10, 3, 1);
  // Input 0 of a counter is its trigger, held low here, and input 1 is the event it counts.
  ASSERT_EQ(Iopg_ConfigureCounter(gen, 3, 0, &low, 0), 0);
  ASSERT_EQ(Iopg_ConfigureCounter(gen, 3, 1, &edge, 1), 0);
  // Each counter has three table entries, so entry 10 is counter 3, input 1. Index 8 is input 2 (6
  // + 2), with the rising edge in bit 7.
  EXPECT_EQ(Io().Selector(kCounterInputs + 10), 8u | 1u << 7);
  EXPECT_EQ(g_ioMachinery0.counterFlags & 8, 0) << "a counted event clears the flag";
  EXPECT_EQ(g_ioMachinery0.tickBasedCounters & 8, 0u);
  ASSERT_EQ(Iopg_ConfigureCounter_Duration(gen, 3, 3), 0);
  ASSERT_EQ(Iopg_ConfigureOutput(gen, 0, 2, &end), 0);
  // A pulse shorter than the line's debounce time is swallowed.
  iostream_converter_write(0x200 + 8 * 2, 125 * 50);
  // The debounce time is in clocks of 125 per us, so 125 * 50 means 50 us: a pulse of 10 us is
  // dropped, the later ones of 60 us pass.
  EXPECT_FALSE(Io().PulseInput(2, 10));
  // The nonzero start values show that the read really stores its results, since both are expected
  // to differ from 9 afterwards.
  uint32_t value = 9, previous = 9, status = 0;
  ASSERT_EQ(Iopg_ReadCounter(gen, 3, &value, &previous, &status), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(status, 2u) << "running";
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(Io().PulseInput(2, 60));
  ASSERT_EQ(Iopg_ReadCounter(gen, 3, &value, &previous, &status), 0);
  EXPECT_EQ(value, 2u);
  EXPECT_FALSE(Io().Output(2));
  // The third edge reaches the duration of 3. The counter stops there, keeps the value 3 and
  // raises its end output, which drives output 2.
  EXPECT_TRUE(Io().PulseInput(2, 60));
  ASSERT_EQ(Iopg_ReadCounter(gen, 3, &value, &previous, &status), 0);
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(status, 1u) << "ended";
  EXPECT_TRUE(Io().Output(2));
  // Reset keeps the old count as the previous value.
  ASSERT_EQ(Iopg_ResetCounter(gen, 3, 1), 0);
  ASSERT_EQ(Iopg_ReadCounter(gen, 3, &value, &previous, &status), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(previous, 3u);
  EXPECT_EQ(status, 2u);
}

TEST_F(IoProgGen, TimerCountsTicks) {
  const IopgSource high = Src(1, 0);
  // A constant high event source makes the counter count ticks instead of edges, which its bit in
  // tickBasedCounters records. With a 1 us tick, 1500 ticks read as 1500 us.
  ASSERT_EQ(Iopg_ConfigureCounter(gen, 0, 1, &high, 1), 0);
  EXPECT_EQ(g_ioMachinery0.tickBasedCounters & 1, 1u);
  ASSERT_EQ(Iopg_ConfigureCounter_Duration(gen, 0, 20000), 0);
  EXPECT_EQ(Io().Counter(0).duration, 20000u);
  Io().Tick(1500);
  uint32_t value = 0, previous = 0, status = 0;
  ASSERT_EQ(Iopg_ReadCounter(gen, 0, &value, &previous, &status), 0);
  EXPECT_EQ(value, 1500u);
}

TEST_F(IoProgGen, InterruptLines) {
  const IopgSource in0 = Src(3, 0);
  EXPECT_EQ(Iopg_ConfigureInterruptSrc(gen, 8, &in0), IOPG_ERR_NO_COUNTER);
  IopgSource rising = in0;
  rising.activation = 1;
  // The source is only remembered while the line is masked. The table entry is written once the
  // mask enables the line, and goes back to constant low when the mask is cleared.
  ASSERT_EQ(Iopg_ConfigureInterruptSrc(gen, 1, &rising), 0);
  EXPECT_EQ(Io().Selector(kInterrupts + 1), 0u) << "masked";
  ASSERT_EQ(Iopg_ConfigureInterruptMask(gen, 0x2), 0);
  EXPECT_EQ(Io().Selector(kInterrupts + 1), 6u | 1u << 7);
  EXPECT_EQ(Io().Register(0) & 4, 4u);
  const uint64_t before = camera->InterruptsDelivered();
  // The edge latches the low 17 bits of the camera's timer.
  camera->Timer1588().Hold(true);
  camera->Timer1588().SetTime(0x7F2ABCD, 0);
  Io().SetInput(0, true);
  uint16_t pending = 0;
  ASSERT_EQ(Iopg_GetInterrupts(gen, &pending), 0);
  EXPECT_EQ(pending, 0x2);
  EXPECT_EQ(camera->InterruptsDelivered(), before + 1) << "the IO event";
  uint64_t time = 0;
  // 17 bits captured; the reference time has wrapped past them since.
  ASSERT_EQ(Iopg_GetAccurateTime4Irq(gen, 1, 0x140005, &time), 0);
  EXPECT_EQ(time, 0x12ABCDu) << "the period before the reference time";
  // A pulse on input 1: line 0 latches its rising edge, line 1 its falling edge, the pulse's width
  // apart on the timer.
  Io().SetInput(0, false);
  const IopgSource rise = Src(3, 1, 0, 1), fall = Src(3, 1, 0, 5);
  ASSERT_EQ(Iopg_ConfigureInterruptSrc(gen, 0, &rise), 0);
  ASSERT_EQ(Iopg_ConfigureInterruptSrc(gen, 1, &fall), 0);
  ASSERT_EQ(Iopg_ConfigureInterruptMask(gen, 0x3), 0);
  // The low 17 bits are 0x100, or 256, so a rise 300 us earlier falls in the previous period while
  // the fall equals the reference. This covers both the wrap and the case of equal times, which
  // must stay in the current period.
  camera->Timer1588().SetTime(0x40000100, 0);
  ASSERT_TRUE(Io().PulseInput(1, 300));
  ASSERT_EQ(Iopg_GetInterrupts(gen, &pending), 0);
  EXPECT_EQ(pending, 0x3);
  ASSERT_EQ(Iopg_GetAccurateTime4Irq(gen, 0, 0x40000100, &time), 0);
  EXPECT_EQ(time, 0x40000100u - 300);
  ASSERT_EQ(Iopg_GetAccurateTime4Irq(gen, 1, 0x40000100, &time), 0);
  EXPECT_EQ(time, 0x40000100u);
  ASSERT_EQ(Iopg_ConfigureInterruptMask(gen, 0), 0);
  EXPECT_EQ(Io().Selector(kInterrupts + 1), 0u);
  EXPECT_EQ(Io().Register(0) & 4, 0u);
}

TEST_F(IoProgGen, UserOutputs) {
  // Static, so that the lambda needs no capture and converts to a plain function pointer, and so
  // that the variable outlives the test while the callback may still be registered.
  static uint32_t reported = 0;
  ASSERT_EQ(Iopg_RegisterUserOutputCallback(gen, [](uint32_t bits) { reported = bits; }), 0);
  const IopgSource high = Src(1, 0), in3 = Src(3, 3, 0, 3);
  EXPECT_EQ(Iopg_SetUserOutput(gen, 2, &in3), IOPG_ERR_SRC_TYPE) << "software outputs are constants";
  ASSERT_EQ(Iopg_SetUserOutput(gen, 2, &high), 0);
  EXPECT_EQ(reported, 0x4u);
  EXPECT_EQ(Io().Register(0x0008), 0x4u);
  // Signals 4 to 7 are routed through the table and may follow any source, unlike 0 to 3, which
  // are bits of register 8. Signal 5 is therefore the second hardware entry, with index 9 for
  // input 3.
  ASSERT_EQ(Iopg_SetUserOutput(gen, 5, &in3), 0);
  EXPECT_EQ(Io().Selector(kHwUser + 1), 9u);
  EXPECT_EQ(Iopg_SetUserOutput(gen, 8, &high), IOPG_ERR_NO_COUNTER);
  Io().SetInput(3, true);
  uint32_t bits = 0;
  ASSERT_EQ(Iopg_GetUserOutput(gen, &bits), 0);
  // Both kinds are reported in one word: 0x04 from software output 2 and 0x20 from signal 5, which
  // follows input 3.
  EXPECT_EQ(bits, 0x24u);
}

TEST_F(IoProgGen, ErrorTexts) {
  // The texts are compared byte for byte, with their padding and line end. A code without a text
  // of its own, such as 7, gets the fallback.
  EXPECT_STREQ(Iopg_ParseErrorCode(249), " + Chosen Counter          unavailable\n");
  EXPECT_STREQ(Iopg_ParseErrorCode(255), " + Invalid Source Sub Number     given\n");
  EXPECT_STREQ(Iopg_ParseErrorCode(7), " + UNKNOWN BUG: Kick FPGA developer   \n");
}

}  // namespace
