// The small pieces of the GigE Vision transport that need no network: text-to-number conversion of
// MAC halves, and the choice of device source ports for multi-core reception.
#include <gtest/gtest.h>

#include <cstring>

#include "rss_manager.h"
#include "net_helpers.h"
#include "text_to_number.h"

namespace {

TEST(TextToNumber, ConvertsDecimalAndHexadecimalAndRefusesTooManyDigits) {
  struct Case {
    const char* text;
    bool hex;
    int result16;
    uint16_t value16;
    int result32;
    uint32_t value32;
  };
  const Case cases[] = {
      {"1234", false, 0, 1234, 0, 1234},
      {"02a3", true, 0, 0x02A3, 0, 0x02A3},
      {"0x1F", false, 0, 0x1F, 0, 0x1F},           // the prefix switches to hexadecimal
      {"12ab", false, 0, 0, 0, 0},                 // decimal: the letters end the accumulation from the back
      {"c5f00001", true, -1, 0, 0, 0xC5F00001u},   // 8 digits: too many for 16 bits
      {"123456789", true, -1, 0, -1, 0},           // 9 digits: too many for either
      {"ff:ee", true, 0, 0xFF, 0, 0xFF},           // cut before the first non-hex character
      {"", true, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    EXPECT_EQ(zo::TextToUInt16(c.text, &v16, c.hex), c.result16);
    if (c.result16 == 0) {
      EXPECT_EQ(v16, c.value16);
    }
    EXPECT_EQ(zo::TextToUInt32(c.text, &v32, c.hex), c.result32);
    if (c.result32 == 0) {
      EXPECT_EQ(v32, c.value32);
    }
  }
}

// An indirection table over four processors (2, 3, 5, 7) with a fixed key.
class FourProcessors : public testing::Test {
 protected:
  FourProcessors() {
    std::vector<uint8_t> key(40);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x6D + 17 * i);
    std::vector<uint8_t> table;
    for (int i = 0; i < 128; ++i) table.push_back(kProcessors[i % 4]);
    manager = std::make_unique<zo::RSSManager_Socket>(key, table);
  }
  static constexpr uint8_t kProcessors[4] = {7, 2, 5, 3};
  std::unique_ptr<zo::RSSManager_Socket> manager;
};

TEST_F(FourProcessors, RanksProcessorsByNumber) {
  EXPECT_EQ(manager->ProcessorCount(), 4u);
  EXPECT_EQ(manager->BaseProcessor(), 2u);
  EXPECT_EQ(manager->RankOf(2), 0);
  EXPECT_EQ(manager->RankOf(7), 3);
  EXPECT_EQ(manager->RankOf(4), -1);
}

TEST_F(FourProcessors, FindsOnePortPerProcessorOfTheRangeAndSkipsReservedPorts) {
  zo::RSSPortSearch search;
  search.w0 = 0x0A4D0002;  // device
  search.w1 = 0x0A4D0001;  // host
  search.localPort = 50000;
  search.firstPort = 3950;
  search.messagePort = 3957;
  search.count = 2;
  search.firstRank = 1;  // processors 3 and 5
  const auto ports = zo::FindRSSPorts(*manager, search);
  ASSERT_EQ(ports.size(), 2u);
  for (const auto& [processor, port] : ports) {
    EXPECT_TRUE(processor == 3 || processor == 5) << int(processor);
    EXPECT_NE(port, 3956);
    EXPECT_NE(port, 3957);
    EXPECT_NE(port, 0);
    const uint32_t input[3] = {search.w0, search.w1, (uint32_t{port} << 16) | search.localPort};
    uint32_t key[4];
    std::memcpy(key, manager->GetHashKey(), sizeof(key));
    EXPECT_EQ(manager->GetProcessorForHash(zo::ToeplitzHash(input, key)), processor) << "port " << port;
  }
  // A range the table never reaches gives fewer ports after every candidate was tried.
  search.firstRank = 3;
  search.count = 4;
  EXPECT_EQ(zo::FindRSSPorts(*manager, search).size(), 1u);
}

}  // namespace
