// The managers of the shipped core joined: a private copy of libKTR_DQ-RL.T.so or .B.so opened on a
// simulated camera through the pcikmd module (Init, Create), then driven only through its exported
// entry points, as the producer drives it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/kernel/pci_bus.h"
#include "platform/kernel/wdm.h"
#include "sim/pcie/camera.h"
#include "sim/pcie/factory.h"
#include "sim/pcie/spi_flash.h"

namespace {

namespace k = platform::kernel;
namespace fs = std::filesystem;

// The record GenTLInterfaceFetchEvent fills.
struct EventRecord {
  uint16_t reserved0, eventId, streamChannelIndex, reserved1;
  uint32_t blockIdHigh, blockIdLow, timestampHigh, timestampLow;
};

constexpr uint32_t kEventNotification = 0x1160004;  // + 4 x EventSelector

// A core copy of its own per test: the core keeps its camera in process globals.
class Core {
 public:
  Core(const std::string& tag, const std::string& library) {
    const char* dir = getenv("ZO_TEST_OUTPUT_DIR");
    if (dir == nullptr) return;
    m_dir = fs::temp_directory_path() / ("zo_core_joins_" + std::to_string(getpid()) + "_" + tag);
    fs::create_directories(m_dir);
    const fs::path copy = m_dir / library;
    fs::copy_file(fs::path(dir) / library, copy, fs::copy_options::overwrite_existing);
    m_library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_library == nullptr) return;
    init = reinterpret_cast<Lifecycle>(dlsym(m_library, "GenTLInterfaceZoEmbeddedInit"));
    create = reinterpret_cast<Lifecycle>(dlsym(m_library, "GenTLInterfaceZoEmbeddedCreate"));
    read = reinterpret_cast<Access>(dlsym(m_library, "GenTLInterfaceRead"));
    write = reinterpret_cast<WriteAccess>(dlsym(m_library, "GenTLInterfaceWrite"));
    fetch = reinterpret_cast<Fetch>(dlsym(m_library, "GenTLInterfaceFetchEvent"));
    destroy = reinterpret_cast<NoArguments>(dlsym(m_library, "GenTLInterfaceZoEmbeddedDestroy"));
  }
  ~Core() {
    // Left loaded: its threads and segment memory live as long as the copy.
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  bool Loaded() const { return init && create && read && write && fetch && destroy; }
  uint32_t Word(uint32_t address) const {
    uint32_t word = 0;
    EXPECT_EQ(read(address, &word, 4), 0) << std::hex << address;
    return word;
  }
  int Put(uint32_t address, uint32_t value) const { return write(address, &value, 4); }

  using Lifecycle = int (*)(uint32_t, const char*);
  using Access = int (*)(uint32_t, void*, uint32_t);
  using WriteAccess = int (*)(uint32_t, const void*, uint32_t);
  using Fetch = int (*)(EventRecord*);
  using NoArguments = int (*)();
  Lifecycle init = nullptr, create = nullptr;
  Access read = nullptr;
  WriteAccess write = nullptr;
  Fetch fetch = nullptr;
  NoArguments destroy = nullptr;

 private:
  fs::path m_dir;
  void* m_library = nullptr;
};

// A camera as the factory builds it, with a grey IMX174 (or the given sensor) on its board.
class CoreJoins : public testing::Test {
 protected:
  void TearDown() override {
    if (!camera) return;
    k::UnloadDriver("pcikmd");
    k::UnregisterPciDevice("pcikmd", camera.get());
  }
  void Start(sim::pcie::CameraVariant variant, const char* model = "IMX174", uint8_t type = 39, uint8_t colour = 0) {
    sim::pcie::CameraSettings settings;
    settings.variant = variant;
    camera = std::make_shared<sim::pcie::Camera>(settings);
    flash = std::make_shared<sim::pcie::SpiFlash>();
    sim::pcie::FlashAtFactory(*camera, flash.get());
    camera->Spi().Attach(flash);
    camera->AttachImxSensor(model);
    camera->Lvds().SetGoodWindow(300, 90);
    camera->SensorEeprom().Load(0, {type, 0, colour, 0, 1, 0, 0, 0, 0, 0});
    k::RegisterPciDevice("pcikmd", camera);
    ASSERT_EQ(k::LoadDriver("pcikmd"), k::STATUS_SUCCESS);
  }
  std::unique_ptr<Core> Open(const std::string& tag, sim::pcie::CameraVariant variant) {
    auto core = std::make_unique<Core>(tag, variant == sim::pcie::CameraVariant::B ? "libKTR_DQ-RL.B.so"
                                                                                      : "libKTR_DQ-RL.T.so");
    if (!core->Loaded()) {
      ADD_FAILURE() << dlerror();
      return nullptr;
    }
    EXPECT_EQ(core->init(0, ""), 0);
    EXPECT_EQ(core->create(0, ""), 0);
    return core;
  }
  std::shared_ptr<sim::pcie::Camera> camera;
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

}  // namespace
