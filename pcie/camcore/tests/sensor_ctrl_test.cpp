// The sensor controller driver through pcikmd and the simulated camera's register window.
#include <gtest/gtest.h>

#include <vector>

#include "camcore/sensor_ctrl.h"
#include "fpga_fixture.h"

namespace {

using Writes = std::vector<std::pair<uint64_t, uint32_t>>;
constexpr uint64_t kBase = 0x20000;

class SensorCtrl : public fpgatest::FpgaFixture {
 protected:
  void SetUp() override {
    FpgaFixture::SetUp();
    // Init comes before open, and the log is cleared last, so a test sees only its own writes. The
    // instance still has no write function; a test that programs the controller installs one
    // first.
    ASSERT_EQ(sctrl_multi_init(&g_sensorCtrl20), 0);
    ctrl = sctrl_multi_open("/dev/sensor_ctrl_2_0");
    ASSERT_EQ(ctrl, &g_sensorCtrl20);
    camera->Registers().ClearLog();
  }
  uint32_t Word(uint32_t index) { return camera->SensorCtrl().Word(index); }
  void TearDown() override {
    if (camera) {
      EXPECT_TRUE(camera->SensorCtrl().Faults().empty());
    }
    FpgaFixture::TearDown();
  }
  // The program of a 4096 x 3000 sensor with two chunks and three I/O information words.
  void BuildProgram(uint8_t singleWrites) {
    // The write function must be in place before sctrl_multi_init_ctrl_ram, which returns -1
    // without it. At 16 symbols per beat the last dimension, 16 * 0x123456 symbols, becomes
    // 0x123456 beats.
    sctrl_multi_set_reg_write_functions(ctrl, sctrl_multi_io_write, singleWrites);
    sctrl_multi_set_symbols_per_beat(ctrl, 16);
    sctrl_multi_set_nr_of_ios(ctrl, 3);
    sctrl_multi_set_dim_for_ctrl_ram(ctrl, 4096, 3000, 16 * 0x123456);
    ASSERT_EQ(sctrl_multi_add_chunk(ctrl, 0x21, 2, chunkA), 0);
    ASSERT_EQ(sctrl_multi_add_chunk(ctrl, 0x22, 1, chunkB), 0);
    ASSERT_EQ(sctrl_multi_init_ctrl_ram(ctrl), 0);
  }
  sctrl_multi_dev* ctrl = nullptr;
  uint8_t chunkA[2] = {0xAA, 0xBB};
  uint8_t chunkB[1] = {0xCC};
};

TEST_F(SensorCtrl, InitClearsTheRegisterBlock) {
  ASSERT_EQ(sctrl_multi_init(ctrl), 0);
  const Writes writes = WritesFrom(kBase);
  // 255 zero writes, then bit 31 of register 0 set and released. Init reaches the registers
  // without an installed write function; the program writer does not.
  ASSERT_EQ(writes.size(), 257u);
  for (size_t i = 0; i < 255; ++i) {
    EXPECT_NE(writes[i].first, 4u * 81) << "index 81 is left alone";
    EXPECT_EQ(writes[i].second, 0u);
  }
  EXPECT_EQ(writes[255], (std::pair<uint64_t, uint32_t>{0, 0x80000000u}));
  EXPECT_EQ(writes[256], (std::pair<uint64_t, uint32_t>{0, 0}));
  EXPECT_EQ(sctrl_multi_init_ctrl_ram(ctrl), -1) << "no write function yet";
}

TEST_F(SensorCtrl, ProgramLayout) {
  // Both write modes have to leave the same words. The second pass reuses the instance, so
  // chunkCount goes back to 0 before the two chunks are added again.
  for (uint8_t singleWrites : {0, 1}) {
    sctrl_multi_io_write(kBase, 0, 0x13);  // control with bit 4 set
    sctrl_multi_io_write(kBase, 2097, 0x1AD);  // left over from an earlier program
    WritesFrom(kBase);
    ctrl->chunkCount = 0;
    BuildProgram(singleWrites);
    const Writes writes = WritesFrom(kBase);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), (std::pair<uint64_t, uint32_t>{0, 0x03})) << "bit 4 cleared while rewriting";
    EXPECT_EQ(writes.back(), (std::pair<uint64_t, uint32_t>{0, 0x13})) << "control restored";
    std::vector<uint32_t> pointer;
    for (auto& [offset, value] : writes)
      if (offset == 4 * 38) pointer.push_back(value);
    EXPECT_EQ(pointer, (std::vector<uint32_t>{480, 2062}));

    // The dimensions take one hexadecimal digit per word, highest first: 4096 / 16 = 0x0100 gives
    // 0, 1, 0, 0 from 2053, and 3000 = 0x0BB8 gives 0, 0xB, 0xB, 8 from 2057. The beat count is
    // stored less one in bytes, lowest first: 0x123455 gives 0x55, 0x34 and 0x12, the last with
    // bit 8 set. Bit 8 also marks a chunk's identifier and its last data byte, so the lone 0xCC
    // becomes 0x1CC.
    const std::vector<std::pair<uint32_t, uint32_t>> words = {
        {2048, 2095}, {2052, 0x10F}, {2053, 0},     {2054, 1},     {2055, 0},     {2056, 0},  // 4096 / 16 = 0x100
        {2057, 0},    {2058, 0xB},   {2059, 0xB},   {2060, 8},     {2061, 0x100}, {2062, 0x105},
        {2063, 1},    {2070, 8},     {2071, 1},     {2094, 8},     {2095, 0x100}, {2096, 0x106},
        {2097, 0},    {2098, 0x100}, {2099, 0x121}, {2100, 0xAA},  {2101, 0x1BB}, {2102, 0x122},
        {2103, 0x1CC}, {2104, 0x100}, {2120, 0x55}, {2136, 0x34},  {2152, 0x112}};
    for (auto [index, value] : words) EXPECT_EQ(Word(index), value) << "word " << index << " single " << int(singleWrites);
    // ramOffset counts from word 2048, while efrtPosition is a full word index.
    EXPECT_EQ(ctrl->chunks[0].ramOffset, 2099 - 2048);
    EXPECT_EQ(ctrl->chunks[1].ramOffset, 2102 - 2048);
    EXPECT_EQ(ctrl->efrtPosition, 2120);
  }
}

TEST_F(SensorCtrl, RunTimeUpdatesRewriteOnlyTheirWords) {
  BuildProgram(0);
  WritesFrom(kBase);
  // The update reads the test's own buffer again, so a chunk's data must stay alive as long as it
  // can be updated. The result 2102 is the index after the three words written.
  chunkA[0] = 0x5A;
  EXPECT_EQ(sctrl_multi_update_chunk(ctrl, &ctrl->chunks[0]), 2102);
  EXPECT_EQ(WritesFrom(kBase), (Writes{{4 * 2099, 0x121}, {4 * 2100, 0x5A}, {4 * 2101, 0x1BB}}));

  // 2048 / 16 = 0x0080 and 16 = 0x0010 take four words each; 256 beats, stored as 255, take three.
  // That makes the 11 writes.
  EXPECT_EQ(sctrl_multi_dyn_set_dimensions(ctrl, 2048, 16, 16 * 256), 256u);
  const std::vector<std::pair<uint32_t, uint32_t>> words = {
      {2053, 0}, {2054, 0}, {2055, 8}, {2056, 0}, {2057, 0}, {2058, 0}, {2059, 1}, {2060, 0},
      {2120, 0xFF}, {2136, 0}, {2152, 0x100}};
  for (auto [index, value] : words) EXPECT_EQ(Word(index), value) << "word " << index;
  EXPECT_EQ(WritesFrom(kBase).size(), 11u);

  uint8_t first[8] = {}, second[8] = {};
  EXPECT_EQ(sctrl_multi_get_ctrl_packet_layouts(ctrl, first, second), 2);
  EXPECT_EQ(std::vector<uint8_t>(first, first + 5), (std::vector<uint8_t>{15, 5, 6, 0x21, 0x22}));
  EXPECT_EQ(std::vector<uint8_t>(second, second + 5), (std::vector<uint8_t>{9, 33, 3, 2, 1}));
  ctrl->chunkCount = 0;
  EXPECT_EQ(sctrl_multi_get_ctrl_packet_layouts(ctrl, first, second), 3) << "no chunks: the I/O length";
}

TEST_F(SensorCtrl, ExactFrameRate) {
  sctrl_multi_set_reg_write_functions(ctrl, sctrl_multi_io_write, 0);
  struct Case {
    double rate;
    uint32_t bit;
    Writes writes;
  };
  // At one count per nanosecond, register 28 holds the period less one: 1000 Hz gives 1000000 - 1.
  // A whole second exceeds 28 bits and stops at the limit. Register 30 gets 1 << bit, so bit 2
  // gives 4, and is written after the other two. A rate of zero or below writes only a 0 there.
  const Case cases[] = {
      {30, 2, {{4 * 28, 33333332}, {4 * 29, 0x80020006}, {4 * 30, 4}}},   // P mod 1000 = 333
      {1000, 0, {{4 * 28, 999999}, {4 * 29, 0}, {4 * 30, 1}}},            // P mod 1000 = 0
      {1, 1, {{4 * 28, (1u << 28) - 1}, {4 * 29, 0}, {4 * 30, 2}}},       // counter limited to 28 bits
      {1e13, 0, {{4 * 28, 0}, {4 * 29, 0}, {4 * 30, 1}}},                  // counter 0 counts as 1
      {0, 3, {{4 * 30, 0}}},
      {-5, 3, {{4 * 30, 0}}},
  };
  for (const Case& c : cases) {
    sctrl_multi_set_efrt(ctrl, c.rate, c.bit);
    EXPECT_EQ(WritesFrom(kBase), c.writes) << c.rate;
  }
  EXPECT_EQ(sctrl_multi_get_efrt_counter_dimension(ctrl), 28);
  EXPECT_EQ(sctrl_multi_get_efrt_rounds_dimension(ctrl), 10);
  EXPECT_EQ(sctrl_multi_get_efrt_counter_dimension(nullptr), -1);
}

TEST_F(SensorCtrl, DynamicRegistersResetAndBlockScan) {
  const uint32_t values[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(sctrl_multi_set_dyn_regs(ctrl, 3, values), -1) << "no write function";
  sctrl_multi_set_reg_write_functions(ctrl, sctrl_multi_io_write, 0);
  EXPECT_EQ(sctrl_multi_set_dyn_regs(ctrl, 3, values), 0);
  // Three values are followed by a 0 at 0x1BE0, the word after the eighth register; a full set
  // ends at the eighth register itself, 0x1BC0 + 4 * 7 = 0x1BDC.
  EXPECT_EQ(WritesFrom(kBase), (Writes{{0x1BC0, 1}, {0x1BC4, 2}, {0x1BC8, 3}, {0x1BE0, 0}}));
  EXPECT_EQ(sctrl_multi_set_dyn_regs(ctrl, 8, values), 0);
  EXPECT_EQ(WritesFrom(kBase).back(), (std::pair<uint64_t, uint32_t>{0x1BDC, 8}));
  EXPECT_EQ(sctrl_multi_set_dyn_regs(ctrl, 9, values), -1) << "only eight exist";
  EXPECT_EQ(sctrl_multi_set_dyn_regs(nullptr, 3, values), -1);
  EXPECT_EQ(sctrl_multi_get_nr_of_dyn_regs(ctrl), 8);
  EXPECT_EQ(sctrl_multi_get_nr_of_dyn_regs(nullptr), -1);
  EXPECT_TRUE(WritesFrom(kBase).empty());

  sctrl_multi_io_write(kBase, 0, 0x13);
  WritesFrom(kBase);
  sctrl_multi_reset_logic(ctrl);
  sctrl_multi_hold_lvds_in_reset(ctrl, 1);
  EXPECT_EQ(sctrl_multi_set_BlockscanAndLineToCut(ctrl, 3, 0x12345), 0);
  EXPECT_EQ(sctrl_multi_set_BlockscanAndLineToCut(ctrl, 0, 7), 0);
  // The logic reset sets bit 31 over the current 0x13 and then restores it. Register 259 holds the
  // block count less one above 16 bits of line number: 3 and 0x12345 give 2 << 16 | 0x2345. A
  // count of 0 stays 0 and does not wrap.
  EXPECT_EQ(WritesFrom(kBase), (Writes{{0, 0x80000013}, {0, 0x13}, {4 * 8, 1}, {4 * 259, 0x00022345}, {4 * 259, 7}}));
  sctrl_multi_set_reg_write_functions(ctrl, nullptr, 0);
  EXPECT_EQ(sctrl_multi_set_BlockscanAndLineToCut(ctrl, 3, 99), 99);
}

}  // namespace
