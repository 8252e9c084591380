// A simulated camera on the bus, pcikmd loaded for it, and a handle opened through the kernel
// layer's dispatch, as devio opens one.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "pcikmd.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/wdf.h"
#include "sim/pcie/camera.h"

namespace pcikmd_test {

namespace k = platform::kernel;

// Same role as a driver's entry point: Start hands it to LoadBuiltInDriver, so the tests run
// pcikmd from their own binary.
inline k::NTSTATUS Entry(k::DRIVER_OBJECT* driver, const k::UNICODE_STRING* path) {
  k::WDF_DRIVER_CONFIG config;
  config.EvtDriverDeviceAdd = pcikmd::DeviceAdd;
  return k::WdfDriverCreate(driver, path, &config, nullptr);
}

// An open file as the kernel layer sees it. A null device marks it closed.
struct Handle {
  k::DEVICE_OBJECT* device = nullptr;
  k::FILE_OBJECT file;
};

// Tests call Start themselves, because the camera's settings must be known before the driver
// loads. A test may also call TearDown and Start again to go through several configurations.
class PcikmdFixture : public ::testing::Test {
 protected:
  void Start(const sim::pcie::CameraSettings& settings = sim::pcie::CameraSettings()) {
    camera = std::make_shared<sim::pcie::Camera>(settings);
    k::RegisterPciDevice("pcikmd", camera);
    ASSERT_EQ(k::LoadBuiltInDriver("pcikmd", Entry), k::STATUS_SUCCESS);
    ext = pcikmd::FindDevice(camera.get());
    ASSERT_NE(ext, nullptr);
  }
  // Handles close before the driver unloads, and the camera leaves the bus last. Clearing handles
  // and camera makes a second call do nothing, which tests that call it themselves rely on.
  void TearDown() override {
    for (auto& h : handles) Close(*h);
    handles.clear();
    if (camera) {
      k::UnloadDriver("pcikmd");
      k::UnregisterPciDevice("pcikmd", camera.get());
      camera.reset();
    }
  }
  // The request lives on the caller's stack, so it must be complete when this returns; the check
  // on IrpCompleted guards that.
  k::NTSTATUS Send(Handle& h, k::IRP& irp, uint8_t major) {
    irp.stack.MajorFunction = major;
    irp.stack.FileObject = &h.file;
    irp.stack.DeviceObject = h.device;
    k::IoCallDriver(h.device, &irp);
    EXPECT_TRUE(k::IrpCompleted(&irp));
    return irp.IoStatus.Status;
  }
  // The handle is owned by the fixture through a unique_ptr, so the returned reference stays valid
  // when later opens grow the vector.
  Handle& Open() {
    auto links = k::IoGetDeviceInterfaces(pcikmd::kInterfaceGuid);
    auto h = std::make_unique<Handle>();
    EXPECT_FALSE(links.empty());
    EXPECT_EQ(k::ReferenceDeviceByInterfaceName(links.at(0).substr(4), &h->device), k::STATUS_SUCCESS);
    h->file.DeviceObject = h->device;
    k::IRP irp;
    EXPECT_EQ(Send(*h, irp, k::IRP_MJ_CREATE), k::STATUS_SUCCESS);
    handles.push_back(std::move(h));
    return *handles.back();
  }
  // Cleanup goes before close, as when a last handle is closed, and then the reference from Open
  // is given back. A repeated call returns early, so TearDown may follow a test's own Close.
  void Close(Handle& h) {
    if (h.device == nullptr) return;
    k::IRP cleanup, close;
    Send(h, cleanup, k::IRP_MJ_CLEANUP);
    Send(h, close, k::IRP_MJ_CLOSE);
    k::ReleaseDevice(h.device);
    h.device = nullptr;
  }
  // A register read or write of the handle: status, and bytes moved in *information.
  k::NTSTATUS Transfer(Handle& h, uint8_t major, uint64_t offset, void* buffer, size_t length, size_t* information) {
    k::IRP irp;
    irp.SystemBuffer = buffer;
    irp.stack.Read.Length = static_cast<uint32_t>(length);
    irp.stack.Read.ByteOffset = static_cast<int64_t>(offset);
    // Both parameter sets are filled, so one helper serves reads and writes.
    irp.stack.Write.Length = irp.stack.Read.Length;
    irp.stack.Write.ByteOffset = irp.stack.Read.ByteOffset;
    const k::NTSTATUS status = Send(h, irp, major);
    *information = irp.IoStatus.Information;
    return status;
  }
  std::shared_ptr<sim::pcie::Camera> camera;
  pcikmd::DEVICE_EXTENSION* ext = nullptr;
  std::vector<std::unique_ptr<Handle>> handles;
};

// Page-aligned memory for DMA buffers.
struct Buffer {
  // Rounds up to whole pages and adds one more: 4096 bytes allocate 8192, and 12288 allocate
  // 16384. size keeps the number asked for.
  explicit Buffer(size_t bytes) : size(bytes), memory(static_cast<uint8_t*>(aligned_alloc(4096, (bytes + 8191) / 4096 * 4096))) {
    memset(memory, 0, (bytes + 8191) / 4096 * 4096);
  }
  ~Buffer() { free(memory); }
  uint64_t Address(size_t offset = 0) const { return reinterpret_cast<uint64_t>(memory) + offset; }
  size_t size;
  uint8_t* memory;
};

}  // namespace pcikmd_test
