// The core of one camera variant on a simulated camera of that variant. Compiled once per variant
// (ZO_CAMCORE_VARIANT_B for the B build) and linked with that variant's values; the expectations
// below are each build's own. The library test loads libKTR_DQ-RL.<letter>.so as the producer does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "camcore/camera_info.h"
#include "camcore/capabilities.h"
#include "camcore/clock_phase.h"
#include "camcore/dispatcher.h"
#include "camcore/eeprom.h"
#include "camcore/entry_points.h"
#include "camcore/fpgauio.h"
#include "camcore/i2c.h"
#include "camcore/imx174.h"
#include "camcore/imx_common.h"
#include "camcore/sensor_framework.h"
#include "camcore/imx_register_access.h"
#include "camcore/io_manager.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/spi_simple.h"
#include "camcore/system_parameters.h"
#include "platform/kernel/pci_bus.h"
#include "platform/kernel/wdm.h"
#include "sensor_core_fixture.h"
#include "sim/pcie/camera.h"
#include "variant_expectations.h"

// Checks one build of the core along two paths. The VariantLibrary tests load the built shared
// library and drive it through its exported entry points, with a simulated PCI camera behind the
// pcikmd driver; the Variant and VariantSensor tests call the statically linked core and look at
// its globals and at the registers it wrote. Both compare with kExpected. Through the library the
// order is camera, driver, Init, Create, register access, Destroy, and then the driver is
// unloaded.
void* sensortest::SensorControllerForTests() {
  sctrl_multi_set_reg_write_functions(&g_sensorCtrl20, sctrl_multi_io_write, 0);
  return &g_sensorCtrl20;
}

namespace {

namespace k = platform::kernel;
using varianttest::kExpected;

// ---- the library as the producer loads it ----

class VariantLibrary : public ::testing::Test {
 protected:
  // Loads the library once for the whole suite, so its globals live on from one test to the next.
  // RTLD_NOW resolves every function symbol here, so an unresolved one fails the load and not some
  // later call. ZO_TEST_OUTPUT_DIR must name the directory that holds the library.
  static void SetUpTestSuite() {
    const char* dir = getenv("ZO_TEST_OUTPUT_DIR");
    ASSERT_NE(dir, nullptr);
    s_library = dlopen((std::string(dir) + "/" + kExpected.library).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(s_library, nullptr) << dlerror();
  }
  // F must match the exported function's real signature, since dlsym gives an untyped pointer and
  // nothing checks the cast. The check is an EXPECT because a fatal assertion cannot be used in a
  // function that returns a value.
  template <typename F>
  static F Entry(const char* name) {
    void* entry = dlsym(s_library, name);
    EXPECT_NE(entry, nullptr) << name;
    return reinterpret_cast<F>(entry);
  }
  // The family travels as the PCI revision ID. The camera is registered before the driver is
  // loaded, so the device is already there when the driver starts.
  void Start(uint8_t family) {
    sim::pcie::CameraSettings settings;
    settings.identity.revisionId = family;
    settings.identity.subsystemId = 0x0A03;
    camera = std::make_shared<sim::pcie::Camera>(settings);
    k::RegisterPciDevice("pcikmd", camera);
    ASSERT_EQ(k::LoadDriver("pcikmd"), k::STATUS_SUCCESS);
  }
  // Takes down either kind of camera. It does nothing once the camera is gone, so a test may call
  // it between cases and TearDown may call it again.
  void Stop() {
    if (!camera) return;
    if (driverAdded) {
      camera.reset();  // the module's own camera ends with the module, whose code it runs
      k::UnloadDriver("pcikmd");
      return;
    }
    // Reverse order of Start: the driver goes first, then the registration, and the camera last
    // because unregistering still needs its address.
    k::UnloadDriver("pcikmd");
    k::UnregisterPciDevice("pcikmd", camera.get());
    camera.reset();
  }
  void TearDown() override { Stop(); }
  static void* s_library;
  std::shared_ptr<sim::pcie::Camera> camera;
  // True when pcikmd made the camera itself; Stop then drops the reference and leaves the
  // unregistering out.
  bool driverAdded = false;
};
void* VariantLibrary::s_library = nullptr;

using Lifecycle = int (*)(uint32_t, const char*);
using Access = int (*)(uint32_t, void*, uint32_t);
using NoArguments = int (*)();

// Init must return -1 for two kinds of camera: one of the other build's family, refused by name,
// and one of family 3, which neither build serves and which is answered with a description line.
TEST_F(VariantLibrary, RefusesEveryOtherFamily) {
  struct Case {
    uint8_t family;
    const char* message;
  };
  for (const Case& c : {Case{kExpected.foreignFamily, kExpected.refusal}, Case{3, kExpected.unknownLine}}) {
    SCOPED_TRACE(c.family);
    Start(c.family);
    // The capture has to be open before Init prints and is closed by GetCapturedStderr, so every
    // pass opens its own. The text is searched, not compared whole, so other output around it does
    // no harm.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Entry<Lifecycle>("GenTLInterfaceZoEmbeddedInit")(0, ""), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Removes this camera and driver so that the next family starts from a fresh pair.
    Stop();
  }
}

TEST_F(VariantLibrary, ServesACameraOfItsVariant) {
  // The camera pcikmd adds itself when a user asks for a simulated one of this variant.
  setenv("ZO_PCIKMD_DEVICES",
         kExpected.variant == sim::pcie::CameraVariant::B ? "simulated-b" : "simulated-t", 1);
  ASSERT_EQ(k::LoadDriver("pcikmd"), k::STATUS_SUCCESS);
  // The variable is cleared as soon as the driver has loaded; otherwise a later LoadDriver in this
  // process would find it still set.
  unsetenv("ZO_PCIKMD_DEVICES");
  const auto devices = k::PciDevicesOf("pcikmd");
  ASSERT_EQ(devices.size(), 1u);
  std::shared_ptr<sim::pcie::Camera> added = std::dynamic_pointer_cast<sim::pcie::Camera>(devices[0]);
  ASSERT_NE(added, nullptr);
  ASSERT_EQ(added->Variant(), kExpected.variant);
  // From here Stop can release the camera. The locals devices and added hold references too, but
  // they end with the test body, before TearDown runs.
  camera = added;
  driverAdded = true;
  ASSERT_EQ(Entry<Lifecycle>("GenTLInterfaceZoEmbeddedInit")(0, ""), 0);
  EXPECT_EQ(camera->ClockGen().SoftResets() > 0, kExpected.programsClockGenerator);
  // An unowned camera shows blue once initialised, in both builds.
  const sim::pcie::PwmLedState led = camera->Led().Shown();
  // Without this check an LED that was never programmed would pass the next one, as blue and
  // period would both be 0.
  EXPECT_GT(led.period, 0u);
  EXPECT_EQ(led.blue, led.period);
  EXPECT_EQ(led.green, 0u);
  EXPECT_EQ(led.red, 0u);
  // One byte more than the 32 that are read, so the text stays terminated even if the register
  // fills them all.
  char text[33] = {};
  ASSERT_EQ(Entry<Access>("GenTLInterfaceRead")(0x1000194, text, 32), 0);
  EXPECT_STREQ(text, (std::string("3.") + std::to_string(kExpected.family) + ".1.7").c_str());
  ASSERT_EQ(Entry<Lifecycle>("GenTLInterfaceZoEmbeddedCreate")(0, ""), 0);
  CameraInfo info{};
  ASSERT_EQ(Entry<int (*)(CameraInfo*)>("GetCameraInfo")(&info), 0);
  EXPECT_EQ(info.fpgaVersion, kExpected.fpgaVersionWord);
  // The camera came flashed with the FPGA image this build carries, and its record says so.
  EXPECT_EQ(info.flashImageMatches, 1);
  EXPECT_STREQ(info.firmwareVersionInEeprom, info.firmwareVersion);
  EXPECT_STREQ(info.model, kExpected.productName);

  // Its IMX174: a frame-rate write that changes nothing at the sensor (the same rate again) still
  // rewrites the controller's line timing in the T build, and leaves it alone in the B build.
  int32_t rate = 2500;  // frames per 100 s
  // The first write puts the rate at 25 frames per second. Only after the log is cleared does the
  // second, equal write show what an unchanged rate still causes.
  ASSERT_EQ(Entry<Access>("GenTLInterfaceWrite")(AC_RW_SEGMENT_OFFSET + sensorregs::kAcFrameRate, &rate, 4),
            0);
  camera->Registers().ClearLog();
  ASSERT_EQ(Entry<Access>("GenTLInterfaceWrite")(AC_RW_SEGMENT_OFFSET + sensorregs::kAcFrameRate, &rate, 4),
            0);
  // Any write to the line timing word counts, whatever its value or its place in the log.
  bool lineTiming = false;
  for (const auto& [at, value] : camera->Registers().WriteLog())
    lineTiming = lineTiming || at == sensortest::kSensorCtrlBase + kImxCtrlLineTiming;
  EXPECT_EQ(lineTiming, kExpected.frameRateRewritesLineTiming);

  // Line5, the second input line: the converter counts the FPGA clock of the variant, and the
  // longest time that fits its 19-bit word is the clamp.
  struct Case {
    int32_t us;
    uint32_t clocks;
  };
  // 4194 microseconds shows the clamp. At 125 clocks each they make 524250, which just fits below
  // 524287; at 150 they would make 629100, so the B build stops at 3495 microseconds, which is
  // 524250 clocks as well.
  for (const Case& c :
       {Case{1, kExpected.debounceOf1us}, Case{0, 0}, Case{4194, kExpected.debounceOfLongest}}) {
    int32_t value = c.us;
    // The debounce registers are 4 bytes per line, so Line5 lies 20 bytes in; the simulated board
    // counts the same line as input 1.
    EXPECT_EQ(Entry<Access>("GenTLInterfaceWrite")(IOM_DEBOUNCE_RISING + 4 * 5, &value, 4), 0);
    EXPECT_EQ(camera->Io().DebounceClocks(1, false), c.clocks) << c.us;
  }
  // Relies on the last case of the loop, whose setting is still in force. The filter time is 3495
  // or 4194 microseconds, neither longer than the pulse.
  EXPECT_TRUE(camera->Io().PulseInput(1, 4194)) << "the clamped time passes a pulse of that length";
  EXPECT_TRUE(camera->Io().Faults().empty());
  EXPECT_EQ(Entry<NoArguments>("GenTLInterfaceZoEmbeddedDestroy")(), 0);
}

// Builds its camera by hand, since Start offers no way to attach a sensor or to spoil the lanes
// before the driver loads.
TEST_F(VariantLibrary, StartOnLanesThatDoNotLockFailsInsteadOfStreaming) {
  sim::pcie::CameraSettings settings;
  settings.variant = kExpected.variant;
  settings.identity.subsystemId = 0x0A03;
  settings.barLength = 0x100000;
  camera = std::make_shared<sim::pcie::Camera>(settings);
  camera->AttachImxSensor("IMX174");
  // The first byte is the sensor type, 39 for the IMX174, and has to agree with the sensor
  // attached above.
  camera->SensorEeprom().Load(0, std::vector<uint8_t>{39, 0, 0, 0, 1, 0, 0, 0, 0, 0});
  camera->Lvds().SetGoodWindow(0, 0);  // the LVDS receiver never locks
  k::RegisterPciDevice("pcikmd", camera);
  ASSERT_EQ(k::LoadDriver("pcikmd"), k::STATUS_SUCCESS);
  ASSERT_EQ(Entry<Lifecycle>("GenTLInterfaceZoEmbeddedInit")(0, ""), 0);
  // The value is taken by copy so that literals can be written: the entry point wants an address.
  auto write = [&](uint32_t address, uint32_t value) {
    return Entry<Access>("GenTLInterfaceWrite")(address, &value, 4);
  };
  ASSERT_EQ(Entry<Lifecycle>("GenTLInterfaceZoEmbeddedCreate")(0, ""), 0);

  // The T build's clock change searches no phase; the B build's search and its retry fail, and the
  // start then fails with an error and programs no frames.
  EXPECT_EQ(write(ACQUISITION_COMMAND_REGISTER, 1), kExpected.lvdsClockChange ? int(GENCP_ERROR) : 0);
  // kCtrlFrameCount is a byte offset while Word takes a word index, hence the division by 4. A
  // count of 0 means that no frames were programmed.
  EXPECT_EQ(camera->SensorCtrl().Word(kCtrlFrameCount / 4) != 0, !kExpected.lvdsClockChange);
  // The stop command has to succeed even after a start that failed.
  EXPECT_EQ(write(ACQUISITION_COMMAND_REGISTER, 0), 0);
  EXPECT_EQ(Entry<NoArguments>("GenTLInterfaceZoEmbeddedDestroy")(), 0);
}

// ---- values and behaviour of the build, statically linked ----

TEST(Variant, FpgaDescriptionSystemParametersAndDefaults) {
  // The four version bytes lie at 35 to 38 of the description.
  const uint8_t* bytes = get_fpga_info()->bytes;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[35 + i], kExpected.fpgaVersionBytes[i]) << i;
  EXPECT_EQ(GetAdditionalSystemParameter(0), kExpected.beatPixels);
  EXPECT_EQ(GetAdditionalSystemParameter(1), kExpected.lanes);
  NonVolatileRecord record;
  // The filler makes a field that the reset leaves out visible. With zeroed memory the check of
  // goldenFirmwareOffset against 0 would pass without any write.
  memset(&record, 0xA5, sizeof(record));
  ResetNonVolatileData(&record);
  EXPECT_STREQ(record.productName, kExpected.productName);
  EXPECT_EQ(record.goldenFirmwareOffset, 0u);
  EXPECT_EQ(record.firmwareOffset, 0x200000u);
  EXPECT_EQ(record.userFileOffset, kExpected.userFileOffset);
  EXPECT_EQ(record.userSetsOffset, kExpected.userSetsOffset);
  EXPECT_EQ(record.userDataOffset, kExpected.userDataOffset);
  EXPECT_EQ(record.reservedOffset, kExpected.reservedOffset);
  // The simulated camera keeps its own offset table, where entry 2 is the user file and entry 5
  // the reserved area; the two layouts must change together.
  const uint32_t* simOffsets = sim::pcie::TraitsOf(kExpected.variant).flashOffsets;
  EXPECT_EQ(simOffsets[2], record.userFileOffset) << "the simulated camera's layout is its core's";
  EXPECT_EQ(simOffsets[5], record.reservedOffset);
}

// Names of the callbacks in the order they ran. The four callbacks below add to it for acquisition
// commands only, so updates for other reasons leave the order readable.
std::vector<std::string> g_updates;
int FirstUpdate(UpdateReason reason, uint32_t, uint64_t, UpdateContext*) {
  if (reason == UPDATE_REASON_ACQUISITION_COMMAND) g_updates.push_back("first");
  return 0;
}
int SecondUpdate(UpdateReason reason, uint32_t, uint64_t, UpdateContext*) {
  if (reason == UPDATE_REASON_ACQUISITION_COMMAND) g_updates.push_back("second");
  return 0;
}
int FirstPost(UpdateReason reason, uint32_t, uint64_t, UpdateContext*) {
  if (reason == UPDATE_REASON_ACQUISITION_COMMAND) g_updates.push_back("first post");
  return 0;
}
int SecondPost(UpdateReason reason, uint32_t, uint64_t, UpdateContext*) {
  if (reason == UPDATE_REASON_ACQUISITION_COMMAND) g_updates.push_back("second post");
  return 0;
}

// Registers two modules, each with an update and a post-update callback, then writes start (1) and
// stop (0). The updates run before the post-updates in either order; only the order of the modules
// within each group turns round, and only for a stop in the B build.
TEST(Variant, CallbackOrderOfAcquisitionCommands) {
  DM_Init(nullptr);
  ASSERT_EQ(DM_RegisterUpdateFunction("VariantFirst", FirstUpdate), 0);
  ASSERT_EQ(DM_RegisterPostUpdateFunction("VariantFirst", FirstPost), 0);
  ASSERT_EQ(DM_RegisterUpdateFunction("VariantSecond", SecondUpdate), 0);
  ASSERT_EQ(DM_RegisterPostUpdateFunction("VariantSecond", SecondPost), 0);
  // These flags and the valid register are set by hand in place of a full start-up, so that the
  // write below reaches the callbacks.
  g_FpgaLoaded = g_InitializeDone = g_PostInitializeDone = 1;
  g_bDMInitialized = 1;
  const uint32_t valid = 1;
  memcpy(DM_GetSegmentAddress(DEVICE_REGISTERS_VALID_REGISTER), &valid, 4);
  const std::vector<std::string> oldestFirst = {"first", "second", "first post", "second post"};
  const std::vector<std::string> newestFirst = {"second", "first", "second post", "first post"};
  for (uint32_t command : {1u, 0u}) {
    g_updates.clear();
    uint32_t written = 0;
    EXPECT_EQ(DM_WriteMemory(ACQUISITION_COMMAND_REGISTER, &command, 4, &written), 0u);
    const bool newest = command != 1 && kExpected.stopNewestFirst;
    EXPECT_EQ(g_updates, newest ? newestFirst : oldestFirst) << "command " << command;
  }
  // Takes the dispatcher back out of its initialised state, as the flag is a global that later
  // tests share.
  g_bDMInitialized = 0;
}

TEST(Variant, ExposureActiveShiftAfterPostInitialisation) {
  ASSERT_EQ(CAPS_STD_Open(&g_capabilityStore), 0);
  // The bits are set first so that a cleared one can be told from one that was never there. Bit 0
  // must go in both builds, while 21 and 22 stay in B only.
  const uint32_t group0[] = {0, 21, 22};
  ASSERT_EQ(CAPS_SetBits(&g_capabilityStore, 0, group0, 3), 0);
  DeviceDispatcherPostInitialize();
  EXPECT_EQ(CAPS_ReadBit(&g_capabilityStore, 0, 0), 0) << "zoMultiExposureCount is cleared in both";
  EXPECT_EQ(CAPS_ReadBit(&g_capabilityStore, 0, 21), kExpected.exposureActiveShiftStays ? 1 : 0);
  EXPECT_EQ(CAPS_ReadBit(&g_capabilityStore, 0, 22), kExpected.exposureActiveShiftStays ? 1 : 0);
}

// ---- the sensor side on a simulated IMX174 ----

class VariantSensor : public sensortest::SensorCoreTest {
 protected:
  // The variant must be in the settings before the base class sets up, as the camera is used right
  // after that. The driver then runs once on lanes that lock, and the log is cleared so that a
  // test sees its own writes only.
  void SetUp() override {
    settings.variant = kExpected.variant;
    SensorCoreTest::SetUp();
    g_pSensorCtrlStruct->commonSegment = common;
    ASSERT_EQ(spi_simple_init(&g_spiSimple0), 0);
    spi_simple_set_reg_write_functions(&g_spiSimple0, spi_simple_io_write, 0);
    sensor = camera->AttachImxSensor("IMX174");
    p->sensorInfo.type = 39;
    camera->Lvds().SetGoodWindow(300, 90);  // lanes that lock
    ASSERT_EQ(IMX174Init(), -1);
    ASSERT_EQ(IMX174Lanes(), kExpected.imx174Lanes)
        << "the driver itself, on the lanes the controller offers";
    camera->Registers().ClearLog();
  }
  // The register burst and the result of the last phase search are globals; a failed search left
  // behind would reach the next test.
  void TearDown() override {
    IMXRegisterBurst(0);
    g_LastLvdsPhaseSearchWasSuccessful = 1;
    SensorCoreTest::TearDown();
  }
  // What the clock change wrote to the sensor controller's LVDS reset word.
  std::vector<uint32_t> LvdsResets() {
    std::vector<uint32_t> out;
    for (auto& [at, value] : Writes())
      if (at == 0x20) out.push_back(value);
    return out;
  }
  uint8_t common[1844] = {};
  std::shared_ptr<sim::pcie::ImxSensor> sensor;
};

TEST_F(VariantSensor, SequencerSupportAndControllerWidth) {
  EXPECT_EQ(p->sequencerSupported, 1) << "the driver's own value";
  // sensorInit runs the driver again and keeps or clears what it set.
  camera->SensorEeprom().Load(0, std::vector<uint8_t>{39, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  sensorUninit();
  SensorFrameworkStartUp();  // the sensor types' init-value references, as the core's Init sets them
  ASSERT_EQ(sensorInit(&control, nullptr, sensortest::SensorControllerForTests()), 0);
  // Fetched again because sensorInit ran after the old pointer was taken.
  p = sensorGetSensorParameter();
  EXPECT_EQ(p->sequencerSupported, kExpected.sequencerStays ? 1 : 0);
  EXPECT_EQ(p->sequencedScalingSupported, kExpected.sequencerStays ? 1 : 0);
  EXPECT_EQ(g_sensorCtrl20.beatPixels, kExpected.beatPixels);
  EXPECT_EQ(Ctrl(320), kExpected.controllerMode) << "written only when the lanes match the path";
  ASSERT_EQ(init_SensCtrlMulti_CtrlRam(&g_sensorCtrl20, 4096, 16, 4096), 0);
  EXPECT_EQ(g_sensorCtrl20.symbolsPerBeat, kExpected.beatPixels);
  // The width in beats is spread over four words, one byte each, lowest first: 4096 / 8 = 512
  // reads {0, 2, 0, 0}, and 4096 / 16 = 256 reads {0, 1, 0, 0}.
  const std::vector<uint32_t> digits = {Ctrl(4 * 2053), Ctrl(4 * 2054), Ctrl(4 * 2055), Ctrl(4 * 2056)};
  EXPECT_EQ(digits, (std::vector<uint32_t>{0, kExpected.widthDigit, 0, 0})) << "the width in beats";
}

// Runs the clock change three times: with a window of phases that lock, with none, and with none
// on revision 0.42. The last still counts as locked, because without a search nothing can fail.
TEST_F(VariantSensor, ClockChangeLocksTheLanesOrKeepsFramesOff) {
  p->pixelClock = 74250;
  p->bitDepth = 12;
  p->sensorWidth = 1936, p->minHeight = 8, p->windowWidth = 640, p->windowHeight = 480;
  p->scaleH1 = 2;
  p->temporaryFrameRate = 3000;
  struct Case {
    int64_t goodFirst, goodCount;
    bool revision042;  // gets no second PLL and no phase search
    bool locks;
  };
  for (const Case& c : {Case{300, 90, false, true}, Case{0, 0, false, false}, Case{0, 0, true, true}}) {
    SCOPED_TRACE(c.goodCount);
    SCOPED_TRACE(c.revision042);
    p->sensorInfo.revisionMajor = 0;
    p->sensorInfo.revisionMinor = c.revision042 ? 42 : 1;
    camera->Lvds().SetGoodWindow(c.goodFirst, c.goodCount);
    // Starts each pass from success, so the failure of the second case cannot decide the third.
    g_LastLvdsPhaseSearchWasSuccessful = 1;
    const int result = IMXCommonSetHardwareClock();
    // Read before sensorSendStart, so the list holds the writes of the clock change alone. Each
    // pass expects exactly one hold and one release.
    const std::vector<uint32_t> resets = LvdsResets();
    EXPECT_EQ(p->windowWidth, 640) << "the user's settings come back either way";
    EXPECT_EQ(p->scaleH1, 2);
    EXPECT_EQ(p->temporaryFrameRate, 3000);
    if (!kExpected.lvdsClockChange) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(resets.empty());
      EXPECT_EQ(sensorSendStart(5, 1), 0) << "no phase search in this build";
      continue;
    }
    EXPECT_EQ(resets, (std::vector<uint32_t>{1, 0})) << "held in reset across the change, released after";
    EXPECT_EQ(result, c.locks ? 0 : -1);
    EXPECT_EQ(sensorSendStart(5, 1), c.locks ? 0 : -1) << "unlocked lanes send no frames";
    // The frame count is written only by a start that goes through, so its absence shows that the
    // refusal came before any frames were programmed.
    bool counted = false;
    for (auto& write : Writes()) counted = counted || write.first == kCtrlFrameCount;
    EXPECT_EQ(counted, c.locks);
  }
}

}  // namespace
