// libzocom.so: activation and task memory for COM clients of the kit (zocom/com.h).
#include "platform/com.h"
#include "platform/com_server.h"

#define ZOCOM_EXPORT extern "C" __attribute__((visibility("default")))

using namespace platform;

ZOCOM_EXPORT HRESULT zoCoCreateInstance(const CLSID* clsid, IUnknown* outer, uint32_t context, const IID* iid,
                                        void** ppv) {
  if (!clsid || !iid || !ppv) return E_POINTER;
  return CoCreateInstance(*clsid, outer, context, *iid, ppv);
}

ZOCOM_EXPORT void* zoCoTaskMemAlloc(std::size_t size) { return CoTaskMemAlloc(size); }

ZOCOM_EXPORT void zoCoTaskMemFree(void* block) { CoTaskMemFree(block); }
