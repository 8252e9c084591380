// What the sensor facade takes from the I/O programmer, the streaming channel and the sensor
// controller's user data; defined by their owners (weak stand-ins until then).
#pragma once

#include <cstdint>

#include "camcore/streaming_manager.h"

int ipguAcquisitionStart();
void SensorCtrlSetUpdateUserDataNecessary(int necessary);
int SensorCtrlUpdateUserDataElements();
