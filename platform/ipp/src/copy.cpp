// Copies between packed and planar layouts and channel fills.
#include "platform/ipp/copy.h"

#include <cstring>

#include "image_access.h"
#include "interleave3.h"
#include "parallel_rows.h"

namespace platform::ipp {
namespace {

using detail::checkImage;
using detail::firstError;
using detail::line;

// Copies the first N channels of each pixel from an S-channel into a D-channel image.
template <int S, int D, int N, class T>
Status copyChannels(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
  // Each image is checked with its own pixel size in bytes, S samples for the source and D for the
  // destination, since the two layouts may differ.
  if (Status s = firstError(checkImage(src, srcStep, roi, S * sizeof(T)),
                            checkImage(dst, dstStep, roi, D * sizeof(T))))
    return s;
  // Chosen at compile time, so only the 8-bit four-to-three channel copy takes this path; other
  // layouts and 16-bit samples fall through to the loops below.
  if constexpr (sizeof(T) == 1 && S == 4 && D == 3 && N == 3) {
    // Streaming is decided on the output alone, 3 bytes a pixel, while the work passed on the next
    // line counts 4 bytes read and 3 written.
    const bool stream = detail::streamOutput(3LL * roi.width * roi.height);
    detail::forEachStreamedLine(roi.height, 7LL * roi.width * roi.height, stream, [&](int y) {
      detail::dropFourthLine(line(src, srcStep, y), line(dst, dstStep, y), roi.width, stream);
    });
    return StsNoErr;
  }
  for (int y = 0; y < roi.height; ++y) {
    const T* __restrict s = line(src, srcStep, y);
    T* __restrict d = line(dst, dstStep, y);
    // With equal layouts a line is one block. Only roi.width pixels are copied, never the whole
    // step, so bytes between the end of a line and the next one stay untouched.
    if constexpr (S == D && N == S) {
      std::memcpy(d, s, sizeof(T) * S * static_cast<std::size_t>(roi.width));
    } else {
      // Destination channels from N up keep their old contents. With S = 1, D = 4, N = 1, pixel 2
      // writes d[8] from s[2] and leaves d[9] to d[11] alone.
      for (int x = 0; x < roi.width; ++x)
        for (int c = 0; c < N; ++c) d[x * D + c] = s[x * S + c];
    }
  }
  return StsNoErr;
}

template <int N, class T>
Status packedToPlanar(const T* src, int srcStep, T* const dst[], int dstStep, Size roi) {
  // The array of plane pointers has to be tested before the loop below reads dst[c] from it.
  if (dst == nullptr) return StsNullPtrErr;
  Status s = checkImage(src, srcStep, roi, N * sizeof(T));
  // The source's status and those of all N planes are folded into one value, so a single test
  // guards every image before the first write.
  for (int c = 0; c < N; ++c) s = firstError(s, checkImage(dst[c], dstStep, roi, sizeof(T)));
  if (s) return s;
  if constexpr (sizeof(T) == 1 && (N == 3 || N == 4)) {
    // A split larger than the last-level cache with its planes streams line by line, its pixels
    // read ahead. One that fits streams too where its lines follow one another without gaps, as
    // runs of whole lines in 32-byte stores; with gaps, the plain 32-byte lines are faster.
    const long long bytes = static_cast<long long>(N) * roi.width * roi.height;
    [[maybe_unused]] const bool large = detail::streamOutput(bytes) && !detail::fitsLastLevelCache(2 * bytes);
    // Runs need lines without gaps: for a width of 640, srcStep must be 1920 and dstStep 640.
    // Samples are one byte here, so steps and sample counts compare directly. Requiring !large
    // keeps the two streamed forms exclusive.
    const bool runs =
        N == 3 && !large && detail::streamOutput(bytes) && srcStep == N * roi.width && dstStep == roi.width;
    // The work is 2 * bytes because the split reads and writes the same amount. The callback gets
    // a starting line y and a pixel count n, which can exceed one line when runs is set.
    detail::forEachStreamedRun(roi.height, roi.width, runs, 2 * bytes, N == 3 && (large || runs), [&](int y, int n) {
      const T* sl = line(src, srcStep, y);
      if constexpr (N == 3) {
        T *p0 = line(dst[0], dstStep, y), *p1 = line(dst[1], dstStep, y), *p2 = line(dst[2], dstStep, y);
        if (runs)
          detail::deinterleave3Streamed(sl, p0, p1, p2, n);
        else
          detail::deinterleave3Line(sl, p0, p1, p2, n, large);
      } else {
        T* const d[4] = {line(dst[0], dstStep, y), line(dst[1], dstStep, y), line(dst[2], dstStep, y),
                         line(dst[3], dstStep, y)};
        // This branch ignores n and splits a single line of roi.width pixels. It relies on runs
        // being false for four channels, which the N == 3 condition above ensures.
        detail::deinterleave4Line(sl, d, roi.width);
      }
    });
    return StsNoErr;
  }
  // Samples wider than a byte come here. The source line is walked once per channel, so each inner
  // loop writes one plane in sequence and reads with a stride of N.
  for (int y = 0; y < roi.height; ++y) {
    const T* __restrict sl = line(src, srcStep, y);
    for (int c = 0; c < N; ++c) {
      T* __restrict d = line(dst[c], dstStep, y);
      for (int x = 0; x < roi.width; ++x) d[x] = sl[x * N + c];
    }
  }
  return StsNoErr;
}

// Planes may repeat (one grey plane into every channel); they are only read.
template <int N, class T>
Status planarToPacked(const T* const src[], int srcStep, T* dst, int dstStep, Size roi) {
  // Guards the reads of src[c] below; the individual plane pointers go through checkImage.
  if (src == nullptr) return StsNullPtrErr;
  Status s = checkImage(dst, dstStep, roi, N * sizeof(T));
  for (int c = 0; c < N; ++c) s = firstError(s, checkImage(src[c], srcStep, roi, sizeof(T)));
  if (s) return s;
  if constexpr (sizeof(T) == 1 && N == 3) {
    const long long pixels = static_cast<long long>(roi.width) * roi.height;
    // Counts the source memory really read. Only three identical pointers count as one plane; two
    // equal pointers and a different third still count as three.
    const int planes = src[0] == src[1] && src[1] == src[2] ? 1 : 3;
    // Output plus distinct input. For 1920 x 1080 that is 8294400 bytes with one grey plane and
    // 12441600 with three planes.
    const long long bytes = (3 + planes) * pixels;
    // One grey plane spread takes plain stores while plane and output fit in the last-level cache:
    // the output stays there for what reads it next, and the loads, not memory, bound the spread.
    const bool plain = planes == 1 && detail::fitsLastLevelCache(bytes);
    const bool stream = detail::streamOutput(3 * pixels) && !plain;
    // Both sides must be free of gaps before one run may cross a line end; a padded source or
    // destination makes the steps differ from the line's byte length.
    const bool contiguous = srcStep == roi.width && dstStep == 3 * roi.width;
    detail::forEachStreamedRun(roi.height, roi.width, contiguous, bytes, stream, [&](int y, int n) {
      detail::interleave3Line(line(src[0], srcStep, y), line(src[1], srcStep, y), line(src[2], srcStep, y),
                              line(dst, dstStep, y), n, stream);
    });
    return StsNoErr;
  }
  // Reached by four-plane 8-bit images and by 16-bit ones. Each pass fills one channel of the
  // line, and after N passes every sample of the roi's pixels on that line has been written.
  for (int y = 0; y < roi.height; ++y) {
    T* __restrict d = line(dst, dstStep, y);
    for (int c = 0; c < N; ++c) {
      const T* __restrict sp = line(src[c], srcStep, y);
      for (int x = 0; x < roi.width; ++x) d[x * N + c] = sp[x];
    }
  }
  return StsNoErr;
}

// Sets one channel of each N-channel pixel.
template <int N, class T>
Status setChannel(T value, T* dst, int dstStep, Size roi) {
  if (Status s = checkImage(dst, dstStep, roi, N * sizeof(T))) return s;
  for (int y = 0; y < roi.height; ++y) {
    T* __restrict d = line(dst, dstStep, y);
    // Writes sample 0 of each pixel counted from dst and skips the other N - 1. The channel is
    // therefore picked by where dst points: starting two samples into the first pixel sets the
    // third channel.
    for (int x = 0; x < roi.width; ++x) d[x * N] = value;
  }
  return StsNoErr;
}

}  // namespace

Status Copy_8u_C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi) {
  // The one-channel layouts match, so this becomes a memcpy per line.
  return copyChannels<1, 1, 1>(src, srcStep, dst, dstStep, roi);
}
Status Copy_8u_C1C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi) {
  return copyChannels<1, 3, 1>(src, srcStep, dst, dstStep, roi);
}
Status Copy_8u_C1C4R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi) {
  return copyChannels<1, 4, 1>(src, srcStep, dst, dstStep, roi);
}
Status Copy_8u_C2C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi) {
  return copyChannels<2, 1, 1>(src, srcStep, dst, dstStep, roi);
}
Status Copy_8u_C3C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi) {
  // Reads s[x * 3], so src should point at the wanted channel of the first pixel.
  return copyChannels<3, 1, 1>(src, srcStep, dst, dstStep, roi);
}
Status Copy_8u_C4C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi) {
  return copyChannels<4, 1, 1>(src, srcStep, dst, dstStep, roi);
}
Status Copy_8u_C3P3R(const std::uint8_t* src, int srcStep, std::uint8_t* const dst[3], int dstStep,
                     Size roi) {
  return packedToPlanar<3>(src, srcStep, dst, dstStep, roi);
}
Status Copy_8u_C4P4R(const std::uint8_t* src, int srcStep, std::uint8_t* const dst[4], int dstStep,
                     Size roi) {
  return packedToPlanar<4>(src, srcStep, dst, dstStep, roi);
}
Status Copy_8u_P3C3R(const std::uint8_t* const src[3], int srcStep, std::uint8_t* dst, int dstStep,
                     Size roi) {
  return planarToPacked<3>(src, srcStep, dst, dstStep, roi);
}
Status Copy_8u_P4C4R(const std::uint8_t* const src[4], int srcStep, std::uint8_t* dst, int dstStep,
                     Size roi) {
  return planarToPacked<4>(src, srcStep, dst, dstStep, roi);
}
Status Copy_8u_AC4C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi) {
  // The sole entry point that reaches dropFourthLine; the fourth source sample is not written
  // anywhere.
  return copyChannels<4, 3, 3>(src, srcStep, dst, dstStep, roi);
}
Status Copy_8u_C3AC4R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi) {
  // Leaves the fourth sample of each destination pixel as it was, so a caller that needs a defined
  // value there has to set it separately.
  return copyChannels<3, 4, 3>(src, srcStep, dst, dstStep, roi);
}

Status Copy_16u_C1R(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep, Size roi) {
  return copyChannels<1, 1, 1>(src, srcStep, dst, dstStep, roi);
}
Status Copy_16u_C1C3R(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                      Size roi) {
  return copyChannels<1, 3, 1>(src, srcStep, dst, dstStep, roi);
}
Status Copy_16u_C1C4R(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                      Size roi) {
  return copyChannels<1, 4, 1>(src, srcStep, dst, dstStep, roi);
}
Status Copy_16u_C2C1R(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                      Size roi) {
  return copyChannels<2, 1, 1>(src, srcStep, dst, dstStep, roi);
}
Status Copy_16u_C3C1R(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                      Size roi) {
  return copyChannels<3, 1, 1>(src, srcStep, dst, dstStep, roi);
}
Status Copy_16u_C4C1R(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                      Size roi) {
  return copyChannels<4, 1, 1>(src, srcStep, dst, dstStep, roi);
}
Status Copy_16u_C3P3R(const std::uint16_t* src, int srcStep, std::uint16_t* const dst[3],
                      int dstStep, Size roi) {
  // The samples are two bytes wide, so this compiles to the plain per-channel loop, without
  // streaming or runs.
  return packedToPlanar<3>(src, srcStep, dst, dstStep, roi);
}
Status Copy_16u_P3C3R(const std::uint16_t* const src[3], int srcStep, std::uint16_t* dst,
                      int dstStep, Size roi) {
  return planarToPacked<3>(src, srcStep, dst, dstStep, roi);
}

Status Set_8u_C1R(std::uint8_t value, std::uint8_t* dst, int dstStep, Size roi) {
  if (Status s = checkImage(dst, dstStep, roi, 1)) return s;
  // Filling line by line rather than in one memset preserves the bytes between lines when dstStep
  // is larger than the width.
  for (int y = 0; y < roi.height; ++y)
    std::memset(line(dst, dstStep, y), value, static_cast<std::size_t>(roi.width));
  return StsNoErr;
}
Status Set_8u_C3CR(std::uint8_t value, std::uint8_t* dst, int dstStep, Size roi) {
  return setChannel<3>(value, dst, dstStep, roi);
}
Status Set_16u_C3CR(std::uint16_t value, std::uint16_t* dst, int dstStep, Size roi) {
  return setChannel<3>(value, dst, dstStep, roi);
}

}  // namespace platform::ipp
