// streamtap6: attach, detach, restart and pause of a filter module.
#include <cstring>
#include <new>

#include "filter_driver.h"

namespace streamtap6 {
namespace {

uint32_t NameBytes(const n::NDIS_STRING* s) { return s ? s->Length : 0; }

// Copies a name into the block behind the context.
uint8_t* PlaceName(n::NDIS_STRING& to, const n::NDIS_STRING* from, uint8_t* at) {
  const uint32_t bytes = NameBytes(from);
  to.Buffer = reinterpret_cast<char16_t*>(at);
  to.Length = to.MaximumLength = static_cast<uint16_t>(bytes);
  if (bytes) std::memcpy(at, from->Buffer, bytes);
  return at + ((bytes + 7) & ~7u);
}

FilterModuleContext* AllocateModule(const n::NDIS_FILTER_ATTACH_PARAMETERS& p) {
  const size_t head = (sizeof(FilterModuleContext) + 7) & ~size_t(7);
  const size_t bytes = head + ((NameBytes(p.FilterModuleGuidName) + 7) & ~7u) +
                       ((NameBytes(p.BaseMiniportInstanceName) + 7) & ~7u) + ((NameBytes(p.BaseMiniportName) + 7) & ~7u);
  void* memory = k::ExAllocatePoolWithTag(k::NonPagedPool, bytes, kPoolTagModule);
  if (!memory) return nullptr;
  std::memset(memory, 0, bytes);
  auto* module = new (memory) FilterModuleContext;
  uint8_t* at = static_cast<uint8_t*>(memory) + head;
  at = PlaceName(module->filterModuleName, p.FilterModuleGuidName, at);
  at = PlaceName(module->miniportFriendlyName, p.BaseMiniportInstanceName, at);
  PlaceName(module->miniportName, p.BaseMiniportName, at);
  module->miniportIfIndex = p.BaseMiniportIfIndex;
  k::KeInitializeSpinLock(&module->lock);
  k::InitializeListHead(&module->listEntry);
  return module;
}

void FreeModule(FilterModuleContext* module) {
  module->~FilterModuleContext();
  k::ExFreePoolWithTag(module, kPoolTagModule);
}

std::u16string ToText(const n::NDIS_STRING& s) { return std::u16string(s.Buffer, s.Length / 2); }

void LockModule(FilterModuleContext* module) {
  k::KIRQL irql;
  k::KeAcquireSpinLock(&module->lock, &irql);
  module->lockIrql = irql;
}
void UnlockModule(FilterModuleContext* module) { k::KeReleaseSpinLock(&module->lock, module->lockIrql); }

}  // namespace

n::NDIS_STATUS FilterAttach(n::NDIS_HANDLE ndisFilterHandle, n::NDIS_HANDLE filterDriverContext,
                            n::NDIS_FILTER_ATTACH_PARAMETERS* parameters) {
  Driver& driver = TheDriver();
  if (filterDriverContext != driver.driverObject || parameters == nullptr) return k::STATUS_INVALID_PARAMETER;
  const n::NDIS_MEDIUM medium = parameters->MiniportMediaType;
  if (medium != n::NdisMedium802_3 && medium != n::NdisMediumWan && medium != n::NdisMediumWirelessWan)
    return k::STATUS_INVALID_PARAMETER;

  FilterModuleContext* module = AllocateModule(*parameters);
  if (!module) return k::STATUS_INSUFFICIENT_RESOURCES;
  module->filterHandle = ndisFilterHandle;

  n::NDIS_FILTER_ATTRIBUTES attributes;
  attributes.Header.Type = n::NDIS_OBJECT_TYPE_FILTER_ATTRIBUTES;
  attributes.Header.Revision = 1;
  attributes.Header.Size = sizeof attributes;
  n::NDIS_STATUS status = n::NdisFSetAttributes(ndisFilterHandle, module, &attributes);
  if (status != n::NDIS_STATUS_SUCCESS) {
    FreeModule(module);
    return status;
  }

  n::NET_BUFFER_LIST_POOL_PARAMETERS pool;
  pool.Header.Type = n::NDIS_OBJECT_TYPE_DEFAULT;
  pool.Header.Revision = 1;
  pool.Header.Size = sizeof pool;
  pool.ProtocolId = n::NDIS_PROTOCOL_ID_DEFAULT;
  pool.fAllocateNetBuffer = true;
  pool.ContextSize = 0;
  pool.PoolTag = kPoolTagReceivePool;
  module->netBufferListPool = n::NdisAllocateNetBufferListPool(ndisFilterHandle, &pool);
  if (!module->netBufferListPool) {
    FreeModule(module);
    return k::STATUS_INSUFFICIENT_RESOURCES;
  }

  uint8_t mac[6] = {};
  uint32_t written = 0;
  status = InternalOidRequest(module, n::NdisRequestQueryInformation, n::OID_802_3_CURRENT_ADDRESS, mac, 6, &written);
  gvcap::CaptureAdapter* adapter = nullptr;
  if (status == n::NDIS_STATUS_SUCCESS) {
    adapter = gvcap::FindOrCreateAdapter(driver.capture, mac);
    if (!adapter) status = k::STATUS_INSUFFICIENT_RESOURCES;
  }
  if (status != n::NDIS_STATUS_SUCCESS) {
    n::NdisFreeNetBufferListPool(module->netBufferListPool);
    FreeModule(module);
    return status;
  }

  // Slots of an adapter found again keep their settings, owners and counters.
  gvcap::ResetAdapterTimerState(*adapter);
  gvcap::AcquireAdapterLock(*adapter);
  adapter->binding = module;
  adapter->streamedStores = true;  // the receive path fences them at the end of each chain
  adapter->listName = ToText(module->filterModuleName);
  adapter->bindName = ToText(module->miniportName);
  gvcap::ReleaseAdapterLock(*adapter);
  module->adapter = adapter;
  module->state = FilterPaused;

  k::KIRQL irql;
  k::KeAcquireSpinLock(&driver.capture.lock, &irql);
  k::InsertHeadList(&driver.modules, &module->listEntry);
  k::KeReleaseSpinLock(&driver.capture.lock, irql);
  return n::NDIS_STATUS_SUCCESS;
}

void FilterDetach(n::NDIS_HANDLE filterModuleContext) {
  auto* module = static_cast<FilterModuleContext*>(filterModuleContext);
  Driver& driver = TheDriver();
  k::KIRQL irql;
  k::KeAcquireSpinLock(&driver.capture.lock, &irql);
  k::RemoveEntryList(&module->listEntry);
  k::KeReleaseSpinLock(&driver.capture.lock, irql);

  gvcap::CaptureAdapter* adapter = module->adapter;
  // Unlink first: a read arriving from now on fails as detached instead of waiting in a queue
  // that nothing serves until the next attach.
  gvcap::AcquireAdapterLock(*adapter);
  adapter->binding = nullptr;
  gvcap::ReleaseAdapterLock(*adapter);
  gvcap::CancelAllAdapterRequests(*adapter);

  n::NdisFreeNetBufferListPool(module->netBufferListPool);
  FreeModule(module);
}

n::NDIS_STATUS FilterRestart(n::NDIS_HANDLE filterModuleContext, n::NDIS_FILTER_RESTART_PARAMETERS* parameters) {
  auto* module = static_cast<FilterModuleContext*>(filterModuleContext);
  n::NDIS_CONFIGURATION_OBJECT object;
  object.Header.Type = n::NDIS_OBJECT_TYPE_CONFIGURATION_OBJECT;
  object.Header.Revision = 1;
  object.Header.Size = sizeof object;
  object.NdisHandle = module->filterHandle;
  n::NDIS_HANDLE configuration = nullptr;
  if (n::NdisOpenConfigurationEx(&object, &configuration) == n::NDIS_STATUS_SUCCESS)
    n::NdisCloseConfiguration(configuration);

  if (parameters) {
    for (n::NDIS_RESTART_ATTRIBUTES* a = parameters->RestartAttributes; a; a = a->Next) {
      if (a->Oid == n::OID_GEN_MINIPORT_RESTART_ATTRIBUTES && a->Data)
        static_cast<n::NDIS_RESTART_GENERAL_ATTRIBUTES*>(a->Data)->LookaheadSize = 128;
    }
  }
  LockModule(module);
  gvcap::ResumeAdapterTimer(*module->adapter);
  UnlockModule(module);
  module->state = FilterRunning;
  return n::NDIS_STATUS_SUCCESS;
}

n::NDIS_STATUS FilterPause(n::NDIS_HANDLE filterModuleContext, n::NDIS_FILTER_PAUSE_PARAMETERS*) {
  auto* module = static_cast<FilterModuleContext*>(filterModuleContext);
  module->state = FilterPausing;
  LockModule(module);
  gvcap::SuspendAdapterTimer(*module->adapter);
  UnlockModule(module);
  module->state = FilterPaused;
  return n::NDIS_STATUS_SUCCESS;
}

}  // namespace streamtap6
