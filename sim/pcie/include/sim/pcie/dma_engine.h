// The FPGA's DMA engine: walks the 1024-entry descriptor ring from its position, writes one
// frame per descriptor into the pages of the descriptor's page list, and reports each finished
// descriptor. It runs while the sequencer is on, a doorbell announced a descriptor and a frame
// is due.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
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
  // Image bytes per frame (the trailer comes on top, in the last page).
  void SetPayloadBytes(uint64_t bytes);
  // Write only the trailer page (benchmarks).
  void SetTrailerOnly(bool on);
  // The microsequencer's trailer page: when set, the frame's last 4096-byte page is the page this
  // fills (frame number, image bytes written) and the image goes into the pages before it.
  using TrailerPage = std::function<void(uint64_t frame, uint64_t imageBytes, uint8_t* page)>;
  void SetTrailerPage(TrailerPage fill);
  void SetStalled(bool on);
  uint64_t FramesDelivered() const;
  // Waits until `frames` were delivered in total; false on time-out.
  bool WaitDelivered(uint64_t frames, int timeoutMs) const;
  std::vector<std::string> Faults() const;
  void Stop();  // the device is gone

 private:
  void Run();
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
  uint64_t m_delivered = 0;
  std::vector<std::string> m_faults;
  std::thread m_thread;
};

}  // namespace sim::pcie
