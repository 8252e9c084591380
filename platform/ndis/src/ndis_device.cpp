// Control devices of network drivers over the kernel layer's devices and symbolic links.
#include "platform/ndis/ndis.h"

#include <cstring>
#include <new>
#include <string>

#include "filter_host.h"

namespace platform::ndis {
namespace k = platform::kernel;
namespace {

// Creates and removes a driver's control device, with an optional symbolic link, on top of the
// kernel layer's I/O calls. Registration finds the driver object behind the NDIS handle and keeps
// the device and the link's name in a pool record, whose address becomes the caller's opaque
// handle. Deregistration takes that handle back and uses the record to undo both.
constexpr uint32_t kDeviceTag = k::PoolTag("zoND");

struct NdisDevice {
  DEVICE_OBJECT* device = nullptr;
  // Own copy of the link name, needed again at deregistration; empty means that no link was made.
  std::u16string link;
};

}  // namespace

NDIS_STATUS NdisRegisterDeviceEx(NDIS_HANDLE ndisObjectHandle, NDIS_DEVICE_OBJECT_ATTRIBUTES* attributes,
                                 DEVICE_OBJECT** deviceObject, NDIS_HANDLE* ndisDeviceHandle) {
  // Cleared before the checks, so a failed call leaves null in whichever outputs the caller
  // passed.
  if (deviceObject) *deviceObject = nullptr;
  if (ndisDeviceHandle) *ndisDeviceHandle = nullptr;
  DRIVER_OBJECT* driver = DriverObjectOfHandle(ndisObjectHandle);
  if (!driver || !attributes || !attributes->DeviceName || !deviceObject || !ndisDeviceHandle)
    return NDIS_STATUS_INVALID_PARAMETER;
  void* memory = k::ExAllocatePoolWithTag(k::NonPagedPool, sizeof(NdisDevice), kDeviceTag);
  if (!memory) return NDIS_STATUS_RESOURCES;
  auto* record = new (memory) NdisDevice;
  DEVICE_OBJECT* device = nullptr;
  NTSTATUS status = k::IoCreateDevice(driver, attributes->ExtensionSize, attributes->DeviceName,
                                      k::FILE_DEVICE_NETWORK, 0, false, &device);
  // A device whose link cannot be made is deleted right here, so the failure block below has only
  // the record left to free.
  if (k::NT_SUCCESS(status) && attributes->SymbolicName) {
    status = k::IoCreateSymbolicLink(attributes->SymbolicName, attributes->DeviceName);
    if (k::NT_SUCCESS(status)) record->link = k::ToU16(*attributes->SymbolicName);
    else k::IoDeleteDevice(device);
  }
  if (!k::NT_SUCCESS(status)) {
    record->~NdisDevice();
    k::ExFreePoolWithTag(record, kDeviceTag);
    return status;
  }
  if (attributes->MajorFunctions) {
    // The table belongs to the driver object, not to this device, so a handler set here serves all
    // of that driver's devices. A null entry keeps the handler already in place.
    for (int i = 0; i <= k::IRP_MJ_MAXIMUM_FUNCTION; ++i)
      if (attributes->MajorFunctions[i]) driver->MajorFunction[i] = attributes->MajorFunctions[i];
  }
  record->device = device;
  *deviceObject = device;
  *ndisDeviceHandle = record;
  return NDIS_STATUS_SUCCESS;
}

void NdisDeregisterDeviceEx(NDIS_HANDLE ndisDeviceHandle) {
  auto* record = static_cast<NdisDevice*>(ndisDeviceHandle);
  if (!record) return;
  if (!record->link.empty()) {
    UNICODE_STRING link;
    link.Buffer = record->link.data();
    // Lengths count bytes, not characters: a link of 10 UTF-16 units gives 20.
    link.Length = link.MaximumLength = static_cast<uint16_t>(record->link.size() * 2);
    k::IoDeleteSymbolicLink(&link);
  }
  k::IoDeleteDevice(record->device);
  record->~NdisDevice();
  k::ExFreePoolWithTag(record, kDeviceTag);
}

void* NdisGetDeviceReservedExtension(DEVICE_OBJECT* deviceObject) {
  return deviceObject ? deviceObject->DeviceExtension : nullptr;
}

}  // namespace platform::ndis
