// The whole open of a private copy of the camera core (Init and Create, as the producer binds it)
// on a simulated camera of its variant served by pcikmd, with the sensor board a user's camera has: the
// driver of the sensor the board's EEPROM names takes the sensor and publishes its geometry.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core_copy.h"
#include "platform/kernel/pci_bus.h"
#include "platform/kernel/wdm.h"
#include "sim/pcie/camera.h"
#include "sim/pcie/factory.h"
#include "sim/pcie/spi_flash.h"

namespace {

namespace k = platform::kernel;
namespace fs = std::filesystem;

constexpr uint32_t kSensorWidth = 0x10001E0, kWidthMax = 0x10001EC, kSensorName = 0x1000240;
constexpr uint32_t kIdOne = 0x10003A0, kIdTwo = 0x10003A4;

struct SensorCase {
  const char* model;  // on the board
  uint8_t type;       // what the board's EEPROM names
  const char* name;
  uint32_t width;
  uint32_t idOne, idTwo;
  bool refused;  // the named driver finds no sensor of its kind and falls back to the unknown sensor
  sim::pcie::CameraVariant variant = sim::pcie::CameraVariant::T;
};

class Core : public CoreCopy {
 public:
  Core(const std::string& tag, const std::string& library) : CoreCopy("zo_sensor_open_", tag, library) {}
};

class SensorOpen : public testing::TestWithParam<SensorCase> {
 protected:
  void TearDown() override {
    if (!camera) return;
    k::UnloadDriver("pcikmd");
    k::UnregisterPciDevice("pcikmd", camera.get());
  }
  // The board as the factory builds it: its firmware in the flash, the sensor on lanes that lock.
  void Start(const SensorCase& c) {
    sim::pcie::CameraSettings settings;
    settings.variant = c.variant;
    camera = std::make_shared<sim::pcie::Camera>(settings);
    flash = std::make_shared<sim::pcie::SpiFlash>();
    sim::pcie::FlashAtFactory(*camera, flash.get());
    camera->Spi().Attach(flash);
    sensor = camera->AttachImxSensor(c.model);  // the camera keeps it: pcikmd's own cameras let go of it
    camera->Lvds().SetGoodWindow(300, 90);
    camera->SensorEeprom().Load(0, {c.type, 0, 0, 0, 1, 0, 0, 0, 0, 0});  // grey, revision 1.0
    k::RegisterPciDevice("pcikmd", camera);
    ASSERT_EQ(k::LoadDriver("pcikmd"), k::STATUS_SUCCESS);
  }
  std::shared_ptr<sim::pcie::Camera> camera;
  std::shared_ptr<sim::pcie::SpiFlash> flash;
  std::weak_ptr<sim::pcie::ImxSensor> sensor;
};

TEST_P(SensorOpen, TheBoardsSensorIsTakenWithItsGeometry) {
  const SensorCase& c = GetParam();
  Start(c);
  const bool b = c.variant == sim::pcie::CameraVariant::B;
  Core core(std::string(c.model) + "_" + std::to_string(c.type),
            b ? "libKTR_DQ-RL.B.so" : "libKTR_DQ-RL.T.so");
  ASSERT_TRUE(core.Loaded()) << dlerror();
  // The copy's debug output, as a user collects it.
  const std::string debugFile = core.Directory() + "/debug.txt";
  setenv("ZO_DEBUG_OUTPUT_FILE", debugFile.c_str(), 1);
  const int init = core.init(0, "");
  const int create = init == 0 ? core.create(0, "") : -1;
  unsetenv("ZO_DEBUG_OUTPUT_FILE");
  std::ifstream debug(debugFile);
  const std::string err((std::istreambuf_iterator<char>(debug)), std::istreambuf_iterator<char>());
  ASSERT_EQ(init, 0) << err;
  ASSERT_EQ(create, 0) << err;
  EXPECT_EQ(err.find("no 2nd generation GS-CIS") != std::string::npos, c.refused) << err;
  EXPECT_EQ(core.Text(kSensorName, 32), c.name);
  EXPECT_EQ(core.Word(kSensorWidth), c.width) << err;
  EXPECT_EQ(core.Word(kWidthMax), c.width);
  EXPECT_EQ(core.Word(kIdOne), c.idOne);
  EXPECT_EQ(core.Word(kIdTwo), c.idTwo);
  const auto attached = sensor.lock();
  ASSERT_NE(attached, nullptr);
  for (const std::string& fault : attached->Faults()) ADD_FAILURE() << "sensor: " << fault;
  for (const std::string& fault : camera->SensorSpi().Faults()) ADD_FAILURE() << "SPI master: " << fault;
  EXPECT_EQ(core.destroy(), 0);
}

const SensorCase kSensors[] = {
    {"IMX174", 39, "IMX174", 1936, 0, 0, false},
    {"IMX253", 56, "IMX253", 4112, 0x63, 0x144, false},
    {"IMX250", 46, "IMX250", 2464, 0x63, 0x144, false},
    {"IMX420", 63, "IMX420", 3216, 0x63, 420, false},
    {"IMX530", 74, "IMX530", 5328, 0xB4, 0x530, false},
    // A board whose EEPROM names a sensor it does not carry: an IMX174 has no identification there.
    {"IMX174", 56, "IMX253", 256, 0, 0, true},
    // The B build's core on a B camera; it serves the IMX540 where the T build serves the IMX530.
    {"IMX253", 56, "IMX253", 4112, 0x63, 0x144, false, sim::pcie::CameraVariant::B},
    {"IMX540", 77, "IMX540", 5328, 0xB4, 0x540, false, sim::pcie::CameraVariant::B},
};

INSTANTIATE_TEST_SUITE_P(Sensors, SensorOpen, testing::ValuesIn(kSensors),
                         [](const testing::TestParamInfo<SensorCase>& p) {
                           const bool b = p.param.variant == sim::pcie::CameraVariant::B;
                           return std::string(b ? "B_" : "T_") + p.param.model + "_as_" +
                                  std::to_string(p.param.type);
                         });

}  // namespace
