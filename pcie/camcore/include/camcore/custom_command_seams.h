// What the custom command manager calls in the sequencer, the frame buffer, the streaming manager
// and the sensor manager. Weak stand-ins answer when those managers are not linked in.
#pragma once

#include <cstdint>

// Sequencer manager: 1 when SequencerMode is implemented.
int SEQM_IsSequencerImplemented();
// 0 when valid, else 0x8002.
int SEQM_ValidateValueForSequencerSet(int set, int kind, int index, int64_t value);
void SEQM_UpdateValueInSequencerSet(int set, int kind, int index, double value);
// Frame buffer: a stored unprocessed frame; 0 or a GenCP status.
uint32_t FB_SmartFrameRecall_RequestOrgAOI(uint64_t timestamp, uint64_t accuracy, uint32_t x, uint32_t y,
                                           uint32_t width, uint32_t height, uint32_t identifier);
void SensorManagerUpdateFrameBufferFrameCount();
int StreamingChannelSetDynVarPacket(uint32_t width, uint32_t height, int channel, uint8_t* elementData);
void SensorCtrlSetUpdateUserDataNecessary(int necessary);
