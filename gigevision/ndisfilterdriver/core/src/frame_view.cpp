// Copies out of a received frame's buffer chain.
#include "capcore/capture_adapter.h"

#include <cstring>

namespace gvcap {

uint32_t CopyFromFrame(const FrameView& frame, uint32_t offset, void* destination, uint32_t length) {
  auto* out = static_cast<uint8_t*>(destination);
  uint32_t copied = 0;
  for (uint32_t i = 0; i < frame.segmentCount && copied < length; ++i) {
    const FrameSegment& segment = frame.segments[i];
    if (segment.data == nullptr) break;
    if (offset >= segment.length) {
      offset -= segment.length;
      continue;
    }
    uint32_t take = segment.length - offset;
    if (take > length - copied) take = length - copied;
    std::memcpy(out + copied, segment.data + offset, take);
    copied += take;
    offset = 0;
  }
  return copied;
}

uint32_t FrameBytesAvailable(const FrameView& frame) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < frame.segmentCount; ++i) {
    if (frame.segments[i].data == nullptr) break;
    total += frame.segments[i].length;
  }
  return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

}  // namespace gvcap
