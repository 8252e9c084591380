// Fixture that points the named-object store at a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/process.h"

namespace platform::testing {

// Gives each test its own empty store by naming a new mkdtemp directory in ZO_PLATFORM_IPC_DIR.
// TearDown removes the variable before it deletes the directory, and a failed deletion does not
// fail the test.
class IpcStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zo-ipc-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(SetEnv("ZO_PLATFORM_IPC_DIR", dir_.c_str()));
  }
  void TearDown() override {
    SetEnv("ZO_PLATFORM_IPC_DIR", nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& storeDir() const { return dir_; }

 private:
  std::string dir_;
};

}  // namespace platform::testing
