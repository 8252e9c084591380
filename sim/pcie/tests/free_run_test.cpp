// The simulated camera on its own through pcikmd: frames sent by the free-running sensor at its
// frame period into the armed descriptors, dropped and counted without one, in trigger mode one
// per trigger, with the size the core programmed into the sensor controller and microsequencer;
// stopping, power-down and surprise removal while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "pcikmd_fixture.h"
#include "sim/pcie/microsequencer.h"
#include "support/byte_order.h"

namespace {

using pcikmd_test::Buffer;
namespace k = platform::kernel;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kCtrl = 0x20000;
constexpr uint32_t kCtrlControl = kCtrl + 0, kCtrlFrameCount = kCtrl + 72, kCtrlEfrtReload = kCtrl + 112,
                   kCtrlEfrtEnable = kCtrl + 120;
constexpr uint32_t kRunning = 0x1, kStopRequest = 0x40, kResetFrameNumber = 0x400;
constexpr uint32_t kMseqDataHeader0 = 0x29C, kMseqPixelFormat = 0x39C;
constexpr uint32_t kRam = 2048, kMark = 0x100;

class FreeRun : public pcikmd_test::PcikmdFixture {
 protected:
  void SetUp() override {
    sim::pcie::CameraSettings settings;
    settings.freeRunning = true;
    Start(settings);
    Open();
  }
  void Reg(uint32_t offset, uint32_t value) { pcikmd::WriteRegister(ext, offset, value); }
  void StartSequencer() { Reg(pcikmd::REG_SEQUENCER_CONTROL, 1); }
  // The sensor controller started as the core starts it: the frame-rate generator at periodNs,
  // frames to send (0xFFFF: continuous).
  void StartSensor(uint32_t periodNs, uint32_t frames = 0xFFFF) {
    Reg(kCtrlEfrtReload, periodNs / 1000 - 1);  // the counter counts us
    Reg(kCtrlEfrtEnable, 1);
    Reg(kCtrlFrameCount, frames | 0x10000);
    Reg(kCtrlControl, kRunning);
  }
  void StopSensor() {
    Reg(kCtrlFrameCount, 0);
    Reg(kCtrlControl, kRunning | kStopRequest);
  }
  Buffer& Queue(size_t bytes) {
    buffers.push_back(std::make_unique<Buffer>(bytes));
    EXPECT_EQ(pcikmd::QueueBuffer(ext, buffers.back()->Address(), static_cast<uint32_t>(bytes), k::UserMode),
              k::STATUS_SUCCESS);
    return *buffers.back();
  }
  k::NTSTATUS Wait(Buffer& b, int timeoutMs = 5000) {
    uint32_t bytes = 0, sequence = 0;
    return pcikmd::WaitBuffer(ext, b.Address(), timeoutMs, &bytes, &sequence);
  }
  static sim::pcie::SimTrailer TrailerOf(const Buffer& b) {
    sim::pcie::SimTrailer t;
    std::memcpy(&t, b.memory + b.size - sizeof t, sizeof t);
    return t;
  }
  // A chunk in the sensor controller's control RAM as the core writes it: the command word, then
  // one byte a word, the last one marked.
  void Chunk(uint32_t ramOffset, uint32_t command, const std::vector<uint8_t>& bytes) {
    Reg(kCtrl + 4 * (kRam + ramOffset), command | kMark);
    for (size_t i = 0; i < bytes.size(); ++i)
      Reg(kCtrl + 4 * (kRam + ramOffset + 1 + static_cast<uint32_t>(i)),
          bytes[i] | (i + 1 == bytes.size() ? kMark : 0));
  }
  static void Be32(std::vector<uint8_t>& v, size_t at, uint32_t value) {
    zo::StoreBe32(v.data() + at, value);
  }
  std::vector<std::unique_ptr<Buffer>> buffers;  // outlive the driver the fixture unloads
};

TEST_F(FreeRun, FramesArriveInOrderAtTheFramePeriodAndStopWithTheSensor) {
  for (int i = 0; i < 5; ++i) Queue(8 * 4096);
  StartSequencer();
  const Clock::time_point start = Clock::now();
  StartSensor(5000000);  // 5 ms
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Wait(*buffers[i]), k::STATUS_SUCCESS) << i;
    const sim::pcie::SimTrailer t = TrailerOf(*buffers[i]);
    EXPECT_EQ(t.frame, uint64_t(i));
    EXPECT_EQ(t.payloadBytes, 16384u) << "nothing programmed: the default size";
    for (uint64_t o = 0; o < t.payloadBytes; o += 997)
      ASSERT_EQ(buffers[i]->memory[o], sim::pcie::SimPixel(t.frame, o));
  }
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20)) << "five frames take four periods at least";
  // Frame ids 0-4 show that none was dropped while buffers were armed; the sixth, due a period
  // after the fifth, may be dropped already if this thread is slow.

  StopSensor();
  const uint64_t delivered = camera->Engine().FramesDelivered();
  Buffer& late = Queue(8 * 4096);
  EXPECT_EQ(Wait(late, 50), k::STATUS_TIMEOUT) << "no frame after the stop";
  EXPECT_EQ(camera->Engine().FramesDelivered(), delivered);
  EXPECT_TRUE(camera->Faults().empty());
}

// Without the frame-rate generator the IMX174 paces frames by its own timing: its readout lines
// (0x0307) and 38 blank lines of HMAX (0x021A) clocks of the board's 75 MHz, here 1254 lines of 924
// clocks, 15.4 ms a frame (the 10 ms of a sensor without timing would take 40 ms for five frames).
TEST_F(FreeRun, WithoutTheGeneratorTheSensorsTimingPacesTheFrames) {
  auto sensor = camera->AttachImxSensor("IMX174");
  sensor->SetRegister(0x021A, 924 & 0xFF);
  sensor->SetRegister(0x021B, 924 >> 8);
  sensor->SetRegister(0x0307, 1216 & 0xFF);
  sensor->SetRegister(0x0308, 1216 >> 8);
  EXPECT_EQ(sensor->FramePeriodNs(), 1254ull * 924 * 1000000 / 75000);
  for (int i = 0; i < 5; ++i) Queue(8 * 4096);
  StartSequencer();
  const Clock::time_point start = Clock::now();
  Reg(kCtrlFrameCount, 0xFFFF | 0x10000);
  Reg(kCtrlControl, kRunning);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Wait(*buffers[i]), k::STATUS_SUCCESS) << i;
  EXPECT_GE(Clock::now() - start, std::chrono::microseconds(4 * 15449)) << "five frames take four periods at least";
  StopSensor();
}

// A frame takes the longest of what the generator, the loaded program and the sensor need: an
// IMX530 reading 128 + 148 lines of 151 clocks (555.68 us) behind a program of line pulses.
TEST_F(FreeRun, AFrameTakesTheLongestOfTheGeneratorTheProgramAndTheSensor) {
  auto sensor = camera->AttachImxSensor("IMX530");
  for (auto [address, value] : std::vector<std::pair<uint16_t, uint8_t>>{
           {0x02D8, 151}, {0x0326, 128}, {0x02E2, 8}, {0x02E3, 16}, {0x02E6, 24}})
    sensor->SetRegister(address, value);
  EXPECT_EQ(sensor->FramePeriodNs(), 276ull * 151 * 1000000 / 75000);
  const uint32_t program = kCtrl + 0x1800, dyn2 = kCtrl + 0x1BC8;
  // Readout start, then counter 0 from dynamic register 2 line pulses, and again.
  const uint32_t words[] = {0x60004000, 0x60000000, 0x34000002, 0x50010000, 0x51010000, 0x40000003, 0x20000000};
  for (uint32_t i = 0; i < std::size(words); ++i) Reg(program + 4 * i, words[i]);
  Reg(kCtrl + 0x410, (151 - 26) << 16 | 0x18);
  struct Case {
    uint32_t lines, generatorUs;
    uint64_t periodNs;
  } cases[] = {
      {99, 0, 276ull * 151 * 1000000 / 75000},   // the sensor's readout is the longest
      {399, 0, 400ull * 151 * 1000000 / 75000},  // the program's 400 lines
      {399, 1000, 1000000},                      // the generator's 1 ms
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    Reg(dyn2, c.lines);
    if (c.generatorUs) StartSensor(c.generatorUs * 1000);
    const sim::pcie::Camera::FrameTiming t = camera->Timing();
    EXPECT_EQ(t.generatorNs, uint64_t{c.generatorUs} * 1000);
    EXPECT_NEAR(static_cast<double>(t.programNs), (c.lines + 1) * 151 * 1e6 / 75000, 20);
    EXPECT_NEAR(static_cast<double>(t.PeriodNs()), static_cast<double>(c.periodNs), 20);
  }
  StopSensor();
}

// Each family's readout from the registers its driver writes: window lines, blanking and the delay
// registers' lines, in lines of its line length at 75 MHz.
TEST(SensorReadout, EachFamilyReadsItsWindowAndBlankingFromItsRegisters) {
  struct Case {
    const char* model;
    std::vector<std::pair<uint16_t, uint16_t>> registers;  // little-endian 16-bit values
    uint64_t lines, hmax;
  } cases[] = {
      {"IMX174", {{0x021A, 720}, {0x0307, 128}}, 128 + 38, 720},
      {"IMX250", {{0x0214, 835}, {0x0516, 258}}, 258 + 38, 835},
      {"IMX253", {{0x0214, 1355}, {0x0516, 3008}}, 3008 + 54, 1355},
      {"IMX420", {{0x02D8, 356}, {0x0326, 2208}, {0x02E2, 40}, {0x02E3, 28}}, 2208 + 44 + 28 + 2 * 40, 356},
      {"IMX425", {{0x02D8, 286}, {0x0326, 1104}, {0x02E2, 16}, {0x02E3, 12}}, 1104 + 64 + 12 + 16, 286},
      {"IMX992", {{0x02D8, 300}, {0x0326, 2056}, {0x02E6, 16}, {0x02E3, 12}}, 2056 + 38 + 12 + 16, 300},
      {"IMX530", {{0x02D8, 151}, {0x0326, 4608}, {0x02E2, 12}, {0x02E3, 28}, {0x02E6, 44}}, 4608 + 184, 151},
      {"IMX545", {{0x02D8, 200}, {0x0326, 1000}, {0x02E2, 1}, {0x02E3, 2}, {0x02E6, 3}}, 1000 + 86 + 6, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    sim::pcie::Camera camera{sim::pcie::CameraSettings{}};
    auto sensor = camera.AttachImxSensor(c.model);
    EXPECT_EQ(sensor->FramePeriodNs(), 0u) << "nothing written, no timing";
    for (auto [address, value] : c.registers) {
      sensor->SetRegister(address, static_cast<uint8_t>(value));
      // The delay registers are single bytes: their neighbours belong to other settings.
      if (value > 0xFF) sensor->SetRegister(static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8));
    }
    EXPECT_EQ(sensor->FramePeriodNs(), c.lines * c.hmax * 1000000 / 75000);
    EXPECT_EQ(camera.Timing().sensorNs, sensor->FramePeriodNs());
  }
}

TEST_F(FreeRun, AFrameWithoutADescriptorIsDroppedCountedAndUsesItsFrameNumber) {
  StartSequencer();
  StartSensor(1000000);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while (camera->Engine().FramesDropped() < 3 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(camera->Engine().FramesDropped(), 3u);
  Buffer& b = Queue(8 * 4096);
  ASSERT_EQ(Wait(b), k::STATUS_SUCCESS);
  EXPECT_GE(TrailerOf(b).frame, 3u) << "the frame id skips the dropped frames";
  StopSensor();

  // A frame number reset by the controller starts the ids over.
  Reg(kCtrlControl, kResetFrameNumber);
  Buffer& again = Queue(8 * 4096);
  StartSensor(1000000, 1);
  ASSERT_EQ(Wait(again), k::STATUS_SUCCESS);
  EXPECT_EQ(TrailerOf(again).frame, 0u);
}

TEST_F(FreeRun, AMultiFrameCountSendsThatManyAndTriggerModeOnePerTrigger) {
  for (int i = 0; i < 4; ++i) Queue(8 * 4096);
  StartSequencer();
  StartSensor(1000000, 2);
  ASSERT_EQ(Wait(*buffers[0]), k::STATUS_SUCCESS);
  ASSERT_EQ(Wait(*buffers[1]), k::STATUS_SUCCESS);
  EXPECT_EQ(Wait(*buffers[2], 50), k::STATUS_TIMEOUT) << "two frames were asked for";
  StopSensor();

  camera->SetTriggerMode(true);
  StartSensor(1000000);
  EXPECT_EQ(Wait(*buffers[2], 50), k::STATUS_TIMEOUT) << "no frame without a trigger";
  camera->Trigger();
  ASSERT_EQ(Wait(*buffers[2]), k::STATUS_SUCCESS);
  EXPECT_EQ(Wait(*buffers[3], 50), k::STATUS_TIMEOUT) << "one frame per trigger";
  camera->Trigger();
  ASSERT_EQ(Wait(*buffers[3]), k::STATUS_SUCCESS);
  EXPECT_EQ(TrailerOf(*buffers[3]).frame, TrailerOf(*buffers[2]).frame + 1);
}

// A shutter program that waits for the frame trigger (a conditional jump on the trigger condition
// over a jump back to it): with the generator driving trigger input 7 the camera runs free; with it
// off, a frame comes only for a rising edge the I/O program generator routes to input 7 (destination
// 12), and the controller is ready for a trigger (status bit 10, sensor signal 5) while it runs.
TEST_F(FreeRun, AProgramWaitingForTheTriggerTakesItsFramesFromTheGeneratorOrTheFabric) {
  constexpr uint32_t kProgram = kCtrl + 0x1800, kStatus = kCtrl + 128, kTriggerReady = 0x400;
  constexpr uint32_t kIo = 0x60000, kTriggerInput7 = 12, kHigh = 1, kLow = 0;
  auto route = [&](uint32_t destination, uint32_t source) { Reg(kIo + 4 * (111 - destination + 2047), source); };
  Reg(kProgram + 0, 0x20008002);  // Jc(0x8000, 2)
  Reg(kProgram + 4, 0x20000000);  // J(0)
  Reg(kProgram + 8, 0x60004000);  // readout start
  Reg(kProgram + 12, 0x10000100);
  Reg(kProgram + 16, 0x60000000);
  Reg(kProgram + 20, 0x20000000);
  for (int i = 0; i < 6; ++i) Queue(8 * 4096);
  StartSequencer();
  Reg(kCtrlEfrtReload, 999);
  Reg(kCtrlEfrtEnable, 1u << 7);
  Reg(kCtrlFrameCount, 0xFFFF | 0x10000);
  Reg(kCtrlControl, kRunning);
  EXPECT_FALSE(camera->TriggeredByHardware());
  ASSERT_EQ(Wait(*buffers[0]), k::STATUS_SUCCESS) << "the generator triggers";
  StopSensor();
  // Free-running frames may have filled more buffers before the stop, and one under way still ends.
  uint64_t settled = camera->Engine().FramesDelivered();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t now = camera->Engine().FramesDelivered();
    if (now == settled) break;
    settled = now;
  }
  const size_t next = static_cast<size_t>(settled);
  while (buffers.size() < next + 2) Queue(8 * 4096);  // room for the triggered frames after a held-back stop
  Reg(kCtrlControl, 0);
  Reg(kCtrlEfrtEnable, 0);
  Reg(kCtrlFrameCount, 0xFFFF | 0x10000);
  Reg(kCtrlControl, kRunning);
  EXPECT_TRUE(camera->TriggeredByHardware());
  EXPECT_NE(pcikmd::ReadRegister(ext, kStatus) & kTriggerReady, 0u);
  const uint64_t sent = camera->Engine().FramesDelivered();
  EXPECT_EQ(Wait(*buffers[next], 100), k::STATUS_TIMEOUT) << "no frame without a trigger";
  route(kTriggerInput7, kHigh);
  route(kTriggerInput7, kLow);
  ASSERT_EQ(Wait(*buffers[next]), k::STATUS_SUCCESS) << "a rising edge at input 7";
  EXPECT_EQ(Wait(*buffers[next + 1], 100), k::STATUS_TIMEOUT) << "one frame per edge";
  route(kTriggerInput7 - 1, kHigh);
  EXPECT_EQ(Wait(*buffers[next + 1], 100), k::STATUS_TIMEOUT) << "another input is no frame trigger";
  EXPECT_EQ(camera->Engine().FramesDelivered(), sent + 1);
}

// A burst loop after the program's trigger wait: counter 1 loaded with N - 1 and a counted jump back
// to the frame make one frame trigger give N frames. With an acquisition start mode in the control
// word (bits 16-18, 1: a rising edge at input 1, destination 6), frames come only after such an
// edge, and each edge gives the frame count anew.
TEST_F(FreeRun, AFrameTriggerRunsTheProgramsBurstLoopAndAnAcquisitionStartArmsTheCount) {
  constexpr uint32_t kProgram = kCtrl + 0x1800, kIo = 0x60000, kFrameTrigger = 12, kAcquisitionStart = 6;
  constexpr uint32_t kBurst = 4, kStartOnRisingEdge = 1u << 16;
  auto pulse = [&](uint32_t destination) {
    for (uint32_t source : {1u, 0u}) Reg(kIo + 4 * (sim::pcie::kIoTableSize - destination + 2047), source);
  };
  // The trigger wait (words 0 and 1), CNT1(N - 1), the frame from its readout start (word 3), LOOP1
  // back to it, the jump to the wait.
  const uint32_t program[] = {0x20008002, 0x20000000, 0x31000000 | (kBurst - 1), 0x60004000, 0x10000100, 0x60000000,
                              0x41000003, 0x20000000};
  for (uint32_t i = 0; i < std::size(program); ++i) Reg(kProgram + 4 * i, program[i]);
  EXPECT_EQ(camera->SensorCtrl().FramesPerTrigger(), kBurst);
  for (uint32_t i = 0; i < 2 * kBurst + 1; ++i) Queue(8 * 4096);
  StartSequencer();
  Reg(kCtrlFrameCount, kBurst | 0x10000);
  Reg(kCtrlControl, kRunning | kStartOnRisingEdge);
  ASSERT_TRUE(camera->TriggeredByHardware());
  pulse(kFrameTrigger);
  EXPECT_EQ(Wait(*buffers[0], 100), k::STATUS_TIMEOUT) << "no frame before the acquisition start";
  for (uint32_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    pulse(kAcquisitionStart);
    pulse(kFrameTrigger);
    for (uint32_t i = 0; i < kBurst; ++i) ASSERT_EQ(Wait(*buffers[round * kBurst + i]), k::STATUS_SUCCESS) << i;
    EXPECT_EQ(Wait(*buffers[(round + 1) * kBurst], 100), k::STATUS_TIMEOUT) << "the burst's frames and no more";
  }
  StopSensor();
}

// The scene is SimPixel at the camera's scene exposure (20 ms) without gain: the loaded program's
// exposure and the IMX174's gain (0x0404, 0.1 dB) scale the pixels the engine writes and the levels
// the statistics unit counts, rounded and clipped at 255.
TEST_F(FreeRun, ExposureAndGainScaleTheImageAndItsStatistics) {
  constexpr uint32_t kProgram = kCtrl + 0x1800, kDyn1 = kCtrl + 0x1BC4, kLineTiming = kCtrl + 0x410;
  constexpr uint32_t kStats = 0xA0000, kStatsHistogram = kStats + 0x2000, kSide = 128;  // the 16 KiB default frame
  auto sensor = camera->AttachImxSensor("IMX174");
  Reg(kLineTiming, (1000 - 26) << 16 | 0x18);
  // Exposure on for a word and dynamic wait 1, then a readout.
  const uint32_t program[] = {0x0002C020, 0x14000001, 0x00020028, 0x60004000, 0x60000000, 0x10001D4C, 0x20000000};
  for (uint32_t i = 0; i < std::size(program); ++i) Reg(kProgram + 4 * i, program[i]);
  // The whole picture: columns of 16 pixels and rows, first and last, then its size.
  const uint32_t statistics[] = {0, 0, kSide / 16 - 1, kSide - 1, kSide / 16, kSide};
  for (uint32_t i = 0; i < std::size(statistics); ++i) Reg(kStats + 4 + 4 * i, statistics[i]);
  StartSequencer();
  struct Case {
    uint32_t exposureUs, gainTenthsDb;
    double gain;
  } cases[] = {{20000, 0, 1.0}, {10000, 0, 1.0}, {10000, 60, 1.9952623}, {40000, 0, 1.0}, {2500, 200, 10.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.exposureUs << " us, " << c.gainTenthsDb << " / 10 dB");
    const uint32_t clocks = c.exposureUs * 75;
    Reg(kDyn1, clocks - 1);
    sensor->SetRegister(0x0404, static_cast<uint8_t>(c.gainTenthsDb));
    sensor->SetRegister(0x0405, static_cast<uint8_t>(c.gainTenthsDb >> 8));
    // A frame's exposure begins during the readout before it: the second frame has the new one.
    Buffer* b = nullptr;
    for (int i = 0; i < 2; ++i) {
      if (i == 1) Reg(kStats, 1);  // measure that frame
      b = &Queue(8 * 4096);
      camera->Engine().QueueFrames(1);
      ASSERT_EQ(Wait(*b), k::STATUS_SUCCESS);
    }
    const double factor = clocks / 75.0 / 20000 * c.gain;
    const uint64_t frame = TrailerOf(*b).frame;
    std::vector<uint32_t> expected(256, 0);
    size_t wrong = 0;
    for (uint64_t o = 0; o < kSide * kSide; ++o) {
      const uint8_t level = static_cast<uint8_t>(std::min(255.0, std::round(sim::pcie::SimPixel(frame, o) * factor)));
      wrong += b->memory[o] != level;
      ++expected[level];
    }
    EXPECT_EQ(wrong, 0u) << "pixels off the sensor's response";
    std::vector<uint32_t> histogram(256);
    for (uint32_t bin = 0; bin < 256; ++bin) histogram[bin] = pcikmd::ReadRegister(ext, kStatsHistogram + 4 * bin);
    EXPECT_EQ(histogram, expected) << "the statistics of the same pixels";
  }
}

// Every frame the sensor sends, into a buffer or dropped, ends with the controller's frame
// interrupt (source 3) and its frame-event bit 7, which the next read of the control word clears;
// the controller's frame id is the frame's, and the frame-valid edges reach the I/O program
// generator's interrupt lines.
TEST_F(FreeRun, EachFrameEndsWithTheFrameInterruptItsEventBitAndFrameValidEdges) {
  constexpr uint32_t kIo = 0x60000, kIoPending = kIo + 0x1000, kCtrlFrameIdLow = kCtrl + 132, kFrameEvent = 0x80;
  constexpr uint32_t kFrameValidSource = 12, kFallingEdge = 2 << 7, kFrameEndLine = 6;
  const auto until = [](auto&& done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
  };
  // Interrupt line 6 on the falling edge of frame valid (the frame's end), interrupts on.
  Reg(kIo + 4 * (sim::pcie::kIoTableSize - (99 + kFrameEndLine) + 2047), kFrameValidSource | kFallingEdge);
  Reg(kIo, 4);
  EXPECT_EQ(pcikmd::ReadRegister(ext, kCtrlControl) & kFrameEvent, 0u) << "no frame yet";
  for (int i = 0; i < 2; ++i) Queue(8 * 4096);
  StartSequencer();
  StartSensor(2000000, 4);  // two frames into buffers, two dropped
  ASSERT_TRUE(until([&] { return camera->InterruptsDelivered(3) == 4; })) << camera->InterruptsDelivered(3);
  EXPECT_EQ(camera->Engine().FramesDelivered(), 2u);
  EXPECT_EQ(camera->Engine().FramesDropped(), 2u);
  EXPECT_EQ(camera->InterruptsDelivered(0), 2u) << "DMA completion only for the delivered ones";
  EXPECT_EQ(pcikmd::ReadRegister(ext, kCtrlFrameIdLow), 4u);
  EXPECT_NE(pcikmd::ReadRegister(ext, kCtrlControl) & kFrameEvent, 0u);
  EXPECT_EQ(pcikmd::ReadRegister(ext, kCtrlControl) & kFrameEvent, 0u) << "cleared by the read";
  EXPECT_GE(camera->InterruptsDelivered(1), 1u);
  EXPECT_EQ(pcikmd::ReadRegister(ext, kIoPending), 1u << kFrameEndLine);
  // Writing the word back with the bit set does not raise a frame event.
  Reg(kCtrlControl, kRunning | kFrameEvent);
  EXPECT_EQ(pcikmd::ReadRegister(ext, kCtrlControl) & kFrameEvent, 0u);
}

// What the microsequencer copies into the trailer: the area element's sequencer set and gains, the
// exposure of the loaded shutter program, the input lines, and chunk mode in the status flags.
TEST_F(FreeRun, TheTrailerCarriesTheSetGainsExposureLinesAndChunkMode) {
  constexpr uint32_t kProgram = kCtrl + 0x1800, kDyn = kCtrl + 0x1BC0, kLineTiming = kCtrl + 0x410, kChunkMode = 0x3A0;
  StartSequencer();
  Reg(kMseqDataHeader0, 0x60000400);
  Reg(kMseqPixelFormat, 0x01080001);
  std::vector<uint8_t> area(44, 0);
  Be32(area, 0, 2), Be32(area, 12, 64), Be32(area, 16, 32);
  for (uint32_t g = 0; g < 5; ++g) Be32(area, 20 + 4 * g, 1000 + g);
  Chunk(0x17, 0x17, area);
  // 2 ms of exposure at the boards' 75 MHz, then a readout.
  Reg(kLineTiming, (1000 - 26) << 16 | 0x18);
  Reg(kDyn + 4, 150000);
  const uint32_t program[] = {0x0002C020, 0x14000001, 0x00020028, 0x60004000, 0x60000000, 0x10000000 | 7500, 0x20000000};
  for (uint32_t i = 0; i < std::size(program); ++i) Reg(kProgram + 4 * i, program[i]);
  camera->Io().SetInput(1, true);  // Line5
  for (uint32_t chunkMode : {0x8003u, 0u}) {
    SCOPED_TRACE(chunkMode);
    Reg(kChunkMode, chunkMode);
    Buffer& b = Queue(2 * 4096);
    camera->Engine().QueueFrames(1);
    ASSERT_EQ(Wait(b), k::STATUS_SUCCESS);
    const uint8_t* page = b.memory + 4096;
    auto be32 = [&](size_t at) { return zo::LoadBe32(page + at); };
    EXPECT_EQ(be32(0x70), 2u) << "sequencer set";
    for (uint32_t g = 0; g < 5; ++g) EXPECT_EQ(be32(0x84 + 4 * g), 1000 + g);
    const uint64_t start = uint64_t{be32(0x00)} << 32 | be32(0x04), end = uint64_t{be32(0x08)} << 32 | be32(0x0C);
    EXPECT_EQ(end - start, 2000u) << "exposure in 1 MHz ticks";
    EXPECT_EQ(page[0x42] << 8 | page[0x43], 1 << 5) << "LineStatusAll: Line5";
    EXPECT_EQ(be32(0xA0), chunkMode & 0x8000) << "frame status flags";
  }
}

// The image size follows the area and pixel format in the registers; the microsequencer's own
// size wins when it has one, and its trailer page carries the geometry.
TEST_F(FreeRun, TheFrameSizeAndTrailerFollowWhatWasProgrammed) {
  struct Case {
    uint32_t width, height, format, mseqBytes, expected;
  } cases[] = {
      {64, 32, 0x01080001, 0, 64 * 32},                       // Mono8
      {64, 32, 0x01100007, 0, 64 * 32 * 2},                   // Mono16
      {30, 7, 0x02180014, 0, (30 * 7 * 3 + 3) / 4 * 4},       // RGB8, rounded to words
      {50, 3, 0x010C0006, 0, (50 * 3 * 12 / 8 + 3) / 4 * 4},  // Mono12Packed
      {64, 32, 0x01080001, 1000, 1000},                       // the microsequencer's size
  };
  StartSequencer();
  Reg(kMseqDataHeader0, 0x60000400);  // the microsequencer prepared: its trailer page
  uint64_t frame = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width * 100 + c.format);
    std::vector<uint8_t> area(44, 0), mseq(80, 0);
    Be32(area, 4, 2), Be32(area, 8, 3), Be32(area, 12, c.width), Be32(area, 16, c.height);
    Be32(mseq, 76, c.mseqBytes);
    Chunk(0x17, 0x17, area);
    Chunk(0x57, 0x57, mseq);
    Reg(kMseqPixelFormat, c.format);
    const size_t pages = (c.expected + 4095) / 4096 + 1;
    Buffer& b = Queue(pages * 4096);
    camera->Engine().QueueFrames(1);
    ASSERT_EQ(Wait(b), k::STATUS_SUCCESS);
    const uint8_t* page = b.memory + (pages - 1) * 4096;
    auto be32 = [&](size_t at) { return zo::LoadBe32(page + at); };
    EXPECT_EQ(be32(0x7C), c.width);
    EXPECT_EQ(be32(0x74), 2u);
    EXPECT_EQ(be32(0x78), 3u);
    EXPECT_EQ(be32(0xA4), c.format);
    EXPECT_EQ(be32(0xA8), c.expected);
    EXPECT_EQ(be32(0x14), frame + 1) << "frame id";
    EXPECT_EQ(b.memory[c.expected - 1], sim::pcie::SimPixel(frame, c.expected - 1));
    EXPECT_EQ(b.memory[c.expected], 0) << "nothing past the image";
    ++frame;
  }
  // The test's own size still wins.
  camera->Engine().SetPayloadBytes(100);
  Buffer& b = Queue(2 * 4096);
  camera->Engine().QueueFrames(1);
  ASSERT_EQ(Wait(b), k::STATUS_SUCCESS);
  EXPECT_EQ(b.memory[4096 + 0xAB], 100);

  // A frame larger than the span: the span is filled, nothing beyond it, the trailer says how
  // large the frame was.
  camera->Engine().SetPayloadBytes(3 * 4096);
  Buffer& large = Queue(2 * 4096);
  camera->Engine().QueueFrames(1);
  ASSERT_EQ(Wait(large), k::STATUS_SUCCESS);
  EXPECT_EQ(large.memory[4095], sim::pcie::SimPixel(frame + 1, 4095));
  EXPECT_EQ(large.memory[4096 + 0xAA], 0x30) << "3 x 4096 (0x3000) in the trailer";
  EXPECT_TRUE(camera->Faults().empty());
}

// Stopping the sequencer while large frames stream waits for the one in flight: buffers revoked
// afterwards are never written.
TEST_F(FreeRun, StoppingWhileAFrameIsInFlightLeavesNoWriteBehind) {
  constexpr size_t kBytes = 4096 * 1024;
  camera->Engine().SetPayloadBytes(kBytes - 4096);
  for (int i = 0; i < 8; ++i) Queue(kBytes);
  StartSequencer();
  StartSensor(1000000);
  ASSERT_TRUE(camera->Engine().WaitDelivered(2, 5000));
  Reg(pcikmd::REG_SEQUENCER_CONTROL, 0);
  for (auto& b : buffers) pcikmd::RevokeBuffer(ext, b->Address());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  StopSensor();
  EXPECT_TRUE(camera->Faults().empty()) << camera->Faults().front();
}

TEST_F(FreeRun, SurpriseRemovalWhileFreeRunningEndsTheFrames) {
  for (int i = 0; i < 2; ++i) Queue(8 * 4096);
  StartSequencer();
  StartSensor(1000000);
  ASSERT_EQ(Wait(*buffers[0]), k::STATUS_SUCCESS);
  camera->SurpriseRemove();
  const uint64_t delivered = camera->Engine().FramesDelivered(), dropped = camera->Engine().FramesDropped();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(camera->Engine().FramesDelivered(), delivered);
  EXPECT_EQ(camera->Engine().FramesDropped(), dropped);
  EXPECT_TRUE(camera->Faults().empty());
}

TEST_F(FreeRun, PowerStateD3StopsTheSensor) {
  Queue(8 * 4096);
  StartSequencer();
  StartSensor(1000000);
  ASSERT_EQ(Wait(*buffers[0]), k::STATUS_SUCCESS);
  camera->SetPowerState(3);
  EXPECT_FALSE(camera->Engine().FreeRunning());
  // A frame the sensor began just before D3 still ends, dropped, once its start interrupt has run.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const uint64_t dropped = camera->Engine().FramesDropped();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(camera->Engine().FramesDropped(), dropped) << "no sensor frames in D3";
}

}  // namespace
