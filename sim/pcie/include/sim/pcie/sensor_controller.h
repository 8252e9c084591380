// The FPGA's sensor controller: its register block and the control RAM of 1024 words from word
// index 2048: four pointer words, then program words of 9 bits. A program word wider than 9 bits
// or a write past the RAM is a fault. The control word reads the idle bit (9) while a stop is
// requested (bit 6) or after a loaded frame count was cleared, and the frame-event bit (7) from a
// frame's end until the next read of the word; the frame id is 64 bits at 132 (low) and 136 (high),
// the number of the frame sent last. It also reads back what the core programmed for the frames: the area element
// (0x17) and the microsequencer element (0x57) in the control RAM, the frame count and the
// exact-frame-rate generator, and the white-balance element (0x47). Register 4 (word 1) holds the
// error bits.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim::pcie {

inline constexpr uint32_t kSensorCtrlBase = 0x20000;
inline constexpr uint32_t kSensorCtrlRamIndex = 2048;
inline constexpr uint32_t kSensorCtrlRamWords = 1024;
inline constexpr uint32_t kSensorCtrlRamPointers = 4;
inline constexpr uint32_t kSensorCtrlLength = 4 * 4096;

class SensorController {
 public:
  bool Owns(uint64_t offset) const { return offset >= kSensorCtrlBase && offset < kSensorCtrlBase + kSensorCtrlLength; }
  uint32_t Read(uint64_t offset);
  void Write(uint64_t offset, uint32_t value);
  // Register by word index (control RAM word k at 2048 + k).
  uint32_t Word(uint32_t index) const;
  std::vector<std::string> Faults() const;
  // What the FPGA itself sets: a register by word index (bit 7 of the control word: a frame event
  // pending), the frame id, a controller that never idles.
  void SetWord(uint32_t index, uint32_t value);
  // The id reads as id; after the next read of its high word it becomes next when given.
  void SetFrameId(uint64_t id, std::optional<uint64_t> next = std::nullopt);
  void SetNeverIdle(bool on);
  // A frame sent: the frame id becomes its number. Its end sets the frame-event bit (7) of the
  // control word, which the next read of the word clears.
  void FrameStart(uint64_t frameId);
  void FrameEnd();
  // The controller's error bits 0-2 in register 4 (the core clears them by writing 0).
  void RaiseErrors(uint32_t bits);
  // A design without the controller: its window reads all ones and takes no writes.
  void SetAbsent(bool absent);

  // The frame geometry of the area element (with its sequencer set and five gains) and the image
  // bytes of the microsequencer element as last written into the control RAM; zero where none was
  // written.
  struct FrameGeometry {
    uint32_t sequencerSet = 0, width = 0, height = 0, offsetX = 0, offsetY = 0;
    uint32_t gains[5] = {};
    uint64_t imageBytes = 0;
  };
  FrameGeometry Geometry() const;
  // The white-balance element (0x47) as last written into the control RAM: its 16-bit control word
  // (bit 0 on, bit 4 polarisation filter) and the gains of the four Bayer positions, in 1/256.
  struct WhiteBalance {
    bool written = false;
    uint16_t control = 0;
    uint16_t gains[4] = {0, 0, 0, 0};
  };
  WhiteBalance WhiteBalanceElement() const;
  // Sending frames: running, no stop requested and a frame count loaded; frames is that count
  // (-1 for the continuous 65535).
  bool Sending(int64_t* frames) const;
  // The exact-frame-rate generator's period in ns (its counter counts us and tenths); 0 while it is off.
  uint64_t FramePeriodNs() const;
  // The controller's trigger inputs the generator drives (word 30, a bit per input); 0 while it is off.
  uint32_t GeneratorOutputs() const;
  // The shutter program waits for a frame trigger: it holds the trigger wait, a conditional jump on
  // the trigger condition (0x8000) over the next word, which jumps back to it.
  bool WaitsForTrigger() const;
  // Status bit 10 (register 128): the controller is ready for a trigger.
  void SetTriggerReady(bool ready);
  // The frames a frame trigger gives: the readout starts of the shutter program's run from its
  // trigger wait, the trigger taken, back to the wait (a burst's counted loop included); 1 without
  // a trigger wait or a run that makes none.
  uint32_t FramesPerTrigger() const;
  // The acquisition triggers on the controller's start and end inputs: the start mode of the
  // control word (bits 16-18) and the end mode at offset 24; 1 rising edge, 2 either edge, 3 level
  // high, 4 level low, 5 falling edge, anything else none.
  struct AcquisitionTrigger {
    uint32_t start = 0, end = 0;
  };
  AcquisitionTrigger AcquisitionTriggers() const;

  // The shutter program of the second state machine (words from 0x1800, dynamic registers from
  // 0x1BC0) run free: every condition awaited holds at once (a conditional jump forward is taken, one
  // back, a loop while waiting, is not), counters count, waits and dynamic waits take
  // their clocks, a line pulse waits for the next line of the first state machine's line counter
  // (lines of the line-timing register 0x410, counted from the run's start). A frame runs
  // from one readout start (output bit 0x4000) to the next; the exposure is the time the sensor's
  // trigger pin word holds bit 0x8000 (global-shutter programs). Not valid when the program makes
  // no two frames within a bounded run.
  struct ProgramTiming {
    bool valid = false;
    uint64_t frameNs = 0, exposureNs = 0;
    int exposures = 0;  // exposure intervals in a frame
  };
  ProgramTiming RunProgram() const;
  // The controller's clock (kHz): the fixed sensor clock of the boards.
  void SetClockKHz(uint32_t clockKHz);

 private:
  static bool ProgramWord(uint32_t index);  // a word the shutter program's run depends on
  // The second state machine's state in a run; line: clocks of the line counter's line.
  struct Machine {
    uint32_t pc = 0, outputs = 0, pins = 0;
    uint64_t clock = 0, line = 1, counter[4] = {0, 0, 0, 0};
  };
  bool Step(Machine& m) const;              // lock held
  ProgramTiming Run() const;                // lock held
  int TriggerWait() const;                  // lock held; the trigger wait's word, or -1
  mutable std::mutex m_lock;  // guards everything below
  mutable ProgramTiming m_run;  // the last run, while no word it depends on changed
  mutable bool m_runCached = false;
  mutable uint32_t m_framesPerTrigger = 1;  // while no word the run depends on changed
  mutable bool m_framesPerTriggerCached = false;
  std::vector<uint32_t> m_words = std::vector<uint32_t>(kSensorCtrlLength / 4, 0);
  std::vector<std::string> m_faults;
  uint64_t m_frameId = 0;
  std::optional<uint64_t> m_nextFrameId;
  bool m_neverIdle = false;
  bool m_absent = false;
  bool m_sendingEnded = false;  // the frame count went from loaded to 0
  bool m_frameEvent = false;    // bit 7: a frame ended since the control word was read
  uint32_t m_clockKHz = 75000;
};

}  // namespace sim::pcie
