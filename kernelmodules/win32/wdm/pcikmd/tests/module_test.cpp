// libpcikmd.so loaded by the kernel layer from its file, with the simulated camera chosen the way
// a user chooses it ($ZO_PCIKMD_DEVICES=simulated): the camera's interface appears and its
// registers answer through the device handle.
#include <gtest/gtest.h>

#include "platform/kernel/io_manager.h"
#include "platform/kernel/wdf.h"

namespace {

namespace k = platform::kernel;
constexpr k::GUID kInterface = {0x9C074898, 0x878A, 0x4568, {0xAD, 0x6F, 0x7C, 0x8A, 0x1B, 0xCD, 0x00, 0x2A}};

k::NTSTATUS Send(k::DEVICE_OBJECT* device, k::FILE_OBJECT* file, k::IRP& irp, uint8_t major) {
  irp.stack.MajorFunction = major;
  irp.stack.FileObject = file;
  k::IoCallDriver(device, &irp);
  return irp.IoStatus.Status;
}

TEST(PcikmdModule, TheSimulatedCameraIsServedByTheLoadedModule) {
  ASSERT_EQ(k::LoadDriver("pcikmd"), k::STATUS_SUCCESS);
  const auto links = k::IoGetDeviceInterfaces(kInterface);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], "\\\\?\\ROOT#PCIKMD#0000#{9C074898-878A-4568-AD6F-7C8A1BCD002A}");
  k::DEVICE_OBJECT* device = nullptr;
  ASSERT_EQ(k::ReferenceDeviceByInterfaceName(links[0].substr(4), &device), k::STATUS_SUCCESS);
  k::FILE_OBJECT file;
  file.DeviceObject = device;
  k::IRP create;
  ASSERT_EQ(Send(device, &file, create, k::IRP_MJ_CREATE), k::STATUS_SUCCESS);
  uint32_t words[3] = {};
  k::IRP read;
  read.SystemBuffer = words;
  read.stack.Read.Length = sizeof words;
  read.stack.Read.ByteOffset = 0x804;
  ASSERT_EQ(Send(device, &file, read, k::IRP_MJ_READ), k::STATUS_SUCCESS);
  EXPECT_EQ(read.IoStatus.Information, sizeof words);
  EXPECT_EQ(words[0], 512u / 8);                // read request size programmed at the open
  EXPECT_NE(uint64_t(words[1]) << 32 | words[2], 0u);  // the ring's bus address
  k::IRP cleanup, close;
  Send(device, &file, cleanup, k::IRP_MJ_CLEANUP);
  Send(device, &file, close, k::IRP_MJ_CLOSE);
  k::ReleaseDevice(device);
  EXPECT_EQ(k::UnloadDriver("pcikmd"), k::STATUS_SUCCESS);
}

}  // namespace
