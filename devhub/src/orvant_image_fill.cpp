// Fills buffers of the older image library: plane copies, packed-to-planar splits and chroma widening.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "devhub/dmr_errors.h"
#include "orvant_image_builder.h"
#include "orvant_image_formats.h"
#include "pixel_format_names.h"
#include "platform/ipp/copy.h"
#include "platform/ipp/parallel.h"
#include "support/packed12.h"

namespace zo {

namespace {

using devhub::pixelFormatName;
using devhub::orvant::Filling;
using devhub::orvant::FormatTraits;
namespace pk = platform::pkbase;
namespace ipp = platform::ipp;

// Moves pixel data from a source image into an allocated buffer, in the way its format's filling
// kind asks for. Mono and planar images are put as they are; packed color images are split
// straight into the buffer's planes, or through scratch planes back over the source when the
// buffer reads caller memory. Subsampled color and packed 12-bit mono are first expanded to
// full-size scratch planes. The 8-bit and the 16-bit scratch set each have a lock, held from
// sizing the planes until their last use.
constexpr const char kFill[] = "zo::OrvantImageBuilder::buildImage";

std::string textf(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string textf(const char* pattern, ...) {
  char text[1024];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

std::size_t planeSamples(const ImageBuffer& src) {
  // Both factors are widened before the product: 50000 x 50000 is 2500000000, which a 32-bit int
  // can't hold.
  return static_cast<std::size_t>(src.iWidth) * static_cast<std::size_t>(src.iHeight);
}

// The pitch is in bytes and belongs to channel 0, so this serves packed and single-channel images.
// Callers cast the row afterwards, never before the offset is added.
const std::uint8_t* sourceRow(const ImageBuffer& src, int row) {
  return static_cast<const std::uint8_t*>(src.vpData) +
         static_cast<std::size_t>(row) * src.pChannels[0].iLinePitch;
}

// Columns a group conversion could not reach (odd widths) repeat the last column written.
template <typename T>
void repeatLastColumn(T* row, int written, int width) {
  // With width 5 and 4 columns written, column 4 takes the value of column 3. If nothing was
  // written, as for width 1 in a pair format, the row becomes zero. The max keeps a negative count
  // from moving the start before the row.
  const T value = written > 0 ? row[written - 1] : T{};
  std::fill(row + std::max(written, 0), row + width, value);
}

// Plane k receives element elements[k] of each pixel; pitches in bytes.
template <typename T, typename SplitAll, typename SplitOne>
ipp::Status splitPacked(const T* src, int srcStep, T* const planes[3], const int pitches[3],
                        const std::array<int, 3>& elements, ipp::Size roi, SplitAll splitAll,
                        SplitOne splitOne) {
  // The combined copy takes one pitch for all planes, so it is usable only when the three are
  // equal.
  if (pitches[0] == pitches[1] && pitches[0] == pitches[2]) {
    T* ordered[3];
    // The copy expects its targets in source order, so the mapping is inverted here. With elements
    // {2, 1, 0}, ordered[2] is plane 0, and element 2 of each pixel lands there.
    for (int k = 0; k < 3; ++k) ordered[elements[k]] = planes[k];
    return splitAll(src, srcStep, ordered, pitches[0], roi);
  }
  for (int k = 0; k < 3; ++k) {
    // Starting the source at element k makes the single-channel copy pick that element from each
    // pixel. A nonzero status stops the loop, with earlier planes already written.
    if (const ipp::Status status = splitOne(src + elements[k], srcStep, planes[k], pitches[k], roi))
      return status;
  }
  return ipp::StsNoErr;
}

// The overloads let processThreeChannels stay one template: the sample type selects the matching
// pair of copy functions.
ipp::Status splitThree(const std::uint8_t* src, int srcStep, std::uint8_t* const planes[3], const int pitches[3],
                       const std::array<int, 3>& elements, ipp::Size roi) {
  return splitPacked(src, srcStep, planes, pitches, elements, roi, ipp::Copy_8u_C3P3R, ipp::Copy_8u_C3C1R);
}

ipp::Status splitThree(const std::uint16_t* src, int srcStep, std::uint16_t* const planes[3],
                       const int pitches[3], const std::array<int, 3>& elements, ipp::Size roi) {
  return splitPacked(src, srcStep, planes, pitches, elements, roi, ipp::Copy_16u_C3P3R, ipp::Copy_16u_C3C1R);
}

// Rewrites the caller's image as consecutive planes, the layout a buffer over its memory reads.
template <typename T>
void copyPlanesOverSource(const ImageBuffer& src, const std::vector<std::vector<T>>& planes) {
  // Planes follow each other without line padding. For 640 x 480 bytes they start at 0, 307200 and
  // 614400. The packed pixels are lost, while the record src still describes the old layout; with
  // four-byte pixels the last quarter of the memory keeps its old content.
  const std::size_t bytes = planeSamples(src) * sizeof(T);
  auto* target = static_cast<std::uint8_t*>(src.vpData);
  for (std::size_t i = 0; i < 3; ++i) std::memcpy(target + i * bytes, planes[i].data(), bytes);
}

}  // namespace

// Releases every plane pointer it obtained, whatever way the operation ends.
class OrvantImageBuilder::PlanePointers {
 public:
  // Holds a reference to the entry points, so it must not outlive the builder. Nothing is obtained
  // until obtainAll is called.
  PlanePointers(const pk::EntryPoints& entryPoints, pk::Handle handle, const ImageBuffer& src)
      : m_pk(entryPoints), m_handle(handle), m_width(src.iWidth), m_height(src.iHeight) {}
  ~PlanePointers() {
    // The region given back is the one that was asked for, which is why width, height and each
    // plane's address are kept.
    for (const auto& [plane, data] : m_obtained) {
      m_pk.ReleasePtrEx(m_handle, pk::kPtrAccess, 0, 0, plane, 0, 0, m_width, m_height, data);
    }
  }
  PlanePointers(const PlanePointers&) = delete;
  PlanePointers& operator=(const PlanePointers&) = delete;

  // The three planes with their pitches in samples; false when one is missing or too narrow.
  bool obtainAll(void* data[3], int pitches[3]) {
    for (int plane = 0; plane < 3; ++plane) {
      data[plane] = nullptr;
      // A plane counts as missing if the call fails or if it succeeds with a null address. Planes
      // obtained before that are released by the destructor.
      if (!m_pk.GetPtrEx(m_handle, pk::kPtrAccess, 0, 0, plane, 0, 0, m_width, m_height, &pitches[plane],
                         &data[plane]) ||
          !data[plane]) {
        return false;
      }
      // Recorded before the pitch is checked, so a plane that turns out too narrow is released as
      // well.
      m_obtained.emplace_back(plane, data[plane]);
      // With a pitch below the width, each row written would run into the next one.
      if (pitches[plane] < m_width) return false;
    }
    return true;
  }

 private:
  const pk::EntryPoints& m_pk;
  pk::Handle m_handle;
  int m_width;
  int m_height;
  std::vector<std::pair<int, void*>> m_obtained;
};

int OrvantImageBuilder::fill(const ImageBuffer& src, const FormatTraits& traits, pk::Handle handle,
                             bool callerMemoryInUse) {
  // For mono and planar images in caller memory the buffer already reads the source, so there is
  // nothing to copy. Packed color in caller memory still needs work, as its pixels must be
  // regrouped into planes.
  switch (traits.filling) {
    case Filling::Mono:
      return callerMemoryInUse ? DMR_NO_ERROR : putMono(src, traits, handle);
    case Filling::Mono12Packed:
      return processMono12PackedData(src, traits.packedV2, handle);
    case Filling::Planar:
      return callerMemoryInUse ? DMR_NO_ERROR : putPlanes(src, handle);
    case Filling::Packed8:
      return process_8u_C3_Data(src, traits, handle, callerMemoryInUse);
    case Filling::PackedRGBx:
      return process_8u_C4_Data(src, traits, handle, callerMemoryInUse);
    case Filling::Packed16:
      return process_16u_C3_Data(src, traits, handle, callerMemoryInUse);
    case Filling::BGR101010:
      return processBGR101010Data(src, handle);
    case Filling::YUV422Packed8:
      // The position of the first luma sample tells the two byte orders apart: elements[0] is 1
      // when a chroma sample comes first.
      return convertYUV422PackedBuffer(src, traits.elements[0] == 1, handle);
    case Filling::YUV422Packed16:
      return convertYUV422PackedBuffer16(src, traits.elements[0] == 1, handle);
    case Filling::YUV411Packed:
      return convertYUV411PackedBuffer(src, handle);
    case Filling::YUV422Planar:
      return convertYUV422PlanarBuffer(src, handle);
  }
  return fail(kFill, DEV_INTERNAL_ERROR, textf("Unhandled pixel format(is: %d)", src.pixelFormat));
}

// Takes no source pitch, so data must be rows of exactly width samples without padding. Returns 0
// or -1, not an error code; the caller turns -1 into a text and the last error.
int OrvantImageBuilder::putPlane(pk::Handle handle, int plane, int width, int height, const void* data,
                                 int dataType) {
  return m_pk.PutBufDataEx(handle, 0, 0, plane, 0, 0, width, height, 0, width, data, dataType) ? 0 : -1;
}

int OrvantImageBuilder::putMono(const ImageBuffer& src, const FormatTraits& traits, pk::Handle handle) {
  if (putPlane(handle, 0, src.iWidth, src.iHeight, src.vpData, traits.dataType) == 0) return DMR_NO_ERROR;
  // The library's code is read once, straight after the failed call; the branches below differ
  // only in their text.
  const int code = libraryErrorCode();
  if (traits.pixelFormat == ibpfMono8)
    return fail(kFill, DEV_INTERNAL_ERROR, textf("Can't copy mono8 data(code: %d)", code));
  if (traits.pixelFormat == ibpfMono32) {
    return fail(kFill, DEV_INTERNAL_ERROR,
                textf("Can't copy %s data(code: %d)", pixelFormatName(ibpfMono32), code));
  }
  return fail(kFill, DEV_INTERNAL_ERROR, textf("Can't copy 2 byte per pixel mono data(code: %d)", code));
}

int OrvantImageBuilder::putPlanes(const ImageBuffer& src, pk::Handle handle) {
  for (int i = 0; i < 3; ++i) {
    // The channel offset is in bytes from the start of the image memory. Samples are put as 8-bit
    // data, whatever the traits say.
    const auto* data = static_cast<const std::uint8_t*>(src.vpData) + src.pChannels[i].iChannelOffset;
    if (putPlane(handle, i, src.iWidth, src.iHeight, data, pk::kData8u) != 0) {
      return fail(kFill, DEV_INTERNAL_ERROR,
                  textf("Can't copy plane %d of pixel format '%s'(code: %d)", i,
                        pixelFormatName(src.pixelFormat), libraryErrorCode()));
    }
  }
  return DMR_NO_ERROR;
}

// Callers return this while their PlanePointers object still exists, so the library's code is read
// before any plane is released.
int OrvantImageBuilder::planePointerFailure(const ImageBuffer& src) const {
  return fail(kFill, DEV_INTERNAL_ERROR,
              textf("Can't retrieve plane pointer for pixel format '%s'(code: %d)", pixelFormatName(src.pixelFormat),
                    libraryErrorCode()));
}

// Samples 0, 1, 2 of each pixel go to planes elements[0..2]: straight into the buffer's planes, or, with
// caller memory, through the scratch planes back over the source.
template <typename T>
int OrvantImageBuilder::processThreeChannels(const ImageBuffer& src, const FormatTraits& traits, pk::Handle handle,
                                             bool callerMemoryInUse, TemporaryPlanes<T>& scratch) {
  const char* name = pixelFormatName(src.pixelFormat);
  const ipp::Size roi{src.iWidth, src.iHeight};
  const auto* data = static_cast<const T*>(src.vpData);
  // The source step is in bytes also for 16-bit samples, as the copy functions expect.
  const int srcStep = src.pChannels[0].iLinePitch;
  constexpr int kSampleBytes = int(sizeof(T));
  if (!callerMemoryInUse) {
    // This path uses no scratch planes and takes no lock, so builds into different buffers can
    // split side by side.
    PlanePointers pointers(m_pk, handle, src);
    void* planes[3];
    int pitches[3];
    if (!pointers.obtainAll(planes, pitches)) return planePointerFailure(src);
    T* const targets[3] = {static_cast<T*>(planes[0]), static_cast<T*>(planes[1]), static_cast<T*>(planes[2])};
    // The library gives pitches in samples but the copy wants bytes: a pitch of 1024 becomes 2048
    // for 16-bit data.
    const int steps[3] = {pitches[0] * kSampleBytes, pitches[1] * kSampleBytes, pitches[2] * kSampleBytes};
    if (const ipp::Status status = splitThree(data, srcStep, targets, steps, traits.elements, roi)) {
      return fail(kFill, DEV_INTERNAL_ERROR,
                  textf("Splitting packed format into planes(fast) failed for pixel format '%s'(code: %d)",
                        name, status));
    }
    return DMR_NO_ERROR;
  }
  // Held until the planes are copied back, since another build using the same scratch set could
  // resize or overwrite them.
  std::lock_guard<std::mutex> lock(scratch.lock);
  // The split can't run in place: plane 0 would cover the first pixels before their other samples
  // were read.
  scratch.ensure(3, src.iWidth, src.iHeight);
  T* const targets[3] = {scratch.planes[0].data(), scratch.planes[1].data(), scratch.planes[2].data()};
  const int step = src.iWidth * kSampleBytes;
  const int steps[3] = {step, step, step};
  if (const ipp::Status status = splitThree(data, srcStep, targets, steps, traits.elements, roi)) {
    return fail(
        kFill, DEV_INTERNAL_ERROR,
        textf("Splitting packed format into planes failed for pixel format '%s'(code: %d)", name, status));
  }
  // Reached only after a complete split, so a failed one leaves the caller's image unchanged.
  copyPlanesOverSource(src, scratch.planes);
  return DMR_NO_ERROR;
}

// Passing m_planes8 fixes the sample type of processThreeChannels to bytes; process_16u_C3_Data
// does the same with m_planes16.
int OrvantImageBuilder::process_8u_C3_Data(const ImageBuffer& src, const FormatTraits& traits,
                                           pk::Handle handle, bool callerMemoryInUse) {
  return processThreeChannels(src, traits, handle, callerMemoryInUse, m_planes8);
}

// Bytes 2, 1, 0 of each pixel go to planes 0, 1, 2; byte 3 is dropped. Straight into the buffer's
// planes each plane is written alone with its own pitch, so no scratch plane narrower than a
// buffer line is ever written.
int OrvantImageBuilder::process_8u_C4_Data(const ImageBuffer& src, const FormatTraits& traits,
                                           pk::Handle handle, bool callerMemoryInUse) {
  const char* name = pixelFormatName(src.pixelFormat);
  const ipp::Size roi{src.iWidth, src.iHeight};
  const auto* data = static_cast<const std::uint8_t*>(src.vpData);
  const int srcStep = src.pChannels[0].iLinePitch;
  if (!callerMemoryInUse) {
    PlanePointers pointers(m_pk, handle, src);
    void* planes[3];
    int pitches[3];
    if (!pointers.obtainAll(planes, pitches)) return planePointerFailure(src);
    for (int k = 0; k < 3; ++k) {
      auto* target = static_cast<std::uint8_t*>(planes[k]);
      // Pitches need no scaling here, because a sample is one byte. The source starts at the byte
      // meant for plane k.
      if (const ipp::Status status =
              ipp::Copy_8u_C4C1R(data + traits.elements[k], srcStep, target, pitches[k], roi)) {
        return fail(kFill, DEV_INTERNAL_ERROR,
                    textf("Splitting packed format into planes(fast) for pixel format '%s' failed(code: %d)",
                          name, status));
      }
    }
    return DMR_NO_ERROR;
  }
  std::lock_guard<std::mutex> lock(m_planes8.lock);
  // The four-channel copy writes four planes, so the dropped byte needs room too. Later calls that
  // ask for three planes of the same size keep this set.
  m_planes8.ensure(4, src.iWidth, src.iHeight);
  std::uint8_t* targets[4];
  // Targets are indexed by source byte: with elements {2, 1, 0}, byte 0 goes to scratch plane 2
  // and byte 2 to plane 0. Slot 3 is free for the unused byte, so the elements must lie in 0 to 2.
  for (int k = 0; k < 3; ++k)
    targets[traits.elements[k]] = m_planes8.planes[static_cast<std::size_t>(k)].data();
  targets[3] = m_planes8.planes[3].data();
  if (const ipp::Status status = ipp::Copy_8u_C4P4R(data, srcStep, targets, src.iWidth, roi)) {
    return fail(
        kFill, DEV_INTERNAL_ERROR,
        textf("Splitting packed format into planes for pixel format '%s' failed(code: %d)", name, status));
  }
  // Copies back the first three planes only; the fourth is never used after the split.
  copyPlanesOverSource(src, m_planes8.planes);
  return DMR_NO_ERROR;
}

int OrvantImageBuilder::process_16u_C3_Data(const ImageBuffer& src, const FormatTraits& traits,
                                            pk::Handle handle, bool callerMemoryInUse) {
  return processThreeChannels(src, traits, handle, callerMemoryInUse, m_planes16);
}

int OrvantImageBuilder::processBGR101010Data(const ImageBuffer& src, pk::Handle handle) {
  PlanePointers pointers(m_pk, handle, src);
  void* planes[3];
  int pitches[3];
  if (!pointers.obtainAll(planes, pitches)) return planePointerFailure(src);
  const int width = src.iWidth;
  ipp::ForEachImageLine(src.iWidth, src.iHeight, [&](int row) {
    const std::uint8_t* line = sourceRow(src, row);
    std::uint16_t* targets[3];
    for (int k = 0; k < 3; ++k) {
      // The pitch is in samples and is added to a 16-bit pointer, so it is not multiplied by the
      // sample size.
      targets[k] = static_cast<std::uint16_t*>(planes[k]) + static_cast<std::size_t>(row) * pitches[k];
    }
    for (int x = 0; x < width; ++x) {
      std::uint32_t word;
      // Copying the four bytes avoids any demand on the alignment of the source line.
      std::memcpy(&word, line + 4 * static_cast<std::size_t>(x), sizeof word);
      // Each word holds three 10-bit samples from the lowest bit up, and the top two bits are
      // dropped. The word 0x00300801 gives 1, 2 and 3 for planes 0, 1 and 2.
      targets[0][x] = static_cast<std::uint16_t>(word & 0x3FF);
      targets[1][x] = static_cast<std::uint16_t>(word >> 10 & 0x3FF);
      targets[2][x] = static_cast<std::uint16_t>(word >> 20 & 0x3FF);
    }
  });
  return DMR_NO_ERROR;
}

template <typename T>
int OrvantImageBuilder::putTemporaryPlanes(TemporaryPlanes<T>& set, const ImageBuffer& src, pk::Handle handle,
                                           int dataType) {
  // The caller must hold the set's lock and have filled at least three planes of the image's size.
  // Planes put before a failure stay in the buffer.
  for (int i = 0; i < 3; ++i) {
    if (putPlane(handle, i, src.iWidth, src.iHeight, set.planes[static_cast<std::size_t>(i)].data(),
                 dataType) != 0) {
      return fail(kFill, DEV_INTERNAL_ERROR,
                  textf("Can't copy plane %d of pixel format '%s'(code: %d)", i,
                        pixelFormatName(src.pixelFormat), libraryErrorCode()));
    }
  }
  return DMR_NO_ERROR;
}

// Each pair gives two Y samples to plane 0 and its U and V twice each to planes 1 and 2.
template <typename T>
int OrvantImageBuilder::unpackYUV422Packed(const ImageBuffer& src, bool uyvy, pk::Handle handle,
                                           TemporaryPlanes<T>& scratch, int dataType) {
  // The lock spans both unpacking and the put, because putTemporaryPlanes reads the same planes.
  std::lock_guard<std::mutex> lock(scratch.lock);
  scratch.ensure(3, src.iWidth, src.iHeight);
  const int width = src.iWidth;
  const int pairs = width / 2;
  // Offsets within a group of four samples: Y, U, Y, V without uyvy, and U, Y, V, Y with it.
  const int y0 = uyvy ? 1 : 0, u = uyvy ? 0 : 1, y1 = uyvy ? 3 : 2, v = uyvy ? 2 : 3;
  std::vector<std::vector<T>>& planes = scratch.planes;
  ipp::ForEachImageLine(src.iWidth, src.iHeight, [&](int row) {
    const auto* line = reinterpret_cast<const T*>(sourceRow(src, row));
    // Scratch rows are exactly width samples apart, whatever pitch the source has. Each line
    // therefore writes its own range and does not depend on the order of lines.
    const std::size_t start = static_cast<std::size_t>(row) * width;
    T* yRow = planes[0].data() + start;
    T* uRow = planes[1].data() + start;
    T* vRow = planes[2].data() + start;
    for (int p = 0; p < pairs; ++p) {
      // Without uyvy, the samples 10, 128, 20, 130 give Y 10 and 20, U 128 twice and V 130 twice.
      const T* pair = line + 4 * p;
      yRow[2 * p] = pair[y0];
      yRow[2 * p + 1] = pair[y1];
      uRow[2 * p] = uRow[2 * p + 1] = pair[u];
      vRow[2 * p] = vRow[2 * p + 1] = pair[v];
    }
    // An odd width leaves one column without a pair: for width 5, two pairs fill columns 0 to 3
    // and column 4 repeats column 3.
    for (T* plane : {yRow, uRow, vRow}) repeatLastColumn(plane, 2 * pairs, width);
  });
  return putTemporaryPlanes(scratch, src, handle, dataType);
}

int OrvantImageBuilder::convertYUV422PackedBuffer(const ImageBuffer& src, bool uyvy, pk::Handle handle) {
  return unpackYUV422Packed(src, uyvy, handle, m_planes8, pk::kData8u);
}

// Same unpacking on 16-bit samples. The bit depth of the samples is not applied here; allocation
// has set it where the traits ask for it.
int OrvantImageBuilder::convertYUV422PackedBuffer16(const ImageBuffer& src, bool uyvy, pk::Handle handle) {
  return unpackYUV422Packed(src, uyvy, handle, m_planes16, pk::kData16u);
}

// Groups of six bytes U, Y0, Y1, V, Y2, Y3 give four pixels.
int OrvantImageBuilder::convertYUV411PackedBuffer(const ImageBuffer& src, pk::Handle handle) {
  std::lock_guard<std::mutex> lock(m_planes8.lock);
  m_planes8.ensure(3, src.iWidth, src.iHeight);
  const int width = src.iWidth;
  // Only whole groups are converted. Width 10 gives 2 groups and 8 columns; columns 8 and 9 repeat
  // column 7.
  const int groups = width / 4;
  std::vector<std::vector<std::uint8_t>>& planes = m_planes8.planes;
  ipp::ForEachImageLine(src.iWidth, src.iHeight, [&](int row) {
    const std::uint8_t* line = sourceRow(src, row);
    const std::size_t start = static_cast<std::size_t>(row) * width;
    std::uint8_t* yRow = planes[0].data() + start;
    std::uint8_t* uRow = planes[1].data() + start;
    std::uint8_t* vRow = planes[2].data() + start;
    for (int g = 0; g < groups; ++g) {
      const std::uint8_t* group = line + 6 * g;
      const int x = 4 * g;
      yRow[x] = group[1];
      yRow[x + 1] = group[2];
      yRow[x + 2] = group[4];
      yRow[x + 3] = group[5];
      // One U and one V serve all four pixels of the group, so chroma gets full width without
      // interpolation.
      std::fill(uRow + x, uRow + x + 4, group[0]);
      std::fill(vRow + x, vRow + x + 4, group[3]);
    }
    for (std::uint8_t* plane : {yRow, uRow, vRow}) repeatLastColumn(plane, 4 * groups, width);
  });
  return putTemporaryPlanes(m_planes8, src, handle, pk::kData8u);
}

// Each chroma line holds at most iWidth / 2 samples (its line pitch in bytes in the default layout);
// every sample is written twice.
int OrvantImageBuilder::convertYUV422PlanarBuffer(const ImageBuffer& src, pk::Handle handle) {
  const char* name = pixelFormatName(src.pixelFormat);
  std::lock_guard<std::mutex> lock(m_planes8.lock);
  m_planes8.ensure(3, src.iWidth, src.iHeight);
  // Luma already has full size, so it goes straight from the start of the image memory without a
  // scratch plane.
  if (putPlane(handle, 0, src.iWidth, src.iHeight, src.vpData, pk::kData8u) != 0) {
    return fail(kFill, DEV_INTERNAL_ERROR,
                textf("Can't copy plane 0 for pixel format '%s'(code: %d)", name, libraryErrorCode()));
  }
  const int width = src.iWidth;
  for (int i = 1; i < 3; ++i) {
    const ChannelData& channel = src.pChannels[i];
    // Bounded by the width so that doubling can't pass the end of the row, and by the pitch so
    // that a line does not read into the next. Width 640 with pitch 320 gives 320 samples; with
    // pitch 256 it gives 256, and columns 512 to 639 repeat column 511.
    const int samples = std::min(channel.iLinePitch, width / 2);
    const auto* base = static_cast<const std::uint8_t*>(src.vpData) + channel.iChannelOffset;
    std::uint8_t* plane = m_planes8.planes[static_cast<std::size_t>(i)].data();
    ipp::ForEachImageLine(src.iWidth, src.iHeight, [&](int row) {
      const std::uint8_t* line = base + static_cast<std::size_t>(row) * channel.iLinePitch;
      std::uint8_t* target = plane + static_cast<std::size_t>(row) * width;
      for (int j = 0; j < samples; ++j) target[2 * j] = target[2 * j + 1] = line[j];
      repeatLastColumn(target, 2 * samples, width);
    });
    // Put inside the loop, so a failure for plane 2 leaves planes 0 and 1 already filled.
    if (putPlane(handle, i, src.iWidth, src.iHeight, plane, pk::kData8u) != 0) {
      return fail(kFill, DEV_INTERNAL_ERROR,
                  textf("Can't copy plane %d for pixel format '%s'(code: %d)", i, name, libraryErrorCode()));
    }
  }
  return DMR_NO_ERROR;
}

// The packed data is one run without line padding.
int OrvantImageBuilder::processMono12PackedData(const ImageBuffer& src, bool v2, pk::Handle handle) {
  std::lock_guard<std::mutex> lock(m_planes16.lock);
  // One plane is enough for mono; a larger set of the same size left by a color image is kept as
  // it is.
  m_planes16.ensure(1, src.iWidth, src.iHeight);
  const auto* data = static_cast<const std::uint8_t*>(src.vpData);
  const int width = src.iWidth;
  std::uint16_t* plane = m_planes16.planes[0].data();
  ipp::ForEachImageLine(src.iWidth, src.iHeight, [&](int row) {
    // Samples are numbered through the whole image, not per line. With width 5, row 1 starts at
    // sample 5, which is bit 60 of the data and not a byte boundary, so no row address can be
    // used. The 64-bit index also keeps large images from overflowing.
    const std::int64_t start = static_cast<std::int64_t>(row) * width;
    for (int i = 0; i < width; ++i) {
      plane[start + i] = v2 ? ReadMono12Packed_V2Sample(data, start + i) : ReadMono12Packed_V1Sample(data, start + i);
    }
  });
  // The samples have been widened to 16 bits, so the plane is put as 16-bit data although the
  // source is packed.
  if (putPlane(handle, 0, src.iWidth, src.iHeight, plane, pk::kData16u) != 0) {
    return fail(kFill, DEV_INTERNAL_ERROR,
                textf("Can't copy plane 0 for pixel format '%s'(code: %d)", pixelFormatName(src.pixelFormat),
                      libraryErrorCode()));
  }
  return DMR_NO_ERROR;
}

}  // namespace zo
