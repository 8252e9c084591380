// zo::CBayerConversionFunc: the Bayer conversion and white-balance front end of the processing chain.
#pragma once

#include <memory>

#include "driver_framework/image_layout_2d.h"
#include "driver_framework/image_proc_func.h"
#include "filters/bayer_engine.h"
#include "filters/flt_bayer.h"
#include "filters/flt_sharpen.h"
#include "support/access_layer.h"

namespace zo {

class CDriver;

// Publishes the colour-processing features in the setting's "ImageProcessing" list and runs one Bayer
// filter and one sharpen filter per request number. Prepare runs on the thread that queues a request,
// Execute on the thread that processes it, one request at a time; the engine and the work layouts are
// shared by all filters of the element.
class CBayerConversionFunc : public CImageProcFunc {
 public:
  // Positions in the "ImageProcessing" list.
  enum Slot {
    bsColorProcessing = 10,
    bsBayerConversionMode = 11,
    bsSharpenThreshold = 12,
    bsSharpenGain = 13,
    bsWhiteBalance = 14,
    bsWhiteBalanceCalibration = 15,
    bsWhiteBalanceSettings1 = 16,
    bsFilter = 20,
    bsSaturation = 21
  };
  // Positions in a white-balance settings list.
  enum WhiteBalanceSlot { wbAoiMode = 0, wbAoi = 1, wbTotalGain = 2, wbOffset = 3, wbRedGain = 4,
                          wbGreenGain = 5, wbBlueGain = 6, wbResult = 7 };
  enum ColorProcessingMode { cpmAuto = 0, cpmRaw = 1, cpmColorBayer = 2, cpmColorBayerToMono = 3, cpmRawToPlanes = 4 };
  enum Target { tColour = 0, tYuv = 1, tGrey = 2, tPlanes = 3, tPackedColour = 4 };

  class CData : public CFuncObjData {
   public:
    CData(CBayerConversionFunc& owner);
    ~CData() override;
    int m_target = tColour;
    std::unique_ptr<CFltBayer> m_pBayer;
    std::unique_ptr<CFltSharpen> m_pSharpen;
    HOBJ m_hUserSetFirst = -1;  // first entry of the user set the last prepared request used
  };

  // Raises the object-model exception of a failed registration.
  CBayerConversionFunc(CDriver& driver, int defaultColorProcessing);
  ~CBayerConversionFunc() override;

  int Prepare(CProcHead* request) override;
  int Execute(CProcHead* request) override;
  int UpdateBufferLayout(CProcHead* request) override;
  void Close() override { Cleanup(); }
  void Cleanup();
  CFuncObjData* CreateData() override { return new CData(*this); }

  // Shows and hides the features that depend on the changed component; called by the update method.
  int PropertyChanged(HOBJ changed);
  bool IsCalibrationPending() const { return m_calibrationPending; }

 private:
  struct Settings;
  void RegisterMainFeatures(HOBJ list, int defaultColorProcessing);
  void RegisterSaturation(HOBJ list);
  void CreateWhiteBalanceTemplate();
  void RegisterWhiteBalanceAoi(HOBJ templateList);
  void AttachHandler(HOBJ list);
  int DoPrepare(CProcHead& request);
  void ConfigureConversion(CProcHead& request, CData& data, Settings& s);
  void ApplyWhiteBalance(CData& data, const Settings& s, HOBJ entry3);
  void HandleCalibrationResult(CData& data);
  void StoreCalibrationResult(CData& data, CFltBayer& bayer);
  // sharpenAfter: the sharpen filter runs on the result, which therefore has a format it takes.
  int OutputFormat(int target, int current, int destination, bool sharpenAfter) const;
  bool IsNotConverting(HOBJ imageProcessingList, int colorProcessing);

  CDriver& m_driver;
  ComponentRef m_whiteBalanceTemplate;
  bool m_calibrationPending = false;
  std::unique_ptr<BayerMosaicConversion> m_pEngine;
  std::unique_ptr<CImageLayout2D> m_pWorkLayouts[2];
  CImageLayout2D* m_workLayouts[2];
};

// The front end for chain position 10; matches zo::FrontEndFactory.
CFuncObj* CreateBayerConversionFunc(CDriver& driver, int bayerValue, CFuncObj* bufferFuncObj);

}  // namespace zo
