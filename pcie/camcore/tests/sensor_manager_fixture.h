// The camera core on the simulated camera with its IMX174 (grey, revision 1.0), brought up through
// pcikmd by Init and Create, and the core's register map as the host reaches it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "camcore/administrator.h"
#include "camcore/entry_points.h"
#include "camcore/imx174.h"
#include "camcore/sensor_framework.h"
#include "camcore/sensor_manager.h"
#include "pcikmd_fixture.h"
#include "sim/pcie/imx_sensor.h"

namespace sensor_manager_test {

inline constexpr int32_t kImx174 = 39;
// Whether the administrator check of the service code passes.
inline bool g_administrator = true;
// Links the IMX174 driver in place of the sensor framework's stand-in.
inline int32_t (*volatile g_imx174Driver)() = IMX174Lanes;

class SensorManagerCamera : public pcikmd_test::PcikmdFixture {
 protected:
  void StartCamera(bool freeRunning) {
    sim::pcie::CameraSettings settings;
    settings.identity.revisionId = 4;
    settings.identity.subsystemId = 0x0A03;
    settings.barLength = 0x100000;
    settings.freeRunning = freeRunning;
    Start(settings);
    sensor = camera->AttachImxSensor("IMX174");
    const uint8_t info[10] = {kImx174, 0, 0, 0, 1, 0, 0, 0, 0, 0};  // type, grey, revision 1.0
    camera->SensorEeprom().Load(0, std::vector<uint8_t>(info, info + 10));
    g_administrator = true;
    zo::SetAdministratorCheck([] { return g_administrator; });
    ASSERT_EQ(GenTLInterfaceZoEmbeddedInit(0, ""), 0);
    ASSERT_EQ(GenTLInterfaceZoEmbeddedCreate(0, ""), 0);
    ASSERT_NE(g_pSensorParameter, nullptr);
  }
  void TearDown() override {
    GenTLInterfaceZoEmbeddedDestroy();
    zo::SetAdministratorCheck(nullptr);
    PcikmdFixture::TearDown();
  }
  static uint32_t Write(uint32_t address, uint32_t value) {
    return static_cast<uint32_t>(GenTLInterfaceWrite(address, &value, 4));
  }
  static uint32_t Read(uint32_t address) {
    uint32_t value = 0;
    EXPECT_EQ(GenTLInterfaceRead(address, &value, 4), 0) << std::hex << address;
    return value;
  }
  static float ReadFloat(uint32_t address) {
    const uint32_t bits = Read(address);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
  }

  std::shared_ptr<sim::pcie::ImxSensor> sensor;
};

}  // namespace sensor_manager_test
