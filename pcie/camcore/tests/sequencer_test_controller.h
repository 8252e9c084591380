// The sensor controller object the sequencer tests drive, compiled apart from them (sequencer_test_controller.cpp).
#pragma once

#include <cstdint>

void* SequencerTestController();
// Where the controller's program holds the area element (its first chunk), minus 2048.
uint32_t SequencerTestAreaRamOffset();
