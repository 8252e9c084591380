// linktuner in a network lab of its own: three veth adapters, a simulated camera behind one of them,
// the registry store in the test's temporary directory. The unattended run is the real program; the
// window runs in this process under the test's X server and is driven by events.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/stattext.h>
#include <wx/hyperlink.h>
#include <wx/button.h>
#include <wx/config.h>
#include <wx/display.h>
#include <wx/notebook.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gentl_binding.h"
#include "gev_camera.h"
#include "isolated_test_child.h"
#include "lab_stream.h"
#include "linktuner.h"
#include "net_lab.h"
#include "tools_common/window_geometry.h"
#include "tools_common/display_check.h"
#include "window_test_support.h"
#include "skip_policy.h"

namespace {
using gentltest::Api;

constexpr const char* kChildMarker = "ZO_LINKTUNER_TEST_CHILD";
constexpr const char* kCameraSerial = "GS000001";
const char* const kAdapters[] = {"zgv-host", "zlt-a", "zlt-b"};

bool g_labReady = false;
std::string g_labError;

// Two more veth adapters beside the lab's, their far ends on the device side, no device behind them.
bool BuildLab() {
  sim::gev::NetLab& lab = sim::gev::Lab();
  if (!lab.Build()) {
    g_labError = lab.error;
    return false;
  }
  const std::string deviceSide = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(lab.deviceNamespace);
  int subnet = 78;
  for (const char* name : {"zlt-a", "zlt-b"}) {
    const std::string peer = std::string(name) + "-p";
    const std::string host = "ip link add " + std::string(name) + " type veth peer name " + peer + " && ip link set " +
                             peer + " netns " + deviceSide + " && ip addr add 10." + std::to_string(subnet) +
                             ".0.1/24 dev " + name + " && ip link set " + name + " up";
    if (std::system(host.c_str()) != 0 || lab.RunOnDeviceSide("ip link set " + peer + " up") != 0) {
      g_labError = "could not add the adapter " + std::string(name);
      return false;
    }
    ++subnet;
  }
  return true;
}

#define REQUIRE_LAB() \
  if (!g_labReady) ZO_SKIP_MISSING() << "no network namespace for packet tests (needs root): " << g_labError

Api& Producer() { return gentltest::LoadedProducer(gentltest::OutputDirectory() + "/camtransport.cti"); }

std::unique_ptr<sim::gev::Camera>& Camera() {
  static std::unique_ptr<sim::gev::Camera> camera;
  if (!camera) {
    sim::gev::CameraConfig config;
    config.address = sim::gev::NetLab::kDeviceAddress;
    config.netmask = "255.255.255.0";
    config.serial = kCameraSerial;
    config.netnsFd = sim::gev::Lab().deviceNamespace;
    camera = std::make_unique<sim::gev::Camera>(config);
    std::string error;
    EXPECT_TRUE(camera->Start(&error)) << error;
  }
  return camera;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the built program with the arguments, behind the command words of prefix; its exit status.
int RunLinktuner(const std::vector<std::string>& arguments, const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> words = prefix;
  words.push_back(gentltest::OutputDirectory() + "/linktuner");
  words.insert(words.end(), arguments.begin(), arguments.end());
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Binding {
  std::string name;
  bool enabled;
};

std::string BindingText(Api& a, size_t index, int32_t info) {
  size_t size = 0;
  if (a.TLIZO_QueryBindingInfo(index, info, nullptr, nullptr, &size) != GC_ERR_SUCCESS) return "<error>";
  std::vector<char> text(size + 1, '\0');
  if (a.TLIZO_QueryBindingInfo(index, info, nullptr, text.data(), &size) != GC_ERR_SUCCESS) return "<error>";
  return text.data();
}

// The capture driver's bindings as the producer reports them, and whether it is installed. In the
// window's process the producer is initialised already and its binding list is the window's: that
// list is rebuilt by the window's next refresh.
std::vector<Binding> Bindings(bool* installed) {
  Api& a = Producer();
  const GC_ERROR init = a.GCInitLib();
  EXPECT_TRUE(init == GC_ERR_SUCCESS || init == GC_ERR_RESOURCE_IN_USE) << init;
  a.TLIZO_DeleteBindingList(nullptr, 0);
  bool8_t flag = 0;
  EXPECT_EQ(a.TLIZO_IsDriverInstalled(kNdis6Component, &flag, nullptr, 0), GC_ERR_SUCCESS);
  *installed = flag != 0;
  std::vector<Binding> bindings;
  size_t count = 0;
  if (flag && a.TLIZO_CreateBindingList(kNdis6Component, &count, nullptr, 0) == GC_ERR_SUCCESS) {
    for (size_t i = 0; i < count; ++i) {
      bool8_t enabled = 0;
      size_t size = 1;
      EXPECT_EQ(a.TLIZO_QueryBindingInfo(i, 2, nullptr, &enabled, &size), GC_ERR_SUCCESS);
      bindings.push_back({BindingText(a, i, 0), enabled != 0});
    }
    a.TLIZO_DeleteBindingList(nullptr, 0);
  }
  if (init == GC_ERR_SUCCESS) a.GCCloseLib();
  return bindings;
}

// The lab camera's stream through the producer: its technology and the blocks it delivered.
void ExpectStreamThroughCaptureDriver(sim::gev::Camera& camera) {
  gevtest::LabStream s(Producer());
  ASSERT_EQ(s.Technology(), "Filter Driver");
  s.Start(4);
  constexpr uint64_t kBlocks = 10;
  s.ExpectFrames(camera, 1, kBlocks);
  uint64_t delivered = 0;
  INFO_DATATYPE type;
  size_t size = sizeof(delivered);
  EXPECT_EQ(s.a.DSGetInfo(s.stream, STREAM_INFO_NUM_DELIVERED, &type, &delivered, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(delivered, kBlocks);
}

std::filesystem::path DataDirectory() { return std::getenv("ZOORVANT_DUZUDAV_DATA_DIR"); }
}  // namespace

// The unattended set-up an installer runs: the driver installed, bound only where a device was seen.
TEST(LinktunerHidden, InstallsAndEnablesTheBindingOfTheAdapterWithADeviceOnly) {
  REQUIRE_LAB();
  if (geteuid() != 0) ZO_SKIP_MISSING() << "the capture driver's packet socket needs CAP_NET_RAW";
  if (!std::filesystem::exists(gentltest::OutputDirectory() + "/libstreamtap6.so"))
    ZO_SKIP_MISSING() << "no libstreamtap6.so in the output directory";
  ASSERT_TRUE(Camera());
  const std::filesystem::path log = DataDirectory() / "hidden_install.log";
  ASSERT_EQ(RunLinktuner({"hidden", "install", "disable=all", "enable=allWithAtLeastOneDevice", "quit",
                          "lf=" + log.string()}),
            0);
  bool installed = false;
  const std::vector<Binding> bindings = Bindings(&installed);
  ASSERT_TRUE(installed);
  std::set<std::string> seen;
  for (const Binding& b : bindings) {
    seen.insert(b.name);
    EXPECT_EQ(b.enabled, b.name == sim::gev::NetLab::kHostAdapter) << b.name;
  }
  for (const char* adapter : kAdapters) EXPECT_TRUE(seen.count(adapter)) << adapter;

  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("Installation process completed...\n"), std::string::npos) << text;
  // After disable=all the adapter with the camera warns before enable=allWithAtLeastOneDevice.
  EXPECT_NE(text.find("Warning: The filter driver for adapter zgv-host is disabled. The following devices won't run "
                      "with optimal performance: " +
                      std::string(kCameraSerial) + ".\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Warning: The filter driver for adapter zlt-"), std::string::npos) << text;
  EXPECT_NE(text.find("Processed command line parameters: hidden install disable=all enable=allWithAtLeastOneDevice "
                      "quit lf=" +
                      log.string() + " \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Currently the NDIS 6.x filter driver is installed.\n"), std::string::npos) << text;

  ExpectStreamThroughCaptureDriver(*Camera());
}

// Tokens: keys in any case, values keep theirs, unknown keys listed with the known ones.
TEST(LinktunerCommandLine, ReadsTokensAsTheyAct) {
  const CommandLine c = ParseCommandLine({"install_retry_count=3", "INSTALL=/Opt/Drivers", "install", "enable=ALL",
                                          "Enable=allWithAtLeastOneDevice", "enable=x", "enable=", "disable=2",
                                          "Quit=now", "foo", "LF=/Tmp/Setup.log", "hidden"});
  ASSERT_EQ(c.installs.size(), 2u);
  EXPECT_EQ(c.installs[0].folder, "/Opt/Drivers");
  EXPECT_EQ(c.installs[0].attempts, 3);
  EXPECT_TRUE(c.installs[1].folder.empty());
  EXPECT_TRUE(c.enableAll);
  EXPECT_TRUE(c.enableWithDevices);
  EXPECT_EQ(c.enable, std::vector<long>{0});
  EXPECT_EQ(c.disable, std::vector<long>{2});
  EXPECT_TRUE(c.quit);
  EXPECT_EQ(c.logFile, "/Tmp/Setup.log");
  EXPECT_EQ(c.invalid,
            "Invalid command line parameter: 'foo'. Ignored.\nKnown parameters: disable, enable, hidden, install, "
            "install_retry_count, lf, log_file, postinstallmessage, producer, quit, remove, welcome.\n");
  EXPECT_TRUE(c.processed.StartsWith("install_retry_count=3 INSTALL=/Opt/Drivers install "));
  EXPECT_TRUE(c.processed.Contains(" foo "));
  EXPECT_TRUE(IsHiddenRun({"HIDDEN=1"}));
  EXPECT_FALSE(IsHiddenRun({"hiddenx"}));
  EXPECT_TRUE(ParseCommandLine({}).processed.empty());
  // The retry count acts on later install tokens only.
  EXPECT_EQ(ParseCommandLine({"install", "install_retry_count=3"}).installs[0].attempts, 1);
}

TEST(LinktunerCommandLine, LogFileInTheStandardLogDirectory) {
  const char* previous = std::getenv("ZOORVANT_DUZUDAV_DATA_DIR");
  const std::string restore = previous ? previous : "";
  setenv("ZOORVANT_DUZUDAV_DATA_DIR", "/data/", 1);
  EXPECT_EQ(ExpandLogFilePath("STDLOGDIR/setup.log"), "/data/Logs/setup.log");
  EXPECT_EQ(ExpandLogFilePath("/other/STDLOGDIR.log"), "/other/STDLOGDIR.log");
  setenv("ZOORVANT_DUZUDAV_DATA_DIR", restore.c_str(), 1);
}

// A folder others may write to is not installed from.
TEST(LinktunerInstallation, RefusesFoldersOthersCanWrite) {
  const std::filesystem::path folder = DataDirectory() / "shared_drivers";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  EXPECT_TRUE(UnsafeFolderReason(folder.string()).empty());
  std::filesystem::permissions(folder, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
  EXPECT_EQ(UnsafeFolderReason(folder.string()),
            "Can't install driver from " + folder.string() + " as the folder is writable by other users.\n");
  EXPECT_FALSE(UnsafeFolderReason("/tmp").empty());
}

// ---------------------------------------------------------------------------------------------
// The window, under the test's X server: the adapter list, the two buttons and the hints pager.
// ---------------------------------------------------------------------------------------------
namespace {
class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

void CheckScreenshot(const std::string& name, const wxRect& rect) {
  zotools::test::CheckScreenshot(zotools::test::ScreenshotDirectory("LINKTUNER_SCREENSHOT_DIR", DataDirectory() / "screenshots"), name,
                                 rect);
}

struct Row {
  std::string name, status, devices;
};

std::vector<Row> Rows(MainFrame& frame) {
  std::vector<Row> rows;
  AdapterListCtrl* list = frame.adapterList();
  for (long r = 0; r < list->GetItemCount(); ++r)
    rows.push_back({list->GetItemText(r, 0).ToStdString(), list->GetItemText(r, 1).ToStdString(),
                    list->GetItemText(r, 2).ToStdString()});
  return rows;
}

// Every row: the adapter's devices, and the binding state the producer reports.
void ExpectRowsShowTheLab(MainFrame& frame, const std::vector<Binding>& bindings) {
  const std::vector<Row> rows = Rows(frame);
  ASSERT_EQ(rows.size(), bindings.size());
  std::set<std::string> names;
  for (size_t i = 0; i < rows.size(); ++i) {
    names.insert(rows[i].name);
    EXPECT_EQ(rows[i].name, bindings[i].name);
    EXPECT_EQ(rows[i].status, bindings[i].enabled ? "Enabled" : "Disabled") << rows[i].name;
    EXPECT_EQ(rows[i].devices, rows[i].name == sim::gev::NetLab::kHostAdapter ? kCameraSerial : "") << rows[i].name;
  }
  for (const char* adapter : kAdapters) EXPECT_TRUE(names.count(adapter)) << adapter;
}

void Click(wxWindow* frame, int id) {
  auto* button = dynamic_cast<wxButton*>(frame->FindWindow(id));
  ASSERT_TRUE(button);
  ASSERT_TRUE(button->IsEnabled()) << button->GetLabel();
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

using zotools::test::Script;

// Pages through the hint dialogs: Next until the last page, then Done; each page photographed.
class HintPager : public wxTimer {
 public:
  std::vector<std::string> titles;
  void Notify() override {
    wxDialog* dialog = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
      if (w->GetName() == "NICSetupHintDlg" && w->IsShown()) dialog = dynamic_cast<wxDialog*>(w);
    if (!dialog) return;
    if (dialog != m_seen) {  // painted by the next tick
      m_seen = dialog;
      titles.push_back(dialog->GetTitle().ToStdString());
      return;
    }
    const bool last = dialog->FindWindow(3) && !dialog->FindWindow(3)->IsEnabled();
    EXPECT_EQ(dialog->FindWindow(2)->IsEnabled(), titles.size() > 1) << titles.back();
    CheckScreenshot("hints_" + std::to_string(titles.size()), dialog->GetScreenRect());
    wxCommandEvent click(wxEVT_BUTTON, last ? 1 : 3);
    dialog->GetEventHandler()->ProcessEvent(click);
    m_seen = nullptr;
    if (last) Stop();
  }

 private:
  wxDialog* m_seen = nullptr;
};
// Looks at the modal dialog of that window name once it is shown, then ends it with OK.
class ModalChecker : public wxTimer {
 public:
  ModalChecker(const wxString& name, std::function<void(wxDialog&)> check) : m_name(name), m_check(std::move(check)) {}
  bool checked = false;
  void Notify() override {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* dialog = dynamic_cast<wxDialog*>(w); dialog && w->GetName() == m_name && dialog->IsModal()) {
        m_check(*dialog);
        checked = true;
        Stop();
        dialog->EndModal(wxID_OK);
        return;
      }
  }

 private:
  wxString m_name;
  std::function<void(wxDialog&)> m_check;
};
}  // namespace

TEST(LinktunerWindow, ListsAdaptersInstallsRemovesAndPagesThroughTheHints) {
  REQUIRE_LAB();
  if (!std::getenv("DISPLAY")) ZO_SKIP_MISSING() << "no X server";
  ASSERT_TRUE(Camera());
  wxApp::SetInstance(new TestApp);
  int argc = 1;
  char name[] = "linktuner_test";
  char* argv[] = {name, nullptr};
  ASSERT_TRUE(wxEntryStart(argc, argv));
  wxTheApp->CallOnInit();
  wxImage::AddHandler(new wxPNGHandler);

  wxChar program[] = wxT("linktuner");
  wxChar* arguments[] = {program, nullptr};
  auto* frame = new MainFrame("linktuner", wxDefaultPosition, wxDefaultSize, arguments, 1);
  frame->Show(true);
  ASSERT_TRUE(frame->DriverFunctionsAvailable());
  Script script;
  HintPager pager;
  bool installed = false;
  script.Add([&] {
    const std::vector<Binding> bindings = Bindings(&installed);
    if (installed) ExpectRowsShowTheLab(*frame, bindings);
    CheckScreenshot(installed ? "installed" : "not_installed", frame->GetScreenRect());
  });
  script.Add([&] {
    if (installed) Click(frame, ID_BUTTON_REMOVE);
  });
  script.Add([&] {
    EXPECT_TRUE(Rows(*frame).empty());
    EXPECT_TRUE(frame->FindWindow(ID_BUTTON_INSTALL)->IsEnabled());
    EXPECT_FALSE(frame->FindWindow(ID_BUTTON_REMOVE)->IsEnabled());
    Bindings(&installed);
    EXPECT_FALSE(installed);
    CheckScreenshot("removed", frame->GetScreenRect());
    Click(frame, ID_BUTTON_INSTALL);
  });
  script.Add([&] {
    const std::vector<Binding> bindings = Bindings(&installed);
    EXPECT_TRUE(installed);
    ExpectRowsShowTheLab(*frame, bindings);
    EXPECT_FALSE(frame->FindWindow(ID_BUTTON_INSTALL)->IsEnabled());
    EXPECT_TRUE(frame->FindWindow(ID_BUTTON_REMOVE)->IsEnabled());
    CheckScreenshot("reinstalled", frame->GetScreenRect());
  });
  script.Add([&] {
    pager.Start(300);
    wxCommandEvent hints(wxEVT_MENU, ID_DISPLAY_NIC_SETUP_HINTS);
    frame->GetEventHandler()->ProcessEvent(hints);  // returns when the pager pressed Done
  });
  ModalChecker about("dialog", [](wxDialog& dialog) {
    EXPECT_EQ(dialog.GetTitle(), "About linktuner");
    // At least 720 x 500, and wide enough for the icon credit, the widest row of the head: every
    // text lies inside the dialog.
    EXPECT_GE(dialog.GetMinSize().GetWidth(), 720);
    EXPECT_EQ(dialog.GetMinSize().GetHeight(), 500);
    std::vector<wxWindow*> windows{&dialog};
    for (size_t i = 0; i < windows.size(); ++i)
      for (wxWindow* child : windows[i]->GetChildren()) windows.push_back(child);
    bool credit = false;
    for (wxWindow* w : windows) {
      if (!dynamic_cast<wxStaticText*>(w) && !dynamic_cast<wxHyperlinkCtrl*>(w)) continue;
      credit = credit || w->GetLabel() == "Apache 2.0 license.";
      const wxPoint at = dialog.ScreenToClient(w->GetScreenPosition());
      EXPECT_GE(at.x, 0) << w->GetLabel();
      EXPECT_LE(at.x + w->GetSize().GetWidth(), dialog.GetClientSize().GetWidth()) << w->GetLabel();
    }
    EXPECT_TRUE(credit) << "the icon credit row";
    auto* book = dynamic_cast<wxNotebook*>(dialog.FindWindow("notebook"));
    ASSERT_TRUE(book);
    ASSERT_EQ(book->GetPageCount(), 3u);
    EXPECT_EQ(book->GetPageText(0), "Usage Hints");
    EXPECT_EQ(book->GetSelection(), 0);
    auto* hints = dynamic_cast<wxTextCtrl*>(book->GetPage(0));
    ASSERT_TRUE(hints);
    EXPECT_TRUE(hints->GetValue().StartsWith("Using the adapter list:\n"));
    EXPECT_TRUE(hints->GetValue().Contains("linktuner disable=all enable=allWithAtLeastOneDevice"));
    CheckScreenshot("about", dialog.GetScreenRect());
  });
  script.Add([&] {
    about.Start(300);
    wxCommandEvent open(wxEVT_MENU, wxID_ABOUT);
    frame->GetEventHandler()->ProcessEvent(open);
    EXPECT_TRUE(about.checked);
  });
  wxSize closedSize;
  script.Add([&] {
    closedSize = frame->GetSize();
    frame->Close(true);
  });
  script.Start(1000);
  wxTheApp->OnRun();
  pager.Stop();
  script.Stop();

  std::vector<std::string> expected;
  for (int page = 1; page <= 5; ++page)
    expected.push_back("NIC(Network Interface Controller) Setup Hints(" + std::to_string(page) + "/5)");
  EXPECT_EQ(pager.titles, expected);

  // The placement saved at exit comes back; a corner on no display, or within 100 pixels of the
  // display's right edge, moves.
  bool maximized = true;
  EXPECT_EQ(zotools::RestoreWindowGeometry(wxRect(1, 2, 3, 4), maximized, wxEmptyString, "MainFrame").GetSize(),
            closedSize);
  const wxRect display = wxDisplay(0u).GetGeometry();
  for (const auto& [stored, restored] : {std::pair<wxPoint, wxPoint>{{5000, 10}, {0, 0}},
                                         {{display.width - 99, 10}, {0, 10}},
                                         {{display.width - 100, 10}, {display.width - 100, 10}}}) {
    wxConfigBase::Get()->Write("/Probe/x", stored.x);
    wxConfigBase::Get()->Write("/Probe/y", stored.y);
    EXPECT_EQ(zotools::RestoreWindowGeometry(wxRect(0, 0, 800, 480), maximized, wxEmptyString, "Probe").GetPosition(),
              restored)
        << stored.x;
  }
  wxEntryCleanup();
}

// Runs after the window test, which leaves the driver installed.
TEST(LinktunerSafeguards, ChangeNothingWithoutAdministratorRightsAndRefuseFoldersOthersCanWrite) {
  REQUIRE_LAB();
  if (geteuid() != 0) ZO_SKIP_MISSING() << "needs root to drop the capabilities";
  bool installed = false;
  const std::vector<Binding> before = Bindings(&installed);
  if (!installed) ZO_SKIP_MISSING() << "the capture driver is not installed: the window test did not run";
  ASSERT_FALSE(before.empty());

  const std::filesystem::path withoutRights = DataDirectory() / "without_rights.log";
  ASSERT_EQ(RunLinktuner({"hidden", "install", "disable=all", "quit", "lf=" + withoutRights.string()},
                         {"setpriv", "--bounding-set=-net_admin,-sys_admin"}),
            kExitNoRights);
  std::string text = ReadFile(withoutRights);
  EXPECT_NE(text.find(std::string(kNeedsAdministratorRights) + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Installation process completed"), std::string::npos) << text;
  EXPECT_NE(text.find("Currently the NDIS 6.x filter driver is installed.\n"), std::string::npos) << text;
  const std::vector<Binding> after = Bindings(&installed);
  EXPECT_TRUE(installed);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].enabled, before[i].enabled) << after[i].name;

  // remove acts through its timer once the window is up, and ends the run.
  const std::filesystem::path removed = DataDirectory() / "removed.log";
  ASSERT_EQ(RunLinktuner({"hidden", "remove", "lf=" + removed.string()}), 0);
  EXPECT_NE(ReadFile(removed).find("Currently the NDIS 6.x filter driver is installed.\n"), std::string::npos);
  Bindings(&installed);
  EXPECT_FALSE(installed);
  ASSERT_EQ(RunLinktuner({"hidden", "install", "quit"}), 0);
  Bindings(&installed);
  ASSERT_TRUE(installed);

  // install=<folder> checks the folder before it removes anything: a bad folder leaves the working
  // driver installed, and the run ends with the folder's status.
  const std::filesystem::path inf = gentltest::OutputDirectory() + "/KernelDrivers/streamtap6/streamtap6.inf";
  const std::filesystem::path shared = DataDirectory() / "shared_inf", empty = DataDirectory() / "empty_inf",
                              other = DataDirectory() / "other_inf";
  for (const auto& folder : {shared, empty, other}) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
  }
  std::filesystem::copy_file(inf, shared / "streamtap6.inf");
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  std::filesystem::copy_file(inf, other / "netfilter.inf");
  const struct {
    std::filesystem::path folder;
    std::string reason;
  } bad[] = {
      {shared, "Can't install driver from " + shared.string() + " as the folder is writable by other users.\n"},
      {empty, "Can't install driver as the installation directory(" + empty.string() +
                  ") either doesn't exist or doesn't contain any installation files.\n"},
      {DataDirectory() / "no_such_folder", "Can't install driver as the installation directory(" +
                                               (DataDirectory() / "no_such_folder").string() +
                                               ") either doesn't exist or doesn't contain any installation files.\n"},
      {other, "Can't install driver as the installation directory(" + other.string() +
                  ") doesn't contain the main installation file.\n"},
  };
  for (const auto& b : bad) {
    const std::filesystem::path refused = DataDirectory() / "refused.log";
    EXPECT_EQ(RunLinktuner({"hidden", "install=" + b.folder.string(), "quit", "lf=" + refused.string()}), kExitFolder)
        << b.folder;
    text = ReadFile(refused);
    EXPECT_NE(text.find(b.reason), std::string::npos) << text;
    EXPECT_NE(text.find("Nothing has been removed: the installed capture driver stays as it is.\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Trying to remove capture driver"), std::string::npos) << text;
    const std::vector<Binding> kept = Bindings(&installed);
    EXPECT_TRUE(installed) << b.folder;
    EXPECT_EQ(kept.size(), before.size()) << b.folder;
  }
  // With no attempt to make, nothing is removed either, and the run fails as an installation.
  const std::filesystem::path noAttempt = DataDirectory() / "no_attempt.log";
  EXPECT_EQ(RunLinktuner({"hidden", "install_retry_count=0", "install", "quit", "lf=" + noAttempt.string()}),
            kExitInstall);
  text = ReadFile(noAttempt);
  EXPECT_NE(text.find("Trying to install GigE capture filter driver from "), std::string::npos) << text;
  EXPECT_NE(text.find("Can't install driver as the number of installation attempts is 0.\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Nothing has been removed: the installed capture driver stays as it is.\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("Trying to remove capture driver"), std::string::npos) << text;
  Bindings(&installed);
  EXPECT_TRUE(installed);

  // An unknown token is the command line's failure.
  EXPECT_EQ(RunLinktuner({"hidden", "bogus", "quit"}), kExitCommandLine);
}

// An unattended run whose producer cannot be loaded reports it in its log and ends; it never waits for a click.
TEST(LinktunerHidden, WithoutAProducerLogsTheProblemAndEnds) {
  REQUIRE_LAB();
  const std::filesystem::path log = DataDirectory() / "no_producer.log";
  const std::filesystem::path missing = DataDirectory() / "missing" / "camtransport.cti";
  ASSERT_EQ(RunLinktuner({"hidden", "producer=" + missing.string(), "install", "quit", "lf=" + log.string()}),
            kExitProducerMissing);
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("One or more required symbols can't be obtained from the transport layer lib."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Installation process completed"), std::string::npos) << text;
}

// Without an X display the tool cannot build its window, also for a hidden run: it says so plainly and
// ends with its own status.
TEST(LinktunerHidden, WithoutADisplaySaysThatOneIsNeeded) {
  const std::filesystem::path errors = DataDirectory() / "no_display.txt";
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + gentltest::OutputDirectory() +
                              "/linktuner hidden quit 2>" + errors.string();
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), zotools::kExitNoDisplay);
  const std::string text = ReadFile(errors);
  EXPECT_NE(text.find("linktuner needs an X display, also in a hidden run"), std::string::npos) << text;
}

int main(int argc, char** argv) {
  if (std::getenv(kChildMarker)) {
    g_labReady = BuildLab();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  return zotest::RunTestsInChild(argv, kChildMarker, "linktuner_test", [](const std::filesystem::path& directory) {
    zotest::UseKitProducerOnly(directory);
    setenv("HOME", directory.c_str(), 1);  // the tools' configuration stores
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("ZO_KERNEL_MODULE_DIR");
  });
}
