// Through the device manager from sim/gev (own network namespace): the module feature lists of the kit's
// producer, chunk data in the request information, multi-part buffers, and the polling system settings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "acquisition_test_support.h"
#include "devhub/devhub.h"
#include "gev_camera.h"

namespace {

using namespace acqtest;

constexpr int kInvisible = 0x10;  // cfInvisible

class GevFeatures : public testing::Test {
 protected:
  void Start(bool extendedIds) {
    ZO_REQUIRE_LAB();
    sim::gev::CameraConfig config;
    config.frameIntervalUs = 20000;
    config.extendedIds = extendedIds;
    m_camera = StartCamera(config);
    ASSERT_TRUE(m_camera);
    m_device.Open(kSerial);
  }
  void TearDown() override {
    m_device.Close();
    if (m_camera) m_camera->Stop();
  }
  HOBJ Feature(const std::string& name) {
    const HOBJ h = OpenDevice::FindBelow(m_device.base, name);
    EXPECT_NE(h, -1) << name;
    return h;
  }
  HOBJ System(const std::string& name) {
    HLIST system = -1;
    EXPECT_EQ(DMR_FindList(m_device.drv, nullptr, dmltSystemSettings, 0, &system), DMR_NO_ERROR);
    const HOBJ h = OpenDevice::FindBelow(system, name, 3);
    EXPECT_NE(h, -1) << name;
    return h;
  }
  static int64_t ReadI(HOBJ h) {
    int64_t value = -1;
    EXPECT_EQ(OBJ_GetI64(h, &value, 0), 0);
    return value;
  }
  static std::string ReadS(HOBJ h) {
    char text[256] = {};
    EXPECT_EQ(OBJ_GetSFormatted(h, text, sizeof text, nullptr, 0), 0);
    return text;
  }
  static int Flags(HOBJ h) {
    int flags = 0;
    EXPECT_EQ(OBJ_GetFlags(h, &flags), 0);
    return flags;
  }
  // Waits for one request; its number, -1 on a time-out.
  int Acquire() {
    if (DMR_ImageRequestSingle(m_device.drv, 0, nullptr) != DMR_NO_ERROR) return -1;
    int nr = -1;
    return DMR_ImageRequestWaitFor(m_device.drv, kWaitMs, 0, &nr) == DMR_NO_ERROR ? nr : -1;
  }
  // The request's list ("Entry <nr>" of the driver's requests).
  HOBJ RequestList(int nr) {
    HLIST requests = -1;
    EXPECT_EQ(DMR_FindList(m_device.drv, nullptr, dmltRequest, 0, &requests), DMR_NO_ERROR);
    const HOBJ list = OpenDevice::FindBelow(requests, "Entry " + std::to_string(nr), 1);
    EXPECT_NE(list, -1) << nr;
    return list;
  }

  std::unique_ptr<sim::gev::Camera> m_camera;
  OpenDevice m_device;
};

// The System and Interface lists of camtransport.cti, and the Device and Stream lists of the open device.
TEST_F(GevFeatures, ModuleFeatureListsOfTheKitProducerAppearInThePropertyTree) {
  Start(false);
  const HOBJ genTL = OpenDevice::FindBelow(0, "GenTL", 12);
  ASSERT_NE(genTL, -1);
  const HOBJ system = OpenDevice::FindBelow(genTL, "System", 1);
  ASSERT_NE(system, -1);
  EXPECT_NE(OpenDevice::FindBelow(system, "TLVendorName", 4), -1);
  EXPECT_NE(OpenDevice::FindBelow(system, "InterfaceUpdateList@i", 4), -1);
  const HOBJ interfaces = OpenDevice::FindBelow(genTL, "Interfaces", 1);
  ASSERT_NE(interfaces, -1);
  const HOBJ selector = OpenDevice::FindBelow(interfaces, "DeviceSelector", 6);
  const HOBJ address = OpenDevice::FindBelow(interfaces, "GevDeviceIPAddress", 6);
  ASSERT_NE(selector, -1);
  ASSERT_NE(address, -1);
  // The System module's interface update rebuilds the interface lists through the enumerator.
  int result = -1;
  ASSERT_EQ(OBJ_Execute(OpenDevice::FindBelow(system, "InterfaceUpdateList@i", 4), "", " ", &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_NE(OpenDevice::FindBelow(interfaces, "Interface0", 1), -1);
  EXPECT_NE(OpenDevice::FindBelow(interfaces, "GevDeviceIPAddress", 6), -1);
  HOBJ device = -1;
  ASSERT_EQ(OBJ_GetHandle(m_device.base, "Camera/GenTL/Device", &device), 0);
  EXPECT_NE(OpenDevice::FindBelow(device, "DeviceID", 4), -1);
  HOBJ stream = -1;
  ASSERT_EQ(OBJ_GetHandle(m_device.base, "Camera/GenTL/DataStreams/Stream0", &stream), 0);
  EXPECT_NE(OpenDevice::FindBelow(stream, "StreamAnnouncedBufferCount", 4), -1);
}

// Chunk data from the camera fills the request's "ChunkData" list, buffer after buffer.
TEST_F(GevFeatures, ChunkDataFillsTheRequestInformation) {
  Start(false);
  ASSERT_EQ(OBJ_SetF(Feature("ExposureTime"), 12345.0, 0), 0);
  ASSERT_EQ(OBJ_SetI(Feature("ChunkModeActive"), 1, 0), 0);
  for (int i = 0; i < 3; ++i) {
    const int nr = Acquire();
    ASSERT_GE(nr, 0) << i;
    const Frame f = [&] {
      const HOBJ request = RequestList(nr);
      EXPECT_EQ(ReadI(OpenDevice::FindBelow(request, "ChunkExposureTime")), 12345);
      EXPECT_EQ(ReadI(OpenDevice::FindBelow(request, "ChunkWidth")), 640);
      EXPECT_EQ(ReadI(OpenDevice::FindBelow(request, "ChunkPixelFormat")), int64_t(sim::gev::Camera::kMono8));
      const HOBJ frameId = OpenDevice::FindBelow(request, "ChunkFrameID");
      const HOBJ chunkData = OpenDevice::FindBelow(request, "ChunkData");
      EXPECT_NE(chunkData, -1);
      if (chunkData != -1) {
        EXPECT_EQ(Flags(chunkData) & kInvisible, 0);
      }
      Frame taken = m_device.Take(nr);
      EXPECT_EQ(ReadI(frameId), taken.info.frameID) << "read before the unlock gave the request back";
      return taken;
    }();
    EXPECT_EQ(f.result, 0) << i;
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.height, 480);
    ASSERT_GE(f.bytes.size(), 640u * 480u);
    size_t wrong = 0;
    for (size_t b = 0; b < 640u * 480u; ++b)
      if (f.bytes[b] != sim::gev::Camera::PixelValue(uint64_t(f.info.frameID), b)) ++wrong;
    EXPECT_EQ(wrong, 0u) << "frame " << f.info.frameID;
  }
}

// A block with a 2D and a 3D part: both parts are described, the image is the 2D part.
TEST_F(GevFeatures, AMultiPartBufferGivesItsTwoDAndThreeDParts) {
  Start(true);
  m_device.SetFeature("Width", "64");
  m_device.SetFeature("Height", "48");
  ASSERT_EQ(OBJ_SetI(Feature("GevSCCFGMultiPartEnable"), 1, 0), 0);
  const int nr = Acquire();
  ASSERT_GE(nr, 0);
  const HOBJ request = RequestList(nr);
  const HOBJ parts = OpenDevice::FindBelow(request, "BufferParts", 1);
  ASSERT_NE(parts, -1);
  struct Expected {
    int64_t type, size;
  } expected[] = {{1, 64 * 48}, {5, 64 * 48 * 2}};
  int index = 0;
  HOBJ part = -1;
  ASSERT_EQ(OBJ_GetFirstChild(parts, &part), 0);
  for (; part != -1 && index < 2; ++index) {
    EXPECT_EQ(ReadI(OpenDevice::FindBelow(part, "DataType", 1)), expected[index].type) << index;
    EXPECT_EQ(ReadI(OpenDevice::FindBelow(part, "DataSize", 1)), expected[index].size) << index;
    EXPECT_EQ(ReadI(OpenDevice::FindBelow(part, "Width", 1)), 64) << index;
    EXPECT_EQ(ReadI(OpenDevice::FindBelow(part, "Height", 1)), 48) << index;
    HOBJ next = -1;
    if (OBJ_GetNextSibling(part, &next) != 0) break;
    part = next;
  }
  EXPECT_EQ(index, 2);
  const Frame f = m_device.Take(nr);
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(f.width, 64);
  EXPECT_EQ(f.height, 48);
  ASSERT_GE(f.bytes.size(), 64u * 48u);
  size_t wrong = 0;
  for (size_t b = 0; b < 64u * 48u; ++b)
    if (f.bytes[b] != sim::gev::Camera::PixelValue(uint64_t(f.info.frameID), b)) ++wrong;
  EXPECT_EQ(wrong, 0u);
}

// Feature polling follows FeaturePollingEnable: a polled feature shows the device's new value only while on.
TEST_F(GevFeatures, FeaturePollingFollowsItsSettings) {
  Start(false);
  const HOBJ enable = System("FeaturePollingEnable");
  const HOBJ interval = System("FeaturePollingInterval_ms");
  EXPECT_EQ(ReadS(enable), "On");
  EXPECT_EQ(ReadI(interval), 200);
  EXPECT_NE(OBJ_SetI(interval, 4, 0), 0) << "below the minimum of 5 ms";
  ASSERT_EQ(OBJ_SetI(interval, 10, 0), 0);
  // The camera counts its uptime in seconds.
  const HOBJ uptime = Feature("DeviceUptime");
  const int64_t first = ReadI(uptime);
  EXPECT_TRUE(WaitUntil([&] { return ReadI(uptime) > first; })) << "polled while on";
  ASSERT_EQ(OBJ_SetS(enable, "Off", 0), 0);
  EXPECT_NE(Flags(interval) & kInvisible, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a poll under way when it went off
  const int64_t off = ReadI(uptime);
  EXPECT_FALSE(WaitUntil([&] { return ReadI(uptime) > off; }, std::chrono::milliseconds(2500)))
      << "not polled while off";
  ASSERT_EQ(OBJ_SetS(enable, "On", 0), 0);
  EXPECT_EQ(Flags(interval) & kInvisible, 0);
  EXPECT_TRUE(WaitUntil([&] { return ReadI(uptime) > off; })) << "polled again";
}

// The header generator's list: its default file name is built from the device's description.
TEST_F(GevFeatures, TheCodeGenerationListNamesItsDefaultHeader) {
  Start(false);
  if (std::getenv("ZOORVANT_DUZUDAV_SOURCE_DIR")) GTEST_SKIP() << "ZOORVANT_DUZUDAV_SOURCE_DIR is set";
  const HOBJ list = System("CodeGeneration");
  EXPECT_EQ(ReadS(OpenDevice::FindBelow(list, "OutputFileName", 1)),
            "/zoORVANT_CPP/zoORVANT_duzudav_GenICam_Corvel_GevSim_1.h");
  EXPECT_NE(OpenDevice::FindBelow(list, "GenerateCode@i", 1), -1);
  EXPECT_NE(OpenDevice::FindBelow(list, "LastResult", 1), -1);
}

// Command polling follows MethodPollingMaxRetryCount: the self test runs for three reads.
TEST_F(GevFeatures, CommandPollingFollowsItsSettings) {
  Start(false);
  const HOBJ retries = System("MethodPollingMaxRetryCount");
  ASSERT_EQ(OBJ_SetI(System("MethodPollingInterval_ms"), 5, 0), 0);
  const HOBJ selfTest = Feature("DeviceSelfTest@i");
  struct Case {
    int retries;
    bool succeeds;
  } cases[] = {{1, false}, {5, true}};
  for (const Case& c : cases) {
    ASSERT_EQ(OBJ_SetI(retries, c.retries, 0), 0);
    int result = 0;
    ASSERT_EQ(OBJ_Execute(selfTest, "", " ", &result), 0);
    EXPECT_EQ(result == 0, c.succeeds) << c.retries << " retries: " << result;
    // A self test given up on still runs in the device, which refuses the command meanwhile: end it.
    m_camera->SetRegister(sim::gev::Camera::kDeviceSelfTest, 0);
  }
}

}  // namespace
