// The core's lifecycle on the simulated camera through pcikmd: Init (twice, with another index,
// other families, a failing register probe), Create, Disconnect, Create again, Destroy, the
// ownership record between them, and the 16 entry points of libKTR_DQ-RL.T.so looked up by name.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "camcore/capabilities.h"
#include "camcore/description_file.h"
#include "camcore/entry_points.h"
#include "camcore/fpgauio.h"
#include "camcore/gencp_events.h"
#include "camcore/register_map.h"
#include "camcore/timer_thread.h"
#include "core_copy.h"
#include "core_log_capture.h"
#include "platform/kernel/pci_bus.h"
#include "platform/kernel/wdm.h"
#include "sim/pcie/camera.h"
#include "sim/pcie/pwm_led.h"
#include "sim/pcie/spi_flash.h"

namespace {

namespace k = platform::kernel;

// The tests drive the core's entry points against a simulated camera that Start registers on the
// PCI bus and the pcikmd driver then serves. Four tests call the core linked into this program,
// whose bound device index and flags are globals that outlive a test, so each of them leaves the
// core unbound at its end. The other two load the shared library and call it through looked-up
// functions. The ownership record is kept on the camera's side, so checking it after a
// disconnection means opening the device again with fpgauio_init.
sim::pcie::CameraSettings Family(uint8_t family) {
  sim::pcie::CameraSettings settings;
  settings.identity.revisionId = family;
  settings.identity.subsystemId = 0x0A03;
  return settings;
}

// A simulated camera of the given family, served by the loaded pcikmd module.
class CoreOnCamera : public ::testing::Test {
 protected:
  // The camera goes on the bus before the driver loads, so that the driver finds it while loading.
  // A failing ASSERT here ends only this helper, not the test that called it.
  void Start(uint8_t family) {
    camera = std::make_shared<sim::pcie::Camera>(Family(family));
    k::RegisterPciDevice("pcikmd", camera);
    ASSERT_EQ(k::LoadDriver("pcikmd"), k::STATUS_SUCCESS);
  }
  // Undoes Start in reverse: the linked core lets go of the device, then the driver unloads, then
  // the camera leaves the bus. With no camera it returns at once, which lets a test call it by
  // hand, reset the pointer and still have the framework call it again.
  void TearDown() override {
    if (!camera) return;
    fpgauio_cleanup();
    k::UnloadDriver("pcikmd");
    k::UnregisterPciDevice("pcikmd", camera.get());
  }
  // Needs the device open. The first word is the owner's process id, 0 when nobody owns the
  // camera. EXPECT is used because ASSERT cannot be used in a function that returns a value.
  uint32_t Owner() {
    uint32_t record[2] = {};
    EXPECT_EQ(read_user_info(record), 0);
    return record[0];
  }
  std::shared_ptr<sim::pcie::Camera> camera;
};

// At file scope because the callback that counts is a lambda without captures and can reach only
// static data.
int g_initializeCalls = 0;
// DeviceReset and DeviceVendorName; the temperature feature, its implemented bit and its limits.
constexpr uint32_t kGroup108 = (1u << 7) | (1u << 31) | (1u << 24) | (1u << 25) | (1u << 27) | (1u << 28) | (1u << 29);

// Each round gets a camera and driver load of its own. Every Init must fail with its own message
// and leave nothing behind: no bound index, no open device, no timer thread.
TEST_F(CoreOnCamera, OtherFamiliesAndAFailingProbeLeaveTheCoreUnbound) {
  struct Case {
    uint8_t family;
    bool probeFails;
    const char* message;
  };
  const Case cases[] = {
      {1, false, "'Taddeo' zoEmbedded library does not support this camera.\n"},
      {0x21, false, "Camera: KTR DQ-RL (UNKNOWN/artix100) FPGA version: 3.33.10.3\n"},
      {4, true, "GenTLInterfaceZoEmbeddedInit: Error accessing FPGA registers for device 0.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Start(c.family);
    // The script needs the camera that Start made and must be in place before Init reads the
    // register. Family 4 initialises without trouble in the other tests, so the scripted 0 alone
    // makes this round fail.
    if (c.probeFails) camera->Registers().ScriptReads(CAMCORE_SCRATCH_REGISTER, {0});
    testing::internal::CaptureStderr();
    EXPECT_EQ(GenTLInterfaceZoEmbeddedInit(0, ""), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(g_devIndex, CAMCORE_UNBOUND);
    EXPECT_EQ(device_is_open(), 0);
    EXPECT_FALSE(TimerThreadIsRunning()) << "no LED polling of the closed device";
    // The driver has to be unloaded before the next round registers another camera. Resetting the
    // pointer turns the framework's own TearDown after the last round into a no-op.
    TearDown();
    camera.reset();
  }
}

TEST_F(CoreOnCamera, InitCreateDisconnectCreateDestroy) {
  Start(4);
  // Registered ahead of Create so that the count shows when managers are initialised: 1 after the
  // first Create and still 1 after the second.
  ASSERT_EQ(DM_RegisterInitializeFunction("LifecycleWatch", [] {
    ++g_initializeCalls;
    return 0;
  }), 0);
  ASSERT_EQ(GenTLInterfaceZoEmbeddedInit(0, ""), 0);
  EXPECT_EQ(g_devIndex, 0u);
  // One byte longer than the 32 that are read, so the zeroed last byte ends the text even if the
  // register fills its whole length.
  char fpgaVersion[33] = {};
  ASSERT_EQ(GenTLInterfaceRead(0x1000194, fpgaVersion, 32), 0);
  EXPECT_STREQ(fpgaVersion, "3.4.10.3");
  EXPECT_EQ(GenTLInterfaceZoEmbeddedInit(0, "ignored"), 0) << "identified already";
  testing::internal::CaptureStderr();
  // Another index is refused while device 0 is bound, whereas repeating the bound index above
  // succeeds.
  EXPECT_EQ(GenTLInterfaceZoEmbeddedInit(1, ""), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Already initialized for device 0!"), std::string::npos);

  // A dead process recorded as owner counts as none; Create takes ownership.
  const uint32_t dead[2] = {0x7FFFFFF0u, 0x1234};
  // Works only because Init left the device open. Linux process ids stay far below 0x7FFFFFF0, so
  // no running process can match the record.
  ASSERT_EQ(write_user_info(dead), 0);
  ASSERT_EQ(GenTLInterfaceZoEmbeddedCreate(0, ""), 0);
  EXPECT_EQ(Owner(), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(g_initializeCalls, 1);
  uint32_t word = 0;
  ASSERT_EQ(GenTLInterfaceRead(ACQUISITION_COMMAND_REGISTER, &word, 4), 0);
  EXPECT_EQ(word, 0xFFFFFFFFu);
  ASSERT_EQ(GenTLInterfaceRead(BITFIELDSEGMENT_OFFSET + 108, &word, 4), 0);
  // The seven bits add up to 0xBB000080. The comparison is exact, so a feature bit that is missing
  // or added without need fails here.
  EXPECT_EQ(word, kGroup108) << "device and temperature bits copied into the bit fields";
  // Bit 0 of this word is feature bit 32, so bits 32 and 34 to 37 become 1 + 4 + 8 + 16 + 32 = 61,
  // which is 0x3D. Masking ignores the other bits.
  ASSERT_EQ(GenTLInterfaceRead(BITFIELDSEGMENT_OFFSET + 112, &word, 4), 0);
  // bits 32, 34, 35, 36, 37; the managers this program links may add their own
  EXPECT_EQ(word & 0x3Du, 0x3Du);
  char vendor[32] = {};
  ASSERT_EQ(GenTLInterfaceRead(0x1000484, vendor, 32), 0);
  EXPECT_STREQ(vendor, "Corvel");
  const uint32_t value = 5;
  // The same address gives different codes by direction: a write reports GENCP_INVALID_ADDRESS, a
  // read plain -1.
  EXPECT_EQ(GenTLInterfaceWrite(0x10A4000, &value, 4), static_cast<int>(GENCP_INVALID_ADDRESS));
  EXPECT_EQ(GenTLInterfaceRead(0x10A4000, &word, 4), -1);
  // The 5 is a marker, read back after the disconnection and second Create below.
  EXPECT_EQ(GenTLInterfaceWrite(0x1050000, &value, 4), 0);

  ASSERT_EQ(GenTLInterfaceZoEmbeddedDisconnect(), 0);
  EXPECT_EQ(device_is_open(), 0);
  // Disconnect closed the device, so it is opened by hand to look at the record and closed again
  // before Create opens it itself.
  ASSERT_EQ(fpgauio_init(0, ""), 0);
  EXPECT_EQ(Owner(), 0u) << "the owner released the camera";
  fpgauio_cleanup();

  ASSERT_EQ(GenTLInterfaceZoEmbeddedCreate(0, ""), 0) << "resumes";
  EXPECT_EQ(g_initializeCalls, 1) << "managers are not initialised again";
  EXPECT_EQ(Owner(), static_cast<uint32_t>(getpid()));
  ASSERT_EQ(GenTLInterfaceRead(0x1050000, &word, 4), 0);
  EXPECT_EQ(word, 5u) << "registers survive a disconnection";

  EXPECT_EQ(GenTLInterfaceZoEmbeddedDestroy(), 0);
  EXPECT_EQ(g_devIndex, CAMCORE_UNBOUND);
  EXPECT_EQ(g_FpgaLoaded, 0);
  EXPECT_EQ(g_bDMInitialized, 0);
  EXPECT_EQ(device_is_open(), 0);
  ASSERT_EQ(fpgauio_init(0, ""), 0);
  // Destroy leaves the process id that the second Create wrote, unlike Disconnect, after which the
  // record read 0.
  EXPECT_EQ(Owner(), static_cast<uint32_t>(getpid())) << "a live owner stays recorded";
  fpgauio_cleanup();

  // Destroy once more: unbound, nothing created: the driver error and -1.
  testing::internal::CaptureStderr();
  // The 65535 in the expected message is the device index Destroy tries to open when no device is
  // bound.
  EXPECT_EQ(GenTLInterfaceZoEmbeddedDestroy(), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error initializing FPGA access for device 65535."),
            std::string::npos);
  // The result 0 also shows that the registration survived Destroy. Left in place, it would go on
  // counting in later tests of this process.
  EXPECT_EQ(DM_UnregisterInitializeFunction("LifecycleWatch"), 0);
}

// The parent's process id stands for another owner because that process is alive and differs from
// this one. Create overwrites even a live owner, but Disconnect clears the record only if it names
// the calling process.
TEST_F(CoreOnCamera, DisconnectByAnotherProcessLeavesTheOwner) {
  Start(4);
  ASSERT_EQ(GenTLInterfaceZoEmbeddedInit(0, ""), 0);
  const uint32_t live[2] = {static_cast<uint32_t>(getppid()), 0};
  ASSERT_EQ(write_user_info(live), 0);
  ASSERT_EQ(GenTLInterfaceZoEmbeddedCreate(0, ""), 0);
  EXPECT_EQ(Owner(), static_cast<uint32_t>(getpid())) << "Create takes the camera from a live owner";
  // Another live process (the parent of this one) took the camera meanwhile.
  const uint32_t other[2] = {static_cast<uint32_t>(getppid()), 0};
  ASSERT_EQ(write_user_info(other), 0);
  ASSERT_EQ(GenTLInterfaceZoEmbeddedDisconnect(), 0);
  ASSERT_EQ(fpgauio_init(0, ""), 0);
  EXPECT_EQ(Owner(), static_cast<uint32_t>(getppid()));
  fpgauio_cleanup();
  EXPECT_EQ(GenTLInterfaceZoEmbeddedDestroyWithoutAccess(), 0);
  EXPECT_EQ(g_devIndex, CAMCORE_UNBOUND);
}

TEST_F(CoreOnCamera, InitProgramsTheClockGeneratorOfAnUnownedCamera) {
  Start(4);
  // A clock generator that does not lock: the message, and the camera stays identified.
  camera->ClockGen().SetLockReads(-1);
  // Init still returns 0 when the clock generator does not lock, so the log is the only sign of
  // the failure.
  EXPECT_EQ(GenTLInterfaceZoEmbeddedInit(0, ""), 0);
  EXPECT_NE(pcietest::CoreLog().find("SORRY - I2C IS NOT MY FRIEND"), std::string::npos);
  EXPECT_EQ(g_devIndex, 0u);
  // Init on an index that is already bound returns early, so the core is unbound first to make the
  // next Init start over.
  GenTLInterfaceZoEmbeddedDestroyWithoutAccess();
  ASSERT_EQ(g_devIndex, CAMCORE_UNBOUND);
  // Taken after the failed attempt, so any reset that attempt made is not counted; only the
  // difference matters from here on.
  const int resetsBefore = camera->ClockGen().SoftResets();

  camera->ClockGen().SetLockReads(3);
  ASSERT_EQ(GenTLInterfaceZoEmbeddedInit(0, ""), 0);
  EXPECT_EQ(camera->ClockGen().SoftResets(), resetsBefore + 1);
  EXPECT_EQ(camera->ClockGen().Register(0, 230), 0) << "outputs enabled";
  GenTLInterfaceZoEmbeddedDestroyWithoutAccess();  // unbinds; -1 as nothing was created
  ASSERT_EQ(g_devIndex, CAMCORE_UNBOUND);

  // A camera another live process owns keeps its running clocks.
  ASSERT_EQ(fpgauio_init(0, ""), 0);
  // The record is written with the device opened by hand and stays on the camera after the
  // cleanup, where the next Init finds it.
  const uint32_t live[2] = {static_cast<uint32_t>(getppid()), 0};
  ASSERT_EQ(write_user_info(live), 0);
  fpgauio_cleanup();
  ASSERT_EQ(GenTLInterfaceZoEmbeddedInit(0, ""), 0);
  // Still one reset more than before, not two: Init found a live owner and left the clock
  // generator alone.
  EXPECT_EQ(camera->ClockGen().SoftResets(), resetsBefore + 1);
  GenTLInterfaceZoEmbeddedDestroyWithoutAccess();
}

// The library as the producer binds it: a private copy, the 16 entry points by name.
TEST_F(CoreOnCamera, LibraryExportsTheEntryPointsByName) {
  const char* dir = getenv("ZO_TEST_OUTPUT_DIR");
  ASSERT_NE(dir, nullptr);
  // RTLD_NOW resolves every function at load, so a missing one fails here and not at a later call.
  // RTLD_LOCAL keeps the library's symbols out of the lookup for other libraries.
  void* library = dlopen((std::string(dir) + "/libKTR_DQ-RL.T.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // The order matters, as later calls pick entries by position: 0 Init, 1 Create, 2 Disconnect, 3
  // Destroy, 4 Read, 5 Write, 9 FetchEvent, 10 GetDescriptionFile.
  static const char* const kNames[16] = {
      "GenTLInterfaceZoEmbeddedInit", "GenTLInterfaceZoEmbeddedCreate", "GenTLInterfaceZoEmbeddedDisconnect",
      "GenTLInterfaceZoEmbeddedDestroy", "GenTLInterfaceRead", "GenTLInterfaceWrite",
      "GenTLInterfaceZoEmbeddedStreamChannelConfigure", "StreamingManagerMSeq_Start", "StreamingManagerMSeq_Stop",
      "GenTLInterfaceFetchEvent", "GetDescriptionFile", "GetCameraInfo", "UpdateFirmware",
      "GenTLInterfaceDeviceReset", "ConstructInfoChunk", "GenTLInterfaceZoEmbeddedDestroyWithoutAccess"};
  void* entries[16] = {};
  for (int i = 0; i < 16; ++i) {
    entries[i] = dlsym(library, kNames[i]);
    EXPECT_NE(entries[i], nullptr) << kNames[i];
  }
  EXPECT_EQ(dlsym(library, "DM_WriteMemory"), nullptr) << "internals stay hidden";
  Start(4);
  using Lifecycle = int (*)(uint32_t, const char*);
  using Access = int (*)(uint32_t, void*, uint32_t);
  using NoArguments = int (*)();
  ASSERT_EQ(reinterpret_cast<Lifecycle>(entries[0])(0, ""), 0);
  ASSERT_EQ(reinterpret_cast<Lifecycle>(entries[1])(0, ""), 0);
  uint32_t word = 0;
  EXPECT_EQ(reinterpret_cast<Access>(entries[4])(BITFIELDSEGMENT_OFFSET + 108, &word, 4), 0);
  EXPECT_EQ(word, kGroup108);
  // The description file as the producer fetches it: the URL, then the archive at its address.
  DescriptionFileInfo description{};
  ASSERT_EQ(reinterpret_cast<int (*)(DescriptionFileInfo*)>(entries[10])(&description), 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test;
  // what follows the address is left open.
  EXPECT_EQ(std::string(description.url).rfind("local:OSTRAND_viVedeva_1_0_0.xml.zip;C0000000;", 0), 0u)
      << description.url;
  char head[4] = {};
  EXPECT_EQ(reinterpret_cast<Access>(entries[4])(DESCRIPTIONFILESEGMENT0_OFFSET, head, 4), 0);
  // These four bytes open a zip archive's first file header.
  EXPECT_EQ(memcmp(head, "PK\x03\x04", 4), 0);
  // Created with the core, the event queue answers an idle fetch after its wait.
  GenCPEventData event{};
  EXPECT_EQ(reinterpret_cast<int (*)(GenCPEventData*)>(entries[9])(&event), -1);
  word = 1;
  EXPECT_EQ(reinterpret_cast<Access>(entries[5])(0xC0020000u, &word, 4), static_cast<int>(GENCP_INVALID_ADDRESS));
  // Destroy succeeds on a core that was created and then disconnected. Both calls go to the loaded
  // library, not to the core linked into the test.
  EXPECT_EQ(reinterpret_cast<NoArguments>(entries[2])(), 0);
  EXPECT_EQ(reinterpret_cast<NoArguments>(entries[3])(), 0);
  // Left loaded: its segment memory lives as long as the copy, as in the producer's process.
}

enum class Colour { kOff, kBlue, kYellow, kRed, kOther };
// The order of the tests decides the result. All zero must be caught first, since it would also
// pass as blue. Yellow needs red and green exactly equal: 200, 200, 0 is yellow, while 200, 100, 0
// and pure green are kOther.
Colour Shown(const sim::pcie::PwmLed& led) {
  const sim::pcie::PwmLedState s = led.Shown();
  if (s.red == 0 && s.green == 0 && s.blue == 0) return Colour::kOff;
  if (s.red == 0 && s.green == 0) return Colour::kBlue;
  if (s.blue == 0 && s.green == 0) return Colour::kRed;
  if (s.blue == 0 && s.red == s.green) return Colour::kYellow;
  return Colour::kOther;
}

TEST_F(CoreOnCamera, ShippedCoreRefusesNullSourcesAndKeepsUserDataAcrossOpens) {
  Start(4);
  // Attached before the library opens the camera. The flash belongs to the camera and so outlasts
  // the first copy of the library.
  camera->Spi().Attach(std::make_shared<sim::pcie::SpiFlash>());
  std::vector<uint8_t> userData(512);
  // Values wrap at 256: byte 0 is 5, byte 1 is 18, byte 20 is 265 - 256 = 9. As 13 is odd, the
  // first 256 bytes all differ, so shifted data does not compare equal by chance.
  for (size_t i = 0; i < userData.size(); ++i) userData[i] = static_cast<uint8_t>(i * 13 + 5);
  {
    // Lives only in this block, so the second copy cannot pick up the user data from this one's
    // memory.
    CoreCopy core("zo_lifecycle_", "first", "libKTR_DQ-RL.T.so");
    ASSERT_TRUE(core.Loaded()) << dlerror();
    ASSERT_EQ(core.init(0, ""), 0);
    EXPECT_EQ(Shown(camera->Led()), Colour::kBlue) << "no owner";
    ASSERT_EQ(core.create(0, ""), 0);
    EXPECT_EQ(Shown(camera->Led()), Colour::kYellow) << "owned";
    // Every segment, and the registers whose write steps read the data first.
    for (const SegmentDescriptor& segment : g_segmentTable_viVedeva)
      EXPECT_EQ(core.write(segment.base, nullptr, 4), static_cast<int>(GENCP_INVALID_PARAMETER))
          << std::hex << segment.base;
    for (uint32_t address : {PM_FEATURE_MODE, PM_TRIGGER_MODE_ARRAY, ACQUISITION_COMMAND_REGISTER})
      EXPECT_EQ(core.write(address, nullptr, 4), static_cast<int>(GENCP_INVALID_PARAMETER))
          << std::hex << address;
    uint32_t word = 0;
    ASSERT_EQ(core.read(PM_FEATURE_MODE, &word, 4), 0);
    // The refused null write left the register at 0.
    EXPECT_EQ(word, 0u);
    const uint32_t values[2] = {2, 2};
    const SegmentDescriptor& first = g_segmentTable_viVedeva[0];
    // The first word is the segment's last and the second lies beyond it. The start address alone
    // is valid, so the check has to take in the length.
    EXPECT_EQ(core.write(first.base + first.size - 4, values, 8),
              static_cast<int>(GENCP_INVALID_ADDRESS))
        << "past the segment end";
    ASSERT_EQ(core.write(0x10800F0, userData.data(), 512), 0);
    EXPECT_EQ(Shown(camera->Led()), Colour::kYellow) << "the status again after the flash write";
    EXPECT_EQ(core.destroy(), 0);
  }
  CoreCopy again("zo_lifecycle_", "second", "libKTR_DQ-RL.T.so");
  ASSERT_TRUE(again.Loaded()) << dlerror();
  ASSERT_EQ(again.init(0, ""), 0);
  ASSERT_EQ(again.create(0, ""), 0);
  std::vector<uint8_t> back(512);
  // Nothing was written through this copy, so the bytes must have come from the camera's flash.
  ASSERT_EQ(again.read(0x10800F0, back.data(), 512), 0);
  EXPECT_EQ(back, userData) << "zoUserData restored from the flash";
  EXPECT_EQ(again.destroy(), 0);
}

}  // namespace
