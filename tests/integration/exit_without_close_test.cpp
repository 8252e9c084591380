// Programs that end without DMR_Close, as real processes: zo_exit_without_close opens devices, takes an
// image from each, leaves a request in flight and returns from main. Once per driver library: the virtual
// device, producerlink with a GigE Vision camera (sim/gev in a network namespace of its own,
// sim::gev::NetLab; nothing reaches the machine's interfaces) and a USB3 Vision camera (sim/u3v on the
// USB layer's simulated bus) with no GenICam variable set, the USB2 camera driver (sim/usb2), and a PCIe
// camera that is out of its slot when the program ends. The process must end with status 0 and without
// a report of the sanitizers.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "acquisition_test_support.h"
#include "gev_camera.h"
#include "net_lab.h"
#include "skip_policy.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kGevSerial[] = "GS000001";
constexpr const char kU3VSerial[] = "U3VEXIT1";
constexpr const char kUsb2Serial[] = "EXIT0001";

std::string OutputDirectory() {
  const char* dir = std::getenv("ZO_TEST_OUTPUT_DIR");
  return dir ? dir : fs::canonical("/proc/self/exe").parent_path().string();
}

struct ProgramRun {
  int status = -1;
  std::string output;
};

ProgramRun RunProgram(const std::vector<std::string>& serials, const std::string& environment = "") {
  std::string command = environment + " timeout 120 " + OutputDirectory() + "/zo_exit_without_close";
  for (const std::string& serial : serials) command += " " + serial;
  command += " 2>&1";
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char text[4096];
  while (std::fgets(text, sizeof text, pipe)) run.output += text;
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct ExitCase {
  const char* name;
  const char* skippedLibraries;  // the other kit driver libraries
  bool gev;
  std::vector<std::string> serials;
};

class ExitWithoutClose : public testing::TestWithParam<ExitCase> {
 protected:
  void SetUp() override {
    const ExitCase& c = GetParam();
    if (c.gev && !acqtest::LabReady()) ZO_SKIP_MISSING() << "no network namespace for packet tests (needs root): " << sim::gev::Lab().error;
    setenv("ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS", c.skippedLibraries, 1);
    // The simulated buses: the U3V camera behind the producer's USB layer, the USB2 camera behind usbcamdrv's.
    setenv("ZO_USBK_BACKEND", "sim", 1);
    setenv("ZO_USBK_SIM_ROOT", (fs::path(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) / "usb").c_str(), 1);
    setenv("ZO_USBK_SIM_DEVICES", kU3VSerial, 1);
    setenv("ZO_USB2DRV_BACKEND", "sim", 1);
    setenv("ZO_USB2_SIM_CAMERAS", kUsb2Serial, 1);
    if (!c.gev) return;
    sim::gev::CameraConfig config;
    config.frameIntervalUs = 2000;
    m_camera = acqtest::StartCamera(config);
  }
  void TearDown() override {
    if (m_camera) m_camera->Stop();
  }
  std::unique_ptr<sim::gev::Camera> m_camera;
};

TEST_P(ExitWithoutClose, AcquiresAndEndsCleanly) {
  const ExitCase& c = GetParam();
  // What a user has: no GenICam variable (GigE Vision and USB3 Vision cameras are listed without one).
  for (const char* name : {"GENICAM_ROOT", "GENICAM_ROOT_V2_4", "GENICAM_ROOT_V2_3"}) {
    ASSERT_EQ(std::getenv(name), nullptr) << name;
  }
  const ProgramRun run = RunProgram(c.serials);
  EXPECT_EQ(run.status, 0) << run.output;
  for (const std::string& serial : c.serials) {
    EXPECT_NE(run.output.find(serial + ": image "), std::string::npos) << serial << "\n" << run.output;
  }
  EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("runtime error"), std::string::npos) << run.output;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fresh data directory (no debug-flags file, the writers' defaults) gets its "Logs" folder when the
// statistics are written there at the end, and why a driver library is not used reaches the log.
TEST(FreshDataDirectory, TheLogDirectoryIsMadeAndMissingLibrariesAreLogged) {
  const fs::path root = fs::path(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) / "fresh";
  const fs::path data = root / "data";
  ASSERT_FALSE(fs::exists(data));
  fs::create_directories(root);  // for the debug output file
  setenv("ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS", "producerlink,usbcamdrv", 1);
  const ProgramRun run = RunProgram({"VD000001"}, "ZOORVANT_DUZUDAV_DATA_DIR='" + data.string() +
                                                      "' ZO_DEBUG_OUTPUT_FILE='" + (root / "debug.txt").string() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string statistics = ReadText(data / "Logs" / "statistics.txt");
  EXPECT_NE(statistics.find("DMR_Init: 1\n"), std::string::npos) << statistics;
  EXPECT_NE(statistics.find("DMR_OpenDevice: 1\n"), std::string::npos) << statistics;
  const std::string log = ReadText(root / "debug.txt");
  EXPECT_NE(log.find("registerDrivers: zoKelvanefg could not be located / is not installed(System message: "),
            std::string::npos)
      << log;
}

// A PCIe camera (pcikmd's simulated camera) pulled out of its slot while the program acquires: the
// program ends with the card out and the user at the slot still waiting to put it back, and its own
// exit handler takes a while after the libraries' static objects have gone. Each replug time falls at
// another point: while the device manager closes what was left open, while the static objects go,
// during the program's slow exit.
class ExitWithCardOut : public testing::TestWithParam<int> {};

TEST_P(ExitWithCardOut, EndsCleanly) {
  const std::string install = OutputDirectory() + "/zo-pcikmd-install >/dev/null 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  setenv("ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS", "simcam,usbcamdrv", 1);
  const std::string plug = "simulated-t@unplug=3@replug=" + std::to_string(GetParam());
  const ProgramRun run = RunProgram({"--until-removed", "--slow-exit=2000", "SV000000"}, "ZO_PCIKMD_DEVICES=" + plug);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("SV000000: removed after "), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("runtime error"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(ReplugMs, ExitWithCardOut, testing::Values(250, 750, 1250, 1750));

INSTANTIATE_TEST_SUITE_P(
    DriverLibraries, ExitWithoutClose,
    testing::Values(ExitCase{"VirtualDevice", "producerlink,usbcamdrv", false, {"VD000001"}},
                    ExitCase{"GigEVisionAndUSB3Vision", "simcam,usbcamdrv", true, {kGevSerial, kU3VSerial}},
                    ExitCase{"USB2Camera", "simcam,producerlink", false, {kUsb2Serial}}),
    [](const testing::TestParamInfo<ExitCase>& p) { return std::string(p.param.name); });

}  // namespace
