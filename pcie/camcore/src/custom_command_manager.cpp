// The custom command manager: zoCustomCommandBuffer's batch and the smart-frame-recall settings.
#include "camcore/custom_command_manager.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "camcore/capabilities.h"
#include "camcore/dbg_output.h"
#include "camcore/feature_caps.h"
#include "camcore/frame_buffer.h"
#include "camcore/register_fields.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_elements.h"
#include "camcore/sensor_manager.h"
#include "camcore/sequencer_ctrl_manager.h"
#include "camcore/streaming_manager.h"
#include "support/byte_order.h"

namespace {
// Runs batches of commands written to a register buffer and refreshes frame buffering when a
// related setting changes. Initialization publishes the interpreter version, and
// CustomCommandManagerUpdate reacts to writes that overlap the settings or the buffer.
// ProcessCustomCommand checks the header and layout and then walks the batch twice: the first pass
// turns ids and lengths to host order in place and validates, the second executes. A batch that
// fails validation has therefore executed nothing. Payload fields stay big-endian through both
// passes.
constexpr char kName[] = "CustomCommandManager";
constexpr uint32_t kDbgBatch = 0x1000;
constexpr uint32_t kDbgManager = 0x400000;
// Applies to the batch header (major version, message length) and to each command header (id,
// payload length), both made of two 16-bit fields.
constexpr uint32_t kHeaderSize = 4;
// The batch header plus one command header.
constexpr uint32_t kMinimumBufferSize = 8;
// Seven 32-bit fields, as ProcessSendFrameRequest reads them.
constexpr uint16_t kSendFramePayload = 28;
// A 16-bit set number, a 16-bit value id and an 8-byte value field.
constexpr uint16_t kSequencerValuePayload = 12;
constexpr uint64_t kTimestampFactor = 1;
constexpr int kMicroSequencerElement = 3;
constexpr int kLargestSequencerSet = 32;

constexpr uint32_t kWidth = 0x1010020, kHeight = 0x1010024;
constexpr uint32_t kBinningH = 0x10100F0, kBinningV = 0x10100F8, kDecimationH = 0x1010100, kDecimationV = 0x1010108;

// Goes through memcpy because payload lengths are not rounded up, so a command can begin at an odd
// address.
uint16_t Host16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void StoreHost16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

double BeDouble(const uint8_t* p) {
  const uint64_t bits = zo::LoadBe64(p);
  double value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// The sequencer value kind and index of a value id; false for an unknown id.
bool SequencerKind(uint16_t valueId, int* kind, int* index) {
  if (valueId <= 7) {
    *kind = 1, *index = valueId;
  } else if (valueId == 8) {
    *kind = 0, *index = -1;
  } else if (valueId == 9) {
    *kind = 8, *index = 0;
  } else if (valueId <= 16) {
    *kind = 8, *index = valueId - 8;
  } else if (valueId <= 24) {
    // Ids 17 to 24 index this array, so its order is part of the protocol: 17 gives kind 9, 20
    // gives 3 and 24 gives 6.
    static const int kKinds[] = {9, 10, 2, 3, 5, 4, 7, 6};
    *kind = kKinds[valueId - 17], *index = -1;
  } else {
    return false;
  }
  return true;
}

// A sequencer-set payload's value: the double for ids 8 to 16, else the u32 in the last four bytes.
double SequencerValue(uint16_t valueId, const uint8_t* field) {
  if (valueId >= 8 && valueId <= 16) return BeDouble(field);
  return zo::LoadBe32(field + 4);
}

// The value as the sequencer validates it: the integer part for id 8, × 1000 for ids 9 to 16.
bool SequencerIntegerValue(uint16_t valueId, double value, int64_t* out) {
  // For id 9 a value of 2.5 becomes 2500; any fraction left after scaling is dropped by the cast
  // below.
  const double scaled = valueId >= 9 && valueId <= 16 ? value * 1000.0 : value;
  // The limit lies just under the largest int64, about 9.22e18, so the cast stays defined; a NaN
  // is turned away as well.
  if (!std::isfinite(scaled) || std::fabs(scaled) > 9.0e18) return false;
  *out = static_cast<int64_t>(scaled);
  return true;
}

// Reads 12 bytes, so the caller has to check the payload length first.
uint32_t ValidateSequencerValue(const uint8_t* payload) {
  const int set = zo::LoadBe16(payload);
  const uint16_t valueId = zo::LoadBe16(payload + 2);
  int kind = 0, index = 0;
  int64_t value = 0;
  // The order of the chain matters: SequencerKind fills in kind and index, and the value is
  // converted only for an id it knows.
  if (!SEQM_IsSequencerImplemented() || set > kLargestSequencerSet || !SequencerKind(valueId, &kind, &index) ||
      !SequencerIntegerValue(valueId, SequencerValue(valueId, payload + 4), &value))
    return GENCP_INVALID_PARAMETER;
  // Whatever error the sequencer reports reaches the host as GENCP_INVALID_PARAMETER.
  return SEQM_ValidateValueForSequencerSet(static_cast<uint32_t>(set), kind, index, value) == 0 ? 0
                                                                                            : GENCP_INVALID_PARAMETER;
}

void ApplySequencerValue(const uint8_t* payload) {
  const uint16_t valueId = zo::LoadBe16(payload + 2);
  int kind = 0, index = 0;
  int64_t value = 0;
  // Decodes the payload again, because the validation pass hands over no results. An id or value
  // that cannot be decoded changes nothing.
  if (!SequencerKind(valueId, &kind, &index) || !SequencerIntegerValue(valueId, SequencerValue(valueId, payload + 4), &value))
    return;
  // Kinds without an index carry -1, which the cast passes on as 0xFFFFFFFF.
  SEQM_UpdateValueInSequencerSet(zo::LoadBe16(payload), kind, static_cast<uint32_t>(index),
                                 static_cast<uint32_t>(value));
}

uint32_t ProcessSendFrameRequest(const uint8_t* payload) {
  // The payload is seven big-endian words: x, y, width, height, timestamp high, timestamp low and
  // identifier.
  const uint32_t x = zo::LoadBe32(payload), y = zo::LoadBe32(payload + 4), width = zo::LoadBe32(payload + 8),
                 height = zo::LoadBe32(payload + 12);
  const uint32_t high = zo::LoadBe32(payload + 16), low = zo::LoadBe32(payload + 20),
                 identifier = zo::LoadBe32(payload + 24);
  if (width == 0 || height == 0) return GENCP_INVALID_PARAMETER;
  // The high word is widened before the shift, which would otherwise lose it: high 1 and low 5
  // give 4294967301.
  const uint64_t timestamp = (uint64_t{high} << 32 | low) * kTimestampFactor;
  // Read anew for every request, so a changed accuracy applies from the next command on.
  const uint64_t accuracy = kTimestampFactor * ReadField32(CCM_SMART_FRAME_RECALL_ACCURACY_REGISTER);
  // The status goes back unchanged, and a nonzero one ends the batch in ProcessCustomCommand.
  const uint32_t status = FB_SmartFrameRecall_RequestOrgAOI(timestamp, accuracy, x, y, width, height, identifier);
  if (status != 0 && (g_dbgMask & kDbgManager))
    dbgOutput("%s(%d): Failed to process send frame request for frame with tsh: %u, tsl: %u %ux%u@%ux%u, identifier: %u\n",
              __func__, __LINE__, high, low, width, height, x, y, identifier);
  return status;
}

// Every command header and payload lies inside the message; the message inside the buffer.
bool LayoutFits(const uint8_t* commands, uint32_t length) {
  uint32_t at = 0;
  // The subtraction cannot wrap, because each step adds no more than what remains. This must run
  // while the lengths are still big-endian, before the validation pass rewrites them.
  while (length - at >= kHeaderSize) {
    const uint32_t payload = zo::LoadBe16(commands + at + 2);
    // With a length of 10, a first payload of 6 fits exactly and one of 7 is refused.
    if (payload > length - at - kHeaderSize) return false;
    at += kHeaderSize + payload;
  }
  // A tail of one to three bytes is accepted here; the execution loop ends when it meets it.
  return true;
}

int Initialize() {
  if (g_dbgMask & kDbgManager) dbgOutput("+%s\n", "CustomCommandManagerInitialize");
  DM_GetSegmentOrDie(__func__, __LINE__, "COMMON_RW_SEGMENT_OFFSET", COMMON_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "COMMONREADONLYSEGMENT_OFFSET", COMMONREADONLYSEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "AC_RW_SEGMENT_OFFSET", AC_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "IFC_RW_SEGMENT_OFFSET", IFC_RW_SEGMENT_OFFSET);
  for (const featurecaps::Bit& b : {featurecaps::kCustomCommandVersionMajor, featurecaps::kCustomCommandVersionMinor,
                                    featurecaps::kCustomCommandBuffer})
    CAPS_SetBits(&g_capabilityStore, b.group, &b.bit, 1);
  WriteField32(CCM_VERSION_MAJOR_REGISTER, CCM_INTERPRETER_VERSION_MAJOR);
  WriteField32(CCM_VERSION_MINOR_REGISTER, CCM_INTERPRETER_VERSION_MINOR);
  uint8_t* buffer = DM_GetSegmentAddress(CCM_BUFFER_REGISTER);
  // Two big-endian 16-bit numbers, major then minor. In a batch written by the host, the second
  // pair of bytes holds the message length instead.
  const uint8_t version[] = {0, CCM_INTERPRETER_VERSION_MAJOR, 0, CCM_INTERPRETER_VERSION_MINOR};
  std::memcpy(buffer, version, sizeof(version));
  if (g_dbgMask & kDbgManager) dbgOutput("-%s\n", "CustomCommandManagerInitialize");
  return 0;
}

int Update(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext*) {
  return CustomCommandManagerUpdate(reason, address, length);
}
}  // namespace

int CCM_RegisterCustomCommandManager() {
  DM_RegisterInitializeFunction(kName, Initialize);
  DM_RegisterUpdateFunction(kName, Update);
  return 0;
}

int CustomCommandManagerInitialize() { return Initialize(); }

int CustomCommandManagerUpdate(int reason, uint32_t address, uint64_t length) {
  if (reason != UPDATE_REASON_REGISTER_WRITE) return 0;
  const uint32_t settings[] = {CCM_FEATURE_MODE_REGISTER, CCM_SMART_FRAME_RECALL_ENABLE_REGISTER,
                               CCM_SMART_FRAME_RECALL_SKIP_RATIO_REGISTER, CCM_IMAGE_COMPRESSION_MODE_REGISTER};
  for (uint32_t reg : settings) {
    if (!WriteOverlaps(address, length, reg, 4)) continue;
    SensorManagerUpdateFrameBufferFrameCount();
    ControlChunk* element = nullptr;
    // The guard lives until the end of the if statement, so it covers the lookup, the packet
    // written into the element's data and the update flag.
    if (const SensorCtrlUserDataGuard guard;
        SensorCtrlGetUserDataElement(kMicroSequencerElement, &element) == 0 && element != nullptr) {
      StreamingChannelSetDynVarPacket(ReadField32(kWidth), ReadField32(kHeight), 0, element->data);
      SensorCtrlSetUpdateUserDataNecessary(1);
    }
    // One pass is enough even if the write covers several settings, since the work is the same for
    // each of them.
    break;
  }
  // A write that overlaps any part of the buffer processes it from its start, so the whole batch
  // has to be in place when that write arrives.
  if (WriteOverlaps(address, length, CCM_BUFFER_REGISTER, CCM_BUFFER_SIZE)) {
    uint8_t* buffer = DM_GetSegmentAddress(CCM_BUFFER_REGISTER);
    if (buffer == nullptr) return static_cast<int>(GENCP_ERROR);
    return static_cast<int>(ProcessCustomCommand(buffer, CCM_BUFFER_SIZE));
  }
  return 0;
}

uint32_t ProcessCustomCommand(uint8_t* buffer, uint64_t size) {
  const bool log = (g_dbgMask & kDbgBatch) != 0;
  if (buffer == nullptr || size < kMinimumBufferSize) {
    if (log)
      dbgOutput("%s(%d): Command buffer too small. Bytes got %u, need at least: %u\n", __func__, __LINE__,
                static_cast<unsigned>(size), kMinimumBufferSize);
    return GENCP_INVALID_PARAMETER;
  }
  const uint32_t major = zo::LoadBe16(buffer);
  // Only a newer major version is refused; an equal or lower one is accepted.
  if (major > CCM_INTERPRETER_VERSION_MAJOR) {
    if (log)
      dbgOutput("%s(%d): Unsupported major protocol version: %u(max. allow value: %u)\n", __func__, __LINE__, major,
                CCM_INTERPRETER_VERSION_MAJOR);
    return GENCP_INVALID_PARAMETER;
  }
  const uint32_t length = zo::LoadBe16(buffer + 2);
  // An empty message is a success, so a header alone can be written without running anything.
  if (length == 0) return 0;
  uint8_t* commands = buffer + kHeaderSize;
  // The size is known to be at least 8 here, so size - kHeaderSize cannot wrap. LayoutFits comes
  // last because it relies on a length that lies inside the buffer.
  if (length < kHeaderSize || length > size - kHeaderSize || !LayoutFits(commands, length)) {
    if (log) dbgOutput("%s(%d): Invalid protocol header message length: %u\n", __func__, __LINE__, length);
    return GENCP_INVALID_PARAMETER;
  }

  // Validation: ids and lengths to host order, every known command checked.
  uint32_t status = 0;
  for (uint32_t at = 0; length - at >= kHeaderSize;) {
    uint8_t* command = commands + at;
    const uint16_t id = zo::LoadBe16(command), payload = zo::LoadBe16(command + 2);
    // The header is rewritten where it lies, and the execution pass depends on that. The same
    // batch therefore has to be written again before it can be processed again.
    StoreHost16(command, id);
    StoreHost16(command + 2, payload);
    if (id == CCM_COMMAND_SEND_FRAME) {
      // A longer payload is allowed: the extra bytes are ignored and stepped over by the payload
      // length. The enable register must read exactly 1.
      if (payload < kSendFramePayload || ReadField32(CCM_SMART_FRAME_RECALL_ENABLE_REGISTER) != 1)
        status = GENCP_INVALID_PARAMETER;
    } else if (id == CCM_COMMAND_SEQUENCER_SET_VALUE) {
      if (payload < kSequencerValuePayload || ValidateSequencerValue(command + kHeaderSize) != 0)
        status = GENCP_INVALID_PARAMETER;
    } else if (log) {
      // An unknown id leaves the status at 0, so it does not fail the batch; execution steps over
      // it by its payload length.
      dbgOutput("%s(%d): Failed to validate bytes %u to %u of the custom command buffer cause command is not known "
                "(command: %x)\n",
                __func__, __LINE__, at, at + kHeaderSize + payload, id);
    }
    if (status != 0) {
      if (log)
        dbgOutput("%s(%d): Failed to validate bytes %u to %u of the custom command buffer(command: %x)\n", __func__,
                  __LINE__, at, at + kHeaderSize + payload, id);
      return status;
    }
    at += kHeaderSize + payload;
  }

  // Execution.
  uint32_t at = 0;
  while (at < length) {
    // Reached only with the short tail that LayoutFits let through. The commands before it have
    // already run, so the batch counts as successful.
    if (length - at < kHeaderSize) {
      if (log)
        dbgOutput("%s(%d): %u bytes of %u processed. Remaining bytes can't contain a valid command anymore.\n",
                  __func__, __LINE__, at, length);
      return 0;
    }
    const uint8_t* command = commands + at;
    // Read in host order, since the validation pass has already converted both fields.
    const uint16_t id = Host16(command), payload = Host16(command + 2);
    if (id == CCM_COMMAND_SEND_FRAME) {
      status = ProcessSendFrameRequest(command + kHeaderSize);
    } else if (id == CCM_COMMAND_SEQUENCER_SET_VALUE) {
      // Reports no status, so a sequencer command does not end the batch.
      ApplySequencerValue(command + kHeaderSize);
    } else if (log) {
      dbgOutput("%s(%d): Unsupported command: %x. Skipping next %u bytes\n", __func__, __LINE__, id, payload);
    }
    if (status != 0) {
      if (log)
        dbgOutput("%s(%d): Failed to process bytes %u to %u of the custom command buffer(command: %x)\n", __func__,
                  __LINE__, at, at + kHeaderSize + payload, id);
      // Commands executed before the failing one keep their effect, and those after it are not
      // run.
      return status;
    }
    at += kHeaderSize + payload;
  }
  return 0;
}

// Any one of the three settings is sufficient; the enable register may be 0 if the feature mode is
// 2 or the compression mode is 1.
int CCM_IsSmartFrameRecallEnabled() {
  return ReadField32(CCM_SMART_FRAME_RECALL_ENABLE_REGISTER) == 1 || ReadField32(CCM_FEATURE_MODE_REGISTER) == 2 ||
         ReadField32(CCM_IMAGE_COMPRESSION_MODE_REGISTER) == 1;
}

int CCM_CalculateBiggestDimensions(int* width, int* height) {
  uint32_t w = ReadField32(kWidth), h = ReadField32(kHeight);
  if (CCM_IsSmartFrameRecallEnabled()) {
    // Undoes the reduction by binning and decimation: a width of 1000 with both factors at 2 gives
    // 4000. With recall off, the current size is used as it is.
    w *= ReadField32(kBinningH) * ReadField32(kDecimationH);
    h *= ReadField32(kBinningV) * ReadField32(kDecimationV);
  }
  // Either pointer may be null; the height is also the return value.
  if (width) *width = static_cast<int>(w);
  if (height) *height = static_cast<int>(h);
  return static_cast<int>(h);
}
