// The sensor controller's user-data elements: the area and sequencer set, binning, white balance
// and microsequencer blocks the FPGA's sensor controller reads from its control RAM.
#pragma once

#include <cstdint>

#include "camcore/sensor_ctrl_user_data.h"

extern int g_UserDataElementIndexAoiAndSequencerSet;
extern int g_UserDataElementIndexBinning;
extern int g_UserDataElementIndexWhiteBalance;
extern int g_UserDataElementIndexMicroSequencer;
// Elements this camera variant does not have: -1.
extern int g_UserDataElementIndexFramebuffer;
extern int g_UserDataElementIndexMultiAoi;
extern int g_UserDataElementIndexMultiPart;
extern int g_UserDataElementIndexDynAoi;
extern int g_UserDataElementIndexDPC;

// 0, or -3 when the array cannot be had (count 0).
int SensorCtrlAllocateUserDataElements();
// 0, or -4 when there is no array.
int SensorCtrlFreeUserDataElements();
int SensorCtrlGetUserDataElementCount();
void SensorCtrlSetUpdateUserDataNecessary(int flag);
bool SensorCtrlIsUpdateUserDataNecessary();
void SensorCtrlUpdateAOIAndSequencerSetOnly();
// Writes element 0 alone after SensorCtrlUpdateAOIAndSequencerSetOnly, else every element in index
// order, then clears both flags. 0, or -4 without array or elements.
int SensorCtrlUpdateUserDataElements();
// Writes one element into the sensor controller's control RAM ("/dev/sensor_ctrl_2_0").
int SensorCtrlWriteUserDataElement(const ControlChunk* element);
