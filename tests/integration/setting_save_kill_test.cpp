// Saves of a setting with a derived setting, to a file and to the registry, by writer processes that
// are killed (SIGKILL) at random points while they save again and again. After every kill the stored
// setting loads whole, derived setting and its value included, or the load fails and names what is
// missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "devhub_last_error.h"
#include "devhub/devhub.h"
#include "isolated_test_child.h"
#include "objmodel/objmodel.h"

using zo::devhub::test::lastErrorText;

namespace {

constexpr char kChildMarker[] = "ZO_SAVE_KILL_TEST_CHILD";
constexpr char kWriterMarker[] = "ZO_SAVE_KILL_WRITER";  // "file" or "registry": the process is a writer
constexpr int kDerivedValue = 4242;

int StorageFlags(const std::string& store) { return store == "registry" ? sfNative : sfFile; }

std::string SettingName(const std::string& store) {
  if (store == "registry") return "KilledSave";
  return std::string(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) + "/killed_save";
}

// The writer: a derived setting with a value of its own, saved without end; a byte on fd 3 after the
// first save that returned.
int RunWriter(const std::string& store) {
  HDMR dmr = 0;
  HDEV dev = -1;
  HDRV drv = -1;
  if (DMR_Init(&dmr) != DMR_NO_ERROR || DMR_GetDevice(&dev, dmdsmSerial, "VD000002", 0, '*') != DMR_NO_ERROR ||
      DMR_OpenDevice(dev, &drv) != DMR_NO_ERROR) {
    int code = 0;
    char text[512] = {};
    size_t size = sizeof text;
    DMR_GetLastError(&code, text, &size);
    std::fprintf(stderr, "writer: the device did not open: %d %s\n", code, text);
    return 2;
  }
  HLIST derived = -1;
  HOBJ delay = INVALID_ID;
  if (DMR_CreateSetting(drv, "Derived", "Base", &derived) != DMR_NO_ERROR ||
      OBJ_GetHandle(derived, "Camera/FrameDelay_us", &delay) != 0 || OBJ_SetI(delay, kDerivedValue, 0) != 0)
    return 3;
  const std::string name = SettingName(store);
  bool told = false;
  for (;;) {
    if (DMR_SaveSetting(drv, name.c_str(), StorageFlags(store), 1) != DMR_NO_ERROR) return 4;
    if (!told) told = write(3, "s", 1) == 1;
  }
}

long KillsPerStore() {
  const char* text = std::getenv("ZO_SAVE_KILLS_PER_STORE");
  return text ? std::atol(text) : 100;
}

// The lines of /proc/locks on the file of the named object store that holds the writers' device mutex,
// each with the command line of the process that took the lock.
std::string DeviceMutexLocks() {
  struct stat st {};
  const std::string path = std::string(std::getenv("ZO_PLATFORM_IPC_DIR")) + "/n-VD000002_Mutex";
  if (stat(path.c_str(), &st) != 0) return path + " is gone";
  std::ostringstream inode;
  inode << ":" << st.st_ino << " ";
  std::ifstream locks("/proc/locks");
  std::string out;
  for (std::string line; std::getline(locks, line);) {
    if (line.find(inode.str()) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string number, type, advisory, mode, pid;
    fields >> number >> type >> advisory >> mode >> pid;
    std::ifstream cmdline("/proc/" + pid + "/cmdline");
    std::string command;
    std::getline(cmdline, command, '\0');
    out += line + " (" + (command.empty() ? "no such process" : command) + ")\n";
  }
  return out.empty() ? "no lock on " + path : out;
}

class KilledSaves : public testing::TestWithParam<const char*> {
 protected:
  void TearDown() override {
    if (m_drv != -1) {
      EXPECT_EQ(DMR_CloseDevice(m_drv, m_dev), DMR_NO_ERROR);
    }
    if (m_dmr) {
      EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
    }
  }
  // Starts a writer, waits for its first save, lets it save on for up to maxDelayUs and kills it. A
  // writer whose device did not open right after the previous one was killed (it says why on its
  // standard error) is started again, up to three times.
  void KillWriterDuringSaves(std::mt19937& random, int maxDelayUs) {
    for (int attempt = 1;; ++attempt) {
      int status = 0;
      const bool saved = StartAndKillWriter(random, maxDelayUs, &status);
      if (!saved && WIFEXITED(status) && WEXITSTATUS(status) == 2 && attempt < 3) {
        std::fprintf(stderr, "the writer's device did not open (attempt %d): starting it again; locks:\n%s", attempt,
                     DeviceMutexLocks().c_str());
        continue;
      }
      ASSERT_TRUE(saved) << "the writer ended before its first save, status " << status;
      ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed, status " << status;
      return;
    }
  }
  bool StartAndKillWriter(std::mt19937& random, int maxDelayUs, int* status) {
    int fds[2];
    if (pipe(fds) != 0) {
      ADD_FAILURE() << "no pipe";
      return false;
    }
    const pid_t writer = fork();
    if (writer == 0) {
      dup2(fds[1], 3);
      setenv(kWriterMarker, GetParam(), 1);
      execl("/proc/self/exe", "/proc/self/exe", nullptr);
      _exit(127);
    }
    close(fds[1]);
    char byte = 0;
    const bool saved = read(fds[0], &byte, 1) == 1;
    close(fds[0]);
    if (saved) std::this_thread::sleep_for(std::chrono::microseconds(random() % maxDelayUs));
    kill(writer, SIGKILL);
    EXPECT_EQ(waitpid(writer, status, 0), writer);
    WaitUntilWritersDeviceIsFree();
    return saved;
  }
  // The writers' device shows in use for a moment after its writer was reaped on a loaded machine, as
  // the kernel drops the dead process's file locks; the next writer starts once it is free.
  void WaitUntilWritersDeviceIsFree() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      int32_t inUse = 1;
      size_t size = sizeof inUse;
      ASSERT_EQ(DMR_GetDeviceInfoEx(m_writersDev, dmditDeviceIsInUse, &inUse, &size), DMR_NO_ERROR);
      if (!inUse) return;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the killed writer's device is still in use after 10 s:\n" << DeviceMutexLocks();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  HDMR m_dmr = 0;
  HDEV m_dev = -1;
  HDEV m_writersDev = -1;
  HDRV m_drv = -1;
};

TEST_P(KilledSaves, EverySettingLoadsWithItsDerivedPartOrTheLoadSaysWhatIsMissing) {
  const std::string store = GetParam();
  std::mt19937 random(store == "registry" ? 2 : 1);
  // The writers save from the second virtual device; this process loads into the first.
  ASSERT_EQ(DMR_Init(&m_dmr), DMR_NO_ERROR);
  ASSERT_EQ(DMR_GetDevice(&m_dev, dmdsmSerial, "VD000001", 0, '*'), DMR_NO_ERROR);
  ASSERT_EQ(DMR_GetDevice(&m_writersDev, dmdsmSerial, "VD000002", 0, '*'), DMR_NO_ERROR);
  ASSERT_EQ(DMR_OpenDevice(m_dev, &m_drv), DMR_NO_ERROR) << lastErrorText();
  const std::string name = SettingName(store);
  int whole = 0;
  for (long kill = 0; kill < KillsPerStore(); ++kill) {
    ASSERT_NO_FATAL_FAILURE(KillWriterDuringSaves(random, 20000));
    const int loaded = DMR_LoadSetting(m_drv, name.c_str(), StorageFlags(store), 1);
    if (loaded != DMR_NO_ERROR) {
      EXPECT_NE(lastErrorText().find("'Derived'"), std::string::npos)
          << "kill " << kill << ": " << loaded << " " << lastErrorText();
      continue;
    }
    HLIST derived = -1;
    ASSERT_EQ(DMR_FindList(m_drv, "Derived", dmltSetting, 0, &derived), DMR_NO_ERROR)
        << "kill " << kill << ": loaded without its derived setting";
    HOBJ delay = INVALID_ID;
    int value = -1;
    ASSERT_EQ(OBJ_GetHandle(derived, "Camera/FrameDelay_us", &delay), 0) << "kill " << kill;
    ASSERT_EQ(OBJ_GetI(delay, &value, 0), 0);
    EXPECT_EQ(value, kDerivedValue) << "kill " << kill;
    ++whole;
    // The next load must bring the derived setting back itself.
    ASSERT_EQ(DMR_DeleteList(m_drv, "Derived", dmltSetting), DMR_NO_ERROR);
  }
  EXPECT_GT(whole, 0) << "no save was ever found whole";
}

INSTANTIATE_TEST_SUITE_P(Stores, KilledSaves, testing::Values("file", "registry"));

}  // namespace

int main(int argc, char** argv) {
  if (const char* store = std::getenv(kWriterMarker)) return RunWriter(store);
  if (std::getenv(kChildMarker)) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  return zotest::RunTestsInChild(argv, kChildMarker, "setting_save_kill", [](const std::filesystem::path&) {
    for (const char* variable : {"ZOORVANT_DUZUDAV_DIR", "ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS", "GENICAM_ROOT"})
      unsetenv(variable);
  });
}
