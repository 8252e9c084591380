// The simulated I/O program generator.
#include "sim/pcie/io_machinery.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace sim::pcie {

namespace {
// Byte offsets from kIoMachineryBase. Read() and Write() subtract that base before comparing
// against them.
constexpr uint32_t kControl = 0x0000, kPrescaler = 0x0004, kSoftwareOutputs = 0x0008, kInOuts = 0x0400;
constexpr uint32_t kDebounce = 0x0600, kPending = 0x1000, kTable = 0x2000, kTableEnd = 0x2400;
constexpr uint32_t kCounters = 0x4000, kCounterModes = 0x4400, kUserOutputs = 0x5000, kTimestamps = 0x7000;
constexpr uint32_t kSoftwareBits = 4, kHardwareUserOutputs = 4, kTimestampMask = 0x1FFFF;

// Source numbering.
constexpr uint32_t kSrcSoftware = 2, kSrcInputs = 6, kSrcSensor = 11, kSrcDelays = 21, kSrcOr = 29, kSrcAnd = 41;
// Each source block ends where the next begins, and Level() relies on that ascending order in its
// chain of less-than tests.
constexpr uint32_t kSrcCounters = 57, kSrcHwUser = 75;
// Destination numbering.
constexpr uint32_t kDstOutputs = 0, kDstSensorInputs = 5, kDstCounters = 17, kDstDelays = 35, kDstAnd = 43, kDstOr = 75;
// Interrupt lines and counter inputs are the destinations whose edges Evaluate() acts on. The
// other destinations are worked out as levels on demand.
constexpr uint32_t kDstInterrupts = 99, kDstHwUser = 107;

// The routing table runs backwards: the highest destination, kIoTableSize - 1, gives 4 * (1 +
// 2047) = 0x2000, which is kTable, and each lower destination sits 4 bytes higher.
uint32_t EntryOffset(uint32_t destination) { return 4 * (kIoTableSize - destination + 2047); }

std::string Hex(const char* what, uint32_t offset, uint32_t value) {
  char text[96];
  snprintf(text, sizeof text, "%s: 0x%X at 0x%X", what, value, offset);
  return text;
}
}  // namespace

IoMachinery::IoMachinery(std::function<void()> raise, TimeBase timeBase)
    : m_raise(std::move(raise)), m_timeBase(std::move(timeBase)) {
  // An empty timeBase falls back to the steady clock in microseconds. A caller that supplies its
  // own should use the same unit, because PulseInput() subtracts a width in microseconds from it.
  if (!m_timeBase)
    m_timeBase = [] {
      return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
    };
}

void IoMachinery::SetSensorInputEdge(std::function<void(uint32_t, bool)> edge) { m_sensorInputEdge = std::move(edge); }

// Runs the callbacks after Write() or Change() has released m_lock, so a callback may call back
// into this object without deadlock. The low kIoSensorInputs bits of edges are rising edges and
// the next kIoSensorInputs bits are falling ones.
void IoMachinery::Notify(bool raise, uint32_t edges) {
  if (raise && m_raise) m_raise();
  for (uint32_t i = 0; i < kIoSensorInputs && m_sensorInputEdge; ++i) {
    if (edges >> i & 1) m_sensorInputEdge(i, true);
    if (edges >> (kIoSensorInputs + i) & 1) m_sensorInputEdge(i, false);
  }
}

// Takes no lock itself; Write() calls it with m_lock held.
void IoMachinery::Fault(const std::string& text) { m_faults.push_back(text); }

// Level arriving at a destination: the low kIoSourceBits of its selector name the source, and the
// bit two above the edge field's start inverts it. A zero selector picks source 0 uninverted and
// so reads low.
bool IoMachinery::Destination(uint32_t destination, int depth) const {
  const uint32_t selector = WordAt(EntryOffset(destination));
  const bool invert = ((selector >> (kIoSourceBits + 2)) & 1) != 0;
  return Level(selector & ((1u << kIoSourceBits) - 1), depth + 1) != invert;
}

// Resolves a source recursively: gates, delays and hardware user outputs call Destination(), which
// calls back here with a greater depth. No level is cached, so the answer reflects the present
// registers, inputs and counters. m_lock must be held.
bool IoMachinery::Level(uint32_t s, int depth) const {
  if (depth > 32) return false;  // a loop through the gates settles low
  // Sources 0 and 1 are the constants low and high.
  if (s <= 1) return s == 1;
  if (s < kSrcInputs) return (WordAt(kSoftwareOutputs) >> (s - kSrcSoftware) & 1) != 0;
  if (s < kSrcSensor) return m_inputs[s - kSrcInputs];
  if (s < kSrcDelays) return m_sensor[s - kSrcSensor];
  // A delay passes its input through at once; no time is modelled for it.
  if (s < kSrcOr) return Destination(kDstDelays + s - kSrcDelays, depth);
  if (s < kSrcAnd) {
    // Each gate owns two consecutive destinations: source 30 is OR gate 1, fed by destinations 77
    // and 78.
    const uint32_t g = s - kSrcOr;
    return Destination(kDstOr + 2 * g, depth) || Destination(kDstOr + 2 * g + 1, depth);
  }
  if (s < kSrcCounters) {
    const uint32_t g = s - kSrcAnd;
    return Destination(kDstAnd + 2 * g, depth) && Destination(kDstAnd + 2 * g + 1, depth);
  }
  if (s < kSrcHwUser) {
    // Each counter has three sources. Source 61 gives 61 - 57 = 4, so counter 1, sub 1: its ended
    // flag. Sub 0 is high while the counter runs with a value of zero, and sub 2 while it runs at
    // all.
    const uint32_t c = (s - kSrcCounters) / 3, sub = (s - kSrcCounters) % 3;
    const bool active = (m_counters[c].control & 1) != 0;
    return sub == 0 ? active && m_counters[c].value == 0 : sub == 1 ? m_ended[c] : active;
  }
  if (s < kSrcHwUser + kHardwareUserOutputs) return Destination(kDstHwUser + s - kSrcHwUser, depth);
  return false;
}

// Edges on the counter inputs and the interrupt lines since the last pass.
void IoMachinery::Evaluate(bool* raise, uint64_t time, uint32_t* edges) {
  // Sensor inputs are compared with their last known level and reported through edges, not called
  // back here, because the caller still holds m_lock.
  for (uint32_t i = 0; i < kIoSensorInputs; ++i) {
    const bool level = Destination(kDstSensorInputs + i, 0);
    if (level != m_sensorInputs[i]) *edges |= 1u << (level ? i : kIoSensorInputs + i);
    m_sensorInputs[i] = level;
  }
  // One counter's output may drive another counter or an interrupt line, so the scan repeats until
  // no edge fires. The limit of four passes also stops counters that keep triggering each other.
  for (int pass = 0; pass < 4; ++pass) {
    bool changed = false;
    for (uint32_t d = 0; d < 3 * kIoCounters + kIoInterruptLines; ++d) {
      // Index d covers three inputs for each counter first, then the interrupt lines; m_previous
      // uses the same index.
      const uint32_t destination = d < 3 * kIoCounters ? kDstCounters + d : kDstInterrupts + d - 3 * kIoCounters;
      const uint32_t selector = WordAt(EntryOffset(destination));
      const bool level = Destination(destination, 0);
      const bool was = m_previous[d];
      if (level == was) continue;
      // The level is remembered before the edge test, so an edge that does not fire is used up and
      // is not seen again on the next pass.
      m_previous[d] = level;
      const uint32_t edge = selector >> kIoSourceBits & 3;
      // Edge field 3 fires on both edges, 2 on the falling edge, and 0 or 1 on the rising edge.
      const bool fires = edge == 3 || (edge == 2 ? !level : level);
      if (!fires) continue;
      changed = true;
      if (d >= 3 * kIoCounters) {
        const uint32_t line = d - 3 * kIoCounters;
        // An interrupt needs control bit 2 and a routed line. An edge that arrives while the bit
        // is clear is dropped, so setting the bit later does not raise it.
        if ((WordAt(kControl) & 4) == 0 || selector == 0) continue;
        m_pending |= 1u << line;
        Word(kTimestamps + 4 * (line < 2 ? line : 2)) = static_cast<uint32_t>(time & kTimestampMask);
        // Marks the stamp as fresh, so Read() counts the first read after a latch and not repeated
        // ones.
        m_latchUnread[line < 2 ? line : 2] = true;
        *raise = true;
        continue;
      }
      IoCounterState& c = m_counters[d / 3];
      switch (d % 3) {
        case 0:  // trigger: starts the counter
          // Sets bits 0 and 2 and clears the ended bit 1. As the trigger is handled before the
          // event input, one edge routed to both starts the counter and then counts to 1.
          c.control = (c.control & ~6u) | 5u;
          c.value = 0;
          m_ended[d / 3] = false;
          break;
        case 1:  // event: counts while running
          if ((c.control & 1) == 0) break;
          // With duration 3 the third event brings the value to 3 and ends the run. Duration 0
          // counts on without an end.
          if (++c.value >= c.duration && c.duration != 0) {
            c.control = (c.control & ~5u) | 2u;
            m_ended[d / 3] = true;
          }
          break;
        default:  // reset
          // Reset keeps the old count in previous and leaves control alone, so a running counter
          // goes on from zero.
          c.previous = c.value;
          c.value = 0;
          break;
      }
    }
    if (!changed) break;
  }
}

// Looks at the pending lines without clearing them, unlike a Read() of the pending register.
uint32_t IoMachinery::PendingInterrupts() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_pending;
}

uint32_t IoMachinery::TimestampReads() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_timestampReads;
}

uint64_t IoMachinery::LastTimestampReadTime() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lastTimestampRead;
}

// Register read as the host sees it. Some words are computed from live state and some reads have
// side effects; Register() gives the stored word without either.
uint32_t IoMachinery::Read(uint64_t offset) {
  std::lock_guard<std::mutex> guard(m_lock);
  const uint32_t o = static_cast<uint32_t>(offset - kIoMachineryBase);
  if (o == kInOuts) {
    uint32_t word = 0;
    // Input levels fill the bits from 16 up and routed output levels the bits from 0 up.
    for (uint32_t i = 0; i < kIoInputLines; ++i) word |= (m_inputs[i] ? 1u : 0u) << (16 + i);
    for (uint32_t i = 0; i < kIoOutputLines; ++i) word |= (Destination(kDstOutputs + i, 0) ? 1u : 0u) << i;
    return word;
  }
  // The exchange clears the unread flag even as it tests it. The stamp itself is returned by the
  // final WordAt().
  if (o >= kTimestamps && o < kTimestamps + 12 && std::exchange(m_latchUnread[(o - kTimestamps) / 4], false)) {
    ++m_timestampReads;
    m_lastTimestampRead = m_timeBase();
  }
  if (o == kPending) {
    const uint32_t pending = m_pending;
    // Reading acknowledges: every pending line is cleared at once, so the caller must handle all
    // the bits it got.
    m_pending = 0;
    return pending;
  }
  if (o == kUserOutputs) {
    uint32_t word = WordAt(kSoftwareOutputs) & ((1u << kSoftwareBits) - 1);
    // Bits 0 to 3 echo the software outputs; bits 4 to 7 are the hardware user outputs as routed
    // now.
    for (uint32_t i = 0; i < kHardwareUserOutputs; ++i)
      word |= (Destination(kDstHwUser + i, 0) ? 1u : 0u) << (kSoftwareBits + i);
    return word;
  }
  if (o >= kCounters && o < kCounters + 12 * kIoCounters) {
    const IoCounterState& c = m_counters[(o - kCounters) / 12];
    // Counters lie 12 bytes apart, holding duration, value and previous in that order.
    const uint32_t field = (o - kCounters) % 12;
    return field == 0 ? c.duration : field == 4 ? c.value : c.previous;
  }
  if (o >= kCounterModes && o < kCounterModes + 12 * kIoCounters) {
    const IoCounterState& c = m_counters[(o - kCounterModes) / 12];
    return (o - kCounterModes) % 12 == 0 ? c.mode : (o - kCounterModes) % 12 == 4 ? c.control : 0;
  }
  return WordAt(o);
}

// Stores a register, applies its side effects and re-evaluates the routing under one lock, then
// notifies without it. A value that breaks a limit is logged as a fault but still stored.
void IoMachinery::Write(uint64_t offset, uint32_t value) {
  bool raise = false;
  uint32_t edges = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    const uint32_t o = static_cast<uint32_t>(offset - kIoMachineryBase);
    if (o == kControl && value > 7) Fault(Hex("control bits above 2", o, value));
    if (o == kPrescaler && value > 0xFFFF) Fault(Hex("prescaler wider than 16 bits", o, value));
    if (o == kSoftwareOutputs && value >> kSoftwareBits != 0) Fault(Hex("software output bits above 3", o, value));
    if (o >= kDebounce && o < kDebounce + 8 * kIoDebounceLines && value > 0x7FFFF)
      Fault(Hex("debounce wider than 19 bits", o, value));
    // Zero is exempt from the selector checks, so the whole table area can be cleared without
    // faults.
    if (o >= kTable && o < kTableEnd && value != 0) {
      // The lowest valid address belongs to the highest destination, because the table runs
      // backwards.
      const uint32_t first = EntryOffset(kIoTableSize - 1), last = EntryOffset(0);
      if (o < first || o > last) Fault(Hex("selector outside the routing table", o, value));
      if ((value & ((1u << kIoSourceBits) - 1)) >= kIoSources) Fault(Hex("selector names no source", o, value));
      if (value >> (kIoSourceBits + 10) != 0) Fault(Hex("selector wider than 17 bits", o, value));
    }
    if (o >= kCounters && o < kCounters + 12 * kIoCounters) {
      IoCounterState& c = m_counters[(o - kCounters) / 12];
      const uint32_t field = (o - kCounters) % 12;
      (field == 0 ? c.duration : field == 4 ? c.value : c.previous) = value;
    } else if (o >= kCounterModes && o < kCounterModes + 12 * kIoCounters) {
      IoCounterState& c = m_counters[(o - kCounterModes) / 12];
      if ((o - kCounterModes) % 12 == 0) c.mode = value;
      if ((o - kCounterModes) % 12 == 4) {
        // Start sets the running status; writing 0 stops the counter.
        c.control = (value & 1) != 0 ? ((value & ~6u) | 4u) : 0;
        // A start by register clears the ended flag but keeps the count, whereas a trigger edge
        // also sets the value to zero.
        if ((value & 1) != 0) m_ended[(o - kCounterModes) / 12] = false;
      }
    }
    // The raw word is kept for counter registers too, though Read() answers those from m_counters.
    Word(o) = value;
    // Control bit 1 resets the counters, their ended flags and the pending interrupts. Routing and
    // m_previous stay, so the following Evaluate() sees any resulting level change as an edge.
    if (o == kControl && (value & 2) != 0) {
      for (auto& c : m_counters) c = IoCounterState{};
      for (bool& e : m_ended) e = false;
      m_pending = 0;
    }
    Evaluate(&raise, m_timeBase(), &edges);
  }
  Notify(raise, edges);
}

// Common path for stimuli from outside. change runs with m_lock held, so it must touch members
// directly and not call a public method that locks. A null time means now.
void IoMachinery::Change(const std::function<void()>& change, const uint64_t* time) {
  bool raise = false;
  uint32_t edges = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    change();
    Evaluate(&raise, time ? *time : m_timeBase(), &edges);
  }
  Notify(raise, edges);
}

void IoMachinery::SetInput(uint32_t line, bool level) {
  if (line < kIoInputLines) Change([&] { m_inputs[line] = level; });
}

// PulseInput() uses this rate to turn microseconds into debounce clocks.
void IoMachinery::SetClockHz(uint32_t hz) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_clockHz = hz;
}

// Plays a whole pulse that has just ended. It returns false, changing nothing, if the line does
// not exist or the debounce setting swallows the pulse.
bool IoMachinery::PulseInput(uint32_t line, uint32_t widthUs) {
  if (line >= kIoInputLines) return false;
  bool level;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // At 125 MHz a 10 us pulse lasts 1250 clocks, so it passes a debounce of 1250 and is dropped
    // at 1251. The rate is cut to whole MHz first.
    if (uint64_t{widthUs} * (m_clockHz / 1000000) < WordAt(kDebounce + 8 * line)) return false;
    level = m_inputs[line];
  }
  // The first edge is dated back by the pulse width, so latched timestamps lie widthUs apart
  // although both edges are played at once.
  const uint64_t end = m_timeBase(), start = end - widthUs;
  Change([&] { m_inputs[line] = !level; }, &start);
  Change([&] { m_inputs[line] = level; }, &end);
  return true;
}

void IoMachinery::SetSensorSignal(uint32_t index, bool level) {
  if (index < kIoSensorSignals) Change([&] { m_sensor[index] = level; });
}

// Advances running counters whose event source is 1. That constant level has no edges for
// Evaluate() to count, so the ticks are added here.
void IoMachinery::Tick(uint32_t ticks) {
  Change([&] {
    for (uint32_t i = 0; i < kIoCounters; ++i) {
      IoCounterState& c = m_counters[i];
      const uint32_t event = WordAt(EntryOffset(kDstCounters + 3 * i + 1)) & ((1u << kIoSourceBits) - 1);
      if (event != 1 || (c.control & 1) == 0) continue;
      // The 64-bit sum cannot wrap before the comparison. With value 5, 10 ticks and duration 12,
      // next is 15 and the value stops at 12.
      const uint64_t next = uint64_t{c.value} + ticks;
      c.value = c.duration != 0 && next >= c.duration ? c.duration : static_cast<uint32_t>(next);
      if (c.duration != 0 && c.value >= c.duration) {
        c.control = (c.control & ~5u) | 2u;
        m_ended[i] = true;
      }
    }
  });
}

// Resolved through the routing at the time of the call; a line out of range reads low.
bool IoMachinery::Output(uint32_t line) {
  std::lock_guard<std::mutex> guard(m_lock);
  return line < kIoOutputLines && Destination(kDstOutputs + line, 0);
}

bool IoMachinery::SensorInput(uint32_t input) {
  std::lock_guard<std::mutex> guard(m_lock);
  return input < kIoSensorInputs && Destination(kDstSensorInputs + input, 0);
}

bool IoMachinery::Input(uint32_t line) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return line < kIoInputLines && m_inputs[line];
}

IoCounterState IoMachinery::Counter(uint32_t counter) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return counter < kIoCounters ? m_counters[counter] : IoCounterState{};
}

uint32_t IoMachinery::Selector(uint32_t destination) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return destination < kIoTableSize ? WordAt(EntryOffset(destination)) : 0;
}

// Takes an offset from the start of the window, not a full address, and returns the stored word
// with no side effects.
uint32_t IoMachinery::Register(uint32_t offset) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return offset < kIoMachineryLength ? WordAt(offset) : 0;
}

// Each line has two debounce words, 8 bytes per line, with the falling one 4 bytes after the
// first.
uint32_t IoMachinery::DebounceClocks(uint32_t line, bool falling) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return line < kIoDebounceLines ? WordAt(kDebounce + 8 * line + (falling ? 4 : 0)) : 0;
}

std::vector<std::string> IoMachinery::Faults() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_faults;
}

}  // namespace sim::pcie
