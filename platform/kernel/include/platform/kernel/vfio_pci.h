// The PCI bus interface for a real device bound to vfio-pci: BAR 0 mapped through the device
// file, configuration space read through it, MSI (or the line) delivered through eventfds, and DMA
// mappings made in the IOMMU container (bus address = host address).
#pragma once

#include <memory>
#include <string>

#include "platform/kernel/pci_bus.h"

namespace platform::kernel {

struct VfioPaths {
  std::string sysfs = "/sys/bus/pci/devices";  // <location>/iommu_group
  std::string dev = "/dev/vfio";               // vfio (the container) and <group>
};

// The device at location ("0000:03:00.0"), or null with *error naming what is missing: the
// device, its IOMMU group, the vfio files, the permission to open them, or a group that is not
// viable.
std::shared_ptr<PciBus> OpenVfioPciDevice(const std::string& location, std::string* error,
                                          const VfioPaths& paths = VfioPaths());

}  // namespace platform::kernel
