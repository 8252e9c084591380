// A register map with the managers' callbacks running on host writes: Initialize has run, the
// acquisition command is idle. Set puts a value in place without callbacks; Write goes the host's way.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "camcore/register_map.h"

namespace maptest {

class MapFixture : public ::testing::Test {
 protected:
  // Initialise the registered managers, then take host writes.
  static void Start() {
    g_bDMInitialized = 0;
    ASSERT_EQ(DM_CallAllInitializeFunctions(0), 0);
    Set(ACQUISITION_COMMAND_REGISTER, 0xFFFFFFFFu);
    g_bDMInitialized = 1;
  }
  void TearDown() override { g_bDMInitialized = 0; }
  static void Set(uint32_t address, uint32_t value) { std::memcpy(DM_GetSegmentAddress(address), &value, 4); }
  static uint32_t Get(uint32_t address) {
    uint32_t v = 0;
    EXPECT_EQ(DM_ReadMemory(address, &v, 4), 0u);
    return v;
  }
  static void Write(uint32_t address, uint32_t value) {
    uint32_t written = 0;
    ASSERT_EQ(DM_WriteMemory(address, &value, 4, &written), 0u);
  }
};

}  // namespace maptest
