// pcikmd device set-up, register access, interrupts, power and removal over the simulated camera.
#include <thread>

#include "pcikmd_fixture.h"
#include "platform/devio.h"

namespace pcikmd_test {
namespace {

using sim::pcie::RegisterAccess;

class RegisterTest : public PcikmdFixture {};

// The table covers lengths and bounds through the status and byte count; the second part looks at
// the access log to see how one read is split up.
TEST_F(RegisterTest, ReadsSplitIntoEightAndFourByteAccessesWithinTheirLimits) {
  Start();
  Handle& h = Open();
  std::vector<uint8_t> out(8192);
  // A length of 3 holds no whole 4-byte register, so it succeeds with nothing moved, and 5000 is
  // cut to 4096. In the last row the offset is 2^64 - 4, so offset + 8 wraps to 4 and a check on
  // the plain sum would let it through.
  struct Case {
    uint64_t offset;
    size_t length;
    k::NTSTATUS status;
    size_t moved;
  } cases[] = {
      {0x100, 12, k::STATUS_SUCCESS, 12},     {0x100, 3, k::STATUS_SUCCESS, 0},
      {0x0, 5000, k::STATUS_SUCCESS, 4096},   {camera->BarLength() - 4, 4, k::STATUS_SUCCESS, 4},
      {camera->BarLength() - 4, 8, k::STATUS_UNSUCCESSFUL, 0}, {~uint64_t(0) - 3, 8, k::STATUS_UNSUCCESSFUL, 0},
  };
  for (const Case& c : cases) {
    camera->Registers().ClearLog();
    size_t moved = 99;
    EXPECT_EQ(Transfer(h, k::IRP_MJ_READ, c.offset, out.data(), c.length, &moved), c.status) << c.offset;
    EXPECT_EQ(moved, c.moved) << c.offset << " " << c.length;
    // The range is checked before the first access: a read that would cross the end touches no
    // register at all, not even the valid ones before it.
    if (c.status != k::STATUS_SUCCESS) {
      EXPECT_TRUE(camera->Registers().AccessLog().empty());
    }
  }
  camera->Registers().ClearLog();
  size_t moved = 0;
  // A recognisable value in the third word shows below that the trailing 4-byte access lands at
  // byte 8 of the caller's buffer.
  camera->Registers().Store(0x108, 0xA1B2C3D4);
  ASSERT_EQ(Transfer(h, k::IRP_MJ_READ, 0x100, out.data(), 12, &moved), k::STATUS_SUCCESS);
  auto log = camera->Registers().AccessLog();
  // 12 bytes are one 8-byte access at 0x100 and one 4-byte access at 0x108.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, RegisterAccess::Read64);
  EXPECT_EQ(log[0].offset, 0x100u);
  EXPECT_EQ(log[1].kind, RegisterAccess::Read32);
  EXPECT_EQ(log[1].offset, 0x108u);
  uint32_t value;
  memcpy(&value, out.data() + 8, 4);
  EXPECT_EQ(value, 0xA1B2C3D4u);
}

TEST_F(RegisterTest, WritesAreBoundedAndTheEngineRegistersAreTheDriversAlone) {
  Start();
  Handle& h = Open();
  // 75 words are 300 bytes, above the 256 that one write may move.
  std::vector<uint32_t> words(75);
  // Each word differs, so a shifted or repeated write shows in the values loaded back.
  for (size_t i = 0; i < words.size(); ++i) words[i] = 0x1000 + static_cast<uint32_t>(i);
  camera->Registers().ClearLog();
  size_t moved = 0;
  EXPECT_EQ(Transfer(h, k::IRP_MJ_WRITE, 0x200, words.data(), 300, &moved), k::STATUS_SUCCESS);
  EXPECT_EQ(moved, 256u);
  // 256 bytes arrive as 64 writes of 4 bytes. The last goes to 0x2FC, and 0x300, the first beyond
  // the cap, still reads 0.
  EXPECT_EQ(camera->Registers().WriteLog().size(), 64u);
  EXPECT_EQ(camera->Registers().Load(0x200 + 63 * 4), 0x1000u + 63);
  EXPECT_EQ(camera->Registers().Load(0x200 + 64 * 4), 0u);
  camera->Registers().ClearLog();
  // 0x800 is refused here only because 8 bytes from it also cover 0x804; a 4-byte write there is
  // allowed, as the sequencer test shows.
  for (uint64_t offset : {0x804u, 0x808u, 0x814u, 0x830u, 0x800u}) {
    EXPECT_EQ(Transfer(h, k::IRP_MJ_WRITE, offset, words.data(), 8, &moved), k::STATUS_ACCESS_DENIED) << offset;
    EXPECT_EQ(moved, 0u);
  }
  // Refusal is for the whole transfer: the write at 0x800 does not let its first word through
  // either.
  EXPECT_TRUE(camera->Registers().WriteLog().empty());
  EXPECT_EQ(Transfer(h, k::IRP_MJ_WRITE, camera->BarLength() - 4, words.data(), 8, &moved), k::STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(camera->Registers().WriteLog().empty());
}

TEST_F(RegisterTest, SequencerStartRingsHeldDoorbellsFirst) {
  Start();
  Handle& h = Open();
  Buffer a(4096), b(4096);
  // Both buffers are queued before the sequencer is started, and the log is cleared after them, so
  // the 0x814 writes expected below can only come from the register writes that follow.
  ASSERT_EQ(pcikmd::QueueBuffer(ext, a.Address(), 4096, k::UserMode), k::STATUS_SUCCESS);
  ASSERT_EQ(pcikmd::QueueBuffer(ext, b.Address(), 4096, k::UserMode), k::STATUS_SUCCESS);
  uint32_t zero = 0, one = 1;
  size_t moved;
  camera->Registers().ClearLog();
  ASSERT_EQ(Transfer(h, k::IRP_MJ_WRITE, 0x800, &zero, 4, &moved), k::STATUS_SUCCESS);
  ASSERT_EQ(Transfer(h, k::IRP_MJ_WRITE, 0x800, &one, 4, &moved), k::STATUS_SUCCESS);
  const auto writes = camera->Registers().WriteLog();
  // Writing 0 to 0x800 passes through alone. Writing 1 first brings out one 0x814 write for each
  // queued buffer and only then reaches 0x800, so the engine knows of the buffers before the
  // sequencer runs.
  const std::vector<std::pair<uint64_t, uint32_t>> expected = {{0x800, 0}, {0x814, 1}, {0x814, 1}, {0x800, 1}};
  EXPECT_EQ(writes, expected);
}

TEST_F(RegisterTest, EachOpenProgramsTheReadRequestSize) {
  sim::pcie::CameraSettings settings;
  settings.link.maxReadRequestCode = 5;  // 4096 bytes, capped at 1024
  Start(settings);
  // Cleared after the load, so what is compared below was written by the two opens alone.
  camera->Registers().ClearLog();
  Open();
  Open();
  // The register counts in units of 8 bytes: code 5 means 128 << 5 = 4096, the cap makes it 1024,
  // and 1024 / 8 is 128.
  const std::vector<std::pair<uint64_t, uint32_t>> expected = {{0x804, 128}, {0x804, 128}};
  EXPECT_EQ(camera->Registers().WriteLog(), expected);
}

// Helpers to register one event for each interrupt source and to wait on it.
class InterruptTest : public PcikmdFixture {
 protected:
  // Indexed by source number, 1 to 3, so element 0 stays unused. The driver keeps pointers to
  // these, so they belong to the fixture rather than to a function's stack.
  k::KEVENT events[4];
  void Register() {
    for (uint32_t s = 1; s <= 3; ++s) {
      // A notification event stays signalled after a wait, so a test has to clear it before
      // checking that it is quiet.
      k::KeInitializeEvent(&events[s], k::NotificationEvent, false);
      pcikmd::SetEventCell(ext, s, &events[s], nullptr);
    }
  }
  bool Signalled(uint32_t s, int ms) {
    // A negative timeout is relative and counts 100 ns units: 20 ms is -200000.
    const int64_t timeout = -int64_t(ms) * 10000;
    return k::KeWaitForSingleObject(&events[s], &timeout) == k::STATUS_SUCCESS;
  }
};

TEST_F(InterruptTest, UserEventsReachTheirRegisteredEventsInBothModes) {
  for (auto mode : {k::PciInterruptMode::Msi, k::PciInterruptMode::Line}) {
    sim::pcie::CameraSettings settings;
    settings.interrupts = mode;
    Start(settings);
    Open();
    Register();
    for (uint32_t s = 1; s <= 3; ++s) {
      // Each source must set its own event and leave the other two quiet. The expected one gets a
      // generous 2 seconds, while each silent one costs the full 20 ms.
      camera->RaiseInterrupt(s);
      EXPECT_TRUE(Signalled(s, 2000)) << s;
      for (uint32_t other = 1; other <= 3; ++other)
        if (other != s) {
          EXPECT_FALSE(Signalled(other, 20)) << s << " " << other;
        }
      // Without this the event would still be set when the next source checks that the others are
      // quiet.
      k::KeClearEvent(&events[s]);
    }
    // Unloads the driver and drops the camera so the next mode can Start afresh; the fixture's own
    // call afterwards finds nothing left to do after the last round.
    TearDown();
  }
}

TEST_F(InterruptTest, WithNoHandleOpenNothingIsSignalledAndTheLineIsAcknowledged) {
  for (auto mode : {k::PciInterruptMode::Msi, k::PciInterruptMode::Line}) {
    sim::pcie::CameraSettings settings;
    settings.interrupts = mode;
    Start(settings);
    // The events are registered without any Open, so a signal would show that the driver ignores
    // whether a handle is open.
    Register();
    camera->Registers().ClearLog();
    camera->RaiseInterrupt(1);
    EXPECT_FALSE(Signalled(1, 50));
    bool statusRead = false;
    for (auto& a : camera->Registers().AccessLog()) statusRead |= a.offset == 0x820;
    // 0x820 holds the pending interrupts. It has to be read on a line interrupt even with no
    // handle open, while a message-signalled one leaves it alone.
    EXPECT_EQ(statusRead, mode == k::PciInterruptMode::Line);
    // Acknowledged: the pending bit is gone, so a later interrupt is not taken for this one.
    if (mode == k::PciInterruptMode::Line) {
      EXPECT_EQ(camera->Read32(0x820), 0u);
    }
    TearDown();
  }
}

TEST_F(InterruptTest, LastCloseDropsEventsAndBuffers) {
  Start();
  Handle& h = Open();
  Register();
  Buffer a(3 * 4096);
  ASSERT_EQ(pcikmd::QueueBuffer(ext, a.Address(), a.size, k::UserMode), k::STATUS_SUCCESS);
  // Shows that pages were really taken, so the zero after the close means a release.
  EXPECT_GT(pcikmd::PageListPagesInUse(ext), 0u);
  Close(h);
  EXPECT_EQ(pcikmd::PageListPagesInUse(ext), 0u);
  EXPECT_EQ(ext->ioEvent, nullptr);
  EXPECT_EQ(ext->sensorControllerEvent, nullptr);
  // The request went with the close, so waiting for its address is an invalid parameter rather
  // than a timeout.
  EXPECT_EQ(pcikmd::WaitBuffer(ext, a.Address(), 10, nullptr, nullptr), k::STATUS_INVALID_PARAMETER);
}

TEST_F(PcikmdFixture, IdentityAndLinkValuesComeFromConfigurationSpace) {
  sim::pcie::CameraSettings settings;
  settings.link.speedCode = 3;
  settings.link.width = 4;
  settings.link.maxPayloadCode = 1;
  settings.link.serialNumber = 0x0102030405060708ull;
  settings.bus = 5;
  settings.device = 2;
  settings.function = 1;
  Start(settings);
  EXPECT_EQ(pcikmd::LinkRate(ext), 8000u);
  EXPECT_EQ(pcikmd::LinkWidth(ext), 4u);
  // 7876 is 8000 * 128 / 130 rounded down, the share of the raw rate left per lane by 128b/130b
  // encoding.
  EXPECT_EQ(pcikmd::Bandwidth(ext), 4u * 7876);
  // Payload sizes are coded as powers of two from 128, so code 1 is 128 << 1 = 256.
  EXPECT_EQ(pcikmd::MaxPayloadSize(ext), 256u);
  EXPECT_EQ(pcikmd::MaxReadRequestSize(ext), 512u);
  EXPECT_EQ(ext->serialNumber, 0x0102030405060708ull);
  EXPECT_EQ(ext->familyCode, settings.identity.revisionId);
  EXPECT_EQ(ext->fpgaVersion, settings.identity.subsystemId);
  // The function is in the low bits, the bus from bit 8 and the device from bit 16: 0x20501 for
  // bus 5, device 2, function 1.
  EXPECT_EQ(ext->pciLocation, (5u << 8) | (2u << 16 | 1u));
  TearDown();

  // Second round without the express capability or a serial number: the rate falls back to 2500,
  // and bandwidth and serial number read 0 instead of failing the load.
  settings.link.expressCapability = false;
  settings.link.serialNumber.reset();
  Start(settings);
  EXPECT_EQ(pcikmd::LinkRate(ext), 2500u);
  EXPECT_EQ(pcikmd::Bandwidth(ext), 0u);
  EXPECT_EQ(ext->serialNumber, 0u);
}

TEST_F(PcikmdFixture, LowPowerCancelsRequestsUntilTheDeviceIsBackInD0) {
  Start();
  Handle& h = Open();
  Buffer a(4096);
  // Something must be queued before the power goes down, or the release checked below would prove
  // nothing.
  ASSERT_EQ(pcikmd::QueueBuffer(ext, a.Address(), 4096, k::UserMode), k::STATUS_SUCCESS);
  camera->SetPowerState(3);
  uint32_t word = 0;
  size_t moved;
  EXPECT_EQ(Transfer(h, k::IRP_MJ_READ, 0, &word, 4, &moved), k::STATUS_CANCELLED);
  EXPECT_EQ(pcikmd::PageListPagesInUse(ext), 0u);  // released on the way down
  camera->SetPowerState(0);
  EXPECT_EQ(Transfer(h, k::IRP_MJ_READ, 0x808, &word, 4, &moved), k::STATUS_SUCCESS);
  EXPECT_EQ(camera->Engine().RingBase(), ext->descriptorBus[0]);  // programmed again
  // The same address can be queued again, since its earlier request was released and the handle
  // stayed open throughout.
  EXPECT_EQ(pcikmd::QueueBuffer(ext, a.Address(), 4096, k::UserMode), k::STATUS_SUCCESS);
}

TEST_F(PcikmdFixture, SurpriseRemovalReleasesWithoutTouchingTheDevice) {
  Start();
  Handle& h = Open();
  Buffer a(4096);
  ASSERT_EQ(pcikmd::QueueBuffer(ext, a.Address(), 4096, k::UserMode), k::STATUS_SUCCESS);
  // Cleared just before the removal, so any register write made while releasing would be seen.
  camera->Registers().ClearLog();
  camera->SurpriseRemove();
  EXPECT_TRUE(camera->Registers().WriteLog().empty());
  EXPECT_EQ(pcikmd::PageListPagesInUse(ext), 0u);
  // The interface disappears at once although h is still open; requests on that handle are
  // cancelled instead of reaching the device.
  EXPECT_TRUE(k::IoGetDeviceInterfaces(pcikmd::kInterfaceGuid).empty());
  uint32_t word = 0;
  size_t moved;
  EXPECT_EQ(Transfer(h, k::IRP_MJ_READ, 0, &word, 4, &moved), k::STATUS_CANCELLED);
  EXPECT_EQ(pcikmd::QueueBuffer(ext, a.Address(), 4096, k::UserMode), k::STATUS_CANCELLED);
}

// Cameras of a real bus are told apart by their location, whatever order they come in, and keep
// their paths when the driver starts again; a camera the driver added itself stays numbered.
TEST(PcikmdInstances, CamerasOfARealBusAreListedUnderTheirLocation) {
  const std::string kClass = "#{9C074898-878A-4568-AD6F-7C8A1BCD002A}";
  const std::string kAt3 = "\\\\?\\PCI#VEN_5A4F&DEV_7014#0000:03:00.0" + kClass;
  const std::string kAt4 = "\\\\?\\PCI#VEN_5A4F&DEV_7014#0000:04:00.0" + kClass;
  // The second round registers the two cameras in the opposite order after a full unload, yet
  // expects the same paths.
  for (bool reversed : {false, true}) {
    sim::pcie::CameraSettings settings;
    // Gives the camera a path built from its bus location; the simulated one below keeps the
    // default and gets a number.
    settings.atLocation = true;
    std::vector<std::shared_ptr<sim::pcie::Camera>> cameras;
    for (uint32_t bus : {3u, 4u}) {
      settings.bus = bus;
      cameras.push_back(std::make_shared<sim::pcie::Camera>(settings));
    }
    auto simulated = std::make_shared<sim::pcie::Camera>(sim::pcie::CameraSettings{});
    if (reversed) std::swap(cameras[0], cameras[1]);
    for (auto& c : cameras) k::RegisterPciDevice("pcikmd", c);
    k::RegisterPciDevice("pcikmd", simulated);
    ASSERT_EQ(k::LoadBuiltInDriver("pcikmd", Entry), k::STATUS_SUCCESS);

    auto paths = platform::devio::GetDeviceInterfaceList(pcikmd::kInterfaceGuid, "");
    // The order of the listing is not part of what is tested, so it is sorted to match the
    // expected PCI paths before ROOT.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{kAt3, kAt4, "\\\\?\\ROOT#PCIKMD#0000" + kClass}));
    // The filter is an instance id with backslashes, written in lower case here, so the match must
    // ignore case and return only the camera on bus 4.
    EXPECT_EQ(platform::devio::GetDeviceInterfaceList(pcikmd::kInterfaceGuid, "pci\\ven_5a4f&dev_7014\\0000:04:00.0"),
              std::vector<std::string>{kAt4});
    uint32_t error = 0;
    auto handle = platform::devio::Handle::Open(kAt4, platform::devio::GENERIC_READ, 0, platform::devio::OPEN_EXISTING,
                                                0, error);
    ASSERT_NE(handle, nullptr) << error;
    uint32_t family = 0;
    size_t n = 0;
    EXPECT_EQ(handle->DeviceIoControl(IOCTL_READ_FAMILY, nullptr, 0, &family, 4, &n, nullptr),
              platform::devio::ERROR_SUCCESS);
    // Closed before the unload, so no open handle holds the device when the driver goes.
    handle.reset();

    EXPECT_EQ(k::UnloadDriver("pcikmd"), k::STATUS_SUCCESS);
    for (auto& c : cameras) k::UnregisterPciDevice("pcikmd", c.get());
    k::UnregisterPciDevice("pcikmd", simulated.get());
  }
}

// A numbered camera put on the bus again while its removed device object is still held open gets
// the next number, and its instance is that of the new device object.
TEST(PcikmdInstances, ACameraBackOnTheBusHasTheInstanceOfItsNewDevice) {
  const std::string kClass = "#{9C074898-878A-4568-AD6F-7C8A1BCD002A}";
  auto camera = std::make_shared<sim::pcie::Camera>(sim::pcie::CameraSettings{});
  k::RegisterPciDevice("pcikmd", camera);
  ASSERT_EQ(k::LoadBuiltInDriver("pcikmd", Entry), k::STATUS_SUCCESS);
  EXPECT_EQ(k::PciDeviceInstanceId("pcikmd", camera.get()), "ROOT\\PCIKMD\\0000");
  uint32_t error = 0;
  // This handle keeps the first device object alive after its camera leaves the bus, and so keeps
  // number 0000 taken.
  auto held = platform::devio::Handle::Open("\\\\?\\ROOT#PCIKMD#0000" + kClass, platform::devio::GENERIC_READ, 0,
                                            platform::devio::OPEN_EXISTING, 0, error);
  ASSERT_NE(held, nullptr) << error;
  k::UnregisterPciDevice("pcikmd", camera.get());
  // The instance id is gone as soon as the camera is off the bus, whatever handles remain.
  EXPECT_EQ(k::PciDeviceInstanceId("pcikmd", camera.get()), "");
  // The driver is still loaded, so registering is enough to get a new device object; no second
  // load is needed.
  k::RegisterPciDevice("pcikmd", camera);
  EXPECT_EQ(k::PciDeviceInstanceId("pcikmd", camera.get()), "ROOT\\PCIKMD\\0001");
  EXPECT_EQ(platform::devio::GetDeviceInterfaceList(pcikmd::kInterfaceGuid, "root\\pcikmd\\0001"),
            std::vector<std::string>{"\\\\?\\ROOT#PCIKMD#0001" + kClass});
  held.reset();
  EXPECT_EQ(k::UnloadDriver("pcikmd"), k::STATUS_SUCCESS);
  k::UnregisterPciDevice("pcikmd", camera.get());
}

}  // namespace
}  // namespace pcikmd_test
