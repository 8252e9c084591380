// The sequencer's part of the sensor controller's user data: the active-set word of the area
// element (kept apart from the controller driver's header, whose chunk type differs in constness).
#pragma once

#include <cstdint>

// The active-set word of the area element, then the user data to the controller.
void SequencerPublishActiveSet(uint32_t set);
// The next transfer writes the area and set element alone.
void SequencerAreaAndSetOnly();
