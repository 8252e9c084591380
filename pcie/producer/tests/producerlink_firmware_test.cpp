// The firmware update of a PCIe camera as a user of the device manager asks for it: DMR_UpdateFirmware
// through devhub and producerlink (which sets the interface's device information 1037 of
// pcietransport.cti) on a simulated camera with an SPI flash, served by the pcikmd module in this
// process. A worn flash cell fails the update and the camera still opens; the whole update writes the
// image, restarts the camera once, and it opens again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "camcore/administrator.h"
#include "devhub/devhub.h"
#include "isolated_test_child.h"
#include "platform/kernel/pci_bus.h"
#include "platform/kernel/wdm.h"
#include "sim/pcie/camera.h"
#include "sim/pcie/factory.h"
#include "sim/pcie/spi_flash.h"
#include "skip_policy.h"

namespace {

namespace k = platform::kernel;

constexpr const char kChildMarker[] = "ZO_PCIE_PRODUCERLINK_FIRMWARE_TEST_CHILD";
constexpr uint32_t kFirmwarePartition = 0x200000;

uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// "ZOFWIMG", header length, image length, image CRC, then the image.
std::string WriteImageFile(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> file(32, 0);
  std::memcpy(file.data(), "ZOFWIMG", 8);
  const uint32_t fields[3] = {32, static_cast<uint32_t>(image.size()), Crc32(image)};
  std::memcpy(&file[8], fields, sizeof(fields));
  file.insert(file.end(), image.begin(), image.end());
  const std::string path = std::string(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) + "/firmware.img";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  return path;
}

class ProducerlinkFirmware : public testing::Test {
 protected:
  void SetUp() override {
    sim::pcie::CameraSettings settings;
    settings.identity.revisionId = 4;
    settings.identity.subsystemId = 0x0A03;
    settings.atLocation = true;
    camera = std::make_shared<sim::pcie::Camera>(settings);
    flash = std::make_shared<sim::pcie::SpiFlash>();
    camera->Spi().Attach(flash);
    k::RegisterPciDevice("pcikmd", camera);
    ASSERT_EQ(k::LoadDriver("pcikmd"), k::STATUS_SUCCESS);
  }
  void TearDown() override {
    k::UnloadDriver("pcikmd");
    k::UnregisterPciDevice("pcikmd", camera.get());
    unsetenv("ZO_CAMCORE_FIRMWARE_IMAGE");
  }
  std::shared_ptr<sim::pcie::Camera> camera;
  std::shared_ptr<sim::pcie::SpiFlash> flash;
};

TEST_F(ProducerlinkFirmware, DeviceManagerUpdateWithAWornCellThenWhole) {
  if (!zo::IsUserAdministrator())
    ZO_SKIP_MISSING() << "the update needs administrator rights: root or CAP_SYS_ADMIN, in the machine's own user "
                         "namespace";
  std::vector<uint8_t> image(0x9000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 5 + 1);
  setenv("ZO_CAMCORE_FIRMWARE_IMAGE", WriteImageFile(image).c_str(), 1);
  // The camera came from the factory with the image the file names (it stands in for the core's).
  flash->Fill(kFirmwarePartition, image);
  camera->BootEeprom().Load(0, sim::pcie::FactoryRecord(sim::pcie::CameraVariant::T, Crc32(image)));

  HDMR hDmr = 0;
  ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  HDEV dev = -1;
  ASSERT_EQ(DMR_GetDevice(&dev, dmdsmSerial, "*", 0, '*'), DMR_NO_ERROR)
      << "the PCIe camera through producerlink";
  auto opensAndCloses = [&] {
    HDRV drv = -1;
    if (DMR_OpenDevice(dev, &drv) != DMR_NO_ERROR) return false;
    return DMR_CloseDevice(drv, dev) == DMR_NO_ERROR;
  };

  flash->SetStuckBits(kFirmwarePartition + 0x20, 0xFF);  // a worn cell
  EXPECT_NE(DMR_UpdateFirmware(dev), DMR_NO_ERROR);
  EXPECT_TRUE(camera->Spi().Reboots().empty()) << "no restart after a failed write";
  EXPECT_TRUE(opensAndCloses()) << "the camera still starts";

  flash->SetStuckBits(kFirmwarePartition + 0x20, 0);
  EXPECT_EQ(DMR_UpdateFirmware(dev), DMR_NO_ERROR);
  EXPECT_EQ(flash->Contents(kFirmwarePartition, static_cast<uint32_t>(image.size())), image);
  EXPECT_EQ(camera->Spi().Reboots().size(), 1u);
  EXPECT_TRUE(opensAndCloses()) << "the camera starts after the update";
  EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(kChildMarker)) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  return zotest::RunTestsInChild(
      argv, kChildMarker, "pcie_producerlink_firmware", [](const std::filesystem::path& d) {
        zotest::UseKitProducerOnly(d);
        // producerlink finds pcietransport.cti beside the test in the output directory.
        char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        setenv("GENICAM_GENTL64_PATH",
               std::filesystem::path(std::string(self, n > 0 ? size_t(n) : 0)).parent_path().c_str(), 1);
      });
}
