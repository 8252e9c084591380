// Checks of an image record whose pixel data are about to be read, shared by the save and the copy.
#pragma once

#include "devhub/image_buffer.h"

namespace zo::devhub {

// The data pointer and the size: vpData set (-2108 "Invalid value for '<name>->vpData'(NULL)"), iWidth and
// iHeight above 0 (-2112 "Invalid value for '<name>->iWidth'(%d). Must be greater than 0"). With
// dataOptional a record without pixel data passes with a width and height of 0, never below. 0 when the
// record passes; otherwise the code, with the last error set.
int CheckImageRecordHeader(const ImageBuffer& record, const char* name, bool dataOptional = false);

// For a pixel format whose layout is known: channels, pitches and size that cover every byte width and
// height claim, else -2112 "Image buffer(WxH, format) cannot be <action>: why", the last error set. 0 when
// the record passes or its format has no known layout.
int CheckImageRecordLayout(const ImageBuffer& record, const char* action);

}  // namespace zo::devhub
