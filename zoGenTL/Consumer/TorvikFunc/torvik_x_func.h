// zo::CTorvikXFunc: the Torvik X cameras in the device-specific layout: the line-selector I/O of the
// GenICam line features, HDR and lookup tables in the camera, the burst count, and file and firmware
// uploads through the device file.
#pragma once

#include <atomic>
#include <memory>

#include "torvik_variants.h"
#include "torvik_x_mapping.h"

namespace zo {

// Thread use as zo::CTorvikFunc; the upload methods run on the thread that calls them, the mapping on
// the request thread (and at list creation).
class CTorvikXFunc : public CTorvikCommonFunc {
 public:
  // The per-request data: the layout's record and the X part of it.
  class CTorvikXData : public CTorvikData {
   public:
    TorvikXSettings m_x;
  };

  // Throws what construction throws (zo::Ezo); nothing is left behind.
  explicit CTorvikXFunc(CDriver* driver);
  ~CTorvikXFunc() override;

  CFuncObjData* CreateData() override { return new CTorvikXData(); }
  void CreateBaseCustom() override;
  bool UseBlackLevelRangeForOffset() override { return true; }
  void OnHDRFeaturesCreated(HOBJ hdrList) override;  // the HDR list from the camera
  void AddDeviceLUTImplementations() override;
  void InitExternalListAccess(HOBJ cameraList) override;
  void PrepareRequestData(CProcHead* request) override;
  bool IsSettingUnchanged(TorvikSensorSettings& record, CProcHead* request) override;
  int UpdateSensorCustom(TorvikSensorSettings& record, CProcHead* request) override;
  void OnDeviceArrived() override;
  int OnDoFileUpload(int method) override;
  int OnDoFirmwareUpdate(int method) override;

  const TorvikXHDRFeatures& GetHDRFeatures() const { return m_hdr; }
  const TorvikXLUTFeatures& GetLUTFeatures() const { return m_lut; }

 private:
  TorvikXSettings& XRecordOf(CProcHead* request);
  class TorvikXFirmwareUpload MakeUpload();

  TorvikXHDRFeatures m_hdr;
  TorvikXLUTFeatures m_lut;
  std::unique_ptr<TorvikXMapping> m_mapping;
  HOBJ m_hBaseCamera = -1;
  TorvikXSettings m_xDefault;   // the record of a request without data of its own
  TorvikXSettings m_xApplied;   // what the camera holds; written by the request thread
  std::atomic<bool> m_resetXApplied{false};
};

// The variant for a Torvik device type: S for 0x10002, X for 0x10003, 0x10005 to 0x10007 and 0x10009;
// null for any other.
CGenTLFunc* CreateTorvikVariantFunc(CDriver* driver, int32_t deviceType);

}  // namespace zo
