// zo::CTapSortFunc: the chain element that decides per request whether and how the tap sort runs.
#pragma once

#include <cstdint>
#include <memory>

#include "driver_framework/image_proc_func.h"
#include "flt_tap_sort.h"

namespace zo {

class CDriver;
class CProcHead;

// Publishes "TapSort" with "TapSortEnable" at "ImageProcessing" index 5 and runs one tap-sort filter
// per request number. Prepare runs on the thread that queues a request, Execute on the thread that
// processes it.
class CTapSortFunc : public CImageProcFunc {
 public:
  static constexpr int kListIndex = 5;
  static constexpr int32_t kChainId = 19;
  enum Slot { tsEnable = 0 };

  class CData : public CFuncObjData {
   public:
    explicit CData(CTapSortFunc& owner);
    ~CData() override;
    std::unique_ptr<CFltTapSort> m_pFilter;
  };

  // Raises the object-model exception of a failed registration.
  explicit CTapSortFunc(CDriver& driver);
  ~CTapSortFunc() override;

  // 0, or the predecessor's non-zero result. Raises the object-model exception when "TapSortEnable"
  // cannot be read.
  int Prepare(CProcHead* request) override;
  // The successor's result, 0 without one.
  int Execute(CProcHead* request) override;
  CFuncObjData* CreateData() override { return new CData(*this); }

 private:
  void BuildFeatures();
  bool ReadEnable(const CProcHead& request) const;
  // Sets the filter's geometry and mode; false when the geometry needs no sort or is invalid.
  bool Configure(CFltTapSort& filter, int32_t tapsX, int32_t tapsY, bool& inPlace) const;
};

// The element the virtual device's driver object inserts behind the flat-field element (chain id 6)
// under chain id 19 (CTapSortFunc::kChainId).
CFuncObj* CreateTapSortFunc(CDriver& driver);

}  // namespace zo
