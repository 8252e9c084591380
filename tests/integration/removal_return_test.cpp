// A program's acquisition loop through a camera's removal and return, on every family the kit's
// producers serve, in C and through the C++ layer: the loop of the programming guide (unlock each
// finished request, queue it again, update the device list after a wait that timed out, queue again
// once the device is Present). Each queued request comes back once "Device access lost", no storm of
// failed results, the device reads Absent and then Present, images come again without a reset or a
// reopen; DMR_ImageRequestReset and DMR_CloseDevice return within a second at every step of it.
// Each case runs in a child process with a fresh data directory; the GigE Vision cases in a network
// namespace of their own (sim::gev::NetLab).
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquisition_test_support.h"
#include "child_suite_main.h"
#include "isolated_test_child.h"
#include "skip_policy.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace {

namespace fs = std::filesystem;
namespace zd = zoORVANT::duzudav;
using Clock = std::chrono::steady_clock;

constexpr const char kChildMarker[] = "ZO_REMOVAL_RETURN_CHILD";
constexpr const char kCaseVariable[] = "ZO_REMOVAL_RETURN_CASE";
constexpr int kResultOK = 0;
constexpr int kWaitMs = 500;              // the loop's wait; a time-out leads to a device-list update
constexpr int kImagesBeforeRemoval = 20;  // GigE Vision: the camera is ended after these
constexpr int kImagesAfterReturn = 10;
// For DMR_ImageRequestReset and DMR_CloseDevice. A GigE Vision camera that dies just before the call
// costs its first unanswered command 0.8 s of retries (4 x 200 ms); the rest is ours. ThreadSanitizer
// slows every thread down several times, and AddressSanitizer on a loaded machine takes a fifth more:
// there a call that hangs is what the bound is for.
#if defined(__SANITIZE_THREAD__)
constexpr auto kBound = std::chrono::milliseconds(3000);
#elif defined(__SANITIZE_ADDRESS__)
constexpr auto kBound = std::chrono::milliseconds(1200);
#else
constexpr auto kBound = std::chrono::milliseconds(1000);
#endif
constexpr auto kRunLimit = std::chrono::seconds(30);

enum class Family { kGev, kGevErrorEvent, kU3V, kPcie };
enum class Layer { kC, kCpp };
// What the run does besides the loop at its steps: the camera has gone, the device is Absent, the
// device is Present again.
enum class Extra { kNone, kResetAtEachStep, kCloseWhenGone, kCloseWhenAbsent };
enum class Step { kGone, kAbsent, kBack };

struct Case {
  const char* name;
  Family family;
  Layer layer;
  Extra extra;
};

// clang-format off
const Case kCases[] = {
    {"GigEVision_C", Family::kGev, Layer::kC, Extra::kNone},
    {"GigEVision_Cpp", Family::kGev, Layer::kCpp, Extra::kNone},
    {"GigEVision_ResetAtEachStep", Family::kGev, Layer::kC, Extra::kResetAtEachStep},
    {"GigEVision_CloseWhenGone", Family::kGev, Layer::kC, Extra::kCloseWhenGone},
    {"GigEVision_CloseWhenAbsent", Family::kGev, Layer::kC, Extra::kCloseWhenAbsent},
    {"GigEVisionErrorEvent_C", Family::kGevErrorEvent, Layer::kC, Extra::kNone},
    {"GigEVisionErrorEvent_Cpp", Family::kGevErrorEvent, Layer::kCpp, Extra::kNone},
    {"GigEVisionErrorEvent_ResetAtEachStep", Family::kGevErrorEvent, Layer::kCpp, Extra::kResetAtEachStep},
    {"GigEVisionErrorEvent_CloseWhenGone", Family::kGevErrorEvent, Layer::kCpp, Extra::kCloseWhenGone},
    {"GigEVisionErrorEvent_CloseWhenAbsent", Family::kGevErrorEvent, Layer::kC, Extra::kCloseWhenAbsent},
    {"USB3Vision_C", Family::kU3V, Layer::kC, Extra::kNone},
    {"USB3Vision_Cpp", Family::kU3V, Layer::kCpp, Extra::kNone},
    {"USB3Vision_ResetAtEachStep", Family::kU3V, Layer::kC, Extra::kResetAtEachStep},
    {"USB3Vision_CloseWhenGone", Family::kU3V, Layer::kCpp, Extra::kCloseWhenGone},
    {"USB3Vision_CloseWhenAbsent", Family::kU3V, Layer::kC, Extra::kCloseWhenAbsent},
    {"PCIe_C", Family::kPcie, Layer::kC, Extra::kNone},
    {"PCIe_Cpp", Family::kPcie, Layer::kCpp, Extra::kNone},
    {"PCIe_ResetAtEachStep", Family::kPcie, Layer::kCpp, Extra::kResetAtEachStep},
    {"PCIe_CloseWhenGone", Family::kPcie, Layer::kC, Extra::kCloseWhenGone},
    {"PCIe_CloseWhenAbsent", Family::kPcie, Layer::kCpp, Extra::kCloseWhenAbsent},
};
// clang-format on

bool IsGev(Family f) { return f == Family::kGev || f == Family::kGevErrorEvent; }

const Case* CaseNamed(const char* name) {
  for (const Case& c : kCases)
    if (name && std::strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

std::string OutputDirectory() {
  const char* dir = std::getenv("ZO_TEST_OUTPUT_DIR");
  return dir ? dir : fs::canonical("/proc/self/exe").parent_path().string();
}

// Ends the child with a message when a call does not come back: a hung call must not hang the test.
class Watchdog {
 public:
  Watchdog() : m_thread([this] { Watch(); }) {}
  ~Watchdog() {
    m_stop = true;
    m_thread.join();
  }
  void Arm(const std::string& what) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_what = what;
    m_deadline = Clock::now() + std::chrono::seconds(20);
  }
  void Disarm() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_what.clear();
  }

 private:
  void Watch() {
    while (!m_stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::lock_guard<std::mutex> guard(m_lock);
      if (!m_what.empty() && Clock::now() > m_deadline) {
        std::fprintf(stderr, "%s did not return within 20 s\n", m_what.c_str());
        std::fflush(stderr);
        _exit(1);
      }
    }
  }
  std::mutex m_lock;  // guards m_what and m_deadline
  std::string m_what;
  Clock::time_point m_deadline;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

Watchdog* g_watchdog = nullptr;

// Runs call under the watchdog; the milliseconds it took.
template <typename Call>
long long Timed(const std::string& what, Call call) {
  g_watchdog->Arm(what);
  const auto start = Clock::now();
  call();
  const auto took = Clock::now() - start;
  g_watchdog->Disarm();
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  if (what.rfind("DMR_", 0) == 0) std::printf("%s: %lld ms\n", what.c_str(), ms);
  return ms;
}

// The calls of the guide's loop, in one layer.
class Acquisition {
 public:
  virtual ~Acquisition() = default;
  virtual void Open(const std::string& serial, bool registerErrorEvent) = 0;
  virtual bool Queue() = 0;      // false when the request is refused
  virtual int Wait(int ms) = 0;  // the finished request's number, or a negative code
  virtual int Result(int nr) = 0;
  virtual void Unlock(int nr) = 0;
  virtual void UpdateDeviceList() = 0;
  virtual std::string State() = 0;
  virtual int Reset() = 0;
  virtual void Close() = 0;  // closes the device, keeps the device manager
};

class CAcquisition : public Acquisition {
 public:
  ~CAcquisition() override {
    if (m_initialised) DMR_Close();
  }
  void Open(const std::string& serial, bool registerErrorEvent) override {
    HDMR hDmr = INVALID_ID;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
    m_initialised = true;
    ASSERT_TRUE(acqtest::WaitUntil([&] {
      DMR_UpdateDeviceList(0, 0);
      return DMR_GetDevice(&m_dev, dmdsmSerial, serial.c_str(), 0, '*') == DMR_NO_ERROR;
    })) << serial
        << " is listed";
    if (registerErrorEvent) {
      HOBJ h = INVALID_ID;
      ASSERT_EQ(OBJ_GetHandle(m_dev, "RegisterErrorEvent", &h), DMR_NO_ERROR);
      ASSERT_EQ(OBJ_SetS(h, "Yes", 0), DMR_NO_ERROR);
    }
    const int code = DMR_OpenDevice(m_dev, &m_drv);
    ASSERT_EQ(code, DMR_NO_ERROR) << DMR_ErrorCodeToString(code) << ": " << lastErrorText();
  }
  bool Queue() override { return DMR_ImageRequestSingle(m_drv, 0, nullptr) == DMR_NO_ERROR; }
  int Wait(int ms) override {
    int nr = -1;
    const int code = DMR_ImageRequestWaitFor(m_drv, ms, 0, &nr);
    return code == DMR_NO_ERROR ? nr : code;
  }
  int Result(int nr) override {
    RequestResult result{};
    EXPECT_EQ(DMR_GetImageRequestResult(m_drv, nr, &result), DMR_NO_ERROR);
    return result.result;
  }
  void Unlock(int nr) override { EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR); }
  void UpdateDeviceList() override { EXPECT_EQ(DMR_UpdateDeviceList(0, 0), DMR_NO_ERROR); }
  std::string State() override {
    HOBJ h = INVALID_ID;
    char text[64] = {};
    if (OBJ_GetHandle(m_dev, "State", &h) != DMR_NO_ERROR || OBJ_GetS(h, text, sizeof text, 0) != DMR_NO_ERROR)
      return "";
    return text;
  }
  int Reset() override { return DMR_ImageRequestReset(m_drv, 0, 0); }
  void Close() override {
    EXPECT_EQ(DMR_CloseDevice(m_drv, m_dev), DMR_NO_ERROR) << lastErrorText();
    m_drv = INVALID_ID;
  }

 private:
  bool m_initialised = false;
  HDEV m_dev = INVALID_ID;
  HDRV m_drv = INVALID_ID;
};

// The same calls as the guide's C++ example makes them: DeviceManager, Device, FunctionInterface, Request.
class CppAcquisition : public Acquisition {
 public:
  ~CppAcquisition() override {
    m_fi.reset();
    m_manager.reset();
  }
  void Open(const std::string& serial, bool registerErrorEvent) override {
    m_manager = std::make_unique<zd::DeviceManager>();
    ASSERT_TRUE(acqtest::WaitUntil([&] {
      m_manager->updateDeviceList();
      m_device = m_manager->findDeviceBySerial(serial);
      return m_device != nullptr;
    })) << serial
        << " is listed";
    if (registerErrorEvent) {
      zd::PropertyI registerErrorEventProperty;
      zd::ComponentLocator(m_device->deviceHandle()).bindComponent(registerErrorEventProperty, "RegisterErrorEvent");
      registerErrorEventProperty.writeS("Yes");
    }
    m_device->open();
    m_fi = std::make_unique<zd::FunctionInterface>(m_device);
  }
  bool Queue() override { return m_fi->imageRequestSingle() == DMR_NO_ERROR; }
  int Wait(int ms) override { return m_fi->imageRequestWaitFor(ms); }
  int Result(int nr) override { return m_fi->getRequest(nr)->result.read(); }
  void Unlock(int nr) override { EXPECT_EQ(m_fi->imageRequestUnlock(nr), DMR_NO_ERROR); }
  void UpdateDeviceList() override { m_manager->updateDeviceList(); }
  std::string State() override { return m_device->state.readS(); }
  int Reset() override { return m_fi->imageRequestReset(); }
  void Close() override {
    m_fi.reset();
    m_device->close();
  }

 private:
  std::unique_ptr<zd::DeviceManager> m_manager;
  zd::Device* m_device = nullptr;
  std::unique_ptr<zd::FunctionInterface> m_fi;
};

// The simulated GigE Vision camera: ended after kImagesBeforeRemoval images, started again once the
// device has been seen Absent. The USB3 Vision and PCIe simulators pull and replug by themselves.
class GevCameraSide {
 public:
  void Start() {
    sim::gev::CameraConfig config;
    config.frameIntervalUs = 5000;
    m_camera = acqtest::StartCamera(config);
  }
  bool End() {
    if (!m_camera) return false;
    m_camera.reset();
    return true;
  }
  bool running() const { return m_camera != nullptr; }

 private:
  std::unique_ptr<sim::gev::Camera> m_camera;
};

// What the loop saw.
struct Seen {
  int queued = 0, imagesBefore = 0, imagesAfter = 0, lost = 0;
  std::map<int, int> otherResults;  // result code: count
  bool gone = false, absent = false, back = false;
  std::vector<std::string> slow;  // calls that took longer than the bound
  bool closed = false;
};

class GuideLoop {
 public:
  GuideLoop(Acquisition& acquisition, const Case& c, GevCameraSide* gev) : m_a(acquisition), m_case(c), m_gev(gev) {}

  Seen Run() {
    Fill();
    m_seen.queued = m_queued;
    const auto end = Clock::now() + kRunLimit;
    while (!m_seen.closed && m_seen.imagesAfter < kImagesAfterReturn && Clock::now() < end) {
      int nr = -1;
      Timed("the wait for a request", [&] { nr = m_a.Wait(kWaitMs); });
      if (nr < 0) {
        if (!m_seen.gone && m_seen.imagesBefore > 0) Reached(Step::kGone);
        Timed("the device-list update", [&] { m_a.UpdateDeviceList(); });
        LookAtState();
        if (!m_seen.closed && m_a.State() == "Present") Fill();
        continue;
      }
      const int result = m_a.Result(nr);
      m_a.Unlock(nr);
      Count(result);
      if (!m_seen.closed) m_a.Queue();
    }
    return m_seen;
  }

 private:
  void Fill() {
    m_queued = 0;
    while (m_a.Queue()) ++m_queued;
  }
  void Count(int result) {
    if (result == kResultOK) {
      (m_seen.back ? m_seen.imagesAfter : m_seen.imagesBefore) += 1;
      if (m_gev && !m_seen.gone && m_seen.imagesBefore == kImagesBeforeRemoval && m_gev->End()) Reached(Step::kGone);
      return;
    }
    if (!m_seen.gone) Reached(Step::kGone);
    if (result == acqtest::kDeviceAccessLost)
      ++m_seen.lost;
    else
      ++m_seen.otherResults[result];
    LookAtState();
  }
  void LookAtState() {
    if (m_seen.closed) return;
    const std::string state = m_a.State();
    if (state == "Absent" && m_seen.gone && !m_seen.absent) Reached(Step::kAbsent);
    if (m_gev && m_seen.absent && !m_gev->running()) m_gev->Start();
    if (state == "Present" && m_seen.absent && !m_seen.back) Reached(Step::kBack);
  }
  void Reached(Step step) {
    const char* names[] = {"the removal", "the device's absence", "the device's return"};
    const std::string where = names[int(step)];
    if (step == Step::kGone) m_seen.gone = true;
    if (step == Step::kAbsent) m_seen.absent = true;
    if (step == Step::kBack) m_seen.back = true;
    const bool close = (m_case.extra == Extra::kCloseWhenGone && step == Step::kGone) ||
                       (m_case.extra == Extra::kCloseWhenAbsent && step == Step::kAbsent);
    if (close) {
      const long long ms = Timed("DMR_CloseDevice at " + where, [&] { m_a.Close(); });
      if (std::chrono::milliseconds(ms) > kBound)
        m_seen.slow.push_back("DMR_CloseDevice at " + where + ": " + std::to_string(ms) + " ms");
      m_seen.closed = true;
      return;
    }
    if (m_case.extra != Extra::kResetAtEachStep) return;
    int code = 0;
    const long long ms = Timed("DMR_ImageRequestReset at " + where, [&] { code = m_a.Reset(); });
    EXPECT_EQ(code, DMR_NO_ERROR) << "DMR_ImageRequestReset at " << where;
    if (std::chrono::milliseconds(ms) > kBound)
      m_seen.slow.push_back("DMR_ImageRequestReset at " + where + ": " + std::to_string(ms) + " ms");
    // The reset gave every request back: the loop queues them again where the device takes them.
    Fill();
  }

  Acquisition& m_a;
  const Case& m_case;
  GevCameraSide* m_gev;
  Seen m_seen;
  int m_queued = 0;
};

// The case's child: the camera started or selected, the loop run through the removal and the return.
TEST(RemovalReturnChild, Run) {
  const Case* c = CaseNamed(std::getenv(kCaseVariable));
  ASSERT_NE(c, nullptr);
  Watchdog watchdog;
  g_watchdog = &watchdog;
  GevCameraSide gev;
  std::string serial;
  if (IsGev(c->family)) {
    if (!acqtest::LabReady())
      ZO_SKIP_MISSING() << "no network namespace for packet tests (needs root): " << sim::gev::Lab().error;
    gev.Start();
    serial = acqtest::kSerial;
  } else if (c->family == Family::kU3V) {
    serial = "SIM0001";
  } else {
    const std::string install = OutputDirectory() + "/zo-pcikmd-install >/dev/null 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    serial = "SV000000";
  }
  std::unique_ptr<Acquisition> acquisition;
  if (c->layer == Layer::kCpp)
    acquisition = std::make_unique<CppAcquisition>();
  else
    acquisition = std::make_unique<CAcquisition>();
  ASSERT_NO_FATAL_FAILURE(acquisition->Open(serial, c->family == Family::kGevErrorEvent));
  GuideLoop loop(*acquisition, *c, IsGev(c->family) ? &gev : nullptr);
  const Seen seen = loop.Run();

  EXPECT_GT(seen.queued, 1);
  EXPECT_GT(seen.imagesBefore, 0) << "images before the removal";
  EXPECT_TRUE(seen.gone) << "the removal shows in the loop";
  EXPECT_EQ(seen.slow, std::vector<std::string>{}) << "calls bounded to " << kBound.count() << " ms";
  if (seen.closed) {
    EXPECT_TRUE(c->extra == Extra::kCloseWhenGone || seen.absent);
    return;
  }
  EXPECT_TRUE(seen.absent) << "the device reads Absent";
  EXPECT_TRUE(seen.back) << "the device reads Present again";
  EXPECT_GE(seen.imagesAfter, kImagesAfterReturn) << "images after the return, without a reset or a reopen";
  EXPECT_EQ(seen.otherResults, (std::map<int, int>{})) << "results other than OK and Device access lost";
  if (c->extra == Extra::kNone) {
    // A reset at the removal can take back requests before their loss shows.
    EXPECT_GE(seen.lost, 1) << "the requests held at the removal come back Device access lost";
  }
  EXPECT_LE(seen.lost, seen.queued) << "each request comes back lost once: no storm of failed results";
  long long ms =
      Timed("DMR_ImageRequestReset after the return", [&] { EXPECT_EQ(acquisition->Reset(), DMR_NO_ERROR); });
  EXPECT_LE(std::chrono::milliseconds(ms), kBound) << "DMR_ImageRequestReset after the return";
  ms = Timed("DMR_CloseDevice after the return", [&] { acquisition->Close(); });
  EXPECT_LE(std::chrono::milliseconds(ms), kBound) << "DMR_CloseDevice after the return";
}

char** g_argv = nullptr;

int RunCase(const Case& c) {
  std::vector<std::string> arguments = {g_argv[0], "--gtest_filter=RemovalReturnChild.Run", "--gtest_color=no"};
  std::vector<char*> childArgv;
  for (std::string& a : arguments) childArgv.push_back(a.data());
  childArgv.push_back(nullptr);
  return zotest::RunTestsInChild(childArgv.data(), kChildMarker, "removal_return", [&](const fs::path& directory) {
    setenv(kCaseVariable, c.name, 1);
    zotest::WriteDebugFlags(directory, {"producerlink", "devhub"});
    zotest::UseKitProducerOnly(directory);
    for (const char* name : {"ZO_KERNEL_MODULE_DIR", "ZO_USBK_BACKEND", "ZO_USBK_SIM_DEVICES", "ZO_PCIKMD_DEVICES"})
      unsetenv(name);
    setenv("ZO_USBK_SIM_ROOT", (directory / "usb").c_str(), 1);
    if (c.family == Family::kU3V) {
      setenv("ZO_USBK_BACKEND", "sim", 1);
      setenv("ZO_USBK_SIM_DEVICES", "SIM0001@unplug=30@replug=1000", 1);
    } else if (c.family == Family::kPcie) {
      setenv("ZO_PCIKMD_DEVICES", "simulated-t@unplug=30@replug=1000", 1);
    }
  });
}

class RemovalReturn : public testing::TestWithParam<const Case*> {};

TEST_P(RemovalReturn, RequestsComeBackLostOnceAndImagesAfterTheReturn) {
  const int status = RunCase(*GetParam());
  if (status == 77) ZO_SKIP_MISSING() << GetParam()->name << ": the child skipped (see its output)";
  EXPECT_EQ(status, 0) << GetParam()->name;
}

std::vector<const Case*> AllCases() {
  std::vector<const Case*> cases;
  for (const Case& c : kCases) cases.push_back(&c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Families, RemovalReturn, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<const Case*>& p) { return std::string(p.param->name); });

bool g_labReady = false;

}  // namespace

namespace acqtest {
bool LabReady() { return g_labReady; }
}  // namespace acqtest

int main(int argc, char** argv) {
  g_argv = argv;
  return zotest::RunParentOrChildTests(argc, argv, kChildMarker, "RemovalReturnChild", [] {
    // The lab is built before any thread starts.
    const Case* c = CaseNamed(std::getenv(kCaseVariable));
    if (c && IsGev(c->family)) g_labReady = acqtest::BuildLab();
  });
}
