// streamtap5 driver entry and unload, the control device, and the services the capture core calls.
#include "streamtap5.h"

#include <cstdio>
#include <new>

#include "platform/debug_output.h"

namespace streamtap5 {

Driver& TheDriver() {
  static Driver driver;
  return driver;
}

namespace {

const char16_t kDeviceName[] = u"\\Device\\streamtap5";
const char16_t kLinkName[] = u"\\DosDevices\\streamtap5";
const char16_t kProtocolName[] = u"streamtap5";
constexpr uint32_t kTimerResolution = 10000;  // 1 ms in 100 ns units

NTSTATUS RouteDeviceControl(gvcap::CaptureDriver& core, k::IRP* irp) {
  switch (k::IoGetCurrentIrpStackLocation(irp)->DeviceIoControl.IoControlCode) {
    case gvcap::IOCTL_GVCAP_LIST_ADAPTERS: return gvcap::ListAdapters(core, irp);
    case gvcap::IOCTL_GVCAP_BIND_NEW_STREAM: return gvcap::BindNewStream(core, irp);
    case gvcap::IOCTL_GVCAP_BIND_FIRST_STREAM: return gvcap::BindFirstStream(core, irp);
    case gvcap::IOCTL_GVCAP_READ_BLOCK: return gvcap::ReadBlock(core, irp);
    case gvcap::IOCTL_GVCAP_CANCEL_READS: return gvcap::CancelReads(core, irp);
    default: return gvcap::DispatchStreamControl(core, irp);
  }
}

// A handle that closes on an adapter whose binding is gone: its reads can never finish there (no
// packets, no timer), and its close would wait for them for ever. Complete them first.
void CancelReadsOfUnboundAdapter(k::IRP* irp) {
  k::FILE_OBJECT* file = k::IoGetCurrentIrpStackLocation(irp)->FileObject;
  auto* handle = file ? static_cast<gvcap::StreamHandle*>(file->FsContext) : nullptr;
  if (!handle || !handle->adapter) return;
  gvcap::CaptureAdapter& core = *handle->adapter;
  gvcap::AcquireAdapterLock(core);
  const Adapter* a = EdgeOf(core);
  const bool unbound = !a || a->unbinding;
  gvcap::ReleaseAdapterLock(core);
  if (unbound) gvcap::CancelAllAdapterRequests(core);
}

NTSTATUS Dispatch(DEVICE_OBJECT*, k::IRP* irp) {
  gvcap::CaptureDriver& core = TheDriver().core;
  switch (k::IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case k::IRP_MJ_CREATE: return gvcap::DispatchCreate(core, irp);
    case k::IRP_MJ_CLOSE: return gvcap::DispatchClose(core, irp);
    case k::IRP_MJ_CLEANUP:
      CancelReadsOfUnboundAdapter(irp);
      return gvcap::DispatchCleanup(core, irp);
    case k::IRP_MJ_READ: return gvcap::DispatchRead(core, irp);
    case k::IRP_MJ_DEVICE_CONTROL: return RouteDeviceControl(core, irp);
    default:
      irp->IoStatus.Status = k::STATUS_INVALID_DEVICE_REQUEST;
      irp->IoStatus.Information = 0;
      k::IoCompleteRequest(irp, k::IO_NO_INCREMENT);
      return k::STATUS_INVALID_DEVICE_REQUEST;
  }
}

void Debug(const char* text) { platform::OutputDebugText(text); }

void Unload(DRIVER_OBJECT*) {
  Driver& d = TheDriver();
  if (d.protocol) {
    NDIS_STATUS status;
    NdisDeregisterProtocol(&status, d.protocol);  // unbinds every adapter first
    d.protocol = nullptr;
  }
  if (d.miniportDriver) {
    NdisIMDeregisterLayeredMiniport(d.miniportDriver);
    d.miniportDriver = nullptr;
  }
  k::ExSetTimerResolution(0, false);
  if (d.wrapper) {
    NdisTerminateWrapper(d.wrapper, nullptr);
    d.wrapper = nullptr;
  }
}

NDIS_STATUS RegisterMiniport() {
  NDIS_MINIPORT_CHARACTERISTICS chars;
  chars.MajorNdisVersion = 5;
  chars.MinorNdisVersion = 1;
  chars.InitializeHandler = MPInitialize;
  chars.HaltHandler = MPHalt;
  chars.QueryInformationHandler = MPQueryInformation;
  chars.SetInformationHandler = MPSetInformation;
  chars.TransferDataHandler = MPTransferData;
  chars.ReturnPacketHandler = MPReturnPacket;
  chars.SendPacketsHandler = MPSendPackets;
  chars.CancelSendPacketsHandler = MPCancelSendPackets;
  chars.PnPEventNotifyHandler = [](NDIS_HANDLE, uint32_t, void*, uint32_t) {};
  chars.AdapterShutdownHandler = [](NDIS_HANDLE) {};
  chars.CheckForHangHandler = nullptr;
  Driver& d = TheDriver();
  return NdisIMRegisterLayeredMiniport(d.wrapper, &chars, sizeof chars, &d.miniportDriver);
}

NDIS_STATUS RegisterProtocol() {
  NDIS_PROTOCOL_CHARACTERISTICS chars;
  chars.MajorNdisVersion = 5;
  chars.MinorNdisVersion = 0;
  k::RtlInitUnicodeString(&chars.Name, kProtocolName);
  chars.OpenAdapterCompleteHandler = PtOpenAdapterComplete;
  chars.CloseAdapterCompleteHandler = PtCloseAdapterComplete;
  chars.SendCompleteHandler = PtSendComplete;
  chars.TransferDataCompleteHandler = PtTransferDataComplete;
  chars.ResetCompleteHandler = PtResetComplete;
  chars.RequestCompleteHandler = PtRequestComplete;
  chars.ReceiveHandler = PtReceive;
  chars.ReceiveCompleteHandler = PtReceiveComplete;
  chars.StatusHandler = PtStatus;
  chars.StatusCompleteHandler = PtStatusComplete;
  chars.BindAdapterHandler = PtBindAdapter;
  chars.UnbindAdapterHandler = PtUnbindAdapter;
  chars.UnloadHandler = PtUnload;
  chars.ReceivePacketHandler = PtReceivePacket;
  chars.PnPEventHandler = PtPnPEvent;
  NDIS_STATUS status;
  NdisRegisterProtocol(&status, &TheDriver().protocol, &chars, sizeof chars);
  return status;
}

}  // namespace

// ---- Control device ----
void RegisterControlDevice() {
  Driver& d = TheDriver();
  NdisAcquireSpinLock(&d.listLock);
  ++d.instanceCount;
  if (d.instanceCount != 1) {
    NdisReleaseSpinLock(&d.listLock);
    return;
  }
  while (d.registrationState != kIdle) {
    NdisReleaseSpinLock(&d.listLock);
    NdisMSleep(1);
    NdisAcquireSpinLock(&d.listLock);
  }
  d.registrationState = kRegistering;
  NdisReleaseSpinLock(&d.listLock);

  k::PDRIVER_DISPATCH functions[k::IRP_MJ_MAXIMUM_FUNCTION + 1] = {};
  functions[k::IRP_MJ_CREATE] = Dispatch;
  functions[k::IRP_MJ_CLOSE] = Dispatch;
  functions[k::IRP_MJ_CLEANUP] = Dispatch;
  functions[k::IRP_MJ_READ] = Dispatch;
  functions[k::IRP_MJ_DEVICE_CONTROL] = Dispatch;
  NDIS_STRING deviceName;
  NDIS_STRING linkName;
  k::RtlInitUnicodeString(&deviceName, kDeviceName);
  k::RtlInitUnicodeString(&linkName, kLinkName);
  DEVICE_OBJECT* device = nullptr;
  NDIS_HANDLE handle = nullptr;
  const NDIS_STATUS status = NdisMRegisterDevice(d.wrapper, &deviceName, &linkName, functions, &device, &handle);
  if (status == NDIS_STATUS_SUCCESS) {
    device->Flags |= k::DO_DIRECT_IO;
  } else {
    char text[128];
    std::snprintf(text, sizeof text, "%s: NdisMRegisterDevice failed: 0x%08x\n", "RegisterControlDevice",
                  static_cast<unsigned>(status));
    Debug(text);
  }

  NdisAcquireSpinLock(&d.listLock);
  d.controlDevice = device;
  d.controlHandle = handle;
  d.registrationState = kIdle;
  NdisReleaseSpinLock(&d.listLock);
}

void DeregisterControlDevice() {
  Driver& d = TheDriver();
  NdisAcquireSpinLock(&d.listLock);
  --d.instanceCount;
  if (d.instanceCount != 0) {
    NdisReleaseSpinLock(&d.listLock);
    return;
  }
  while (d.registrationState != kIdle) {
    NdisReleaseSpinLock(&d.listLock);
    NdisMSleep(1);
    NdisAcquireSpinLock(&d.listLock);
  }
  d.registrationState = kDeregistering;
  NDIS_HANDLE handle = d.controlHandle;
  d.controlHandle = nullptr;
  d.controlDevice = nullptr;
  NdisReleaseSpinLock(&d.listLock);

  if (handle) NdisMDeregisterDevice(handle);

  NdisAcquireSpinLock(&d.listLock);
  d.registrationState = kIdle;
  NdisReleaseSpinLock(&d.listLock);
}

// ---- Services for the core ----
// Called with the adapter lock held. Takes the frame on success (the frame was sent, or is on its way).
NTSTATUS SendFrame(gvcap::CaptureAdapter* core, uint8_t* frame, uint32_t length) {
  if (length < 15) return k::STATUS_INVALID_PARAMETER;
  Adapter* a = EdgeOf(*core);
  if (!a || !a->bindingHandle) return k::STATUS_DEVICE_NOT_READY;
  NDIS_STATUS status;
  NDIS_PACKET* packet = nullptr;
  NdisAllocatePacket(&status, &packet, a->resendPool);
  if (status != NDIS_STATUS_SUCCESS) return k::STATUS_INSUFFICIENT_RESOURCES;
  NDIS_BUFFER* buffer = nullptr;
  NdisAllocateBuffer(&status, &buffer, a->bufferPool, frame, length);
  if (status != NDIS_STATUS_SUCCESS) {
    NdisFreePacket(packet);
    return k::STATUS_INSUFFICIENT_RESOURCES;
  }
  NdisChainBufferAtFront(packet, buffer);
  auto* reserved = reinterpret_cast<ResendReserved*>(packet->ProtocolReserved);
  reserved->magic = kResendMagic;
  reserved->length = length;
  reserved->frame = frame;
  a->pendingSends.fetch_add(1);
  NdisSend(&status, a->bindingHandle, packet);
  if (status == NDIS_STATUS_PENDING) return k::STATUS_SUCCESS;  // the send-complete handler frees it all
  NdisUnchainBufferAtFront(packet, &buffer);
  NdisFreeBuffer(buffer);
  NdisFreePacket(packet);
  a->pendingSends.fetch_sub(1);
  // A send that failed at once is reported, and the frame stays the caller's.
  if (status != NDIS_STATUS_SUCCESS) return k::STATUS_UNSUCCESSFUL;
  k::ExFreePoolWithTag(frame, kTagDriver);
  return k::STATUS_SUCCESS;
}

// The core dropped the last reference: free what the binding allocated, then the context.
void AdapterReleased(gvcap::CaptureAdapter* core) {
  Adapter* a = EdgeOf(*core);
  if (!a) return;
  core->binding = nullptr;
  NdisFreePacketPool(a->sendPool);
  NdisFreePacketPool(a->receivePool);
  NdisFreePacketPool(a->resendPool);
  NdisFreeBufferPool(a->bufferPool);
  a->~Adapter();
  k::ExFreePoolWithTag(a, kTagDriver);
}

}  // namespace streamtap5

extern "C" __attribute__((visibility("default"))) platform::kernel::NTSTATUS ZoDriverEntry(
    platform::kernel::DRIVER_OBJECT* driver, const platform::kernel::UNICODE_STRING* registryPath) {
  using namespace streamtap5;
  Driver& d = TheDriver();
  d.driverObject = driver;
  NdisAllocateSpinLock(&d.listLock);
  k::InitializeListHead(&d.instances);
  d.instanceCount = 0;
  d.registrationState = kIdle;
  gvcap::EdgeServices services;
  services.sendFrame = SendFrame;
  services.readInfoBlock = nullptr;
  services.adapterReleased = AdapterReleased;
  gvcap::InitializeCaptureDriver(d.core, gvcap::EdgeKind::Ndis5, services);

  NdisMInitializeWrapper(&d.wrapper, driver, registryPath, nullptr);
  NDIS_STATUS status = RegisterMiniport();
  if (status != NDIS_STATUS_SUCCESS) {
    NdisTerminateWrapper(d.wrapper, nullptr);
    d.wrapper = nullptr;
    return status;
  }
  NdisMRegisterUnloadHandler(d.wrapper, Unload);
  status = RegisterProtocol();
  if (status != NDIS_STATUS_SUCCESS) {
    NdisIMDeregisterLayeredMiniport(d.miniportDriver);
    d.miniportDriver = nullptr;
    NdisTerminateWrapper(d.wrapper, nullptr);
    d.wrapper = nullptr;
    return status;
  }
  NdisIMAssociateMiniport(d.miniportDriver, d.protocol);
  const uint32_t granted = k::ExSetTimerResolution(kTimerResolution, true);
  char text[256];
  std::snprintf(text, sizeof text,
                "%s: streamtap5 driver, build date: %s, build time: %s, desired timer resolution: %d, granted timer "
                "resolution: %d\n",
                "DriverEntry", __DATE__, __TIME__, static_cast<int>(kTimerResolution), static_cast<int>(granted));
  Debug(text);
  return k::STATUS_SUCCESS;
}
