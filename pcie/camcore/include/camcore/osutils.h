// The camera core's OS layer: critical sections, events, bounded queues, threads, sleeps, the fatal
// exit and small text and environment utilities. Plain functions over handles; every destroy takes
// the address of the holder and nulls it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

typedef struct osCriticalSection osCriticalSection;
typedef struct osEvent osEvent;
typedef struct osQueue osQueue;
typedef struct osThread osThread;
typedef void (*osThreadRoutine)(void* argument);

// Results of a wait as checkReturn receives them.
inline constexpr uint32_t OS_WAIT_OBJECT_0 = 0;
inline constexpr uint32_t OS_WAIT_TIMEOUT = 258;
inline constexpr uint32_t OS_WAIT_FAILED = 0xFFFFFFFFu;

// How long osThreadDestroy waits for a routine to see its running flag cleared. Routines poll it at
// least every 100 ms; one that does not end within this is reported and left detached.
inline constexpr int OS_THREAD_END_TIMEOUT_MS = 5000;

osCriticalSection* osCriticalSectionCreate();
// Leaves the section when the calling thread holds it, then deletes it. A section that another
// thread holds is reported and left as it is, holder included (its holder would unlock freed memory).
void osCriticalSectionDestroy(osCriticalSection** holder);
void osCriticalSectionEnter(osCriticalSection* section);
void osCriticalSectionLeave(osCriticalSection* section);

// Auto-reset, initially not signalled.
osEvent* osEventCreate();
void osEventDestroy(osEvent** holder);
void osEventSet(osEvent* event);
// ms < 0 waits without limit; 0 polls. 0 signalled, 1 time-out, 2 failure.
int osEventWaitFor(osEvent* event, int ms);
int checkReturn(uint32_t waitResult);

void osSleep(uint32_t ms);
[[noreturn]] void osFatalError(const char* function, int line);

osQueue* osQueueCreate(int capacity, uint32_t itemSize);
int osQueuePush(osQueue* queue, const void* item);
// ms < 0 waits without limit.
int osQueuePop(osQueue* queue, void* destination, int ms);
void osQueueDestroy(osQueue** holder);

// running: a byte the routine polls with osFlagGet, set to 1 here and cleared by osThreadDestroy
// (may be null).
osThread* osThreadCreate(osThreadRoutine routine, void* argument, uint8_t* running, const char* name,
                         uint32_t stackSize);
// Clears the running flag and waits up to OS_THREAD_END_TIMEOUT_MS for the routine to end.
void osThreadDestroy(osThread** holder);
// A flag shared between threads (running and pause flags).
inline uint8_t osFlagGet(const uint8_t* flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }
inline void osFlagSet(uint8_t* flag, uint8_t value) { __atomic_store_n(flag, value, __ATOMIC_RELEASE); }
// 0 below normal, 2 above normal, anything else normal.
void osThreadSetPrio(osThread* thread, int prio);
int osThreadGetPrio(const osThread* thread);
void osThreadEnterCritical();
void osThreadExitCritical();
void osThreadRelinquish();
void osThreadResume(osThread* thread);
void osThreadSuspend(osThread* thread);
int osTimerCreate();
int osTimerStart();
int osTimerStop();
int osTimerChangePeriod();
void osTimerDestroy();
bool IsI2cSwitchAvailable();
bool LutManagerIsLUTAvailable();
bool Iopg_ComparatorGetStatus();

// Version text; fills the build date and the packed version when asked.
const char* GetFirmwareVersion(const char** buildDate, uint32_t* packedVersion);
// 1 when the variable exists with a non-empty value; copies at most bufferSize - 1 characters of it
// (always terminated) when a buffer is given.
int zo_getenv(const char* name, char* buffer, size_t bufferSize);
// As the run time's "_s" functions: 0 or an errno value; the destination is always terminated.
int zo_getenv_s(size_t* required, char* buffer, size_t bufferSize, const char* name);
int zo_strncpy_s(char* destination, const char* source, size_t destinationSize);
int zo_strncat_s(char* destination, const char* source, size_t destinationSize);
int zo_strerror_s(char* buffer, size_t bufferSize, int error);
size_t zo_strerrorlen_s(int error);
int SecondsToTimeStamp(time_t seconds, char buffer[32]);
int OnUnhandledEnumValue(const char* name, int value);
const char* TTskWorkerCommandToString(uint32_t command);

// Register command script.
struct GenTLCommand {
  uint32_t kind;  // 1 read, 2 write
  uint32_t address;
  uint32_t value;
};
inline constexpr int GENTL_COMMANDS_MAX = 64;
// The entries read from the file, ended by an entry of kind 0; null when the file cannot be opened.
const GenTLCommand* GenTLCommands_Create(const char* path);
int string_to_int(const char* text, uint32_t* out);
void GenTLPrintCmd(const GenTLCommand* entry);
