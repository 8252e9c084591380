// Window layer over Xlib: window classes, top-level and child windows owned by the thread that
// creates them, per-thread message queues with posted messages, timers, client rectangles, double
// clicks, size and move messages, and window device contexts that reach the screen.
//
// Each window keeps a backing surface of its client size; GetDC hands out a context on it
// (one context per window at a time, other threads wait), and ReleaseDC puts it on the screen
// and waits until the X server has it. The X display comes from $DISPLAY; without one,
// CreateWindow fails. Functions are thread-safe unless they say otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/gdi/handles.h"

namespace platform::win32 {

using UINT = unsigned;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, std::uintptr_t, std::uint32_t);
using gdi::POINT;
using gdi::RECT;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::uint32_t time;
};

struct WNDCLASS {
  UINT style;
  WNDPROC lpfnWndProc;
  const char* lpszClassName;
  HBRUSH hbrBackground;  // may be a system colour value (index + 1)
  int cursor;            // IDC_ value; shown as the nearest X cursor
  int icon;              // resource number; X windows show none
};

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr UINT WS_CLIPSIBLINGS = 0x04000000;
inline constexpr UINT WS_VISIBLE = 0x10000000;
inline constexpr int CW_USEDEFAULT = int(0x80000000);
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int IDC_CROSS = 32515;
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXSIZEFRAME = 32;
inline constexpr int SM_CYSIZEFRAME = 33;
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT DOUBLE_CLICK_MS = 500;
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(std::intptr_t(-2));

constexpr LPARAM MakeLParam(int low, int high) {
  return LPARAM((std::uint32_t(std::uint16_t(low))) | (std::uint32_t(std::uint16_t(high)) << 16));
}
constexpr int LowWord(LPARAM v) { return int(std::uint16_t(v)); }
constexpr int HighWord(LPARAM v) { return int(std::uint16_t(std::uint32_t(v) >> 16)); }

// ---- classes and windows ----
bool RegisterClass(const WNDCLASS* windowClass);  // false when the name is taken or invalid
bool UnregisterClass(const char* name);
// width and height are the outer size; the client area is that minus the frame and caption
// (GetSystemMetrics) for overlapped windows. With a parent (a window of this layer, an attached
// application's window included) the window is a child inside the parent's X window, at x and y of
// the parent's client area, without a frame; null when the parent is no window of this layer.
HWND CreateWindow(const char* className, const char* title, UINT style, int x, int y, int width,
                  int height, HWND parent);
// Called on the owning thread: sends WM_DESTROY to the window procedure, then removes the window.
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
bool ShowWindow(HWND window, int command);
bool UpdateWindow(HWND window);  // puts the backing surface on the screen
bool GetClientRect(HWND window, RECT* rect);
bool GetWindowRect(HWND window, RECT* rect);
// Resizing posts WM_SIZE, moving WM_MOVE, to the window's thread.
bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
std::string GetWindowText(HWND window);
int GetSystemMetrics(int index);

// ---- device contexts ----
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);  // 1 when released

// ---- messages ----
bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);  // null: own queue
void PostQuitMessage(int exitCode);
// Blocks for the next message of the calling thread: 0 for WM_QUIT, -1 when `window` is given
// and no longer exists, else 1.
int GetMessage(MSG* msg, HWND window, UINT, UINT);
bool PeekMessage(MSG* msg, HWND window, UINT, UINT, UINT remove);
bool TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
// Same thread: calls the window procedure. Other threads: posts and returns 0.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- timers ----
// WM_TIMER goes to the window's thread (at most one pending per timer); with a procedure,
// DispatchMessage calls it instead of the window procedure. 0 on failure.
std::uintptr_t SetTimer(HWND window, std::uintptr_t id, UINT milliseconds, TIMERPROC procedure);
bool KillTimer(HWND window, std::uintptr_t id);

// ---- X11 ----
bool HasDisplay();                        // $DISPLAY names a server that answers
unsigned long XWindowOf(HWND window);     // the X window id of the client area, 0 if none
// A handle for an application's own X window on the same server ($DISPLAY), of the default visual:
// drawing through GetDC/ReleaseDC reaches it, GetClientRect follows its size. No messages are posted
// for it and it is never destroyed here. Null when the id names no such window or is attached already.
HWND AttachWindow(unsigned long xwindow);
// Forgets an attached window (DestroyWindow does the same for it); false for other handles.
bool DetachWindow(HWND window);

}  // namespace platform::win32
