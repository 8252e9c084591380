// The fixed indexes of the sensor controller's user-data elements the video stream functions read;
// the elements themselves are in sensor_ctrl_elements.h.
#pragma once

#include <cstdint>

#include "camcore/sensor_ctrl.h"

inline constexpr int kUserDataElementIndexAoiAndSequencerSet = 0;
inline constexpr int kUserDataElementIndexBinning = 1;
