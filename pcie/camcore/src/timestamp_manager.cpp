// The timestamp manager and the IEEE 1588 timer access of the core.
#include "camcore/timestamp_manager.h"

#include <cstring>

#include "camcore/capabilities.h"
#include "camcore/dbg_output.h"
#include "camcore/ieee1588_timer.h"
#include "camcore/register_fields.h"

namespace {

// Reads the IEEE 1588 timer and publishes it through the timestamp registers of the map. The UTILS
// functions share one timer handle, opened on first use, and convert its count to nanoseconds or
// microseconds. The manager callbacks build on them: initialisation checks the segments and fills
// the registers, and updates refresh the timestamp on a read and carry out the reset and latch
// commands on a write.
constexpr char kName[] = "TimestampManager";
constexpr char kTimerName[] = "/dev/ieee1588_timer_0";

IeeeTimerDevice* g_timer = nullptr;
void (*g_resetCallback)() = nullptr;

IeeeTimerDevice* Timer() {
  // A failed open leaves the pointer null, so the next call tries again.
  if (g_timer == nullptr) g_timer = IeeeTim_Open(kTimerName);
  return g_timer;
}

// The low word goes to the lower address: 0x100000002 is stored as 2, then 1.
void Store64(uint32_t address, uint64_t value) {
  WriteField32(address, static_cast<uint32_t>(value));
  WriteField32(address + 4, static_cast<uint32_t>(value >> 32));
}

}  // namespace

// Returns 0 without a timer, and then the reset callback is not called either. The count is taken
// before the callback runs, so the callback cannot change the result.
uint64_t UTILS_IEEEGetTimestamp64_raw(int reset) {
  IeeeTimerDevice* timer = Timer();
  if (timer == nullptr) return 0;
  IeeeTim_ReadTimer(timer, reset);
  const uint64_t count = timer->lastTime;
  if (reset != 0 && g_resetCallback != nullptr) g_resetCallback();
  return count;
}

// A timer that does not count in nanoseconds is taken to count microseconds, so a raw 5 becomes
// 5000.
uint64_t UTILS_IEEEGetTimestamp64_ns(int reset) {
  const uint64_t count = UTILS_IEEEGetTimestamp64_raw(reset);
  return IeeeTim_IsTimestampInNs(Timer()) ? count : count * 1000;
}

uint64_t UTILS_IEEEGetTimestamp64_us(int reset) {
  const uint64_t count = UTILS_IEEEGetTimestamp64_raw(reset);
  // The division cuts the remainder: 1999 ns is 1 us.
  return IeeeTim_IsTimestampInNs(Timer()) ? count / 1000 : count;
}

// Keeps the low 32 bits, so nanoseconds wrap after about 4.29 seconds and the microseconds below
// after about 71.6 minutes.
uint32_t UTILS_IEEEGetTimestamp32_ns(int reset) { return static_cast<uint32_t>(UTILS_IEEEGetTimestamp64_ns(reset)); }
uint32_t UTILS_IEEEGetTimestamp32_us(int reset) { return static_cast<uint32_t>(UTILS_IEEEGetTimestamp64_us(reset)); }

void UTILS_IEEEInitTsResetCallback(void (*callback)()) { g_resetCallback = callback; }

int UTILS_IEEESetResetPreloadEnableState(int enable) {
  IeeeTim_SetPreloadOnResetMode(Timer(), enable);
  return 0;
}

int UTILS_IEEESetResetPreloadValue(uint64_t value) {
  IeeeTim_SetPreloadOnResetValue(Timer(), value);
  return 0;
}

// Takes the first word in memory as the high half, the opposite of the order Store64 writes.
uint64_t UTILS_HostOrder64BitGenICamTimestampRegister(const uint64_t* reg) {
  uint32_t halves[2];
  memcpy(halves, reg, sizeof(halves));
  return uint64_t{halves[0]} << 32 | halves[1];
}

int RegisterTimestampManager() {
  DM_RegisterInitializeFunction(kName, TimestampManagerInitialize);
  DM_RegisterUpdateFunction(kName, TimestampManagerUpdate);
  return 0;
}

int UnregisterTimestampManager() {
  const int initialize = DM_UnregisterInitializeFunction(kName);
  const int update = DM_UnregisterUpdateFunction(kName);
  return initialize == 0 && update == 0 ? 0 : -1;
}

int TimestampManagerInitialize() {
  const uint32_t segments[] = {COMMONREADONLYSEGMENT_OFFSET, COMMON_RW_SEGMENT_OFFSET, AC_RW_SEGMENT_OFFSET};
  // The segments are checked before the first store, so a missing one ends initialisation with no
  // capability bit set and no register touched.
  for (uint32_t segment : segments) {
    if (DM_GetSegmentAddress(segment) != nullptr) continue;
    dbgError("%s(%d): DM_GetSegmentAddress( 0x%08x )' failed.\n", __func__, __LINE__, segment);
    return -1;
  }
  const uint32_t bits[] = {TSM_BIT_TIMESTAMP, TSM_BIT_TIMESTAMP_RESET, TSM_BIT_TIMESTAMP_LATCH,
                           TSM_BIT_TIMESTAMP_LATCH_VALUE};
  CAPS_SetBits(&g_capabilityStore, 108, bits, 4);
  Store64(TIMESTAMP_REGISTER, UTILS_IEEEGetTimestamp64_ns(0));
  Store64(TIMESTAMP_LATCH_VALUE_REGISTER, 0);
  return 0;
}

int TimestampManagerUpdate(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext*) {
  // The register is renewed when a read touches either of its words.
  if (reason == UPDATE_REASON_VOLATILE_READ && WriteOverlaps(address, length, TIMESTAMP_REGISTER, 8)) {
    const uint64_t now = UTILS_IEEEGetTimestamp64_ns(0);
    Store64(TIMESTAMP_REGISTER, now);
    if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tTimestamp value: %lu ns\n\n", __func__, __LINE__, now);
    return 0;
  }
  if (reason != UPDATE_REASON_REGISTER_WRITE) return 0;
  // The reset runs when 1 has been written; other values are left in the register without effect.
  if (WriteOverlaps(address, length, TIMESTAMP_RESET_REGISTER, 4) && ReadField32(TIMESTAMP_RESET_REGISTER) == 1) {
    uint32_t status = 0;
    // A zero in this register refuses the reset with GENCP_ACCESS_DENIED and leaves the timer
    // running on.
    if (ReadField32(DEVICE_TIME_SYNC_REGISTER) != 0) {
      const uint64_t old = UTILS_IEEEGetTimestamp64_ns(1);
      if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tReseting timestamp value. Old value: %lu ns\n\n", __func__, __LINE__, old);
      Store64(TIMESTAMP_REGISTER, 0);
    } else {
      if (g_dbgMask & 0x1)
        dbgOutput("%s[%d]\tReseting timestamp value not allowed when 'zoSystemTime' is active.\n\n", __func__, __LINE__);
      status = GENCP_ACCESS_DENIED;
    }
    // The command register goes to its idle value after a refusal as well, so the command is not
    // left pending.
    WriteField32(TIMESTAMP_RESET_REGISTER, 0xFFFFFFFFu);
    // Returns here, so a write that covers both command registers resets but does not latch.
    return static_cast<int>(status);
  }
  if (WriteOverlaps(address, length, TIMESTAMP_LATCH_REGISTER, 4) && ReadField32(TIMESTAMP_LATCH_REGISTER) == 1) {
    // One sample feeds both registers, so the timestamp and the latched value agree.
    const uint64_t now = UTILS_IEEEGetTimestamp64_ns(0);
    if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tLatching timestamp value: %lu ns\n\n", __func__, __LINE__, now);
    Store64(TIMESTAMP_REGISTER, now);
    Store64(TIMESTAMP_LATCH_VALUE_REGISTER, now);
    WriteField32(TIMESTAMP_LATCH_REGISTER, 0xFFFFFFFFu);
  }
  return 0;
}
