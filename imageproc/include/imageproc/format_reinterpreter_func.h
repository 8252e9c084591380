// zo::CFormatReinterpreterFunc: the front end that lets a buffer be described as another pixel format.
#pragma once

#include <memory>

#include "driver_framework/image_proc_func.h"
#include "filters/flt_format_reinterpreter.h"

namespace zo {

class CDriver;
class LogMsgWriter;

// Publishes the "FormatReinterpreter" features and runs one reinterpreter filter per request number.
// Prepare runs on the thread that queues a request, Execute on the thread that processes it.
class CFormatReinterpreterFunc : public CImageProcFunc {
 public:
  static constexpr int kListIndex = 1;
  enum Slot { frEnable = 0, frMode = 1, frBayerMosaicParity = 2 };

  class CData : public CFuncObjData {
   public:
    explicit CData(CFormatReinterpreterFunc& owner);
    ~CData() override;
    std::unique_ptr<CFltFormatReinterpreter> m_pFilter;
  };

  // Raises the object-model exception of a failed registration.
  explicit CFormatReinterpreterFunc(CDriver& driver);
  ~CFormatReinterpreterFunc() override;

  int Prepare(CProcHead* request) override;
  int Execute(CProcHead* request) override;
  CFuncObjData* CreateData() override { return new CData(*this); }

  // Shows and hides the features that depend on the changed entry; never raises, returns 0.
  int PropertyChanged(int changed);

 private:
  void BuildFeatures(HOBJ handler);
};

LogMsgWriter* ObjectHandlerLogWriter(CFormatReinterpreterFunc& object);

// The front end for chain position 3; matches zo::FrontEndFactory.
CFuncObj* CreateFormatReinterpreterFunc(CDriver& driver, int bayerValue, CFuncObj* bufferFuncObj);

}  // namespace zo
