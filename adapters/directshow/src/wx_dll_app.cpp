// wxWidgets inside libcapfilter.so: MyApp and the start-up and shut-down of wx.
#include "wx_dll_app.h"

#include <thread>

#include <wx/init.h>
#include <wx/log.h>

namespace {

// Set by WxDllStartup when it started wx itself; read by WxDllCleanup.
bool g_started = false;
std::thread::id g_startThread;

// The application factory: the build options of the wx we were compiled against must be those of the wx
// that runs.
wxAppConsole* CreateMyApp() {
  wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "capfilter");
  return new MyApp;
}

}  // namespace

MyApp::~MyApp() = default;

bool MyApp::OnInit() {
  SetExitOnFrameDelete(true);
  return true;
}

bool WxDllStartup() {
  if (wxTheApp) return true;
  {
    wxLogNull quiet;
    wxApp::SetInstance(CreateMyApp());
    static int argc = 1;
    static char name[] = "capfilter";
    static char* argv[] = {name, nullptr};
    if (!wxEntryStart(argc, argv)) {
      // No display (or no toolkit): the pages stay empty.
      wxApp::SetInstance(nullptr);
      return false;
    }
  }
  g_started = true;
  g_startThread = std::this_thread::get_id();
  if (wxTheApp && !wxTheApp->CallOnInit()) {
    WxDllCleanup();
    return false;
  }
  return wxTheApp != nullptr;
}

void WxDllCleanup() {
  if (!g_started || std::this_thread::get_id() != g_startThread) return;
  g_started = false;
  if (wxTheApp) wxTheApp->OnExit();
  wxEntryCleanup();
}
