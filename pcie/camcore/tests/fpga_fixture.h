// The simulated camera with pcikmd loaded for it and the core's host port open on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "board_fixture.h"
#include "camcore/fpgauio.h"
#include "sim/pcie/camera.h"

namespace fpgatest {

namespace k = platform::kernel;
using boardtest::PcikmdEntry;

class FpgaFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    camera = std::make_shared<sim::pcie::Camera>();
    k::RegisterPciDevice("pcikmd", camera);
    ASSERT_EQ(k::LoadBuiltInDriver("pcikmd", PcikmdEntry), k::STATUS_SUCCESS);
    ASSERT_EQ(fpgauio_init(0, ""), 0) << "the core cannot open pcikmd";
    camera->Registers().ClearLog();
  }
  void TearDown() override {
    fpgauio_cleanup();
    k::UnloadDriver("pcikmd");
    k::UnregisterPciDevice("pcikmd", camera.get());
    camera.reset();
  }
  // Writes since the last call, as (offset from base, value).
  std::vector<std::pair<uint64_t, uint32_t>> WritesFrom(uint64_t base) {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    for (auto& [offset, value] : camera->Registers().WriteLog()) out.emplace_back(offset - base, value);
    camera->Registers().ClearLog();
    return out;
  }
  uint32_t Reg(uint64_t offset) { return camera->Registers().Load(offset); }

  std::shared_ptr<sim::pcie::Camera> camera;
};

}  // namespace fpgatest
