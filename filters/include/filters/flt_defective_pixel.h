// Defective-pixel filter: replaces the pixels of the shared defective-pixel list, or finds leaky,
// cold and hot pixels and adds them to it.
#pragma once

#include <cstdint>
#include <vector>

#include "driver_framework/filter.h"
#include "filters/bit_align.h"

namespace zo {

class CCriticalSection;
class LogMsgWriter;

// True when some entry i has x[i] == x and y[i] == y.
bool ContainsPixel(int32_t x, int32_t y, const std::vector<int32_t>& xList,
                   const std::vector<int32_t>& yList);
// Sorts both lists together by (y, x) ascending; nothing when either is empty or their lengths
// differ. Takes no lock: the caller holds the lists lock.
void SortDefectivePixelLists(std::vector<int32_t>& xList, std::vector<int32_t>& yList);

// Runs on the driver's worker thread. The lists, their lock and the maximum count belong to the
// front end and outlive the filter; every access to them here takes the lock.
class CFltDefectivePixel : public CFltBase {
 public:
  enum TMode : int32_t {
    dpmOff = 0,
    dpm3x1Average = 1,
    dpm3x3Median = 2,
    dpmCalibrateLeaky = 4,
    dpmCalibrateCold = 5,
    dpmCalibrateHot = 6,
    dpmCalibrateHotAndCold = 7,
    dpmReplaceAfter3x3Filter = 8,
  };

  CFltDefectivePixel(CCriticalSection* listsLock, std::vector<int32_t>* xList, std::vector<int32_t>* yList,
                     uint32_t* maxDetectionCount);

  CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) override;
  bool RequiresOutputBuffer() const override { return false; }
  // False for the replacement modes while the list is empty.
  bool IsEnabled() const override;

  // Detection for the calibration modes; adds the pixels found (sensor coordinates) and sorts.
  void DetectDefectivePixels(CImageLayout2D* layout, LogMsgWriter* log);
  // False when the list is full; true when the pair was present or appended. Takes the lock.
  bool AddDefectivePixel(int32_t x, int32_t y);
  // Merges stored calibration data (12-bit packed x, y pairs behind a 16-byte header).
  void ParseLegacyBlob(const uint8_t* payload, size_t size);

  int32_t m_mode = dpmOff;
  uint8_t m_leakyLimit = 0;          // digits of the pixel format
  uint32_t m_coldHotDeviation = 15;  // per cent

 private:
  void Replace(CImageLayout2D& layout);
  int BayerStep(const CImageLayout2D& layout) const;

  CImageLayout2D* m_pCurrentLayout = nullptr;
  CBitAlign m_bitAlign;
  CCriticalSection* m_pListsLock;
  std::vector<int32_t>* m_pXList;
  std::vector<int32_t>* m_pYList;
  uint32_t* m_pMaxDetectionCount;
};

}  // namespace zo
