// X11 look-ups the property page needs, kept apart from wx (Xlib's macros clash with its names).
#pragma once

// Whether the X window exists, asked on a connection of its own: wx's connection ends the process on an
// error it did not expect, so nothing is sent there to a window that may have gone.
bool XWindowExists(unsigned long xwindow);
