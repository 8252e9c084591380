// zo::CImageProcFunc: the base of every image-processing front end of the processing chain.
#pragma once

#include <string>

#include "driver_framework/filter.h"
#include "driver_framework/func_obj.h"
#include "objmodel/objmodel.h"

namespace zo {

class CProcHead;
class DriverServices;

// A chain element that runs filters and counts the buffers they skip. Built by a front-end factory
// (SetFrontEndFactory) while the driver assembles its chain; runs on the thread that executes the chain.
class CImageProcFunc : public CFuncObj {
 public:
  CImageProcFunc(DriverServices* driver, const std::string& name);
  // Reports the skipped buffers not reported yet.
  ~CImageProcFunc() override;

  // Runs filter on the request's current layout, makes its result the current layout and stores the
  // outcome as this element's image-processing result. A non-filter exception that escapes the
  // filter is passed on after the outcome Skipped has been stored.
  void RunFilter(CProcHead& request, CFltBase& filter);
  // The "ImageProcessing" list of the default setting; -1 when it is missing. Never raises.
  HOBJ GetImageProcessingList() const;

  SkippedBufferStatistics& GetSkipStatistics() { return m_skipStatistics; }

 protected:
  SkippedBufferStatistics m_skipStatistics;
};

}  // namespace zo
