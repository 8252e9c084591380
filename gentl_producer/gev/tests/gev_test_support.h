// Shared pieces of the GigE Vision tests: the lab check, a camera on the device side, waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "gev_camera.h"
#include "net_lab.h"
#include "skip_policy.h"

namespace gevtest {

// True when the test process runs in its own network namespace with the veth pair.
bool LabReady();

#define ZO_REQUIRE_LAB() \
  if (!gevtest::LabReady()) ZO_SKIP_MISSING() << "no network namespace for packet tests (needs root): " << sim::gev::Lab().error

inline constexpr const char* kCameraAddress = "10.77.0.2";

// A simulated camera on the device side of the lab, started; fails the test loudly if it cannot.
inline std::unique_ptr<sim::gev::Camera> StartCamera(sim::gev::CameraConfig config = {}) {
  if (config.address == "127.0.0.1") config.address = kCameraAddress;
  config.netmask = "255.255.255.0";
  config.netnsFd = sim::gev::Lab().deviceNamespace;
  auto camera = std::make_unique<sim::gev::Camera>(config);
  std::string error;
  EXPECT_TRUE(camera->Start(&error)) << error;
  return camera;
}

// Polls condition until it holds or the generous bound passes.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace gevtest
