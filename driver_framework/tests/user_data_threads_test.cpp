// Non-volatile user data under concurrent callers: the rules and the write path share one device entry.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <thread>

#include "device_test_support.h"

namespace {

using namespace dftest;

class UserDataThreadsTest : public DeviceListTest {};

// Callers type passwords and write the block at the same time; every block handed to the device is
// complete and sealed.
TEST_F(UserDataThreadsTest, ConcurrentEditsAndWritesStayConsistent) {
  auto device = makeDevice();
  device->CreateUserDataFeatures(std::vector<uint8_t>(512, 0).data(), 512);
  const HOBJ userData = slotOf(device->entryList(), 21);
  const HOBJ create = childByName(userData, "CreateUserDataEntry@i");
  const HOBJ write = childByName(userData, "WriteUserDataToHardware@i");
  const HOBJ entries = slotOf(userData, 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(callMethod(create), 0);
    ASSERT_EQ(setText(childByName(slotOf(entries, unsigned(i)), "Name"), "n" + std::to_string(i)), 0);
  }
  std::atomic<bool> failed{false};
  auto typist = [&](unsigned record) {
    const HOBJ password = childByName(slotOf(entries, record), "Password");
    for (int i = 0; i < 200; ++i) {
      if (setText(password, "p" + std::to_string(i % 7)) != 0) failed = true;
    }
  };
  std::thread first(typist, 0u), second(typist, 1u);
  for (int i = 0; i < 50; ++i) {
    int64_t result = -1;
    if (zoMethCall(write, nullptr, 0, &result, 0) != 0 || result != 0) failed = true;
  }
  first.join();
  second.join();
  EXPECT_FALSE(failed);
  ASSERT_EQ(device->written.size(), 512u);
  const auto& b = device->written;
  const uint32_t stored = uint32_t(b[8]) | uint32_t(b[9]) << 8 | uint32_t(b[10]) << 16 | uint32_t(b[11]) << 24;
  EXPECT_EQ(stored, uint32_t(crc32(0, b.data() + 12, 500)));
}

}  // namespace
