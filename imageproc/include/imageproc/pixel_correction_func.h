// zo::CPixelCorrectionFunc and its two front ends: dark-current and flat-field correction with their
// calibration over consecutive images and the correction image stored with the setting.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "driver_framework/image_proc_func.h"
#include "filters/flt_dark_current.h"
#include "filters/flt_flat_field.h"
#include "support/access_layer.h"

namespace zo {

class CDriver;
class Ezo;
struct CorrectionImage;

// Feature slots of a pixel-correction list.
enum TPixelCorrectionSlot : unsigned int {
  pcsMode = 0,
  pcsCorrectionMode = 1,
  pcsCorrectionAoiMode = 2,
  pcsCorrectionAOI = 3,
  pcsCorrectionModeReverseX = 4,
  pcsCorrectionModeReverseY = 5,
  pcsCalibrationImageCount = 6,
  pcsCalibrationAoiMode = 7,
  pcsCalibrationAOI = 8,
  pcsCalibrationData = 9,  // the setting's own calibration data (invisible, binary)
};

// Values of "Mode".
enum TPixelCorrectionMode : int32_t {
  pcmOff = 0,
  pcmOn = 1,
  pcmCalibrate = 2,
  pcmTransmitCorrectionData = 3
};

// The correction image and calibration progress of one setting. A setting that never calibrated uses
// the base setting's correction image. The layout lives as long as the front end. A setting stores its
// own calibration in its front-end list (pcsCalibrationData), which the settings derived from it share
// until they calibrate themselves; the base setting's also goes to the driver's "DeviceSpecificData".
struct PixelCorrectionSettingState {
  std::unique_ptr<CImageLayout2D> layout = std::make_unique<CImageLayout2D>(ibpfMono32);
  bool ownImage = false;
  int32_t remaining = -1;  // calibration images still to come; -1 when none is under way
  int32_t count = -1;      // image count of the running calibration
};

// Per-request data of a pixel-correction front end: one filter per correction image the request has
// used, created on first use. Used by the thread that currently owns the request.
template <class Filter>
class CPixelCorrectionData : public CFuncObj::CFuncObjData {
 public:
  explicit CPixelCorrectionData(SkippedBufferStatistics& skipStatistics) : m_skipStatistics(skipStatistics) {}
  Filter& FilterFor(CImageLayout2D* correction);
  Filter* m_pCurrent = nullptr;  // the filter Prepare set up; Execute runs it
  int32_t m_calibrationCount = 0;

 private:
  SkippedBufferStatistics& m_skipStatistics;
  std::map<CImageLayout2D*, std::unique_ptr<Filter>> m_filters;
};

// Per-request data of the flat-field front end.
class CFlatFieldData : public CPixelCorrectionData<CFltFlatField> {
 public:
  using CPixelCorrectionData<CFltFlatField>::CPixelCorrectionData;
};

// Prepare runs on the thread that queues a request, Execute on the thread that processes it; Update
// and Close on the thread of the framework. The setting table is guarded by a lock of its own; each
// request's data record is used by the thread that currently owns the request.
template <class Filter, class TData, class TSum>
class CPixelCorrectionFunc : public CImageProcFunc {
 public:
  // The data of every request; a front end's own data type derives from it.
  using CData = CPixelCorrectionData<Filter>;

  // Raises the object-model exception of a failed registration.
  CPixelCorrectionFunc(CDriver& driver, const std::string& name, int calibrationDataIndex, int listPosition);
  ~CPixelCorrectionFunc() override;

  int Prepare(CProcHead* request) override;
  int Execute(CProcHead* request) override;
  // Releases the buffers of the correction images.
  void Close() override;
  // Reads the stored calibration data: the driver's into the base setting's correction image, and each
  // other setting's own into its image; a setting without data of its own uses the base setting's again.
  // Damaged data is refused and logged; nothing is raised.
  void Update() override;
  CFuncObjData* CreateData() override { return new CData(GetSkipStatistics()); }

  // Shows or hides the features of the list of changed; never raises.
  virtual int PropertyChanged(HOBJ changed) = 0;

  int GetListPosition() const { return m_listPosition; }
  CDriver& GetCDriver() const { return m_driver; }

 protected:
  // Copies settings of the request's list into the filter (the flat field's AOIs and switches).
  virtual void ApplySettingParameters(HOBJ /*list*/, Filter& /*filter*/) {}
  // Qualified name of an operation for log lines.
  static std::string FunctionName(const char* operation);
  void LogPropertyChangedFailure(const char* function, const Ezo& e) const;

  ComponentRef m_list;     // the front end's list in the base setting
  ComponentRef m_handler;  // "<name>PropHandler@ii"

 private:
  int DecideState(CProcHead& request, HOBJ list, PixelCorrectionSettingState& setting, CData& data);
  void FinishOrInit(CProcHead& request, CData& data);
  void LoadCorrectionImage(CImageLayout2D& layout, const CorrectionImage& image, size_t payloadSize);
  void UpdateBaseImage();
  void UpdateSettingImages();
  // Decodes the block of the driver's property (property -1) or of a setting's own; false without data
  // or for damaged data (logged).
  bool ReadStoredImage(HOBJ property, CorrectionImage& image, size_t& payloadSize);
  // Installs image in layout; on failure the layout holds no data (logged).
  void InstallStoredImage(CImageLayout2D& layout, const CorrectionImage& image, size_t payloadSize);
  HOBJ OwnDataProperty(HOBJ setting) const;
  PixelCorrectionSettingState& SettingState(HOBJ setting);

  CDriver& m_driver;
  int m_calibrationDataIndex;
  uint16_t m_listPosition;
  std::mutex m_settingsLock;  // guards the table's structure and the ownImage switches
  std::map<HOBJ, std::unique_ptr<PixelCorrectionSettingState>> m_settings;  // -1: the base setting
};

// Dark-current front end: list "DarkCurrentFilter" at slot 3, data in "DarkCurrentFilterParameter".
class CDarkCurrentFunc : public CPixelCorrectionFunc<CFltDarkCurrent, short, int> {
 public:
  explicit CDarkCurrentFunc(CDriver& driver);
  int PropertyChanged(HOBJ changed) override;
};

// Flat-field front end: list "FlatFieldFilter" at slot 4, data in "FlatFieldFilterParameter".
class CFlatFieldFunc : public CPixelCorrectionFunc<CFltFlatField, unsigned short, unsigned int> {
 public:
  explicit CFlatFieldFunc(CDriver& driver);
  int PropertyChanged(HOBJ changed) override;
  CFuncObjData* CreateData() override { return new CFlatFieldData(GetSkipStatistics()); }

 protected:
  void ApplySettingParameters(HOBJ list, CFltFlatField& filter) override;

 private:
  void RegisterFlatFieldFeatures();
  void RegisterAoi(unsigned int slot, const char* name, const char* usage);
};

// The front ends for chain positions 5 and 6; match zo::FrontEndFactory.
CFuncObj* CreateDarkCurrentFunc(CDriver& driver, int bayerValue, CFuncObj* bufferFuncObj);
CFuncObj* CreateFlatFieldFunc(CDriver& driver, int bayerValue, CFuncObj* bufferFuncObj);

}  // namespace zo
