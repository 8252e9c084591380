// The status LED through the host port and pcikmd on the simulated camera's PWM block, and the
// device control and timestamp managers through the register map on the simulated camera (its
// IEEE 1588 timer and the FPGA restart through its SPI master), with the host time sync.
#include "camcore/status_led.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "camcore/administrator.h"
#include "camcore/capabilities.h"
#include "camcore/device_control.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_framework.h"
#include "camcore/entry_points.h"
#include "camcore/fpgauio.h"
#include "camcore/ieee1588_timer.h"
#include "camcore/io_prog_gen_user.h"
#include "camcore/register_map.h"
#include "camcore/spi_flash_master.h"
#include "camcore/sys_time_sync.h"
#include "camcore/timer_thread.h"
#include "camcore/timestamp_manager.h"
#include "pcikmd.h"
#include "platform/kernel/wdf.h"
#include "sim/pcie/camera.h"

// Stand-ins for the IO program generator's frame check and the sensor controller's registers, which
// the LED's calls reach through --wrap (the program links the core's libraries, whose real objects
// a build may pull in for other symbols).
namespace {
// Raised and lowered by the tests to say whether frames are flowing. It is atomic because the LED
// callback that reads it can run on the timer thread while the test thread writes it.
std::atomic<bool> g_framesFlow{false};
// Value the sensor controller's register at offset 4 reads as. SetUp zeroes it together with the
// frame flag, since both outlive a single test.
std::atomic<uint32_t> g_sensorStatus{0};
}  // namespace
// The linker's --wrap option sends calls of a symbol to the same name with __wrap_ in front, so
// each label is that prefix plus the mangled C++ name. If a wrapped function changes its name or
// parameters, its label has to change with it. The declarations stay outside the unnamed namespace
// because the linker must see them as external symbols.
int WrappedStreamingState() __asm__("__wrap__Z21ipguGetStreamingStatev");
sctrl_multi_dev* WrappedControllerHandle() __asm__("__wrap__Z37sensorGetGlobalSensorControllerHandlev");
uint32_t WrappedControllerRead(void*, uint32_t offset) __asm__("__wrap__Z20dualctrlmachine_readPvj");
int WrappedStreamingState() { return g_framesFlow ? 1 : 0; }
// A null handle is enough here, because the register read below ignores the handle it is given.
sctrl_multi_dev* WrappedControllerHandle() { return nullptr; }
// Offset 4 alone carries the scripted status; any other offset reads 0.
uint32_t WrappedControllerRead(void*, uint32_t offset) { return offset == 4 ? g_sensorStatus.load() : 0; }

namespace {

namespace k = platform::kernel;
using sim::pcie::PwmLedState;

// Driver entry passed to the loader in SetUp. It leaves pcikmd::DeviceAdd in the driver's
// configuration, which is how the driver gets to the camera registered beforehand.
k::NTSTATUS PcikmdEntry(k::DRIVER_OBJECT* driver, const k::UNICODE_STRING* path) {
  k::WDF_DRIVER_CONFIG config;
  config.EvtDriverDeviceAdd = pcikmd::DeviceAdd;
  return k::WdfDriverCreate(driver, path, &config, nullptr);
}

// The last three values are the blue, green and red duties in that order, as the colours below
// show: red has its 5000 in the last place. A fully lit channel has a duty equal to the second
// value, a dark one 0.
constexpr PwmLedState kDark = {5000, 5000, 0, 0, 0};
constexpr PwmLedState kBlue = {5000, 5000, 5000, 0, 0};
constexpr PwmLedState kYellow = {5000, 5000, 0, 5000, 5000};
constexpr PwmLedState kGreen = {5000, 5000, 0, 5000, 0};
constexpr PwmLedState kRed = {5000, 5000, 0, 0, 5000};
constexpr PwmLedState kWhite = {5000, 5000, 5000, 5000, 5000};
// Here the first value, 26150, is larger than the second, 5100, while the steady colours have both
// at 5000. The lit channels again carry the second value.
constexpr PwmLedState kFlashYellow = {26150, 5100, 0, 5100, 5100};

// Base of the fixtures in this file: a simulated camera behind the pcikmd driver, with the host
// port open on it. The derived fixtures add the register map and then the timer, and call this
// SetUp first and this TearDown last.
class StatusLed : public testing::Test {
 protected:
  // The order matters: the camera is on the bus before the driver loads, and the port opens only
  // once the driver is there to answer it.
  void SetUp() override {
    sim::pcie::CameraSettings settings;
    settings.barLength = 0x100000;
    camera = std::make_shared<sim::pcie::Camera>(settings);
    k::RegisterPciDevice("pcikmd", camera);
    ASSERT_EQ(k::LoadBuiltInDriver("pcikmd", PcikmdEntry), k::STATUS_SUCCESS);
    ASSERT_EQ(fpgauio_init(0, ""), 0);
    g_framesFlow = false;
    g_sensorStatus = 0;
  }
  // Undoes SetUp from the top down. The LED and the timer thread go first, so that no callback run
  // can reach for the port after fpgauio_cleanup. The two core flags are process globals and would
  // otherwise let the callback act early in the next test.
  void TearDown() override {
    LedReset();
    TimerThreadDelete();
    g_FpgaLoaded = 0;
    g_PostInitializeDone = 0;
    fpgauio_cleanup();
    k::UnloadDriver("pcikmd");
    k::UnregisterPciDevice("pcikmd", camera.get());
    camera.reset();
  }
  // The callback is run by the test alone from here on.
  void TakeOverCallback() {
    ASSERT_EQ(LedInit(), 0);
    // The callback leaves the timer thread before the two flags go up. While they are down a run
    // has no effect, so no stray run can add to the runs a test counts by hand.
    TimerThreadRemoveCallback(LedTimerCallback);
    g_FpgaLoaded = 1;
    g_PostInitializeDone = 1;
  }
  // The state the simulated PWM block shows now, so a check covers the whole way through port and
  // driver.
  PwmLedState Shown() { return camera->Led().Shown(); }
  // Number of states applied so far. Comparing it before and after a call shows whether the call
  // touched the LED at all, which Shown cannot tell when the same colour is written again.
  size_t Applied() { return camera->Led().Applied().size(); }
  std::shared_ptr<sim::pcie::Camera> camera;
};

// A colour is 0xRRGGBB, each byte scaled to the period: 0x80 gives 5000 * 128 / 255 = 2509.8, kept
// as 2509. Bit 24, set in 0x1FFFF00, selects the flashing timing, whose full duty is 5100.
TEST_F(StatusLed, ColoursSetTheDutiesOfTheirPeriod) {
  struct Case {
    uint32_t colour;
    PwmLedState state;
  } cases[] = {
      {0xFF0000, kRed},
      {0x1FFFF00, kFlashYellow},
      {0x0000FF, kBlue},
      {0x808080, {5000, 5000, 2509, 2509, 2509}},  // rounded down
      {0, kDark},
  };
  for (const Case& c : cases) {
    LedSetColor(c.colour);
    EXPECT_EQ(Shown(), c.state) << std::hex << c.colour;
  }
  EXPECT_EQ(camera->Led().Writes(), 5u * 5) << "five values and the apply per colour";
  EXPECT_EQ(camera->Led().Faults(), 0u);
}

// LedSetStatus returns the status it replaces, so every row also checks that the row before was
// stored. The unknown status 99 shows yellow but is stored as 99, which the later call with 12
// returns.
TEST_F(StatusLed, StatusesShowTheirColours) {
  struct Case {
    int status;
    PwmLedState state;
  } cases[] = {
      {0, kWhite}, {7, kBlue}, {9, kYellow}, {10, kGreen}, {13, kFlashYellow}, {14, kRed}, {15, kYellow},
      {16, kRed},  {17, kYellow}, {18, kRed}, {20, kDark}, {21, kRed}, {99, kYellow},
  };
  EXPECT_EQ(LedSetStatus(7), 20)
      << "off before the first, never 12, which a flash write takes for none saved";
  int previous = 7;
  for (const Case& c : cases) {
    EXPECT_EQ(LedSetStatus(c.status), previous) << c.status;
    EXPECT_EQ(Shown(), c.state) << c.status;
    previous = c.status;
  }
  const size_t applied = Applied();
  // Status 12 changes nothing and returns the current status; the tests below use it as their way
  // to read the status back.
  EXPECT_EQ(LedSetStatus(12), 99) << "keep returns the current status";
  EXPECT_EQ(Applied(), applied) << "and writes nothing";
}

TEST_F(StatusLed, DisabledLedIsDarkAndKeepsItsStatus) {
  LedSetStatus(9);
  LedEnable(false);
  EXPECT_EQ(Shown(), kDark);
  // The call returns 9 but does not store 7. That is why enabling the LED again brings back yellow
  // and not blue.
  EXPECT_EQ(LedSetStatus(7), 9);
  EXPECT_EQ(Shown(), kDark);
  EXPECT_EQ(LedSetStatus(12), 9) << "nothing stored while disabled";
  LedEnable(true);
  EXPECT_EQ(Shown(), kYellow);
}

// Traces the callback's count of runs. One run with frames saves status 9 and switches to 10,
// green. The first two runs without frames keep green, and the third restores 9, so a short gap
// between frames does not make the LED flicker.
TEST_F(StatusLed, GreenWhileFramesFlowThenThePreviousStatus) {
  TakeOverCallback();
  LedSetStatus(9);
  g_framesFlow = true;
  LedTimerCallback(nullptr, nullptr);
  EXPECT_EQ(Shown(), kGreen) << "after one run";
  EXPECT_EQ(LedSetStatus(12), 10);
  g_framesFlow = false;
  LedTimerCallback(nullptr, nullptr);
  LedTimerCallback(nullptr, nullptr);
  EXPECT_EQ(Shown(), kGreen) << "two runs without frames";
  LedTimerCallback(nullptr, nullptr);
  EXPECT_EQ(Shown(), kYellow) << "the third";
  EXPECT_EQ(LedSetStatus(12), 9);

  // Frames while disabled: dark, and the status stays.
  LedEnable(false);
  // With the LED disabled, even a run that sees frames leaves the status at 9 rather than moving
  // to 10.
  g_framesFlow = true;
  LedTimerCallback(nullptr, nullptr);
  EXPECT_EQ(Shown(), kDark);
  EXPECT_EQ(LedSetStatus(12), 9);
}

// Bit 0 gives status 15, bit 1 gives 16 and bit 2 gives 17. Bit 2 wins over the others, as 0x5 and
// 0x6 both end in 17. No frames flow here, so green never hides an error.
TEST_F(StatusLed, SensorControllerErrorsShowOnce) {
  TakeOverCallback();
  LedSetStatus(9);
  struct Case {
    uint32_t bits;
    int status;
  } cases[] = {{0x5, 17}, {0x1, 15}, {0x2, 16}, {0x6, 17}};
  for (const Case& c : cases) {
    g_sensorStatus = c.bits;
    LedTimerCallback(nullptr, nullptr);
    EXPECT_EQ(LedSetStatus(12), c.status) << c.bits;
    // Setting 9 again and running with the bits still up shows that an error already reported does
    // not replace a newer status.
    LedSetStatus(9);
    LedTimerCallback(nullptr, nullptr);
    EXPECT_EQ(LedSetStatus(12), 9) << "once, until the register reads 0";
    // A run that reads 0 arms the report again; without it the next row's error would count as
    // already shown.
    g_sensorStatus = 0;
    LedTimerCallback(nullptr, nullptr);
  }
  g_sensorStatus = 0x8;  // no known bit
  LedTimerCallback(nullptr, nullptr);
  EXPECT_EQ(LedSetStatus(12), 9);
}

TEST_F(StatusLed, CallbackWaitsForTheCoreAndRunsOnTheTimerThread) {
  // Both reasons for a change are present, frames and an error bit, so an empty list of applied
  // states can only come from the core flags being down.
  g_framesFlow = true;
  g_sensorStatus = 0x1;
  LedTimerCallback(nullptr, nullptr);
  EXPECT_EQ(Applied(), 0u) << "nothing before the core is created";
  // Cleared before the flags go up, so that the first live run on the timer thread sees frames and
  // no error.
  g_sensorStatus = 0;
  g_PostInitializeDone = 1;
  g_FpgaLoaded = 1;
  LedSetStatus(9);  // starts the timer thread with the callback
  EXPECT_TRUE(TimerThreadIsRunning());
  // The colour changes on another thread at a time the test does not control, so it polls every 10
  // ms and gives up after 5 seconds rather than hanging.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!(Shown() == kGreen) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Shown(), kGreen) << "the timer thread runs the callback";
}

// ---- the device control manager ----

class DeviceControl : public StatusLed {
 protected:
  // The manager has to be registered before the initialise functions are called, or its own would
  // not be among them. The base SetUp comes first because the manager drives the LED through the
  // open port.
  void SetUp() override {
    StatusLed::SetUp();
    DM_Init(nullptr);
    ASSERT_EQ(RegisterDeviceControlManager(), 0);
    const uint32_t idle = 0xFFFFFFFFu;
    // Puts the acquisition command at 0xFFFFFFFF, the value command registers return to once
    // handled. Copying straight into the segment does not go through DM_WriteMemory, so the value
    // is not taken for a command.
    memcpy(DM_GetSegmentAddress(ACQUISITION_COMMAND_REGISTER), &idle, 4);
    g_bDMInitialized = 1;
    ASSERT_EQ(DM_CallAllInitializeFunctions(0), 0);
  }
  // The flag drops first, then the manager's functions leave the map by the name they were
  // registered under, and only then does the base close the port they use.
  void TearDown() override {
    g_bDMInitialized = 0;
    DM_UnregisterUpdateFunction("DeviceControlManager");
    DM_UnregisterInitializeFunction("DeviceControlManager");
    StatusLed::TearDown();
  }
  static uint32_t Read(uint32_t address) {
    uint32_t value = 0;
    EXPECT_EQ(DM_ReadMemory(address, &value, 4), 0u);
    return value;
  }
  // For writes that must succeed. A write whose refusal is under test goes through WriteStatus
  // further down, which hands the status back.
  static void Write(uint32_t address, uint32_t value) {
    uint32_t written = 0;
    EXPECT_EQ(DM_WriteMemory(address, &value, 4, &written), 0u);
  }
  // Pairs the valid flag with the status code: {1, 0} means valid with nothing pending, {0, 7}
  // means problem 7 is reported.
  static std::pair<uint32_t, uint32_t> Validity() {
    return {Read(DEVICE_REGISTERS_VALID_REGISTER), Read(DEVICE_REGISTERS_STATUS_REGISTER)};
  }
};

// Problems are kept as a set and not as one last value. With 6 and 7 pending, removing 6 returns
// 7, the one still reported. Removing 7 as well returns 9, and the registers go back to {1, 0}.
TEST_F(DeviceControl, RegisterStatusKeepsThePendingProblems) {
  EXPECT_EQ(Validity(), std::make_pair(1u, 0u)) << "valid after initialisation";
  EXPECT_EQ(DCM_SetDeviceRegistersStatus(6), 6u);
  EXPECT_EQ(DCM_SetDeviceRegistersStatus(7), 7u);
  EXPECT_EQ(DCM_UnsetDeviceRegistersStatus(6), 7);
  EXPECT_EQ(Validity(), std::make_pair(0u, 7u));
  EXPECT_FALSE(DCM_GetDeviceRegistersStatus());
  EXPECT_EQ(DCM_UnsetDeviceRegistersStatus(7), 9);
  EXPECT_EQ(Validity(), std::make_pair(1u, 0u));
  EXPECT_TRUE(DCM_GetDeviceRegistersStatus());

  // Valid is not a pending problem of its own.
  DCM_SetDeviceRegistersStatus(0);
  // Status 0 was set just before. If it were stored like a problem, removing 3 would leave it
  // pending and the call could not return 9.
  DCM_SetDeviceRegistersStatus(3);
  EXPECT_EQ(DCM_UnsetDeviceRegistersStatus(3), 9);
  EXPECT_EQ(Validity(), std::make_pair(1u, 0u));
}

TEST_F(DeviceControl, CommandsThroughTheRegisterMap) {
  EXPECT_EQ(Read(DEVICE_STATUS_LED_ENABLE_REGISTER), 1u);
  LedSetStatus(9);
  // The enable register acts like LedEnable and keeps the value written, unlike the command
  // registers below, which return to 0xFFFFFFFF.
  Write(DEVICE_STATUS_LED_ENABLE_REGISTER, 0);
  EXPECT_EQ(Shown(), kDark);
  Write(DEVICE_STATUS_LED_ENABLE_REGISTER, 1);
  EXPECT_EQ(Shown(), kYellow);

  struct Lock {
    uint32_t command, flag;
  } locks[] = {{DEVICE_FEATURE_PERSISTENCE_REGISTER, PERSISTENCE_LOCK_REGISTER},
               {DEVICE_REGISTERS_STREAMING_REGISTER, REGISTER_STREAMING_LOCK_REGISTER}};
  // Writing 1 to a command register raises its lock flag and writing 0 lowers it. The state is
  // read from the flag, because the command register itself reads idle again.
  for (const Lock& l : locks) {
    Write(l.command, 1);
    EXPECT_EQ(Read(l.flag), 1u) << std::hex << l.command;
    EXPECT_EQ(Read(l.command), 0xFFFFFFFFu);
    Write(l.command, 0);
    EXPECT_EQ(Read(l.flag), 0u);
  }

  // The scripted validity tests run only behind the gate value.
  Write(TEST_NUMBER_REGISTER, 803);
  Write(RUN_TEST_REGISTER, 1);
  EXPECT_EQ(Validity(), std::make_pair(1u, 0u)) << "no gate";
  Write(RUN_TEST_REGISTER, DCM_TEST_GATE);
  EXPECT_EQ(Validity(), std::make_pair(0u, 1u));
  EXPECT_EQ(Read(RUN_TEST_REGISTER), 0xFFFFFFFFu);
  Write(TEST_NUMBER_REGISTER, 802);
  Write(RUN_TEST_REGISTER, DCM_TEST_GATE);
  EXPECT_EQ(Validity(), std::make_pair(1u, 0u));
  Write(TEST_NUMBER_REGISTER, 801);
  // Test 801 moves one step per gated run, so the same write gives six different results in turn.
  // The last step has the valid flag up together with status 5.
  const std::pair<uint32_t, uint32_t> expected[] = {{1, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 5}};
  for (const auto& e : expected) {
    Write(RUN_TEST_REGISTER, DCM_TEST_GATE);
    EXPECT_EQ(Validity(), e);
  }
  // For number 805 the gate value stays in the register, which shows that this manager did not
  // handle the run.
  Write(TEST_NUMBER_REGISTER, 805);
  Write(RUN_TEST_REGISTER, DCM_TEST_GATE);
  EXPECT_EQ(Read(RUN_TEST_REGISTER), DCM_TEST_GATE) << "left to the service tests";
}

// Byte 5 of the description is the number of lines and byte 6 the wanted source. With four lines,
// 0, 3 and 4 are taken as they are and 0xFF is cut to 4. Without lines the result is 61.
TEST(DeviceControlValues, TriggerSourceDefaultAndProductOptions) {
  struct Case {
    uint8_t lines, source;
    uint32_t expected;
  } cases[] = {{0, 2, 61}, {4, 0, 0}, {4, 3, 3}, {4, 4, 4}, {4, 0xFF, 4}};
  for (const Case& c : cases) {
    uint8_t description[48] = {};
    description[5] = c.lines;
    description[6] = c.source;
    EXPECT_EQ(DefaultTriggerSource(description), c.expected) << int(c.lines) << " " << int(c.source);
  }
  EXPECT_EQ(GetProductOptions(), 0x100u);
}

}  // namespace

// Device control with the timestamp manager, the capability store copied as at start-up.
class DeviceTime : public DeviceControl {
 protected:
  // The initialise functions run a second time here, now with the timestamp manager registered as
  // well. The capability values are copied after that, so the copy includes what the managers set.
  void SetUp() override {
    DeviceControl::SetUp();
    Timer().Hold(true);  // the times below stand where the tests put them
    ASSERT_EQ(IeeeTim_Init(&g_ieee1588Timer0), 0);
    ASSERT_EQ(spi_byte_wise_init(&g_spiByteWise0), 0);
    CAPS_STD_Open(&g_capabilityStore);
    ASSERT_EQ(RegisterTimestampManager(), 0);
    ASSERT_EQ(DM_CallAllInitializeFunctions(0), 0);
    ASSERT_EQ(CAPS_CopyValuesToImplBits(&g_capabilityStore), 0);
  }
  // The device index and the reset flag are globals that the reset test changes. They go back here
  // so that a later test starts unbound.
  void TearDown() override {
    EXPECT_EQ(UnregisterTimestampManager(), 0);
    g_devIndex = CAMCORE_UNBOUND;
    g_DeviceBeingReset = 0;
    DeviceControl::TearDown();
  }
  static uint64_t Read64(uint32_t address) {
    uint64_t value = 0;
    EXPECT_EQ(DM_ReadMemory(address, &value, 8), 0u);
    return value;
  }
  // Returns the status instead of checking it, for registers that may refuse a write.
  static uint32_t WriteStatus(uint32_t address, uint32_t value) {
    uint32_t written = 0;
    return DM_WriteMemory(address, &value, 4, &written);
  }
  sim::pcie::Ieee1588Timer& Timer() { return camera->Timer1588(); }
  // Reads the simulated timer directly at its base address, without going through the core under
  // test.
  uint32_t TimerReg(uint32_t offset) { return Timer().Read(sim::pcie::kIeeeTimerBase + offset); }
};

// The timer counts microseconds and the register gives nanoseconds: 5000 reads as 5,000,000. A
// latch copies the value, so moving the timer on to 9000 leaves the latched 7,000,000 alone.
TEST_F(DeviceTime, TimestampReadLatchAndReset) {
  Timer().SetTime(5000, 0);  // microseconds
  EXPECT_EQ(Read64(TIMESTAMP_REGISTER), 5000000u);
  Timer().SetTime(7000, 0);
  Write(TIMESTAMP_LATCH_REGISTER, 1);
  EXPECT_EQ(Read(TIMESTAMP_LATCH_REGISTER), 0xFFFFFFFFu);
  EXPECT_EQ(Read64(TIMESTAMP_LATCH_VALUE_REGISTER), 7000000u);
  Timer().SetTime(9000, 0);
  EXPECT_EQ(Read64(TIMESTAMP_LATCH_VALUE_REGISTER), 7000000u) << "a latched value stays";

  struct {
    uint32_t timeSync;
    uint32_t status;
    uint64_t timerAfter;
  } const kCases[] = {
      {0, GENCP_ACCESS_DENIED, 9000},  // zoSystemTime owns the timer
      {1, 0, 0},                       // zoNoSynchronization
      {2, 0, 0},                       // zoPushSynchronization
  };
  for (const auto& c : kCases) {
    // Set again for every row, because a reset that was allowed has left the timer at 0.
    Timer().SetTime(9000, 0);
    Write(DEVICE_TIME_SYNC_REGISTER, c.timeSync);
    EXPECT_EQ(WriteStatus(TIMESTAMP_RESET_REGISTER, 1), c.status) << c.timeSync;
    // The command register returns to idle after a refused reset too.
    EXPECT_EQ(Read(TIMESTAMP_RESET_REGISTER), 0xFFFFFFFFu);
    EXPECT_EQ(Timer().Time(), c.timerAfter) << c.timeSync;
  }
  EXPECT_EQ(WriteStatus(TIMESTAMP_RESET_REGISTER, 0), 0u) << "only the command value acts";
}

// The words 5 and 7 land in timer registers 0x0C and 0x10, and bit 30 of register 0 goes up. A
// reset then loads 0x0000000500000007 instead of 0.
TEST_F(DeviceTime, TimestampResetValuePreloadsTheTimer) {
  constexpr uint32_t kPreloadOnReset = 0x40000000u;
  const uint32_t value[2] = {0x5, 0x7};  // high word first
  uint32_t written = 0;
  ASSERT_EQ(DM_WriteMemory(TIMESTAMP_RESET_VALUE_REGISTER, value, 8, &written), 0u);
  EXPECT_EQ(TimerReg(0x0C), 0x5u);
  EXPECT_EQ(TimerReg(0x10), 0x7u);
  EXPECT_NE(TimerReg(0x00) & kPreloadOnReset, 0u);
  // Mode 1 is needed first: in mode 0 the reset is refused, as the test above shows, and the
  // preload would never be seen.
  Write(DEVICE_TIME_SYNC_REGISTER, 1);
  Write(TIMESTAMP_RESET_REGISTER, 1);
  EXPECT_EQ(Timer().Time(), 0x0000000500000007ull);
  const uint32_t zero[2] = {0, 0};
  ASSERT_EQ(DM_WriteMemory(TIMESTAMP_RESET_VALUE_REGISTER, zero, 8, &written), 0u);
  EXPECT_EQ(TimerReg(0x00) & kPreloadOnReset, 0u) << "zero disables the preload";
}

TEST_F(DeviceTime, DeviceResetRestartsTheFpgaFromTheFlash) {
  // Not bound to a device: nothing is restarted.
  Write(DEVICE_RESET_REGISTER, 1);
  EXPECT_TRUE(camera->Spi().Reboots().empty());
  EXPECT_EQ(g_DeviceBeingReset, 0);
  // Binding the device is the only difference from the first attempt, so the restart, the flag and
  // the red LED all depend on it.
  g_devIndex = 0;
  Write(DEVICE_RESET_REGISTER, 1);
  EXPECT_EQ(camera->Spi().Reboots(), std::vector<uint32_t>{SPI_BYTE_WISE_REBOOT_IMAGE});
  EXPECT_EQ(g_DeviceBeingReset, 1);
  EXPECT_EQ(Shown(), kRed);
}

TEST_F(DeviceTime, ServiceGateShowsTheServiceFeatures) {
  constexpr uint32_t kWord = 0x80000070;  // group 108, bits 32-63
  // Six neighbouring bits starting at the run-test bit; subtracting 32 turns a bit number of the
  // group into a position in this second word.
  constexpr uint32_t kServiceBits = 0x3Fu << (DCM_BIT_RUN_TEST - 32);
  EXPECT_EQ(Read(kWord) & kServiceBits, 0u);
  EXPECT_NE(Read(kWord) & 1u << (DCM_BIT_STATUS_LED_ENABLE - 32), 0u);
  EXPECT_NE(Read(kWord) & 1u << (TSM_BIT_TIMESTAMP_LATCH - 32), 0u);
  // Static so that the lambda can read it without a capture; a lambda with a capture would not
  // convert to a plain function pointer.
  static bool administrator;
  zo::SetAdministratorCheck([] { return administrator; });
  const struct {
    uint32_t gate;
    bool administrator, shown;
  } cases[] = {{DCM_SERVICE_GATE, true, true}, {DCM_SERVICE_GATE + 1, true, false}, {DCM_SERVICE_GATE, true, true},
               {0u, true, false}, {DCM_SERVICE_GATE, false, false}};
  // The rows depend on their order. The first two closing rows each start from features that are
  // shown, which proves that they are hidden again. The last starts from hidden and proves that
  // the right gate value is not enough without administrator rights.
  for (const auto& c : cases) {
    administrator = c.administrator;
    Write(SERVICE_GATE_REGISTER, c.gate);
    EXPECT_EQ(Read(kWord) & kServiceBits, c.shown ? kServiceBits : 0u)
        << std::hex << c.gate << " administrator " << c.administrator;
  }
  // The check stays installed beyond this test, so it is taken out again.
  zo::SetAdministratorCheck(nullptr);
}

TEST_F(DeviceTime, UnknownRegisterStatusIsAnError) {
  DCM_SetDeviceRegistersStatus(DRS_BINNING_HORIZONTAL_INVALID);
  // DRS_COUNT is the first value past the known codes. Neither refused call disturbs the problem
  // already pending, which the last line checks.
  EXPECT_EQ(DCM_SetDeviceRegistersStatus(DRS_COUNT), DCM_STATUS_UNKNOWN);
  EXPECT_EQ(DCM_UnsetDeviceRegistersStatus(0xFFFFFFFFu), -1);
  EXPECT_EQ(Validity(), std::make_pair(0u, uint32_t{DRS_BINNING_HORIZONTAL_INVALID}));
}

// An offset of 11,000,000 - 10,000,000 us, one second, is too large to steer away, so the time is
// set and the factor stays 1.0. Later 100 us over one second, 100 ppm, is corrected by the rate
// alone and the time is left as it was.
TEST_F(DeviceTime, TimeSyncSetsOnJumpsSteersSmallOffsetsAndRefusesAZeroInterval) {
  Timer().SetTime(10000000, 0);
  SysTimeSync_adjustTimer(11000000);  // one second ahead: the timer is set
  EXPECT_EQ(Timer().Time(), 11000000u);
  EXPECT_EQ(SysTimeSyncCorrectionFactor(), 1.0);
  const uint32_t nominal = Timer().Denominator();
  // No timer time since the last pair: refused, nothing changes.
  EXPECT_EQ(SysTimeSyncAdjust(11000000, 11000100), -1);
  EXPECT_EQ(SysTimeSyncCorrectionFactor(), 1.0);
  // 100 us ahead a second later: only the rate changes.
  Timer().SetTime(12000000, 0);
  SysTimeSync_adjustTimer(12000100);
  EXPECT_EQ(Timer().Time(), 12000000u);
  EXPECT_LT(SysTimeSyncCorrectionFactor(), 1.0) << "fewer clocks per count: a timer behind the host runs faster";
  // Compared as a pair, because a new rate may show in the denominator, in the numerator or in
  // both.
  EXPECT_NE(std::make_pair(Timer().Denominator(), Timer().NumeratorMinusOne()),
            std::make_pair(nominal, uint32_t{899999}));
  // Switching the synchronisation off brings the factor back to 1.0, so the next test does not
  // inherit this rate.
  SysTimeSyncEnable(0);
  EXPECT_EQ(SysTimeSyncCorrectionFactor(), 1.0);
}

// A step soon after the time was set (the periodic step just after the initial one, whose setting
// came late on a busy host) sees a large offset over a tiny interval: the rate stays within 1000 ppm
// instead of running the timer at several times its speed.
TEST_F(DeviceTime, TimeSyncKeepsTheRateInBoundsAfterAShortInterval) {
  Timer().SetTime(10000000, 0);
  SysTimeSync_adjustTimer(11000000);  // set
  ASSERT_EQ(Timer().Time(), 11000000u);
  // Each step has an offset of 10,000 us over an interval of 200 us, fifty times the interval. One
  // step lies on each side of the timer, so both the lower and the upper bound are tried.
  const struct {
    uint64_t timer, host;
  } steps[] = {{11000200, 11010200}, {11000400, 10990400}};  // 10 ms behind, then ahead, 200 us on
  for (const auto& step : steps) {
    SCOPED_TRACE(step.host);
    Timer().SetTime(step.timer, 0);
    SysTimeSync_adjustTimer(step.host);
    EXPECT_GE(SysTimeSyncCorrectionFactor(), 1.0 - SYS_TIME_SYNC_MAX_CORRECTION);
    EXPECT_LE(SysTimeSyncCorrectionFactor(), 1.0 + SYS_TIME_SYNC_MAX_CORRECTION);
  }
  SysTimeSyncEnable(0);
}
