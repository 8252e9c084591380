// Portable Bayer kernels: bilinear demosaicing, grey from the mosaic, raw-to-planes split.
#include "filters/bayer_kernels_linear.h"

#include <algorithm>

#include "bayer_kernel_support.h"

namespace {

using zo::bayer::ForEachLinearPixel;
using zo::bayer::LineAt;
using zo::bayer::Rgb;

template <class T>
void Linear(int parity, int w, int h, const T* src, int srcPitch, T* dst, int dstPitch, int step) {
  if (w < 2 || h < 2) return;
  ForEachLinearPixel(parity, w, h, src, srcPitch, [=](int x, int y, const Rgb& c) {
    T* p = LineAt(dst, dstPitch, y) + std::ptrdiff_t(step) * x;
    p[0] = T(c.b);
    p[1] = T(c.g);
    p[2] = T(c.r);
  });
}

template <class T>
void LinearGain(int parity, const std::uint16_t* red, const std::uint16_t* green, const std::uint16_t* blue,
                int w, int h, const T* src, int srcPitch, T* dst, int dstPitch, int step, int entries) {
  if (w < 2 || h < 2 || entries < 1) return;
  const unsigned last = unsigned(entries - 1);
  ForEachLinearPixel(parity, w, h, src, srcPitch, [=](int x, int y, const Rgb& c) {
    T* p = LineAt(dst, dstPitch, y) + std::ptrdiff_t(step) * x;
    p[0] = T(blue[std::min(c.b, last)]);
    p[1] = T(green[std::min(c.g, last)]);
    p[2] = T(red[std::min(c.r, last)]);
  });
}

template <class T>
void Grey(int parity, float redGain, float greenGain, float blueGain, int w, int h, const T* src, int bits,
          int srcPitch, T* dst, int dstPitch) {
  if (w < 2 || h < 2) return;
  const std::int64_t wR = std::int64_t(double(redGain) * 0.299 * 32);
  const std::int64_t wG = std::int64_t(double(greenGain) * 0.587 * 32);
  const std::int64_t wB = std::int64_t(double(blueGain) * 0.114 * 32);
  const std::int64_t max = bits >= 63 ? INT64_MAX : (std::int64_t(1) << std::max(bits, 0)) - 1;
  ForEachLinearPixel(parity, w, h, src, srcPitch, [=](int x, int y, const Rgb& c) {
    const std::int64_t v = (wR * c.r + wG * c.g + wB * c.b) >> 5;
    LineAt(dst, dstPitch, y)[x] = T(std::clamp<std::int64_t>(v, 0, max));
  });
}

template <class T>
void SplitRawToPlanes(int parity, int w, int h, const T* src, int srcPitch, T* dst, int dstPitch) {
  if (w < 1 || h < 1) return;
  const int half = h / 2;
  T* const right = reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(dst) + dstPitch / 2);
  int redLines = 0;
  int blueLines = 0;
  for (int y = 0; y < h; ++y) {
    const T* s = LineAt(src, srcPitch, y);
    const int phase0 = parity ^ (2 * (y & 1));
    const bool redLine = phase0 < 2;
    T* const base = redLine ? dst : right;
    const int q = redLine ? redLines++ : blueLines++;
    T* top = LineAt(base, dstPitch, q);
    T* bottom = LineAt(base, dstPitch, half + q);
    // Green sits at phases 0 and 3.
    const bool firstIsGreen = phase0 == 0 || phase0 == 3;
    T* first = firstIsGreen ? bottom : top;
    T* second = firstIsGreen ? top : bottom;
    int k = 0;
    for (int x = 0; x + 1 < w; x += 2, ++k) {
      first[k] = s[x];
      second[k] = s[x + 1];
    }
    if (w & 1) {
      first[k] = s[w - 1];
      second[k] = w >= 2 ? s[w - 2] : s[w - 1];
    }
  }
}

}  // namespace

void DemosaicLinear8(int parity, int w, int h, const std::uint8_t* src, int srcPitch, std::uint8_t* dst,
                     int dstPitch, int pixelStep) {
  Linear(parity, w, h, src, srcPitch, dst, dstPitch, pixelStep);
}

void DemosaicLinear8Gain(int parity, const std::uint16_t* red, const std::uint16_t* green,
                         const std::uint16_t* blue, int w, int h, const std::uint8_t* src, int srcPitch,
                         std::uint8_t* dst, int dstPitch, int pixelStep, int entries) {
  LinearGain(parity, red, green, blue, w, h, src, srcPitch, dst, dstPitch, pixelStep, entries);
}

void DemosaicLinear16(int parity, int w, int h, const std::uint16_t* src, int srcPitch, std::uint16_t* dst,
                      int dstPitch, int pixelStep) {
  Linear(parity, w, h, src, srcPitch, dst, dstPitch, pixelStep);
}

void DemosaicLinear16Gain(int parity, const std::uint16_t* red, const std::uint16_t* green,
                          const std::uint16_t* blue, int w, int h, const std::uint16_t* src, int srcPitch,
                          std::uint16_t* dst, int dstPitch, int pixelStep, int entries) {
  LinearGain(parity, red, green, blue, w, h, src, srcPitch, dst, dstPitch, pixelStep, entries);
}

void DemosaicGrey8(int parity, float redGain, float greenGain, float blueGain, int w, int h,
                   const std::uint8_t* src, int srcBits, int srcPitch, std::uint8_t* dst, int dstPitch) {
  Grey(parity, redGain, greenGain, blueGain, w, h, src, std::min(srcBits, 8), srcPitch, dst, dstPitch);
}

void DemosaicGrey16(int parity, float redGain, float greenGain, float blueGain, int w, int h,
                    const std::uint16_t* src, int srcBits, int srcPitch, std::uint16_t* dst, int dstPitch) {
  Grey(parity, redGain, greenGain, blueGain, w, h, src, std::min(srcBits, 16), srcPitch, dst, dstPitch);
}

void SplitRawToPlanes8(int parity, int w, int h, const std::uint8_t* src, int srcPitch, std::uint8_t* dst,
                       int dstPitch) {
  SplitRawToPlanes(parity, w, h, src, srcPitch, dst, dstPitch);
}

void SplitRawToPlanes16(int parity, int w, int h, const std::uint16_t* src, int srcPitch, std::uint16_t* dst,
                        int dstPitch) {
  SplitRawToPlanes(parity, w, h, src, srcPitch, dst, dstPitch);
}
