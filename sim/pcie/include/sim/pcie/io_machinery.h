// The FPGA's I/O program generator at 0x60000: the routing fabric of this build (80 sources, 111
// destinations), digital input lines with the I/O stream converter's debounce words, output lines,
// counters and timers, AND/OR gates, delays (no delay time), software user outputs, hardware
// user outputs and interrupt lines with 17-bit timestamps: an edge latches the low 17 bits of the
// camera's time base (the IEEE 1588 timer) at the instant of the edge. Writes wider than their
// fields are faults.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim::pcie {

inline constexpr uint32_t kIoMachineryBase = 0x60000;
inline constexpr uint32_t kIoMachineryLength = 0x8000;
inline constexpr uint32_t kIoConverterBase = 0x60400;  // debounce words at 0x200 + 8 j (rising, falling)

// The fabric's geometry.
inline constexpr uint32_t kIoSources = 80, kIoSourceBits = 7, kIoTableSize = 111;
inline constexpr uint32_t kIoInputLines = 5, kIoSensorSignals = 10, kIoOutputLines = 5, kIoCounters = 6;
inline constexpr uint32_t kIoInterruptLines = 8, kIoDebounceLines = 24;
// The sensor controller's inputs: destinations of the second output kind (5 to 12).
inline constexpr uint32_t kIoSensorInputs = 8;

struct IoCounterState {
  uint32_t duration = 0, value = 0, previous = 0, mode = 0, control = 0;
};

class IoMachinery {
 public:
  // The time base the interrupt timestamps latch, read at the instant of an edge.
  using TimeBase = std::function<uint64_t()>;
  // raise: called (without the block's lock held) when an enabled interrupt line fires. timeBase:
  // the camera's timer; without one, microseconds of the host's monotonic clock.
  explicit IoMachinery(std::function<void()> raise = {}, TimeBase timeBase = {});
  // Called (without the block's lock held) with a sensor controller input that rose or fell,
  // lower inputs first.
  void SetSensorInputEdge(std::function<void(uint32_t input, bool rising)> edge);
  static bool Owns(uint64_t offset) { return offset >= kIoMachineryBase && offset < kIoMachineryBase + kIoMachineryLength; }
  uint32_t Read(uint64_t offset);
  void Write(uint64_t offset, uint32_t value);

  // ---- the test side ----
  // Input line 0..4 (4: the temperature alarm) held at a level; a pulse of widthUs passes the
  // line's debouncer only when it lasts at least the rising-edge debounce time. The pulse ends
  // now: its first edge is latched widthUs earlier on the time base.
  void SetInput(uint32_t line, bool level);
  bool PulseInput(uint32_t line, uint32_t widthUs);
  // The FPGA clock the debounce words count (125 MHz unless set).
  void SetClockHz(uint32_t hz);
  void SetSensorSignal(uint32_t index, bool level);
  // Advances the fabric by ticks: counters that count constant high (timers) run.
  void Tick(uint32_t ticks);
  bool Output(uint32_t line);
  bool SensorInput(uint32_t input);  // level of a sensor controller input the fabric drives
  bool Input(uint32_t line) const;
  uint32_t PendingInterrupts() const;  // not yet taken by a read of the pending word
  // First reads of the interrupt lines' latched times, one per latched edge (a stray read of a
  // time already read counts nothing), and the time base at the last of them.
  uint32_t TimestampReads() const;
  uint64_t LastTimestampReadTime() const;
  IoCounterState Counter(uint32_t counter) const;
  uint32_t Selector(uint32_t destination) const;  // routing table entry of a destination
  uint32_t Register(uint32_t offset) const;        // as last written
  uint32_t DebounceClocks(uint32_t line, bool falling) const;
  std::vector<std::string> Faults() const;

 private:
  bool Level(uint32_t source, int depth) const;
  bool Destination(uint32_t destination, int depth) const;
  // Edges since the last pass, latched at time on the time base; edges collects the sensor
  // controller inputs that went high (bit i) and low (bit 8 + i).
  void Evaluate(bool* raise, uint64_t time, uint32_t* edges);
  void Notify(bool raise, uint32_t edges);
  // Runs a change of the inputs under the lock, then the fabric's edges at time (now when not
  // given); raises after unlocking.
  void Change(const std::function<void()>& change, const uint64_t* time = nullptr);
  void Fault(const std::string& text);
  uint32_t& Word(uint32_t offset) { return m_words[offset / 4]; }
  uint32_t WordAt(uint32_t offset) const { return m_words[offset / 4]; }

  std::function<void()> m_raise;
  std::function<void(uint32_t, bool)> m_sensorInputEdge;  // set before the fabric is used
  TimeBase m_timeBase;
  mutable std::mutex m_lock;  // guards everything below
  std::vector<uint32_t> m_words = std::vector<uint32_t>(kIoMachineryLength / 4);
  bool m_inputs[kIoInputLines] = {};
  bool m_sensor[kIoSensorSignals] = {};
  IoCounterState m_counters[kIoCounters];
  bool m_ended[kIoCounters] = {};
  bool m_previous[3 * kIoCounters + kIoInterruptLines] = {};
  bool m_sensorInputs[kIoSensorInputs] = {};
  uint32_t m_pending = 0;
  bool m_latchUnread[3] = {};  // a latch written since its last read
  uint32_t m_timestampReads = 0;
  uint64_t m_lastTimestampRead = 0;
  uint32_t m_clockHz = 125000000;
  std::vector<std::string> m_faults;
};

}  // namespace sim::pcie
