// zo::CGenTLFunc: chunk data and buffer parts of a delivered buffer (post-processing thread).
#include <algorithm>

#include "driver_framework/proc_head.h"
#include "genicam/genicam_adapter.h"
#include "gentl_func.h"
#include "gentl_func_helpers.h"
#include "pixel_format_tables.h"
#include "producer_adapter.h"
#include "support/exceptions.h"

namespace zo {

using namespace platform::genapi;

namespace {

// Decodes the chunk data of a delivered buffer and describes its parts to the request that owns
// it. HandleChunkData attaches the buffer to a chunk adapter, refreshes the request's chunk
// features, and then settles the pixel format and resizes the image layout. HandleBufferParts
// translates each part's type and format, and can make the first suitable part the request's
// image. Both work from one GenTLBufferInfo record, and the chunk path may fill in its pixel
// format.
constexpr const char kChunkFunction[] = "zo::CGenTLFunc::HandleChunkData";
// GenDC component types that are passed on unchanged; PartTypeOf turns any other into 0.
constexpr uint64_t kGenDCComponentTypes[] = {0x4000, 0x4001, 0x4200, 0x4201, 0x4202, 0x4203};

// Payload types whose single image is described by the record's own pixel format, so that format
// must be settled before the layout is resized.
bool CarriesPixelFormat(int32_t payloadType) {
  return payloadType == PAYLOAD_TYPE_IMAGE || payloadType == PAYLOAD_TYPE_CHUNK_DATA ||
         payloadType == PAYLOAD_TYPE_CHUNK_ONLY;
}

// Maps a producer's part type to the driver's numbering, with 0 for unknown. Outside GenDC, 1 to 9
// stay as they are, while 10 becomes 1000, 11 becomes 1001 and 1000 becomes 10.
int64_t PartTypeOf(uint64_t dataType, bool genDC) {
  if (genDC)
    return std::find(std::begin(kGenDCComponentTypes), std::end(kGenDCComponentTypes), dataType) !=
                   std::end(kGenDCComponentTypes)
               ? int64_t(dataType)
               : 0;
  if (dataType >= 1 && dataType <= 9) return int64_t(dataType);
  if (dataType == 10) return 1000;
  if (dataType == 11) return 1001;
  if (dataType == 1000) return 10;
  return 0;
}

// These three tests expect the result of PartTypeOf, not the producer's raw type: a raw 10 counts
// as compressed only once it has become 1000.
bool IsImagePartType(int64_t t) { return (t >= 1 && t <= 9) || t == 0x4200; }
bool IsCompressedPartType(int64_t t) { return t == 1000 || t == 1001 || t == 0x4201 || t == 0x4202; }
// Narrower than IsImagePartType: types 5 to 9 are described as images but never become the
// request's main image.
bool IsTakenAsImage(int64_t t) { return (t >= 1 && t <= 4) || t == 0x4200; }

}  // namespace

// Returns true when decoding failed. False means success, or that there was nothing to decode.
bool CGenTLFunc::HandleChunkData(CProcHead* request, GenTLBufferInfo& info, CImageLayout2D* layout,
                                 ChunkAdapterHolder& holder) {
  const CBuffer* buffer = layout->GetBuffer();
  const size_t layoutSize = buffer ? buffer->GetAllocatedSize() : 0;
  // The chunk payload size is preferred, then the filled size, and neither may exceed the
  // allocated memory. With no chunk size, 5000 bytes filled and 4096 allocated, 4096 are used. A
  // missing buffer gives 0 and ends in the early return below.
  const uint64_t usable =
      std::min<uint64_t>(info.chunkPayloadSize != 0 ? info.chunkPayloadSize : info.sizeFilled64, layoutSize);
  if (usable == 0 || info.isIncomplete) {
    if (!info.imagePresent && info.sizeFilled64 == 0) {
      layout->SetFooterSize(0);
      layout->Allocate(1, 0, 0);
    }
    return false;
  }
  bool failed = false;
  // Chunk offsets count from the start of the whole buffer, which need not be where the layout's
  // image data starts.
  auto* data = static_cast<uint8_t*>(info.base ? info.base : layout->GetDataPointer());
  try {
    // If the same memory arrives with an unchanged chunk layout, the adapter only needs to read
    // the new content. All three conditions are required, otherwise old chunk positions would be
    // applied to a different buffer.
    if (!info.chunkLayoutChanged && holder.attachedTo == data && holder.IsAttached()) {
      holder.UpdateBuffer(data);
    } else {
      holder.attachedTo = data;
      if (holder.gev) {
        holder.gev->AttachBuffer(data, int64_t(usable));
      } else if (holder.generic && !info.chunks.empty()) {
        // The test below compares the length with the space left after the offset instead of
        // adding the two, as a sum could wrap around. With 1000 usable bytes, offset 900 and
        // length 200, only 100 bytes are left and the chunk is dropped.
        std::vector<SingleChunkData_t> chunks;
        chunks.reserve(info.chunks.size());
        // The producer's offsets are not trusted: a chunk that does not lie inside the buffer is left out.
        for (const SINGLE_CHUNK_DATA& c : info.chunks)
          if (c.ChunkOffset >= 0 && uint64_t(c.ChunkOffset) <= usable && c.ChunkLength <= usable - uint64_t(c.ChunkOffset))
            chunks.push_back({c.ChunkID, c.ChunkOffset, c.ChunkLength});
        holder.generic->AttachBuffer(data, chunks.data(), int64_t(chunks.size()));
      } else {
        if (GetLog())
          GetLog()->writeError("%s: Failed to decode chunk data(bufferSize: %zu, layout Size: %zu, bufferSizeFilled: %zu, "
                               "deliveredChunkPayloadSize_: %zu, pChunkData: %p, reported chunk count: %zu).\n",
                               kChunkFunction, size_t(usable), layoutSize, size_t(info.sizeFilled64),
                               size_t(info.chunkPayloadSize), static_cast<const void*>(info.chunks.data()),
                               info.chunks.size());
        // Forces a full attach for the next buffer. Processing goes on, so the image layout is
        // still set up without chunk data.
        holder.attachedTo = nullptr;
        failed = true;
      }
    }
    const HOBJ chunkList = GetRequestChunkListHandle(request);
    if (chunkList != -1 && m_pRemoteDeviceAdapter) {
      ComponentRef(chunkList).setFlag(false, cfInvisible);
      const HOBJ first = ComponentRef(chunkList).firstChild();
      if (first != ComponentRef::kNoObject) m_pRemoteDeviceAdapter->UpdateUnrolledFeatureTree(first);
      OnChunkDataDecoded(request);
    }
    if (CarriesPixelFormat(info.payloadType)) {
      // Must come before the resize, which takes the format from the record.
      SettlePixelFormat(info);
      ResizeImageLayout(request, info);
    }
  } catch (const Ezo& e) {
    if (GetLog())
      GetLog()->writeError("%s: %s(%d) while decoding chunk data(bufferSize: %zu, layout Size: %zu, bufferSizeFilled: "
                           "%zu, deliveredChunkPayloadSize_: %zu).\n",
                           kChunkFunction, e.message().c_str(), e.code(), size_t(usable), layoutSize,
                           size_t(info.sizeFilled64), size_t(info.chunkPayloadSize));
    failed = true;
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), kChunkFunction, __LINE__, e);
    if (GetLog())
      GetLog()->writeError("%s: Used buffer sizes: bufferSize: %zu, layout Size: %zu, bufferSizeFilled: %zu, "
                           "deliveredChunkPayloadSize_: %zu).\n",
                           kChunkFunction, size_t(usable), layoutSize, size_t(info.sizeFilled64),
                           size_t(info.chunkPayloadSize));
    // The adapter's state is unknown after an exception, so the next buffer is attached anew.
    holder.attachedTo = nullptr;
    if (CarriesPixelFormat(info.payloadType)) {
      try {
        // The chunk nodes could not be decoded, so the device's current PixelFormat is used to
        // give the image a layout all the same. The inner try keeps a second failure from leaving
        // this handler.
        if (IsReadableNode(m_mandatoryFeatures.m_pPixelFormat))
          info.pixelFormat = uint64_t(m_mandatoryFeatures.m_pPixelFormat->GetIntValue());
        ResizeImageLayout(request, info);
      } catch (const GenericException& inner) {
        LogGenApiException(GetLog(), kChunkFunction, __LINE__, inner);
      }
    }
    failed = true;
  }
  return failed;
}

void CGenTLFunc::SettlePixelFormat(GenTLBufferInfo& info) {
  // A format reported by the producer wins. Otherwise the chunk value comes first, as it belongs
  // to this very frame, while the device's feature may have changed since. If neither can be read,
  // the format stays unknown.
  if (info.pixelFormat != GenTLBufferInfo::kUnknown64) return;
  try {
    if (IsReadableNode(m_chunkFeatures.m_pChunkPixelFormat))
      info.pixelFormat = uint64_t(m_chunkFeatures.m_pChunkPixelFormat->GetValue());
    else if (IsReadableNode(m_mandatoryFeatures.m_pPixelFormat))
      info.pixelFormat = uint64_t(m_mandatoryFeatures.m_pPixelFormat->GetIntValue());
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), kChunkFunction, __LINE__, e);
  }
}

// Describes every part, and if takeImage is set, turns the first suitable part of a complete
// buffer into the request's image.
void CGenTLFunc::HandleBufferParts(CProcHead* request, CImageLayout2D* layout, const GenTLBufferInfo& info,
                                   bool takeImage) {
  const bool genDC = info.payloadType == PAYLOAD_TYPE_GENDC;
  request->ResizeBufferPartList(unsigned(info.parts.size()));
  bool imageTaken = false;
  for (size_t i = 0; i < info.parts.size(); ++i) {
    const ZO_BUFFER_PART_INFO_FULL& part = info.parts[i];
    BufferPartDescription d;
    d.address = part.pBase;
    d.dataSize = int64_t(part.iDataSize);
    d.dataType = PartTypeOf(part.iDataType, genDC);
    d.width = int64_t(part.iWidth);
    d.height = int64_t(part.iHeight);
    d.offsetX = int64_t(part.iXOffset);
    d.offsetY = int64_t(part.iYOffset);
    d.paddingX = int64_t(part.iXPadding);
    d.sourceID = int64_t(part.iSourceID);
    d.regionID = int64_t(part.iRegionID);
    d.groupID = int64_t(part.iDataPurposeID);
    const int32_t raw = GetRawFormatFromPixelFormat(int64_t(part.iDataFormatNamespace), uint32_t(part.iDataFormat));
    // An image part whose format has no driver equivalent skips this branch and ends in the last
    // one, which keeps the producer's own format number.
    if (IsImagePartType(d.dataType) && raw > 0) {
      DescribeImagePart(d, raw);
    } else if (IsCompressedPartType(d.dataType)) {
      d.pixelFormat = raw;
    } else {
      d.pixelFormat = int32_t(part.iDataFormat);
    }
    if (takeImage && !imageTaken && !info.isIncomplete && IsTakenAsImage(d.dataType)) {
      const auto* base = static_cast<const uint8_t*>(info.base);
      const auto* at = static_cast<const uint8_t*>(part.pBase);
      // Distance of the part from the start of the buffer. With the base at 0x1000 and the part at
      // 0x1400 it is 1024, so a part of 2000 bytes gives a used size of 3024 below. It is 0 if the
      // base is unknown or lies behind the part.
      const uint64_t offset = base && at >= base ? uint64_t(at - base) : 0;
      HandleImageDataDescribedByLayoutPointer(request, layout, int(i), offset + part.iDataSize,
                                              part.iDataFormatNamespace, part.iDataFormat, int64_t(part.iXOffset),
                                              int64_t(part.iYOffset), int64_t(part.iWidth), int64_t(part.iHeight), 0,
                                              offset);
      SetBufferBayerAttribute(request, int64_t(part.iDataFormat));
      imageTaken = true;
    }
    const bool hasGeometry = part.iDataFormatNamespace != 0 && part.iWidth != 0;
    request->UpdateBufferPartProperties(unsigned(i), d, hasGeometry);
  }
}

// Appends one entry per channel to each list, so d must arrive with empty lists and raw must be a
// valid driver format. Three channels give three entries in each list, and index c means the same
// channel in all of them.
void CGenTLFunc::DescribeImagePart(BufferPartDescription& d, int32_t raw) {
  const int width = int(d.width), height = int(d.height);
  d.pixelFormat = raw;
  d.channelCount = CImageLayout2D::GetChannelCount(raw);
  d.bytesPerPixel = CImageLayout2D::GetBytesPerPixel(raw);
  for (int c = 0; c < int(d.channelCount); ++c) {
    d.channelOffset.push_back(CImageLayout2D::GetDefaultChannelOffset(raw, width, height, int(d.channelCount), c));
    d.linePitch.push_back(CImageLayout2D::GetDefaultLinePitch(raw, width, c));
    d.pixelPitch.push_back(CImageLayout2D::GetPixelPitch(raw, c));
    d.channelBitDepth.push_back(CImageLayout2D::GetChannelBitDepth(raw));
    d.channelDesc.push_back(CImageLayout2D::GetChannelDesc(raw, c));
  }
}

}  // namespace zo
