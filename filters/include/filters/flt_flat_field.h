// Flat-field filter: multiplies monochrome and raw Bayer images by a calibrated gain image.
#pragma once

#include <cstdint>

#include "filters/flt_pixel_correction_base.h"

namespace zo {

// Same threading as its base. The front end writes the settings before each request.
class CFltFlatField : public CFltPixelCorrectionBase {
 public:
  enum { aoiFull = 1, aoiUseAoi = 2 };

  explicit CFltFlatField(CImageLayout2D* correctionLayout);

  CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) override;
  bool RequiresOutputBuffer() const override { return false; }
  void CalculateCorrectionImageBayer(const CorrectionAOI& aoi, LogMsgWriter* log, int parity,
                                     uint32_t scale) override;
  void CalculateCorrectionImageGrey(const CorrectionAOI& aoi, LogMsgWriter* log, uint32_t scale) override;
  // The whole image for CalibrationAoiMode Full, else the calibration AOI (image coordinates).
  CorrectionAOI GetCalibrationAOI() const override;
  // Property index 1 ("FlatFieldFilterParameter").
  void StoreCorrectionData(CorrectionDataStore& store, uint32_t tag, const uint8_t* payload,
                           size_t size) override;

  // Rectangle common to a and b (width or height 0 when they do not overlap).
  static CorrectionAOI IntersectAOI(const CorrectionAOI& a, const CorrectionAOI& b);

  // Settings copied from the setting before each request.
  int32_t m_correctionMode = 0;
  bool m_reverseX = false;
  bool m_reverseY = false;
  int32_t m_correctionAoiMode = aoiFull;
  CorrectionAOI m_correctionAoi;  // sensor coordinates
  int32_t m_calibrationAoiMode = aoiFull;
  CorrectionAOI m_calibrationAoi;  // coordinates of the calibration images

 private:
  void Correct(CImageLayout2D& input, LogMsgWriter* log);
};

}  // namespace zo
