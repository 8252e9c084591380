// The capability store (group and bit addressing, the one copy into BITFIELDSEGMENT) and the
// property mapper's register dependencies, seen through the register map.
#include "camcore/capabilities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camcore/register_map.h"

namespace {

// Reads through the map and also expects the read to succeed, so a wrong address fails here and
// not as a puzzling value.
uint32_t Word(uint32_t address) {
  uint32_t value = 0;
  EXPECT_EQ(DM_ReadMemory(address, &value, 4), 0u);
  return value;
}
// Copies into segment memory directly, so no update function runs and nothing is announced. Write
// goes through DM_WriteMemory and does set off the mapper; tests use Put for the starting state
// and Write for the step under test.
void Put(uint32_t address, uint32_t value) { memcpy(DM_GetSegmentAddress(address), &value, 4); }
uint32_t Write(uint32_t address, uint32_t value) {
  uint32_t written = 0;
  return DM_WriteMemory(address, &value, 4, &written);
}

TEST(CapabilityStore, GroupsAndBitsAddressWords) {
  CapabilityStore store;
  ASSERT_EQ(CAPS_STD_Open(&store), 0);
  // Bits count on from the start of the group across words: 38 is bit 6 of the second word, which
  // lies at 108 + 4 = 112.
  const uint32_t bit38[] = {38};
  EXPECT_EQ(CAPS_SetBits(&store, 108, bit38, 1), 0);
  uint32_t word = 0;
  EXPECT_EQ(CAPS_GetValue(&store, 112, &word), 0);
  EXPECT_EQ(word, 1u << 6);
  EXPECT_EQ(CAPS_ReadBit(&store, 108, 38), 1);
  EXPECT_EQ(CAPS_ReadBit(&store, 108, 37), 0);
  struct Case {
    uint32_t group, bit;
    int result;
  };
  // The store has 162 words, so the last group is at 161 * 4 = 644. 646 is not on a word boundary,
  // 648 is past the end, and bit 32 of group 644 would fall into the word at 648.
  for (const Case c : {Case{646, 0, -2}, Case{648, 0, -2}, Case{644, 31, 0}, Case{644, 32, -2}, Case{0, 0xFFFFFFFFu, -2}}) {
    const uint32_t bits[] = {c.bit};
    EXPECT_EQ(CAPS_SetBits(&store, c.group, bits, 1), c.result) << c.group << "/" << c.bit;
  }
  EXPECT_EQ(CAPS_SetBits(nullptr, 0, bit38, 1), -1);
  uint32_t count = 0;
  EXPECT_EQ(CAPS_GetElementCount(&store, &count), 0);
  EXPECT_EQ(count, 162u);
  // Fills the words at 8 and 12; the copy then takes both to 16 and 20.
  EXPECT_EQ(CAPS_SetValues(&store, 8, 2, 0xF0), 0);
  EXPECT_EQ(CAPS_CopyGroupValues(&store, 16, 8, 2), 0);
  EXPECT_EQ(CAPS_GetValue(&store, 20, &word), 0);
  EXPECT_EQ(word, 0xF0u);
  // Three words from 640 would end at 652, beyond the 648 bytes of the store.
  EXPECT_EQ(CAPS_SetValues(&store, 640, 3, 1), -2) << "runs off the end";
}

TEST(CapabilityStore, CopiedOnceThenChangedInBothPlacesOnlyByTheCapsAndImplVariants) {
  CapabilityStore store;
  ASSERT_EQ(CAPS_STD_Open(&store), 0);
  // Bit 32 belongs to the next word, so this list touches both 108 and 112.
  const uint32_t bits[] = {7, 31, 32};
  const uint32_t bit40[] = {40};
  EXPECT_EQ(CAPS_SetCapsAndImplBitsFromArray(&store, 108, bits, 3), -3);
  EXPECT_EQ(CAPS_ReadBit(&store, 108, 7), 0) << "nothing changed before the copy";
  EXPECT_EQ(CAPS_SetBits(&store, 108, bits, 3), 0);
  EXPECT_EQ(CAPS_CopyValuesToImplBits(&store), 0);
  EXPECT_EQ(Word(BITFIELDSEGMENT_OFFSET + 108), (1u << 7) | (1u << 31));
  EXPECT_EQ(Word(BITFIELDSEGMENT_OFFSET + 112), 1u);
  EXPECT_EQ(CAPS_SetBits(&store, 108, bit40, 1), 0);
  EXPECT_EQ(Word(BITFIELDSEGMENT_OFFSET + 112), 1u) << "the store alone";
  EXPECT_EQ(CAPS_SetCapsAndImplBitsFromArray(&store, 108, bit40, 1), 0);
  EXPECT_EQ(Word(BITFIELDSEGMENT_OFFSET + 112), 1u | (1u << 8));
  // The count of 1 takes just the first entry, bit 7, so bit 31 stays set in the segment.
  EXPECT_EQ(CAPS_ResetCapsAndImplBitsFromArray(&store, 108, bits, 1), 0);
  EXPECT_EQ(Word(BITFIELDSEGMENT_OFFSET + 108), 1u << 31);
  EXPECT_EQ(changeBit(&store, 108, 31, 2, 1), 0);
  EXPECT_EQ(Word(BITFIELDSEGMENT_OFFSET + 108), 0u);
}

// The mapper with the map running and a manager that records what is announced.
std::vector<std::pair<uint32_t, uint32_t>> g_announced;  // address, zoSerialInterfaceEnable then
// Notes the interface enable at the moment of each announcement, because a value switched off and
// back on cannot be seen afterwards.
int Record(UpdateReason reason, uint32_t address, uint64_t, UpdateContext*) {
  if (reason == UPDATE_REASON_REGISTER_WRITE) {
    uint32_t enable = 0;
    memcpy(&enable, DM_GetSegmentAddress(PM_SERIAL_INTERFACE_ENABLE), 4);
    g_announced.emplace_back(address, enable);
  }
  return 0;
}

class PropertyMapper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DM_Init(nullptr);
    ASSERT_EQ(DM_RegisterUpdateFunction("MapperWatch", Record), 0);
    PM_RegisterPropertyMapper();
  }
  // The map is marked initialised after the starting values are in place, and the log is emptied
  // last, so a test sees its own announcements alone.
  void SetUp() override {
    g_FpgaLoaded = g_InitializeDone = g_PostInitializeDone = 1;
    Put(ACQUISITION_COMMAND_REGISTER, 0xFFFFFFFFu);
    Put(PM_SETTINGS_LOADING, 0);
    g_bDMInitialized = 1;
    g_announced.clear();
  }
  void TearDown() override { g_bDMInitialized = 0; }
};

TEST_F(PropertyMapper, JpegWithRawSwitchesCompressionAndRestoresIt) {
  Put(PM_IMAGE_COMPRESSION_MODE, 0);
  EXPECT_EQ(Write(PM_FEATURE_MODE, 2), 0u);
  EXPECT_EQ(Word(PM_IMAGE_COMPRESSION_MODE), 1u);
  // The segment itself is announced first, ahead of the single registers.
  EXPECT_EQ(g_announced.front().first, IFC_RW_SEGMENT_OFFSET);
  EXPECT_EQ(Write(PM_FEATURE_MODE, 0), 0u);
  EXPECT_EQ(Word(PM_IMAGE_COMPRESSION_MODE), 0u);
  // While settings load, the mapper leaves dependencies alone.
  Put(PM_SETTINGS_LOADING, 1);
  EXPECT_EQ(Write(PM_FEATURE_MODE, 2), 0u);
  EXPECT_EQ(Word(PM_IMAGE_COMPRESSION_MODE), 0u);
}

TEST_F(PropertyMapper, TriggerModeOfOneBurstSelectorSwitchesTheOthersOff) {
  // The array holds one word per trigger selector, so the burst start mode is element 13, 52 bytes
  // in.
  const uint32_t frameStart = PM_TRIGGER_MODE_ARRAY, burstStart = PM_TRIGGER_MODE_ARRAY + 13 * 4;
  Put(frameStart, 1);
  Put(burstStart, 0);
  EXPECT_EQ(Write(burstStart, 1), 0u);
  EXPECT_EQ(Word(frameStart), 0u);
  EXPECT_EQ(Word(burstStart), 1u);
  // Put turns the frame start mode back on behind the mapper's back. Writing 1 over 1 is no
  // change, so the mapper must leave it on.
  Put(frameStart, 1);
  EXPECT_EQ(Write(burstStart, 1), 0u) << "already on: nothing else changes";
  EXPECT_EQ(Word(frameStart), 1u);
}

TEST_F(PropertyMapper, SerialModeChangeSwitchesTheInterfaceOffAroundIt) {
  Put(PM_SERIAL_INTERFACE_ENABLE, 1);
  EXPECT_EQ(Write(PM_SERIAL_INTERFACE_MODE, 2), 0u);
  // Each pair is the announced address and the enable at that time: switched off, mode changed
  // while off, switched on again.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {PM_SERIAL_INTERFACE_ENABLE, 0}, {PM_SERIAL_INTERFACE_MODE, 0}, {PM_SERIAL_INTERFACE_ENABLE, 1}};
  EXPECT_EQ(g_announced, expected);
  EXPECT_EQ(Word(PM_SERIAL_INTERFACE_ENABLE), 1u);
}

TEST_F(PropertyMapper, TimerDelayWriteClearsFirstAndAnnouncesTheSegment) {
  EXPECT_EQ(Write(PM_TIMER_DELAY + 4, 500), 0u);
  EXPECT_EQ(Word(PM_TIMER_DELAY + 4), 500u);
  // Both entries are indexed below, so a shorter log has to stop the test here.
  ASSERT_GE(g_announced.size(), 2u);
  EXPECT_EQ(g_announced[0].first, CNTTIM_RW_SEGMENT_OFFSET);
  EXPECT_EQ(g_announced[1].first, PM_TIMER_DELAY + 4);
}

}  // namespace
