// A small property tree for the OBJ_ tests, built directly with the object model's exports.
#pragma once

#include <cstdint>
#include <string>

#include "devhub_test_support.h"
#include "objmodel/objmodel.h"

namespace zo::devhub::test {

// Root (in a container list, so it has a slot handle):
//   Width int [640] min 16 max 4096 step 8, "%d"   Gain double [1.5]   Big int64 [2^40]
//   Pointer ptr   PixelFormat string ["Mono8"]   ReadOnly int [7], read access only
//   Mode int dict Off 0/On 1/Continuous 2 [1]      FMode double dict Half 0.5/Full 1.0
//   BigMode int64 dict Small 1/Huge 2^40            Array int [1 2 3 4]
//   FArray double [0.5 1.5]   BigArray int64 [2^33 -5]   Blob binary   Calc@iif method
//   Setting (list) / Camera (list) / Exposure int [20000]
//   Empty (list, no children)
struct ObjTree {
  ObjTree();
  ~ObjTree();
  ObjTree(const ObjTree&) = delete;
  ObjTree& operator=(const ObjTree&) = delete;

  HLIST container = INVALID_ID;  // own handle of the top-level list holding Root
  HLIST root = INVALID_ID;       // slot handle of Root
  HLIST rootContent = INVALID_ID;
  HOBJ width, gain, big, pointer, pixelFormat, readOnly, mode, fMode, bigMode, array, fArray, bigArray, blob, calc;
  HLIST setting = INVALID_ID, camera = INVALID_ID, empty = INVALID_ID;
  HOBJ exposure = INVALID_ID;
  int childCount = 0;

  // Parameters of the last Calc call.
  static int s_calledInt;
  static double s_calledDouble;
  static int s_calls;
};

// The calling thread's last error text (and code).
inline std::string LastErrorText(int* code = nullptr) { return lastErrorText(code); }

}  // namespace zo::devhub::test
