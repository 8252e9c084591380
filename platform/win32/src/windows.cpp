// Window records, the X connection with its event thread, window geometry and device contexts.
#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "window_state.h"

namespace platform::win32 {
namespace detail {
namespace {

constexpr int kFrame = 4;     // sizing frame, each side
constexpr int kCaption = 23;  // caption height
constexpr int kDoubleClickSlop = 4;

// The process's one X connection. Every Xlib call runs under `mutex`; the event thread waits on
// the socket without it and drains the queue under it. A pipe wakes it after calls that may
// have read events into Xlib's queue.
class XConnection {
 public:
  static XConnection* get() {
    static XConnection* connection = [] {
      auto* c = new XConnection;  // lives until the process ends, as its thread does
      if (!c->open()) {
        delete c;
        return static_cast<XConnection*>(nullptr);
      }
      return c;
    }();
    return connection;
  }

  // Locks in this file nest in one way only: a surface lock may be held while the X lock or a
  // state lock is taken. The registry, state and X locks are each released before another of the
  // three is taken, and new code must keep that to stay free of deadlock.
  std::mutex mutex;  // guards every use of display
  Display* display = nullptr;
  Atom wmProtocols = 0, wmDeleteWindow = 0;
  GC gc{};
  Visual* visual = nullptr;
  int depth = 0;

  // Poll sees only the socket, so an event that XSync has already copied into Xlib's memory would
  // wait there until other traffic arrived. The byte's value has no meaning; its arrival alone
  // makes the event thread check the queue.
  void wake() {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(wakePipe_[1], &byte, 1);
  }

 private:
  // A window may go away while another thread draws into it; that error must not end the process.
  static int ignoreError(Display*, XErrorEvent*) { return 0; }

  // Runs once, from get(), before any other thread can see the object, so it needs no lock. A
  // failure is remembered too: get() then returns null for the rest of the process.
  bool open() {
    display = XOpenDisplay(nullptr);
    if (!display) return false;
    XSetErrorHandler(&XConnection::ignoreError);
    const int screen = DefaultScreen(display);
    visual = DefaultVisual(display, screen);
    depth = DefaultDepth(display, screen);
    // Surfaces hold four bytes per pixel and putOnScreen sends them unconverted, so only depths
    // stored that way are accepted.
    if (depth != 24 && depth != 32) {
      XCloseDisplay(display);
      display = nullptr;
      return false;
    }
    gc = DefaultGC(display, screen);
    wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
    wmDeleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    if (::pipe(wakePipe_) != 0) return false;
    // The thread starts last because run() reads the display and the pipe set up above.
    std::thread([this] { run(); }).detach();
    return true;
  }
  void run();

  int wakePipe_[2] = {-1, -1};
};

// Maps handles and X ids to records. Callers receive shared pointers, so a record found here stays
// usable after another thread removes its window; it merely can't be found any more.
struct Registry {
  std::mutex mutex;  // guards windows, byX, classes, queues
  std::map<std::uintptr_t, std::shared_ptr<WindowRecord>> windows;
  std::map<unsigned long, std::uintptr_t> byX;
  std::map<std::string, WNDCLASS> classes;
  std::map<std::thread::id, std::shared_ptr<Queue>> queues;
  // Handles grow by 0x10 from here (0x10000, 0x10010, ...) and are not handed out again, so a
  // stale handle finds nothing instead of a newer window.
  std::uintptr_t nextHandle = 0x10000;
};

Registry& registry() {
  static Registry* r = new Registry;  // used by threads until the process ends
  return *r;
}

// Both lookups run under one lock, so a removal can't fall between them. Returns null for an X
// window that has no record.
std::shared_ptr<WindowRecord> findByX(unsigned long xwindow) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.byX.find(xwindow);
  if (it == r.byX.end()) return nullptr;
  auto w = r.windows.find(it->second);
  return w == r.windows.end() ? nullptr : w->second;
}

// Gives the record its handle and makes it findable by handle and by X window.
void addRecord(const std::shared_ptr<WindowRecord>& record) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // The handle is written before the record enters the maps, so a thread that finds the record
  // sees its handle set.
  record->handle = reinterpret_cast<HWND>(r.nextHandle);
  r.nextHandle += 0x10;
  r.windows.emplace(reinterpret_cast<std::uintptr_t>(record->handle), record);
  r.byX.emplace(record->xwindow, reinterpret_cast<std::uintptr_t>(record->handle));
}

// Order matters: the record is marked dead and made unfindable before its X window goes. Threads
// that still hold the record can then see that it is dead, and new lookups fail. Each lock is
// released before the next one is taken.
void removeRecord(const std::shared_ptr<WindowRecord>& record) {
  {
    std::lock_guard lock(record->stateMutex);
    record->alive = false;
  }
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    r.windows.erase(reinterpret_cast<std::uintptr_t>(record->handle));
    r.byX.erase(record->xwindow);
  }
  KillTimersOf(record->handle);
  if (XConnection* x = XConnection::get()) {
    std::lock_guard lock(x->mutex);
    // For an attached window only this connection's event selection is withdrawn; the X window
    // belongs to the application and stays.
    if (record->foreign)
      XSelectInput(x->display, record->xwindow, NoEventMask);
    else
      XDestroyWindow(x->display, record->xwindow);
    XFlush(x->display);
  }
  record->queue->ready.notify_all();  // a GetMessage filtering on the window returns -1 now
}

// Destroys, without messages, the windows of a thread that ends.
struct ThreadWindows {
  std::shared_ptr<Queue> queue = std::make_shared<Queue>();
  ~ThreadWindows() {
    // Records are collected first and removed after the lock is released, because removeRecord
    // takes the same non-recursive mutex and erases from the map being walked.
    std::vector<std::shared_ptr<WindowRecord>> owned;
    Registry& r = registry();
    {
      std::lock_guard lock(r.mutex);
      for (auto& [id, record] : r.windows)
        if (record->queue == queue) owned.push_back(record);
      // A later thread may receive the same id, and QueueOfThisThread doesn't replace an existing
      // entry, so a leftover one would tie that thread's id to this queue.
      r.queues.erase(std::this_thread::get_id());
    }
    for (auto& record : owned) removeRecord(record);
  }
};

// Its destructor runs as the thread exits, which is what ties the life of a window to the thread
// that created or attached it.
thread_local ThreadWindows t_thread;

void postTo(WindowRecord& record, UINT message, WPARAM wParam, LPARAM lParam, std::uint32_t time) {
  if (record.foreign) return;  // the application reads its window's events itself
  record.queue->post({record.handle, message, wParam, lParam, time});
}

// Turns a left press into a single or a double click by comparing it with the stored previous
// press. The X event's own time is used, so delays in this process don't stretch the interval.
// With presses at 1000 and 1200 the difference is 200; the unsigned subtraction also stays right
// when the 32-bit clock wraps.
void onButtonPress(WindowRecord& record, const XButtonEvent& e) {
  if (e.button != Button1) return;
  const auto time = std::uint32_t(e.time);
  bool doubleClick = false;
  {
    std::lock_guard lock(record.stateMutex);
    doubleClick = (record.windowClass.style & CS_DBLCLKS) && time - record.lastPressTime <= DOUBLE_CLICK_MS &&
                  std::abs(e.x - record.lastPressX) <= kDoubleClickSlop &&
                  std::abs(e.y - record.lastPressY) <= kDoubleClickSlop;
    // A third click starts a new pair.
    record.lastPressTime = doubleClick ? 0 : time;
    // A position of -100 is farther than the slop from any point inside the window, so the press
    // after a double click can't pair with it, whatever its time.
    record.lastPressX = doubleClick ? -100 : e.x;
    record.lastPressY = doubleClick ? -100 : e.y;
  }
  postTo(record, doubleClick ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, 0, MakeLParam(e.x, e.y), time);
}

// Posts only real differences from the recorded state. SetWindowPos records its values before it
// asks the server, so a notification that repeats them posts nothing more. An attached window gets
// no messages, but its recorded size still changes and the next GetDC resizes the surface to it.
void onConfigure(WindowRecord& record, const XConfigureEvent& e) {
  bool sized = false, moved = false;
  {
    std::lock_guard lock(record.stateMutex);
    sized = e.width != record.clientWidth || e.height != record.clientHeight;
    moved = e.x != record.x || e.y != record.y;
    record.clientWidth = e.width;
    record.clientHeight = e.height;
    if (moved) record.x = e.x, record.y = e.y;
  }
  if (sized) postTo(record, WM_SIZE, 0, MakeLParam(e.width, e.height), TickMs());
  if (moved) postTo(record, WM_MOVE, 0, MakeLParam(e.x, e.y), TickMs());
}

void dispatchXEvent(XConnection& x, XEvent& event) {
  // Events of a window removed while they were queued find no record and are dropped here.
  auto record = findByX(event.xany.window);
  if (!record) return;
  switch (event.type) {
    case ButtonPress: onButtonPress(*record, event.xbutton); break;
    case ButtonRelease:
      if (event.xbutton.button == Button1)
        postTo(*record, WM_LBUTTONUP, 0, MakeLParam(event.xbutton.x, event.xbutton.y), TickMs());
      break;
    case ConfigureNotify: onConfigure(*record, event.xconfigure); break;
    case Expose: {
      // The server sends exposed rectangles in a series whose count falls to zero; only the last
      // one leads to a paint.
      if (event.xexpose.count != 0) break;
      std::lock_guard lock(record->stateMutex);
      // While the flag is set, further exposures add no second WM_PAINT.
      if (record->paintPending) break;
      record->paintPending = true;
      postTo(*record, WM_PAINT, 0, 0, TickMs());
      break;
    }
    case FocusIn: postTo(*record, WM_ACTIVATE, 1, 0, TickMs()); break;
    case ClientMessage:
      // Both atoms must match, since WM_PROTOCOLS messages carry other requests too. The close is
      // only posted; the window procedure decides what follows.
      if (Atom(event.xclient.message_type) == x.wmProtocols && Atom(event.xclient.data.l[0]) == x.wmDeleteWindow)
        postTo(*record, WM_CLOSE, 0, 0, TickMs());
      break;
    default: break;
  }
}

void XConnection::run() {
  for (;;) {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    // An interrupted poll is simply started again.
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) {
      char buffer[64];
      // One read is enough: bytes beyond the buffer keep the pipe readable and just cause another
      // pass.
      [[maybe_unused]] auto n = ::read(wakePipe_[0], buffer, sizeof buffer);
    }
    std::vector<XEvent> events;
    {
      // The queue is emptied under the lock, but events are handled after it is released, because
      // the handlers take the registry and state locks. XPending is checked before each
      // XNextEvent, which would otherwise block with the mutex held.
      std::lock_guard lock(mutex);
      while (XPending(display)) {
        XEvent e;
        XNextEvent(display, &e);
        events.push_back(e);
      }
    }
    for (XEvent& e : events) dispatchXEvent(*this, e);
  }
}

// Copies the whole surface to the X window. The caller must hold the record's surfaceMutex, as
// UpdateWindow and ReleaseDC do, so that the pixels neither change nor move during the copy.
void putOnScreen(WindowRecord& record) {
  XConnection* x = XConnection::get();
  gdi::Surface& s = record.surface;
  if (!x || s.width() == 0 || s.height() == 0) return;
  std::lock_guard lock(x->mutex);
  // The image borrows the surface's memory: rows are width * 4 bytes with no extra padding, so a
  // 200-pixel row takes 800 bytes.
  XImage* image = XCreateImage(x->display, x->visual, unsigned(x->depth), ZPixmap, 0,
                               reinterpret_cast<char*>(s.row(0)), unsigned(s.width()), unsigned(s.height()), 32,
                               s.width() * 4);
  if (!image) return;
  XPutImage(x->display, record.xwindow, x->gc, image, 0, 0, 0, 0, unsigned(s.width()), unsigned(s.height()));
  // XDestroyImage would free the data pointer along with the image.
  image->data = nullptr;  // the surface keeps its pixels
  XDestroyImage(image);
  XSync(x->display, False);
  x->wake();
}

// Turns an outer size into a client size. A framed 208 x 131 gives 208 - 8 = 200 by 131 - 8 - 23 =
// 100. The result is at least 1 because X rejects windows with a zero side.
void clientSizeOf(bool framed, int width, int height, int* cw, int* ch) {
  *cw = std::max(framed ? width - 2 * kFrame : width, 1);
  *ch = std::max(framed ? height - 2 * kFrame - kCaption : height, 1);
}

}  // namespace

std::shared_ptr<WindowRecord> FindWindow(HWND handle) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.windows.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == r.windows.end() ? nullptr : it->second;
}

// Registers the queue under the thread's id on first use; later calls leave the entry as it is. It
// takes the registry lock, so it must not be called with that lock held.
std::shared_ptr<Queue> QueueOfThisThread() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.queues.emplace(std::this_thread::get_id(), t_thread.queue);
  return t_thread.queue;
}

}  // namespace detail

using namespace detail;

bool HasDisplay() { return XConnection::get() != nullptr; }

bool RegisterClass(const WNDCLASS* windowClass) {
  if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) return false;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // A name already in use keeps its first class, and the call returns false.
  return r.classes.emplace(windowClass->lpszClassName, *windowClass).second;
}

// Existing windows aren't affected, as each record holds its own copy of its class.
bool UnregisterClass(const char* name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return name && r.classes.erase(name) > 0;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSIZEFRAME:
    case SM_CYSIZEFRAME: return kFrame;
    case SM_CYCAPTION: return kCaption;
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      XConnection* x = XConnection::get();
      if (!x) return 0;
      std::lock_guard lock(x->mutex);
      const int screen = DefaultScreen(x->display);
      return index == SM_CXSCREEN ? DisplayWidth(x->display, screen) : DisplayHeight(x->display, screen);
    }
    default: return 0;
  }
}

// Creates the X window, prepares the surface, publishes the record and only then maps the window.
// The calling thread becomes the owner, and its queue receives the window's messages.
HWND CreateWindow(const char* className, const char* title, UINT style, int x, int y, int width, int height,
                  HWND parent) {
  XConnection* xc = XConnection::get();
  if (!xc || !className) return nullptr;
  // A child lives inside its parent's X window (one of ours or an application's), without a frame.
  unsigned long parentX = 0;
  if (parent) {
    // The parent may be any window with a record, including an attached one; an unknown handle
    // fails before anything is created.
    const auto parentRecord = FindWindow(parent);
    if (!parentRecord) return nullptr;
    parentX = parentRecord->xwindow;
  }
  auto record = std::make_shared<WindowRecord>();
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(className);
    if (it == r.classes.end()) return nullptr;
    record->windowClass = it->second;
  }
  record->title = title ? title : "";
  record->owner = std::this_thread::get_id();
  record->queue = QueueOfThisThread();
  // All bits of WS_OVERLAPPEDWINDOW must be set, and a parent rules the frame out even then. The
  // frame exists only in size calculations: the X window is created with the client size.
  record->framed = !parent && (style & WS_OVERLAPPEDWINDOW) == WS_OVERLAPPEDWINDOW;
  record->x = x == CW_USEDEFAULT ? 0 : x;
  record->y = y == CW_USEDEFAULT ? 0 : y;
  clientSizeOf(record->framed, width == CW_USEDEFAULT ? 640 : width, height == CW_USEDEFAULT ? 480 : height,
               &record->clientWidth, &record->clientHeight);
  {
    std::lock_guard lock(xc->mutex);
    Display* d = xc->display;
    record->xwindow = XCreateSimpleWindow(d, parent ? parentX : DefaultRootWindow(d), record->x, record->y,
                                          unsigned(record->clientWidth), unsigned(record->clientHeight), 0, 0, 0);
    if (!record->xwindow) return nullptr;
    XSelectInput(d, record->xwindow,
                 StructureNotifyMask | ExposureMask | ButtonPressMask | ButtonReleaseMask | FocusChangeMask);
    // With this protocol set, a window manager asks for the close with a ClientMessage instead of
    // cutting the connection. Children have no close box and don't need it.
    if (!parent) XSetWMProtocols(d, record->xwindow, &xc->wmDeleteWindow, 1);
    XStoreName(d, record->xwindow, record->title.c_str());
    if (record->windowClass.cursor == IDC_CROSS) XDefineCursor(d, record->xwindow, XCreateFontCursor(d, XC_crosshair));
    XSync(d, False);
  }
  // The surface is ready before other threads can find the window.
  record->surface.resize(record->clientWidth, record->clientHeight);
  // Fills the surface with the class background, so parts not yet drawn show that brush when the
  // surface is first copied.
  gdi::RECT all{0, 0, record->clientWidth, record->clientHeight};
  if (HDC dc = gdi::CreateSurfaceDC(&record->surface)) {
    gdi::FillRect(dc, &all, record->windowClass.hbrBackground);
    gdi::DeleteDC(dc);
  }
  addRecord(record);
  // Mapping comes after addRecord, so the first Expose finds the record.
  if (style & WS_VISIBLE) ShowWindow(record->handle, SW_SHOWNORMAL);
  xc->wake();
  return record->handle;
}

// Gives an application's X window a record, so that it can be drawn into through GetDC. An X
// window that already has a record, attached or created here, is refused.
HWND AttachWindow(unsigned long xwindow) {
  XConnection* xc = XConnection::get();
  if (!xc || !xwindow || findByX(xwindow)) return nullptr;
  auto record = std::make_shared<WindowRecord>();
  {
    std::lock_guard lock(xc->mutex);
    XWindowAttributes attributes{};
    // An id that names no window fails here (the error handler ignores the X error).
    if (!XGetWindowAttributes(xc->display, xwindow, &attributes)) return nullptr;
    if (attributes.depth != xc->depth || attributes.visual != xc->visual || attributes.c_class != InputOutput)
      return nullptr;  // XPutImage needs the surface's format
    record->x = attributes.x;
    record->y = attributes.y;
    record->clientWidth = std::max(attributes.width, 1);
    record->clientHeight = std::max(attributes.height, 1);
    // Size changes only; the application keeps its clicks and exposures.
    XSelectInput(xc->display, xwindow, StructureNotifyMask);
    XSync(xc->display, False);
  }
  record->foreign = true;
  record->xwindow = xwindow;
  record->owner = std::this_thread::get_id();
  record->queue = QueueOfThisThread();
  // No registered class stands behind an attached window, so the background brush is set directly.
  record->windowClass.hbrBackground = gdi::SysColorBrushHandle(gdi::COLOR_WINDOW);
  record->surface.resize(record->clientWidth, record->clientHeight);
  addRecord(record);
  xc->wake();
  return record->handle;
}

bool DetachWindow(HWND window) {
  auto record = FindWindow(window);
  if (!record || !record->foreign) return false;
  removeRecord(record);
  return true;
}

bool DestroyWindow(HWND window) {
  auto record = FindWindow(window);
  if (!record) return false;
  if (record->foreign) return DetachWindow(window);  // the application's window stays
  // Sent while the handle is still valid, so the procedure can use the window one last time.
  SendMessage(window, WM_DESTROY, 0, 0);
  removeRecord(record);
  return true;
}

bool IsWindow(HWND window) { return FindWindow(window) != nullptr; }

// Every command other than SW_HIDE maps the window and raises it.
bool ShowWindow(HWND window, int command) {
  auto record = FindWindow(window);
  XConnection* x = XConnection::get();
  if (!record || !x) return false;
  std::lock_guard lock(x->mutex);
  if (command == SW_HIDE) {
    XUnmapWindow(x->display, record->xwindow);
  } else {
    XMapRaised(x->display, record->xwindow);
  }
  XSync(x->display, False);
  x->wake();
  return true;
}

bool UpdateWindow(HWND window) {
  auto record = FindWindow(window);
  if (!record) return false;
  // Waits for a thread that holds the window's context, so a half-finished drawing isn't copied.
  std::lock_guard lock(record->surfaceMutex);
  putOnScreen(*record);
  return true;
}

bool GetClientRect(HWND window, RECT* rect) {
  auto record = FindWindow(window);
  if (!record || !rect) return false;
  std::lock_guard lock(record->stateMutex);
  *rect = {0, 0, record->clientWidth, record->clientHeight};
  return true;
}

// Adds back what clientSizeOf took off. A framed 200 x 100 client at 0,0 gives right = 200 + 8 =
// 208 and bottom = 100 + 27 + 4 = 131.
bool GetWindowRect(HWND window, RECT* rect) {
  auto record = FindWindow(window);
  if (!record || !rect) return false;
  std::lock_guard lock(record->stateMutex);
  const int fx = record->framed ? kFrame : 0, fy = record->framed ? kFrame + kCaption : 0;
  *rect = {record->x, record->y, record->x + record->clientWidth + 2 * fx,
           record->y + record->clientHeight + fy + (record->framed ? kFrame : 0)};
  return true;
}

// Takes the outer size. The new state is recorded first, then requested from the server, then
// posted, so GetClientRect already gives the new size when this returns. Unchanged values lead to
// neither a request nor a message.
bool SetWindowPos(HWND window, HWND, int x, int y, int width, int height, UINT flags) {
  auto record = FindWindow(window);
  XConnection* xc = XConnection::get();
  if (!record || !xc) return false;
  bool sized = false, moved = false;
  int cw = 0, ch = 0;
  {
    std::lock_guard lock(record->stateMutex);
    if (!(flags & SWP_NOSIZE)) {
      clientSizeOf(record->framed, width, height, &cw, &ch);
      sized = cw != record->clientWidth || ch != record->clientHeight;
      record->clientWidth = cw;
      record->clientHeight = ch;
    }
    if (!(flags & SWP_NOMOVE)) {
      moved = x != record->x || y != record->y;
      record->x = x;
      record->y = y;
    }
  }
  {
    std::lock_guard lock(xc->mutex);
    if (sized) XResizeWindow(xc->display, record->xwindow, unsigned(cw), unsigned(ch));
    if (moved) XMoveWindow(xc->display, record->xwindow, x, y);
    XSync(xc->display, False);
    xc->wake();
  }
  // Posted from here because onConfigure finds the size already recorded and stays silent.
  if (sized) PostMessage(window, WM_SIZE, 0, MakeLParam(cw, ch));
  if (moved) PostMessage(window, WM_MOVE, 0, MakeLParam(x, y));
  return true;
}

std::string GetWindowText(HWND window) {
  auto record = FindWindow(window);
  // Read without a lock: the title is set before the record becomes findable and isn't changed
  // afterwards.
  return record ? record->title : std::string();
}

namespace {
thread_local std::map<HDC, std::shared_ptr<WindowRecord>> t_windowDCs;  // contexts this thread holds
}  // namespace

// Takes the surface lock and keeps it until ReleaseDC, so other threads wait for their turn to
// draw. Each successful call needs its ReleaseDC on the same thread, since a mutex must be
// unlocked by the thread that locked it.
HDC GetDC(HWND window) {
  auto record = FindWindow(window);
  if (!record) return nullptr;
  record->surfaceMutex.lock();
  int w, h;
  {
    std::lock_guard lock(record->stateMutex);
    w = record->clientWidth;
    h = record->clientHeight;
  }
  // A size change only updates the record; the surface follows here, where the lock ensures that
  // nobody is drawing into it.
  record->surface.resize(w, h);
  HDC dc = gdi::CreateSurfaceDC(&record->surface);
  if (!dc) {
    record->surfaceMutex.unlock();
    return nullptr;
  }
  // The stored pointer keeps the record and its surface alive if the window is destroyed while the
  // context is in use.
  t_windowDCs.emplace(dc, record);
  return dc;
}

int ReleaseDC(HWND window, HDC dc) {
  auto it = t_windowDCs.find(dc);
  // A context obtained on another thread, released before or belonging to another window is
  // refused, and no lock is touched.
  if (it == t_windowDCs.end() || it->second->handle != window) return 0;
  std::shared_ptr<WindowRecord> record = std::move(it->second);
  t_windowDCs.erase(it);
  gdi::DeleteDC(dc);
  bool alive;
  {
    std::lock_guard lock(record->stateMutex);
    alive = record->alive;
  }
  // The window may have been destroyed since GetDC; its X window is then gone, and the drawing is
  // dropped.
  if (alive) putOnScreen(*record);
  record->surfaceMutex.unlock();
  return 1;
}

unsigned long XWindowOf(HWND window) {
  auto record = FindWindow(window);
  return record ? record->xwindow : 0;
}

}  // namespace platform::win32
