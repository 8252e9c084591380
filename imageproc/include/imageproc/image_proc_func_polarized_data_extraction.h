// zo::CImageProcFuncPolarizedDataExtraction: the front end of the polarised-data extraction filter.
#pragma once

#include <memory>

#include "driver_framework/image_layout_2d.h"
#include "driver_framework/image_proc_func.h"
#include "filters/flt_polarized_data.h"

namespace zo {

class CDriver;

// Publishes the polarised-data features at "ImageProcessing" index 7 and runs one filter per request
// number; all filters share one scratch layout. Prepare runs on the thread that queues a request,
// Execute on the thread that processes it; the handlers run on the thread that changes a feature.
class CImageProcFuncPolarizedDataExtraction : public CImageProcFunc {
 public:
  static constexpr int kListIndex = 7;
  enum Slot { pdEnable = 0, pdMode, pdWindowWidth, pdWindowHeight, pdChannelIndex, pdInterpolationMode,
              pdLowerLimit, pdUpperLimit };

  class CData : public CFuncObjData {
   public:
    explicit CData(CImageProcFuncPolarizedDataExtraction& owner);
    ~CData() override;
    std::unique_ptr<CFltPolarizedDataExtraction> m_pFilter;
  };

  // Raises the object-model exception of a failed registration.
  explicit CImageProcFuncPolarizedDataExtraction(CDriver& driver);
  ~CImageProcFuncPolarizedDataExtraction() override;

  int Prepare(CProcHead* request) override;
  int Execute(CProcHead* request) override;
  CFuncObjData* CreateData() override { return new CData(*this); }

  // Shows and hides the features that depend on Enable and Mode; always 0.
  int PropertyChanged(int changed);
  // Keeps the maximum channel index at window width x height - 1; always 0.
  int WindowChanged(int changed);

 private:
  void BuildFeatures();
  void AttachHandlers(HOBJ list);
  void ConfigureFilter(CFltPolarizedDataExtraction& filter, HOBJ first);

  CDriver& m_driver;
  std::unique_ptr<CImageLayout2D> m_pScratchLayout;
};

LogMsgWriter* ObjectHandlerLogWriter(CImageProcFuncPolarizedDataExtraction& object);

// The front end for chain position 16; matches zo::FrontEndFactory.
CFuncObj* CreateImageProcFuncPolarizedDataExtraction(CDriver& driver, int bayerValue, CFuncObj* bufferFuncObj);

}  // namespace zo
