// User sets through the UserSet registers of the register map, with the non-volatile record in
// the simulated boot EEPROM and the sets in the simulated SPI flash, all reached through the host
// port and pcikmd; and a process killed while it saves a set, the flash in a file.
#include "camcore/user_sets.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The map's status constants before the flash headers' fallback macros of the same names.
#include "camcore/register_map.h"

#include "camcore/eeprom.h"
#include "camcore/flash_hash.h"
#include "camcore/i2c.h"
#include "flash_fixture.h"

namespace {

constexpr uint32_t kPartition = 0x640000;
constexpr uint32_t kIdle = 0xFFFFFFFFu;

// The non-volatile step of the write path runs the user-set commands after each ZO_RW write.
uint32_t NonVolatileStep(uint32_t address, uint16_t) {
  if (address >= ZO_RW_SEGMENT_OFFSET && address < ZO_RW_SEGMENT_OFFSET + 0x10000)
    UpdateUserSets(DM_GetSegmentAddress(ZO_RW_SEGMENT_OFFSET));
  return 0;
}

uint32_t Read32(uint32_t address) {
  uint32_t value = 0;
  EXPECT_EQ(DM_ReadMemory(address, &value, 4), 0u);
  return value;
}
void Write32(uint32_t address, uint32_t value) {
  uint32_t written = 0;
  EXPECT_EQ(DM_WriteMemory(address, &value, 4, &written), 0u) << std::hex << address;
}

// Each item's bytes for a seed, written through the map; and the set's data as the flash holds it.
std::vector<uint8_t> ItemBytes(const UserSetItem& item, uint8_t seed) {
  std::vector<uint8_t> bytes(item.length);
  for (uint32_t i = 0; i < item.length; ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + item.address + i * 7);
  return bytes;
}
void FillRegisters(uint8_t seed) {
  for (const UserSetItem& item : g_userSetItems) {
    const std::vector<uint8_t> bytes = ItemBytes(item, seed);
    uint32_t written = 0;
    ASSERT_EQ(DM_WriteMemory(item.address, bytes.data(), item.length, &written), 0u);
  }
}
bool RegistersHold(uint8_t seed) {
  for (const UserSetItem& item : g_userSetItems) {
    std::vector<uint8_t> now(item.length);
    if (DM_ReadMemory(item.address, now.data(), item.length) != 0 || now != ItemBytes(item, seed)) return false;
  }
  return true;
}
std::vector<uint8_t> Slot(uint8_t seed) {
  std::vector<uint8_t> data;
  for (const UserSetItem& item : g_userSetItems) {
    const std::vector<uint8_t> bytes = ItemBytes(item, seed);
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  data.resize(UserSetDataLength(), 0);
  const uint32_t header[2] = {UserSetDataLength(), crc_32(data.data(), data.size())};
  std::vector<uint8_t> slot(reinterpret_cast<const uint8_t*>(header), reinterpret_cast<const uint8_t*>(header) + 8);
  slot.insert(slot.end(), data.begin(), data.end());
  return slot;
}
// The set (1 to 4) in an area as ReadUserSetsFromFlash returns it.
std::vector<uint8_t> SetIn(const std::vector<uint8_t>& area, uint32_t set) {
  const auto begin = area.begin() + (set - 1) * UserSetSlotSize();
  return std::vector<uint8_t>(begin, begin + UserSetSlotSize());
}

class UserSets : public flashtest::FlashFixture {
 protected:
  void SetUp() override {
    FlashFixture::SetUp();
    ClearNonVolatileData();
    ASSERT_EQ(I2CDriverInit(), 0);
    static const DM_WriteSteps steps = {nullptr, NonVolatileStep, nullptr, nullptr};
    DM_SetWriteSteps(&steps);
    g_bDMInitialized = 1;
  }
  void TearDown() override {
    DeInitUserSets();
    g_bDMInitialized = 0;
    DM_SetWriteSteps(nullptr);
    I2CDriverUninit();
    unsetSensorI2CModul();
    ClearNonVolatileData();
    FlashFixture::TearDown();
  }
  uint8_t* Segment() { return DM_GetSegmentAddress(ZO_RW_SEGMENT_OFFSET); }
  void BootSetting(uint32_t set) {
    NonVolatileRecord record;
    ResetNonVolatileData(&record);
    record.bootSetting = set;
    camera->BootEeprom().Load(0, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&record),
                                                      reinterpret_cast<uint8_t*>(&record) + sizeof record));
  }
  uint32_t StoredBootSetting() {
    std::vector<uint8_t> bytes = camera->BootEeprom().Contents();
    NonVolatileRecord record;
    memcpy(&record, bytes.data(), sizeof record);
    return record.bootSetting;
  }
  void Save(uint32_t set) {
    Write32(USERSET_SELECTOR_REGISTER, set);
    Write32(USERSET_SAVE_REGISTER, 0);
  }
  std::vector<uint8_t> Area() {
    std::vector<uint8_t> area(USERSET_FLASH_SETS * UserSetSlotSize());
    EXPECT_EQ(ReadUserSetsFromFlash(area.data(), static_cast<uint32_t>(area.size())), 0);
    return area;
  }
  size_t Erases() { return CommandsWith(0xD8).size() + CommandsWith(0xDC).size(); }
};

TEST(UserSetItems, LieInTheirSegmentsAndAddUpToTheSetLength) {
  uint32_t sum = 0;
  for (const UserSetItem& item : g_userSetItems) {
    std::vector<uint8_t> bytes(item.length);
    EXPECT_EQ(DM_ReadMemory(item.address, bytes.data(), item.length), 0u) << std::hex << item.address;
    sum += item.length;
  }
  EXPECT_EQ(sum, 90340u);
  EXPECT_EQ(UserSetDataLength(), 90344u);
  EXPECT_EQ(UserSetSlotSize(), 90352u);
}

TEST_F(UserSets, SaveStoresTheRegistersAndLoadRestoresThem) {
  ASSERT_EQ(Attach(), 0);
  FillRegisters(1);
  InitUserSets(Segment());
  FillRegisters(3);
  Save(3);
  EXPECT_EQ(Read32(USERSET_SAVE_REGISTER), kIdle);
  EXPECT_EQ(SetIn(Area(), 3), Slot(3)) << "all sets written to the flash";

  FillRegisters(9);
  Write32(USERSET_LOAD_REGISTER, 1);
  EXPECT_EQ(Read32(USERSET_LOAD_REGISTER), kIdle);
  EXPECT_TRUE(RegistersHold(3));

  Write32(USERSET_SELECTOR_REGISTER, 0);
  Write32(USERSET_LOAD_REGISTER, 1);
  EXPECT_TRUE(RegistersHold(1)) << "set 0 is the state at start-up";

  // The next start reads the flash sets anew.
  DeInitUserSets();
  FillRegisters(5);
  InitUserSets(Segment());
  Write32(USERSET_SELECTOR_REGISTER, 3);
  Write32(USERSET_LOAD_REGISTER, 1);
  EXPECT_TRUE(RegistersHold(3));
}

TEST_F(UserSets, RefusedCommandsChangeNothing) {
  ASSERT_EQ(Attach(), 0);
  InitUserSets(Segment());
  FillRegisters(2);
  Save(2);
  const std::vector<uint8_t> area = Area();
  size_t erases = Erases();
  FillRegisters(4);

  // A refused save still writes the flash sets back, unchanged.
  Save(0);
  EXPECT_EQ(Read32(USERSET_SAVE_REGISTER), kIdle);
  EXPECT_GT(Erases(), erases) << "the flash sets are rewritten";
  EXPECT_EQ(Area(), area);
  erases = Erases();
  Save(5);
  EXPECT_GT(Erases(), erases);
  EXPECT_EQ(Area(), area);
  erases = Erases();
  Write32(USERSET_SELECTOR_REGISTER, 1);
  Write32(USERSET_LOAD_REGISTER, 1);
  EXPECT_TRUE(RegistersHold(4)) << "set 1 was never saved";
  EXPECT_FALSE(UserSetLoadFromCache(Segment(), 5));
  EXPECT_EQ(Area(), area);

  DeInitUserSets();
  EXPECT_FALSE(UserSetSaveToCache(Segment(), 2, false)) << "no cache";
  EXPECT_FALSE(UserSetLoadFromCache(Segment(), 2));
  Save(2);
  EXPECT_EQ(Erases(), erases);
  EXPECT_TRUE(RegistersHold(4));
}

TEST_F(UserSets, StartUpAppliesTheBootSetting) {
  struct Case {
    uint32_t boot;
    bool saveSetTwoFirst;
    uint32_t selector, stored;
  } cases[] = {
      {7, false, 0, 0},  // out of range
      {2, false, 0, 0},  // erased flash: the set does not load
      {2, true, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "boot " << c.boot << (c.saveSetTwoFirst ? " saved" : " erased"));
    ASSERT_EQ(Attach(), 0);
    if (c.saveSetTwoFirst) {
      InitUserSets(Segment());
      FillRegisters(2);
      Save(2);
      DeInitUserSets();
    }
    BootSetting(c.boot);
    ClearNonVolatileData();
    FillRegisters(8);
    InitUserSets(Segment());
    EXPECT_EQ(Read32(USERSET_SELECTOR_REGISTER), c.selector);
    EXPECT_EQ(Read32(USERSET_DEFAULT_REGISTER), c.selector);
    EXPECT_EQ(Read32(USERSET_LOAD_REGISTER), kIdle);
    EXPECT_EQ(Read32(USERSET_SAVE_REGISTER), kIdle);
    EXPECT_EQ(StoredBootSetting(), c.stored);
    EXPECT_TRUE(RegistersHold(c.saveSetTwoFirst ? 2 : 8));
    DeInitUserSets();
  }
}

// The area's two copies in the partition, each followed by its commit record.
TEST_F(UserSets, FlashAreaAlternatesBetweenTwoCopies) {
  ASSERT_EQ(Attach(), 0);
  const uint32_t size = USERSET_FLASH_SETS * UserSetSlotSize();
  const uint32_t second = 0x60000;  // the area and its record rounded up to 64 KiB sectors
  std::vector<uint8_t> a(size, 0x11), b(size, 0x22), c(size, 0x33);

  // An area stored by a core with one copy (no record) is read, and kept by the next write.
  flash->Fill(kPartition, a);
  EXPECT_EQ(Area(), a);
  ASSERT_EQ(WriteUserSetsToFlash(b.data(), size), 0);
  EXPECT_EQ(flash->Contents(kPartition, size), a);
  EXPECT_EQ(flash->Contents(kPartition + second, size), b);
  EXPECT_EQ(Area(), b);

  ASSERT_EQ(WriteUserSetsToFlash(c.data(), size), 0);
  EXPECT_EQ(flash->Contents(kPartition, size), c);
  EXPECT_EQ(flash->Contents(kPartition + second, size), b) << "the newest copy is left alone";
  EXPECT_EQ(Area(), c);

  // A copy whose data no longer matches its record gives way to the other.
  flash->Fill(kPartition + 100, {0x00});
  EXPECT_EQ(Area(), b);
  // A size the records were not made for reads the first copy as it is.
  std::vector<uint8_t> part(64);
  ASSERT_EQ(ReadUserSetsFromFlash(part.data(), 64), 0);
  EXPECT_EQ(part, std::vector<uint8_t>(64, 0x33));
}

// ---- kill -9 during a save, the flash in a file ----

const char* Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

// Seeds of the first sets written to the flash and of the snapshots the child saves as set 3.
constexpr uint8_t kChildSeeds[2] = {20, 21};

// Runs in a child process of KilledSave. Starts on the flash file as the camera would, loads each
// set through the UserSet registers and reports which snapshot it holds ("1:1 2:2 3:20 4:4", x
// for none) on the pipe, then saves set 3 from new register values, again and again.
TEST_F(UserSets, DISABLED_SaveChild) {
  const int report = atoi(Env("ZO_USERSET_TEST_REPORT"));
  ASSERT_EQ(Attach(sim::pcie::SpiFlashChip(), Env("ZO_USERSET_TEST_FLASH")), 0);
  InitUserSets(Segment());
  std::string line;
  for (uint32_t set = 1; set <= USERSET_FLASH_SETS; ++set) {
    FillRegisters(99);
    Write32(USERSET_SELECTOR_REGISTER, set);
    Write32(USERSET_LOAD_REGISTER, 1);
    std::string found = "x";
    for (uint8_t seed : {static_cast<uint8_t>(set), kChildSeeds[0], kChildSeeds[1]})
      if (RegistersHold(seed)) found = std::to_string(seed);
    line += std::to_string(set) + ":" + found + (set < USERSET_FLASH_SETS ? " " : "\n");
  }
  ASSERT_EQ(write(report, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  for (int i = 0;; ++i) {
    FillRegisters(kChildSeeds[i % 2]);
    Save(3);
  }
}

class KilledSave : public UserSets {
 protected:
  static constexpr int kChains = 8;
  void SetUp() override {
    UserSets::SetUp();
    m_dir = std::filesystem::temp_directory_path() / ("zo_userset_kill_" + std::to_string(getpid()));
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override {
    std::filesystem::remove_all(m_dir);
    UserSets::TearDown();
  }
  std::string Flash(int chain) const { return (m_dir / ("flash" + std::to_string(chain))).string(); }
  struct Child {
    pid_t pid;
    int report;  // read end of the child's pipe
  };
  Child Start(int chain) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {-1, -1};
    const pid_t child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      setenv("ZO_USERSET_TEST_FLASH", Flash(chain).c_str(), 1);
      setenv("ZO_USERSET_TEST_REPORT", std::to_string(pipeFds[1]).c_str(), 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl("/proc/self/exe", "child", "--gtest_also_run_disabled_tests", "--gtest_filter=UserSets.DISABLED_SaveChild",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[1]);
    return {child, pipeFds[0]};
  }
  // The child's report line, empty when it ended without one.
  static std::string ReportOf(const Child& child) {
    std::string line;
    char c = 0;
    while (read(child.report, &c, 1) == 1 && c != '\n') line += c;
    close(child.report);
    return line;
  }
  std::filesystem::path m_dir;
};

// Every start after a kill loads sets 1, 2 and 4 as they were saved; set 3 is the old snapshot or
// one of the new ones, whole.
TEST_F(KilledSave, LeavesTheOtherSetsWhole) {
  ASSERT_EQ(Attach(sim::pcie::SpiFlashChip(), Flash(0)), 0);
  InitUserSets(Segment());
  const auto begin = std::chrono::steady_clock::now();
  for (uint32_t set = 1; set <= USERSET_FLASH_SETS; ++set) {
    FillRegisters(static_cast<uint8_t>(set));
    Save(set);
  }
  const auto save = (std::chrono::steady_clock::now() - begin) / USERSET_FLASH_SETS;
  DeInitUserSets();
  camera->Spi().Attach(nullptr);
  flash.reset();
  for (int chain = 1; chain < kChains; ++chain) std::filesystem::copy_file(Flash(0), Flash(chain));

  std::mt19937 random(107);
  const std::string before = "1:1 2:2 3:3 4:4";
  const std::set<std::string> whole = {before, "1:1 2:2 3:20 4:4", "1:1 2:2 3:21 4:4"};
  std::string last[kChains] = {before, before, before};
  // A dozen kills in the regular run; the soak run (ZO_KILL_SOAK set, ctest --preset soak) kills fifty.
  const int target = std::getenv("ZO_KILL_SOAK") ? 50 : 12;
  int kills = 0, changed = 0;
  // Each round kills one child per flash file during its saves; the next round's children report
  // what those kills left. The last round only reports.
  for (int round = 0; kills < target + kChains; ++round) {
    Child children[kChains];
    for (int chain = 0; chain < kChains; ++chain) children[chain] = Start(chain);
    for (int chain = 0; chain < kChains; ++chain) {
      ASSERT_GT(children[chain].pid, 0);
      const std::string report = ReportOf(children[chain]);
      EXPECT_EQ(whole.count(report), 1u) << "round " << round << ", file " << chain << ": " << report;
      if (report != last[chain]) ++changed;
      last[chain] = report;
    }
    // Kill times from the reports on, spread over a little more than two saves.
    const bool lastRound = kills >= target;
    const auto reported = std::chrono::steady_clock::now();
    std::vector<std::pair<double, int>> order;
    for (int chain = 0; chain < kChains; ++chain)
      order.push_back({lastRound ? 0.0 : std::uniform_real_distribution<double>(0.0, 2.5)(random), chain});
    std::sort(order.begin(), order.end());
    for (const auto& [at, chain] : order) {
      std::this_thread::sleep_until(reported + std::chrono::duration_cast<std::chrono::steady_clock::duration>(save * at));
      kill(children[chain].pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(children[chain].pid, &status, 0), children[chain].pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the child ended by itself";
      ++kills;
    }
    if (HasFailure()) break;
  }
  printf("%d kills during saves; set 3 changed %d times\n", kills - kChains, changed);
  EXPECT_GT(changed, 3) << "some saves are stored between the kills";
}

}  // namespace
