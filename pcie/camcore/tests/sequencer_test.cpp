// The sequencer through the register map, on the sensor framework started on the simulated camera:
// the sets switch under simulated frame events and the active set reaches the sensor controller's
// control RAM.
#include "camcore/sequencer_ctrl_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "camcore/capabilities.h"
#include "camcore/register_fields.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_elements.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_facade.h"
#include "camcore/sensor_framework.h"
#include "camcore/sensor_manager.h"
#include "sequencer_test_controller.h"

namespace {
SM_SCDMCallback g_frameCallback = nullptr;
void* g_frameContext = nullptr;
std::vector<int32_t> g_exposures;
}  // namespace

// The sensor manager's frame-event registration, which the frames of these tests go through.
int SM_RegisterSCDMCallback(SM_SCDMCallback callback, void* context) {
  g_frameCallback = callback;
  g_frameContext = context;
  return 0;
}
int SM_UnregisterSCDMCallback(SM_SCDMCallback callback) {
  if (g_frameCallback == callback) g_frameCallback = nullptr;
  return 0;
}

// The sensor controller's driver instance with the plain register write (sequencer_test_controller.cpp).

namespace {

// The control RAM word of the active set's low byte: byte 3 of the area element, where the
// controller's program holds it.
uint32_t AreaSetWord() { return 2048 + SequencerTestAreaRamOffset() + 1 + 3; }

class Sequencer : public boardtest::BoardTest {
 protected:
  static void SetUpTestSuite() {
    DM_Init(nullptr);
    ASSERT_EQ(SEQM_RegisterSequencerCtrlManager(), 0);
  }
  void SetUp() override {
    settings.barLength = 0x100000;
    BoardTest::SetUp();
    g_FpgaLoaded = g_InitializeDone = g_PostInitializeDone = 1;
    g_bDMInitialized = 0;
    std::memset(DM_GetSegmentAddress(SEQC_RW_SEGMENT_OFFSET), 0, SEQ_SEGMENT_END - SEQC_RW_SEGMENT_OFFSET);
    control.readOnlySegment = DM_GetSegmentAddress(COMMONREADONLYSEGMENT_OFFSET);
    control.acquisitionSegment = DM_GetSegmentAddress(AC_RW_SEGMENT_OFFSET);
    control.imageFormatSegment = DM_GetSegmentAddress(IFC_RW_SEGMENT_OFFSET);
    ASSERT_EQ(CAPS_STD_Open(&caps), 0);
    control.caps = &caps;
    camera->SensorEeprom().Load(0, std::vector<uint8_t>(10, 0));
    void* controller = SequencerTestController();
    ASSERT_EQ(SensorCtrlAllocateUserDataElements(), 0);  // before the program build, as at start-up
    ASSERT_EQ(sensorInit(&control, nullptr, controller), 0);
    ASSERT_NE(SequencerTestAreaRamOffset(), 0u) << "the area element has its place in the program";
    g_pSensorFunction[26] = [](intptr_t exposure, intptr_t, intptr_t, intptr_t) {
      g_exposures.push_back(static_cast<int32_t>(exposure));
      return 0;
    };
    g_exposures.clear();
    g_frameCallback = nullptr;
    ASSERT_EQ(SequencerCtrlManagerInitialize(), 0);
    const uint32_t idle = 0xFFFFFFFFu;
    std::memcpy(DM_GetSegmentAddress(ACQUISITION_COMMAND_REGISTER), &idle, 4);
    g_bDMInitialized = 1;
  }
  void TearDown() override {
    if (g_frameCallback) Write(SEQ_MODE, 0);
    SEQM_SetStopped();
    g_bDMInitialized = 0;
    SensorCtrlFreeUserDataElements();
    sensorUninit();
    BoardTest::TearDown();
  }
  static uint32_t Write(uint32_t address, uint32_t value) {
    uint32_t written = 0;
    return DM_WriteMemory(address, &value, 4, &written);
  }
  static uint32_t Read(uint32_t address) {
    uint32_t value = 0;
    EXPECT_EQ(DM_ReadMemory(address, &value, 4), 0u);
    return value;
  }
  static uint32_t PathAddress(uint32_t base, uint32_t set, uint32_t path) { return base + 4 * (2 * set + path); }
  // Sequencer mode on and the first step, as acquisition start does.
  void Start() {
    ASSERT_EQ(Write(SEQ_MODE, 1), 0u);
    ASSERT_NE(g_frameCallback, nullptr) << "SequencerMode On registers the frame step";
    SEQM_CleanUpIOEvents();
    SEQM_SetStartSet();
  }
  void Frame() {
    ASSERT_NE(g_frameCallback, nullptr);
    g_frameCallback(g_frameContext);
  }
  uint32_t SetInController() { return camera->SensorCtrl().Word(AreaSetWord()) & 0xFF; }

  CapabilityStore caps = {};
  SensorCtrlStruct control = {};
};

TEST_F(Sequencer, DefaultSetsCycleZeroToThreeOneSetPerFrame) {
  ASSERT_EQ(Write(SequencerFeatureEnable + 4 * SEQ_FEATURE_EXPOSURE_TIME, 1), 0u);
  Start();
  std::vector<uint32_t> active{SEQM_GetPosition().active}, inController{SetInController()};
  for (int frame = 0; frame < 8; ++frame) {
    Frame();
    active.push_back(SEQM_GetPosition().active);
    if (SEQM_GetPosition().step > 2) inController.push_back(SetInController());
  }
  EXPECT_EQ(active, (std::vector<uint32_t>{0, 1, 2, 3, 0, 1, 2, 3, 0}));
  // Each exposure goes to the sensor one frame before its set's parameters are applied.
  EXPECT_EQ(g_exposures, (std::vector<int32_t>{1000, 2000, 3000, 4000, 1000, 2000, 3000, 4000, 1000}));
  // The controller carries the set whose parameters were applied: one behind the active set.
  EXPECT_EQ(inController.front(), 0u);
  EXPECT_EQ(std::vector<uint32_t>(inController.begin() + 1, inController.end()),
            (std::vector<uint32_t>{1, 2, 3, 0, 1, 2, 3}));

  ASSERT_EQ(Write(SEQ_MODE, 0), 0u);
  EXPECT_EQ(g_frameCallback, nullptr) << "SequencerMode Off removes the frame step";
}

// The step on the frame interrupt's thread publishes each set while the dispatcher transfers the
// user data: the two meet only under the user-data lock (the tsan preset reports them otherwise),
// and the controller ends with the set of the last step.
TEST_F(Sequencer, StepsAndTransfersOnTwoThreads) {
  Start();
  std::atomic<bool> stepping{true};
  std::atomic<int> transfers{0};
  std::thread dispatcher([&] {
    while (stepping.load()) {
      SensorCtrlUpdateUserDataElements();
      ++transfers;
      // A pause between transfers, as between the dispatcher's register accesses, lets the
      // frames take the lock.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  while (transfers.load() == 0) std::this_thread::yield();
  constexpr int kFrames = 200;
  for (int frame = 0; frame < kFrames; ++frame) Frame();
  stepping = false;
  dispatcher.join();
  EXPECT_GT(transfers.load(), 1);
  // The controller holds the set the last step published.
  const int32_t published = getSequencerSetActiveFromControlPacketParameters();
  EXPECT_LT(published, 4);
  EXPECT_EQ(SetInController(), static_cast<uint32_t>(published));
}

TEST_F(Sequencer, CounterOneEndSwitchesEveryFifthFrame) {
  ASSERT_EQ(Write(SequencerFeatureEnable + 4 * SEQ_FEATURE_COUNTER_DURATION, 1), 0u);
  for (uint32_t set = 0; set < 4; ++set) {
    ASSERT_EQ(Write(PathAddress(SEQ_TRIGGER_SOURCE, set, 0), SEQ_SOURCE_COUNTER1_END), 0u);
    ASSERT_EQ(Write(SEQ_COUNTER_DURATION + 4 * set, 5), 0u);
  }
  Start();
  std::vector<uint32_t> active{SEQM_GetPosition().active};
  for (int frame = 0; frame < 20; ++frame) {
    Frame();
    active.push_back(SEQM_GetPosition().active);
  }
  for (size_t frame = 0; frame < active.size(); ++frame) EXPECT_EQ(active[frame], (frame / 5) % 4) << frame;
}

TEST_F(Sequencer, HostWrittenSetNumbersMustNameASet) {
  struct Case {
    uint32_t address;
    uint32_t value;
    bool accepted;
  };
  const Case cases[] = {{SEQ_SET_START, 31, true},
                        {SEQ_SET_START, 32, false},
                        {SEQ_SET_SELECTOR, 255, false},
                        {SEQ_SET_SELECTOR, 0xFFFFFFFFu, false},
                        {SEQ_SET_SELECTOR, 7, true},
                        {PathAddress(SEQ_SET_NEXT, 5, 1), 40, false},
                        {PathAddress(SEQ_SET_NEXT, 31, 1), 0, true}};
  for (const Case& c : cases) {
    const uint32_t before = Read(c.address);
    EXPECT_EQ(Write(c.address, c.value), c.accepted ? 0u : GENCP_INVALID_PARAMETER) << std::hex << c.address;
    EXPECT_EQ(Read(c.address), c.accepted ? c.value : before) << std::hex << c.address;
  }
  // A block write with one bad successor stores nothing of it.
  const uint32_t block[3] = {1, 2, 99};
  uint32_t written = 0;
  EXPECT_EQ(DM_WriteMemory(PathAddress(SEQ_SET_NEXT, 0, 0), block, sizeof block, &written), GENCP_INVALID_PARAMETER);
  EXPECT_EQ(Read(PathAddress(SEQ_SET_NEXT, 0, 0)), 1u);
  EXPECT_EQ(Read(PathAddress(SEQ_SET_NEXT, 1, 0)), 2u);
  // A single byte that would make the start 0x100 is refused as well.
  const uint8_t high = 1;
  EXPECT_EQ(DM_WriteMemory(SEQ_SET_START + 1, &high, 1, &written), GENCP_INVALID_PARAMETER);

  // Edits and validation of sets outside 0 to 31.
  SEQM_UpdateValueInSequencerSet(32, SEQ_FEATURE_EXPOSURE_TIME, 0, 1234);
  EXPECT_EQ(Read(SEQ_COUNTER_DURATION), 1u) << "set 32's exposure would be set 0's counter duration";
  EXPECT_EQ(SEQM_ValidateValueForSequencerSet(32, SEQ_FEATURE_BINNING_H, 0, 2), GENCP_INVALID_PARAMETER);
  SEQM_UpdateValueInSequencerSet(4, SEQ_FEATURE_EXPOSURE_TIME, 0, 1234);
  EXPECT_EQ(Read(SEQ_EXPOSURE_TIME + 16), 1234u);
}

TEST_F(Sequencer, Validation) {
  struct Case {
    int32_t feature;
    int32_t flag;
    int64_t value;
    uint32_t result;
  };
  const Case cases[] = {{SEQ_FEATURE_BINNING_H, 0, 3, GENCP_INVALID_PARAMETER},
                        {SEQ_FEATURE_BINNING_H, 0, 4, 0},
                        {SEQ_FEATURE_DECIMATION_V, 0, 128, 0},
                        {SEQ_FEATURE_DECIMATION_V, 0, 256, GENCP_INVALID_PARAMETER},
                        {SEQ_FEATURE_BINNING_V, 0, 0, GENCP_INVALID_PARAMETER},
                        {SEQ_FEATURE_COUNTER_DURATION, 1, 5, GENCP_INVALID_PARAMETER},
                        {SEQ_FEATURE_COUNTER_DURATION, 0, 5, 0},
                        {SEQ_FEATURE_OFFSET_X, 0, -4, GENCP_INVALID_PARAMETER},
                        {SEQ_FEATURE_WIDTH, 0, 256, 0},
                        {SEQ_FEATURE_WIDTH, 0, 260, GENCP_INVALID_PARAMETER},
                        {zoUserOutput, 0, 1, GENCP_INVALID_PARAMETER}};
  g_pSensorParameter->widthIncrement = 8;
  for (const Case& c : cases)
    EXPECT_EQ(SEQM_ValidateValueForSequencerSet(3, c.feature, c.flag, c.value), c.result)
        << c.feature << " " << c.value;
}

TEST_F(Sequencer, SetWithoutAFrameDrivenPathWaitsForItsUserOutput) {
  // Sets 0 and 2 leave only on a rising UserOutput0 (path 0) or UserOutput1 (path 1).
  for (uint32_t set : {0u, 2u}) {
    ASSERT_EQ(Write(PathAddress(SEQ_TRIGGER_SOURCE, set, 0), SEQ_SOURCE_USER_OUTPUT0), 0u);
    ASSERT_EQ(Write(PathAddress(SEQ_TRIGGER_SOURCE, set, 1), SEQ_SOURCE_USER_OUTPUT0 + 1), 0u);
    ASSERT_EQ(Write(PathAddress(SequencerTriggerActivation, set, 0), 0), 0u);
  }
  ASSERT_EQ(Write(PathAddress(SEQ_SET_NEXT, 0, 0), 2), 0u);
  ASSERT_EQ(Write(PathAddress(SEQ_SET_NEXT, 2, 0), 0), 0u);
  SEQM_SetIOEventsDirty();
  Start();
  auto steps = [&](int frames) {
    std::vector<uint32_t> seen;
    for (int i = 0; i < frames; ++i) {
      Frame();
      const SequencerPosition p = SEQM_GetPosition();
      EXPECT_LT(p.next, SEQ_SET_COUNT) << "the next set always names a set";
      seen.push_back(p.active);
    }
    return seen;
  };
  EXPECT_EQ(SEQM_GetPosition().active, 0u);
  EXPECT_EQ(SEQM_GetPosition().next, 0u);
  EXPECT_EQ(steps(3), (std::vector<uint32_t>{0, 0, 0}));
  SEQM_OnUserOutputChange(1);  // rising edge of UserOutput0
  EXPECT_EQ(steps(3), (std::vector<uint32_t>{2, 2, 2})) << "one transition per edge";
  SEQM_OnUserOutputChange(0);
  EXPECT_EQ(steps(1), (std::vector<uint32_t>{2})) << "a falling edge is not subscribed";
  SEQM_OnUserOutputChange(1);
  EXPECT_EQ(steps(2), (std::vector<uint32_t>{0, 0}));
}

TEST_F(Sequencer, OffPathKeepsTheSet) {
  ASSERT_EQ(Write(PathAddress(SEQ_TRIGGER_SOURCE, 1, 0), SEQ_SOURCE_OFF), 0u);
  Start();
  std::vector<uint32_t> active;
  for (int i = 0; i < 4; ++i) {
    Frame();
    active.push_back(SEQM_GetPosition().active);
  }
  EXPECT_EQ(active, (std::vector<uint32_t>{1, 1, 1, 1}));
}

TEST_F(Sequencer, RegistersThroughTheMap) {
  EXPECT_EQ(Read(PathAddress(SEQ_SET_NEXT, 3, 0)), 0u);
  EXPECT_EQ(Read(PathAddress(SEQ_SET_NEXT, 5, 0)), 6u);
  EXPECT_EQ(Read(PathAddress(SEQ_SET_NEXT, 5, 1)), 5u);
  EXPECT_EQ(Read(PathAddress(SEQ_SET_NEXT, 31, 0)), 0u);
  EXPECT_EQ(Read(PathAddress(SEQ_TRIGGER_SOURCE, 7, 0)), uint32_t(SEQ_SOURCE_EXPOSURE_END));
  EXPECT_EQ(Read(SEQ_EXPOSURE_TIME + 4 * 4), 5000u);
  EXPECT_EQ(Read(SEQ_SET_LOAD), 0xFFFFFFFFu);
  EXPECT_EQ(Read(SEQ_SET_SAVE), 0xFFFFFFFFu);
  uint32_t end = 0;
  EXPECT_EQ(DM_ReadMemory(SEQ_SEGMENT_END - 4, &end, 4), 0u);
  EXPECT_EQ(DM_ReadMemory(SEQ_SEGMENT_END, &end, 4), GENCP_INVALID_ADDRESS);

  // Save needs valid device registers.
  WriteField32(DEVICE_REGISTERS_VALID_REGISTER, 0);
  EXPECT_EQ(Write(SEQ_SET_SAVE, 0), 0x800Fu);
  EXPECT_EQ(Read(SEQ_SET_SAVE), 0xFFFFFFFFu);
  // In configuration mode the current registers go into the selected set; Load brings them back.
  WriteField32(DEVICE_REGISTERS_VALID_REGISTER, 1);
  WriteField32(AC_RW_SEGMENT_OFFSET + sensorregs::kAcExposureTime, 777);
  ASSERT_EQ(Write(SequencerConfigurationMode, 1), 0u);
  ASSERT_EQ(Write(SEQ_SET_SELECTOR, 9), 0u);
  ASSERT_EQ(Write(SEQ_SET_SAVE, 0), 0u);
  EXPECT_EQ(Read(SEQ_SET_SAVE), 0xFFFFFFFFu);
  EXPECT_EQ(Read(SEQ_EXPOSURE_TIME + 4 * 9), 777u);
  ASSERT_EQ(Write(SequencerFeatureEnable + 4 * SEQ_FEATURE_EXPOSURE_TIME, 1), 0u);
  g_exposures.clear();
  ASSERT_EQ(Write(SEQ_SET_LOAD, 0), 0u);
  EXPECT_EQ(Read(SEQ_SET_LOAD), 0xFFFFFFFFu);
  EXPECT_EQ(g_exposures, (std::vector<int32_t>{777}));
  // The set the last frame carried is loaded again at stop; a word naming no set loads nothing.
  g_exposures.clear();
  Start();
  g_exposures.clear();
  EXPECT_EQ(SEQM_LoadLastSet(), 0);
  EXPECT_EQ(g_exposures, (std::vector<int32_t>{1000}));
  ControlChunk* area = nullptr;
  ASSERT_EQ(SensorCtrlGetUserDataElement(0, &area), 0);
  for (uint32_t word : {32u, 0xFFFFFFFFu}) {
    for (int i = 0; i < 4; ++i) area->data[i] = static_cast<uint8_t>(word >> (24 - 8 * i));
    g_exposures.clear();
    EXPECT_EQ(SEQM_LoadLastSet(), static_cast<int32_t>(word));
    EXPECT_TRUE(g_exposures.empty());
  }
}

}  // namespace
