// The I/O manager side of the kernel layer: what platform/devio needs to reach a module's devices.
// Modules do not use this header.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/wdm.h"

namespace platform::kernel {

// Who waits for a request. IoCompleteRequest calls Completed exactly once, on the completing
// thread (a dispatch routine, the DPC thread, a network receive thread); it must not block.
struct IrpCompletion {
  virtual void Completed(IRP* irp) = 0;

 protected:
  ~IrpCompletion() = default;
};

// Finds the device behind a user-mode link name ("streamtap6", "Global\streamtap6"; without the
// "\\.\" prefix) and, when no link of that name exists, loads the module of that service name.
// On success the device stays valid (and its module loaded) until ReleaseDevice.
// STATUS_OBJECT_NAME_NOT_FOUND: no such device or module; STATUS_ACCESS_DENIED: an exclusive
// device that is open already; the module entry's failure otherwise.
NTSTATUS ReferenceDeviceByLinkName(const std::string& linkName, DEVICE_OBJECT** device);
void ReleaseDevice(DEVICE_OBJECT* device);

// The user-mode paths ("\\?\ROOT#<SERVICE>#<nnnn>#{<class>}[\<reference>]") of the enabled
// interfaces of a class: those of one device instance ("ROOT\<SERVICE>\<nnnn>", or
// "PCI\VEN_vvvv&DEV_dddd\<location>" for a device of a real PCI bus; any case), or of
// every instance for an empty id. Only modules that run have interfaces; this loads none.
std::vector<std::string> EnabledDeviceInterfaces(const GUID& interfaceClass, const std::string& deviceInstanceId);
// Loads the installed modules whose installation registered the interface class
// (HKLM\SYSTEM\CurrentControlSet\Control\DeviceClasses\{class} holds a value named after the
// service), as the system starts a device's driver: devio's listing calls it first. A module stays
// loaded, as one loaded by the open of its control device does, until UnloadDriver.
void StartInterfaceClassDrivers(const GUID& interfaceClass);
// As ReferenceDeviceByLinkName for an enabled interface, named by its path without "\\?\" (any
// case); the modules of the path's class are started first (StartInterfaceClassDrivers).
// STATUS_OBJECT_NAME_NOT_FOUND when no enabled interface has that name.
NTSTATUS ReferenceDeviceByInterfaceName(const std::string& interfaceName, DEVICE_OBJECT** device);

// Sends a request to the device's dispatch routine for irp->stack.MajorFunction, at PASSIVE_LEVEL.
// A module without that routine gets the request completed with STATUS_INVALID_DEVICE_REQUEST.
// Returns what the dispatch routine returned (STATUS_PENDING: it completes later).
NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp);

// True once IoCompleteRequest ran for the request.
bool IrpCompleted(const IRP* irp);

}  // namespace platform::kernel
