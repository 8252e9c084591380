// streamtap5's protocol edge: binding to the adapters below, their receive, status, send-complete
// and request-complete paths, and PnP events.
#include <algorithm>
#include <cstring>
#include <new>

#include "streamtap5.h"

namespace streamtap5 {

static_assert(gvcap::kFrameUdpChecksumFailed == platform::ndis::kReceiveUdpChecksumFailed &&
              gvcap::kFrameIpChecksumFailed == platform::ndis::kReceiveIpChecksumFailed &&
              gvcap::kFrameUdpChecksumSucceeded == platform::ndis::kReceiveUdpChecksumSucceeded &&
              gvcap::kFrameIpChecksumSucceeded == platform::ndis::kReceiveIpChecksumSucceeded);

namespace {

const char16_t kUpperBindings[] = u"UpperBindings";

void SetString(NDIS_STRING& s, std::u16string& storage) {
  s.Buffer = storage.data();
  s.Length = static_cast<uint16_t>(storage.size() * 2);
  s.MaximumLength = s.Length;
}

std::u16string ReadUpperBindings(NDIS_STATUS* status, void* systemSpecific1) {
  NDIS_HANDLE configuration = nullptr;
  NdisOpenProtocolConfiguration(status, &configuration, static_cast<NDIS_STRING*>(systemSpecific1));
  if (*status != NDIS_STATUS_SUCCESS) return {};
  NDIS_STRING keyword;
  k::RtlInitUnicodeString(&keyword, kUpperBindings);
  NDIS_CONFIGURATION_PARAMETER* value = nullptr;
  NdisReadConfiguration(status, &value, configuration, &keyword, NdisParameterString);
  std::u16string name;
  if (*status == NDIS_STATUS_SUCCESS) name = k::ToU16(value->StringData);
  NdisCloseConfiguration(configuration);
  return name;
}

// A zeroed context with both names, and its core adapter (the binding reference).
Adapter* CreateContext(NDIS_STATUS* status, const std::u16string& instanceName, const std::u16string& lowerName) {
  void* memory = k::ExAllocatePoolWithTag(k::NonPagedPool, sizeof(Adapter), kTagDriver);
  if (!memory) {
    *status = NDIS_STATUS_RESOURCES;
    return nullptr;
  }
  auto* a = new (memory) Adapter;
  a->instanceName = instanceName;
  a->lowerName = lowerName;
  SetString(a->instanceNameString, a->instanceName);
  k::InitializeListHead(&a->listEntry);
  NdisInitializeEvent(&a->openCloseDone);
  NdisInitializeEvent(&a->miniportInitDone);
  NdisInitializeEvent(&a->internalRequestDone);
  a->core = gvcap::CreateAdapter(TheDriver().core);
  if (!a->core) {
    a->~Adapter();
    k::ExFreePoolWithTag(a, kTagDriver);
    *status = NDIS_STATUS_RESOURCES;
    return nullptr;
  }
  gvcap::AcquireAdapterLock(*a->core);
  a->core->binding = a;
  a->core->listName = instanceName;
  a->core->bindName = lowerName;
  gvcap::ReleaseAdapterLock(*a->core);
  *status = NDIS_STATUS_SUCCESS;
  return a;
}

NDIS_STATUS AllocatePools(Adapter& a) {
  NDIS_STATUS status;
  NdisAllocatePacketPoolEx(&status, &a.sendPool, 255, 65280, 8);
  if (status != NDIS_STATUS_SUCCESS) return status;
  NdisAllocatePacketPoolEx(&status, &a.receivePool, 255, 65280, 8);
  if (status != NDIS_STATUS_SUCCESS) return status;
  NdisAllocatePacketPoolEx(&status, &a.resendPool, 255, 65280, 32);
  if (status != NDIS_STATUS_SUCCESS) return status;
  NdisAllocateBufferPool(&status, &a.bufferPool, 400);
  return status;
}

NDIS_STATUS OpenLower(Adapter& a, NDIS_STRING* deviceName) {
  NDIS_MEDIUM media[] = {NdisMedium802_3, NdisMedium802_5, NdisMediumFddi, NdisMediumWan};
  NDIS_STATUS status;
  NDIS_STATUS openError = NDIS_STATUS_SUCCESS;
  uint32_t selected = 0;
  NdisResetEvent(&a.openCloseDone);
  NdisOpenAdapter(&status, &openError, &a.bindingHandle, &selected, media, 4, TheDriver().protocol, &a, deviceName,
                  0, nullptr);
  if (status == NDIS_STATUS_PENDING) {
    NdisWaitEvent(&a.openCloseDone, 0);
    status = a.openCloseStatus;
  }
  if (status != NDIS_STATUS_SUCCESS) {
    a.bindingHandle = nullptr;
    return status;
  }
  a.medium = media[selected];
  return status;
}

// The adapter's current address from below; it becomes the core adapter's MAC.
NDIS_STATUS QueryAddress(Adapter& a) {
  NDIS_REQUEST& r = a.internalRequest;
  r = NDIS_REQUEST{};
  r.RequestType = NdisRequestQueryInformation;
  r.DATA.Oid = OID_802_3_CURRENT_ADDRESS;
  r.DATA.InformationBuffer = a.address;
  r.DATA.InformationBufferLength = sizeof a.address;
  NdisResetEvent(&a.internalRequestDone);
  NDIS_STATUS status;
  NdisRequest(&status, a.bindingHandle, &r);
  if (status == NDIS_STATUS_PENDING) {
    NdisWaitEvent(&a.internalRequestDone, 0);
    status = a.internalStatus;
  }
  if (status == NDIS_STATUS_SUCCESS) gvcap::SetAdapterMac(*a.core, a.address);
  return status;
}

// Takes the held request out (adapter lock held); the caller fails it.
bool TakeQueuedRequest(Adapter& a) {
  const bool held = a.queuedRequest;
  a.queuedRequest = false;
  return held;
}

void CompleteUpward(Adapter& a, NDIS_STATUS status) {
  if (a.request.RequestType == NdisRequestQueryInformation)
    NdisMQueryInformationComplete(a.miniportHandle, status);
  else
    NdisMSetInformationComplete(a.miniportHandle, status);
}

// Builds a packet of the receive pool over the buffers of one from below.
NDIS_PACKET* ReceiveCopy(Adapter& a, NDIS_PACKET* packet) {
  NDIS_STATUS status;
  NDIS_PACKET* copy = nullptr;
  NdisAllocatePacket(&status, &copy, a.receivePool);
  if (status != NDIS_STATUS_SUCCESS) return nullptr;
  copy->Private.Head = packet->Private.Head;
  copy->Private.Tail = packet->Private.Tail;
  copy->Private.Flags = NdisGetPacketFlags(packet);
  OriginalOfReceiveCopy(copy) = packet;
  NDIS_SET_PACKET_HEADER_SIZE(copy, NDIS_GET_PACKET_HEADER_SIZE(packet));
  std::copy(std::begin(packet->PerPacketInfo), std::end(packet->PerPacketInfo), copy->PerPacketInfo);
  return copy;
}

// Frees a receive copy without touching the buffers it shares.
void FreeReceiveCopy(NDIS_PACKET* copy) {
  copy->Private.Head = copy->Private.Tail = nullptr;
  NdisFreePacket(copy);
}

bool PassingUp(Adapter& a) {
  gvcap::AcquireAdapterLock(*a.core);
  const bool up = a.miniportHandle && !a.halting && a.miniportPower == NdisDeviceStateD0;
  gvcap::ReleaseAdapterLock(*a.core);
  return up;
}

}  // namespace

void CloseBinding(Adapter& a) {
  NDIS_HANDLE binding = a.bindingHandle;
  if (!binding) return;
  NdisResetEvent(&a.openCloseDone);
  NDIS_STATUS status;
  NdisCloseAdapter(&status, binding);
  if (status == NDIS_STATUS_PENDING) NdisWaitEvent(&a.openCloseDone, 0);
  a.bindingHandle = nullptr;
}

// ---- Bind and unbind ----
void PtBindAdapter(NDIS_STATUS* status, NDIS_HANDLE, NDIS_STRING* deviceName, void* systemSpecific1, void*) {
  const std::u16string instanceName = ReadUpperBindings(status, systemSpecific1);
  if (*status != NDIS_STATUS_SUCCESS) return;
  Adapter* a = CreateContext(status, instanceName, k::ToU16(*deviceName));
  if (!a) return;
  *status = AllocatePools(*a);
  if (*status == NDIS_STATUS_SUCCESS) *status = OpenLower(*a, deviceName);
  if (*status != NDIS_STATUS_SUCCESS) {
    gvcap::ReleaseAdapter(*a->core);  // frees pools and context
    return;
  }
  a->miniportInitPending = true;
  NdisResetEvent(&a->miniportInitDone);
  *status = NdisIMInitializeDeviceInstanceEx(TheDriver().miniportDriver, &a->instanceNameString, a);
  if (*status != NDIS_STATUS_SUCCESS) {
    a->miniportInitPending = false;
    CloseBinding(*a);
    gvcap::ReleaseAdapter(*a->core);
    return;
  }
  *status = QueryAddress(*a);
  if (*status != NDIS_STATUS_SUCCESS) {
    // The instance may run already: take it down as an unbind does.
    NDIS_STATUS ignored;
    PtUnbindAdapter(&ignored, a, nullptr);
  }
}

void PtUnbindAdapter(NDIS_STATUS* status, NDIS_HANDLE context, NDIS_HANDLE) {
  auto* a = static_cast<Adapter*>(context);
  gvcap::AcquireAdapterLock(*a->core);
  a->unbinding = true;
  UpdateAvailability(*a);
  const bool held = TakeQueuedRequest(*a);
  gvcap::ReleaseAdapterLock(*a->core);
  gvcap::SuspendAdapterTimer(*a->core);
  if (held) CompleteUpward(*a, NDIS_STATUS_FAILURE);

  bool instanceGone = false;
  if (a->miniportInitPending) {
    if (NdisIMCancelInitializeDeviceInstance(TheDriver().miniportDriver, &a->instanceNameString) ==
        NDIS_STATUS_SUCCESS) {
      a->miniportInitPending = false;
      instanceGone = true;  // it never ran: no halt will come
    } else {
      NdisWaitEvent(&a->miniportInitDone, 0);  // it is running: wait for it to finish
    }
  }
  if (!instanceGone && a->miniportHandle) {
    NdisIMDeInitializeDeviceInstance(a->miniportHandle);  // its halt closes and releases
  } else {
    CloseBinding(*a);
    gvcap::ReleaseAdapter(*a->core);
  }
  *status = NDIS_STATUS_SUCCESS;
}

void PtOpenAdapterComplete(NDIS_HANDLE context, NDIS_STATUS status, NDIS_STATUS) {
  auto* a = static_cast<Adapter*>(context);
  a->openCloseStatus = status;
  NdisSetEvent(&a->openCloseDone);
}

void PtCloseAdapterComplete(NDIS_HANDLE context, NDIS_STATUS status) { PtOpenAdapterComplete(context, status, status); }

void PtResetComplete(NDIS_HANDLE, NDIS_STATUS) {}

void PtUnload() {
  Driver& d = TheDriver();
  if (!d.protocol) return;
  NDIS_STATUS status;
  NdisDeregisterProtocol(&status, d.protocol);
  d.protocol = nullptr;
}

// ---- Requests ----
void PtRequestComplete(NDIS_HANDLE context, NDIS_REQUEST* request, NDIS_STATUS status) {
  auto* a = static_cast<Adapter*>(context);
  if (request == &a->internalRequest) {
    a->internalStatus = status;
    NdisSetEvent(&a->internalRequestDone);
    return;
  }
  gvcap::AcquireAdapterLock(*a->core);
  a->outstandingRequest = false;
  gvcap::ReleaseAdapterLock(*a->core);
  auto& data = request->DATA;
  if (request->RequestType == NdisRequestQueryInformation) {
    if (data.Oid == OID_PNP_CAPABILITIES) {
      // Wake-up is not ours to offer: every state unspecified, both devices at full power.
      if (data.InformationBufferLength >= sizeof(NDIS_PNP_CAPABILITIES)) {
        auto* caps = static_cast<NDIS_PNP_CAPABILITIES*>(data.InformationBuffer);
        caps->WakeUpCapabilities = {NdisDeviceStateUnspecified, NdisDeviceStateUnspecified,
                                    NdisDeviceStateUnspecified};
        data.BytesWritten = sizeof(NDIS_PNP_CAPABILITIES);
        data.BytesNeeded = 0;
        a->miniportPower = a->lowerPower = NdisDeviceStateD0;
        status = NDIS_STATUS_SUCCESS;
      } else {
        data.BytesNeeded = sizeof(NDIS_PNP_CAPABILITIES);
        status = NDIS_STATUS_RESOURCES;
      }
    }
    if (data.Oid == OID_GEN_MAC_OPTIONS && status == NDIS_STATUS_SUCCESS && data.InformationBufferLength >= 4) {
      uint32_t options;
      std::memcpy(&options, data.InformationBuffer, 4);
      options &= ~NDIS_MAC_OPTION_NO_LOOPBACK;
      std::memcpy(data.InformationBuffer, &options, 4);
    }
  }
  if (a->bytesReadOrWritten) *a->bytesReadOrWritten = data.BytesWritten;
  if (a->bytesNeeded) *a->bytesNeeded = data.BytesNeeded;
  CompleteUpward(*a, status);
}

// ---- Status ----
void PtStatus(NDIS_HANDLE context, NDIS_STATUS status, void* buffer, uint32_t length) {
  auto* a = static_cast<Adapter*>(context);
  const bool media = status == NDIS_STATUS_MEDIA_CONNECT || status == NDIS_STATUS_MEDIA_DISCONNECT;
  if (!a->miniportHandle) return;
  if (a->miniportPower == NdisDeviceStateD0 && a->lowerPower == NdisDeviceStateD0) {
    if (media) a->lastIndicatedStatus = a->latestUnindicatedStatus = status;
    NdisMIndicateStatus(a->miniportHandle, status, buffer, length);
  } else if (media) {
    a->latestUnindicatedStatus = status;
  }
}

void PtStatusComplete(NDIS_HANDLE context) {
  auto* a = static_cast<Adapter*>(context);
  if (a->miniportHandle && a->miniportPower == NdisDeviceStateD0 && a->lowerPower == NdisDeviceStateD0)
    NdisMIndicateStatusComplete(a->miniportHandle);
}

// ---- Sends ----
void PtSendComplete(NDIS_HANDLE context, NDIS_PACKET* packet, NDIS_STATUS status) {
  auto* a = static_cast<Adapter*>(context);
  NDIS_HANDLE pool = NdisGetPoolFromPacket(packet);
  if (pool && pool == a->resendPool) {
    auto* reserved = reinterpret_cast<ResendReserved*>(packet->ProtocolReserved);
    NDIS_BUFFER* buffer = nullptr;
    for (NdisUnchainBufferAtFront(packet, &buffer); buffer; NdisUnchainBufferAtFront(packet, &buffer))
      NdisFreeBuffer(buffer);
    k::ExFreePoolWithTag(reserved->frame, kTagDriver);
    NdisFreePacket(packet);
  } else if (pool && pool == a->sendPool) {
    NDIS_PACKET* original = OriginalOfSendCopy(packet);
    NdisIMCopySendCompletePerPacketInfo(original, packet);
    packet->Private.Head = packet->Private.Tail = nullptr;
    NdisFreePacket(packet);
    NdisMSendComplete(a->miniportHandle, original, status);
  } else {
    NdisMSendComplete(a->miniportHandle, packet, status);
  }
  a->pendingSends.fetch_sub(1);
}

void PtTransferDataComplete(NDIS_HANDLE context, NDIS_PACKET* packet, NDIS_STATUS status, uint32_t bytes) {
  auto* a = static_cast<Adapter*>(context);
  if (a->miniportHandle) NdisMTransferDataComplete(a->miniportHandle, packet, status, bytes);
}

// ---- Receive ----
// The capture point: stream packets of configured streams stay here.
int PtReceivePacket(NDIS_HANDLE context, NDIS_PACKET* packet) {
  auto* a = static_cast<Adapter*>(context);
  gvcap::FrameSegment segments[16];
  uint32_t count = 0;
  for (NDIS_BUFFER* b = packet->Private.Head; b && count < 16; b = b->Next)
    segments[count++] = {static_cast<const uint8_t*>(b->virtualAddress), b->byteCount};
  const auto checksums =
      reinterpret_cast<uintptr_t>(NDIS_PER_PACKET_INFO_FROM_PACKET(packet, TcpIpChecksumPacketInfo));
  const gvcap::FrameView frame{segments, count, static_cast<uint32_t>(checksums)};
  // One pass under the adapter lock: the instance's state, then the classifier.
  gvcap::AcquireAdapterLock(*a->core);
  const bool up = a->miniportHandle && !a->halting && a->miniportPower == NdisDeviceStateD0;
  const gvcap::ClassifyResult result = up ? gvcap::ClassifyFrame(*a->core, frame, true) : gvcap::ClassifyResult::Passed;
  gvcap::ReleaseAdapterLock(*a->core);
  if (!up || result == gvcap::ClassifyResult::Consumed) return 0;

  bool stacksRemaining = false;
  NdisIMGetCurrentPacketStack(packet, &stacksRemaining);
  const NDIS_STATUS status = NDIS_GET_PACKET_STATUS(packet);
  if (stacksRemaining) {
    NdisMIndicateReceivePacket(a->miniportHandle, &packet, 1);
    return status != NDIS_STATUS_RESOURCES ? 1 : 0;
  }
  NDIS_PACKET* copy = ReceiveCopy(*a, packet);
  if (!copy) return 0;
  NDIS_SET_PACKET_STATUS(copy, status);
  NdisMIndicateReceivePacket(a->miniportHandle, &copy, 1);
  if (status == NDIS_STATUS_RESOURCES) {
    FreeReceiveCopy(copy);
    return 0;
  }
  return 1;  // the copy comes back through MPReturnPacket
}

// Header and look-ahead: counted, never captured.
NDIS_STATUS PtReceive(NDIS_HANDLE context, NDIS_HANDLE macReceiveContext, const void* header, uint32_t headerSize,
                      const void* lookAhead, uint32_t lookAheadSize, uint32_t packetSize) {
  auto* a = static_cast<Adapter*>(context);
  gvcap::FrameSegment segments[2] = {{static_cast<const uint8_t*>(header), headerSize},
                                     {static_cast<const uint8_t*>(lookAhead), lookAheadSize}};
  gvcap::AcquireAdapterLock(*a->core);
  gvcap::ClassifyFrame(*a->core, gvcap::FrameView{segments, 2}, false);
  gvcap::ReleaseAdapterLock(*a->core);
  if (!PassingUp(*a)) return NDIS_STATUS_FAILURE;

  if (NDIS_PACKET* packet = NdisGetReceivedPacket(a->bindingHandle, macReceiveContext)) {
    NDIS_PACKET* copy = ReceiveCopy(*a, packet);
    if (copy) {
      NDIS_SET_PACKET_STATUS(copy, NDIS_STATUS_RESOURCES);
      NdisMIndicateReceivePacket(a->miniportHandle, &copy, 1);
      FreeReceiveCopy(copy);
    }
  } else {
    // 802.3 and WAN both go up as Ethernet.
    NdisMEthIndicateReceive(a->miniportHandle, macReceiveContext, header, headerSize, lookAhead, lookAheadSize,
                            packetSize);
  }
  a->indicateReceiveComplete = true;
  return NDIS_STATUS_SUCCESS;
}

void PtReceiveComplete(NDIS_HANDLE context) {
  auto* a = static_cast<Adapter*>(context);
  if (a->indicateReceiveComplete && PassingUp(*a)) NdisMEthIndicateReceiveComplete(a->miniportHandle);
  a->indicateReceiveComplete = false;
}

// ---- PnP ----
namespace {

NDIS_STATUS SetLowerPower(Adapter& a, NET_PNP_EVENT* event) {
  if (!event->Buffer || event->BufferLength < sizeof(NDIS_DEVICE_POWER_STATE)) return NDIS_STATUS_INVALID_LENGTH;
  NDIS_DEVICE_POWER_STATE state;
  std::memcpy(&state, event->Buffer, sizeof state);
  const NDIS_DEVICE_POWER_STATE previous = a.lowerPower;
  a.lowerPower = state;
  if (state > NdisDeviceStateD0) {
    if (previous == NdisDeviceStateD0) {
      gvcap::AcquireAdapterLock(*a.core);
      a.standby = true;
      UpdateAvailability(a);
      gvcap::ReleaseAdapterLock(*a.core);
    }
    // Sends and the request in flight must drain before the adapter sleeps.
    for (;;) {
      gvcap::AcquireAdapterLock(*a.core);
      const bool busy = a.pendingSends.load() != 0 || a.outstandingRequest;
      gvcap::ReleaseAdapterLock(*a.core);
      if (!busy) break;
      NdisMSleep(2);
    }
    gvcap::AcquireAdapterLock(*a.core);
    const bool held = TakeQueuedRequest(a);
    gvcap::ReleaseAdapterLock(*a.core);
    if (held) CompleteUpward(a, NDIS_STATUS_FAILURE);
  } else {
    gvcap::AcquireAdapterLock(*a.core);
    if (previous > NdisDeviceStateD0) a.standby = false;
    UpdateAvailability(a);
    const bool held = TakeQueuedRequest(a);
    if (held) a.outstandingRequest = true;
    gvcap::ReleaseAdapterLock(*a.core);
    if (held) SendForwardedRequest(a);
  }
  return a.miniportHandle ? NdisIMNotifyPnPEvent(a.miniportHandle, event) : NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS PtPnPEvent(NDIS_HANDLE context, NET_PNP_EVENT* event) {
  auto* a = static_cast<Adapter*>(context);
  switch (event->NetEvent) {
    case NetEventSetPower: return a ? SetLowerPower(*a, event) : NDIS_STATUS_SUCCESS;
    case NetEventReconfigure:
      if (!a) {
        NdisReEnumerateProtocolBindings(TheDriver().protocol);
        return NDIS_STATUS_SUCCESS;
      }
      [[fallthrough]];
    default: return a && a->miniportHandle ? NdisIMNotifyPnPEvent(a->miniportHandle, event) : NDIS_STATUS_SUCCESS;
  }
}

}  // namespace streamtap5
