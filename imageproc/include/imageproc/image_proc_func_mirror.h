// zo::CImageProcFuncMirror: the front end of the mirror filter in the processing chain.
#pragma once

#include <cstdint>
#include <memory>

#include "driver_framework/image_layout_2d.h"
#include "driver_framework/image_proc_func.h"
#include "filters/flt_mirror.h"

namespace zo {

class CDriver;
class LogMsgWriter;

// Publishes "Mirror" at "ImageProcessing" index 9 and the deprecated "MirrorMode" at index 8, and runs
// one mirror filter per request number. Prepare runs on the thread that queues a request, Execute on
// the thread that processes it; MirrorOperationModeChanged on the thread that writes the mode.
class CImageProcFuncMirror : public CImageProcFunc {
 public:
  static constexpr int kDeprecatedIndex = 8;
  static constexpr int kListIndex = 9;
  enum Slot { mOperationMode = 0, mModeGlobal = 1, mChannels = 2 };

  class CData : public CFuncObjData {
   public:
    CData(CImageProcFuncMirror& owner, CImageLayout2D* scratch);
    ~CData() override;
    std::unique_ptr<CFltMirror> m_pFilter;
  };

  // Raises the object-model exception of a failed registration.
  explicit CImageProcFuncMirror(CDriver& driver);
  ~CImageProcFuncMirror() override;

  int Prepare(CProcHead* request) override;
  int Execute(CProcHead* request) override;
  CFuncObjData* CreateData() override { return new CData(*this, m_pLayout.get()); }
  void Close() override { Cleanup(); }
  void Cleanup();

  // Shows the global mode or the channel lists; always 0.
  int MirrorOperationModeChanged(int changed);

 private:
  void BuildFeatures(HOBJ handler);
  // The three channel modes a request asks for; false when the filter stays off.
  bool ReadModes(const CProcHead& request, int32_t modes[3]) const;

  std::unique_ptr<CImageLayout2D> m_pLayout;
};

LogMsgWriter* ObjectHandlerLogWriter(CImageProcFuncMirror& object);

// The front end for chain position 8; matches zo::FrontEndFactory.
CFuncObj* CreateImageProcFuncMirror(CDriver& driver, int bayerValue, CFuncObj* bufferFuncObj);

}  // namespace zo
