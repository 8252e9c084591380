// GVSP block reassembly: which read request a stream packet belongs to, copying it into the request
// and image buffers, packet states, gap detection and when a block is done. The entry point is
// HandleStreamPacket (capcore/packet_handling.h); these are its building blocks.
#pragma once

#include <cstdint>

#include "capcore/capture_adapter.h"

namespace gvcap {

// Packet formats of the GVSP header.
inline constexpr uint8_t kFormatLeader = 1;
inline constexpr uint8_t kFormatTrailer = 2;
inline constexpr uint8_t kFormatPayload = 3;
inline constexpr uint8_t kFormatAllIn = 4;
inline constexpr uint8_t kFormatH264 = 5;
inline constexpr uint8_t kFormatMultiZone = 6;
inline constexpr uint8_t kFormatMultiPart = 7;

// Stream packet statuses that reassembly tells apart.
inline constexpr uint16_t kPacketStatusResent = 0x0100;

// Offset of the GVSP packet in a frame (Ethernet 14 + IPv4 20 + UDP 8).
inline constexpr uint32_t kGvspOffset = 42;

// Bytes of the GVSP header: 8 standard, 20 extended, 28 extended with format 5, 6 or 7.
uint32_t GvspHeaderSize(const PacketInfo& packet);

// Leader bytes at the start of an all-in packet, by payload type.
uint32_t AllInLeaderSize(uint16_t payloadType, bool extendedIds);

// True when block id `b` is older than `x` (x != 0), across the id wrap.
bool IsOlderBlock(uint64_t b, uint64_t x, bool extendedIds);

}  // namespace gvcap
