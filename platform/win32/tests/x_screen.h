// Test helpers on a connection of the test's own: what a window shows (XGetImage), synthetic
// clicks, close requests and resizes, and waiting for a condition with a generous bound.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace xtest {

class Screen {
 public:
  // Errors (a window not mapped yet, or gone) make a read fail instead of ending the test.
  Screen() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); }
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  explicit operator bool() const { return display_ != nullptr; }

  // Pixels 0x00RRGGBB of the window's client area, row by row; empty when unreadable.
  std::vector<std::uint32_t> grab(unsigned long window, int* width, int* height) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, window, &a) || a.map_state != IsViewable) return {};
    XImage* image = XGetImage(display_, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<std::uint32_t> pixels(std::size_t(a.width) * std::size_t(a.height));
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) pixels[std::size_t(y) * a.width + x] = std::uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF;
    XDestroyImage(image);
    *width = a.width;
    *height = a.height;
    return pixels;
  }

  void click(unsigned long window, int x, int y, unsigned long time) {
    XEvent e{};
    e.xbutton.type = ButtonPress;
    e.xbutton.window = window;
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.button = Button1;
    e.xbutton.time = time;
    e.xbutton.same_screen = True;
    XSendEvent(display_, window, False, ButtonPressMask, &e);
    e.xbutton.type = ButtonRelease;
    XSendEvent(display_, window, False, ButtonReleaseMask, &e);
    XSync(display_, False);
  }

  // What a window manager sends for the close box.
  void requestClose(unsigned long window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &e);
    XSync(display_, False);
  }

  void resize(unsigned long window, int width, int height) {
    XResizeWindow(display_, window, unsigned(width), unsigned(height));
    XSync(display_, False);
  }

  bool exists(unsigned long window) {
    XWindowAttributes a{};
    XSync(display_, False);
    return XGetWindowAttributes(display_, window, &a) != 0;
  }

 private:
  Display* display_;
};

// Waits until the condition holds, for at most the bound; true when it held.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace xtest
