// Our COM subset: result codes, GUIDs and their texts, IUnknown, CUnknown with aggregation, task memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "zocom/com.h"

namespace platform {

// HRESULT codes, GUID, IUnknown and the interface ids of IUnknown and IClassFactory: <zocom/com.h>.

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string GuidToString(const GUID& guid);
// Accepts the text with or without braces, either case; nothing on malformed text.
std::optional<GUID> GuidFromString(const std::string& text);

// The inner, non-delegating side of an object that may be aggregated.
struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** ppv) = 0;
  virtual uint32_t NonDelegatingAddRef() = 0;
  virtual uint32_t NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};

// Counts the live objects of a server for DllCanUnloadNow. Thread-safe.
class ObjectCount {
 public:
  static void increment() { s_count.fetch_add(1); }
  static void decrement() { s_count.fetch_sub(1); }
  static long value() { return s_count.load(); }

 private:
  static inline std::atomic<long> s_count{0};
};

// A named object of a server, counted for DllCanUnloadNow while it lives.
class CBaseObject {
 public:
  explicit CBaseObject(const char* name) : m_name(name ? name : "") { ObjectCount::increment(); }
  virtual ~CBaseObject() { ObjectCount::decrement(); }
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  const std::string& name() const { return m_name; }

 private:
  std::string m_name;
};

// Base of our COM objects: a reference count, delegation to an outer unknown when aggregated,
// and deletion on the last release. The reference count is thread-safe.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(const char* name, IUnknown* outer);
  ~CUnknown() override;

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** ppv) override;
  uint32_t NonDelegatingAddRef() override;
  uint32_t NonDelegatingRelease() override;

  // The unknown that QueryInterface, AddRef and Release of the object's interfaces go to.
  IUnknown* GetOwner() const { return m_owner; }

 private:
  struct NonDelegatingAdapter;
  std::atomic<uint32_t> m_refCount{0};
  IUnknown* m_owner;  // the outer unknown, or our own non-delegating side
  IUnknown* m_self;   // adapter giving IUnknown calls to the non-delegating side
};

// Hands the interface pointer out with one reference added.
HRESULT GetInterface(IUnknown* unknown, void** ppv);

// Declares the three IUnknown methods of an interface class as forwarding to the owner.
#define ZO_DECLARE_IUNKNOWN                                                                         \
  ::platform::HRESULT QueryInterface(::platform::REFIID iid, void** ppv) override {               \
    return GetOwner()->QueryInterface(iid, ppv);                                                   \
  }                                                                                                \
  uint32_t AddRef() override { return GetOwner()->AddRef(); }                                      \
  uint32_t Release() override { return GetOwner()->Release(); }

// COM on the calling thread: counted per thread; the first call answers S_OK, later ones S_FALSE
// (already initialised), RPC_E_CHANGED_MODE when the concurrency model differs from the first.
inline constexpr uint32_t COINIT_MULTITHREADED = 0x0;
inline constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;
HRESULT CoInitializeEx(void* reserved, uint32_t model);
void CoUninitialize();

// Task memory: the allocator whose blocks a callee hands to its caller.
void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* block);

}  // namespace platform
