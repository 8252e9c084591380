// zo::CColorTwistFunc: the colour twist front end of the processing chain.
#pragma once

#include <memory>

#include "driver_framework/image_proc_func.h"
#include "filters/flt_color_twist.h"

namespace zo {

class CDriver;

// Publishes the colour-twist features at "ImageProcessing" index 22, keeps the resulting matrix up to
// date when a stage changes and hands it to one colour-twist filter per request number. Prepare runs on
// the thread that queues a request, Execute on the thread that processes it; the update method runs on
// the thread that changes a feature.
class CColorTwistFunc : public CImageProcFunc {
 public:
  static constexpr int kListIndex = 22;
  static constexpr int kInputUser = 0x11000;
  static constexpr int kInputDeviceSpecific = 0x12000;
  enum Slot { ctInputEnable = 0, ctInputMode = 1, ctInputRow0 = 2, ctTwistEnable = 5, ctTwistRow0 = 6,
              ctOutputEnable = 9, ctOutputMode = 10, ctOutputRow0 = 11, ctResultRow0 = 14 };

  class CData : public CFuncObjData {
   public:
    explicit CData(CColorTwistFunc& owner);
    ~CData() override;
    std::unique_ptr<CFltColorTwist> m_pFilter;
  };

  // Raises the object-model exception of a failed registration.
  explicit CColorTwistFunc(CDriver& driver);
  ~CColorTwistFunc() override;

  int Prepare(CProcHead* request) override;
  int Execute(CProcHead* request) override;
  CFuncObjData* CreateData() override { return new CData(*this); }

  // Updates visibility and the resulting matrix; always 0.
  int ColorTwistFeatureChanged(int changed);

 private:
  struct Group;
  void RegisterGroup(HOBJ list, const Group& group);
  void RegisterDictionaries(HOBJ first);
  void UpdateVisibility(HOBJ h);
  void UpdateResult(HOBJ h);
  bool InputMatrix(HOBJ h, double matrix[3][3], int& resolved);

  CDriver& m_driver;
  int m_identityPresetReported = 0;  // the last input preset whose identity matrix was logged
};

LogMsgWriter* ObjectHandlerLogWriter(CColorTwistFunc& object);

// The front end for chain position 11; matches zo::FrontEndFactory.
CFuncObj* CreateColorTwistFunc(CDriver& driver, int bayerValue, CFuncObj* bufferFuncObj);

}  // namespace zo
