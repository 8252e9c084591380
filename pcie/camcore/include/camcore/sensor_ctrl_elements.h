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
// One element by index, whose data holds the element's packet. 0, or -4 when the elements are not
// allocated or the index is out of range (*out is then null).
int SensorCtrlGetUserDataElement(int index, ControlChunk** out);
// Holds the user-data lock for its scope, the lock a transfer holds: every writer of an element's
// bytes writes and marks under it, so that a transfer on another thread (the frame interrupt, the
// dispatcher) sends each element old or new, never half written. The lock is recursive: its holder
// may mark and transfer. The auto-mode, sequencer and sensor-access locks come before it: under it
// run only element writes, marks, transfers and register accesses, never a wait for those.
class SensorCtrlUserDataGuard {
 public:
  SensorCtrlUserDataGuard();
  ~SensorCtrlUserDataGuard();
  SensorCtrlUserDataGuard(const SensorCtrlUserDataGuard&) = delete;
  SensorCtrlUserDataGuard& operator=(const SensorCtrlUserDataGuard&) = delete;
};
// The bytes of user data a frame carries: 10, and each element's length plus 1.
uint32_t fpga_get_byte_length_of_userdata();
void SensorCtrlSetUpdateUserDataNecessary(int flag);
bool SensorCtrlIsUpdateUserDataNecessary();
// Limits the calling thread's next transfer to element 0.
void SensorCtrlUpdateAOIAndSequencerSetOnly();
// Writes element 0 alone after the calling thread's SensorCtrlUpdateAOIAndSequencerSetOnly, else
// every element in index order and clears the mark; the limit ends either way. The dispatcher and
// the frame interrupt's sequencer both transfer: thread-safe. 0, or -4 without array or elements.
int SensorCtrlUpdateUserDataElements();
// Makes the elements the chunks of the sensor controller ("/dev/sensor_ctrl_2_0"), which its
// program build lays out one after the other. 0, or -3 when the controller has no room.
int SensorCtrlStoreUserDataElements(const ControlChunk* elements, int count);
// Rewrites one element where the controller's program holds it. 0 or more (the next control-RAM
// word), or -1 when the element is not one of the controller's chunks or the program is not built.
int SensorCtrlWriteUserDataElement(const ControlChunk* element);
