// The tools are GTK programs: they need an X display, also for a hidden run.
#pragma once

namespace zotools {

// The exit status of a run that found no X display to open (the same in both tools).
inline constexpr int kExitNoDisplay = 9;

// Says on standard error, in plain words, that the tool needs an X display and how a script gets one.
void ReportNoDisplay(const char* toolName);

}  // namespace zotools
