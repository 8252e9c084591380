// Fuzz target of the custom command batch: the input is the buffer (its first byte picks the size
// handed over and the smart-frame-recall setting). The interpreter reads no byte outside the
// buffer, and a batch whose layout does not fit is refused with the buffer untouched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camcore/custom_command_manager.h"
#include "camcore/register_map.h"
#include "camcore/sequencer_ctrl_manager.h"
#include "fuzz_target.h"
#include "support/byte_order.h"

// Every sequencer value is valid here, so execution is reached.
int SEQM_IsSequencerImplemented() { return 1; }
uint32_t SEQM_ValidateValueForSequencerSet(uint32_t, int32_t, int32_t, int64_t) { return 0; }
void SEQM_UpdateValueInSequencerSet(uint32_t, int32_t, uint32_t, uint32_t) {}

namespace {

// The same layout rule, from the outside: the message inside the buffer, every command inside it.
bool LayoutFits(const std::vector<uint8_t>& b) {
  if (b.size() < 8) return false;
  const uint32_t length = zo::LoadBe16(&b[2]);
  if (length == 0) return true;
  if (length < 4 || length > b.size() - 4) return false;
  for (uint32_t at = 0; length - at >= 4;) {
    const uint32_t payload = zo::LoadBe16(&b[4 + at + 2]);
    if (payload > length - at - 4) return false;
    at += 4 + payload;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool setUp = false;
  if (!setUp) {
    setUp = true;
    DM_Init(nullptr);
  }
  if (size == 0) return 0;
  const uint32_t enable = data[0] & 1;
  std::memcpy(DM_GetSegmentAddress(CCM_SMART_FRAME_RECALL_ENABLE_REGISTER), &enable, 4);
  // An exactly sized heap copy, so that a read past its end is caught.
  const size_t length = (data[0] & 0x80) ? CCM_BUFFER_SIZE : std::min<size_t>(size - 1, CCM_BUFFER_SIZE);
  std::vector<uint8_t> buffer(length, 0);
  if (!buffer.empty()) std::memcpy(buffer.data(), data + 1, std::min(length, size - 1));
  const std::vector<uint8_t> before = buffer;
  const uint32_t status = ProcessCustomCommand(buffer.data(), buffer.size());
  if (status != 0 && status != GENCP_INVALID_PARAMETER) __builtin_trap();
  const bool supported = buffer.size() >= 8 && zo::LoadBe16(&before[0]) <= CCM_INTERPRETER_VERSION_MAJOR;
  if (supported && !LayoutFits(before)) {
    if (status == 0 || buffer != before) __builtin_trap();
  }
  return 0;
}
