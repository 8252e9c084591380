// zo::CImageProcFuncChannelSplit: the front end of the channel-split filter.
#pragma once

#include <memory>

#include "driver_framework/image_proc_func.h"
#include "filters/flt_channel_split.h"

namespace zo {

class CDriver;
class LogMsgWriter;

// Publishes the "ChannelSplit" features and runs one channel-split filter per request number.
// Prepare runs on the thread that queues a request, Execute on the thread that processes it.
class CImageProcFuncChannelSplit : public CImageProcFunc {
 public:
  static constexpr int kListIndex = 24;
  enum Slot { csEnable = 0, csMode = 1, csChannelIndex = 2, csDeinterlaceEnable = 3 };

  class CData : public CFuncObjData {
   public:
    explicit CData(CImageProcFuncChannelSplit& owner);
    ~CData() override;
    std::unique_ptr<CFltChannelSplit> m_pFilter;
  };

  // Raises the object-model exception of a failed registration.
  explicit CImageProcFuncChannelSplit(CDriver& driver);
  ~CImageProcFuncChannelSplit() override;

  int Prepare(CProcHead* request) override;
  int Execute(CProcHead* request) override;
  CFuncObjData* CreateData() override { return new CData(*this); }

  // Shows and hides the features that depend on the changed entry; never raises, returns 0.
  int PropertyChanged(int changed);

 private:
  void BuildFeatures(HOBJ handler);
};

LogMsgWriter* ObjectHandlerLogWriter(CImageProcFuncChannelSplit& object);

// The front end for chain position 15; matches zo::FrontEndFactory.
CFuncObj* CreateImageProcFuncChannelSplit(CDriver& driver, int bayerValue, CFuncObj* bufferFuncObj);

}  // namespace zo
