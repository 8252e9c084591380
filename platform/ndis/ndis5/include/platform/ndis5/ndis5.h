// The NDIS 5 intermediate-driver interface our streamtap5 module is written against: the wrapper,
// layered miniport and protocol registration, bindings to the adapters below, packets and buffers
// with their pools, the receive paths (packets, header and look-ahead with transfer data), sends and
// their completion, requests (OIDs), status and PnP events, and the control device.
//
// One host per process (this library is shared) stands in for NDIS: it binds the registered
// protocol to every lower adapter it knows (see lower_adapter.h) and plays the protocols above the
// virtual miniports (see upper_edge.h). Handlers run at PASSIVE_LEVEL unless noted; receive and
// send completion handlers run at DISPATCH_LEVEL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/wdm.h"
#include "platform/ndis/network_path.h"  // status values and media types

namespace platform::ndis::ndis5 {

using kernel::DEVICE_OBJECT;
using kernel::DRIVER_OBJECT;
using kernel::KIRQL;
using kernel::NTSTATUS;
using kernel::UNICODE_STRING;

using NDIS_HANDLE = void*;
using NDIS_STRING = UNICODE_STRING;
using NDIS_OID = uint32_t;

// ---- Status values ----
// Status values and media types shared with the NDIS 6 side.
using platform::ndis::NDIS_STATUS;
using platform::ndis::NDIS_STATUS_SUCCESS;
using platform::ndis::NDIS_STATUS_PENDING;
using platform::ndis::NDIS_STATUS_NOT_ACCEPTED;
using platform::ndis::NDIS_STATUS_FAILURE;
using platform::ndis::NDIS_STATUS_RESOURCES;
using platform::ndis::NDIS_STATUS_NOT_SUPPORTED;
using platform::ndis::NDIS_STATUS_INVALID_LENGTH;
using platform::ndis::NDIS_STATUS_BUFFER_TOO_SHORT;
using platform::ndis::NDIS_STATUS_INVALID_OID;
using platform::ndis::NDIS_STATUS_UNSUPPORTED_MEDIA;
using platform::ndis::NDIS_MEDIUM;
using platform::ndis::NdisMedium802_3;
using platform::ndis::NdisMedium802_5;
using platform::ndis::NdisMediumFddi;
using platform::ndis::NdisMediumWan;
using platform::ndis::NdisMediumLocalTalk;
using platform::ndis::NdisMediumDix;

inline constexpr NDIS_STATUS NDIS_STATUS_MEDIA_CONNECT = 0x4001000B;
inline constexpr NDIS_STATUS NDIS_STATUS_MEDIA_DISCONNECT = 0x4001000C;
inline constexpr NDIS_STATUS NDIS_STATUS_CLOSING = static_cast<NDIS_STATUS>(0xC0010002u);
inline constexpr NDIS_STATUS NDIS_STATUS_ADAPTER_NOT_FOUND = static_cast<NDIS_STATUS>(0xC0010006u);
inline constexpr NDIS_STATUS NDIS_STATUS_ADAPTER_NOT_READY = static_cast<NDIS_STATUS>(0xC0010011u);

// ---- Media and power ----
enum NDIS_DEVICE_POWER_STATE : uint32_t {
  NdisDeviceStateUnspecified = 0,
  NdisDeviceStateD0 = 1,
  NdisDeviceStateD1 = 2,
  NdisDeviceStateD2 = 3,
  NdisDeviceStateD3 = 4,
};
enum NDIS_MEDIA_STATE : uint32_t { NdisMediaStateConnected = 0, NdisMediaStateDisconnected = 1 };

// ---- OIDs the kit uses or answers ----
inline constexpr NDIS_OID OID_GEN_SUPPORTED_LIST = 0x00010101;
inline constexpr NDIS_OID OID_GEN_MEDIA_IN_USE = 0x00010104;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_LOOKAHEAD = 0x00010105;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_FRAME_SIZE = 0x00010106;
inline constexpr NDIS_OID OID_GEN_LINK_SPEED = 0x00010107;
inline constexpr NDIS_OID OID_GEN_VENDOR_DESCRIPTION = 0x0001010D;
inline constexpr NDIS_OID OID_GEN_CURRENT_PACKET_FILTER = 0x0001010E;
inline constexpr NDIS_OID OID_GEN_CURRENT_LOOKAHEAD = 0x0001010F;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_TOTAL_SIZE = 0x00010111;
inline constexpr NDIS_OID OID_GEN_MAC_OPTIONS = 0x00010113;
inline constexpr NDIS_OID OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114;
inline constexpr NDIS_OID OID_GEN_SUPPORTED_GUIDS = 0x00010117;
inline constexpr NDIS_OID OID_802_3_PERMANENT_ADDRESS = 0x01010101;
inline constexpr NDIS_OID OID_802_3_CURRENT_ADDRESS = 0x01010102;
inline constexpr NDIS_OID OID_802_3_MULTICAST_LIST = 0x01010103;
inline constexpr NDIS_OID OID_PNP_CAPABILITIES = 0xFD010100;
inline constexpr NDIS_OID OID_PNP_SET_POWER = 0xFD010101;
inline constexpr NDIS_OID OID_PNP_QUERY_POWER = 0xFD010102;

inline constexpr uint32_t NDIS_MAC_OPTION_COPY_LOOKAHEAD_DATA = 0x00000001;
inline constexpr uint32_t NDIS_MAC_OPTION_TRANSFERS_NOT_PEND = 0x00000004;
inline constexpr uint32_t NDIS_MAC_OPTION_NO_LOOPBACK = 0x00000008;

// OID_PNP_CAPABILITIES answer: 16 bytes.
struct NDIS_PM_WAKE_UP_CAPABILITIES {
  NDIS_DEVICE_POWER_STATE MinMagicPacketWakeUp;
  NDIS_DEVICE_POWER_STATE MinPatternWakeUp;
  NDIS_DEVICE_POWER_STATE MinLinkChangeWakeUp;
};
struct NDIS_PNP_CAPABILITIES {
  uint32_t Flags;
  NDIS_PM_WAKE_UP_CAPABILITIES WakeUpCapabilities;
};
static_assert(sizeof(NDIS_PNP_CAPABILITIES) == 16);

// ---- Memory, locks, events, sleeping ----
// Pool memory with a tag (platform::kernel pool: its failure injection and leak counts apply).
NDIS_STATUS NdisAllocateMemoryWithTag(void** memory, uint32_t length, uint32_t tag);
void NdisFreeMemory(void* memory, uint32_t length, uint32_t flags);

struct NDIS_SPIN_LOCK {
  kernel::KSPIN_LOCK SpinLock;
  KIRQL OldIrql = kernel::PASSIVE_LEVEL;
};
void NdisAllocateSpinLock(NDIS_SPIN_LOCK* lock);
void NdisFreeSpinLock(NDIS_SPIN_LOCK* lock);
void NdisAcquireSpinLock(NDIS_SPIN_LOCK* lock);
void NdisReleaseSpinLock(NDIS_SPIN_LOCK* lock);
void NdisDprAcquireSpinLock(NDIS_SPIN_LOCK* lock);
void NdisDprReleaseSpinLock(NDIS_SPIN_LOCK* lock);

struct NDIS_EVENT {
  kernel::KEVENT Event;
};
void NdisInitializeEvent(NDIS_EVENT* event);  // notification event, not signalled
void NdisSetEvent(NDIS_EVENT* event);
void NdisResetEvent(NDIS_EVENT* event);
// msToWait 0 waits for ever; false on time-out.
bool NdisWaitEvent(NDIS_EVENT* event, uint32_t msToWait);
void NdisMSleep(uint32_t microseconds);

// ---- Buffers and packets ----
// A buffer describes memory of the caller; the chain of a packet is linked through Next.
using NDIS_BUFFER = kernel::MDL;

// Pools: numberOfDescriptors + overflow descriptors may be out at once; beyond that allocation fails.
void NdisAllocatePacketPoolEx(NDIS_STATUS* status, NDIS_HANDLE* poolHandle, uint32_t numberOfDescriptors,
                              uint32_t numberOfOverflowDescriptors, uint32_t protocolReservedLength);
void NdisFreePacketPool(NDIS_HANDLE poolHandle);
uint32_t NdisPacketPoolUsage(NDIS_HANDLE poolHandle);
void NdisAllocateBufferPool(NDIS_STATUS* status, NDIS_HANDLE* poolHandle, uint32_t numberOfDescriptors);
void NdisFreeBufferPool(NDIS_HANDLE poolHandle);
void NdisAllocateBuffer(NDIS_STATUS* status, NDIS_BUFFER** buffer, NDIS_HANDLE poolHandle, void* virtualAddress,
                        uint32_t length);
void NdisFreeBuffer(NDIS_BUFFER* buffer);
void NdisQueryBufferSafe(NDIS_BUFFER* buffer, void** virtualAddress, uint32_t* length,
                         kernel::MM_PAGE_PRIORITY priority);
inline void NdisGetNextBuffer(NDIS_BUFFER* current, NDIS_BUFFER** next) { *next = current->Next; }

// Per-packet information slots (NdisIMCopySendPerPacketInfo copies them all).
enum NDIS_PER_PACKET_INFO : uint32_t {
  TcpIpChecksumPacketInfo = 0,
  IpSecPacketInfo,
  TcpLargeSendPacketInfo,
  ClassificationHandlePacketInfo,
  NdisReserved,
  ScatterGatherListPacketInfo,
  Ieee8021QInfo,
  OriginalPacketInfo,
  PacketCancelId,
  OriginalNetBufferList,
  CachedNetBufferList,
  ShortPacketPaddingInfo,
  MaxPerPacketInfo,
};

// Packet flags.
inline constexpr uint32_t NDIS_FLAGS_DONT_LOOPBACK = 0x00000080;
inline constexpr uint32_t NDIS_FLAGS_IS_LOOPBACK_PACKET = 0x00000100;

// The stack of an intermediate driver inside a packet it passes on unchanged.
struct NDIS_PACKET_STACK {
  uintptr_t IMReserved[2] = {};
  uintptr_t NdisReserved[4] = {};
};

struct PacketPool;
struct NDIS_PACKET {
  struct {
    PacketPool* Pool = nullptr;
    NDIS_BUFFER* Head = nullptr;
    NDIS_BUFFER* Tail = nullptr;
    uint32_t Flags = 0;
  } Private;
  alignas(8) uint8_t MiniportReserved[16] = {};  // owned by the driver that indicates or sends it
  alignas(8) uint8_t WrapperReserved[16] = {};   // the host's
  NDIS_STATUS Status = NDIS_STATUS_SUCCESS;       // out-of-band: receive status
  uint32_t HeaderSize = 0;                        // out-of-band: media header size
  void* PerPacketInfo[MaxPerPacketInfo] = {};
  // Stack locations for intermediate drivers; the host sets how many are free.
  NDIS_PACKET_STACK Stack[2];
  uint32_t StackFree = 0;
  uint8_t* ProtocolReserved = nullptr;  // protocolReservedLength bytes of the packet's pool
};

// Null when the pool is exhausted or memory runs out (status NDIS_STATUS_RESOURCES).
void NdisAllocatePacket(NDIS_STATUS* status, NDIS_PACKET** packet, NDIS_HANDLE poolHandle);
// Frees the packet descriptor only (not its buffers).
void NdisFreePacket(NDIS_PACKET* packet);
// Clears the buffer chain, flags and out-of-band data for re-use.
void NdisReinitializePacket(NDIS_PACKET* packet);
NDIS_HANDLE NdisGetPoolFromPacket(NDIS_PACKET* packet);
void NdisChainBufferAtFront(NDIS_PACKET* packet, NDIS_BUFFER* buffer);
void NdisChainBufferAtBack(NDIS_PACKET* packet, NDIS_BUFFER* buffer);
void NdisUnchainBufferAtFront(NDIS_PACKET* packet, NDIS_BUFFER** buffer);
// Any pointer may be null.
void NdisQueryPacket(NDIS_PACKET* packet, uint32_t* physicalBufferCount, uint32_t* bufferCount,
                     NDIS_BUFFER** firstBuffer, uint32_t* totalPacketLength);
// Copies up to length bytes from byte offset of the packet's data; returns the bytes copied.
uint32_t NdisCopyFromPacket(NDIS_PACKET* packet, uint32_t offset, void* destination, uint32_t length);
inline uint32_t NdisGetPacketFlags(const NDIS_PACKET* p) { return p->Private.Flags; }
inline void NdisSetPacketFlags(NDIS_PACKET* p, uint32_t flags) { p->Private.Flags |= flags; }
inline NDIS_STATUS NDIS_GET_PACKET_STATUS(const NDIS_PACKET* p) { return p->Status; }
inline void NDIS_SET_PACKET_STATUS(NDIS_PACKET* p, NDIS_STATUS s) { p->Status = s; }
inline uint32_t NDIS_GET_PACKET_HEADER_SIZE(const NDIS_PACKET* p) { return p->HeaderSize; }
inline void NDIS_SET_PACKET_HEADER_SIZE(NDIS_PACKET* p, uint32_t size) { p->HeaderSize = size; }
inline void*& NDIS_PER_PACKET_INFO_FROM_PACKET(NDIS_PACKET* p, NDIS_PER_PACKET_INFO id) {
  return p->PerPacketInfo[id];
}
void NdisIMCopySendPerPacketInfo(NDIS_PACKET* destination, NDIS_PACKET* source);
void NdisIMCopySendCompletePerPacketInfo(NDIS_PACKET* destination, NDIS_PACKET* source);
// The packet's next free stack location for this driver, or null; stacksRemaining says whether a
// driver below may still use one (the packet may be passed down unchanged only then).
NDIS_PACKET_STACK* NdisIMGetCurrentPacketStack(NDIS_PACKET* packet, bool* stacksRemaining);

// ---- Requests ----
enum NDIS_REQUEST_TYPE : uint32_t { NdisRequestQueryInformation = 0, NdisRequestSetInformation = 1 };
struct NDIS_REQUEST {
  NDIS_REQUEST_TYPE RequestType = NdisRequestQueryInformation;
  struct {
    NDIS_OID Oid = 0;
    void* InformationBuffer = nullptr;
    uint32_t InformationBufferLength = 0;
    uint32_t BytesWritten = 0;  // query: written; set: read
    uint32_t BytesNeeded = 0;
  } DATA;
  uintptr_t HostReserved[2] = {};
};

// ---- Configuration ----
enum NDIS_PARAMETER_TYPE : uint32_t { NdisParameterInteger = 0, NdisParameterString = 2 };
struct NDIS_CONFIGURATION_PARAMETER {
  NDIS_PARAMETER_TYPE ParameterType = NdisParameterInteger;
  uint32_t IntegerData = 0;
  NDIS_STRING StringData;  // valid until the configuration handle closes
};
// protocolSection: the SystemSpecific1 the bind handler received.
void NdisOpenProtocolConfiguration(NDIS_STATUS* status, NDIS_HANDLE* configurationHandle,
                                   NDIS_STRING* protocolSection);
// NDIS_STATUS_FAILURE when the keyword has no value.
void NdisReadConfiguration(NDIS_STATUS* status, NDIS_CONFIGURATION_PARAMETER** parameter,
                           NDIS_HANDLE configurationHandle, NDIS_STRING* keyword, NDIS_PARAMETER_TYPE type);
void NdisCloseConfiguration(NDIS_HANDLE configurationHandle);

// ---- PnP events ----
enum NET_PNP_EVENT_CODE : uint32_t {
  NetEventSetPower = 0,
  NetEventQueryPower = 1,
  NetEventQueryRemoveDevice = 2,
  NetEventCancelRemoveDevice = 3,
  NetEventReconfigure = 4,
  NetEventBindList = 5,
  NetEventBindsComplete = 6,
  NetEventPnPCapabilities = 7,
};
struct NET_PNP_EVENT {
  NET_PNP_EVENT_CODE NetEvent = NetEventSetPower;
  void* Buffer = nullptr;
  uint32_t BufferLength = 0;
};

// ---- Wrapper ----
void NdisMInitializeWrapper(NDIS_HANDLE* wrapperHandle, DRIVER_OBJECT* driver, const UNICODE_STRING* registryPath,
                            void* reserved);
void NdisTerminateWrapper(NDIS_HANDLE wrapperHandle, void* reserved);
using PDRIVER_UNLOAD_HANDLER = void (*)(DRIVER_OBJECT* driver);
void NdisMRegisterUnloadHandler(NDIS_HANDLE wrapperHandle, PDRIVER_UNLOAD_HANDLER handler);

// ---- Layered miniport ----
struct NDIS_MINIPORT_CHARACTERISTICS {
  uint8_t MajorNdisVersion = 5;
  uint8_t MinorNdisVersion = 1;
  NDIS_STATUS (*InitializeHandler)(NDIS_STATUS* openErrorStatus, uint32_t* selectedMediumIndex,
                                   NDIS_MEDIUM* mediumArray, uint32_t mediumArraySize,
                                   NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE wrapperConfigurationContext) =
      nullptr;
  void (*HaltHandler)(NDIS_HANDLE miniportAdapterContext) = nullptr;
  bool (*CheckForHangHandler)(NDIS_HANDLE miniportAdapterContext) = nullptr;
  NDIS_STATUS (*QueryInformationHandler)(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid, void* buffer,
                                         uint32_t length, uint32_t* bytesWritten, uint32_t* bytesNeeded) = nullptr;
  NDIS_STATUS (*SetInformationHandler)(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid, void* buffer,
                                       uint32_t length, uint32_t* bytesRead, uint32_t* bytesNeeded) = nullptr;
  NDIS_STATUS (*TransferDataHandler)(NDIS_PACKET* packet, uint32_t* bytesTransferred,
                                     NDIS_HANDLE miniportAdapterContext, NDIS_HANDLE miniportReceiveContext,
                                     uint32_t byteOffset, uint32_t bytesToTransfer) = nullptr;
  void (*ReturnPacketHandler)(NDIS_HANDLE miniportAdapterContext, NDIS_PACKET* packet) = nullptr;
  void (*SendPacketsHandler)(NDIS_HANDLE miniportAdapterContext, NDIS_PACKET** packets, uint32_t count) = nullptr;
  void (*CancelSendPacketsHandler)(NDIS_HANDLE miniportAdapterContext, void* cancelId) = nullptr;
  void (*PnPEventNotifyHandler)(NDIS_HANDLE miniportAdapterContext, uint32_t event, void* buffer,
                                uint32_t length) = nullptr;
  void (*AdapterShutdownHandler)(NDIS_HANDLE miniportAdapterContext) = nullptr;
};

NDIS_STATUS NdisIMRegisterLayeredMiniport(NDIS_HANDLE wrapperHandle, const NDIS_MINIPORT_CHARACTERISTICS* chars,
                                          uint32_t charsLength, NDIS_HANDLE* driverHandle);
void NdisIMDeregisterLayeredMiniport(NDIS_HANDLE driverHandle);
void NdisIMAssociateMiniport(NDIS_HANDLE driverHandle, NDIS_HANDLE protocolHandle);

// Starts the virtual miniport named instanceName; its initialize handler runs (now, or later when
// the host defers it) and finds deviceContext through NdisIMGetDeviceContext.
NDIS_STATUS NdisIMInitializeDeviceInstanceEx(NDIS_HANDLE driverHandle, const NDIS_STRING* instanceName,
                                             NDIS_HANDLE deviceContext);
// NDIS_STATUS_SUCCESS when an initialisation not yet run was cancelled; failure otherwise.
NDIS_STATUS NdisIMCancelInitializeDeviceInstance(NDIS_HANDLE driverHandle, const NDIS_STRING* instanceName);
// Halts the instance (its halt handler runs before this returns).
NDIS_STATUS NdisIMDeInitializeDeviceInstance(NDIS_HANDLE miniportAdapterHandle);
NDIS_HANDLE NdisIMGetDeviceContext(NDIS_HANDLE miniportAdapterHandle);

inline constexpr uint32_t NDIS_ATTRIBUTE_IGNORE_PACKET_TIMEOUT = 0x00000001;
inline constexpr uint32_t NDIS_ATTRIBUTE_IGNORE_REQUEST_TIMEOUT = 0x00000002;
inline constexpr uint32_t NDIS_ATTRIBUTE_INTERMEDIATE_DRIVER = 0x00000080;
inline constexpr uint32_t NDIS_ATTRIBUTE_DESERIALIZE = 0x00000100;
inline constexpr uint32_t NDIS_ATTRIBUTE_NO_HALT_ON_SUSPEND = 0x00004000;
enum NDIS_INTERFACE_TYPE : uint32_t { NdisInterfaceInternal = 0 };
void NdisMSetAttributesEx(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE miniportAdapterContext,
                          uint32_t checkForHangTimeInSeconds, uint32_t attributeFlags,
                          NDIS_INTERFACE_TYPE adapterType);

// Indications of a virtual miniport to the protocols above it.
void NdisMIndicateReceivePacket(NDIS_HANDLE miniportAdapterHandle, NDIS_PACKET** packets, uint32_t count);
void NdisMEthIndicateReceive(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE miniportReceiveContext,
                             const void* headerBuffer, uint32_t headerBufferSize, const void* lookAheadBuffer,
                             uint32_t lookAheadBufferSize, uint32_t packetSize);
void NdisMEthIndicateReceiveComplete(NDIS_HANDLE miniportAdapterHandle);
void NdisMTransferDataComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_PACKET* packet, NDIS_STATUS status,
                               uint32_t bytesTransferred);
void NdisMSendComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_PACKET* packet, NDIS_STATUS status);
void NdisMQueryInformationComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status);
void NdisMSetInformationComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status);
void NdisMIndicateStatus(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status, void* buffer, uint32_t length);
void NdisMIndicateStatusComplete(NDIS_HANDLE miniportAdapterHandle);
NDIS_STATUS NdisIMNotifyPnPEvent(NDIS_HANDLE miniportAdapterHandle, NET_PNP_EVENT* event);

// Control device of the driver: "\Device\..." with its "\DosDevices\..." link; majorFunctions has
// IRP_MJ_MAXIMUM_FUNCTION + 1 entries (null ones stay unhandled).
NDIS_STATUS NdisMRegisterDevice(NDIS_HANDLE wrapperHandle, const NDIS_STRING* deviceName,
                                const NDIS_STRING* symbolicName, kernel::PDRIVER_DISPATCH* majorFunctions,
                                DEVICE_OBJECT** deviceObject, NDIS_HANDLE* ndisDeviceHandle);
NDIS_STATUS NdisMDeregisterDevice(NDIS_HANDLE ndisDeviceHandle);

// ---- Protocol ----
struct NDIS_PROTOCOL_CHARACTERISTICS {
  uint8_t MajorNdisVersion = 5;
  uint8_t MinorNdisVersion = 0;
  NDIS_STRING Name;
  void (*OpenAdapterCompleteHandler)(NDIS_HANDLE protocolBindingContext, NDIS_STATUS status,
                                     NDIS_STATUS openErrorStatus) = nullptr;
  void (*CloseAdapterCompleteHandler)(NDIS_HANDLE protocolBindingContext, NDIS_STATUS status) = nullptr;
  void (*SendCompleteHandler)(NDIS_HANDLE protocolBindingContext, NDIS_PACKET* packet, NDIS_STATUS status) =
      nullptr;
  void (*TransferDataCompleteHandler)(NDIS_HANDLE protocolBindingContext, NDIS_PACKET* packet, NDIS_STATUS status,
                                      uint32_t bytesTransferred) = nullptr;
  void (*ResetCompleteHandler)(NDIS_HANDLE protocolBindingContext, NDIS_STATUS status) = nullptr;
  void (*RequestCompleteHandler)(NDIS_HANDLE protocolBindingContext, NDIS_REQUEST* request,
                                 NDIS_STATUS status) = nullptr;
  // Header and look-ahead indication; the rest of the frame comes through NdisTransferData.
  NDIS_STATUS (*ReceiveHandler)(NDIS_HANDLE protocolBindingContext, NDIS_HANDLE macReceiveContext,
                                const void* headerBuffer, uint32_t headerBufferSize, const void* lookAheadBuffer,
                                uint32_t lookAheadBufferSize, uint32_t packetSize) = nullptr;
  void (*ReceiveCompleteHandler)(NDIS_HANDLE protocolBindingContext) = nullptr;
  void (*StatusHandler)(NDIS_HANDLE protocolBindingContext, NDIS_STATUS generalStatus, void* statusBuffer,
                        uint32_t statusBufferSize) = nullptr;
  void (*StatusCompleteHandler)(NDIS_HANDLE protocolBindingContext) = nullptr;
  void (*BindAdapterHandler)(NDIS_STATUS* status, NDIS_HANDLE bindContext, NDIS_STRING* deviceName,
                             void* systemSpecific1, void* systemSpecific2) = nullptr;
  void (*UnbindAdapterHandler)(NDIS_STATUS* status, NDIS_HANDLE protocolBindingContext,
                               NDIS_HANDLE unbindContext) = nullptr;
  void (*UnloadHandler)() = nullptr;
  // Packet indication; returns how many references the protocol keeps (0: done with it; otherwise it
  // gives the packet back with NdisReturnPackets). A packet with NDIS_STATUS_RESOURCES must not be kept.
  int (*ReceivePacketHandler)(NDIS_HANDLE protocolBindingContext, NDIS_PACKET* packet) = nullptr;
  NDIS_STATUS (*PnPEventHandler)(NDIS_HANDLE protocolBindingContext, NET_PNP_EVENT* event) = nullptr;
};

void NdisRegisterProtocol(NDIS_STATUS* status, NDIS_HANDLE* protocolHandle,
                          const NDIS_PROTOCOL_CHARACTERISTICS* chars, uint32_t charsLength);
// Unbinds every binding of the protocol first.
void NdisDeregisterProtocol(NDIS_STATUS* status, NDIS_HANDLE protocolHandle);
// Offers every lower adapter without a binding to the protocol again.
void NdisReEnumerateProtocolBindings(NDIS_HANDLE protocolHandle);
void NdisCompleteBindAdapter(NDIS_HANDLE bindContext, NDIS_STATUS status, NDIS_STATUS openStatus);
void NdisCompleteUnbindAdapter(NDIS_HANDLE unbindContext, NDIS_STATUS status);

void NdisOpenAdapter(NDIS_STATUS* status, NDIS_STATUS* openErrorStatus, NDIS_HANDLE* bindingHandle,
                     uint32_t* selectedMediumIndex, const NDIS_MEDIUM* mediumArray, uint32_t mediumArraySize,
                     NDIS_HANDLE protocolHandle, NDIS_HANDLE protocolBindingContext, const NDIS_STRING* adapterName,
                     uint32_t openOptions, void* addressingInformation);
// Returns once no indication of the binding runs any more and its sends have completed.
void NdisCloseAdapter(NDIS_STATUS* status, NDIS_HANDLE bindingHandle);
void NdisSend(NDIS_STATUS* status, NDIS_HANDLE bindingHandle, NDIS_PACKET* packet);
void NdisRequest(NDIS_STATUS* status, NDIS_HANDLE bindingHandle, NDIS_REQUEST* request);
// The paths below send at once: nothing is left to cancel.
void NdisCancelSendPackets(NDIS_HANDLE bindingHandle, void* cancelId);
void NdisTransferData(NDIS_STATUS* status, NDIS_HANDLE bindingHandle, NDIS_HANDLE macReceiveContext,
                      uint32_t byteOffset, uint32_t bytesToTransfer, NDIS_PACKET* packet, uint32_t* bytesTransferred);
// Gives back packets that a receive-packet handler kept.
void NdisReturnPackets(NDIS_PACKET** packets, uint32_t count);
// Inside a receive handler: the packet the miniport indicated, or null when it indicated none.
NDIS_PACKET* NdisGetReceivedPacket(NDIS_HANDLE bindingHandle, NDIS_HANDLE macReceiveContext);

}  // namespace platform::ndis::ndis5
