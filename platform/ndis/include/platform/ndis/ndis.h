// The NDIS 6 filter-driver subset of our kernel modules: filter registration and its handlers,
// attach parameters, NET_BUFFER_LIST chains and their pools, the send, receive and return paths,
// OID requests with clones, and control devices. Filter modules sit on the network paths of
// network_path.h; one filter host per process binds every registered filter to every path.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/wdm.h"
#include "platform/ndis/network_path.h"

namespace platform::ndis {

using platform::kernel::DEVICE_OBJECT;
using platform::kernel::DRIVER_OBJECT;
using platform::kernel::MDL;
using platform::kernel::NTSTATUS;
using platform::kernel::PDRIVER_DISPATCH;
using platform::kernel::UNICODE_STRING;

using NDIS_HANDLE = void*;
using NDIS_STRING = UNICODE_STRING;
using NDIS_PORT_NUMBER = uint32_t;
inline constexpr NDIS_PORT_NUMBER NDIS_DEFAULT_PORT_NUMBER = 0;

// ---- Object headers ----
struct NDIS_OBJECT_HEADER {
  uint8_t Type = 0;
  uint8_t Revision = 0;
  uint16_t Size = 0;
};
inline constexpr uint8_t NDIS_OBJECT_TYPE_DEFAULT = 0x80;
inline constexpr uint8_t NDIS_OBJECT_TYPE_OID_REQUEST = 0x96;
inline constexpr uint8_t NDIS_OBJECT_TYPE_FILTER_DRIVER_CHARACTERISTICS = 0x8C;
inline constexpr uint8_t NDIS_OBJECT_TYPE_FILTER_ATTACH_PARAMETERS = 0x8D;
inline constexpr uint8_t NDIS_OBJECT_TYPE_FILTER_ATTRIBUTES = 0x8F;
inline constexpr uint8_t NDIS_OBJECT_TYPE_DEVICE_OBJECT_ATTRIBUTES = 0x85;
inline constexpr uint8_t NDIS_OBJECT_TYPE_CONFIGURATION_OBJECT = 0xA5;
inline constexpr uint8_t NDIS_OBJECT_TYPE_RESTART_GENERAL_ATTRIBUTES = 0xA6;

// ---- NET_BUFFER_LIST chains ----
// Per-list information slots (NET_BUFFER_LIST_INFO).
enum NDIS_NET_BUFFER_LIST_INFO : uint32_t {
  TcpIpChecksumNetBufferListInfo = 0,  // on receive: the kReceive...Checksum... bits of the card's verdict
  MaxNetBufferListInfo,
};

struct NET_BUFFER {
  NET_BUFFER* Next = nullptr;
  MDL* CurrentMdl = nullptr;
  uint32_t CurrentMdlOffset = 0;
  uint32_t DataLength = 0;
  MDL* MdlChain = nullptr;
  uint32_t DataOffset = 0;
};

struct NET_BUFFER_LIST {
  NET_BUFFER_LIST* Next = nullptr;
  NET_BUFFER* FirstNetBuffer = nullptr;
  NDIS_HANDLE SourceHandle = nullptr;   // who allocated it (filter module or path)
  NDIS_HANDLE NdisPoolHandle = nullptr; // its pool
  NDIS_STATUS Status = NDIS_STATUS_SUCCESS;
  uint32_t Flags = 0;
  void* ProtocolReserved[4] = {};
  void* MiniportReserved[2] = {};
  void* Scratch = nullptr;
  uintptr_t layerReserved[2] = {};      // the layer's
  void* NetBufferListInfo[MaxNetBufferListInfo] = {};
};

inline NET_BUFFER* NET_BUFFER_LIST_FIRST_NB(NET_BUFFER_LIST* nbl) { return nbl->FirstNetBuffer; }
inline NET_BUFFER_LIST* NET_BUFFER_LIST_NEXT_NBL(NET_BUFFER_LIST* nbl) { return nbl->Next; }
inline NDIS_STATUS& NET_BUFFER_LIST_STATUS(NET_BUFFER_LIST* nbl) { return nbl->Status; }
inline void*& NET_BUFFER_LIST_INFO(NET_BUFFER_LIST* nbl, NDIS_NET_BUFFER_LIST_INFO id) {
  return nbl->NetBufferListInfo[id];
}
inline NET_BUFFER* NET_BUFFER_NEXT_NB(NET_BUFFER* nb) { return nb->Next; }
inline uint32_t NET_BUFFER_DATA_LENGTH(const NET_BUFFER* nb) { return nb->DataLength; }
inline MDL* NET_BUFFER_CURRENT_MDL(NET_BUFFER* nb) { return nb->CurrentMdl; }
inline uint32_t NET_BUFFER_CURRENT_MDL_OFFSET(const NET_BUFFER* nb) { return nb->CurrentMdlOffset; }

// Pointer to bytesNeeded contiguous bytes at the start of the buffer's data: into the buffer itself
// when they are contiguous there, else copied into storage (when given). Null when the data is
// shorter or scattered without storage.
void* NdisGetDataBuffer(NET_BUFFER* nb, uint32_t bytesNeeded, void* storage, uint32_t alignMultiple,
                        uint32_t alignOffset);

struct NET_BUFFER_LIST_POOL_PARAMETERS {
  NDIS_OBJECT_HEADER Header;
  uint8_t ProtocolId = 0;
  bool fAllocateNetBuffer = true;
  uint16_t ContextSize = 0;
  uint32_t PoolTag = 0;
  uint32_t DataSize = 0;
};
inline constexpr uint8_t NDIS_PROTOCOL_ID_DEFAULT = 0;

// Null when there is no memory.
NDIS_HANDLE NdisAllocateNetBufferListPool(NDIS_HANDLE ndisHandle, const NET_BUFFER_LIST_POOL_PARAMETERS* parameters);
// Every list of the pool must be back.
void NdisFreeNetBufferListPool(NDIS_HANDLE poolHandle);
// One list with one buffer describing dataLength bytes of mdlChain from dataOffset on; null when
// there is no memory.
NET_BUFFER_LIST* NdisAllocateNetBufferAndNetBufferList(NDIS_HANDLE poolHandle, uint16_t contextSize,
                                                       uint16_t contextBackFill, MDL* mdlChain,
                                                       uint32_t dataOffset, size_t dataLength);
// Frees the list and its buffers (not the MDLs they describe).
void NdisFreeNetBufferList(NET_BUFFER_LIST* nbl);
// Which pool a list came from.
inline NDIS_HANDLE NdisGetPoolFromNetBufferList(const NET_BUFFER_LIST* nbl) { return nbl->NdisPoolHandle; }

// ---- Send and receive flags ----
inline constexpr uint32_t NDIS_SEND_FLAGS_DISPATCH_LEVEL = 0x00000001;
inline constexpr uint32_t NDIS_SEND_FLAGS_CHECK_FOR_LOOPBACK = 0x00000002;
inline constexpr uint32_t NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL = 0x00000001;
inline constexpr uint32_t NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL = 0x00000001;
inline constexpr uint32_t NDIS_RECEIVE_FLAGS_RESOURCES = 0x00000002;
inline constexpr uint32_t NDIS_RETURN_FLAGS_DISPATCH_LEVEL = 0x00000001;
inline bool NDIS_TEST_RECEIVE_CANNOT_PEND(uint32_t flags) { return (flags & NDIS_RECEIVE_FLAGS_RESOURCES) != 0; }
inline bool NDIS_TEST_RECEIVE_AT_DISPATCH_LEVEL(uint32_t flags) {
  return (flags & NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL) != 0;
}

// ---- OID requests ----
enum NDIS_REQUEST_TYPE : uint32_t {
  NdisRequestQueryInformation = 0,
  NdisRequestSetInformation = 1,
  NdisRequestQueryStatistics = 2,
  NdisRequestMethod = 12,
};

struct NDIS_OID_REQUEST {
  NDIS_OBJECT_HEADER Header;
  NDIS_REQUEST_TYPE RequestType = NdisRequestQueryInformation;
  NDIS_PORT_NUMBER PortNumber = 0;
  uint32_t Timeout = 0;
  void* RequestId = nullptr;
  NDIS_HANDLE RequestHandle = nullptr;
  union REQUEST_DATA {
    struct QUERY {
      NDIS_OID Oid;
      void* InformationBuffer;
      uint32_t InformationBufferLength;
      uint32_t BytesWritten;
      uint32_t BytesNeeded;
    } QUERY_INFORMATION;
    struct SET {
      NDIS_OID Oid;
      void* InformationBuffer;
      uint32_t InformationBufferLength;
      uint32_t BytesRead;
      uint32_t BytesNeeded;
    } SET_INFORMATION;
    struct METHOD {
      NDIS_OID Oid;
      void* InformationBuffer;
      uint32_t InputBufferLength;
      uint32_t OutputBufferLength;
      uint32_t MethodId;
      uint32_t BytesWritten;
      uint32_t BytesRead;
      uint32_t BytesNeeded;
    } METHOD_INFORMATION;
  } DATA{};
  uint8_t NdisReserved[16 * sizeof(void*)] = {};
  uint8_t MiniportReserved[2 * sizeof(void*)] = {};
  uint8_t SourceReserved[2 * sizeof(void*)] = {};  // the sender's: a filter keeps the original here
  uint8_t SupportedRevision = 0;
  uint8_t Reserved1 = 0;
  uint16_t Reserved2 = 0;
};
inline constexpr uint8_t NDIS_OID_REQUEST_REVISION_1 = 1;

// A copy of request for forwarding below (same type, OID, buffers); tag names the pool allocation.
NDIS_STATUS NdisAllocateCloneOidRequest(NDIS_HANDLE filterHandle, NDIS_OID_REQUEST* request, uint32_t poolTag,
                                        NDIS_OID_REQUEST** clone);
void NdisFreeCloneOidRequest(NDIS_HANDLE filterHandle, NDIS_OID_REQUEST* clone);

// ---- Filter registration ----
struct NDIS_FILTER_ATTACH_PARAMETERS {
  NDIS_OBJECT_HEADER Header;
  uint32_t IfIndex = 0;
  uint64_t NetLuid = 0;
  NDIS_STRING* FilterModuleGuidName = nullptr;
  uint32_t BaseMiniportIfIndex = 0;
  NDIS_STRING* BaseMiniportInstanceName = nullptr;
  NDIS_STRING* BaseMiniportName = nullptr;
  uint32_t MediaConnectState = NdisMediaStateConnected;
  uint64_t XmitLinkSpeed = 0;
  uint64_t RcvLinkSpeed = 0;
  NDIS_MEDIUM MiniportMediaType = NdisMedium802_3;
  uint32_t MtuSize = 0;
  uint32_t LookaheadSize = 0;
  uint16_t MacAddressLength = 6;
  uint8_t CurrentMacAddress[32] = {};
  uint8_t PermanentMacAddress[32] = {};
};

struct NDIS_RESTART_GENERAL_ATTRIBUTES {
  NDIS_OBJECT_HEADER Header;
  uint32_t MtuSize = 0;
  uint64_t MaxXmitLinkSpeed = 0;
  uint64_t MaxRcvLinkSpeed = 0;
  uint32_t LookaheadSize = 0;
  uint32_t MacOptions = 0;
  uint32_t SupportedPacketFilters = 0;
  uint32_t MaxMulticastListSize = 0;
  uint16_t MacAddressLength = 6;
  uint8_t CurrentMacAddress[32] = {};
};
struct NDIS_RESTART_ATTRIBUTES {
  NDIS_RESTART_ATTRIBUTES* Next = nullptr;
  NDIS_OID Oid = 0;
  uint32_t DataLength = 0;
  void* Data = nullptr;  // NDIS_RESTART_GENERAL_ATTRIBUTES for OID_GEN_MINIPORT_RESTART_ATTRIBUTES
};
inline constexpr NDIS_OID OID_GEN_MINIPORT_RESTART_ATTRIBUTES = 0x0001021D;

struct NDIS_FILTER_RESTART_PARAMETERS {
  NDIS_OBJECT_HEADER Header;
  NDIS_MEDIUM MiniportMediaType = NdisMedium802_3;
  NDIS_RESTART_ATTRIBUTES* RestartAttributes = nullptr;
};
struct NDIS_FILTER_PAUSE_PARAMETERS {
  NDIS_OBJECT_HEADER Header;
  uint32_t Flags = 0;
  uint32_t PauseReason = 0;
};

struct NDIS_FILTER_ATTRIBUTES {
  NDIS_OBJECT_HEADER Header;
  uint32_t Flags = 0;
};

using FILTER_ATTACH = NDIS_STATUS (*)(NDIS_HANDLE ndisFilterHandle, NDIS_HANDLE filterDriverContext,
                                      NDIS_FILTER_ATTACH_PARAMETERS* parameters);
using FILTER_DETACH = void (*)(NDIS_HANDLE filterModuleContext);
using FILTER_RESTART = NDIS_STATUS (*)(NDIS_HANDLE filterModuleContext, NDIS_FILTER_RESTART_PARAMETERS* parameters);
using FILTER_PAUSE = NDIS_STATUS (*)(NDIS_HANDLE filterModuleContext, NDIS_FILTER_PAUSE_PARAMETERS* parameters);
using FILTER_SET_OPTIONS = NDIS_STATUS (*)(NDIS_HANDLE ndisDriverHandle, NDIS_HANDLE driverContext);
using FILTER_SET_MODULE_OPTIONS = NDIS_STATUS (*)(NDIS_HANDLE filterModuleContext);
using FILTER_SEND_NET_BUFFER_LISTS = void (*)(NDIS_HANDLE filterModuleContext, NET_BUFFER_LIST* lists,
                                              NDIS_PORT_NUMBER port, uint32_t sendFlags);
using FILTER_SEND_NET_BUFFER_LISTS_COMPLETE = void (*)(NDIS_HANDLE filterModuleContext, NET_BUFFER_LIST* lists,
                                                       uint32_t sendCompleteFlags);
using FILTER_CANCEL_SEND_NET_BUFFER_LISTS = void (*)(NDIS_HANDLE filterModuleContext, void* cancelId);
using FILTER_RECEIVE_NET_BUFFER_LISTS = void (*)(NDIS_HANDLE filterModuleContext, NET_BUFFER_LIST* lists,
                                                 NDIS_PORT_NUMBER port, uint32_t numberOfLists,
                                                 uint32_t receiveFlags);
using FILTER_RETURN_NET_BUFFER_LISTS = void (*)(NDIS_HANDLE filterModuleContext, NET_BUFFER_LIST* lists,
                                                uint32_t returnFlags);
using FILTER_OID_REQUEST = NDIS_STATUS (*)(NDIS_HANDLE filterModuleContext, NDIS_OID_REQUEST* request);
using FILTER_OID_REQUEST_COMPLETE = void (*)(NDIS_HANDLE filterModuleContext, NDIS_OID_REQUEST* request,
                                             NDIS_STATUS status);
using FILTER_CANCEL_OID_REQUEST = void (*)(NDIS_HANDLE filterModuleContext, void* requestId);
using FILTER_STATUS = void (*)(NDIS_HANDLE filterModuleContext, void* statusIndication);
using FILTER_NET_PNP_EVENT = NDIS_STATUS (*)(NDIS_HANDLE filterModuleContext, void* netPnPEvent);
using FILTER_DEVICE_PNP_EVENT_NOTIFY = void (*)(NDIS_HANDLE filterModuleContext, void* netDevicePnPEvent);

struct NDIS_FILTER_DRIVER_CHARACTERISTICS {
  NDIS_OBJECT_HEADER Header;
  uint8_t MajorNdisVersion = 6;
  uint8_t MinorNdisVersion = 0;
  uint8_t MajorDriverVersion = 1;
  uint8_t MinorDriverVersion = 0;
  uint32_t Flags = 0;
  NDIS_STRING FriendlyName;
  NDIS_STRING UniqueName;
  NDIS_STRING ServiceName;
  FILTER_SET_OPTIONS SetOptionsHandler = nullptr;
  FILTER_SET_MODULE_OPTIONS SetFilterModuleOptionsHandler = nullptr;
  FILTER_ATTACH AttachHandler = nullptr;
  FILTER_DETACH DetachHandler = nullptr;
  FILTER_RESTART RestartHandler = nullptr;
  FILTER_PAUSE PauseHandler = nullptr;
  FILTER_SEND_NET_BUFFER_LISTS SendNetBufferListsHandler = nullptr;
  FILTER_SEND_NET_BUFFER_LISTS_COMPLETE SendNetBufferListsCompleteHandler = nullptr;
  FILTER_CANCEL_SEND_NET_BUFFER_LISTS CancelSendNetBufferListsHandler = nullptr;
  FILTER_RECEIVE_NET_BUFFER_LISTS ReceiveNetBufferListsHandler = nullptr;
  FILTER_RETURN_NET_BUFFER_LISTS ReturnNetBufferListsHandler = nullptr;
  FILTER_OID_REQUEST OidRequestHandler = nullptr;
  FILTER_OID_REQUEST_COMPLETE OidRequestCompleteHandler = nullptr;
  FILTER_CANCEL_OID_REQUEST CancelOidRequestHandler = nullptr;
  FILTER_DEVICE_PNP_EVENT_NOTIFY DevicePnPEventNotifyHandler = nullptr;
  FILTER_NET_PNP_EVENT NetPnPEventHandler = nullptr;
  FILTER_STATUS StatusHandler = nullptr;
};

// Registers a filter driver: from now on the host attaches it to every bound path (attach, then
// restart), and to every path that arrives later. The binding settings are read under the service name.
NDIS_STATUS NdisFRegisterFilterDriver(DRIVER_OBJECT* driverObject, NDIS_HANDLE filterDriverContext,
                                      const NDIS_FILTER_DRIVER_CHARACTERISTICS* characteristics,
                                      NDIS_HANDLE* ndisFilterDriverHandle);
// Pauses and detaches every module of the driver, then forgets it.
void NdisFDeregisterFilterDriver(NDIS_HANDLE ndisFilterDriverHandle);
// Called by the attach handler before it returns success.
NDIS_STATUS NdisFSetAttributes(NDIS_HANDLE ndisFilterHandle, NDIS_HANDLE filterModuleContext,
                               NDIS_FILTER_ATTRIBUTES* attributes);

// Data paths of a filter module (ndisFilterHandle from attach).
void NdisFSendNetBufferLists(NDIS_HANDLE ndisFilterHandle, NET_BUFFER_LIST* lists, NDIS_PORT_NUMBER port,
                             uint32_t sendFlags);
void NdisFSendNetBufferListsComplete(NDIS_HANDLE ndisFilterHandle, NET_BUFFER_LIST* lists, uint32_t flags);
void NdisFCancelSendNetBufferLists(NDIS_HANDLE ndisFilterHandle, void* cancelId);
void NdisFIndicateReceiveNetBufferLists(NDIS_HANDLE ndisFilterHandle, NET_BUFFER_LIST* lists,
                                        NDIS_PORT_NUMBER port, uint32_t numberOfLists, uint32_t receiveFlags);
void NdisFReturnNetBufferLists(NDIS_HANDLE ndisFilterHandle, NET_BUFFER_LIST* lists, uint32_t returnFlags);
// Sends a request below the module: the path answers it. NDIS_STATUS_PENDING is never returned here;
// the result is final.
NDIS_STATUS NdisFOidRequest(NDIS_HANDLE ndisFilterHandle, NDIS_OID_REQUEST* request);
// Completes a request that the module's request handler returned pending for.
void NdisFOidRequestComplete(NDIS_HANDLE ndisFilterHandle, NDIS_OID_REQUEST* request, NDIS_STATUS status);
void NdisFCancelOidRequest(NDIS_HANDLE ndisFilterHandle, void* requestId);
void NdisFRestartComplete(NDIS_HANDLE ndisFilterHandle, NDIS_STATUS status);
void NdisFPauseComplete(NDIS_HANDLE ndisFilterHandle);

// ---- Configuration ----
struct NDIS_CONFIGURATION_OBJECT {
  NDIS_OBJECT_HEADER Header;
  NDIS_HANDLE NdisHandle = nullptr;
  uint32_t Flags = 0;
};
NDIS_STATUS NdisOpenConfigurationEx(const NDIS_CONFIGURATION_OBJECT* object, NDIS_HANDLE* configurationHandle);
void NdisCloseConfiguration(NDIS_HANDLE configurationHandle);

// ---- Control devices ----
struct NDIS_DEVICE_OBJECT_ATTRIBUTES {
  NDIS_OBJECT_HEADER Header;
  NDIS_STRING* DeviceName = nullptr;
  NDIS_STRING* SymbolicName = nullptr;
  PDRIVER_DISPATCH* MajorFunctions = nullptr;  // IRP_MJ_MAXIMUM_FUNCTION + 1 entries
  uint32_t ExtensionSize = 0;
  const void* DefaultSDDLString = nullptr;
  const void* DeviceClassGuid = nullptr;
};
// Creates the device and its link over the kernel layer; the module's dispatch table routes the
// device's requests to MajorFunctions. The extension is zeroed.
NDIS_STATUS NdisRegisterDeviceEx(NDIS_HANDLE ndisObjectHandle, NDIS_DEVICE_OBJECT_ATTRIBUTES* attributes,
                                 DEVICE_OBJECT** deviceObject, NDIS_HANDLE* ndisDeviceHandle);
void NdisDeregisterDeviceEx(NDIS_HANDLE ndisDeviceHandle);
void* NdisGetDeviceReservedExtension(DEVICE_OBJECT* deviceObject);

// ---- Test control of the host ----
// States of a filter module as the host sees them.
enum class FilterModuleState : uint8_t { Detached, Attaching, Paused, Restarting, Running, Pausing, Detaching };
// State of the module of a filter service ("streamtap6") on a path; Detached when there is none.
FilterModuleState GetFilterModuleState(const std::string& service, const std::string& pathName);
// Pauses, restarts, detaches or (re-)attaches and restarts the modules on one path, as the system's
// stack does on configuration changes. NDIS_STATUS_SUCCESS or the handler's failure.
NDIS_STATUS PauseFilterModules(const std::string& pathName);
NDIS_STATUS RestartFilterModules(const std::string& pathName);
NDIS_STATUS DetachFilterModules(const std::string& pathName);
NDIS_STATUS AttachFilterModules(const std::string& pathName);
// Brings a loaded filter service in line with its binding settings, as the system's binding engine
// does when a configuration is applied: its modules leave the paths switched off for it and attach
// to those switched on. Nothing happens for a service that is not loaded. The listeners of
// network_path.h (the NDIS 5 host) are told first.
void ApplyBindingSettings(const std::string& service);
// Sends an OID request to the top module on a path as a protocol above would, and waits for its
// completion when the module pends it. The final status.
NDIS_STATUS OidRequestFromAbove(const std::string& pathName, NDIS_OID_REQUEST* request);
// Receive indications whose declared list count differed from the chain (a driver fault).
uint64_t ReceiveCountMismatches();

}  // namespace platform::ndis
