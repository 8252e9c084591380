// The display example under Xvfb: its window shows the virtual device's ramp, the close box
// ends it with status 0, -n ends it by itself, and a bad option is refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "x_screen.h"
#include "skip_policy.h"

// Runs the built display program as a child process and judges it from outside, by its window's
// pixels, its exit status and its printed text. Each test calls start, may look for the window,
// then calls finish and reads output. The fixture tracks one child at a time, so finish must reap
// it before the next start. All files live in a temporary directory that TearDown removes after
// killing a child that is still running.
extern char** environ;

namespace {

// findWindow compares the whole window name with this text, so it has to match exactly.
const char* kTitle = "< Corvel GmbH > Image Window display";

class DisplayExample : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !screen) ZO_SKIP_MISSING() << "no X server (run through run_with_xvfb.sh)";
    char pattern[] = "/tmp/display-example-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/data/Logs'").c_str()), 0);
    // These variables are set in the test process itself; the child sees them because start passes
    // environ on.
    setenv("ZOORVANT_DUZUDAV_DATA_DIR", (dir + "/data").c_str(), 1);
    setenv("ZO_PLATFORM_IPC_DIR", (dir + "/ipc").c_str(), 1);
    unsetenv("ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS");
    // GenTL devices are searched on every network interface: only tests in a namespace of their own load them.
    setenv("ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS", "producerlink", 1);
  }
  void TearDown() override {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
  void start(std::vector<std::string> args) {
    const std::string program = std::string(std::getenv("ZO_TEST_OUTPUT_DIR")) + "/zo-display";
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    // The pointers refer to the strings inside args, so they are collected only after the insert,
    // which may move those strings.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC empties the file at each start, so output() shows the latest run only.
    posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error becomes a copy of descriptor 1, which must already point at the file; both
    // streams then share one file offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  // Exit status, or -1 when the program did not end within the bound.
  int finish() {
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs, so the poll goes on until it returns
    // the child's pid.
    const bool ended = xtest::waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(120));
    if (!ended) return -1;
    // The child is reaped and its pid may be reused, so TearDown must not signal it. After a
    // timeout child stays set and TearDown kills it.
    child = -1;
    // Death by a signal also gives -1, so a crash cannot pass for an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string output() {
    std::ifstream in(dir + "/out");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  unsigned long findWindow() {
    Display* d = XOpenDisplay(nullptr);
    unsigned long found = 0;
    // The tree is queried anew on each poll because the window appears some time after the start.
    // Only direct children of the root window are examined; 0 is returned when none matches in
    // time.
    xtest::waitUntil([&] {
      Window root, parent, *children = nullptr;
      unsigned count = 0;
      XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
      for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
          if (std::string(name) == kTitle) found = children[i];
          XFree(name);
        }
      }
      if (children) XFree(children);
      return found != 0;
    }, std::chrono::seconds(120));
    XCloseDisplay(d);
    return found;
  }

  std::string dir;
  pid_t child = -1;
  xtest::Screen screen;
};

}  // namespace

TEST_F(DisplayExample, ShowsTheVirtualDevicesFramesUntilTheWindowIsClosed) {
  start({"-s", "Camera/TestMode=HorizontalMonoRamp"});
  const unsigned long window = findWindow();
  ASSERT_NE(window, 0u) << output();
  // The ramp runs along x and repeats down the rows, scaled into the window.
  bool ramp = xtest::waitUntil([&] {
    int w = 0, h = 0;
    auto p = screen.grab(window, &w, &h);
    // The size check comes before the indexing: rows 10 and 200 and the columns 20 pixels from
    // either edge must exist. A false result just means another grab.
    if (p.empty() || w < 600 || h < 300) return false;
    std::set<std::uint32_t> levels;
    for (int x = 0; x < w; x += 4) {
      // Pixels are stored row by row: with w = 640, column 620 of row 10 is at 10 * 640 + 620 =
      // 7020.
      const std::uint32_t top = p[std::size_t(10 * w + x)];
      if (top != p[std::size_t(200 * w + x)]) return false;
      // The shift keeps the top byte as well, so a pixel passes only when that byte is zero and
      // the two outer colour bytes are equal.
      if ((top >> 16) != (top & 0xFF)) return false;  // grey
      levels.insert(top);
    }
    // At a width of 640 the loop samples 160 columns, of which at least 16 must differ in level.
    // The right end must also be brighter than the left, so a reversed ramp fails.
    return levels.size() >= 16 && (p[std::size_t(10 * w + w - 20)] & 0xFF) > (p[std::size_t(10 * w + 20)] & 0xFF);
  }, std::chrono::seconds(120));
  EXPECT_TRUE(ramp) << output();
  // The screenshot is an extra check that runs only where the import tool is installed.
  if (access("/usr/bin/import", X_OK) == 0) {
    const std::string shot = dir + "/shot.png";
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window);
    EXPECT_EQ(std::system(("import -window " + std::string(id) + " '" + shot + "'").c_str()), 0);
    std::ifstream png(shot, std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    // A PNG file starts with one non-text byte followed by these three letters, hence the offset
    // of 1.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  }
  // No -n was given, so the count is 0 and closing the window is what ends the program normally.
  screen.requestClose(window);
  EXPECT_EQ(finish(), 0) << output();
  EXPECT_NE(output().find("window closed after"), std::string::npos) << output();
  // The program prints the size of the image buffer, not that of the window, so scaling does not
  // affect this text.
  EXPECT_NE(output().find("640x480"), std::string::npos) << output();
}

TEST_F(DisplayExample, StopsByItselfAfterTheCountAndRefusesBadOptions) {
  start({"-n", "5", "-m", "1"});
  EXPECT_EQ(finish(), 0) << output();
  EXPECT_NE(output().find("stopped after 5 image(s)"), std::string::npos) << output();
  // The choice is refused while the options are parsed, before any device or window is opened.
  start({"-m", "7"});
  EXPECT_EQ(finish(), 2);
  EXPECT_NE(output().find("'7' is not a valid value of -m; valid values: 0, 1"), std::string::npos) << output();
  // A serial that is not there is a wrong value: 2, with the program's own name.
  start({"--device", "NO-SUCH-DEVICE", "-n", "1"});
  EXPECT_EQ(finish(), 2);
  EXPECT_NE(output().find("zo-display: no device NO-SUCH-DEVICE found: DMR_DEV_NOT_FOUND"), std::string::npos)
      << output();
}
