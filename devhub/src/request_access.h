// The per-request record caches: ImageBuffer, RequestInfo and RequestResult mirrored from a request's lists.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devhub/dmr_request_records.h"
#include "devhub/dmr_types.h"
#include "devhub/image_buffer.h"

namespace zo::devhub {

// Each record is rebuilt from the properties only when the change counter of the list it mirrors
// has moved. Not thread-safe: callers hold the open device's lock.

// Bound to a request's "Image" list; owns the cached channel array.
class RequestBufferAccess {
 public:
  // Raises the object model's exception when a required property is missing.
  explicit RequestBufferAccess(HOBJ hImage);
  RequestBufferAccess(const RequestBufferAccess&) = delete;
  RequestBufferAccess& operator=(const RequestBufferAccess&) = delete;

  const ImageBuffer& GetImageBuffer();
  // "BayerMosaicParity", or -1 when the request has none.
  int GetBayerMosaicParity() const;

 private:
  void refresh();
  void resizeChannels(int count);

  HOBJ m_hList;
  HOBJ m_hPixelFormat, m_hData, m_hSize, m_hChannelCount, m_hBytesPerPixel, m_hWidth, m_hHeight;
  HOBJ m_hPixelPitch, m_hLinePitch, m_hChannelDesc, m_hChannelOffset;
  HOBJ m_hBayerMosaicParity = -1;
  ImageBuffer m_buffer{};
  std::unique_ptr<ChannelData[]> m_channels;
  unsigned int m_counter = 0;
};

// Bound to a request's "Info" list.
class RequestInfoAccess {
 public:
  explicit RequestInfoAccess(HOBJ hInfo);
  const RequestInfo& GetRequestInfo();
  // "TimeStamp_us" at full width, or INT64_MIN when the request has none.
  int64_t GetTimeStamp_us() const;

 private:
  void refresh();

  HOBJ m_hList;
  HOBJ m_hExposeStart, m_hExposeTime, m_hFrameID, m_hFrameNr, m_hGain;
  HOBJ m_hTransferDelay, m_hTimeStamp, m_hImageAverage, m_hVideoChannel, m_hCameraOutputUsed, m_hLineCounter,
      m_hMissingData;
  RequestInfo m_info{};
  unsigned int m_counter = 0;
};

// Bound to the request's own list.
class RequestResultAccess {
 public:
  explicit RequestResultAccess(HOBJ hRequest);
  const RequestResult& GetRequestResult();

 private:
  HOBJ m_hList;
  HOBJ m_hState, m_hResult;
  RequestResult m_result{};
  unsigned int m_counter = 0;
};

// The three caches of one request. The parts are bound on first use, so a request whose lists
// are incomplete fails only when it is read (and is bound again on the next read).
class RequestAccess {
 public:
  // hRequest: the request's list in the driver's request list, or -1.
  explicit RequestAccess(HOBJ hRequest);
  ~RequestAccess();
  RequestAccess(const RequestAccess&) = delete;
  RequestAccess& operator=(const RequestAccess&) = delete;

  HOBJ requestList() const { return m_hRequest; }
  RequestBufferAccess& buffer();
  RequestInfoAccess& info();
  RequestResultAccess& result();

 private:
  HOBJ m_hRequest;
  std::unique_ptr<RequestBufferAccess> m_buffer;
  std::unique_ptr<RequestInfoAccess> m_info;
  std::unique_ptr<RequestResultAccess> m_result;
};

// Copies a record's fields and channels into a caller's record, whose channel array is replaced
// when the counts differ; vpData stays borrowed. Raises std::bad_alloc.
void copyImageBufferInto(const ImageBuffer& source, ImageBuffer& target);

}  // namespace zo::devhub
