// The boot programmer of the maker's USB3 cameras through camtransport.cti against simulated
// ones with an SPI flash: the outdated flag, the update with its erase, write, verification and
// activation, faults in each step that leave the device usable, and the production-only write
// of boot loader and boot programmer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "holder.h"
#include "sim/u3v/camera.h"

namespace {

using gentltest::Api;
using u3vtest::Chain;
using u3vtest::SimCommand;

// The programmer image is 258,324 bytes, so it fits in four 64 KiB blocks (262,144 bytes) from its
// address on.
constexpr size_t kProgrammerSize = 258324, kLoaderSize = 23936;
// 240 blocks of 64 KiB give offset 0xF00000.
constexpr uint64_t kProgrammerAddress = 240ull * 65536;  // the last MiB of 16 MiB

std::string Pendra3ID(const char* serial) { return std::string("VID7B3D_PID5533_") + serial; }

// Fills the image from a seeded generator, so a run can be repeated and images with different
// seeds differ. The temporary stream closes at the end of its statement, so the file is complete
// before the caller sends a command. ZO_U3V_FIRMWARE_DIR must be set, because a path cannot be
// built from null. An existing file of that name is overwritten.
std::vector<uint8_t> WriteImage(const char* name, size_t size, unsigned seed) {
  std::vector<uint8_t> image(size);
  std::mt19937 random(seed);
  for (auto& b : image) b = static_cast<uint8_t>(random());
  const std::filesystem::path dir = std::getenv("ZO_U3V_FIRMWARE_DIR");
  std::filesystem::create_directories(dir);
  std::ofstream(dir / (std::string(name) + ".img"), std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                                             static_cast<std::streamsize>(image.size()));
  return image;
}

// Holds one device at a time. Open() must run before Outdated(), Command(), Flash() and Read32(),
// which use its handles.
class Pendra3Flash : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_TRUE(chain.Open(a));
  }
  void TearDown() override {
    // Device, interface chain and library go in the reverse order of their opening. A test that
    // opened no device leaves the handle null.
    if (device) a.DevClose(device);
    chain.Close(a);
    a.GCCloseLib();
    // Images must not outlive their test: the failure test expects an error while none is
    // installed.
    std::filesystem::remove_all(std::getenv("ZO_U3V_FIRMWARE_DIR"));
  }
  // A failing ASSERT leaves this helper alone; the calling test goes on.
  void Open(const char* serial) {
    ASSERT_EQ(a.IFOpenDevice(chain.iface, Pendra3ID(serial).c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS)
        << gentltest::GetLastError(a).text;
    ASSERT_EQ(a.DevGetPort(device, &port), GC_ERR_SUCCESS);
  }
  bool Outdated() {
    return gentltest::ValueInfo<bool8_t>(a.DevGetInfo, device,
                                         static_cast<DEVICE_INFO_CMD>(DEVICE_INFO_FIRMWARE_BOOT_PROGRAMMER_OUTDATED)) != 0;
  }
  // The update is started by setting a parameter to 1, and the call's return code is the outcome
  // of the whole run. Tests can therefore check flash and flag right after it.
  GC_ERROR Command(int32_t command) {
    const bool8_t go = 1;
    return a.TLIZO_DevSetParam(device, static_cast<DEVICE_INFO_CMD>(command), &go, sizeof(go));
  }
  // Reads flash through the device's port, where it appears at an offset of Flash::Window. The
  // buffer starts as zeros, so bytes that were not delivered cannot pass for erased flash, which
  // reads 0xFF.
  std::vector<uint8_t> Flash(uint64_t address, size_t length) {
    std::vector<uint8_t> bytes(length);
    size_t size = length;
    EXPECT_EQ(a.GCReadPort(port, sim::u3v::Flash::Window + address, bytes.data(), &size), GC_ERR_SUCCESS);
    return bytes;
  }
  uint32_t Read32(uint64_t address) {
    uint32_t value = 0;
    size_t size = 4;
    EXPECT_EQ(a.GCReadPort(port, address, &value, &size), GC_ERR_SUCCESS);
    return value;
  }

  Api& a = u3vtest::Producer();
  Chain chain;
  DEV_HANDLE device = nullptr;
  PORT_HANDLE port = nullptr;
};

TEST_F(Pendra3Flash, TheOutdatedFlagFollowsTheFirmwareEntry) {
  // Asked through the interface, before any device is open.
  EXPECT_TRUE(gentltest::ValueInfo<bool8_t>(a.IFGetDeviceInfo, chain.iface, Pendra3ID("P3OLD").c_str(),
                                            static_cast<DEVICE_INFO_CMD>(DEVICE_INFO_FIRMWARE_BOOT_PROGRAMMER_OUTDATED)));
  Open("P3NEW");
  EXPECT_FALSE(Outdated());
  EXPECT_EQ(Command(DEVICE_INFO_DO_UPDATE_BOOT_PROGRAMMER), GC_ERR_SUCCESS);  // nothing to do
  // A reset count of 0 shows that the successful command did not restart the camera.
  EXPECT_EQ(Read32(sim::u3v::FeatureRegs::ResetCount), 0u);
}

// One device handle serves all the attempts: no image, three faults, then a clean run. Each
// attempt therefore starts from what the failed one before it left behind.
TEST_F(Pendra3Flash, AFailedStepLeavesTheDeviceUsableAndTheUpdateCanRunAgain) {
  Open("P3OLD");
  ASSERT_TRUE(Outdated());
  EXPECT_EQ(Command(DEVICE_INFO_DO_UPDATE_BOOT_PROGRAMMER), GC_ERR_IO) << "no image installed";
  const std::vector<uint8_t> image = WriteImage("U3VBootProgrammer-0.54.3650.2", kProgrammerSize, 1);
  for (const char* fault : {"flasherase", "flashwrite", "flashcorrupt"}) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(SimCommand(std::string("fault P3OLD ") + fault));
    EXPECT_EQ(Command(DEVICE_INFO_DO_UPDATE_BOOT_PROGRAMMER), GC_ERR_IO);
    EXPECT_TRUE(Outdated());
    EXPECT_EQ(Read32(sim::u3v::FeatureRegs::Width), 640u) << "the control channel still works";
    EXPECT_EQ(Read32(sim::u3v::FeatureRegs::ResetCount), 0u);
    // The image's first two bytes must still be blank after a fault, even when other parts were
    // already written. They appear with the successful run below, which compares the whole image.
    const std::vector<uint8_t> head = Flash(kProgrammerAddress, 2);
    EXPECT_EQ(head, std::vector<uint8_t>(2, 0xFF)) << "never activated";
    // Cleared in each round so that faults do not add up, and so that the final update runs
    // without one.
    SimCommand("clear P3OLD");
  }
  ASSERT_EQ(Command(DEVICE_INFO_DO_UPDATE_BOOT_PROGRAMMER), GC_ERR_SUCCESS) << gentltest::GetLastError(a).text;
  EXPECT_FALSE(Outdated());
  EXPECT_EQ(Flash(kProgrammerAddress, image.size()), image);
  // Exactly one reset: the successful run made it and the failed ones added none. The port opened
  // before the update still answers after it.
  EXPECT_EQ(Read32(sim::u3v::FeatureRegs::ResetCount), 1u);
}

TEST_F(Pendra3Flash, BootLoaderAndBootProgrammerAreWrittenOnlyWithProductionFeatures) {
  // Different seeds make the two images differ, so a mix-up of their addresses would fail the
  // comparisons.
  const std::vector<uint8_t> programmer = WriteImage("U3VBootProgrammer-0.54.3650.2", kProgrammerSize, 2);
  const std::vector<uint8_t> loader = WriteImage("usbcamdrv3Bootloader-0.32.1667.2", kLoaderSize, 3);
  Open("P3NEW");
  EXPECT_EQ(Command(DEVICE_INFO_DO_WRITE_BOOT_LOADER_AND_BOOT_PROGRAMMER), GC_ERR_IO);
  EXPECT_EQ(Flash(0, 2), std::vector<uint8_t>(2, 0xFF));
  bool8_t on = 1;
  size_t size = sizeof(on);
  INFO_DATATYPE type = INFO_DATATYPE_BOOL8;
  // The switch is set on the producer, not on the device, and takes effect for the device that is
  // already open: the command refused above now succeeds.
  ASSERT_EQ(a.TLIZO_GCSetParam(static_cast<TL_INFO_CMD>(TL_INFO_PRODUCTION_FEATURES_UNLOCKED), &type, &on, &size), GC_ERR_SUCCESS);
  ASSERT_EQ(Command(DEVICE_INFO_DO_WRITE_BOOT_LOADER_AND_BOOT_PROGRAMMER), GC_ERR_SUCCESS) << gentltest::GetLastError(a).text;
  EXPECT_EQ(Flash(0, loader.size()), loader);
  EXPECT_EQ(Flash(kProgrammerAddress, programmer.size()), programmer);
  // TearDown does not reset the switch, so the test locks it again itself.
  on = 0;
  a.TLIZO_GCSetParam(static_cast<TL_INFO_CMD>(TL_INFO_PRODUCTION_FEATURES_UNLOCKED), &type, &on, &size);
}

// Searches the list as the last IFUpdateDeviceList left it. The size is set anew for each entry
// because the call overwrites it. If the count cannot be read it stays 0 and the answer is false.
bool Listed(Api& a, IF_HANDLE iface, const std::string& id) {
  uint32_t count = 0;
  a.IFGetNumDevices(iface, &count);
  for (uint32_t i = 0; i < count; ++i) {
    char text[256];
    size_t size = sizeof(text);
    if (a.IFGetDeviceID(iface, i, text, &size) == GC_ERR_SUCCESS && id == text) return true;
  }
  return false;
}

TEST_F(Pendra3Flash, ACameraInBootloaderModeGetsItsFirmwareAndComesBackListed) {
  // A boot image: header, one section of 258,304 bytes at 0x40000000, the entry point.
  std::vector<uint8_t> image = WriteImage("U3VBootProgrammer-0.54.3650.2", kProgrammerSize, 4);
  // Stores the value little-endian: 0x40000100 becomes 00 01 00 40.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // The section length counts 32-bit words: (258324 - 20) / 4 = 64576 words, or 258,304 bytes. The
  // 20 bytes are the first word, length, load address, end mark and entry point.
  put32(4, (kProgrammerSize - 4 - 16) / 4);
  put32(8, 0x40000000);
  // A length of 0 ends the sections, and the word after it is the entry point, 0x100 bytes past
  // the load address.
  put32(kProgrammerSize - 8, 0);
  put32(kProgrammerSize - 4, 0x40000100);
  std::ofstream(std::filesystem::path(std::getenv("ZO_U3V_FIRMWARE_DIR")) / "U3VBootProgrammer-0.54.3650.2.img", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  // The camera is added with product ID 5531, but the test looks for it under 5533, the ID it has
  // once its firmware runs.
  ASSERT_TRUE(SimCommand("add P3BOOT@vid=7B3D@pid=5531@bootloader"));
  // Set before the list update, because the update itself performs the download.
  ASSERT_TRUE(SimCommand("fault P3BOOT bootcorrupt"));
  bool8_t changed = 0;
  ASSERT_EQ(a.IFUpdateDeviceList(chain.iface, &changed, 1000), GC_ERR_SUCCESS);
  EXPECT_FALSE(Listed(a, chain.iface, Pendra3ID("P3BOOT"))) << "a read-back that differs stops the download";
  SimCommand("clear P3BOOT");
  // The next update tries the same camera again, without it being plugged in anew.
  ASSERT_EQ(a.IFUpdateDeviceList(chain.iface, &changed, 1000), GC_ERR_SUCCESS);
  ASSERT_TRUE(Listed(a, chain.iface, Pendra3ID("P3BOOT")));
  Open("P3BOOT");
  EXPECT_EQ(Read32(sim::u3v::FeatureRegs::Width), 640u);
  EXPECT_FALSE(Outdated());
}

}  // namespace
