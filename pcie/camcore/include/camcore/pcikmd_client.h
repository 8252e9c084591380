// What the camera core and the producer share to reach pcikmd: its device interface list and
// positional reads and writes of the register window, over platform/devio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pcikmd/pcikmd_ioctl.h"

namespace platform::devio {
class Handle;
}

namespace zo::pcikmd {

// Configuration Manager results of the list query.
inline constexpr uint32_t CR_SUCCESS = 0;
inline constexpr uint32_t CR_INVALID_POINTER = 0x03;
inline constexpr uint32_t CR_BUFFER_SMALL = 0x1A;

// "{9C074898-878A-4568-AD6F-7C8A1BCD002A}".
std::string GuidText(const PCIKMD_GUID& guid);

// The present (enabled) device interfaces of the class that belong to the device instance (every
// instance for an empty id), as devio lists them: a module publishes its interfaces once it runs.
// CR_SUCCESS with an empty list means none.
uint32_t GetInterfaceList(const PCIKMD_GUID& guid, const std::string& instanceId, std::vector<std::string>* paths);

// A read or write of the register window at a byte offset on the handle, waiting for it on an
// overlapped handle too; the error number. The offset is the call's own, so threads do not share one.
uint32_t ReadAt(platform::devio::Handle& handle, void* buffer, size_t length, uint64_t offset, size_t* transferred);
uint32_t WriteAt(platform::devio::Handle& handle, const void* buffer, size_t length, uint64_t offset,
                 size_t* transferred);

}  // namespace zo::pcikmd
