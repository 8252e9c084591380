// The FPGA function registry, the system switches, the description record and the host utilities.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camcore/flash_hash.h"
#include "camcore/fpga_devices.h"
#include "fpga_fixture.h"

namespace {

// The registry is a circular list whose head is no device. Lookup compares whole names, so a
// prefix or a longer name finds nothing, and of two devices with one name the one inserted last
// wins.
TEST(FpgaRegistry, FindsByExactNameNewestFirst) {
  FpgaDevice list = {nullptr, nullptr, nullptr, 0};  // a zeroed head counts as empty
  FpgaDevice statistic = {nullptr, nullptr, "/dev/vs_statistic_0", 0xA0000};
  FpgaDevice again = {nullptr, nullptr, "/dev/vs_statistic_0", 0xB0000};
  FpgaDevice unnamed = {nullptr, nullptr, nullptr, 0};
  EXPECT_EQ(alt_find_dev("/dev/vs_statistic_0", &list), nullptr);
  // A null descriptor and one without a name are both refused with -1.
  EXPECT_EQ(alt_dev_llist_insert(nullptr, &list), -1);
  EXPECT_EQ(alt_dev_llist_insert(&unnamed, &list), -1);
  ASSERT_EQ(alt_dev_llist_insert(&statistic, &list), 0);
  EXPECT_EQ(alt_find_dev("/dev/vs_statistic", &list), nullptr);
  EXPECT_EQ(alt_find_dev("/dev/vs_statistic_00", &list), nullptr);
  EXPECT_EQ(alt_find_dev("/dev/vs_statistic_0", &list), &statistic);
  ASSERT_EQ(alt_dev_llist_insert(&again, &list), 0);
  EXPECT_EQ(alt_find_dev("/dev/vs_statistic_0", &list), &again) << "inserted at the front";
  // Registering a descriptor twice keeps the list whole.
  ASSERT_EQ(alt_dev_llist_insert(&statistic, &list), 0);
  int count = 0;
  // The walk ends on returning to the head. The limit of 10 keeps the test finite should the
  // second insertion leave a loop that bypasses the head.
  for (FpgaDevice* d = list.next; d != &list && count < 10; d = d->next) ++count;
  EXPECT_EQ(count, 2);
}

TEST(FpgaUtilities, Crc32CheckValue) {
  const char* check = "123456789";
  EXPECT_EQ(crc_32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);  // python3 zlib.crc32
  EXPECT_EQ(crc_32(reinterpret_cast<const uint8_t*>(check), 0), 0u);
  EXPECT_EQ(crc_32(nullptr, 9), 0u);
}

TEST(FpgaUtilities, Overlap) {
  // Ranges are start and length; first and last are the shared addresses, both inclusive.
  struct Case {
    uint32_t s1, l1, s2, l2;
    bool overlaps;
    uint32_t first, last;
  };
  const Case cases[] = {
      {0x1000000, 1392, 0x1000000 + 1392, 4, false, 0, 0},   // touching at the end
      {0x1000000, 1392, 0x1000000 + 1388, 8, true, 0x1000000 + 1388, 0x1000000 + 1391},
      {0x1000000, 1392, 0x0FFFFFC, 4, false, 0, 0},          // touching at the start
      {0x1000000, 1392, 0x0FFFFFC, 8, true, 0x1000000, 0x1000003},
      {10, 0, 10, 4, false, 0, 0},                           // empty ranges never overlap
      {10, 4, 10, 0, false, 0, 0},
      {0, 100, 20, 10, true, 20, 29},                        // one inside the other
      {0xFFFFFFF0, 16, 0xFFFFFFFC, 4, true, 0xFFFFFFFC, 0xFFFFFFFF},  // up to the last address
  };
  for (const Case& c : cases) {
    uint32_t first = 0, last = 0;
    EXPECT_EQ(doesOverlap(c.s1, c.l1, c.s2, c.l2), c.overlaps) << c.s1 << "+" << c.l1 << " " << c.s2 << "+" << c.l2;
    // This variant takes the first range's end, exclusive, instead of its length. In the last case
    // 0xFFFFFFF0 + 16 wraps to 0 in 32 bits, so an end of 0 has to count as just past the top
    // address.
    EXPECT_EQ(doesOverlap2(c.s1, c.s1 + c.l1, c.s2, c.l2), c.overlaps) << c.s2;
    EXPECT_EQ(doesOverlapEx(c.s1, c.l1, c.s2, c.l2, &first, &last), c.overlaps);
    // The bounds are compared only on overlap; nothing is expected of them otherwise.
    if (c.overlaps) {
      EXPECT_EQ(std::make_pair(first, last), std::make_pair(c.first, c.last));
    }
  }
  // Callers that need only the answer may pass null for both bounds.
  EXPECT_TRUE(doesOverlapEx(0, 8, 4, 8, nullptr, nullptr));
}

TEST(FpgaUtilities, BitPositionAndByteOrder) {
  const std::pair<uint32_t, int> bits[] = {{0, -1}, {1, 0}, {0x80000000u, 31}, {0x100, 8}};
  for (auto [value, position] : bits) EXPECT_EQ(getBitPos(value), position) << value;

  // These values hold on a little-endian host: the big-endian helpers swap bytes and the
  // little-endian ones change nothing.
  EXPECT_EQ(beToHost_s(0x1234), 0x3412);
  EXPECT_EQ(hostToBe_l(0x12345678u), 0x78563412u);
  EXPECT_EQ(beToHost_ll(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_EQ(leToHost_ll(0x0102030405060708ull), 0x0102030405060708ull);
  uint8_t bytes[8];
  hostToBe_d(1.0, bytes);
  // 1.0 as an IEEE 754 double is 0x3FF0000000000000, stored here with the highest byte first.
  const uint8_t one[8] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(bytes, one, 8), 0);
  EXPECT_EQ(beToHost_d(bytes), 1.0);
  hostToLe_d(-2.5, bytes);
  EXPECT_EQ(leToHost_d(bytes), -2.5);
}

struct Item {
  int key;
  int order;  // position before sorting, to see stability
};
// Nonzero means x may stay before y, equal keys included; this is not the three-way result that
// qsort expects.
int KeyNotAbove(const void* x, const void* y) {
  return static_cast<const Item*>(x)->key <= static_cast<const Item*>(y)->key;
}

TEST(FpgaUtilities, SortsOrderNeighbours) {
  using Sort = void (*)(void*, SortCompare, size_t, size_t);
  const std::pair<const char*, Sort> sorts[] = {{"bubble", sortBubbled}, {"quick", sortQuick}, {"heap", sortHeaped}};
  const std::vector<std::vector<int>> inputs = {
      {5, 3, 9, 1, 3, 7, 0, 3}, {1, 2, 3, 4}, {4, 3, 2, 1}, {2, 2, 2}, {9, 1}};
  for (auto [name, sort] : sorts) {
    for (const auto& keys : inputs) {
      std::vector<Item> items;
      for (size_t i = 0; i < keys.size(); ++i) items.push_back({keys[i], static_cast<int>(i)});
      sort(items.data(), KeyNotAbove, items.size(), sizeof(Item));
      for (size_t i = 1; i < items.size(); ++i) {
        EXPECT_LE(items[i - 1].key, items[i].key) << name;
        // Stability is asked of the bubble sort alone. In the first input the key 3 stands at
        // positions 1, 4 and 7 and has to come out in that order.
        if (sort == sortBubbled && items[i - 1].key == items[i].key) {
          EXPECT_LT(items[i - 1].order, items[i].order) << "bubble sort is stable";
        }
      }
    }
    // Nothing happens without a comparison or with one element.
    Item two[2] = {{2, 0}, {1, 1}};
    // The pair starts out of order, so a swap would put key 1 in front.
    sort(two, nullptr, 2, sizeof(Item));
    sort(two, KeyNotAbove, 1, sizeof(Item));
    EXPECT_EQ(two[0].key, 2) << name;
  }
}

TEST(FpgaUtilities, DescriptionRecordLeavesTheOpenBytes) {
  FpgaDescriptionRecord record;
  // The fill marks what the call leaves alone: bytes 6, 8, 11, 20, 21 and everything from 24 on
  // must still be 0xAB.
  memset(record.bytes, 0xAB, sizeof(record.bytes));
  ASSERT_EQ(fpga_description_insert_info(&record), 0);
  const uint8_t head[24] = {0xFF, 4, 4, 4, 0x00, 0x04, 0xAB, 4, 0xAB, 0x04, 0x02, 0xAB,
                            0,    0, 0, 0, 0,    0,    0,    0, 0xAB, 0xAB, 0,    0};
  EXPECT_EQ(memcmp(record.bytes, head, 24), 0);
  for (size_t i = 24; i < FPGA_DESCRIPTION_RECORD_BYTES; ++i) EXPECT_EQ(record.bytes[i], 0xAB) << i;
}

class SystemSwitches : public fpgatest::FpgaFixture {};

TEST_F(SystemSwitches, WriteMaskedBuildsOnTheLastWrittenValue) {
  // Static because SYSSW_Open returns this very object, so its address is kept somewhere after
  // SYSSW_Init and must outlive the test body.
  static SysSwitchDevice switches = {{nullptr, nullptr, "/dev/system_switches", 0x90000}, 0};
  ASSERT_EQ(SYSSW_Init(&switches), 0);
  ASSERT_EQ(SYSSW_Open("/dev/system_switches"), &switches);
  EXPECT_EQ(SYSSW_Open("/dev/system_switches_0"), nullptr);
  // The full mask sets all 32 bits, giving the next masked write a known value to build on.
  ASSERT_EQ(SYSSW_WriteMasked(&switches, 8, 0x12345678, 0xFFFFFFFF), 0);
  camera->Registers().Store(0x90008, 0xCAFE0000);  // the register reads back something else
  // The upper half comes from the remembered 0x12345678 and the lower from the new value, giving
  // 0x1234BEEF. Merging with the register's own content would give 0xCAFEBEEF.
  ASSERT_EQ(SYSSW_WriteMasked(&switches, 8, 0x0000BEEF, 0x0000FFFF), 0);
  EXPECT_EQ(Reg(0x90008), 0x1234BEEFu);
  EXPECT_EQ(SYSSW_Read(&switches, 8), 0x1234BEEFu);
  // A read without a device yields all ones, which a caller cannot tell from a register holding
  // that value.
  EXPECT_EQ(SYSSW_Read(nullptr, 8), 0xFFFFFFFFu);
  EXPECT_EQ(SYSSW_WriteMasked(nullptr, 8, 1, 1), -1);
}

}  // namespace
