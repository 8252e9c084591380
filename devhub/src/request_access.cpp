// The per-request record caches.
#include "request_access.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "component_search.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"

namespace zo::devhub {

namespace {

void check(HOBJ handle, int code) {
  if (code != 0) ComponentRef(handle).raiseException(code);
}

UParam query(HOBJ handle, int paramId) {
  UParam out{};
  check(handle, zoCompGetParam(handle, paramId, nullptr, 0, &out, 1, 0));
  return out;
}

unsigned int changeCounter(HOBJ list) { return query(list, cpChangedCounter).value.uintVal; }

// The child named name of the list component list; raises when it is absent.
HOBJ required(HOBJ list, const char* name) {
  const HOBJ first = ComponentRef(list).firstChild();
  const HOBJ found = first == -1 ? -1 : childByName(first, name);
  if (found == -1) ComponentRef(list).raiseException(PROPHANDLING_COMPONENT_NOT_FOUND);
  return found;
}

HOBJ optional(HOBJ list, const char* name, int depth) { return findComponent(list, name, depth); }

bool usable(HOBJ handle) { return handle != -1 && isValidHandle(handle); }

UValue readValue(HOBJ property, int type) {
  UValue value{};
  ValBuffer buffer{type, 1, &value};
  check(property, zoPropGetVal(property, &buffer, 0, 0));
  return value;
}

int32_t readInt(HOBJ property) { return readValue(property, vtInt).intVal; }
double readDouble(HOBJ property) { return readValue(property, vtDouble).doubleVal; }

// An int32 or int64 property at full width.
int64_t readWide(HOBJ property) {
  if (componentType(property) == ctPropInt64) return readValue(property, vtInt64).int64Val;
  return readInt(property);
}

unsigned int valueCount(HOBJ property) { return query(property, cpValCount).value.uintVal; }

std::vector<int32_t> readInts(HOBJ property) {
  const unsigned int count = valueCount(property);
  std::vector<UValue> values(count);
  ValBuffer buffer{vtInt, count, values.data()};
  if (count > 0) check(property, zoPropGetVal(property, &buffer, 0, 0));
  std::vector<int32_t> result;
  for (const UValue& v : values) result.push_back(v.intVal);
  return result;
}

// The texts live in the object model's memory: copied while its component access is locked.
std::vector<std::string> readTexts(HOBJ property) {
  LockedCompAccess lock;
  const unsigned int count = valueCount(property);
  std::vector<UValue> values(count);
  ValBuffer buffer{vtString, count, values.data()};
  if (count > 0) check(property, zoPropGetVal(property, &buffer, 0, 0));
  std::vector<std::string> result;
  for (const UValue& v : values) result.emplace_back(v.pStr ? v.pStr : "");
  return result;
}

template <typename T>
T valueAt(const std::vector<T>& values, int i) {
  return size_t(i) < values.size() ? values[size_t(i)] : T{};
}

}  // namespace

RequestBufferAccess::RequestBufferAccess(HOBJ hImage)
    : m_hList(hImage),
      m_hPixelFormat(required(hImage, "PixelFormat")),
      m_hData(required(hImage, "Data")),
      m_hSize(required(hImage, "Size")),
      m_hChannelCount(required(hImage, "ChannelCount")),
      m_hBytesPerPixel(required(hImage, "BytesPerPixel")),
      m_hWidth(required(hImage, "Width")),
      m_hHeight(required(hImage, "Height")),
      m_hPixelPitch(required(hImage, "PixelPitch")),
      m_hLinePitch(required(hImage, "LinePitch")),
      m_hChannelDesc(required(hImage, "ChannelDesc")),
      m_hChannelOffset(required(hImage, "ChannelOffset")),
      m_hBayerMosaicParity(optional(hImage, "BayerMosaicParity", 2)) {}

const ImageBuffer& RequestBufferAccess::GetImageBuffer() {
  const unsigned int counter = changeCounter(m_hList);
  if (counter != m_counter) {
    refresh();
    m_counter = counter;
  }
  return m_buffer;
}

int RequestBufferAccess::GetBayerMosaicParity() const {
  return usable(m_hBayerMosaicParity) ? readInt(m_hBayerMosaicParity) : -1;
}

void RequestBufferAccess::resizeChannels(int count) {
  if (count == m_buffer.iChannelCount) return;
  m_channels.reset();
  m_buffer.pChannels = nullptr;
  m_buffer.iChannelCount = 0;
  if (count >= 1) {
    m_channels.reset(new ChannelData[size_t(count)]());
    m_buffer.pChannels = m_channels.get();
    m_buffer.iChannelCount = count;
  }
}

void RequestBufferAccess::refresh() {
  m_buffer.iBytesPerPixel = readInt(m_hBytesPerPixel);
  resizeChannels(readInt(m_hChannelCount));
  m_buffer.iHeight = readInt(m_hHeight);
  m_buffer.vpData = readValue(m_hData, vtPtr).pVal;
  m_buffer.pixelFormat = readInt(m_hPixelFormat);
  m_buffer.iSize = readInt(m_hSize);
  m_buffer.iWidth = readInt(m_hWidth);
  const std::vector<int32_t> pixelPitches = readInts(m_hPixelPitch);
  const std::vector<int32_t> linePitches = readInts(m_hLinePitch);
  const std::vector<int32_t> offsets = readInts(m_hChannelOffset);
  const std::vector<std::string> descriptions = readTexts(m_hChannelDesc);
  // Channels beyond an array's values get 0 and an empty description.
  for (int i = 0; i < m_buffer.iChannelCount; ++i) {
    ChannelData& channel = m_buffer.pChannels[i];
    const std::string description = valueAt(descriptions, i);
    std::memset(channel.szChannelDesc, 0, sizeof channel.szChannelDesc);
    std::strncpy(channel.szChannelDesc, description.c_str(), sizeof channel.szChannelDesc - 1);
    channel.iChannelOffset = valueAt(offsets, i);
    channel.iLinePitch = valueAt(linePitches, i);
    channel.iPixelPitch = valueAt(pixelPitches, i);
  }
}

RequestInfoAccess::RequestInfoAccess(HOBJ hInfo)
    : m_hList(hInfo),
      m_hExposeStart(required(hInfo, "ExposeStart_us")),
      m_hExposeTime(required(hInfo, "ExposeTime_us")),
      m_hFrameID(required(hInfo, "FrameID")),
      m_hFrameNr(required(hInfo, "FrameNr")),
      m_hGain(required(hInfo, "Gain_dB")),
      m_hTransferDelay(optional(hInfo, "TransferDelay_us", 1)),
      m_hTimeStamp(optional(hInfo, "TimeStamp_us", 1)),
      m_hImageAverage(optional(hInfo, "ImageAverage", 1)),
      m_hVideoChannel(optional(hInfo, "VideoChannel", 1)),
      m_hCameraOutputUsed(optional(hInfo, "CameraOutputUsed", 1)),
      m_hLineCounter(optional(hInfo, "LineCounter", 1)),
      m_hMissingData(optional(hInfo, "MissingData_pc", 1)) {
  m_info.frameID = m_info.frameNr = m_info.exposeStart_us = m_info.exposeTime_us = -1;
  m_info.transferDelay_us = m_info.timeStamp_us = m_info.videoChannel = m_info.cameraOutputUsed = -1;
  m_info.lineCounter = -1;
  m_info.gain_dB = m_info.imageAverage = -1.0;
  m_info.missingData_pc = 0.0;
}

const RequestInfo& RequestInfoAccess::GetRequestInfo() {
  const unsigned int counter = changeCounter(m_hList);
  if (counter != m_counter) {
    refresh();
    m_counter = counter;
  }
  return m_info;
}

int64_t RequestInfoAccess::GetTimeStamp_us() const {
  return usable(m_hTimeStamp) ? readWide(m_hTimeStamp) : INT64_MIN;
}

void RequestInfoAccess::refresh() {
  m_info.exposeStart_us = readInt(m_hExposeStart);
  m_info.exposeTime_us = readInt(m_hExposeTime);
  m_info.frameID = int32_t(readWide(m_hFrameID));
  m_info.frameNr = int32_t(readWide(m_hFrameNr));
  m_info.gain_dB = readDouble(m_hGain);
  if (usable(m_hTransferDelay)) m_info.transferDelay_us = readInt(m_hTransferDelay);
  if (usable(m_hTimeStamp)) m_info.timeStamp_us = int32_t(uint32_t(uint64_t(readWide(m_hTimeStamp))));
  if (usable(m_hImageAverage)) m_info.imageAverage = readDouble(m_hImageAverage);
  if (usable(m_hVideoChannel)) m_info.videoChannel = readInt(m_hVideoChannel);
  if (usable(m_hCameraOutputUsed)) m_info.cameraOutputUsed = readInt(m_hCameraOutputUsed);
  if (usable(m_hLineCounter)) m_info.lineCounter = readInt(m_hLineCounter);
  if (usable(m_hMissingData)) m_info.missingData_pc = readDouble(m_hMissingData);
}

RequestResultAccess::RequestResultAccess(HOBJ hRequest)
    : m_hList(hRequest), m_hState(required(hRequest, "State")), m_hResult(required(hRequest, "Result")) {}

const RequestResult& RequestResultAccess::GetRequestResult() {
  const unsigned int counter = changeCounter(m_hList);
  if (counter != m_counter) {
    m_result.result = readInt(m_hResult);
    m_result.state = readInt(m_hState);
    m_counter = counter;
  }
  return m_result;
}

RequestAccess::RequestAccess(HOBJ hRequest) : m_hRequest(hRequest) {}
RequestAccess::~RequestAccess() = default;

RequestBufferAccess& RequestAccess::buffer() {
  if (!m_buffer) m_buffer = std::make_unique<RequestBufferAccess>(required(m_hRequest, "Image"));
  return *m_buffer;
}

RequestInfoAccess& RequestAccess::info() {
  if (!m_info) m_info = std::make_unique<RequestInfoAccess>(required(m_hRequest, "Info"));
  return *m_info;
}

RequestResultAccess& RequestAccess::result() {
  if (!m_result) m_result = std::make_unique<RequestResultAccess>(m_hRequest);
  return *m_result;
}

void copyImageBufferInto(const ImageBuffer& source, ImageBuffer& target) {
  if (target.iChannelCount != source.iChannelCount || (source.iChannelCount >= 1 && !target.pChannels)) {
    ChannelData* channels = nullptr;
    if (source.iChannelCount >= 1) {
      channels = static_cast<ChannelData*>(std::calloc(size_t(source.iChannelCount), sizeof(ChannelData)));
      if (!channels) throw std::bad_alloc();
    }
    std::free(target.pChannels);
    target.pChannels = channels;
  }
  target.iBytesPerPixel = source.iBytesPerPixel;
  target.iHeight = source.iHeight;
  target.iWidth = source.iWidth;
  target.pixelFormat = source.pixelFormat;
  target.iSize = source.iSize;
  target.vpData = source.vpData;
  target.iChannelCount = source.iChannelCount;
  if (source.iChannelCount >= 1) {
    std::memcpy(target.pChannels, source.pChannels, size_t(source.iChannelCount) * sizeof(ChannelData));
  }
}

}  // namespace zo::devhub
