// A GenTL consumer's binding of camtransport.cti: loads a producer file with dlopen, resolves all 86
// exports by name and checks them against the library's ordinal table.
#pragma once

#include <string>

#include "gentl/gentl.h"

namespace gentltest {

// A table of the producer's C functions, through which tests call a library they open at run time
// instead of linking to it. The null defaults make Api{} the empty state that Load starts from and
// Unload returns to; a field is callable after Load has returned true. dlsym knows no types, so
// the signatures here must match the exports by hand: a wrong parameter would compile and fail at
// the call. Field names double as symbol names and must be spelled exactly like the exports.
struct Api {
  // The dlopen handle. Api has no destructor, so it stays open until Unload is called, and a
  // copied Api shares the handle without a reference of its own: unload just one of the copies.
  void* module = nullptr;
  // Points into the loaded library's own data and is not to be freed. Load returns false when it
  // is null.
  const ZoGenTLOrdinalEntry* ordinals = nullptr;
  // Info queries of this shape use piSize in both directions: the capacity of pBuffer goes in, the
  // size of the value comes out. Set it again before every call. With a null pBuffer the call
  // reports the size needed.
  GC_ERROR (*GCGetInfo)(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = nullptr;
  // The last error is kept per thread, so ask on the thread whose call failed.
  GC_ERROR (*GCGetLastError)(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) = nullptr;
  // Comes before the other library calls; without it, a call such as TLOpen returns
  // GC_ERR_NOT_INITIALIZED. Pair it with GCCloseLib.
  GC_ERROR (*GCInitLib)(void) = nullptr;
  GC_ERROR (*GCCloseLib)(void) = nullptr;
  // hPort is not limited to the port from DevGetPort: system, interface, device and stream handles
  // are ports too, each with its own address space. piSize counts bytes, requested on entry and
  // transferred on return.
  GC_ERROR (*GCReadPort)(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) = nullptr;
  GC_ERROR (*GCWritePort)(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize) = nullptr;
  GC_ERROR (*GCGetPortURL)(PORT_HANDLE hPort, char* sURL, size_t* piSize) = nullptr;
  GC_ERROR (*GCGetPortInfo)(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = nullptr;
  GC_ERROR (*GCGetNumPortURLs)(PORT_HANDLE hPort, uint32_t* piNumURLs) = nullptr;
  GC_ERROR (*GCGetPortURLInfo)(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = nullptr;
  // Here piNumEntries counts entries, not bytes. On return it holds the number processed, which
  // tells how far a failing stack got.
  GC_ERROR (*GCReadPortStacked)(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) = nullptr;
  GC_ERROR (*GCWritePortStacked)(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) = nullptr;
  // A registration is identified by its source and event type. GCUnregisterEvent therefore takes
  // that pair and not the event handle returned here, and the handle is dead afterwards.
  GC_ERROR (*GCRegisterEvent)(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) = nullptr;
  GC_ERROR (*GCUnregisterEvent)(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) = nullptr;
  // iTimeout is in milliseconds. With GENTL_INFINITE the call returns when data arrives or the
  // wait is ended from elsewhere, for example by EventKill, so a thread waiting this way needs
  // another one to release it.
  GC_ERROR (*EventGetData)(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout) = nullptr;
  GC_ERROR (*EventGetDataInfo)(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) = nullptr;
  GC_ERROR (*EventGetInfo)(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = nullptr;
  GC_ERROR (*EventFlush)(EVENT_HANDLE hEvent) = nullptr;
  // Ends one waiting EventGetData, not the waits of several threads. With three waiters, a single
  // call leaves two waiting.
  GC_ERROR (*EventKill)(EVENT_HANDLE hEvent) = nullptr;
  GC_ERROR (*TLOpen)(TL_HANDLE* phSystem) = nullptr;
  GC_ERROR (*TLClose)(TL_HANDLE hSystem) = nullptr;
  GC_ERROR (*TLGetInfo)(TL_HANDLE hSystem, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = nullptr;
  // The count and the indexes of TLGetInterfaceID refer to the list of the last
  // TLUpdateInterfaceList, so update first and do not carry an index over an update.
  GC_ERROR (*TLGetNumInterfaces)(TL_HANDLE hSystem, uint32_t* piNumIfaces) = nullptr;
  GC_ERROR (*TLGetInterfaceID)(TL_HANDLE hSystem, uint32_t iIndex, char* sIfaceID, size_t* piSize) = nullptr;
  GC_ERROR (*TLGetInterfaceInfo)(TL_HANDLE hSystem, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = nullptr;
  GC_ERROR (*TLOpenInterface)(TL_HANDLE hSystem, const char* sIfaceID, IF_HANDLE* phIface) = nullptr;
  GC_ERROR (*TLUpdateInterfaceList)(TL_HANDLE hSystem, bool8_t* pbChanged, uint64_t iTimeout) = nullptr;
  GC_ERROR (*IFClose)(IF_HANDLE hIface) = nullptr;
  GC_ERROR (*IFGetInfo)(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = nullptr;
  GC_ERROR (*IFGetNumDevices)(IF_HANDLE hIface, uint32_t* piNumDevices) = nullptr;
  GC_ERROR (*IFGetDeviceID)(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize) = nullptr;
  // The same rule holds one level down: update the device list before counting, indexing or
  // opening devices. pbChanged may be null when the caller does not care about changes.
  GC_ERROR (*IFUpdateDeviceList)(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout) = nullptr;
  GC_ERROR (*IFGetDeviceInfo)(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = nullptr;
  GC_ERROR (*IFOpenDevice)(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice) = nullptr;
  GC_ERROR (*IFGetParentTL)(IF_HANDLE hIface, TL_HANDLE* phSystem) = nullptr;
  // Yields the port of the remote device, that is, the camera's registers. The device handle
  // itself is also a port, but for the registers of the local device module. The result has no
  // close function of its own and ends with the device.
  GC_ERROR (*DevGetPort)(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice) = nullptr;
  GC_ERROR (*DevGetNumDataStreams)(DEV_HANDLE hDevice, uint32_t* piNumDataStreams) = nullptr;
  GC_ERROR (*DevGetDataStreamID)(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize) = nullptr;
  GC_ERROR (*DevOpenDataStream)(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream) = nullptr;
  GC_ERROR (*DevGetInfo)(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = nullptr;
  GC_ERROR (*DevClose)(DEV_HANDLE hDevice) = nullptr;
  GC_ERROR (*DevGetParentIF)(DEV_HANDLE hDevice, IF_HANDLE* phIface) = nullptr;
  // The memory stays the caller's and must outlive the announcement. With DSAllocAndAnnounceBuffer
  // the producer allocates it instead. Announcing does not queue: a buffer is filled after
  // DSQueueBuffer.
  GC_ERROR (*DSAnnounceBuffer)(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) = nullptr;
  GC_ERROR (*DSAllocAndAnnounceBuffer)(DS_HANDLE hDataStream, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) = nullptr;
  GC_ERROR (*DSFlushQueue)(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) = nullptr;
  GC_ERROR (*DSStartAcquisition)(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) = nullptr;
  GC_ERROR (*DSStopAcquisition)(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) = nullptr;
  GC_ERROR (*DSGetInfo)(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = nullptr;
  GC_ERROR (*DSGetBufferID)(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer) = nullptr;
  GC_ERROR (*DSClose)(DS_HANDLE hDataStream) = nullptr;
  // Hands back the memory pointer and the private pointer given when the buffer was announced, so
  // the caller can free its own memory after this call.
  GC_ERROR (*DSRevokeBuffer)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) = nullptr;
  GC_ERROR (*DSQueueBuffer)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) = nullptr;
  GC_ERROR (*DSGetBufferInfo)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = nullptr;
  GC_ERROR (*DSGetBufferChunkData)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) = nullptr;
  GC_ERROR (*DSGetParentDev)(DS_HANDLE hDataStream, DEV_HANDLE* phDevice) = nullptr;
  GC_ERROR (*DSGetNumBufferParts)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts) = nullptr;
  GC_ERROR (*DSGetBufferPartInfo)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex, BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = nullptr;
  GC_ERROR (*DSAnnounceCompositeBuffer)(DS_HANDLE hDataStream, size_t iNumSegments, void** ppSegments, size_t* piSizes, void* pPrivate, BUFFER_HANDLE* phBuffer) = nullptr;
  // iNumInfos is passed by value, so no count of finished entries comes back. The outcome of each
  // query has to be read from its own entry.
  GC_ERROR (*DSGetBufferInfoStacked)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, DS_BUFFER_INFO_STACKED* pInfoStacked, size_t iNumInfos) = nullptr;
  GC_ERROR (*DSGetBufferPartInfoStacked)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, DS_BUFFER_PART_INFO_STACKED* pInfoStacked, size_t iNumInfos) = nullptr;
  GC_ERROR (*DSGetNumFlows)(DS_HANDLE hDataStream, uint32_t* piNumFlows) = nullptr;
  GC_ERROR (*DSGetFlowInfo)(DS_HANDLE hDataStream, uint32_t iFlowIndex, FLOW_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = nullptr;
  GC_ERROR (*DSGetNumBufferSegments)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumSegments) = nullptr;
  GC_ERROR (*DSGetBufferSegmentInfo)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iSegmentIndex, SEGMENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = nullptr;
  // Setter signatures differ: this one and TLIZO_IFSetDeviceInfo take the size by pointer, while
  // the interface, device and stream parameter setters take it by value. Copying a call from one
  // to another needs care.
  GC_ERROR (*TLIZO_GCSetParam)(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, const void* pBuffer, size_t* piSize) = nullptr;
  GC_ERROR (*TLIZO_IFGetDeviceInterfaceInfo)(IF_HANDLE hIface, const char* sDeviceID, uint32_t iInterfaceIndex, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = nullptr;
  GC_ERROR (*TLIZO_IFSetInterfaceParam)(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, const void* pBuffer, size_t iSize) = nullptr;
  GC_ERROR (*TLIZO_IFSetDeviceInfo)(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, const void* pBuffer, size_t* piSize) = nullptr;
  GC_ERROR (*TLIZO_DevSetParam)(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, const void* pBuffer, size_t iSize) = nullptr;
  GC_ERROR (*TLIZO_DevGetInterfaceParam)(DEV_HANDLE hDevice, uint32_t iInterfaceIndex, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = nullptr;
  GC_ERROR (*TLIZO_DevSetInterfaceParam)(DEV_HANDLE hDevice, uint32_t iInterfaceIndex, DEVICE_INFO_CMD iInfoCmd, const void* pBuffer, size_t iSize) = nullptr;
  GC_ERROR (*TLIZO_DSQueueBufferEx)(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint64_t iPerBufferValue) = nullptr;
  GC_ERROR (*TLIZO_DSSetStreamParam)(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, const void* pBuffer, size_t iSize) = nullptr;
  GC_ERROR (*TLIZO_ForceIP)(const char* pMACAddress, const char* pNewDeviceIPAddress, const char* pStaticSubnetMask, const char* pStaticDefaultGateway, const char* pAdapterIPAddress, int timeout_ms) = nullptr;
  GC_ERROR (*TLIZO_MACFromSerial)(const char* pSerial, char* pBuf, size_t* pBufSize) = nullptr;
  GC_ERROR (*TLIZO_IsValidIPv4Address)(const char* pData) = nullptr;
  // Both spellings are separate exports with the same parameters. Load requires both, so neither
  // field can be dropped as a typing error.
  GC_ERROR (*TLIZO_DoAdressesMatch)(const char* pIP1, const char* pNetmask1, const char* pIP2, const char* pNetmask2) = nullptr;
  GC_ERROR (*TLIZO_DoAddressesMatch)(const char* pIP1, const char* pNetmask1, const char* pIP2, const char* pNetmask2) = nullptr;
  GC_ERROR (*TLIZO_InstallDriver)(const char* pINFFilePath, const char** ppAdditionalFiles, size_t iAdditionalFileCount, void* pReserved, int64_t iReserved) = nullptr;
  GC_ERROR (*TLIZO_RemoveDriver)(const char* pDriverID, void* pReserved, int64_t iReserved) = nullptr;
  GC_ERROR (*TLIZO_IsDriverInstalled)(const char* pDriverID, bool8_t* pboIsInstalled, void* pReserved, int64_t iReserved) = nullptr;
  GC_ERROR (*TLIZO_CreateBindingList)(const char* pDriverID, size_t* piNumBindings, void* pReserved, int64_t iReserved) = nullptr;
  GC_ERROR (*TLIZO_DeleteBindingList)(void* pReserved, int64_t iReserved) = nullptr;
  // iIndex counts bindings from the list made by TLIZO_CreateBindingList, whose piNumBindings
  // gives the number. No list handle is passed between these calls.
  GC_ERROR (*TLIZO_QueryBindingInfo)(size_t iIndex, int32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = nullptr;
  GC_ERROR (*TLIZO_ConfigureBindingPath)(size_t iIndex, int32_t iInfoCmd, const void* pBuffer) = nullptr;
  GC_ERROR (*TLIZO_InstallDriverFromRegistry)(void) = nullptr;
};

// The directory of the deliverables (ZO_TEST_OUTPUT_DIR, else the test program's directory).
std::string OutputDirectory();
// Loads the producer and resolves every export; fails the calling test (and returns false) on a missing name.
bool Load(const std::string& path, Api& api, std::string* error);
// Closes the library handle and sets the pointers back to null, so finish the threads that still
// call through api first. Do not pass it a table obtained from LoadedProducer: the cache would go
// on returning the emptied entry for that path.
void Unload(Api& api);
// The producer at path, loaded on first use and kept for the process; one that cannot be loaded ends it.
Api& LoadedProducer(const std::string& path);
// The id of the transport layer's interface whose id contains part (the last one listed); empty when none does.
std::string InterfaceIDContaining(Api& api, TL_HANDLE tl, const char* part);
// The names of the 86 exports, in ordinal order.
extern const char* const kExportNames[ZO_GENTL_EXPORT_COUNT];

}  // namespace gentltest
