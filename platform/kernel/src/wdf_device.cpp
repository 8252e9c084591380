// KMDF subset: the driver object, devices with their Plug and Play, power and file callbacks,
// device interfaces, queues and requests, and the PCI devices present for each service.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "kernel_api.h"
#include "wdf_internal.h"

namespace platform::kernel {

namespace {

// Pairs the PCI devices present for a service with that service's driver and carries each
// resulting device through start, power changes, surprise removal and deletion. WdfDriverCreate
// and RegisterPciDevice both end in AddDevice, so driver and device may arrive in either order.
// I/O enters at WdfDispatch, which wraps an IRP in a request and hands it to a driver callback;
// the request lives until WdfRequestCompleteWithInformation frees it and completes the IRP.
// Register access takes a separate path: MmMapIoSpace hands out an address that serves only as a
// key, which the READ_REGISTER and WRITE_REGISTER functions turn back into a bus and an offset.
// One recursive lock guards the tables here, while open files, queues and register windows have
// locks of their own.
struct PnpTables {
  // Recursive because a driver callback running under it may call back into functions that take it
  // again, such as WdfDeviceCreateDeviceInterface from within EvtDriverDeviceAdd.
  std::recursive_mutex lock;  // held while devices are added or removed (driver callbacks run under it)
  // Shared ownership: a device object copies the pointer, so its bus outlives removal from this
  // list.
  std::map<std::string, std::vector<std::shared_ptr<PciBus>>> present;  // by service
  std::map<std::string, WdfDriverObject*> drivers;                      // by service
};
// Allocated once and never freed, so the tables stay usable even while static objects are being
// destroyed at exit.
PnpTables& P() {
  static PnpTables* tables = new PnpTables;
  return *tables;
}

// The service is the last component of the driver's name: "\Driver\Foo" gives the key for "Foo",
// and a name without a backslash is used whole. NameKey is applied here as it is in
// RegisterPciDevice, so both sides look up the same entry.
std::string ServiceOf(const DRIVER_OBJECT* driver) {
  std::string name = ToUtf8(driver->DriverName);
  const size_t slash = name.rfind('\\');
  return detail::NameKey(slash == std::string::npos ? name : name.substr(slash + 1));
}

// The WDM device extension holds just one pointer, stored by WdfDeviceCreate, which leads back to
// the framework's device.
WdfDeviceObject* DeviceOf(DEVICE_OBJECT* device) { return *static_cast<WdfDeviceObject**>(device->DeviceExtension); }

// Completes a request the framework itself answers.
NTSTATUS Finish(IRP* irp, NTSTATUS status, uintptr_t information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  // The IRP must not be touched after this call, which is why the status returned is the parameter
  // and not a value read back from the IRP.
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Fills the one list that both the raw and the translated handles point at, so a driver sees
// identical entries through either. A bus without a BAR yields only the interrupt entry; otherwise
// memory comes first and the interrupt second.
void BuildResources(WdfDeviceObject* d) {
  d->resources.clear();
  if (d->bus->BarLength() > 0) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR memory;
    memory.Type = CmResourceTypeMemory;
    memory.Start = d->bus->BarAddress();
    memory.Length = d->bus->BarLength();
    d->resources.push_back(memory);
  }
  CM_PARTIAL_RESOURCE_DESCRIPTOR interrupt;
  interrupt.Type = CmResourceTypeInterrupt;
  // Only MSI reports a message count; in any other interrupt mode the driver reads 0 here.
  interrupt.MessageCount = d->bus->InterruptMode() == PciInterruptMode::Msi ? d->bus->InterruptMessages() : 0;
  d->resources.push_back(interrupt);
  d->raw.list = &d->resources;
  d->translated.list = &d->resources;
}

// Registers the device's interface on its first use, then enables or disables it.
void PublishInterface(WdfDeviceObject* d, bool on) {
  if (!d->hasInterface) return;
  // A null link buffer means not registered yet. Disabling in that state has nothing to undo, so
  // registration happens only on the way to enabling.
  if (d->interfaceLink.Buffer == nullptr) {
    if (!on) return;
    // The instance id has to be set before the interface is registered on the same device object.
    detail::SetDeviceInstanceId(d->wdm, d->bus->InstanceId());
    UNICODE_STRING reference;
    RtlInitUnicodeString(&reference, d->interfaceReference.c_str());
    if (!NT_SUCCESS(IoRegisterDeviceInterface(d->wdm, &d->interfaceClass, &reference, &d->interfaceLink))) return;
  }
  IoSetDeviceInterfaceState(&d->interfaceLink, on);
}

// Stops everything that reaches the hardware: interrupts first, then the driver's release.
void StopHardware(WdfDeviceObject* d) {
  if (!d->started) return;
  // Cleared before anything else, so a second call, for instance deletion after a surprise
  // removal, returns at once and the driver's release callback runs only once.
  d->started = false;
  // The order matters: with the bus disconnected first, DPCs still queued can be taken out and
  // running ones waited for, and only then may the driver give up the mappings those DPCs could be
  // using.
  d->bus->Disconnect();
  for (WdfInterruptObject* i : d->interrupts) KeRemoveQueueDpc(&i->dpc);
  KeFlushQueuedDpcs();
  if (d->pnp.EvtDeviceReleaseHardware) d->pnp.EvtDeviceReleaseHardware(d, &d->translated);
}

// Runs for a device that is still working as well as for one already surprise-removed or never
// started; the flags decide which driver callbacks are still due. The caller must take the device
// out of the driver's list, since the object is freed here.
void DeleteDevice(WdfDeviceObject* d) {
  if (!d->removed && d->started && d->pnp.EvtDeviceD0Exit) d->pnp.EvtDeviceD0Exit(d, WdfPowerDeviceD3Final);
  StopHardware(d);
  PublishInterface(d, false);
  // The driver's cleanup still sees its context, queues and interrupt objects; they are freed only
  // after it returns.
  if (d->cleanup) d->cleanup(d);
  for (WdfInterruptObject* i : d->interrupts) delete i;
  for (WdfQueueObject* q : d->queues) delete q;
  IoDeleteDevice(d->wdm);  // its interface goes with it
  RtlFreeUnicodeString(&d->interfaceLink);
  free(d->context);
  delete d;
}

// Called with the table lock held. The init object lives on this stack frame, so it is valid only
// during EvtDriverDeviceAdd.
void AddDevice(WdfDriverObject* driver, const std::shared_ptr<PciBus>& bus) {
  WdfDeviceInitObject init;
  init.driver = driver;
  init.bus = bus;
  // A separate handle is passed because WdfDeviceCreate sets it to null on success, while the
  // result is still read from init.created afterwards.
  PWDFDEVICE_INIT handle = &init;
  if (!NT_SUCCESS(driver->config.EvtDriverDeviceAdd(driver, handle)) || init.created == nullptr) {
    // The driver may have created the device and failed later. It is not in the driver's list yet,
    // so it has to be deleted here.
    if (init.created != nullptr) DeleteDevice(init.created);
    detail::Report("device %s not added by its driver", bus->Location().c_str());
    return;
  }
  WdfDeviceObject* d = init.created;
  driver->devices.push_back(d);
  BuildResources(d);
  if (d->pnp.EvtDevicePrepareHardware && !NT_SUCCESS(d->pnp.EvtDevicePrepareHardware(d, &d->raw, &d->translated))) {
    detail::Report("device %s: hardware preparation failed", bus->Location().c_str());
    // The object stays in the driver's list until unload, but marked as removed: power changes and
    // instance id lookups pass over it, and as started was never set, StopHardware does nothing
    // for it.
    d->removed = true;
    PublishInterface(d, false);
    return;
  }
  d->started = true;
  // A failed interrupt connection is only reported; the device still enters D0.
  if (!NT_SUCCESS(bus->Connect(&d->events))) detail::Report("device %s: no interrupts", bus->Location().c_str());
  if (d->pnp.EvtDeviceD0Entry) d->pnp.EvtDeviceD0Entry(d, WdfPowerDeviceD3);
}

// Deletes the service's devices, then forgets the driver, then lets it clean up. The buses remain
// in the present table, so a driver created later for the same service is given them again.
void UnloadKmdfDriver(DRIVER_OBJECT* object) {
  std::lock_guard<std::recursive_mutex> guard(P().lock);
  const std::string service = ServiceOf(object);
  auto it = P().drivers.find(service);
  if (it == P().drivers.end()) return;
  WdfDriverObject* driver = it->second;
  for (WdfDeviceObject* d : driver->devices) DeleteDevice(d);
  driver->devices.clear();
  // Removed before the driver's cleanup runs: if that calls UnregisterPciDevice, no driver is
  // found and only the present list changes. The recursive lock lets this thread enter again.
  P().drivers.erase(it);
  // The cleanup may unregister the bus devices the module registered itself (their code goes with it).
  if (driver->config.EvtDriverCleanup) driver->config.EvtDriverCleanup(driver);
  delete driver;
}

// Handles create, cleanup and close. A file object gets its framework counterpart at create and
// loses it at close, both under filesLock, which is released before any driver callback because it
// is not recursive.
NTSTATUS DispatchFile(WdfDeviceObject* d, IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  FILE_OBJECT* fo = stack->FileObject;
  WdfFileObject* file = nullptr;
  {
    std::lock_guard<std::mutex> guard(d->filesLock);
    auto found = d->files.find(fo);
    if (found != d->files.end()) file = found->second;
    if (stack->MajorFunction == IRP_MJ_CREATE && file == nullptr) {
      file = new WdfFileObject{d, fo};
      d->files[fo] = file;
    }
  }
  // A cleanup or close for a file with no entry has nothing to tell the driver, so it simply
  // succeeds.
  if (file == nullptr) return Finish(irp, STATUS_SUCCESS);
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE: {
      if (!d->fileConfig.EvtDeviceFileCreate) return Finish(irp, STATUS_SUCCESS);
      // A create request carries no queue, which is how completion knows there is no presented
      // list to take it from.
      auto* request = new WdfRequestObject{irp, nullptr, file};
      // Marked before the callback, because the driver may complete the request inside it and the
      // IRP is then gone. For the same reason the return value is pending whatever the driver did.
      IoMarkIrpPending(irp);
      d->fileConfig.EvtDeviceFileCreate(d, request, file);
      return STATUS_PENDING;
    }
    case IRP_MJ_CLEANUP:
      if (d->fileConfig.EvtFileCleanup) d->fileConfig.EvtFileCleanup(file);
      return Finish(irp, STATUS_SUCCESS);
    default:  // close
      // The callback runs while the entry is still in the map; erasing and freeing follow once the
      // driver is done with the file.
      if (d->fileConfig.EvtFileClose) d->fileConfig.EvtFileClose(file);
      {
        std::lock_guard<std::mutex> guard(d->filesLock);
        d->files.erase(fo);
      }
      delete file;
      return Finish(irp, STATUS_SUCCESS);
  }
}

// Picks a queue for a read, write or device control, records the request as presented and calls
// the driver directly on the calling thread.
NTSTATUS DispatchToQueue(WdfDeviceObject* d, IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  WdfQueueObject* queue = nullptr;
  // The loop does not stop at the first match, so when a request type was configured twice, the
  // later entry wins.
  for (auto& [type, q] : d->dispatching)
    if (type == stack->MajorFunction) queue = q;
  if (queue == nullptr) queue = d->defaultQueue;
  // A queue chosen for this type but lacking the matching callback fails the request; the default
  // queue is not tried as a second choice.
  const bool handled = queue != nullptr && (stack->MajorFunction == IRP_MJ_READ ? queue->config.EvtIoRead != nullptr
                                            : stack->MajorFunction == IRP_MJ_WRITE
                                                ? queue->config.EvtIoWrite != nullptr
                                                : queue->config.EvtIoDeviceControl != nullptr);
  if (!handled) return Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
  WdfFileObject* file = nullptr;
  {
    std::lock_guard<std::mutex> guard(d->filesLock);
    auto found = d->files.find(stack->FileObject);
    if (found != d->files.end()) file = found->second;
  }
  auto* request = new WdfRequestObject{irp, queue, file};
  {
    std::lock_guard<std::recursive_mutex> guard(queue->lock);
    // Checked under the same lock that adds to the presented list, so a request is either refused
    // here or visible to WdfIoQueuePurge.
    if (queue->purged) {
      delete request;
      return Finish(irp, STATUS_CANCELLED);
    }
    queue->presented.push_back(request);
  }
  IoMarkIrpPending(irp);
  // Deferred so that only a sequential queue takes it. It serialises the callbacks, not whole
  // requests: it is released when the callback returns, even if the request is completed later.
  std::unique_lock<std::mutex> sequential(queue->sequential, std::defer_lock);
  if (queue->config.DispatchType == WdfIoQueueDispatchSequential) sequential.lock();
  switch (stack->MajorFunction) {
    case IRP_MJ_READ: queue->config.EvtIoRead(queue, request, stack->Read.Length); break;
    case IRP_MJ_WRITE: queue->config.EvtIoWrite(queue, request, stack->Write.Length); break;
    default:
      queue->config.EvtIoDeviceControl(queue, request, stack->DeviceIoControl.OutputBufferLength,
                                        stack->DeviceIoControl.InputBufferLength,
                                        stack->DeviceIoControl.IoControlCode);
  }
  return STATUS_PENDING;
}

// The single entry point that WdfDriverCreate installs for all six major functions it handles.
NTSTATUS WdfDispatch(DEVICE_OBJECT* device, IRP* irp) {
  WdfDeviceObject* d = DeviceOf(device);
  switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLEANUP:
    case IRP_MJ_CLOSE: return DispatchFile(d, irp);
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
    case IRP_MJ_DEVICE_CONTROL: return DispatchToQueue(d, irp);
    default: return Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

}  // namespace

// ---- Bus events of one device ----
void DeviceEvents::Interrupt(uint32_t message) { DeliverInterrupt(device, message); }

void DeviceEvents::SurpriseRemoved() {
  std::lock_guard<std::recursive_mutex> guard(P().lock);
  WdfDeviceObject* d = device;
  if (d->removed) return;
  // Set before the driver is told, so a repeated or nested removal returns early and DeleteDevice
  // later skips the D0 exit callback.
  d->removed = true;
  // The interface goes first so that it is no longer enabled while the driver and its hardware are
  // being stopped. The object itself remains, since files may still be open on it, and is freed at
  // unload.
  PublishInterface(d, false);
  if (d->pnp.EvtDeviceSurpriseRemoval) d->pnp.EvtDeviceSurpriseRemoval(d);
  StopHardware(d);
}

void DeviceEvents::PowerStateChanging(uint32_t target) {
  std::lock_guard<std::recursive_mutex> guard(P().lock);
  WdfDeviceObject* d = device;
  if (d->removed || !d->started) return;
  // Targets above 3 count as 3, so 0 means D0 and both 3 and 7 mean D3.
  const auto state = static_cast<WDF_POWER_DEVICE_STATE>(WdfPowerDeviceD0 + std::min<uint32_t>(target, 3));
  if (state == d->power) return;
  if (state == WdfPowerDeviceD0) {
    // The entry callback is told which state the device came from, so the old value is saved
    // before it is overwritten.
    const WDF_POWER_DEVICE_STATE previous = d->power;
    d->power = state;
    if (d->pnp.EvtDeviceD0Entry) d->pnp.EvtDeviceD0Entry(d, previous);
  } else {
    // The exit callback belongs to leaving D0 only; a move between low states, such as D1 to D3,
    // just records the new state.
    if (d->power == WdfPowerDeviceD0 && d->pnp.EvtDeviceD0Exit) d->pnp.EvtDeviceD0Exit(d, state);
    d->power = state;
  }
}

// ---- Present devices ----
void RegisterPciDevice(const std::string& serviceName, std::shared_ptr<PciBus> device) {
  std::lock_guard<std::recursive_mutex> guard(P().lock);
  const std::string service = detail::NameKey(serviceName);
  // The device is listed even when no driver exists yet; WdfDriverCreate walks this list and adds
  // what it finds.
  P().present[service].push_back(device);
  auto driver = P().drivers.find(service);
  if (driver != P().drivers.end()) AddDevice(driver->second, device);
}

void UnregisterPciDevice(const std::string& serviceName, const PciBus* device) {
  std::lock_guard<std::recursive_mutex> guard(P().lock);
  const std::string service = detail::NameKey(serviceName);
  auto driver = P().drivers.find(service);
  if (driver != P().drivers.end())
    for (WdfDeviceObject* d : driver->second->devices)
      if (d->bus.get() == device) d->events.SurpriseRemoved();
  auto& list = P().present[service];
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& b) { return b.get() == device; }), list.end());
}

std::string PciDeviceInstanceId(const std::string& serviceName, const PciBus* device) {
  std::lock_guard<std::recursive_mutex> guard(P().lock);
  auto driver = P().drivers.find(detail::NameKey(serviceName));
  if (driver == P().drivers.end()) return {};
  // A device object surprise-removed but still referenced stays in the list beside the one the bus
  // device has now.
  for (WdfDeviceObject* d : driver->second->devices)
    if (d->bus.get() == device && d->wdm != nullptr && !d->removed) return detail::RegisteredInstanceId(d->wdm);
  return {};
}

std::vector<std::shared_ptr<PciBus>> PciDevicesOf(const std::string& serviceName) {
  std::lock_guard<std::recursive_mutex> guard(P().lock);
  return P().present[detail::NameKey(serviceName)];
}

// Builds the id from the first four bytes of configuration space, two little-endian 16-bit values.
// Bytes 34 12 78 56 give "PCI\VEN_1234&DEV_5678\", followed by the bus location.
std::string PciInstanceId(PciBus& bus) {
  uint8_t ids[4] = {};
  bus.ReadConfig(0, ids, sizeof ids);
  char text[48];
  snprintf(text, sizeof text, "PCI\\VEN_%04X&DEV_%04X\\", ids[0] | ids[1] << 8, ids[2] | ids[3] << 8);
  return text + bus.Location();
}

namespace {

// Finds the bus whose BAR contains the whole range. Comparing differences instead of sums avoids
// overflow near the top of the address space: with a BAR at 0xF0000000 of length 0x1000, address
// 0xF0000800 leaves 0x800 bytes, so a length of 0x800 fits and 0x801 does not.
std::shared_ptr<PciBus> BusAtBarAddress(uint64_t address, size_t length) {
  std::lock_guard<std::recursive_mutex> guard(P().lock);
  for (auto& [service, list] : P().present)
    for (auto& bus : list)
      if (bus->BarLength() > 0 && address >= bus->BarAddress() && address - bus->BarAddress() <= bus->BarLength() &&
          length <= bus->BarLength() - (address - bus->BarAddress()))
        return bus;
  return nullptr;
}

}  // namespace

std::vector<std::string> IoGetDeviceInterfaces(const GUID& interfaceClass) {
  return EnabledDeviceInterfaces(interfaceClass, "");
}

// ---- Driver ----
NTSTATUS WdfDriverCreate(DRIVER_OBJECT* object, const UNICODE_STRING*, const WDF_DRIVER_CONFIG* config,
                         WDFDRIVER* result) {
  if (object == nullptr || config == nullptr || config->EvtDriverDeviceAdd == nullptr) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> guard(P().lock);
  const std::string service = ServiceOf(object);
  // One driver per service: a second creation under the same key fails and leaves the first
  // untouched.
  if (P().drivers.count(service) != 0) return STATUS_OBJECT_NAME_COLLISION;
  auto* driver = new WdfDriverObject;
  driver->wdm = object;
  driver->config = *config;
  driver->service = service;
  for (uint8_t f : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_DEVICE_CONTROL})
    object->MajorFunction[f] = WdfDispatch;
  object->DriverUnload = UnloadKmdfDriver;
  P().drivers[service] = driver;
  // The driver is in the table and its handle stored before any device is added, because
  // EvtDriverDeviceAdd runs inside the loop below and may need both.
  if (result) *result = driver;
  for (auto& bus : P().present[service]) AddDevice(driver, bus);
  return STATUS_SUCCESS;
}

// ---- Device ----
void WdfDeviceInitSetIoType(PWDFDEVICE_INIT init, WDF_DEVICE_IO_TYPE type) { init->ioType = type; }
void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init, const WDF_PNPPOWER_EVENT_CALLBACKS* callbacks) {
  init->pnp = *callbacks;
}
void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT init, const WDF_FILEOBJECT_CONFIG* config) {
  init->fileConfig = *config;
}
PciBus* WdfDeviceInitGetBus(PWDFDEVICE_INIT init) { return init->bus.get(); }

// Turns the settings gathered in the init object into a device. It works once per init: success
// nulls the caller's handle, and an init that already produced a device is refused.
NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* init, size_t contextSize, PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup,
                         WDFDEVICE* result) {
  if (init == nullptr || *init == nullptr || (*init)->created != nullptr) return STATUS_INVALID_PARAMETER;
  WdfDeviceInitObject* in = *init;
  auto* d = new WdfDeviceObject;
  d->driver = in->driver;
  d->bus = in->bus;
  d->pnp = in->pnp;
  d->fileConfig = in->fileConfig;
  d->cleanup = cleanup;
  d->events.device = d;
  // Zeroed memory of at least one byte, so a null context always means the allocation failed, even
  // when the driver asked for size 0.
  d->context = calloc(1, std::max<size_t>(contextSize, 1));
  // The counter is shared by all drivers and never reset, so a device name is not reused when a
  // service is unloaded and loaded again.
  static std::atomic<uint32_t> serial{0};
  const std::string name = "\\Device\\" + in->driver->service + "-" + std::to_string(serial++);
  d->deviceName.assign(name.begin(), name.end());
  UNICODE_STRING deviceName;
  RtlInitUnicodeString(&deviceName, d->deviceName.c_str());
  const NTSTATUS status = IoCreateDevice(in->driver->wdm, sizeof(WdfDeviceObject*), &deviceName, FILE_DEVICE_UNKNOWN,
                                         0, false, &d->wdm);
  if (!NT_SUCCESS(status) || d->context == nullptr) {
    free(d->context);
    delete d;
    return NT_SUCCESS(status) ? STATUS_INSUFFICIENT_RESOURCES : status;
  }
  *static_cast<WdfDeviceObject**>(d->wdm->DeviceExtension) = d;
  d->wdm->Flags |= in->ioType == WdfDeviceIoDirect ? DO_DIRECT_IO : DO_BUFFERED_IO;
  d->wdm->Flags &= ~DO_DEVICE_INITIALIZING;
  // AddDevice finds the new device through this field, and it also allows cleanup if the driver's
  // add callback fails afterwards.
  in->created = d;
  *init = nullptr;
  *result = d;
  return STATUS_SUCCESS;
}

void* WdfDeviceGetContext(WDFDEVICE device) { return device->context; }
WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT file) { return file->device; }
PciBus* WdfDeviceGetBus(WDFDEVICE device) { return device->bus.get(); }
void WdfDeviceSetAlignmentRequirement(WDFDEVICE device, uint32_t alignment) { device->alignment = alignment; }

NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE d, const GUID* interfaceClass, const UNICODE_STRING* reference) {
  // A device carries a single interface, so a second call is rejected.
  if (interfaceClass == nullptr || d->hasInterface) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> guard(P().lock);
  d->hasInterface = true;
  d->interfaceClass = *interfaceClass;
  if (reference != nullptr && reference->Length > 0)
    d->interfaceReference.assign(reference->Buffer, reference->Length / sizeof(char16_t));
  PublishInterface(d, true);
  return d->interfaceLink.Buffer != nullptr ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS WdfDeviceQueryProperty(WDFDEVICE device, DEVICE_REGISTRY_PROPERTY property, uint32_t length, void* buffer,
                                uint32_t* resultLength) {
  uint32_t value = 0;
  switch (property) {
    case DevicePropertyBusNumber: value = device->bus->BusNumber(); break;
    // Device number in the high half, function number in the low: device 3, function 1 gives
    // 0x00030001.
    case DevicePropertyAddress: value = device->bus->DeviceNumber() << 16 | device->bus->FunctionNumber(); break;
    default: return STATUS_INVALID_PARAMETER;
  }
  // The needed size is reported even when the buffer turns out too small, so a caller can ask with
  // length 0 first.
  if (resultLength) *resultLength = sizeof value;
  if (length < sizeof value || buffer == nullptr) return STATUS_BUFFER_TOO_SMALL;
  memcpy(buffer, &value, sizeof value);
  return STATUS_SUCCESS;
}

namespace {
uint32_t GetBusData(void* context, uint32_t dataType, void* buffer, uint32_t offset, uint32_t length) {
  // Any other space reads as zero bytes transferred.
  if (dataType != PCI_WHICHSPACE_CONFIG) return 0;
  return static_cast<uint32_t>(static_cast<PciBus*>(context)->ReadConfig(offset, buffer, length));
}
// Taking a reference does nothing: the context is a bare bus pointer, kept valid by the device's
// own shared pointer and not by the holder of the interface.
void NoReference(void*) {}
}  // namespace

NTSTATUS WdfFdoQueryForInterface(WDFDEVICE device, BUS_INTERFACE_STANDARD* bus) {
  if (device->removed) return STATUS_NOT_SUPPORTED;
  bus->Size = sizeof *bus;
  bus->Version = 1;
  bus->Context = device->bus.get();
  bus->InterfaceReference = NoReference;
  bus->InterfaceDereference = NoReference;
  bus->GetBusData = GetBusData;
  return STATUS_SUCCESS;
}

// ---- Resources ----
uint32_t WdfCmResourceListGetCount(WDFCMRESLIST list) { return static_cast<uint32_t>(list->list->size()); }
// An index past the end gives null. The pointer leads into the device's own vector, so it holds
// only until the list is rebuilt or the device deleted.
CM_PARTIAL_RESOURCE_DESCRIPTOR* WdfCmResourceListGetDescriptor(WDFCMRESLIST list, uint32_t index) {
  return index < list->list->size() ? &(*list->list)[index] : nullptr;
}

// ---- Queues ----
NTSTATUS WdfIoQueueCreate(WDFDEVICE device, const WDF_IO_QUEUE_CONFIG* config, WDFQUEUE* result) {
  auto* q = new WdfQueueObject;
  q->device = device;
  q->config = *config;
  // The device owns the queue from here on and frees it in DeleteDevice.
  device->queues.push_back(q);
  // A later default queue replaces an earlier one.
  if (config->DefaultQueue) device->defaultQueue = q;
  *result = q;
  return STATUS_SUCCESS;
}

NTSTATUS WdfDeviceConfigureRequestDispatching(WDFDEVICE device, WDFQUEUE queue, WDF_REQUEST_TYPE type) {
  // Stored as a major function code, because DispatchToQueue compares this value directly with the
  // one in the stack location.
  device->dispatching.emplace_back(static_cast<uint8_t>(type), queue);
  return STATUS_SUCCESS;
}

WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queue) { return queue->device; }

// Refuses new requests from now on and asks the driver to stop those it still holds. Without an
// EvtIoStop callback the held requests are left for the driver to complete in its own time.
void WdfIoQueuePurge(WDFQUEUE queue) {
  std::lock_guard<std::recursive_mutex> guard(queue->lock);
  queue->purged = true;
  if (!queue->config.EvtIoStop) return;
  // The callback may complete requests, which edits the presented list through the recursive lock
  // on this same thread. Walking a copy keeps the loop valid, and the search skips requests
  // completed by an earlier callback.
  const std::vector<WdfRequestObject*> held = queue->presented;
  for (WdfRequestObject* r : held)
    if (std::find(queue->presented.begin(), queue->presented.end(), r) != queue->presented.end())
      queue->config.EvtIoStop(queue, r, WdfRequestStopActionPurge);
}

void WdfIoQueueStart(WDFQUEUE queue) {
  std::lock_guard<std::recursive_mutex> guard(queue->lock);
  queue->purged = false;
}

// ---- Requests ----
void WdfRequestGetParameters(WDFREQUEST request, WDF_REQUEST_PARAMETERS* p) {
  const IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(request->irp);
  *p = WDF_REQUEST_PARAMETERS{};
  p->Type = static_cast<WDF_REQUEST_TYPE>(stack->MajorFunction);
  const bool write = stack->MajorFunction == IRP_MJ_WRITE;
  p->Length = write ? stack->Write.Length : stack->Read.Length;
  p->DeviceOffset = write ? stack->Write.ByteOffset : stack->Read.ByteOffset;
  p->OutputBufferLength = stack->DeviceIoControl.OutputBufferLength;
  p->InputBufferLength = stack->DeviceIoControl.InputBufferLength;
  p->IoControlCode = stack->DeviceIoControl.IoControlCode;
}

namespace {
// Shared checks for both retrieval functions. The outputs are cleared first, so a failed call
// leaves null and 0. An empty buffer counts as too small even when the minimum is 0.
NTSTATUS Buffer(void* address, size_t length, size_t minimum, void** buffer, size_t* lengthOut) {
  if (buffer) *buffer = nullptr;
  if (lengthOut) *lengthOut = 0;
  if (length < minimum || length == 0) return STATUS_BUFFER_TOO_SMALL;
  if (address == nullptr) return STATUS_INVALID_PARAMETER;
  if (buffer) *buffer = address;
  if (lengthOut) *lengthOut = length;
  return STATUS_SUCCESS;
}
void* MdlBuffer(IRP* irp) { return irp->MdlAddress ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority) : nullptr; }
}  // namespace

NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, size_t minimum, void** buffer, size_t* length) {
  IRP* irp = request->irp;
  const IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_READ:
      // An MDL is preferred, then the system buffer, then the caller's raw address.
      return Buffer(irp->MdlAddress ? MdlBuffer(irp) : irp->SystemBuffer ? irp->SystemBuffer : irp->UserBuffer,
                    stack->Read.Length, minimum, buffer, length);
    case IRP_MJ_DEVICE_CONTROL: {
      // The low two bits of a control code select the transfer method: 0x222003 gives 3, which is
      // METHOD_NEITHER, so the user's own address is returned. Both direct methods go through the
      // MDL.
      const uint32_t method = stack->DeviceIoControl.IoControlCode & 3;
      void* address = method == METHOD_BUFFERED ? irp->SystemBuffer
                      : method == METHOD_NEITHER ? irp->UserBuffer
                                                 : MdlBuffer(irp);
      return Buffer(address, stack->DeviceIoControl.OutputBufferLength, minimum, buffer, length);
    }
    default: return STATUS_INVALID_DEVICE_REQUEST;
  }
}

NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, size_t minimum, void** buffer, size_t* length) {
  IRP* irp = request->irp;
  const IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_WRITE:
      return Buffer(irp->MdlAddress ? MdlBuffer(irp) : irp->SystemBuffer ? irp->SystemBuffer : irp->UserBuffer,
                    stack->Write.Length, minimum, buffer, length);
    case IRP_MJ_DEVICE_CONTROL: {
      const uint32_t method = stack->DeviceIoControl.IoControlCode & 3;
      // Differs from the output side: for direct methods the input still arrives in the system
      // buffer, and only METHOD_NEITHER uses the caller's pointer.
      void* address = method == METHOD_NEITHER ? stack->DeviceIoControl.Type3InputBuffer : irp->SystemBuffer;
      return Buffer(address, stack->DeviceIoControl.InputBufferLength, minimum, buffer, length);
    }
    default: return STATUS_INVALID_DEVICE_REQUEST;
  }
}

KPROCESSOR_MODE WdfRequestGetRequestorMode(WDFREQUEST request) { return request->irp->RequestorMode; }
WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST request) { return request->file; }

// Ends the life of a request: the handle is invalid after this call. The request leaves the
// presented list first, so a purge can no longer offer it to the driver.
void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, uintptr_t information) {
  if (request->queue != nullptr) {
    std::lock_guard<std::recursive_mutex> guard(request->queue->lock);
    auto& list = request->queue->presented;
    list.erase(std::remove(list.begin(), list.end(), request), list.end());
  }
  // Copied out before the request is freed; the queue lock is already released, so completion runs
  // without it.
  IRP* irp = request->irp;
  delete request;
  Finish(irp, status, information);
}

void WdfRequestComplete(WDFREQUEST request, NTSTATUS status) {
  // Keeps whatever byte count was already set in the IRP.
  WdfRequestCompleteWithInformation(request, status, request->irp->IoStatus.Information);
}

void WdfRequestStopAcknowledge(WDFREQUEST, bool) {}
NTSTATUS WdfRequestUnmarkCancelable(WDFREQUEST request) {
  // There is no cancel routine to take back here; the answer just reflects whether the IRP has
  // been flagged as cancelled.
  return request->irp->Cancel.load() ? STATUS_CANCELLED : STATUS_SUCCESS;
}

// ---- The register window ----
namespace {
struct Window {
  std::shared_ptr<PciBus> bus;
  size_t length;
};
// Register accesses share the lock and only mapping or unmapping takes it exclusively, so
// concurrent reads and writes do not block one another.
struct Windows {
  std::shared_mutex lock;
  std::map<uintptr_t, Window> byBase;
};
Windows& W() {
  static Windows* windows = new Windows;
  return *windows;
}
// The bus and the BAR offset of a mapped register address; null when it is not mapped.
PciBus* Resolve(const volatile void* address, size_t width, uint64_t* offset) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  std::shared_lock<std::shared_mutex> guard(W().lock);
  // upper_bound finds the first window starting beyond the address, so the one before it is the
  // only candidate; at the beginning there is none.
  auto it = W().byBase.upper_bound(a);
  if (it == W().byBase.begin()) return nullptr;
  --it;
  // The whole access has to fit: in a window of length 0x1000, a 4-byte access at offset 0xFFC
  // ends exactly at the limit and passes, while one at 0xFFE is refused.
  if (a - it->first + width > it->second.length) return nullptr;
  *offset = a - it->first;
  return it->second.bus.get();
}
}  // namespace

void* MmMapIoSpace(uint64_t physicalAddress, size_t length, MEMORY_CACHING_TYPE) {
  std::shared_ptr<PciBus> bus = BusAtBarAddress(physicalAddress, length);
  // A zero length is refused here because mmap cannot map it.
  if (bus == nullptr || length == 0) return nullptr;
  // Address space of its own, never accessible: a stray dereference faults at once.
  void* base = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  std::unique_lock<std::shared_mutex> guard(W().lock);
  W().byBase[reinterpret_cast<uintptr_t>(base)] = Window{bus, length};
  (void)(physicalAddress - bus->BarAddress());  // a window always starts at the BAR
  return base;
}

void MmUnmapIoSpace(void* base, size_t length) {
  {
    std::unique_lock<std::shared_mutex> guard(W().lock);
    // Erased before the unmapping: once the range is released, another thread's mmap could be
    // given the same base, and a late erase would drop that new window.
    W().byBase.erase(reinterpret_cast<uintptr_t>(base));
  }
  munmap(base, length);
}

// The address is never dereferenced; it is translated to an offset and the bus performs the read.
// An address outside the windows is treated as fatal, not answered with a made-up value.
uint32_t READ_REGISTER_ULONG(volatile uint32_t* address) {
  uint64_t offset = 0;
  PciBus* bus = Resolve(address, 4, &offset);
  if (bus == nullptr) detail::Fatal("register read at %p outside every mapped window", (void*)address);
  return bus->Read32(offset);
}

uint64_t READ_REGISTER_ULONG64(volatile uint64_t* address) {
  uint64_t offset = 0;
  // The width of 8 makes the range check cover both halves, so a read straddling the end of a
  // window is refused as a whole.
  PciBus* bus = Resolve(address, 8, &offset);
  if (bus == nullptr) detail::Fatal("register read at %p outside every mapped window", (void*)address);
  return bus->Read64(offset);
}

void WRITE_REGISTER_ULONG(volatile uint32_t* address, uint32_t value) {
  uint64_t offset = 0;
  PciBus* bus = Resolve(address, 4, &offset);
  if (bus == nullptr) detail::Fatal("register write at %p outside every mapped window", (void*)address);
  bus->Write32(offset, value);
}

}  // namespace platform::kernel
