// Image records that the caller owns: allocation with the default layout of a pixel format, copies, release.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "devhub/image_buffer.h"
#include "export_guard.h"
#include "image_buffer_records.h"
#include "image_record_check.h"

namespace zo::devhub {

namespace {

// Every record made and not yet released -> the pixel block it owns (null: none).
std::mutex g_recordsLock;  // guards g_records
std::unordered_map<const ImageBuffer*, void*> g_records;

struct ChannelLayout {
  int64_t offset;
  int64_t linePitch;
  int pixelPitch;
  const char* description;
};

struct ImageLayout {
  int channelCount = 0;
  int bytesPerPixel = 0;
  int64_t size = 0;
  ChannelLayout channels[3] = {};
};

int refuse(const std::string& text) {
  SetLastError(DMR_INVALID_PARAMETER, text);
  return DMR_INVALID_PARAMETER;
}

ImageLayout singleChannel(int bytesPerPixel, int64_t w, int64_t h, const char* description) {
  ImageLayout layout;
  layout.channelCount = 1;
  layout.bytesPerPixel = bytesPerPixel;
  layout.size = bytesPerPixel * w * h;
  layout.channels[0] = {0, bytesPerPixel * w, bytesPerPixel, description};
  return layout;
}

// Three channels in one plane; pitches and descriptions in channel order.
ImageLayout packed(int bytesPerPixel, int64_t lineBytes, int64_t h, const int (&pitches)[3], const char* d0,
                   const char* d1, const char* d2) {
  ImageLayout layout;
  layout.channelCount = 3;
  layout.bytesPerPixel = bytesPerPixel;
  layout.size = lineBytes * h;
  const char* descriptions[3] = {d0, d1, d2};
  for (int c = 0; c < 3; ++c) layout.channels[c] = {0, lineBytes, pitches[c], descriptions[c]};
  return layout;
}

ImageLayout planar(int bytesPerPixel, int64_t size, const int64_t (&offsets)[3], const int64_t (&pitches)[3],
                   const char* d0, const char* d1, const char* d2) {
  ImageLayout layout;
  layout.channelCount = 3;
  layout.bytesPerPixel = bytesPerPixel;
  layout.size = size;
  const char* descriptions[3] = {d0, d1, d2};
  for (int c = 0; c < 3; ++c) layout.channels[c] = {offsets[c], pitches[c], 1, descriptions[c]};
  return layout;
}

// The layout of a supported format; channelCount 0 for a format that is not assigned.
ImageLayout layoutOf(int format, int64_t w, int64_t h) {
  const int64_t n = w * h;
  switch (format) {
    case ibpfMono8: return singleChannel(1, w, h, "Mono8");
    case ibpfMono10: return singleChannel(2, w, h, "Mono10");
    case ibpfMono12: return singleChannel(2, w, h, "Mono12");
    case ibpfMono14: return singleChannel(2, w, h, "Mono14");
    case ibpfMono16: return singleChannel(2, w, h, "Mono16");
    case ibpfMono32: return singleChannel(4, w, h, "Mono32");
    case ibpfMono12Packed_V1:
    case ibpfMono12Packed_V2: {
      ImageLayout layout = singleChannel(2, w, h, format == ibpfMono12Packed_V1 ? "Mono12Packed_V1" : "Mono12Packed_V2");
      layout.channels[0].linePitch = 3 * w / 2;
      layout.size = (3 * w / 2) * h;
      return layout;
    }
    case ibpfRGBx888Packed: return packed(4, 4 * w, h, {4, 4, 4}, "R", "G", "B");
    case ibpfRGB888Packed: return packed(3, 3 * w, h, {3, 3, 3}, "R", "G", "B");
    case ibpfBGR888Packed: return packed(3, 3 * w, h, {3, 3, 3}, "B", "G", "R");
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed: return packed(6, 6 * w, h, {6, 6, 6}, "R", "G", "B");
    case ibpfBGR101010Packed_V2: return packed(4, 4 * w, h, {4, 4, 4}, "B", "G", "R");
    case ibpfRGBx888Planar: return planar(3, 4 * n, {0, n, 2 * n}, {w, w, w}, "R", "G", "B");
    case ibpfRGB888Planar: return planar(3, 3 * n, {0, n, 2 * n}, {w, w, w}, "R", "G", "B");
    case ibpfYUV422Packed: return packed(2, 2 * w, h, {2, 4, 4}, "Y", "U", "V");
    case ibpfYUV422_UYVYPacked: return packed(2, 2 * w, h, {4, 2, 4}, "U", "Y", "V");
    case ibpfYUV422_10Packed: return packed(4, 4 * w, h, {4, 8, 8}, "Y", "U", "V");
    case ibpfYUV422_UYVY_10Packed: return packed(4, 4 * w, h, {8, 4, 8}, "U", "Y", "V");
    case ibpfYUV444Packed: return packed(3, 3 * w, h, {3, 3, 3}, "Y", "U", "V");
    case ibpfYUV444_UYVPacked: return packed(3, 3 * w, h, {3, 3, 3}, "U", "Y", "V");
    case ibpfYUV444_10Packed: return packed(6, 6 * w, h, {6, 6, 6}, "Y", "U", "V");
    case ibpfYUV444_UYV_10Packed: return packed(6, 6 * w, h, {6, 6, 6}, "U", "Y", "V");
    case ibpfYUV411_UYYVYY_Packed: return packed(2, 3 * w / 2, h, {4, 2, 4}, "U", "Y", "V");
    case ibpfYUV444Planar: return planar(3, 3 * n, {0, n, 2 * n}, {w, w, w}, "Y", "U", "V");
    case ibpfYUV422Planar: return planar(2, 2 * n, {0, n, 3 * n / 2}, {w, w / 2, w / 2}, "Y", "U", "V");
    default: return {};
  }
}

int checkFormatAndWidth(int format, int width) {
  char text[128];
  if (format == ibpfAuto) return refuse("'ibpfAuto' is not a valid pixel format for this operation");
  if (format == ibpfRaw) return refuse("'ibpfRaw' is not a valid pixel format for this operation");
  if ((format == ibpfMono12Packed_V1 || format == ibpfMono12Packed_V2) && width % 2 != 0) {
    Log().writeError("%s(%d): For Mono12Packed_V1/V2 the width must be a multiple of 2.\n", "DMR_AllocImageBuffer",
                     __LINE__);
    return refuse("For Mono12Packed_V1/V2 the width must be a multiple of 2");
  }
  if (format == ibpfYUV411_UYYVYY_Packed && width % 4 != 0) {
    Log().writeError("%s(%d): For YUV411_UYYVYY_Packed the width must be a multiple of 4.\n", "DMR_AllocImageBuffer",
                     __LINE__);
    return refuse("For YUV411_UYYVYY_Packed the width must be a multiple of 4");
  }
  if (layoutOf(format, 1, 1).channelCount == 0) {
    std::snprintf(text, sizeof text, "Invalid pixel format: %d", format);
    return refuse(text);
  }
  return DMR_NO_ERROR;
}

void fillLayout(ImageBuffer& buffer, const ImageLayout& layout) {
  buffer.iBytesPerPixel = layout.bytesPerPixel;
  buffer.iSize = static_cast<int32_t>(layout.size);
  for (int c = 0; c < layout.channelCount; ++c) {
    ChannelData& channel = buffer.pChannels[c];
    channel.iChannelOffset = static_cast<int32_t>(layout.channels[c].offset);
    channel.iLinePitch = static_cast<int32_t>(layout.channels[c].linePitch);
    channel.iPixelPitch = layout.channels[c].pixelPitch;
    std::snprintf(channel.szChannelDesc, sizeof channel.szChannelDesc, "%s", layout.channels[c].description);
  }
}

// The parts a copy needs, made before the destination is touched so that a failure changes nothing
// and a record copied onto itself is read before its channels are freed.
struct CopyParts {
  ImageBuffer* record = nullptr;  // a new record when the destination had none
  ChannelData* channels = nullptr;
  void* data = nullptr;
  void release() {
    std::free(record);
    std::free(channels);
    std::free(data);
  }
};

bool makeCopyParts(const ImageBuffer& source, bool needRecord, bool withData, CopyParts& parts) {
  if (needRecord) parts.record = static_cast<ImageBuffer*>(std::calloc(1, sizeof(ImageBuffer)));
  if (source.iChannelCount >= 1) {
    parts.channels = static_cast<ChannelData*>(std::calloc(size_t(source.iChannelCount), sizeof(ChannelData)));
    if (parts.channels && source.pChannels) {
      std::memcpy(parts.channels, source.pChannels, size_t(source.iChannelCount) * sizeof(ChannelData));
    }
  }
  if (withData && source.vpData && source.iSize >= 1) {
    parts.data = std::malloc(size_t(source.iSize));
    if (parts.data) std::memcpy(parts.data, source.vpData, size_t(source.iSize));
  }
  const bool complete = (!needRecord || parts.record) && (source.iChannelCount < 1 || parts.channels) &&
                        (!withData || !source.vpData || source.iSize < 1 || parts.data);
  if (!complete) parts.release();
  return complete;
}

int copyRecord(const ImageBuffer* pSrc, ImageBuffer** ppDst, int flags, bool withData) {
  if (flags != 0) {
    SetLastError(DEV_INPUT_PARAM_INVALID, "'flags' must be 0");
    return DEV_INPUT_PARAM_INVALID;
  }
  if (!pSrc) return InvalidNullParameter("pSrc");
  if (!ppDst) return InvalidNullParameter("ppDst");
  if (*ppDst && !isLiveRecord(*ppDst)) return InvalidRecord("*ppDst");
  if (pSrc->iChannelCount >= 1 && !pSrc->pChannels) return InvalidNullParameter("pSrc->pChannels");
  // The pixels are read as the record describes them: a record that cannot be what it claims is refused.
  if (withData) {
    if (const int code = CheckImageRecordHeader(*pSrc, "pSrc", true)) return code;
    if (pSrc->vpData) {
      if (const int code = CheckImageRecordLayout(*pSrc, "copied")) return code;
    }
  }
  // A record copied onto itself keeps its pixel data: it is already its own.
  const bool ontoItself = *ppDst == pSrc;
  if (ontoItself) withData = false;
  CopyParts parts;
  if (!makeCopyParts(*pSrc, *ppDst == nullptr, withData, parts)) {
    SetLastError(DMR_OUT_OF_MEMORY, "Failed to allocate a copy of an image buffer");
    return DMR_OUT_OF_MEMORY;
  }
  ImageBuffer* target = parts.record ? parts.record : *ppDst;
  // The pixel block a reused image record owns and still points at (it used to be left behind).
  void* const oldData = ontoItself ? nullptr : ownedDataOf(target);
  const bool oldDataHeld = oldData && target->vpData == oldData;
  std::free(target->pChannels);
  if (!ontoItself) *target = *pSrc;
  target->pChannels = parts.channels;
  if (withData && target->vpData) target->vpData = parts.data;
  if (parts.record) rememberRecord(target, nullptr);
  if (!ontoItself) {
    void* owned = withData ? target->vpData : nullptr;
    if (oldDataHeld) {
      if (target->vpData == oldData) {
        owned = oldData;  // a description of the record itself: the record keeps its block
      } else if (pSrc->vpData != oldData) {
        std::free(oldData);  // nothing refers to it any more
      }
      // else the source still describes that block; it is left as it was rather than freed under it
    }
    setOwnedData(target, owned);
  }
  *ppDst = target;
  return DMR_NO_ERROR;
}

void freeRecord(ImageBuffer*& buffer) {
  forgetRecord(buffer);
  std::free(buffer->pChannels);
  std::free(buffer);
  buffer = nullptr;
}

// The record behind the caller's pointer that a new one will replace: only a live record of ours.
// Anything else (null, an uninitialised or foreign pointer) is overwritten and left alone, as before.
// Taken before the new record is allocated, which then cannot have the same address.
ImageBuffer* replacedRecord(ImageBuffer* const* ppBuffer) {
  return *ppBuffer && isLiveRecord(*ppBuffer) ? *ppBuffer : nullptr;
}

// Frees a replaced record with the pixel block it owns and still points at.
void releaseReplacedRecord(ImageBuffer* old) {
  if (!old) return;
  void* owned = ownedDataOf(old);
  if (owned && old->vpData == owned) std::free(owned);
  freeRecord(old);
}

}  // namespace

void rememberRecord(const ImageBuffer* record, void* ownedData) {
  std::lock_guard<std::mutex> lock(g_recordsLock);
  g_records[record] = ownedData;
}

void forgetRecord(const ImageBuffer* record) {
  std::lock_guard<std::mutex> lock(g_recordsLock);
  g_records.erase(record);
}

bool isLiveRecord(const ImageBuffer* record) {
  std::lock_guard<std::mutex> lock(g_recordsLock);
  return g_records.count(record) != 0;
}

void* ownedDataOf(const ImageBuffer* record) {
  std::lock_guard<std::mutex> lock(g_recordsLock);
  const auto it = g_records.find(record);
  return it == g_records.end() ? nullptr : it->second;
}

int InvalidRecord(const char* parameterName) {
  return refuse(std::string("Invalid value for '") + parameterName + "'(not a record of the device manager)");
}

void setOwnedData(const ImageBuffer* record, void* ownedData) {
  std::lock_guard<std::mutex> lock(g_recordsLock);
  const auto it = g_records.find(record);
  if (it != g_records.end()) it->second = ownedData;
}

}  // namespace zo::devhub

using namespace zo::devhub;

extern "C" DEVHUB_API int DMR_AllocImageRequestBufferDesc(ImageBuffer** ppBuffer, int channelCount) {
  const ExportCall call(__func__);
  if (!ppBuffer) return InvalidNullParameter("ppBuffer");
  ImageBuffer* const replaced = replacedRecord(ppBuffer);
  auto* buffer = static_cast<ImageBuffer*>(std::calloc(1, sizeof(ImageBuffer)));
  ChannelData* channels =
      channelCount >= 1 ? static_cast<ChannelData*>(std::calloc(static_cast<size_t>(channelCount), sizeof(ChannelData)))
                        : nullptr;
  if (!buffer || (channelCount >= 1 && !channels)) {
    std::free(buffer);
    std::free(channels);
    SetLastError(DMR_OUT_OF_MEMORY, "Failed to allocate an image buffer description");
    return DMR_OUT_OF_MEMORY;
  }
  if (channels) {
    buffer->iChannelCount = channelCount;
    buffer->pChannels = channels;
  }
  rememberRecord(buffer, nullptr);
  // A record of ours still there is replaced, not leaked (it used to be left behind).
  releaseReplacedRecord(replaced);
  *ppBuffer = buffer;
  return DMR_NO_ERROR;
}

extern "C" DEVHUB_API int DMR_AllocImageBuffer(ImageBuffer** ppBuffer, TImageBufferPixelFormat pixelFormat, int width,
                                               int height) {
  const ExportCall call(__func__);
  if (width < 1 || height < 1) return refuse("Both 'width' and 'height' must be larger than 0");
  if (const int code = checkFormatAndWidth(pixelFormat, width)) return code;
  const ImageLayout layout = layoutOf(pixelFormat, width, height);
  if (layout.size > INT32_MAX) {
    char text[128];
    std::snprintf(text, sizeof text, "An image of %dx%d pixels is too large for an image buffer", width, height);
    return refuse(text);
  }
  if (!ppBuffer) return InvalidNullParameter("ppBuffer");
  ImageBuffer* const replaced = replacedRecord(ppBuffer);
  void* data = std::malloc(static_cast<size_t>(layout.size));
  ImageBuffer* buffer = nullptr;
  if (!data || DMR_AllocImageRequestBufferDesc(&buffer, layout.channelCount) != DMR_NO_ERROR) {
    std::free(data);
    SetLastError(DMR_OUT_OF_MEMORY, "Failed to allocate an image buffer");
    return DMR_OUT_OF_MEMORY;
  }
  buffer->vpData = data;
  setOwnedData(buffer, data);
  buffer->pixelFormat = pixelFormat;
  buffer->iHeight = height;
  buffer->iWidth = width;
  fillLayout(*buffer, layout);
  releaseReplacedRecord(replaced);
  *ppBuffer = buffer;
  return DMR_NO_ERROR;
}

extern "C" DEVHUB_API int DMR_CopyImageRequestBufferDesc(const ImageBuffer* pSrc, ImageBuffer** ppDst, int flags) {
  const ExportCall call(__func__);
  return copyRecord(pSrc, ppDst, flags, false);
}

extern "C" DEVHUB_API int DMR_CopyImageBuffer(const ImageBuffer* pSrc, ImageBuffer** ppDst, int flags) {
  const ExportCall call(__func__);
  CountCall("DMR_CopyImageRequestBufferDesc");
  return copyRecord(pSrc, ppDst, flags, true);
}

extern "C" DEVHUB_API int DMR_ReleaseImageRequestBufferDesc(ImageBuffer** ppBuffer) {
  const ExportCall call(__func__);
  if (!ppBuffer) return InvalidNullParameter("ppBuffer");
  if (!*ppBuffer) return InvalidNullParameter("*ppBuffer");
  if (!isLiveRecord(*ppBuffer)) return InvalidRecord("*ppBuffer");
  freeRecord(*ppBuffer);
  return DMR_NO_ERROR;
}

// Only the pixel block the record owns is freed: a description record's vpData is borrowed (a request's
// buffer or another record's block), and freeing it would corrupt the heap.
extern "C" DEVHUB_API int DMR_ReleaseImageBuffer(ImageBuffer** ppBuffer) {
  const ExportCall call(__func__);
  if (ppBuffer && *ppBuffer && isLiveRecord(*ppBuffer)) {
    if (void* owned = ownedDataOf(*ppBuffer)) {
      std::free(owned);
      setOwnedData(*ppBuffer, nullptr);
      if ((*ppBuffer)->vpData == owned) (*ppBuffer)->vpData = nullptr;
    }
  }
  return DMR_ReleaseImageRequestBufferDesc(ppBuffer);
}
