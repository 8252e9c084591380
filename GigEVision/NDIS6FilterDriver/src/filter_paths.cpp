// streamtap6: the receive, return and send paths, OID requests, and the services the core calls
// (send a frame, read the receive-scaling information block).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "filter_driver.h"
#include "platform/debug_output.h"

namespace streamtap6 {
namespace {

constexpr uint32_t kMaxSegments = 16;
constexpr uint32_t kPrefetchBytes = 2048;
constexpr uint32_t kPrefetchHeaderBytes = 128;

void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugPrint(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  platform::OutputDebugText(text);
}

// The frame of a list as the core reads it: the buffer's descriptors from its current offset on.
uint32_t DescribeFrame(n::NET_BUFFER_LIST* nbl, gvcap::FrameSegment* segments) {
  n::NET_BUFFER* nb = n::NET_BUFFER_LIST_FIRST_NB(nbl);
  if (!nb) return 0;
  uint32_t left = n::NET_BUFFER_DATA_LENGTH(nb);
  uint32_t offset = n::NET_BUFFER_CURRENT_MDL_OFFSET(nb);
  k::MDL* first = n::NET_BUFFER_CURRENT_MDL(nb);
  // The usual list: one descriptor that holds the whole frame.
  if (first && left && offset < k::MmGetMdlByteCount(first) && left <= k::MmGetMdlByteCount(first) - offset) {
    auto* base = static_cast<const uint8_t*>(k::MmGetSystemAddressForMdlSafe(first, k::NormalPagePriority));
    segments[0].data = base ? base + offset : nullptr;
    segments[0].length = left;
    return 1;
  }
  uint32_t count = 0;
  for (k::MDL* mdl = n::NET_BUFFER_CURRENT_MDL(nb); mdl && left && count < kMaxSegments; mdl = mdl->Next) {
    const uint32_t size = k::MmGetMdlByteCount(mdl);
    if (offset >= size) {
      offset -= size;
      continue;
    }
    auto* base = static_cast<const uint8_t*>(k::MmGetSystemAddressForMdlSafe(mdl, k::NormalPagePriority));
    const uint32_t take = std::min(size - offset, left);
    segments[count].data = base ? base + offset : nullptr;
    segments[count].length = take;
    ++count;
    left -= take;
    offset = 0;
  }
  return count;
}

// A described frame into the cache: a small one whole, of a jumbo one only its headers (the copy of
// the frame before it streams on its own). Four lines a step: the last step may reach up to three
// lines past the frame, into the ring's next one (a prefetch never faults).
void Prefetch(const gvcap::FrameSegment* segments, uint32_t count) {
  if (count == 0 || !segments[0].data) return;
  const uint8_t* data = segments[0].data;
  const uint32_t bytes = segments[0].length <= kPrefetchBytes ? segments[0].length : kPrefetchHeaderBytes;
  for (uint32_t at = 0; at < bytes; at += 256) {
    __builtin_prefetch(data + at);
    __builtin_prefetch(data + at + 64);
    __builtin_prefetch(data + at + 128);
    __builtin_prefetch(data + at + 192);
  }
}

static_assert(gvcap::kFrameUdpChecksumFailed == n::kReceiveUdpChecksumFailed &&
              gvcap::kFrameIpChecksumFailed == n::kReceiveIpChecksumFailed &&
              gvcap::kFrameUdpChecksumSucceeded == n::kReceiveUdpChecksumSucceeded &&
              gvcap::kFrameIpChecksumSucceeded == n::kReceiveIpChecksumSucceeded);

// The card's checksum verdict of a received list, in the bits the core reads.
uint32_t ChecksumInfo(n::NET_BUFFER_LIST* nbl) {
  void* info = n::NET_BUFFER_LIST_INFO(nbl, n::TcpIpChecksumNetBufferListInfo);
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info));
}

void Append(n::NET_BUFFER_LIST*& head, n::NET_BUFFER_LIST*& tail, n::NET_BUFFER_LIST* nbl) {
  nbl->Next = nullptr;
  if (tail) tail->Next = nbl;
  else head = nbl;
  tail = nbl;
}

// An OID request of our own with the event its completion signals.
struct InternalRequest {
  n::NDIS_OID_REQUEST request;
  k::KEVENT event;
  n::NDIS_STATUS status = n::NDIS_STATUS_SUCCESS;
};

}  // namespace

void FilterReceiveNetBufferLists(n::NDIS_HANDLE filterModuleContext, n::NET_BUFFER_LIST* lists,
                                 n::NDIS_PORT_NUMBER port, uint32_t numberOfLists, uint32_t receiveFlags) {
  auto* module = static_cast<FilterModuleContext*>(filterModuleContext);
  if (n::NDIS_TEST_RECEIVE_CANNOT_PEND(receiveFlags)) {
    n::NdisFIndicateReceiveNetBufferLists(module->filterHandle, lists, port, numberOfLists, receiveFlags);
    return;
  }
  const bool atDispatch = n::NDIS_TEST_RECEIVE_AT_DISPATCH_LEVEL(receiveFlags);
  k::KIRQL irql = k::DISPATCH_LEVEL;
  if (atDispatch) k::KeAcquireSpinLockAtDpcLevel(&module->lock);
  else k::KeAcquireSpinLock(&module->lock, &irql);
  gvcap::CaptureAdapter* adapter = module->adapter;
  gvcap::AcquireAdapterLockAtDpcLevel(*adapter);
  // One clock read for the chain: its frames arrived together.
  adapter->indicationTime = k::KeQueryPerformanceCounter(nullptr);

  n::NET_BUFFER_LIST *consumed = nullptr, *consumedTail = nullptr, *passed = nullptr, *passedTail = nullptr;
  uint32_t consumedCount = 0;
  // Frames are described and fetched two places ahead, while this one is copied: a frame the kernel
  // wrote on another processor takes longer to arrive than the copy of the one before it.
  constexpr uint32_t kAhead = 2;
  gvcap::FrameSegment segments[kAhead + 1][kMaxSegments];
  uint32_t segmentCounts[kAhead + 1] = {};
  n::NET_BUFFER_LIST* ahead = lists;
  for (uint32_t i = 0; i < kAhead && ahead; ++i, ahead = ahead->Next) {
    segmentCounts[i] = DescribeFrame(ahead, segments[i]);
    Prefetch(segments[i], segmentCounts[i]);
  }
  uint32_t current = 0;
  for (n::NET_BUFFER_LIST* nbl = lists; nbl;) {
    n::NET_BUFFER_LIST* next = nbl->Next;
    if (ahead) {
      const uint32_t slot = (current + kAhead) % (kAhead + 1);
      segmentCounts[slot] = DescribeFrame(ahead, segments[slot]);
      Prefetch(segments[slot], segmentCounts[slot]);
      ahead = ahead->Next;
    }
    const gvcap::FrameView frame{segments[current], segmentCounts[current], ChecksumInfo(nbl)};
    current = (current + 1) % (kAhead + 1);
    if (gvcap::ClassifyFrame(*adapter, frame) == gvcap::ClassifyResult::Consumed) {
      Append(consumed, consumedTail, nbl);
      ++consumedCount;
    } else {
      Append(passed, passedTail, nbl);
    }
    nbl = next;
  }

  // The chain's streamed payload stores land before another thread can take the adapter lock.
  gvcap::FenceStreamedStores(*adapter);
  gvcap::TickFromReceive(*adapter, adapter->indicationTime);
  adapter->indicationTime = 0;
  gvcap::ReleaseAdapterLockFromDpcLevel(*adapter);
  if (atDispatch) k::KeReleaseSpinLockFromDpcLevel(&module->lock);
  else k::KeReleaseSpinLock(&module->lock, irql);

  if (consumed)
    n::NdisFReturnNetBufferLists(module->filterHandle, consumed, atDispatch ? n::NDIS_RETURN_FLAGS_DISPATCH_LEVEL : 0);
  if (passed)
    n::NdisFIndicateReceiveNetBufferLists(module->filterHandle, passed, port, numberOfLists - consumedCount,
                                          receiveFlags);
}

void FilterReturnNetBufferLists(n::NDIS_HANDLE filterModuleContext, n::NET_BUFFER_LIST* lists, uint32_t returnFlags) {
  auto* module = static_cast<FilterModuleContext*>(filterModuleContext);
  n::NdisFReturnNetBufferLists(module->filterHandle, lists, returnFlags);
}

void FilterSendNetBufferLists(n::NDIS_HANDLE filterModuleContext, n::NET_BUFFER_LIST* lists,
                              n::NDIS_PORT_NUMBER port, uint32_t sendFlags) {
  auto* module = static_cast<FilterModuleContext*>(filterModuleContext);
  k::KIRQL irql;
  k::KeAcquireSpinLock(&module->lock, &irql);
  k::KeReleaseSpinLock(&module->lock, irql);
  n::NdisFSendNetBufferLists(module->filterHandle, lists, port, sendFlags);
}

void FilterSendNetBufferListsComplete(n::NDIS_HANDLE filterModuleContext, n::NET_BUFFER_LIST* lists,
                                      uint32_t sendCompleteFlags) {
  auto* module = static_cast<FilterModuleContext*>(filterModuleContext);
  n::NET_BUFFER_LIST *others = nullptr, *othersTail = nullptr;
  for (n::NET_BUFFER_LIST* nbl = lists; nbl;) {
    n::NET_BUFFER_LIST* next = nbl->Next;
    if (n::NdisGetPoolFromNetBufferList(nbl) == module->netBufferListPool) {
      // A resend frame of ours: its descriptor, its memory and the list go.
      k::MDL* mdl = n::NET_BUFFER_LIST_FIRST_NB(nbl)->MdlChain;
      void* frame = mdl ? k::MmGetMdlVirtualAddress(mdl) : nullptr;
      if (mdl) k::IoFreeMdl(mdl);
      if (frame) k::ExFreePoolWithTag(frame, gvcap::kPoolTagDriver);
      n::NdisFreeNetBufferList(nbl);
    } else {
      Append(others, othersTail, nbl);
    }
    nbl = next;
  }
  if (others) n::NdisFSendNetBufferListsComplete(module->filterHandle, others, sendCompleteFlags);
}

void FilterCancelSendNetBufferLists(n::NDIS_HANDLE filterModuleContext, void* cancelId) {
  auto* module = static_cast<FilterModuleContext*>(filterModuleContext);
  n::NdisFCancelSendNetBufferLists(module->filterHandle, cancelId);
}

// ---- OID requests ----

n::NDIS_STATUS FilterOidRequest(n::NDIS_HANDLE filterModuleContext, n::NDIS_OID_REQUEST* request) {
  auto* module = static_cast<FilterModuleContext*>(filterModuleContext);
  n::NDIS_OID_REQUEST* clone = nullptr;
  const n::NDIS_STATUS status = n::NdisAllocateCloneOidRequest(module->filterHandle, request, kPoolTagOidClone, &clone);
  if (status != n::NDIS_STATUS_SUCCESS) {
    auto& d = request->DATA;
    if (request->RequestType == n::NdisRequestMethod) {
      d.METHOD_INFORMATION.BytesWritten = d.METHOD_INFORMATION.BytesRead = d.METHOD_INFORMATION.BytesNeeded = 0;
    } else if (request->RequestType == n::NdisRequestSetInformation) {
      d.SET_INFORMATION.BytesRead = d.SET_INFORMATION.BytesNeeded = 0;
    } else {
      d.QUERY_INFORMATION.BytesWritten = d.QUERY_INFORMATION.BytesNeeded = 0;
    }
    return status;
  }
  std::memcpy(clone->SourceReserved, &request, sizeof request);
  k::KIRQL irql;
  k::KeAcquireSpinLock(&module->lock, &irql);
  module->pendingOidRequest = clone;
  k::KeReleaseSpinLock(&module->lock, irql);
  const n::NDIS_STATUS forwarded = n::NdisFOidRequest(module->filterHandle, clone);
  if (forwarded != n::NDIS_STATUS_PENDING) FilterOidRequestComplete(module, clone, forwarded);
  return n::NDIS_STATUS_PENDING;
}

void FilterOidRequestComplete(n::NDIS_HANDLE filterModuleContext, n::NDIS_OID_REQUEST* request,
                              n::NDIS_STATUS status) {
  auto* module = static_cast<FilterModuleContext*>(filterModuleContext);
  n::NDIS_OID_REQUEST* upper = nullptr;
  std::memcpy(&upper, request->SourceReserved, sizeof upper);
  if (!upper) {  // one of ours
    auto* internal = reinterpret_cast<InternalRequest*>(request);
    internal->status = status;
    k::KeSetEvent(&internal->event);
    return;
  }
  k::KIRQL irql;
  k::KeAcquireSpinLock(&module->lock, &irql);
  if (module->pendingOidRequest == request) module->pendingOidRequest = nullptr;
  k::KeReleaseSpinLock(&module->lock, irql);
  auto& to = upper->DATA;
  const auto& from = request->DATA;
  switch (request->RequestType) {
    case n::NdisRequestMethod:
      to.METHOD_INFORMATION.BytesWritten = from.METHOD_INFORMATION.BytesWritten;
      to.METHOD_INFORMATION.BytesRead = from.METHOD_INFORMATION.BytesRead;
      to.METHOD_INFORMATION.BytesNeeded = from.METHOD_INFORMATION.BytesNeeded;
      break;
    case n::NdisRequestSetInformation:
      to.SET_INFORMATION.BytesRead = from.SET_INFORMATION.BytesRead;
      to.SET_INFORMATION.BytesNeeded = from.SET_INFORMATION.BytesNeeded;
      break;
    default:
      to.QUERY_INFORMATION.BytesWritten = from.QUERY_INFORMATION.BytesWritten;
      to.QUERY_INFORMATION.BytesNeeded = from.QUERY_INFORMATION.BytesNeeded;
      break;
  }
  n::NdisFreeCloneOidRequest(module->filterHandle, request);
  n::NdisFOidRequestComplete(module->filterHandle, upper, status);
}

void FilterCancelOidRequest(n::NDIS_HANDLE filterModuleContext, void* requestId) {
  auto* module = static_cast<FilterModuleContext*>(filterModuleContext);
  bool ours = false;
  k::KIRQL irql;
  k::KeAcquireSpinLock(&module->lock, &irql);
  if (n::NDIS_OID_REQUEST* clone = module->pendingOidRequest) {
    n::NDIS_OID_REQUEST* upper = nullptr;
    std::memcpy(&upper, clone->SourceReserved, sizeof upper);
    ours = upper && upper->RequestId == requestId;
  }
  k::KeReleaseSpinLock(&module->lock, irql);
  if (ours) n::NdisFCancelOidRequest(module->filterHandle, requestId);
}

n::NDIS_STATUS InternalOidRequest(FilterModuleContext* module, n::NDIS_REQUEST_TYPE type, n::NDIS_OID oid,
                                  void* buffer, uint32_t length, uint32_t* bytes) {
  if (bytes) *bytes = 0;
  InternalRequest internal;
  k::KeInitializeEvent(&internal.event, k::NotificationEvent, false);
  n::NDIS_OID_REQUEST& r = internal.request;
  r.Header.Type = n::NDIS_OBJECT_TYPE_OID_REQUEST;
  r.Header.Revision = n::NDIS_OID_REQUEST_REVISION_1;
  r.Header.Size = sizeof r;
  r.RequestType = type;
  r.RequestId = kInternalRequestId;
  if (type == n::NdisRequestMethod) {
    r.DATA.METHOD_INFORMATION.Oid = oid;
    r.DATA.METHOD_INFORMATION.InformationBuffer = buffer;
    r.DATA.METHOD_INFORMATION.InputBufferLength = length;
    r.DATA.METHOD_INFORMATION.OutputBufferLength = length;
  } else if (type == n::NdisRequestSetInformation) {
    r.DATA.SET_INFORMATION.Oid = oid;
    r.DATA.SET_INFORMATION.InformationBuffer = buffer;
    r.DATA.SET_INFORMATION.InformationBufferLength = length;
  } else {
    r.DATA.QUERY_INFORMATION.Oid = oid;
    r.DATA.QUERY_INFORMATION.InformationBuffer = buffer;
    r.DATA.QUERY_INFORMATION.InformationBufferLength = length;
  }
  n::NDIS_STATUS status = n::NdisFOidRequest(module->filterHandle, &r);
  if (status == n::NDIS_STATUS_PENDING) {
    k::KeWaitForSingleObject(&internal.event, nullptr);
    status = internal.status;
  }
  if (status == n::NDIS_STATUS_SUCCESS && bytes) {
    uint32_t done;
    if (type == n::NdisRequestMethod)
      done = std::min(r.DATA.METHOD_INFORMATION.BytesWritten, r.DATA.METHOD_INFORMATION.OutputBufferLength);
    else if (type == n::NdisRequestSetInformation)
      done = r.DATA.SET_INFORMATION.BytesRead;
    else
      done = r.DATA.QUERY_INFORMATION.BytesWritten;
    *bytes = std::min(done, length);
  }
  return status;
}

// ---- Services for the core ----

NTSTATUS SendFrame(gvcap::CaptureAdapter* adapter, uint8_t* frame, uint32_t length) {
  if (length < 15) return k::STATUS_INVALID_PARAMETER;
  auto* module = static_cast<FilterModuleContext*>(adapter->binding);
  if (!module) return k::STATUS_DEVICE_NOT_READY;  // detached: nothing to send on
  k::MDL* mdl = k::IoAllocateMdl(frame, length, false, false, nullptr);
  if (!mdl) return k::STATUS_INSUFFICIENT_RESOURCES;
  k::MmBuildMdlForNonPagedPool(mdl);
  n::NET_BUFFER_LIST* nbl = n::NdisAllocateNetBufferAndNetBufferList(module->netBufferListPool, 0, 0, mdl, 0, length);
  if (!nbl) {
    k::IoFreeMdl(mdl);
    return k::STATUS_INSUFFICIENT_RESOURCES;
  }
  nbl->SourceHandle = module->filterHandle;
  n::NdisFSendNetBufferLists(module->filterHandle, nbl, n::NDIS_DEFAULT_PORT_NUMBER,
                             n::NDIS_SEND_FLAGS_CHECK_FOR_LOOPBACK);
  return k::STATUS_SUCCESS;
}

namespace {

void QueryNDIS_RECEIVE_SCALE_PARAMETERS(FilterModuleContext* module, gvcap::CaptureAdapter* adapter) {
  adapter->infoBlockLength = 0;
  std::memset(adapter->infoBlock, 0, sizeof adapter->infoBlock);
  const uint32_t header = 0x001C0189;  // type 0x89, revision 1, size 28
  std::memcpy(adapter->infoBlock, &header, sizeof header);
  uint32_t written = 0;
  const n::NDIS_STATUS status = InternalOidRequest(module, n::NdisRequestQueryInformation,
                                                   n::OID_GEN_RECEIVE_SCALE_PARAMETERS, adapter->infoBlock,
                                                   sizeof adapter->infoBlock, &written);
  if (status == n::NDIS_STATUS_SUCCESS) {
    adapter->infoBlockLength = written;
    adapter->infoBlockValid = true;
  } else {
    DebugPrint("%s(%d): Failed to read OID_GEN_RECEIVE_SCALE_PARAMETERS: %d(0x%08x)\n", __func__, __LINE__, status,
               static_cast<unsigned>(status));
  }
}

void QueryAndDump_NDIS_RECEIVE_SCALE_CAPABILITIES(FilterModuleContext* module) {
  uint8_t caps[16] = {};
  const uint32_t header = 0x00100188;  // type 0x88, revision 1, size 16
  std::memcpy(caps, &header, sizeof header);
  uint32_t written = 0;
  const n::NDIS_STATUS status = InternalOidRequest(module, n::NdisRequestQueryInformation,
                                                   n::OID_GEN_RECEIVE_SCALE_CAPABILITIES, caps, sizeof caps, &written);
  if (status == n::NDIS_STATUS_SUCCESS) {
    uint32_t flags;
    std::memcpy(&flags, caps + 4, sizeof flags);
    DebugPrint("%s(%d): Flags: 0x%08x\n", __func__, __LINE__, flags);
  } else {
    DebugPrint("%s(%d): Failed to read RSS capabilities: %d(0x%08x)\n", __func__, __LINE__, status,
               static_cast<unsigned>(status));
  }
}

}  // namespace

void ReadInformationBlock(gvcap::CaptureAdapter* adapter) {
  auto* module = static_cast<FilterModuleContext*>(adapter->binding);
  if (!module || adapter->infoBlockValid) return;
  QueryNDIS_RECEIVE_SCALE_PARAMETERS(module, adapter);
  QueryAndDump_NDIS_RECEIVE_SCALE_CAPABILITIES(module);
}

}  // namespace streamtap6
