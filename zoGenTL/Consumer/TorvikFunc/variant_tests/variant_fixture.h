// A simulated Torvik camera (sim/gev with its S or X extension) in the test's network namespace,
// opened through the kit's producer camtransport.cti: the producer adapter, the device, its remote
// port and a node map over that port, as the function object of the device-specific layout has them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gentl/gentl.h"
#include "gentl_helpers.h"
#include "gev_camera.h"
#include "platform/genapi/node_map.h"
#include "producer_adapter.h"
#include "support/log_writer.h"
#include "skip_policy.h"

namespace varianttest {

bool LabReady();

#define ZO_REQUIRE_VARIANT_LAB() \
  if (!varianttest::LabReady()) ZO_SKIP_MISSING() << "no network namespace for packet tests (needs root)"

class PortDevice {
 public:
  // Starts the camera with extension on the device side and opens it with control access.
  void Open(std::shared_ptr<sim::gev::Extension> extension);
  void Close();
  // The device as the producer sees it again after a restart: closed and opened anew.
  bool Reopen(int bound_ms = 60000);
  // Waits for the camera's next restart and opens it again once it answers; 0 when it is back.
  int WaitForReappearance(int bound_ms = 60000);

  zo::GenTLProducerAdapter* Producer() { return m_producer.get(); }
  DEV_HANDLE Device() const { return m_device; }
  PORT_HANDLE Port() const { return m_port; }
  platform::genapi::INodeMap* NodeMap() { return m_nodeMap._Ptr(); }
  zo::LogMsgWriter* Log() { return m_log.get(); }
  sim::gev::Camera& Camera() { return *m_camera; }
  uint32_t MessageTimeout();
  std::filesystem::path Directory() const;
  // A file of bytes in the test directory.
  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const;

 private:
  bool OpenDevice(int bound_ms);
  std::unique_ptr<sim::gev::Camera> m_camera;
  std::unique_ptr<zo::LogMsgWriter> m_log;
  std::unique_ptr<zo::GenTLProducerAdapter> m_producer;
  IF_HANDLE m_interface = nullptr;
  DEV_HANDLE m_device = nullptr;
  PORT_HANDLE m_port = nullptr;
  std::unique_ptr<zo::GenTLPort> m_genTLPort;
  platform::genapi::CNodeMapRef m_nodeMap{"Device"};
  uint32_t m_restartsSeen = 0;
};

std::vector<uint8_t> Pattern(size_t length, uint32_t seed);

}  // namespace varianttest
