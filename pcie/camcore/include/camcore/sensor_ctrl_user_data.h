// The sensor controller's user-data elements as the video stream functions use them: one element
// by index, whose data holds the element's packet. Defined by the sensor controller's owner.
#pragma once

#include <cstdint>

#include "camcore/sensor_ctrl.h"

inline constexpr int kUserDataElementIndexAoiAndSequencerSet = 0;
inline constexpr int kUserDataElementIndexBinning = 1;

// 0, or -4 when the elements are not allocated or the index is out of range.
int SensorCtrlGetUserDataElement(int index, ControlChunk** out);
// 1 when smart frame recall is in use.
int CCM_IsSmartFrameRecallEnabled();
