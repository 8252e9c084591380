// The sensor controller's frame interrupt, raised by the simulated camera through pcikmd and served
// on the interrupt thread, while a dispatcher thread reads and writes the controller's registers.
// Run under the tsan preset as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "board_fixture.h"
#include "camcore/alt_sys_init.h"
#include "camcore/interrupt_thread.h"
#include "camcore/osutils.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_framework.h"

namespace {

constexpr uint32_t kFrameInterrupt = 3;
constexpr uint64_t kFrames = 300;
constexpr uint32_t kStatusWord = 4;

struct FrameSeen {
  std::atomic<int> calls{0};
  std::atomic<uint64_t> lastId{0};
};

// What the sensor manager does on a frame: the frame id from the controller.
void OnFrame(void* context, void*) {
  auto* seen = static_cast<FrameSeen*>(context);
  seen->lastId.store(SensorManagerGetCurrentFrameId());
  ++seen->calls;
}

struct Traffic {
  sim::pcie::Camera* camera;
  sctrl_multi_dev* controller;
  uint8_t frameRunning = 0;
  uint8_t dispatcherRunning = 0;
  std::atomic<bool> framesDone{false};
  std::atomic<uint64_t> dispatcherRounds{0};
};

// The camera's side: a new frame id, then the controller's interrupt.
void FrameThread(void* argument) {
  auto* t = static_cast<Traffic*>(argument);
  for (uint64_t id = 1; id <= kFrames && osFlagGet(&t->frameRunning); ++id) {
    t->camera->SensorCtrl().SetFrameId(id << 32 | id);
    t->camera->RaiseInterrupt(kFrameInterrupt);
    osSleep(1);
  }
  t->framesDone.store(true);
}

// The register map dispatcher's side: the controller's dynamic registers and status.
void DispatcherThread(void* argument) {
  auto* t = static_cast<Traffic*>(argument);
  while (osFlagGet(&t->dispatcherRunning) && !t->framesDone.load()) {
    SCW_WriteRemainingDynRegistersAndActivateAll(t->controller, 0);
    dualctrlmachine_read(t->controller, kStatusWord);
    IoWriteWordIndexed(t->controller->head.base, kStatusWord / 4, 0);
    ++t->dispatcherRounds;
  }
}

class SensorFrameInterrupt : public boardtest::BoardTest {
 protected:
  void SetUp() override {
    settings.barLength = 0x100000;
    BoardTest::SetUp();
    alt_sys_init();
    ASSERT_EQ(allocateGlobalSensorControllerHandle(), 0);
    ASSERT_NE(sensorGetGlobalSensorControllerHandle(), nullptr);
  }
  void TearDown() override {
    InterruptThreadDelete();
    BoardTest::TearDown();
  }
  static bool Within(int ms, const std::function<bool()>& done) {
    for (int i = 0; i < ms / 10; ++i) {
      if (done()) return true;
      osSleep(10);
    }
    return done();
  }
};

TEST_F(SensorFrameInterrupt, ServedWhileTheDispatcherUsesTheController) {
  FrameSeen seen;
  osRegisterIRQCallBack(kFrameInterrupt, &seen, OnFrame);
  Traffic traffic{camera.get(), sensorGetGlobalSensorControllerHandle()};
  // The interrupt thread registers its events when it starts: raised until one is served.
  ASSERT_TRUE(Within(5000, [&] {
    camera->RaiseInterrupt(kFrameInterrupt);
    return seen.calls.load() >= 1;
  }));

  osThread* dispatcher = osThreadCreate(DispatcherThread, &traffic, &traffic.dispatcherRunning, "Test Dispatcher", 0);
  osThread* frames = osThreadCreate(FrameThread, &traffic, &traffic.frameRunning, "Test Frame Interrupt", 0);
  ASSERT_NE(dispatcher, nullptr);
  ASSERT_NE(frames, nullptr);
  EXPECT_TRUE(Within(30000, [&] { return traffic.framesDone.load(); }));
  osThreadDestroy(&frames);
  osThreadDestroy(&dispatcher);

  // Interrupts raised while one is served merge into one further call; the next one after the traffic reads the
  // last frame's id.
  const uint64_t last = kFrames << 32 | kFrames;
  EXPECT_TRUE(Within(5000, [&] {
    camera->RaiseInterrupt(kFrameInterrupt);
    return seen.lastId.load() == last;
  })) << std::hex << seen.lastId.load();
  EXPECT_GT(seen.calls.load(), 1);
  EXPECT_GT(traffic.dispatcherRounds.load(), 0u);
  EXPECT_TRUE(camera->SensorCtrl().Faults().empty());
}

// An interrupt raised while its handler runs (after the handler read the pending bits) is served by
// a call of its own, not lost until some later interrupt.
struct RaisedInside {
  sim::pcie::Camera* camera;
  std::atomic<int> calls{0};
  std::atomic<bool> armed{false};
  std::atomic<int> callsSinceArmed{0};
};

void OnFrameRaisingAnother(void* context, void*) {
  auto* r = static_cast<RaisedInside*>(context);
  ++r->calls;
  if (!r->armed.load()) return;
  if (r->callsSinceArmed.fetch_add(1) != 0) return;
  r->camera->RaiseInterrupt(kFrameInterrupt);
  osSleep(50);  // the interrupt reaches the host while this handler still runs
}

TEST_F(SensorFrameInterrupt, AnInterruptRaisedDuringItsHandlerIsServedAgain) {
  RaisedInside raised{camera.get()};
  osRegisterIRQCallBack(kFrameInterrupt, &raised, OnFrameRaisingAnother);
  ASSERT_TRUE(Within(5000, [&] {
    camera->RaiseInterrupt(kFrameInterrupt);
    return raised.calls.load() >= 1;
  }));
  osSleep(200);  // the raises above are served
  raised.armed.store(true);
  camera->RaiseInterrupt(kFrameInterrupt);
  EXPECT_TRUE(Within(3000, [&] { return raised.callsSinceArmed.load() >= 2; })) << raised.callsSinceArmed.load();
}

}  // namespace
