// zo::CImageProcFuncLUT: the look-up-table front end of the processing chain.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "driver_framework/image_proc_func.h"
#include "filters/flt_lut.h"

namespace zo {

class CDriver;

// What a request carries besides its tables for devices that apply look-up tables themselves.
struct LUTRequestInfo {
  uint8_t enabled = 0;         // LUTEnable of the request's setting
  int32_t implementation = 1;  // LUTImplementation: 0 device side, 1 host filter
};
// The information of a request, created on first use. Thread-safe lookup; the record itself is used
// by the thread that owns the request in its life cycle.
LUTRequestInfo& LUTRequestInfoOf(const CProcHead& request);

// Publishes the look-up-table features at "ImageProcessing" index 23, computes gamma and interpolated
// tables and hands them to requests; one LUT filter per request number. Prepare runs on the thread
// that queues a request, Execute on the thread that processes it, the handlers on the thread that
// changes a feature. Each setting keeps its own computed tables; Prepare and the handlers are
// thread-safe towards each other.
class CImageProcFuncLUT : public CImageProcFunc {
 public:
  static constexpr int kListIndex = 23;
  static constexpr int kLUTCount = 4;
  enum Slot { luEnable = 0, luMode, luInterpolationMode, luImplementation, luMappingHardware, luMappingSoftware, luLUTs };
  enum LUTSlot { lsGamma = 0, lsGammaAlpha, lsGammaMode, lsGammaStartThreshold, lsGammaInverter, lsValueCount,
                 lsInputValues, lsOutputValues, lsDirectValues, lsFileName, lsImport };

  class CData : public CFuncObjData {
   public:
    explicit CData(CImageProcFuncLUT& owner);
    ~CData() override;
    std::unique_ptr<CFltLUT> m_pFilter;
  };

  // Raises the object-model exception of a failed registration.
  explicit CImageProcFuncLUT(CDriver& driver);
  ~CImageProcFuncLUT() override;

  int Prepare(CProcHead* request) override;
  int Execute(CProcHead* request) override;
  CFuncObjData* CreateData() override { return new CData(*this); }

  // Fill the computed table of the LUT that owns lutFirst (entry 0 of a LUT list) in its setting.
  // The interpolated form raises EInvalidInputParameter for unusable value pairs.
  void CalculateGammaLUT(HOBJ lutFirst, int mapping, bool inverter);
  void CalculateInterpolatedLUT(HOBJ lutFirst, int interpolationMode, int mapping);
  // A copy of the computed table of the LUT that owns lutFirst, and whether a change awaits it.
  std::vector<int32_t> GetTable(HOBJ lutFirst) const;
  bool IsRecalculationPending(HOBJ lutFirst) const;

  // Change handlers; each returns 0.
  int PropertyChanged(int changed);
  int GammaValueChanged(int changed);
  int GammaModeChanged(int changed);
  int InterpolationValueCountChanged(int changed);
  int InterpolationValuesChanged(int changed);
  int InterpolationModeChanged(int changed);
  // "Import@i" of a LUT: its Direct values or Interpolated pairs from a CSV file (lut_file_import.h).
  int FileImport(int method);

 private:
  struct Handlers;
  Handlers RegisterHandlers();
  void BuildFeatures(const Handlers& handlers);
  void BuildLUTList(HOBJ luts, int lut, const Handlers& handlers);
  void AttachHandlers(HOBJ first, const Handlers& handlers);
  void UpdateLUT(HOBJ lutList, int lut, int n, int p, int mode);
  // False (after logging) when a LUT's value pairs cannot be interpolated.
  bool CheckInterpolationPoints(HOBJ first);
  void FillRequestTables(CProcHead& request, HOBJ first, int implementation);
  void FillRequestTable(LUTRequestTables& tables, int lut, HOBJ lutFirst, HOBJ first, int implementation,
                        int mapping, int mode);

  CDriver& m_driver;
  // The computed tables of every setting with their lock; shared by Prepare and the handlers.
  struct TableStore;
  std::unique_ptr<TableStore> m_store;
};

LogMsgWriter* ObjectHandlerLogWriter(CImageProcFuncLUT& object);

// The front end for chain position 7; matches zo::FrontEndFactory.
CFuncObj* CreateImageProcFuncLUT(CDriver& driver, int bayerValue, CFuncObj* bufferFuncObj);

}  // namespace zo
