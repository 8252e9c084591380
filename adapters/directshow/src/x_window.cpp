/*
 * Opens the default display for one attribute query and answers false for a zero id or no display.
 */
#include "x_window.h"

#include <X11/Xlib.h>

bool XWindowExists(unsigned long xwindow) {
  if (!xwindow) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XWindowAttributes attributes{};
  const bool exists = XGetWindowAttributes(display, xwindow, &attributes) != 0;
  XCloseDisplay(display);
  return exists;
}
