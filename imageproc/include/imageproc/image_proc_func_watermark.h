// zo::CImageProcFuncWatermark: the front end of the watermark filter in the processing chain.
#pragma once

#include <memory>

#include "driver_framework/image_proc_func.h"
#include "filters/flt_watermark.h"

namespace zo {

class CDriver;

// Publishes the watermark features at "ImageProcessing" index 25 and runs one watermark filter per
// request number. Prepare runs on the thread that queues a request, Execute on the thread that
// processes it; PropertyChanged runs on the thread that changes a feature.
class CImageProcFuncWatermark : public CImageProcFunc {
 public:
  static constexpr int kListIndex = 25;
  enum Slot { wmEnable = 0, wmLayout, wmPositionMode, wmPositionUserX, wmPositionUserY, wmColorMode,
              wmColorUser, wmThicknessMode, wmThicknessUser };

  class CData : public CFuncObjData {
   public:
    explicit CData(CImageProcFuncWatermark& owner);
    ~CData() override;
    std::unique_ptr<CFltWatermark> m_pFilter;
  };

  // Raises the object-model exception of a failed registration.
  explicit CImageProcFuncWatermark(CDriver& driver);
  ~CImageProcFuncWatermark() override;

  int Prepare(CProcHead* request) override;
  int Execute(CProcHead* request) override;
  CFuncObjData* CreateData() override { return new CData(*this); }

  // Shows and hides the features that depend on the switches; always 0.
  int PropertyChanged(int changed);

 private:
  void BuildFeatures(HOBJ handler);
  void ConfigureFilter(CFltWatermark& filter, HOBJ first);

  CDriver& m_driver;
};

LogMsgWriter* ObjectHandlerLogWriter(CImageProcFuncWatermark& object);

// The front end for chain position 14; matches zo::FrontEndFactory.
CFuncObj* CreateImageProcFuncWatermark(CDriver& driver, int bayerValue, CFuncObj* bufferFuncObj);

}  // namespace zo
