// What the test driver library records of its calls; read by the tests through TestDriverGetState.
#pragma once

#include "objmodel/objmodel.h"

struct TestDriverState {
  int enumCount = 0;
  HOBJ lastEnumList = 0;
  int enumCloseCount = 0;
  int initCount = 0;
  int closeCount = 0;
  int setParamCount = 0;
  HOBJ lastSetParamHandle = 0;
  int lastSetParamId = 0;
  HOBJ customFeatureList = -1;
  HOBJ lastInitEntry = -1;
  HOBJ lastClosedDriver = -1;
  // The maintenance methods: the last one called ("Export@i", "Copy@is:<name>", ...) with its
  // int argument, and how often the digital inputs were updated.
  char lastMethod[128] = "";
  int lastMethodValue = 0;
  int ioUpdateCount = 0;
};

// Exported by the test driver library.
extern "C" TestDriverState* TestDriverGetState();
using TestDriverGetStateFn = decltype(&TestDriverGetState);
