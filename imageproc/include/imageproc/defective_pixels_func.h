// zo::CDefectivePixelsFunc: the defective-pixel front end with its device-wide list of defective pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "driver_framework/image_proc_func.h"
#include "filters/flt_defective_pixel.h"
#include "support/sync.h"

namespace zo {

class CDriver;
class LogMsgWriter;

// Entries of the "DefectivePixelsFilter" list.
enum TDefectivePixelsSlot : unsigned int {
  dpsMode = 0,
  dpsLeakyPixelDeviation = 1,
  dpsColdPixelDeviation = 2,
  dpsMaxDetectionCount = 3,
  dpsFound = 4,
  dpsOffsetX = 5,
  dpsOffsetY = 6,
  dpsReadFromDevice = 7,
  dpsWriteToDevice = 8,
};

// Publishes "DefectivePixelsFilter" at slot 2 of every setting's "ImageProcessing" list. All settings
// and filters share one list of defective pixels (sensor coordinates), guarded by the re-entrant
// lists lock. Prepare, the update callback and the two methods run on application threads, Execute on
// the thread that processes the request, Update on the thread that loads settings.
class CDefectivePixelsFunc : public CImageProcFunc {
 public:
  static constexpr int kListSlot = 2;

  class CData : public CFuncObjData {
   public:
    explicit CData(CDefectivePixelsFunc& owner);
    CFltDefectivePixel m_filter;
  };

  // Raises the object-model exception of a failed registration.
  explicit CDefectivePixelsFunc(CDriver& driver);

  int Prepare(CProcHead* request) override;
  int Execute(CProcHead* request) override;
  // Merges the lists of the base setting, the stored calibration data and the device.
  void Update() override;
  CFuncObjData* CreateData() override { return new CData(*this); }

  // Each takes the handle of any entry of a "DefectivePixelsFilter" list.
  int PropertyChanged(HOBJ changed);
  int ReadFromDevice(HOBJ entry);
  int WriteToDevice(HOBJ entry);
  void WriteListsToSetting(HOBJ entry);

  // Copies of the shared state, taken under the lock.
  std::vector<int32_t> GetXList();
  std::vector<int32_t> GetYList();
  uint32_t GetMaxDetectionCount();
  CDriver& GetCDriver() const { return m_driver; }

 private:
  void RegisterFeatures(HOBJ list, bool readSupported);
  void RegisterMethods(HOBJ list, bool readSupported);
  // Takes the setting's lists when the setting or its coordinates changed since the last time.
  void SyncListsFromSetting(HOBJ first);
  void ResetLists(HOBJ entry);
  void ApplyMaxDetectionCount(HOBJ entry);
  void RaiseMaxDetectionCount(HOBJ entry, uint32_t count);
  // Appends the pairs not yet listed; false (nothing merged) when the lengths differ.
  bool MergeUnique(const std::vector<int32_t>& x, const std::vector<int32_t>& y);

  CDriver& m_driver;
  CCriticalSection m_listsLock;  // guards the lists, the counters below and the maximum
  std::vector<int32_t> m_xList;
  std::vector<int32_t> m_yList;
  HOBJ m_lastSynchronised = -1;
  int32_t m_xCounter = 0;
  int32_t m_yCounter = 0;
  uint32_t m_maxDetectionCount = 1024;
};

LogMsgWriter* ObjectHandlerLogWriter(CDefectivePixelsFunc& object);

// The front end for chain position 4; matches zo::FrontEndFactory.
CFuncObj* CreateDefectivePixelsFunc(CDriver& driver, int bayerValue, CFuncObj* bufferFuncObj);

}  // namespace zo
