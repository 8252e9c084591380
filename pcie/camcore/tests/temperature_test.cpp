// The temperature manager against the simulated JC-42.4 sensors through the real path: published
// temperatures, the mainboard sensor's alarm window, a sensor that is not there.
#include <gtest/gtest.h>

#include <vector>

#include "board_fixture.h"
#include "camcore/temperature_manager.h"

namespace {

class Temperature : public boardtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    ASSERT_EQ(TempManagerInitialize(commonRo.data(), advRw.data(), nullptr), 0);
  }
  int32_t& Reg(uint32_t address) {
    if (address >= TEMP_ADV_RW_SEGMENT) return *reinterpret_cast<int32_t*>(&advRw[address - TEMP_ADV_RW_SEGMENT]);
    return *reinterpret_cast<int32_t*>(&commonRo[address - TEMP_COMMON_RO_SEGMENT]);
  }
  int32_t Read(uint32_t address) {
    TempManagerUpdate(address, 4, TEMP_ACCESS_READ);
    return Reg(address);
  }
  void Write(uint32_t address, int32_t value) {
    Reg(address) = value;
    EXPECT_EQ(TempManagerUpdate(address, 4, TEMP_ACCESS_WRITE), 0u);
  }
  sim::pcie::TemperatureSensor& Mainboard() { return camera->MainboardSensor(); }
  std::vector<uint8_t> commonRo = std::vector<uint8_t>(0x400);
  std::vector<uint8_t> advRw = std::vector<uint8_t>(420);
};

TEST_F(Temperature, PublishedInHundredthsOfWholeDegrees) {
  struct Case {
    uint16_t raw;
    int32_t published;
  } cases[] = {{0x0195, 2500}, {0x1FF0, -100}, {0x0000, 0}, {0x0FFF, 25500}, {0x1E00, -3200}};
  for (const Case& c : cases) {
    Mainboard().SetRawTemperature(c.raw);
    camera->SensorboardSensor().SetRawTemperature(c.raw);
    EXPECT_EQ(Read(TEMP_DEVICE_TEMPERATURE), c.published) << std::hex << c.raw;
    EXPECT_EQ(Reg(TEMP_DEVICE_TEMPERATURE + 4), c.published) << std::hex << c.raw;
  }
}

TEST_F(Temperature, DefaultsProgramTheAlarmWindow) {
  EXPECT_EQ(Reg(TEMP_UPPER_LIMIT), 7500);
  EXPECT_EQ(Reg(TEMP_HYSTERESIS), 2);
  EXPECT_EQ(Mainboard().Register(2), 0x04B0);
  EXPECT_EQ(Mainboard().Register(3), 0x0000);
  EXPECT_EQ(Mainboard().Register(4), 0x0FF0);
  EXPECT_EQ(Mainboard().Register(1), 0x0408);
  EXPECT_EQ(camera->SensorboardSensor().Register(2), 0) << "only the mainboard's";
}

TEST_F(Temperature, LimitWritesReprogramTheSensor) {
  struct Case {
    uint32_t reg;
    int32_t value;
    uint8_t chipRegister;
    uint16_t expected;
  } cases[] = {
      {TEMP_UPPER_LIMIT, 12345, 2, 0x07B0},  // 123 degrees: the fraction is lost
      {TEMP_UPPER_LIMIT, 30000, 2, 0x0FF0},  // clamped to 255
      {TEMP_LOWER_LIMIT, -1000, 3, 0x1F60},  // -10 degrees
      {TEMP_LOWER_LIMIT, -30000, 3, 0x1010},  // clamped to -255
      {TEMP_HYSTERESIS, 3, 1, 0x0608},
      {TEMP_HYSTERESIS, 4, 1, 0x0008},  // only the code's low two bits
  };
  for (const Case& c : cases) {
    Write(c.reg, c.value);
    EXPECT_EQ(Mainboard().Register(c.chipRegister), c.expected) << std::hex << c.reg << " " << std::dec << c.value;
  }
  // Any register of the segment re-sends all four.
  camera->I2c().ClearSegments();
  Write(TEMP_ADV_RW_SEGMENT + 0x10, 1);
  const auto segments = Segments();
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[0].written, (std::vector<uint8_t>{2, 0x0F, 0xF0}));
  EXPECT_EQ(segments[3].written, (std::vector<uint8_t>{1, 0x00, 0x08}));
  EXPECT_TRUE(camera->Faults().empty());
}

TEST_F(Temperature, StatusRecord) {
  Mainboard().SetRawTemperature(0x0195);
  TempSensorStatus status;
  ReadMainboardTempSensorStatus(&status);
  EXPECT_EQ(status.temperature, 25.0f);
  EXPECT_EQ(status.rawTemperature, 0x0195);
  EXPECT_EQ(status.upperLimit, 75.0f);
  EXPECT_EQ(status.criticalLimit, 255.0f);
  EXPECT_EQ(status.configuration, 0x0408);
}

// The sensor board's sensor gone: its temperature reads 0 and no transfer goes to the general
// call address its entry holds.
class TemperatureWithoutSensorBoard : public boardtest::BoardTest {};

TEST_F(TemperatureWithoutSensorBoard, AbsentSensorReadsZero) {
  camera->I2c().Detach(0, 0x34);
  camera->SensorboardSensor().SetRawTemperature(0x0195);
  camera->MainboardSensor().SetRawTemperature(0x0195);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(IsI2cDevicePresent(I2C_MBD_EPR_SENSOR_REG));
  testing::internal::GetCapturedStderr();
  camera->I2c().ClearSegments();  // the probe tries every slot, the empty ones too
  EXPECT_EQ(ReadSensorboardTemperature(), 0.0f);
  EXPECT_EQ(ReadMainboardTemperature(), 25.0f);
  for (const auto& s : Segments()) EXPECT_GT(s.address & 0xFE, 0) << "general call";
}

}  // namespace
