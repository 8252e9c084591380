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
};

using TestDriverGetStateFn = TestDriverState* (*)();
