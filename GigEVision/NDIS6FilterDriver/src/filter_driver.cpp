// streamtap6: driver entry and unload, the filter characteristics and the control device.
#include "filter_driver.h"

namespace streamtap6 {
namespace {

const char16_t kFriendlyName[] = u"OSTRAND GigE Vision LightWeight Filter";
const char16_t kUniqueName[] = u"{5AE7BE79-4F8A-4533-A7C4-0C74762239DB}";
const char16_t kServiceName[] = u"streamtap6";
const char16_t kDeviceName[] = u"\\Device\\streamtap6";
const char16_t kLinkName[] = u"\\DosDevices\\streamtap6";

NTSTATUS Complete(k::IRP* irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  k::IoCompleteRequest(irp, k::IO_NO_INCREMENT);
  return status;
}

NTSTATUS DispatchCreate(k::DEVICE_OBJECT*, k::IRP* irp) { return gvcap::DispatchCreate(TheDriver().capture, irp); }
NTSTATUS DispatchClose(k::DEVICE_OBJECT*, k::IRP* irp) { return gvcap::DispatchClose(TheDriver().capture, irp); }
NTSTATUS DispatchCleanup(k::DEVICE_OBJECT*, k::IRP* irp) { return gvcap::DispatchCleanup(TheDriver().capture, irp); }
NTSTATUS DispatchRead(k::DEVICE_OBJECT*, k::IRP* irp) { return gvcap::DispatchRead(TheDriver().capture, irp); }

NTSTATUS DispatchDeviceControl(k::DEVICE_OBJECT*, k::IRP* irp) {
  k::IO_STACK_LOCATION* stack = k::IoGetCurrentIrpStackLocation(irp);
  if (stack->FileObject == nullptr) return Complete(irp, k::STATUS_UNSUCCESSFUL);
  gvcap::CaptureDriver& capture = TheDriver().capture;
  switch (stack->DeviceIoControl.IoControlCode) {
    case gvcap::IOCTL_GVCAP_LIST_ADAPTERS:
      return gvcap::ListAdapters(capture, irp);
    case gvcap::IOCTL_GVCAP_BIND_NEW_STREAM:
      return gvcap::BindNewStream(capture, irp);
    case gvcap::IOCTL_GVCAP_BIND_FIRST_STREAM:
      return gvcap::BindFirstStream(capture, irp);
    case gvcap::IOCTL_GVCAP_READ_BLOCK:
      return gvcap::ReadBlock(capture, irp);
    case gvcap::IOCTL_GVCAP_CANCEL_READS:
      return gvcap::CancelReads(capture, irp);
    default:
      return gvcap::DispatchStreamControl(capture, irp);
  }
}

n::NDIS_STATUS RegisterFilter(Driver& driver) {
  n::NDIS_FILTER_DRIVER_CHARACTERISTICS ch;
  ch.Header.Type = n::NDIS_OBJECT_TYPE_FILTER_DRIVER_CHARACTERISTICS;
  ch.Header.Revision = 1;
  ch.Header.Size = sizeof ch;
  ch.MajorNdisVersion = 6;
  ch.MinorNdisVersion = 0;
  ch.MajorDriverVersion = 1;
  ch.MinorDriverVersion = 0;
  k::RtlInitUnicodeString(&ch.FriendlyName, kFriendlyName);
  k::RtlInitUnicodeString(&ch.UniqueName, kUniqueName);
  k::RtlInitUnicodeString(&ch.ServiceName, kServiceName);
  ch.AttachHandler = FilterAttach;
  ch.DetachHandler = FilterDetach;
  ch.RestartHandler = FilterRestart;
  ch.PauseHandler = FilterPause;
  ch.SendNetBufferListsHandler = FilterSendNetBufferLists;
  ch.SendNetBufferListsCompleteHandler = FilterSendNetBufferListsComplete;
  ch.CancelSendNetBufferListsHandler = FilterCancelSendNetBufferLists;
  ch.ReceiveNetBufferListsHandler = FilterReceiveNetBufferLists;
  ch.ReturnNetBufferListsHandler = FilterReturnNetBufferLists;
  ch.OidRequestHandler = FilterOidRequest;
  ch.OidRequestCompleteHandler = FilterOidRequestComplete;
  ch.CancelOidRequestHandler = FilterCancelOidRequest;
  return n::NdisFRegisterFilterDriver(driver.driverObject, driver.driverObject, &ch, &driver.filterDriverHandle);
}

n::NDIS_STATUS RegisterControlDevice(Driver& driver) {
  static k::PDRIVER_DISPATCH functions[k::IRP_MJ_MAXIMUM_FUNCTION + 1] = {};
  functions[k::IRP_MJ_CREATE] = DispatchCreate;
  functions[k::IRP_MJ_CLOSE] = DispatchClose;
  functions[k::IRP_MJ_CLEANUP] = DispatchCleanup;
  functions[k::IRP_MJ_READ] = DispatchRead;
  functions[k::IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
  k::UNICODE_STRING deviceName, linkName;
  k::RtlInitUnicodeString(&deviceName, kDeviceName);
  k::RtlInitUnicodeString(&linkName, kLinkName);
  n::NDIS_DEVICE_OBJECT_ATTRIBUTES attributes;
  attributes.Header.Type = n::NDIS_OBJECT_TYPE_DEVICE_OBJECT_ATTRIBUTES;
  attributes.Header.Revision = 1;
  attributes.Header.Size = sizeof attributes;
  attributes.DeviceName = &deviceName;
  attributes.SymbolicName = &linkName;
  attributes.MajorFunctions = functions;
  attributes.ExtensionSize = sizeof(ControlDeviceExtension);
  const n::NDIS_STATUS status = n::NdisRegisterDeviceEx(driver.filterDriverHandle, &attributes,
                                                        &driver.controlDevice, &driver.controlDeviceHandle);
  if (status != n::NDIS_STATUS_SUCCESS) return status;
  // Reads take their buffer from the request's memory descriptor.
  driver.controlDevice->Flags |= k::DO_DIRECT_IO;
  driver.controlDevice->Flags &= ~k::DO_DEVICE_INITIALIZING;
  return status;
}

void DriverUnload(k::DRIVER_OBJECT*) {
  Driver& driver = TheDriver();
  if (driver.controlDeviceHandle) n::NdisDeregisterDeviceEx(driver.controlDeviceHandle);
  driver.controlDeviceHandle = nullptr;
  driver.controlDevice = nullptr;
  if (driver.filterDriverHandle) n::NdisFDeregisterFilterDriver(driver.filterDriverHandle);
  driver.filterDriverHandle = nullptr;
  k::ExSetTimerResolution(0, false);
  // The adapters outlive their modules until here.
  gvcap::ShutdownCaptureDriver(driver.capture);
}

}  // namespace

Driver& TheDriver() {
  static Driver driver;
  return driver;
}

}  // namespace streamtap6

extern "C" __attribute__((visibility("default"))) platform::kernel::NTSTATUS ZoDriverEntry(
    platform::kernel::DRIVER_OBJECT* driverObject, const platform::kernel::UNICODE_STRING*) {
  using namespace streamtap6;
  Driver& driver = TheDriver();
  driver.driverObject = driverObject;
  gvcap::EdgeServices services;
  services.sendFrame = SendFrame;
  services.readInfoBlock = ReadInformationBlock;
  gvcap::InitializeCaptureDriver(driver.capture, gvcap::EdgeKind::Ndis6, services);
  k::InitializeListHead(&driver.modules);

  n::NDIS_STATUS status = RegisterFilter(driver);
  if (status != n::NDIS_STATUS_SUCCESS) return status;
  status = RegisterControlDevice(driver);
  if (status != n::NDIS_STATUS_SUCCESS) {
    n::NdisFDeregisterFilterDriver(driver.filterDriverHandle);
    driver.filterDriverHandle = nullptr;
    gvcap::ShutdownCaptureDriver(driver.capture);
    return status;
  }
  auto* extension = static_cast<ControlDeviceExtension*>(n::NdisGetDeviceReservedExtension(driver.controlDevice));
  extension->signature = kControlSignature;
  extension->filterDriverHandle = driver.filterDriverHandle;
  driverObject->DriverUnload = DriverUnload;
  k::ExSetTimerResolution(10000, true);
  return k::STATUS_SUCCESS;
}
