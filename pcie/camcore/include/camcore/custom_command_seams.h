// What the custom command manager calls in the sequencer, the frame buffer, the streaming manager
// and the sensor manager.
#pragma once

#include <cstdint>

#include "camcore/frame_buffer.h"
#include "camcore/sequencer_ctrl_manager.h"
#include "camcore/streaming_manager.h"

void SensorManagerUpdateFrameBufferFrameCount();
void SensorCtrlSetUpdateUserDataNecessary(int necessary);
