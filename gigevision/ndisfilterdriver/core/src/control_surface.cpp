// The control device: create, close, cleanup, read, and the codes served before the handle check
// (list adapters, bind, read block, cancel reads).
#include "capcore/capture_core.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core_internal.h"

namespace gvcap {

namespace {

NTSTATUS Finish(k::IRP* irp, NTSTATUS status, uintptr_t information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  k::IoCompleteRequest(irp, k::IO_NO_INCREMENT);
  return status;
}

k::FILE_OBJECT* FileOf(k::IRP* irp) { return k::IoGetCurrentIrpStackLocation(irp)->FileObject; }

StreamHandle* HandleOf(k::IRP* irp) {
  k::FILE_OBJECT* file = FileOf(irp);
  return file ? static_cast<StreamHandle*>(file->FsContext) : nullptr;
}

void FreeHandle(StreamHandle* handle) {
  handle->~StreamHandle();
  k::ExFreePoolWithTag(handle, kPoolTagDriver);
}

// Drops a handle's binding: frees its selected slot if it owns it, and its adapter reference.
void ReleaseBinding(CaptureDriver& driver, StreamHandle* handle) {
  if (CaptureAdapter* adapter = HandleAdapter(driver, *handle)) {
    AcquireAdapterLock(*adapter);
    StreamSlot& slot = adapter->slots[handle->selectedSlot];
    if (slot.owner == handle) slot.owner = nullptr;
    ReleaseAdapterLock(*adapter);
  }
  if (driver.kind == EdgeKind::Ndis5 && handle->adapter != nullptr) ReleaseAdapter(*handle->adapter);
  FreeHandle(handle);
}

bool NameMatches(const CaptureDriver& driver, const CaptureAdapter& adapter, const char16_t* name, size_t chars) {
  const std::u16string& own = adapter.bindName;
  if (own.empty()) return false;
  if (driver.kind == EdgeKind::Ndis5) {
    return own.size() == chars && std::memcmp(own.data(), name, chars * 2) == 0;
  }
  return own.size() <= chars && std::memcmp(own.data(), name, own.size() * 2) == 0;
}

// The adapter a bind names; streamtap5 takes a reference for the handle. Status on failure.
NTSTATUS FindAdapterForBind(CaptureDriver& driver, k::IRP* irp, CaptureAdapter*& found) {
  k::IO_STACK_LOCATION* stack = k::IoGetCurrentIrpStackLocation(irp);
  const auto* name = static_cast<const char16_t*>(irp->SystemBuffer);
  size_t chars = name ? stack->DeviceIoControl.InputBufferLength / 2 : 0;
  found = nullptr;
  k::KIRQL irql;
  k::KeAcquireSpinLock(&driver.lock, &irql);
  for (k::LIST_ENTRY* e = driver.adapters.Flink; e != &driver.adapters && chars > 0; e = e->Flink) {
    auto* adapter = ZO_CONTAINING_RECORD(e, CaptureAdapter, listEntry);
    if (driver.kind == EdgeKind::Ndis6 && adapter->binding == nullptr) continue;
    if (NameMatches(driver, *adapter, name, chars)) {
      found = adapter;
      if (driver.kind == EdgeKind::Ndis5) ReferenceAdapter(*adapter);
      break;
    }
  }
  k::KeReleaseSpinLock(&driver.lock, irql);
  if (found == nullptr) {
    return driver.kind == EdgeKind::Ndis5 ? k::STATUS_OBJECT_NAME_NOT_FOUND : k::STATUS_INVALID_HANDLE;
  }
  bool unavailable = false;
  if (driver.kind == EdgeKind::Ndis5) {
    AcquireAdapterLock(*found);
    unavailable = found->unavailable;
    ReleaseAdapterLock(*found);
  }
  if (unavailable) {
    ReleaseAdapter(*found);
    found = nullptr;
    return STATUS_INVALID_DEVICE_STATE;
  }
  return k::STATUS_SUCCESS;
}

StreamHandle* AllocateHandle(CaptureAdapter& adapter) {
  void* memory = k::ExAllocatePoolWithTag(k::NonPagedPool, sizeof(StreamHandle), kPoolTagDriver);
  if (memory == nullptr) return nullptr;
  auto* handle = new (memory) StreamHandle();
  std::memcpy(handle->adapterMac, adapter.mac, 6);
  if (adapter.driver->kind == EdgeKind::Ndis5) handle->adapter = &adapter;
  return handle;
}

// Gives the file object its new binding; a binding it had before is released first.
void AttachHandle(CaptureDriver& driver, k::IRP* irp, StreamHandle* handle) {
  k::FILE_OBJECT* file = FileOf(irp);
  if (auto* previous = static_cast<StreamHandle*>(file->FsContext)) ReleaseBinding(driver, previous);
  file->FsContext = handle;
}

NTSTATUS Bind(CaptureDriver& driver, k::IRP* irp, bool claimSlot) {
  if (FileOf(irp) == nullptr) return Finish(irp, k::STATUS_INVALID_HANDLE, 0);
  CaptureAdapter* adapter = nullptr;
  NTSTATUS status = FindAdapterForBind(driver, irp, adapter);
  if (!k::NT_SUCCESS(status)) return Finish(irp, status, 0);
  auto dropReference = [&] {
    if (driver.kind == EdgeKind::Ndis5) ReleaseAdapter(*adapter);
  };
  StreamHandle* handle = AllocateHandle(*adapter);
  if (handle == nullptr) {
    dropReference();
    return Finish(irp, k::STATUS_INSUFFICIENT_RESOURCES, 0);
  }
  if (claimSlot) {
    AcquireAdapterLock(*adapter);
    StreamSlot* free = nullptr;
    for (StreamSlot& slot : adapter->slots) {
      if (slot.owner == nullptr) {
        free = &slot;
        break;
      }
    }
    if (free != nullptr) {
      handle->selectedSlot = free->index;
      if (adapter->streamCount < free->index + 1) adapter->streamCount = free->index + 1;
      free->owner = handle;
      InitializeSlotForBind(*adapter, *free);
    }
    ReleaseAdapterLock(*adapter);
    if (free == nullptr) {
      FreeHandle(handle);
      dropReference();
      return Finish(irp, STATUS_DEVICE_BUSY, 0);
    }
    if (driver.kind == EdgeKind::Ndis6 && !adapter->infoBlockValid && driver.services.readInfoBlock) {
      driver.services.readInfoBlock(adapter);
    }
  }
  AttachHandle(driver, irp, handle);
  return Finish(irp, k::STATUS_SUCCESS, 0);
}

void PutU16(uint8_t* out, uint16_t v) { std::memcpy(out, &v, 2); }

NTSTATUS ListNdis6(CaptureDriver& driver, k::IRP* irp, uint8_t* out, uint32_t outLength) {
  uint64_t need = 0;
  bool writing = true;
  k::KIRQL irql;
  k::KeAcquireSpinLock(&driver.lock, &irql);
  for (k::LIST_ENTRY* e = driver.adapters.Flink; e != &driver.adapters; e = e->Flink) {
    auto* adapter = ZO_CONTAINING_RECORD(e, CaptureAdapter, listEntry);
    if (adapter->binding == nullptr) continue;
    auto bytes = static_cast<uint16_t>(std::min<size_t>(adapter->listName.size() * 2, 0xFFFE));
    writing = writing && out != nullptr && need + 2 + bytes <= outLength;
    if (writing) {
      PutU16(out + need, bytes);
      std::memcpy(out + need + 2, adapter->listName.data(), bytes);
    }
    need += 2 + bytes;
  }
  k::KeReleaseSpinLock(&driver.lock, irql);
  return Finish(irp, need > outLength ? k::STATUS_BUFFER_TOO_SMALL : k::STATUS_SUCCESS, need);
}

NTSTATUS ListNdis5(CaptureDriver& driver, k::IRP* irp, uint8_t* out, uint32_t outLength) {
  uint64_t used = 0;
  bool fits = out != nullptr && outLength >= 2;
  k::KIRQL irql;
  k::KeAcquireSpinLock(&driver.lock, &irql);
  for (k::LIST_ENTRY* e = driver.adapters.Flink; e != &driver.adapters && fits; e = e->Flink) {
    auto* adapter = ZO_CONTAINING_RECORD(e, CaptureAdapter, listEntry);
    for (const std::u16string* name : {&adapter->listName, &adapter->bindName}) {
      uint64_t bytes = name->size() * 2;
      if (used + bytes + 2 + 2 > outLength) {  // room for the list's final terminator too
        fits = false;
        break;
      }
      std::memcpy(out + used, name->data(), bytes);
      PutU16(out + used + bytes, 0);
      used += bytes + 2;
    }
  }
  k::KeReleaseSpinLock(&driver.lock, irql);
  if (!fits) return Finish(irp, k::STATUS_BUFFER_OVERFLOW, 0);
  PutU16(out + used, 0);
  return Finish(irp, k::STATUS_SUCCESS, used + 2);
}

}  // namespace

NTSTATUS DispatchCreate(CaptureDriver&, k::IRP* irp) {
  if (k::FILE_OBJECT* file = FileOf(irp)) file->FsContext = file->FsContext2 = nullptr;
  return Finish(irp, k::STATUS_SUCCESS, 0);
}

NTSTATUS DispatchClose(CaptureDriver& driver, k::IRP* irp) {
  k::FILE_OBJECT* file = FileOf(irp);
  if (file != nullptr && file->FsContext != nullptr) {
    ReleaseBinding(driver, static_cast<StreamHandle*>(file->FsContext));
    file->FsContext = nullptr;
  }
  return Finish(irp, k::STATUS_SUCCESS, 0);
}

NTSTATUS DispatchCleanup(CaptureDriver& driver, k::IRP* irp) {
  if (StreamHandle* handle = HandleOf(irp)) {
    if (CaptureAdapter* adapter = HandleAdapter(driver, *handle)) {
      FlushPendingRequests(*adapter, adapter->slots[handle->selectedSlot], FileOf(irp), k::STATUS_CANCELLED);
    }
  }
  return Finish(irp, k::STATUS_SUCCESS, 0);
}

NTSTATUS DispatchRead(CaptureDriver& driver, k::IRP* irp) { return StartRead(driver, irp, false); }

NTSTATUS DispatchDeviceControl(CaptureDriver& driver, k::IRP* irp) {
  switch (k::IoGetCurrentIrpStackLocation(irp)->DeviceIoControl.IoControlCode) {
    case IOCTL_GVCAP_LIST_ADAPTERS: return ListAdapters(driver, irp);
    case IOCTL_GVCAP_BIND_NEW_STREAM: return BindNewStream(driver, irp);
    case IOCTL_GVCAP_BIND_FIRST_STREAM: return BindFirstStream(driver, irp);
    case IOCTL_GVCAP_READ_BLOCK: return ReadBlock(driver, irp);
    case IOCTL_GVCAP_CANCEL_READS: return CancelReads(driver, irp);
    default: return DispatchStreamControl(driver, irp);
  }
}

NTSTATUS ListAdapters(CaptureDriver& driver, k::IRP* irp) {
  auto* out = static_cast<uint8_t*>(irp->SystemBuffer);
  uint32_t outLength = k::IoGetCurrentIrpStackLocation(irp)->DeviceIoControl.OutputBufferLength;
  return driver.kind == EdgeKind::Ndis6 ? ListNdis6(driver, irp, out, outLength)
                                        : ListNdis5(driver, irp, out, outLength);
}

NTSTATUS BindNewStream(CaptureDriver& driver, k::IRP* irp) { return Bind(driver, irp, true); }

NTSTATUS BindFirstStream(CaptureDriver& driver, k::IRP* irp) { return Bind(driver, irp, false); }

NTSTATUS ReadBlock(CaptureDriver& driver, k::IRP* irp) { return StartRead(driver, irp, true); }

NTSTATUS CancelReads(CaptureDriver& driver, k::IRP* irp) {
  StreamHandle* handle = HandleOf(irp);
  CaptureAdapter* adapter = handle ? HandleAdapter(driver, *handle) : nullptr;
  if (adapter == nullptr) return Finish(irp, k::STATUS_UNSUCCESSFUL, 0);
  AcquireAdapterLock(*adapter);
  CancelSlotRequests(*adapter, adapter->slots[handle->selectedSlot]);
  ReleaseAdapterLock(*adapter);
  return Finish(irp, k::STATUS_SUCCESS, 0);
}

}  // namespace gvcap
