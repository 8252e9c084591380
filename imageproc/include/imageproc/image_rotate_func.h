// zo::CImageRotateFunc: the front end of the rotation filter in the processing chain.
#pragma once

#include "driver_framework/image_proc_func.h"
#include "filters/flt_rotate.h"

namespace zo {

class CDriver;
class LogMsgWriter;

// Publishes "Rotation" at "ImageProcessing" index 26; each request number's data record holds its own
// rotation filter. Prepare and UpdateBufferLayout run on the thread that queues a request, Execute on the
// thread that processes it; PropertyChanged on the thread that writes "RotationEnable".
class CImageRotateFunc : public CImageProcFunc {
 public:
  static constexpr int kListIndex = 26;
  enum Slot { rEnable = 0, rAngle = 1 };

  class CData : public CFuncObjData {
   public:
    explicit CData(CImageRotateFunc& owner);
    ~CData() override;
    CFltRotate m_filter;
  };

  // Raises the object-model exception of a failed registration.
  explicit CImageRotateFunc(CDriver& driver);
  ~CImageRotateFunc() override;

  int Prepare(CProcHead* request) override;
  int Execute(CProcHead* request) override;
  int UpdateBufferLayout(CProcHead* request) override;
  CFuncObjData* CreateData() override { return new CData(*this); }

  // Hides "RotationAngle" unless the filter is switched on; always 0.
  int PropertyChanged(int changed);

 private:
  void BuildFeatures(HOBJ handler);
};

LogMsgWriter* ObjectHandlerLogWriter(CImageRotateFunc& object);

// The front end for chain position 17; matches zo::FrontEndFactory.
CFuncObj* CreateImageRotateFunc(CDriver& driver, int bayerValue, CFuncObj* bufferFuncObj);

}  // namespace zo
