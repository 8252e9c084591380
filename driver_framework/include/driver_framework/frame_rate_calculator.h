// zo::CFrameRateCalculator: the smoothed frame interval of returned requests, and the bandwidth average.
#pragma once

#include <atomic>
#include <cstdint>

#include "support/string_utils.h"

namespace zo {

// Fed by the worker thread only; the average may be read from any thread.
class CFrameRateCalculator {
 public:
  static constexpr uint64_t kNoFrameId = ~uint64_t(0);

  // timeStamp_us 0: the request carries no device time stamp; frameId kNoFrameId: none.
  void Update(uint64_t timeStamp_us, uint64_t frameId);
  // Average, candidate and last time stamp to 0, last frame id to none; the consistent count stays.
  void Reset();
  // The idle check: true when it reset the calculator because nothing came for 10 average intervals.
  bool ResetWhenIdle();
  double GetAverage() const { return m_average.load(); }
  double GetFramesPerSecond() const;
  void RestartStopWatch() { m_stopWatch.restart(); }

 private:
  void StoreAverage(double average) { m_average.store(average, std::memory_order_seq_cst); }

  StopWatch m_stopWatch;
  std::atomic<double> m_average{0.0};
  double m_candidate = 0.0;
  int32_t m_consistentCount = 0;
  uint64_t m_lastTimeStamp = 0;
  uint64_t m_lastFrameId = kNoFrameId;
};

// Bandwidth average in bytes: the first size, then (4 x average + size) / 5 in integers.
class CBandwidthAverage {
 public:
  void Feed(uint64_t size) { m_average = m_average == 0 ? size : (4 * m_average + size) / 5; }
  void Reset() { m_average = 0; }
  uint64_t Get() const { return m_average; }

 private:
  uint64_t m_average = 0;
};

}  // namespace zo
