// The managers of the shipped core joined: a private copy of libKTR_DQ-RL.T.so or .B.so opened on a
// simulated camera through the pcikmd module (Init, Create), then driven only through its exported
// entry points, as the producer drives it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_copy.h"
#include "platform/kernel/pci_bus.h"
#include "platform/kernel/wdm.h"
#include "sim/pcie/camera.h"
#include "sim/pcie/factory.h"
#include "sim/pcie/pwm_led.h"
#include "sim/pcie/spi_flash.h"

namespace {

namespace k = platform::kernel;
namespace fs = std::filesystem;

constexpr uint32_t kEventNotification = 0x1160004;  // + 4 x EventSelector

class Core : public CoreCopy {
 public:
  Core(const std::string& tag, const std::string& library) : CoreCopy("zo_core_joins_", tag, library) {}
};

// A camera as the factory builds it, with a grey IMX174 (or the given sensor) on its board.
class CoreJoins : public testing::Test {
 protected:
  void TearDown() override {
    if (!camera) return;
    k::UnloadDriver("pcikmd");
    k::UnregisterPciDevice("pcikmd", camera.get());
  }
  // record: the sensor board's information (type, colour mode, revision major and minor, 16 bits
  // each, and two extra bytes).
  void Start(sim::pcie::CameraVariant variant, const char* model = "IMX174",
             const std::vector<uint8_t>& record = {39, 0, 0, 0, 1, 0, 0, 0, 0, 0}) {
    sim::pcie::CameraSettings settings;
    settings.variant = variant;
    camera = std::make_shared<sim::pcie::Camera>(settings);
    flash = std::make_shared<sim::pcie::SpiFlash>();
    sim::pcie::FlashAtFactory(*camera, flash.get());
    camera->Spi().Attach(flash);
    sensor = camera->AttachImxSensor(model);
    camera->Lvds().SetGoodWindow(300, 90);
    camera->SensorEeprom().Load(0, record);
    k::RegisterPciDevice("pcikmd", camera);
    ASSERT_EQ(k::LoadDriver("pcikmd"), k::STATUS_SUCCESS);
  }
  // created false: Init only.
  std::unique_ptr<Core> Open(const std::string& tag, sim::pcie::CameraVariant variant, bool created = true) {
    auto core = std::make_unique<Core>(tag, variant == sim::pcie::CameraVariant::B ? "libKTR_DQ-RL.B.so"
                                                                                      : "libKTR_DQ-RL.T.so");
    if (!core->Loaded()) {
      ADD_FAILURE() << dlerror();
      return nullptr;
    }
    EXPECT_EQ(core->init(0, ""), 0);
    if (created) {
      EXPECT_EQ(core->create(0, ""), 0);
    }
    return core;
  }
  std::shared_ptr<sim::pcie::Camera> camera;
  std::shared_ptr<sim::pcie::ImxSensor> sensor;
  std::shared_ptr<sim::pcie::SpiFlash> flash;
};

// The first event the core hands out within about two seconds, or none.
bool FetchWithin(const Core& core, EventRecord* event) {
  for (int i = 0; i < 2; ++i)
    if (core.fetch(event) == 0) return true;
  return false;
}

TEST_F(CoreJoins, AnInputEdgeReachesTheHostAsItsLineEvent) {
  for (auto variant : {sim::pcie::CameraVariant::T, sim::pcie::CameraVariant::B}) {
    const bool b = variant == sim::pcie::CameraVariant::B;
    SCOPED_TRACE(b ? "B" : "T");
    Start(variant);
    auto core = Open(b ? "events_b" : "events_t", variant);
    ASSERT_NE(core, nullptr);
    EventRecord event{};
    EXPECT_NE(core->fetch(&event), 0) << "nothing before an edge";
    ASSERT_EQ(core->Put(kEventNotification + 4 * 1, 1), 0);  // Line4RisingEdge
    camera->Io().SetInput(0, true);
    ASSERT_TRUE(FetchWithin(*core, &event));
    EXPECT_EQ(event.eventId, 0x9005u);
    EXPECT_EQ(event.streamChannelIndex, 0xFFFFu);
    // The falling edge is not asked for; switched off, the rising edge is not reported either.
    camera->Io().SetInput(0, false);
    EXPECT_NE(core->fetch(&event), 0);
    ASSERT_EQ(core->Put(kEventNotification + 4 * 1, 0), 0);
    camera->Io().SetInput(0, true);
    EXPECT_NE(core->fetch(&event), 0);
    camera->Io().SetInput(0, false);
    EXPECT_EQ(core->destroy(), 0);
    TearDown();
    camera.reset();
  }
}

uint64_t TimeOf(const EventRecord& event) { return uint64_t{event.timestampHigh} << 32 | event.timestampLow; }

// Line4AnyEdge on a camera whose timer runs: each edge, 20 ms after the last, is an event of its own
// with the timer's time at the edge (taken by the I/O block's 17-bit capture and placed by the core).
TEST_F(CoreJoins, EveryLineEdgeIsAnEventWithTheTimeOfItsEdge) {
  constexpr uint32_t kLine4AnyEdge = 3;
  for (auto variant : {sim::pcie::CameraVariant::T, sim::pcie::CameraVariant::B}) {
    const bool b = variant == sim::pcie::CameraVariant::B;
    SCOPED_TRACE(b ? "B" : "T");
    Start(variant);
    auto core = Open(b ? "edges_b" : "edges_t", variant);
    ASSERT_NE(core, nullptr);
    ASSERT_EQ(core->Put(kEventNotification + 4 * kLine4AnyEdge, 1), 0);
    sim::pcie::Ieee1588Timer& timer = camera->Timer1588();
    for (int edge = 0; edge < 12; ++edge) {
      SCOPED_TRACE(edge);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const uint64_t before = timer.Time();
      camera->Io().SetInput(0, edge % 2 == 0);
      const uint64_t after = timer.Time();
      EventRecord event{};
      ASSERT_TRUE(FetchWithin(*core, &event));
      EXPECT_EQ(event.eventId, 0x9013u);
      // An edge served later than the 17-bit latch's span cannot be placed (see below).
      if (camera->Io().LastTimestampReadTime() - before >= (1u << 17)) continue;
      EXPECT_GE(TimeOf(event) + 1, before);
      EXPECT_LE(TimeOf(event), after + 1);
    }
    EXPECT_EQ(core->destroy(), 0);
    TearDown();
    camera.reset();
  }
}

// Twelve edges before the host fetches: the core's queue keeps the first ten, in order, and drops the
// rest; once it is empty a fetch waits its second and finds nothing.
TEST_F(CoreJoins, TheEventQueueKeepsTenEventsInOrderAndDropsTheRest) {
  constexpr uint32_t kLine4AnyEdge = 3;
  Start(sim::pcie::CameraVariant::T);
  auto core = Open("event_queue", sim::pcie::CameraVariant::T);
  ASSERT_NE(core, nullptr);
  ASSERT_EQ(core->Put(kEventNotification + 4 * kLine4AnyEdge, 1), 0);
  std::vector<uint64_t> edges;
  // Each edge's interrupt is taken and its latched time read by the core's interrupt thread before
  // the next edge: a later edge on the same line would overwrite a latch not yet read, as on the
  // hardware.
  const auto taken = [&](uint32_t readsBefore) {
    const auto served = [&] {
      return camera->Io().PendingInterrupts() == 0 && camera->Io().TimestampReads() != readsBefore;
    };
    for (int i = 0; i < 2500 && !served(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return served();
  };
  // The core places the 17-bit latch by the time it reads it: an edge served later than the latch's
  // span (a host that held the interrupt thread back) cannot be placed, on the hardware as here.
  constexpr uint64_t kLatchSpan = 1u << 17;
  std::vector<bool> servedInTime;
  std::vector<uint64_t> readTimes;
  // The host-time sync may step the timer between two edges (it sets the time when the two lie too
  // far apart); an edge's time is compared with the next edge's only where the timer ran with the
  // host's clock between them.
  std::vector<std::chrono::steady_clock::time_point> hostTimes;
  for (int edge = 0; edge < 12; ++edge) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    edges.push_back(camera->Timer1588().Time());
    hostTimes.push_back(std::chrono::steady_clock::now());
    const uint32_t reads = camera->Io().TimestampReads();
    camera->Io().SetInput(0, edge % 2 == 0);
    ASSERT_TRUE(taken(reads)) << "edge " << edge;
    readTimes.push_back(camera->Io().LastTimestampReadTime());
    servedInTime.push_back(readTimes.back() - edges.back() < kLatchSpan);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the interrupt thread has queued them
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EventRecord event{};
    ASSERT_EQ(core->fetch(&event), 0);
    EXPECT_EQ(event.eventId, 0x9013u);
    if (!servedInTime[i]) continue;
    EXPECT_GE(TimeOf(event) + 1, edges[i]);
    const auto hostUs = std::chrono::duration_cast<std::chrono::microseconds>(hostTimes[i + 1] - hostTimes[i]).count();
    if (std::llabs(static_cast<long long>(edges[i + 1] - edges[i]) - hostUs) > 50000) continue;
    EXPECT_LT(TimeOf(event), edges[i + 1])
        << "edge " << i << "'s own time; edge at " << edges[i] << ", its latch read at " << readTimes[i];
  }
  EXPECT_GE(std::count(servedInTime.begin(), servedInTime.end(), true), 1) << "at least one edge placed";
  // The tenth fetch left the holder set: the eleventh finds no item at once, the twelfth waits.
  EventRecord event{};
  EXPECT_NE(core->fetch(&event), 0) << "the eleventh and twelfth edges were dropped";
  const auto waited = std::chrono::steady_clock::now();
  EXPECT_NE(core->fetch(&event), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - waited, std::chrono::milliseconds(900));
  EXPECT_EQ(core->destroy(), 0);
}

TEST_F(CoreJoins, ServiceTestsReadAndTheGatesWriteTheSensorInformation) {
  constexpr uint32_t kRunTest = 0x107052C, kTestNumber = 0x1070530, kTestMin = 0x1070534, kTestHex = 0x107053C;
  constexpr uint32_t kCustomText = 0x1070100, kServiceGate = 0x5E7C0DE5;
  constexpr uint32_t kInfoGate = 0x1080050, kInfoWord1 = 0x108005C, kInfoWord2 = 0x1080060;
  constexpr uint32_t kInfoValue = 0x1080064, kInfoFlags = 0x10800A8, kEepromGate = 0x5E4B0A7D;
  Start(sim::pcie::CameraVariant::T, "IMX174", {39, 0, 1, 0, 1, 0, 2, 0, 0x12, 0x34});
  auto core = Open("service", sim::pcie::CameraVariant::T);
  ASSERT_NE(core, nullptr);
  struct Case {
    uint32_t test, value, second;
    const char* text;
  };
  const Case cases[] = {{617, 39, 0, ""}, {618, 1, 0, "Color"}, {619, 1, 0, ""},
                        {620, 2, 0, ""},  {621, 0, 0x12, ""},   {622, 0, 0x34, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test);
    ASSERT_EQ(core->Put(kRunTest, 0), 0);
    ASSERT_EQ(core->Put(kTestNumber, c.test), 0);
    EXPECT_EQ(core->Put(kRunTest, kServiceGate), 0);
    EXPECT_EQ(core->Word(kRunTest), 0xFFFFFFFFu);
    EXPECT_EQ(core->Word(kTestMin), c.value);
    EXPECT_EQ(core->Word(kTestHex), c.second);
    EXPECT_EQ(core->Text(kCustomText, 16), c.text);
  }
  // The write gate: words 1 and 2 become the record's first four bytes (type and colour mode).
  ASSERT_EQ(core->Put(kInfoWord1, 46), 0);
  ASSERT_EQ(core->Put(kInfoWord2, 0), 0);
  ASSERT_EQ(core->Put(kInfoGate, kEepromGate), 0);
  EXPECT_EQ(core->Word(kInfoGate), 0xFFFFFFFFu);
  std::vector<uint8_t> eeprom = camera->SensorEeprom().Contents();
  ASSERT_GE(eeprom.size(), 10u);
  EXPECT_EQ(std::vector<uint8_t>(eeprom.begin(), eeprom.begin() + 10),
            (std::vector<uint8_t>{46, 0, 0, 0, 1, 0, 2, 0, 0x12, 0x34}));
  // The hidden registers: flags 0x10 | item replace one item (20, the revision minor).
  ASSERT_EQ(core->Put(kInfoValue, 7), 0);
  ASSERT_EQ(core->Put(kInfoFlags, 0x14), 0);
  EXPECT_EQ(core->Word(kInfoFlags), 0u);
  eeprom = camera->SensorEeprom().Contents();
  EXPECT_EQ(std::vector<uint8_t>(eeprom.begin(), eeprom.begin() + 10),
            (std::vector<uint8_t>{46, 0, 0, 0, 1, 0, 7, 0, 0x12, 0x34}));
  EXPECT_EQ(core->destroy(), 0);
}

// A custom command batch of one sequencer value (command 2: set, value id, the u32 value).
std::vector<uint8_t> SequencerValueBatch(uint16_t set, uint16_t valueId, uint32_t value) {
  const uint8_t command[] = {0, 2, 0, 12, uint8_t(set >> 8), uint8_t(set), uint8_t(valueId >> 8), uint8_t(valueId),
                             0, 0, 0, 0, uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  std::vector<uint8_t> batch(492, 0);
  batch[1] = 2;
  batch[3] = sizeof command;
  std::copy(std::begin(command), std::end(command), batch.begin() + 4);
  return batch;
}

TEST_F(CoreJoins, CustomCommandSetsASequencerValueWhereTheSequencerExists) {
  constexpr uint32_t kCustomCommandBuffer = 0x1070540, kSequencerBinningVertical = 0x10606D4;
  constexpr uint32_t kInvalidParameter = 0x8002;
  constexpr uint32_t kChunkEnableSequencerSetActive = 0x1120004 + 4 * 13;
  struct Case {
    sim::pcie::CameraVariant variant;
    const char* model;
    uint8_t type;
    bool sequencer;
  };
  const Case cases[] = {{sim::pcie::CameraVariant::B, "IMX540", 77, true},
                        {sim::pcie::CameraVariant::T, "IMX530", 74, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Start(c.variant, c.model, {c.type, 0, 0, 0, 1, 0, 0, 0, 0, 0});
    auto core = Open(std::string("sequencer_") + c.model, c.variant);
    ASSERT_NE(core, nullptr);
    const std::vector<uint8_t> batch = SequencerValueBatch(3, 21, 2);  // set 3, BinningVertical 2
    const int status = core->write(kCustomCommandBuffer, batch.data(), static_cast<uint32_t>(batch.size()));
    if (c.sequencer) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(core->Word(kSequencerBinningVertical + 4 * 3), 2u);
      const std::vector<uint8_t> bad = SequencerValueBatch(3, 21, 3);  // not a power of two
      EXPECT_EQ(core->write(kCustomCommandBuffer, bad.data(), static_cast<uint32_t>(bad.size())),
                static_cast<int>(kInvalidParameter));
      EXPECT_EQ(core->Word(kSequencerBinningVertical + 4 * 3), 2u);
      EXPECT_EQ(core->Word(kChunkEnableSequencerSetActive), 1u) << "the active set's chunk on";
    } else {
      EXPECT_EQ(status, static_cast<int>(kInvalidParameter)) << "this build has no sequencer";
      EXPECT_EQ(core->Word(kChunkEnableSequencerSetActive), 0u);
    }
    EXPECT_EQ(core->destroy(), 0);
    TearDown();
    camera.reset();
  }
}

// Each of these writes alone reaches the IMX174: block scan (offered, Height carrying the block
// count, the controller counting blocks), smart frame recall (12-bit readout) and lens
// calibration (the whole sensor's columns).
TEST_F(CoreJoins, ScanTypeSmartFrameRecallAndLensCalibrationReachTheSensor) {
  constexpr uint32_t kCaps = 0x80000000, kScanType = 0x1010010, kLinesPerBlock = 0x1010030,
                     kBlockCount = 0x1010034, kWidth = 0x1010020, kHeight = 0x1010024;
  constexpr uint32_t kSmartFrameRecall = 0x10201D0, kLensCalibration = 0x10201E0;
  constexpr uint16_t kAdcBits = 0x214, kColumns = 0x305;  // IMX174: 1 = 12 bits; columns read
  constexpr uint32_t kBlockscanWord = 259;                 // controller: blocks - 1 in the high half
  for (auto variant : {sim::pcie::CameraVariant::T, sim::pcie::CameraVariant::B}) {
    const bool b = variant == sim::pcie::CameraVariant::B;
    SCOPED_TRACE(b ? "B" : "T");
    Start(variant);
    auto core = Open(b ? "scan_b" : "scan_t", variant);
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->Word(kCaps + 216) & 0x4u, 0x4u) << "DeviceScanType zoBlockscan";
    EXPECT_EQ(core->Word(kCaps + 220) & 0xCu, 0xCu) << "the lines-per-block and block-count features";

    ASSERT_EQ(core->Put(kLinesPerBlock, 200), 0);
    ASSERT_EQ(core->Put(kBlockCount, 3), 0);
    ASSERT_EQ(core->Put(kScanType, 2), 0);
    EXPECT_EQ(core->Word(kHeight), 600u);
    EXPECT_EQ(camera->SensorCtrl().Word(kBlockscanWord) >> 16, 2u);
    ASSERT_EQ(core->Put(kScanType, 0), 0);
    EXPECT_EQ(core->Word(kHeight), 200u);
    EXPECT_EQ(camera->SensorCtrl().Word(kBlockscanWord) >> 16, 0u);

    const uint32_t bits = sensor->Value(kAdcBits, 1) & 1;
    ASSERT_EQ(bits, 0u) << "Mono8 reads fewer than 12 bits";
    ASSERT_EQ(core->Put(kSmartFrameRecall, 1), 0);
    EXPECT_EQ(sensor->Value(kAdcBits, 1) & 1, 1u);
    ASSERT_EQ(core->Put(kSmartFrameRecall, 0), 0);
    EXPECT_EQ(sensor->Value(kAdcBits, 1) & 1, bits);

    ASSERT_EQ(core->Put(kWidth, 512), 0);
    EXPECT_EQ(sensor->Value(kColumns, 2), 512u);
    ASSERT_EQ(core->Put(kLensCalibration, 1), 0);
    EXPECT_EQ(sensor->Value(kColumns, 2), 1936u);
    ASSERT_EQ(core->Put(kLensCalibration, 0), 0);
    EXPECT_EQ(sensor->Value(kColumns, 2), 512u);
    EXPECT_EQ(core->destroy(), 0);
    TearDown();
    camera.reset();
  }
}

TEST_F(CoreJoins, AColourSensorStartsWithItsDriversBalanceRatios) {
  constexpr uint32_t kBalanceRatioRed = 0x1020690;  // floats: red, blue, green
  struct Case {
    const char* model;
    uint8_t type;
    float red, blue;
  };
  // Each driver's own ratios, the third and fourth generation included (the IMX183 marks no colour
  // filter, so it has no white-balance path).
  const Case cases[] = {{"IMX250", 46, 1.68f, 2.67f}, {"IMX253", 56, 1.68f, 2.67f}, {"IMX174", 39, 1.94f, 2.29f},
                        {"IMX178", 65, 1.65f, 2.21f}, {"IMX342", 69, 1.68f, 2.67f}, {"IMX530", 74, 2.12f, 2.63f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Start(sim::pcie::CameraVariant::T, c.model, {c.type, 0, 1, 0, 1, 0, 0, 0, 0, 0});  // colour
    auto core = Open(std::string("balance_") + c.model, sim::pcie::CameraVariant::T);
    ASSERT_NE(core, nullptr);
    float ratios[3] = {};
    ASSERT_EQ(core->read(kBalanceRatioRed, ratios, sizeof ratios), 0);
    EXPECT_FLOAT_EQ(ratios[0], c.red);
    EXPECT_FLOAT_EQ(ratios[1], c.blue);
    EXPECT_FLOAT_EQ(ratios[2], 1.0f);
    EXPECT_EQ(core->destroy(), 0);
    TearDown();
    camera.reset();
  }
}

// The IO program and the exact frame rate take the frame trigger from output 7 on every IMX sensor.
TEST_F(CoreJoins, AnImxSensorCarriesItsFrameTriggerOnOutputSeven) {
  constexpr uint32_t kFrameTriggerOutput = 0x10002AC;
  struct Case {
    const char* model;
    uint8_t type;
  };
  const Case cases[] = {{"IMX174", 39}, {"IMX178", 65}, {"IMX183", 71}, {"IMX250", 46}, {"IMX253", 56}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Start(sim::pcie::CameraVariant::B, c.model, {c.type, 0, 0, 0, 1, 0, 0, 0, 0, 0});
    auto core = Open(std::string("trigger_output_") + c.model, sim::pcie::CameraVariant::B);
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->Word(kFrameTriggerOutput), 7u);
    // Every sensor, the IMX178 on the sensor board's I2C bus among them, is programmed and awake.
    EXPECT_FALSE(sensor->Writes().empty());
    EXPECT_FALSE(sensor->InStandby());
    EXPECT_EQ(core->destroy(), 0);
    TearDown();
    camera.reset();
  }
}

// Playback sends from the acquisition memory: the start loads no frame count into the controller.
TEST_F(CoreJoins, PlaybackStartsNoSensorFramesAndThePretriggerStaysWithinTheMemory) {
  constexpr uint32_t kAcquisitionCommand = 0x10201B0, kMemoryMode = 0x10201C4, kPretrigger = 0x10201C8;
  constexpr uint32_t kPretriggerMax = 0x1000098, kWidth = 0x1010020;
  Start(sim::pcie::CameraVariant::T);
  auto core = Open("playback", sim::pcie::CameraVariant::T);
  ASSERT_NE(core, nullptr);
  int64_t frames = 0;
  for (uint32_t mode : {0u, 2u, 1u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(core->Put(kMemoryMode, mode), 0);
    ASSERT_EQ(core->Put(kAcquisitionCommand, 1), 0);
    EXPECT_EQ(camera->SensorCtrl().Sending(&frames), mode != 2);
    ASSERT_EQ(core->Put(kAcquisitionCommand, 0), 0);
  }
  const uint32_t memory = core->Word(kPretriggerMax);  // the frames the frame buffer holds
  for (uint32_t asked : {memory + 3, 0xFFFFFFFFu}) {
    ASSERT_EQ(core->Put(kPretrigger, asked), 0);
    ASSERT_EQ(core->Put(kWidth, core->Word(kWidth)), 0);  // any update recounts the memory
    EXPECT_EQ(core->Word(kPretrigger), core->Word(kPretriggerMax)) << asked;
  }
  EXPECT_EQ(core->destroy(), 0);
}

// A scene of red 62, green 122 and blue 90 (each in the middle of its histogram bin) through the
// sensor's colour filter: RG, or GR once ReverseX mirrors the readout. Once gives the scene's ratios
// and ends Off.
TEST_F(CoreJoins, BalanceWhiteAutoOnceTakesTheScenesRatiosAndEndsOff) {
  constexpr uint32_t kBalanceRatioRed = 0x1020690, kBalanceWhiteAuto = 0x102069C, kReverseX = 0x101010C;
  constexpr uint32_t kColourFilter = 0x1000294;
  constexpr float kRed = 122.0f / 62.0f, kBlue = 122.0f / 90.0f;
  for (auto variant : {sim::pcie::CameraVariant::T, sim::pcie::CameraVariant::B}) {
    for (bool reverseX : {false, true}) {
      const bool b = variant == sim::pcie::CameraVariant::B;
      SCOPED_TRACE(std::string(b ? "B" : "T") + (reverseX ? " GR" : " RG"));
      Start(variant, "IMX250", {46, 0, 1, 0, 1, 0, 0, 0, 0, 0});  // colour
      // Red at (0, 0) and blue at (1, 1) of each cell for RG; red at (1, 0) and blue at (0, 1) for GR.
      camera->Statistics().SetScene([reverseX](uint64_t, uint32_t x, uint32_t y, uint32_t) -> uint8_t {
        const uint32_t column = (x & 1) ^ (reverseX ? 1 : 0);
        return column == (y & 1) ? (column == 0 ? 62 : 90) : 122;
      });
      auto core = Open(std::string("white_balance_") + (b ? "b" : "t") + (reverseX ? "_gr" : "_rg"), variant);
      ASSERT_NE(core, nullptr);
      if (reverseX) {
        ASSERT_EQ(core->Put(kReverseX, 1), 0);
      }
      EXPECT_EQ(core->Word(kColourFilter), reverseX ? 3u : 1u) << "the sensor's Bayer parity";
      ASSERT_EQ(core->Put(kBalanceWhiteAuto, 1), 0);  // Once
      bool ended = false;
      for (int i = 0; i < 300 && !ended; ++i) {
        camera->Statistics().FrameEnd();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ended = core->Word(kBalanceWhiteAuto) == 0;
      }
      ASSERT_TRUE(ended) << "Once ends Off after a result; measurements " << camera->Statistics().Measurements();
      float ratios[3] = {};
      ASSERT_EQ(core->read(kBalanceRatioRed, ratios, sizeof ratios), 0);
      EXPECT_NEAR(ratios[0], kRed, 0.02f * kRed);
      EXPECT_NEAR(ratios[1], kBlue, 0.02f * kBlue);
      EXPECT_FLOAT_EQ(ratios[2], 1.0f);
      EXPECT_EQ(core->destroy(), 0);
      TearDown();
      camera.reset();
    }
  }
}

// The LED's colours as the PWM block shows them.
constexpr sim::pcie::PwmLedState kRed = {5000, 5000, 0, 0, 5000}, kYellow = {5000, 5000, 0, 5000, 5000};

// Waits up to two seconds for the LED to apply a state; the states applied so far.
std::vector<sim::pcie::PwmLedState> AppliedWithin(sim::pcie::Camera& camera) {
  for (int i = 0; i < 200 && camera.Led().Applied().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return camera.Led().Applied();
}

TEST_F(CoreJoins, TheLedShowsSensorControllerErrorsAgainAfterADisconnect) {
  Start(sim::pcie::CameraVariant::T);
  auto core = Open("led", sim::pcie::CameraVariant::T);
  ASSERT_NE(core, nullptr);
  struct Case {
    uint32_t bits;
    sim::pcie::PwmLedState shown;  // 16 red for bit 1; 15 (bit 0) and 17 (bit 2) yellow
  };
  const Case cases[] = {{0x2, kRed}, {0x1, kYellow}, {0x5, kYellow}};
  auto check = [&](const Case& c) {
    SCOPED_TRACE(c.bits);
    camera->SensorCtrl().SetWord(1, 0);  // no error: the LED's error flag clears within a few 20 ms runs
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    camera->Led().ClearApplied();
    camera->SensorCtrl().RaiseErrors(c.bits);
    const auto applied = AppliedWithin(*camera);
    ASSERT_FALSE(applied.empty()) << "the LED's timer runs";
    EXPECT_EQ(applied.back(), c.shown);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(camera->Led().Applied().size(), 1u) << "shown once while the error stays";
  };
  for (const Case& c : cases) check(c);
  // The producer's next opening after a close: the timer the Disconnect ended runs again.
  ASSERT_EQ(core->disconnect(), 0);
  ASSERT_EQ(core->init(0, ""), 0);
  ASSERT_EQ(core->create(0, ""), 0);
  check(cases[0]);
  EXPECT_EQ(core->destroy(), 0);
}

TEST_F(CoreJoins, CreateFailsRedWithoutASensorController) {
  Start(sim::pcie::CameraVariant::T);
  camera->SensorCtrl().SetAbsent(true);
  auto core = Open("no_controller", sim::pcie::CameraVariant::T, false);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->create(0, ""), -1);
  EXPECT_EQ(camera->Led().Shown(), kRed);
  uint32_t word = 0;
  EXPECT_EQ(core->read(0x1000194, &word, 4), 0) << "the register map stays readable";
  // The controller answers again: the next opening creates the core.
  camera->SensorCtrl().SetAbsent(false);
  ASSERT_EQ(core->init(0, ""), 0);
  EXPECT_EQ(core->create(0, ""), 0);
  EXPECT_EQ(core->destroy(), 0);
}

TEST_F(CoreJoins, CreateAfterDestroyRunsEveryManagerAgain) {
  Start(sim::pcie::CameraVariant::B);
  auto core = Open("recreate", sim::pcie::CameraVariant::B);
  ASSERT_NE(core, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      ASSERT_EQ(core->init(0, ""), 0);
      ASSERT_EQ(core->create(0, ""), 0);
    }
    // The event manager (kept), the IO manager and the sensor manager (unregistered and registered again).
    ASSERT_EQ(core->Put(kEventNotification + 4 * 1, 1), 0);
    camera->Io().SetInput(0, true);
    EventRecord event{};
    ASSERT_TRUE(FetchWithin(*core, &event));
    EXPECT_EQ(event.eventId, 0x9005u);
    camera->Io().SetInput(0, false);
    EXPECT_NE(core->Word(0x10100F0), 0u) << "BinningHorizontal from the sensor manager's start";
    // Every manager Destroy unregisters was registered by this Create.
    EXPECT_EQ(core->destroy(), 0);
  }
}

// A PixelFormat written to the core reaches the packer of the camera, through the packer the core's
// start-up registered, in both builds.
TEST_F(CoreJoins, APixelFormatReachesTheCamerasPacker) {
  constexpr uint32_t kPixelFormat = 0x10100DC, kAcquisitionCommand = 0x10201B0;
  const struct {
    uint32_t format, code;
  } formats[] = {{0x010C0047, 0x02}, {0x01100007, 0x01}, {0x01080001, 0x00}};  // Mono12p, Mono16, Mono8
  for (auto variant : {sim::pcie::CameraVariant::T, sim::pcie::CameraVariant::B}) {
    const bool b = variant == sim::pcie::CameraVariant::B;
    SCOPED_TRACE(b ? "B" : "T");
    Start(variant);
    auto core = Open(b ? "packer_b" : "packer_t", variant);
    ASSERT_NE(core, nullptr);
    for (const auto& f : formats) {
      SCOPED_TRACE(f.format);
      ASSERT_EQ(core->Put(kPixelFormat, f.format), 0);
      ASSERT_EQ(core->Word(kPixelFormat), f.format);
      EXPECT_EQ(camera->Video().PackerCode(), f.code);
    }
    // The acquisition start sets the format again and answers the packer's result.
    ASSERT_EQ(core->Put(kPixelFormat, 0x010C0047), 0);
    ASSERT_EQ(core->Put(kAcquisitionCommand, 1), 0);
    EXPECT_EQ(camera->Video().PackerCode(), 0x02u);
    ASSERT_EQ(core->Put(kAcquisitionCommand, 0), 0);
    for (const std::string& fault : camera->Video().Faults()) ADD_FAILURE() << "video: " << fault;
    EXPECT_EQ(core->destroy(), 0);
    TearDown();
    camera.reset();
  }
}

// The length of the last shutter program the core wrote to the sensor controller: the last run of
// writes to its words from word 0 on (a patch of the first words is no program).
uint32_t LastShutterProgramWords(sim::pcie::Camera& camera) {
  constexpr uint64_t kProgram = 0x21800;
  const auto writes = camera.Registers().WriteLog();
  uint32_t last = 0;
  for (size_t i = 0; i < writes.size(); ++i) {
    if (writes[i].first != kProgram) continue;
    uint32_t n = 1;
    while (i + n < writes.size() && writes[i + n].first == kProgram + 4 * n) ++n;
    if (n > 4) last = n;
  }
  return last;
}

TEST_F(CoreJoins, FrameEventsReachTheHostWithTheirOwnTimes) {
  constexpr uint32_t kExposureTime = 0x1020018, kAcquisitionCommand = 0x10201B0;
  constexpr uint32_t kExposureEvent = 0, kFrameEndEvent = 13;  // EventSelector
  constexpr uint32_t kFrameValid = 1;
  for (auto variant : {sim::pcie::CameraVariant::T, sim::pcie::CameraVariant::B}) {
    const bool b = variant == sim::pcie::CameraVariant::B;
    SCOPED_TRACE(b ? "B" : "T");
    Start(variant);
    auto core = Open(b ? "frame_events_b" : "frame_events_t", variant);
    ASSERT_NE(core, nullptr);
    ASSERT_EQ(core->Put(kExposureTime, 5000), 0);
    ASSERT_EQ(core->Put(kEventNotification + 4 * kExposureEvent, 1), 0);
    ASSERT_EQ(core->Put(kEventNotification + 4 * kFrameEndEvent, 1), 0);
    ASSERT_EQ(core->Put(kAcquisitionCommand, 1), 0);
    // Frame start of the controller's frame 6: the exposure event of frame 5, dated back by the
    // exposure time from the timer's time at the edge.
    sim::pcie::Ieee1588Timer& timer = camera->Timer1588();
    camera->SensorCtrl().SetFrameId(6);
    const uint64_t startBefore = timer.Time();
    camera->Io().SetSensorSignal(kFrameValid, true);
    const uint64_t startAfter = timer.Time();
    EventRecord exposure{};
    ASSERT_TRUE(FetchWithin(*core, &exposure));
    EXPECT_EQ(exposure.eventId, 0x9000u);
    EXPECT_EQ(exposure.streamChannelIndex, 0u);
    EXPECT_EQ(exposure.blockIdLow, 5u);
    EXPECT_GE(startAfter - TimeOf(exposure), 4500u) << "the exposure's own time, not the frame start's";
    EXPECT_LE(startBefore - TimeOf(exposure), 5500u);
    // Frame end, with the same frame's block id and the time of its edge.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t endBefore = timer.Time();
    camera->Io().SetSensorSignal(kFrameValid, false);
    const uint64_t endAfter = timer.Time();
    EventRecord end{};
    ASSERT_TRUE(FetchWithin(*core, &end));
    EXPECT_EQ(end.eventId, 0x9001u);
    EXPECT_EQ(end.streamChannelIndex, 0u);
    EXPECT_GE(TimeOf(end) + 1, endBefore);
    EXPECT_LE(TimeOf(end), endAfter + 1);
    EXPECT_EQ(end.blockIdLow, exposure.blockIdLow);
    EXPECT_EQ(end.blockIdHigh, exposure.blockIdHigh);
    ASSERT_EQ(core->Put(kAcquisitionCommand, 0), 0);
    EXPECT_EQ(core->destroy(), 0);
    TearDown();
    camera.reset();
  }
}

// The create sets the camera's timer to the host's time. It must stand there afterwards: a timer
// seconds off is set again by the next step, a jump that throws the time of an edge captured
// before it periods off.
TEST_F(CoreJoins, TheCreateLeavesTheTimerAtTheHostsTime) {
  constexpr int64_t kSetAgainUs = 300000;  // the offset past which the sync sets the time again
  Start(sim::pcie::CameraVariant::T);
  auto core = Open("host_time", sim::pcie::CameraVariant::T);
  ASSERT_NE(core, nullptr);
  const int64_t host =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const int64_t offset = static_cast<int64_t>(camera->Timer1588().Time()) - host;
  EXPECT_LT(std::llabs(offset), kSetAgainUs) << "timer minus host time, us";
  EXPECT_EQ(core->destroy(), 0);
}

TEST_F(CoreJoins, AcquisitionSettingsReachTheSensorController) {
  constexpr uint32_t kTriggerMode = 0x1020070, kBurstFrameCount = 0x10201DC, kAcquisitionCommand = 0x10201B0;
  constexpr uint32_t kFrameBurstStart = 13, kFrameCountWord = 18;
  for (auto variant : {sim::pcie::CameraVariant::T, sim::pcie::CameraVariant::B}) {
    const bool b = variant == sim::pcie::CameraVariant::B;
    SCOPED_TRACE(b ? "B" : "T");
    Start(variant, "IMX253", {56, 0, 0, 0, 1, 0, 0, 0, 0, 0});
    auto core = Open(b ? "imx253_b" : "imx253_t", variant);
    ASSERT_NE(core, nullptr);
    // Global shutter, free-running from the frame-rate generator, Timed, no shift: the head, one exposure with
    // the exact-frame-rate words and the readout, 46 words (word for word in the shutter listing tests).
    EXPECT_EQ(LastShutterProgramWords(*camera), 46u) << "the global-shutter program";
    EXPECT_EQ(camera->SensorCtrl().Word(0x1800 / 4 + 45), 0x2000000Au) << "its last word jumps back after the head";
    // The IMX253 takes a burst as frame triggers: the burst drives the frame trigger and the frame count
    // stays open.
    ASSERT_EQ(core->Put(kTriggerMode + 4 * kFrameBurstStart, 1), 0);
    ASSERT_EQ(core->Put(kBurstFrameCount, 9), 0);
    ASSERT_EQ(core->Put(kAcquisitionCommand, 1), 0);
    EXPECT_EQ(camera->SensorCtrl().Word(kFrameCountWord) & 0xFFFF, 65535u) << "a burst as frame triggers";
    ASSERT_EQ(core->Put(kAcquisitionCommand, 0), 0);
    EXPECT_EQ(core->destroy(), 0);
    TearDown();
    camera.reset();
  }
  // A sensor whose bursts are the controller's own: a burst of 9 loads 9 frames.
  Start(sim::pcie::CameraVariant::T, "IMX178", {65, 0, 0, 0, 1, 0, 0, 0, 0, 0});
  auto core = Open("imx178_t", sim::pcie::CameraVariant::T);
  ASSERT_NE(core, nullptr);
  ASSERT_EQ(core->Put(kTriggerMode + 4 * kFrameBurstStart, 1), 0);
  ASSERT_EQ(core->Put(kBurstFrameCount, 9), 0);
  ASSERT_EQ(core->Put(kAcquisitionCommand, 1), 0);
  EXPECT_EQ(camera->SensorCtrl().Word(kFrameCountWord) & 0xFFFF, 9u) << "a burst of 9";
  ASSERT_EQ(core->Put(kAcquisitionCommand, 0), 0);
  EXPECT_EQ(core->destroy(), 0);
}

}  // namespace

namespace {

// The sensor drivers through the shipped cores: what a host writes reaches the sensor and the
// controller consistently, and a mode the sensor lacks is refused.
TEST_F(CoreJoins, SensorSettingsReachTheSensorAndTheControllerAlike) {
  constexpr uint32_t kShutterMode = 0x102000C, kBinningH = 0x10100F0, kBinningV = 0x10100F8,
                     kDecimationH = 0x1010100, kScanType = 0x1010010, kLinesPerBlock = 0x1010030,
                     kBlockCount = 0x1010034;
  constexpr uint32_t kLineTimingWord = 0x410 / 4, kBlockscanWord = 259;
  enum class Check { ShutterModeKept, SensorLineIsTheControllers, BlockScanLine };
  struct Case {
    const char* name;
    sim::pcie::CameraVariant variant;
    const char* model;
    uint8_t type;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    int status;  // of the last write
    Check check;
    uint32_t value;
  };
  const Case cases[] = {
      {"IMX174 rolling shutter", sim::pcie::CameraVariant::T, "IMX174", 39, {{kShutterMode, 0}}, 0x8002,
       Check::ShutterModeKept, 2},
      {"IMX174 PIV", sim::pcie::CameraVariant::B, "IMX174", 39, {{kShutterMode, 5}}, 0x8002, Check::ShutterModeKept, 2},
      {"IMX250 decimation 2", sim::pcie::CameraVariant::B, "IMX250", 46, {{kDecimationH, 2}}, 0,
       Check::SensorLineIsTheControllers, 0},
      {"IMX253 binning 2x2", sim::pcie::CameraVariant::T, "IMX253", 56, {{kBinningH, 2}, {kBinningV, 2}}, 0,
       Check::SensorLineIsTheControllers, 0},
      {"IMX174 type 45 block scan", sim::pcie::CameraVariant::T, "IMX174", 45,
       {{kLinesPerBlock, 100}, {kBlockCount, 3}, {kScanType, 2}}, 0, Check::BlockScanLine, 1936 / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.variant, c.model, {c.type, 0, 0, 0, 1, 0, 0, 0, 0, 0});
    auto core = Open("sensor_settings", c.variant);
    ASSERT_NE(core, nullptr);
    const uint32_t hmaxBefore = sensor->Value(0x0214, 2);
    int status = 0;
    for (const auto& [address, value] : c.writes) status = core->Put(address, value);
    EXPECT_EQ(status, c.status);
    const auto controllerLine = [&] { return (camera->SensorCtrl().Word(kLineTimingWord) >> 16) + 26; };
    switch (c.check) {
      case Check::ShutterModeKept:
        EXPECT_EQ(core->Word(kShutterMode), c.value);
        break;
      case Check::SensorLineIsTheControllers:
        EXPECT_NE(sensor->Value(0x0214, 2), hmaxBefore) << "the reduction changes the line length";
        EXPECT_EQ(sensor->Value(0x0214, 2), controllerLine());
        break;
      case Check::BlockScanLine:
        EXPECT_EQ(camera->SensorCtrl().Word(kBlockscanWord), 2u << 16 | c.value);
        break;
    }
    EXPECT_EQ(core->destroy(), 0);
    TearDown();
    camera.reset();
  }
}

}  // namespace
