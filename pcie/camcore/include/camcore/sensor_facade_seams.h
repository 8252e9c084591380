// What the sensor facade takes from the I/O programmer, the streaming channel and the sensor
// controller's user data; defined by their owners (weak stand-ins until then).
#pragma once

#include <cstdint>

int ipguAcquisitionStart();
int StreamingChannelSetDynVarPacket(uint32_t width, uint32_t height, uint32_t flags, uint8_t* elementData);
void SensorCtrlSetUpdateUserDataNecessary(int necessary);
int SensorCtrlUpdateUserDataElements();
