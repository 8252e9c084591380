// The sensor manager through the core's register map on the simulated camera with its IMX174:
// Init and Create through pcikmd bring the sensor up, and Width, binning, the frame rate, the
// trigger, AcquisitionStart/Stop and the status and service registers written by the host reach
// the sensor controller; frames of the new geometry arrive through the DMA ring.
#include "camcore/sensor_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "camcore/capabilities.h"
#include "camcore/clock_phase.h"
#include "camcore/device_control.h"
#include "camcore/entry_points.h"
#include "camcore/fpgauio.h"
#include "camcore/imx174.h"
#include "camcore/persistent_entries.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_facade.h"
#include "camcore/sensor_framework.h"
#include "camcore/sensor_manager_scaling.h"
#include "camcore/streaming_manager.h"
#include "sensor_manager_fixture.h"
#include "sim/pcie/host_memory.h"
#include "sim/pcie/imx_sensor.h"
#include "sim/pcie/microsequencer.h"

namespace {

using namespace sensorregs;
using pcikmd_test::Buffer;
namespace k = platform::kernel;

constexpr uint32_t kAc = AC_RW_SEGMENT_OFFSET, kRo = COMMONREADONLYSEGMENT_OFFSET;
constexpr uint32_t kPayloadSize = 0x100047C;
constexpr uint32_t kServiceGroup = BITFIELDSEGMENT_OFFSET + 584;

using namespace sensor_manager_test;

class SensorManagerOnCamera : public SensorManagerCamera {
 protected:
  void SetUp() override { StartCamera(true); }
  uint32_t Ctrl(uint32_t offset) { return camera->SensorCtrl().Word(offset / 4); }
  // Four hexadecimal digits of the controller's control RAM, most significant first.
  uint32_t RamDigits(uint32_t index) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) v = (v << 4) | (camera->SensorCtrl().Word(index + i) & 0xF);
    return v;
  }
  uint32_t ControllerWidthBeats() { return RamDigits(2052 + 1); }
  uint32_t ControllerHeight() { return RamDigits(2052 + 5); }
  bool Deliver(Buffer& b) {
    if (pcikmd::QueueBuffer(ext, b.Address(), static_cast<uint32_t>(b.size), k::UserMode) !=
        k::STATUS_SUCCESS)
      return false;
    uint32_t bytes = 0, sequence = 0;
    return pcikmd::WaitBuffer(ext, b.Address(), 10000, &bytes, &sequence) == k::STATUS_SUCCESS;
  }
  std::vector<std::unique_ptr<Buffer>> buffers;  // outlive the streaming the fixture ends
};

TEST_F(SensorManagerOnCamera, CreateBringsUpTheSensorWithItsLimitsAndFrameRate) {
  EXPECT_EQ(g_pSensorParameter->sensorInfo.type, kImx174);
  EXPECT_FALSE(sensor->InStandby()) << "the driver released standby";
  EXPECT_EQ(Read(kRo + kRoSensorWidth), 1936u);
  EXPECT_EQ(Read(kRo + kRoWidthMax), 1936u);
  EXPECT_EQ(Read(kRo + kRoHeightMax), static_cast<uint32_t>(g_pSensorParameter->sensorHeight));
  const int32_t limit = sensorGetCurrentMaxSensorFP100S() * 97 / 100;
  EXPECT_EQ(SM_CalculateMaxFrameRate(), limit);
  EXPECT_EQ(static_cast<int32_t>(Read(SM_RESULTING_FRAME_RATE)), limit) << "free run at 97 % of the sensor";
  EXPECT_EQ(Read(kAc + kAcFrameRateEnable), 1u);
  EXPECT_EQ(Read(0x1010000 + kIfcPixelFormat), 0x01080001u) << "a grey sensor starts in Mono8";
  EXPECT_EQ(Read(DEVICE_REGISTERS_VALID_REGISTER), 1u);
}

TEST_F(SensorManagerOnCamera, FrameRateIsBoundedByTheSensorLimitAndTheMinimum) {
  const int32_t limit = SM_CalculateMaxFrameRate();
  const int32_t minimum = static_cast<int32_t>(Read(kRo + kRoFrameRateMin));
  // The register is unsigned: the largest values ask for the highest rate, not the lowest.
  struct Case {
    uint32_t requested;
    int32_t resulting;
  } cases[] = {{static_cast<uint32_t>(limit) * 2, limit},
               {static_cast<uint32_t>(limit / 2), limit / 2},
               {static_cast<uint32_t>(std::max(0, minimum - 1)), minimum},
               {0x80000000u, limit},
               {0xFFFFFFFFu, limit}};
  for (const Case& c : cases) {
    ASSERT_EQ(Write(kAc + kAcFrameRate, c.requested), 0u);
    EXPECT_EQ(static_cast<int32_t>(Read(SM_RESULTING_FRAME_RATE)), c.resulting) << c.requested;
    EXPECT_EQ(g_pSensorParameter->temporaryFrameRate, c.resulting) << c.requested;
  }
}

TEST_F(SensorManagerOnCamera, WidthAndBinningReachTheControllerAndFramesOfThatSizeArrive) {
  const uint32_t beatsFull = ControllerWidthBeats();
  ASSERT_GT(beatsFull, 0u);
  ASSERT_EQ(Write(SM_WIDTH, 640), 0u);
  EXPECT_EQ(Read(SM_WIDTH), 640u);
  EXPECT_EQ(ControllerWidthBeats() * 1936, beatsFull * 640) << "the controller reads 640 columns";

  // Binning by 2: the width is carried to the binned image, the limits halve, the request is realised.
  ASSERT_EQ(Write(SM_BINNING_H, 2), 0u);
  ASSERT_EQ(Write(SM_BINNING_V, 2), 0u);
  EXPECT_EQ(Read(SM_WIDTH), 320u);
  EXPECT_EQ(Read(kRo + kRoWidthMax), 968u);
  EXPECT_EQ(Read(kRo + kRoHeightMax), static_cast<uint32_t>(g_pSensorParameter->sensorHeight / 2));
  EXPECT_EQ(Read(SM_HEIGHT), 608u) << "a full-height window stays full height";
  EXPECT_EQ(Read(DEVICE_REGISTERS_STATUS_REGISTER), 0u) << "status 6 clear: sensor and FPGA realise 2 x 2";
  // A factor that is not a power of two is refused and raises status 3 until a valid one comes.
  EXPECT_EQ(Write(SM_BINNING_V, 3), 0u) << "dropped, reported as handled";
  EXPECT_EQ(Read(SM_BINNING_V), 2u);
  EXPECT_EQ(Read(DEVICE_REGISTERS_STATUS_REGISTER), 3u);
  ASSERT_EQ(Write(SM_BINNING_V, 2), 0u);
  EXPECT_EQ(Read(DEVICE_REGISTERS_STATUS_REGISTER), 0u);

  // Frames: the camera sends the image the core programmed, the payload the core reports.
  const uint32_t width = Read(SM_WIDTH), height = Read(SM_HEIGHT);
  const uint32_t payload = width * height;  // Mono8
  EXPECT_EQ(Read(kPayloadSize), (payload + 4095) / 4096 * 4096 + 4096)
      << "pages of the image and the trailer";
  ASSERT_EQ(fpgauio_init(0, ""), 0);
  ASSERT_EQ(StreamingManagerMSeq_Prepare(4096, payload + 4096), 0);
  StreamingSetStreamFormat(0x01080001, false, false);
  // The camera takes the frame size and trailer from what the core programmed, and sends by itself.
  StreamingManagerMSeq_Start();
  const size_t pages = (payload + 4095) / 4096 + 1;
  for (int i = 0; i < 2; ++i) {
    buffers.push_back(std::make_unique<Buffer>(pages * 4096));
    ASSERT_EQ(
        pcikmd::QueueBuffer(ext, buffers.back()->Address(), static_cast<uint32_t>(pages * 4096), k::UserMode),
        k::STATUS_SUCCESS);
  }
  ASSERT_EQ(Write(ACQUISITION_COMMAND_REGISTER, 1), 0u);
  uint64_t previous = 0;
  for (auto& b : buffers) {
    uint32_t bytes = 0, sequence = 0;
    ASSERT_EQ(pcikmd::WaitBuffer(ext, b->Address(), 10000, &bytes, &sequence), k::STATUS_SUCCESS);
    const uint8_t* trailer = b->memory + (pages - 1) * 4096;
    InfoChunk chunk;
    ChunkSummary summary;
    ASSERT_EQ(ConstructInfoChunk(&chunk, trailer, &summary), 112);
    EXPECT_EQ(chunk.ChunkWidth, width);
    EXPECT_EQ(chunk.ChunkHeight, height);
    EXPECT_EQ(chunk.ChunkPixelFormat, 0x01080001u);
    EXPECT_EQ(summary.dataSize, uint64_t{payload} + 4096);
    uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id = id << 8 | trailer[0x10 + i];
    ASSERT_GT(id, previous) << "frames in order";
    previous = id;
    for (uint64_t o = 0; o < payload; o += 997) ASSERT_EQ(b->memory[o], sim::pcie::SimPixel(id - 1, o)) << o;
  }
  ASSERT_EQ(Write(ACQUISITION_COMMAND_REGISTER, 0), 0u);
  EXPECT_EQ(StreamingManagerMSeq_Stop(1000), 0);
  fpgauio_cleanup();
}

// The camera sends frames of the size the pixel format gives, with that format in the trailer.
TEST_F(SensorManagerOnCamera, FramesFollowThePixelFormatWrittenThroughTheCore) {
  ASSERT_EQ(fpgauio_init(0, ""), 0);
  ASSERT_EQ(StreamingManagerMSeq_Prepare(4096, 0), 0);
  struct Case {
    uint32_t format, bitsPerPixel;
  } cases[] = {{0x01100005, 16}, {0x010C0006, 12}, {0x01080001, 8}};  // Mono12, Mono12Packed, Mono8
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    ASSERT_EQ(Write(0x1010000 + kIfcPixelFormat, c.format), 0u);
    ASSERT_EQ(Read(0x1010000 + kIfcPixelFormat), c.format);
    ASSERT_EQ(Write(SM_WIDTH, 320), 0u);
    const uint32_t width = Read(SM_WIDTH), height = Read(SM_HEIGHT);
    const uint32_t payload = (width * height * c.bitsPerPixel / 8 + 3) / 4 * 4;
    const size_t pages = (payload + 4095) / 4096 + 1;
    buffers.push_back(std::make_unique<Buffer>(pages * 4096));
    Buffer& b = *buffers.back();
    StreamingManagerMSeq_Start();
    ASSERT_EQ(Write(ACQUISITION_COMMAND_REGISTER, 1), 0u);
    ASSERT_TRUE(Deliver(b));
    InfoChunk chunk;
    ChunkSummary summary;
    ASSERT_EQ(ConstructInfoChunk(&chunk, b.memory + (pages - 1) * 4096, &summary), 112);
    EXPECT_EQ(chunk.ChunkPixelFormat, c.format);
    EXPECT_EQ(chunk.ChunkWidth, width);
    EXPECT_EQ(chunk.ChunkHeight, height);
    EXPECT_EQ(summary.dataSize, uint64_t{payload} + 4096);
    ASSERT_EQ(Write(ACQUISITION_COMMAND_REGISTER, 0), 0u);
    EXPECT_EQ(StreamingManagerMSeq_Stop(1000), 0);
  }
  fpgauio_cleanup();
}

TEST_F(SensorManagerOnCamera, AcquisitionStartProgramsTheFrameCountAndStopEndsIt) {
  struct Case {
    uint32_t mode, frameCount, programmed;
  } cases[] = {{1, 0, 65535}, {3, 0, 1}, {2, 7, 7}};  // Continuous, SingleFrame, MultiFrame
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(Write(kAc + kAcAcquisitionMode, c.mode), 0u);
    ASSERT_EQ(Write(kAc + kAcFrameCount, c.frameCount), 0u);
    ASSERT_EQ(Write(ACQUISITION_COMMAND_REGISTER, 1), 0u);
    EXPECT_EQ(Ctrl(kCtrlFrameCount), c.programmed | 0x10000u);
    EXPECT_EQ(Ctrl(kCtrlControlWord) & kCtrlRunning, kCtrlRunning);
    EXPECT_EQ(SM_IsStateAcquisitionActive(), 1);
    EXPECT_EQ(Read(ACQUISITION_COMMAND_REGISTER), 0xFFFFFFFFu);
    ASSERT_EQ(Write(ACQUISITION_COMMAND_REGISTER, 0), 0u);
    EXPECT_EQ(Ctrl(kCtrlFrameCount), 0u);
    EXPECT_EQ(Ctrl(kCtrlControlWord) & kCtrlStopRequest, kCtrlStopRequest);
    EXPECT_EQ(SM_IsStateAcquisitionActive(), 0);
  }
  // Invalid device registers: the start is refused and not carried out.
  ASSERT_EQ(Write(SM_BINNING_H, 5), 0u);
  ASSERT_EQ(Read(DEVICE_REGISTERS_STATUS_REGISTER), 2u);
  ASSERT_EQ(Write(ACQUISITION_COMMAND_REGISTER, 1), GENCP_WRONG_CONFIG);
  EXPECT_EQ(Ctrl(kCtrlFrameCount), 0u);
}

TEST_F(SensorManagerOnCamera, FrameStartTriggerReachesTheSensorAndTheController) {
  // Free run: the sensor is triggered by the controller's frame-rate generator.
  ASSERT_EQ(g_pSensorParameter->triggerMode, 1);
  ASSERT_EQ(g_pSensorParameter->frameRateGeneratorMode, 1);
  ASSERT_EQ(Write(kAc + kAcTriggerMode + 4 * kSelectorFrameStart, 1), 0u);
  EXPECT_EQ(g_pSensorParameter->triggerMode, 1);
  EXPECT_EQ(g_pSensorParameter->frameRateGeneratorMode, 0);
  // AcquisitionStart on: the controller's acquisition trigger mode (control word bits 16-18) is a
  // rising edge after the next resume; off again: none.
  ASSERT_EQ(Write(kAc + kAcTriggerMode + 4 * 1, 1), 0u);
  EXPECT_EQ(g_pSensorParameter->acquisitionTriggerMode, 1);
  ASSERT_EQ(Write(kAc + kAcTriggerActivation + 4 * 1, 1), 0u);  // FallingEdge
  EXPECT_EQ(g_pSensorParameter->acquisitionTriggerMode, 5);
  ASSERT_EQ(Write(kAc + kAcTriggerMode + 4 * 1, 0), 0u);
  EXPECT_EQ(g_pSensorParameter->acquisitionTriggerMode, 7);
  ASSERT_EQ(Write(kAc + kAcTriggerMode + 4 * kSelectorFrameStart, 0), 0u);
  EXPECT_EQ(g_pSensorParameter->triggerMode, 1);
  EXPECT_EQ(g_pSensorParameter->frameRateGeneratorMode, 1);
}

// The IMX174 runs its global shutter only: a raw write of another shutter mode is refused and
// leaves the mode and the controller's program as they were.
TEST_F(SensorManagerOnCamera, ShutterModesTheSensorDoesNotOfferAreRefused) {
  const uint32_t shutterMode = kAc + kAcShutterMode;
  constexpr uint32_t kProgramIndex = 0x1800 / 4;  // the controller's program in its control RAM
  ASSERT_EQ(Read(shutterMode), 2u);
  std::vector<uint32_t> program;
  for (uint32_t i = 0; i < 64; ++i) program.push_back(camera->SensorCtrl().Word(kProgramIndex + i));
  struct Case {
    uint32_t mode, status;
  } cases[] = {{0, GENCP_INVALID_PARAMETER}, {1, GENCP_INVALID_PARAMETER}, {4, GENCP_INVALID_PARAMETER},
               {5, GENCP_INVALID_PARAMETER}, {32, GENCP_INVALID_PARAMETER}, {0xFFFFFFFF, GENCP_INVALID_PARAMETER},
               {2, 0}};  // the mode in force
  for (const Case& c : cases) {
    EXPECT_EQ(Write(shutterMode, c.mode), c.status) << c.mode;
    EXPECT_EQ(Read(shutterMode), 2u) << c.mode;
  }
  std::vector<uint32_t> after;
  for (uint32_t i = 0; i < 64; ++i) after.push_back(camera->SensorCtrl().Word(kProgramIndex + i));
  EXPECT_EQ(after, program) << "the global-shutter program stays loaded";
}

TEST_F(SensorManagerOnCamera, StateSumBitsStayUntilTheResetCommand) {
  camera->Lvds().SetGoodWindow(0, 0);  // every lane in error
  g_RunTimeErrorDetection |= 0x800;
  g_RunTimeError4Detection = 0x1234;
  const uint32_t expected = Read(SM_STATE_SUM) & ((0xFFFFu << 8) | (1u << 28));
  EXPECT_NE(expected & (0xFFFFu << 8), 0u) << "the controller's LVDS status";
  EXPECT_NE(expected & (1u << 28), 0u) << "run-time error 0x800";
  camera->Lvds().SetGoodWindow(0, 720);
  Read(SM_STATE_SUM);
  g_RunTimeErrorDetection &= ~0x800u;
  EXPECT_EQ(Read(SM_STATE_SUM) & expected, expected) << "sticky";
  EXPECT_EQ(Read(smreg::zoStat3SumRegister + 4), 0x1234u);
  g_RunTimeError4Detection = 0;
  EXPECT_EQ(Read(smreg::zoStat3SumRegister + 4), 0x1234u) << "the last non-zero value";

  ASSERT_EQ(Write(SM_STATE_SUM_RESET, SM_STATE_SUM_RESET_COMMAND), 0u);
  EXPECT_EQ(Read(SM_STATE_SUM_RESET), 0xFFFFFFFFu);
  EXPECT_EQ(Read(SM_STATE_SUM) & expected, 0u) << "cleared by the command";
  EXPECT_EQ(Read(smreg::zoStat3SumRegister + 4), 0x1234u) << "the other command clears words 3 to 6";
  ASSERT_EQ(Write(SM_STATE_SUM_RESET, SM_STATE_SUM3_RESET_COMMAND), 0u);
  EXPECT_EQ(Read(smreg::zoStat3SumRegister + 4), 0u);
}

TEST_F(SensorManagerOnCamera, ServiceFeaturesNeedTheServiceCodeAndAnAdministrator) {
  struct Case {
    uint32_t word;
    bool administrator, unlocked;
  } cases[] = {{DCM_SERVICE_GATE, false, false}, {DCM_SERVICE_GATE, true, true}, {0x1234, true, false}};
  for (const Case& c : cases) {
    g_administrator = c.administrator;
    ASSERT_EQ(Write(SM_SERVICE_WORD, c.word), 0u);
    // zoInternalRegister (bit 4) and zoStateSumRegister (bit 12) among them.
    const uint32_t bits = (1u << 4) | (1u << 12);
    EXPECT_EQ(Read(kServiceGroup) & bits, c.unlocked ? bits : 0u) << std::hex << c.word << c.administrator;
    ASSERT_EQ(Write(SM_SERVICE_WORD, 0), 0u);
  }
}

TEST_F(SensorManagerOnCamera, ServiceRegistersReachTheFpgaAndTheController) {
  ASSERT_EQ(Write(SM_INTERNAL_REGISTER, 0x20000 + kCtrlFrameIdLow + 2), 0u);  // low bits ignored
  camera->SensorCtrl().SetFrameId(0x77);
  ASSERT_EQ(Write(SM_INTERNAL_REGISTER, 0x20000 + kCtrlFrameIdLow + 2), 0u);
  EXPECT_EQ(Read(smreg::zoInternalRegisterValue), 0x77u);
  ASSERT_EQ(Write(smreg::zoLVDSSelection, 0x5), 0u);
  EXPECT_EQ(Ctrl(252), 0x5u);
  ASSERT_EQ(Write(smreg::zoLVDSAlignment, 9), 0u);
  EXPECT_EQ(Ctrl(256), 9u);
  EXPECT_EQ(Ctrl(260), 0u);
  EXPECT_EQ(Ctrl(264), 9u);
  // Test 600 without white balance in the sensor: nothing is stored, zoRunTest keeps its value.
  ASSERT_EQ(Write(SM_TEST_NUMBER, 600), 0u);
  ASSERT_EQ(Write(SM_RUN_TEST, PE_SERVICE_TEST_GATE), 0u);
  EXPECT_EQ(Read(SM_RUN_TEST), PE_SERVICE_TEST_GATE);
}

TEST_F(SensorManagerOnCamera, FrameInterruptRunsTheFrameCallbacksAndCountsEvents) {
  static int calls;
  calls = 0;
  const SM_SCDMCallback count = [](void* context) { calls += *static_cast<int*>(context); };
  int step = 1;
  ASSERT_EQ(SM_RegisterSCDMCallback(count, &step), 0);
  ASSERT_EQ(SM_RegisterSCDMCallback(count, &step), 0) << "the same callback keeps its slot";
  const SM_SCDMCallback other = [](void*) {}, third = [](void*) { ++calls; };
  ASSERT_EQ(SM_RegisterSCDMCallback(other, nullptr), 0);
  EXPECT_EQ(SM_RegisterSCDMCallback(third, nullptr), -1) << "two slots";

  const uint32_t frames = GetSensCtrlStatusIRQCount(), idles = GetSensCtrlLazyIRQCount();
  camera->SensorCtrl().SetWord(0, 0x80);  // frame event
  SM_SensorCtrlInterruptHandler(nullptr, nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(GetSensCtrlStatusIRQCount(), frames + 1);
  EXPECT_EQ(GetSensCtrlLazyIRQCount(), idles);
  camera->SensorCtrl().SetWord(0, kCtrlStopRequest);  // idles while a stop is requested
  SM_SensorCtrlInterruptHandler(nullptr, nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(GetSensCtrlLazyIRQCount(), idles + 1);
  EXPECT_EQ(SM_UnregisterSCDMCallback(count), 0);
  EXPECT_EQ(SM_UnregisterSCDMCallback(count), -1);
  EXPECT_EQ(SM_UnregisterSCDMCallback(other), 0);
}

}  // namespace
