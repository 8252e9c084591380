// Strided gather and scatter between interleaved lines and planes.
#include "filters/strided_copy.h"

#include <cstddef>
#include <type_traits>

#include "filter_support.h"

namespace zo {
namespace {

// Copies single samples between interleaved lines and planes, one line at a time. The public
// functions for 8 and 16 bits forward to Gather or Scatter, which return a negative status before
// touching memory when an argument is refused, and otherwise let ForEachLine run the copy for each
// line. Pitches count bytes, while stride counts samples. A null pointer is reported before a bad
// size, and a bad size before a bad pitch.
int CheckArguments(const void* a, int pitchA, const void* b, int pitchB, int width, int height) {
  if (!a || !b) return -8;
  if (width <= 0 || height <= 0) return -6;
  if (pitchA <= 0 || pitchB <= 0) return -16;
  return 0;
}

// The pitch is in bytes, so the step goes through a byte pointer; added to a 16-bit pointer it
// would move twice as far. The byte type takes over the constness of T, and the product is formed
// in ptrdiff_t to avoid int overflow.
template <class T>
T* LineAt(T* base, int pitch, int y) {
  using Byte = std::conditional_t<std::is_const_v<T>, const std::uint8_t, std::uint8_t>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + static_cast<std::ptrdiff_t>(pitch) * y);
}

template <class T>
int Gather(const T* source, int sourcePitch, T* destination, int destinationPitch, int width, int height,
           int stride) {
  if (int status = CheckArguments(source, sourcePitch, destination, destinationPitch, width, height)) return status;
  filter_support::ForEachLine(width, height, [&](int y) {
    const T* s = LineAt(source, sourcePitch, y);
    T* d = LineAt(destination, destinationPitch, y);
    // With stride 3, x = 2 reads s[6]. The caller selects the channel by where source points.
    for (int x = 0; x < width; ++x) d[x] = s[static_cast<std::ptrdiff_t>(x) * stride];
  });
  return 0;
}

template <class T>
int Scatter(const T* plane, int planePitch, T* destination, int destinationPitch, int width, int height,
            int stride) {
  if (int status = CheckArguments(plane, planePitch, destination, destinationPitch, width, height)) return status;
  filter_support::ForEachLine(width, height, [&](int y) {
    const T* s = LineAt(plane, planePitch, y);
    T* d = LineAt(destination, destinationPitch, y);
    // The samples between the written ones keep their values, so separate calls can fill the
    // channels of one interleaved image.
    for (int x = 0; x < width; ++x) d[static_cast<std::ptrdiff_t>(x) * stride] = s[x];
  });
  return 0;
}

}  // namespace

int StridedGather_8u(const std::uint8_t* source, int sourcePitch, std::uint8_t* destination, int destinationPitch,
                     int width, int height, int stride) {
  return Gather(source, sourcePitch, destination, destinationPitch, width, height, stride);
}

int StridedGather_16u(const std::uint16_t* source, int sourcePitch, std::uint16_t* destination,
                      int destinationPitch, int width, int height, int stride) {
  return Gather(source, sourcePitch, destination, destinationPitch, width, height, stride);
}

int StridedScatter_8u(const std::uint8_t* plane, int planePitch, std::uint8_t* destination, int destinationPitch,
                      int width, int height, int stride) {
  return Scatter(plane, planePitch, destination, destinationPitch, width, height, stride);
}

int StridedScatter_16u(const std::uint16_t* plane, int planePitch, std::uint16_t* destination,
                       int destinationPitch, int width, int height, int stride) {
  return Scatter(plane, planePitch, destination, destinationPitch, width, height, stride);
}

}  // namespace zo
