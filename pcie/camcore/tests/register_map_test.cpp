// The register map through DM_ReadMemory and DM_WriteMemory: segment bounds and gaps, the write
// path's steps and callbacks, the deferred queue, and accesses from several threads at once.
#include "camcore/register_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camcore/ac_register_layout.h"
#include "camcore/imx_common.h"
#include "camcore/sensor_ctrl_registers.h"
#include "debug_capture.h"

namespace {

using pcietest::DebugCapture;

struct Call {
  UpdateReason reason;
  uint32_t value;
  uint64_t length;
  bool post;
};

std::vector<Call> g_calls;
int g_preWriteResult = 0;
bool g_preWriteHandles = false;
int g_updateResult = 0;
int g_payloadSteps = 0;
int g_acquisitionStarts = 0;
std::vector<std::pair<uint32_t, uint32_t>> g_toQueue;  // queued by the Update callback of the next write

int Update(UpdateReason reason, uint32_t value, uint64_t length, UpdateContext*) {
  g_calls.push_back({reason, value, length, false});
  std::vector<std::pair<uint32_t, uint32_t>> queue;
  queue.swap(g_toQueue);
  for (const auto& entry : queue) DM_QueueWriteRegisterCommand(entry.first, entry.second);
  return g_updateResult;
}
int PostUpdate(UpdateReason reason, uint32_t value, uint64_t length, UpdateContext*) {
  g_calls.push_back({reason, value, length, true});
  return 0;
}
int PreWrite(uint32_t, const void*, uint64_t, bool* handled) {
  if (g_preWriteResult != 0 && g_preWriteHandles) *handled = true;
  return g_preWriteResult;
}
int SecondManagerUpdate(UpdateReason reason, uint32_t, uint64_t, UpdateContext*) {
  return reason == UPDATE_REASON_REGISTER_WRITE ? static_cast<int>(GENCP_ACCESS_DENIED) : 0;
}

uint32_t Read32(uint32_t address) {
  uint32_t value = 0;
  EXPECT_EQ(DM_ReadMemory(address, &value, 4), 0u) << std::hex << address;
  return value;
}
uint32_t Write32(uint32_t address, uint32_t value) {
  uint32_t written = 0;
  return DM_WriteMemory(address, &value, 4, &written);
}

// The map running with a test manager, as after DeviceDispatcherStart.
class RunningMap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DM_Init(nullptr);
    ASSERT_EQ(DM_RegisterUpdateFunction("TestManager", Update), 0);
    ASSERT_EQ(DM_RegisterPostUpdateFunction("TestManager", PostUpdate), 0);
    ASSERT_EQ(DM_RegisterPreWriteFunction("TestManager", PreWrite), 0);
    static const DM_WriteSteps steps = {[] {
      ++g_payloadSteps;
      return 0;
    }, nullptr, [] { ++g_acquisitionStarts; },
                                        nullptr};
    DM_SetWriteSteps(&steps);
  }
  void SetUp() override {
    g_FpgaLoaded = g_InitializeDone = g_PostInitializeDone = 1;
    uint32_t idle = 0xFFFFFFFFu;
    memcpy(DM_GetSegmentAddress(ACQUISITION_COMMAND_REGISTER), &idle, 4);
    g_bDMInitialized = 1;
    g_calls.clear();
    g_preWriteResult = g_updateResult = g_payloadSteps = g_acquisitionStarts = 0;
    g_preWriteHandles = false;
  }
  void TearDown() override { g_bDMInitialized = 0; }
};

// The AC_RW and AC_RO layouts fit their segments without two registers on one word, and the words
// the managers once shared sit apart.
TEST(RegisterLayout, AcquisitionControlWordsAreDistinct) {
  EXPECT_TRUE(aclayout::WordsDistinct());
  uint32_t size = 0;
  for (const SegmentDescriptor& segment : g_segmentTable_viVedeva)
    if (segment.base == AC_RW_SEGMENT_OFFSET) size = segment.size;
  EXPECT_EQ(size, aclayout::kSegmentBytes);
  EXPECT_TRUE(aclayout::WordsDistinct<aclayout::kReadOnlySegmentBytes>(aclayout::kReadOnlyRegisters));
  EXPECT_EQ(g_segmentTable_viVedeva[0].base, COMMONREADONLYSEGMENT_OFFSET);
  EXPECT_EQ(g_segmentTable_viVedeva[0].size, aclayout::kReadOnlySegmentBytes);
  const struct {
    uint32_t offset;
    const char* name;
  } placed[] = {
      {sensorregs::kAcShutterMode, "zoShutterMode"},
      {sensorregs::kAcBurstFrameCount, "AcquisitionBurstFrameCount"},
      {sensorregs::kAcFrameRateLimitMode, "zoAcquisitionFrameRateLimitMode"},
      {sensorregs::kAcLinkThroughputLimitMode, "DeviceLinkThroughputLimitMode"},
      {imxregs::kAcExposureActiveShiftEnable, "zoExposureActiveShiftEnable"},
      {imxregs::kAcExposureTimeZone1 - 8, "ExposureTime"},
  };
  for (const auto& p : placed) {
    int rows = 0;
    for (const aclayout::Register& r : aclayout::kRegisters)
      if (p.offset >= r.offset && p.offset < r.offset + 4 * r.words) {
        ++rows;
        EXPECT_STREQ(r.name, p.name) << std::hex << p.offset;
      }
    EXPECT_EQ(rows, 1) << p.name;
  }
}

TEST(RegisterMap, FirstReadAllocatesZeroedSegment) {
  uint8_t bytes[16];
  memset(bytes, 0xAA, sizeof(bytes));
  EXPECT_EQ(DM_ReadMemory(0x1000000, bytes, sizeof(bytes)), 0u);
  for (uint8_t b : bytes) EXPECT_EQ(b, 0);
  EXPECT_NE(g_segmentTable_viVedeva[0].memory, nullptr);
}

TEST(RegisterMap, AccessesOutsideOneSegmentAreRefusedAndTouchNothing) {
  struct Case {
    uint32_t address, length;
    uint32_t status;
    const char* message;
  };
  const Case cases[] = {
      {0x10A4000, 4, GENCP_INVALID_ADDRESS, "Invalid address 0x010a4000 (gap)"},  // between rows 9 and 10
      {0x11B0008, 4, GENCP_INVALID_ADDRESS, "(gap)"},                            // after row 25
      {0x0FFFFFC, 8, GENCP_INVALID_ADDRESS, "(gap)"},                            // before the first row
      {0xC0020000, 4, GENCP_INVALID_ADDRESS, "Invalid address: 0xc0020000"},     // beyond the last row
      {0xFFFFFFFC, 8, GENCP_INVALID_ADDRESS, "Invalid address: 0xfffffffc"},
      {0x100056C, 4, 0, nullptr},                                                // last word of row 0
      {0x100056C, 8, GENCP_INVALID_ADDRESS, "runs past the end"},                // into the gap behind it
      {0x1000000, 0xFFFFFFFFu, GENCP_INVALID_ADDRESS, "runs past the end"},      // no 32-bit wrap
      {0x11B0004, 5, GENCP_INVALID_ADDRESS, "runs past the end"},
      {0xC0000000u + 131070, 1, 0, nullptr},                                     // last byte of the map
      {0xC0000000u + 131070, 2, GENCP_INVALID_ADDRESS, "runs past the end"},
      {0x1010000, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " + " << c.length);
    std::vector<uint8_t> data(c.length > 64 ? 64 : c.length, 0x5A);
    std::vector<uint8_t> back(data.size(), 0);
    DebugCapture debug;
    uint32_t written = 77;
    const uint8_t* source = data.empty() ? nullptr : data.data();
    if (c.length <= 64) {
      EXPECT_EQ(DM_WriteMemory(c.address, source, c.length, &written), c.status);
      EXPECT_EQ(DM_ReadMemory(c.address, back.empty() ? nullptr : back.data(), c.length), c.status);
      if (c.status == 0) {
        EXPECT_EQ(back, data);
      }
      EXPECT_EQ(written, c.status == 0 ? c.length : 77u);
    } else {
      uint8_t small[4];
      EXPECT_EQ(DM_WriteMemory(c.address, small, c.length, &written), c.status);
      EXPECT_EQ(DM_ReadMemory(c.address, small, c.length), c.status);
    }
    if (c.message) {
      EXPECT_NE(debug.text().find(c.message), std::string::npos) << debug.text();
      EXPECT_NE(debug.text().find("Error * "), std::string::npos);
    }
  }
  // The refused write into the gap behind row 0 left its last word alone.
  EXPECT_EQ(Read32(0x100056C), 0x5A5A5A5Au);
}

TEST(RegisterMap, NullBufferIsAnInvalidParameter) {
  uint32_t written = 0;
  EXPECT_EQ(DM_WriteMemory(0x1010000, nullptr, 4, &written), GENCP_INVALID_PARAMETER);
  EXPECT_EQ(DM_ReadMemory(0x1010000, nullptr, 4), GENCP_INVALID_PARAMETER);
}

TEST(RegisterMap, ManagerListRefusesSecondCallbackAndUnknownNames) {
  DebugCapture debug;
  const DM_InitializeFunction first = [] { return 0; };
  EXPECT_EQ(DM_RegisterInitializeFunction("ListManager", first), 0);
  EXPECT_EQ(DM_RegisterInitializeFunction("ListManager", first), 0) << "a Create after Destroy registers it again";
  EXPECT_EQ(DM_RegisterInitializeFunction("ListManager", [] { return 1; }), 1);
  EXPECT_NE(debug.text().find("'ListManager' already has a 'Initialize' function registered"), std::string::npos);
  EXPECT_EQ(DM_UnregisterUpdateFunction("NoSuchManager"), 1);
  EXPECT_EQ(DM_UnregisterUpdateFunction("ListManager"), 1) << "no such callback";
  EXPECT_EQ(DM_UnregisterInitializeFunction("ListManager"), 0);
  EXPECT_EQ(DM_RegisterCustomReadFunction(0x10A4000, nullptr), -1);
  EXPECT_EQ(DM_RegisterCustomWriteFunction(0x1020000, nullptr), 0);
}

TEST(RegisterMap, WriteBeforeInitialisationIsStoredWithoutSteps) {
  g_bDMInitialized = 0;
  g_calls.clear();
  g_payloadSteps = 0;
  g_preWriteResult = GENCP_INVALID_PARAMETER;  // would veto a running map's write
  EXPECT_EQ(Write32(0x1010020, 640), 0u);
  EXPECT_EQ(Read32(0x1010020), 640u);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(g_payloadSteps, 0);
  g_preWriteResult = 0;
}

TEST_F(RunningMap, PreWriteVetoSwallowsTheWrite) {
  EXPECT_EQ(Write32(0x1050000, 1), 0u);
  g_calls.clear();
  struct Case {
    bool handled;
    uint32_t status;
  };
  for (const Case c : {Case{true, 0}, Case{false, GENCP_INVALID_PARAMETER}}) {
    g_preWriteResult = GENCP_INVALID_PARAMETER;
    g_preWriteHandles = c.handled;
    uint32_t written = 99, value = 7;
    EXPECT_EQ(DM_WriteMemory(0x1050000, &value, 4, &written), c.status);
    EXPECT_EQ(written, 99u);
    g_preWriteResult = 0;
    EXPECT_EQ(Read32(0x1050000), 1u);
  }
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(RunningMap, WidthWriteRecomputesPayloadAndIsAnnounced) {
  EXPECT_EQ(Write32(0x1010020, 1024), 0u);
  EXPECT_EQ(g_payloadSteps, 1);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].reason, UPDATE_REASON_REGISTER_WRITE);
  EXPECT_EQ(g_calls[0].value, 0x1010020u);
  EXPECT_EQ(g_calls[0].length, 4u);
  EXPECT_FALSE(g_calls[0].post);
  EXPECT_TRUE(g_calls[1].post);
  g_calls.clear();
  EXPECT_EQ(Write32(0x1050004, 1), 0u);
  EXPECT_EQ(g_payloadSteps, 1) << "IO lines do not change the payload";
}

// With invalid registers a start is refused (the host learns why no frame comes) and a stop is
// dropped; neither reaches the managers.
TEST_F(RunningMap, AcquisitionCommandRunsOnlyWithValidRegisters) {
  const uint32_t invalid = 0;
  memcpy(DM_GetSegmentAddress(DEVICE_REGISTERS_VALID_REGISTER), &invalid, 4);
  EXPECT_EQ(Write32(ACQUISITION_COMMAND_REGISTER, 0), 0u);
  EXPECT_TRUE(g_calls.empty());
  for (uint32_t valid : {0u, 1u}) {
    SCOPED_TRACE(valid);
    memcpy(DM_GetSegmentAddress(DEVICE_REGISTERS_VALID_REGISTER), &valid, 4);
    g_calls.clear();
    EXPECT_EQ(Write32(ACQUISITION_COMMAND_REGISTER, 1), valid == 0 ? GENCP_WRONG_CONFIG : 0u);
    EXPECT_EQ(Read32(ACQUISITION_COMMAND_REGISTER), 0xFFFFFFFFu);
    if (valid == 0) {
      EXPECT_TRUE(g_calls.empty());
      EXPECT_EQ(g_acquisitionStarts, 0);
    } else {
      ASSERT_EQ(g_calls.size(), 2u);
      for (const Call& call : g_calls) {
        EXPECT_EQ(call.reason, UPDATE_REASON_ACQUISITION_COMMAND);
        EXPECT_EQ(call.value, 1u);
        EXPECT_EQ(call.length, 0u);
      }
      EXPECT_TRUE(g_calls[1].post);
      EXPECT_EQ(g_acquisitionStarts, 1);
    }
  }
}

TEST_F(RunningMap, VolatileReadRefreshesFirst) {
  uint32_t value = 0;
  EXPECT_EQ(DM_ReadMemory(0x10E0000, &value, 4), 0u);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].reason, UPDATE_REASON_VOLATILE_READ);
  EXPECT_EQ(g_calls[0].value, 0x10E0000u);
  g_calls.clear();
  EXPECT_EQ(DM_ReadMemory(0x1010000, &value, 4), 0u);
  EXPECT_TRUE(g_calls.empty()) << "image format control is not volatile";
}

TEST_F(RunningMap, CallbackStatusesAreCombined) {
  ASSERT_EQ(DM_RegisterUpdateFunction("DenyingManager", SecondManagerUpdate), 0);
  g_updateResult = GENCP_INVALID_PARAMETER;
  EXPECT_EQ(Write32(0x1050008, 3), GENCP_INVALID_PARAMETER | GENCP_ACCESS_DENIED);
  EXPECT_EQ(DM_UnregisterUpdateFunction("DenyingManager"), 0);
}

// One update may queue five corrections (a block-scan window: Height, lines per block, OffsetY,
// Width, OffsetX): all of them arrive, in order.
TEST_F(RunningMap, DeferredQueueKeepsFiveCorrectionsAppliedInOrder) {
  g_toQueue = {{0x1050100, 1}, {0x1050104, 2}, {0x1050108, 3}, {0x105010C, 4}, {0x1050110, 5}};
  uint32_t zero = 0;
  for (uint32_t a = 0x1050100; a <= 0x1050110; a += 4) memcpy(DM_GetSegmentAddress(a), &zero, 4);
  EXPECT_EQ(Write32(0x1050000, 9), 0u);
  std::vector<uint32_t> announced;
  for (const Call& call : g_calls)
    if (!call.post) announced.push_back(call.value);
  EXPECT_EQ(announced, (std::vector<uint32_t>{0x1050000, 0x1050100, 0x1050104, 0x1050108, 0x105010C, 0x1050110}));
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Read32(0x1050100 + 4 * i), i + 1);
  // The queue is empty again: a later write applies only itself.
  g_calls.clear();
  EXPECT_EQ(Write32(0x1050000, 10), 0u);
  EXPECT_EQ(g_calls.size(), 2u);
}

TEST_F(RunningMap, DeferredQueueOverflowIsReported) {
  for (int i = 0; i <= DM_DEFERRED_QUEUE_SIZE; ++i)
    g_toQueue.emplace_back(0x1050100 + 4 * static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1));
  DebugCapture debug;
  EXPECT_EQ(Write32(0x1050000, 9), 0u);
  EXPECT_NE(debug.text().find("queue full"), std::string::npos) << debug.text();
  EXPECT_EQ(Read32(0x1050100 + 4 * (DM_DEFERRED_QUEUE_SIZE - 1)), static_cast<uint32_t>(DM_DEFERRED_QUEUE_SIZE));
}

TEST_F(RunningMap, SettingBlockCopiesOutAndWritesBack) {
  const SettingItem items[] = {{0x1050200, 4}, {0x1050204, 8}};
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Write32(0x1050200 + 4 * i, 0x100 + i), 0u);
  uint8_t buffer[12] = {};
  EXPECT_EQ(SettingBlockRW(1, items, 2, buffer), 0);
  uint32_t words[3];
  memcpy(words, buffer, sizeof(words));
  EXPECT_EQ(words[2], 0x102u);
  words[0] = 0xAB;
  memcpy(buffer, words, sizeof(words));
  EXPECT_EQ(SettingBlockRW(0, items, 2, buffer), 0);
  EXPECT_EQ(Read32(0x1050200), 0xABu);
  const SettingItem bad[] = {{0x10A4000, 4}};
  EXPECT_EQ(SettingBlockRW(1, bad, 1, buffer), -1);
  EXPECT_EQ(SettingBlockRW(0, bad, 1, buffer), -1);
}

// Host, interrupt, timer and statistics threads use the map at once: segments are allocated once,
// the queue and the copies stay whole.
TEST(RegisterMapThreads, ConcurrentAccessesStayConsistent) {
  constexpr int kThreads = 4, kRounds = 2000;
  std::vector<std::thread> threads;
  std::vector<uint8_t*> firstSeen(kThreads, nullptr);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &firstSeen] {
      firstSeen[t] = DM_GetSegmentAddress(0x11A0000);  // row 24, not touched before
      const uint32_t address = 0x1060000 + 16 * static_cast<uint32_t>(t);
      for (int i = 0; i < kRounds; ++i) {
        uint32_t pair[2] = {static_cast<uint32_t>(i), ~static_cast<uint32_t>(i)}, back[2] = {};
        uint32_t written = 0;
        EXPECT_EQ(DM_WriteMemory(address, pair, 8, &written), 0u);
        EXPECT_EQ(DM_ReadMemory(address, back, 8), 0u);
        EXPECT_EQ(back[0], ~back[1]);
        DM_QueueWriteRegisterCommand(address + 8, static_cast<uint32_t>(i));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (uint8_t* seen : firstSeen) EXPECT_EQ(seen, firstSeen[0]);
}

}  // namespace
