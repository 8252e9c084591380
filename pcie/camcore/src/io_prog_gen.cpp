// The IO program generator driver.
#include "camcore/io_prog_gen_driver.h"

#include <cstring>

#include "camcore/build_variant.h"
#include "camcore/fpgauio.h"

namespace {

// Programs a signal-routing block through memory-mapped registers, where a table holds one
// selector word per destination naming the source that drives it. Iopg_Init sizes the table, links
// the device into g_list and starts the hardware; Iopg_Open then finds it by name, and the calls
// that take the resulting handle check it with Device. The Configure calls turn a source into a
// word with Iopg_EncodeSource, locate the entry with SectionStart and store it with WriteEntry.
// Control, interrupt and software output state is shadowed in IopgDevice, so a register written
// past these calls no longer matches its shadow.
constexpr uint32_t kControl = 0x0000, kPrescaler = 0x0004, kSoftwareOutputs = 0x0008, kInOuts = 0x0400;
// The table window from 0x2000 up to 0x2400 is 256 words, so the clearing loop in Iopg_Init covers
// the whole table as long as tableSize is at most 256.
constexpr uint32_t kPending = 0x1000, kTableStart = 0x2000, kTableEnd = 0x2400, kDelays = 0x3000;
// Duration, value and previous are three consecutive words, so the next counter's registers lie 12
// bytes on: the value of counter 2 is at 0x4004 + 24 = 0x401C. Mode and control use the same step
// in their own block.
constexpr uint32_t kCounterDuration = 0x4000, kCounterValue = 0x4004, kCounterPrevious = 0x4008;
constexpr uint32_t kCounterMode = 0x4400, kCounterControl = 0x4404, kUserOutputs = 0x5000;
constexpr uint32_t kEncoderDivider = 0x6000, kEncoderValue = 0x6004, kEncoderConfig = 0x6008;
constexpr uint32_t kTimestampLow = 0x7000, kTimestampHigh = 0x7020, kConverter = 0x0400;
// Run and reset are written in turn by Iopg_Init and Iopg_Reset, while kInterruptsOn follows the
// interrupt mask in ApplyInterrupts.
constexpr uint32_t kRun = 1, kReset = 2, kInterruptsOn = 4;

// Head of the circular device list. Pointing at itself means empty, so Iopg_Open has nothing to
// find until Iopg_Init has inserted a device.
FpgaDevice g_list = {&g_list, &g_list, nullptr, 0};

// Turns a handle into a device, or null if the handle is null or the block has no base address.
// Callers test the result before touching a register and return -1 on null.
IopgDevice* Device(void* handle) {
  auto* d = static_cast<IopgDevice*>(handle);
  return d != nullptr && d->head.base != FPGA_DEVICE_ABSENT ? d : nullptr;
}

// Rounds n up to a multiple of the alignment: 5 entries at alignment 4 give (5 + 3) / 4 * 4 = 8.
// An alignment of 0 counts as 1, which avoids a division by zero.
uint32_t Align(const IopgDevice* d, uint32_t n) {
  const uint32_t a = d->alignment == 0 ? 1 : d->alignment;
  return (n + a - 1) / a * a;
}

// Destination sections in table order.
enum Section { kOut0, kOut1, kOut2, kOut3, kOut4, kCounterIn, kDelayIn, kAndIn, kOrIn, kInterrupt, kHwUser, kSections };

// Output kinds 0 to 4 are also the first five Section values, so one number picks both the count
// here and the start in SectionStart. A higher kind has no outputs.
uint32_t OutputCount(const IopgDevice* d, uint32_t kind) {
  const uint8_t counts[] = {d->outputsA, d->outputsB, d->outputsC, d->outputsD, d->outputsE};
  return kind < 5 ? counts[kind] : 0;
}

// Counts table entries, not components: a counter takes three and a gate two. A new section needs
// its own case, because the default treats the number as an output kind.
uint32_t SectionCount(const IopgDevice* d, int s) {
  switch (s) {
    case kCounterIn: return 3u * d->counters;
    case kDelayIn: return d->delays;
    case kAndIn: return 2u * d->andGates;
    case kOrIn: return 2u * d->orGates;
    case kInterrupt: return d->interruptLines;
    case kHwUser: return d->hardwareUserOutputs;
    default: return OutputCount(d, static_cast<uint32_t>(s));
  }
}

// Adds up the padded sizes of the sections before this one. With alignment 4 and sections of 5 and
// 10 entries, the third starts at 8 + 12 = 20. Passing kSections gives the size of the whole
// table.
uint32_t SectionStart(const IopgDevice* d, int section) {
  uint32_t start = 0;
  for (int s = 0; s < section; ++s) start += Align(d, SectionCount(d, s));
  return start;
}

// Source ranges in numbering order, by kind.
struct Range {
  uint32_t start, count;
};
// Finds where a source kind lies in the flat source numbering by adding up the counts of the slots
// before it. The counts are listed in slot order, so slot 8 holds the OR gates and answers for
// kind 9, and slot 9 holds the AND gates for kind 8.
bool SourceRange(const IopgDevice* d, uint32_t kind, Range* r) {
  const uint32_t counts[] = {1,
                             1,
                             d->softwareUserOutputs,
                             d->inputsA,
                             d->inputsB,
                             d->inputsC,
                             d->inputsD,
                             d->delays,
                             d->orGates,
                             d->andGates,
                             3u * d->counters,
                             d->hardwareUserOutputs,
                             d->extraSources};
  // Kinds 8 (AND) and 9 (OR) sit in the numbering as OR gates first.
  static const uint32_t kOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 8, 10, 11, 12};
  uint32_t start = 0;
  for (uint32_t slot = 0; slot < 13; ++slot) {
    const uint32_t k = kOrder[slot];
    if (k == kind) {
      *r = {start, counts[slot]};
      return true;
    }
    start += counts[slot];
  }
  return false;
}

// The table lies in reverse: the last destination, tableSize - 1, lands at 4 * 2048 = 0x2000, and
// destination 0 lands at the highest address. tableSize must therefore be set before the first
// write.
void WriteEntry(const IopgDevice* d, uint32_t destination, uint32_t word) {
  IoWrite32(d->head.base, 4 * (d->tableSize - destination + 2047), word);
}

// A bad source leaves the entry as it was. The negative result of the encoder is turned into the
// positive code that the Configure calls return.
int WriteSource(const IopgDevice* d, uint32_t destination, const IopgSource* source) {
  const int64_t word = Iopg_EncodeSource(d, source);
  if (word < 0) return static_cast<int>(-word);
  WriteEntry(d, destination, static_cast<uint32_t>(word));
  return 0;
}

// Rewrites the interrupt entries from the stored selectors and mask. A masked line gets 0, which
// selects source index 0, but keeps its selector in the struct, so unmasking brings the source
// back. The control register comes last, after the entries are in place.
void ApplyInterrupts(IopgDevice* d) {
  const uint32_t mask = static_cast<uint32_t>(d->interruptMask) & 0xFFFF;
  d->control = mask != 0 ? d->control | static_cast<int32_t>(kInterruptsOn) : d->control & ~static_cast<int32_t>(kInterruptsOn);
  const uint32_t start = SectionStart(d, kInterrupt);
  for (uint32_t i = 0; i < d->interruptLines && i < 16; ++i)
    WriteEntry(d, start + i, (mask >> i & 1) != 0 ? static_cast<uint32_t>(d->interruptSelectors[i]) : 0);
  IoWrite32(d->head.base, kControl, static_cast<uint32_t>(d->control));
}

// Factor between the caller's units and register counts. Tick-based counters advance once per
// tickUs, so their values are divided by it on write and multiplied by it on read; other counters
// are passed through unchanged.
uint32_t TickFactor(const IopgDevice* d, uint32_t counter) {
  return (d->tickBasedCounters >> counter & 1) != 0 ? d->tickUs : 1;
}

}  // namespace

// The initializer is positional, so adding or moving a field in IopgDevice shifts the meaning of
// the values after it. The list links start null and are set when Iopg_Init inserts the device.
IopgDevice g_ioMachinery0 = {
    {nullptr, nullptr, "/dev/io_machinery_0", 0x60000},
    5, 10, 0, 0, 5, 8, 4, 0, 0, 8, 16, 12, 6, 8, 1, 8, 32, 26, 32, kVariant.ioMachineryClockHz,
    4, 4, 4, 3, 17, 1,
    0, {}, 0, 0, 0, 0, 0, 0, 0, nullptr};

uint32_t Iopg_TableSize(const IopgDevice* d) { return SectionStart(d, kSections); }

// Width of the source field in a selector word: the bits needed to hold the total number of
// sources. Kind 12 is last in the numbering, so its end is the total; 100 sources need 7 bits.
uint32_t Iopg_SourceBits(const IopgDevice* d) {
  Range last{};
  SourceRange(d, 12, &last);
  uint32_t total = last.start + last.count, bits = 0;
  while (total != 0) {
    ++bits;
    total >>= 1;
  }
  return bits;
}

// Packs a source into a selector word: index in the low w bits, two edge bits above it, then the
// option. With w = 7, source 20, activation 1 and no inversion the word is 1 << 7 | 20 = 148.
// Errors are negative, which cannot clash with a word because the 32-bit value is widened to 64
// bits.
int64_t Iopg_EncodeSource(const IopgDevice* d, const IopgSource* s) {
  if (s == nullptr) return -IOPG_ERR_SRC_TYPE;
  uint32_t kind = s->type, index = s->number;
  Range r{};
  if (kind == 2 && index >= d->softwareUserOutputs) {
    // Software user signals above the register bits continue as the hardware user outputs.
    if (index >= d->softwareSignalLimit) return -IOPG_ERR_SRC_NUMBER;
    // With 16 software outputs, number 18 becomes hardware output 2.
    kind = 11;
    index -= d->softwareUserOutputs;
  }
  if (kind > 12 || !SourceRange(d, kind, &r)) return -IOPG_ERR_SRC_TYPE;
  // Kind 10 is addressed by counter and sub number, so the limit is the number of counters,
  // although its range holds three sources per counter.
  const uint32_t subLimit = kind == 10 ? 3 : 1;
  const uint32_t limit = kind == 10 ? d->counters : r.count;
  if (index >= limit) return -IOPG_ERR_SRC_NUMBER;
  if (s->subNumber >= subLimit) return -IOPG_ERR_SRC_SUBNUMBER;
  uint32_t sourceIndex = r.start + index;
  // Counter 2 with sub number 1 is source 7 of the range, 3 * 2 + 1.
  if (kind == 10) sourceIndex = r.start + 3 * index + s->subNumber;
  if (kind == 12) sourceIndex = r.start + r.count - 1;
  // Activations without a case, such as 0 and 3, leave the edge bits at 0 and the option as given.
  uint32_t option = s->invert, edge = 0;
  switch (s->activation) {
    case 1: edge = 1; break;
    case 2: edge = 3; break;
    case 5: edge = 2; break;
    case 4: option = ~option & 0xFF; break;
    default: break;
  }
  const uint32_t w = Iopg_SourceBits(d);
  return static_cast<int64_t>(option << (w + 2) | edge << w | sourceIndex);
}

// Returns -1 for a null device or a failed list insert. The table size has to be known before the
// tick length, which depends on it.
int Iopg_Init(IopgDevice* d) {
  if (d == nullptr || alt_dev_llist_insert(&d->head, &g_list) != 0) return -1;
  d->tableSize = Iopg_TableSize(d);
  const uint32_t align = d->alignment == 0 ? 1 : d->alignment;
  const uint32_t clocksPerUs = d->clockHz / 1000000;
  // The tick is a whole number of microseconds longer than tableSize / align + 5 clocks. With 100
  // entries, alignment 4 and 10 MHz that is 30 clocks, so 30 / 10 + 1 = 4 us, and the prescaler
  // becomes 10 * 4 - 1 = 39.
  d->tickUs = static_cast<uint8_t>((d->tableSize / align + 5) / (clocksPerUs == 0 ? 1 : clocksPerUs) + 1);
  // An absent block still counts as initialised: it stays in the list and can be opened, but
  // Device then refuses its handle.
  if (d->head.base == FPGA_DEVICE_ABSENT) return 0;
  IoWrite32(d->head.base, kPrescaler, clocksPerUs * d->tickUs - 1);
  d->tickBasedCounters = 0;
  d->counterFlags = -1;
  // Delays, table and software outputs are cleared while the reset bit is set; the run bit follows
  // once they are zero.
  IoWrite32(d->head.base, kControl, kReset);
  for (uint32_t i = 0; i < static_cast<uint32_t>(d->delays) * d->delayStride; ++i)
    IoWrite32(d->head.base, kDelays + 4 * i, 0);
  for (uint32_t o = kTableStart; o < kTableEnd; o += 4) IoWrite32(d->head.base, o, 0);
  // The software outputs start low, so the shadow matches the register after a second start.
  d->softwareOutputs = 0;
  IoWrite32(d->head.base, kSoftwareOutputs, 0);
  IoWrite32(d->head.base, kControl, kRun);
  // Starting the device drops the callback, so it has to be registered after this call.
  d->userOutputCallback = nullptr;
  d->spare = 0;
  d->control = kRun;
  return 0;
}

void* Iopg_Open(const char* name) { return alt_find_dev(name, &g_list); }

// Pulses reset and returns to run while keeping the remaining control bits, such as kInterruptsOn.
// Of the state in the struct, just the control shadow is rewritten.
int Iopg_Reset(void* handle) {
  IopgDevice* d = Device(handle);
  if (d == nullptr) return -1;
  const uint32_t kept = static_cast<uint32_t>(d->control) & ~3u;
  IoWrite32(d->head.base, kControl, kept | kReset);
  IoWrite32(d->head.base, kControl, kept | kRun);
  d->control = static_cast<int32_t>(kept | kRun);
  return 0;
}

// Output kinds 3 and 4 are not reported. The last value joins software and hardware user outputs,
// since callers number them as one range.
int Iopg_GetCounts(void* handle, IopgCounts* c) {
  const IopgDevice* d = Device(handle);
  if (d == nullptr || c == nullptr) return -1;
  *c = {d->inputsA, d->inputsB, d->inputsC, d->inputsD, d->outputsA, d->outputsB, d->outputsC, d->delays,
        d->andGates, d->orGates, d->counters, d->interruptLines, 1,
        static_cast<int>(d->softwareUserOutputs + d->hardwareUserOutputs)};
  return 0;
}

int Iopg_ConfigureOutput(void* handle, uint32_t kind, uint32_t number, const IopgSourceRef* source) {
  const IopgDevice* d = Device(handle);
  if (d == nullptr) return -1;
  if (kind > 4) return IOPG_ERR_DST_TYPE;
  if (number >= OutputCount(d, kind)) return IOPG_ERR_DST_NUMBER;
  return WriteSource(d, SectionStart(d, static_cast<int>(kind)) + number, source);
}

namespace {
// A gate owns two neighbouring entries, so gate 5 uses start + 10 and start + 11. If both sources
// are bad, the code for a is returned.
int ConfigureGate(void* handle, int section, uint32_t gate, const IopgSourceRef* a, const IopgSourceRef* b) {
  const IopgDevice* d = Device(handle);
  if (d == nullptr) return -1;
  if (gate >= (section == kAndIn ? d->andGates : d->orGates)) return IOPG_ERR_NO_ANDOR;
  // Both sources are checked before either selector changes.
  const int64_t wa = Iopg_EncodeSource(d, a), wb = Iopg_EncodeSource(d, b);
  if (wa < 0 || wb < 0) return static_cast<int>(wa < 0 ? -wa : -wb);
  const uint32_t start = SectionStart(d, section) + 2 * gate;
  WriteEntry(d, start, static_cast<uint32_t>(wa));
  WriteEntry(d, start + 1, static_cast<uint32_t>(wb));
  return 0;
}
}  // namespace

int Iopg_ConfigureAnd(void* handle, uint32_t gate, const IopgSourceRef* a, const IopgSourceRef* b) {
  return ConfigureGate(handle, kAndIn, gate, a, b);
}

int Iopg_ConfigureOr(void* handle, uint32_t gate, const IopgSourceRef* a, const IopgSourceRef* b) {
  return ConfigureGate(handle, kOrIn, gate, a, b);
}

// Changes a single AND input by its flat number, leaving the partner input alone: input 7 is the
// second input of gate 3.
int Iopg_ConfigureAndOr_SetAndSrc(void* handle, uint32_t, uint32_t andInput, const IopgSource* source) {
  const IopgDevice* d = Device(handle);
  if (d == nullptr) return -1;
  if (andInput >= 2u * d->andGates) return IOPG_ERR_NO_ANDOR;
  return WriteSource(d, SectionStart(d, kAndIn) + andInput, source);
}

// Routes a source to one of a counter's three inputs. The source is encoded before the flags
// change, so a bad one leaves the counter as it was.
int Iopg_ConfigureCounter(void* handle, uint32_t counter, uint32_t input, const IopgSourceRef* source, uint32_t restart) {
  IopgDevice* d = Device(handle);
  if (d == nullptr) return -1;
  if (counter >= d->counters) return IOPG_ERR_NO_COUNTER;
  if (input > 2) return IOPG_ERR_DST_NUMBER;
  if (source == nullptr) return IOPG_ERR_SRC_TYPE;
  const int64_t word = Iopg_EncodeSource(d, source);
  if (word < 0) return static_cast<int>(-word);
  const uint32_t bit = 1u << counter;
  // A source of kind 1 on input 1 makes the counter tick-based. Set this input before the duration
  // or value, because those are scaled when written and are not converted if the flag changes
  // later.
  if (input == 1) {
    if (source->type == 1) d->tickBasedCounters |= bit;
    else d->tickBasedCounters &= ~bit;
    d->counterFlags &= ~static_cast<int32_t>(bit);
  } else if (input == 0) {
    if (source->type == 0) d->counterFlags |= static_cast<int32_t>(bit);
    else d->counterFlags &= ~static_cast<int32_t>(bit);
  }
  WriteEntry(d, SectionStart(d, kCounterIn) + 3 * counter + input, static_cast<uint32_t>(word));
  if (input == 0) IoWrite32(d->head.base, kCounterMode + 12 * counter, source->activation);
  // The count is read before it is zeroed and kept in the previous register, as in
  // Iopg_ResetCounter; bit 0 of control then starts the counter.
  if (restart != 0) {
    const uint32_t control = IoRead32(d->head.base, kCounterControl + 12 * counter);
    const uint32_t value = IoRead32(d->head.base, kCounterValue + 12 * counter);
    IoWrite32(d->head.base, kCounterValue + 12 * counter, 0);
    IoWrite32(d->head.base, kCounterPrevious + 12 * counter, value);
    IoWrite32(d->head.base, kCounterControl + 12 * counter, control | 1);
  }
  return 0;
}

// The division drops the remainder: a duration of 10 with a 4 us tick is stored as 2 ticks, which
// is 8 us.
int Iopg_ConfigureCounter_Duration(void* handle, uint32_t counter, uint32_t duration) {
  const IopgDevice* d = Device(handle);
  if (d == nullptr) return -1;
  if (counter >= d->counters) return IOPG_ERR_NO_COUNTER;
  IoWrite32(d->head.base, kCounterDuration + 12 * counter, duration / TickFactor(d, counter));
  return 0;
}

int Iopg_ConfigureCounter_Value(void* handle, uint32_t counter, uint32_t value) {
  const IopgDevice* d = Device(handle);
  if (d == nullptr) return -1;
  if (counter >= d->counters) return IOPG_ERR_NO_COUNTER;
  const uint32_t ticks = value / TickFactor(d, counter);
  // The comparison is in register units, so the duration must be set first. A value equal to the
  // duration is accepted; a larger one returns the same code as an unknown counter.
  if (IoRead32(d->head.base, kCounterDuration + 12 * counter) < ticks) return IOPG_ERR_NO_COUNTER;
  IoWrite32(d->head.base, kCounterValue + 12 * counter, ticks);
  return 0;
}

// The three result pointers may each be null. The status is the control word without bit 0, the
// start bit.
int Iopg_ReadCounter(void* handle, uint32_t counter, uint32_t* value, uint32_t* previous, uint32_t* status) {
  const IopgDevice* d = Device(handle);
  if (d == nullptr) return -1;
  if (counter >= d->counters) return IOPG_ERR_NO_COUNTER;
  const uint32_t f = TickFactor(d, counter);
  if (value != nullptr) *value = IoRead32(d->head.base, kCounterValue + 12 * counter) * f;
  if (previous != nullptr) *previous = IoRead32(d->head.base, kCounterPrevious + 12 * counter) * f;
  if (status != nullptr) *status = IoRead32(d->head.base, kCounterControl + 12 * counter) >> 1;
  return 0;
}

// Saves the count in the previous register and clears it. With start 0 the whole control word
// becomes 0; otherwise its other bits are kept and bit 0 is set.
int Iopg_ResetCounter(void* handle, uint32_t counter, uint32_t start) {
  const IopgDevice* d = Device(handle);
  if (d == nullptr) return -1;
  // A counter past the last would reset another block's registers.
  if (counter >= d->counters) return IOPG_ERR_NO_COUNTER;
  const uint32_t control = IoRead32(d->head.base, kCounterControl + 12 * counter);
  const uint32_t value = IoRead32(d->head.base, kCounterValue + 12 * counter);
  IoWrite32(d->head.base, kCounterValue + 12 * counter, 0);
  IoWrite32(d->head.base, kCounterPrevious + 12 * counter, value);
  IoWrite32(d->head.base, kCounterControl + 12 * counter, start != 0 ? control | 1 : 0);
  return 0;
}

// Both sources must encode before anything is written. The delay is stored in whole ticks, so 10
// us with a 4 us tick becomes 2.
int Iopg_ConfigureDelay(void* handle, uint32_t delay, const IopgSourceRef* input, const IopgSourceRef* second,
                        uint32_t delayUs) {
  const IopgDevice* d = Device(handle);
  if (d == nullptr) return -1;
  if (delay >= d->delays) return IOPG_ERR_NO_DELAY;
  const int64_t word = Iopg_EncodeSource(d, input), other = Iopg_EncodeSource(d, second);
  if (word < 0 || other < 0) return static_cast<int>(word < 0 ? -word : -other);
  WriteEntry(d, SectionStart(d, kDelayIn) + delay, static_cast<uint32_t>(word));
  // The stride is in words: delay 2 with stride 4 is at 0x3000 + 32 = 0x3020.
  const uint32_t at = kDelays + 4 * d->delayStride * delay;
  IoWrite32(d->head.base, at, delayUs / (d->tickUs == 0 ? 1 : d->tickUs));
  IoWrite32(d->head.base, at + 4, 0);
  return 0;
}

// The selector is stored even while the line is masked and reaches the table once the mask allows
// it, so source and mask can be set in either order.
int Iopg_ConfigureInterruptSrc(void* handle, uint32_t line, const IopgSourceRef* source) {
  IopgDevice* d = Device(handle);
  if (d == nullptr) return -1;
  if (line >= d->interruptLines || line >= 16) return IOPG_ERR_NO_COUNTER;
  const int64_t word = Iopg_EncodeSource(d, source);
  if (word < 0) return static_cast<int>(-word);
  d->interruptSelectors[line] = static_cast<int32_t>(word);
  ApplyInterrupts(d);
  return 0;
}

int Iopg_ConfigureInterruptMask(void* handle, uint16_t mask) {
  IopgDevice* d = Device(handle);
  if (d == nullptr) return -1;
  d->interruptMask = mask;
  ApplyInterrupts(d);
  return 0;
}

// An unusable device reports no pending lines along with -1, so the result can be used without
// checking the return value.
int Iopg_GetInterrupts(void* handle, uint16_t* pending) {
  const IopgDevice* d = Device(handle);
  if (pending == nullptr) return -1;
  *pending = d == nullptr ? 0 : static_cast<uint16_t>(IoRead32(d->head.base, kPending));
  return d == nullptr ? -1 : 0;
}

// Gives the capture time of an interrupt line. Without capture registers it returns -1 but still
// hands back the reference time, and a line past the last register uses the last one.
int Iopg_GetAccurateTime4Irq(void* handle, uint32_t line, uint64_t referenceTime, uint64_t* time) {
  const IopgDevice* d = Device(handle);
  if (time == nullptr) return -1;
  if (d == nullptr || d->timestampRegisters == 0) {
    *time = referenceTime;
    return -1;
  }
  if (line >= d->timestampRegisters) line = d->timestampRegisters - 1;
  const uint64_t low = IoRead32(d->head.base, kTimestampLow + 4 * line);
  if (d->timestampBits > 32) {
    *time = low | static_cast<uint64_t>(IoRead32(d->head.base, kTimestampHigh + 4 * line)) << 32;
    return 0;
  }
  // The register holds just the low bits, so the upper ones come from the reference time, which
  // must be read less than one period after the capture. With 8 bits, reference 0x1205 and capture
  // 0xF0, 0x05 is below 0xF0, so one period is taken off and the result is 0x11F0.
  const uint64_t period = uint64_t{1} << d->timestampBits;
  // A capture taken before the reference time's low bits wrapped belongs to the period before.
  const uint64_t k = (referenceTime & (period - 1)) < low && referenceTime >= period ? period : 0;
  *time = low | ((referenceTime - k) & ~(period - 1));
  return 0;
}

// Low numbers are register bits that take a constant, kind 0 or 1; higher ones are table
// destinations that accept whatever source can be encoded. The shadow lets one bit change without
// disturbing the others.
int Iopg_SetUserOutput(void* handle, uint32_t output, const IopgSourceRef* source) {
  IopgDevice* d = Device(handle);
  if (d == nullptr) return -1;
  if (source == nullptr) return IOPG_ERR_SRC_TYPE;
  if (output < d->softwareUserOutputs) {
    if (source->type > 1) return IOPG_ERR_SRC_TYPE;
    if (source->type == 1) d->softwareOutputs |= 1u << output;
    else d->softwareOutputs &= ~(1u << output);
    IoWrite32(d->head.base, kSoftwareOutputs, d->softwareOutputs);
    // The callback runs inside this call, after the register write, and gets the full set of
    // software bits.
    if (d->userOutputCallback != nullptr) d->userOutputCallback(d->softwareOutputs);
    return 0;
  }
  const uint32_t hardware = output - d->softwareUserOutputs;
  if (hardware >= d->hardwareUserOutputs) return IOPG_ERR_NO_COUNTER;
  return WriteSource(d, SectionStart(d, kHwUser) + hardware, source);
}

// Reads the level register, not the software shadow, and keeps the low 16 bits.
int Iopg_GetUserOutput(void* handle, uint32_t* bits) {
  const IopgDevice* d = Device(handle);
  if (d == nullptr || bits == nullptr) return -1;
  *bits = IoRead32(d->head.base, kUserOutputs) & 0xFFFF;
  return 0;
}

// Holds one callback: a new one replaces the old, and null removes it.
int Iopg_RegisterUserOutputCallback(void* handle, IopgUserOutputCallback callback) {
  IopgDevice* d = Device(handle);
  if (d == nullptr) return -1;
  d->userOutputCallback = callback;
  return 0;
}

int Iopg_ReadDigitalInOuts(void* handle, uint32_t* word) {
  const IopgDevice* d = Device(handle);
  if (d == nullptr || word == nullptr) return -1;
  *word = IoRead32(d->head.base, kInOuts);
  return 0;
}

// The register holds the divider less one, so 4 is written as 3. The divider must be at least 1,
// since 0 wraps to 0xFFFFFFFF.
int Iopg_EncoderSetDivider(void* handle, uint32_t divider) {
  const IopgDevice* d = Device(handle);
  if (d == nullptr) return -1;
  IoWrite32(d->head.base, kEncoderDivider, divider - 1);
  return 0;
}

int Iopg_EncoderSetValue(void* handle, int32_t value) {
  const IopgDevice* d = Device(handle);
  if (d == nullptr) return -1;
  IoWrite32(d->head.base, kEncoderValue, static_cast<uint32_t>(value));
  return 0;
}

int Iopg_EncoderGetValue(void* handle, int32_t* value) {
  const IopgDevice* d = Device(handle);
  if (d == nullptr || value == nullptr) return -1;
  *value = static_cast<int32_t>(IoRead32(d->head.base, kEncoderValue));
  return 0;
}

int Iopg_EncoderSetConfig(void* handle, uint32_t mode) {
  const IopgDevice* d = Device(handle);
  if (d == nullptr) return -1;
  IoWrite32(d->head.base, kEncoderConfig, mode);
  return 0;
}

// Expects the positive codes of the Configure calls; 0 and -1 get the default text. The strings
// are constants and end in a newline.
const char* Iopg_ParseErrorCode(int code) {
  switch (code) {
    case 241: return " + Invalid delay                chosen\n";
    case 242: return " + Invalid Duration             chosen\n";
    case 243: return " + Invalid value for usersignal chosen\n";
    case 244: return " + Invalid OrTerm chosen (too few ...)\n";
    case 245: return " + Invalid AndTerm chosen (too few...)\n";
    case 246: return " + Invalid Trigger Definition   chosen\n";
    case 247: return " + Chosen Source in AND_OR unavailable\n";
    case 248: return " + Chosen Delay component  unavailable\n";
    case 249: return " + Chosen Counter          unavailable\n";
    case 250: return " + Chosen AND_OR component unavailable\n";
    case 251: return " + Invalid Destination Number    given\n";
    case 252: return " + Invalid Destination Type      given\n";
    case 253: return " + Invalid Source Number         given\n";
    case 254: return " + Invalid Source Type           given\n";
    case 255: return " + Invalid Source Sub Number     given\n";
    default: return " + UNKNOWN BUG: Kick FPGA developer   \n";
  }
}

// Goes straight to g_ioMachinery0 without the check in Device, so the caller must know that the
// block is present.
int iostream_converter_write(uint32_t reg, uint32_t value) {
  IoWrite32(g_ioMachinery0.head.base + kConverter, reg, value);
  return 0;
}

uint32_t iostream_converter_read(uint32_t reg) { return IoRead32(g_ioMachinery0.head.base + kConverter, reg); }

