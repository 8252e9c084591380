// A library that exports only the first few FreeImage entry points the binding resolves.
#include "freeimage_partial_module.h"

#define ZO_EXPORT extern "C" __attribute__((visibility("default")))
ZO_EXPORT void FreeImage_SetOutputMessage(zo::freeimage::OutputMessageFunction) {}
ZO_EXPORT zo::freeimage::FIBITMAP* FreeImage_AllocateT(zo::freeimage::FREE_IMAGE_TYPE, int, int, int,
                                                       unsigned, unsigned, unsigned) {
  return nullptr;
}
ZO_EXPORT void FreeImage_Unload(zo::freeimage::FIBITMAP*) {}
