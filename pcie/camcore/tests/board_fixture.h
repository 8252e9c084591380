// The camera core's host port on pcikmd over a simulated camera, all in this process: the path
// the core takes to a real camera (host port -> devio -> pcikmd -> the bus), with the I2C buses
// initialised as the core's initialisation does.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "camcore/fpgauio.h"
#include "camcore/i2c.h"
#include "pcikmd.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/wdf.h"
#include "sim/pcie/camera.h"

namespace boardtest {

namespace k = platform::kernel;

inline k::NTSTATUS PcikmdEntry(k::DRIVER_OBJECT* driver, const k::UNICODE_STRING* path) {
  k::WDF_DRIVER_CONFIG config;
  config.EvtDriverDeviceAdd = pcikmd::DeviceAdd;
  return k::WdfDriverCreate(driver, path, &config, nullptr);
}

class BoardTest : public testing::Test {
 protected:
  void SetUp() override {
    camera = std::make_shared<sim::pcie::Camera>(settings);
    k::RegisterPciDevice("pcikmd", camera);
    ASSERT_EQ(k::LoadBuiltInDriver("pcikmd", PcikmdEntry), k::STATUS_SUCCESS);
    ASSERT_EQ(fpgauio_init(0, ""), 0);
    ASSERT_EQ(I2CDriverInit(), 0);
    camera->I2c().ClearSegments();
  }
  void TearDown() override {
    I2CDriverUninit();
    unsetSensorI2CModul();
    fpgauio_cleanup();
    k::UnloadDriver("pcikmd");
    k::UnregisterPciDevice("pcikmd", camera.get());
    camera.reset();
  }
  std::vector<sim::pcie::I2cSegment> Segments() { return camera->I2c().Segments(); }
  std::shared_ptr<sim::pcie::Camera> camera;
  sim::pcie::CameraSettings settings;  // derived fixtures may change it before SetUp
};

}  // namespace boardtest
