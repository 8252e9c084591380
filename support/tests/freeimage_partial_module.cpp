// A library that exports only the first few FreeImage entry points the binding resolves.
#define ZO_EXPORT extern "C" __attribute__((visibility("default")))
ZO_EXPORT void FreeImage_SetOutputMessage(void*) {}
ZO_EXPORT void* FreeImage_AllocateT(int, int, int, int, unsigned, unsigned, unsigned) { return nullptr; }
ZO_EXPORT void FreeImage_Unload(void*) {}
