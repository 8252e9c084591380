// zo::StreamChannelData: the buffer record of a filled buffer (chunks, parts) and the two variants' queries.
#include <cstring>

#include "gentl_helpers.h"
#include "gentl_value_names.h"
#include "producer_adapter.h"
#include "stream_channel_data.h"
#include "support/log_writer.h"

namespace zo {

namespace {

// Builds the complete description of one filled buffer by querying the GenTL producer.
// GetBufferInfo is the common frame: it calls the variant's DoGetBufferInfo for the basic values,
// then adds chunk entries and image parts where payload type and GenTL version call for them. One
// variant fetches whole structures with a single vendor command, the other collects the same
// values one standard query at a time. JPEG and GenDC payloads get their parts from data already
// at hand instead of from part queries. The layout ID and payload size of the last chunk buffer
// are remembered in the stream, under its lock, to tell whether the chunk layout changed.
template <typename T>
T ReadAt(const uint8_t* base, size_t offset) {
  T value{};
  // A byte copy, because the offsets may be unaligned for T. Nothing is checked here: callers must
  // have compared offset plus size with the filled length before.
  std::memcpy(&value, base + offset, sizeof(T));
  return value;
}

// These values are compared with iPayloadType and decide which of the chunk and part readers run.
constexpr uint32_t kPayloadChunk = 4;
constexpr uint32_t kPayloadJPEG = 5;
constexpr uint32_t kPayloadJPEG2000 = 6;
constexpr uint32_t kPayloadMultiPart = 10;
constexpr uint32_t kPayloadGenDC = 11;

}  // namespace

// Returns false when a query of the variant or of a part failed. The record then still holds
// whatever could be read, so callers can go on using its flags and its request pointer.
bool StreamChannelData::GetBufferInfo(BUFFER_HANDLE buffer, BufferRecord& record) {
  // WaitForFilledBuffer and ReceiveOneBuffer call this with the same lock already held, so the
  // lock has to be re-entrant.
  CCriticalSectionLocker guard(m_lock);
  // Only the basic values are reset. The chunk and part vectors stay, which saves allocations and
  // lets an unchanged chunk layout be carried over from the previous buffer.
  record.info = ZO_BUFFER_INFO_FULL{};
  record.timestampIsNs = false;
  bool result = DoGetBufferInfo(buffer, record);
  const ZO_BUFFER_INFO_FULL& info = record.info;
  // Without any data, or with an aborted buffer, there is nothing to describe, so the remembered
  // chunk layout is left untouched too.
  if (!(info.iChunkPayloadSize != 0 || info.iSizeFilled != 0) || info.boIsAborted) return result;
  if (info.boContainsChunkData) {
    // A producer that reports no separate chunk payload size is judged by the filled size.
    const uint32_t payload = uint32_t(info.iChunkPayloadSize ? info.iChunkPayloadSize : info.iSizeFilled);
    // Layout ID 0 means unknown and never counts as the same. Two buffers with ID 7 and 1024 bytes
    // each match, so the second is unchanged; two with ID 0 are both reported as changed, and so
    // is ID 7 with 1024 and then 2048 bytes.
    const bool same = info.iChunkLayoutID != 0 && info.iChunkLayoutID == m_lastChunkLayoutID &&
                      payload == m_lastChunkPayloadSize;
    record.chunkLayoutChanged = !same;
    m_lastChunkLayoutID = info.iChunkLayoutID;
    m_lastChunkPayloadSize = payload;
  }
  const uint32_t payloadType = uint32_t(info.iPayloadType);
  if ((m_pAdapter->SupportsGenTLVersion(1, 3) && payloadType == kPayloadChunk) ||
      (m_pAdapter->SupportsGenTLVersion(1, 4) && info.boContainsChunkData)) {
    // The chunk list is fetched again only when it may differ. A fresh record has no chunks yet
    // and is therefore filled even if the stream has seen this layout before.
    if (record.chunkLayoutChanged || record.chunks.empty()) ReadChunkData(buffer, record);
  }
  if (!ReadParts(buffer, record)) result = false;
  return result;
}

// Uses the two-call pattern of GenTL: the first call with a null array asks for the count, the
// second fills the array. Failures are only reported and do not change the result of
// GetBufferInfo.
void StreamChannelData::ReadChunkData(BUFFER_HANDLE buffer, BufferRecord& record) {
  if (!m_pAdapter->pDSGetBufferChunkData_) return;
  size_t count = 0;
  int32_t result = m_pAdapter->pDSGetBufferChunkData_(m_hStream, buffer, nullptr, &count);
  if (result != GC_ERR_SUCCESS) {
    m_pAdapter->ReportFailure("zo::StreamChannelData::GetBufferInfo", "pDSGetBufferChunkData_",
                              "( hStream_, hBuffer, 0, &chunkCount )", result);
    return;
  }
  // Resizing only on a different count reuses the allocation; the second call overwrites the old
  // entries.
  if (count != record.chunks.size()) record.chunks.assign(count, SINGLE_CHUNK_DATA{});
  record.chunkCount = uint32_t(count);
  if (count == 0) return;
  result = m_pAdapter->pDSGetBufferChunkData_(m_hStream, buffer, record.chunks.data(), &count);
  if (result != GC_ERR_SUCCESS)
    m_pAdapter->ReportFailure("zo::StreamChannelData::GetBufferInfo", "pDSGetBufferChunkData_",
                              "( hStream_, hBuffer, pChunks, &chunkCount )", result);
}

// Only the multi-part branch can return false. JPEG and GenDC buffers are described without part
// queries to the producer, and other payloads have no parts to read.
bool StreamChannelData::ReadParts(BUFFER_HANDLE buffer, BufferRecord& record) {
  const uint32_t payloadType = uint32_t(record.info.iPayloadType);
  if (payloadType == kPayloadMultiPart && m_pAdapter->SupportsGenTLVersion(1, 5)) {
    // Stays 0 if the function is absent or fails, which results in an empty part list.
    uint32_t count = 0;
    if (m_pAdapter->pDSGetNumBufferParts_) {
      const int32_t r = m_pAdapter->pDSGetNumBufferParts_(m_hStream, buffer, &count);
      if (r != GC_ERR_SUCCESS)
        m_pAdapter->ReportFailure("zo::StreamChannelData::GetBufferInfo", "pDSGetNumBufferParts_",
                                  "( hStream_, hBuffer, &partCount )", r);
    }
    // The vector must have its final size before the loop, because DoGetMultiPartBufferInfo
    // refuses an index beyond it.
    if (count != record.parts.size()) record.parts.assign(count, MakeEmptyBufferPartRecord());
    record.partCount = count;
    // One failing part spoils the result but does not end the loop, so the remaining parts are
    // still read.
    bool ok = true;
    for (uint32_t i = 0; i < count; ++i)
      if (!DoGetMultiPartBufferInfo(buffer, i, record)) ok = false;
    return ok;
  }
  if (payloadType == kPayloadJPEG || payloadType == kPayloadJPEG2000) {
    ReadJPEGPart(record);
  } else if (payloadType == kPayloadGenDC && m_pAdapter->SupportsGenTLVersion(1, 6)) {
    ReadGenDCParts(record);
  }
  return true;
}

// Presents a compressed image as a single part made from the values of the whole buffer, so that
// users of the part list need no special case for it.
void StreamChannelData::ReadJPEGPart(BufferRecord& record) {
  const ZO_BUFFER_INFO_FULL& info = record.info;
  if (record.parts.size() != 1) record.parts.assign(1, MakeEmptyBufferPartRecord());
  record.partCount = 1;
  BufferPartRecord& part = record.parts[0];
  part.pBase = info.pBase;
  part.iDataSize = info.iSizeFilled;
  // The part's data type has its own numbering: payload type 5 becomes 10, payload type 6 becomes
  // 11.
  part.iDataType = uint32_t(info.iPayloadType) == kPayloadJPEG ? 10 : 11;
  part.iDataFormat = info.iPixelFormat;
  part.iDataFormatNamespace = info.iPixelFormatNamespace;
  part.iWidth = info.iWidth;
  part.iHeight = info.iHeight;
  part.iXOffset = info.iXOffset;
  part.iYOffset = info.iYOffset;
  part.iXPadding = info.iXPadding;
  part.iDeliveredImageHeight = info.iHeight;
  // The same defaults as in MakeEmptyBufferPartRecord. They are written again because a record
  // that already had exactly one part is reused without being reset.
  part.iSourceID = 255;
  part.iRegionID = 0xffff;
  part.iDataPurposeID = 0xffff;
}

void StreamChannelData::ReadGenDCParts(BufferRecord& record) {
  // The walk fills a local vector, so a container that turns out broken halfway never leaves a
  // partial list in the record.
  std::vector<BufferPartRecord> parts;
  if (!ParseGenDCContainer(static_cast<const uint8_t*>(record.info.pBase), record.info.iSizeFilled, parts)) return;
  record.parts = std::move(parts);
  record.partCount = uint32_t(record.parts.size());
}

// Walks container, components and parts by the offsets stored in the data and appends one record
// per part. The pBase pointers lead into the container itself, so the parts are valid only as long
// as that memory is. After false, the vector may hold the parts found before the failure and
// should be dropped.
bool ParseGenDCContainer(const uint8_t* container, size_t filled, std::vector<BufferPartRecord>& parts) {
  parts.clear();
  // 56 bytes is where the table of component offsets starts; the component count is read from the
  // 4 bytes just before it.
  if (!container || filled < 56) return false;
  // Every offset comes from the device: anything outside the filled bytes ends the walk.
  const uint32_t components = ReadAt<uint32_t>(container, 52);
  // Computed in 64 bits on purpose: with 0x20000000 components, a 32-bit product with 8 would wrap
  // to 0 and pass the test.
  if (56 + uint64_t(components) * 8 > filled) return false;
  for (uint32_t c = 0; c < components; ++c) {
    const uint64_t comp = ReadAt<uint64_t>(container, 56 + size_t(c) * 8);
    // The first comparison keeps the unsigned subtraction from wrapping. With 1000 bytes filled
    // and a component at 950, only 50 remain and the walk ends.
    if (comp > filled || filled - comp < 56) return false;
    const uint8_t* cp = container + comp;
    const uint16_t partCount = ReadAt<uint16_t>(cp, 46);
    // The part offsets follow at byte 48 of the component, 8 bytes each, so two parts need 64
    // bytes from the component's start.
    if (48 + uint64_t(partCount) * 8 > filled - comp) return false;
    for (uint16_t p = 0; p < partCount; ++p) {
      const uint64_t partOffset = ReadAt<uint64_t>(cp, 48 + size_t(p) * 8);
      // Part offsets count from the start of the container, not of the component. 50 bytes cover
      // the furthest field read below, the 2 bytes at offset 48.
      if (partOffset > filled || filled - partOffset < 50) return false;
      const uint8_t* pp = container + partOffset;
      BufferPartRecord part = MakeEmptyBufferPartRecord();
      const uint64_t dataOffset = ReadAt<uint64_t>(pp, 32);
      const uint64_t dataSize = ReadAt<uint64_t>(pp, 24);
      // Offset and size are tested separately, since their sum could overflow 64 bits and look
      // small.
      if (dataOffset > filled || dataSize > filled - dataOffset) return false;
      part.pBase = const_cast<uint8_t*>(container + dataOffset);
      part.iDataSize = size_t(dataSize);
      const uint16_t headerType = ReadAt<uint16_t>(pp, 0);
      part.iDataType = headerType;
      part.iDataFormat = ReadAt<uint32_t>(pp, 8);
      part.iDataFormatNamespace = 4;
      // Source, region, purpose and offsets come from the component header, so the parts of one
      // component share them.
      part.iSourceID = ReadAt<uint16_t>(cp, 12);
      part.iRegionID = ReadAt<uint16_t>(cp, 14);
      part.iDataPurposeID = ReadAt<uint16_t>(cp, 10);
      part.iXOffset = ReadAt<uint32_t>(cp, 16);
      part.iYOffset = ReadAt<uint32_t>(cp, 20);
      // The high byte of the header type selects the parts that carry a size: 0x4200 shifted by 8
      // gives 0x42. For other types the bytes from offset 40 on are not interpreted and the
      // geometry remains 0.
      if ((headerType >> 8) == 0x42) {
        part.iWidth = ReadAt<uint32_t>(pp, 40);
        part.iHeight = ReadAt<uint32_t>(pp, 44);
        part.iXPadding = ReadAt<uint16_t>(pp, 48);
        part.iDeliveredImageHeight = part.iHeight;
      }
      parts.push_back(part);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The kit's producers

StreamChannelDataZO::~StreamChannelDataZO() = default;

// Applies to devices whose transport layer type is "GEV", and only if the producer exports the
// optional setter. Both values are attempted even if the first is refused; failures are reported
// but do not stop the opening of the stream.
void StreamChannelDataZO::ConfigureGEVAutoNegotiation(bool enable, int32_t mode, DEV_HANDLE device) {
  if (GetDeviceStringInfo(m_pLog, m_pAdapter, device, DEVICE_INFO_TLTYPE) != "GEV") return;
  if (!m_pAdapter->pTLIZO_DevSetParam_) return;
  bool8_t flag = enable ? 1 : 0;
  int32_t result = m_pAdapter->pTLIZO_DevSetParam_(device, DEVICE_INFO_AUTONEG_OPTIMAL_SCPS_VALUE, &flag, 1);
  if (result != GC_ERR_SUCCESS)
    m_pAdapter->ReportFailure("zo::StreamChannelDataZO::ConfigureGEVAutoNegotiation", "pTLIZO_DevSetParam_",
                              "( hDev, DEVICE_INFO_AUTONEG_OPTIMAL_SCPS_VALUE, &flag, 1 )", result);
  result = m_pAdapter->pTLIZO_DevSetParam_(device, DEVICE_INFO_AUTONEG_OPTIMAL_SCPS_VALUE_MODE, &mode, sizeof(mode));
  if (result != GC_ERR_SUCCESS)
    m_pAdapter->ReportFailure("zo::StreamChannelDataZO::ConfigureGEVAutoNegotiation", "pTLIZO_DevSetParam_",
                              "( hDev, DEVICE_INFO_AUTONEG_OPTIMAL_SCPS_VALUE_MODE, &mode, 4 )", result);
}

// A single vendor command fills the whole ZO_BUFFER_INFO_FULL at once, so the producer and this
// code must agree on its layout.
bool StreamChannelDataZO::DoGetBufferInfo(BUFFER_HANDLE buffer, BufferRecord& record) {
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  size_t size = sizeof(record.info);
  const int32_t result =
      m_pAdapter->pDSGetBufferInfo_(m_hStream, buffer, BUFFER_INFO_CMD(BUFFER_INFO_FULL), &type, &record.info, &size);
  if (result != GC_ERR_SUCCESS) {
    m_pAdapter->ReportFailure("zo::StreamChannelDataZO::DoGetBufferInfo", "pDSGetBufferInfo_",
                              "( hStream_, hBuffer, BUFFER_INFO_FULL, &type, pRecord, &size )", result);
    return false;
  }
  // The kit's producers report nanoseconds.
  record.timestampIsNs = true;
  return true;
}

// Fills the part entry in place with one call; ReadParts must have sized record.parts first.
bool StreamChannelDataZO::DoGetMultiPartBufferInfo(BUFFER_HANDLE buffer, uint32_t partIndex, BufferRecord& record) {
  if (!m_pAdapter->pDSGetBufferPartInfo_ || partIndex >= record.parts.size()) return false;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  size_t size = sizeof(BufferPartRecord);
  const int32_t result = m_pAdapter->pDSGetBufferPartInfo_(m_hStream, buffer, partIndex,
                                                           BUFFER_PART_INFO_CMD(BUFFER_PART_INFO_FULL), &type,
                                                           &record.parts[partIndex], &size);
  if (result != GC_ERR_SUCCESS) {
    m_pAdapter->ReportFailure("zo::StreamChannelDataZO::DoGetMultiPartBufferInfo", "pDSGetBufferPartInfo_",
                              "( hStream_, hBuffer, partIndex, BUFFER_PART_INFO_FULL, &type, pPart, &size )", result);
    return false;
  }
  return true;
}

// A closed stream and a failed query both answer false, so "nothing pending" is not proof that the
// producer was asked successfully.
bool StreamChannelDataZO::HasPendingBuffers() {
  CCriticalSectionLocker guard(m_lock);
  if (!m_hStream) return false;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  uint64_t pending = 0;
  size_t size = sizeof(pending);
  return m_pAdapter->pDSGetInfo_(m_hStream, STREAM_INFO_CMD(STREAM_INFO_NUM_PENDING), &type, &pending, &size) ==
             GC_ERR_SUCCESS &&
         pending > 0;
}

// ---------------------------------------------------------------------------------------------
// Other producers

StreamChannelData3rdParty::~StreamChannelData3rdParty() = default;

// The standard interface has no setting for this, so the arguments are ignored and the situation
// is only logged.
void StreamChannelData3rdParty::ConfigureGEVAutoNegotiation(bool /*enable*/, int32_t /*mode*/, DEV_HANDLE /*device*/) {
  if (m_pLog)
    m_pLog->writeInformation("%s: This GenTL producer(%s) does not allow to configure auto negotiation of the max. "
                             "packet size but might do this internally.\n",
                             "zo::StreamChannelData3rdParty::ConfigureGEVAutoNegotiation",
                             m_pAdapter->fileName().c_str());
}

namespace {

// One value of a buffer in its natural size; GC_ERR_NOT_IMPLEMENTED keeps the default and counts as success.
template <typename T>
bool GetBufferPODInfo(GenTLProducerAdapter* adapter, LogMsgWriter* log, DS_HANDLE stream, BUFFER_HANDLE buffer,
                      BUFFER_INFO_CMD command, T& value, int32_t* rawResult = nullptr) {
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  // The producer writes into a temporary, so a failed call can't damage the default that the
  // caller placed in value.
  T read{};
  size_t size = sizeof(T);
  const int32_t result = adapter->pDSGetBufferInfo_(stream, buffer, command, &type, &read, &size);
  // Since an unimplemented command also returns true, a caller that must know whether a value
  // really arrived needs this raw code.
  if (rawResult) *rawResult = result;
  if (result == GC_ERR_SUCCESS) {
    value = read;
    return true;
  }
  if (result == GC_ERR_NOT_IMPLEMENTED) return true;
  if (log)
    log->writeError("%s(%d): ERROR during call to DSGetBufferInfo( %p %p, %s, %s, %p, %d ): %s.\n",
                    "zo::GetBufferPODInfo", __LINE__, stream, buffer, BufferInfoCmdToString(command),
                    InfoDataTypeToString(type), static_cast<void*>(&read), int(sizeof(T)), GCErrorToString(result));
  return false;
}

}  // namespace

// Assembles the record from single standard queries. A failed query is remembered in ok, but most
// of the others still run, so the record ends up as complete as the producer allows.
bool StreamChannelData3rdParty::DoGetBufferInfo(BUFFER_HANDLE buffer, BufferRecord& record) {
  ZO_BUFFER_INFO_FULL& info = record.info;
  auto get = [&](BUFFER_INFO_CMD command, auto& value) {
    return GetBufferPODInfo(m_pAdapter, m_pLog, m_hStream, buffer, command, value);
  };
  bool ok = get(BUFFER_INFO_USER_PTR, info.pUserData);
  // The query stands before "&& ok" in these lines so that it is executed even after an earlier
  // failure.
  bool8_t newData = 1;
  ok = get(BUFFER_INFO_NEW_DATA, newData) && ok;
  // newData starts as 1, so a producer that doesn't implement the query is taken to deliver new
  // data. A clear "no" ends here with only the user pointer and the abort flag, which makes
  // GetBufferInfo skip chunks and parts.
  if (!newData) {
    info.boIsAborted = 1;  // the no-new-data flag
    return false;
  }
  ok = get(BUFFER_INFO_IS_INCOMPLETE, info.boIsIncomplete) && ok;
  ok = get(BUFFER_INFO_SIZE_FILLED, info.iSizeFilled) && ok;
  // No separate transfer size is queried; the filled size stands in for it.
  info.iTransferSize = info.iSizeFilled;
  ok = get(BUFFER_INFO_FRAMEID, info.iFrameID) && ok;
  // The default for producers that don't implement the payload type query; it leads into the
  // geometry branch below.
  info.iPayloadType = 1;
  if (!get(BUFFER_INFO_PAYLOADTYPE, info.iPayloadType)) {
    info.iPayloadType = 1;
    ok = false;
  }
  ok = get(BUFFER_INFO_IMAGEPRESENT, info.boImagePresent) && ok;
  const uint32_t payloadType = uint32_t(info.iPayloadType);
  // Multi-part and GenDC buffers describe geometry per part, so the buffer-wide values are not
  // queried for them even when an image is present.
  if (payloadType == 1 || (info.boImagePresent && payloadType != kPayloadMultiPart && payloadType != kPayloadGenDC)) {
    // All bits set marks "unknown". An unimplemented query leaves it in place, and
    // CopyBufferRecord later turns such a width or height into -1.
    info.iPixelFormat = ~uint64_t(0);
    info.iWidth = ~size_t(0);
    info.iHeight = ~size_t(0);
    // A failed geometry query leaves its default.
    auto geometry = [&](BUFFER_INFO_CMD command, auto& value, auto fallback) {
      if (!get(command, value)) {
        value = fallback;
        ok = false;
      }
    };
    geometry(BUFFER_INFO_XOFFSET, info.iXOffset, size_t(0));
    geometry(BUFFER_INFO_YOFFSET, info.iYOffset, size_t(0));
    geometry(BUFFER_INFO_XPADDING, info.iXPadding, size_t(0));
    geometry(BUFFER_INFO_YPADDING, info.iYPadding, size_t(0));
    geometry(BUFFER_INFO_PIXELFORMAT, info.iPixelFormat, ~uint64_t(0));
    geometry(BUFFER_INFO_PIXELFORMAT_NAMESPACE, info.iPixelFormatNamespace, uint64_t(0));
    geometry(BUFFER_INFO_WIDTH, info.iWidth, ~size_t(0));
    geometry(BUFFER_INFO_HEIGHT, info.iHeight, ~size_t(0));
    geometry(BUFFER_INFO_IMAGEOFFSET, info.iImageOffset, size_t(0));
    // A namespace still 0, whether unimplemented, failed or reported as such, is replaced by 4,
    // the value that the GenDC walk uses as well.
    if (info.iPixelFormatNamespace == 0) info.iPixelFormatNamespace = 4;
  }
  ok = get(BUFFER_INFO_BASE, info.pBase) && ok;
  bool haveNs = false;
  if (m_pAdapter->SupportsGenTLVersion(1, 4)) {
    int32_t raw = 0;
    uint64_t ns = 0;
    // Called without a log, because a producer lacking this timestamp is no error. The raw code is
    // checked since the return value would also be true for "not implemented".
    GetBufferPODInfo(m_pAdapter, nullptr, m_hStream, buffer, BUFFER_INFO_TIMESTAMP_NS, ns, &raw);
    if (raw == GC_ERR_SUCCESS) {
      info.iTimestamp = ns;
      haveNs = true;
    }
  }
  record.timestampIsNs = haveNs;
  // The fallback is in whatever unit the producer uses, which is why timestampIsNs is recorded
  // along with it.
  if (!haveNs) ok = get(BUFFER_INFO_TIMESTAMP, info.iTimestamp) && ok;
  // A failure here is tolerated: the buffer counts as one without chunks and ok is not cleared.
  if (!get(BUFFER_INFO_CONTAINS_CHUNKDATA, info.boContainsChunkData)) info.boContainsChunkData = 0;
  if ((m_pAdapter->SupportsGenTLVersion(1, 2) && payloadType == kPayloadChunk) ||
      (m_pAdapter->SupportsGenTLVersion(1, 4) && info.boContainsChunkData)) {
    ok = get(BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE, info.iChunkPayloadSize) && ok;
    // With ID 0, GetBufferInfo treats the layout as changed and does not rely on chunk entries
    // from an earlier buffer.
    if (!get(BUFFER_INFO_CHUNKLAYOUTID, info.iChunkLayoutID)) {
      info.iChunkLayoutID = 0;
      return false;
    }
  }
  return ok;
}

// Queries the part field by field into record.parts. A failed field is logged and makes the result
// false, but the following fields are still read.
bool StreamChannelData3rdParty::DoGetMultiPartBufferInfo(BUFFER_HANDLE buffer, uint32_t partIndex,
                                                         BufferRecord& record) {
  if (!m_pAdapter->pDSGetBufferPartInfo_ || partIndex >= record.parts.size()) return false;
  BufferPartRecord& part = record.parts[partIndex];
  bool ok = true;
  auto get = [&](BUFFER_PART_INFO_CMD command, auto& value, bool optional) {
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    // A temporary of the field's own type, so the size passed to the producer matches the field
    // and a failed call leaves it alone.
    std::remove_reference_t<decltype(value)> read{};
    size_t size = sizeof(read);
    const int32_t result =
        m_pAdapter->pDSGetBufferPartInfo_(m_hStream, buffer, partIndex, command, &type, &read, &size);
    if (result == GC_ERR_SUCCESS) {
      value = read;
      return;
    }
    // Optional fields may be unavailable without counting as a failure; the entry then keeps the
    // value it had.
    if (optional && result == GC_ERR_NOT_AVAILABLE) return;
    if (m_pLog)
      m_pLog->writeError("%s(%d): ERROR during call to DSGetBufferPartInfo( %p %p, %u, %s, %s, %p, %d ): %s.\n",
                         "zo::GetBufferPartPODInfo", __LINE__, m_hStream, buffer, partIndex,
                         BufferPartInfoCmdToString(command), InfoDataTypeToString(type), static_cast<void*>(&read),
                         int(sizeof(read)), GCErrorToString(result));
    ok = false;
  };
  get(BUFFER_PART_INFO_BASE, part.pBase, false);
  get(BUFFER_PART_INFO_DATA_SIZE, part.iDataSize, false);
  get(BUFFER_PART_INFO_DATA_TYPE, part.iDataType, false);
  get(BUFFER_PART_INFO_DATA_FORMAT, part.iDataFormat, false);
  get(BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE, part.iDataFormatNamespace, false);
  get(BUFFER_PART_INFO_WIDTH, part.iWidth, false);
  get(BUFFER_PART_INFO_HEIGHT, part.iHeight, false);
  get(BUFFER_PART_INFO_XOFFSET, part.iXOffset, false);
  get(BUFFER_PART_INFO_YOFFSET, part.iYOffset, false);
  get(BUFFER_PART_INFO_XPADDING, part.iXPadding, false);
  get(BUFFER_PART_INFO_SOURCE_ID, part.iSourceID, true);
  get(BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT, part.iDeliveredImageHeight, false);
  // These two fields are requested from GenTL 1.6 on; for older producers the defaults from
  // MakeEmptyBufferPartRecord remain.
  if (m_pAdapter->SupportsGenTLVersion(1, 6)) {
    get(BUFFER_PART_INFO_REGION_ID, part.iRegionID, true);
    get(BUFFER_PART_INFO_DATA_PURPOSE_ID, part.iDataPurposeID, true);
  }
  return ok;
}

// Asks for the number of queued buffers first and turns to the started count only if that query
// fails. A successful answer of 0 is final and gives false.
bool StreamChannelData3rdParty::HasPendingBuffers() {
  CCriticalSectionLocker guard(m_lock);
  if (!m_hStream) return false;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  size_t queued = 0;
  size_t size = sizeof(queued);
  if (m_pAdapter->pDSGetInfo_(m_hStream, STREAM_INFO_NUM_QUEUED, &type, &queued, &size) == GC_ERR_SUCCESS)
    return queued > 0;
  uint64_t started = 0;
  // Set again, because size is an in/out argument that the first call may have changed and the
  // second value has another type.
  size = sizeof(started);
  if (m_pAdapter->pDSGetInfo_(m_hStream, STREAM_INFO_NUM_STARTED, &type, &started, &size) == GC_ERR_SUCCESS)
    return started > 0;
  return false;
}

}  // namespace zo
