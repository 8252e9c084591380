// Watermark filter: draws a cross-hair into an image, in place.
#pragma once

#include <cstdint>
#include <vector>

#include "driver_framework/filter.h"

namespace zo {

// Runs on the thread that processes the request; the front end writes the members between runs.
class CFltWatermark : public CFltBase {
 public:
  CFltWatermark();
  ~CFltWatermark() override;

  CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) override;
  bool RequiresOutputBuffer() const override { return false; }

  // Copies the first min(n, 4) values into m_userColor; an empty list changes nothing.
  void SetUserColor(const std::vector<int>& colors);

  // Both bars over the image; pixelPitch in bytes, elements = samples changed per pixel.
  void DrawCrossHair(std::uint8_t* data, int x, int y, int width, int height, int linePitch, int elements,
                     int pixelPitch, int bitDepth) const;
  void DrawCrossHair(std::uint16_t* data, int x, int y, int width, int height, int linePitch, int elements,
                     int pixelPitch, int bitDepth) const;

  int32_t m_layout = 0;        // 0: cross-hair; anything else draws nothing
  int32_t m_positionMode = 0;  // 0 centred, 1 user position, other: column 0 and line 0
  int32_t m_positionX = 0;
  int32_t m_positionY = 0;
  int32_t m_colorMode = 0;  // 0 brighten by a quarter of the range, 1 invert, 2 user colour
  int32_t m_userColor[4] = {0, 0, 0, 0};
  int32_t m_thicknessMode = 0;  // 1: bars m_thickness thick, other: one pixel
  int32_t m_thickness = 1;

 private:
  template <class T>
  void Draw(T* data, int x, int y, int width, int height, int linePitch, int elements, int pixelPitch,
            int bitDepth, const int32_t* userColor) const;
  void DrawByFormat(CImageLayout2D& input, int x, int y);
};

}  // namespace zo
