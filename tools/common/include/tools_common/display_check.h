// The tools are GTK programs: they need an X display, also for a hidden run.
#pragma once

#include <wx/app.h>

namespace zotools {

// The exit status of a run that found no X display to open (the same in both tools).
inline constexpr int kExitNoDisplay = 9;

// Says on standard error, in plain words, that the tool needs an X display and how a script gets one.
void ReportNoDisplay(const char* toolName);

// A tool's application: a run ends with the status of the first failure it logged, and a run that
// finds no display leaves that to RunToolApp.
class ToolApp : public wxApp {
 public:
  // GTK needs a display before the window can be built, also for a hidden run.
  bool Initialize(int& count, wxChar** arguments) override;
  int OnRun() override;

 protected:
  // The status of the run's first failure, 0 when none.
  virtual int RunStatus() const = 0;
};

// wxEntry for the tool's application; a run without a display says so and returns kExitNoDisplay.
int RunToolApp(int argc, char** argv, const char* toolName);

}  // namespace zotools
