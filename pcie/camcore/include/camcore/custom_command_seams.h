// What the custom command manager calls in the sequencer, the frame buffer, the streaming manager
// and the sensor manager.
#pragma once

#include <cstdint>

#include "camcore/sequencer_ctrl_manager.h"
#include "camcore/streaming_manager.h"

// Frame buffer: a stored unprocessed frame; 0 or a GenCP status.
uint32_t FB_SmartFrameRecall_RequestOrgAOI(uint64_t timestamp, uint64_t accuracy, uint32_t x, uint32_t y,
                                           uint32_t width, uint32_t height, uint32_t identifier);
void SensorManagerUpdateFrameBufferFrameCount();
void SensorCtrlSetUpdateUserDataNecessary(int necessary);
