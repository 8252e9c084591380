// The vfio-pci back end of the PCI bus interface.
#include <errno.h>
#include <fcntl.h>
#include <linux/vfio.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel_api.h"
#include "platform/thread.h"

#pragma GCC visibility push(default)
#include "platform/kernel/vfio_pci.h"
#pragma GCC visibility pop

namespace platform::kernel {
namespace {

// The hint is used only for ENOENT, where the device node itself is missing and the remedy depends
// on which node it is.
std::string OpenFailure(const std::string& path, int error, const std::string& hint) {
  if (error == ENOENT) return "no " + path + ": " + hint;
  if (error == EACCES || error == EPERM)
    return "no permission to open " + path + " (run as root or give the user access to it)";
  if (error == EBUSY) return path + " is in use by another process";
  return "cannot open " + path + ": " + strerror(error);
}

// Owns the three VFIO descriptors, the BAR mapping and, between Connect and Disconnect, the
// interrupt thread with its eventfds. Open runs once, before anything else.
class VfioDevice final : public PciBus {
 public:
  // The thread goes first, because it uses m_device and the sink. Each resource is checked against
  // its unset value, so a device whose Open stopped halfway is released correctly too.
  ~VfioDevice() override {
    Disconnect();
    if (m_bar != nullptr) munmap(m_bar, m_barLength);
    if (m_device >= 0) close(m_device);
    if (m_group >= 0) close(m_group);
    if (m_container >= 0) close(m_container);
  }

  // VFIO dictates the order: the group joins the container, the container then gets its IOMMU
  // type, and only after that does the group hand out the device. On failure *error is set and
  // whatever was opened stays in the members for the destructor.
  bool Open(const std::string& location, const VfioPaths& paths, std::string* error) {
    m_location = location;
    unsigned domain = 0;
    // All four fields are hexadecimal: 0000:03:00.0 gives bus 3, device 0, function 0. The domain
    // is parsed only to check the form; sysfs and VFIO get the whole string.
    if (sscanf(location.c_str(), "%x:%x:%x.%x", &domain, &m_bus, &m_deviceNumber, &m_function) != 4) {
      *error = "not a PCI location: \"" + location + "\" (expected 0000:03:00.0)";
      return false;
    }
    const std::string dir = paths.sysfs + "/" + location;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
      *error = "no PCI device " + location + " (" + dir + " is missing)";
      return false;
    }
    char link[4096];
    // readlink writes no terminator, hence the byte kept back for the 0 set below. The last part
    // of the link's target is the group number: a target ending in /iommu_groups/12 leads to the
    // node "12" under paths.dev.
    const ssize_t n = readlink((dir + "/iommu_group").c_str(), link, sizeof link - 1);
    if (n <= 0) {
      *error = "no IOMMU group for " + location + " (" + dir +
               "/iommu_group is missing: enable the IOMMU, e.g. intel_iommu=on or amd_iommu=on)";
      return false;
    }
    link[n] = 0;
    const char* slash = strrchr(link, '/');
    const std::string group = slash ? slash + 1 : link;
    const std::string containerPath = paths.dev + "/vfio", groupPath = paths.dev + "/" + group;
    m_container = open(containerPath.c_str(), O_RDWR | O_CLOEXEC);
    if (m_container < 0) {
      *error = OpenFailure(containerPath, errno, "load the vfio-pci module (modprobe vfio-pci)");
      return false;
    }
    m_group = open(groupPath.c_str(), O_RDWR | O_CLOEXEC);
    if (m_group < 0) {
      *error = OpenFailure(groupPath, errno, "bind " + location + " to vfio-pci (see the pcikmd README)");
      return false;
    }
    if (ioctl(m_container, VFIO_GET_API_VERSION) != VFIO_API_VERSION ||
        ioctl(m_container, VFIO_CHECK_EXTENSION, VFIO_TYPE1_IOMMU) <= 0) {
      *error = containerPath + " offers no type 1 IOMMU";
      return false;
    }
    vfio_group_status status = {};
    status.argsz = sizeof status;
    if (ioctl(m_group, VFIO_GROUP_GET_STATUS, &status) != 0 || !(status.flags & VFIO_GROUP_FLAGS_VIABLE)) {
      *error = "IOMMU group " + group + " is not viable: bind every device of the group to vfio-pci";
      return false;
    }
    if (ioctl(m_group, VFIO_GROUP_SET_CONTAINER, &m_container) != 0 ||
        ioctl(m_container, VFIO_SET_IOMMU, VFIO_TYPE1_IOMMU) != 0) {
      *error = "cannot attach IOMMU group " + group + " to the container: " + strerror(errno);
      return false;
    }
    m_device = ioctl(m_group, VFIO_GROUP_GET_DEVICE_FD, location.c_str());
    if (m_device < 0) {
      *error = location + " is not in IOMMU group " + group + " or not bound to vfio-pci: " + strerror(errno);
      return false;
    }
    vfio_region_info config = {};
    config.argsz = sizeof config;
    config.index = VFIO_PCI_CONFIG_REGION_INDEX;
    vfio_region_info bar = {};
    bar.argsz = sizeof bar;
    bar.index = VFIO_PCI_BAR0_REGION_INDEX;
    if (ioctl(m_device, VFIO_DEVICE_GET_REGION_INFO, &config) != 0 ||
        ioctl(m_device, VFIO_DEVICE_GET_REGION_INFO, &bar) != 0) {
      *error = location + ": its regions cannot be read: " + strerror(errno);
      return false;
    }
    m_configOffset = config.offset;
    m_configSize = config.size;
    m_barOffset = bar.offset;
    m_barLength = bar.size;
    // A BAR that can't be mapped is no error: m_bar stays null, and the register accessors go
    // through pread and pwrite on the device descriptor instead.
    if (m_barLength > 0 && (bar.flags & VFIO_REGION_INFO_FLAG_MMAP)) {
      void* p = mmap(nullptr, m_barLength, PROT_READ | PROT_WRITE, MAP_SHARED, m_device, static_cast<off_t>(bar.offset));
      m_bar = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    uint32_t raw = 0;
    // Offset 0x10 of the config space is BAR 0. The low four bits of a memory BAR are flags:
    // 0xF7000008 gives the address 0xF7000000. If the read fails the address stays 0.
    if (pread(m_device, &raw, 4, static_cast<off_t>(m_configOffset + 0x10)) == 4) m_barAddress = raw & ~0xFull;
    // MSI is preferred, and the line interrupt is taken only when the device reports no MSI
    // vectors. With neither, m_vectors stays 0 and Connect refuses.
    for (uint32_t index : {uint32_t(VFIO_PCI_MSI_IRQ_INDEX), uint32_t(VFIO_PCI_INTX_IRQ_INDEX)}) {
      vfio_irq_info irq = {};
      irq.argsz = sizeof irq;
      irq.index = index;
      if (ioctl(m_device, VFIO_DEVICE_GET_IRQ_INFO, &irq) == 0 && irq.count > 0) {
        m_irqIndex = index;
        // At most four vectors are used: a device that offers 8 gets 4, one that offers 1 gets 1.
        m_vectors = std::min<uint32_t>(irq.count, 4);
        break;
      }
    }
    return true;
  }

  std::string Location() const override { return m_location; }
  std::string InstanceId() override { return PciInstanceId(*this); }
  uint32_t BusNumber() const override { return m_bus; }
  uint32_t DeviceNumber() const override { return m_deviceNumber; }
  uint32_t FunctionNumber() const override { return m_function; }

  // Clips a read at the end of the config space and returns the bytes actually read: with a size
  // of 256, 16 bytes at offset 252 return 4. A failed read returns 0, like an offset past the end.
  size_t ReadConfig(uint32_t offset, void* data, size_t length) override {
    if (offset >= m_configSize) return 0;
    length = std::min<size_t>(length, m_configSize - offset);
    const ssize_t n = pread(m_device, data, length, static_cast<off_t>(m_configOffset + offset));
    return n < 0 ? 0 : static_cast<size_t>(n);
  }

  uint64_t BarAddress() const override { return m_barAddress; }
  uint64_t BarLength() const override { return m_barLength; }

  // An access outside the BAR or a failed pread yields all ones, the value a PCI read gives when
  // no device answers.
  uint32_t Read32(uint64_t offset) override {
    uint32_t v = 0xFFFFFFFFu;
    if (offset + 4 > m_barLength) return v;
    if (m_bar) return __atomic_load_n(reinterpret_cast<uint32_t*>(m_bar + offset), __ATOMIC_SEQ_CST);
    if (pread(m_device, &v, 4, static_cast<off_t>(m_barOffset + offset)) != 4) v = 0xFFFFFFFFu;
    return v;
  }
  // One 64-bit access when the BAR is mapped. Otherwise the value is joined from two 32-bit reads,
  // and the register may change between them.
  uint64_t Read64(uint64_t offset) override {
    if (m_bar && offset + 8 <= m_barLength)
      return __atomic_load_n(reinterpret_cast<uint64_t*>(m_bar + offset), __ATOMIC_SEQ_CST);
    return Read32(offset) | uint64_t(Read32(offset + 4)) << 32;
  }
  // A write outside the BAR or a failed pwrite is dropped without a report.
  void Write32(uint64_t offset, uint32_t value) override {
    if (offset + 4 > m_barLength) return;
    if (m_bar) {
      __atomic_store_n(reinterpret_cast<uint32_t*>(m_bar + offset), value, __ATOMIC_SEQ_CST);
      return;
    }
    if (pwrite(m_device, &value, 4, static_cast<off_t>(m_barOffset + offset)) != 4) return;
  }

  PciInterruptMode InterruptMode() const override {
    return m_irqIndex == VFIO_PCI_MSI_IRQ_INDEX ? PciInterruptMode::Msi : PciInterruptMode::Line;
  }
  uint32_t InterruptMessages() const override { return m_vectors; }

  // Drops an earlier connection first, so a second call replaces the sink. The sink is called on
  // the interrupt thread and must stay alive until Disconnect returns.
  NTSTATUS Connect(PciBusEvents* sink) override {
    Disconnect();
    if (m_vectors == 0) return STATUS_NOT_SUPPORTED;
    std::vector<int32_t> fds;
    for (uint32_t i = 0; i < m_vectors; ++i) fds.push_back(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Must stay the last entry: Disconnect writes to the back of the list, and Wait takes the back
    // as its signal to end.
    fds.push_back(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));  // the stop signal of the thread
    for (int32_t fd : fds)
      if (fd < 0) {
        for (int32_t f : fds)
          if (f >= 0) close(f);
        return STATUS_INSUFFICIENT_RESOURCES;
      }
    // The descriptors follow the fixed part of the structure, 4 bytes each: four vectors add 16
    // bytes. The stop signal is not among them, as the kernel must not trigger it.
    std::vector<uint8_t> set(sizeof(vfio_irq_set) + 4 * m_vectors);
    auto* s = reinterpret_cast<vfio_irq_set*>(set.data());
    s->argsz = static_cast<uint32_t>(set.size());
    s->flags = VFIO_IRQ_SET_DATA_EVENTFD | VFIO_IRQ_SET_ACTION_TRIGGER;
    s->index = m_irqIndex;
    s->start = 0;
    s->count = m_vectors;
    memcpy(s->data, fds.data(), 4 * m_vectors);
    if (ioctl(m_device, VFIO_DEVICE_SET_IRQS, s) != 0) {
      for (int32_t f : fds) close(f);
      return STATUS_UNSUCCESSFUL;
    }
    // Set before the thread starts, because Wait reads both without a lock.
    m_fds = fds;
    m_sink = sink;
    m_thread = std::thread([this] { Wait(); });
    return STATUS_SUCCESS;
  }

  // Does nothing when not connected, so repeated calls are fine. It must not be called from the
  // sink's Interrupt: the thread would have to join itself.
  void Disconnect() override {
    if (!m_thread.joinable()) return;
    const uint64_t one = 1;
    if (write(m_fds.back(), &one, sizeof one) != sizeof one) {
    }
    // Once the thread has ended no Interrupt call is running or will follow; only then may the
    // descriptors be closed and the sink forgotten.
    m_thread.join();
    // With no data and a count of 0, the trigger action switches off all vectors of this index and
    // detaches the eventfds from it.
    vfio_irq_set s = {};
    s.argsz = sizeof s;
    s.flags = VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_TRIGGER;
    s.index = m_irqIndex;
    ioctl(m_device, VFIO_DEVICE_SET_IRQS, &s);
    for (int32_t f : m_fds) close(f);
    m_fds.clear();
    m_sink = nullptr;
  }

  // The bus address equals the process address, and the mapping covers whole pages. Address
  // 0x12345 with length 0x1000 maps 0x12000 to 0x14000, and *busAddress is 0x12345. The device can
  // thus reach everything on the first and last page, not only the buffer.
  NTSTATUS MapDma(void* address, size_t length, uint64_t* busAddress) override {
    const auto begin = reinterpret_cast<uint64_t>(address) & ~uint64_t(4095);
    const uint64_t end = (reinterpret_cast<uint64_t>(address) + length + 4095) & ~uint64_t(4095);
    vfio_iommu_type1_dma_map map = {};
    map.argsz = sizeof map;
    map.flags = VFIO_DMA_MAP_FLAG_READ | VFIO_DMA_MAP_FLAG_WRITE;
    map.vaddr = begin;
    map.iova = begin;
    map.size = end - begin;
    if (ioctl(m_container, VFIO_IOMMU_MAP_DMA, &map) != 0) return STATUS_INSUFFICIENT_RESOURCES;
    *busAddress = reinterpret_cast<uint64_t>(address);
    return STATUS_SUCCESS;
  }

  // Rounds as MapDma does, so it needs the same address and length to cover the same pages:
  // 0x12345 and 0x1000 give 0x2000 bytes from 0x12000.
  void UnmapDma(uint64_t busAddress, size_t length) override {
    vfio_iommu_type1_dma_unmap unmap = {};
    unmap.argsz = sizeof unmap;
    unmap.iova = busAddress & ~uint64_t(4095);
    unmap.size = ((busAddress + length + 4095) & ~uint64_t(4095)) - unmap.iova;
    ioctl(m_container, VFIO_IOMMU_UNMAP_DMA, &unmap);
  }

 private:
  void Wait() {
    // The ISRs run at device level, above the DPC thread.
    platform::SetCurrentThreadRealTime(kInterruptRealTimePriority);
    std::vector<pollfd> polls;
    for (int32_t fd : m_fds) polls.push_back(pollfd{fd, POLLIN, 0});
    for (;;) {
      if (poll(polls.data(), polls.size(), -1) < 0 && errno != EINTR) return;
      // Checked before the vectors: after a stop, interrupts still pending are no longer
      // delivered.
      if (polls.back().revents) return;
      for (uint32_t i = 0; i < m_vectors; ++i)
        if (polls[i].revents & POLLIN) {
          uint64_t count;
          // Reading resets the counter, so interrupts that arrived close together reach the sink
          // as one call. After EINTR the flags may be left from the previous round; the descriptor
          // is non-blocking, so the read then fails and the vector is skipped.
          if (read(polls[i].fd, &count, sizeof count) != sizeof count) continue;
          m_sink->Interrupt(i);
          // VFIO masks a line interrupt when it fires. It is unmasked only after the sink has run,
          // since a line the device still holds would fire again at once. MSI needs no such step.
          if (m_irqIndex == VFIO_PCI_INTX_IRQ_INDEX) Unmask();
        }
    }
  }
  void Unmask() {
    vfio_irq_set s = {};
    s.argsz = sizeof s;
    s.flags = VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_UNMASK;
    s.index = VFIO_PCI_INTX_IRQ_INDEX;
    s.count = 1;
    ioctl(m_device, VFIO_DEVICE_SET_IRQS, &s);
  }

  std::string m_location;
  unsigned m_bus = 0, m_deviceNumber = 0, m_function = 0;
  int m_container = -1, m_group = -1, m_device = -1;
  // m_barAddress is the address from the config space, for callers to query; m_barOffset is where
  // the BAR lies within the device descriptor, for pread, pwrite and mmap.
  uint64_t m_configOffset = 0, m_configSize = 0, m_barOffset = 0, m_barLength = 0, m_barAddress = 0;
  uint8_t* m_bar = nullptr;
  uint32_t m_irqIndex = VFIO_PCI_MSI_IRQ_INDEX, m_vectors = 0;
  std::vector<int32_t> m_fds;
  PciBusEvents* m_sink = nullptr;
  std::thread m_thread;
};

}  // namespace

// A caller not interested in the reason may pass a null error. When Open fails, the last reference
// goes here and the destructor closes what was opened.
std::shared_ptr<PciBus> OpenVfioPciDevice(const std::string& location, std::string* error, const VfioPaths& paths) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  auto device = std::make_shared<VfioDevice>();
  if (!device->Open(location, paths, error)) return nullptr;
  return device;
}

}  // namespace platform::kernel
