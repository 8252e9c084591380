// Format reinterpreter filter: relabels a mono buffer (Bayer parity, or packed RGB) without touching pixels.
#pragma once

#include <cstdint>

#include "driver_framework/filter.h"

namespace zo {

// Bits 16-31: the format the input must have; bits 0-15: the format it is treated as.
enum TImageBufferFormatReinterpreterMode : int32_t {
  ibfrmMono8_To_Mono8 = 0x10001,
  ibfrmMono8_To_RGB888Packed = 0x10009,
  ibfrmMono8_To_BGR888Packed = 0x10016,
  ibfrmMono10_To_Mono10 = 0x60006,
  ibfrmMono10_To_RGB101010Packed = 0x6000D,
  ibfrmMono12_To_Mono12 = 0x70007,
  ibfrmMono12_To_RGB121212Packed = 0x7000E,
  ibfrmMono14_To_Mono14 = 0x80008,
  ibfrmMono14_To_RGB141414Packed = 0x8000F,
  ibfrmMono16_To_Mono16 = 0x20002,
  ibfrmMono16_To_RGB161616Packed = 0x20010
};

// Runs on the thread that processes the request; works in place. The front end writes the members
// while it prepares a request.
class CFltFormatReinterpreter : public CFltBase {
 public:
  CFltFormatReinterpreter();
  ~CFltFormatReinterpreter() override;

  CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) override;
  bool RequiresOutputBuffer() const override { return false; }

  void ApplyBayerParity(CImageLayout2D& layout) const;
  static void ReinterpretAsPacked(CImageLayout2D& layout, int targetFormat);
  [[noreturn]] void RaiseUnsupportedMode(const CImageLayout2D& layout) const;

  int32_t m_mode = ibfrmMono8_To_RGB888Packed;
  int32_t m_bayerParity = -1;  // TBayerMosaicParity; -1 undefined
};

}  // namespace zo
