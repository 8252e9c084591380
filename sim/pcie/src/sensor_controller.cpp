// The sensor controller model.
#include "sim/pcie/sensor_controller.h"

#include "support/byte_order.h"

namespace sim::pcie {

namespace {
// Word indexes into m_words, not byte offsets.
constexpr uint32_t kControlIndex = 0, kErrorIndex = 1, kFrameCountIndex = 18, kFrameIdLowIndex = 33, kFrameIdHighIndex = 34;
constexpr uint32_t kErrorBits = 0x7;
constexpr uint32_t kStopRequest = 0x40, kIdle = 0x200, kRunning = 0x1, kFrameEvent = 0x80;
constexpr uint32_t kResetFrameNumber = 0x400;  // a command: acts on the write, reads 0
constexpr uint32_t kEfrtReloadIndex = 28, kEfrtFractionIndex = 29, kEfrtEnableIndex = 30;
constexpr uint32_t kStatusIndex = 32, kTriggerReady = 0x400;
constexpr uint32_t kAcquisitionEndIndex = 6, kAcquisitionEndSet = 0x200000;
constexpr uint32_t kJump = 0x20000000, kTriggerCondition = 0x8000;
constexpr uint32_t kMark = 0x100;
// The shutter program: its words, the dynamic registers, the line-timing register; the pin and
// output bits the run follows, and a bound on its steps.
constexpr uint32_t kProgramIndex = 0x1800 / 4, kProgramWords = 240, kDynIndex = 0x1BC0 / 4, kLineTimingIndex = 0x410 / 4;
constexpr uint32_t kTargetMask = 0x1FF, kConditionMask = 0x01FFE000, kExposing = 0x8000, kReadoutStart = 0x4000;
constexpr uint64_t kProgramSteps = 1000000;
// The area element: sequencer set, offsets, width, height, five gains (words of 4 bytes) and a spare.
constexpr uint32_t kAreaCommand = 0x17, kAreaBytes = 44, kAreaGains = 5;
constexpr uint32_t kMseqCommand = 0x57, kMseqBytes = 80;
constexpr uint32_t kMseqPayloadByte = 76;
constexpr uint32_t kWhiteBalanceCommand = 0x47, kWhiteBalanceBytes = 16;  // five 16-bit words, little-endian

// The first bytes of the last chunk of command in the control RAM: its command word (with the
// mark), then data words of 8 bits (the chunk's last one marked).
bool FindChunk(const std::vector<uint32_t>& words, uint32_t command, uint32_t bytes, uint8_t* out) {
  // The search starts after the pointer words, which are not chunk data.
  const uint32_t first = kSensorCtrlRamIndex + kSensorCtrlRamPointers,
                 end = kSensorCtrlRamIndex + kSensorCtrlRamWords;
  // The scan goes on after a match, so a later chunk with the same command overwrites out.
  bool found = false;
  for (uint32_t i = first; i + bytes < end; ++i) {
    if (words[i] != (kMark | command)) continue;
    bool clean = true;
    // A mark before the final data word means the chunk is shorter than expected, so it is
    // skipped. The final word is not checked.
    for (uint32_t k = 1; k < bytes && clean; ++k) clean = (words[i + k] & kMark) == 0;
    if (!clean) continue;
    // The cast drops the mark bit and keeps the 8 data bits.
    for (uint32_t k = 0; k < bytes; ++k) out[k] = static_cast<uint8_t>(words[i + 1 + k]);
    found = true;
  }
  return found;
}
}  // namespace

// Decodes what the host last put in the control RAM. If a chunk is missing, its fields keep their
// defaults.
SensorController::FrameGeometry SensorController::Geometry() const {
  std::lock_guard<std::mutex> guard(m_lock);
  FrameGeometry g;
  uint8_t area[kAreaBytes], mseq[kMseqBytes];
  if (FindChunk(m_words, kAreaCommand, kAreaBytes, area)) {
    g.sequencerSet = zo::LoadBe32(area);
    g.offsetX = zo::LoadBe32(area + 4), g.offsetY = zo::LoadBe32(area + 8);
    g.width = zo::LoadBe32(area + 12), g.height = zo::LoadBe32(area + 16);
    // The gains follow five 4-byte words, hence byte 20; they end at 40, leaving the spare word.
    for (uint32_t i = 0; i < kAreaGains; ++i) g.gains[i] = zo::LoadBe32(area + 20 + 4 * i);
  }
  if (FindChunk(m_words, kMseqCommand, kMseqBytes, mseq))
    g.imageBytes = zo::LoadBe32(mseq + kMseqPayloadByte);
  return g;
}

// If written is false, no such chunk was found and the other fields hold their defaults.
SensorController::WhiteBalance SensorController::WhiteBalanceElement() const {
  std::lock_guard<std::mutex> guard(m_lock);
  WhiteBalance w;
  uint8_t data[kWhiteBalanceBytes];
  if (!FindChunk(m_words, kWhiteBalanceCommand, kWhiteBalanceBytes, data)) return w;
  w.written = true;
  w.control = static_cast<uint16_t>(data[0] | data[1] << 8);
  for (int i = 0; i < 4; ++i) w.gains[i] = static_cast<uint16_t>(data[2 + 2 * i] | data[3 + 2 * i] << 8);
  return w;
}

// Tells whether frames should flow: running, no stop requested and a nonzero count. *frames is
// filled in even when the answer is false, with -1 for the count 0xFFFF.
bool SensorController::Sending(int64_t* frames) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const uint32_t control = m_words[kControlIndex], count = m_words[kFrameCountIndex] & 0xFFFF;
  if (frames) *frames = count == 0xFFFF ? -1 : count;
  return (control & kRunning) != 0 && (control & kStopRequest) == 0 && count != 0;
}

// Period of the internal frame generator, or 0 when it is disabled.
uint64_t SensorController::FramePeriodNs() const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_words[kEfrtEnableIndex] == 0) return 0;
  // The counter counts us; its fraction word (bit 31 on) adds tenths: (d - 1) in bits 16-30.
  const uint32_t fraction = m_words[kEfrtFractionIndex];
  // Reload 999 with fraction 0x80040000 gives 4 + 1 = 5 tenths, so 1000 * 1000 + 500 = 1000500 ns.
  const uint64_t tenths = (fraction & 0x80000000u) ? ((fraction >> 16) & 0x7FFF) + 1 : 0;
  return (uint64_t{m_words[kEfrtReloadIndex]} + 1) * 1000 + tenths * 100;
}

uint32_t SensorController::GeneratorOutputs() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_words[kEfrtEnableIndex];
}

// TriggerWait() takes no lock, so it is taken here; the same holds for Run() and Step().
bool SensorController::WaitsForTrigger() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return TriggerWait() >= 0;
}

void SensorController::SetTriggerReady(bool ready) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_words[kStatusIndex] = (m_words[kStatusIndex] & ~kTriggerReady) | (ready ? kTriggerReady : 0);
}

void SensorController::SetClockKHz(uint32_t clockKHz) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_clockKHz = clockKHz;
  m_runCached = m_framesPerTriggerCached = false;
}

// The words that the simulated runs depend on. A register newly read by Step() or Run() must be
// added here, or the cached results would go stale.
bool SensorController::ProgramWord(uint32_t index) {
  return (index >= kProgramIndex && index < kProgramIndex + kProgramWords) || (index >= kDynIndex && index < kDynIndex + 8) ||
         index == kLineTimingIndex;
}

// Runs the program at most once between changes; Write(), SetWord() and SetClockKHz() drop the
// cached result.
SensorController::ProgramTiming SensorController::RunProgram() const {
  std::lock_guard<std::mutex> guard(m_lock);
  // The run depends only on the program, its dynamic registers, the line timing and the clock.
  if (m_runCached) return m_run;
  m_run = Run();
  m_runCached = true;
  return m_run;
}

// One word of the shutter program run free: every condition awaited holds at once (a conditional
// jump forward is taken, one back, a loop while waiting, is not). False past the program.
bool SensorController::Step(Machine& m) const {
  if (m.pc >= kProgramWords) return false;
  const uint32_t w = m_words[kProgramIndex + m.pc];
  uint32_t next = m.pc + 1;
  uint64_t clocks = 1;
  switch (w >> 28) {
    case 0x0:  // the sensor's pins
      m.pins = w;
      break;
    case 0x1:  // fixed or dynamic wait
      // Bits 26 and 27 equal to 01 select a dynamic register by the low three bits; otherwise the
      // low 26 bits are the wait itself.
      clocks = (w & 0x0C000000) == 0x04000000 ? m_words[kDynIndex + (w & 7)] : (w & 0x03FFFFFF);
      break;
    case 0x2:  // jump
      // A jump without condition bits is taken in either direction. A target past the program
      // makes the next Step() return false.
      if ((w & kConditionMask) == 0 || (w & kTargetMask) > m.pc) next = w & kTargetMask;
      break;
    case 0x3: {  // counter load: bit 26 from a dynamic register, else the low 16 bits
      const uint32_t n = (w >> 24) & 3;
      m.counter[n] = (w & 0x04000000) ? m_words[kDynIndex + (w & 7)] : (w & 0xFFFF);
      break;
    }
    case 0x4: {  // counted jump
      const uint32_t n = (w >> 24) & 3;
      // A counter loaded with 3 jumps three times and then falls through, so a loop closed by this
      // word runs four times.
      if (m.counter[n] > 0) --m.counter[n], next = w & kTargetMask;
      break;
    }
    case 0x5:  // the line pulse's first word waits for the next line of the line counter
      // With a line of 100 clocks, clock 250 waits 50. Exactly on a boundary, at 300, it waits a
      // full 100.
      if ((w & 0x0F000000) == 0) clocks = m.line - m.clock % m.line;
      break;
    case 0x6:  // outputs
      m.outputs = w;
      break;
    case 0xF:  // the longest wait
      clocks = 0x0FFFFFFF;
      break;
    default:
      break;
  }
  m.clock += clocks;
  m.pc = next;
  return true;
}

// Steps the program until the third readout start and measures the frame between the second and
// third, so that start-up effects do not count. The result stays invalid if the program ends or
// the step limit is reached first.
SensorController::ProgramTiming SensorController::Run() const {
  ProgramTiming timing;
  // No clock rate means no valid timing, and it keeps the divisions below from dividing by zero.
  if (m_clockKHz == 0) return timing;
  Machine m;
  // Line length in clocks; the added 26 keeps it above zero, which the modulo in Step() needs.
  m.line = (m_words[kLineTimingIndex] >> 16) + 26;
  // Readout starts, and the exposure within the current frame.
  std::vector<uint64_t> starts;
  uint64_t exposureStart = 0, exposure = 0;
  int exposures = 0;
  for (uint64_t step = 0; step < kProgramSteps && starts.size() < 3; ++step) {
    // State before the step: an edge is dated at the clock where its word begins, not after it.
    const uint64_t clock = m.clock;
    const uint32_t pins = m.pins, outputs = m.outputs;
    if (!Step(m)) return timing;
    const bool was = pins & kExposing, is = m.pins & kExposing;
    if (!was && is) exposureStart = clock, ++exposures;
    if (was && !is) exposure += clock - exposureStart;
    if (!(outputs & kReadoutStart) && (m.outputs & kReadoutStart)) {
      // An exposure still open at a readout start is split there: the part so far belongs to the
      // ending frame and the rest to the next.
      if (m.pins & kExposing) exposure += clock - exposureStart, exposureStart = clock;
      starts.push_back(clock);
      // The second readout start opens the measured frame, so earlier sums are dropped. An
      // exposure still open counts as its first.
      if (starts.size() == 2) exposure = 0, exposures = (m.pins & kExposing) ? 1 : 0;
      if (starts.size() == 3) {
        // Clocks times 1000000 over kHz gives nanoseconds: 500 clocks at 50000 kHz are 10000 ns.
        timing.exposureNs = exposure * 1000000 / m_clockKHz;
        timing.exposures = exposures;
      }
    }
  }
  if (starts.size() < 3) return timing;
  timing.valid = true;
  timing.frameNs = (starts[2] - starts[1]) * 1000000 / m_clockKHz;
  return timing;
}

// Finds the wait loop by its shape: a conditional jump on the trigger to pc + 2, followed by a
// plain jump back to pc. Returns the first match, or -1.
int SensorController::TriggerWait() const {
  for (uint32_t pc = 0; pc + 1 < kProgramWords; ++pc) {
    const uint32_t w = m_words[kProgramIndex + pc], back = m_words[kProgramIndex + pc + 1];
    if ((w & 0xF0000000u) == kJump && (w & kConditionMask) == kTriggerCondition && (w & kTargetMask) == pc + 2 &&
        back == (kJump | pc))
      return static_cast<int>(pc);
  }
  return -1;
}

// From the trigger wait, the trigger taken, back to it: the readout starts on the way.
uint32_t SensorController::FramesPerTrigger() const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_framesPerTriggerCached) return m_framesPerTrigger;
  // Set before the run, so that each early return below leaves a cached answer of 1.
  m_framesPerTriggerCached = true;
  m_framesPerTrigger = 1;
  const int wait = TriggerWait();
  if (wait < 0) return m_framesPerTrigger;
  Machine m;
  m.line = (m_words[kLineTimingIndex] >> 16) + 26;
  // Starting on the wait itself, Step() takes its forward jump, which stands for the trigger
  // arriving.
  m.pc = static_cast<uint32_t>(wait);
  uint32_t frames = 0;
  for (uint64_t step = 0; step < kProgramSteps; ++step) {
    const uint32_t outputs = m.outputs;
    if (!Step(m)) return m_framesPerTrigger;
    if (!(outputs & kReadoutStart) && (m.outputs & kReadoutStart)) ++frames;
    // Back at the wait, one trigger's work is complete.
    if (m.pc == static_cast<uint32_t>(wait)) break;
  }
  // A pass without a readout start still reports 1, so the result is at least 1.
  if (frames > 0) m_framesPerTrigger = frames;
  return m_framesPerTrigger;
}

// Both selections sit in bits 16 to 18 of their words; the end one counts only if bit 21 is set
// and is otherwise 0.
SensorController::AcquisitionTrigger SensorController::AcquisitionTriggers() const {
  std::lock_guard<std::mutex> guard(m_lock);
  AcquisitionTrigger t;
  t.start = (m_words[kControlIndex] >> 16) & 7;
  const uint32_t end = m_words[kAcquisitionEndIndex];
  t.end = (end & kAcquisitionEndSet) ? (end >> 16) & 7 : 0;
  return t;
}

uint32_t SensorController::Read(uint64_t offset) {
  std::lock_guard<std::mutex> guard(m_lock);
  // An absent device reads as all ones.
  if (m_absent) return 0xFFFFFFFFu;
  const uint32_t index = static_cast<uint32_t>((offset - kSensorCtrlBase) / 4);
  if (index == kControlIndex) {
    uint32_t control = m_words[index] & ~(kIdle | kFrameEvent);
    // Idle is derived on each read: sending has ended or a stop is requested, unless
    // SetNeverIdle() holds it off.
    const bool idle = !m_neverIdle && (m_sendingEnded || (control & kStopRequest));
    if (idle) control |= kIdle;
    // The frame event is reported once; this read clears it.
    if (m_frameEvent) control |= kFrameEvent, m_frameEvent = false;
    return control;
  }
  if (index == kFrameIdLowIndex) return static_cast<uint32_t>(m_frameId);
  if (index == kFrameIdHighIndex) {
    const uint32_t high = static_cast<uint32_t>(m_frameId >> 32);
    // The next id takes over after the high half is read, so reading low and then high gives two
    // halves of the same id.
    if (m_nextFrameId) m_frameId = *m_nextFrameId, m_nextFrameId.reset();
    return high;
  }
  return m_words[index];
}

// Sets a word from the model's side without the checks in Write(). An index out of range is
// ignored.
void SensorController::SetWord(uint32_t index, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (index < m_words.size()) m_words[index] = value;
  // The event bit lives in m_frameEvent, not in the stored word, so Read() can clear it.
  if (index == kControlIndex) m_frameEvent = (value & kFrameEvent) != 0, m_words[index] &= ~kFrameEvent;
  if (ProgramWord(index)) m_runCached = m_framesPerTriggerCached = false;
}

// next, if given, replaces id after the next read of the high half, which simulates an id changing
// between reads.
void SensorController::SetFrameId(uint64_t id, std::optional<uint64_t> next) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_frameId = id;
  m_nextFrameId = next;
}

void SensorController::FrameStart(uint64_t frameId) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_frameId = frameId;
  // A real frame start overrides an id change still waiting.
  m_nextFrameId.reset();
}

void SensorController::FrameEnd() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_absent) m_frameEvent = true;
}

void SensorController::SetNeverIdle(bool on) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_neverIdle = on;
}

void SensorController::RaiseErrors(uint32_t bits) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Errors accumulate in the low three bits; other bits are ignored.
  m_words[kErrorIndex] |= bits & kErrorBits;
}

void SensorController::SetAbsent(bool absent) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_absent = absent;
}

// Host-side write. An absent device ignores it without a fault.
void SensorController::Write(uint64_t offset, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_absent) return;
  const uint32_t index = static_cast<uint32_t>((offset - kSensorCtrlBase) / 4);
  // The index is checked before m_words is touched; the write is logged and dropped.
  if (index >= kSensorCtrlRamIndex + kSensorCtrlRamWords) {
    m_faults.push_back("write past the control RAM at word " + std::to_string(index));
    return;
  }
  // Pointer words may be wider. Data words hold 8 bits and a mark, so 0x2FF is logged and stored
  // as 0x0FF.
  if (index >= kSensorCtrlRamIndex + kSensorCtrlRamPointers && value > 0x1FF) {
    m_faults.push_back("control RAM word " + std::to_string(index) + " wider than 9 bits: " + std::to_string(value));
    value &= 0x1FF;
  }
  // Writing the same value again keeps the cached runs.
  if (ProgramWord(index) && m_words[index] != value) m_runCached = m_framesPerTriggerCached = false;
  // Must come before the store, as it needs the old count. Going from nonzero to 0 ends sending, a
  // repeated 0 keeps it ended, and a nonzero count clears it.
  if (index == kFrameCountIndex) m_sendingEnded = value == 0 && (m_words[index] != 0 || m_sendingEnded);
  // The control word's command and status bits are not stored.
  m_words[index] = index == kControlIndex ? value & ~(kResetFrameNumber | kFrameEvent) : value;
}

// Returns the stored word without the effects of Read(), so a waiting frame event is not used up.
uint32_t SensorController::Word(uint32_t index) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return index < m_words.size() ? m_words[index] : 0;
}

std::vector<std::string> SensorController::Faults() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_faults;
}

}  // namespace sim::pcie
