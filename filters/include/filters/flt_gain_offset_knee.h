// Gain, offset and knee filter: master offset, per-channel gain and per-channel offset in place,
// and the per-colour gains of Bayer mosaics used for white balance.
#pragma once

#include <cstdint>

#include "driver_framework/filter.h"
#include "platform/ipp/status.h"
#include "platform/ipp/types.h"

namespace zo {

// Runs on the thread that processes the request; the parallel bodies run on the OpenMP team and
// only read the parameters. The setters are called between requests.
class CFltGainOffsetKnee : public CFltBase {
 public:
  template <class T>
  using MulC4Fn = platform::ipp::Status (*)(const T[4], T*, int, platform::ipp::Size, int);
  template <class T>
  using ThreshFn = platform::ipp::Status (*)(T*, int, platform::ipp::Size, T);
  using Value3Fn8 = platform::ipp::Status (*)(const std::uint8_t[3], std::uint8_t*, int, platform::ipp::Size,
                                              int);

  CFltGainOffsetKnee();
  ~CFltGainOffsetKnee() override;

  CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) override;
  bool RequiresOutputBuffer() const override { return false; }

  // Gains of channels 0..3.
  void SetGains(const double gains[4]);
  // Percent of the format's maximum pixel value.
  void SetOffsets(double masterOffset, const double offsets[4]);

  // Per-colour gains (red, green on red lines, blue, green on blue lines) of a Bayer mosaic in
  // place; parity 0..3.
  static void ApplyBayerGains_8u(CImageLayout2D& layout, int parity, const double gains[4]);
  static void ApplyBayerGains_16u(CImageLayout2D& layout, int parity, const double gains[4]);

  // W samples per line, H lines, P line pitch in bytes, M largest sample value.
  static void ApplyOffset_8u_C1(int value, std::uint8_t* data, int W, int H, int P);
  static void ApplyOffset_16u_C1(int value, std::uint8_t* data, int W, int H, int P, int M);
  static void ApplyOffset_8u_C3(Value3Fn8 add, Value3Fn8 sub, const int values[3], CImageLayout2D& layout);
  static void ApplyOffset_16u_C3(const int values[3], CImageLayout2D& layout);
  static void ApplyOffset_8u_C4(const int values[4], std::uint8_t* data, int W, int H, int P);
  static void ApplyOffset_16u_C4(const int values[4], std::uint8_t* data, int W, int H, int P, int M);
  static void ApplyOffset_8u_C4_Bayer_2Channels(const int offsets[4], CImageLayout2D& layout, int parity,
                                                int startOffset, bool evenLines);
  static void ApplyOffset_16u_C4_Bayer_2Channels(const int offsets[4], CImageLayout2D& layout, int parity,
                                                 int startOffset, bool evenLines);
  template <class T>
  static void ApplyGain_T_C4(const double gains[4], std::uint8_t* data, int W, int H, int P, int M,
                             MulC4Fn<T> mul, ThreshFn<T> thresh);
  template <class T>
  static void ApplyGain_T_C4_Bayer_2Channels(CImageLayout2D& layout, std::uint8_t* data, int parity,
                                             const double gains[4], int startOffset, bool evenLines,
                                             MulC4Fn<T> mul, ThreshFn<T> thresh);
  // positions: the sample (0..2) of a pixel that holds channel 0, 1 and 2.
  void Process_8u_Cx_Data(CImageLayout2D& layout, Value3Fn8 add, Value3Fn8 mul, Value3Fn8 sub,
                          const int positions[3], int masterOffset, const int offsets[4]);
  void Process_16u_C3_Data(CImageLayout2D& layout, const int positions[3], int masterOffset,
                           const int offsets[4], int M);

 private:
  void ProcessMono8(CImageLayout2D& input, int parity, int mo, const int offsets[4]);
  void ProcessMono16(CImageLayout2D& input, int parity, int mo, const int offsets[4]);
  void ProcessPlanar(CImageLayout2D& input, int mo, const int offsets[4]);
  void ProcessYuv422(CImageLayout2D& input, bool uyvy, int mo, const int offsets[4]);
  void Dispatch(CImageLayout2D& input);

  double m_gains[4] = {1.0, 1.0, 1.0, 1.0};
  double m_masterOffset = 0.0;
  double m_offsets[4] = {0.0, 0.0, 0.0, 0.0};
};

}  // namespace zo
