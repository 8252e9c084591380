// The simulator back end: sim/u3v cameras on one simulated host controller, with endpoint queues,
// a topology tree in sysfs form, hot-plug and scripted faults.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "backend.h"
#include "platform/debug_output.h"
#include "sim/u3v/camera.h"

namespace platform::usbk {

namespace {

namespace fs = std::filesystem;
using sim::u3v::Camera;
using sim::u3v::Packet;

constexpr const char* kPciController = "0000:00:14.0";

void copyText(char (&field)[USBK_TEXT_MAX], const std::string& text) {
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, text.data(), std::min(text.size(), sizeof(field) - 1));
}

std::vector<std::string> splitText(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream s(text);
  while (std::getline(s, part, separator))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// One endpoint: packets the device sent that no read took yet, and reads waiting for packets.
struct Endpoint {
  std::deque<Packet> packets;
  std::deque<std::shared_ptr<Transfer>> reads;
  bool halted = false;  // until the host resets the pipe
};

// One camera on one port. The connection number grows with every plug; a session belongs to one.
struct SimDevice {
  explicit SimDevice(const sim::u3v::CameraConfig& config, int portNumber)
      : camera(config), port(portNumber) {
    pacer = std::thread([this] { Pace(); });
  }
  ~SimDevice() {
    {
      std::lock_guard<std::mutex> guard(lock);
      stopping = true;
    }
    pacerWake.notify_all();
    pacer.join();
  }
  Camera camera;
  int port;
  std::mutex lock;  // guards everything below; leaf apart from Transfer::Complete
  std::condition_variable pacerWake;
  bool stopping = false;
  bool blockPending = false;  // a read waits for a block the camera has not exposed yet
  uint64_t blocksSent = 0;
  bool unplugDue = false;                      // the configured unplug: the pacer pulls the cable
  std::function<void(SimDevice&, bool)> plug;  // the back end unplugs (false) or re-plugs (true) the camera
  std::thread pacer;  // pumps the stream when the camera's next block is due; runs the unplug
  bool connected = true;
  bool denied = false;  // the user may not open it (a device node without the udev rules)
  uint64_t connection = 1;
  std::map<uint8_t, Endpoint> endpoints;
  std::function<void(SimDevice&)> reboot;  // the back end re-plugs the camera with its new identity

  std::string TopologyName() const { return "1-" + std::to_string(port); }
  KLST_DEVINFO Info() const {
    KLST_DEVINFO info{};
    const auto& c = camera.Config();
    info.DriverID = 0;
    info.Vid = c.vendorId;
    info.Pid = c.productId;
    info.BusNumber = 1;
    info.DeviceAddress = port + 1;
    char id[128];
    std::snprintf(id, sizeof(id), "USB\\VID_%04X&PID_%04X\\%s", c.vendorId, c.productId, c.serial.c_str());
    copyText(info.DeviceID, id);
    copyText(info.InstanceID, id);
    copyText(info.DeviceInterfaceGUID, "{6C1E7B3D-5533-4A7E-9C1B-U3VSIMULATOR}");
    copyText(info.Mfg, "Corvel");
    copyText(info.DeviceDesc, "U3V Simulated Camera");
    copyText(info.Service, "usbk-sim");
    copyText(info.DevicePath, TopologyName());
    copyText(info.SerialNumber, c.serial);
    return info;
  }

  // Hands a packet to the oldest waiting read, or keeps it. Called with the lock held.
  void Deliver(uint8_t address, Packet packet) {
    Endpoint& e = endpoints[address];
    if (e.reads.empty()) {
      e.packets.push_back(std::move(packet));
      return;
    }
    std::shared_ptr<Transfer> read = e.reads.front();
    e.reads.pop_front();
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(packet.size(), read->length));
    if (n) std::memcpy(read->buffer, packet.data(), n);
    read->Complete(0, n);
  }

  // The camera sends its next block only while the host waits for one, so at most one block
  // waits on the stream pipe, and no sooner than its frame rate allows. Called with the lock held.
  void PumpStream() {
    Endpoint& e = endpoints[sim::u3v::kStreamIn];
    while (!e.halted && !e.reads.empty() && e.packets.empty() && camera.Streaming()) {
      if (std::chrono::steady_clock::now() < camera.NextBlockDue()) {
        blockPending = true;
        pacerWake.notify_all();
        return;
      }
      sim::u3v::StreamBlock block = camera.NextBlock();
      if (block.stalled) {
        e.halted = true;
        for (auto& read : e.reads) read->Complete(USBK_ERROR_GEN_FAILURE, 0);
        e.reads.clear();
        return;
      }
      for (auto& transfer : block.transfers) Deliver(sim::u3v::kStreamIn, std::move(transfer));
      if (!block.transfers.empty() && ++blocksSent == camera.Config().unplugAfterBlocks) {
        unplugDue = true;
        pacerWake.notify_all();
        return;
      }
    }
  }

  // The pacer thread: waits until the pending block is due, then pumps. Owns nothing but its wake-ups.
  void Pace() {
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping) {
      if (unplugDue) {
        unplugDue = false;
        Replug(guard);
        continue;
      }
      if (!blockPending) {
        pacerWake.wait(guard);
        continue;
      }
      const auto due = camera.NextBlockDue();
      if (std::chrono::steady_clock::now() < due) {
        pacerWake.wait_until(guard, due);
        continue;
      }
      blockPending = false;
      if (connected) PumpStream();
    }
  }

  // The configured unplug, and the re-plug after its time unless the back end goes first.
  void Replug(std::unique_lock<std::mutex>& guard) {
    std::function<void(SimDevice&, bool)> call = plug;
    if (!call) return;
    guard.unlock();
    call(*this, false);
    guard.lock();
    const uint32_t ms = camera.Config().replugAfterMs;
    if (ms == 0) return;
    if (pacerWake.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping || !plug; }))
      return;
    call = plug;
    guard.unlock();
    call(*this, true);
    guard.lock();
  }

  void FailAll(uint32_t error) {
    for (auto& entry : endpoints) {
      for (auto& read : entry.second.reads) read->Complete(error, 0);
      entry.second.reads.clear();
      entry.second.packets.clear();
    }
  }
};

class SimDeviceIo : public DeviceIo {
 public:
  SimDeviceIo(std::shared_ptr<SimDevice> device, uint64_t connection) : m_device(std::move(device)), m_connection(connection) {}

  std::vector<InterfacePipes> Interfaces() override {
    const Packet config = m_device->camera.ConfigurationDescriptor();
    std::vector<InterfacePipes> result;
    for (size_t i = 0; i + 1 < config.size() && config[i] >= 2; i += config[i]) {
      if (config[i + 1] == 4) result.push_back({config[i + 2], {}});
      if (config[i + 1] == 5 && !result.empty()) {
        WINUSB_PIPE_INFORMATION pipe{};
        pipe.PipeId = config[i + 2];
        pipe.PipeType = config[i + 3] & 3;
        pipe.MaximumPacketSize = static_cast<uint16_t>(config[i + 4] | (config[i + 5] << 8));
        pipe.Interval = config[i + 6];
        result.back().pipes.push_back(pipe);
      }
    }
    return result;
  }

  uint32_t Claim(uint8_t) override { return Alive() ? 0 : USBK_ERROR_DEVICE_NOT_CONNECTED; }
  void Release(uint8_t) override {}

  uint32_t Control(const WINUSB_SETUP_PACKET& setup, uint8_t* buffer, uint32_t length, uint32_t* transferred) override {
    *transferred = 0;
    if (!Alive()) return USBK_ERROR_DEVICE_NOT_CONNECTED;
    if (setup.RequestType == 0x80 && setup.Request == 6) {
      Packet d;
      const uint8_t type = static_cast<uint8_t>(setup.Value >> 8);
      if (type == 1) d = m_device->camera.DeviceDescriptor();
      else if (type == 2) d = m_device->camera.ConfigurationDescriptor();
      else if (type != 3 || !m_device->camera.StringDescriptor(static_cast<uint8_t>(setup.Value), setup.Index, d))
        return USBK_ERROR_GEN_FAILURE;  // the device stalls the request
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>({d.size(), length, setup.Length}));
      std::memcpy(buffer, d.data(), n);
      *transferred = n;
      return 0;
    }
    if ((setup.RequestType == 0x02 && (setup.Request == 3 || setup.Request == 1)) || setup.RequestType == 0x00) return 0;
    if ((setup.RequestType == 0x42 || setup.RequestType == 0xC2) && setup.Request == 0xA0) {
      bool start = false;
      const uint32_t error = m_device->camera.BootloaderRequest(setup.RequestType, setup.Value, setup.Index, buffer,
                                                                std::min<uint32_t>(length, setup.Length), transferred, &start);
      if (start && m_device->reboot) m_device->reboot(*m_device);
      return error;
    }
    return USBK_ERROR_GEN_FAILURE;
  }

  uint32_t Write(uint8_t pipe, const uint8_t* buffer, uint32_t length, uint32_t, uint32_t* transferred) override {
    *transferred = 0;
    if (pipe != sim::u3v::kControlOut) return USBK_ERROR_INVALID_PARAMETER;
    if (!Alive()) return USBK_ERROR_DEVICE_NOT_CONNECTED;
    sim::u3v::Output out;
    m_device->camera.HandleCommand(buffer, length, out);
    if (out.stalled) return USBK_ERROR_GEN_FAILURE;
    std::lock_guard<std::mutex> guard(m_device->lock);
    for (auto& ack : out.acks) m_device->Deliver(sim::u3v::kControlIn, std::move(ack));
    for (auto& event : out.events) m_device->Deliver(sim::u3v::kEventIn, std::move(event));
    m_device->PumpStream();  // the command may have enabled streaming
    *transferred = length;
    return 0;
  }

  uint32_t Submit(const std::shared_ptr<Transfer>& transfer) override {
    std::lock_guard<std::mutex> guard(m_device->lock);
    if (!m_device->connected || m_device->connection != m_connection) return USBK_ERROR_DEVICE_NOT_CONNECTED;
    Endpoint& e = m_device->endpoints[transfer->pipe];
    if (e.halted) {
      transfer->Complete(USBK_ERROR_GEN_FAILURE, 0);
      return 0;
    }
    e.reads.push_back(transfer);
    if (!e.packets.empty()) {
      Packet packet = std::move(e.packets.front());
      e.packets.pop_front();
      e.reads.pop_back();
      e.reads.push_front(transfer);
      m_device->Deliver(transfer->pipe, std::move(packet));
    }
    if (transfer->pipe == sim::u3v::kStreamIn) m_device->PumpStream();
    return 0;
  }

  void Abort(uint8_t pipe) override {
    std::lock_guard<std::mutex> guard(m_device->lock);
    Endpoint& e = m_device->endpoints[pipe];
    for (auto& read : e.reads) read->Complete(USBK_ERROR_OPERATION_ABORTED, 0);
    e.reads.clear();
  }

  bool Cancel(const std::shared_ptr<Transfer>& transfer) override {
    std::lock_guard<std::mutex> guard(m_device->lock);
    auto& reads = m_device->endpoints[transfer->pipe].reads;
    auto found = std::find(reads.begin(), reads.end(), transfer);
    if (found == reads.end()) return false;
    reads.erase(found);
    transfer->Complete(USBK_ERROR_OPERATION_ABORTED, 0);
    return true;
  }

  uint32_t Reset(uint8_t pipe) override {
    if (!Alive()) return USBK_ERROR_DEVICE_NOT_CONNECTED;
    std::lock_guard<std::mutex> guard(m_device->lock);
    m_device->endpoints[pipe].packets.clear();  // a reset pipe drops what the device had queued
    m_device->endpoints[pipe].halted = false;
    return 0;
  }

 private:
  bool Alive() {
    std::lock_guard<std::mutex> guard(m_device->lock);
    return m_device->connected && m_device->connection == m_connection;
  }
  std::shared_ptr<SimDevice> m_device;
  uint64_t m_connection;
};

class SimBackend : public Backend {
 public:
  SimBackend() {
    const char* root = std::getenv("ZO_USBK_SIM_ROOT");
    if (root && *root) {
      m_root = root;
    } else {
      std::string pattern = (fs::temp_directory_path() / "zo-usbk-sim-XXXXXX").string();
      if (mkdtemp(pattern.data())) {
        m_root = pattern;
        m_ownRoot = true;
      }
    }
    const char* layout = std::getenv("ZO_USBK_SIM_DEVICES");
    for (const std::string& entry : splitText(layout ? layout : "SIM0001", ';')) {
      try {
        AddDevice(entry);
      } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "ZO_USBK_SIM_DEVICES: the camera '%s' is left out: %s.\n", entry.c_str(),
                     e.what());
      }
    }
    WriteController();
  }

  ~SimBackend() override {
    for (auto& d : m_devices) {  // a device may outlive the back end in an open handle
      std::lock_guard<std::mutex> dg(d->lock);
      d->plug = nullptr;
      d->pacerWake.notify_all();
    }
    std::error_code ignored;
    if (m_ownRoot) fs::remove_all(m_root, ignored);
  }

  const char* Name() const override { return "sim"; }

  std::vector<KLST_DEVINFO> List() override {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<KLST_DEVINFO> list;
    for (auto& d : m_devices) {
      std::lock_guard<std::mutex> dg(d->lock);
      if (d->connected) list.push_back(d->Info());
    }
    return list;
  }

  std::unique_ptr<DeviceIo> Open(const KLST_DEVINFO& info, uint32_t* error) override {
    std::shared_ptr<SimDevice> d = Find(info.SerialNumber);
    if (!d) {
      *error = USBK_ERROR_DEVICE_NOT_CONNECTED;
      return nullptr;
    }
    std::lock_guard<std::mutex> dg(d->lock);
    if (!d->connected) {
      *error = USBK_ERROR_DEVICE_NOT_CONNECTED;
      return nullptr;
    }
    if (d->denied) {
      *error = USBK_ERROR_ACCESS_DENIED;
      return nullptr;
    }
    return std::make_unique<SimDeviceIo>(d, d->connection);
  }

  void SetHotplugListener(HotplugListener listener) override {
    std::lock_guard<std::mutex> guard(m_listenerLock);
    m_listener = std::move(listener);
  }

  std::string TopologyRoot() override { return (fs::path(m_root) / "bus/usb/devices").string(); }

  uint32_t StringDescriptor(const std::string& name, uint8_t index, uint16_t language, uint8_t* buffer, uint32_t length,
                            uint32_t* transferred) override {
    *transferred = 0;
    std::shared_ptr<SimDevice> device;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      for (auto& d : m_devices)
        if (d->TopologyName() == name) device = d;
    }
    if (!device) return USBK_ERROR_DEVICE_NOT_CONNECTED;
    Packet d;
    if (!device->camera.StringDescriptor(index, language, d)) return USBK_ERROR_GEN_FAILURE;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(d.size(), length));
    std::memcpy(buffer, d.data(), n);
    *transferred = n;
    return 0;
  }

  // "unplug S", "replug S", "add CONFIG", "fault S KIND [count] [value]", "clear S", "deny S", "allow S".
  bool Command(const std::string& command) override {
    std::vector<std::string> words = splitText(command, ' ');
    if (words.size() < 2) return false;
    if (words[0] == "add") {
      std::shared_ptr<SimDevice> d;
      try {
        d = AddDevice(words[1]);
      } catch (const std::invalid_argument&) {
        return false;  // a camera that could not exist
      }
      WriteDevice(*d);
      Notify(d->Info(), KLST_SYNC_FLAG_ADDED);
      return true;
    }
    std::shared_ptr<SimDevice> d = Find(words[1]);
    if (!d) return false;
    if (words[0] == "deny" || words[0] == "allow") {
      std::lock_guard<std::mutex> dg(d->lock);
      d->denied = words[0] == "deny";
      return true;
    }
    if (words[0] == "unplug" || words[0] == "replug") {
      const bool plug = words[0] == "replug";
      {
        std::lock_guard<std::mutex> dg(d->lock);
        if (d->connected == plug) return true;
        d->connected = plug;
        if (plug) ++d->connection;
        else d->FailAll(USBK_ERROR_DEVICE_NOT_CONNECTED);
      }
      if (plug) WriteDevice(*d);
      else RemoveDevice(*d);
      Notify(d->Info(), plug ? KLST_SYNC_FLAG_ADDED : KLST_SYNC_FLAG_REMOVED);
      return true;
    }
    if (words[0] == "fault" && words.size() >= 3) {
      sim::u3v::Fault fault;
      if (!sim::u3v::ParseFault(words[2], &fault)) return false;
      const uint32_t count = words.size() > 3 ? static_cast<uint32_t>(std::strtoul(words[3].c_str(), nullptr, 10)) : 1;
      const uint32_t value = words.size() > 4 ? static_cast<uint32_t>(std::strtoul(words[4].c_str(), nullptr, 10)) : 0;
      d->camera.AddFault(fault, count, value);
      return true;
    }
    if (words[0] == "clear") {
      d->camera.ClearFaults();
      return true;
    }
    return false;
  }

 private:
  std::shared_ptr<SimDevice> AddDevice(const std::string& config) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto d = std::make_shared<SimDevice>(sim::u3v::ParseCameraConfig(config), static_cast<int>(m_devices.size()) + 1);
    d->reboot = [this](SimDevice& device) { Reboot(device); };
    d->plug = [this](SimDevice& device, bool in) {
      Command((in ? "replug " : "unplug ") + device.camera.Config().serial);
    };
    m_devices.push_back(d);
    return d;
  }

  // The camera leaves the bus and comes back as what its new firmware makes of it.
  void Reboot(SimDevice& d) {
    const KLST_DEVINFO before = d.Info();
    {
      std::lock_guard<std::mutex> dg(d.lock);
      d.connected = false;
      d.FailAll(USBK_ERROR_DEVICE_NOT_CONNECTED);
    }
    RemoveDevice(d);
    Notify(before, KLST_SYNC_FLAG_REMOVED);
    d.camera.Reboot();
    {
      std::lock_guard<std::mutex> dg(d.lock);
      d.connected = true;
      ++d.connection;
    }
    WriteDevice(d);
    Notify(d.Info(), KLST_SYNC_FLAG_ADDED);
  }

  std::shared_ptr<SimDevice> Find(const std::string& serial) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& d : m_devices)
      if (d->camera.Config().serial == serial) return d;
    return nullptr;
  }

  // The hot-plug notification runs on a thread of its own, as a driver's would; the command
  // returns once it has been delivered.
  void Notify(const KLST_DEVINFO& info, int32_t type) {
    HotplugListener listener;
    {
      std::lock_guard<std::mutex> guard(m_listenerLock);
      listener = m_listener;
    }
    if (!listener) return;
    std::thread([&] { listener(info, type); }).join();
  }

  static void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
  }

  fs::path ControllerDir() const { return fs::path(m_root) / "devices/pci0000:00" / kPciController; }

  void WriteController() {
    if (m_root.empty()) return;
    std::error_code ignored;
    const fs::path controller = ControllerDir();
    fs::create_directories(controller / "usb1", ignored);
    fs::create_directories(fs::path(m_root) / "bus/usb/devices", ignored);
    writeFile(controller / "vendor", "0x8086\n");
    writeFile(controller / "device", "0xa36d\n");
    writeFile(controller / "subsystem_device", "0x0001\n");
    writeFile(controller / "revision", "0x10\n");
    writeFile(controller / "usb1/product", "Simulated xHCI Host Controller\n");
    writeFile(controller / "usb1/busnum", "1\n");
    fs::create_directory_symlink(fs::path("../../../devices/pci0000:00") / kPciController / "usb1",
                                 fs::path(m_root) / "bus/usb/devices/usb1", ignored);
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& d : m_devices) WriteDeviceLocked(*d);
  }

  void WriteDevice(SimDevice& d) {
    std::lock_guard<std::mutex> guard(m_lock);
    WriteDeviceLocked(d);
  }

  void WriteDeviceLocked(SimDevice& d) {
    if (m_root.empty()) return;
    std::error_code ignored;
    const std::string name = d.TopologyName();
    const fs::path dir = ControllerDir() / "usb1" / name;
    fs::create_directories(dir, ignored);
    const auto& c = d.camera.Config();
    char hex[8];
    std::snprintf(hex, sizeof(hex), "%04x\n", c.vendorId);
    writeFile(dir / "idVendor", hex);
    std::snprintf(hex, sizeof(hex), "%04x\n", c.productId);
    writeFile(dir / "idProduct", hex);
    writeFile(dir / "speed", "5000\n");
    writeFile(dir / "serial", c.serial + "\n");
    writeFile(dir / "manufacturer", "Corvel\n");
    writeFile(dir / "product", "U3V Simulated Camera\n");
    writeFile(dir / "busnum", "1\n");
    writeFile(dir / "devnum", std::to_string(d.port + 1) + "\n");
    Packet descriptors = d.camera.DeviceDescriptor();
    const Packet config = d.camera.ConfigurationDescriptor();
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    writeFile(dir / "descriptors", std::string(descriptors.begin(), descriptors.end()));
    fs::create_directory_symlink(fs::path("../../../devices/pci0000:00") / kPciController / "usb1" / name,
                                 fs::path(m_root) / "bus/usb/devices" / name, ignored);
  }

  void RemoveDevice(SimDevice& d) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::error_code ignored;
    fs::remove(fs::path(m_root) / "bus/usb/devices" / d.TopologyName(), ignored);
    fs::remove_all(ControllerDir() / "usb1" / d.TopologyName(), ignored);
  }

  std::string m_root;
  bool m_ownRoot = false;
  std::mutex m_lock;  // guards the device list and the tree
  std::vector<std::shared_ptr<SimDevice>> m_devices;
  std::mutex m_listenerLock;  // guards the listener
  HotplugListener m_listener;
};

}  // namespace

std::unique_ptr<Backend> MakeSimBackend() { return std::make_unique<SimBackend>(); }

Backend& ActiveBackend() {
  static std::unique_ptr<Backend> backend = [] {
    const char* name = std::getenv("ZO_USBK_BACKEND");
    if (name && std::string(name) == "sim") return MakeSimBackend();
    if (name && *name && std::string(name) != "libusb") {
      // Said once, since the choice is made once per process: a misspelt value would otherwise only
      // show as a camera that is not found.
      const std::string text = "libusbK: ZO_USBK_BACKEND='" + std::string(name) +
                               "' is not understood (accepted: sim, the simulated USB3 Vision camera; libusb, "
                               "the USB bus; unset: libusb); the USB bus is used\n";
      std::fputs(text.c_str(), stderr);
      platform::OutputDebugText(text);
    }
    return MakeLibusbBackend();
  }();
  return *backend;
}

}  // namespace platform::usbk
