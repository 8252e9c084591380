// Stand-in for block reassembly while it is not part of the build: packets of a configured stream
// are consumed and dropped.
#include "capcore/packet_handling.h"

namespace gvcap {

void HandleStreamPacket(CaptureAdapter&, StreamSlot&, const PacketInfo&, const FrameView&, uint32_t) {}

}  // namespace gvcap
