// The exported readers and writers of finished requests' records: description, rectangles, info, result, texts.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "active_device_data.h"
#include "component_search.h"
#include "devhub/devhub.h"
#include "devhub_exceptions.h"
#include "devhub_state.h"
#include "device_driver_function_interface.h"
#include "export_guard.h"
#include "image_buffer_records.h"
#include "device_guard.h"
#include "objmodel/objmodel.h"
#include "request_frame.h"
#include "support/access_layer.h"

namespace zo::devhub {

namespace {

[[noreturn]] void invalidParameters() {
  throw EDeviceManager("At least one input parameter is invalid", DMR_INVALID_PARAMETER);
}

[[noreturn]] void bufferTooSmall(int64_t needed, size_t given) {
  char text[128];
  std::snprintf(text, sizeof text, "'bufSize' is too small. Need at least %" PRId64 " bytes, got %zu", needed, given);
  throw EDeviceManager(text, DMR_INPUT_BUFFER_TOO_SMALL);
}

int refuseReserved(int reserved, int reserved2) {
  if (reserved != 0) return InvalidInputParameter("'reserved' must be 0");
  if (reserved2 != 0) return InvalidInputParameter("'reserved2' must be 0");
  return DMR_NO_ERROR;
}

bool isPlanarRGB(int format) { return format == ibpfRGBx888Planar || format == ibpfRGB888Planar; }

// The byte range [offset, offset + length) of a rectangle's line lies within the pixel data.
void checkWithinData(const ImageBuffer& b, int64_t lastByteEnd) {
  if (lastByteEnd > b.iSize) invalidParameters();
}

struct Rectangle {
  int x, y, w, h;
};

// Bytes per element, columns and lines of the image as the rectangle copies address it.
struct Geometry {
  int64_t bpp, columns, lines;
};

Geometry geometryForRead(const ImageBuffer& b) {
  if (isPlanarRGB(b.pixelFormat)) return {1, b.iWidth, int64_t{b.iChannelCount} * b.iHeight};
  return {b.iBytesPerPixel, b.iWidth, b.iHeight};
}

void checkRectangle(const Rectangle& r, const Geometry& g, const void* pBuf) {
  if (r.x < 0 || r.y < 0 || r.w < 0 || r.h < 0 || !pBuf) invalidParameters();
  if (r.x >= g.columns || r.y >= g.lines || int64_t{r.x} + r.w > g.columns || int64_t{r.y} + r.h > g.lines) {
    invalidParameters();
  }
}

// The offset of line j of the rectangle in the pixel data.
int64_t lineOffset(const Rectangle& r, const Geometry& g, int j) {
  return ((r.x + (int64_t{r.y} + j) * g.columns) * g.bpp);
}

int copyOut(const ImageBuffer& b, const Rectangle& r, char* pBuf, size_t bufSize) {
  if (!b.vpData) return DMR_NO_ERROR;
  const Geometry g = geometryForRead(b);
  checkRectangle(r, g, pBuf);
  const int64_t pixelPitch = b.iChannelCount >= 1 ? b.pChannels[0].iPixelPitch : g.bpp;
  // The rectangle's own bytes must fit as well, whatever the channel's pixel pitch says.
  const int64_t needed = std::max(int64_t{r.h} * r.w * pixelPitch, int64_t{r.h} * r.w * g.bpp);
  if (int64_t(bufSize) < needed) bufferTooSmall(needed, bufSize);
  const int64_t lineBytes = r.w * g.bpp;
  if (r.h > 0) checkWithinData(b, lineOffset(r, g, r.h - 1) + lineBytes);
  const auto* data = static_cast<const char*>(b.vpData);
  for (int j = 0; j < r.h; ++j) std::memcpy(pBuf + j * lineBytes, data + lineOffset(r, g, j), size_t(lineBytes));
  return DMR_NO_ERROR;
}

int copyIn(const ImageBuffer& b, const Rectangle& r, const char* pBuf, size_t bufSize) {
  const Geometry g{b.iBytesPerPixel, b.iWidth, b.iHeight};
  checkRectangle(r, g, pBuf);
  const int64_t lineBytes = r.w * g.bpp;
  const int64_t needed = int64_t{r.h} * lineBytes;
  if (int64_t(bufSize) < needed) bufferTooSmall(needed, bufSize);
  if (!b.vpData) return DMR_NO_ERROR;
  if (r.h > 0) checkWithinData(b, lineOffset(r, g, r.h - 1) + lineBytes);
  auto* data = static_cast<char*>(b.vpData);
  for (int j = 0; j < r.h; ++j) std::memcpy(data + lineOffset(r, g, j), pBuf + j * lineBytes, size_t(lineBytes));
  return DMR_NO_ERROR;
}

void setIf(int* target, int value) {
  if (target) *target = value;
}

// The child named name of the list component list; raises when it is absent.
HOBJ childByNameOf(HOBJ list, const char* name) {
  const HOBJ found = findComponent(list, name, 0);
  if (found == -1) ComponentRef(list).raiseException(PROPHANDLING_COMPONENT_NOT_FOUND);
  return found;
}

struct FreeRecord {
  void operator()(ImageBuffer* record) const { std::free(record); }
};

// The property that a TImageRequestParam selects.
HOBJ paramProperty(RequestAccess& access, int param) {
  const HOBJ request = access.requestList();
  const char* listName = param == irpPixelFormat ? "Image" : param == irpCameraOutputUsed ? "Info" : nullptr;
  const char* propertyName = param == irpPixelFormat        ? "PixelFormat"
                             : param == irpResult           ? "Result"
                             : param == irpState            ? "State"
                                                            : "CameraOutputUsed";
  const HOBJ list = listName ? childByNameOf(request, listName) : request;
  return childByNameOf(list, propertyName);
}

int paramAsText(RequestAccess& access, int param, char* pBuf, size_t bufSize) {
  const HOBJ property = paramProperty(access, param);
  const unsigned int size = unsigned(std::min<size_t>(bufSize, UINT32_MAX));
  const int code = zoPropGetValAsString(property, nullptr, pBuf, size, 0, 0);
  if (code == 0) return DMR_NO_ERROR;
  const int mapped = code == PROPHANDLING_INPUT_BUFFER_TOO_SMALL ? DMR_INPUT_BUFFER_TOO_SMALL : DMR_INTERNAL_ERROR;
  SetLastError(mapped, GetLastErrorText());
  return mapped;
}

}  // namespace

}  // namespace zo::devhub

using namespace zo::devhub;

extern "C" DEVHUB_API int DMR_GetImageRequestBuffer(HDRV hDrv, int requestNr, ImageBuffer** ppBuffer) {
  const ExportCall call(__func__);
  if (!ppBuffer) return InvalidNullParameter("ppBuffer");
  if (*ppBuffer && !isLiveRecord(*ppBuffer)) return InvalidRecord("*ppBuffer");
  return withRequest(__func__, hDrv, requestNr, [&](RequestAccess& access, ActiveDeviceData&) {
    const ImageBuffer& cached = access.buffer().GetImageBuffer();
    ImageBuffer* target = *ppBuffer;
    std::unique_ptr<ImageBuffer, FreeRecord> created;
    if (!target) {
      // Zeroed like every record the device manager makes; released by the caller.
      created.reset(static_cast<ImageBuffer*>(std::calloc(1, sizeof(ImageBuffer))));
      if (!created) throw std::bad_alloc();
      target = created.get();
    }
    copyImageBufferInto(cached, *target);
    if (created) {
      rememberRecord(created.get(), nullptr);
      *ppBuffer = created.release();
    }
    return DMR_NO_ERROR;
  });
}

extern "C" DEVHUB_API int DMR_GetImageRequestBufferData(HDRV hDrv, int requestNr, int* pBytesPerPixel,
                                                        int* pChannelCount, int* pHeight, int* pWidth, int* pSize,
                                                        int* pPixelFormat, void** ppData) {
  const ExportCall call(__func__);
  return withRequest(__func__, hDrv, requestNr, [&](RequestAccess& access, ActiveDeviceData&) {
    const ImageBuffer& b = access.buffer().GetImageBuffer();
    setIf(pBytesPerPixel, b.iBytesPerPixel);
    setIf(pChannelCount, b.iChannelCount);
    setIf(pHeight, b.iHeight);
    setIf(pWidth, b.iWidth);
    setIf(pSize, b.iSize);
    setIf(pPixelFormat, b.pixelFormat);
    if (ppData) *ppData = b.vpData;
    return DMR_NO_ERROR;
  });
}

extern "C" DEVHUB_API int DMR_GetImageRequestBufferChannelData(HDRV hDrv, int requestNr, int channelNr,
                                                               int* pChannelOffset, int* pLinePitch, int* pPixelPitch,
                                                               char* pChannelDesc, int channelDescSize) {
  const ExportCall call(__func__);
  return withRequest(__func__, hDrv, requestNr, [&](RequestAccess& access, ActiveDeviceData&) {
    const ImageBuffer& b = access.buffer().GetImageBuffer();
    if (channelNr < 0 || channelNr >= b.iChannelCount) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "Channel number %d is invalid. There are only %d channels allocated in the current buffer",
                    channelNr, b.iChannelCount);
      throw zo::EDeviceManager(text, DMR_INVALID_PARAMETER);
    }
    const ChannelData& channel = b.pChannels[channelNr];
    setIf(pChannelOffset, channel.iChannelOffset);
    setIf(pLinePitch, channel.iLinePitch);
    setIf(pPixelPitch, channel.iPixelPitch);
    if (pChannelDesc && channelDescSize > 0) {
      const size_t length = std::min(std::strlen(channel.szChannelDesc), size_t(channelDescSize - 1));
      std::memcpy(pChannelDesc, channel.szChannelDesc, length);
      pChannelDesc[length] = '\0';
    }
    return DMR_NO_ERROR;
  });
}

extern "C" DEVHUB_API int DMR_GetImageRequestBufferImageData(HDRV hDrv, int requestNr, int x, int y, int w, int h,
                                                             char* pBuf, size_t bufSize) {
  const ExportCall call(__func__);
  return withRequest(__func__, hDrv, requestNr, [&](RequestAccess& access, ActiveDeviceData&) {
    return copyOut(access.buffer().GetImageBuffer(), Rectangle{x, y, w, h}, pBuf, bufSize);
  });
}

extern "C" DEVHUB_API int DMR_SetImageRequestBufferImageData(HDRV hDrv, int requestNr, int x, int y, int w, int h,
                                                             const char* pBuf, size_t bufSize) {
  const ExportCall call(__func__);
  return withRequest(__func__, hDrv, requestNr, [&](RequestAccess& access, ActiveDeviceData&) {
    return copyIn(access.buffer().GetImageBuffer(), Rectangle{x, y, w, h}, pBuf, bufSize);
  });
}

extern "C" DEVHUB_API int DMR_GetImageRequestInfoEx(HDRV hDrv, int requestNr, RequestInfo* pInfo, size_t infoSize,
                                                    int reserved, int reserved2) {
  const ExportCall call(__func__);
  if (const int code = refuseReserved(reserved, reserved2)) return code;
  if (!pInfo && infoSize != 0) return InvalidNullParameter("pInfo");
  return withRequest(__func__, hDrv, requestNr, [&](RequestAccess& access, ActiveDeviceData&) {
    const RequestInfo& info = access.info().GetRequestInfo();
    if (infoSize != 0) std::memcpy(pInfo, &info, std::min(infoSize, sizeof info));
    return DMR_NO_ERROR;
  });
}

extern "C" DEVHUB_API int DMR_GetImageRequestInfo(HDRV hDrv, int requestNr, RequestInfo* pInfo) {
  const ExportCall call(__func__);
  if (!pInfo) return InvalidNullParameter("pInfo");
  return withRequest(__func__, hDrv, requestNr, [&](RequestAccess& access, ActiveDeviceData&) {
    const RequestInfo& info = access.info().GetRequestInfo();
    std::memcpy(pInfo, &info, offsetof(RequestInfo, transferDelay_us) + sizeof info.transferDelay_us);
    pInfo->gain_dB = info.gain_dB;
    return DMR_NO_ERROR;
  });
}

namespace {

int getResult(const char* functionName, HDRV hDrv, int requestNr, RequestResult* pResult, size_t resultSize,
              int reserved, int reserved2) {
  if (const int code = refuseReserved(reserved, reserved2)) return code;
  if (!pResult && resultSize != 0) return InvalidNullParameter("pResult");
  return withRequest(functionName, hDrv, requestNr, [&](RequestAccess& access, ActiveDeviceData&) {
    const RequestResult& result = access.result().GetRequestResult();
    if (resultSize != 0) std::memcpy(pResult, &result, std::min(resultSize, sizeof result));
    return DMR_NO_ERROR;
  });
}

}  // namespace

extern "C" DEVHUB_API int DMR_GetImageRequestResultEx(HDRV hDrv, int requestNr, RequestResult* pResult,
                                                      size_t resultSize, int reserved, int reserved2) {
  const ExportCall call(__func__);
  return getResult(__func__, hDrv, requestNr, pResult, resultSize, reserved, reserved2);
}

extern "C" DEVHUB_API int DMR_GetImageRequestResult(HDRV hDrv, int requestNr, RequestResult* pResult) {
  const ExportCall call(__func__);
  CountCall("DMR_GetImageRequestResultEx");
  return getResult(__func__, hDrv, requestNr, pResult, sizeof(RequestResult), 0, 0);
}

extern "C" DEVHUB_API int DMR_GetImageRequestParamS(HDRV hDrv, int requestNr, TImageRequestParam param, char* pBuf,
                                                    size_t bufSize) {
  static_assert(sizeof(TImageRequestParam) == sizeof(int));
  const ExportCall call(__func__);
  // Read as an int: a caller may pass any value, also one outside the enumeration.
  int value = 0;
  std::memcpy(&value, &param, sizeof value);
  return withRequest(__func__, hDrv, requestNr, [&](RequestAccess& access, ActiveDeviceData&) {
    if (value < irpPixelFormat || value > irpCameraOutputUsed) {
      char text[96];
      std::snprintf(text, sizeof text, "Invalid or unsupported 'TImageRequestParam' value: %d", value);
      throw zo::EDeviceManager(text, DMR_INVALID_PARAMETER);
    }
    if (!pBuf) return InvalidNullParameter("pBuf");
    return paramAsText(access, value, pBuf, bufSize);
  });
}
