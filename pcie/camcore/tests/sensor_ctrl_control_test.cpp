// Sensor controller control on the simulated camera's sensor controller through the host port and
// pcikmd: sending start, stop, suspend and resume as register traces, the idle and trigger-ready
// waits, the frame id, the trigger modes, the exact frame rate and sensorUpdate.
#include "camcore/sensor_ctrl_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_framework.h"
#include "debug_capture.h"
#include "sensor_core_fixture.h"

void* sensortest::SensorControllerForTests() {
  sctrl_multi_set_reg_write_functions(&g_sensorCtrl20, sctrl_multi_io_write, 0);
  return &g_sensorCtrl20;
}

namespace {

using sensortest::Trace;
using namespace sensorregs;

// Slot calls the tests watch: (slot, first argument).
std::vector<std::pair<int, intptr_t>> g_calls;
template <int Slot>
int32_t Record(intptr_t a, intptr_t, intptr_t, intptr_t) {
  g_calls.emplace_back(Slot, a);
  return Slot == sensorslot::sensorCalculateMaxFPS ? 5000 : 0;
}

class SensorCtrlControl : public sensortest::SensorCoreTest {
 protected:
  void SetUp() override {
    SensorCoreTest::SetUp();
    for (int slot : {4, 41}) g_pSensorFunction[slot] = slot == 4 ? Record<4> : Record<41>;
    g_pSensorFunction[sensorslot::sensorSetPixelClock] = Record<sensorslot::sensorSetPixelClock>;
    g_pSensorFunction[sensorslot::sensorCalculateMaxFPS] = Record<sensorslot::sensorCalculateMaxFPS>;
    for (int slot : {30, 33, 34, 35, 46}) g_pSensorFunction[slot] = Slot(slot);
    g_calls.clear();
    camera->Registers().ClearLog();
  }
  static SensorFunction Slot(int slot) {
    switch (slot) {
      case 30:
        return Record<30>;
      case 33:
        return Record<33>;
      case 34:
        return Record<34>;
      case 35:
        return Record<35>;
      default:
        return Record<46>;
    }
  }
};

TEST_F(SensorCtrlControl, SendStartCounts) {
  const struct {
    uint32_t count, now;
    Trace trace;
  } cases[] = {{1, 0, {{72, 1}, {4, 0}}},
               {0xFFFF, 1, {{72, 0x1FFFF}, {4, 0}}},
               {0, 1, {{4, 0}}},
               {0x10000, 0, {{4, 0}}}};
  for (const auto& c : cases) {
    pcietest::DebugCapture log;
    EXPECT_EQ(sensorSendStart(c.count, c.now), 0);
    EXPECT_EQ(Writes(), c.trace) << c.count;
    const bool invalid = c.trace.size() == 1;
    EXPECT_EQ(log.text().find("invalid count") != std::string::npos, invalid) << c.count;
  }
}

TEST_F(SensorCtrlControl, StopSuspendResumeTrace) {
  p->controlWordBit5 = 1;
  p->acquisitionTriggerMode = 2;
  sensorSendStart(5, 1);
  sensorStartDualCtrlMachine();
  EXPECT_EQ(IsSensorAcquisitionActive(), 1);
  EXPECT_EQ(IsSensorCtrlIdle(), 0);
  Writes();
  // Global shutter: stop request, then the forced exposure end and its undo.
  ASSERT_EQ(sensorSendSuspend(), 0);
  EXPECT_EQ(sensorGetSavedAcquisitionCount(), 0x10005u);
  EXPECT_EQ(Writes(), (Trace{{72, 0}, {0, 0x20000243}}));
  EXPECT_EQ(g_calls, (std::vector<std::pair<int, intptr_t>>{{4, reinterpret_cast<intptr_t>(acquisition)},
                                                            {41, reinterpret_cast<intptr_t>(acquisition)}}));
  EXPECT_EQ(IsSensorAcquisitionActive(), 0);
  ASSERT_EQ(sensorSendResume(), 0);
  // Stop bit cleared, bit 5 from the record, trigger mode 2 in bits 16-18, the resume bits; the
  // frame-rate limit from sensorInit and the idle bit as read stay.
  const Trace resumed = {{72, 0x10005}, {0, 0x20924237}};
  EXPECT_EQ(Writes(), resumed);
  EXPECT_EQ(IsSensorAcquisitionActive(), 1);

  // Rolling shutter: the stop bit is cleared after the wait and again by the suspend.
  p->rollingShutterSensor = 1;
  g_calls.clear();
  ASSERT_EQ(sensorSendSuspend(), 0);
  EXPECT_EQ(Writes(), (Trace{{72, 0}, {0, 0x20924277}, {0, 0x20924237}, {0, 0x20924237}}));
  EXPECT_TRUE(g_calls.empty()) << "no forced exposure end";

  // A stopped controller is only asked for its count.
  sensorStopDualCtrlMachine();
  Writes();
  ASSERT_EQ(sensorSendSuspend(), 0);
  EXPECT_TRUE(Writes().empty());
}

TEST_F(SensorCtrlControl, ControllerThatNeverIdlesIsGivenUp) {
  camera->SensorCtrl().SetNeverIdle(true);
  sensorSendStart(3, 0);
  sensorStartDualCtrlMachine();
  p->frameDuration = 4000.0f;  // 5 ms timeout
  pcietest::DebugCapture log;
  EXPECT_EQ(sensorSendStop(), -1);
  EXPECT_NE(log.text().find("LazyBit not detected"), std::string::npos);
  EXPECT_EQ(g_calls.size(), 2u) << "the stop still completes";
  EXPECT_EQ(sensorSendWaitForIdle(0), -1);
  camera->SensorCtrl().SetNeverIdle(false);
  EXPECT_EQ(sensorSendWaitForIdle(0), 0);
}

TEST_F(SensorCtrlControl, PivShutterMode) {
  Set(acquisition, kAcShutterMode, kShutterModePiv);
  sensorSendStart(3, 0);
  sensorStartDualCtrlMachine();
  Writes();
  EXPECT_EQ(sensorSendStop(), 0);
  EXPECT_EQ(Writes(), (Trace{{72, 0}})) << "no stop bit";
  EXPECT_TRUE(g_calls.empty()) << "no forced exposure end";

  // The generator gets half of 10 x 5000 frames per 1000 s: 25 frames per second.
  p->frameRateGeneratorMode = 1;
  p->temporaryFrameRate = 6000;  // above the maximum of 5000
  Set(acquisition, kAcFrameRateEnable, 1);
  ASSERT_EQ(sensorSetExactFramerate(0, 0, 0, 0), 0);
  EXPECT_EQ(Ctrl(112), 40000u - 1) << "reload of a 40 ms period in us";
  EXPECT_EQ(camera->SensorCtrl().FramePeriodNs(), 40000000u) << "the generator's period";
  EXPECT_TRUE(Ctrl(0) & kCtrlFrameRateLimit);
  Set(acquisition, kAcShutterMode, 0);
  sensorSetExactFramerate(0, 0, 0, 0);
  EXPECT_EQ(camera->SensorCtrl().FramePeriodNs(), 20000000u);
  // Frame rates in 0.01 Hz and the period the generator counts: whole us and tenths, 1 Hz unclamped.
  const struct {
    int32_t rate;
    uint64_t periodNs;
  } rates[] = {{1000, 100000000}, {100, 1000000000}, {3000, 33333300}};
  for (const auto& r : rates) {
    p->temporaryFrameRate = r.rate;
    sensorSetExactFramerate(0, 0, 0, 0);
    EXPECT_EQ(camera->SensorCtrl().FramePeriodNs(), r.periodNs) << r.rate;
  }
  // Without the rate enable and no link limit applied: no limit, the limit bit cleared.
  Set(acquisition, kAcFrameRateEnable, 0);
  sensorGetActAcquisitionReg()[kAcFrameRateLimitMode / 4] = 0;
  sensorSetExactFramerate(0, 0, 0, 0);
  EXPECT_EQ(Ctrl(112), 4u) << "200000 frames per second: a 5 us period";
  EXPECT_FALSE(Ctrl(0) & kCtrlFrameRateLimit);
}

TEST_F(SensorCtrlControl, FrameIdReadsAgainWhenHighWordChanges) {
  camera->SensorCtrl().SetFrameId(0x1FFFFFFFFull, 0x200000000ull);
  EXPECT_EQ(SensorManagerGetCurrentFrameId(), 0x200000000ull);
  camera->SensorCtrl().SetFrameId(0x123456789ABCull);
  EXPECT_EQ(SensorManagerGetCurrentFrameId(), 0x123456789ABCull);
}

TEST_F(SensorCtrlControl, TriggerReadyWait) {
  pcietest::DebugCapture log;
  camera->SensorCtrl().SetWord(kCtrlStatus / 4, 0);  // a frame in progress: not ready
  EXPECT_EQ(sensorWaitForTriggerReadySignal(2), -1);
  EXPECT_NE(log.text().find("TriggerReady not detected"), std::string::npos);
  camera->SensorCtrl().SetWord(kCtrlStatus / 4, kStatusTriggerReady);
  EXPECT_EQ(sensorWaitForTriggerReadySignal(0), 0);
}

TEST_F(SensorCtrlControl, TriggerModes) {
  p->freeRunByFrameRate = 1;
  sensorSetTrigMode(0, 0, 1, 0);
  EXPECT_EQ(p->triggerMode, 1);
  EXPECT_EQ(p->frameRateGeneratorMode, 1);
  EXPECT_EQ(p->triggerOverlap, 1);
  EXPECT_EQ(p->updateFlags, 3);
  sensorSetTrigMode(1, 2, 4, 7);
  EXPECT_EQ(p->triggerMode, 1);
  EXPECT_EQ(p->frameRateGeneratorMode, 0);
  EXPECT_EQ(p->triggerOverlap, 2);
  EXPECT_EQ(p->numberOfFrames, 4);
  EXPECT_EQ(p->triggerParameter, 7);
  // The sequencer takes the burst trigger's settings.
  Set(acquisition, kAcTriggerMode + 4 * kSelectorFrameBurstStart, 1);
  Set(acquisition, kAcTriggerOverlap + 4 * kSelectorFrameBurstStart, 2);
  Set(acquisition, kAcBurstFrameCount, 9);
  sensorSetSequencerMode(1);
  EXPECT_EQ(p->sequencerMode, 1);
  EXPECT_EQ(p->numberOfFrames, 9);
  EXPECT_EQ(p->triggerOverlap, 2);
  Writes();
  sensorSetAcquisitionEndMode(9);
  EXPECT_EQ(p->acquisitionEndMode, 9);
  EXPECT_EQ(Writes(), (Trace{{24, 0x210000}}));
}

TEST_F(SensorCtrlControl, UpdateAppliesOnlyChanges) {
  // Bring the shadows up to date, then nothing changes.
  sensorUpdate();
  g_calls.clear();
  Writes();
  EXPECT_EQ(sensorUpdate(), 0);
  EXPECT_EQ(g_calls, (std::vector<std::pair<int, intptr_t>>{{46, 0}})) << "only the sensor update";
  EXPECT_TRUE(Writes().empty()) << "no stop or resume";

  // A new clock while sending: stop, slot 36, resume with the count.
  sensorSendStart(7, 0);
  sensorStartDualCtrlMachine();
  Set(imageFormat, kIfcDeviceClockFrequency, 54000);
  Set(acquisition, kAcMultiExposureCount, 3);
  g_calls.clear();
  Writes();
  sensorUpdate();
  EXPECT_EQ(g_calls, (std::vector<std::pair<int, intptr_t>>{{4, reinterpret_cast<intptr_t>(acquisition)},
                                                            {41, reinterpret_cast<intptr_t>(acquisition)},
                                                            {36, 54000},
                                                            {34, 1},
                                                            {35, 3},
                                                            {46, 0}}));
  EXPECT_EQ(Ctrl(72), 7u) << "resumed with the count";
  EXPECT_EQ(Get(readOnly, kRoDeviceClockFrequency), 54000000);
  EXPECT_EQ(sensorGetActImageFormatCtrl()[kIfcDeviceClockFrequency / 4], 54000);
  EXPECT_EQ(sensorGetActImageFormatCtrl()[kIfcWidth / 4], -1);
  EXPECT_EQ(sensorGetActAcquisitionReg()[kAcTapBalancingMode / 4], -1) << "tap balancing is reapplied";
}

}  // namespace

namespace {

// The frame interrupt reads the frame id while the dispatcher suspends and resumes sending.
TEST_F(SensorCtrlControl, FrameIdFromInterruptThreadDuringSuspendAndResume) {
  camera->SensorCtrl().SetFrameId(0x1FFFFFFFFull, 0x200000000ull);
  sensorSendStart(4, 1);
  sensorStartDualCtrlMachine();
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread interrupt([&] {
    while (!stop) {
      const uint64_t id = SensorManagerGetCurrentFrameId();
      if (id != 0x1FFFFFFFFull && id != 0x200000000ull) ++torn;
    }
  });
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(sensorSendSuspend(), 0);
    ASSERT_EQ(sensorSendResume(), 0);
  }
  stop = true;
  interrupt.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(Ctrl(kCtrlFrameCount), 0x10004u);
}

}  // namespace
