// The DMA engine of the simulated camera.
#include "sim/pcie/dma_engine.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/kernel/pci_bus.h"
#include "platform/thread.h"

namespace sim::pcie {

namespace {
constexpr uint64_t kPage = 4096;
constexpr uint32_t kRingEntries = 1024;
constexpr uint64_t kRunBytes = 0x20000;             // one page-list buffer
constexpr uint64_t kLinkEntry = kRunBytes / 8 - 1;  // its last entry links to the second run
constexpr uint64_t kDefaultPeriodNs = 10000000;     // 100 frames/s when nothing usable is programmed
constexpr uint64_t kMinPeriodNs = 1000000;          // at most 1000 frames/s
constexpr std::chrono::seconds kCatchUpLimit{1};
}  // namespace

DmaEngine::DmaEngine(HostMemory& memory, std::function<void()> finished)
    : m_memory(memory), m_finished(std::move(finished)), m_thread([this] { Run(); }) {}

DmaEngine::~DmaEngine() { Stop(); }

void DmaEngine::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void DmaEngine::SetRunning(bool on) {
  std::unique_lock<std::mutex> guard(m_lock);
  m_running = on;
  m_changed.notify_all();
  // Stopping waits for the descriptor in progress: afterwards no page is written.
  if (!on) m_changed.wait(guard, [&] { return !m_busy || m_stop; });
}
bool DmaEngine::Running() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_running;
}
void DmaEngine::SetRingBase(uint64_t bus) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_ringBase = bus;
}
uint64_t DmaEngine::RingBase() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_ringBase;
}
void DmaEngine::ResetPosition(uint32_t index) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_position = index % kRingEntries;
  m_announced = 0;
}
uint32_t DmaEngine::Position() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_position;
}
void DmaEngine::Doorbell() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_announced;
  }
  m_changed.notify_all();  // after the unlock: the woken engine does not wait for the lock again
}
uint32_t DmaEngine::Announced() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_announced;
}
void DmaEngine::QueueFrames(int64_t count) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_due = count < 0 || m_due < 0 ? -1 : m_due + count;
  m_changed.notify_all();
}
void DmaEngine::SetPayloadBytes(uint64_t bytes) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_payload = bytes;
  m_payloadSet = true;
}
void DmaEngine::SetTrailerOnly(bool on) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_trailerOnly = on;
}

void DmaEngine::SetTrailerPage(TrailerPage fill) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_trailerPage = std::move(fill);
}
void DmaEngine::SetFrameLayout(std::function<FrameLayout()> layout) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_layout = std::move(layout);
}

void DmaEngine::SetSensorFrame(SensorFrame start, SensorFrame end) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_frameStart = std::move(start);
  m_frameEnd = std::move(end);
}

void DmaEngine::Signal(std::unique_lock<std::mutex>& guard, const SensorFrame& hook, uint64_t frame) {
  if (!hook) return;
  const SensorFrame call = hook;
  guard.unlock();
  call(frame);
  guard.lock();
}

void DmaEngine::SetFreeRunning(bool on, uint64_t periodNs, int64_t frames) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_period = std::chrono::nanoseconds(periodNs == 0 ? kDefaultPeriodNs : std::max(periodNs, kMinPeriodNs));
  if (on && !m_freeRun) {
    m_freeLeft = frames < 0 ? -1 : frames;
    m_triggers = 0;
    m_nextFrame = std::chrono::steady_clock::now() + m_period;
  }
  m_freeRun = on;
  m_changed.notify_all();
}
bool DmaEngine::FreeRunning() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_freeRun && m_freeLeft != 0;
}
void DmaEngine::SetTriggerMode(bool on) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_triggerMode = on;
  m_triggers = 0;
  m_changed.notify_all();
}
void DmaEngine::Trigger(uint32_t frames) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_freeRun && m_triggerMode && m_freeLeft != 0) m_triggers += frames;
  m_changed.notify_all();
}
uint64_t DmaEngine::TriggeredFramesPending() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_triggers;
}
void DmaEngine::ArmFrames(int64_t frames) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_freeRun) return;
  m_freeLeft = frames < 0 ? -1 : frames;
  if (m_freeLeft == 0) m_triggers = 0;
  m_nextFrame = std::chrono::steady_clock::now() + m_period;
  m_changed.notify_all();
}
uint64_t DmaEngine::FramesDropped() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_dropped;
}
void DmaEngine::ResetFrameNumber() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_frameNumber = 0;
}

void DmaEngine::SetStalled(bool on) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_stalled = on;
  m_changed.notify_all();
}
uint64_t DmaEngine::FramesDelivered() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_delivered;
}
bool DmaEngine::WaitDelivered(uint64_t frames, int timeoutMs) const {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_delivered >= frames; });
}
std::vector<std::string> DmaEngine::Faults() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_faults;
}

void DmaEngine::Run() {
  using Clock = std::chrono::steady_clock;
  // The engine stands for hardware, which no process of the host delays, and raises the interrupts
  // whose ISRs run on it.
  platform::SetCurrentThreadRealTime(platform::kernel::kInterruptRealTimePriority);
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    if (m_stop) return;
    const bool armed = Armed();
    const bool sensor = m_freeRun && m_freeLeft != 0;
    const Clock::time_point now = Clock::now();
    if (sensor && (m_triggerMode ? m_triggers > 0 : now >= m_nextFrame)) {
      // The sensor's frame: into the armed descriptor, or dropped.
      if (m_triggerMode) {
        --m_triggers;
      } else {
        // The sensor keeps its own time: a frame this thread is late for is still sent (into
        // what is armed now), so that a loaded machine does not slow the camera down. Only a
        // stall of more than a second (a debugger, a stopped process) starts the count anew.
        m_nextFrame += m_period;
        if (m_nextFrame + kCatchUpLimit < now) m_nextFrame = now + m_period;
      }
      if (m_freeLeft > 0 && --m_freeLeft == 0) m_triggers = 0;  // the count is used up
      const uint64_t frame = m_frameNumber++;
      Signal(guard, m_frameStart, frame);
      if (Armed()) {
        DeliverAt(guard, frame, false);
      } else {
        ++m_dropped;
        m_changed.notify_all();
      }
      Signal(guard, m_frameEnd, frame);
      continue;
    }
    if (armed && m_due != 0) {
      const uint64_t frame = m_frameNumber;  // its number is used once delivered
      Signal(guard, m_frameStart, frame);
      if (Armed() && m_due != 0) DeliverAt(guard, frame, true);
      Signal(guard, m_frameEnd, frame);
      continue;
    }
    if (sensor && !m_triggerMode)
      m_changed.wait_until(guard, m_nextFrame);
    else
      m_changed.wait(guard);
  }
}

void DmaEngine::DeliverAt(std::unique_lock<std::mutex>& guard, uint64_t frame, bool queued) {
  const uint32_t index = m_position;
  m_busy = true;
  guard.unlock();
  const bool ok = Deliver(index, frame);
  guard.lock();
  m_busy = false;
  m_changed.notify_all();
  if (!ok) {
    m_faults.push_back("descriptor " + std::to_string(index) + " not valid when announced");
    m_running = false;  // the engine halts on a bad descriptor
    return;
  }
  if (m_position != index) return;  // reset meanwhile
  m_position = (index + 1) % kRingEntries;
  --m_announced;
  if (queued) {
    if (m_due > 0) --m_due;
    ++m_frameNumber;
  }
  ++m_delivered;
  guard.unlock();
  m_finished();
  guard.lock();
  m_changed.notify_all();
}

bool DmaEngine::Deliver(uint32_t index, uint64_t frame) {
  uint64_t ringBase, payload;
  bool trailerOnly, payloadSet;
  TrailerPage trailerPage;
  std::function<FrameLayout()> layout;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    ringBase = m_ringBase;
    payload = m_payload;
    payloadSet = m_payloadSet;
    trailerOnly = m_trailerOnly;
    trailerPage = m_trailerPage;
    layout = m_layout;
  }
  // What the camera was programmed for, unless a test set the size or trailer itself.
  std::shared_ptr<const std::vector<uint8_t>> image;
  std::shared_ptr<const std::array<uint8_t, 256>> levels;
  if (layout) {
    FrameLayout programmed = layout();
    image = std::move(programmed.image);
    levels = std::move(programmed.levels);
    if (!payloadSet && programmed.imageBytes != 0) payload = programmed.imageBytes;
    if (!trailerPage) trailerPage = std::move(programmed.trailerPage);
  }
  uint32_t descriptor[4];
  if (!m_memory.Read(ringBase + 16ull * index, descriptor, sizeof descriptor)) return false;
  if ((descriptor[0] & 0x80000000u) == 0) return false;
  const uint32_t entries = (descriptor[0] >> 1) & 0x3FFFFFFF;
  uint64_t run = uint64_t(descriptor[1]) << 32 | descriptor[2];
  // The page list: entry 0 the last page, then the others in order; a full first run links on.
  std::vector<uint64_t> list(entries);
  const uint32_t first = static_cast<uint32_t>(std::min<uint64_t>(entries, kLinkEntry));
  if (!m_memory.Read(run, list.data(), 8ull * first)) return false;
  if (entries > first) {
    uint32_t link[2];
    if (!m_memory.Read(run + kLinkEntry * 8, link, sizeof link)) return false;
    run = uint64_t(link[0]) << 32 | link[1];
    if (!m_memory.Read(run, list.data() + first, 8ull * (entries - first))) return false;
  }
  if (entries == 0 || std::find(list.begin(), list.end(), 0ull) != list.end()) return false;
  const uint64_t lastPage = list[0];
  std::vector<uint64_t> pages(list.begin() + 1, list.end());
  pages.push_back(lastPage);
  const uint64_t capacity = trailerPage ? (pages.size() - 1) * kPage : pages.size() * kPage - sizeof(SimTrailer);
  // A frame larger than the span fills the span and no more; the trailer reports the frame's true
  // size, as the engine counts what the sensor sent.
  const uint64_t bytes = std::min(payload, capacity);
  if (!trailerOnly)
    for (uint64_t done = 0, p = 0; done < bytes; ++p) {
      const uint64_t piece = std::min(kPage, bytes - done);
      if (!image && !levels) {
        m_memory.Fill(pages[p], piece, frame, done);
      } else if (!image) {
        std::vector<uint8_t> bytesOut(piece);
        for (uint64_t i = 0; i < piece; ++i) bytesOut[i] = (*levels)[SimPixel(frame, done + i)];
        m_memory.Write(pages[p], bytesOut.data(), piece);
      } else {
        // What the camera made, then zeros past its end.
        std::vector<uint8_t> bytesOut(piece, 0);
        if (done < image->size())
          std::memcpy(bytesOut.data(), image->data() + done, std::min<uint64_t>(piece, image->size() - done));
        m_memory.Write(pages[p], bytesOut.data(), piece);
      }
      done += piece;
    }
  if (trailerPage) {
    std::vector<uint8_t> page(kPage);
    trailerPage(frame, payload, page.data());
    m_memory.Write(lastPage, page.data(), page.size());
    return true;
  }
  const SimTrailer trailer{kTrailerMagic, static_cast<uint32_t>(pages.size()), frame, payload, 0};
  m_memory.Write(lastPage + kPage - sizeof trailer, &trailer, sizeof trailer);
  return true;
}

}  // namespace sim::pcie
