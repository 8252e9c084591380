// The exports of libsupport_freeimage_partial.so: the first few FreeImage entry points the binding
// resolves, of the types it binds them to.
#pragma once

#include "support/freeimage_binding.h"

extern "C" {
void FreeImage_SetOutputMessage(zo::freeimage::OutputMessageFunction function);
zo::freeimage::FIBITMAP* FreeImage_AllocateT(zo::freeimage::FREE_IMAGE_TYPE type, int width, int height, int bpp,
                                             unsigned redMask, unsigned greenMask, unsigned blueMask);
void FreeImage_Unload(zo::freeimage::FIBITMAP* bitmap);
}
