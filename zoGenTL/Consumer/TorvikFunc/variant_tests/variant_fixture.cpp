// The simulated Torvik camera behind camtransport.cti, opened as the device-specific layout opens it.
#include "variant_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "gev_file_access.h"
#include "net_lab.h"

namespace varianttest {

namespace {
std::string ProducerPath() {
  const char* path = std::getenv("ZO_TORVIK_VARIANT_PRODUCER");
  return path ? path : "camtransport.cti";
}
}  // namespace

std::filesystem::path PortDevice::Directory() const {
  const char* d = std::getenv("ZO_TORVIK_VARIANT_TEST_DIR");
  return d ? std::filesystem::path(d) : std::filesystem::temp_directory_path();
}

std::string PortDevice::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
  const std::filesystem::path path = Directory() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

std::vector<uint8_t> Pattern(size_t length, uint32_t seed) {
  std::vector<uint8_t> bytes(length);
  uint32_t state = seed;
  for (uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 16);
  }
  return bytes;
}

void PortDevice::Open(std::shared_ptr<sim::gev::Extension> extension) {
  sim::gev::CameraConfig config;
  config.address = sim::gev::NetLab::kDeviceAddress;
  config.netmask = sim::gev::NetLab::kNetmask;
  config.netnsFd = sim::gev::Lab().deviceNamespace;
  config.model = "TorvikSim";
  config.personality = "torvik";
  config.extension = std::move(extension);
  config.heartbeatTimeoutMs = 3000;
  m_camera = std::make_unique<sim::gev::Camera>(config);
  std::string error;
  ASSERT_TRUE(m_camera->Start(&error)) << error;
  m_log = std::make_unique<zo::LogMsgWriter>("producerlink", "zoDebugFlags.zod");
  m_producer = std::make_unique<zo::GenTLProducerAdapter>(m_log.get(), ProducerPath());
  ASSERT_TRUE(OpenDevice(60000)) << "the simulated camera opens through " << ProducerPath();
  m_nodeMap._LoadXMLFromString(m_camera->Description().c_str());
  m_genTLPort = std::make_unique<zo::GenTLPort>(m_producer.get(), m_port);
  ASSERT_TRUE(m_nodeMap._Connect(m_genTLPort.get(), "Device"));
}

bool PortDevice::OpenDevice(int bound_ms) {
  bool8_t changed = 0;
  if (m_producer->pTLUpdateInterfaceList_(m_producer->TLHandle_, &changed, 1000)) return false;
  uint32_t interfaces = 0;
  m_producer->pTLGetNumInterfaces_(m_producer->TLHandle_, &interfaces);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  while (std::chrono::steady_clock::now() < end) {
    for (uint32_t i = 0; i < interfaces; ++i) {
      char id[256] = {};
      size_t size = sizeof id;
      if (m_producer->pTLGetInterfaceID_(m_producer->TLHandle_, i, id, &size)) continue;
      IF_HANDLE iface = nullptr;
      if (m_producer->pTLOpenInterface_(m_producer->TLHandle_, id, &iface)) continue;
      m_producer->pIFUpdateDeviceList_(iface, &changed, 500);
      uint32_t devices = 0;
      m_producer->pIFGetNumDevices_(iface, &devices);
      for (uint32_t d = 0; d < devices; ++d) {
        char deviceId[256] = {};
        size_t deviceSize = sizeof deviceId;
        if (m_producer->pIFGetDeviceID_(iface, d, deviceId, &deviceSize)) continue;
        if (m_producer->pIFOpenDevice_(iface, deviceId, DEVICE_ACCESS_CONTROL, &m_device) == GC_ERR_SUCCESS &&
            m_producer->pDevGetPort_(m_device, &m_port) == GC_ERR_SUCCESS) {
          m_interface = iface;
          return true;
        }
      }
      m_producer->pIFClose_(iface);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool PortDevice::Reopen(int bound_ms) {
  if (m_device) m_producer->pDevClose_(m_device);
  m_device = nullptr;
  if (m_interface) m_producer->pIFClose_(m_interface);
  m_interface = nullptr;
  if (!OpenDevice(bound_ms)) return false;
  m_genTLPort->setHandle(m_port);
  m_nodeMap._InvalidateNodes();
  return true;
}

int PortDevice::WaitForReappearance(int bound_ms) {
  // The camera asked for its restart; it answers again once the restart is over.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  while (m_camera->Restarts() + m_camera->Extras().Resets() <= m_restartsSeen) {
    if (std::chrono::steady_clock::now() > end) return -2134;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m_restartsSeen = m_camera->Restarts() + m_camera->Extras().Resets();
  return Reopen(bound_ms) ? 0 : -2134;
}

uint32_t PortDevice::MessageTimeout() {
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  uint32_t value = 0;
  size_t size = sizeof value;
  EXPECT_EQ(m_producer->pDevGetInfo_(m_device, DEVICE_INFO_GVCP_MESSAGE_TIMEOUT, &type, &value, &size), GC_ERR_SUCCESS);
  return value;
}

void PortDevice::Close() {
  m_nodeMap._Destroy();
  if (m_producer) {
    if (m_device) m_producer->pDevClose_(m_device);
    if (m_interface) m_producer->pIFClose_(m_interface);
  }
  m_device = nullptr;
  m_interface = nullptr;
  m_genTLPort.reset();
  m_producer.reset();
  if (m_camera) m_camera->Stop();
  m_camera.reset();
  m_log.reset();
}

}  // namespace varianttest
