// Software scaler filter: resizes an image or an area of it to a destination size.
#pragma once

#include <cstdint>
#include <memory>

#include "driver_framework/filter.h"

namespace zo {

// Resize specification and buffers of one scaler, kept from one request to the next.
class FltSoftScalerImpl {
 public:
  FltSoftScalerImpl() = default;
  ~FltSoftScalerImpl();
  FltSoftScalerImpl(const FltSoftScalerImpl&) = delete;
  FltSoftScalerImpl& operator=(const FltSoftScalerImpl&) = delete;

  // sixteenBit: 16-bit samples, else 8-bit.
  void allocateExternalResizeBuffer(bool sixteenBit, int channels);
  void allocateExternalResizeBufferYUV422();

  int32_t m_srcWidth = 0;
  int32_t m_srcHeight = 0;
  int32_t m_dstWidth = 0;
  int32_t m_dstHeight = 0;
  int32_t m_interpolation = 1;  // 1 nearest neighbour, 2 linear, 6 cubic
  int32_t m_aoiX = 0;
  int32_t m_aoiY = 0;
  int32_t m_aoiWidth = 0;
  int32_t m_aoiHeight = 0;
  int32_t m_aoiEnabled = 0;
  std::uint8_t* m_pInitBuf = nullptr;
  int m_initBufSize = 0;
  std::uint8_t* m_pSpec = nullptr;
  int m_specSize = 0;
  std::uint8_t* m_pBuffer = nullptr;
  int m_bufferSize = 0;

 private:
  // Reallocates the specification and its initialisation buffer when a queried size changed.
  void ResizeBlocks(const char* routine, int specSize, int initBufSize);
  void ResizeWorkBuffer(const char* routine, int bufferSize);
};

// Runs on the thread that processes the request; not locked. The front end sets the parameters
// while it prepares a request.
class CFltSoftScaler : public CFltBase {
 public:
  CFltSoftScaler();
  ~CFltSoftScaler() override;

  CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) override;
  bool RequiresOutputBuffer() const override { return IsEnabled(); }

  // 0 nearest neighbour, 1 linear, 2 cubic; other values are ignored.
  void SetInterpolationMode(int mode);
  void SetDestinationSize(int width, int height);
  void GetDestinationSize(int* width, int* height) const;
  void SetAOI(int x, int y, int width, int height);
  void SetAOIEnable(bool enabled);

  const FltSoftScalerImpl& Impl() const { return *m_pImpl; }

 private:
  // Source area of the input; returns the byte offset of its first pixel.
  std::ptrdiff_t SelectSourceArea(const CImageLayout2D& input);
  void Resize(const CImageLayout2D& input, std::ptrdiff_t start, CImageLayout2D& output);
  void ResizeYUV422(const CImageLayout2D& input, std::ptrdiff_t start, CImageLayout2D& output);

  std::unique_ptr<FltSoftScalerImpl> m_pImpl;
};

}  // namespace zo
