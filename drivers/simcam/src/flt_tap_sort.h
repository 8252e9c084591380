// zo::CFltTapSort: puts the pixels of a multi-tap sensor read-out back into geometric order.
#pragma once

#include <cstdint>
#include <vector>

#include "driver_framework/filter.h"

namespace zo {

// Horizontal tap geometries (values of "TapsXGeometry").
enum TTapsXGeometry : int32_t {
  tgx1X = 0,
  tgx1X2 = 1,
  tgx2X = 2,
  tgx2XE = 3,
  tgx2XM = 4,
  tgx1X3 = 5,
  tgx3X = 6,
  tgx1X4 = 7,
  tgx4X = 8,
  tgx2X2 = 9,
  tgx2X2E = 10,
  tgx2X2M = 11,
  tgx4XE = 12,
  tgx1X8 = 13,
  tgx8X = 14,
  tgx4X2 = 15,
  tgx4X2E = 16
};

// Vertical tap geometries (values of "TapsYGeometry").
enum TTapsYGeometry : int32_t { tgy1Y = 0, tgy1Y2 = 1, tgy2YE = 2 };

// Where the samples of one tap go: sample i of line group g lands in column column + i * columnStep
// and row row + g * rowStep, for i < columns and g < rows.
struct TapPlacement {
  int column = 0;
  int columnStep = 1;
  int columns = 0;
  int row = 0;
  int rowStep = 1;
  int rows = 0;
};

// The read-out of one geometry for one image size. The taps split the image into zones that cover
// every pixel once. Within a group of lines the data carries one sample of every tap that still
// has samples in that group, tap after tap, then the next sample of each, and so on.
struct TapReadout {
  int taps = 0;   // 0: the horizontal geometry does not combine with the vertical one
  int lines = 1;  // lines per group
  std::vector<TapPlacement> placements;
};

// False for the geometries that need no sort and for horizontal values outside 0 .. 16.
bool ResolveTapReadout(int32_t tapsX, int32_t tapsY, int width, int height, TapReadout& readout);

// Sorts width x height pixels of pixelBytes bytes each from source into destination; pitches in
// bytes. With source == destination it sorts in place, which needs one-line groups. Spreads the
// groups over the OpenMP team; the threads write disjoint rows.
void SortTaps(const TapReadout& readout, int pixelBytes, const std::uint8_t* source, int sourcePitch,
              std::uint8_t* destination, int destinationPitch, int width, int height);

// Runs on the thread that processes the request. The front end writes the members while it
// prepares the request.
class CFltTapSort : public CFltBase {
 public:
  CFltTapSort();
  ~CFltTapSort() override;

  // Raises zo::EInvalidInputFormat, before any pixel is moved, for a geometry without a sort and
  // for a tap count the input format does not allow.
  CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) override;
  bool RequiresOutputBuffer() const override { return IsEnabled() && !m_inPlace; }

  int32_t m_tapsX = tgx1X;
  int32_t m_tapsY = tgy1Y;
  bool m_inPlace = false;  // the result replaces the input image

 private:
  // Bytes per pixel of a format the sort takes, after checking its tap count.
  int CheckedPixelBytes(int format, int taps) const;
  CImageLayout2D* SortIntoOwnLayout(DriverServices* driver, CProcHead* request, CImageLayout2D& input,
                                    const TapReadout& readout, int pixelBytes);
};

}  // namespace zo
