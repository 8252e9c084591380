// A USB2 camera's user data through kills: processes that read the records through the device manager
// and write the next generation of them are killed (SIGKILL) at spread points of the write; each next
// process must read the old or the new records whole. The simulated camera PK000001 keeps its EEPROM in a
// file (ZO_USB2_SIM_EEPROM_DIR), as the real one keeps it through a power cycle.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "devhub/devhub.h"
#include "isolated_test_child.h"

namespace {

constexpr char kChildMarker[] = "ZO_USB2_KILL_TEST_CHILD";
constexpr char kRoleVariable[] = "ZO_USB2_USER_DATA_ROLE";  // "write" or "read": a process of the test
constexpr char kSerial[] = "PK000001";
constexpr int kKills = 50;

using Records = std::vector<std::string>;  // "name=data", in slot order

// Generation g: 3 to 5 records whose letters change with g; five fill most of the block, so a write
// changes most of it.
Records Generation(int g) {
  Records out;
  for (int i = 0; i < 3 + g % 3; ++i)
    out.push_back("rec" + std::to_string(i) + "=gen " + std::to_string(g) + " " +
                  std::string(66 + 5 * i, static_cast<char>('a' + (g + i) % 26)));
  return out;
}

std::string Text(HOBJ h) {
  char text[1024] = {};
  return OBJ_GetS(h, text, sizeof text, 0) == 0 ? text : "?";
}

// Handles of the records in "UserData/Entries".
std::vector<HOBJ> EntryLists(HDEV dev) {
  std::vector<HOBJ> out;
  HOBJ entries = INVALID_ID, h = INVALID_ID;
  if (OBJ_GetHandle(dev, "UserData/Entries", &entries) != 0 || OBJ_GetFirstChild(entries, &h) != 0) return out;
  while (h != INVALID_ID) {
    out.push_back(h);
    if (OBJ_GetNextSibling(h, &h) != 0) break;
  }
  return out;
}

HOBJ Child(HOBJ list, const char* name) {
  HOBJ h = INVALID_ID;
  return OBJ_GetHandle(list, name, &h) == 0 ? h : INVALID_ID;
}

void Say(const std::string& line) {
  const std::string out = line + "\n";
  if (write(STDOUT_FILENO, out.data(), out.size()) < 0) _exit(9);
}

// A process of the test: lists the camera's records ("read end" after them); the writer then replaces
// them by the next generation and says "w" before and "d" (or "f CODE") after the write, and waits to be
// killed.
int RunRole(const std::string& role) {
  HDMR dmr = 0;
  HDEV dev = -1;
  if (DMR_Init(&dmr) != DMR_NO_ERROR || DMR_GetDevice(&dev, dmdsmSerial, kSerial, 0, '*') != DMR_NO_ERROR) return 2;
  int generation = 0;
  for (HOBJ record : EntryLists(dev)) {
    const std::string name = Text(Child(record, "Name")), data = Text(Child(record, "Data"));
    Say(name + "=" + data);
    if (name == "rec0") generation = std::atoi(data.c_str() + 4);
  }
  Say("read end");
  if (role != "write") return DMR_Close() == DMR_NO_ERROR ? 0 : 3;
  const int count = static_cast<int>(EntryLists(dev).size());
  for (int i = count - 1; i >= 0; --i)
    if (DMR_DeleteUserDataEntry(dev, i) != DMR_NO_ERROR) return 4;
  for (const std::string& record : Generation(generation + 1)) {
    HOBJ entry = INVALID_ID;
    if (DMR_CreateUserDataEntry(dev, &entry) != DMR_NO_ERROR || entry == INVALID_ID) return 5;
    const size_t equals = record.find('=');
    if (OBJ_SetS(Child(entry, "Name"), record.substr(0, equals).c_str(), 0) != 0 ||
        OBJ_SetS(Child(entry, "Data"), record.substr(equals + 1).c_str(), 0) != 0)
      return 6;
  }
  Say("w");
  const int result = DMR_WriteUserDataToHardware(dev);
  Say(result == DMR_NO_ERROR ? "d" : "f " + std::to_string(result));
  for (;;) pause();
}

// A process of the test with its standard output.
class RoleProcess {
 public:
  explicit RoleProcess(const char* role) {
    int fds[2];
    if (pipe(fds) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      setenv(kRoleVariable, role, 1);
      execl("/proc/self/exe", "/proc/self/exe", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    m_out = fds[0];
  }
  ~RoleProcess() {
    kill();
    if (m_out >= 0) close(m_out);
  }
  // The next line; empty after timeoutMs or at the end of the output.
  std::string line(int timeoutMs = 60000) {
    std::string text;
    for (char c = 0;;) {
      pollfd p{m_out, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0 || read(m_out, &c, 1) != 1 || c == '\n') return text;
      text += c;
    }
  }
  Records records() {
    Records out;
    for (std::string l = line(); !l.empty() && l != "read end"; l = line()) out.push_back(l);
    return out;
  }
  void kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
  int exitCode() {
    int status = 0;
    if (m_pid <= 0 || waitpid(m_pid, &status, 0) != m_pid) return -1;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
};

std::string Show(const Records& records) {
  std::string text = std::to_string(records.size()) + " records";
  for (const std::string& r : records) text += "\n  " + r.substr(0, 24);
  return text;
}

TEST(UsbcamdrvUserDataKills, EveryKillDuringAWriteLeavesTheOldOrTheNewRecords) {
  // Generation 1, written whole: how long a write takes.
  std::chrono::microseconds writeTime{};
  {
    RoleProcess first("write");
    ASSERT_EQ(first.records(), Records{});
    ASSERT_EQ(first.line(), "w");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(first.line(), "d");
    writeTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  }
  std::mt19937 random(119);
  int generation = 1, old = 0, fresh = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    RoleProcess writer("write");
    const Records read = writer.records();
    ASSERT_TRUE(read == Generation(generation) || read == Generation(generation + 1)) << Show(read);
    if (kill > 0) (read == Generation(generation) ? old : fresh) += 1;
    if (read == Generation(generation + 1)) ++generation;
    ASSERT_EQ(writer.line(), "w");
    std::this_thread::sleep_for(std::chrono::microseconds(random() % writeTime.count()));
    writer.kill();
  }
  RoleProcess reader("read");
  const Records read = reader.records();
  EXPECT_TRUE(read == Generation(generation) || read == Generation(generation + 1)) << Show(read);
  EXPECT_EQ(reader.exitCode(), 0);
  (read == Generation(generation) ? old : fresh) += 1;
  // The kills fell inside the writes: some left the old records, some the new.
  EXPECT_GE(old, 5) << fresh << " kills left the new records";
  EXPECT_GE(fresh, 5) << old << " kills left the old records";
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* role = std::getenv(kRoleVariable)) return RunRole(role);
  if (std::getenv(kChildMarker)) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  return zotest::RunTestsInChild(argv, kChildMarker, "usbcamdrv_user_data_kill",
                                 [](const std::filesystem::path& directory) {
                                   std::filesystem::create_directories(directory / "eeprom");
                                   setenv("ZO_USB2_SIM_EEPROM_DIR", (directory / "eeprom").c_str(), 1);
                                 });
}
