// A GenTL consumer receives a PCIe camera's events: pcietransport.cti, copied beside a stand-in
// camera core that raises a line event for each write to its line register, on a simulated camera
// served by the pcikmd module. The consumer registers EVENT_REMOTE_DEVICE and reads each event's
// message and data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "consumer_helpers.h"
#include "isolated_test_child.h"
#include "platform/kernel/pci_bus.h"
#include "platform/kernel/wdm.h"
#include "sim/pcie/camera.h"

namespace {

namespace k = platform::kernel;
namespace fs = std::filesystem;
using namespace gentltest;

// Its presence in the environment tells main that this process is the child that runs the tests.
constexpr const char kChildMarker[] = "ZO_PCIE_EVENT_TEST_CHILD";
constexpr uint64_t kLineRegister = 0x1000;

// Low byte first: the bytes 05 90 give 0x9005.
uint16_t Le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
// The copy allows any alignment, such as offset 28 of a message, and takes the host's byte order,
// so it matches Le16 only on a little-endian host.
uint64_t Le64(const uint8_t* at) {
  uint64_t value = 0;
  std::memcpy(&value, at, 8);
  return value;
}

// The producer in a folder of its own with the stand-in core as its T core.
Api& ProducerWithEventCore() {
  // The variable must be set, since a path cannot be built from a null pointer.
  const fs::path folder = fs::path(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) / "producer";
  fs::create_directories(folder);
  const fs::path out = OutputDirectory();
  // Overwriting lets a copy left by an earlier run be replaced; without it copy_file fails on an
  // existing target. Both copies must be in place before the producer is loaded from this folder.
  fs::copy_file(out / "pcietransport.cti", folder / "pcietransport.cti", fs::copy_options::overwrite_existing);
  fs::copy_file(out / "pcie_event_core" / "libKTR_DQ-RL.T.so", folder / "libKTR_DQ-RL.T.so",
                fs::copy_options::overwrite_existing);
  return LoadedProducer((folder / "pcietransport.cti").string());
}

class PcieEvents : public testing::Test {
 protected:
  // A failed driver load is a fatal failure, so the test body is skipped, while TearDown still
  // runs.
  void SetUp() override {
    sim::pcie::CameraSettings settings;
    settings.identity.revisionId = 4;
    settings.bus = 3;
    camera = std::make_shared<sim::pcie::Camera>(settings);
    k::RegisterPciDevice("pcikmd", camera);
    ASSERT_EQ(k::LoadDriver("pcikmd"), k::STATUS_SUCCESS);
  }
  // The driver goes first, while the fixture still holds the camera; the pointer given at the end
  // must be the one registered.
  void TearDown() override {
    k::UnloadDriver("pcikmd");
    k::UnregisterPciDevice("pcikmd", camera.get());
  }
  std::shared_ptr<sim::pcie::Camera> camera;
};

TEST_F(PcieEvents, ACameraEventReachesTheConsumerWithItsData) {
  Api& a = ProducerWithEventCore();
  ASSERT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(a.TLOpen(&tl), GC_ERR_SUCCESS);
  bool8_t changed = 0;
  ASSERT_EQ(a.TLUpdateInterfaceList(tl, &changed, 1000), GC_ERR_SUCCESS);
  IF_HANDLE ifh = nullptr;
  ASSERT_EQ(a.TLOpenInterface(tl, "zoPCIe_Interface", &ifh), GC_ERR_SUCCESS);
  ASSERT_EQ(a.IFUpdateDeviceList(ifh, &changed, 1000), GC_ERR_SUCCESS) << GetLastError(a).text;
  char id[256] = {};
  size_t size = sizeof(id);
  ASSERT_EQ(a.IFGetDeviceID(ifh, 0, id, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(id, "KTR DQ-RL.0 EV000001");
  DEV_HANDLE dev = nullptr;
  ASSERT_EQ(a.IFOpenDevice(ifh, id, DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS) << GetLastError(a).text;
  EVENT_HANDLE event = nullptr;
  ASSERT_EQ(a.GCRegisterEvent(dev, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS) << GetLastError(a).text;
  PORT_HANDLE port = nullptr;
  ASSERT_EQ(a.DevGetPort(dev, &port), GC_ERR_SUCCESS);

  // The first value has eight different bytes, so a swapped or shifted byte shows; the second is
  // nearly all zeros, so remains of the first would show.
  for (uint64_t data : {0x1122334455667788ull, 0x0000000000000042ull}) {
    SCOPED_TRACE(data);
    // The size is both input and output: after the first round it holds 36 from the event, so it
    // is set again before each call.
    size = 8;
    ASSERT_EQ(a.GCWritePort(port, kLineRegister, &data, &size), GC_ERR_SUCCESS);
    uint8_t message[1024] = {};  // the event size the device reports
    size = sizeof(message);
    ASSERT_EQ(a.EventGetData(event, message, &size, 5000), GC_ERR_SUCCESS) << GetLastError(a).text;
    ASSERT_EQ(size, 36u);
    EXPECT_EQ(Le16(message + 6), 0x0C00) << "GenCP event command";
    // The length at offset 8 counts what follows the first 12 bytes: 12 + 24 = 36, the size
    // checked above.
    EXPECT_EQ(Le16(message + 8), 24);
    EXPECT_EQ(Le16(message + 14), 0x9005);
    // The core hands over the word as two halves; this holds only if the low half comes first in
    // the message.
    EXPECT_EQ(Le64(message + 28), data);
    // The core's clock gives 0x100000007, then 0x10000000E, so the high word is 1 in both rounds.
    EXPECT_EQ(Le64(message + 16) >> 32, 1u) << "the core's time stamp, high word above";

    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    char text[16] = {};
    size_t textSize = sizeof(text);
    ASSERT_EQ(a.EventGetDataInfo(event, message, size, EVENT_DATA_ID, &type, text, &textSize), GC_ERR_SUCCESS);
    // The ID as text is hexadecimal without a prefix; the numeric form below gives the same ID as
    // a number.
    EXPECT_STREQ(text, "9005");
    uint64_t numeric = 0;
    size_t numericSize = sizeof(numeric);
    ASSERT_EQ(a.EventGetDataInfo(event, message, size, EVENT_DATA_NUMID, &type, &numeric, &numericSize), GC_ERR_SUCCESS);
    EXPECT_EQ(numeric, 0x9005u);
    uint8_t value[64] = {};
    size_t valueSize = sizeof(value);
    ASSERT_EQ(a.EventGetDataInfo(event, message, size, EVENT_DATA_VALUE, &type, value, &valueSize), GC_ERR_SUCCESS);
    ASSERT_EQ(valueSize, 24u);
    // The value is the message without its first 12 bytes, so the data at offset 28 is found at 28
    // - 12 = 16.
    EXPECT_EQ(std::memcmp(value, message + 12, 24), 0);
    EXPECT_EQ(Le64(value + 16), data);
  }
  // Handles are closed in the reverse order of their opening, the event before its device.
  EXPECT_EQ(a.GCUnregisterEvent(dev, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DevClose(dev), GC_ERR_SUCCESS);
  EXPECT_EQ(a.IFClose(ifh), GC_ERR_SUCCESS);
  EXPECT_EQ(a.TLClose(tl), GC_ERR_SUCCESS);
  EXPECT_EQ(a.GCCloseLib(), GC_ERR_SUCCESS);
}

}  // namespace

// The program runs twice: without the marker it only starts the child and returns that result,
// with it the tests run in this process.
int main(int argc, char** argv) {
  if (std::getenv(kChildMarker)) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  return zotest::RunTestsInChild(argv, kChildMarker, "pcietransport_event_test",
                                 [](const fs::path&) {
    // This variable lists the folders where GenTL consumers look for producers; the test loads its
    // own copy by full path.
    unsetenv("GENICAM_GENTL64_PATH");
    // The copied producer finds the kit's libraries where they were built.
    setenv("LD_LIBRARY_PATH", OutputDirectory().c_str(), 1);
  });
}
