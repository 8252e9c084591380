// zo::CFrameRateCalculator: smoothing of frame intervals with and without device time stamps.
#include "driver_framework/frame_rate_calculator.h"

#include <cmath>

namespace zo {

double CFrameRateCalculator::GetFramesPerSecond() const {
  const double average = GetAverage();
  return average != 0.0 ? 1.0 / average : 0.0;
}

void CFrameRateCalculator::Reset() {
  StoreAverage(0.0);
  m_candidate = 0.0;
  m_lastTimeStamp = 0;
  m_lastFrameId = kNoFrameId;
}

void CFrameRateCalculator::Update(uint64_t timeStamp_us, uint64_t frameId) {
  double interval = 0.0;
  if (timeStamp_us != 0) {
    if (frameId == kNoFrameId) m_lastFrameId = kNoFrameId;
    interval = (double(timeStamp_us) - double(m_lastTimeStamp)) / 1000000.0;
    m_lastTimeStamp = timeStamp_us;
    if (interval < 0) return;
  } else {
    interval = m_stopWatch.elapsedAndRestart();
  }
  const bool valid = m_lastFrameId != kNoFrameId;
  double average = GetAverage();
  if (average != 0.0) {
    if (!valid && interval >= 10 * average && interval >= 5.0) {
      Reset();
      m_lastFrameId = frameId;
      return;
    }
    average = 0.7 * average + 0.3 * interval;
  } else if (valid) {
    average = interval;
  } else {
    if (std::fabs(m_candidate - interval) > 0.2 * interval) {
      m_candidate = interval;
      m_consistentCount = 0;
      m_lastFrameId = frameId;
      return;
    }
    if (++m_consistentCount < 5) {
      m_lastFrameId = frameId;
      return;
    }
    average = m_candidate;
  }
  StoreAverage(average);
  m_lastFrameId = frameId;
}

bool CFrameRateCalculator::ResetWhenIdle() {
  const double average = GetAverage();
  if (average == 0.0 || m_stopWatch.elapsed() <= 10 * average) return false;
  Reset();
  return true;
}

}  // namespace zo
