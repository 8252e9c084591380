// zo::CSoftScalerFunc: the front end of the software scaler in the processing chain.
#pragma once

#include <memory>

#include "driver_framework/image_proc_func.h"
#include "filters/flt_soft_scaler.h"

namespace zo {

class CDriver;

// Publishes the scaler features at indices 1 to 6 of the "ImageDestination" list and runs one scaler
// per request number. Prepare and UpdateBufferLayout run on the thread that queues a request, Execute
// on the thread that processes it; the change handler on the thread that writes a switch.
class CSoftScalerFunc : public CImageProcFunc {
 public:
  enum Slot { sMode = 1, sInterpolation = 2, sAoiEnable = 3, sAoi = 4, sWidth = 5, sHeight = 6 };

  class CData : public CFuncObjData {
   public:
    explicit CData(CSoftScalerFunc& owner);
    ~CData() override;
    std::unique_ptr<CFltSoftScaler> m_pFilter;
  };

  // Raises the object-model exception of a failed registration.
  explicit CSoftScalerFunc(CDriver& driver);
  ~CSoftScalerFunc() override;

  int Prepare(CProcHead* request) override;
  int Execute(CProcHead* request) override;
  int UpdateBufferLayout(CProcHead* request) override;
  CFuncObjData* CreateData() override { return new CData(*this); }

  // Shows and hides the scaler features from the handle of a changed entry of "ImageDestination";
  // 0 or the code of the object-model error met.
  static int ScalerModeChanged(HOBJ changed);

 private:
  void BuildFeatures(CDriver& driver, HOBJ handler);
};

// The front end for chain position 12; matches zo::FrontEndFactory.
CFuncObj* CreateSoftScalerFunc(CDriver& driver, int bayerValue, CFuncObj* bufferFuncObj);

}  // namespace zo
