// The sensor type table inside the sensor framework.
#pragma once

#include <cstdint>

#include "camcore/sensor_framework.h"

enum class SensorDriver { None, Imx174, Imx178, Imx183, Imx250, Imx253, Gmax3265, ImxV3, ImxV4 };

struct SensorTypeInfo {
  int32_t type;
  const char* name;
  float pixelSize;  // micrometres; 0 not set
  SensorDriver driver;
};

// "Unknown" with no driver for a type outside the table.
const SensorTypeInfo& SensorTypeOf(int32_t type);
// The driver's result; no driver runs the unknown-sensor fallback.
int RunSensorDriver(SensorDriver driver);
