// zo::CImageProcFunc: the base of every image-processing front end of the processing chain.
#include "driver_framework/image_proc_func.h"

#include "driver_framework/driver_services.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "prop_access.h"

namespace zo {

namespace {

// Attaches a front end's statistics to a filter for one call; the filter may outlive the front end.
class SkipStatisticsScope {
 public:
  SkipStatisticsScope(CFltBase& filter, SkippedBufferStatistics& statistics) : m_filter(filter) {
    m_filter.AttachSkipStatistics(&statistics);
  }
  // Runs on an exception from the filter too, so the filter does not keep a pointer to the
  // statistics after the call.
  ~SkipStatisticsScope() { m_filter.AttachSkipStatistics(nullptr); }
  SkipStatisticsScope(const SkipStatisticsScope&) = delete;
  SkipStatisticsScope& operator=(const SkipStatisticsScope&) = delete;

 private:
  CFltBase& m_filter;
};

}  // namespace

// The base class is built first, so m_name is ready when the statistics take it. A null driver
// leaves them without a log writer.
CImageProcFunc::CImageProcFunc(DriverServices* driver, const std::string& name)
    : CFuncObj(driver, name), m_skipStatistics(driver ? driver->GetLogWriter() : nullptr, m_name) {}

CImageProcFunc::~CImageProcFunc() { m_skipStatistics.Flush(); }

void CImageProcFunc::RunFilter(CProcHead& request, CFltBase& filter) {
  // Stays "skipped" unless Execute changes it.
  int outcome = iprSkipped;
  try {
    const SkipStatisticsScope scope(filter, m_skipStatistics);
    request.SetCurrentImageLayout(filter.Execute(m_pDriver, &request, request.GetImageLayout(), outcome));
  } catch (...) {
    // The result is recorded before the exception travels on, so the request has an entry for this
    // element even after a failure.
    request.SetImageProcessingResult(m_chainId, iprSkipped);
    throw;
  }
  request.SetImageProcessingResult(m_chainId, outcome);
}

HOBJ CImageProcFunc::GetImageProcessingList() const {
  const HOBJ setting = m_pDriver ? m_pDriver->GetDefaultSetting() : HOBJ(-1);
  // No driver gives the handle -1, which ends here like a setting that is no longer live.
  if (!detail::IsLive(setting)) return -1;
  HOBJ found = -1;
  // Methods and properties called "ImageProcessing" are left out of the search.
  const int code = zoPropListFindComp(&found, setting, "ImageProcessing", smIgnoreMethods | smIgnoreProperties, 0, 0);
  return code == 0 && detail::IsLive(found) ? found : -1;
}

}  // namespace zo
