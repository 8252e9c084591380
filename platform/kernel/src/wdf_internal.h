// The KMDF subset's objects, shared by its sources.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel_api.h"

#pragma GCC visibility push(default)
#include "platform/kernel/wdf.h"
#pragma GCC visibility pop

namespace platform::kernel {

struct WdfCmResourceListObject {
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>* list = nullptr;
};

struct WdfDriverObject {
  DRIVER_OBJECT* wdm = nullptr;
  WDF_DRIVER_CONFIG config;
  std::string service;  // lower-cased
  std::vector<WdfDeviceObject*> devices;
};

struct DeviceEvents final : PciBusEvents {
  WdfDeviceObject* device = nullptr;
  void Interrupt(uint32_t message) override;
  void SurpriseRemoved() override;
  void PowerStateChanging(uint32_t targetState) override;
};

struct WdfDeviceInitObject {
  WdfDriverObject* driver = nullptr;
  std::shared_ptr<PciBus> bus;
  WDF_DEVICE_IO_TYPE ioType = WdfDeviceIoBuffered;
  WDF_PNPPOWER_EVENT_CALLBACKS pnp;
  WDF_FILEOBJECT_CONFIG fileConfig;
  WdfDeviceObject* created = nullptr;
};

struct WdfFileObject {
  WdfDeviceObject* device;
  FILE_OBJECT* wdm;
};

struct WdfQueueObject {
  WdfDeviceObject* device = nullptr;
  WDF_IO_QUEUE_CONFIG config;
  std::recursive_mutex lock;  // guards presented and purged; held while EvtIoStop runs
  std::vector<WdfRequestObject*> presented;
  bool purged = false;
  std::mutex sequential;  // one request at a time on a sequential queue
};

struct WdfRequestObject {
  IRP* irp;
  WdfQueueObject* queue;  // null for a create request
  WdfFileObject* file;
};

struct WdfInterruptObject {
  WdfDeviceObject* device = nullptr;
  WDF_INTERRUPT_CONFIG config;
  uint32_t number = 0;  // creation order within the device
  uint32_t messageId = 0;  // the message the ISR runs for (DPC of this object)
  KDPC dpc;
};

struct WdfDeviceObject {
  WdfDriverObject* driver = nullptr;
  std::shared_ptr<PciBus> bus;
  DEVICE_OBJECT* wdm = nullptr;
  std::u16string deviceName;
  WDF_PNPPOWER_EVENT_CALLBACKS pnp;
  WDF_FILEOBJECT_CONFIG fileConfig;
  PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup = nullptr;
  void* context = nullptr;
  DeviceEvents events;
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> resources;
  WdfCmResourceListObject raw, translated;
  std::vector<WdfQueueObject*> queues;
  WdfQueueObject* defaultQueue = nullptr;
  std::vector<std::pair<uint8_t, WdfQueueObject*>> dispatching;  // major function -> queue
  std::mutex filesLock;
  std::map<FILE_OBJECT*, WdfFileObject*> files;
  std::vector<WdfInterruptObject*> interrupts;  // fixed once started
  uint32_t alignment = 0;
  bool hasInterface = false;
  GUID interfaceClass{};
  std::u16string interfaceReference;
  UNICODE_STRING interfaceLink{};  // from IoRegisterDeviceInterface, once registered
  bool started = false;  // hardware prepared and interrupts connected
  bool removed = false;
  WDF_POWER_DEVICE_STATE power = WdfPowerDeviceD0;
};

// Runs the ISRs of the device for a message (wdf_interrupt.cpp).
void DeliverInterrupt(WdfDeviceObject* device, uint32_t message);

}  // namespace platform::kernel
