// The FPGA's DMA engine: walks the 1024-entry descriptor ring from its position, writes one
// frame per descriptor into the pages of the descriptor's page list, and reports each finished
// descriptor. It runs while the sequencer is on, a doorbell announced a descriptor and a frame
// is due: queued by a test (QueueFrames), or sent by the sensor while free-running (a frame each
// period, or one per trigger); a sensor frame with no descriptor armed is dropped and counted, and
// its frame number is used up all the same.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/pcie/host_memory.h"

namespace sim::pcie {

class DmaEngine {
 public:
  // finished: called on the engine's thread after each descriptor (no lock of the engine held).
  DmaEngine(HostMemory& memory, std::function<void()> finished);
  ~DmaEngine();

  void SetRunning(bool on);
  bool Running() const;
  void SetRingBase(uint64_t busAddress);
  uint64_t RingBase() const;
  void ResetPosition(uint32_t index);
  uint32_t Position() const;
  void Doorbell();
  uint32_t Announced() const;  // doorbells not yet used

  // Frames to deliver (added to what is due); -1: every announced descriptor, for ever.
  void QueueFrames(int64_t count);
  // Image bytes per frame (the trailer comes on top, in the last page); overrides the layout.
  void SetPayloadBytes(uint64_t bytes);
  // Write only the trailer page (benchmarks).
  void SetTrailerOnly(bool on);
  // The microsequencer's trailer page: when set, the frame's last 4096-byte page is the page this
  // fills (frame number, the frame's image bytes) and the image goes into the pages before it. A
  // frame larger than the pages before it fills them; the trailer still reports its whole size.
  using TrailerPage = std::function<void(uint64_t frame, uint64_t imageBytes, uint8_t* page)>;
  void SetTrailerPage(TrailerPage fill);
  // What the camera was programmed for, asked for each frame: image bytes (0: nothing programmed,
  // 16 KiB then) and its trailer page (empty: the 32-byte SimTrailer). SetPayloadBytes and
  // SetTrailerPage take precedence.
  // image: the frame's bytes when the camera produces them itself (in place of SimPixel; asked for
  // even when the size and trailer are overridden). levels: what the sensor makes of each SimPixel
  // byte (none: the bytes as they are).
  struct FrameLayout {
    uint64_t imageBytes = 0;
    TrailerPage trailerPage;
    std::shared_ptr<const std::vector<uint8_t>> image;
    std::shared_ptr<const std::array<uint8_t, 256>> levels;
  };
  void SetFrameLayout(std::function<FrameLayout()> layout);
  // Each frame the sensor sends (queued or free-running, delivered or dropped), on the engine's
  // thread with no lock of the engine held: start before its image is written, end after.
  using SensorFrame = std::function<void(uint64_t frame)>;
  void SetSensorFrame(SensorFrame start, SensorFrame end);
  // The sensor sends frames: one every periodNs (at least 1 ms apart; 0: 10 ms), `frames` of them
  // (-1: until switched off). Switching on again while on only changes the period.
  void SetFreeRunning(bool on, uint64_t periodNs, int64_t frames);
  bool FreeRunning() const;
  // In trigger mode a free-running sensor sends the frames of each Trigger() (one, or a burst)
  // instead of one a period, while frames of its count are left; a trigger with none left is lost.
  void SetTriggerMode(bool on);
  void Trigger(uint32_t frames = 1);
  uint64_t TriggeredFramesPending() const;
  // The sensor's count of frames to send set anew (an acquisition start; -1: unlimited, 0: none,
  // which also ends a burst under way). Ignored while not free-running.
  void ArmFrames(int64_t frames);
  uint64_t FramesDropped() const;  // sensor frames with no descriptor armed or the sequencer off
  void ResetFrameNumber();         // the next frame is frame 0 (its frame id 1)
  void SetStalled(bool on);
  uint64_t FramesDelivered() const;
  // Waits until `frames` were delivered in total; false on time-out.
  bool WaitDelivered(uint64_t frames, int timeoutMs) const;
  std::vector<std::string> Faults() const;
  void Stop();  // the device is gone

 private:
  void Run();
  // Writes frame into the descriptor at the position (lock held on entry and exit).
  void DeliverAt(std::unique_lock<std::mutex>& guard, uint64_t frame, bool queued);
  // Runs a sensor-frame hook with the lock released.
  void Signal(std::unique_lock<std::mutex>& guard, const SensorFrame& hook, uint64_t frame);
  bool Armed() const { return m_running && !m_stalled && !m_stop && m_announced > 0; }
  // One descriptor at ring index; false when it is not valid.
  bool Deliver(uint32_t index, uint64_t frame);
  HostMemory& m_memory;
  std::function<void()> m_finished;
  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  TrailerPage m_trailerPage;
  bool m_running = false, m_stalled = false, m_stop = false, m_trailerOnly = false, m_busy = false;
  uint64_t m_ringBase = 0;
  uint32_t m_position = 0;
  uint32_t m_announced = 0;
  int64_t m_due = 0;  // -1: unlimited
  uint64_t m_payload = 16384;
  bool m_payloadSet = false;
  std::function<FrameLayout()> m_layout;
  SensorFrame m_frameStart, m_frameEnd;
  uint64_t m_delivered = 0;
  uint64_t m_frameNumber = 0;  // the next frame's number
  uint64_t m_dropped = 0;
  bool m_freeRun = false, m_triggerMode = false;
  int64_t m_freeLeft = 0;  // -1: unlimited
  uint64_t m_triggers = 0;
  std::chrono::nanoseconds m_period{10000000};
  std::chrono::steady_clock::time_point m_nextFrame;
  std::vector<std::string> m_faults;
  std::thread m_thread;
};

}  // namespace sim::pcie
