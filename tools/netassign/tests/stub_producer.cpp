// A producer that exports the session functions only and lists no interface: what a broken or foreign
// camtransport.cti on the search path looks like to the tool.
#include <cstdint>

#include "gentl/gentl.h"

#define STUB_API extern "C" __attribute__((visibility("default"))) int32_t

STUB_API GCInitLib() { return 0; }
STUB_API GCCloseLib() { return 0; }
STUB_API TLOpen(TL_HANDLE* handle) {
  static int system = 0;
  *handle = &system;
  return 0;
}
STUB_API TLClose(TL_HANDLE) { return 0; }
STUB_API TLUpdateInterfaceList(TL_HANDLE, bool8_t* changed, uint64_t) {
  if (changed) *changed = 0;
  return 0;
}
STUB_API TLGetNumInterfaces(TL_HANDLE, uint32_t* count) {
  *count = 0;
  return 0;
}
