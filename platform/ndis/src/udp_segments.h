// Splitting a UDP super-frame (one that a sender's segmentation offload left whole) into its wire frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::ndis {

// One wire frame of a split super-frame: its place in the output buffer.
struct FramePiece {
  size_t offset;
  uint32_t length;
};

// Appends to out one Ethernet/IPv4/UDP frame per segmentSize bytes of the super-frame's UDP payload
// (the last may be shorter), each with its own IP total length, identification and header checksum,
// and UDP length (UDP checksum 0: none). False, and nothing appended, for anything that is not a
// whole IPv4/UDP frame with a payload to split.
bool SplitUdpSuperFrame(const uint8_t* frame, uint32_t length, uint16_t segmentSize, std::vector<uint8_t>& out,
                        std::vector<FramePiece>& pieces);

}  // namespace platform::ndis
