// Argument checks and line addressing shared by the primitive implementations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/ipp/status.h"
#include "platform/ipp/types.h"

namespace platform::ipp::detail {

// Line y of an image whose lines are `step` bytes apart.
template <class T>
inline T* line(T* base, int step, int y) {
  using Byte = std::conditional_t<std::is_const_v<T>, const std::uint8_t, std::uint8_t>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) +
                              static_cast<std::ptrdiff_t>(step) * y);
}

inline Status checkSize(Size roi) {
  return roi.width <= 0 || roi.height <= 0 ? StsSizeErr : StsNoErr;
}

// One image operand: present, and lines long enough for `bytesPerLine` bytes.
inline Status checkImage(const void* p, int step, Size roi, std::size_t bytesPerPixel) {
  if (p == nullptr) return StsNullPtrErr;
  if (Status s = checkSize(roi)) return s;
  if (step <= 0 || static_cast<std::size_t>(step) < bytesPerPixel * static_cast<std::size_t>(roi.width))
    return StsStepErr;
  return StsNoErr;
}

// The first failing check of a list, or success.
template <class... S>
inline Status firstError(S... s) {
  Status result = StsNoErr;
  ((result = result != StsNoErr ? result : s), ...);
  return result;
}

template <class T>
inline T saturate(long long v);

template <>
inline std::uint8_t saturate<std::uint8_t>(long long v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

template <>
inline std::uint16_t saturate<std::uint16_t>(long long v) {
  return static_cast<std::uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

// Nearest integer of v, ties to even, saturated to T (NaN gives 0). Adding and removing 1.5 * 2^23
// (2^52 for double) rounds in the current mode without a call, so loops stay vectorisable.
template <class T, class F>
inline T roundSaturate(F v) {
  constexpr F hi = static_cast<F>(sizeof(T) == 1 ? 255 : 65535);
  constexpr F magic = sizeof(F) == 4 ? static_cast<F>(12582912.0f) : static_cast<F>(6755399441055744.0);
  v = v > F(0) ? v : F(0);
  v = v < hi ? v : hi;
  return static_cast<T>(static_cast<int>((v + magic) - magic));
}

}  // namespace platform::ipp::detail
