// KMDF subset: interrupt objects. The bus reports a message (0 for the line) on its interrupt
// thread; the ISRs run there at device level and queue their DPCs to the DPC thread.
#include <atomic>

#include "wdf_internal.h"

namespace platform::kernel {
namespace {

constexpr KIRQL kDeviceLevel = 5;
std::atomic<int> g_failCreations{0};

void InterruptDpc(KDPC*, void* context, void*, void*) {
  auto* i = static_cast<WdfInterruptObject*>(context);
  if (i->config.EvtInterruptDpc) i->config.EvtInterruptDpc(i, i->device);
}

bool RunIsr(WdfInterruptObject* i, uint32_t message) {
  KIRQL old;
  KeRaiseIrql(kDeviceLevel, &old);
  const bool claimed = i->config.EvtInterruptIsr(i, message);
  KeLowerIrql(old);
  return claimed;
}

}  // namespace

void FailInterruptCreations(int count) { g_failCreations.store(count); }

NTSTATUS WdfInterruptCreate(WDFDEVICE device, const WDF_INTERRUPT_CONFIG* config, WDFINTERRUPT* result) {
  if (config == nullptr || config->EvtInterruptIsr == nullptr) return STATUS_INVALID_PARAMETER;
  if (device->started) return STATUS_INVALID_DEVICE_REQUEST;  // only while the hardware is prepared
  for (int n = g_failCreations.load(); n > 0; n = g_failCreations.load())
    if (g_failCreations.compare_exchange_weak(n, n - 1)) return STATUS_INSUFFICIENT_RESOURCES;
  auto* i = new WdfInterruptObject;
  i->device = device;
  i->config = *config;
  i->number = static_cast<uint32_t>(device->interrupts.size());
  i->messageId = i->number;
  KeInitializeDpc(&i->dpc, InterruptDpc, i);
  device->interrupts.push_back(i);
  *result = i;
  return STATUS_SUCCESS;
}

WDFDEVICE WdfInterruptGetDevice(WDFINTERRUPT interrupt) { return interrupt->device; }

bool WdfInterruptQueueDpcForIsr(WDFINTERRUPT interrupt) {
  return KeInsertQueueDpc(&interrupt->dpc, nullptr, nullptr);
}

void DeliverInterrupt(WdfDeviceObject* d, uint32_t message) {
  if (d->interrupts.empty()) return;
  if (d->bus->InterruptMode() == PciInterruptMode::Msi) {
    WdfInterruptObject* i = message < d->interrupts.size() ? d->interrupts[message] : d->interrupts[0];
    RunIsr(i, message);
    return;
  }
  for (WdfInterruptObject* i : d->interrupts)  // a shared line: until one claims it
    if (RunIsr(i, 0)) return;
}

}  // namespace platform::kernel
