// The interrupt stand-in: one control device that keeps the three event registrations and sets
// a registered event when asked to fire that interrupt.
#include "irq_test_module.h"

#include <cstring>

#include "pcikmd/pcikmd_ioctl.h"
#include "platform/sync.h"

using namespace platform::kernel;

namespace zoirqtest {
namespace {

// The module keeps its whole state in the global g, which ZoDriverEntry resets at load before it
// installs the handlers. Control requests store an event in one of three slots, set it, report the
// slots or switch the device interface; reads and writes go through Transfer, which looks up
// registers with Find. The spin lock covers the events and the register table, as requests can
// arrive on several threads. Finish completes every request exactly once, after the lock is
// released.
struct Register {
  int64_t offset;
  uint32_t value;
};

struct ModuleState {
  KSPIN_LOCK lock;  // guards events and registers
  // Slot n-1 belongs to interrupt n. The events are the caller's and are never freed here, so each
  // must live as long as it is registered; registering handle 0 empties the slot.
  platform::Event* events[3];
  Register registers[kRegisters];
  // Registers in use, packed at the front of the table. Entries from here on are never read, so
  // resetting this to 0 is enough to empty the table.
  uint32_t used;
  DEVICE_OBJECT* device;
  // Filled when the interface is registered; the string's memory is freed in Unload.
  UNICODE_STRING interfaceLink;
};
ModuleState g;

const char16_t kDeviceName[] = u"\\Device\\zoirqtest";
const char16_t kLinkName[] = u"\\DosDevices\\Global\\zoirqtest";

// The status is passed in and returned from the argument because the request must not be touched
// once IoCompleteRequest has been called.
NTSTATUS Finish(IRP* irp, NTSTATUS status, uintptr_t information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS Succeed(DEVICE_OBJECT*, IRP* irp) { return Finish(irp, STATUS_SUCCESS, 0); }

int SlotOf(uint32_t code) {
  switch (code) {
    case IOCTL_SET_IO_EVENT:
      return 0;
    case IOCTL_SET_STATISTIC_EVENT:
      return 1;
    case IOCTL_SET_SC_EVENT:
      return 2;
    default:
      return -1;
  }
}

// Called with g.lock held.
Register* Find(int64_t offset, bool add) {
  for (uint32_t i = 0; i < g.used; ++i) {
    if (g.registers[i].offset == offset) return &g.registers[i];
  }
  // A lookup for reading never adds an entry; a null result means the offset is unknown or, when
  // adding, that the table is full.
  if (!add || g.used == kRegisters) return nullptr;
  g.registers[g.used] = {offset, kUnwrittenRegister};
  return &g.registers[g.used++];
}

NTSTATUS Transfer(DEVICE_OBJECT*, IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  const bool write = stack->MajorFunction == IRP_MJ_WRITE;
  const uint32_t length = write ? stack->Write.Length : stack->Read.Length;
  const int64_t offset = write ? stack->Write.ByteOffset : stack->Read.ByteOffset;
  // Offsets and lengths count in whole registers: 8 bytes at offset 8 cover the registers at 8 and
  // 12, while a length of 6 is refused. Length 0 passes and moves nothing.
  if (length % 4 != 0 || offset % 4 != 0 || length > (write ? PCIKMD_MAX_WRITE_BYTES : PCIKMD_MAX_READ_BYTES))
    return Finish(irp, STATUS_INVALID_PARAMETER, 0);
  auto* data = static_cast<uint8_t*>(irp->SystemBuffer);
  NTSTATUS status = STATUS_SUCCESS;
  KIRQL irql;
  KeAcquireSpinLock(&g.lock, &irql);
  for (uint32_t i = 0; i < length && NT_SUCCESS(status); i += 4) {
    Register* r = Find(offset + i, write);
    if (r == nullptr && write) status = STATUS_INSUFFICIENT_RESOURCES;
    // Reading an offset that was never written gives kUnwrittenRegister and takes up no table
    // entry.
    const uint32_t value = r != nullptr ? r->value : kUnwrittenRegister;
    if (r != nullptr && write) memcpy(&r->value, data + i, 4);
    if (!write) memcpy(data + i, &value, 4);
  }
  KeReleaseSpinLock(&g.lock, irql);
  return Finish(irp, status, NT_SUCCESS(status) ? length : 0);
}

NTSTATUS DeviceControl(DEVICE_OBJECT*, IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  const uint32_t code = stack->DeviceIoControl.IoControlCode;
  const uint32_t inLength = stack->DeviceIoControl.InputBufferLength;
  KIRQL irql;
  if (const int slot = SlotOf(code); slot >= 0) {
    if (inLength < PCIKMD_EVENT_HANDLE_BYTES) return Finish(irp, STATUS_INVALID_PARAMETER, 0);
    uint64_t handle;
    memcpy(&handle, irp->SystemBuffer, sizeof(handle));
    KeAcquireSpinLock(&g.lock, &irql);
    g.events[slot] = reinterpret_cast<platform::Event*>(static_cast<uintptr_t>(handle));
    KeReleaseSpinLock(&g.lock, irql);
    return Finish(irp, STATUS_SUCCESS, 0);
  }
  if (code == IOCTL_IRQTEST_FIRE) {
    uint32_t number = 0;
    // Input that is too short leaves the number at 0, which the range check then refuses.
    if (inLength >= 4) memcpy(&number, irp->SystemBuffer, 4);
    if (number < 1 || number > 3) return Finish(irp, STATUS_INVALID_PARAMETER, 0);
    KeAcquireSpinLock(&g.lock, &irql);
    platform::Event* event = g.events[number - 1];
    // Set with the lock held, so once a request that replaces or clears the registration has
    // returned, the old event is no longer touched.
    if (event) event->set();
    KeReleaseSpinLock(&g.lock, irql);
    return Finish(irp, event ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST, 0);
  }
  if (code == IOCTL_IRQTEST_PUBLISH) {
    uint32_t enable = 0;
    // Input that is too short counts as disable.
    if (inLength >= 4) memcpy(&enable, irp->SystemBuffer, 4);
    return Finish(irp, IoSetDeviceInterfaceState(&g.interfaceLink, enable != 0), 0);
  }
  if (code == IOCTL_IRQTEST_STATE) {
    if (stack->DeviceIoControl.OutputBufferLength < 4) return Finish(irp, STATUS_BUFFER_TOO_SMALL, 0);
    uint32_t state = 0;
    KeAcquireSpinLock(&g.lock, &irql);
    for (int i = 0; i < 3; ++i) {
      if (g.events[i] == nullptr) continue;
      // With interrupts 1 and 3 registered and only the third event signalled, bits 0, 2 and 10
      // are set, giving 0x405.
      state |= 1u << i;
      if (g.events[i]->wait(0) == platform::kWaitSignalled) state |= 1u << (8 + i);
    }
    KeReleaseSpinLock(&g.lock, irql);
    memcpy(irp->SystemBuffer, &state, 4);
    return Finish(irp, STATUS_SUCCESS, 4);
  }
  return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

void Unload(DRIVER_OBJECT*) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, kLinkName);
  IoDeleteSymbolicLink(&link);
  RtlFreeUnicodeString(&g.interfaceLink);
  IoDeleteDevice(g.device);
}

}  // namespace
}  // namespace zoirqtest

extern "C" __attribute__((visibility("default"))) NTSTATUS ZoDriverEntry(DRIVER_OBJECT* driver,
                                                                         const UNICODE_STRING*) {
  using namespace zoirqtest;
  KeInitializeSpinLock(&g.lock);
  memset(g.events, 0, sizeof(g.events));
  g.used = 0;
  g.interfaceLink = UNICODE_STRING{};
  driver->MajorFunction[IRP_MJ_CREATE] = Succeed;
  driver->MajorFunction[IRP_MJ_CLEANUP] = Succeed;
  driver->MajorFunction[IRP_MJ_CLOSE] = Succeed;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
  driver->MajorFunction[IRP_MJ_READ] = Transfer;
  driver->MajorFunction[IRP_MJ_WRITE] = Transfer;
  driver->DriverUnload = Unload;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, kDeviceName);
  NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, false, &g.device);
  if (!NT_SUCCESS(status)) return status;
  // Makes reads and writes use a system buffer, which is where Transfer expects the data.
  g.device->Flags |= DO_BUFFERED_IO;
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, kLinkName);
  status = IoCreateSymbolicLink(&link, &name);
  if (NT_SUCCESS(status)) {
    GUID interfaceClass{GUID_DEVINTERFACE_PCIKMD.Data1, GUID_DEVINTERFACE_PCIKMD.Data2,
                        GUID_DEVINTERFACE_PCIKMD.Data3, {}};
    // Data4 is an array and cannot be initialised from another array, so it is copied separately.
    memcpy(interfaceClass.Data4, GUID_DEVINTERFACE_PCIKMD.Data4, sizeof(interfaceClass.Data4));
    status = IoRegisterDeviceInterface(g.device, &interfaceClass, nullptr, &g.interfaceLink);
    if (!NT_SUCCESS(status)) IoDeleteSymbolicLink(&link);
  }
  // Unload does not run when the entry function fails, so whatever was created has to be removed
  // here: the link above, then the device.
  if (!NT_SUCCESS(status)) IoDeleteDevice(g.device);
  return status;
}
