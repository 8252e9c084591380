// Dark-current filter: subtracts a calibrated offset image from monochrome and raw Bayer images.
#pragma once

#include <cstdint>
#include <vector>

#include "filters/flt_pixel_correction_base.h"

namespace zo {

// Same threading as its base.
class CFltDarkCurrent : public CFltPixelCorrectionBase {
 public:
  explicit CFltDarkCurrent(CImageLayout2D* correctionLayout);
  ~CFltDarkCurrent() override;

  CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) override;
  bool RequiresOutputBuffer() const override { return false; }
  void CalculateCorrectionImageBayer(const CorrectionAOI& aoi, LogMsgWriter* log, int parity,
                                     uint32_t scale) override;
  void CalculateCorrectionImageGrey(const CorrectionAOI& aoi, LogMsgWriter* log, uint32_t scale) override;
  // The whole correction image.
  CorrectionAOI GetCalibrationAOI() const override;
  // Property index 2 ("DarkCurrentFilterParameter").
  void StoreCorrectionData(CorrectionDataStore& store, uint32_t tag, const uint8_t* payload,
                           size_t size) override;

  // Histogram 0: grey images; 1 to 3: the colour classes.
  void PrepareHistogram(int index, uint32_t binCount);
  // floor(sum of values / count); 0 when empty. Values outside the bins count as well.
  int32_t GetHistogramMean(int index) const;
  void CountValue(int index, int32_t value);
  uint32_t GetHistogramBinCount(int index) const { return m_histograms[index].binCount; }

 private:
  struct Histogram {
    uint32_t binCount = 0;
    std::vector<uint32_t> bins;
    // Values without a bin (outside 0..binCount-1), kept apart so the mean stays exact.
    int64_t outsideSum = 0;
    uint64_t outsideCount = 0;
  };
  void Correct(CImageLayout2D& input, LogMsgWriter* log);

  Histogram m_histograms[4];
};

}  // namespace zo
