// Base of the dark-current and flat-field filters: summing calibration images, averaging them,
// turning the average into a correction image, storing it and showing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver_framework/filter.h"

namespace zo {

class LogMsgWriter;

// Filter states written by the front end before each request.
enum TPixelCorrectionState : int32_t {
  pcsOff = 0,
  pcsCorrect = 1,
  pcsCalibrate = 2,  // neither the first nor the last calibration image
  pcsTransmitCorrectionData = 3,
  pcsCalibrateLast = 4,    // sum, then the front end finishes
  pcsCalibrateFirst = 5,   // clear the sums, then sum
  pcsCalibrateSingle = 6,  // clear, sum and finish with this image
};

// Tags of stored correction data.
inline constexpr uint32_t kCorrectionTag16Bit = 0x44454144;  // "DAED": pixels as int16
inline constexpr uint32_t kCorrectionTag32Bit = 0x46454542;  // "BEEF": pixels as int32
inline constexpr size_t kCorrectionHeaderSize = 272;
inline constexpr int kCorrectionMaxAttributes = 32;

// Rectangle in pixels.
struct CorrectionAOI {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Where a finished calibration goes: the front end writes it into the calibration-data property of
// the request's setting (tag, payload offset 8, then the payload). Called on the thread that runs
// FinishCalibration.
class CorrectionDataStore {
 public:
  virtual ~CorrectionDataStore() = default;
  // payload: the 272-byte header followed by the pixels.
  virtual void Write(int propertyIndex, uint32_t tag, const uint8_t* payload, size_t size) = 0;
};

// All filters of one front end share its correction layout (Mono32): the sums during a calibration,
// the correction values after it. Runs on the thread that processes the request; pixel loops run on
// the OpenMP team, whole lines per thread.
class CFltPixelCorrectionBase : public CFltBase {
 public:
  CFltPixelCorrectionBase(CImageLayout2D* correctionLayout, const std::string& name);

  // Calibration and view states; the subclasses handle pcsCorrect themselves.
  CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) override;
  virtual void CalculateCorrectionImageBayer(const CorrectionAOI& aoi, LogMsgWriter* log, int parity,
                                             uint32_t scale) = 0;
  virtual void CalculateCorrectionImageGrey(const CorrectionAOI& aoi, LogMsgWriter* log, uint32_t scale) = 0;
  virtual CorrectionAOI GetCalibrationAOI() const = 0;
  // Writes the payload through store under the filter's calibration-data property.
  virtual void StoreCorrectionData(CorrectionDataStore& store, uint32_t tag, const uint8_t* payload,
                                   size_t size) = 0;

  // Adds one image to the sums (clear: zero them first and move the state on).
  void SumCorrectionData(CImageLayout2D* input, DriverServices* driver, bool clear);
  // Lays out (and with clear zeroes) the sum image for input without adding it.
  void InitCorrectionData(CImageLayout2D* input, DriverServices* driver, bool clear);
  // Divides the sums by count; count 0 logs and keeps them.
  void AverageCorrectionLayout(LogMsgWriter* log, int count);
  // Averages, computes the correction image and, with a store, stores it (not when the correction
  // layout carries more than 32 attributes or holds no image). Raises zo::Ezo when a step fails.
  void FinishCalibration(DriverServices* driver, CImageLayout2D* input, int count,
                         CorrectionDataStore* store);
  // Raises zo::EImageProcessing unless the correction image covers the input image.
  void CheckSrcLayoutIntersection(CImageLayout2D* input);
  // Replaces the image in place by a view of the correction values.
  void CopyCorrectionImage(DriverServices* driver, CImageLayout2D* input);

  // Value of attribute 5 (0 when absent).
  static int IsLineCorrection(const CImageLayout2D& layout);
  // Correction line of image line y: y, or with line correction 0 (y AND 1 with a Bayer parity).
  static int GetCorrectionRow(const CImageLayout2D& input, int y);

  int32_t GetState() const { return m_state; }
  void SetState(int32_t state) { m_state = state; }
  CImageLayout2D* GetCorrectionLayout() const { return m_pCorrectionLayout; }

 protected:
  // Offset of the input within the correction image (dy 0 with line correction).
  void CorrectionOffsets(const CImageLayout2D& input, int& dx, int& dy) const;
  // Row y of the correction image as int32 values.
  int32_t* CorrectionLine(int y) const;

  CImageLayout2D* m_pCorrectionLayout;
  int32_t m_state = pcsOff;

 private:
  void SumLines(const CImageLayout2D& input);
  void SumLinesCollapsed(const CImageLayout2D& input);
  void Store(DriverServices* driver, int bitDepth, CorrectionDataStore& store);
};

}  // namespace zo
