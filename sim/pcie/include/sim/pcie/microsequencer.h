// The FPGA microsequencer's frame trailer: the 4096-byte big-endian page it writes after each
// image, with the frame's timestamps, identity, geometry, I/O state and sizes.
#pragma once

#include <cstdint>
#include <optional>

namespace sim::pcie {

struct TrailerFields {
  uint32_t offsetX = 0, offsetY = 0, width = 0;
  uint32_t pixelFormat = 0;  // PFNC
  uint64_t exposureTicks = 5000;
  // The exposure's end on the camera's timer; none: the host's monotonic clock now.
  std::optional<uint64_t> exposureEnd;
  uint16_t lineStatus = 0;
  uint32_t timers[2] = {};
  uint32_t counters[4] = {};
  uint32_t sequencerSet = 0;
  uint32_t gains[5] = {};
  uint32_t customIdentifier = 0;
  uint32_t statusFlags = 0;
};

// Fills page (4096 bytes) for frame (from 0) of imageBytes: exposure start and end in ticks of the
// camera's 1 MHz clock (exposureEnd, or the host's monotonic clock now); frame id = frame + 1.
void FillTrailerPage(const TrailerFields& fields, uint64_t frame, uint64_t imageBytes, uint8_t* page);

}  // namespace sim::pcie
