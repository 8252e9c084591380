// The frame trigger through pcietransport.cti on a simulated camera of each core: with TriggerMode
// On the camera sends a frame only for a trigger (TriggerSoftware, or an edge on an input line),
// with TriggerMode Off it runs free again.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "consumer_helpers.h"
#include "platform/genapi/node_map.h"
#include "platform/kernel/pci_bus.h"
#include "platform/kernel/wdm.h"
#include "sim/pcie/camera.h"
#include "sim/pcie/factory.h"

namespace {

namespace k = platform::kernel;
namespace ga = platform::genapi;
using namespace gentltest;

constexpr uint32_t kRegistersValidRegister = 0x10001D0;
// Longest wait before a check concludes that no frame is coming. A passing negative check uses all
// of it: the software test makes four for each core (one before the triggers, one after each of
// three), so 1600 ms a core.
constexpr int kNoFrameMs = 400;

Api& Transport() { return LoadedProducer(OutputDirectory() + "/pcietransport.cti"); }

// One free-running camera of the variant with its sensor, served by the pcikmd module.
struct Board {
  // The camera is fully set up before it is registered, and registered before the driver loads, so
  // the driver finds a finished device when it starts.
  Board(sim::pcie::CameraVariant variant, const char* model, uint8_t sensorType) {
    sim::pcie::CameraSettings settings;
    settings.variant = variant;
    settings.identity.subsystemId = 0x0A03;
    settings.atLocation = true;
    settings.freeRunning = true;
    camera = std::make_shared<sim::pcie::Camera>(settings);
    sim::pcie::FlashAtFactory(*camera, nullptr);
    camera->AttachImxSensor(model);
    camera->Lvds().SetGoodWindow(300, 90);
    camera->SensorEeprom().Load(0, {sensorType, 0, 0, 0, 1, 0, 0, 0, 0, 0});
    k::RegisterPciDevice("pcikmd", camera);
    // A constructor can't return a result, so the outcome is kept here and each test asserts it
    // before opening a Device.
    loaded = k::LoadDriver("pcikmd") == k::STATUS_SUCCESS;
  }
  // The driver goes first, while its device is still registered. The camera member is destroyed
  // only after this body, so the pointer passed here is still valid.
  ~Board() {
    k::UnloadDriver("pcikmd");
    k::UnregisterPciDevice("pcikmd", camera.get());
  }
  std::shared_ptr<sim::pcie::Camera> camera;
  bool loaded = false;
};

class RemotePort : public ga::IPort {
 public:
  RemotePort(Api& a, PORT_HANDLE port) : m_api(a), m_port(port) {}
  ga::EAccessMode GetAccessMode() const override { return ga::RW; }
  // The port function takes the size by pointer, hence the local copy. IPort gives no return value
  // to report a failed access, so an error code becomes an exception that passes up through the
  // node map call.
  void Read(void* buffer, int64_t address, int64_t length) override {
    size_t size = static_cast<size_t>(length);
    if (m_api.GCReadPort(m_port, static_cast<uint64_t>(address), buffer, &size) != GC_ERR_SUCCESS)
      throw std::runtime_error("GCReadPort failed");
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    size_t size = static_cast<size_t>(length);
    if (m_api.GCWritePort(m_port, static_cast<uint64_t>(address), buffer, &size) != GC_ERR_SUCCESS)
      throw std::runtime_error("GCWritePort failed");
  }

 private:
  Api& m_api;
  PORT_HANDLE m_port;
};

// The camera's device opened for control through the system and its interface, the description
// loaded into a node map on its remote port.
struct Device {
  // Each step needs the handle from the one before: library, system, interface, device, port. The
  // checks are EXPECT because gtest's fatal assertions can't be used in a constructor, so a failed
  // step is recorded and the rest still runs.
  explicit Device(Api& api) : a(api) {
    EXPECT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(a.TLOpen(&tl), GC_ERR_SUCCESS);
    bool8_t changed = 0;
    EXPECT_EQ(a.TLUpdateInterfaceList(tl, &changed, 1000), GC_ERR_SUCCESS);
    EXPECT_EQ(a.TLOpenInterface(tl, InterfaceIDContaining(a, tl, "zoPCIe").c_str(), &ifh), GC_ERR_SUCCESS);
    EXPECT_EQ(a.IFUpdateDeviceList(ifh, &changed, 1000), GC_ERR_SUCCESS);
    char id[256] = {};
    size_t size = sizeof(id);
    // Index 0 is enough, as each test registers a single camera.
    EXPECT_EQ(a.IFGetDeviceID(ifh, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(a.IFOpenDevice(ifh, id, DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS) << GetLastError(a).text;
    EXPECT_EQ(a.DevGetPort(dev, &port), GC_ERR_SUCCESS);
    // The description's size is asked for first, so the buffer holds the whole archive in one
    // read.
    std::vector<uint8_t> archive(ValueInfo<uint64_t>(a.GCGetPortURLInfo, port, 0u, URL_INFO_FILE_SIZE));
    size = archive.size();
    EXPECT_EQ(a.GCReadPort(port, 0xC0000000, archive.data(), &size), GC_ERR_SUCCESS);
    map._LoadXMLFromZIPData(archive.data(), archive.size());
    remote = std::make_unique<RemotePort>(a, port);
    // The nodes must be loaded before a port can be connected to them; from here on, reading or
    // setting a feature goes through RemotePort.
    EXPECT_TRUE(map._Connect(remote.get(), "Device"));
    uint32_t valid = 1;
    size = 4;
    EXPECT_EQ(a.GCWritePort(port, kRegistersValidRegister, &valid, &size), GC_ERR_SUCCESS);
  }
  // Children are closed before their parents, and the library last. A handle still null was never
  // opened and is skipped.
  ~Device() {
    if (dev) a.DevClose(dev);
    if (ifh) a.IFClose(ifh);
    if (tl) a.TLClose(tl);
    a.GCCloseLib();
  }
  // FromString parses the text according to the node's own type, so one helper sets both
  // enumerations ("Mono8") and integers ("64").
  void Set(const char* name, const char* value) {
    ga::CValuePtr node = map._GetNode(name);
    ASSERT_TRUE(node.IsValid()) << name;
    node->FromString(value);
  }
  void Execute(const char* name) {
    ga::CCommandPtr command = map._GetNode(name);
    ASSERT_TRUE(command.IsValid()) << name;
    command->Execute();
  }
  Api& a;
  TL_HANDLE tl = nullptr;
  IF_HANDLE ifh = nullptr;
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE port = nullptr;
  ga::CNodeMapRef map;
  std::unique_ptr<RemotePort> remote;
};

// The device's stream with its buffers queued and acquisition started.
struct Stream {
  // bufferBytes must hold a whole frame, so the callers read PayloadSize after setting PixelFormat
  // and Height. Buffers are queued and the event registered before acquisition starts, so the
  // first frame has somewhere to go and is signalled.
  Stream(Api& api, DEV_HANDLE dev, size_t bufferBytes, int count) : a(api) {
    char id[256] = {};
    size_t size = sizeof(id);
    EXPECT_EQ(a.DevGetDataStreamID(dev, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(a.DevOpenDataStream(dev, id, &ds), GC_ERR_SUCCESS);
    buffers.resize(count);
    for (BUFFER_HANDLE& b : buffers) {
      EXPECT_EQ(a.DSAllocAndAnnounceBuffer(ds, bufferBytes, nullptr, &b), GC_ERR_SUCCESS);
      EXPECT_EQ(a.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(a.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &newBuffer), GC_ERR_SUCCESS);
    EXPECT_EQ(a.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  }
  // Acquisition is stopped and the queues are discarded before the revokes, because a buffer still
  // queued can't be revoked. The tests declare the Stream after the Device, so this runs while the
  // device is still open.
  ~Stream() {
    a.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
    a.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD);
    a.GCUnregisterEvent(ds, EVENT_NEW_BUFFER);
    for (BUFFER_HANDLE b : buffers) a.DSRevokeBuffer(ds, b, nullptr, nullptr);
    a.DSClose(ds);
  }
  // The next filled buffer, queued again at once; false when none comes within the time.
  bool Frame(int timeoutMs) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof(data);
    // Every result but success counts as no frame, a timeout and an error alike.
    if (a.EventGetData(newBuffer, &data, &size, timeoutMs) != GC_ERR_SUCCESS) return false;
    // Requeuing keeps all the buffers in circulation, so four serve any number of frames. The
    // image data is not looked at.
    EXPECT_EQ(a.DSQueueBuffer(ds, data.BufferHandle), GC_ERR_SUCCESS);
    return true;
  }
  Api& a;
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE newBuffer = nullptr;
  std::vector<BUFFER_HANDLE> buffers;
};

struct Core {
  sim::pcie::CameraVariant variant;
  const char* model;
  uint8_t sensorType;
};
const Core kCores[] = {{sim::pcie::CameraVariant::T, "IMX174", 39}, {sim::pcie::CameraVariant::B, "IMX540", 77}};

// On each core: no frame while armed for a software trigger, exactly one per TriggerSoftware, none
// after them, and free-running frames again with TriggerMode Off.
TEST(PcieTransportTrigger, SoftwareTriggersGiveOneFrameEachAndTriggerModeOffRunsFree) {
  constexpr int kTriggers = 3;
  for (const Core& core : kCores) {
    SCOPED_TRACE(core.model);
    // Board, Device and Stream are destroyed in reverse order at the end of each pass, so the next
    // core starts with a newly loaded driver and a newly opened device.
    Board board(core.variant, core.model, core.sensorType);
    ASSERT_TRUE(board.loaded);
    Device d(Transport());
    d.Set("PixelFormat", "Mono8");
    d.Set("Height", "64");
    // The typed pointer is valid only if the node exists and is an enumeration, so the next check
    // covers both.
    ga::CEnumerationPtr source = d.map._GetNode("TriggerSource");
    ASSERT_TRUE(source.IsValid()) << "TriggerSource is an enumeration";
    ASSERT_TRUE(ga::IsAvailable(source->GetEntryByName("Software")));
    // The selector comes first, since it decides which trigger the source and mode settings apply
    // to.
    d.Set("TriggerSelector", "FrameStart");
    d.Set("TriggerSource", "Software");
    d.Set("TriggerMode", "On");
    EXPECT_EQ(source->ToString(), "Software");
    ga::CIntegerPtr payload = d.map._GetNode("PayloadSize");
    Stream stream(d.a, d.dev, static_cast<size_t>(payload->GetValue()), 4);
    d.Execute("AcquisitionStart");
    EXPECT_FALSE(stream.Frame(kNoFrameMs)) << "no frame without a trigger";
    for (int i = 0; i < kTriggers; ++i) {
      SCOPED_TRACE(i);
      d.Execute("TriggerSoftware");
      EXPECT_TRUE(stream.Frame(5000));
      // This wait has to run out: a second frame from the same trigger would arrive here and fail
      // the test.
      EXPECT_FALSE(stream.Frame(kNoFrameMs)) << "one frame a trigger";
    }
    d.Execute("AcquisitionStop");
    // The mode is changed while the camera is stopped. The stream's own acquisition keeps running,
    // so the same buffers take the free-running frames.
    d.Set("TriggerMode", "Off");
    d.Execute("AcquisitionStart");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(stream.Frame(5000)) << "free-running again";
    d.Execute("AcquisitionStop");
  }
}

// A rising edge on Line4 chosen as the trigger source sends a frame; the source Off sends none.
TEST(PcieTransportTrigger, ALineEdgeTriggersAFrame) {
  Board board(sim::pcie::CameraVariant::T, "IMX174", 39);
  ASSERT_TRUE(board.loaded);
  Device d(Transport());
  d.Set("PixelFormat", "Mono8");
  d.Set("Height", "64");
  d.Set("TriggerSelector", "FrameStart");
  d.Set("TriggerSource", "Line4");
  d.Set("TriggerActivation", "RisingEdge");
  d.Set("TriggerMode", "On");
  ga::CIntegerPtr payload = d.map._GetNode("PayloadSize");
  Stream stream(d.a, d.dev, static_cast<size_t>(payload->GetValue()), 4);
  d.Execute("AcquisitionStart");
  EXPECT_FALSE(stream.Frame(kNoFrameMs));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(board.camera->Io().PulseInput(0, 100));  // Line4 is input 0
    EXPECT_TRUE(stream.Frame(5000)) << i;
    // A pulse has a rising and a falling edge; a frame for the falling one as well would show up
    // here.
    EXPECT_FALSE(stream.Frame(kNoFrameMs)) << i;
  }
  // TriggerMode stays On, so the camera doesn't fall back to free running, and the pulse on the
  // line no longer counts. The source is switched with acquisition still running.
  d.Set("TriggerSource", "Off");
  ASSERT_TRUE(board.camera->Io().PulseInput(0, 100));
  EXPECT_FALSE(stream.Frame(kNoFrameMs)) << "the source Off";
  d.Execute("AcquisitionStop");
}

}  // namespace
