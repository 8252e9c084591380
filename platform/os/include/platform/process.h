// Process and thread ids, clocks, environment, processor queries and system error texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

uint32_t CurrentProcessId();
uint32_t CurrentThreadId();  // the kernel's thread id

// Milliseconds since boot (monotonic); the 32-bit form wraps like the Windows tick count.
uint32_t TickCount();
uint64_t TickCount64();
// Microseconds from a monotonic clock.
uint64_t MonotonicMicroseconds();
// Minutes to add to local time to get UTC (Windows sign convention: UTC+1 gives -60).
int32_t TimeZoneBiasMinutes();

// UTC as a Windows file time: 100 ns units since 1 January 1601.
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};
void GetSystemTimeAsFileTime(FILETIME* time);
void GetSystemTimePreciseAsFileTime(FILETIME* time);

// The variable's value; nullopt when it is not set.
std::optional<std::string> GetEnv(const char* name);
bool SetEnv(const char* name, const char* value);  // null value removes it
// Expands %NAME% and $NAME / ${NAME}; unknown variables stay as written.
std::string ExpandEnvironment(const std::string& text);

unsigned LogicalProcessorCount();
unsigned ProcessorCoreCount();
// EDX feature word of CPUID leaf 1 (0 where there is no CPUID).
uint32_t CpuFeatureFlags();

// Text of an errno value without CR or LF; empty when the system has none.
std::string SystemErrorText(int error);

// Directory that holds the user's data ($XDG_DATA_HOME, else ~/.local/share); never "/" or a
// directory every user may write. Empty when no safe directory can be found.
std::string UserDataDirectory();

// $XDG_RUNTIME_DIR when it is an absolute path of a directory of this user that others cannot
// enter (not a link); empty otherwise.
std::string UserRuntimeDirectory();

// The effective user id as the machine knows it: in a user namespace, the id it maps to outside
// (root of an ordinary user's namespace is that user). Names the per-user stores that a namespace
// shares with the machine (below /dev/shm), so that they never meet those of the machine's root.
uint32_t MachineUserId();
// True in the machine's own user namespace, which maps every id to itself; false in a namespace of
// its own, whose root has uid 0 and every capability there but none over the machine.
bool InMachineUserNamespace();

}  // namespace platform
