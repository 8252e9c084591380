// zo::GenTLProducerAdapter: loading, binding, version and vendor kind of one GenTL producer.
#include "producer_adapter.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gentl_helpers.h"
#include "gentl_value_names.h"
#include "platform/directory.h"
#include "producer_call.h"
#include "support/dynamic_library.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/regular_file.h"

namespace zo {

namespace {

// A file that is there but does not load (not a library, a dependency missing) is named with the
// loader's reason; only a file that is not there is "not found".
std::string LoadFailureText(const std::string& libraryName, std::string reason) {
  // A name without a slash is left to the loader's own search, so a file test on it would prove
  // nothing and the text stays "not found". An empty reason ends there too, since there would be
  // nothing to add after the colon.
  if (libraryName.find('/') == std::string::npos || !platform::FileExists(libraryName) || reason.empty())
    return "Dynamic Library " + libraryName + " not found on the system";
  // The loader often starts its reason with the path, which the message below already names. For
  // "/opt/a.cti" the first 12 characters are compared, so "/opt/a.cti: undefined symbol: x"
  // becomes "undefined symbol: x". A reason that starts with another file, such as a missing
  // dependency, stays whole.
  if (reason.compare(0, libraryName.size() + 2, libraryName + ": ") == 0) reason.erase(0, libraryName.size() + 2);
  return "Dynamic Library " + libraryName + " could not be loaded: " + reason;
}

}  // namespace

// The order of the steps matters: the library is pinned before any of its functions is called,
// both version steps run before m_supports13 reads their result, and the producer is initialised
// last, when the whole table is bound. A throw from here means the destructor does not run, so
// neither TLClose nor GCCloseLib is called.
GenTLProducerAdapter::GenTLProducerAdapter(LogMsgWriter* log, const std::string& libraryName) : m_log(log) {
  if (libraryName.empty()) throw ELibraryNotFound("A library name cannot be empty");
  // Checked ahead of the load so that a directory, for example, is reported as what it is and not
  // with a loader error.
  if (const std::string kind = NotARegularFile(libraryName); !kind.empty())
    throw ELibraryNotFound("Dynamic Library " + libraryName + " is " + kind + ", not a library file");
  m_library = std::make_unique<DynamicLibrary>(libraryName, false);
  if (!m_library->isLoaded()) throw ELibraryNotFound(LoadFailureText(libraryName, m_library->loadError()));
  KeepResident();
  bindMandatory(libraryName);
  bindOptional();
  bindVendor();
  // Kept as a flag because the version cannot change after binding.
  m_supports13 = SupportsGenTLVersion(1, 3);
  InitialiseBounded(libraryName);
}

// A producer that could not initialise itself is not used: every later call would meet an uninitialised
// library. Nor is one that does not come back from GCInitLib or TLOpen: waiting for it would hang DMR_Init.
void GenTLProducerAdapter::InitialiseBounded(const std::string& libraryName) {
  const char* function = "zo::GenTLProducerAdapter::GenTLProducerAdapter";
  int32_t result = 0;
  // The function pointer is copied into the call instead of capturing this: after a timeout the
  // constructor throws and the adapter is gone while the call may still be running.
  if (!ProducerCall::Run([init = pGCInitLib_] { return init(); }, kProducerCallBoundMs, &result)) {
    MarkHung("GCInitLib", kProducerCallBoundMs);
    throw ETransportLayer("GCInitLib of " + libraryName + " did not return within " +
                              std::to_string(kProducerCallBoundMs) + " ms",
                          GC_ERR_TIMEOUT);
  }
  if (result) {
    ReportFailure(function, "pGCInitLib_", "()", result);
    std::string lastError;
    // Asked for a second time because ReportFailure only logs the producer's text, while the
    // exception has to carry it as well. If the query fails, lastError stays empty and the message
    // ends after the error name.
    GetLastError(&lastError);
    throw ETransportLayer("GCInitLib of " + libraryName + " failed with " + GCErrorToString(result) +
                              (lastError.empty() ? std::string() : ": " + lastError),
                          result);
  }
  // The handle lives with the call, which may write it after we stopped waiting.
  auto handle = std::make_shared<TL_HANDLE>(nullptr);
  if (!ProducerCall::Run([open = pTLOpen_, handle] { return open(handle.get()); }, kProducerCallBoundMs, &result)) {
    MarkHung("TLOpen", kProducerCallBoundMs);
    throw ETransportLayer("TLOpen of " + libraryName + " did not return within " +
                              std::to_string(kProducerCallBoundMs) + " ms",
                          GC_ERR_TIMEOUT);
  }
  // Read only after the call returned in time, so the producer's thread no longer writes to it.
  TLHandle_ = *handle;
  // Unlike a failed GCInitLib this does not throw: the adapter is constructed with whatever the
  // producer left in the handle, which is null if it wrote nothing.
  if (result) ReportFailure(function, "pTLOpen_", "( &TLHandle_ )", result);
}

// Counts one late call and returns the function that takes it off again. That function holds the
// counter and not the adapter, so it may run after the adapter is destroyed. It must run at most
// once per mark, or the count would no longer match the calls still out.
std::function<void()> GenTLProducerAdapter::MarkHung(const char* call, uint64_t boundMs) {
  m_lateCalls->fetch_add(1);
  if (m_log)
    m_log->writeError("%s: GenTL producer '%s' did not return from %s within %llu ms; it is left out until it does.\n",
                      "zo::GenTLProducerAdapter::MarkHung", libraryPath().c_str(), call,
                      static_cast<unsigned long long>(boundMs));
  return [late = m_lateCalls] { late->fetch_sub(1); };
}

// The transport layer is closed before the library that owns it, as GenTL requires. Exceptions
// from the reporting are swallowed because one leaving a destructor would end the process.
GenTLProducerAdapter::~GenTLProducerAdapter() {
  if (IsHung()) return;  // it would not come back from these either
  try {
    if (const int32_t result = pTLClose_(TLHandle_))
      ReportFailure("zo::GenTLProducerAdapter::~GenTLProducerAdapter", "pTLClose_", "( TLHandle_ )", result);
    if (const int32_t result = pGCCloseLib_())
      ReportFailure("zo::GenTLProducerAdapter::~GenTLProducerAdapter", "pGCCloseLib_", "()", result);
  } catch (...) {
  }
}

// Resolves each name of the mandatory list into the member of the same name with a trailing
// underscore, so GCInitLib goes to pGCInitLib_. The version then starts at 1.0, which bindOptional
// raises.
void GenTLProducerAdapter::bindMandatory(const std::string& libraryName) {
  // The first missing function ends the binding: later ones are not looked at.
#define ZO_BIND_MANDATORY(name)                                                                  \
  p##name##_ = reinterpret_cast<decltype(p##name##_)>(m_library->resolve(#name));                \
  if (!p##name##_) throw EExportedSymbolNotFound(#name, libraryName);
  ZO_GENTL_MANDATORY_FUNCTIONS(ZO_BIND_MANDATORY)
#undef ZO_BIND_MANDATORY
  m_major = 1;
  m_minor = 0;
}

// Sets m_minor from the functions found. With the first five functions exported but DevGetParentIF
// missing, the result is 1.3: IFGetParentTL may be bound all the same, while the functions of
// later groups stay null even if the library exports them. A caller therefore has to check the
// version or the pointer before a call.
void GenTLProducerAdapter::bindOptional() {
#define ZO_RESOLVE(name) (p##name##_ = reinterpret_cast<decltype(p##name##_)>(m_library->resolve(#name))) != nullptr
  // A group is bound only when the group before it was complete; the version follows the last full group.
  bool all = true;
  // The braced list is evaluated in full before the loop starts, so each function of the group is
  // resolved even when an earlier one is missing.
  for (bool found : {ZO_RESOLVE(GCGetNumPortURLs), ZO_RESOLVE(GCGetPortURLInfo), ZO_RESOLVE(GCReadPortStacked),
                     ZO_RESOLVE(GCWritePortStacked)})
    all = all && found;
  if (!all) return;
  m_minor = 1;
  if (!(ZO_RESOLVE(DSGetBufferChunkData))) return;
  m_minor = 3;
  for (bool found : {ZO_RESOLVE(IFGetParentTL), ZO_RESOLVE(DevGetParentIF), ZO_RESOLVE(DSGetParentDev)})
    all = all && found;
  if (!all) return;
  m_minor = 4;
  for (bool found : {ZO_RESOLVE(DSGetNumBufferParts), ZO_RESOLVE(DSGetBufferPartInfo)}) all = all && found;
  if (!all) return;
  m_minor = 5;
  for (bool found : {ZO_RESOLVE(DSAnnounceCompositeBuffer), ZO_RESOLVE(DSGetBufferInfoStacked),
                     ZO_RESOLVE(DSGetBufferPartInfoStacked), ZO_RESOLVE(DSGetNumFlows), ZO_RESOLVE(DSGetFlowInfo),
                     ZO_RESOLVE(DSGetNumBufferSegments), ZO_RESOLVE(DSGetBufferSegmentInfo)})
    all = all && found;
  if (all) m_minor = 6;
}

void GenTLProducerAdapter::bindVendor() {
  (void)(ZO_RESOLVE(TLIZO_GCSetParam));
  (void)(ZO_RESOLVE(TLIZO_DSSetStreamParam));
  // The results are stored first because || would stop at the first hit and leave the remaining
  // pointers unresolved.
  const bool ifSet = ZO_RESOLVE(TLIZO_IFSetDeviceInfo);
  const bool devSet = ZO_RESOLVE(TLIZO_DevSetParam);
  const bool queueEx = ZO_RESOLVE(TLIZO_DSQueueBufferEx);
  // One of the three is enough, so an own producer can still lack a given vendor function; test
  // its pointer before calling it.
  if (ifSet || devSet || queueEx) m_vendorKind = kVendorKindOwn;
#undef ZO_RESOLVE
}

// A producer stays mapped for the life of the process once loaded: producers may keep threads, thread-local
// data or exit handlers beyond GCCloseLib, which an unload would cut from under them.
void GenTLProducerAdapter::KeepResident() {
  const std::string path = m_library->path();
  if (path.empty()) return;
  // RTLD_NOLOAD only finds the library that is already mapped, and RTLD_NODELETE is added to it by
  // this call. The dlclose gives back the extra reference, while the flag stays.
  if (void* self = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(self);
}

// A higher major version wins whatever the minor: 1.5 supports 1.3, and 2.0 supports 1.6.
bool GenTLProducerAdapter::SupportsGenTLVersion(uint16_t major, uint16_t minor) const {
  return m_major > major || (m_major == major && m_minor >= minor);
}

std::string GenTLProducerAdapter::libraryPath() const { return m_library ? m_library->path() : std::string(); }

std::string GenTLProducerAdapter::fileName() const {
  const std::string path = libraryPath();
  // The name given to the loader stands in when the loaded library reports no path.
  return FileNameOfPath(path.empty() && m_library ? m_library->name() : path);
}

// The result is the code of the producer's last error, or the error of GCGetLastError itself when
// that query fails. In the second case, and when the reported size is not acceptable, text is left
// as it was.
int32_t GenTLProducerAdapter::GetLastError(std::string* text) {
  GC_ERROR code = 0;
  size_t size = 0;
  // The call with a null buffer only asks for the size of the text.
  if (const int32_t result = pGCGetLastError_(&code, nullptr, &size)) return result;
  if (!text || !IsAcceptableTextSize(size)) return code;
  // The extra zero byte ends the string even if the producer fills all size bytes without a
  // terminator.
  std::vector<char> buffer(size + 1, '\0');
  if (const int32_t result = pGCGetLastError_(&code, buffer.data(), &size)) return result;
  *text = buffer.data();
  return code;
}

// Call it right after the failed call, because the text comes from the producer's last error and
// another call may replace it. Without a log writer the producer is not asked at all.
void GenTLProducerAdapter::ReportFailure(const char* function, const char* member, const char* arguments,
                                         int32_t result) {
  if (!m_log) return;
  std::string lastError;
  GetLastError(&lastError);
  m_log->writeError("%s: ERROR while calling %s%s: %s(Last error from producer '%s': %s).\n", function, member,
                    arguments, GCErrorToString(result), fileName().c_str(), lastError.c_str());
}

// This and the next two wrappers run on the caller's thread without a time bound and hand the
// producer's code back unchanged after logging it.
int32_t GenTLProducerAdapter::GetNumInterfaces(uint32_t* count) {
  const int32_t result = pTLGetNumInterfaces_(TLHandle_, count);
  if (result) ReportFailure("zo::GenTLProducerAdapter::GetNumInterfaces", "pTLGetNumInterfaces_", "( TLHandle_, piNumIfaces )", result);
  return result;
}

int32_t GenTLProducerAdapter::GetInterfaceID(uint32_t index, char* id, size_t* size) {
  const int32_t result = pTLGetInterfaceID_(TLHandle_, index, id, size);
  if (result)
    ReportFailure("zo::GenTLProducerAdapter::GetInterfaceID", "pTLGetInterfaceID_", "( TLHandle_, iIndex, sID, piSize )", result);
  return result;
}

int32_t GenTLProducerAdapter::OpenInterface(const char* id, IF_HANDLE* handle) {
  const int32_t result = pTLOpenInterface_(TLHandle_, id, handle);
  if (result)
    ReportFailure("zo::GenTLProducerAdapter::OpenInterface", "pTLOpenInterface_", "( TLHandle_, sIfaceID, phIface )", result);
  return result;
}

// The producer gets timeoutMs as its own limit and the wait allows 10000 ms more, so 1000 ms gives
// a bound of 11000 ms. On a timeout changed is not touched; after a return in time it is copied
// even when the call failed.
int32_t GenTLProducerAdapter::UpdateInterfaceList(bool8_t* changed, uint64_t timeoutMs) {
  if (IsHung()) return GC_ERR_TIMEOUT;
  auto flag = std::make_shared<bool8_t>(changed ? *changed : 0);
  const uint64_t bound = timeoutMs + kProducerCallBoundMs;
  // Captures values and the shared flag only, since neither the caller's changed nor the adapter
  // need exist when a late call writes its result.
  ProducerCall call([update = pTLUpdateInterfaceList_, system = TLHandle_, flag, timeoutMs] {
    return update(system, flag.get(), timeoutMs);
  });
  if (!call.WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(bound))) {
    // The mark is set before the callback is registered. If the call returned in between,
    // WhenReturned runs the callback at once and the count still comes out even.
    call.WhenReturned(MarkHung("TLUpdateInterfaceList", bound));
    return GC_ERR_TIMEOUT;
  }
  const int32_t result = call.result();
  if (changed) *changed = *flag;
  if (result)
    ReportFailure("zo::GenTLProducerAdapter::UpdateInterfaceList", "pTLUpdateInterfaceList_",
                  "( TLHandle_, pbChanged, iTimeout )", result);
  return result;
}

// Trailing separators are skipped: for "/opt/cti/" end is 7 and start is 4, which gives "cti". A
// path made of separators only is returned unchanged, as is an empty one.
std::string FileNameOfPath(const std::string& path) {
  const size_t end = path.find_last_not_of("/\\");
  if (end == std::string::npos) return path;
  const size_t start = path.find_last_of("/\\", end);
  return path.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// The adapter is used again by the destructor, so it must not be null and has to outlive the
// scope, as must the open device handle.
GVCPTimeoutScope::GVCPTimeoutScope(GenTLProducerAdapter* adapter, DEV_HANDLE device, uint32_t temporaryTimeoutMs,
                                   LogMsgWriter* log)
    : adapter_(adapter), hDev_(device), log_(log) {
  if (!adapter_->isOwnProducer() || !adapter_->pTLIZO_DevSetParam_) {
    if (log_)
      log_->writeError("%s: This GenTL producer(%s) does not allow to configure the GVCP message timeout.\n",
                       "zo::GVCPTimeoutScope::GVCPTimeoutScope", adapter_->fileName().c_str());
    return;
  }
  INFO_DATATYPE dataType = INFO_DATATYPE_UNKNOWN;
  uint32_t value = 0;
  size_t size = sizeof value;
  // A failed read does not stop the change: oldTimeout_ keeps its initial 200, and that is what
  // the destructor writes back.
  if (const int32_t result = adapter_->pDevGetInfo_(hDev_, DEVICE_INFO_GVCP_MESSAGE_TIMEOUT, &dataType, &value, &size)) {
    adapter_->ReportFailure("zo::GVCPTimeoutScope::GVCPTimeoutScope", "pDevGetInfo_",
                            "( hDev_, GenTL::DEVICE_INFO_GVCP_MESSAGE_TIMEOUT, &dataType, &oldTimeout_, &bufSize )", result);
  } else {
    oldTimeout_ = value;
  }
  if (const int32_t result = adapter_->pTLIZO_DevSetParam_(hDev_, DEVICE_INFO_GVCP_MESSAGE_TIMEOUT, &temporaryTimeoutMs,
                                                           sizeof temporaryTimeoutMs))
    adapter_->ReportFailure("zo::GVCPTimeoutScope::GVCPTimeoutScope", "pTLIZO_DevSetParam_",
                            "( hDev_, GenTL::DEVICE_INFO_GVCP_MESSAGE_TIMEOUT, &tempTimeout, sizeof( tempTimeout ) )",
                            result);
}

GVCPTimeoutScope::~GVCPTimeoutScope() {
  try {
    // The same test as in the constructor; the table does not change after binding, so a timeout
    // that was never set is not restored either.
    if (!adapter_->isOwnProducer() || !adapter_->pTLIZO_DevSetParam_) return;
    if (const int32_t result = adapter_->pTLIZO_DevSetParam_(hDev_, DEVICE_INFO_GVCP_MESSAGE_TIMEOUT, &oldTimeout_,
                                                             sizeof oldTimeout_))
      adapter_->ReportFailure("zo::GVCPTimeoutScope::~GVCPTimeoutScope", "pTLIZO_DevSetParam_",
                              "( hDev_, GenTL::DEVICE_INFO_GVCP_MESSAGE_TIMEOUT, &oldTimeout_, sizeof( oldTimeout_ ) )",
                              result);
  } catch (...) {
  }
}

}  // namespace zo
