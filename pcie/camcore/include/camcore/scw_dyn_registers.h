// What the IMX frame timing takes of the sensor controller wrapper: after the first count dynamic
// registers, the rest up to the controller's number are written 0 and all are activated.
#pragma once

#include <cstdint>

int32_t SCW_WriteRemainingDynRegistersAndActivateAll(int32_t count);
