// Test controls of the test driver library: the devices it finds and the behaviour of its fake device.
#pragma once

#include <cstdint>

#define ZO_TEST_DRIVER_API extern "C" __attribute__((visibility("default")))

// Capture modes of the fake device.
enum TTestDeviceMode : int {
  tdmImmediate = 0,  // captures on the worker thread while Execute runs
  tdmHold = 1,       // keeps requests until TestDriver_Release gives them back; an abort returns them
  tdmHoldThroughAbort = 2  // as tdmHold, but an abort leaves them held
};

// Counters of an open fake device (TestDriver_Counter).
enum TTestDeviceCounter : int {
  tdcExecutes = 0,
  tdcTrialExecutes = 1,
  tdcDiscarded = 2,
  tdcUnlocked = 3,
  tdcAborted = 4,
  tdcDeviceControls = 5,
  tdcLastDeviceControl = 6,
  tdcReadyQueries = 7  // how often the worker asked whether the device takes a new request
};

using TestDriverAddDeviceFn = int (*)(const char* serial, int resultQueueCount, int defaultRequestCount,
                                      int userControlledImageProcessing);
using TestDriverSetIntFn = int (*)(const char* serial, int value);
using TestDriverReleaseFn = int (*)(const char* serial, int count, int result);
using TestDriverCounterFn = int (*)(const char* serial, int counter);
using TestDriverFailPrepareFn = int (*)(const char* serial, int code);
// TestDriver_SetUserData(serial, memorySize, writeResult): before the enumeration, gives the device
// memorySize bytes of user data (empty); writeResult is what writing them to the device answers
// (may be changed at any time).
using TestDriverSetUserDataFn = int (*)(const char* serial, int memorySize, int writeResult);
// TestDriver_FailLoadSettings(serial, code): the device function object's LoadSettings returns code
// (without raising and without loading) while code is not 0.
// TestDriver_ActiveWaits(serial): the callers inside the open driver's ImageRequestWaitFor; -1 when
// the device is not open.
