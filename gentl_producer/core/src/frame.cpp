// The GenTL interface frame: global lock, state, handle registry, last error, failure conversion,
// caller-buffer writers.
#include "frame.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/module.h"
#include "support/debug_flags.h"
#include "support/environment.h"
#include "support/sync.h"

namespace GenTL {

namespace {

zo::CCriticalSection& globalSection() {
  static zo::CCriticalSection section;
  return section;
}
thread_local int t_globalDepth = 0;

struct LastErrorRecord {
  int32_t code = 0;
  char text[kLastErrorTextSize] = "No error";
};
thread_local LastErrorRecord t_lastError;

std::mutex& openDevicesLock() {
  static std::mutex lock;
  return lock;
}
std::set<const void*>& openDevices() {
  static std::set<const void*> devices;
  return devices;
}
std::mutex& openStreamsLock() {
  static std::mutex lock;
  return lock;
}
std::map<const void*, std::pair<zo::DataStreamModule*, DeviceModule*>>& openStreams() {
  static std::map<const void*, std::pair<zo::DataStreamModule*, DeviceModule*>> streams;
  return streams;
}
std::mutex& registryLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_map<const void*, unsigned>& registry() {
  static std::unordered_map<const void*, unsigned> objects;
  return objects;
}

// The frame's static objects exist before the first call.
[[maybe_unused]] const bool g_staticsCreated = [] {
  globalSection();
  Log();
  openDevices();
  openStreams();
  registry();
  return true;
}();

}  // namespace

// ---------------------------------------------------------------------------------------------
void GlobalLock::lock() {
  globalSection().lock();
  ++t_globalDepth;
}

void GlobalLock::unlock() {
  --t_globalDepth;
  globalSection().unlock();
}

bool GlobalLock::heldByCurrentThread() { return t_globalDepth > 0; }
int GlobalLock::depth() { return t_globalDepth; }

ScopedGlobalUnlock::ScopedGlobalUnlock() : m_levels(t_globalDepth) {
  for (int i = 0; i < m_levels; ++i) GlobalLock::unlock();
}

ScopedGlobalUnlock::~ScopedGlobalUnlock() {
  for (int i = 0; i < m_levels; ++i) GlobalLock::lock();
}

// ---------------------------------------------------------------------------------------------
LibraryState& State() {
  static LibraryState state;
  return state;
}

zo::LogMsgWriter& Log() {
  static zo::LogMsgWriter writer("camtransport", zo::kDebugFlagsFileName);
  return writer;
}

bool AddOpenDevice(DeviceModule* device) {
  std::lock_guard<std::mutex> guard(openDevicesLock());
  return openDevices().insert(device).second;
}

bool RemoveOpenDevice(DeviceModule* device) {
  std::lock_guard<std::mutex> guard(openDevicesLock());
  return openDevices().erase(device) != 0;
}

DeviceModule* FindOpenDeviceByAddress(const void* handle) {
  std::lock_guard<std::mutex> guard(openDevicesLock());
  auto found = openDevices().find(handle);
  return found == openDevices().end() ? nullptr : static_cast<DeviceModule*>(const_cast<void*>(*found));
}

void RegisterOpenStream(zo::DataStreamModule* stream, DeviceModule* device) {
  std::lock_guard<std::mutex> guard(openStreamsLock());
  openStreams().emplace(static_cast<const void*>(stream), std::make_pair(stream, device));
}

void UnregisterOpenStream(zo::DataStreamModule* stream) {
  std::lock_guard<std::mutex> guard(openStreamsLock());
  openStreams().erase(static_cast<const void*>(stream));
}

DeviceModule* OpenStreamDevice(const void* handle) {
  std::lock_guard<std::mutex> guard(openStreamsLock());
  auto found = openStreams().find(handle);
  return found == openStreams().end() ? nullptr : found->second.second;
}

zo::DataStreamModule* FindOpenStream(const void* handle) {
  std::lock_guard<std::mutex> guard(openStreamsLock());
  auto found = openStreams().find(handle);
  return found == openStreams().end() ? nullptr : found->second.first;
}

// ---------------------------------------------------------------------------------------------
void RegisterHandle(const void* object, unsigned kinds) {
  std::lock_guard<std::mutex> guard(registryLock());
  registry()[object] |= kinds;
}

void UnregisterHandle(const void* object, unsigned kinds) {
  std::lock_guard<std::mutex> guard(registryLock());
  auto found = registry().find(object);
  if (found == registry().end()) return;
  found->second &= ~kinds;
  if (found->second == 0) registry().erase(found);
}

bool IsLiveHandle(const void* object, unsigned kind) {
  if (!object) return false;
  std::lock_guard<std::mutex> guard(registryLock());
  auto found = registry().find(object);
  return found != registry().end() && (found->second & kind) == kind;
}

// ---------------------------------------------------------------------------------------------
void StoreLastError(int32_t code, const std::string& text) {
  t_lastError.code = code;
  const size_t n = std::min(text.size(), kLastErrorTextSize - 1);
  std::memcpy(t_lastError.text, text.data(), n);
  t_lastError.text[n] = '\0';
}

int32_t LastErrorCode() { return t_lastError.code; }
std::string LastErrorText() { return t_lastError.text; }

// ---------------------------------------------------------------------------------------------
void CheckFrame(const char* functionName, unsigned checks) {
  if ((checks & kCheckInit) && !State().initialised) {
    throw zo::ETLModuleNotInitialised(zo::FormatString("'GCInitLib' must be called before calling '%s'", functionName));
  }
  if ((checks & kCheckTLOpen) && !State().tlOpen) {
    throw zo::ETLModuleNotInitialised(zo::FormatString("'TLOpen' must be called before calling '%s'", functionName));
  }
}

int32_t ConvertCurrentException(std::string& message) {
  try {
    throw;
  } catch (const zo::ETransportLayer& e) {
    if (e.code() == 0) {
      message.clear();
      return 0;
    }
    message = e.message();
    return e.code();
  } catch (const zo::Ezo& e) {
    message = e.message();
    return GC_ERR_ERROR;
  } catch (const std::exception& e) {
    message = e.what();
    return GC_ERR_INVALID_PARAMETER;
  } catch (...) {
    message = "Unknown exception";
    return GC_ERR_ERROR;
  }
}

int32_t FinishExport(const char* functionName, int32_t result, const std::string& message) {
  if (result != 0) {
    if (result != GC_ERR_NOT_INITIALIZED) StoreLastError(result, message);
    if (!message.empty()) Log().writeError("%s: %s.\n", functionName, message.c_str());
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
namespace {
[[noreturn]] void tooSmallU(size_t given, size_t needed) {
  throw zo::ETLBufferTooSmall(zo::FormatString("Buffer too small. Got %u while %u where needed",
                                               static_cast<unsigned>(given), static_cast<unsigned>(needed)));
}
[[noreturn]] void tooSmallZ(size_t given, size_t needed) {
  throw zo::ETLBufferTooSmall(zo::FormatString("Buffer too small. Got %zu while %zu where needed", given, needed));
}

template <typename T>
void copyFixed(const T& value, void* buffer, size_t* size, bool wideText) {
  if (!size) throw zo::ETLInvalidParameter("The pointer to receive the size(piSize) is invalid");
  if (buffer) {
    if (*size < sizeof(T)) {
      const size_t given = *size;
      *size = sizeof(T);
      if (wideText) tooSmallZ(given, sizeof(T));
      tooSmallU(given, sizeof(T));
    }
    std::memcpy(buffer, &value, sizeof(T));
  }
  *size = sizeof(T);
}
}  // namespace

void copyStringToBuffer(const std::string& value, void* buffer, size_t* size) {
  if (!size) throw zo::ETLInvalidParameter("Invalid destination buffer size pointer");
  const size_t needed = value.size() + 1;
  if (buffer) {
    if (*size < needed) tooSmallZ(*size, needed);
    std::memcpy(buffer, value.c_str(), needed);
  }
  *size = needed;
}

void copyBool8ToBuffer(bool value, void* buffer, size_t* size) {
  const bool8_t byte = value ? 1 : 0;
  copyFixed(byte, buffer, size, false);
}
void copyInt32ToBuffer(int32_t value, void* buffer, size_t* size) { copyFixed(value, buffer, size, false); }
void copyUInt32ToBuffer(uint32_t value, void* buffer, size_t* size) { copyFixed(value, buffer, size, false); }
void copyInt64ToBuffer(int64_t value, void* buffer, size_t* size) { copyFixed(value, buffer, size, false); }
void copyUInt64ToBuffer(uint64_t value, void* buffer, size_t* size) { copyFixed(value, buffer, size, true); }
void copyPtrToBuffer(const void* value, void* buffer, size_t* size) { copyFixed(value, buffer, size, false); }

void copyBytesToBuffer(const void* data, size_t length, void* buffer, size_t* size) {
  if (!size) throw zo::ETLInvalidParameter("Invalid destination buffer size pointer");
  if (buffer) {
    if (*size < length) {
      const size_t given = *size;
      *size = length;
      tooSmallZ(given, length);
    }
    if (length) std::memcpy(buffer, data, length);
  }
  *size = length;
}

void checkInfoPointers(const INFO_DATATYPE* type, const size_t* size) {
  if (!type) throw zo::ETLInvalidParameter("The data type pointer(piType) is invalid");
  if (!size) throw zo::ETLInvalidParameter("The pointer to receive the size(piSize) is invalid");
}

void CheckBufferPointer(const void* buffer) {
  if (!buffer) throw zo::ETLInvalidParameter("Invalid pBuf parameter(NULL)");
}

void writeType(INFO_DATATYPE* type, INFO_DATATYPE value) {
  if (type) *type = value;
}

std::string PtrText(const void* pointer) {
  return zo::FormatString("%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
}

// ---------------------------------------------------------------------------------------------
void CopyToFixedString(char* field, size_t fieldSize, const std::string& text) {
  if (!field || fieldSize == 0) return;
  std::memset(field, 0, fieldSize);
  std::memcpy(field, text.data(), std::min(text.size(), fieldSize - 1));
}

size_t ReadGenTLPathVariable(std::vector<std::string>& directories) {
  directories.clear();
  std::string value;
  if (!zo::GetEnvironmentString("GENICAM_GENTL64_PATH", value) || value.empty()) return 0;
  return zo::SplitString(value, ";", directories);
}

int TLTypeToIndex(const std::string& text) {
  static const char* const names[] = {"Mixed", "Custom", "GEV", "CL", "IIDC", "UVC", "CXP", "CLHS", "U3V", "Ethernet", "PCI"};
  for (int i = 0; i < static_cast<int>(sizeof(names) / sizeof(names[0])); ++i)
    if (text == names[i]) return i;
  return -1;
}

std::string OwnModulePath() { return platform::ModulePathOfAddress(reinterpret_cast<const void*>(&OwnModulePath)); }

}  // namespace GenTL

namespace zo {
size_t FormatStringInto(std::string& text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  text = FormatStringV(format, args);
  va_end(args);
  return text.size();
}
}  // namespace zo
