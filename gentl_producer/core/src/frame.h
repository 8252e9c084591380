// The GenTL interface frame: the global lock, the library state, the registry of live
// handles, the per-thread last error, the export runners with their failure conversion, and the
// caller-buffer writers.
//
// LOCK ORDER (one order for the whole producer; a thread holding a lock of a later rank never waits
// for a lock of an earlier rank):
//   1. the global GenTL lock (recursive)                                   GenTL::GlobalLock
//   2. a device lock (recursive, one per device module)                    DeviceModule::DeviceLock
//   3. a module access lock (shared or exclusive, one per module/port)     LockableProducerModule
//   4. inside a data stream: delivery lock -> buffer-map lock -> output queue lock -> the
//      transport's input-queue lock; a buffer's own lock; the ignore-list lock of the system module
//   5. leaf locks that never call out: the handle registry, the open-device list, the open-stream
//      table, the event tables, register-block byte locks, the description table, queue locks.
// Consequences kept in the code:
//   - Port accesses take the global lock, resolve the port, take its access lock shared and give the
//     global lock up; they take the global lock again only after the access lock is released.
//   - A module write whose command needs the global lock (the interface-list update of the system
//     module, the device-list update of an interface) only records the request under the access
//     lock; the export runs it after releasing the access lock, under the global lock, once it has
//     found the module alive again in the handle registry (RunDeferredWork).
//   - Whoever deletes a module holds the global lock (and, for streams, the device lock) and takes the
//     module's access lock exclusively first; code running under an access lock never takes a device
//     lock or the global lock.
//   - The acquisition engine threads never take the global lock or a device lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gentl/gentl.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

class TransportLayerBasePort;
class TransportLayerLibInternalPort;
class SystemModule;
class InterfaceModule;
class DeviceModule;
class DevicePort;
class ErrorHandler;
class GenTLDeviceEvent;
namespace zo {
class DataStreamModule;
class GenTLBuffer;
}  // namespace zo

namespace GenTL {

// ---------------------------------------------------------------------------------------------
// The global lock
// ---------------------------------------------------------------------------------------------
class GlobalLock {
 public:
  static void lock();
  static void unlock();
  static bool heldByCurrentThread();
  // The levels the calling thread holds.
  static int depth();
};

class GlobalLockGuard {
 public:
  GlobalLockGuard() { GlobalLock::lock(); }
  ~GlobalLockGuard() {
    if (m_held) GlobalLock::unlock();
  }
  GlobalLockGuard(const GlobalLockGuard&) = delete;
  GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
  // Gives the lock up for the rest of the call where this guard is the thread's only level; false
  // (still held) when an outer caller holds it too.
  bool releaseForGood() {
    if (!m_held || GlobalLock::depth() != 1) return false;
    m_held = false;
    GlobalLock::unlock();
    return true;
  }

 private:
  bool m_held = true;
};

// Gives up every level of the global lock the calling thread holds and takes them back at the end
// of the scope. Callers copy what they need first: objects found under the lock may go meanwhile.
class ScopedGlobalUnlock {
 public:
  ScopedGlobalUnlock();
  ~ScopedGlobalUnlock();
  ScopedGlobalUnlock(const ScopedGlobalUnlock&) = delete;
  ScopedGlobalUnlock& operator=(const ScopedGlobalUnlock&) = delete;

 private:
  int m_levels;
};

// ---------------------------------------------------------------------------------------------
// Library state (read and changed under the global lock)
// ---------------------------------------------------------------------------------------------
struct LibraryState {
  bool initialised = false;
  bool tlOpen = false;
};
LibraryState& State();
// The log writer "camtransport", constructed when the library is loaded.
zo::LogMsgWriter& Log();

// The list of open devices and the table of open data streams (each under its own leaf lock).
bool AddOpenDevice(DeviceModule* device);  // false when it was there already
bool RemoveOpenDevice(DeviceModule* device);
DeviceModule* FindOpenDeviceByAddress(const void* handle);
void RegisterOpenStream(zo::DataStreamModule* stream, DeviceModule* device);
void UnregisterOpenStream(zo::DataStreamModule* stream);
// The owning device of an open stream, null when the handle is not an open stream.
DeviceModule* OpenStreamDevice(const void* handle);
zo::DataStreamModule* FindOpenStream(const void* handle);

// ---------------------------------------------------------------------------------------------
// Registry of live objects: handles are object addresses; a handle is dereferenced only after the
// registry knows the address as a live object of the required kind.
// ---------------------------------------------------------------------------------------------
enum HandleKind : unsigned {
  hkPort = 0x01,        // any TransportLayerBasePort (modules and remote-device ports)
  hkSystem = 0x02,
  hkInterface = 0x04,
  hkDevice = 0x08,
  hkDataStream = 0x10,
  hkBuffer = 0x20,
  hkRemotePort = 0x40,
  hkDeviceEvent = 0x80,  // a GenTLDeviceEvent (not a port)
};
void RegisterHandle(const void* object, unsigned kinds);
void UnregisterHandle(const void* object, unsigned kinds);
bool IsLiveHandle(const void* object, unsigned kind);
// The handle value given out for a port or module.
void* ToHandle(const TransportLayerBasePort* port);

// ---------------------------------------------------------------------------------------------
// Last error (per thread)
// ---------------------------------------------------------------------------------------------
inline constexpr size_t kLastErrorTextSize = 8192;
void StoreLastError(int32_t code, const std::string& text);
int32_t LastErrorCode();
std::string LastErrorText();

// ---------------------------------------------------------------------------------------------
// Export frames
// ---------------------------------------------------------------------------------------------
enum FrameCheck : unsigned { kCheckInit = 0x1, kCheckTLOpen = 0x2 };

// Raises the frame's not-initialised errors for the checks requested.
void CheckFrame(const char* functionName, unsigned checks);
// Converts the exception being handled into a result and message.
int32_t ConvertCurrentException(std::string& message);
// Steps 6 of the frame: stores a non-zero result (except -1002) and logs a non-empty message.
int32_t FinishExport(const char* functionName, int32_t result, const std::string& message);

// The common frame: the body returns a result (0 or a code returned without raising) and may set
// the message. The global lock is held throughout.
template <typename Body>
int32_t RunExport(const char* functionName, unsigned checks, Body&& body) {
  GlobalLockGuard guard;
  std::string message;
  int32_t result = 0;
  try {
    CheckFrame(functionName, checks);
    result = body(message);
  } catch (...) {
    result = ConvertCurrentException(message);
  }
  return FinishExport(functionName, result, message);
}

// A frame without the global lock (tool functions that take none).
template <typename Body>
int32_t RunUnlockedExport(const char* functionName, Body&& body) {
  std::string message;
  int32_t result = 0;
  try {
    result = body(message);
  } catch (...) {
    result = ConvertCurrentException(message);
  }
  return FinishExport(functionName, result, message);
}

// ---------------------------------------------------------------------------------------------
// Caller-buffer writers
// ---------------------------------------------------------------------------------------------
void copyStringToBuffer(const std::string& value, void* buffer, size_t* size);
void copyBool8ToBuffer(bool value, void* buffer, size_t* size);
void copyInt32ToBuffer(int32_t value, void* buffer, size_t* size);
void copyUInt32ToBuffer(uint32_t value, void* buffer, size_t* size);
void copyInt64ToBuffer(int64_t value, void* buffer, size_t* size);
void copyUInt64ToBuffer(uint64_t value, void* buffer, size_t* size);
void copyPtrToBuffer(const void* value, void* buffer, size_t* size);
// A byte block (BUFFER values): too small a buffer is refused with the needed size reported.
void copyBytesToBuffer(const void* data, size_t length, void* buffer, size_t* size);
void checkInfoPointers(const INFO_DATATYPE* type, const size_t* size);
void CheckBufferPointer(const void* buffer);
void writeType(INFO_DATATYPE* type, INFO_DATATYPE value);

// TLIZO_ForceIP's work, registered by the GigE Vision transport (arguments checked already; the
// adapter text may be empty). Runs under the global lock; raises on failure.
using ForceIPHandler = void (*)(const char* mac, const char* address, const char* netmask, const char* gateway,
                                const char* adapterAddress, int timeoutMs);
void SetForceIPHandler(ForceIPHandler handler);
ForceIPHandler GetForceIPHandler();

// A pointer as the Windows "%p" prints it (16 upper-case hex digits, no prefix).
std::string PtrText(const void* pointer);

// ---------------------------------------------------------------------------------------------
// Handle resolution (each raises zo::ETLInvalidHandle with the frame's texts)
// ---------------------------------------------------------------------------------------------
SystemModule* getSystemModule(TL_HANDLE handle);
InterfaceModule* getInterfaceModule(IF_HANDLE handle);
DeviceModule* getOpenDevice(DEV_HANDLE handle);
DeviceModule* findOpenDevice(const void* handle);
zo::DataStreamModule* getDataStream(DS_HANDLE handle);
TransportLayerBasePort* getPort(PORT_HANDLE handle);
TransportLayerBasePort* getAccessiblePort(PORT_HANDLE handle);
// A live module of the port class tree (not a remote-device port), or null.
TransportLayerLibInternalPort* findModule(const void* handle);

// ---------------------------------------------------------------------------------------------
// Shared utilities
// ---------------------------------------------------------------------------------------------
// Zero-fills the field and copies text into it; the last byte always stays 0.
void CopyToFixedString(char* field, size_t fieldSize, const std::string& text);
// GENICAM_GENTL64_PATH split at ';'; returns the number of directories.
size_t ReadGenTLPathVariable(std::vector<std::string>& directories);
// "Mixed" 0 ... "PCI" 10, else -1.
int TLTypeToIndex(const std::string& text);
// The path of the library that holds this code, found from its own address.
std::string OwnModulePath();

}  // namespace GenTL

namespace zo {
// printf-style formatting assigned to an existing text (the message of a body that returns a code
// without raising); returns the new length.
size_t FormatStringInto(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
}  // namespace zo

