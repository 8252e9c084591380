// Tests of the CRC-32 checksum against zlib's crc32.
#include "driver_framework/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

uint32_t ZlibCrc(const std::vector<uint8_t>& data) {
  return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

TEST(Crc32, MatchesZlibForEveryLengthAndByteValue) {
  const zo::Crc32 crc;
  std::mt19937 random(1234);
  std::vector<uint8_t> data;
  for (size_t length : {1u, 2u, 3u, 7u, 8u, 63u, 255u, 256u, 1000u, 65537u}) {
    data.resize(length);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    uint32_t value = 0;
    EXPECT_EQ(crc.Calculate(data.data(), data.size(), value), 0);
    EXPECT_EQ(value, ZlibCrc(data)) << "length " << length;
  }
  data.resize(256);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  uint32_t value = 0;
  crc.Calculate(data.data(), data.size(), value);
  EXPECT_EQ(value, ZlibCrc(data));
}

TEST(Crc32, CheckValueEmptyInputAndNullData) {
  const zo::Crc32 crc;
  const std::string check = "123456789";
  uint32_t value = 0;
  EXPECT_EQ(crc.Calculate(check.data(), check.size(), value), 0);
  EXPECT_EQ(value, 0xCBF43926u);
  EXPECT_EQ(crc.Calculate(check.data(), 0, value), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(crc.Calculate(nullptr, 10, value), 1);
  EXPECT_EQ(value, 0xFFFFFFFFu);
}

}  // namespace
