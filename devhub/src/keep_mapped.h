// Keeping a run-time loaded media library mapped for the rest of the process.
#pragma once

namespace zo {
class DynamicLibrary;
}

namespace zo::devhub {

// FFmpeg's codec libraries keep process-wide state (caches, exit handlers, what
// their load-time initialisation allocates) that does not survive being unmapped: once loaded,
// such a library stays mapped, and releasing the DynamicLibrary only ends our use of it.
void keepMapped(const DynamicLibrary& library);

}  // namespace zo::devhub
