// The timestamp manager ("TimestampManager": Timestamp, TimestampReset, TimestampLatch and
// TimestampLatchValue) and the access to the camera's IEEE 1588 timer that the core reads its
// time stamps from.
#pragma once

#include <cstdint>

#include "camcore/register_map.h"

inline constexpr uint32_t TIMESTAMP_REGISTER = 0x1000560;              // 8 bytes, ns, low word first
inline constexpr uint32_t TIMESTAMP_LATCH_VALUE_REGISTER = 0x1000568;  // 8 bytes, ns, low word first
inline constexpr uint32_t TIMESTAMP_RESET_REGISTER = 0x107072C;        // command value 1
inline constexpr uint32_t TIMESTAMP_LATCH_REGISTER = 0x1070730;        // command value 1
inline constexpr uint32_t DEVICE_TIME_SYNC_REGISTER = 0x10206BC;       // 0 zoSystemTime, 1 none, 2 push
inline constexpr uint32_t DEVICE_TIME_SYNC_PUSH_VALUE_REGISTER = 0x10206C0;

// Capability group 108 bits of the four timestamp features.
enum TimestampCapabilityBit : uint32_t {
  TSM_BIT_TIMESTAMP = 57,
  TSM_BIT_TIMESTAMP_RESET,
  TSM_BIT_TIMESTAMP_LATCH,
  TSM_BIT_TIMESTAMP_LATCH_VALUE,
};

int RegisterTimestampManager();
int UnregisterTimestampManager();
int TimestampManagerInitialize();
int TimestampManagerUpdate(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext* context);

// The timer's count (the device is opened on first use; 0 without one). With reset != 0 the read
// also resets the timer, and the reset callback runs afterwards.
uint64_t UTILS_IEEEGetTimestamp64_raw(int reset);
uint64_t UTILS_IEEEGetTimestamp64_ns(int reset);
uint64_t UTILS_IEEEGetTimestamp64_us(int reset);
uint32_t UTILS_IEEEGetTimestamp32_ns(int reset);  // the low 32 bits
uint32_t UTILS_IEEEGetTimestamp32_us(int reset);
void UTILS_IEEEInitTsResetCallback(void (*callback)());
int UTILS_IEEESetResetPreloadEnableState(int enable);
int UTILS_IEEESetResetPreloadValue(uint64_t value);
// A 64-bit register kept high word first, in host order.
uint64_t UTILS_HostOrder64BitGenICamTimestampRegister(const uint64_t* reg);
