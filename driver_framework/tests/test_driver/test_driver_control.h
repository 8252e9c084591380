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

// The library's test controls, by device serial: -1 when the serial names no open device.
// Before the enumeration: a device the library finds (-1 for a null serial).
ZO_TEST_DRIVER_API int TestDriver_AddDevice(const char* serial, int resultQueueCount, int defaultRequestCount,
                                            int userControlledImageProcessing);
ZO_TEST_DRIVER_API int TestDriver_SetMode(const char* serial, int mode);
ZO_TEST_DRIVER_API int TestDriver_SetReady(const char* serial, int ready);
ZO_TEST_DRIVER_API int TestDriver_FailPrepare(const char* serial, int code);
ZO_TEST_DRIVER_API int TestDriver_Release(const char* serial, int count, int result);
// counter -1: the number of requests the device holds.
ZO_TEST_DRIVER_API int TestDriver_Counter(const char* serial, int counter);
// Before the enumeration, gives the device memorySize bytes of user data (empty); writeResult is what
// writing them to the device answers (may be changed at any time).
ZO_TEST_DRIVER_API int TestDriver_SetUserData(const char* serial, int memorySize, int writeResult);
// The device function object's LoadSettings returns code (without raising and without loading) while
// code is not 0.
ZO_TEST_DRIVER_API int TestDriver_FailLoadSettings(const char* serial, int code);
// The callers inside the open driver's ImageRequestWaitFor; -1 when the device is not open.
ZO_TEST_DRIVER_API int TestDriver_ActiveWaits(const char* serial);

using TestDriverAddDeviceFn = decltype(&TestDriver_AddDevice);
using TestDriverSetIntFn = decltype(&TestDriver_SetMode);
using TestDriverReleaseFn = decltype(&TestDriver_Release);
using TestDriverCounterFn = decltype(&TestDriver_Counter);
using TestDriverFailPrepareFn = decltype(&TestDriver_FailPrepare);
using TestDriverSetUserDataFn = decltype(&TestDriver_SetUserData);
