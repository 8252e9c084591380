// The custom command batch written to zoCustomCommandBuffer through the register map, with the
// sequencer manager answered here.
#include "camcore/custom_command_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "camcore/register_map.h"
#include "camcore/sequencer_ctrl_manager.h"

namespace {

// One call as either answered sequencer function saw it. The value is a double so that the 64-bit
// number of a validation and the 32-bit number of an update can be compared through the same
// field.
struct SequencerCall {
  int set, kind, index;
  double value;
};
int g_sequencerImplemented = 1;
std::vector<SequencerCall> g_validated, g_applied;
// Highest value the answered validation accepts; the batch table sends 2000000 to get a refusal
// from the sequencer rather than from the parser.
int64_t g_largestValid = 1000000;

}  // namespace

int SEQM_IsSequencerImplemented() { return g_sequencerImplemented; }
// Records the call before judging it, so a refused value shows up in g_validated as well.
// Returning 0 accepts the value.
uint32_t SEQM_ValidateValueForSequencerSet(uint32_t set, int32_t kind, int32_t index, int64_t value) {
  g_validated.push_back({static_cast<int>(set), kind, index, static_cast<double>(value)});
  return value <= g_largestValid ? 0 : GENCP_INVALID_PARAMETER;
}
// The index arrives unsigned and is cast back, so a kind without an index, passed as -1 and seen
// here as 0xFFFFFFFF, is recorded as -1 again and compares equal to the validated call.
void SEQM_UpdateValueInSequencerSet(uint32_t set, int32_t kind, uint32_t index, uint32_t value) {
  g_applied.push_back({static_cast<int>(set), kind, static_cast<int>(index), static_cast<double>(value)});
}

namespace {

using Bytes = std::vector<uint8_t>;

// High byte first: 0x0102 becomes 01 02. Bits above the lower 16 are dropped by the casts.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}
void PutDouble(Bytes& b, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  Put32(b, static_cast<uint32_t>(bits >> 32));
  Put32(b, static_cast<uint32_t>(bits));
}

// Command id 2 with a 12-byte payload: set (2), value id (2) and an 8-byte value. An integer sits
// in the low word of those 8 bytes, hence the zero word before it. With the 4-byte command header
// this makes 16 bytes.
Bytes SequencerValue(uint32_t set, uint32_t valueId, uint32_t value) {
  Bytes b;
  Put16(b, 2), Put16(b, 12), Put16(b, set), Put16(b, valueId), Put32(b, 0), Put32(b, value);
  return b;
}
// Same 16-byte layout as SequencerValue, but the 8 value bytes hold a double.
Bytes SequencerDouble(uint32_t set, uint32_t valueId, double value) {
  Bytes b;
  Put16(b, 2), Put16(b, 12), Put16(b, set), Put16(b, valueId), PutDouble(b, value);
  return b;
}
// Command id 1; the payload length of 28 is the seven 32-bit words that follow. Width and height
// are the third and fourth.
Bytes SendFrame(uint32_t width, uint32_t height) {
  Bytes b;
  Put16(b, 1), Put16(b, 28);
  for (uint32_t v : {0u, 0u, width, height, 1u, 2u, 7u}) Put32(b, v);
  return b;
}

// Header {major, length of the commands}, the commands, zeros to the buffer's size.
Bytes Batch(uint32_t major, const std::vector<Bytes>& commands, int lengthAdjust = 0) {
  Bytes body;
  for (const Bytes& c : commands) body.insert(body.end(), c.begin(), c.end());
  Bytes b;
  Put16(b, major);
  // lengthAdjust makes the header disagree with the body: two sequencer values take 32 bytes, and
  // an adjustment of -1 announces 31. The sum is done in int so that a negative adjustment works.
  Put16(b, static_cast<uint32_t>(static_cast<int>(body.size()) + lengthAdjust));
  b.insert(b.end(), body.begin(), body.end());
  b.resize(CCM_BUFFER_SIZE, 0);
  return b;
}

// EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void. A
// failed read is reported and yields 0.
uint32_t Read32(uint32_t address) {
  uint32_t v = 0;
  EXPECT_EQ(DM_ReadMemory(address, &v, 4), 0u);
  return v;
}
// A failed ASSERT leaves this helper, not the test that called it.
void Write32(uint32_t address, uint32_t v) {
  uint32_t written = 0;
  ASSERT_EQ(DM_WriteMemory(address, &v, 4, &written), 0u);
}

class CustomCommand : public ::testing::Test {
 protected:
  // Runs once for the suite. The map must exist before the manager registers with it, and the
  // manager must be registered before the initialize functions are called. The three state flags
  // are set by hand, as no start-up code runs here.
  static void SetUpTestSuite() {
    DM_Init(nullptr);
    CCM_RegisterCustomCommandManager();
    ASSERT_EQ(DM_CallAllInitializeFunctions(0), 0);
    g_FpgaLoaded = g_InitializeDone = g_PostInitializeDone = 1;
  }
  void SetUp() override {
    const uint32_t idle = 0xFFFFFFFFu;
    // Puts the idle pattern straight into the segment's memory, so no write handling of the
    // register map takes part.
    std::memcpy(DM_GetSegmentAddress(ACQUISITION_COMMAND_REGISTER), &idle, 4);
    g_bDMInitialized = 1;
    g_sequencerImplemented = 1;
    g_validated.clear();
    g_applied.clear();
    // The register map is shared by the suite's tests, and some of them switch smart frame recall
    // on; this puts it back. It comes after the initialized flag is raised.
    Write32(CCM_SMART_FRAME_RECALL_ENABLE_REGISTER, 0);
  }
  void TearDown() override { g_bDMInitialized = 0; }

  // Hands the status back instead of asserting on it, because many batches here are meant to be
  // refused.
  uint32_t Send(const Bytes& batch) {
    uint32_t written = 0;
    return DM_WriteMemory(CCM_BUFFER_REGISTER, batch.data(), static_cast<uint32_t>(batch.size()), &written);
  }
  Bytes Buffer() {
    Bytes b(CCM_BUFFER_SIZE);
    EXPECT_EQ(DM_ReadMemory(CCM_BUFFER_REGISTER, b.data(), CCM_BUFFER_SIZE), 0u);
    return b;
  }
};

TEST_F(CustomCommand, InitializePublishesTheInterpreterVersion) {
  // Other tests overwrite the buffer: initialise again on the map as it is.
  ASSERT_EQ(CustomCommandManagerInitialize(), 0);
  EXPECT_EQ(Read32(CCM_VERSION_MAJOR_REGISTER), 2u);
  EXPECT_EQ(Read32(CCM_VERSION_MINOR_REGISTER), 0u);
  const Bytes b = Buffer();
  // Read as a batch header these bytes are major 2 and length 0, high byte first: the same start
  // as Batch(2, {}).
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0, 2, 0, 0}));
}

TEST_F(CustomCommand, BatchResults) {
  const Bytes value = SequencerValue(1, 21, 4);
  struct Case {
    const char* name;
    Bytes batch;
    uint32_t status;
    size_t applied;
  };
  // A refusal goes with zero applied values even where a good value comes first, so the batch is
  // checked as a whole before anything runs. Unknown command 9 is stepped over by its own length,
  // 4 + 1 bytes. Three trailing bytes are too few for a command header and are ignored after valid
  // commands, yet a message of just three bytes is refused. With 31 announced for 32 bytes, the
  // second command ends one byte past the message.
  const Case cases[] = {
      {"major 3", Batch(3, {value}), GENCP_INVALID_PARAMETER, 0},
      {"major 2, length 0", Batch(2, {}), 0, 0},
      {"major 1 is accepted", Batch(1, {value}), 0, 1},
      {"length 3", Batch(2, {Bytes{0, 2, 0}}), GENCP_INVALID_PARAMETER, 0},
      {"unknown value id refuses the whole batch", Batch(2, {value, SequencerValue(1, 30, 4)}),
       GENCP_INVALID_PARAMETER, 0},
      {"set 33", Batch(2, {SequencerValue(33, 21, 4)}), GENCP_INVALID_PARAMETER, 0},
      {"value the sequencer refuses", Batch(2, {value, SequencerValue(0, 17, 2000000)}), GENCP_INVALID_PARAMETER,
       0},
      {"unknown command is skipped", Batch(2, {Bytes{0, 9, 0, 1, 0xEE}, value}), 0, 1},
      {"two values and three stray bytes", Batch(2, {value, value, Bytes{1, 2, 3}}), 0, 2},
      {"send frame without smart frame recall", Batch(2, {value, SendFrame(64, 48)}), GENCP_INVALID_PARAMETER, 0},
      // Layout faults: refused before anything is converted or run.
      {"message longer than the buffer", Batch(2, {value}, CCM_BUFFER_SIZE), GENCP_INVALID_PARAMETER, 0},
      {"command reaching past the message", Batch(2, {value, value}, -1), GENCP_INVALID_PARAMETER, 0},
      {"command length 0xFFFF", Batch(2, {value, Bytes{0, 2, 0xFF, 0xFF}}), GENCP_INVALID_PARAMETER, 0},
      {"short sequencer payload", Batch(2, {Bytes{0, 2, 0, 4, 0, 1, 0, 21}}), GENCP_INVALID_PARAMETER, 0},
      {"short send-frame payload", Batch(2, {Bytes{0, 1, 0, 0}}), GENCP_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not per case, so the count has to be reset here.
    g_applied.clear();
    EXPECT_EQ(Send(c.batch), c.status);
    EXPECT_EQ(g_applied.size(), c.applied);
  }
}

// An accepted batch has its ids and lengths converted in place. Reading the refused one back byte
// for byte shows that the layout check comes before that conversion.
TEST_F(CustomCommand, LayoutFaultLeavesTheBufferAsWritten) {
  const Bytes batch = Batch(2, {SequencerValue(1, 21, 4), SequencerValue(1, 21, 4)}, -1);
  EXPECT_EQ(Send(batch), GENCP_INVALID_PARAMETER);
  EXPECT_EQ(Buffer(), batch);
}

TEST_F(CustomCommand, IdsAndLengthsAreLeftInHostOrder) {
  ASSERT_EQ(Send(Batch(2, {SequencerValue(1, 21, 4)})), 0u);
  // The first command starts at byte 4, after the batch header. It was sent as 00 02 00 0C; on a
  // little-endian host those bytes would read as 512 and 3072 had they not been swapped.
  const Bytes b = Buffer();
  uint16_t id = 0, length = 0;
  std::memcpy(&id, &b[4], 2);
  std::memcpy(&length, &b[6], 2);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(length, 12);
}

TEST_F(CustomCommand, ValueIdsMapToSequencerKinds) {
  struct Case {
    Bytes command;
    SequencerCall validated, applied;
  };
  // Expected calls are {set, kind, index, value}. Ids 0 and 5 keep their number as the index of
  // kind 1. Id 8 drops the fraction, 1000.75 to 1000, while ids 9 and 16 are multiplied by 1000,
  // 2.5 to 2500. Id 9 has index 0 but id 16 has index 8, so the index is not simply the id minus
  // 9. Kinds without an index use -1.
  const Case cases[] = {
      {SequencerValue(3, 0, 7), {3, 1, 0, 7}, {3, 1, 0, 7}},
      {SequencerValue(3, 5, 1), {3, 1, 5, 1}, {3, 1, 5, 1}},
      {SequencerDouble(4, 8, 1000.75), {4, 0, -1, 1000}, {4, 0, -1, 1000}},  // stored as the sequencer keeps it
      {SequencerDouble(5, 9, 2.5), {5, 8, 0, 2500}, {5, 8, 0, 2500}},
      {SequencerDouble(5, 16, 1.25), {5, 8, 8, 1250}, {5, 8, 8, 1250}},
      {SequencerValue(6, 17, 16), {6, 9, -1, 16}, {6, 9, -1, 16}},
      {SequencerValue(6, 20, 480), {6, 3, -1, 480}, {6, 3, -1, 480}},
      {SequencerValue(32, 21, 2), {32, 5, -1, 2}, {32, 5, -1, 2}},
      {SequencerValue(6, 24, 8), {6, 6, -1, 8}, {6, 6, -1, 8}},
  };
  for (const Case& c : cases) {
    g_validated.clear();
    g_applied.clear();
    ASSERT_EQ(Send(Batch(2, {c.command})), 0u);
    // ASSERT, because element 0 of both vectors is read below.
    ASSERT_EQ(g_validated.size(), 1u);
    ASSERT_EQ(g_applied.size(), 1u);
    for (const auto& [got, want] : {std::pair{g_validated[0], c.validated}, std::pair{g_applied[0], c.applied}}) {
      EXPECT_EQ(got.set, want.set);
      EXPECT_EQ(got.kind, want.kind);
      EXPECT_EQ(got.index, want.index);
      EXPECT_DOUBLE_EQ(got.value, want.value);
    }
  }
}

// NaN and 1e300 have no 64-bit integer equivalent, so they have to be refused before conversion.
// The last batch is otherwise valid and fails just because the sequencer is reported as absent;
// SetUp restores that flag for the next test.
TEST_F(CustomCommand, RefusedWithoutSequencerOrForNonFiniteDouble) {
  EXPECT_EQ(Send(Batch(2, {SequencerDouble(1, 9, std::numeric_limits<double>::quiet_NaN())})), GENCP_INVALID_PARAMETER);
  EXPECT_EQ(Send(Batch(2, {SequencerDouble(1, 8, 1e300)})), GENCP_INVALID_PARAMETER);
  g_sequencerImplemented = 0;
  EXPECT_EQ(Send(Batch(2, {SequencerValue(1, 21, 4)})), GENCP_INVALID_PARAMETER);
  EXPECT_TRUE(g_applied.empty());
}

TEST_F(CustomCommand, SendFrameWithSmartFrameRecallFailsAtExecution) {
  Write32(CCM_SMART_FRAME_RECALL_ENABLE_REGISTER, 1);
  // Validated, so the value before it runs; the frame buffer keeps no stored frames.
  EXPECT_EQ(Send(Batch(2, {SequencerValue(1, 21, 4), SendFrame(64, 48), SequencerValue(1, 21, 8)})),
            GENCP_INVALID_PARAMETER);
  // The first value, 4, stays applied although the batch fails, and the value 8 behind the failing
  // command is not reached: execution stops at the failure without undoing earlier commands.
  ASSERT_EQ(g_applied.size(), 1u);
  EXPECT_EQ(g_applied[0].value, 4);
  g_applied.clear();
  EXPECT_EQ(Send(Batch(2, {SendFrame(0, 48)})), GENCP_INVALID_PARAMETER);
}

TEST_F(CustomCommand, BiggestDimensionsFollowSmartFrameRecall) {
  Write32(0x1010020, 640), Write32(0x1010024, 480);
  // Four factors of 2, two for either axis. They do not count while recall is off, so the first
  // result is still 640 x 480; with recall on it is 640 * 2 * 2 = 2560 by 480 * 2 * 2 = 1920. The
  // height is the return value, the width comes through the pointer.
  for (uint32_t r : {0x10100F0u, 0x10100F8u, 0x1010100u, 0x1010108u}) Write32(r, 2);
  int width = 0, height = 0;
  EXPECT_EQ(CCM_CalculateBiggestDimensions(&width, &height), 480);
  EXPECT_EQ(width, 640);
  struct Case {
    uint32_t address, value;
  };
  // Any one of these three registers is enough to turn recall on. Writing 0 back at the end of a
  // pass keeps the next one from succeeding on the previous register.
  for (const Case& c : {Case{CCM_SMART_FRAME_RECALL_ENABLE_REGISTER, 1}, Case{CCM_FEATURE_MODE_REGISTER, 2},
                        Case{CCM_IMAGE_COMPRESSION_MODE_REGISTER, 1}}) {
    Write32(c.address, c.value);
    EXPECT_TRUE(CCM_IsSmartFrameRecallEnabled());
    EXPECT_EQ(CCM_CalculateBiggestDimensions(&width, &height), 1920);
    EXPECT_EQ(width, 2560);
    Write32(c.address, 0);
  }
  EXPECT_FALSE(CCM_IsSmartFrameRecallEnabled());
}

}  // namespace
