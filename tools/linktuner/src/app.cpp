// The program: splash (unless hidden), then the main window.
#include <wx/app.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/splash.h>

#include "linktuner.h"
#include "tools_common/about_dialog.h"
#include "tools_common/display_check.h"
#include "tools_common/splash_screen_scope.h"

class MyApp : public zotools::ToolApp {
 public:
  bool OnInit() override {
    wxImage::AddHandler(new wxPNGHandler);
    std::vector<wxString> tokens;
    for (int i = 1; i < argc; ++i) tokens.emplace_back(argv[i]);
    const bool hidden = IsHiddenRun(tokens);
    if (!hidden) {
      wxStopWatch shown;
      const bool small = wxDisplay().GetGeometry().width < 800;
      auto* splash = new wxSplashScreen(small ? ApplicationImage() : SplashImage(),
                                        wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_NO_TIMEOUT, 0, nullptr, wxID_ANY,
                                        wxDefaultPosition, wxDefaultSize, wxSIMPLE_BORDER);
      splash->Update();
      zotools::SplashScreenScope::Slot() = std::make_unique<zotools::SplashScreenScope>(splash, shown);
    }
    const wxString title = wxString::Format("%s - Configuration Tool For %s GigE Vision(tm) Host Drivers(%s)",
                                            kToolName, kMakerName, zotools::kToolVersion);
    wxChar** arguments = argv;
    auto* frame = new MainFrame(title, wxDefaultPosition, wxDefaultSize, arguments, argc);
    if (!hidden) {
      frame->Show(true);
      SetTopWindow(frame);
    }
    return true;
  }

 protected:
  int RunStatus() const override { return ProgramExitStatus(); }
};

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv) { return zotools::RunToolApp(argc, argv, kToolName); }
