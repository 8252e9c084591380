// streamtap5's virtual miniport: initialise and halt of the instance above each lower adapter, the
// requests and sends of the protocols above it, and what comes back to it.
#include <cstring>

#include "streamtap5.h"

namespace streamtap5 {

namespace {

constexpr uint32_t kAttributes = NDIS_ATTRIBUTE_IGNORE_PACKET_TIMEOUT | NDIS_ATTRIBUTE_IGNORE_REQUEST_TIMEOUT |
                                 NDIS_ATTRIBUTE_INTERMEDIATE_DRIVER | NDIS_ATTRIBUTE_DESERIALIZE |
                                 NDIS_ATTRIBUTE_NO_HALT_ON_SUSPEND;

// Remembers a request from above and sends it down, or holds it while the lower adapter sleeps.
NDIS_STATUS Forward(Adapter& a, NDIS_REQUEST_TYPE type, NDIS_OID oid, void* buffer, uint32_t length,
                    uint32_t* bytesDone, uint32_t* bytesNeeded) {
  gvcap::AcquireAdapterLock(*a.core);
  if (a.unbinding || a.halting) {
    gvcap::ReleaseAdapterLock(*a.core);
    return NDIS_STATUS_FAILURE;
  }
  a.request = NDIS_REQUEST{};
  a.request.RequestType = type;
  a.request.DATA.Oid = oid;
  a.request.DATA.InformationBuffer = buffer;
  a.request.DATA.InformationBufferLength = length;
  a.bytesReadOrWritten = bytesDone;
  a.bytesNeeded = bytesNeeded;
  if (a.lowerPower > NdisDeviceStateD0) {
    a.queuedRequest = true;
    gvcap::ReleaseAdapterLock(*a.core);
    return NDIS_STATUS_PENDING;
  }
  a.outstandingRequest = true;
  gvcap::ReleaseAdapterLock(*a.core);
  SendForwardedRequest(a);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS SetMiniportPower(Adapter& a, void* buffer, uint32_t length, uint32_t* bytesRead, uint32_t* bytesNeeded) {
  if (!buffer || length < sizeof(NDIS_DEVICE_POWER_STATE)) {
    *bytesNeeded = sizeof(NDIS_DEVICE_POWER_STATE);
    return NDIS_STATUS_INVALID_LENGTH;
  }
  NDIS_DEVICE_POWER_STATE state;
  std::memcpy(&state, buffer, sizeof state);
  gvcap::AcquireAdapterLock(*a.core);
  if (a.unbinding) {
    gvcap::ReleaseAdapterLock(*a.core);
    return NDIS_STATUS_FAILURE;
  }
  const NDIS_DEVICE_POWER_STATE previous = a.miniportPower;
  a.miniportPower = state;
  if (previous == NdisDeviceStateD0 && state > NdisDeviceStateD0) a.standby = true;
  const bool back = previous > NdisDeviceStateD0 && state == NdisDeviceStateD0;
  if (back) a.standby = false;
  UpdateAvailability(a);
  gvcap::ReleaseAdapterLock(*a.core);
  if (back && a.lastIndicatedStatus != a.latestUnindicatedStatus) {
    NdisMIndicateStatus(a.miniportHandle, a.latestUnindicatedStatus, nullptr, 0);
    NdisMIndicateStatusComplete(a.miniportHandle);
    a.lastIndicatedStatus = a.latestUnindicatedStatus;
  }
  *bytesRead = sizeof state;
  *bytesNeeded = 0;
  return NDIS_STATUS_SUCCESS;
}

void CountSent(Adapter& a) {
  gvcap::AcquireAdapterLock(*a.core);
  ++a.core->adapterStatistics.packetsSent;
  gvcap::ReleaseAdapterLock(*a.core);
}

bool CanSend(Adapter& a) {
  gvcap::AcquireAdapterLock(*a.core);
  const bool ok = a.miniportPower == NdisDeviceStateD0 && a.bindingHandle && !a.halting;
  gvcap::ReleaseAdapterLock(*a.core);
  return ok;
}

void SendOne(Adapter& a, NDIS_PACKET* packet) {
  NDIS_STATUS status;
  bool stacksRemaining = false;
  NdisIMGetCurrentPacketStack(packet, &stacksRemaining);
  if (stacksRemaining) {
    a.pendingSends.fetch_add(1);
    NdisSend(&status, a.bindingHandle, packet);
    if (status != NDIS_STATUS_PENDING) {
      NdisMSendComplete(a.miniportHandle, packet, status);
      a.pendingSends.fetch_sub(1);
    }
    return;
  }
  NDIS_PACKET* copy = nullptr;
  NdisAllocatePacket(&status, &copy, a.sendPool);
  if (status != NDIS_STATUS_SUCCESS) {
    NdisMSendComplete(a.miniportHandle, packet, NDIS_STATUS_RESOURCES);
    return;
  }
  copy->Private.Head = packet->Private.Head;
  copy->Private.Tail = packet->Private.Tail;
  NdisSetPacketFlags(copy, NdisGetPacketFlags(packet));
  NDIS_SET_PACKET_HEADER_SIZE(copy, NDIS_GET_PACKET_HEADER_SIZE(packet));
  OriginalOfSendCopy(copy) = packet;
  NdisIMCopySendPerPacketInfo(copy, packet);
  a.pendingSends.fetch_add(1);
  NdisSend(&status, a.bindingHandle, copy);
  if (status != NDIS_STATUS_PENDING) {
    NdisIMCopySendCompletePerPacketInfo(packet, copy);
    copy->Private.Head = copy->Private.Tail = nullptr;
    NdisFreePacket(copy);
    NdisMSendComplete(a.miniportHandle, packet, status);
    a.pendingSends.fetch_sub(1);
  }
}

}  // namespace

void SendForwardedRequest(Adapter& a) {
  NDIS_STATUS status;
  NdisRequest(&status, a.bindingHandle, &a.request);
  if (status != NDIS_STATUS_PENDING) PtRequestComplete(&a, &a.request, status);
}

// ---- Initialise and halt ----
NDIS_STATUS MPInitialize(NDIS_STATUS*, uint32_t* selectedMediumIndex, NDIS_MEDIUM* mediumArray,
                         uint32_t mediumArraySize, NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE) {
  auto* a = static_cast<Adapter*>(NdisIMGetDeviceContext(miniportAdapterHandle));
  NDIS_STATUS status = NDIS_STATUS_UNSUPPORTED_MEDIA;
  if (a->medium == NdisMedium802_3 || a->medium == NdisMediumWan) {
    for (uint32_t i = 0; i < mediumArraySize; ++i) {
      if (mediumArray[i] == NdisMedium802_3) {
        *selectedMediumIndex = i;
        status = NDIS_STATUS_SUCCESS;
        break;
      }
    }
  }
  if (status == NDIS_STATUS_SUCCESS) {
    NdisMSetAttributesEx(miniportAdapterHandle, a, 0, kAttributes, NdisInterfaceInternal);
    a->lastIndicatedStatus = a->latestUnindicatedStatus = NDIS_STATUS_MEDIA_CONNECT;
    a->miniportPower = a->lowerPower = NdisDeviceStateD0;
    gvcap::AcquireAdapterLock(*a->core);
    a->miniportHandle = miniportAdapterHandle;
    a->halting = false;
    gvcap::ReleaseAdapterLock(*a->core);
    Driver& d = TheDriver();
    NdisAcquireSpinLock(&d.listLock);
    k::InsertHeadList(&d.instances, &a->listEntry);
    NdisReleaseSpinLock(&d.listLock);
    RegisterControlDevice();
  }
  a->miniportInitPending = false;
  NdisSetEvent(&a->miniportInitDone);
  return status;
}

void MPHalt(NDIS_HANDLE context) {
  auto* a = static_cast<Adapter*>(context);
  Driver& d = TheDriver();
  NdisAcquireSpinLock(&d.listLock);
  k::RemoveEntryList(&a->listEntry);
  NdisReleaseSpinLock(&d.listLock);
  DeregisterControlDevice();
  gvcap::AcquireAdapterLock(*a->core);
  a->halting = true;
  a->unbinding = true;
  UpdateAvailability(*a);
  gvcap::ReleaseAdapterLock(*a->core);
  gvcap::SuspendAdapterTimer(*a->core);
  CloseBinding(*a);  // waits for sends and indications still under way
  gvcap::AcquireAdapterLock(*a->core);
  a->miniportHandle = nullptr;
  gvcap::ReleaseAdapterLock(*a->core);
  gvcap::ReleaseAdapter(*a->core);  // the binding reference
}

// ---- Requests from above ----
NDIS_STATUS MPQueryInformation(NDIS_HANDLE context, NDIS_OID oid, void* buffer, uint32_t length,
                               uint32_t* bytesWritten, uint32_t* bytesNeeded) {
  auto* a = static_cast<Adapter*>(context);
  *bytesWritten = *bytesNeeded = 0;
  if (oid == OID_PNP_QUERY_POWER) return NDIS_STATUS_SUCCESS;
  if (oid == OID_GEN_SUPPORTED_GUIDS) return NDIS_STATUS_NOT_SUPPORTED;
  return Forward(*a, NdisRequestQueryInformation, oid, buffer, length, bytesWritten, bytesNeeded);
}

NDIS_STATUS MPSetInformation(NDIS_HANDLE context, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* bytesRead,
                             uint32_t* bytesNeeded) {
  auto* a = static_cast<Adapter*>(context);
  *bytesRead = *bytesNeeded = 0;
  if (oid == OID_PNP_SET_POWER) return SetMiniportPower(*a, buffer, length, bytesRead, bytesNeeded);
  return Forward(*a, NdisRequestSetInformation, oid, buffer, length, bytesRead, bytesNeeded);
}

// ---- Data from above and back ----
NDIS_STATUS MPTransferData(NDIS_PACKET* packet, uint32_t* bytesTransferred, NDIS_HANDLE context,
                           NDIS_HANDLE receiveContext, uint32_t byteOffset, uint32_t bytesToTransfer) {
  auto* a = static_cast<Adapter*>(context);
  *bytesTransferred = 0;
  if (a->miniportPower != NdisDeviceStateD0 || !a->bindingHandle) return NDIS_STATUS_FAILURE;
  NDIS_STATUS status;
  NdisTransferData(&status, a->bindingHandle, receiveContext, byteOffset, bytesToTransfer, packet, bytesTransferred);
  return status;
}

void MPReturnPacket(NDIS_HANDLE context, NDIS_PACKET* packet) {
  auto* a = static_cast<Adapter*>(context);
  NDIS_HANDLE pool = NdisGetPoolFromPacket(packet);
  if (pool && pool == a->receivePool) {
    NDIS_PACKET* original = OriginalOfReceiveCopy(packet);
    packet->Private.Head = packet->Private.Tail = nullptr;
    NdisFreePacket(packet);
    NdisReturnPackets(&original, 1);
  } else {
    NdisReturnPackets(&packet, 1);
  }
}

void MPSendPackets(NDIS_HANDLE context, NDIS_PACKET** packets, uint32_t count) {
  auto* a = static_cast<Adapter*>(context);
  for (uint32_t i = 0; i < count; ++i) {
    CountSent(*a);
    if (!CanSend(*a)) {
      NdisMSendComplete(a->miniportHandle, packets[i], NDIS_STATUS_FAILURE);
      continue;
    }
    SendOne(*a, packets[i]);
  }
}

void MPCancelSendPackets(NDIS_HANDLE context, void* cancelId) {
  auto* a = static_cast<Adapter*>(context);
  if (a->bindingHandle) NdisCancelSendPackets(a->bindingHandle, cancelId);
}

}  // namespace streamtap5
