#include "tools_common/display_check.h"

#include <cstdio>
#include <cstdlib>

namespace zotools {

void ReportNoDisplay(const char* toolName) {
  const char* display = std::getenv("DISPLAY");
  std::fprintf(stderr,
               "%s: cannot open the X display%s%s%s. %s needs an X display, also in a hidden run (its window is "
               "built even when it is not shown); run it under an X server, for example 'xvfb-run -a %s hidden ...'.\n",
               toolName, display && *display ? " '" : " (DISPLAY is not set)", display && *display ? display : "",
               display && *display ? "'" : "", toolName, toolName);
}

}  // namespace zotools
