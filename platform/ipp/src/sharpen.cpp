// 3 x 3 sharpening with replicated or constant borders.
#include "image_access.h"
#include "parallel_rows.h"
#include "platform/ipp/filter.h"
#include "sharpen_rows.h"

namespace platform::ipp {
namespace {

using detail::checkImage;
using detail::firstError;
using detail::line;
using detail::sharpenSample;

// Sample (x, c) of a line that extends by one pixel on each side per the border rule.
template <int S>
struct PaddedLine {
  const std::uint8_t* p;
  int width;
  bool constant;
  const std::uint8_t* fill;
  // Only columns 0 .. width - 1 are read from p. Outside them the constant rule returns the fill
  // value and the replicated rule clamps x, so x = -1 reads pixel 0 and x = width reads the last
  // one. fill is indexed by c, so c must stay below the number of border values the caller
  // supplied.
  int at(int x, int c) const {
    if (x < 0 || x >= width) {
      if (constant) return fill[c];
      x = x < 0 ? 0 : width - 1;
    }
    return p[x * S + c];
  }
};

// Slow path for the first and last pixel of a line, where a neighbour column lies outside the
// image. It also holds for a line one pixel wide, where both sides are border.
template <int S, int N>
void filterEdgePixel(const PaddedLine<S> (&rows)[3], int x, std::uint8_t* d) {
  for (int c = 0; c < N; ++c) {
    int sum = 0;
    for (const auto& r : rows) sum += r.at(x - 1, c) + r.at(x, c) + r.at(x + 1, c);
    // The loop above adds all nine samples, so the centre is taken out again to leave the eight
    // neighbours.
    const int centre = rows[1].at(x, c);
    d[x * S + c] = sharpenSample(centre, sum - centre);
  }
}

template <int S, int N>
Status sharpenImage(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi,
                    MaskSize mask, BorderType border, const std::uint8_t* fill,
                    std::uint8_t* buffer) {
  // The buffer is required under the replicated rule too, because the fill line below is written
  // for both rules.
  if (buffer == nullptr) return StsNullPtrErr;
  if (Status s = firstError(checkImage(src, srcStep, roi, S), checkImage(dst, dstStep, roi, S)))
    return s;
  if (mask != MskSize3x3) return StsMaskSizeErr;
  if (border != BorderRepl && border != BorderConst) return StsBorderErr;
  const bool constant = border == BorderConst;
  // A line of border values stands for the lines above and below in the constant case.
  std::uint8_t* fillLine = buffer;
  // Fills S * width bytes of the buffer. With four-byte pixels and three border values the fourth
  // byte is set to 0, and it never reaches the output because only samples c < N are used.
  for (int x = 0; x < roi.width; ++x)
    for (int c = 0; c < S; ++c) fillLine[x * S + c] = c < N ? fill[c] : 0;
  const int w = roi.width;
  // The second argument of forEachLine below is the work in bytes, source and destination
  // together.
  const int h = roi.height;
  // Lines go to the OpenMP threads on large images; each writes only its own destination line.
  detail::forEachLine(h, 2LL * S * w * h, [&](int y) {
    auto lineAt = [&](int yy) -> const std::uint8_t* {
      if (yy < 0 || yy >= h) {
        if (constant) return fillLine;
        yy = yy < 0 ? 0 : h - 1;
      }
      return line(src, srcStep, yy);
    };
    // The fill line covers the rows above and below, while PaddedLine covers the columns at the
    // sides; corners come out right because both follow the same border rule.
    const PaddedLine<S> rows[3] = {{lineAt(y - 1), w, constant, fill},
                                   {lineAt(y), w, constant, fill},
                                   {lineAt(y + 1), w, constant, fill}};
    std::uint8_t* d = line(dst, dstStep, y);
    // The interior covers pixels 1 .. w - 2 and the two calls after it add the ends. The source
    // lines y - 1 and y + 1 are read while other lines are being written, so source and
    // destination must not share memory.
    detail::sharpenInterior<S, N>(rows[0].p, rows[1].p, rows[2].p, w, d);
    filterEdgePixel<S, N>(rows, 0, d);
    // With w = 1 the first and last pixel are the same one, already written.
    if (w > 1) filterEdgePixel<S, N>(rows, w - 1, d);
  });
  return StsNoErr;
}

}  // namespace

Status FilterSharpenBorderGetBufferSize(Size roi, MaskSize mask, DataType srcType,
                                        DataType dstType, int numChannels, int* bufferSize) {
  // The size is one line of roi.width * numChannels bytes, which sharpenImage fills with border
  // values, plus 64 bytes.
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
  // A null borderValue means a border of zeros. The fourth byte of each destination pixel is not
  // changed.
  static const std::uint8_t kZeros[3] = {0, 0, 0};
  return sharpenImage<4, 3>(src, srcStep, dst, dstStep, roi, mask, border,
                            borderValue ? borderValue : kZeros, buffer);
}

}  // namespace platform::ipp
