// zo::CDriver: acquisition statistics: the per-request update, the idle check and the reset.
#include "driver_framework/driver.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "prop_access.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

// Positions in "Statistics".
enum StatisticsEntry {
  // Each value is an index into m_hStat, and LogLeaving in driver_worker.cpp reads positions 5, 6,
  // 8, 9 and 10 as bare numbers, so a renumbering here must be carried over there. Position 11 has
  // no entry here.
  seReset = 0,
  seFramesPerSecond = 1,
  seBandwidth = 2,
  seFrameCount = 3,
  seErrorCount = 4,
  seTimedOut = 5,
  seAborted = 6,
  seLostImages = 7,
  seIncomplete = 8,
  seMissingData = 9,
  seRetransmits = 10,
  seQueueTime = 12,
  seCaptureTime = 13,
  seImageProcTime = 14,
  seFormatConvertTime = 15
};

// The missing-data percentage as the request has just published it in its "Info" list.
double MissingDataOf(const CProcHead& request) {
  // Gives -1.0 when either the list or the entry is absent; the caller takes a negative value as
  // "nothing to average".
  const HOBJ info = detail::EntryAt(request.GetList(), kRequestInfoPos);
  const HOBJ missing = info == -1 ? -1 : detail::EntryAt(info, kInfoMissingData_pc);
  return missing == -1 ? -1.0 : ComponentRef(missing).readF();
}

HOBJ Sibling(HOBJ handle, int param) {
  // A failed query yields -1 instead of an exception, so the walk in ResetStatistics needs no
  // error path for it.
  UParam out{};
  if (zoCompGetParam(handle, param, nullptr, 0, &out, 1, 0) != 0) return -1;
  return out.value.hObj;
}

}  // namespace

double CDriver::GetBandwidth() const {
  // A stored 2000 at 50 frames per second gives 100. A frame rate of 0 makes the bandwidth 0 too,
  // whatever m_bandwidth holds.
  return double(m_bandwidth.Get()) * m_frameRate.GetFramesPerSecond() / 1000.0;
}

void CDriver::FeedRateAndBandwidth(CProcHead& request) {
  const int64_t timeStamp = request.GetTimeStamp_us();
  const int64_t frameId = request.GetFrameID();
  // Negative values must not reach the unsigned casts: a frame ID of -1 would turn into
  // 18446744073709551615.
  m_frameRate.Update(timeStamp > 0 ? uint64_t(timeStamp) : 0,
                     frameId >= 0 ? uint64_t(frameId) : CFrameRateCalculator::kNoFrameId);
  m_bandwidth.Feed(request.GetBufferSize());
}

// Called under the component lock; the values go out in one call of the object model.
void CDriver::UpdateRequestStatistics(int result, CProcHead& request, bool isError) {
  detail::ValueWrites stat;
  stat.AddF(m_hStat[seFramesPerSecond], m_frameRate.GetFramesPerSecond());
  stat.AddF(m_hStat[seBandwidth], GetBandwidth());
  stat.AddI(m_hStat[seFrameCount], int32_t(++m_frameCount));
  stat.AddF(m_hStat[seQueueTime], request.m_queueTime);
  stat.AddF(m_hStat[seCaptureTime], request.m_captureTime);
  stat.AddF(m_hStat[seImageProcTime], request.m_imageProcessingTime);
  stat.AddF(m_hStat[seFormatConvertTime], request.m_formatConversionTime);
  // Separate from the chain below, so one timed-out request can raise both the error count and the
  // timeout count.
  if (isError && result != 0) stat.AddI(m_hStat[seErrorCount], int32_t(++m_errorCount));
  if (result == rrTimeout) {
    stat.AddI(m_hStat[seTimedOut], int32_t(++m_timedOutCount));
  } else if (result == rrRequestAborted) {
    stat.AddI(m_hStat[seAborted], int32_t(++m_abortedCount));
  } else if (result == rrFrameIncomplete) {
    const double missing = MissingDataOf(request);
    if (missing >= 0.0) {
      const double n = double(m_incompleteCount);
      // Running mean over the incomplete frames: with 3 frames at a mean of 10 and a new value of
      // 30 it becomes (3 * 10 + 30) / 4 = 15. It needs the count before the increment below. After
      // a reset n is 0, so the old mean drops out.
      stat.AddF(m_hStat[seMissingData], (n * ComponentRef(m_hStat[seMissingData]).readF() + missing) / (n + 1.0));
    }
    stat.AddI(m_hStat[seIncomplete], int32_t(++m_incompleteCount));
  }
  // The counters have already advanced here; if this throws, OnStatistics is not called and
  // PublishReturnedRequest logs the error.
  stat.Write();
  OnStatistics(result, &request, false);
}

void CDriver::RunIdleCheck() {
  // The worker gets here only after a wait without a signal and with no request in flight, holding
  // the component lock.
  if (!m_frameRate.ResetWhenIdle()) return;
  try {
    ComponentRef(m_hStat[seFramesPerSecond]).writeF(0.0);
    ComponentRef(m_hStat[seBandwidth]).writeF(GetBandwidth());
  } catch (const Ezo& e) {
    if (m_pLog) m_pLog->writeError("%s(%d): %s.\n", "zo::CDriver::WorkerThread", __LINE__, e.message().c_str());
  }
}

int CDriver::ResetStatistics(HOBJ method) {
  try {
    {
      // The worker changes this state only under the same lock.
      LockedCompAccess lock;
      m_frameRate.Reset();
      m_frameCount = m_errorCount = m_timedOutCount = m_abortedCount = m_incompleteCount = 0;
      m_bandwidth.Reset();
    }
    // No request belongs to a reset, hence the null pointer; overrides must check for it before
    // using the request.
    OnStatistics(0, nullptr, true);
    // Starts at the first sibling of the method's own entry, so the whole list around it is
    // visited. Integer and float entries are zeroed according to their type, and entries of other
    // types keep their value.
    for (HOBJ h = Sibling(method, cpFirstSibling); detail::IsLive(h); h = Sibling(h, cpNextSibling)) {
      UParam out{};
      if (zoCompGetParam(h, cpType, nullptr, 0, &out, 1, 0) != 0) break;
      if (out.value.intVal == ctPropInt) ComponentRef(h).writeI(0);
      if (out.value.intVal == ctPropFloat) ComponentRef(h).writeF(0.0);
      if (out.value.intVal == ctPropInt64) ComponentRef(h).writeI64(0);
    }
    return 0;
  } catch (const Ezo& e) {
    return ReportError("zo::CDriver::ResetStatistics", __LINE__, e.code(),
                       FormatString("Failed reset statistical data(%s/%d)", e.message().c_str(), e.code()));
  }
}

}  // namespace zo
