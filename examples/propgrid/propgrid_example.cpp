// propgrid: opens the virtual device, shows its property grid and counts the images it acquires.
//   propgrid [--device SERIAL] [-n IMAGES]   with -n the program ends by itself after that many images.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/timer.h>

#include "common/example_options.h"
#include "propgrid/device_prop_grid_frame.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace zd = zoORVANT::duzudav;

namespace {

// Keeps requests queued and counts what arrives; runs on the GUI thread from a timer, never blocks.
class Acquisition : public wxEvtHandler {
 public:
  Acquisition(zd::Device& device, CwxDialogProp& frame, long exitAfter)
      : m_fi(&device), m_frame(frame), m_exitAfter(exitAfter), m_timer(this) {
    Bind(wxEVT_TIMER, &Acquisition::OnTimer, this);
    for (int i = 0; i < 4; ++i) m_fi.imageRequestSingle();
    m_timer.Start(20);
  }
  ~Acquisition() override {
    m_timer.Stop();
    m_fi.imageRequestReset();
  }

 private:
  void OnTimer(wxTimerEvent&) {
    for (int nr = m_fi.imageRequestWaitFor(0); nr >= 0; nr = m_fi.imageRequestWaitFor(0)) {
      const zd::Request* request = m_fi.getRequest(nr);
      if (request->result.read() == zd::rrOK) {
        ++m_count;
        m_last = wxString::Format("%dx%d", request->width.read(), request->height.read());
      }
      m_fi.imageRequestUnlock(nr);
      if (m_exitAfter > 0 && m_count >= m_exitAfter) break;  // the rest are not counted
      m_fi.imageRequestSingle();
    }
    m_frame.SetStatusText(wxString::Format("Images acquired: %ld (last %s)", m_count, m_last));
    if (m_exitAfter > 0 && m_count >= m_exitAfter) {
      std::printf("acquired %ld images, last %s\n", m_count, m_last.utf8_str().data());
      m_timer.Stop();
      m_frame.Close(true);
    }
  }

  zd::FunctionInterface m_fi;
  CwxDialogProp& m_frame;
  long m_exitAfter;
  long m_count = 0;
  wxString m_last = "-";
  wxTimer m_timer;
};

// Read by main before wxWidgets starts.
const char* g_serial = "VD000001";
long g_images = 0;
// Set when the start fails: wxWidgets would end with 255 otherwise. 2: a serial that is not there.
int g_startStatus = 0;

const char* programName() { return exampleProgramName("zo-propgrid"); }

}  // namespace

class PropGridApp : public wxApp {
 public:
  bool OnInit() override {
    const wxString serial = wxString::FromUTF8(g_serial);
    const long images = g_images;
    try {
      m_manager = std::make_unique<zd::DeviceManager>();
      zd::Device* device = m_manager->findDeviceBySerial(serial.ToStdString());
      if (!device) {
        std::fprintf(stderr, "%s: no device with the serial '%s' was found: DMR_DEV_NOT_FOUND (-2100)\n",
                     programName(), serial.utf8_str().data());
        g_startStatus = 2;
        return false;
      }
      auto* frame = new CwxDialogProp("Orvant Duzudav property grid: " + serial);
      frame->CreateStatusBar();
      frame->BuildDeviceTrees(*device);
      m_acquisition = std::make_unique<Acquisition>(*device, *frame, images);
      frame->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        m_acquisition.reset();
        event.Skip();
      });
      SetTopWindow(frame);
      return true;
    } catch (const zd::OrvantDuzudavException& e) {
      std::fprintf(stderr, "%s: %s (%s)\n", programName(), e.what(), e.getErrorCodeAsString().c_str());
      g_startStatus = 1;
      return false;
    }
  }
  int OnExit() override {
    m_acquisition.reset();
    m_manager.reset();
    return wxApp::OnExit();
  }

 private:
  std::unique_ptr<zd::DeviceManager> m_manager;
  std::unique_ptr<Acquisition> m_acquisition;
};

wxIMPLEMENT_APP_NO_MAIN(PropGridApp);

int main(int argc, char** argv) {
  const ExampleOption table[] = {
      {"-n", "N", "end after N images (default 0: run until the window is closed)", exokNumber, &g_images, 0,
       100000000L, nullptr},
      {"--device", "SERIAL", "the device to open, by its serial (default: VD000001, the virtual device)", exokText,
       &g_serial, 0, 0, nullptr},
  };
  const ExampleProgram program = {"zo-propgrid", "Shows the property grid of one device beside a live image count.",
                                  table, static_cast<int>(sizeof table / sizeof table[0])};
  const int parsed = exampleParseOptions(&program, argc, argv);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  // wxWidgets sees no option of ours.
  int wxArgc = argc > 0 ? 1 : 0;
  const int status = wxEntry(wxArgc, argv);
  if (g_startStatus != 0) return g_startStatus;
  if (status != 0) {
    // wxWidgets could not start (it has said why, without our name) or ended with its own status.
    std::fprintf(stderr, "%s: the window system could not be started (is DISPLAY set to a running X server?)\n",
                 programName());
    return 1;
  }
  return 0;
}
