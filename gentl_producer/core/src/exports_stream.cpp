// Data-stream functions and TLIZO_DSQueueBufferEx / TLIZO_DSSetStreamParam.
#include <algorithm>

#include "buffer.h"
#include "data_stream.h"
#include "device_module.h"
#include "frame.h"
#include "info_names.h"
#include "system_module.h"

using namespace GenTL;

namespace {

bool legacyMode() {
  SystemModule* system = SystemModule::Instance();
  return system && system->LegacyMode();
}

template <typename Body>
int32_t RunStreamExport(const char* name, DS_HANDLE handle, Body&& body) {
  return RunExport(name, kCheckInit, [&](std::string& message) -> int32_t {
    zo::DataStreamModule* stream = getDataStream(handle);
    return body(*stream, message);
  });
}

int32_t queueBufferEx(zo::DataStreamModule& stream, BUFFER_HANDLE hBuffer, uint64_t perBufferValue) {
  zo::GenTLBuffer* buffer = stream.FindBuffer(hBuffer);
  buffer->timeout = static_cast<uint32_t>(std::min<uint64_t>(perBufferValue, 0xFFFFFFFFu));
  stream.QueueAnnouncedBuffer(buffer);
  return 0;
}

// Answers every entry of a stacked query with its own iResult; the call returns the first failure
// and its message.
template <typename Entry, typename Query>
int32_t answerStacked(Entry* entries, size_t count, std::string& message, Query&& query) {
  int32_t first = 0;
  for (size_t i = 0; i < count; ++i) {
    Entry& entry = entries[i];
    std::string entryMessage;
    int32_t result = 0;
    try {
      INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
      size_t size = entry.iSize;
      query(entry, &type, &size);
      entry.iType = type;
      entry.iSize = size;
    } catch (...) {
      result = ConvertCurrentException(entryMessage);
    }
    entry.iResult = result;
    if (result != 0 && first == 0) {
      first = result;
      message = entryMessage;
    }
  }
  return first;
}

}  // namespace

extern "C" {

GC_API DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
  return RunStreamExport("GenTL::DSAnnounceBuffer", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    if (!pBuffer) throw zo::ETLInvalidParameter("Invalid pBuf parameter(NULL)");
    stream.AnnounceBufferChecked(pBuffer, iSize, pPrivate, phBuffer);
    return 0;
  });
}

GC_API DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
  return RunStreamExport("GenTL::DSAllocAndAnnounceBuffer", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    stream.AnnounceBufferChecked(nullptr, iSize, pPrivate, phBuffer);
    return 0;
  });
}

GC_API DSAnnounceCompositeBuffer(DS_HANDLE hDataStream, size_t iNumSegments, void** ppSegments, size_t* piSizes,
                                 void* /*pPrivate*/, BUFFER_HANDLE* phBuffer) {
  return RunStreamExport("GenTL::DSAnnounceCompositeBuffer", hDataStream, [&](zo::DataStreamModule&, std::string&) -> int32_t {
    if (!phBuffer) throw zo::ETLInvalidParameter("Invalid phBuffer parameter(NULL)");
    for (size_t i = 0; i < iNumSegments; ++i) {
      if (!ppSegments || !ppSegments[i])
        throw zo::ETLInvalidParameter(zo::FormatString("Invalid segment pointer passed(NULL) for segment %zu", i));
      if (!piSizes || piSizes[i] == 0)
        throw zo::ETLInvalidParameter(zo::FormatString("Invalid segment size passed(0) for segment %zu", i));
    }
    throw zo::ETLNotImplemented("AnnounceCompositeBuffer is currently not implemented");
  });
}

GC_API DSClose(DS_HANDLE hDataStream) {
  return RunStreamExport("GenTL::DSClose", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    DeviceModule* device = OpenStreamDevice(hDataStream);
    if (!device) throw zo::ETLInvalidHandle("Invalid stream handle(not registered)");
    device->CloseDataStream(&stream);
    return 0;
  });
}

GC_API DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) {
  return RunStreamExport("GenTL::DSFlushQueue", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    switch (iOperation) {
      case ACQ_QUEUE_INPUT_TO_OUTPUT:
        stream.FlushInputToOutput();
        break;
      case ACQ_QUEUE_OUTPUT_DISCARD:
        stream.DiscardOutputQueue();
        break;
      case ACQ_QUEUE_ALL_TO_INPUT:
        stream.DiscardOutputQueue();
        stream.RequeueUnqueuedBuffers();
        break;
      case ACQ_QUEUE_UNQUEUED_TO_INPUT:
        stream.RequeueUnqueuedBuffers();
        break;
      case ACQ_QUEUE_ALL_DISCARD:
        stream.DiscardAll();
        break;
      default:
        throw zo::ETLInvalidParameter(AcqQueueTypeToString(iOperation));
    }
    return 0;
  });
}

GC_API DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
  return RunStreamExport("GenTL::DSStartAcquisition", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    if (iStartFlags != ACQ_START_FLAGS_DEFAULT)
      throw zo::ETLNotImplemented(zo::FormatString("Unsupported value for iStartFlags(%d)", iStartFlags));
    if (iNumToAcquire == 0) throw zo::ETLInvalidParameter("Number of Images to Duzudav equals 0!");
    if (!legacyMode() && stream.GetAnnouncedCount() == 0)
      throw zo::ETLInvalidBuffer("No buffers have been announced so far");
    stream.StartAcquisition(iNumToAcquire);
    return 0;
  });
}

GC_API DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) {
  return RunStreamExport("GenTL::DSStopAcquisition", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    if (iStopFlags != ACQ_STOP_FLAGS_DEFAULT && iStopFlags != ACQ_STOP_FLAGS_KILL)
      throw zo::ETLInvalidParameter(zo::FormatString("Invalid/unsupported value for iStopFlags(%d)", iStopFlags));
    stream.StopAcquisition(static_cast<uint32_t>(iStopFlags));
    return 0;
  });
}

GC_API DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  return RunStreamExport("GenTL::DSGetInfo", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    stream.QueryInfo(iInfoCmd, piType, pBuffer, piSize);
    return 0;
  });
}

GC_API DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer) {
  return RunStreamExport("GenTL::DSGetBufferID", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    if (!phBuffer) throw zo::ETLInvalidParameter("Invalid phBuffer parameter(NULL)");
    *phBuffer = ToHandle(stream.GetBufferByIndex(iIndex));
    return 0;
  });
}

GC_API DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) {
  return RunStreamExport("GenTL::DSRevokeBuffer", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    stream.RevokeBuffer(stream.FindBuffer(hBuffer), ppBuffer, ppPrivate);
    return 0;
  });
}

GC_API DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) {
  return RunStreamExport("GenTL::DSQueueBuffer", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    return queueBufferEx(stream, hBuffer, 0);
  });
}

GC_API TLIZO_DSQueueBufferEx(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint64_t iPerBufferValue) {
  return RunStreamExport("GenTL::TLIZO_DSQueueBufferEx", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    return queueBufferEx(stream, hBuffer, iPerBufferValue);
  });
}

GC_API TLIZO_DSSetStreamParam(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                              const void* pBuffer, size_t iSize) {
  return RunStreamExport("GenTL::TLIZO_DSSetStreamParam", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    stream.SetParam(iInfoCmd, piType, pBuffer, iSize);
    return 0;
  });
}

GC_API DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                       void* pBuffer, size_t* piSize) {
  return RunStreamExport("GenTL::DSGetBufferInfo", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    zo::GenTLBuffer* buffer = stream.FindBuffer(hBuffer);
    buffer->QueryInfo(iInfoCmd, piType, pBuffer, piSize);
    return 0;
  });
}

GC_API DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                            size_t* piNumChunks) {
  return RunStreamExport("GenTL::DSGetBufferChunkData", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    zo::GenTLBuffer* buffer = stream.FindBuffer(hBuffer);
    if (!piNumChunks) throw zo::ETLInvalidParameter("piNumChunks is invalid(NULL)");
    buffer->GetChunkData(pChunkData, piNumChunks);
    return 0;
  });
}

GC_API DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice) {
  return RunStreamExport("GenTL::DSGetParentDev", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    if (!phDevice) throw zo::ETLInvalidParameter("Invalid phDevice parameter");
    *phDevice = ToHandle(stream.GetParent());
    return 0;
  });
}

GC_API DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts) {
  return RunStreamExport("GenTL::DSGetNumBufferParts", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    zo::GenTLBuffer* buffer = stream.FindBuffer(hBuffer);
    if (!piNumParts) throw zo::ETLInvalidParameter("piNumParts is invalid(NULL)");
    *piNumParts = buffer->GetNumParts();
    return 0;
  });
}

GC_API DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                           BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  return RunStreamExport("GenTL::DSGetBufferPartInfo", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    zo::GenTLBuffer* buffer = stream.FindBuffer(hBuffer);
    checkInfoPointers(piType, piSize);
    buffer->QueryPartInfo(iPartIndex, iInfoCmd, piType, pBuffer, piSize);
    return 0;
  });
}

GC_API DSGetBufferInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, DS_BUFFER_INFO_STACKED* pInfoStacked,
                              size_t iNumInfos) {
  return RunStreamExport("GenTL::DSGetBufferInfoStacked", hDataStream, [&](zo::DataStreamModule& stream,
                                                                           std::string& message) -> int32_t {
    zo::GenTLBuffer* buffer = stream.FindBuffer(hBuffer);
    if (!pInfoStacked) throw zo::ETLInvalidParameter("pInfoStacked is invalid(NULL)");
    if (iNumInfos == 0) throw zo::ETLInvalidParameter("iNumInfos is invalid(0)");
    return answerStacked(pInfoStacked, iNumInfos, message, [&](auto& entry, INFO_DATATYPE* type, size_t* size) {
      buffer->QueryInfo(entry.iInfoCmd, type, entry.pBuffer, size);
    });
  });
}

GC_API DSGetBufferPartInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                  DS_BUFFER_PART_INFO_STACKED* pInfoStacked, size_t iNumInfos) {
  return RunStreamExport("GenTL::DSGetBufferPartInfoStacked", hDataStream, [&](zo::DataStreamModule& stream,
                                                                               std::string& message) -> int32_t {
    zo::GenTLBuffer* buffer = stream.FindBuffer(hBuffer);
    if (!pInfoStacked) throw zo::ETLInvalidParameter("pInfoStacked is invalid(NULL)");
    if (iNumInfos == 0) throw zo::ETLInvalidParameter("iNumInfos is invalid(0)");
    return answerStacked(pInfoStacked, iNumInfos, message, [&](auto& entry, INFO_DATATYPE* type, size_t* size) {
      buffer->QueryPartInfo(entry.iPartIndex, entry.iInfoCmd, type, entry.pBuffer, size);
    });
  });
}

GC_API DSGetNumFlows(DS_HANDLE hDataStream, uint32_t* piNumFlows) {
  return RunStreamExport("GenTL::DSGetNumFlows", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    if (!piNumFlows) throw zo::ETLInvalidParameter("piNumFlows is invalid(NULL)");
    *piNumFlows = stream.GetNumFlows();
    return 0;
  });
}

GC_API DSGetFlowInfo(DS_HANDLE hDataStream, uint32_t iFlowIndex, FLOW_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                     void* pBuffer, size_t* piSize) {
  return RunStreamExport("GenTL::DSGetFlowInfo", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    stream.QueryFlowInfo(iFlowIndex, iInfoCmd, piType, pBuffer, piSize);
    return 0;
  });
}

GC_API DSGetNumBufferSegments(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumSegments) {
  return RunStreamExport("GenTL::DSGetNumBufferSegments", hDataStream, [&](zo::DataStreamModule& stream, std::string&) -> int32_t {
    stream.FindBuffer(hBuffer);
    if (!piNumSegments) throw zo::ETLInvalidParameter("piNumSegments is invalid(NULL)");
    throw zo::ETLNotImplemented("The number of segments currently cannot be queried");
  });
}

GC_API DSGetBufferSegmentInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iSegmentIndex,
                              SEGMENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  return RunStreamExport("GenTL::DSGetBufferSegmentInfo", hDataStream, [&](zo::DataStreamModule& stream, std::string&) {
    stream.FindBuffer(hBuffer)->QuerySegmentInfo(iSegmentIndex, iInfoCmd, piType, pBuffer, piSize);
    return 0;
  });
}

}  // extern "C"
