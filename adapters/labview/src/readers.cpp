// flowbridge's readers of requests and objects: results arrive in LabVIEW strings, arrays and scalars.
#include "readers.h"

#include <cstring>
#include <string>
#include <vector>

#include "labview_runtime.h"

namespace flowbridge {
namespace {

// Copies request data and object properties into memory that LabVIEW owns. Text is first read into
// a local buffer and then handed to returnString, which resizes the LabVIEW string; images are
// read straight into a LabVIEW array that readImage has resized beforehand. Scalars go out through
// plain pointers. The resizing relies on the LabVIEW run-time functions, which are found on first
// use or bound through QFB_BindLabVIEWRuntime.
constexpr int kBufferTooSmall = -2031;

// Calls `read(buffer, size)` with a buffer that doubles while the object model says it is too small.
template <typename Read>
int32_t growingRead(LStrHandle result, Read read) {
  // Sizes run 256, 512, 1024 and so on. The read may therefore run several times, and must be
  // harmless to repeat.
  std::vector<char> buffer(256);
  int rc;
  while ((rc = read(buffer.data(), buffer.size())) == kBufferTooSmall) buffer.resize(buffer.size() * 2);
  if (rc != DMR_NO_ERROR) return rc;
  // returnString measures the text with strlen, so a terminator within the buffer is forced here.
  buffer.back() = '\0';
  return returnString(result, buffer.data());
}

// Memory layout of a two-dimensional LabVIEW array: the two sizes, then the elements in one block.
// elt[1] only marks where they start; the real count comes from the resize.
template <typename T>
struct Array2D {
  int32_t dimSizes[2];
  T elt[1];
};

// The array gets h rows, and each pixel takes one or more elements of T along a row. The sizes are
// set before the image is read, so a failing read still leaves the array resized.
template <typename T>
int32_t readImage(int32_t typeCode, int32_t minBytes, HDRV hDrv, int32_t requestNr, int32_t x, int32_t y, int32_t w,
                  int32_t h, int32_t bytesPerPixel, void* handle) {
  // Also keeps negative sizes from turning into huge ones in the conversions to size_t below.
  if (w < 1 || h < 1) return DMR_INVALID_PARAMETER;
  const int32_t n = bytesPerPixel < minBytes ? minBytes : bytesPerPixel;
  // With 16-bit elements, 4 bytes per pixel and w = 640, each pixel takes 4 / 2 = 2 elements and a
  // row has 1280. With 1 byte per pixel, n is raised to 2 and a row has 640.
  const std::size_t columns = std::size_t(n / minBytes) * std::size_t(w);
  const std::size_t elements = columns * std::size_t(h);
  // The block move below needs the array at its new size: a failed resize ends here.
  if (!resize(typeCode, 2, &handle, elements)) return DMR_OUT_OF_MEMORY;
  auto** array = static_cast<Array2D<T>**>(handle);
  (*array)->dimSizes[0] = h;
  (*array)->dimSizes[1] = int32_t(columns);
  // The size passed is in bytes, hence the factor sizeof(T).
  return DMR_GetImageRequestBufferImageData(hDrv, requestNr, x, y, w, h, reinterpret_cast<char*>((*array)->elt),
                                            elements * sizeof(T));
}

// The request's full 64-bit time stamp from its "Info" list; the info record holds only 32 bits.
bool readTimeStamp(HDRV hDrv, int32_t requestNr, int64_t& timeStamp) {
  // Three steps, each needing the handle from the one before: the list named, for request 3,
  // "Entry 3", then its TimeStamp_us property, then the value. False from any step makes the
  // caller fall back to the info record.
  HLIST hRequest = INVALID_ID;
  const std::string name = "Entry " + std::to_string(requestNr);
  if (DMR_FindList(hDrv, name.c_str(), dmltRequest, 0, &hRequest) != DMR_NO_ERROR) return false;
  HOBJ hTimeStamp = INVALID_ID;
  if (OBJ_GetHandleEx(hRequest, "TimeStamp_us", &hTimeStamp, 0, 0x7fffffff) != DMR_NO_ERROR) return false;
  return OBJ_GetI64(hTimeStamp, &timeStamp, 0) == DMR_NO_ERROR;
}

}  // namespace
}  // namespace flowbridge

using namespace flowbridge;

extern "C" {

int32_t QFB_DMR_GetImageRequestBufferChannelData(HDRV hDrv, int32_t requestNr, int32_t channel, int32_t* offset,
                                                 int32_t* linePitch, int32_t* pixelPitch, LStrHandle description) {
  return growingRead(description, [&](char* buffer, std::size_t size) {
    return DMR_GetImageRequestBufferChannelData(hDrv, requestNr, channel, offset, linePitch, pixelPitch, buffer,
                                                int(size));
  });
}

int32_t QFB_DMR_GetImageRequestBufferImageData16Bit(HDRV hDrv, int32_t requestNr, int32_t x, int32_t y, int32_t w,
                                                    int32_t h, int32_t bytesPerPixel, void* array) {
  return readImage<uint16_t>(kTypeU16, 2, hDrv, requestNr, x, y, w, h, bytesPerPixel, array);
}

int32_t QFB_DMR_GetImageRequestBufferImageData32Bit(HDRV hDrv, int32_t requestNr, int32_t x, int32_t y, int32_t w,
                                                    int32_t h, int32_t bytesPerPixel, void* array) {
  return readImage<uint32_t>(kTypeU32, 4, hDrv, requestNr, x, y, w, h, bytesPerPixel, array);
}

int32_t QFB_DMR_GetImageRequestBufferImageData8Bit(HDRV hDrv, int32_t requestNr, int32_t x, int32_t y, int32_t w,
                                                   int32_t h, int32_t bytesPerPixel, void* array) {
  return readImage<uint8_t>(kTypeU8, 1, hDrv, requestNr, x, y, w, h, bytesPerPixel, array);
}

int32_t QFB_DMR_GetImageRequestInfo(HDRV hDrv, int32_t requestNr, int32_t* frameID, int32_t* frameNr,
                                    int32_t* exposeStart_us, int32_t* exposeTime_us, int32_t* transferDelay_us,
                                    double* gain_dB, int32_t* timeStampHigh, int32_t* timeStampLow,
                                    double* imageAverage, int32_t* videoChannel, int32_t* cameraOutputUsed,
                                    int32_t* lineCounter, double* missingData_pc) {
  RequestInfo info{};
  const int rc = DMR_GetImageRequestInfoEx(hDrv, requestNr, &info, sizeof(info), 0, 0);
  if (rc != DMR_NO_ERROR) return rc;
  int64_t timeStamp = int64_t(uint32_t(info.timeStamp_us));
  // A record value of -1 skips the lookup. In that case, and when the lookup fails, the record's
  // own value is reported.
  if (info.timeStamp_us == -1 || !readTimeStamp(hDrv, requestNr, timeStamp)) timeStamp = info.timeStamp_us;
  // Null targets are skipped, so a caller can leave out results it does not want.
  auto put = [](auto* target, auto value) {
    if (target) *target = value;
  };
  put(frameID, info.frameID);
  put(frameNr, info.frameNr);
  put(exposeStart_us, info.exposeStart_us);
  put(exposeTime_us, info.exposeTime_us);
  put(transferDelay_us, info.transferDelay_us);
  put(gain_dB, info.gain_dB);
  // The time stamp keeps its 64 bits: high word, then low word.
  put(timeStampHigh, int32_t(uint32_t(uint64_t(timeStamp) >> 32)));
  // A time stamp of 5000000000 gives high word 1 and low word 705032704. The low word can look
  // negative in LabVIEW and must be read as unsigned when the two are joined.
  put(timeStampLow, int32_t(uint32_t(uint64_t(timeStamp))));
  put(imageAverage, info.imageAverage);
  put(videoChannel, info.videoChannel);
  put(cameraOutputUsed, info.cameraOutputUsed);
  put(lineCounter, info.lineCounter);
  put(missingData_pc, info.missingData_pc);
  return DMR_NO_ERROR;
}

int32_t QFB_DMR_GetImageRequestParamS(HDRV hDrv, int32_t requestNr, int32_t parameter, LStrHandle result) {
  return growingRead(result, [&](char* buffer, std::size_t size) {
    return DMR_GetImageRequestParamS(hDrv, requestNr, TImageRequestParam(parameter), buffer, size);
  });
}

int32_t QFB_DMR_GetImageRequestResult(HDRV hDrv, int32_t requestNr, int32_t* stateAndResult) {
  RequestResult record{};
  const int rc = DMR_GetImageRequestResultEx(hDrv, requestNr, &record, sizeof(record), 0, 0);
  // The caller's array needs room for two elements; it stays untouched on failure.
  if (rc == DMR_NO_ERROR && stateAndResult) {
    stateAndResult[0] = record.state;
    stateAndResult[1] = record.result;
  }
  return rc;
}

int32_t QFB_OBJ_GetIDictEntry(HOBJ hObj, LStrHandle text, int32_t* value, int32_t index) {
  int entryValue = 0;
  const int32_t rc = growingRead(text, [&](char* buffer, std::size_t size) {
    return OBJ_GetIDictEntry(hObj, buffer, size, &entryValue, index);
  });
  // The value is handed out only once the text has reached the LabVIEW string too, so a failure
  // leaves *value unchanged.
  if (rc == DMR_NO_ERROR && value) *value = entryValue;
  return rc;
}

int32_t QFB_OBJ_GetS(HOBJ hObj, int32_t index, LStrHandle result) {
  return growingRead(result, [&](char* buffer, std::size_t size) { return OBJ_GetS(hObj, buffer, size, index); });
}

int32_t QFB_OBJ_GetSFormatted(HOBJ hObj, int32_t index, LStrHandle format, LStrHandle result) {
  std::string formatText;
  // A LabVIEW string carries a length and no terminator, so exactly cnt bytes are copied, and
  // c_str() then supplies the terminator. A null or empty handle gives an empty format.
  if (format && *format && (*format)->cnt > 0)
    formatText.assign(reinterpret_cast<const char*>((*format)->str), std::size_t((*format)->cnt));
  std::size_t size = 0;
  // The first call, with a null buffer, only asks for the size; the second fills a buffer of that
  // size plus one byte for the terminator.
  int rc = OBJ_GetSFormattedEx(hObj, nullptr, &size, formatText.c_str(), index);
  if (rc != DMR_NO_ERROR) return rc;
  std::vector<char> buffer(size + 1, '\0');
  rc = OBJ_GetSFormattedEx(hObj, buffer.data(), &size, formatText.c_str(), index);
  if (rc != DMR_NO_ERROR) return rc;
  buffer.back() = '\0';
  return returnString(result, buffer.data());
}

int32_t QFB_BindLabVIEWRuntime(void* module) { return bindRuntime(module); }

}  // extern "C"
