// The streaming manager in the created core on the simulated camera through the pcikmd module:
// link and chunk defaults, the payload size after image-format writes, the microsequencer started
// and stopped by the acquisition commands with the frame block in the sensor controller.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "camcore/chunk_framework.h"
#include "camcore/entry_points.h"
#include "camcore/fpgauio.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_elements.h"
#include "camcore/streaming_manager.h"
#include "platform/kernel/pci_bus.h"
#include "platform/kernel/wdm.h"
#include "sim/pcie/camera.h"
#include "sim/pcie/spi_flash.h"
#include "support/byte_order.h"

namespace {

namespace k = platform::kernel;

// Brings up the whole core as an application would, on a camera with its flash attached. Tests
// write through the host interface and then look at the register map, the camera's registers or
// the sensor controller's frame block. Acquisition is started and stopped by calling the update
// functions with the acquisition reason and 1 or 0.
class StreamingCore : public ::testing::Test {
 protected:
  // The flash is attached and the driver loaded before Init, and Create follows a successful Init.
  void SetUp() override {
    sim::pcie::CameraSettings settings;
    settings.identity.revisionId = CAMCORE_FAMILY_CODE;
    camera = std::make_shared<sim::pcie::Camera>(settings);
    camera->Spi().Attach(std::make_shared<sim::pcie::SpiFlash>());
    k::RegisterPciDevice("pcikmd", camera);
    ASSERT_EQ(k::LoadDriver("pcikmd"), k::STATUS_SUCCESS);
    testing::internal::CaptureStdout();
    // The result is kept and checked only after the capture has ended. A failing ASSERT here would
    // leave SetUp at once, with stdout still captured.
    const int init = GenTLInterfaceZoEmbeddedInit(0, "");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(init, 0);
    ASSERT_EQ(GenTLInterfaceZoEmbeddedCreate(0, ""), 0);
  }
  void TearDown() override {
    // The result is ignored on purpose: only the acquisition tests allocate these elements, and
    // freeing when there are none returns an error.
    SensorCtrlFreeUserDataElements();
    EXPECT_EQ(GenTLInterfaceZoEmbeddedDestroy(), 0);
    fpgauio_cleanup();
    k::UnloadDriver("pcikmd");
    k::UnregisterPciDevice("pcikmd", camera.get());
  }
  int WriteWord(uint32_t address, uint32_t value) { return GenTLInterfaceWrite(address, &value, 4); }
  // A failed read is reported but the test goes on, with 0 as the value.
  uint32_t ReadWord(uint32_t address) {
    uint32_t value = 0;
    EXPECT_EQ(GenTLInterfaceRead(address, &value, 4), 0);
    return value;
  }
  std::shared_ptr<sim::pcie::Camera> camera;
};

TEST_F(StreamingCore, CreateLoadsTheProgramAndTheDefaults) {
  // The low bits give the packet length in dwords: 4096 / 4 = 1024 = 0x400.
  EXPECT_EQ(camera->Registers().Load(0x29C), 0x60000400u) << "packets of 4096 bytes";
  EXPECT_EQ(camera->Registers().Load(0x078), 0x218000A0u);
  EXPECT_EQ(camera->Registers().Load(0x800), 0u);
  EXPECT_EQ(ReadWord(0x10206B4), 1u) << "DeviceLinkThroughputLimitMode On";
  EXPECT_EQ(ReadWord(0x100055C), read_maxpayloadsize());
  EXPECT_EQ(ReadWord(0x1120000), 0u) << "ChunkModeActive";
  EXPECT_EQ(ReadWord(0x1120004), 1u) << "the image chunk is enabled";
  EXPECT_EQ(ReadWord(0x1120040), 1u);
  // The enables lie one word apart from 0x1120004, indexed by selector: selector 11 is at
  // 0x1120030, and the 0x1120040 checked above is selector 15.
  for (uint32_t selector : {11u, 12u, 13u}) EXPECT_EQ(ReadWord(0x1120004 + 4 * selector), 0u) << selector;
  const uint32_t factor = ReadWord(0x10000A0);
  float value;
  // The register holds the bit pattern of a float, so the bits are copied; a conversion would turn
  // the integer into a different number.
  std::memcpy(&value, &factor, 4);
  EXPECT_EQ(value, 1.0f) << "the chunk exposure-time factor";
}

// The size does not grow with the number of enables: one field or three give the same 104 data
// bytes, and 112 with the 8 bytes of id and length. It is 0 when no field is enabled or the mode
// is off.
TEST_F(StreamingCore, ImageInfoChunkSizesFollowTheEnables) {
  const struct {
    uint32_t mode;
    uint32_t enables[3];
    uint32_t data, whole;
  } cases[] = {{1, {0, 1, 0}, 104, 112}, {1, {1, 1, 1}, 104, 112}, {1, {0, 0, 0}, 0, 0}, {0, {1, 1, 1}, 0, 0}};
  for (const auto& c : cases) {
    const uint32_t registers[1] = {c.mode};
    // Starts at 7 so that a size of 0 must have been written by the call.
    uint32_t sizes[2] = {7, 7};
    ChunkImageInfoSetUnstreamedChunks(registers, c.enables, 3, sizes);
    EXPECT_EQ(sizes[0], c.data) << c.mode << c.enables[0] << c.enables[1] << c.enables[2];
    EXPECT_EQ(sizes[1], c.whole);
  }
}

// The first descriptor brings its own data area, filled with 0xEE to make the clearing visible.
// The second has none and must be given one.
TEST_F(StreamingCore, ImageInfoDescriptorAndLayoutId) {
  ChunkDescriptor descriptors[2] = {};
  uint8_t data[kImageInfoDataBytes];
  std::memset(data, 0xEE, sizeof data);
  descriptors[0].data = data;
  ChunkImageInfoInit(&descriptors[0]);
  EXPECT_EQ(descriptors[0].chunkId, 0x44455569u);
  EXPECT_EQ(descriptors[0].producer, reinterpret_cast<void*>(PrepareImageInfoChunk));
  for (uint8_t b : data) ASSERT_EQ(b, 0);
  ChunkImageInfoInit(&descriptors[1]);
  EXPECT_NE(descriptors[1].data, nullptr) << "the framework's own data area";

  // The layout id moves when the produced chunks change, and only then.
  const uint32_t on[1] = {1}, enables[1] = {1};
  uint32_t sizes[2];
  ChunkImageInfoSetUnstreamedChunks(on, enables, 1, sizes);
  // Only descriptor 0 has a size, so the mask is 1 and the id moves from 0 to 1. Once descriptor 1
  // gets its size too, the mask becomes 3 and the id moves on by one.
  descriptors[0].size = sizes[0];
  uint32_t lastKey = 0, lastMask = 0;
  uint32_t id = GetChunkLayoutID(descriptors, 2, 5, &lastKey, &lastMask, 0);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(lastMask, 1u);
  EXPECT_EQ(GetChunkLayoutID(descriptors, 2, 5, &lastKey, &lastMask, id), id) << "nothing changed";
  descriptors[1].size = sizes[1];
  EXPECT_EQ(GetChunkLayoutID(descriptors, 2, 5, &lastKey, &lastMask, id), id + 1);
  EXPECT_EQ(lastMask, 3u);
  EXPECT_EQ(GetFullPayloadSize(descriptors, 2), 104u + 112u);
}

// The start address counts words, so the first write lands at byte 4 * 0x40 = 0x100. The program
// is 6 + 2 * 7 = 20 words, matching the log. Each store names its target as 0x100 plus the field's
// byte offset divided by 4.
TEST_F(StreamingCore, ImageInfoProgramWaitsThenCopiesLinesCountersTimers) {
  uint8_t data[kImageInfoDataBytes];
  std::memset(data, 0xEE, sizeof data);
  camera->Registers().ClearLog();
  const int next = PrepareImageInfoChunk(data, 0x40);
  // Six words of the FIFO wait, then a load and a store for each of 1 + 4 + 2 values.
  EXPECT_EQ(next, 0x40 + 6 + 2 * 7);
  const auto& log = camera->Registers().WriteLog();
  ASSERT_EQ(log.size(), 20u);
  EXPECT_EQ(log[0], (std::pair<uint64_t, uint32_t>{4 * 0x40, 0x68000000}));
  EXPECT_EQ(log[2].second, 0x24800000u + 255);
  EXPECT_EQ(log[4].second, 0x27800000u + 6);
  EXPECT_EQ(log[6].second, 0x05000000u);
  EXPECT_EQ(log[7].second, 0x11000000u | (0x100 + 0x1C / 4)) << "the line status";
  EXPECT_EQ(log[19].second, 0x11000000u | (0x100 + 0x40 / 4 + 1)) << "the second timer";
  EXPECT_EQ(data[0x1C], 0);
  EXPECT_EQ(data[0x20 + 15], 0);
  EXPECT_EQ(data[0x47], 0);
  // The line status takes bytes 0x1C and 0x1D. The next byte still has its fill value, so the
  // clearing stopped after 16 bits.
  EXPECT_EQ(data[0x1E], 0xEE) << "the line status is 16 bits";
}

// 1936 * 1216 = 2,354,176 bytes is 574.75 pages, so the image takes 575, and one more page holds
// the trailer.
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
  // The frame block lives in one of these elements, so they have to exist before the start fills
  // it.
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
  // Words are big-endian. With packets of 1024 dwords, the image and its trailer page make 575
  // full packets and 768 dwords, so the last length is 0x300 and the count word one less than 575.
  EXPECT_EQ(zo::LoadBe32(d + 28), 0x60000300u);
  EXPECT_EQ(zo::LoadBe32(d + 44), 574u);
  DM_CallAllUpdateFunctions(0, UPDATE_REASON_ACQUISITION_COMMAND, 0, 0);
  EXPECT_EQ(camera->Registers().Load(0x800), 0u);
  EXPECT_EQ(camera->Registers().Load(0x280), 1u) << "the stop was asked for";
}

TEST_F(StreamingCore, ChunkModeWithoutTheImageSendsOnlyTheTrailer) {
  ASSERT_EQ(SensorCtrlAllocateUserDataElements(), 0);
  ASSERT_EQ(WriteWord(0x10100DC, 0x01080001), 0);
  ASSERT_EQ(WriteWord(0x1010020, 64), 0);
  ASSERT_EQ(WriteWord(0x1120000, 1), 0);  // ChunkModeActive
  // With the image chunk off the image payload is 0, whatever the width and format say. What
  // remains is the trailer page of 4096 bytes, which is 0x400 dwords.
  ASSERT_EQ(WriteWord(0x1120004, 0), 0);  // the image chunk off
  DM_CallAllUpdateFunctions(0, UPDATE_REASON_ACQUISITION_COMMAND, 1, 0);
  EXPECT_EQ(camera->Registers().Load(0x3A0), 0x8003u);
  ControlChunk* block = nullptr;
  ASSERT_EQ(SensorCtrlGetUserDataElement(g_UserDataElementIndexMicroSequencer, &block), 0);
  const uint8_t* d = block->data;
  EXPECT_EQ(zo::LoadBe32(d + 76), 0u) << "payload 0";
  EXPECT_EQ(zo::LoadBe32(d + 28), 0x60000400u) << "the trailer page is one full packet";
  // Stops the sequencer again, so that TearDown does not destroy the core while it runs.
  DM_CallAllUpdateFunctions(0, UPDATE_REASON_ACQUISITION_COMMAND, 0, 0);
}

}  // namespace
