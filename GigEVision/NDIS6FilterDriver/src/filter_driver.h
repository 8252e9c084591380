// streamtap6: the filter module context and the driver-wide state shared by the edge's sources.
#pragma once

#include <cstdint>

#include "capcore/capture_core.h"
#include "platform/kernel/wdm.h"
#include "platform/ndis/ndis.h"

namespace streamtap6 {

namespace k = platform::kernel;
namespace n = platform::ndis;
using platform::kernel::NTSTATUS;

inline constexpr uint32_t kPoolTagModule = k::PoolTag("zoFD");
inline constexpr uint32_t kPoolTagReceivePool = k::PoolTag("zoRP");
inline constexpr uint32_t kPoolTagOidClone = k::PoolTag("zoFT");
inline constexpr uint32_t kControlSignature = k::PoolTag("RDTF");
inline void* const kInternalRequestId = reinterpret_cast<void*>(uintptr_t(k::PoolTag("ozTR")));

enum FilterState : uint32_t { FilterPausing = 2, FilterPaused = 3, FilterRunning = 4 };

// One per attached miniport; allocated in one block with its three names after it.
struct FilterModuleContext {
  k::LIST_ENTRY listEntry;  // in the driver-wide module list
  n::NDIS_HANDLE filterHandle = nullptr;
  n::NDIS_STRING filterModuleName;
  n::NDIS_STRING miniportFriendlyName;
  n::NDIS_STRING miniportName;
  uint32_t miniportIfIndex = 0;
  n::NDIS_HANDLE netBufferListPool = nullptr;
  uint32_t state = FilterPaused;
  k::KSPIN_LOCK lock;  // the module lock
  k::KIRQL lockIrql = 0;
  n::NDIS_OID_REQUEST* pendingOidRequest = nullptr;  // clone of a request from above
  gvcap::CaptureAdapter* adapter = nullptr;
};

// The control device's extension.
struct ControlDeviceExtension {
  uint32_t signature = 0;
  uint32_t reserved = 0;
  n::NDIS_HANDLE filterDriverHandle = nullptr;
};
static_assert(sizeof(ControlDeviceExtension) == 16);

struct Driver {
  n::NDIS_HANDLE filterDriverHandle = nullptr;
  k::DRIVER_OBJECT* driverObject = nullptr;
  k::DEVICE_OBJECT* controlDevice = nullptr;
  n::NDIS_HANDLE controlDeviceHandle = nullptr;
  gvcap::CaptureDriver capture;  // adapter list; its lock also guards the module list
  k::LIST_ENTRY modules;
};
Driver& TheDriver();

// Filter characteristics handlers.
n::NDIS_STATUS FilterAttach(n::NDIS_HANDLE ndisFilterHandle, n::NDIS_HANDLE filterDriverContext,
                            n::NDIS_FILTER_ATTACH_PARAMETERS* parameters);
void FilterDetach(n::NDIS_HANDLE filterModuleContext);
n::NDIS_STATUS FilterRestart(n::NDIS_HANDLE filterModuleContext, n::NDIS_FILTER_RESTART_PARAMETERS* parameters);
n::NDIS_STATUS FilterPause(n::NDIS_HANDLE filterModuleContext, n::NDIS_FILTER_PAUSE_PARAMETERS* parameters);
void FilterSendNetBufferLists(n::NDIS_HANDLE filterModuleContext, n::NET_BUFFER_LIST* lists,
                              n::NDIS_PORT_NUMBER port, uint32_t sendFlags);
void FilterSendNetBufferListsComplete(n::NDIS_HANDLE filterModuleContext, n::NET_BUFFER_LIST* lists,
                                      uint32_t sendCompleteFlags);
void FilterCancelSendNetBufferLists(n::NDIS_HANDLE filterModuleContext, void* cancelId);
void FilterReceiveNetBufferLists(n::NDIS_HANDLE filterModuleContext, n::NET_BUFFER_LIST* lists,
                                 n::NDIS_PORT_NUMBER port, uint32_t numberOfLists, uint32_t receiveFlags);
void FilterReturnNetBufferLists(n::NDIS_HANDLE filterModuleContext, n::NET_BUFFER_LIST* lists, uint32_t returnFlags);
n::NDIS_STATUS FilterOidRequest(n::NDIS_HANDLE filterModuleContext, n::NDIS_OID_REQUEST* request);
void FilterOidRequestComplete(n::NDIS_HANDLE filterModuleContext, n::NDIS_OID_REQUEST* request,
                              n::NDIS_STATUS status);
void FilterCancelOidRequest(n::NDIS_HANDLE filterModuleContext, void* requestId);

// Services for the core.
NTSTATUS SendFrame(gvcap::CaptureAdapter* adapter, uint8_t* frame, uint32_t length);
void ReadInformationBlock(gvcap::CaptureAdapter* adapter);
// A query, set or method request of our own, sent below the module and waited for. On success
// *bytes gets the bytes written (query, method: the output bytes) or read (set), capped at length.
n::NDIS_STATUS InternalOidRequest(FilterModuleContext* module, n::NDIS_REQUEST_TYPE type, n::NDIS_OID oid,
                                  void* buffer, uint32_t length, uint32_t* bytes);

}  // namespace streamtap6
