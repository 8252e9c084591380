// The loopback link as a GigE Vision interface: offered while a device answers discovery on
// 127.0.0.1 (a simulated camera, another stack's test camera), found there by unicast only.
#pragma once

#include <cstdint>

#include "support/network_utils.h"

namespace zo::GigEVision {

constexpr uint32_t kLoopbackAddress = 0x7F000001u;  // 127.0.0.1, host order

// True for an address of 127.0.0.0/8 (host order).
inline bool IsLoopbackAddress(uint32_t address) { return (address >> 24) == 127; }

// True for the adapter record of the loopback link.
bool IsLoopbackAdapter(const zo::NetworkAdapterInfo& adapter);

// The loopback link's record with 127.0.0.1 when a device answers a DISCOVERY sent there within
// timeoutMs (an unanswered port is known at once); false otherwise.
bool LoopbackAdapterWithDevice(zo::NetworkAdapterInfo* adapter, uint32_t timeoutMs);

}  // namespace zo::GigEVision
