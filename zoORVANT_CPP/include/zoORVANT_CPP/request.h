// Requests of a device's driver and the image buffer descriptions the device manager allocates.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "zoORVANT_CPP/component_access.h"
#include "zoORVANT_CPP/detail/shared_record.h"
#include "zoORVANT_CPP/device_manager.h"
#include "zoORVANT_CPP/enum_property.h"
#include "zoORVANT_CPP/enum_types.h"
#include "zoORVANT_CPP/exceptions.h"
#include "zoORVANT_CPP/property.h"

namespace zoORVANT::duzudav {

// An image-buffer record of the device manager, released with the last reference.
struct ImageBufferDescSharedData {
  int refCount = 1;
  bool boBufferOwned = false;
  ImageBuffer* pBuffer = nullptr;

  ~ImageBufferDescSharedData() {
    if (!pBuffer) return;
    if (boBufferOwned) {
      DMR_ReleaseImageBuffer(&pBuffer);
    } else {
      DMR_ReleaseImageRequestBufferDesc(&pBuffer);
    }
  }
};

// Owns an image-buffer record allocated by the device manager; copies share it.
class ImageBufferDesc {
 public:
  explicit ImageBufferDesc(int channelCount = 1) : m_pData(new ImageBufferDescSharedData) {
    detail::check(DMR_AllocImageRequestBufferDesc(&m_pData->pBuffer, channelCount),
                  "zoORVANT::duzudav::ImageBufferDesc::ImageBufferDesc", INVALID_ID);
  }
  ImageBuffer* getBuffer() const { return m_pData->pBuffer; }
  // Whether the record's pixel data is released with it.
  bool ownsBuffer() const { return m_pData->boBufferOwned; }
  void setOwnsBuffer(bool owns) { m_pData->boBufferOwned = owns; }

 private:
  detail::SharedRecord<ImageBufferDescSharedData> m_pData;
};

// Objects an application attaches to a request; owned by the request's record.
class RequestAttachment {
 public:
  virtual ~RequestAttachment() = default;
};

// What every copy of one Request shares.
struct RequestSharedData {
  std::string listName;
  int requestNr = -1;
  ImageBufferDesc imageBufferDesc{1};
  Device* pDevice = nullptr;
  DeviceComponentLocator locator;
  Component bufferParts;
  Component infoIterator;
  Component processingResultsIterator;
  std::vector<std::unique_ptr<RequestAttachment>> attachments;
  std::vector<std::unique_ptr<EnumPropertyI64<int64_type>>> chunkCounters;
  std::vector<std::unique_ptr<EnumPropertyF<double>>> chunkTimers;
  std::vector<std::unique_ptr<EnumPropertyF<double>>> chunkGains;
  // Gain selector -> position in chunkGains.
  std::map<std::string, int> chunkGainIndex;
  int refCount = 1;

  RequestSharedData(Device* pDev, int nr) : requestNr(nr), pDevice(pDev) {
    if (nr < 0) {
      locator.bindSearchBaseList(pDev, dmltInfo, "CurrentRequestLayout");
    } else {
      listName = "Entry " + std::to_string(nr);
      locator.bindSearchBaseList(pDev, dmltRequests, listName);
    }
    const HOBJ hParts = locator.findComponent("BufferParts");
    if (hParts != INVALID_ID) bufferParts = Component(hParts);
  }
};

// One entry of a driver's request list (-1: the current capture-buffer layout), bound once.
// Bound to one thread at a time.
class Request {
 public:
  Request(Device* pDev, int requestNr) : m_pData(new RequestSharedData(pDev, requestNr)) { bindProperties(); }
  virtual ~Request() = default;

  int getNumber() const { return m_pData->requestNr; }
  const std::string& getListName() const { return m_pData->listName; }
  Device* getDevice() const { return m_pData->pDevice; }
  // The request's image as the device manager describes it (DMR_GetImageRequestBuffer), read anew at each
  // call: size, pixel format, channels and vpData, which points into the request's own buffer and is
  // valid only until the request is unlocked or queued again. The current-layout request (-1) keeps an
  // empty description.
  const ImageBufferDesc& getImageBufferDesc() const {
    if (m_pData->requestNr >= 0) {
      ImageBuffer* record = m_pData->imageBufferDesc.getBuffer();
      detail::check(DMR_GetImageRequestBuffer(m_pData->pDevice->driverHandle(), m_pData->requestNr, &record),
                    "zoORVANT::duzudav::Request::getImageBufferDesc", INVALID_ID);
    }
    return m_pData->imageBufferDesc;
  }
  HOBJ getRequestList() const { return m_pData->locator.searchbase(); }
  const Component& getBufferParts() const { return m_pData->bufferParts; }
  const Component& getInfoIterator() const { return m_pData->infoIterator; }
  const Component& getProcessingResultsIterator() const { return m_pData->processingResultsIterator; }
  std::vector<std::unique_ptr<RequestAttachment>>& getAttachments() const { return m_pData->attachments; }
  const std::vector<std::unique_ptr<EnumPropertyI64<int64_type>>>& getChunkCounters() const {
    return m_pData->chunkCounters;
  }
  const std::vector<std::unique_ptr<EnumPropertyF<double>>>& getChunkTimers() const {
    return m_pData->chunkTimers;
  }
  const std::vector<std::unique_ptr<EnumPropertyF<double>>>& getChunkGains() const {
    return m_pData->chunkGains;
  }
  const std::map<std::string, int>& getChunkGainIndex() const { return m_pData->chunkGainIndex; }

 private:
  detail::SharedRecord<RequestSharedData> m_pData;

  void bindProperties();
  void bindInfo(ComponentLocator& locator, HOBJ hRequest);
  void bindChunks(HOBJ hChunkData);
  void bindImage(ComponentLocator& locator, HOBJ hRequest);
  void collectChunkFeatures(Component component);
  void addChunkGain(const Component& component);

 public:
  EnumPropertyI<TRequestResult> result;
  EnumPropertyI<TRequestState> state;
  // Info
  EnumPropertyI64<int64_type> frameID;
  EnumPropertyI64<int64_type> frameNr;
  PropertyI exposeStart_us;
  PropertyI exposeTime_us;
  PropertyI transferDelay_us;
  PropertyF gain_dB;
  EnumPropertyI64<int64_type> timeStamp_us;
  PropertyI settingUsed;
  PropertyF imageAverage;
  PropertyI videoChannel;
  EnumPropertyI<TCameraOutput> cameraOutputUsed;
  PropertyI lineCounter;
  PropertyF missingData_pc;
  PropertyI IOStatesAtExposureStart;
  PropertyI IOStatesAtExposureEnd;
  // Info/ChunkData
  EnumPropertyI64<int64_type> chunkOffsetX;
  EnumPropertyI64<int64_type> chunkOffsetY;
  EnumPropertyI64<int64_type> chunkWidth;
  EnumPropertyI64<int64_type> chunkHeight;
  EnumPropertyI64<int64_type> chunkPixelFormat;
  EnumPropertyI64<int64_type> chunkDynamicRangeMin;
  EnumPropertyI64<int64_type> chunkDynamicRangeMax;
  PropertyF chunkExposureTime;
  EnumPropertyI64<int64_type> chunkTimestamp;
  EnumPropertyI64<int64_type> chunkLineStatusAll;
  EnumPropertyI64<int64_type> chunkSequencerSetActive;
  EnumPropertyI64<int64_type> chunkzoCustomIdentifier;
  // Image
  EnumPropertyI<TRequestImageMemoryMode> memoryMode;
  EnumPropertyI<TImageBufferPixelFormat> pixelFormat;
  PropertyPtr data;
  PropertyI size;
  PropertyPtr footer;
  PropertyI footerSize;
  PropertyI pixelPitch;
  PropertyI channelCount;
  PropertyI channelOffset;
  PropertyI channelBitDepth;
  PropertyI linePitch;
  PropertyS channelDesc;
  PropertyI bytesPerPixel;
  PropertyI offsetX;
  PropertyI offsetY;
  PropertyI width;
  PropertyI widthTotal;
  PropertyI height;
  PropertyI heightTotal;
  EnumPropertyI<TBayerMosaicParity> bayerMosaicParity;
};

inline void Request::bindProperties() {
  const HOBJ hRequest = m_pData->locator.searchbase();
  ComponentLocator locator(hRequest);
  locator.bindComponent(result, "Result");
  locator.bindComponent(state, "State");
  bindInfo(locator, hRequest);
  bindImage(locator, hRequest);
}

inline void Request::bindInfo(ComponentLocator& locator, HOBJ hRequest) {
  const HOBJ hInfo = locator.bindSearchBase(hRequest, "Info");
  m_pData->infoIterator = Component(hInfo).firstChild();
  locator.bindComponent(frameID, "FrameID");
  locator.bindComponent(frameNr, "FrameNr");
  locator.bindComponent(exposeStart_us, "ExposeStart_us");
  locator.bindComponent(exposeTime_us, "ExposeTime_us");
  locator.bindComponent(transferDelay_us, "TransferDelay_us");
  locator.bindComponent(gain_dB, "Gain_dB");
  locator.bindComponent(timeStamp_us, "TimeStamp_us");
  locator.bindComponent(settingUsed, "SettingUsed");
  locator.bindComponent(imageAverage, "ImageAverage");
  locator.bindComponent(videoChannel, "VideoChannel");
  locator.bindComponent(cameraOutputUsed, "CameraOutputUsed");
  locator.bindComponent(lineCounter, "LineCounter");
  locator.bindComponent(missingData_pc, "MissingData_pc");
  locator.bindComponent(IOStatesAtExposureStart, "IOStatesAtExposureStart");
  locator.bindComponent(IOStatesAtExposureEnd, "IOStatesAtExposureEnd");
  const HOBJ hChunkData = locator.findComponent("ChunkData");
  if (hChunkData != INVALID_ID) bindChunks(hChunkData);
  const HOBJ hResults = locator.findComponent("ImageProcessingResults");
  if (hResults != INVALID_ID) m_pData->processingResultsIterator = Component(hResults).firstChild();
}

inline void Request::bindChunks(HOBJ hChunkData) {
  const ComponentLocator chunks(hChunkData);
  chunks.bindComponent(chunkOffsetX, "ChunkOffsetX");
  chunks.bindComponent(chunkOffsetY, "ChunkOffsetY");
  chunks.bindComponent(chunkWidth, "ChunkWidth");
  chunks.bindComponent(chunkHeight, "ChunkHeight");
  chunks.bindComponent(chunkPixelFormat, "ChunkPixelFormat");
  chunks.bindComponent(chunkDynamicRangeMin, "ChunkDynamicRangeMin");
  chunks.bindComponent(chunkDynamicRangeMax, "ChunkDynamicRangeMax");
  chunks.bindComponent(chunkExposureTime, "ChunkExposureTime");
  chunks.bindComponent(chunkTimestamp, "ChunkTimestamp");
  chunks.bindComponent(chunkLineStatusAll, "ChunkLineStatusAll");
  chunks.bindComponent(chunkSequencerSetActive, "ChunkSequencerSetActive");
  chunks.bindComponent(chunkzoCustomIdentifier, "ChunkzoCustomIdentifier");
  if (m_pData->chunkCounters.empty() && m_pData->chunkTimers.empty() && m_pData->chunkGains.empty()) {
    collectChunkFeatures(Component(hChunkData).firstChild());
  }
}

inline void Request::bindImage(ComponentLocator& locator, HOBJ hRequest) {
  locator.bindSearchBase(hRequest, "Image");
  locator.bindComponent(memoryMode, "MemoryMode");
  locator.bindComponent(pixelFormat, "PixelFormat");
  locator.bindComponent(data, "Data");
  locator.bindComponent(size, "Size");
  locator.bindComponent(footer, "Footer");
  locator.bindComponent(footerSize, "FooterSize");
  locator.bindComponent(pixelPitch, "PixelPitch");
  locator.bindComponent(channelCount, "ChannelCount");
  locator.bindComponent(channelOffset, "ChannelOffset");
  locator.bindComponent(channelBitDepth, "ChannelBitDepth");
  locator.bindComponent(linePitch, "LinePitch");
  locator.bindComponent(channelDesc, "ChannelDesc");
  locator.bindComponent(bytesPerPixel, "BytesPerPixel");
  locator.bindComponent(offsetX, "OffsetX");
  locator.bindComponent(offsetY, "OffsetY");
  locator.bindComponent(width, "Width");
  locator.bindComponent(widthTotal, "WidthTotal");
  locator.bindComponent(height, "Height");
  locator.bindComponent(heightTotal, "HeightTotal");
  locator.bindComponent(bayerMosaicParity, "BayerMosaicParity");
}

// Depth-first over component and its following siblings: chunk timers, gains and counters.
inline void Request::collectChunkFeatures(Component component) {
  for (; component.isValid(); ++component) {
    const int type = component.type();
    if (type == ctPropFloat) {
      const std::string name = component.name();
      if (name == "ChunkTimerValue" || name == "ChunkTimer") {
        m_pData->chunkTimers.push_back(std::make_unique<EnumPropertyF<double>>(component.hObj()));
      } else if (name == "ChunkGain") {
        addChunkGain(component);
      }
    } else if (type == ctPropInt64) {
      const std::string name = component.name();
      if (name == "ChunkCounterValue" || name == "ChunkCounter") {
        m_pData->chunkCounters.push_back(std::make_unique<EnumPropertyI64<int64_type>>(component.hObj()));
      }
    } else if ((type & ctList) != 0) {
      collectChunkFeatures(component.firstChild());
    }
  }
}

// A gain is indexed by its list's name without a leading "Gain"; the first of a name stays.
inline void Request::addChunkGain(const Component& component) {
  m_pData->chunkGains.push_back(std::make_unique<EnumPropertyF<double>>(component.hObj()));
  std::string selector = component.parent().name();
  if (selector.rfind("Gain", 0) == 0) selector.erase(0, 4);
  m_pData->chunkGainIndex.emplace(selector, static_cast<int>(m_pData->chunkGains.size() - 1));
}

}  // namespace zoORVANT::duzudav
