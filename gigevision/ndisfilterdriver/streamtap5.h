// streamtap5, the NDIS 5 intermediate capture driver: the per-binding adapter context and the
// driver-wide state its protocol edge, miniport edge and control device share.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "capcore/capture_core.h"
#include "platform/ndis5/ndis5.h"

namespace streamtap5 {

namespace k = platform::kernel;
using namespace platform::ndis::ndis5;

inline constexpr uint32_t kTagDriver = k::PoolTag("zoFD");

// The binding state of one lower adapter; the capture core's CaptureAdapter points here through
// its binding field and owns the lifetime (freed when the core releases the last reference).
// Fields marked "lock" are guarded by the adapter lock of the core.
struct Adapter {
  gvcap::CaptureAdapter* core = nullptr;
  k::LIST_ENTRY listEntry;  // in Driver::instances while the miniport instance runs

  NDIS_HANDLE bindingHandle = nullptr;  // null once closed
  NDIS_MEDIUM medium = NdisMedium802_3;
  NDIS_HANDLE miniportHandle = nullptr;  // set by miniport initialize, cleared after halt

  NDIS_HANDLE sendPool = nullptr;
  NDIS_HANDLE receivePool = nullptr;
  NDIS_HANDLE resendPool = nullptr;
  NDIS_HANDLE bufferPool = nullptr;

  std::u16string instanceName;  // "UpperBindings"
  std::u16string lowerName;     // from the bind request
  NDIS_STRING instanceNameString;

  NDIS_DEVICE_POWER_STATE lowerPower = NdisDeviceStateD0;
  NDIS_DEVICE_POWER_STATE miniportPower = NdisDeviceStateD0;
  bool standby = false;                // lock
  bool unbinding = false;              // lock
  bool halting = false;                // lock: nothing more is indicated up
  bool miniportInitPending = false;
  bool indicateReceiveComplete = false;
  bool queuedRequest = false;          // lock: held while the lower adapter is in low power
  bool outstandingRequest = false;     // lock: sent down, not completed
  std::atomic<int32_t> pendingSends{0};

  // The query or set forwarded from above and where its results go.
  NDIS_REQUEST request;
  uint32_t* bytesReadOrWritten = nullptr;
  uint32_t* bytesNeeded = nullptr;
  // The address query of the bind.
  NDIS_REQUEST internalRequest;
  NDIS_EVENT internalRequestDone;
  NDIS_STATUS internalStatus = NDIS_STATUS_SUCCESS;
  uint8_t address[6] = {};

  NDIS_STATUS lastIndicatedStatus = NDIS_STATUS_MEDIA_CONNECT;
  NDIS_STATUS latestUnindicatedStatus = NDIS_STATUS_MEDIA_CONNECT;

  NDIS_EVENT openCloseDone;  // open and close completion
  NDIS_STATUS openCloseStatus = NDIS_STATUS_SUCCESS;
  NDIS_EVENT miniportInitDone;
};

// Control-device registration state.
enum RegistrationState : int { kIdle = 0, kRegistering = 1, kDeregistering = 2 };

struct Driver {
  DRIVER_OBJECT* driverObject = nullptr;
  NDIS_HANDLE wrapper = nullptr;
  NDIS_HANDLE miniportDriver = nullptr;
  NDIS_HANDLE protocol = nullptr;
  NDIS_SPIN_LOCK listLock;  // guards instances, instanceCount and registrationState
  k::LIST_ENTRY instances;
  uint32_t instanceCount = 0;
  int registrationState = kIdle;
  DEVICE_OBJECT* controlDevice = nullptr;
  NDIS_HANDLE controlHandle = nullptr;
  gvcap::CaptureDriver core;
};
Driver& TheDriver();

inline Adapter* EdgeOf(gvcap::CaptureAdapter& core) { return static_cast<Adapter*>(core.binding); }
// The core refuses stream codes while the adapter is in standby or unbinding. Adapter lock held.
inline void UpdateAvailability(Adapter& a) { a.core->unavailable = a.standby || a.unbinding; }

// ---- Protocol edge (protocol_edge.cpp) ----
// Bind, unbind, PnP and the open/close completions run at PASSIVE_LEVEL on the caller's thread; the
// receive, status and completion handlers at DISPATCH_LEVEL (receive: the path's receive thread;
// send and request completion: any thread). None of them may be entered with the adapter lock held.
void PtBindAdapter(NDIS_STATUS* status, NDIS_HANDLE bindContext, NDIS_STRING* deviceName, void* systemSpecific1,
                   void* systemSpecific2);
void PtUnbindAdapter(NDIS_STATUS* status, NDIS_HANDLE protocolBindingContext, NDIS_HANDLE unbindContext);
void PtOpenAdapterComplete(NDIS_HANDLE context, NDIS_STATUS status, NDIS_STATUS openErrorStatus);
void PtCloseAdapterComplete(NDIS_HANDLE context, NDIS_STATUS status);
void PtResetComplete(NDIS_HANDLE context, NDIS_STATUS status);
void PtRequestComplete(NDIS_HANDLE context, NDIS_REQUEST* request, NDIS_STATUS status);
void PtStatus(NDIS_HANDLE context, NDIS_STATUS status, void* buffer, uint32_t length);
void PtStatusComplete(NDIS_HANDLE context);
void PtSendComplete(NDIS_HANDLE context, NDIS_PACKET* packet, NDIS_STATUS status);
void PtTransferDataComplete(NDIS_HANDLE context, NDIS_PACKET* packet, NDIS_STATUS status, uint32_t bytes);
NDIS_STATUS PtReceive(NDIS_HANDLE context, NDIS_HANDLE macReceiveContext, const void* header, uint32_t headerSize,
                      const void* lookAhead, uint32_t lookAheadSize, uint32_t packetSize);
void PtReceiveComplete(NDIS_HANDLE context);
int PtReceivePacket(NDIS_HANDLE context, NDIS_PACKET* packet);
NDIS_STATUS PtPnPEvent(NDIS_HANDLE context, NET_PNP_EVENT* event);
void PtUnload();
// Closes the lower binding (waiting for its completion) if still open.
void CloseBinding(Adapter& a);

// ---- Miniport edge (miniport_edge.cpp) ----
// Initialise and halt run at PASSIVE_LEVEL inside the bind and unbind; requests, sends and returns
// come from the protocols above on any thread.
NDIS_STATUS MPInitialize(NDIS_STATUS* openErrorStatus, uint32_t* selectedMediumIndex, NDIS_MEDIUM* mediumArray,
                         uint32_t mediumArraySize, NDIS_HANDLE miniportAdapterHandle,
                         NDIS_HANDLE wrapperConfigurationContext);
void MPHalt(NDIS_HANDLE context);
NDIS_STATUS MPQueryInformation(NDIS_HANDLE context, NDIS_OID oid, void* buffer, uint32_t length,
                               uint32_t* bytesWritten, uint32_t* bytesNeeded);
NDIS_STATUS MPSetInformation(NDIS_HANDLE context, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* bytesRead,
                             uint32_t* bytesNeeded);
NDIS_STATUS MPTransferData(NDIS_PACKET* packet, uint32_t* bytesTransferred, NDIS_HANDLE context,
                           NDIS_HANDLE receiveContext, uint32_t byteOffset, uint32_t bytesToTransfer);
void MPReturnPacket(NDIS_HANDLE context, NDIS_PACKET* packet);
void MPSendPackets(NDIS_HANDLE context, NDIS_PACKET** packets, uint32_t count);
void MPCancelSendPackets(NDIS_HANDLE context, void* cancelId);
// Sends the forwarded request down (or completes it when the send completes at once).
void SendForwardedRequest(Adapter& a);

// ---- Control device and core services (driver_entry.cpp) ----
void RegisterControlDevice();
void DeregisterControlDevice();
NTSTATUS SendFrame(gvcap::CaptureAdapter* core, uint8_t* frame, uint32_t length);
void AdapterReleased(gvcap::CaptureAdapter* core);

// Resend frames carry this in their protocol space (32 bytes).
struct ResendReserved {
  uint32_t magic;
  uint32_t length;
  uint8_t* frame;
};
inline constexpr uint32_t kResendMagic = 0x52534E44;
// Send copies carry the packet from above in their protocol space (8 bytes).
inline NDIS_PACKET*& OriginalOfSendCopy(NDIS_PACKET* copy) {
  return *reinterpret_cast<NDIS_PACKET**>(copy->ProtocolReserved);
}
// Receive copies carry the packet from below in their miniport space.
inline NDIS_PACKET*& OriginalOfReceiveCopy(NDIS_PACKET* copy) {
  return *reinterpret_cast<NDIS_PACKET**>(copy->MiniportReserved);
}

}  // namespace streamtap5
