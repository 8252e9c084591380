// The bus below a PCIe function driver: configuration space, the memory BAR holding the register
// window, interrupts (line or message-signalled), DMA mappings of host memory, power states and
// removal. Two back ends implement it: sim/pcie (a simulated camera) and vfio-pci (a real one).
//
// The KMDF subset (wdf.h) hands each device registered for a driver's service name to that
// driver's EvtDriverDeviceAdd, builds its resource lists from the bus, and routes its interrupts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/wdm.h"

namespace platform::kernel {

enum class PciInterruptMode : uint8_t { Line, Msi };

// Real-time priorities of the threads that stand for the processor's levels, where the process
// may: a bus's interrupt thread (its ISRs run on it) above the DPC thread, which runs above every
// thread of a driver or an application.
inline constexpr int kDpcRealTimePriority = 1, kInterruptRealTimePriority = 2;

// What the bus tells the driver side on its own initiative.
struct PciBusEvents {
  // Message id (0 for the line interrupt). Runs on the bus's interrupt thread.
  virtual void Interrupt(uint32_t message) = 0;
  // The device went away: no register or configuration access reaches it any more.
  virtual void SurpriseRemoved() = 0;
  // The system moves the device to D0..D3 (0..3).
  virtual void PowerStateChanging(uint32_t targetState) = 0;

 protected:
  ~PciBusEvents() = default;
};

class PciBus {
 public:
  virtual ~PciBus() = default;

  // "0000:03:00.0": domain, bus, device, function.
  virtual std::string Location() const = 0;
  // The device instance its interfaces are listed under: empty for a device the driver put on the
  // bus itself (it is numbered "ROOT\<SERVICE>\<nnnn>"), PciInstanceId for a device of a real bus.
  virtual std::string InstanceId() { return {}; }
  // True for a simulated device, which has no hardware behind it (sim/pcie).
  virtual bool Simulated() const { return false; }
  virtual uint32_t BusNumber() const = 0;
  virtual uint32_t DeviceNumber() const = 0;
  virtual uint32_t FunctionNumber() const = 0;

  // Configuration space: bytes read, fewer at its end (256 or 4096 bytes), 0 once removed.
  virtual size_t ReadConfig(uint32_t offset, void* data, size_t length) = 0;

  // The first memory BAR: bus address (informational) and length in bytes; 0 when it has none.
  virtual uint64_t BarAddress() const = 0;
  virtual uint64_t BarLength() const = 0;
  // Register accesses within [0, BarLength()); a removed device reads all ones.
  virtual uint32_t Read32(uint64_t offset) = 0;
  virtual uint64_t Read64(uint64_t offset) = 0;
  virtual void Write32(uint64_t offset, uint32_t value) = 0;

  // Interrupt vectors the device offers: 1 line or up to 4 messages.
  virtual PciInterruptMode InterruptMode() const = 0;
  virtual uint32_t InterruptMessages() const = 0;
  // Events go to sink (null: none) until Disconnect; may fail when the vectors cannot be set up.
  virtual NTSTATUS Connect(PciBusEvents* sink) = 0;
  virtual void Disconnect() = 0;

  // Makes host memory [address, address + length) reachable by the device's DMA (page granular);
  // busAddress receives the address the device uses. Unmap ends that.
  virtual NTSTATUS MapDma(void* address, size_t length, uint64_t* busAddress) = 0;
  virtual void UnmapDma(uint64_t busAddress, size_t length) = 0;
};

// "PCI\VEN_5A4F&DEV_7014\0000:03:00.0": vendor and device id from the configuration space and the
// location, so that a device keeps its instance across restarts and two cameras differ.
std::string PciInstanceId(PciBus& bus);

// Devices present for a driver service ("pcikmd"). A device registered while the driver is loaded
// is added at once; one unregistered while added is surprise-removed first.
void RegisterPciDevice(const std::string& serviceName, std::shared_ptr<PciBus> device);
void UnregisterPciDevice(const std::string& serviceName, const PciBus* device);
std::vector<std::shared_ptr<PciBus>> PciDevicesOf(const std::string& serviceName);
// The instance the driver's device for this bus device is listed under ("ROOT\PCIKMD\0001" for one
// the driver numbered); empty while the driver has not added it. A device object surprise-removed
// and still referenced is not the bus device's any more.
std::string PciDeviceInstanceId(const std::string& serviceName, const PciBus* device);

}  // namespace platform::kernel
