// zo::CImageProcFuncGainOffsetKnee: the gain and offset front end of the processing chain.
#pragma once

#include <memory>

#include "driver_framework/image_proc_func.h"
#include "filters/flt_gain_offset_knee.h"

namespace zo {

class CDriver;

// Publishes the "GainOffsetKnee" list at slot 6 of the setting's "ImageProcessing" list and runs one
// gain/offset filter per request number. Prepare runs on the thread that queues a request, Execute on
// the thread that processes it.
class CImageProcFuncGainOffsetKnee : public CImageProcFunc {
 public:
  static constexpr int kListSlot = 6;

  class CData : public CFuncObjData {
   public:
    explicit CData(CImageProcFuncGainOffsetKnee& owner);
    CFltGainOffsetKnee m_filter;
  };

  // Raises the object-model exception of a failed registration.
  explicit CImageProcFuncGainOffsetKnee(CDriver& driver);

  int Prepare(CProcHead* request) override;
  int Execute(CProcHead* request) override;
  CFuncObjData* CreateData() override { return new CData(*this); }

  // Hides the values while the filter is off; called by the update method of "GainOffsetKneeEnable".
  int PropertyChanged(HOBJ changed);

 private:
  void RegisterChannels(HOBJ list);
};

// The front end for chain position 9; matches zo::FrontEndFactory.
CFuncObj* CreateGainOffsetKneeFunc(CDriver& driver, int bayerValue, CFuncObj* bufferFuncObj);

}  // namespace zo
