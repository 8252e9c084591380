// Test images with padded lines whose padding must survive every primitive.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/ipp/types.h"

namespace platform::ipp::test {

inline constexpr std::uint8_t kGuard = 0xA5;

// A w x h image of `channels` samples of T per pixel, lines padded by `pad` bytes, with a
// guard line before and after the image.
template <class T>
class Image {
 public:
  Image(int w, int h, int channels, int pad = 7)
      : w_(w),
        h_(h),
        ch_(channels),
        step_(static_cast<int>((w * channels * sizeof(T) + pad + 7) / 8 * 8)),
        bytes_(static_cast<std::size_t>(step_) * (h + 2), kGuard) {}

  T* data() { return reinterpret_cast<T*>(bytes_.data() + step_); }
  const T* data() const { return reinterpret_cast<const T*>(bytes_.data() + step_); }
  std::uint8_t* bytes() { return bytes_.data() + step_; }
  int step() const { return step_; }
  int width() const { return w_; }
  int height() const { return h_; }
  int channels() const { return ch_; }
  Size size() const { return {w_, h_}; }

  T& at(int x, int y, int c = 0) {
    return reinterpret_cast<T*>(bytes_.data() + step_ * (y + 1))[x * ch_ + c];
  }
  T at(int x, int y, int c = 0) const {
    T v;
    std::memcpy(&v, bytes_.data() + step_ * (y + 1) + (x * ch_ + c) * sizeof(T), sizeof(T));
    return v;
  }

  // Deterministic pattern of samples below `limit`.
  Image& fill(unsigned seed, unsigned limit = sizeof(T) == 1 ? 256u : 65536u) {
    unsigned s = seed * 2654435761u + 12345u;
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x)
        for (int c = 0; c < ch_; ++c) {
          s = s * 1103515245u + 12345u;
          at(x, y, c) = static_cast<T>((s >> 8) % limit);
        }
    return *this;
  }

  // True when no byte outside the pixels of the image has changed.
  bool guardsIntact() const {
    const std::size_t used = static_cast<std::size_t>(w_) * ch_ * sizeof(T);
    for (int l = 0; l < h_ + 2; ++l)
      for (int b = 0; b < step_; ++b) {
        const bool pixel = l >= 1 && l <= h_ && static_cast<std::size_t>(b) < used;
        if (!pixel && bytes_[static_cast<std::size_t>(l) * step_ + b] != kGuard) return false;
      }
    return true;
  }

 private:
  int w_, h_, ch_, step_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace platform::ipp::test
