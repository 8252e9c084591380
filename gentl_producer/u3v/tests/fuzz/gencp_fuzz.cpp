// Fuzz target: the GenCP acknowledge and event parser and the event data queries.
#include "fuzz_target.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gencp.h"
#include "support/exceptions.h"
#include "u3v_device.h"

// Runs one input through the acknowledge parser and then, with multi-event splitting off and on,
// through the event splitter, aborting if either accounts for more bytes than arrived. Each
// message split off is queried with commands 0 to 3, where a zo::Ezo counts as a normal refusal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  u3v::AckHeader ack;
  if (u3v::ParseAckHeader(data, size, &ack)) {
    if (ack.DataAvailable() + u3v::kHeaderSize > size) std::abort();
    uint16_t timeout = 0;
    u3v::PendingAckTimeout(ack, data, &timeout);
  }
  GenTLDeviceEventU3V source;
  for (bool multi : {false, true}) {
    u3v::EventProblem problem;
    size_t total = 0;
    for (const auto& m : u3v::SplitEventPacket(data, size, multi, &problem)) {
      // Every message starts with a packet header of its own, so that is taken off before the
      // event bytes are summed.
      total += m.bytes.size() - u3v::kHeaderSize;
      if (total + u3v::kHeaderSize > size) std::abort();  // never more event bytes than arrived
      for (int32_t command = 0; command < 4; ++command) {
        uint8_t out[64];
        size_t outSize = sizeof(out);
        try {
          source.GetEventDataInfo(m.bytes.data(), m.bytes.size(), command, out, &outSize);
        } catch (const zo::Ezo&) {
        }
      }
    }
  }
  return 0;
}
