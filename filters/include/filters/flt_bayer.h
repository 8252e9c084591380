// Bayer filter: raw Bayer mosaics to colour, grey, YUV422 or quadrant planes, with white balance
// and its calibration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "driver_framework/filter.h"
#include "filters/bayer_engine.h"

namespace zo {

class LogMsgWriter;

// An engine image over a layout's buffer, or over memory of its own.
class CImage : public TIMAGE {
 public:
  // Wraps the layout's buffer; without one, owns width x height x pixel pitch bytes.
  explicit CImage(const CImageLayout2D& layout);
  // Owns width x height x pixelPitch bytes, line pitch width x pixelPitch.
  CImage(int width, int height, int pixelPitch, int bitsPerPixel, int channelCount);
  ~CImage() override;
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;

  bool m_ownsData = false;

 private:
  void Own(std::size_t bytes);
  std::unique_ptr<std::uint8_t[]> m_pOwned;
};

// Runs on the thread that processes the request. The engine and the work layouts belong to the
// front end and are shared with the other settings' filters, which run on the same thread; the
// front end writes the public members between frames.
class CFltBayer : public CFltBase {
 public:
  enum Algorithm {
    baLinearInterpolation = 0,
    baAdaptiveEdgeSensing = 1,
    baAuto = 2,
    baPackedInterpolation = 3,
    baLinearPacked = 4,
    baAdaptiveEdgeSensingPlus = 5,
    baAdaptiveHomogeneityDirected = 6,
  };
  enum WhiteBalanceAoiMode { wbamCentered = 0, wbamFull = 1, wbamUseAoi = 2 };

  // engine: the front end's engine; workLayouts: its two work layouts (neither owned).
  CFltBayer(BayerMosaicConversion* engine, CImageLayout2D* const* workLayouts);
  ~CFltBayer() override;

  CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) override;
  // False without a Bayer parity attribute.
  bool IsInputFormatSupported(const CImageLayout2D* layout) const override;
  bool RequiresOutputBuffer() const override { return IsEnabled(); }

  void SetGainOffsetParameters(int calibrationMode, double redGain, double greenGain, double blueGain,
                               double offset, double totalGain);
  // The gains the engine holds (after a calibration: total gain x measured gain).
  void GetWhiteBalanceGains(double& red, double& green, double& blue) const;
  // Scales the raw samples of layout in place by the engine's colour gains.
  void ApplyGain(DriverServices* driver, CImageLayout2D& layout, int parity);
  // Runs a requested calibration on in, then hands gains and offset to the engine.
  void SetNewGainOffset(CImageLayout2D& in, LogMsgWriter* log);
  // Derives the white-balance AOI from its mode and the current output layout.
  void UpdateWhiteBalanceAoi();

  bool m_gainsChanged = false;
  int m_lastBitDepth = 8;
  double m_redGain = 1.0;
  double m_greenGain = 1.0;
  double m_blueGain = 1.0;
  double m_offset = 0.0;
  double m_totalGain = 1.0;
  double m_saturationUV = 1.0;
  double m_saturation = 1.0;
  bool m_calibrationResultAvailable = false;
  BayerMosaicConversion* m_pEngine;
  CImageLayout2D* const* m_ppWorkLayouts;
  int m_rawToPlanes = 0;
  int m_conversionAlgorithm = baLinearInterpolation;
  bool m_sharpenTableStale = true;
  double m_sharpenGain = 10.0;
  int m_sharpenThreshold = 10;
  int m_wbAoiMode = wbamCentered;
  int m_wbAoiX = 0;
  int m_wbAoiY = 0;
  int m_wbAoiWidth = 0;
  int m_wbAoiHeight = 0;
  int m_calibrationMode = 0;
  bool m_yuvSharpen = false;

 private:
  int AlignOutputFormat(int sourceFormat) const;
  void Convert(DriverServices* driver, CImageLayout2D& in, CImageLayout2D& out, int parity, CImage& src,
               CImage& dst);
  void ConvertHalfHeight(CImageLayout2D& out, CImage& src, CImage& dst, int format);
  static void ClearFourthBytes(CImageLayout2D& out);
  void ConvertPlanar(CImageLayout2D& out, CImage& src, CImage& dst);
  void ConvertAhd(DriverServices* driver, CImageLayout2D& in, CImageLayout2D& out, int parity, int path);
};

}  // namespace zo
