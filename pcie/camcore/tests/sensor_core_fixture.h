// The sensor framework started on the simulated camera (blank sensor EEPROM: the unknown-sensor
// fallback) with the register map's segments as plain memory and the sensor controller at 0x20000.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "board_fixture.h"
#include "camcore/capabilities.h"
#include "camcore/sensor_framework.h"

namespace sensortest {

using Trace = std::vector<std::pair<uint64_t, uint32_t>>;
inline constexpr uint64_t kSensorCtrlBase = 0x20000;
// The controller driver's instance with the plain register write installed.
void* SensorControllerForTests();

class SensorCoreTest : public boardtest::BoardTest {
 protected:
  void SetUp() override {
    settings.barLength = 0x100000;
    BoardTest::SetUp();
    control.readOnlySegment = readOnly;
    control.acquisitionSegment = acquisition;
    control.imageFormatSegment = imageFormat;
    ASSERT_EQ(CAPS_STD_Open(&caps), 0);
    control.caps = &caps;
    camera->SensorEeprom().Load(0, std::vector<uint8_t>(10, 0));
    ASSERT_EQ(sensorInit(&control, nullptr, SensorControllerForTests()), 0);
    p = sensorGetSensorParameter();
    camera->Registers().ClearLog();
  }
  void TearDown() override {
    sensorUninit();
    BoardTest::TearDown();
  }
  // The sensor controller's writes since the last call, as (offset, value).
  Trace Writes() {
    Trace t;
    for (auto& w : camera->Registers().WriteLog())
      if (w.first >= kSensorCtrlBase && w.first < kSensorCtrlBase + 0x4000)
        t.emplace_back(w.first - kSensorCtrlBase, w.second);
    camera->Registers().ClearLog();
    return t;
  }
  static void Set(uint8_t* segment, uint32_t offset, int32_t value) {
    std::memcpy(segment + offset, &value, 4);
  }
  static int32_t Get(const uint8_t* segment, uint32_t offset) {
    int32_t v;
    std::memcpy(&v, segment + offset, 4);
    return v;
  }
  uint32_t Ctrl(uint32_t offset) { return camera->SensorCtrl().Word(offset / 4); }

  uint8_t readOnly[1392] = {};
  uint8_t acquisition[1740] = {};
  uint8_t imageFormat[320] = {};
  CapabilityStore caps = {};
  SensorCtrlStruct control = {};
  SensorParameter* p = nullptr;
};

}  // namespace sensortest
