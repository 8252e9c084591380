// The program: splash (unless hidden), then the main window.
#include <wx/app.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/splash.h>

#include "netassign.h"
#include "tools_common/about_dialog.h"
#include "tools_common/display_check.h"
#include "tools_common/splash_screen_scope.h"

class MyApp : public zotools::ToolApp {
 public:
  bool OnInit() override {
    wxImage::AddHandler(new wxPNGHandler);
    if (IsHiddenRun(argc, argv)) {
      CreateMainFrame();
      return true;
    }
    wxStopWatch shown;
    const bool small = wxDisplay().GetGeometry().width < 800;
    auto* splash = new wxSplashScreen(small ? ApplicationImage() : SplashImage(),
                                      wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_NO_TIMEOUT, 0, nullptr, wxID_ANY,
                                      wxDefaultPosition, wxDefaultSize, wxSIMPLE_BORDER);
    splash->Update();
    zotools::SplashScreenScope::Slot() = std::make_unique<zotools::SplashScreenScope>(splash, shown);
    NetassignFrame* frame = CreateMainFrame();
    frame->Show(true);
    SetTopWindow(frame);
    zotools::SplashScreenScope::Slot().reset();
    return true;
  }

  NetassignFrame* CreateMainFrame() {
    const wxString title = wxString::Format(
        "%s - Configuration Tool For Network Related Settings Of GigE Vision(tm) Devices(%s)", kToolName,
        zotools::kToolVersion);
    m_frame = new NetassignFrame(title, wxDefaultPosition, wxDefaultSize, argc, argv);
    return m_frame;
  }

 protected:
  int RunStatus() const override { return ProgramExitStatus(); }

 private:
  NetassignFrame* m_frame = nullptr;
};

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv) { return zotools::RunToolApp(argc, argv, kToolName); }
