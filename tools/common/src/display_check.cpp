/*
 * Turns a failed start of the GTK application into a message and an exit status of its own.
 * RunToolApp calls wxEntry, which calls ToolApp::Initialize; a failure there sets a flag that
 * RunToolApp reads once wxEntry has returned.
 */
#include "tools_common/display_check.h"

#include <wx/init.h>

#include <cstdio>
#include <cstdlib>

namespace zotools {

namespace {
bool g_noDisplay = false;
}  // namespace

bool ToolApp::Initialize(int& count, wxChar** arguments) {
  if (wxApp::Initialize(count, arguments)) return true;
  g_noDisplay = true;
  return false;
}

int ToolApp::OnRun() {
  const int status = wxApp::OnRun();
  // A nonzero status from the main loop wins; RunStatus is asked only after a 0.
  return status != 0 ? status : RunStatus();
}

int RunToolApp(int argc, char** argv, const char* toolName) {
  const int status = wxEntry(argc, argv);
  if (!g_noDisplay) return status;
  ReportNoDisplay(toolName);
  return kExitNoDisplay;
}

void ReportNoDisplay(const char* toolName) {
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY is reported like an unset one.
  std::fprintf(
      stderr,
      "%s: cannot open the X display%s%s%s. %s needs an X display, also in a hidden run (its window is "
      "built even when it is not shown); run it under an X server, for example 'xvfb-run -a %s hidden "
      "...'.\n",
      toolName, display && *display ? " '" : " (DISPLAY is not set)", display && *display ? display : "",
      display && *display ? "'" : "", toolName, toolName);
}

}  // namespace zotools
