// 3 x 3 sharpening with replicated or constant borders.
#include "platform/ipp/filter.h"


#include "image_access.h"

namespace platform::ipp {
namespace {

using detail::checkImage;
using detail::firstError;
using detail::line;

// (16 c - sum of the eight neighbours) / 8, rounded half to even, saturated.
inline std::uint8_t sharpen(int centre, int neighbours) {
  const int v = 16 * centre - neighbours;
  if (v <= 0) return 0;
  int q = v >> 3;
  const int r = v & 7;
  q += (r > 4 || (r == 4 && (q & 1))) ? 1 : 0;
  return static_cast<std::uint8_t>(q > 255 ? 255 : q);
}

// Sample (x, c) of a line that extends by one pixel on each side per the border rule.
template <int S>
struct PaddedLine {
  const std::uint8_t* p;
  int width;
  bool constant;
  const std::uint8_t* fill;
  int at(int x, int c) const {
    if (x < 0 || x >= width) {
      if (constant) return fill[c];
      x = x < 0 ? 0 : width - 1;
    }
    return p[x * S + c];
  }
};

template <int S, int N>
void filterEdgePixel(const PaddedLine<S> (&rows)[3], int x, std::uint8_t* d) {
  for (int c = 0; c < N; ++c) {
    int sum = 0;
    for (const auto& r : rows) sum += r.at(x - 1, c) + r.at(x, c) + r.at(x + 1, c);
    const int centre = rows[1].at(x, c);
    d[x * S + c] = sharpen(centre, sum - centre);
  }
}

// Interior columns read the three lines directly.
template <int S, int N>
void filterInterior(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* e, int width,
                    std::uint8_t* __restrict d) {
  for (int x = 1; x + 1 < width; ++x)
    for (int c = 0; c < N; ++c) {
      const int i = x * S + c;
      const int sum = a[i - S] + a[i] + a[i + S] + b[i - S] + b[i + S] + e[i - S] + e[i] + e[i + S];
      d[i] = sharpen(b[i], sum);
    }
}

template <int S, int N>
Status sharpenImage(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi,
                    MaskSize mask, BorderType border, const std::uint8_t* fill,
                    std::uint8_t* buffer) {
  if (buffer == nullptr) return StsNullPtrErr;
  if (Status s = firstError(checkImage(src, srcStep, roi, S), checkImage(dst, dstStep, roi, S)))
    return s;
  if (mask != MskSize3x3) return StsMaskSizeErr;
  if (border != BorderRepl && border != BorderConst) return StsBorderErr;
  const bool constant = border == BorderConst;
  // A line of border values stands for the lines above and below in the constant case.
  std::uint8_t* fillLine = buffer;
  for (int x = 0; x < roi.width; ++x)
    for (int c = 0; c < S; ++c) fillLine[x * S + c] = c < N ? fill[c] : 0;
  const int w = roi.width;
  const int h = roi.height;
  for (int y = 0; y < h; ++y) {
    auto lineAt = [&](int yy) -> const std::uint8_t* {
      if (yy < 0 || yy >= h) {
        if (constant) return fillLine;
        yy = yy < 0 ? 0 : h - 1;
      }
      return line(src, srcStep, yy);
    };
    const PaddedLine<S> rows[3] = {{lineAt(y - 1), w, constant, fill},
                                   {lineAt(y), w, constant, fill},
                                   {lineAt(y + 1), w, constant, fill}};
    std::uint8_t* d = line(dst, dstStep, y);
    filterInterior<S, N>(rows[0].p, rows[1].p, rows[2].p, w, d);
    filterEdgePixel<S, N>(rows, 0, d);
    if (w > 1) filterEdgePixel<S, N>(rows, w - 1, d);
  }
  return StsNoErr;
}

}  // namespace

Status FilterSharpenBorderGetBufferSize(Size roi, MaskSize mask, DataType srcType,
                                        DataType dstType, int numChannels, int* bufferSize) {
  if (bufferSize == nullptr) return StsNullPtrErr;
  if (Status s = detail::checkSize(roi)) return s;
  if (mask != MskSize3x3) return StsMaskSizeErr;
  if (srcType != Data8u || dstType != Data8u) return StsBadArgErr;
  if (numChannels != 1 && numChannels != 3 && numChannels != 4) return StsBadArgErr;
  *bufferSize = roi.width * numChannels + 64;
  return StsNoErr;
}

Status FilterSharpenBorder_8u_C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst,
                                  int dstStep, Size roi, MaskSize mask, BorderType border,
                                  std::uint8_t borderValue, std::uint8_t* buffer) {
  return sharpenImage<1, 1>(src, srcStep, dst, dstStep, roi, mask, border, &borderValue, buffer);
}

Status FilterSharpenBorder_8u_AC4R(const std::uint8_t* src, int srcStep, std::uint8_t* dst,
                                   int dstStep, Size roi, MaskSize mask, BorderType border,
                                   const std::uint8_t borderValue[3], std::uint8_t* buffer) {
  static const std::uint8_t kZeros[3] = {0, 0, 0};
  return sharpenImage<4, 3>(src, srcStep, dst, dstStep, roi, mask, border,
                            borderValue ? borderValue : kZeros, buffer);
}

}  // namespace platform::ipp
