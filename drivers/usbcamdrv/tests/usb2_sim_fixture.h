// Fixture of the USB layer tests: one simulated camera on the simulated bus, opened through zo::CZoUsb.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "pendra_enumerator.h"
#include "sim/usb2_camera.h"
#include "zo_usb.h"

namespace usb2test {

// Polls cond until it holds or a generous bound passes.
inline bool waitUntil(const std::function<bool()>& cond, int seconds = 30) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// One enumeration pass, which fills the serial and path maps of the device layer.
inline std::set<std::string> enumerate() {
  zo::CZoUsbEnumDevice e(nullptr, {}, {});
  std::set<std::string> found;
  e.EnumDevices(found);
  return found;
}

inline std::string nextSerial() {
  static int n = 0;
  return "SIM" + std::to_string(1000 + ++n);
}

class SimCamera : public testing::Test {
 protected:
  void SetUp() override {
    setenv("ZO_USB2DRV_BACKEND", "sim", 1);
    m_serial = nextSerial();
    m_cam = std::make_unique<sim::usb2::Camera>(m_config);
    m_cam->ProgramFirmware(m_serial, 0x3C, m_firmware);
    m_cam->PlugIn();
    ASSERT_EQ(enumerate().count(m_serial), 1u) << "the simulated camera did not enumerate";
  }
  void TearDown() override {
    m_usb.reset();
    m_cam.reset();
  }
  zo::CZoUsb& open(zo::CIDrvZoUsb* hooks = nullptr) {
    m_usb = std::make_unique<zo::CZoUsb>(nullptr, hooks, m_serial, 5000);
    EXPECT_EQ(m_usb->enable(1), 0);
    return *m_usb;
  }

  // Hooks that must outlive the device object: its PnP thread may call them until it is gone.
  template <class H>
  H& ownHooks(std::unique_ptr<H> hooks) {
    H& h = *hooks;
    m_hooks = std::move(hooks);
    return h;
  }

  sim::usb2::Camera::Config m_config;
  uint16_t m_firmware = 53;
  std::string m_serial;
  std::unique_ptr<sim::usb2::Camera> m_cam;
  std::unique_ptr<zo::CIDrvZoUsb> m_hooks;
  std::unique_ptr<zo::CZoUsb> m_usb;
};

}  // namespace usb2test
