// The streaming manager in the created core on the simulated camera through the pcikmd module:
// link and chunk defaults, the payload size after image-format writes, the microsequencer started
// and stopped by the acquisition commands with the frame block in the sensor controller.
#include <gtest/gtest.h>

#include <memory>

#include "camcore/entry_points.h"
#include "camcore/fpgauio.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_elements.h"
#include "camcore/streaming_manager.h"
#include "platform/kernel/pci_bus.h"
#include "platform/kernel/wdm.h"
#include "sim/pcie/camera.h"
#include "sim/pcie/spi_flash.h"

namespace {

namespace k = platform::kernel;

class StreamingCore : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::pcie::CameraSettings settings;
    settings.identity.revisionId = CAMCORE_FAMILY_CODE;
    camera = std::make_shared<sim::pcie::Camera>(settings);
    camera->Spi().Attach(std::make_shared<sim::pcie::SpiFlash>());
    k::RegisterPciDevice("pcikmd", camera);
    ASSERT_EQ(k::LoadDriver("pcikmd"), k::STATUS_SUCCESS);
    testing::internal::CaptureStdout();
    const int init = GenTLInterfaceZoEmbeddedInit(0, "");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(init, 0);
    ASSERT_EQ(GenTLInterfaceZoEmbeddedCreate(0, ""), 0);
  }
  void TearDown() override {
    SensorCtrlFreeUserDataElements();
    EXPECT_EQ(GenTLInterfaceZoEmbeddedDestroy(), 0);
    fpgauio_cleanup();
    k::UnloadDriver("pcikmd");
    k::UnregisterPciDevice("pcikmd", camera.get());
  }
  int WriteWord(uint32_t address, uint32_t value) { return GenTLInterfaceWrite(address, &value, 4); }
  uint32_t ReadWord(uint32_t address) {
    uint32_t value = 0;
    EXPECT_EQ(GenTLInterfaceRead(address, &value, 4), 0);
    return value;
  }
  std::shared_ptr<sim::pcie::Camera> camera;
};

TEST_F(StreamingCore, CreateLoadsTheProgramAndTheDefaults) {
  EXPECT_EQ(camera->Registers().Load(0x29C), 0x60000400u) << "packets of 4096 bytes";
  EXPECT_EQ(camera->Registers().Load(0x078), 0x218000A0u);
  EXPECT_EQ(camera->Registers().Load(0x800), 0u);
  EXPECT_EQ(ReadWord(0x10206B4), 1u) << "DeviceLinkThroughputLimitMode On";
  EXPECT_EQ(ReadWord(0x100055C), read_maxpayloadsize());
  EXPECT_EQ(ReadWord(0x1120000), 0u) << "ChunkModeActive";
  EXPECT_EQ(ReadWord(0x1120004), 1u) << "the image chunk is enabled";
  EXPECT_EQ(ReadWord(0x1120040), 1u);
}

TEST_F(StreamingCore, PayloadSizeFollowsTheImageFormat) {
  ASSERT_EQ(WriteWord(0x10100DC, 0x01080001), 0);  // Mono8
  ASSERT_EQ(WriteWord(0x1010024, 1216), 0);
  ASSERT_EQ(WriteWord(0x1010020, 1936), 0);
  // 2,354,176 bytes up to whole pages, then the trailer page.
  EXPECT_EQ(ReadWord(0x100047C), 575u * 4096 + 4096);
  EXPECT_EQ(ReadWord(0x1000444), 575u * 4096 + 4096);
  EXPECT_EQ(ReadWord(0x1000480), 4096u);
}

TEST_F(StreamingCore, AcquisitionStartsAndStopsTheSequencer) {
  ASSERT_EQ(SensorCtrlAllocateUserDataElements(), 0);
  ASSERT_EQ(WriteWord(0x10100DC, 0x01080001), 0);
  ASSERT_EQ(WriteWord(0x1010024, 1216), 0);
  ASSERT_EQ(WriteWord(0x1010020, 1936), 0);
  camera->Registers().ClearLog();
  DM_CallAllUpdateFunctions(0, UPDATE_REASON_ACQUISITION_COMMAND, 1, 0);
  EXPECT_EQ(camera->Registers().Load(0x800), 1u);
  EXPECT_EQ(camera->Registers().Load(0x39C), 0x01080001u);
  ControlChunk* block = nullptr;
  ASSERT_EQ(SensorCtrlGetUserDataElement(g_UserDataElementIndexMicroSequencer, &block), 0);
  const uint8_t* d = block->data;
  EXPECT_EQ((uint32_t{d[28]} << 24 | uint32_t{d[29]} << 16 | uint32_t{d[30]} << 8 | d[31]), 0x60000300u);
  EXPECT_EQ((uint32_t{d[44]} << 24 | uint32_t{d[45]} << 16 | uint32_t{d[46]} << 8 | d[47]), 574u);
  DM_CallAllUpdateFunctions(0, UPDATE_REASON_ACQUISITION_COMMAND, 0, 0);
  EXPECT_EQ(camera->Registers().Load(0x800), 0u);
  EXPECT_EQ(camera->Registers().Load(0x280), 1u) << "the stop was asked for";
}

TEST_F(StreamingCore, ChunkModeWithoutTheImageSendsOnlyTheTrailer) {
  ASSERT_EQ(SensorCtrlAllocateUserDataElements(), 0);
  ASSERT_EQ(WriteWord(0x10100DC, 0x01080001), 0);
  ASSERT_EQ(WriteWord(0x1010020, 64), 0);
  ASSERT_EQ(WriteWord(0x1120000, 1), 0);  // ChunkModeActive
  ASSERT_EQ(WriteWord(0x1120004, 0), 0);  // the image chunk off
  DM_CallAllUpdateFunctions(0, UPDATE_REASON_ACQUISITION_COMMAND, 1, 0);
  EXPECT_EQ(camera->Registers().Load(0x3A0), 0x8003u);
  ControlChunk* block = nullptr;
  ASSERT_EQ(SensorCtrlGetUserDataElement(g_UserDataElementIndexMicroSequencer, &block), 0);
  const uint8_t* d = block->data;
  EXPECT_EQ((uint32_t{d[76]} << 24 | uint32_t{d[77]} << 16 | uint32_t{d[78]} << 8 | d[79]), 0u) << "payload 0";
  EXPECT_EQ((uint32_t{d[28]} << 24 | uint32_t{d[29]} << 16 | uint32_t{d[30]} << 8 | d[31]), 0x60000400u)
      << "the trailer page is one full packet";
  DM_CallAllUpdateFunctions(0, UPDATE_REASON_ACQUISITION_COMMAND, 0, 0);
}

}  // namespace
