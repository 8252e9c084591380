// A GenTL consumer of pcietransport.cti on simulated cameras served by the pcikmd module: from
// GCInitLib to GCCloseLib through interfaces, devices, the remote port, the description file
// loaded into our node map, and a stream of frames; one private core per camera; access modes
// held across two processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "camcore/administrator.h"
#include "consumer_helpers.h"
#include "fpga_image/fpga_image.h"
#include "isolated_test_child.h"
#include "platform/genapi/adapters.h"
#include "platform/genapi/node_map.h"
#include "platform/kernel/pci_bus.h"
#include "platform/kernel/wdm.h"
#include "sim/pcie/camera.h"
#include "sim/pcie/eeprom.h"
#include "sim/pcie/factory.h"
#include "sim/pcie/host_memory.h"
#include "sim/pcie/liquid_lens.h"
#include "sim/pcie/microsequencer.h"
#include "sim/pcie/spi_flash.h"
#include "sim/pcie/stepper_lens.h"
#include "skip_policy.h"

extern char** environ;

namespace {

namespace k = platform::kernel;
namespace ga = platform::genapi;
using namespace gentltest;

constexpr const char kChildMarker[] = "ZO_PCIE_PRODUCER_TEST_CHILD";
constexpr const char kProbeVariable[] = "ZO_PCIE_ACCESS_PROBE";
constexpr uint32_t kWidth = 64, kHeight = 32;
constexpr uint32_t kWidthRegister = 0x1010020, kHeightRegister = 0x1010024, kPixelFormatRegister = 0x10100DC;
constexpr uint64_t kStreamLostFrameCount = 0x20000D8;
constexpr uint32_t kRegistersValidRegister = 0x10001D0;
constexpr uint32_t kAcquisitionCommandRegister = 0x10201B0;
constexpr uint32_t kScratchRegister = 0x1050000;  // a plain RW register of the core's map

// What the producer asks of a caller before a device reset or a firmware update.
constexpr const char kAdministratorRights[] =
    "administrator rights: root or CAP_SYS_ADMIN, in the machine's own user namespace";

Api& Transport() { return LoadedProducer(OutputDirectory() + "/pcietransport.cti"); }

// The simulated board as the PCI bus shows a real camera: pcikmd reports no simulated device, so
// the core takes it for a camera with its maker's bitstream.
class BoardOnTheBus final : public k::PciBus {
 public:
  explicit BoardOnTheBus(std::shared_ptr<sim::pcie::Camera> board) : m_board(std::move(board)) {}
  std::string Location() const override { return m_board->Location(); }
  std::string InstanceId() override { return m_board->InstanceId(); }
  uint32_t BusNumber() const override { return m_board->BusNumber(); }
  uint32_t DeviceNumber() const override { return m_board->DeviceNumber(); }
  uint32_t FunctionNumber() const override { return m_board->FunctionNumber(); }
  size_t ReadConfig(uint32_t offset, void* data, size_t length) override {
    return m_board->ReadConfig(offset, data, length);
  }
  uint64_t BarAddress() const override { return m_board->BarAddress(); }
  uint64_t BarLength() const override { return m_board->BarLength(); }
  uint32_t Read32(uint64_t offset) override { return m_board->Read32(offset); }
  uint64_t Read64(uint64_t offset) override { return m_board->Read64(offset); }
  void Write32(uint64_t offset, uint32_t value) override { m_board->Write32(offset, value); }
  k::PciInterruptMode InterruptMode() const override { return m_board->InterruptMode(); }
  uint32_t InterruptMessages() const override { return m_board->InterruptMessages(); }
  k::NTSTATUS Connect(k::PciBusEvents* sink) override { return m_board->Connect(sink); }
  void Disconnect() override { m_board->Disconnect(); }
  k::NTSTATUS MapDma(void* address, size_t length, uint64_t* busAddress) override {
    return m_board->MapDma(address, length, busAddress);
  }
  void UnmapDma(uint64_t busAddress, size_t length) override { m_board->UnmapDma(busAddress, length); }

 private:
  std::shared_ptr<sim::pcie::Camera> m_board;
};

// Two simulated cameras on buses 3 and 4 (of family 4, T, unless asked otherwise; family 1 is a B
// camera), listed at their PCI
// locations, as they come from the factory with the core's firmware; the first with an SPI flash
// when asked, and shown as a real camera on the bus when asked.
struct Cameras {
  explicit Cameras(bool withFlash = false, std::vector<uint8_t> families = {4, 4}, bool firstOnTheBus = false) {
    for (uint32_t bus : {3u, 4u}) {
      sim::pcie::CameraSettings settings;
      settings.identity.revisionId = families[bus - 3];
      if (families[bus - 3] == 1) settings.variant = sim::pcie::CameraVariant::B;
      settings.identity.subsystemId = 0x0A03;
      settings.bus = bus;
      settings.atLocation = true;
      auto camera = std::make_shared<sim::pcie::Camera>(settings);
      if (withFlash && bus == 3) {
        flash = std::make_shared<sim::pcie::SpiFlash>();
        camera->Spi().Attach(flash);
      }
      sim::pcie::FlashAtFactory(*camera, bus == 3 ? flash.get() : nullptr);
      std::shared_ptr<k::PciBus> device = camera;
      if (firstOnTheBus && bus == 3) device = std::make_shared<BoardOnTheBus>(camera);
      k::RegisterPciDevice("pcikmd", device);
      cameras.push_back(camera);
      registered.push_back(device);
    }
    loaded = k::LoadDriver("pcikmd") == k::STATUS_SUCCESS;
  }
  // One camera of the variant, as a user's camera streams: free-running, flashed at the factory,
  // with the sensor on its board (its type in the sensor EEPROM) on lanes that lock.
  Cameras(sim::pcie::CameraVariant variant, const char* model, uint8_t sensorType) {
    sim::pcie::CameraSettings settings;
    settings.variant = variant;
    settings.identity.subsystemId = 0x0A03;
    settings.atLocation = true;
    settings.freeRunning = true;
    auto camera = std::make_shared<sim::pcie::Camera>(settings);
    sim::pcie::FlashAtFactory(*camera, nullptr);
    sensor = camera->AttachImxSensor(model);
    camera->Lvds().SetGoodWindow(300, 90);
    camera->SensorEeprom().Load(0, {sensorType, 0, 0, 0, 1, 0, 0, 0, 0, 0});
    k::RegisterPciDevice("pcikmd", camera);
    cameras.push_back(camera);
    registered.push_back(camera);
    loaded = k::LoadDriver("pcikmd") == k::STATUS_SUCCESS;
  }
  ~Cameras() {
    k::UnloadDriver("pcikmd");
    for (auto& device : registered) k::UnregisterPciDevice("pcikmd", device.get());
  }
  std::vector<std::shared_ptr<sim::pcie::Camera>> cameras;
  std::vector<std::shared_ptr<k::PciBus>> registered;
  std::shared_ptr<sim::pcie::SpiFlash> flash;
  std::shared_ptr<sim::pcie::ImxSensor> sensor;
  bool loaded = false;
};

// Opens device `id` with `access` and, when `port` is given, gets its remote port.
void OpenDevice(Api& a, IF_HANDLE ifh, const std::string& id, DEV_HANDLE* dev, PORT_HANDLE* port = nullptr,
                DEVICE_ACCESS_FLAGS access = DEVICE_ACCESS_CONTROL) {
  ASSERT_EQ(a.IFOpenDevice(ifh, id.c_str(), access, dev), GC_ERR_SUCCESS) << GetLastError(a).text;
  if (port) {
    ASSERT_EQ(a.DevGetPort(*dev, port), GC_ERR_SUCCESS);
  }
}

// The system, the PCIe interface and its device list, opened for a test.
struct Session {
  explicit Session(Api& api) : a(api) {
    EXPECT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(a.TLOpen(&tl), GC_ERR_SUCCESS);
    bool8_t changed = 0;
    EXPECT_EQ(a.TLUpdateInterfaceList(tl, &changed, 1000), GC_ERR_SUCCESS);
    interfaceID = InterfaceIDContaining(a, tl, "zoPCIe");
    EXPECT_EQ(interfaceID, "zoPCIe_Interface");
    EXPECT_EQ(a.TLOpenInterface(tl, interfaceID.c_str(), &ifh), GC_ERR_SUCCESS);
    EXPECT_EQ(a.IFUpdateDeviceList(ifh, &changed, 1000), GC_ERR_SUCCESS);
    uint32_t count = 0;
    EXPECT_EQ(a.IFGetNumDevices(ifh, &count), GC_ERR_SUCCESS);
    for (uint32_t i = 0; i < count; ++i) {
      char id[256] = {};
      size_t size = sizeof(id);
      EXPECT_EQ(a.IFGetDeviceID(ifh, i, id, &size), GC_ERR_SUCCESS);
      devices.push_back(id);
    }
  }
  // Opens the listed device `index`; see OpenDevice.
  void Open(size_t index, DEV_HANDLE* dev, PORT_HANDLE* port = nullptr,
            DEVICE_ACCESS_FLAGS access = DEVICE_ACCESS_CONTROL) {
    OpenDevice(a, ifh, devices.at(index), dev, port, access);
  }
  ~Session() {
    if (ifh) a.IFClose(ifh);
    if (tl) a.TLClose(tl);
    a.GCCloseLib();
  }
  Api& a;
  TL_HANDLE tl = nullptr;
  IF_HANDLE ifh = nullptr;
  std::string interfaceID;
  std::vector<std::string> devices;
};

// The remote port as our node map reaches it.
class RemotePort : public ga::IPort {
 public:
  RemotePort(Api& a, PORT_HANDLE port) : m_api(a), m_port(port) {}
  ga::EAccessMode GetAccessMode() const override { return ga::RW; }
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

// The description archive read through the device's port into `map`, connected over `remote`.
void LoadDescription(Api& a, PORT_HANDLE port, ga::CNodeMapRef& map, RemotePort& remote) {
  std::vector<uint8_t> archive(ValueInfo<uint64_t>(a.GCGetPortURLInfo, port, 0u, URL_INFO_FILE_SIZE));
  size_t size = archive.size();
  ASSERT_EQ(a.GCReadPort(port, 0xC0000000, archive.data(), &size), GC_ERR_SUCCESS);
  ASSERT_NO_THROW(map._LoadXMLFromZIPData(archive.data(), archive.size()));
  ASSERT_TRUE(map._Connect(&remote, "Device"));
}

uint32_t ReadWord(Api& a, PORT_HANDLE port, uint64_t address) {
  uint32_t value = 0;
  size_t size = 4;
  EXPECT_EQ(a.GCReadPort(port, address, &value, &size), GC_ERR_SUCCESS) << std::hex << address;
  return value;
}

GC_ERROR WriteWord(Api& a, PORT_HANDLE port, uint64_t address, uint32_t value) {
  size_t size = 4;
  return a.GCWritePort(port, address, &value, &size);
}

std::string DataFolder() { return std::string(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) + "/KTR_DQ-RL_Data"; }

bool MapsContain(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(part) != std::string::npos) return true;
  return false;
}

class PcieTransport : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cameras.loaded); }
  Cameras cameras;
};

// The description file as a host meets it on the shipped core: every register it declares on the
// device's port is answered, the features whose implemented bits the managers set are offered, and
// selector-indexed features write the word of their selector.
TEST_F(PcieTransport, EveryDescriptionRegisterIsAnsweredByTheCore) {
  Api& a = Transport();
  Session s(a);
  ASSERT_FALSE(s.devices.empty());
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE port = nullptr;
  ASSERT_NO_FATAL_FAILURE(s.Open(0, &dev, &port));
  ga::CNodeMapRef map;
  RemotePort remote(a, port);
  ASSERT_NO_FATAL_FAILURE(LoadDescription(a, port, map, remote));

  // Every readable value: each read goes through the producer to the core's register map.
  ga::NodeList_t nodes;
  map._GetNodes(nodes);
  size_t answered = 0;
  for (ga::INode* node : nodes) {
    const ga::EInterfaceType type = node->GetPrincipalInterfaceType();
    if (type == ga::intfICommand || type == ga::intfICategory || type == ga::intfIEnumEntry || type == ga::intfIPort ||
        type == ga::intfIBase)
      continue;
    auto* value = dynamic_cast<ga::IValue*>(node);
    if (value == nullptr || !ga::IsReadable(value)) continue;
    try {
      value->ToString();
      ++answered;
    } catch (const std::exception& e) {
      ADD_FAILURE() << node->GetName() << ": " << e.what();
    }
  }
  EXPECT_GT(answered, 300u);

  // Implemented by the streaming manager's bits; not by the bits the core clears after start-up.
  for (const char* name : {"ChunkModeActive", "ChunkSelector", "ChunkEnable", "DeviceLinkSelector", "DeviceLinkSpeed",
                           "DeviceLinkConnectionCount", "zoPCIeLaneDataRate", "DeviceLinkThroughputLimitMode",
                           "DeviceLinkThroughputLimit", "DeviceStreamChannelSelector", "DeviceStreamChannelPacketSize"})
    EXPECT_TRUE(ga::IsImplemented(map._GetNode(name))) << name;
  EXPECT_FALSE(ga::IsImplemented(map._GetNode("zoMultiExposureCount")));
  ga::CEnumerationPtr chunks = map._GetNode("ChunkSelector");
  ASSERT_TRUE(chunks.IsValid());
  for (const char* entry : {"Image", "OffsetX", "Timestamp", "ExposureTime", "Gain", "zoCustomIdentifier"})
    EXPECT_TRUE(ga::IsImplemented(chunks->GetEntryByName(entry))) << entry;
  ga::CIntegerPtr linkSpeed = map._GetNode("DeviceLinkSpeed");
  EXPECT_GT(linkSpeed->GetValue(), 0);
  ga::CIntegerPtr major = map._GetNode("zoCustomCommandInterpreterVersionMajor");
  EXPECT_EQ(major->GetValue(), 2);

  // Selected features reach their selector's word.
  ga::CEnumerationPtr event = map._GetNode("EventSelector"), notification = map._GetNode("EventNotification");
  event->FromString("Line4RisingEdge");
  notification->FromString("On");
  EXPECT_EQ(ReadWord(a, port, 0x1160004 + 4 * 1), 1u);
  // An edge of input Line4: its event's data reaches the event's features through the producer.
  EVENT_HANDLE deviceEvent = nullptr;
  ASSERT_EQ(a.GCRegisterEvent(dev, EVENT_REMOTE_DEVICE, &deviceEvent), GC_ERR_SUCCESS) << GetLastError(a).text;
  cameras.cameras[0]->Io().SetInput(0, true);
  uint8_t message[1024] = {};
  size_t messageSize = sizeof(message);
  ASSERT_EQ(a.EventGetData(deviceEvent, message, &messageSize, 5000), GC_ERR_SUCCESS) << GetLastError(a).text;
  cameras.cameras[0]->Io().SetInput(0, false);
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  char id[16] = {};
  size_t idSize = sizeof(id);
  ASSERT_EQ(a.EventGetDataInfo(deviceEvent, message, messageSize, EVENT_DATA_ID, &type, id, &idSize), GC_ERR_SUCCESS);
  EXPECT_STREQ(id, "9005");
  uint8_t data[64] = {};
  size_t dataSize = sizeof(data);
  ASSERT_EQ(a.EventGetDataInfo(deviceEvent, message, messageSize, EVENT_DATA_VALUE, &type, data, &dataSize), GC_ERR_SUCCESS);
  ga::CEventAdapterGeneric events(map._Ptr());
  events.DeliverMessage(data, static_cast<uint32_t>(dataSize), ga::gcstring(id));
  ga::CIntegerPtr eventId = map._GetNode("EventLine4RisingEdge"), eventTime = map._GetNode("EventLine4RisingEdgeTimestamp");
  ASSERT_TRUE(eventId.IsValid() && eventTime.IsValid());
  EXPECT_EQ(eventId->GetValue(), 0x9005);
  uint64_t sent = 0;
  std::memcpy(&sent, data + 4, 8);
  EXPECT_EQ(static_cast<uint64_t>(eventTime->GetValue()), sent);
  EXPECT_NE(sent, 0u) << "the core's time of the edge";
  EXPECT_FALSE(ga::IsReadable(map._GetNode("EventFrameEndTimestamp"))) << "no FrameEnd event delivered";
  EXPECT_EQ(a.GCUnregisterEvent(dev, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
  chunks->FromString("Timestamp");
  ga::CBooleanPtr enable = map._GetNode("ChunkEnable");
  enable->SetValue(false);
  EXPECT_EQ(ReadWord(a, port, 0x1120004 + 4 * 6), 0u);
  EXPECT_EQ(ReadWord(a, port, 0x1120004), 1u) << "the image chunk stays on";
  ga::CEnumerationPtr trigger = map._GetNode("TriggerSelector"), triggerMode = map._GetNode("TriggerMode");
  trigger->FromString("FrameBurstStart");
  triggerMode->FromString("On");
  EXPECT_EQ(ReadWord(a, port, 0x1020070 + 4 * 13), 1u);
  EXPECT_EQ(ReadWord(a, port, 0x1020070), 0u);
  ga::CEnumerationPtr gainSelector = map._GetNode("GainSelector");
  ga::CFloatPtr gain = map._GetNode("Gain");
  gainSelector->FromString("DigitalAll");
  EXPECT_EQ(ReadWord(a, port, 0x10201EC), 1u) << "the camera holds GainSelector";
  gain->SetValue(2.5);
  EXPECT_EQ(ReadWord(a, port, 0x10201F0 + 4), 2500u);
  EXPECT_DOUBLE_EQ(gain->GetValue(), 2.5);
  EXPECT_EQ(a.DevClose(dev), GC_ERR_SUCCESS);
}

TEST_F(PcieTransport, ConsumerStreamsTheSimulatorsFramesWithTheirInfoChunks) {
  Api& a = Transport();
  Session s(a);
  EXPECT_EQ(StringInfo(a.GCGetInfo, TL_INFO_NAME), "pcietransport.cti");
  ASSERT_EQ(s.devices.size(), 2u);
  EXPECT_EQ(s.devices[0].rfind("KTR DQ-RL.0 ", 0), 0u) << s.devices[0];
  EXPECT_EQ(s.devices[1].rfind("KTR DQ-RL.1 ", 0), 0u) << s.devices[1];
  EXPECT_EQ(StringInfo(a.IFGetDeviceInfo, s.ifh, s.devices[0].c_str(), DEVICE_INFO_TLTYPE), "PCI");
  EXPECT_EQ(StringInfo(a.IFGetDeviceInfo, s.ifh, s.devices[0].c_str(), DEVICE_INFO_VENDOR), "Corvel");

  DEV_HANDLE dev = nullptr;
  PORT_HANDLE port = nullptr;
  ASSERT_NO_FATAL_FAILURE(s.Open(0, &dev, &port));

  // The description file: its URL, then the archive read through the port into our node map.
  uint32_t urls = 0;
  ASSERT_EQ(a.GCGetNumPortURLs(port, &urls), GC_ERR_SUCCESS);
  ASSERT_EQ(urls, 1u);
  const std::string url = StringInfo(a.GCGetPortURLInfo, port, 0u, URL_INFO_URL);
  ASSERT_EQ(url.rfind("local:", 0), 0u) << url;
  ASSERT_GT(ValueInfo<uint64_t>(a.GCGetPortURLInfo, port, 0u, URL_INFO_FILE_SIZE), 0u);
  ga::CNodeMapRef map;
  RemotePort remote(a, port);
  ASSERT_NO_FATAL_FAILURE(LoadDescription(a, port, map, remote));
  ga::CStringPtr vendor = map._GetNode("DeviceVendorName");
  ASSERT_TRUE(vendor);
  EXPECT_EQ(std::string(vendor->GetValue().c_str()), "Corvel");

  // An unaligned read is served from the covering words.
  uint8_t two[2] = {};
  size_t size = 2;
  ASSERT_EQ(a.GCReadPort(port, 0x1000484 + 1, two, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(two), 2), "or");

  ASSERT_EQ(WriteWord(a, port, kPixelFormatRegister, 0x01080001), GC_ERR_SUCCESS);  // Mono8
  ASSERT_EQ(WriteWord(a, port, kWidthRegister, kWidth), GC_ERR_SUCCESS);
  ASSERT_EQ(WriteWord(a, port, kHeightRegister, kHeight), GC_ERR_SUCCESS);
  ga::CIntegerPtr payloadNode = map._GetNode("PayloadSize");
  ASSERT_TRUE(payloadNode);
  const int64_t payload = payloadNode->GetValue();
  EXPECT_EQ(payload, 4096 + 4096);

  // The simulator fills each frame's image and trailer page, chunk mode on.
  sim::pcie::Camera& camera = *cameras.cameras[0];
  camera.Engine().SetPayloadBytes(kWidth * kHeight);
  camera.Engine().SetTrailerPage([](uint64_t frame, uint64_t bytes, uint8_t* page) {
    sim::pcie::TrailerFields fields;
    fields.width = kWidth;
    fields.pixelFormat = 0x01080001;  // Mono8, as set above
    fields.statusFlags = 1u << 15;
    // Frame ids 1, 2, 3, then 6: two frames lost on the way.
    sim::pcie::FillTrailerPage(fields, frame < 3 ? frame : frame + 2, bytes, page);
  });

  char streamID[256] = {};
  size = sizeof(streamID);
  ASSERT_EQ(a.DevGetDataStreamID(dev, 0, streamID, &size), GC_ERR_SUCCESS);
  DS_HANDLE ds = nullptr;
  ASSERT_EQ(a.DevOpenDataStream(dev, streamID, &ds), GC_ERR_SUCCESS);
  EXPECT_EQ(ValueInfo<uint64_t>(a.DSGetInfo, ds, STREAM_INFO_PAYLOAD_SIZE), static_cast<uint64_t>(payload));
  std::vector<BUFFER_HANDLE> buffers(4);
  for (BUFFER_HANDLE& b : buffers) {
    ASSERT_EQ(a.DSAllocAndAnnounceBuffer(ds, static_cast<size_t>(payload), nullptr, &b), GC_ERR_SUCCESS);
    ASSERT_EQ(a.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
  }
  EVENT_HANDLE newBuffer = nullptr;
  ASSERT_EQ(a.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &newBuffer), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  // The device control manager sets the register-set validity once it is part of the core; until
  // then the flag is set here so that the acquisition command is taken.
  if (ReadWord(a, port, kRegistersValidRegister) != 1) {
    ASSERT_EQ(WriteWord(a, port, kRegistersValidRegister, 1), GC_ERR_SUCCESS);
  }
  ga::CCommandPtr start = map._GetNode("AcquisitionStart");
  ASSERT_TRUE(start);
  start->Execute();
  camera.Engine().QueueFrames(6);

  for (uint64_t frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(frame);
    EVENT_NEW_BUFFER_DATA data{};
    size = sizeof(data);
    ASSERT_EQ(a.EventGetData(newBuffer, &data, &size, 5000), GC_ERR_SUCCESS);
    EXPECT_EQ(ValueInfo<uint64_t>(a.DSGetBufferInfo, ds, data.BufferHandle, BUFFER_INFO_FRAMEID),
              frame < 3 ? frame + 1 : frame + 3);
    EXPECT_EQ(ValueInfo<uint8_t>(a.DSGetBufferInfo, ds, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE), 0);
    EXPECT_EQ(ValueInfo<size_t>(a.DSGetBufferInfo, ds, data.BufferHandle, BUFFER_INFO_WIDTH), kWidth);
    EXPECT_EQ(ValueInfo<size_t>(a.DSGetBufferInfo, ds, data.BufferHandle, BUFFER_INFO_HEIGHT), kHeight);
    const auto* pixels = ValueInfo<uint8_t*>(a.DSGetBufferInfo, ds, data.BufferHandle, BUFFER_INFO_BASE);
    ASSERT_NE(pixels, nullptr);
    for (uint64_t o = 0; o < kWidth * kHeight; o += 61) ASSERT_EQ(pixels[o], sim::pcie::SimPixel(frame, o)) << o;
    // The image tagged as a chunk, then the info chunk.
    EXPECT_EQ(ValueInfo<size_t>(a.DSGetBufferInfo, ds, data.BufferHandle, BUFFER_INFO_SIZE_FILLED),
              kWidth * kHeight + 8 + 112);
    SINGLE_CHUNK_DATA chunks[4] = {};
    size_t count = 4;
    ASSERT_EQ(a.DSGetBufferChunkData(ds, data.BufferHandle, chunks, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(chunks[0].ChunkID, 0x44455569u);
    EXPECT_EQ(chunks[0].ChunkLength, 104);
    EXPECT_EQ(chunks[1].ChunkID, 0x11223344u);
    EXPECT_EQ(chunks[1].ChunkLength, static_cast<ptrdiff_t>(kWidth * kHeight));
    ASSERT_EQ(a.DSQueueBuffer(ds, data.BufferHandle), GC_ERR_SUCCESS);
  }
  EXPECT_EQ(ValueInfo<uint64_t>(a.DSGetInfo, ds, STREAM_INFO_NUM_DELIVERED), 6u);
  uint64_t lost = 0;
  size = sizeof(lost);
  ASSERT_EQ(a.GCReadPort(ds, kStreamLostFrameCount, &lost, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(lost, 2u) << "frame id 3, then 6";
  ASSERT_EQ(a.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  ASSERT_EQ(a.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  for (BUFFER_HANDLE b : buffers) EXPECT_EQ(a.DSRevokeBuffer(ds, b, nullptr, nullptr), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DSClose(ds), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DevClose(dev), GC_ERR_SUCCESS);
}

// The first device of a session opened for control, its description loaded into a node map on
// its remote port.
struct RemoteDevice {
  explicit RemoteDevice(Session& s) : a(s.a) {
    s.Open(0, &dev, &port);
    remote = std::make_unique<RemotePort>(a, port);
    LoadDescription(a, port, map, *remote);
    // Until the device control manager sets the register-set validity, the flag is set here so
    // that acquisition commands are taken.
    if (ReadWord(a, port, kRegistersValidRegister) != 1) {
      EXPECT_EQ(WriteWord(a, port, kRegistersValidRegister, 1), GC_ERR_SUCCESS);
    }
  }
  ~RemoteDevice() {
    if (dev) a.DevClose(dev);
  }
  void Set(const char* name, const std::string& value) {
    ga::CValuePtr node = map._GetNode(name);
    ASSERT_TRUE(node.IsValid()) << name;
    node->FromString(value.c_str());
  }
  void Execute(const char* name) {
    ga::CCommandPtr command = map._GetNode(name);
    ASSERT_TRUE(command.IsValid()) << name;
    command->Execute();
  }
  int64_t Integer(const char* name) {
    ga::CIntegerPtr node = map._GetNode(name);
    return node.IsValid() ? node->GetValue() : -1;
  }
  Api& a;
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE port = nullptr;
  ga::CNodeMapRef map;
  std::unique_ptr<RemotePort> remote;
};

// The data stream of a device with its buffers announced and queued, the new-buffer event
// registered.
struct Stream {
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
  ~Stream() {
    a.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
    a.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD);
    a.GCUnregisterEvent(ds, EVENT_NEW_BUFFER);
    for (BUFFER_HANDLE b : buffers) a.DSRevokeBuffer(ds, b, nullptr, nullptr);
    a.DSClose(ds);
  }
  // The next filled buffer, or null when none comes within the time.
  BUFFER_HANDLE Next(int timeoutMs) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof(data);
    return a.EventGetData(newBuffer, &data, &size, timeoutMs) == GC_ERR_SUCCESS ? data.BufferHandle : nullptr;
  }
  Api& a;
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE newBuffer = nullptr;
  std::vector<BUFFER_HANDLE> buffers;
};

// A sequencer run of three sets of different size, exposure and gain on the B core, the camera
// running free: the frames cycle through the sets, each with its set's size, and the chunk data
// the camera appended names its set, exposure and gain.
TEST(PcieTransportSequencer, FramesCycleThroughTheSetsEachWithItsOwnSizeAndChunkData) {
  Cameras cameras(sim::pcie::CameraVariant::B, "IMX540", 77);
  ASSERT_TRUE(cameras.loaded);
  Api& a = Transport();
  Session s(a);
  ASSERT_EQ(s.devices.size(), 1u);
  RemoteDevice d(s);
  ASSERT_TRUE(ga::IsImplemented(d.map._GetNode("SequencerMode"))) << "the B core's sequencer";
  struct Set {
    int64_t width, height, offsetX, offsetY, exposureUs;
    double gain;
  };
  const Set sets[] = {{1024, 480, 0, 0, 3000, 0.0}, {640, 240, 64, 32, 6000, 6.0}, {2048, 128, 128, 16, 9000, 12.0}};
  d.Set("PixelFormat", "Mono8");
  // 10 frames a second: each frame event's step is done long before the next frame starts.
  d.Set("AcquisitionFrameRateEnable", "1");
  d.Set("AcquisitionFrameRate", "1000");
  d.Set("SequencerMode", "Off");
  d.Set("SequencerConfigurationMode", "On");
  for (const char* feature : {"zoImagePositionAndSize", "ExposureTime", "Gain"}) {
    d.Set("SequencerFeatureSelector", feature);
    d.Set("SequencerFeatureEnable", "1");
  }
  for (int set = 0; set < 3; ++set) {
    const Set& v = sets[set];
    d.Set("SequencerSetSelector", std::to_string(set));
    d.Set("OffsetX", "0");
    d.Set("OffsetY", "0");
    d.Set("Width", std::to_string(v.width));
    d.Set("Height", std::to_string(v.height));
    d.Set("OffsetX", std::to_string(v.offsetX));
    d.Set("OffsetY", std::to_string(v.offsetY));
    d.Set("ExposureTime", std::to_string(v.exposureUs));
    d.Set("Gain", std::to_string(v.gain));
    d.Execute("SequencerSetSave");
  }
  d.Set("SequencerSetSelector", "2");
  d.Set("SequencerPathSelector", "0");
  d.Set("SequencerSetNext", "0");  // 0, 1, 2, 0, ...
  d.Set("SequencerSetStart", "0");
  d.Set("SequencerConfigurationMode", "Off");
  d.Set("SequencerMode", "On");
  d.Set("ChunkModeActive", "1");
  for (const char* chunk : {"SequencerSetActive", "ExposureTime", "Gain"}) {
    d.Set("ChunkSelector", chunk);
    d.Set("ChunkEnable", "1");
  }
  const int64_t payload = d.Integer("PayloadSize");
  EXPECT_GE(payload, 1024 * 480 + 4096) << "room for the largest set";

  Stream stream(a, d.dev, static_cast<size_t>(payload), 6);
  d.Execute("AcquisitionStart");
  ga::CChunkAdapterGeneric chunks(d.map._Ptr());
  ga::CIntegerPtr setActive = d.map._GetNode("ChunkSequencerSetActive"), exposure = d.map._GetNode("ChunkExposureTime"),
                  gain = d.map._GetNode("ChunkGain"), offsetX = d.map._GetNode("ChunkOffsetX"),
                  offsetY = d.map._GetNode("ChunkOffsetY");
  std::vector<int64_t> order;
  for (int frame = 0; frame < 15; ++frame) {
    SCOPED_TRACE(frame);
    BUFFER_HANDLE b = stream.Next(5000);
    ASSERT_NE(b, nullptr);
    SINGLE_CHUNK_DATA list[4] = {};
    size_t count = 4;
    ASSERT_EQ(a.DSGetBufferChunkData(stream.ds, b, list, &count), GC_ERR_SUCCESS);
    std::vector<ga::SingleChunkData_t> found;
    for (size_t i = 0; i < count; ++i)
      found.push_back({list[i].ChunkID, list[i].ChunkOffset, static_cast<size_t>(list[i].ChunkLength)});
    auto* base = ValueInfo<uint8_t*>(a.DSGetBufferInfo, stream.ds, b, BUFFER_INFO_BASE);
    chunks.AttachBuffer(base, found.data(), static_cast<int64_t>(found.size()));
    const int64_t set = setActive->GetValue();
    ASSERT_GE(set, 0);
    ASSERT_LT(set, 3);
    const Set& v = sets[set];
    order.push_back(set);
    EXPECT_EQ(ValueInfo<size_t>(a.DSGetBufferInfo, stream.ds, b, BUFFER_INFO_WIDTH), static_cast<size_t>(v.width));
    EXPECT_EQ(ValueInfo<size_t>(a.DSGetBufferInfo, stream.ds, b, BUFFER_INFO_HEIGHT), static_cast<size_t>(v.height));
    EXPECT_EQ(offsetX->GetValue(), v.offsetX);
    EXPECT_EQ(offsetY->GetValue(), v.offsetY);
    EXPECT_NEAR(static_cast<double>(exposure->GetValue()), static_cast<double>(v.exposureUs), 2.0) << "in 1 MHz ticks";
    EXPECT_EQ(gain->GetValue(), static_cast<int64_t>(v.gain * 1000));
    chunks.DetachBuffer();
    ASSERT_EQ(a.DSQueueBuffer(stream.ds, b), GC_ERR_SUCCESS);
  }
  d.Execute("AcquisitionStop");
  std::string seen;
  for (int64_t set : order) seen += std::to_string(set);
  ASSERT_LE(seen.find('1'), 2u) << seen;
  // The start set, once more while the first switch takes effect, then each frame the next one.
  EXPECT_EQ(seen[0], '0') << seen;
  for (size_t i = seen.find('1'); i + 1 < seen.size(); ++i)
    EXPECT_EQ(seen[i + 1] - '0', (seen[i] - '0' + 1) % 3) << seen;
}

// ExposureEnd and FrameEnd notifications on a free-running camera: the frames the camera sends
// by itself raise both events, with no edge driven by the test.
TEST(PcieTransportFrameEvents, TheCamerasOwnFramesRaiseExposureEndAndFrameEnd) {
  Cameras cameras(sim::pcie::CameraVariant::B, "IMX540", 77);
  ASSERT_TRUE(cameras.loaded);
  Api& a = Transport();
  Session s(a);
  ASSERT_EQ(s.devices.size(), 1u);
  RemoteDevice d(s);
  d.Set("PixelFormat", "Mono8");
  d.Set("Height", "64");
  for (const char* event : {"ExposureEnd", "FrameEnd"}) {
    d.Set("EventSelector", event);
    d.Set("EventNotification", "On");
  }
  EVENT_HANDLE events = nullptr;
  ASSERT_EQ(a.GCRegisterEvent(d.dev, EVENT_REMOTE_DEVICE, &events), GC_ERR_SUCCESS) << GetLastError(a).text;
  Stream stream(a, d.dev, static_cast<size_t>(d.Integer("PayloadSize")), 4);
  d.Execute("AcquisitionStart");
  std::set<std::string> seen;
  for (int i = 0; i < 8 && seen.size() < 2; ++i) {
    uint8_t message[1024] = {};
    size_t size = sizeof(message);
    ASSERT_EQ(a.EventGetData(events, message, &size, 5000), GC_ERR_SUCCESS) << GetLastError(a).text;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    char id[16] = {};
    size_t idSize = sizeof(id);
    ASSERT_EQ(a.EventGetDataInfo(events, message, size, EVENT_DATA_ID, &type, id, &idSize), GC_ERR_SUCCESS);
    seen.insert(id);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"9000", "9001"}));
  d.Execute("AcquisitionStop");
  EXPECT_EQ(a.GCUnregisterEvent(d.dev, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
}

// The next filled buffer of the stream queued again at once; false when none comes within the time.
bool FrameWithin(Stream& stream, int timeoutMs) {
  BUFFER_HANDLE b = stream.Next(timeoutMs);
  if (!b) return false;
  EXPECT_EQ(stream.a.DSQueueBuffer(stream.ds, b), GC_ERR_SUCCESS);
  return true;
}

constexpr int kNoFrameMs = 400;

// A free-running camera of the variant with its sensor, opened through the transport in Mono8 with
// 64 lines, its frame trigger on with the given source.
struct TriggeredCamera {
  TriggeredCamera(sim::pcie::CameraVariant variant, const char* model, uint8_t sensorType, const char* source)
      : cameras(variant, model, sensorType), s(Transport()), d(s) {
    d.Set("PixelFormat", "Mono8");
    d.Set("Height", "64");
    d.Set("TriggerSelector", "FrameStart");
    d.Set("TriggerSource", source);
    d.Set("TriggerMode", "On");
  }
  Cameras cameras;
  Session s;
  RemoteDevice d;
};

// On each core: no frame while armed for a software trigger, exactly one per TriggerSoftware, none
// after them, and free-running frames again with TriggerMode Off.
TEST(PcieTransportTrigger, SoftwareTriggersGiveOneFrameEachAndTriggerModeOffRunsFree) {
  struct Core {
    sim::pcie::CameraVariant variant;
    const char* model;
    uint8_t sensorType;
  };
  constexpr int kTriggers = 3;
  for (const Core& core :
       {Core{sim::pcie::CameraVariant::T, "IMX174", 39}, Core{sim::pcie::CameraVariant::B, "IMX540", 77}}) {
    SCOPED_TRACE(core.model);
    TriggeredCamera c(core.variant, core.model, core.sensorType, "Software");
    ASSERT_TRUE(c.cameras.loaded);
    RemoteDevice& d = c.d;
    ga::CEnumerationPtr source = d.map._GetNode("TriggerSource");
    ASSERT_TRUE(source.IsValid()) << "TriggerSource is an enumeration";
    ASSERT_TRUE(ga::IsAvailable(source->GetEntryByName("Software")));
    EXPECT_EQ(source->ToString(), "Software");
    Stream stream(d.a, d.dev, static_cast<size_t>(d.Integer("PayloadSize")), 4);
    d.Execute("AcquisitionStart");
    EXPECT_FALSE(FrameWithin(stream, kNoFrameMs)) << "no frame without a trigger";
    for (int i = 0; i < kTriggers; ++i) {
      SCOPED_TRACE(i);
      d.Execute("TriggerSoftware");
      EXPECT_TRUE(FrameWithin(stream, 5000));
      EXPECT_FALSE(FrameWithin(stream, kNoFrameMs)) << "one frame a trigger";
    }
    d.Execute("AcquisitionStop");
    d.Set("TriggerMode", "Off");
    d.Execute("AcquisitionStart");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(FrameWithin(stream, 5000)) << "free-running again";
    d.Execute("AcquisitionStop");
  }
}

// The mean brightness of a Mono8 frame as the statistics unit figures it (bins of one level, 1-based,
// in percent of 256).
double MeanBrightness(const uint8_t* pixels, size_t count) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += pixels[i] + 1;
  return sum / static_cast<double>(count) * 100 / 256;
}

// The camera core's automatic exposure and gain closed on the camera: the statistics unit measures
// the frames the sensor makes with what the controller programs. On each core, ExposureAuto
// Continuous brings the image's mean within the controller's tolerance of its target from a dark
// and from a bright start, and GainAuto Continuous raises Gain until a dark image reaches it.
TEST(PcieTransportAutoExposure, TheControllerSettlesTheImagesMeanOnItsTarget) {
  struct Core {
    sim::pcie::CameraVariant variant;
    const char* model;
    uint8_t sensorType;
  };
  // At most 50 frames a second: a controller held up on a loaded machine gets 20 s.
  constexpr int kTarget = 30, kTolerance = 2, kMaxFrames = 1000, kSettledFrames = 5;
  for (const Core& core :
       {Core{sim::pcie::CameraVariant::T, "IMX174", 39}, Core{sim::pcie::CameraVariant::B, "IMX540", 77}}) {
    SCOPED_TRACE(core.model);
    Cameras cameras(core.variant, core.model, core.sensorType);
    ASSERT_TRUE(cameras.loaded);
    Session s(Transport());
    RemoteDevice d(s);
    d.Set("PixelFormat", "Mono8");
    d.Set("Height", "64");
    d.Set("AcquisitionFrameRateEnable", "1");
    d.Set("AcquisitionFrameRate", "5000");
    d.Set("GainSelector", "AnalogAll");  // the controller's gain, whatever an earlier user chose
    d.Set("zoAutoFeatureBrightnessCalculation", "zoAverage");
    d.Set("zoExposureAutoAverageGrey", std::to_string(kTarget));
    const size_t pixels = static_cast<size_t>(d.Integer("Width") * d.Integer("Height"));
    Stream stream(d.a, d.dev, static_cast<size_t>(d.Integer("PayloadSize")), 4);
    // The next frame's brightness (-1 when none comes), its buffer queued again.
    auto next = [&] {
      BUFFER_HANDLE b = stream.Next(5000);
      if (b == nullptr) return -1.0;
      const double brightness =
          MeanBrightness(ValueInfo<uint8_t*>(d.a.DSGetBufferInfo, stream.ds, b, BUFFER_INFO_BASE), pixels);
      EXPECT_EQ(d.a.DSQueueBuffer(stream.ds, b), GC_ERR_SUCCESS);
      return brightness;
    };
    // What the stopped camera left in the buffers, taken out so that a run starts with its own frames.
    auto drain = [&] {
      while (BUFFER_HANDLE b = stream.Next(kNoFrameMs)) EXPECT_EQ(d.a.DSQueueBuffer(stream.ds, b), GC_ERR_SUCCESS);
    };
    // Frames until the last few all lie within the tolerance; the brightness of the last.
    auto settle = [&](int* frames) {
      double brightness = -1;
      for (int inside = 0; *frames < kMaxFrames && inside < kSettledFrames && (brightness = next()) >= 0; ++*frames)
        inside = std::abs(brightness - kTarget) <= kTolerance + 1 ? inside + 1 : 0;
      return brightness;
    };
    struct Start {
      const char* name;
      const char* exposureUs;
    };
    for (const Start& start : {Start{"dark", "200"}, Start{"bright", "40000"}}) {
      SCOPED_TRACE(start.name);
      d.Set("ExposureAuto", "Off");
      d.Set("ExposureTime", start.exposureUs);
      d.Execute("AcquisitionStart");
      EXPECT_GT(std::abs(next() - kTarget), 10) << "the start is far from the target";
      d.Set("ExposureAuto", "Continuous");
      int frames = 0;
      const double settled = settle(&frames);
      EXPECT_NEAR(settled, kTarget, kTolerance + 1) << "after " << frames << " frames, ExposureTime "
                                                    << ga::CValuePtr(d.map._GetNode("ExposureTime"))->ToString();
      d.Execute("AcquisitionStop");
      drain();
    }
    d.Set("ExposureAuto", "Off");
    d.Set("ExposureTime", "2000");
    d.Set("Gain", "0");
    d.Execute("AcquisitionStart");
    EXPECT_LT(next(), kTarget - 10) << "a dark start";
    d.Set("GainAuto", "Continuous");
    int frames = 0;
    const double settled = settle(&frames);
    EXPECT_NEAR(settled, kTarget, kTolerance + 1)
        << "after " << frames << " frames, " << cameras.cameras[0]->Statistics().Measurements() << " measurements";
    EXPECT_GT(ga::CFloatPtr(d.map._GetNode("Gain"))->GetValue(), 6.0) << "the gain raised the dark image";
    d.Execute("AcquisitionStop");
    d.Set("GainAuto", "Off");
  }
}

// FrameBurstStart with AcquisitionBurstFrameCount N on each core: no frame before a trigger, then N
// frames for each software trigger and none after them, for bursts of 1, 4 and 16.
TEST(PcieTransportTrigger, EachFrameBurstStartTriggerGivesItsBurst) {
  struct Core {
    sim::pcie::CameraVariant variant;
    const char* model;
    uint8_t sensorType;
  };
  for (const Core& core :
       {Core{sim::pcie::CameraVariant::T, "IMX174", 39}, Core{sim::pcie::CameraVariant::B, "IMX540", 77}}) {
    SCOPED_TRACE(core.model);
    Cameras cameras(core.variant, core.model, core.sensorType);
    ASSERT_TRUE(cameras.loaded);
    Session s(Transport());
    RemoteDevice d(s);
    d.Set("PixelFormat", "Mono8");
    d.Set("Height", "64");
    d.Set("TriggerSelector", "FrameBurstStart");
    d.Set("TriggerSource", "Software");
    d.Set("TriggerMode", "On");
    // Room for a whole burst and the next, so that none is dropped for want of a buffer.
    Stream stream(d.a, d.dev, static_cast<size_t>(d.Integer("PayloadSize")), 34);
    for (const int burst : {1, 4, 16}) {
      SCOPED_TRACE(burst);
      d.Set("AcquisitionBurstFrameCount", std::to_string(burst));
      d.Execute("AcquisitionStart");
      EXPECT_FALSE(FrameWithin(stream, kNoFrameMs)) << "no frame without a trigger";
      for (int trigger = 0; trigger < 2; ++trigger) {
        SCOPED_TRACE(trigger);
        d.Execute("TriggerSoftware");
        int frames = 0;
        while (FrameWithin(stream, frames == 0 ? 5000 : kNoFrameMs)) ++frames;
        EXPECT_EQ(frames, burst);
      }
      d.Execute("AcquisitionStop");
    }
  }
}

// A rising edge on Line4 chosen as the trigger source sends a frame; the source Off sends none.
TEST(PcieTransportTrigger, ALineEdgeTriggersAFrame) {
  TriggeredCamera c(sim::pcie::CameraVariant::T, "IMX174", 39, "Line4");
  ASSERT_TRUE(c.cameras.loaded);
  RemoteDevice& d = c.d;
  sim::pcie::Camera& camera = *c.cameras.cameras[0];
  d.Set("TriggerActivation", "RisingEdge");
  Stream stream(d.a, d.dev, static_cast<size_t>(d.Integer("PayloadSize")), 4);
  d.Execute("AcquisitionStart");
  EXPECT_FALSE(FrameWithin(stream, kNoFrameMs));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(camera.Io().PulseInput(0, 100));  // Line4 is input 0
    EXPECT_TRUE(FrameWithin(stream, 5000)) << i;
    EXPECT_FALSE(FrameWithin(stream, kNoFrameMs)) << i;
  }
  d.Set("TriggerSource", "Off");
  ASSERT_TRUE(camera.Io().PulseInput(0, 100));
  EXPECT_FALSE(FrameWithin(stream, kNoFrameMs)) << "the source Off";
  d.Execute("AcquisitionStop");
}

// zoAcquisitionMemoryMode chosen by its name on each core: recording and the pretrigger store
// stream the sensor's frames, playback sends from the memory and starts none.
TEST(PcieTransportMemoryModes, RecordAndPretriggerStartFramesPlaybackDoesNot) {
  struct Board {
    sim::pcie::CameraVariant variant;
    const char* model;
    uint8_t type;
  };
  const Board boards[] = {{sim::pcie::CameraVariant::T, "IMX174", 39}, {sim::pcie::CameraVariant::B, "IMX540", 77}};
  const struct {
    const char* mode;
    bool frames;
  } modes[] = {{"zoRecord", true}, {"zoPretrigger", true}, {"zoPlayback", false}, {"zoRecord", true}};
  for (const Board& board : boards) {
    SCOPED_TRACE(board.model);
    Cameras cameras(board.variant, board.model, board.type);
    ASSERT_TRUE(cameras.loaded);
    Api& a = Transport();
    Session s(a);
    ASSERT_EQ(s.devices.size(), 1u);
    RemoteDevice d(s);
    d.Set("PixelFormat", "Mono8");
    d.Set("Height", "64");
    const size_t payload = static_cast<size_t>(d.Integer("PayloadSize"));
    for (const auto& m : modes) {
      SCOPED_TRACE(m.mode);
      d.Set("zoAcquisitionMemoryMode", m.mode);
      Stream stream(a, d.dev, payload, 4);
      d.Execute("AcquisitionStart");
      BUFFER_HANDLE b = stream.Next(m.frames ? 5000 : 500);
      EXPECT_EQ(b != nullptr, m.frames);
      int64_t frames = 0;
      EXPECT_EQ(cameras.cameras[0]->SensorCtrl().Sending(&frames), m.frames) << "the sensor controller's frame count";
      d.Execute("AcquisitionStop");
    }
  }
}

// A binning the camera refuses (no power of two) marks its registers invalid: AcquisitionStart is then
// refused, the error naming the register status, and no frame comes. Once a valid binning makes the
// registers valid again the start is taken and frames come.
TEST(PcieTransportAcquisition, AStartWhileTheRegistersAreInvalidFailsWithTheirStatus) {
  Cameras cameras(sim::pcie::CameraVariant::T, "IMX174", 39);
  ASSERT_TRUE(cameras.loaded);
  Api& a = Transport();
  Session s(a);
  ASSERT_EQ(s.devices.size(), 1u);
  RemoteDevice d(s);
  d.Set("PixelFormat", "Mono8");
  d.Set("Height", "64");
  constexpr uint32_t kBinningHorizontal = 0x10100F0;
  WriteWord(a, d.port, kBinningHorizontal, 3);
  EXPECT_EQ(ReadWord(a, d.port, kBinningHorizontal), 1u) << "not taken";
  ga::CEnumerationPtr status = d.map._GetNode("zoDeviceRegistersStatus");
  EXPECT_EQ(std::string(status->ToString().c_str()), "BinningHorizontalValueInvalid");
  Stream stream(a, d.dev, static_cast<size_t>(d.Integer("PayloadSize")), 4);
  EXPECT_EQ(WriteWord(a, d.port, kAcquisitionCommandRegister, 1), GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "zoDeviceRegistersStatus BinningHorizontalValueInvalid");
  EXPECT_FALSE(FrameWithin(stream, kNoFrameMs));
  d.Set("BinningHorizontal", "1");
  EXPECT_EQ(std::string(status->ToString().c_str()), "Valid");
  d.Execute("AcquisitionStart");
  EXPECT_TRUE(FrameWithin(stream, 5000));
  d.Execute("AcquisitionStop");
}

// A buffer smaller than the camera's transfer is handed back at once instead of being armed; a stop
// returns every armed buffer without data, each once.
TEST_F(PcieTransport, ArmedBuffersComeBackAtTheStopAndASmallBufferIsNeverArmed) {
  Api& a = Transport();
  Session s(a);
  ASSERT_FALSE(s.devices.empty());
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE port = nullptr;
  ASSERT_NO_FATAL_FAILURE(s.Open(0, &dev, &port));
  ASSERT_EQ(WriteWord(a, port, kPixelFormatRegister, 0x01080001), GC_ERR_SUCCESS);
  ASSERT_EQ(WriteWord(a, port, kWidthRegister, kWidth), GC_ERR_SUCCESS);
  ASSERT_EQ(WriteWord(a, port, kHeightRegister, kHeight), GC_ERR_SUCCESS);
  char streamID[256] = {};
  size_t size = sizeof(streamID);
  ASSERT_EQ(a.DevGetDataStreamID(dev, 0, streamID, &size), GC_ERR_SUCCESS);
  DS_HANDLE ds = nullptr;
  ASSERT_EQ(a.DevOpenDataStream(dev, streamID, &ds), GC_ERR_SUCCESS);
  const uint64_t payload = ValueInfo<uint64_t>(a.DSGetInfo, ds, STREAM_INFO_PAYLOAD_SIZE);
  EVENT_HANDLE newBuffer = nullptr;
  ASSERT_EQ(a.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &newBuffer), GC_ERR_SUCCESS);

  BUFFER_HANDLE small = nullptr;
  ASSERT_EQ(a.DSAllocAndAnnounceBuffer(ds, static_cast<size_t>(payload - 4096), nullptr, &small), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSQueueBuffer(ds, small), GC_ERR_SUCCESS);
  EVENT_NEW_BUFFER_DATA data{};
  size = sizeof(data);
  ASSERT_EQ(a.EventGetData(newBuffer, &data, &size, 5000), GC_ERR_SUCCESS) << "handed back at once";
  EXPECT_EQ(data.BufferHandle, small);
  EXPECT_EQ(ValueInfo<uint8_t>(a.DSGetBufferInfo, ds, small, BUFFER_INFO_DATA_LARGER_THAN_BUFFER), 1);
  EXPECT_EQ(ValueInfo<size_t>(a.DSGetBufferInfo, ds, small, BUFFER_INFO_SIZE_FILLED), 0u);

  std::vector<BUFFER_HANDLE> buffers(3);
  for (BUFFER_HANDLE& b : buffers) {
    ASSERT_EQ(a.DSAllocAndAnnounceBuffer(ds, static_cast<size_t>(payload), nullptr, &b), GC_ERR_SUCCESS);
    ASSERT_EQ(a.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
  }
  ASSERT_EQ(a.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  usleep(300000);  // the feeder arms them
  ASSERT_EQ(a.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  for (size_t i = 0; i < buffers.size(); ++i) {
    size = sizeof(data);
    ASSERT_EQ(a.EventGetData(newBuffer, &data, &size, 5000), GC_ERR_SUCCESS) << i;
    EXPECT_EQ(ValueInfo<size_t>(a.DSGetBufferInfo, ds, data.BufferHandle, BUFFER_INFO_SIZE_FILLED), 0u);
    EXPECT_EQ(ValueInfo<uint8_t>(a.DSGetBufferInfo, ds, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE), 1);
  }
  size = sizeof(data);
  EXPECT_EQ(a.EventGetData(newBuffer, &data, &size, 200), GC_ERR_TIMEOUT) << "each buffer once";
  ASSERT_EQ(a.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DSClose(ds), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DevClose(dev), GC_ERR_SUCCESS);
}

// A camera is listed once pcikmd serves it, keeps its index, and is marked lost when it goes.
TEST_F(PcieTransport, CamerasAppearWithTheirDriverAndAreLostWhenTheyGo) {
  Api& a = Transport();
  ASSERT_EQ(k::UnloadDriver("pcikmd"), k::STATUS_SUCCESS);
  {
    Session s(a);
    EXPECT_TRUE(s.devices.empty()) << "no pcikmd interface, no camera";
    ASSERT_EQ(k::LoadDriver("pcikmd"), k::STATUS_SUCCESS);
    bool8_t changed = 0;
    ASSERT_EQ(a.IFUpdateDeviceList(s.ifh, &changed, 1000), GC_ERR_SUCCESS);
    EXPECT_TRUE(changed);
    uint32_t count = 0;
    ASSERT_EQ(a.IFGetNumDevices(s.ifh, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);

    const std::string second = [&] {
      char id[256] = {};
      size_t size = sizeof(id);
      a.IFGetDeviceID(s.ifh, 1, id, &size);
      return std::string(id);
    }();
    EXPECT_EQ(second.rfind("KTR DQ-RL.1 ", 0), 0u) << second;
    k::UnregisterPciDevice("pcikmd", cameras.cameras[1].get());  // unplugged
    ASSERT_EQ(a.IFUpdateDeviceList(s.ifh, &changed, 1000), GC_ERR_SUCCESS);
    EXPECT_TRUE(changed);
    DEV_HANDLE dev = nullptr;
    EXPECT_EQ(a.IFOpenDevice(s.ifh, second.c_str(), DEVICE_ACCESS_CONTROL, &dev), GC_ERR_ACCESS_DENIED);
    EXPECT_LAST_ERROR(a, GC_ERR_ACCESS_DENIED, "has been unplugged");
    k::RegisterPciDevice("pcikmd", cameras.cameras[1]);  // back
    ASSERT_EQ(a.IFUpdateDeviceList(s.ifh, &changed, 1000), GC_ERR_SUCCESS);
    EXPECT_TRUE(changed);
    char id[256] = {};
    size_t size = sizeof(id);
    ASSERT_EQ(a.IFGetDeviceID(s.ifh, 1, id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(id), second) << "the same index again";
  }
}

// A camera of a family no core serves (family 2, on the first bus) is left out; the camera beside
// it is listed, without a change at later updates, and works.
TEST(PcieTransportFamilies, ACameraNoCoreServesLeavesTheOtherListedAndUsable) {
  Cameras cameras(false, {2, 4});
  ASSERT_TRUE(cameras.loaded);
  Api& a = Transport();
  Session s(a);
  ASSERT_EQ(s.devices.size(), 1u);
  EXPECT_EQ(s.devices[0].rfind("KTR DQ-RL.0 ", 0), 0u) << s.devices[0];
  bool8_t changed = 1;
  EXPECT_EQ(a.IFUpdateDeviceList(s.ifh, &changed, 1000), GC_ERR_SUCCESS);
  EXPECT_FALSE(changed);
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE port = nullptr;
  ASSERT_NO_FATAL_FAILURE(s.Open(0, &dev, &port));
  EXPECT_EQ(WriteWord(a, port, kScratchRegister, 2), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadWord(a, port, kScratchRegister), 2u);
  EXPECT_EQ(a.DevClose(dev), GC_ERR_SUCCESS);
}

// One camera of a variant with an IMX250 board, grey or colour as its sensor EEPROM says.
struct SensorCamera {
  SensorCamera(sim::pcie::CameraVariant variant, bool colour) {
    sim::pcie::CameraSettings settings;
    settings.variant = variant;
    settings.identity.subsystemId = 0x0A03;
    settings.atLocation = true;
    camera = std::make_shared<sim::pcie::Camera>(settings);
    sim::pcie::FlashAtFactory(*camera, nullptr);
    camera->AttachImxSensor("IMX250");
    camera->Lvds().SetGoodWindow(300, 90);
    camera->SensorEeprom().Load(0, {46, 0, static_cast<uint8_t>(colour ? 1 : 0), 0, 1, 0, 0, 0, 0, 0});
    k::RegisterPciDevice("pcikmd", camera);
    loaded = k::LoadDriver("pcikmd") == k::STATUS_SUCCESS;
  }
  ~SensorCamera() {
    k::UnloadDriver("pcikmd");
    k::UnregisterPciDevice("pcikmd", camera.get());
  }
  std::shared_ptr<sim::pcie::Camera> camera;
  bool loaded = false;
};

// One frame of the simulator's grey scene at the current geometry, 8 bits a pixel, through a
// data stream of the open device.
std::vector<uint8_t> GreyFrame(Api& a, DEV_HANDLE dev, ga::CNodeMapRef& map, sim::pcie::Camera& camera, int level) {
  camera.SetGreyScene(level);
  const size_t pixels = size_t(ga::CIntegerPtr(map._GetNode("Width"))->GetValue()) *
                        size_t(ga::CIntegerPtr(map._GetNode("Height"))->GetValue());
  std::vector<uint8_t> frame;
  {
    Stream stream(a, dev, size_t(ga::CIntegerPtr(map._GetNode("PayloadSize"))->GetValue()), 2);
    ga::CCommandPtr(map._GetNode("AcquisitionStart"))->Execute();
    camera.Engine().QueueFrames(1);
    if (BUFFER_HANDLE filled = stream.Next(5000)) {
      const auto* base = ValueInfo<uint8_t*>(a.DSGetBufferInfo, stream.ds, filled, BUFFER_INFO_BASE);
      if (base && ValueInfo<size_t>(a.DSGetBufferInfo, stream.ds, filled, BUFFER_INFO_SIZE_FILLED) >= pixels)
        frame.assign(base, base + pixels);
    }
    ga::CCommandPtr(map._GetNode("AcquisitionStop"))->Execute();
  }
  EXPECT_EQ(frame.size(), pixels) << "a frame of the scene";
  camera.SetGreyScene(-1);
  return frame;
}

// Pixels of a frame width wide that miss what their Bayer site should read (site (x & 1, y & 1));
// the first miss is reported.
size_t Misses(const std::vector<uint8_t>& frame, size_t width, const std::function<int(int, int)>& want) {
  size_t misses = 0;
  for (size_t p = 0; p < frame.size(); ++p) {
    const int x = int(p % width) & 1, y = int(p / width) & 1, expected = want(x, y);
    if (std::abs(int(frame[p]) - expected) > 1 && misses++ == 0)
      ADD_FAILURE() << "pixel " << p << " (site " << x << "," << y << "): " << int(frame[p]) << " for " << expected;
  }
  return misses;
}

// Through the producer and our node map, on each core and a grey and a colour sensor: the
// managers' features are implemented exactly where their bits say, and BalanceRatio set by hand
// reaches the white-balance element in the sensor controller and the pixels: a grey scene's red
// sites of the RG sensor come out twice as bright and its blue ones 1.5 times (clipped at full
// scale), and unchanged with ratios 1 or on the grey sensor.
TEST(PcieTransportFeatures, ManagersFeaturesFollowTheSensorAndBalanceRatiosReachTheController) {
  const char* always[] = {
      "ExposureAuto", "zoExposureAutoLowerLimit", "zoExposureAutoUpperLimit", "zoExposureAutoAverageGrey",
      "zoExposureAutoHighlightAOI", "zoExposureAutoAOIMode", "zoExposureAutoPrioritization",
      "zoExposureAutoSensitivity", "zoExposureAutoOffsetX", "zoExposureAutoHeight", "GainAuto", "zoGainAutoUpperLimit",
      "zoGainAutoLowerLimit", "zoGainAutoAverageGrey", "zoGainAutoSensitivity", "zoGainAutoWidth",
      "zoGainAutoHighlightAOI", "zoAutoFeatureBrightnessCalculation", "zoAutoFeatureBrightnessTolerance",
      "zoGammaEnable", "zoGammaSelector", "Gamma", "EventSelector", "EventNotification", "EventExposureEnd",
      "EventExposureEndTimestamp", "EventExposureEndStreamChannelIndex", "EventFrameEndFrameID",
      "EventLine5AnyEdgeTimestamp", "zoCustomCommandBuffer", "zoCustomCommandInterpreterVersionMajor",
      "zoCustomCommandInterpreterVersionMinor", "ReverseX", "ReverseY", "DeviceRegistersValid",
      "zoDeviceRegistersStatus", "zoTimestampResetValue"};
  const char* colourOnly[] = {"BalanceRatioSelector", "BalanceRatio", "BalanceWhiteAuto", "zoBalanceWhiteAutoAOIMode",
                              "zoBalanceWhiteAutoOffsetX", "zoBalanceWhiteAutoHeight", "ColorTransformationSelector",
                              "ColorTransformationEnable", "ColorTransformationValueSelector",
                              "ColorTransformationValue"};
  const char* never[] = {"zoExposureAutoSpeed", "zoExposureAutoMode", "zoGainAutoSpeed", "zoGainAutoMode",
                         "zoTimestampPPSSync", "ImageCompressionMode", "SensorTaps", "zoDualAdcMode"};
  for (auto variant : {sim::pcie::CameraVariant::T, sim::pcie::CameraVariant::B}) {
    for (bool colour : {false, true}) {
      SCOPED_TRACE(std::string(variant == sim::pcie::CameraVariant::B ? "B " : "T ") + (colour ? "colour" : "grey"));
      SensorCamera board(variant, colour);
      ASSERT_TRUE(board.loaded);
      Api& a = Transport();
      Session s(a);
      ASSERT_EQ(s.devices.size(), 1u);
      DEV_HANDLE dev = nullptr;
      PORT_HANDLE port = nullptr;
      ASSERT_NO_FATAL_FAILURE(s.Open(0, &dev, &port));
      ga::CNodeMapRef map;
      RemotePort remote(a, port);
      ASSERT_NO_FATAL_FAILURE(LoadDescription(a, port, map, remote));
      const auto implemented = [&](const char* name) {
        ga::INode* node = map._GetNode(name);
        EXPECT_NE(node, nullptr) << name;
        return node != nullptr && ga::IsImplemented(node);
      };
      for (const char* name : always) EXPECT_TRUE(implemented(name)) << name;
      for (const char* name : colourOnly) EXPECT_EQ(implemented(name), colour) << name;
      for (const char* name : never) EXPECT_FALSE(implemented(name)) << name;
      ga::CEnumerationPtr colourMode = map._GetNode("zoDeviceSensorColorMode");
      EXPECT_EQ(std::string(colourMode->ToString().c_str()), colour ? "BayerMosaic" : "Grey");
      ga::CEnumerationPtr balanceAuto = map._GetNode("BalanceWhiteAuto");
      EXPECT_EQ(ga::IsImplemented(balanceAuto->GetEntryByName("Once")), colour);
      EXPECT_FALSE(ga::IsImplemented(balanceAuto->GetEntryByName("zoOnceAndSave")));

      const sim::pcie::SensorController::WhiteBalance start = board.camera->SensorCtrl().WhiteBalanceElement();
      ASSERT_TRUE(start.written);
      constexpr int kGreyWidth = 256, kGreyHeight = 8;
      ga::CIntegerPtr(map._GetNode("Width"))->SetValue(kGreyWidth);
      ga::CIntegerPtr(map._GetNode("Height"))->SetValue(kGreyHeight);
      ga::CEnumerationPtr(map._GetNode("PixelFormat"))->FromString(colour ? "BayerRG8" : "Mono8");
      if (!colour) {
        EXPECT_EQ(start.control, 0u) << "no white balance on a grey sensor";
        EXPECT_EQ(std::vector<uint16_t>(start.gains, start.gains + 4), std::vector<uint16_t>(4, 0));
        EXPECT_EQ(Misses(GreyFrame(a, dev, map, *board.camera, 100), kGreyWidth, [](int, int) { return 100; }), 0u);
      } else {
        ga::CEnumerationPtr selector = map._GetNode("BalanceRatioSelector");
        ga::CFloatPtr ratio = map._GetNode("BalanceRatio");
        EXPECT_FALSE(ga::IsImplemented(selector->GetEntryByName("Green")));
        selector->FromString("Red");
        ratio->SetValue(2.0);
        selector->FromString("Blue");
        ratio->SetValue(1.5);
        EXPECT_DOUBLE_EQ(ratio->GetValue(), 1.5);
        selector->FromString("Red");
        EXPECT_DOUBLE_EQ(ratio->GetValue(), 2.0);
        // Red 2, the greens 1, blue 1.5, each in 1/256 at its Bayer position.
        const sim::pcie::SensorController::WhiteBalance w = board.camera->SensorCtrl().WhiteBalanceElement();
        EXPECT_EQ(w.control, 1u);
        EXPECT_EQ(std::multiset<uint16_t>(w.gains, w.gains + 4), (std::multiset<uint16_t>{256, 256, 384, 512}));
        // RG: red at site (0, 0), blue at (1, 1).
        const auto balanced = [](int level, int red, int blue) {
          return [=](int x, int y) { return x == 0 && y == 0 ? red : x == 1 && y == 1 ? blue : level; };
        };
        EXPECT_EQ(Misses(GreyFrame(a, dev, map, *board.camera, 100), kGreyWidth, balanced(100, 200, 150)), 0u);
        EXPECT_EQ(Misses(GreyFrame(a, dev, map, *board.camera, 160), kGreyWidth, balanced(160, 255, 240)), 0u);
        selector->FromString("Red");
        ratio->SetValue(1.0);
        selector->FromString("Blue");
        ratio->SetValue(1.0);
        EXPECT_EQ(Misses(GreyFrame(a, dev, map, *board.camera, 100), kGreyWidth, balanced(100, 100, 100)), 0u);
      }
      EXPECT_EQ(a.DevClose(dev), GC_ERR_SUCCESS);
    }
  }
}

// The IO, counter, timer, gate, serial, lens, I2C and temperature features through the producer and
// our node map on each core: every one is implemented exactly where the core sets its bit, and the
// enumerations offer the entries the core marks. A timer's duration reaches the IO program
// generator, source entries write their values, and the liquid lens and the stepper on the serial
// port answer through their modes.
TEST(PcieTransportFeatures, IoSerialAndLensFeaturesFollowTheirBitsAndReachTheDevices) {
  const char* offered[] = {
      "CounterValueAtReset", "CounterValue", "CounterReset", "CounterEventSource", "CounterResetSource",
      "CounterTriggerSource", "TimerDelay", "TimerDuration", "TimerReset", "TimerSelector", "TimerTriggerSource",
      "TimerValue", "ChunkCounterSelector", "ChunkTimerSelector", "zoLogicGateANDSelector", "zoLogicGateANDSource1",
      "zoLogicGateANDSource2", "zoANDSource1Inverter", "zoANDSource2Inverter", "zoLogicGateORSource1",
      "zoLogicGateORSource2", "zoLogicGateORSource4", "zoLineCaps", "zoLineDebounceTimeFallingEdge",
      "zoSerialInterfaceEnable", "zoSerialInterfaceMode", "zoSerialInterfaceBaudRate", "zoSerialInterfaceDataBits",
      "zoSerialInterfaceParity", "zoSerialInterfaceStopBits", "zoSerialInterfaceBinaryBuffer",
      "zoSerialInterfaceASCIIBuffer", "zoSerialInterfaceBytesToWrite", "zoSerialInterfaceBytesAvailableForRead",
      "zoSerialInterfaceReceiveStatus", "zoSerialInterfaceBytesToRead", "zoSerialInterfaceRead",
      "zoSerialInterfaceWrite", "zoLiquidLensFirmwareVersion", "zoLiquidLensStatus", "zoLiquidLensErrorCount",
      "zoLiquidLensPowerMode", "zoLiquidLensSetFocusValue", "zoLiquidLensSaveFocusValue", "zoStepperFirmwareVersion",
      "zoStepperReceiveStatus", "zoStepperErrorCount", "zoStepperAutoSavePositionEnable", "zoStepperMotorSelector",
      "zoStepperStatus", "zoStepperCurrentPosition", "zoStepperDesiredPosition", "zoStepperSpeed",
      "zoStepperAcceleration", "zoStepperPositionSetSelector", "zoStepperPositionSetLoad", "zoStepperPositionSetSave",
      "zoStepperMoveToHomeAll", "zoStepperStopAll", "zoI2cInterfaceEnable", "zoI2cInterfaceDeviceAddress",
      "zoI2cInterfaceDeviceSubAddress", "zoI2cInterfaceBinaryBuffer", "zoI2cInterfaceASCIIBuffer",
      "zoI2cInterfaceBytesToWrite", "zoI2cInterfaceBytesToRead", "zoI2cInterfaceRead", "zoI2cInterfaceWrite",
      "zoI2cInterfaceSpeed"};
  // No software signals on this FPGA; the lens receive status and the manual speed stay clear.
  const char* notOffered[] = {
      "SoftwareSignalSelector", "SoftwareSignalPulse", "zoLiquidLensReceiveStatus", "zoStepperSpeedManual"};
  struct Entries {
    const char* feature;
    bool implemented;
    std::vector<const char*> names;
  };
  const Entries entries[] = {
      {"TimerTriggerSource", true, {"Off", "Line4", "Counter4End", "Timer2End", "zoLogicGateOR4Output", "UserOutput3"}},
      {"CounterEventSource", true, {"TimestampTick", "LineStart"}},
      {"CounterResetSource", true, {"Line7"}},
      {"CounterTriggerSource", true, {"zoReadOutActive", "ExposureActive"}},
      {"zoLogicGateANDSource1", true, {"Line4"}},
      {"zoLogicGateANDSource2", true, {"Counter4Active", "FrameTriggerWait"}},
      {"zoLogicGateORSource4", true, {"zoLogicGateAND4Output", "Off"}},
      {"ChunkCounterSelector", true, {"Counter4"}},
      {"ChunkTimerSelector", true, {"Timer2"}},
      {"zoSerialInterfaceBaudRate", true, {"Baud115200", "Baud57600", "Baud38400", "Baud19200", "Baud9600"}},
      {"zoSerialInterfaceMode", true, {"InveniosLiquidLens", "OptoEngineeringStepper"}},
      {"zoI2cInterfaceSpeed", true, {"kHz_100", "kHz_400"}},
      {"DeviceTemperatureSelector", true, {"Mainboard", "Sensor"}},
      {"DeviceTemperatureSelector", false, {"XLamp", "SensorInternal"}},
      {"zoDeviceTemperatureLimitHysteresis", true, {"deg_0p0", "deg_6p0"}},
  };
  for (auto variant : {sim::pcie::CameraVariant::T, sim::pcie::CameraVariant::B}) {
    SCOPED_TRACE(variant == sim::pcie::CameraVariant::B ? "B" : "T");
    SensorCamera board(variant, false);
    ASSERT_TRUE(board.loaded);
    Api& a = Transport();
    Session s(a);
    ASSERT_EQ(s.devices.size(), 1u);
    RemoteDevice d(s);
    ASSERT_NE(d.port, nullptr);
    const auto implemented = [&](const char* name) {
      ga::INode* node = d.map._GetNode(name);
      EXPECT_NE(node, nullptr) << name;
      return node != nullptr && ga::IsImplemented(node);
    };
    for (const char* name : offered) EXPECT_TRUE(implemented(name)) << name;
    for (const char* name : notOffered) EXPECT_FALSE(implemented(name)) << name;
    for (const Entries& e : entries) {
      ga::CEnumerationPtr feature = d.map._GetNode(e.feature);
      ASSERT_TRUE(feature.IsValid()) << e.feature;
      for (const char* name : e.names) {
        ga::IEnumEntry* entry = feature->GetEntryByName(name);
        EXPECT_TRUE(entry != nullptr && ga::IsImplemented(entry) == e.implemented) << e.feature << " " << name;
      }
    }

    // Timer2's duration reaches its word and the generator's counter 1; a source entry writes its value.
    d.Set("TimerSelector", "1");
    d.Set("TimerDuration", "12345");
    EXPECT_EQ(d.Integer("TimerDuration"), 12345);
    EXPECT_EQ(ReadWord(a, d.port, 0x10E0130 + 4), 12345u);
    EXPECT_EQ(board.camera->Io().Counter(1).duration, 12345u);
    d.Set("TimerSelector", "0");
    EXPECT_EQ(d.Integer("TimerDuration"), 20000) << "Timer1 keeps its default";
    d.Set("TimerTriggerSource", "Line4");
    EXPECT_EQ(ReadWord(a, d.port, 0x10E0120), 14u);
    d.Set("zoLogicGateORSelector", "2");
    d.Set("zoLogicGateORSource4", "zoLogicGateAND2Output");
    EXPECT_EQ(ReadWord(a, d.port, 0x10F0070 + 4 * 2), 1u);
    d.Set("ChunkCounterSelector", "Counter3");
    EXPECT_EQ(ga::CIntegerPtr(d.map._GetNode("ChunkCounterSelectorValue"))->GetValue(), 2);

    // The host's I2C bus: four bytes of an EEPROM on it land in the buffer.
    auto eeprom = std::make_shared<sim::pcie::Eeprom>();
    eeprom->Load(0x10, {0x12, 0x34, 0x56, 0x78});
    board.camera->I2c().Attach(1, 0xA2, eeprom);
    ga::CBooleanPtr(d.map._GetNode("zoI2cInterfaceEnable"))->SetValue(true);
    d.Set("zoI2cInterfaceSpeed", "kHz_400");
    d.Set("zoI2cInterfaceDeviceAddress", "162");
    d.Set("zoI2cInterfaceDeviceSubAddress", "16");
    d.Set("zoI2cInterfaceBytesToRead", "4");
    d.Execute("zoI2cInterfaceRead");
    uint8_t received[32] = {};
    ga::CRegisterPtr(d.map._GetNode("zoI2cInterfaceBinaryBuffer"))->Get(received, sizeof(received));
    EXPECT_EQ(std::vector<uint8_t>(received, received + 4), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));

    // The liquid lens in its mode: the baud rate the mode sets, the version and focus through the lens.
    auto lens = std::make_shared<sim::pcie::LiquidLens>();
    board.camera->SerialPort().Attach(lens);
    d.Set("zoSerialInterfaceBaudRate", "Baud9600");
    EXPECT_EQ(ReadWord(a, d.port, 0x1070034), 9600u);
    d.Set("zoSerialInterfaceMode", "InveniosLiquidLens");
    d.Set("zoSerialInterfaceEnable", "On");
    ga::CEnumerationPtr baud = d.map._GetNode("zoSerialInterfaceBaudRate");
    EXPECT_EQ(std::string(baud->ToString().c_str()), "Baud57600");
    EXPECT_EQ(d.Integer("zoLiquidLensFirmwareVersion"), 0x21);
    d.Set("zoLiquidLensSetFocusValue", "12000");
    EXPECT_EQ(lens->registers[0] | lens->registers[1] << 8, 12000);
    EXPECT_EQ(d.Integer("zoLiquidLensErrorCount"), 0);
    EXPECT_EQ(ReadWord(a, d.port, 0x100030C), 0u) << "zoLiquidLensReceiveStatus";

    // The stepper in its mode: a motor's desired position moves it.
    auto stepper = std::make_shared<sim::pcie::StepperLens>();
    board.camera->SerialPort().Attach(stepper);
    d.Set("zoSerialInterfaceEnable", "Off");
    d.Set("zoSerialInterfaceMode", "OptoEngineeringStepper");
    d.Set("zoSerialInterfaceEnable", "On");
    EXPECT_EQ(std::string(baud->ToString().c_str()), "Baud115200");
    d.Set("zoStepperMotorSelector", "Focus");
    d.Set("zoStepperDesiredPosition", "700");
    EXPECT_EQ(stepper->position[2], 700);
    EXPECT_EQ(d.Integer("zoStepperCurrentPosition"), 700);
    EXPECT_EQ(d.Integer("zoStepperErrorCount"), 0);
    EXPECT_EQ(a.DevClose(d.dev), GC_ERR_SUCCESS);
    d.dev = nullptr;
  }
}

// BalanceRatio and ColorTransformationValue through the producer and our node map on a colour sensor:
// their limits are the ranges the core publishes (the white-balance element's gains of 1/256 up to
// 65535/256; the 12-bit converter's gains of (2^12 - 1) / 2^6 and offsets of 2^12 - 1, each way), and
// a value outside them is refused by the node before anything reaches the camera.
TEST(PcieTransportFeatures, BalanceRatioAndColourMatrixTakeOnlyValuesInTheirRanges) {
  SensorCamera board(sim::pcie::CameraVariant::T, true);
  ASSERT_TRUE(board.loaded);
  Api& a = Transport();
  Session s(a);
  ASSERT_EQ(s.devices.size(), 1u);
  RemoteDevice d(s);
  ga::CEnumerationPtr ratioSelector = d.map._GetNode("BalanceRatioSelector");
  ga::CFloatPtr ratio = d.map._GetNode("BalanceRatio");
  ASSERT_TRUE(ratioSelector.IsValid() && ratio.IsValid());
  ratioSelector->FromString("Red");
  EXPECT_NEAR(ratio->GetMax(), 65535.0 / 256, 0.01);
  EXPECT_NEAR(ratio->GetMin(), 1.0 / 256, 0.0001);
  ratio->SetValue(2.0);
  const sim::pcie::SensorController::WhiteBalance before = board.camera->SensorCtrl().WhiteBalanceElement();
  EXPECT_THROW(ratio->SetValue(1000.0), ga::OutOfRangeException);
  EXPECT_THROW(ratio->SetValue(0.001), ga::OutOfRangeException);
  EXPECT_DOUBLE_EQ(ratio->GetValue(), 2.0);
  const sim::pcie::SensorController::WhiteBalance after = board.camera->SensorCtrl().WhiteBalanceElement();
  EXPECT_EQ(std::vector<uint16_t>(after.gains, after.gains + 4), std::vector<uint16_t>(before.gains, before.gains + 4));

  ga::CEnumerationPtr valueSelector = d.map._GetNode("ColorTransformationValueSelector");
  ga::CFloatPtr value = d.map._GetNode("ColorTransformationValue");
  ASSERT_TRUE(valueSelector.IsValid() && value.IsValid());
  constexpr double kGainRange = 4095.0 / 64, kOffsetRange = 4095;
  const struct {
    const char* entry;
    double range;
  } cases[] = {{"Gain01", kGainRange}, {"Gain22", kGainRange}, {"Offset0", kOffsetRange}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    valueSelector->FromString(c.entry);
    EXPECT_NEAR(value->GetMax(), c.range, 1e-3);
    EXPECT_NEAR(value->GetMin(), -c.range, 1e-3);
    value->SetValue(c.range / 2);
    EXPECT_THROW(value->SetValue(c.range + 1), ga::OutOfRangeException);
    EXPECT_THROW(value->SetValue(-c.range - 1), ga::OutOfRangeException);
    EXPECT_NEAR(value->GetValue(), c.range / 2, 1e-3) << "the value in range stays";
  }
  EXPECT_EQ(a.DevClose(d.dev), GC_ERR_SUCCESS);
  d.dev = nullptr;
}

// LineSource is an enumeration of the IO manager's sources: an output line offers exactly the
// sources the core marks, takes them, and a value outside them is refused.
TEST(PcieTransportFeatures, LineSourceOffersAndTakesOnlyItsSources) {
  SensorCamera board(sim::pcie::CameraVariant::T, false);
  ASSERT_TRUE(board.loaded);
  Api& a = Transport();
  Session s(a);
  ASSERT_EQ(s.devices.size(), 1u);
  RemoteDevice d(s);
  d.Set("LineSelector", "1");  // an output line
  ga::CEnumerationPtr source = d.map._GetNode("LineSource");
  ASSERT_TRUE(source.IsValid()) << "LineSource is an enumeration";
  ga::StringList_t symbolics;
  source->GetSymbolics(symbolics);
  std::set<std::string> offered;
  for (const auto& name : symbolics) offered.insert(name.c_str());
  const std::set<std::string> expected = {"Off",
                                          "ExposureActive",
                                          "UserOutput0",
                                          "UserOutput1",
                                          "UserOutput2",
                                          "UserOutput3",
                                          "Timer1Active",
                                          "Timer2Active",
                                          "Counter1Active",
                                          "Counter2Active",
                                          "Counter3Active",
                                          "Counter4Active",
                                          "AcquisitionActive",
                                          "FrameActive",
                                          "zoReadOutActive",
                                          "LineActive",
                                          "zoExposureAndAcquisitionActive",
                                          "FrameTriggerWait",
                                          "zoTemperatureOutOfRange",
                                          "zoLogicGateOR1Output",
                                          "zoLogicGateOR2Output",
                                          "zoLogicGateOR3Output",
                                          "zoLogicGateOR4Output",
                                          "zoExposureActive"};
  EXPECT_EQ(offered, expected);
  source->FromString("zoTemperatureOutOfRange");
  EXPECT_EQ(ReadWord(a, d.port, 0x1050060 + 4 * 1), 27u);
  source->FromString("UserOutput2");
  EXPECT_EQ(ReadWord(a, d.port, 0x1050060 + 4 * 1), 5u);
  for (int64_t outside : {2, 51}) {
    SCOPED_TRACE(outside);
    EXPECT_ANY_THROW(source->SetIntValue(outside));
    EXPECT_EQ(ReadWord(a, d.port, 0x1050060 + 4 * 1), 5u) << "unchanged";
  }
  EXPECT_EQ(a.DevClose(d.dev), GC_ERR_SUCCESS);
  d.dev = nullptr;
}

// Holds SCL low after its read number `holdAt` (1-based) until released, so that the FPGA's I2C
// core stays busy; answers 0x41, 0x42, ... otherwise. Called with the master's lock held.
class ClockStretcher final : public sim::pcie::I2cSlave {
 public:
  explicit ClockStretcher(int holdAt) : m_holdAt(holdAt) {}
  bool Start(bool) override { return true; }
  bool Write(uint8_t) override { return true; }
  uint8_t Read(bool) override {
    if (++m_reads == m_holdAt) m_holding = true;
    return static_cast<uint8_t>(0x40 + m_reads);
  }
  void Stop() override {}
  bool HoldsClock() override { return m_holding.load(); }
  void Release() { m_holding.store(false); }

 private:
  const int m_holdAt;
  int m_reads = 0;
  std::atomic<bool> m_holding{false};
};

// The host's I2C bus through the producer: a device that stalls the core on a byte of a read, the
// last one (read with its stop) as well as one before it, fails the read with the core's error
// instead of handing back a stale byte; a device that does not stall is read whole.
TEST(PcieTransportFeatures, AnI2cReadStalledOnAnyByteReachesTheHostAsAnError) {
  SensorCamera board(sim::pcie::CameraVariant::T, false);
  ASSERT_TRUE(board.loaded);
  Api& a = Transport();
  Session s(a);
  ASSERT_EQ(s.devices.size(), 1u);
  RemoteDevice d(s);
  ga::CBooleanPtr(d.map._GetNode("zoI2cInterfaceEnable"))->SetValue(true);
  d.Set("zoI2cInterfaceDeviceAddress", "164");
  d.Set("zoI2cInterfaceDeviceSubAddress", "0");
  d.Set("zoI2cInterfaceBytesToRead", "3");
  for (int holdAt : {3, 2, 0}) {
    SCOPED_TRACE(holdAt);
    auto device = std::make_shared<ClockStretcher>(holdAt);
    board.camera->I2c().Attach(1, 0xA4, device);
    if (holdAt != 0) {
      EXPECT_ANY_THROW(d.Execute("zoI2cInterfaceRead"));
      EXPECT_LAST_ERROR(a, GC_ERR_IO, "Device status: 0x8fff");
    } else {
      d.Execute("zoI2cInterfaceRead");
      uint8_t received[32] = {};
      ga::CRegisterPtr(d.map._GetNode("zoI2cInterfaceBinaryBuffer"))->Get(received, sizeof(received));
      EXPECT_EQ(std::vector<uint8_t>(received, received + 3), (std::vector<uint8_t>{0x41, 0x42, 0x43}));
    }
    device->Release();
    board.camera->I2c().Detach(1, 0xA4);
  }
  EXPECT_EQ(a.DevClose(d.dev), GC_ERR_SUCCESS);
  d.dev = nullptr;
}

// The serial interface in its plain mode through the producer: more bytes than the 1024-byte receive
// ring holds, arriving at once (the UART's own ring drops them) or in pieces while the host reads
// none (the ring overwrites the oldest), is an error the host sees: the read command answers 0x8FFF
// and the receive status has bit 0x1, also after a transmit, until the host has read the status once.
// Then the read command takes the newest bytes.
TEST(PcieTransportFeatures, ASerialReceiveOverflowReachesTheHostUntilItIsRead) {
  constexpr uint32_t kBytesAvailable = 0x10002D0, kReceiveStatus = 0x10002D4, kReadCommand = 0x10B0044;
  constexpr int kBytes = 1100;
  const struct {
    const char* what;
    int piece;  // bytes the line brings at a time
  } cases[] = {{"at once", kBytes}, {"in pieces", 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SensorCamera board(sim::pcie::CameraVariant::T, false);
    ASSERT_TRUE(board.loaded);
    Api& a = Transport();
    Session s(a);
    ASSERT_EQ(s.devices.size(), 1u);
    RemoteDevice d(s);
    d.Set("zoSerialInterfaceMode", "Plain");
    d.Set("zoSerialInterfaceEnable", "On");
    const auto byte = [](int i) { return static_cast<uint8_t>(i * 7 + 1); };
    for (int sent = 0; sent < kBytes;) {
      const uint32_t before = ReadWord(a, d.port, kBytesAvailable);
      for (int i = 0; i < c.piece; ++i) board.camera->SerialPort().InjectReceiveWord(byte(sent + i));
      sent += c.piece;
      // Each piece taken by the receive thread before the next comes.
      for (int wait = 0; wait < 200 && c.piece < kBytes &&
                         ReadWord(a, d.port, kBytesAvailable) < std::min<uint32_t>(before + c.piece, 1024);
           ++wait)
        usleep(5000);
    }
    usleep(200000);  // the receive thread's callback has run
    d.Set("zoSerialInterfaceBytesToWrite", "1");
    d.Execute("zoSerialInterfaceWrite");  // a callback without bytes follows a transmit
    usleep(200000);
    d.Set("zoSerialInterfaceBytesToRead", "4");
    EXPECT_EQ(WriteWord(a, d.port, kReadCommand, 0), GC_ERR_IO) << "the read command answers the overflow";
    EXPECT_LAST_ERROR(a, GC_ERR_IO, "Device status: 0x8fff");
    EXPECT_EQ(ReadWord(a, d.port, kReceiveStatus) & 1, 1u) << "overflow in the receive status";
    EXPECT_EQ(ReadWord(a, d.port, kReceiveStatus), 0u) << "read once, it is cleared";
    const uint32_t left = ReadWord(a, d.port, kBytesAvailable);
    EXPECT_EQ(WriteWord(a, d.port, kReadCommand, 0), GC_ERR_SUCCESS);
    if (c.piece < kBytes) {
      // The ring kept the newest 1024 bytes; the refused read took the first 4 of them.
      EXPECT_EQ(left, 1024u - 4);
      uint8_t received[4] = {};
      ga::CRegisterPtr(d.map._GetNode("zoSerialInterfaceBinaryBuffer"))->Get(received, sizeof(received));
      const int first = kBytes - 1024 + 4;
      EXPECT_EQ(std::vector<uint8_t>(received, received + 4),
                (std::vector<uint8_t>{byte(first), byte(first + 1), byte(first + 2), byte(first + 3)}));
    }
    EXPECT_EQ(a.DevClose(d.dev), GC_ERR_SUCCESS);
    d.dev = nullptr;
  }
}

// EVENT_REMOTE_DEVICE on an open camera: registered once, waited for (nothing is enabled, so
// nothing comes), ended by EventKill, unregistered.
TEST_F(PcieTransport, RemoteDeviceEventsCanBeRegisteredAndWaitedFor) {
  Api& a = Transport();
  Session s(a);
  ASSERT_FALSE(s.devices.empty());
  DEV_HANDLE dev = nullptr;
  ASSERT_NO_FATAL_FAILURE(s.Open(0, &dev));
  EVENT_HANDLE event = nullptr;
  ASSERT_EQ(a.GCRegisterEvent(dev, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS) << GetLastError(a).text;
  EVENT_HANDLE second = nullptr;
  EXPECT_EQ(a.GCRegisterEvent(dev, EVENT_REMOTE_DEVICE, &second), GC_ERR_RESOURCE_IN_USE);
  uint8_t message[1024] = {};  // the event size the device reports
  size_t size = sizeof(message);
  EXPECT_EQ(a.EventGetData(event, message, &size, 100), GC_ERR_TIMEOUT);
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    a.EventKill(event);
  });
  size = sizeof(message);
  EXPECT_EQ(a.EventGetData(event, message, &size, 10000), GC_ERR_ABORT);
  killer.join();
  EXPECT_EQ(a.GCUnregisterEvent(dev, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DevClose(dev), GC_ERR_SUCCESS);
}

// The shipped core's own events reach the consumer: a rising edge on input line 4, asked for with
// the event's notification register, arrives as EVENT_REMOTE_DEVICE with its event id.
TEST_F(PcieTransport, ALineEdgeFromTheShippedCoreArrivesAsARemoteDeviceEvent) {
  constexpr uint32_t kLine4RisingEdgeNotification = 0x1160004 + 4 * 1;  // + 4 x EventSelector
  Api& a = Transport();
  Session s(a);
  ASSERT_FALSE(s.devices.empty());
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE port = nullptr;
  ASSERT_NO_FATAL_FAILURE(s.Open(0, &dev, &port));
  EVENT_HANDLE event = nullptr;
  ASSERT_EQ(a.GCRegisterEvent(dev, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS) << GetLastError(a).text;
  ASSERT_EQ(WriteWord(a, port, kLine4RisingEdgeNotification, 1), GC_ERR_SUCCESS);
  cameras.cameras[0]->Io().SetInput(0, true);
  uint8_t message[1024] = {};
  size_t size = sizeof(message);
  ASSERT_EQ(a.EventGetData(event, message, &size, 5000), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 36u);
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  char id[16] = {};
  size_t idSize = sizeof(id);
  ASSERT_EQ(a.EventGetDataInfo(event, message, size, EVENT_DATA_ID, &type, id, &idSize), GC_ERR_SUCCESS);
  EXPECT_STREQ(id, "9005");
  cameras.cameras[0]->Io().SetInput(0, false);
  EXPECT_EQ(a.GCUnregisterEvent(dev, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DevClose(dev), GC_ERR_SUCCESS);
}

// The core's GenCP status as GenTL errors, the reset register kept from the core, and the
// device information the camera information fills.
TEST_F(PcieTransport, RegisterErrorsAndDeviceInformation) {
  Api& a = Transport();
  Session s(a);
  ASSERT_FALSE(s.devices.empty());
  const char* id = s.devices[0].c_str();
  EXPECT_EQ(StringInfo(a.IFGetDeviceInfo, s.ifh, id, DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO).rfind("FW=2.57.3775.0;", 0), 0u);
  EXPECT_EQ(StringInfo(a.IFGetDeviceInfo, s.ifh, id, DEVICE_INFO_FIRMWARE_VERSION_LATEST), "2.57.3775.0");
  EXPECT_EQ(StringInfo(a.IFGetDeviceInfo, s.ifh, id, DEVICE_INFO_ADAPTERNAME),
            "PCIe_Interface(99f35f34-d026-4e34-83d5-90677e0dd9a3)");
  EXPECT_EQ(StringInfo(a.IFGetDeviceInfo, s.ifh, id, DEVICE_INFO_SERIAL_NUMBER), id + std::string(id).rfind(' ') + 1);

  DEV_HANDLE dev = nullptr;
  ASSERT_NO_FATAL_FAILURE(s.Open(0, &dev, nullptr, DEVICE_ACCESS_READONLY));
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  uint8_t supported = 0;
  size_t infoSize = 1;
  EXPECT_EQ(a.DevGetInfo(dev, DEVICE_INFO_SUPPORTS_USER_DEFINED_NAME, &type, &supported, &infoSize), GC_ERR_SUCCESS);
  EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
  EXPECT_EQ(supported, 1);
  PORT_HANDLE port = nullptr;
  ASSERT_EQ(a.DevGetPort(dev, &port), GC_ERR_SUCCESS);
  char url[1024] = {};
  infoSize = sizeof(url);
  ASSERT_EQ(a.GCGetPortURL(port, url, &infoSize), GC_ERR_SUCCESS);
  const std::string urlText(url);
  EXPECT_NE(urlText.find("?SchemaVersion=1.1.0"), std::string::npos) << urlText;
  EXPECT_EQ(urlText.find("SchemaVersion"), urlText.rfind("SchemaVersion")) << "named once: " << urlText;
  EXPECT_EQ(WriteWord(a, port, kScratchRegister, 1), GC_ERR_ACCESS_DENIED) << "read-only";
  EXPECT_EQ(a.DevClose(dev), GC_ERR_SUCCESS);

  ASSERT_NO_FATAL_FAILURE(s.Open(0, &dev, &port));
  struct Case {
    uint64_t address;
    GC_ERROR expected;
    const char* text;
  };
  std::vector<Case> cases = {
      {0x10A4000, GC_ERR_INVALID_ADDRESS,
       "Could not write data to 0x10a4000(4 bytes). Device status: 0x8003"},
      {0xFFFFFFFE, GC_ERR_INVALID_PARAMETER, "is out of bounds for device"},
  };
  // Without administrator rights a reset request is refused before anything reaches the core.
  if (!zo::IsUserAdministrator())
    cases.push_back({0x10B0000, GC_ERR_ACCESS_DENIED, "Could not write data to 0x10b0000(4 bytes). Device status: 0x8006"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WriteWord(a, port, c.address, 1), c.expected);
    EXPECT_LAST_ERROR(a, c.expected, c.text);
  }
  uint32_t word = 0;
  size_t size = 4;
  EXPECT_EQ(a.GCReadPort(port, 0x10A4000, &word, &size), GC_ERR_IO) << "the core reports every failed read as -1";
  EXPECT_EQ(a.DevClose(dev), GC_ERR_SUCCESS);
}

TEST_F(PcieTransport, EachCameraHasAnIndependentCoreCopy) {
  Api& a = Transport();
  Session s(a);
  ASSERT_EQ(s.devices.size(), 2u);
  DEV_HANDLE dev[2] = {};
  PORT_HANDLE port[2] = {};
  for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(s.Open(i, &dev[i], &port[i]));
  EXPECT_TRUE(MapsContain(DataFolder() + "/libKTR_DQ-RL.T0.so"));
  EXPECT_TRUE(MapsContain(DataFolder() + "/libKTR_DQ-RL.T1.so"));
  // The core keeps its camera in globals: each copy holds its own register map.
  ASSERT_EQ(WriteWord(a, port[0], kScratchRegister, 11), GC_ERR_SUCCESS);
  ASSERT_EQ(WriteWord(a, port[1], kScratchRegister, 22), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadWord(a, port[0], kScratchRegister), 11u);
  EXPECT_EQ(ReadWord(a, port[1], kScratchRegister), 22u);
  for (DEV_HANDLE d : dev) EXPECT_EQ(a.DevClose(d), GC_ERR_SUCCESS);
}

TEST_F(PcieTransport, ACoreCopyThatDiffersFromItsSourceIsNotLoaded) {
  {
    Session s(Transport());
    ASSERT_EQ(s.devices.size(), 2u);
  }
  // A planted copy (another file put at the copy's path) while no instance of the core is alive.
  const std::string copy = DataFolder() + "/libKTR_DQ-RL.T0.so";
  { std::ofstream(copy + ".planted") << "not the core"; }
  ASSERT_EQ(std::rename((copy + ".planted").c_str(), copy.c_str()), 0);
  Session s(Transport());
  ASSERT_EQ(s.devices.size(), 2u) << "the copy is made again from the core beside the producer";
  std::ifstream planted(copy);
  std::string head(4, '\0');
  planted.read(head.data(), 4);
  EXPECT_EQ(head, "\x7f" "ELF");
}

// The open handle of a device the reset closed is stale; the device opens again once the reset is
// through (the open waits for it) with a core bound again.
void ReopenAfterReset(Api& a, Session& s, DEV_HANDLE* dev, PORT_HANDLE* port) {
  if (*dev) a.DevClose(*dev);
  *dev = nullptr;
  s.Open(0, dev, port);
}

// A write to the device-reset register never reaches the core: the interface's reset monitor
// closes the device, lets the core restart the FPGA once, restarts the camera on the bus, and the
// camera works again afterwards.
TEST_F(PcieTransport, ADeviceResetRunsThroughTheProducersResetFlow) {
  if (!zo::IsUserAdministrator()) ZO_SKIP_MISSING() << "the reset needs " << kAdministratorRights;
  Api& a = Transport();
  Session s(a);
  ASSERT_FALSE(s.devices.empty());
  sim::pcie::Camera& camera = *cameras.cameras[0];
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE port = nullptr;
  ReopenAfterReset(a, s, &dev, &port);
  ASSERT_EQ(WriteWord(a, port, kScratchRegister, 7), GC_ERR_SUCCESS);
  ASSERT_EQ(WriteWord(a, port, 0x10B0000, 1), GC_ERR_SUCCESS) << GetLastError(a).text;
  // The monitor takes the request within its 100 ms round; the restart lasts 7 s.
  for (int i = 0; i < 50 && camera.Spi().Reboots().empty(); ++i) usleep(100000);
  EXPECT_EQ(camera.Spi().Reboots().size(), 1u) << "one FPGA restart, by the reset flow";
  ReopenAfterReset(a, s, &dev, &port);
  EXPECT_EQ(camera.Spi().Reboots().size(), 1u) << "the core never saw the write";
  EXPECT_EQ(WriteWord(a, port, kScratchRegister, 9), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadWord(a, port, kScratchRegister), 9u);
  EXPECT_EQ(a.DevClose(dev), GC_ERR_SUCCESS);
}

// Register reads and writes from other threads while the reset closes the device, restarts the FPGA
// and unbinds the core: each answers success or a refusal (busy, the device no longer open, no
// write access left),
// none reaches a core that is being reset or is gone, and the camera answers again afterwards.
TEST_F(PcieTransport, RegisterAccessDuringAResetIsRefusedNotSentToAnUnboundCore) {
  if (!zo::IsUserAdministrator()) ZO_SKIP_MISSING() << "the reset needs " << kAdministratorRights;
  Api& a = Transport();
  Session s(a);
  ASSERT_FALSE(s.devices.empty());
  sim::pcie::Camera& camera = *cameras.cameras[0];
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE port = nullptr;
  ReopenAfterReset(a, s, &dev, &port);
  std::mutex lock;
  std::set<GC_ERROR> results;
  auto hammer = [&](std::stop_token stop, bool write) {
    std::set<GC_ERROR> seen;
    for (uint32_t n = 0; !stop.stop_requested(); ++n) {
      uint32_t value = n;
      size_t size = 4;
      seen.insert(write ? a.GCWritePort(port, kScratchRegister, &value, &size)
                        : a.GCReadPort(port, kScratchRegister, &value, &size));
    }
    std::lock_guard<std::mutex> guard(lock);
    results.insert(seen.begin(), seen.end());
  };
  // Joined on every way out, a failed assertion included.
  std::jthread reader(hammer, false), writer(hammer, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(WriteWord(a, port, 0x10B0000, 1), GC_ERR_SUCCESS) << GetLastError(a).text;
  for (int i = 0; i < 50 && camera.Spi().Reboots().empty(); ++i) usleep(100000);
  // Once the reset is through, the handle it closed is refused as closed, not as a missing core.
  GC_ERROR afterReset = GC_ERR_BUSY;
  for (int i = 0; i < 300 && afterReset == GC_ERR_BUSY; ++i) {
    uint32_t value = 0;
    size_t size = 4;
    afterReset = a.GCReadPort(port, kScratchRegister, &value, &size);
    if (afterReset == GC_ERR_BUSY) usleep(50000);
  }
  EXPECT_EQ(afterReset, GC_ERR_ACCESS_DENIED) << GetLastError(a).text;
  // The open waits until the reset is through; the hammering goes on across the whole reset.
  a.DevClose(dev);
  DEV_HANDLE again = nullptr;
  EXPECT_EQ(a.IFOpenDevice(s.ifh, s.devices[0].c_str(), DEVICE_ACCESS_CONTROL, &again), GC_ERR_SUCCESS)
      << GetLastError(a).text;
  reader.request_stop();
  writer.request_stop();
  reader.join();
  writer.join();
  EXPECT_EQ(camera.Spi().Reboots().size(), 1u);
  EXPECT_TRUE(results.count(GC_ERR_SUCCESS)) << "the accesses ran before the reset";
  for (GC_ERROR r : results)
    EXPECT_TRUE(r == GC_ERR_SUCCESS || r == GC_ERR_BUSY || r == GC_ERR_INVALID_HANDLE || r == GC_ERR_ACCESS_DENIED)
        << "result " << r;
  EXPECT_GT(results.size(), 1u) << "the reset cut in";
  ASSERT_NE(again, nullptr);
  PORT_HANDLE fresh = nullptr;
  ASSERT_EQ(a.DevGetPort(again, &fresh), GC_ERR_SUCCESS);
  EXPECT_EQ(WriteWord(a, fresh, kScratchRegister, 11), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadWord(a, fresh, kScratchRegister), 11u);
  EXPECT_EQ(a.DevClose(again), GC_ERR_SUCCESS);
}

// Opens the first camera, sets Mono8 kWidth x kHeight, announces and queues four buffers and starts;
// frames come as the test queues them on the simulator.
// A device opened with control and its stream started with `count` buffers once the derived run has set
// the device up; stopped, revoked and closed at the end. The close of a device that went may fail;
// nothing may hang.
struct StreamRun {
  StreamRun(Api& api, IF_HANDLE ifh, const std::string& id, size_t count) : a(api), buffers(count) {
    OpenDevice(a, ifh, id, &dev, &port);
  }
  ~StreamRun() {
    if (ds) {
      a.DSStopAcquisition(ds, ACQ_STOP_FLAGS_KILL);
      a.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD);
      a.GCUnregisterEvent(ds, EVENT_NEW_BUFFER);
      for (BUFFER_HANDLE b : buffers) a.DSRevokeBuffer(ds, b, nullptr, nullptr);
      a.DSClose(ds);
    }
    if (dev) a.DevClose(dev);
  }
  StreamRun(const StreamRun&) = delete;
  StreamRun& operator=(const StreamRun&) = delete;
  // Opens the stream, queues the buffers and starts: the stream, then AcquisitionStart through the
  // command register the camera information names.
  void Start() {
    char streamID[256] = {};
    size_t size = sizeof(streamID);
    EXPECT_EQ(a.DevGetDataStreamID(dev, 0, streamID, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(a.DevOpenDataStream(dev, streamID, &ds), GC_ERR_SUCCESS);
    const uint64_t payload = ValueInfo<uint64_t>(a.DSGetInfo, ds, STREAM_INFO_PAYLOAD_SIZE);
    for (BUFFER_HANDLE& b : buffers) {
      EXPECT_EQ(a.DSAllocAndAnnounceBuffer(ds, static_cast<size_t>(payload), nullptr, &b), GC_ERR_SUCCESS);
      EXPECT_EQ(a.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(a.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &newBuffer), GC_ERR_SUCCESS);
    EXPECT_EQ(a.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    if (ReadWord(a, port, kRegistersValidRegister) != 1) WriteWord(a, port, kRegistersValidRegister, 1);
    EXPECT_EQ(WriteWord(a, port, kAcquisitionCommandRegister, 1), GC_ERR_SUCCESS);
  }
  // The next delivered buffer, or null after the wait.
  BUFFER_HANDLE Next(uint32_t timeoutMs) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof(data);
    return a.EventGetData(newBuffer, &data, &size, timeoutMs) == GC_ERR_SUCCESS ? data.BufferHandle : nullptr;
  }
  bool Complete(BUFFER_HANDLE b) { return ValueInfo<uint8_t>(a.DSGetBufferInfo, ds, b, BUFFER_INFO_IS_INCOMPLETE) == 0; }
  Api& a;
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE port = nullptr;
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE newBuffer = nullptr;
  std::vector<BUFFER_HANDLE> buffers;
};

// kWidth x kHeight Mono8 from a camera without a sensor: the test's trailer page on the DMA engine.
struct Acquisition : StreamRun {
  Acquisition(Api& api, Session& s, sim::pcie::Camera& camera) : StreamRun(api, s.ifh, s.devices[0], 4) {
    if (!dev) return;
    EXPECT_EQ(WriteWord(a, port, kPixelFormatRegister, 0x01080001), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteWord(a, port, kWidthRegister, kWidth), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteWord(a, port, kHeightRegister, kHeight), GC_ERR_SUCCESS);
    camera.Engine().SetPayloadBytes(kWidth * kHeight);
    camera.Engine().SetTrailerPage([](uint64_t frame, uint64_t bytes, uint8_t* page) {
      sim::pcie::TrailerFields fields;
      fields.width = kWidth;
      fields.pixelFormat = 0x01080001;
      sim::pcie::FillTrailerPage(fields, frame, bytes, page);
    });
    Start();
  }
};

// A frame larger than the transfer the buffer was armed with fills the transfer; the trailer's true
// size makes the producer deliver it flagged, with the transfer's image bytes and no chunk.
TEST_F(PcieTransport, AFrameLargerThanItsBufferArrivesFlagged) {
  Api& a = Transport();
  Session s(a);
  ASSERT_FALSE(s.devices.empty());
  sim::pcie::Camera& camera = *cameras.cameras[0];
  Acquisition acquisition(a, s, camera);
  ASSERT_NE(acquisition.ds, nullptr);
  camera.Engine().SetPayloadBytes(3 * 4096);  // more than the one image page of the transfer
  camera.Engine().QueueFrames(1);
  const BUFFER_HANDLE b = acquisition.Next(5000);
  ASSERT_NE(b, nullptr);
  DS_HANDLE ds = acquisition.ds;
  EXPECT_EQ(ValueInfo<uint8_t>(a.DSGetBufferInfo, ds, b, BUFFER_INFO_DATA_LARGER_THAN_BUFFER), 1);
  EXPECT_EQ(ValueInfo<size_t>(a.DSGetBufferInfo, ds, b, BUFFER_INFO_SIZE_FILLED), 4096u);
  EXPECT_EQ(ValueInfo<uint8_t>(a.DSGetBufferInfo, ds, b, BUFFER_INFO_CONTAINS_CHUNKDATA), 0);
  const auto* pixels = ValueInfo<uint8_t*>(a.DSGetBufferInfo, ds, b, BUFFER_INFO_BASE);
  ASSERT_NE(pixels, nullptr);
  for (uint64_t o = 0; o < 4096; o += 61) ASSERT_EQ(pixels[o], sim::pcie::SimPixel(0, o)) << o;
  EXPECT_EQ(camera.Faults(), std::vector<std::string>{}) << "nothing written past the transfer";
}

// The driver keeps a buffer's page list between its queues. A buffer revoked during acquisition has
// its list dropped before the next queue; after a stop, a buffer announced again at the same address
// with another size, on a camera with a larger image, gets whole frames of the new size; nothing
// stays mapped for the device once the stream is closed.
TEST_F(PcieTransport, ABufferAnnouncedAgainAtItsAddressGetsAPageListOfItsOwn) {
  Api& a = Transport();
  Session s(a);
  ASSERT_FALSE(s.devices.empty());
  sim::pcie::Camera& camera = *cameras.cameras[0];
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE port = nullptr;
  ASSERT_NO_FATAL_FAILURE(s.Open(0, &dev, &port));
  ASSERT_EQ(WriteWord(a, port, kPixelFormatRegister, 0x01080001), GC_ERR_SUCCESS);
  ASSERT_EQ(WriteWord(a, port, kWidthRegister, kWidth), GC_ERR_SUCCESS);
  camera.Engine().SetTrailerPage([](uint64_t frame, uint64_t bytes, uint8_t* page) {
    sim::pcie::TrailerFields fields;
    fields.width = kWidth;
    fields.pixelFormat = 0x01080001;
    sim::pcie::FillTrailerPage(fields, frame, bytes, page);
  });
  char streamID[256] = {};
  size_t size = sizeof(streamID);
  ASSERT_EQ(a.DevGetDataStreamID(dev, 0, streamID, &size), GC_ERR_SUCCESS);
  DS_HANDLE ds = nullptr;
  ASSERT_EQ(a.DevOpenDataStream(dev, streamID, &ds), GC_ERR_SUCCESS);
  EVENT_HANDLE newBuffer = nullptr;
  ASSERT_EQ(a.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &newBuffer), GC_ERR_SUCCESS);
  const size_t mappedBefore = camera.Memory().MappedBytes();

  constexpr size_t kRegion = 1 << 20;
  std::unique_ptr<uint8_t, decltype(&free)> region(static_cast<uint8_t*>(aligned_alloc(4096, kRegion)),
                                                    &free);
  uint8_t* const first = region.get();
  uint8_t* const second = region.get() + kRegion / 2;
  auto setHeight = [&](uint32_t height) {
    ASSERT_EQ(WriteWord(a, port, kHeightRegister, height), GC_ERR_SUCCESS);
    camera.Engine().SetPayloadBytes(kWidth * height);
  };
  auto start = [&] {
    ASSERT_EQ(a.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    if (ReadWord(a, port, kRegistersValidRegister) != 1) WriteWord(a, port, kRegistersValidRegister, 1);
    ASSERT_EQ(WriteWord(a, port, kAcquisitionCommandRegister, 1), GC_ERR_SUCCESS);
  };
  // One frame, into the expected buffer, whole. The stream stays open, so the frame numbering the
  // stream's creation restarted counts on across the acquisitions.
  uint64_t number = 0;
  auto frame = [&](BUFFER_HANDLE expected, const uint8_t* at, uint32_t height) {
    camera.Engine().QueueFrames(1);
    EVENT_NEW_BUFFER_DATA data{};
    size_t dataSize = sizeof(data);
    ASSERT_EQ(a.EventGetData(newBuffer, &data, &dataSize, 5000), GC_ERR_SUCCESS);
    ASSERT_EQ(data.BufferHandle, expected);
    EXPECT_EQ(ValueInfo<uint8_t>(a.DSGetBufferInfo, ds, expected, BUFFER_INFO_IS_INCOMPLETE), 0);
    EXPECT_EQ(ValueInfo<size_t>(a.DSGetBufferInfo, ds, expected, BUFFER_INFO_HEIGHT), height);
    EXPECT_EQ(ValueInfo<size_t>(a.DSGetBufferInfo, ds, expected, BUFFER_INFO_SIZE_FILLED), kWidth * height);
    EXPECT_EQ(ValueInfo<uint64_t>(a.DSGetBufferInfo, ds, expected, BUFFER_INFO_FRAMEID), number + 1);
    for (uint64_t o = 0; o < kWidth * height; o += 53) ASSERT_EQ(at[o], sim::pcie::SimPixel(number, o)) << o;
    ++number;
  };
  auto payloadSize = [&] {
    return static_cast<size_t>(ValueInfo<uint64_t>(a.DSGetInfo, ds, STREAM_INFO_PAYLOAD_SIZE));
  };

  BUFFER_HANDLE atFirst = nullptr, atSecond = nullptr;
  ASSERT_NO_FATAL_FAILURE(setHeight(kHeight));
  const size_t small = payloadSize();
  ASSERT_EQ(a.DSAnnounceBuffer(ds, first, small, nullptr, &atFirst), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSQueueBuffer(ds, atFirst), GC_ERR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(frame(atFirst, first, kHeight));
  // Revoked while the acquisition runs: its list goes before the next buffer is armed.
  ASSERT_EQ(a.DSRevokeBuffer(ds, atFirst, nullptr, nullptr), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSAnnounceBuffer(ds, second, small, nullptr, &atSecond), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSQueueBuffer(ds, atSecond), GC_ERR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(frame(atSecond, second, kHeight));
  EXPECT_EQ(camera.Memory().MappedBytes(), mappedBefore + small) << "the second buffer's pages only";
  ASSERT_EQ(a.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  EXPECT_EQ(camera.Memory().MappedBytes(), mappedBefore) << "a stop drops the kept lists";
  ASSERT_EQ(a.DSRevokeBuffer(ds, atSecond, nullptr, nullptr), GC_ERR_SUCCESS);

  // The first address again, larger, for a larger image.
  ASSERT_NO_FATAL_FAILURE(setHeight(3 * kHeight));
  const size_t large = payloadSize();
  ASSERT_GT(large, small);
  ASSERT_EQ(a.DSAnnounceBuffer(ds, first, large, nullptr, &atFirst), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSQueueBuffer(ds, atFirst), GC_ERR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(frame(atFirst, first, 3 * kHeight));
  ASSERT_EQ(a.DSQueueBuffer(ds, atFirst), GC_ERR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(frame(atFirst, first, 3 * kHeight));  // armed again from the kept list
  EXPECT_EQ(camera.Memory().MappedBytes(), mappedBefore + large);
  ASSERT_EQ(a.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  ASSERT_EQ(a.DSQueueBuffer(ds, atFirst), GC_ERR_SUCCESS);  // armed, then the stream closes
  usleep(100000);
  ASSERT_EQ(a.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  EXPECT_EQ(a.DSClose(ds), GC_ERR_SUCCESS);
  EXPECT_EQ(camera.Memory().MappedBytes(), mappedBefore) << "nothing mapped after the close";
  EXPECT_TRUE(camera.Faults().empty()) << camera.Faults().front();
  EXPECT_EQ(a.DevClose(dev), GC_ERR_SUCCESS);
}

// A camera pulled during acquisition hands every waiting buffer back as incomplete, each once; once
// it is back on the bus and listed again it opens and streams the simulator's pixels.
TEST_F(PcieTransport, UnplugDuringAcquisitionReturnsEveryWaitingBufferAndReplugWorks) {
  Api& a = Transport();
  Session s(a);
  ASSERT_FALSE(s.devices.empty());
  sim::pcie::Camera& camera = *cameras.cameras[0];
  {
    Acquisition acquisition(a, s, camera);
    ASSERT_NE(acquisition.ds, nullptr);
    camera.Engine().QueueFrames(1);
    BUFFER_HANDLE first = acquisition.Next(5000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ValueInfo<uint8_t>(a.DSGetBufferInfo, acquisition.ds, first, BUFFER_INFO_IS_INCOMPLETE), 0);
    usleep(300000);  // the other three wait in the driver
    k::UnregisterPciDevice("pcikmd", &camera);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      BUFFER_HANDLE b = acquisition.Next(5000);
      ASSERT_NE(b, nullptr) << "a waiting buffer comes back";
      EXPECT_NE(b, first);
      EXPECT_EQ(ValueInfo<uint8_t>(a.DSGetBufferInfo, acquisition.ds, b, BUFFER_INFO_IS_INCOMPLETE), 1);
      EXPECT_EQ(ValueInfo<size_t>(a.DSGetBufferInfo, acquisition.ds, b, BUFFER_INFO_SIZE_FILLED), 0u);
    }
    EXPECT_EQ(acquisition.Next(300), nullptr) << "each buffer once";
  }
  k::RegisterPciDevice("pcikmd", cameras.cameras[0]);
  bool8_t changed = 0;
  ASSERT_EQ(a.IFUpdateDeviceList(s.ifh, &changed, 1000), GC_ERR_SUCCESS);
  // The new stream restarts the camera's frame numbering: ids 1, 2, 3 again, with their frames.
  Acquisition again(a, s, camera);
  ASSERT_NE(again.ds, nullptr);
  camera.Engine().QueueFrames(3);
  for (uint64_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    BUFFER_HANDLE b = again.Next(5000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ValueInfo<uint8_t>(a.DSGetBufferInfo, again.ds, b, BUFFER_INFO_IS_INCOMPLETE), 0);
    EXPECT_EQ(ValueInfo<uint64_t>(a.DSGetBufferInfo, again.ds, b, BUFFER_INFO_FRAMEID), i + 1);
    const auto* pixels = ValueInfo<uint8_t*>(a.DSGetBufferInfo, again.ds, b, BUFFER_INFO_BASE);
    ASSERT_NE(pixels, nullptr);
    for (uint64_t o = 0; o < kWidth * kHeight; o += 97) ASSERT_EQ(pixels[o], sim::pcie::SimPixel(i, o)) << o;
  }
}

// What the program writes on stderr while it lives.
class StderrCapture {
 public:
  StderrCapture() : m_path(testing::TempDir() + "pcie_removal_stderr.txt") {
    fflush(stderr);
    m_saved = dup(2);
    const int file = open(m_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    dup2(file, 2);
    close(file);
  }
  ~StderrCapture() { Restore(); }
  std::vector<std::string> Lines() {
    Restore();
    std::ifstream in(m_path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  void Restore() {
    if (m_saved < 0) return;
    fflush(stderr);
    dup2(m_saved, 2);
    close(m_saved);
    m_saved = -1;
  }
  std::string m_path;
  int m_saved = -1;
};

int32_t AccessStatus(Api& a, DEV_HANDLE dev) { return ValueInfo<int32_t>(a.DevGetInfo, dev, DEVICE_INFO_ACCESS_STATUS); }

// The camera pcikmd adds for ZO_PCIKMD_DEVICES, in a window small enough to stream fast.
struct UsersCamera {
  explicit UsersCamera(const char* devices) {
    setenv("ZO_PCIKMD_DEVICES", devices, 1);
    loaded = k::LoadDriver("pcikmd") == k::STATUS_SUCCESS;
    unsetenv("ZO_PCIKMD_DEVICES");
  }
  ~UsersCamera() {
    if (loaded) k::UnloadDriver("pcikmd");
  }
  bool loaded = false;
};

// 256 x 128 from a free-running camera with its sensor.
struct FreeRun : StreamRun {
  FreeRun(Api& api, IF_HANDLE ifh, const std::string& id) : StreamRun(api, ifh, id, 8) {
    if (!dev) return;
    EXPECT_EQ(WriteWord(a, port, kWidthRegister, 256), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteWord(a, port, kHeightRegister, 128), GC_ERR_SUCCESS);
    Start();
  }
};

// A user pulls the camera (of each variant) out of its slot after 120 frames of a run of 1,000 and
// puts it back 1.5 s later. The consumer hears of it through EVENT_ERROR; the open device reports no access, its
// register access and queueing fail, every buffer comes back once, and the core says so in a line
// of its log rather than on stderr. A new enumeration brings the camera back, and it streams again.
class PcieTransportRemoval : public testing::TestWithParam<const char*> {};

TEST_P(PcieTransportRemoval, ACameraPulledWhileStreamingIsReportedAndComesBackInANewEnumeration) {
  UsersCamera camera((std::string(GetParam()) + "@unplug=120@replug=1500").c_str());
  ASSERT_TRUE(camera.loaded);
  Api& a = Transport();
  Session s(a);
  ASSERT_EQ(s.devices.size(), 1u);
  const std::string id = s.devices[0];
  {
    FreeRun run(a, s.ifh, id);
    ASSERT_NE(run.ds, nullptr);
    EVENT_HANDLE errors = nullptr;
    ASSERT_EQ(a.GCRegisterEvent(run.dev, EVENT_ERROR, &errors), GC_ERR_SUCCESS) << GetLastError(a).text;
    EXPECT_EQ(AccessStatus(a, run.dev), DEVICE_ACCESS_STATUS_READWRITE);
    StderrCapture output;
    ZO_EVENT_ERROR_DATA error{};
    bool reported = false;
    int complete = 0, incompleteAfter = 0;
    GC_ERROR refused = GC_ERR_SUCCESS;
    std::set<BUFFER_HANDLE> back;
    for (int delivered = 0; delivered < 1000; ++delivered) {
      BUFFER_HANDLE b = run.Next(reported ? 1000 : 5000);
      if (!reported) {
        size_t size = sizeof(error);
        reported = a.EventGetData(errors, &error, &size, 0) == GC_ERR_SUCCESS;
      }
      if (!b) break;
      if (!reported && refused == GC_ERR_SUCCESS) {
        complete += run.Complete(b) ? 1 : 0;
      } else {
        incompleteAfter += run.Complete(b) ? 0 : 1;
        back.insert(b);
      }
      const GC_ERROR queued = a.DSQueueBuffer(run.ds, b);
      if (queued != GC_ERR_SUCCESS) {
        refused = queued;
        back.insert(b);
      }
    }
    if (!reported) {
      size_t size = sizeof(error);
      reported = a.EventGetData(errors, &error, &size, 2000) == GC_ERR_SUCCESS;
    }
    const std::vector<std::string> printed = output.Lines();
    ASSERT_TRUE(reported) << "EVENT_ERROR after " << complete << " complete frames";
    EXPECT_EQ(error.iErrorCode, GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(std::string(error.sText), "Device " + id + " has been unplugged.");
    EXPECT_GE(complete, 100);
    EXPECT_LE(complete, 125) << "frames after the pull";
    EXPECT_EQ(refused, GC_ERR_ACCESS_DENIED) << "queueing refused";
    EXPECT_EQ(run.Next(300), nullptr) << "the stream ended";
    EXPECT_LE(back.size(), run.buffers.size());
    EXPECT_LE(incompleteAfter, static_cast<int>(run.buffers.size())) << "each buffer back once";
    EXPECT_LE(printed.size(), 2u) << (printed.empty() ? "" : printed.front());
    EXPECT_EQ(AccessStatus(a, run.dev), DEVICE_ACCESS_STATUS_NOACCESS);
    uint32_t value = 0;
    size_t size = 4;
    EXPECT_EQ(a.GCReadPort(run.port, kWidthRegister, &value, &size), GC_ERR_IO);
    EXPECT_EQ(WriteWord(a, run.port, kWidthRegister, 128), GC_ERR_ACCESS_DENIED);
    EXPECT_LAST_ERROR(a, GC_ERR_ACCESS_DENIED, "DEVICE_ACCESS_STATUS_NOACCESS");
    for (BUFFER_HANDLE b : run.buffers) EXPECT_EQ(a.DSQueueBuffer(run.ds, b), GC_ERR_ACCESS_DENIED);
    EXPECT_LAST_ERROR(a, GC_ERR_ACCESS_DENIED, "has been unplugged");
    EXPECT_EQ(a.GCUnregisterEvent(run.dev, EVENT_ERROR), GC_ERR_SUCCESS);
  }
  bool8_t changed = 0;
  ASSERT_EQ(a.IFUpdateDeviceList(s.ifh, &changed, 1000), GC_ERR_SUCCESS);
  // Still out at this update (lost changes only with an update): it cannot be opened.
  int32_t status = ValueInfo<int32_t>(a.IFGetDeviceInfo, s.ifh, id.c_str(), DEVICE_INFO_ACCESS_STATUS);
  if (status == DEVICE_ACCESS_STATUS_NOACCESS) {
    DEV_HANDLE dev = nullptr;
    EXPECT_EQ(a.IFOpenDevice(s.ifh, id.c_str(), DEVICE_ACCESS_CONTROL, &dev), GC_ERR_ACCESS_DENIED);
    EXPECT_LAST_ERROR(a, GC_ERR_ACCESS_DENIED, "has been unplugged");
  }
  for (int i = 0; i < 50 && status != DEVICE_ACCESS_STATUS_READWRITE; ++i) {
    usleep(100000);
    ASSERT_EQ(a.IFUpdateDeviceList(s.ifh, &changed, 1000), GC_ERR_SUCCESS);
    status = ValueInfo<int32_t>(a.IFGetDeviceInfo, s.ifh, id.c_str(), DEVICE_INFO_ACCESS_STATUS);
  }
  ASSERT_EQ(status, DEVICE_ACCESS_STATUS_READWRITE) << "back under " << id;
  FreeRun again(a, s.ifh, id);
  ASSERT_NE(again.ds, nullptr);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    BUFFER_HANDLE b = again.Next(5000);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(again.Complete(b));
    EXPECT_EQ(a.DSQueueBuffer(again.ds, b), GC_ERR_SUCCESS);
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, PcieTransportRemoval, testing::Values("simulated-t", "simulated-b"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param).substr(10) == "t" ? std::string("T") : std::string("B");
                         });

// The user's camera of each variant updated with the image its core carries, once while it is open
// and once while it is not: the update returns success, restarts the camera once each, prints
// nothing (a restart the update itself caused is no error) and the camera opens again.
class PcieTransportUsersCameraUpdate : public testing::TestWithParam<const char*> {};

TEST_P(PcieTransportUsersCameraUpdate, AGoodUpdatePrintsNothingAndTheCameraOpensAgain) {
  if (geteuid() != 0) ZO_SKIP_MISSING() << "the update needs administrator rights";
  UsersCamera camera(GetParam());
  ASSERT_TRUE(camera.loaded);
  Api& a = Transport();
  Session s(a);
  ASSERT_EQ(s.devices.size(), 1u);
  const char* id = s.devices[0].c_str();
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "open during the update" : "closed");
    DEV_HANDLE dev = nullptr;
    if (open) {
      ASSERT_NO_FATAL_FAILURE(s.Open(0, &dev));
    }
    StderrCapture output;
    INFO_DATATYPE type = INFO_DATATYPE_BOOL8;
    const uint8_t doUpdate = 1;
    size_t size = 1;
    EXPECT_EQ(a.TLIZO_IFSetDeviceInfo(s.ifh, id, DEVICE_INFO_DO_FIRMWARE_UPDATE_KTR_DQ_RL, &type, &doUpdate, &size),
              GC_ERR_SUCCESS)
        << GetLastError(a).text;
    if (dev) a.DevClose(dev);
    for (const std::string& line : output.Lines()) ADD_FAILURE() << "printed: " << line;
    DEV_HANDLE again = nullptr;
    ASSERT_NO_FATAL_FAILURE(s.Open(0, &again));
    EXPECT_EQ(a.DevClose(again), GC_ERR_SUCCESS);
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, PcieTransportUsersCameraUpdate, testing::Values("simulated-t", "simulated-b"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param).substr(10) == "t" ? std::string("T") : std::string("B");
                         });

// A consumer that takes and queues buffers again on its own thread while another flushes the input
// queue and finally stops: frames keep coming between the flushes, a buffer is never handed out
// while it is still queued (its queue again would be refused), and after the stop each buffer is
// back with the consumer once and can be revoked.
TEST_F(PcieTransport, FlushesWhileTheConsumerQueuesHandEachBufferOutOnce) {
  Api& a = Transport();
  Session s(a);
  ASSERT_FALSE(s.devices.empty());
  sim::pcie::Camera& camera = *cameras.cameras[0];
  Acquisition acquisition(a, s, camera);
  ASSERT_NE(acquisition.ds, nullptr);
  camera.Engine().QueueFrames(-1);
  std::atomic<bool> stop{false};
  std::atomic<int> whole{0}, refused{0};
  std::thread consumer([&] {
    while (!stop.load()) {
      BUFFER_HANDLE b = acquisition.Next(100);
      if (!b) continue;
      if (ValueInfo<uint8_t>(a.DSGetBufferInfo, acquisition.ds, b, BUFFER_INFO_IS_INCOMPLETE) == 0) ++whole;
      if (a.DSQueueBuffer(acquisition.ds, b) != GC_ERR_SUCCESS) ++refused;
    }
  });
  for (int i = 0; i < 20; ++i) {
    const int before = whole.load();
    for (int wait = 0; wait < 500 && whole.load() < before + 2; ++wait) usleep(2000);
    ASSERT_EQ(a.DSFlushQueue(acquisition.ds, ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS) << i;
  }
  stop.store(true);
  consumer.join();
  EXPECT_GE(whole.load(), 40) << "frames between the flushes";
  EXPECT_EQ(refused.load(), 0) << "a buffer handed out while still queued";
  ASSERT_EQ(a.DSStopAcquisition(acquisition.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  std::set<BUFFER_HANDLE> back;
  while (BUFFER_HANDLE b = acquisition.Next(300)) EXPECT_TRUE(back.insert(b).second) << "handed out twice";
  EXPECT_EQ(ValueInfo<size_t>(a.DSGetInfo, acquisition.ds, STREAM_INFO_NUM_QUEUED), 0u);
  for (BUFFER_HANDLE& b : acquisition.buffers) {
    EXPECT_EQ(a.DSRevokeBuffer(acquisition.ds, b, nullptr, nullptr), GC_ERR_SUCCESS) << "outstanding";
    b = nullptr;
  }
  EXPECT_TRUE(camera.Faults().empty()) << camera.Faults().front();
}

uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// A firmware image file: "ZOFWIMG", header length, image length, image CRC, then the image.
std::vector<uint8_t> ImageFileBytes(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> file(32 + image.size(), 0);
  std::memcpy(file.data(), "ZOFWIMG", 8);
  const uint32_t fields[3] = {32, static_cast<uint32_t>(image.size()), Crc32(image)};
  std::memcpy(&file[8], fields, sizeof(fields));
  std::copy(image.begin(), image.end(), file.begin() + 32);
  return file;
}

std::string WriteFileBytes(const std::vector<uint8_t>& file) {
  const std::string path = std::string(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) + "/firmware.img";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  return path;
}

std::string WriteImageFile(const std::vector<uint8_t>& image) { return WriteFileBytes(ImageFileBytes(image)); }

class PcieFirmwareUpdate : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cameras.loaded); }
  void TearDown() override { unsetenv("ZO_CAMCORE_FIRMWARE_IMAGE"); }
  Cameras cameras{true};
};

// The update as producerlink asks for it (the interface's device information 1037) and through the
// interface register zoDeviceUpdateFirmware of the selected camera: a flash cell that cannot be
// programmed fails the update (invalid parameter, no restart), and the camera still opens and
// works; a good update writes the image and restarts the camera, which then works as before. The
// register reads -1 (no request) before and after each.
enum class UpdateRequest { DeviceInformation1037, InterfaceRegister };
class PcieFirmwareUpdateBy : public PcieFirmwareUpdate, public testing::WithParamInterface<UpdateRequest> {};

TEST_P(PcieFirmwareUpdateBy, AFaultThenAWholeUpdate) {
  if (!zo::IsUserAdministrator()) ZO_SKIP_MISSING() << "the update needs " << kAdministratorRights;
  Api& a = Transport();
  Session s(a);
  ASSERT_FALSE(s.devices.empty());
  sim::pcie::Camera& camera = *cameras.cameras[0];
  const bool byRegister = GetParam() == UpdateRequest::InterfaceRegister;
  std::vector<uint8_t> image(0x9000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * (byRegister ? 5 : 7) + 3);
  setenv("ZO_CAMCORE_FIRMWARE_IMAGE", WriteImageFile(image).c_str(), 1);
  constexpr uint32_t kFirmwarePartition = 0x200000;
  constexpr uint64_t kUpdateFirmware = 0x1000148, kEnumerationAvailability = 0x80000004;
  const char* id = s.devices[0].c_str();
  auto interfacePort = static_cast<PORT_HANDLE>(s.ifh);
  auto update = [&]() -> GC_ERROR {
    if (byRegister) return WriteWord(a, interfacePort, kUpdateFirmware, 7);
    INFO_DATATYPE type = INFO_DATATYPE_BOOL8;
    const uint8_t doUpdate = 1;
    size_t size = 1;
    return a.TLIZO_IFSetDeviceInfo(s.ifh, id, DEVICE_INFO_DO_FIRMWARE_UPDATE_KTR_DQ_RL, &type, &doUpdate, &size);
  };
  auto cameraWorks = [&](uint32_t value) {
    DEV_HANDLE dev = nullptr;
    PORT_HANDLE port = nullptr;
    ReopenAfterReset(a, s, &dev, &port);
    EXPECT_EQ(WriteWord(a, port, kScratchRegister, value), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadWord(a, port, kScratchRegister), value);
    EXPECT_EQ(a.DevClose(dev), GC_ERR_SUCCESS);
  };
  EXPECT_EQ(ValueInfo<int32_t>(a.IFGetDeviceInfo, s.ifh, id, DEVICE_INFO_ACCESS_STATUS),
            DEVICE_ACCESS_STATUS_READWRITE);
  EXPECT_EQ(static_cast<int32_t>(ReadWord(a, interfacePort, kUpdateFirmware)), -1);
  EXPECT_TRUE(ReadWord(a, interfacePort, kEnumerationAvailability) & (1u << 22)) << "implemented";
  if (byRegister) {
    EXPECT_EQ(WriteWord(a, interfacePort, 0x1000124, 0), GC_ERR_SUCCESS) << "DeviceSelector";
  }

  cameras.flash->SetStuckBits(kFirmwarePartition + 0x10, 0xFF);  // a worn cell
  EXPECT_EQ(update(), GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "Unable to update the firmware and reboot the camera correctly!");
  EXPECT_EQ(static_cast<int32_t>(ReadWord(a, interfacePort, kUpdateFirmware)), -1);
  EXPECT_TRUE(camera.Spi().Reboots().empty()) << "no restart after a failed write";
  cameraWorks(5);

  cameras.flash->SetStuckBits(kFirmwarePartition + 0x10, 0);
  ASSERT_EQ(update(), GC_ERR_SUCCESS) << GetLastError(a).text;
  EXPECT_EQ(cameras.flash->Contents(kFirmwarePartition, static_cast<uint32_t>(image.size())), image);
  EXPECT_EQ(camera.Spi().Reboots().size(), 1u);
  EXPECT_EQ(static_cast<int32_t>(ReadWord(a, interfacePort, kUpdateFirmware)), -1);
  cameraWorks(6);
}

INSTANTIATE_TEST_SUITE_P(Requests, PcieFirmwareUpdateBy,
                         testing::Values(UpdateRequest::DeviceInformation1037, UpdateRequest::InterfaceRegister),
                         [](const testing::TestParamInfo<UpdateRequest>& p) {
                           return p.param == UpdateRequest::InterfaceRegister ? "InterfaceRegister"
                                                                                 : "DeviceInformation1037";
                         });

// Without a named file the core writes the stand-in image it carries to the simulated camera.
TEST_F(PcieFirmwareUpdate, TheSimulatedCameraGetsTheStandInImage) {
  if (!zo::IsUserAdministrator()) ZO_SKIP_MISSING() << "the update needs " << kAdministratorRights;
  const fpga_image::Image own = fpga_image::ImageOf(fpga_image::Variant::T);
  const std::vector<uint8_t> standIn(own.bitstream(), own.bitstream() + own.bitstreamBytes());
  constexpr uint32_t kFirmwarePartition = 0x200000;
  cameras.flash->Fill(kFirmwarePartition, std::vector<uint8_t>(0x1000, 0xA5));  // a start spoilt meanwhile
  Api& a = Transport();
  Session s(a);
  ASSERT_FALSE(s.devices.empty());
  INFO_DATATYPE type = INFO_DATATYPE_BOOL8;
  const uint8_t doUpdate = 1;
  size_t size = 1;
  ASSERT_EQ(a.TLIZO_IFSetDeviceInfo(s.ifh, s.devices[0].c_str(), DEVICE_INFO_DO_FIRMWARE_UPDATE_KTR_DQ_RL, &type,
                                    &doUpdate, &size),
            GC_ERR_SUCCESS)
      << GetLastError(a).text;
  EXPECT_EQ(cameras.flash->Contents(kFirmwarePartition, static_cast<uint32_t>(standIn.size())), standIn);
  EXPECT_EQ(cameras.cameras[0]->Spi().Reboots().size(), 1u);
}

// A camera on the PCI bus takes only an image of its bitstream's length with a matching CRC: with
// no file named (the build tree holds no installed image), a file of the stand-in's or of another
// length, or one whose CRC does not match, the update fails before anything is written; the right
// image is written, and the camera opens with it.
class PcieFirmwareUpdateOnTheBus : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cameras.loaded); }
  void TearDown() override { unsetenv("ZO_CAMCORE_FIRMWARE_IMAGE"); }
  Cameras cameras{true, {4, 4}, true};
};

TEST_F(PcieFirmwareUpdateOnTheBus, OnlyTheCamerasBitstreamIsWritten) {
  if (!zo::IsUserAdministrator()) ZO_SKIP_MISSING() << "the update needs " << kAdministratorRights;
  constexpr uint32_t kFirmwarePartition = 0x200000, kBitstreamBytes = 2832428;
  const fpga_image::Image own = fpga_image::ImageOf(fpga_image::Variant::T);
  const std::vector<uint8_t> standIn(own.bitstream(), own.bitstream() + own.bitstreamBytes());
  std::vector<uint8_t> bitstream(kBitstreamBytes);
  for (size_t i = 0; i < bitstream.size(); ++i) bitstream[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
  Api& a = Transport();
  Session s(a);
  ASSERT_FALSE(s.devices.empty());
  const char* id = s.devices[0].c_str();
  auto update = [&]() -> GC_ERROR {
    INFO_DATATYPE type = INFO_DATATYPE_BOOL8;
    const uint8_t doUpdate = 1;
    size_t size = 1;
    return a.TLIZO_IFSetDeviceInfo(s.ifh, id, DEVICE_INFO_DO_FIRMWARE_UPDATE_KTR_DQ_RL, &type, &doUpdate, &size);
  };
  DEV_HANDLE dev = nullptr;
  EXPECT_EQ(a.IFOpenDevice(s.ifh, id, DEVICE_ACCESS_CONTROL, &dev), GC_ERR_ERROR)
      << "without its image the core cannot tell the flash holds the right one";

  std::vector<uint8_t> badCrc = ImageFileBytes(bitstream);
  badCrc[32 + 0x150000] ^= 0x10;
  const struct {
    const char* what;
    std::vector<uint8_t> file;  // empty: no file named
  } refused[] = {
      {"no file named", {}},
      {"the stand-in", ImageFileBytes(standIn)},
      {"one byte short", ImageFileBytes(std::vector<uint8_t>(bitstream.begin(), bitstream.end() - 1))},
      {"a CRC that does not match", badCrc},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    c.file.empty() ? unsetenv("ZO_CAMCORE_FIRMWARE_IMAGE")
                   : setenv("ZO_CAMCORE_FIRMWARE_IMAGE", WriteFileBytes(c.file).c_str(), 1);
    EXPECT_EQ(update(), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(cameras.flash->Contents(kFirmwarePartition, static_cast<uint32_t>(standIn.size())), standIn)
        << "nothing written";
    EXPECT_TRUE(cameras.cameras[0]->Spi().Reboots().empty());
  }

  setenv("ZO_CAMCORE_FIRMWARE_IMAGE", WriteFileBytes(ImageFileBytes(bitstream)).c_str(), 1);
  ASSERT_EQ(update(), GC_ERR_SUCCESS) << GetLastError(a).text;
  EXPECT_EQ(cameras.flash->Contents(kFirmwarePartition, kBitstreamBytes), bitstream);
  EXPECT_EQ(cameras.cameras[0]->Spi().Reboots().size(), 1u);
  PORT_HANDLE port = nullptr;
  ReopenAfterReset(a, s, &dev, &port);
  EXPECT_EQ(WriteWord(a, port, kScratchRegister, 3), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadWord(a, port, kScratchRegister), 3u);
  EXPECT_EQ(a.DevClose(dev), GC_ERR_SUCCESS);
}

// A camera whose flash holds another image than the one the core carries (its record names that
// image's CRC) is listed but refused as incompatible when opened; the camera beside it, as it came
// from the factory, opens.
TEST_F(PcieFirmwareUpdate, ACameraFlashedWithAnotherImageIsRefusedAsIncompatible) {
  const std::vector<uint8_t> other(0x6000, 0x5A);
  cameras.flash->Fill(0x200000, other);
  cameras.cameras[0]->BootEeprom().Load(0,
                                        sim::pcie::FactoryRecord(sim::pcie::CameraVariant::T, Crc32(other)));
  Api& a = Transport();
  Session s(a);
  ASSERT_EQ(s.devices.size(), 2u);
  DEV_HANDLE dev = nullptr;
  EXPECT_EQ(a.IFOpenDevice(s.ifh, s.devices[0].c_str(), DEVICE_ACCESS_CONTROL, &dev), GC_ERR_ERROR);
  const std::string text = GetLastError(a).text;
  EXPECT_NE(
      text.find("The device's firmware (version: 2.57.3775.0 ) is incompatible with this software. Expected "
                "version 2.57.3775.0. Please update your device and then restart your system."),
      std::string::npos)
      << text;
  ASSERT_NO_FATAL_FAILURE(s.Open(1, &dev));
  EXPECT_EQ(a.DevClose(dev), GC_ERR_SUCCESS);
}

// The probe child: opens the first camera with the mode in ZO_PCIE_ACCESS_PROBE ("status" only
// reports the access status). Exit code: 0 opened, 5 access denied, 10 + status, 1 other failure.
int RunAccessProbe(const char* what) {
  Cameras cameras;
  if (!cameras.loaded) return 1;
  Api& a = Transport();
  Session s(a);
  if (s.devices.empty()) return 1;
  if (std::strcmp(what, "status") == 0) {
    int32_t status = -1;
    INFO_DATATYPE type{};
    size_t size = sizeof(status);
    if (a.IFGetDeviceInfo(s.ifh, s.devices[0].c_str(), DEVICE_INFO_ACCESS_STATUS, &type, &status, &size) != GC_ERR_SUCCESS)
      return 1;
    return 10 + status;
  }
  DEV_HANDLE dev = nullptr;
  const GC_ERROR result = a.IFOpenDevice(s.ifh, s.devices[0].c_str(), std::atoi(what), &dev);
  if (result == GC_ERR_SUCCESS) {
    a.DevClose(dev);
    return 0;
  }
  return result == GC_ERR_ACCESS_DENIED ? 5 : 1;
}

int Probe(const std::string& what) {
  setenv(kProbeVariable, what.c_str(), 1);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ);
  unsetenv(kProbeVariable);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A plain GenTL consumer on a fresh account: no data directory named and no ~/.local/share yet. The
// producer makes the folders the cores' copies go to, each for the user alone, and the camera is
// listed and opens.
TEST(PcieTransportFreshAccount, TheCamerasAreListedWithoutADataDirectory) {
  std::string home = testing::TempDir() + "pcie_fresh_home_XXXXXX";
  ASSERT_NE(mkdtemp(home.data()), nullptr);
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  } saved[] = {{"HOME", {}}, {"XDG_DATA_HOME", {}}, {"ZOORVANT_DUZUDAV_DATA_DIR", {}}};
  for (Saved& v : saved) {
    if (const char* value = std::getenv(v.name)) v.value = value;
    unsetenv(v.name);
  }
  setenv("HOME", home.c_str(), 1);
  const int opened = Probe(std::to_string(DEVICE_ACCESS_CONTROL));
  for (const Saved& v : saved) v.value ? setenv(v.name, v.value->c_str(), 1) : unsetenv(v.name);
  EXPECT_EQ(opened, 0) << "listed and opened";
  const std::string folder = home + "/.local/share/Corvel/Orvant Duzudav/KTR_DQ-RL_Data";
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u) << "for the user alone";
  std::filesystem::remove_all(home);
}

TEST_F(PcieTransport, AccessModesHoldAcrossProcesses) {
  Api& a = Transport();
  Session s(a);
  ASSERT_FALSE(s.devices.empty());
  const std::string readOnly = std::to_string(DEVICE_ACCESS_READONLY), control = std::to_string(DEVICE_ACCESS_CONTROL),
                    exclusive = std::to_string(DEVICE_ACCESS_EXCLUSIVE);
  struct Case {
    int32_t held;
    const char* mode;
    int expected;
  };
  const Case cases[] = {
      {DEVICE_ACCESS_CONTROL, "status", 10 + DEVICE_ACCESS_STATUS_READONLY},
      {DEVICE_ACCESS_CONTROL, "3", 5},
      {DEVICE_ACCESS_CONTROL, "4", 5},
      {DEVICE_ACCESS_CONTROL, "2", 0},
      {DEVICE_ACCESS_EXCLUSIVE, "status", 10 + DEVICE_ACCESS_STATUS_BUSY},
      {DEVICE_ACCESS_EXCLUSIVE, "2", 5},
      {DEVICE_ACCESS_READONLY, "3", 0},
      {DEVICE_ACCESS_READONLY, "4", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.held) + " held, other process asks " + c.mode);
    DEV_HANDLE dev = nullptr;
    ASSERT_NO_FATAL_FAILURE(s.Open(0, &dev, nullptr, c.held));
    // The holder's own view: 2 (READONLY) with read-only access, 1 (READWRITE) with write access.
    EXPECT_EQ(AccessStatus(a, dev),
              c.held == DEVICE_ACCESS_READONLY ? DEVICE_ACCESS_STATUS_READONLY : DEVICE_ACCESS_STATUS_READWRITE);
    EXPECT_EQ(Probe(c.mode), c.expected);
    EXPECT_EQ(a.DevClose(dev), GC_ERR_SUCCESS);
  }
  EXPECT_EQ(Probe(exclusive), 0) << "free again once closed";
}

// ---- the camera's time through the producer, on a T and a B camera ----

constexpr uint32_t kEventNotificationRegister = 0x1160004;  // + 4 x EventSelector
constexpr uint32_t kLine4AnyEdge = 3;
constexpr uint32_t kTimestampLatchRegister = 0x1070730, kTimestampLatchValueRegister = 0x1000568;
constexpr uint32_t kTimeSyncRegister = 0x10206BC, kTimeSyncPushRegister = 0x10206C0;

uint64_t RealTimeUs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}

double SteadyUs() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The camera's time latched through TimestampLatch (in us), and the host's steady clock and UTC (us)
// at the middle of the latch's register round trip. The camera took its time somewhere in that round
// trip, which a loaded host stretches: within spreadUs (half the round trip) of the host's times.
struct Latch {
  uint64_t cameraUs = 0;
  double hostUs = 0;
  uint64_t utcUs = 0;
  double spreadUs = 0;
};
Latch LatchTime(Api& a, PORT_HANDLE port) {
  const double before = SteadyUs();
  const uint64_t utcBefore = RealTimeUs();
  EXPECT_EQ(WriteWord(a, port, kTimestampLatchRegister, 1), GC_ERR_SUCCESS);
  const uint64_t utcAfter = RealTimeUs();
  const double after = SteadyUs();
  uint64_t ns = 0;  // low word first
  size_t size = 8;
  EXPECT_EQ(a.GCReadPort(port, kTimestampLatchValueRegister, &ns, &size), GC_ERR_SUCCESS);
  return {ns / 1000, (before + after) / 2, (utcBefore + utcAfter) / 2, (after - before) / 2};
}

class PcieTransportTime : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cameras.loaded); }
  Cameras cameras{false, {4, 1}};
};

// Line4AnyEdge through the producer: twelve edges 20 ms apart are twelve events, each with the time of
// its edge on the camera's timer.
TEST_F(PcieTransportTime, EveryLineEdgeArrivesWithTheTimeOfItsEdge) {
  Api& a = Transport();
  Session s(a);
  ASSERT_EQ(s.devices.size(), 2u);
  for (size_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(c == 0 ? "T" : "B");
    sim::pcie::Camera& camera = *cameras.cameras[c];
    DEV_HANDLE dev = nullptr;
    PORT_HANDLE port = nullptr;
    ASSERT_NO_FATAL_FAILURE(s.Open(c, &dev, &port));
    ASSERT_EQ(WriteWord(a, port, kEventNotificationRegister + 4 * kLine4AnyEdge, 1), GC_ERR_SUCCESS);
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(a.GCRegisterEvent(dev, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS) << GetLastError(a).text;
    for (int edge = 0; edge < 12; ++edge) {
      SCOPED_TRACE(edge);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const uint64_t before = camera.Timer1588().Time();
      camera.Io().SetInput(0, edge % 2 == 0);
      const uint64_t after = camera.Timer1588().Time();
      uint8_t message[1024] = {};
      size_t messageSize = sizeof(message);
      ASSERT_EQ(a.EventGetData(event, message, &messageSize, 5000), GC_ERR_SUCCESS) << GetLastError(a).text;
      INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
      char id[16] = {};
      size_t idSize = sizeof(id);
      ASSERT_EQ(a.EventGetDataInfo(event, message, messageSize, EVENT_DATA_ID, &type, id, &idSize), GC_ERR_SUCCESS);
      EXPECT_STREQ(id, "9013");
      uint8_t data[64] = {};
      size_t dataSize = sizeof(data);
      ASSERT_EQ(a.EventGetDataInfo(event, message, messageSize, EVENT_DATA_VALUE, &type, data, &dataSize),
                GC_ERR_SUCCESS);
      uint64_t time = 0;
      std::memcpy(&time, data + 4, 8);
      EXPECT_GE(time + 1, before);
      EXPECT_LE(time, after + 1);
    }
    uint8_t message[1024] = {};
    size_t size = sizeof(message);
    EXPECT_EQ(a.EventGetData(event, message, &size, 200), GC_ERR_TIMEOUT) << "one event an edge";
    EXPECT_EQ(a.GCUnregisterEvent(dev, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    EXPECT_EQ(a.DevClose(dev), GC_ERR_SUCCESS);
  }
}

// Frame timestamps are the camera's timer at the exposure, and the timer runs in each
// synchronisation mode: on the host's UTC (zoSystemTime), on its own oscillator
// (zoNoSynchronization, here 1000 ppm fast) and from a pushed time (zoPushSynchronization).
TEST_F(PcieTransportTime, FrameTimestampsRunWithTheCamerasTimerInEverySynchronisationMode) {
  constexpr uint64_t kPushed = 4000000000000ull;  // us: far from the host's time, so the timer is set
  constexpr double kPpm = 1000, kIntervalUs = 1500000;
  // What the camera itself adds to the latches' spreads: two readings of whole microseconds; on the
  // host's UTC, how far its synchronisation may leave it off, and the share of the interval by which
  // it may steer it (its rate stays within 0.1 % of the nominal one).
  constexpr double kResolutionUs = 2, kSyncUs = 2000, kSteerRate = 1e-3;
  Api& a = Transport();
  Session s(a);
  ASSERT_EQ(s.devices.size(), 2u);
  for (size_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(c == 0 ? "T" : "B");
    sim::pcie::Camera& camera = *cameras.cameras[c];
    DEV_HANDLE dev = nullptr;
    PORT_HANDLE port = nullptr;
    ASSERT_NO_FATAL_FAILURE(s.Open(c, &dev, &port));
    ASSERT_EQ(WriteWord(a, port, kPixelFormatRegister, 0x01080001), GC_ERR_SUCCESS);  // Mono8
    ASSERT_EQ(WriteWord(a, port, kWidthRegister, kWidth), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteWord(a, port, kHeightRegister, kHeight), GC_ERR_SUCCESS);
    char streamID[256] = {};
    size_t size = sizeof(streamID);
    ASSERT_EQ(a.DevGetDataStreamID(dev, 0, streamID, &size), GC_ERR_SUCCESS);
    DS_HANDLE ds = nullptr;
    ASSERT_EQ(a.DevOpenDataStream(dev, streamID, &ds), GC_ERR_SUCCESS);
    const size_t payload = ValueInfo<size_t>(a.DSGetInfo, ds, STREAM_INFO_PAYLOAD_SIZE);
    std::vector<BUFFER_HANDLE> buffers(4);
    for (BUFFER_HANDLE& b : buffers) {
      ASSERT_EQ(a.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &b), GC_ERR_SUCCESS);
      ASSERT_EQ(a.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
    }
    EVENT_HANDLE newBuffer = nullptr;
    ASSERT_EQ(a.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &newBuffer), GC_ERR_SUCCESS);
    ASSERT_EQ(a.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteWord(a, port, kAcquisitionCommandRegister, 1), GC_ERR_SUCCESS);
    // One frame: its timestamp (the exposure's start) with the camera's time before and after it.
    auto frame = [&](Latch* before, Latch* after) -> uint64_t {
      *before = LatchTime(a, port);
      camera.Engine().QueueFrames(1);
      EVENT_NEW_BUFFER_DATA data{};
      size_t dataSize = sizeof(data);
      EXPECT_EQ(a.EventGetData(newBuffer, &data, &dataSize, 5000), GC_ERR_SUCCESS);
      *after = LatchTime(a, port);
      const uint64_t stamp = ValueInfo<uint64_t>(a.DSGetBufferInfo, ds, data.BufferHandle, BUFFER_INFO_TIMESTAMP);
      EXPECT_EQ(a.DSQueueBuffer(ds, data.BufferHandle), GC_ERR_SUCCESS);
      return stamp;
    };
    for (uint32_t mode : {0u, 1u, 2u}) {
      SCOPED_TRACE(mode);
      if (mode == 1) camera.Timer1588().SetOscillatorPpm(kPpm);
      ASSERT_EQ(WriteWord(a, port, kTimeSyncRegister, mode), GC_ERR_SUCCESS);
      if (mode == 2) {
        size = 8;
        ASSERT_EQ(a.GCWritePort(port, kTimeSyncPushRegister, &kPushed, &size), GC_ERR_SUCCESS);  // low word first
      }
      Latch first{}, firstAfter{}, second{}, secondAfter{};
      const uint64_t stamp1 = frame(&first, &firstAfter);
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(kIntervalUs)));
      const uint64_t stamp2 = frame(&second, &secondAfter);
      // The exposure ended as the frame was written, its start 5 ms before.
      EXPECT_GE(stamp1 + 5000, first.cameraUs);
      EXPECT_LE(stamp1 + 5000, firstAfter.cameraUs);
      EXPECT_GE(stamp2 + 5000, second.cameraUs);
      EXPECT_LE(stamp2 + 5000, secondAfter.cameraUs);
      EXPECT_GT(stamp2, stamp1 + kIntervalUs * 0.99) << "the frames' times advance";
      // The camera's time against the host's clock over the interval as it was measured (a loaded
      // host sleeps longer), known to the two latches' spreads and the camera's microsecond.
      const double cameraIntervalUs = static_cast<double>(second.cameraUs - first.cameraUs);
      const double hostIntervalUs = second.hostUs - first.hostUs;
      const double marginUs = first.spreadUs + second.spreadUs + kResolutionUs;
      double driftUs = 0;
      if (mode == 0) {
        EXPECT_NEAR(static_cast<double>(first.cameraUs), static_cast<double>(first.utcUs), first.spreadUs + kSyncUs)
            << "the host's UTC";
        EXPECT_NEAR(static_cast<double>(second.cameraUs), static_cast<double>(second.utcUs), second.spreadUs + kSyncUs);
        driftUs = cameraIntervalUs - static_cast<double>(second.utcUs - first.utcUs);
        EXPECT_NEAR(driftUs, 0, marginUs + hostIntervalUs * kSteerRate) << "against the host's UTC";
      } else {
        driftUs = cameraIntervalUs - hostIntervalUs;
        EXPECT_NEAR(driftUs, hostIntervalUs * kPpm * 1e-6, marginUs) << "the camera's own oscillator";
      }
      RecordProperty(std::string(c == 0 ? "T" : "B") + "_mode" + std::to_string(mode) + "_drift_us",
                     std::to_string(driftUs));
      if (mode == 2) {
        EXPECT_GE(stamp1 + 5000, kPushed);
        EXPECT_LT(stamp1, kPushed + 1000000) << "from the pushed time on";
      }
    }
    camera.Timer1588().SetOscillatorPpm(0);
    ASSERT_EQ(WriteWord(a, port, kTimeSyncRegister, 0), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteWord(a, port, kAcquisitionCommandRegister, 0), GC_ERR_SUCCESS);
    ASSERT_EQ(a.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    ASSERT_EQ(a.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    ASSERT_EQ(a.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    for (BUFFER_HANDLE b : buffers) EXPECT_EQ(a.DSRevokeBuffer(ds, b, nullptr, nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(a.DSClose(ds), GC_ERR_SUCCESS);
    EXPECT_EQ(a.DevClose(dev), GC_ERR_SUCCESS);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* probe = std::getenv(kProbeVariable)) return RunAccessProbe(probe);
  if (std::getenv(kChildMarker)) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  return zotest::RunTestsInChild(argv, kChildMarker, "pcietransport_test", [](const std::filesystem::path& directory) {
    zotest::WriteDebugFlags(directory, {"camtransport", "KTR DQ-RL-000", "KTR DQ-RL-001"});
    unsetenv("GENICAM_GENTL64_PATH");
  });
}
