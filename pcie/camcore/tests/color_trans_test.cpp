// The colour transformation's default matrices and registers.
#include "camcore/color_trans_ctrl_manager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "camcore/register_map.h"
#include "camcore/sensor_framework.h"

namespace {

// Reads the register's four bytes as a float, without converting from an integer.
float Float(uint32_t address) {
  float value = 0;
  EXPECT_EQ(DM_ReadMemory(address, &value, 4), 0u);
  return value;
}

TEST(ColorTransformation, DefaultMatricesKeepEveryRowSumAtLeastOne) {
  double m[3][3];
  for (const char* name : {"IMX174", "IMX226", "IMX183", "IMX250_", "IMX392", "IMX430", "IMX568"}) {
    ASSERT_TRUE(ColorTransDefaultMatrix(name, m)) << name;
    double smallest = 1e9;
    for (auto& row : m) smallest = std::min(smallest, row[0] + row[1] + row[2]);
    // The small allowance covers rounding, since a row sum may be exactly 1.
    EXPECT_GE(smallest, 1.0 - 1e-9) << name;
  }
  // The output matrix times the sensor's: row red, column red of IMX174.
  ASSERT_TRUE(ColorTransDefaultMatrix("IMX174", m));
  // The product is about 1.896 and is expected unchanged, so this sensor's matrix gets no further
  // scaling.
  EXPECT_NEAR(m[0][0], 3.228027 * 0.68307 - 1.6654528 * 0.16108 - 0.5053573 * 0.08020, 1e-9);
  for (const char* name : {"IMX250_POL", "IMX487", "GMAX3265", "LOOPBACK_ADAPTER", "Unknown", "IMX25"})
    EXPECT_FALSE(ColorTransDefaultMatrix(name, m)) << name;
}

TEST(ColorTransformation, ColourSensorGetsItsMatrixAndRanges) {
  DM_Init(nullptr);
  ASSERT_EQ(RegisterColorTransCtrlManager(12, 1), 0);
  SensorParameter sensor{};
  sensor.sensorInfo.type = 39;  // IMX174
  sensor.sensorInfo.colourMode = 1;
  sensor.sensorWidth = 1920;
  // The sensor record is local to this test, so the global pointer has to be put back before it
  // ends. It must be set before the initialise functions run, since the matrix is chosen from it.
  SensorParameter* before = g_pSensorParameter;
  g_pSensorParameter = &sensor;
  ASSERT_EQ(DM_CallAllInitializeFunctions(0), 0);
  double m[3][3];
  ASSERT_TRUE(ColorTransDefaultMatrix("IMX174", m));
  // The registers hold the matrix row by row, so row 1, column 2 is word 5, at byte 20.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(Float(CTM_VALUE_REGISTER + 4 * (3 * i + j)), float(m[i][j]));
  // The gain limits are plus and minus 4095 / 64.
  EXPECT_FLOAT_EQ(Float(CTM_GAIN_MIN_REGISTER), -63.984375f);
  EXPECT_FLOAT_EQ(Float(CTM_GAIN_MIN_REGISTER + 4), 63.984375f);
  EXPECT_FLOAT_EQ(Float(CTM_GAIN_MIN_REGISTER + 12), 4095.0f);
  uint32_t enable = 0;
  DM_ReadMemory(CTM_ENABLE_REGISTER, &enable, 4);
  EXPECT_EQ(enable, 1u);
  g_pSensorParameter = before;
}

}  // namespace
