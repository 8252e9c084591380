// The attribute reader and writer behind zoCompGetParam and zoCompSetParam.
#pragma once

#include "objmodel/objmodel.h"

namespace zo {

// Run inside the export frame.
int getComponentParam(HOBJ hObj, int paramId, const UParam* in, int inCount, UParam* out, int outCount);
// True for the parameters whose reading changes nothing and runs no outside code of its own.
bool isPlainReadParam(int paramId);
int setComponentParam(HOBJ hObj, int paramId, const UParam* in, int inCount, int fullAccess);

}  // namespace zo
