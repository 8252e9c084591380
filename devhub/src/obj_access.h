// Helpers shared by the OBJ_ exports: refusals with a last error, attribute queries and text copies.
#pragma once

#include <cstddef>
#include <string>

#include "devhub/dmr_types.h"
#include "objmodel/objmodel.h"

namespace zo::devhub {

// Stores code and text as the calling thread's last error and returns code.
int Refuse(int code, const std::string& text);
// -2029 with "Invalid value for '<name>'(NULL)".
int NullPointer(const char* parameterName);
// -2029 with "'<name>' must not be 0".
int RefuseZero(const char* parameterName);

// One attribute query with caller rights semantics of the object model; out receives out[0].
int QueryParam(HOBJ hObj, int paramId, UParam& out, const UParam* in = nullptr, int inCount = 0);
UParam IntParam(int value);
UParam UIntParam(unsigned int value);
UParam TextParam(const char* text);

// The navigation queries answer a list's own handle (index 0xFFFF) when there is no component.
HOBJ NoComponentAsInvalid(HOBJ handle);

// Copies text into buf of size bytes, cut to size - 1 characters and terminated; nothing with size 0.
void CopyCut(const char* text, char* buf, size_t size);
// The object model counts buffer sizes in unsigned int; larger buffers are offered as its largest size.
unsigned int ClampSize(size_t size);

}  // namespace zo::devhub
