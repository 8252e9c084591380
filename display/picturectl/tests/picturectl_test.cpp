// picturectl as a container meets it: self-registration in the registry store, creation through
// the COM layer and DllGetClassObject, the grey window, the stock hWnd, the About box and the page.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "picturectl_idl.h"
#include "platform/module.h"
#include "platform/olectl.h"
#include "platform/registry.h"
#include "x_screen.h"  // Xlib last: its macros clash with GoogleTest
#include "skip_policy.h"

using namespace platform;

namespace {

// Loads the control library once for the suite, with a temporary directory as its registry, and
// then drives it through its exported functions and COM interfaces. The fixture registers the
// server before each test, so a test may leave it unregistered. Window checks go through X11: they
// find or grab real windows and wait for pixels, since painting is not finished when a call
// returns. The About box blocks its caller, so a second thread plays the user while a third one
// guards against a hang.
ModuleHandle g_library = nullptr;
std::string g_registryRoot;

// Looks the export up by name and casts it unchecked, so F must be exactly the type of the
// exported function.
template <class F>
F bind(const char* name) {
  return reinterpret_cast<F>(ResolveSymbol(g_library, name));
}

// Reads a text value below SOFTWARE\Classes; an empty name means the key's default value. The two
// marker texts keep a key that is gone apart from a key that lacks the value, which the checks
// after unregistration depend on.
std::string keyText(const std::string& path, const std::string& name = "") {
  RegKey key = kRegInvalidKey;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\" + path, &key) != kRegSuccess) return "<missing>";
  char text[512] = {};
  // One byte is held back, so at most 511 bytes are written and the zeroed array stays terminated.
  uint32_t type = 0, size = sizeof text - 1;
  const long rc = RegQueryValue(key, name, &type, text, &size);
  RegCloseKey(key);
  return rc == kRegSuccess ? std::string(text) : "<no value>";
}

const std::string kControlKey = "CLSID\\" + GuidToString(PICTURECTLLib::picturectl::clsid);
const std::string kPageKey = "CLSID\\" + GuidToString(PICTURECTLLib::CLSID_PicturectlPropPage);

// The X window of a top-level window with this title, 0 when there is none.
unsigned long findWindowByTitle(const char* title) {
  // Each call opens its own connection, because both the main thread and the user thread search
  // for the box.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  unsigned long found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    // Only direct children of the root are compared; windows nested deeper are not searched.
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes a{};
      if (XFetchName(display, children[i], &name) && name) {
        // The title alone is not enough: a window that exists but is not mapped yet must not count
        // as shown, nor one that has been hidden as still open.
        if (std::string(name) == title && XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable)
          found = children[i];
        XFree(name);
      }
    }
    XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

// Owns one COM reference and releases it at the end of the scope. out() does not release a pointer
// already held, so give it only an empty Ref. Do not copy a Ref: no AddRef is made, and both
// copies would release.
template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  void** out() { return reinterpret_cast<void**>(&p); }
  T* operator->() const { return p; }
};

class PicturectlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A writable array, because mkdtemp replaces the six X characters in place with the name it
    // chose.
    char dir[] = "/tmp/picturectl-registry-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    g_registryRoot = dir;
    // Before the library is loaded: its own copy of the store reads the root from here.
    setenv("ZO_REGISTRY_ROOT", dir, 1);
    const char* path = std::getenv("ZO_PICTURECTL_LIBRARY");
    ASSERT_NE(path, nullptr);
    g_library = LoadLibrary(path);
    ASSERT_NE(g_library, nullptr) << LastLoadError();
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(g_registryRoot); }

  void SetUp() override {
    if (!win32::HasDisplay()) ZO_SKIP_MISSING() << "no X server";
    ASSERT_NE(g_library, nullptr);
    // Registered anew for each test, since the registration test ends with everything removed and
    // the tests may run in any order.
    ASSERT_EQ(bind<DllRegisterServerFunction>("DllRegisterServer")(), S_OK);
  }
};

// Checks that registering over an existing registration succeeds, that the expected keys are then
// present, and that one unregistration removes them although registration ran twice.
TEST_F(PicturectlTest, RegistersTwiceAndUnregistersItsClassesAndTypeLibrary) {
  auto registerServer = bind<DllRegisterServerFunction>("DllRegisterServer");
  auto unregisterServer = bind<DllRegisterServerFunction>("DllUnregisterServer");
  ASSERT_EQ(registerServer(), S_OK);  // the second time, after SetUp
  EXPECT_EQ(RegisteredServerPath(PICTURECTLLib::picturectl::clsid), ModulePath(g_library));
  EXPECT_EQ(keyText(kControlKey), "picturectl Control");
  EXPECT_EQ(keyText(kControlKey + "\\ProgID"), "PICTURECTL.PicturectlCtrl.1");
  EXPECT_EQ(keyText(kControlKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
  // The status bits are stored as decimal text: 0x20191 is 131072 + 401, so the key holds
  // "131473".
  EXPECT_EQ(keyText(kControlKey + "\\MiscStatus\\1"), std::to_string(0x20191));
  // The number after the comma is the resource id of the toolbox bitmap, IDB_PICTURECTL.
  EXPECT_EQ(keyText(kControlKey + "\\ToolboxBitmap32"), ModulePath(g_library) + ", 1");
  EXPECT_EQ(keyText(kControlKey + "\\TypeLib"), GuidToString(PICTURECTLLib::LIBID));
  EXPECT_EQ(keyText(kControlKey + "\\Version"), "1.0");
  EXPECT_EQ(keyText("PICTURECTL.PicturectlCtrl.1\\CLSID"), GuidToString(PICTURECTLLib::picturectl::clsid));
  EXPECT_EQ(keyText(kPageKey), "picturectl Property Page");
  EXPECT_EQ(keyText(kPageKey + "\\ProgID"), "PICTURECTL.PicturectlPropPage.1");
  // The version is a key of its own below the library's GUID, so the lookup must include "1.0" to
  // reach the help string.
  const std::string typeLib = "TypeLib\\" + GuidToString(PICTURECTLLib::LIBID) + "\\1.0";
  EXPECT_EQ(keyText(typeLib), "picturectl ActiveX-Steuerelement-Modul");
  EXPECT_EQ(keyText("Interface\\" + GuidToString(PICTURECTLLib::_Dpicturectl::iid)), "_Dpicturectl");

  ASSERT_EQ(unregisterServer(), S_OK);
  EXPECT_EQ(keyText(kControlKey), "<missing>");
  EXPECT_EQ(keyText(kPageKey), "<missing>");
  EXPECT_EQ(keyText("PICTURECTL.PicturectlCtrl.1"), "<missing>");
  EXPECT_EQ(keyText(typeLib), "<missing>");
  Ref<IUnknown> none;
  // With the class keys gone, COM can no longer find the server, even though the library is still
  // loaded in this process.
  EXPECT_EQ(CoCreateInstance(PICTURECTLLib::picturectl::clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, none.out()),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(unregisterServer(), S_OK);  // nothing left to remove
}

TEST_F(PicturectlTest, ClassObjectsAnswerOnlyTheirClasses) {
  auto getClassObject = bind<DllGetClassObjectFunction>("DllGetClassObject");
  Ref<IClassFactory> factory;
  ASSERT_EQ(getClassObject(PICTURECTLLib::picturectl::clsid, IID_IClassFactory, factory.out()), S_OK);
  Ref<IUnknown> aggregated;
  // Any non-null pointer will do as the outer object, since the factory must refuse aggregation;
  // its own pointer is at hand.
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory.p);
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, aggregated.out()), CLASS_E_NOAGGREGATION);
  Ref<IUnknown> other;
  // The type library's id is a well-formed GUID that names no class, so the request must fail and
  // leave the output pointer null.
  EXPECT_EQ(getClassObject(PICTURECTLLib::LIBID, IID_IClassFactory, other.out()), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(other.p, nullptr);
}

TEST_F(PicturectlTest, InsertedControlShowsAGreyRectangleAndItsWindowHandle) {
  auto canUnloadNow = bind<DllCanUnloadNowFunction>("DllCanUnloadNow");
  {
    // The inner block ends the life of every reference taken here, so that the unload check after
    // it sees no object left.
    Ref<ole::IOleObject> control;
    ASSERT_EQ(CoCreateInstance(PICTURECTLLib::picturectl::clsid, nullptr, CLSCTX_INPROC_SERVER, ole::IID_IOleObject,
                               control.out()),
              S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    uint32_t misc = 0;
    EXPECT_EQ(control->GetMiscStatus(&misc), S_OK);
    EXPECT_EQ(misc, 0x20191u);
    // A RECT holds edges, not sizes: left 30, top 40, right 190 and bottom 130 give a window of
    // 160 by 90 pixels.
    const ole::RECT place{30, 40, 30 + 160, 40 + 90};
    ASSERT_EQ(control->DoVerb(ole::OLEIVERB_INPLACEACTIVATE, nullptr, &place), S_OK);

    Ref<IDispatch> dispatch;
    ASSERT_EQ(control->QueryInterface(PICTURECTLLib::_Dpicturectl::iid, dispatch.out()), S_OK);
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames("hWnd", &id), S_OK);
    EXPECT_EQ(id, DISPID_HWND);
    EXPECT_EQ(dispatch->GetIDsOfNames("Picture", &id), DISP_E_UNKNOWNNAME);
    VARIANT handle;
    ASSERT_EQ(dispatch->Invoke(DISPID_HWND, DISPATCH_PROPERTYGET, nullptr, &handle, nullptr), S_OK);
    EXPECT_EQ(handle.vt, VT_I4);
    // The handle travels as a 32-bit integer; it is widened to pointer size before the cast back
    // to HWND.
    HWND window = reinterpret_cast<HWND>(std::intptr_t(handle.lVal));
    const unsigned long xwindow = win32::XWindowOf(window);
    ASSERT_NE(xwindow, 0u);

    // Writing a read-only stock property fails as a dispatch exception.
    VARIANT value{VT_I4, 1234};
    DISPPARAMS params{&value, 1};
    EXCEPINFO error;
    EXPECT_EQ(dispatch->Invoke(DISPID_HWND, DISPATCH_PROPERTYPUT, &params, nullptr, &error), DISP_E_EXCEPTION);
    EXPECT_EQ(error.scode, CTL_E_SETNOTSUPPORTED);
    // An id the control does not have must be reported as a missing member, unlike the known but
    // read-only hWnd above.
    EXPECT_EQ(dispatch->Invoke(-4711, DISPATCH_METHOD, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);

    xtest::Screen screen;
    ASSERT_TRUE(screen);
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    // Painting happens some time after activation, so the window is grabbed again until every
    // pixel is the control's grey. An unreadable window counts as not ready and not as a failure.
    EXPECT_TRUE(xtest::waitUntil([&] {
      pixels = screen.grab(xwindow, &width, &height);
      if (pixels.empty()) return false;
      for (std::uint32_t p : pixels)
        if (p != 0x808080) return false;
      return true;
    })) << (pixels.empty() ? std::string("window not readable") : "first pixel " + std::to_string(pixels[0]));
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 90);

    // Property exchange stores version 1.0 and the framework's stock properties.
    Ref<ole::IPersistPropertyBag> persist;
    ASSERT_EQ(control->QueryInterface(ole::IID_IPersistPropertyBag, persist.out()), S_OK);
    ole::PropertyBag bag;
    EXPECT_EQ(persist->Save(&bag), S_OK);
    // The major version sits in the upper 16 bits, so 1.0 is 0x10000, or 65536.
    EXPECT_EQ(bag["_Version"], 0x10000);
    // The stored extent follows the rectangle given at activation: 190 - 30 = 160.
    EXPECT_EQ(bag["_ExtentX"], 160);
    EXPECT_EQ(bag.count("_StockProps"), 1u);

    // Close must destroy the window even while this test still holds references to the control.
    EXPECT_EQ(control->Close(), S_OK);
    EXPECT_FALSE(win32::IsWindow(window));
  }
  // Runs after the block has released the control and its interfaces; one leaked reference would
  // keep this at S_FALSE.
  EXPECT_EQ(canUnloadNow(), S_OK);
}

// Opens the control's About box and closes it twice: with the close box, then with OK. Each time the
// box must show its texts and AboutBox must return; one that does not return ends the program with a message.
void ExpectAboutBoxShowsAndCloses() {
  Ref<IDispatch> dispatch;
  ASSERT_EQ(CoCreateInstance(PICTURECTLLib::picturectl::clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             dispatch.out()),
            S_OK);
  DISPID id = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames("AboutBox", &id), S_OK);
  EXPECT_EQ(id, DISPID_ABOUTBOX);

  // The same control object is used for both rounds, so the second one also shows that the box can
  // be opened again.
  for (bool useOk : {false, true}) {
    // Invoke below does not return while the box is open, so the clicks must come from another
    // thread, started before it.
    std::thread user([useOk] {
      unsigned long about = 0;
      // The assignment inside the condition keeps the window id for the steps below. A failed
      // ASSERT leaves only this lambda; the main thread then stays in Invoke until the watchdog
      // ends the program.
      ASSERT_TRUE(xtest::waitUntil([&] { return (about = findWindowByTitle("About picturectl Control")) != 0; }));
      xtest::Screen screen;
      int width = 0, height = 0;
      EXPECT_FALSE(screen.grab(about, &width, &height).empty());
      const ole::RECT expected = ole::DialogUnitsToPixels(34, 22, 260, 55);
      EXPECT_EQ(width, expected.right - expected.left);
      EXPECT_EQ(height, expected.bottom - expected.top);
      const ole::RECT ok = ole::DialogUnitsToPixels(221, 7, 32, 14);
      // The texts: dark ink in each text line and in the button, the longer line the wider.
      const ole::RECT first = ole::DialogUnitsToPixels(40, 10, 170, 8);
      const ole::RECT second = ole::DialogUnitsToPixels(40, 25, 170, 8);
      // Two pixels are cut from each side so that the button's dark border is not counted as ink
      // of its label.
      const ole::RECT label{ok.left + 2, ok.top + 2, ok.right - 2, ok.bottom - 2};
      struct Ink {
        int count = 0, right = 0;
      };
      // Counts dark pixels in a rectangle, clipped to the grabbed size, and notes the rightmost
      // one. Only the low byte is tested: the face colour 0xC0 is above the limit 0x60 and does
      // not count, black does.
      auto inkIn = [&](const std::vector<uint32_t>& pixels, const ole::RECT& r) {
        Ink ink;
        for (int y = r.top; y < r.bottom && y < height; ++y)
          for (int x = r.left; x < r.right && x < width; ++x)
            if ((pixels[std::size_t(y) * width + x] & 0xFF) < 0x60) ++ink.count, ink.right = std::max(ink.right, x);
        return ink;
      };
      std::vector<uint32_t> shown;
      EXPECT_TRUE(xtest::waitUntil([&] {
        shown = screen.grab(about, &width, &height);
        // Painted: the button face around the texts, ink in them.
        return !shown.empty() && shown[std::size_t(2) * width + 2] == 0xC0C0C0 && inkIn(shown, first).count > 0 &&
               inkIn(shown, label).count > 0;
      }));
      if (!shown.empty()) {
        const Ink one = inkIn(shown, first), two = inkIn(shown, second), button = inkIn(shown, label);
        EXPECT_GT(one.count, 100) << "first line";
        EXPECT_GT(two.count, 60) << "second line";
        EXPECT_GT(button.count, 15) << "OK";
        // Compares where the ink ends and not how much there is: both lines start at the same x,
        // so the longer text must reach further right.
        EXPECT_GT(one.right, two.right + 30) << "'picturectl Control, Version 1.0' is longer than 'Copyright (C) Corvel'";
        // The strip between the two lines, one pixel clear of each, must be empty; ink here would
        // mean that the texts run into each other.
        const ole::RECT gap{first.left, first.bottom + 1, first.right, second.top - 1};
        EXPECT_EQ(inkIn(shown, gap).count, 0) << "ink between the lines";
        if (const char* file = std::getenv("ZO_ABOUT_BOX_SCREENSHOT")) {  // a PPM for a person to look at
          if (FILE* out = std::fopen(file, "wb")) {
            std::fprintf(out, "P6\n%d %d\n255\n", width, height);
            for (uint32_t p : shown) {
              // A pixel is 0xRRGGBB, and PPM wants the bytes in the order red, green, blue.
              const unsigned char rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
              std::fwrite(rgb, 1, 3, out);
            }
            std::fclose(out);
          }
        }
      }
      // Clicks the middle of the button, in pixels relative to the box's window.
      if (useOk)
        screen.click(about, (ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2, CurrentTime);
      else
        screen.requestClose(about);
    });
    std::atomic<bool> returned{false};
    // Gives the box 60 seconds per round. A blocked main thread cannot be interrupted or joined,
    // so on expiry the whole process ends with a message that names the control used.
    std::thread watchdog([&returned, useOk] {
      if (xtest::waitUntil([&] { return returned.load(); }, std::chrono::seconds(60))) return;
      std::fprintf(stderr, "AboutBox did not return after the %s was used.\n", useOk ? "OK button" : "close box");
      std::_Exit(1);
    });
    EXPECT_EQ(dispatch->Invoke(DISPID_ABOUTBOX, DISPATCH_METHOD, nullptr, nullptr, nullptr), S_OK);
    // Must be set before the join, otherwise the watchdog would wait out its time and end the
    // program.
    returned = true;
    watchdog.join();
    user.join();
    // The window may vanish a little after the call returns. Without this wait, the next round
    // could find the old box by its title and act on that one.
    EXPECT_TRUE(xtest::waitUntil([] { return findWindowByTitle("About picturectl Control") == 0; }));
  }
}

TEST_F(PicturectlTest, AboutBoxIsModalAndReturnsWhenClosed) { ExpectAboutBoxShowsAndCloses(); }

// Follows the path of a container: ask the control for its page classes, create the page from the
// id received, then run it through its life cycle.
TEST_F(PicturectlTest, ControlListsItsPropertyPageGeneral) {
  Ref<ole::ISpecifyPropertyPages> control;
  ASSERT_EQ(CoCreateInstance(PICTURECTLLib::picturectl::clsid, nullptr, CLSCTX_INPROC_SERVER,
                             ole::IID_ISpecifyPropertyPages, control.out()),
            S_OK);
  ole::CAUUID pages;
  ASSERT_EQ(control->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  const CLSID pageClass = pages.pElems[0];
  // The array belongs to the caller, who must free it with the COM allocator; the id was copied
  // out first.
  CoTaskMemFree(pages.pElems);
  EXPECT_EQ(pageClass, PICTURECTLLib::CLSID_PicturectlPropPage);

  Ref<ole::IPropertyPage> page;
  ASSERT_EQ(CoCreateInstance(pageClass, nullptr, CLSCTX_INPROC_SERVER, ole::IID_IPropertyPage, page.out()), S_OK);
  ole::PROPPAGEINFO info;
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(info.pszTitle, "General");
  // With the origin at 0, 0 the right and bottom edges are the page's width and height in pixels.
  const ole::RECT size = ole::DialogUnitsToPixels(0, 0, 250, 62);
  EXPECT_EQ(info.size.cx, size.right);
  EXPECT_EQ(info.size.cy, size.bottom);
  IUnknown* objects[] = {control.p};
  EXPECT_EQ(page->SetObjects(1, objects), S_OK);
  const ole::RECT where{0, 0, 400, 200};
  EXPECT_EQ(page->Activate(nullptr, &where, 1), S_OK);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(page->Deactivate(), S_OK);
  // An empty object list makes the page let go of the control before both are released.
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
}

// A container that gives its own X11 window (attached to the window layer, as a host program does):
// the control's window and the page's window are its children, at their rectangles in it.
TEST_F(PicturectlTest, ControlAndPageAreChildrenOfTheContainersWindow) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const int screenNumber = DefaultScreen(display);
  const Window container = XCreateSimpleWindow(display, RootWindow(display, screenNumber), 0, 0, 400, 300, 0, 0,
                                               WhitePixel(display, screenNumber));
  XMapWindow(display, container);
  // Waits until the server has handled the requests, so that the container exists before its id is
  // handed to the window layer.
  XSync(display, False);
  HWND containerHandle = win32::AttachWindow(container);
  ASSERT_NE(containerHandle, nullptr);
  const auto parentOf = [&](unsigned long window) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return Window(0);
    if (children) XFree(children);
    return parent;
  };
  // X reports x and y relative to the parent, so the results compare directly with rectangles
  // inside the container.
  const auto geometryOf = [&](unsigned long window) {
    XWindowAttributes a{};
    XGetWindowAttributes(display, window, &a);
    return std::vector<int>{a.x, a.y, a.width, a.height};
  };
  {
    Ref<ole::IOleObject> control;
    ASSERT_EQ(CoCreateInstance(PICTURECTLLib::picturectl::clsid, nullptr, CLSCTX_INPROC_SERVER, ole::IID_IOleObject,
                               control.out()),
              S_OK);
    const ole::RECT place{30, 40, 30 + 160, 40 + 90};
    HWND bogus = reinterpret_cast<HWND>(std::intptr_t(0x7777));
    // A handle that names no window must be refused, and the refusal must leave the control able
    // to activate in the next call.
    EXPECT_EQ(control->DoVerb(ole::OLEIVERB_INPLACEACTIVATE, bogus, &place), E_INVALIDARG);
    ASSERT_EQ(control->DoVerb(ole::OLEIVERB_INPLACEACTIVATE, containerHandle, &place), S_OK);
    Ref<IDispatch> dispatch;
    ASSERT_EQ(control->QueryInterface(PICTURECTLLib::_Dpicturectl::iid, dispatch.out()), S_OK);
    VARIANT handle;
    ASSERT_EQ(dispatch->Invoke(DISPID_HWND, DISPATCH_PROPERTYGET, nullptr, &handle, nullptr), S_OK);
    const unsigned long controlWindow = win32::XWindowOf(reinterpret_cast<HWND>(std::intptr_t(handle.lVal)));
    ASSERT_NE(controlWindow, 0u);
    EXPECT_EQ(parentOf(controlWindow), container);
    EXPECT_EQ(geometryOf(controlWindow), (std::vector<int>{30, 40, 160, 90}));

    // On the container's own window: grey at the control's rectangle, the container's white around it.
    xtest::Screen screen;
    ASSERT_TRUE(screen);
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    EXPECT_TRUE(xtest::waitUntil([&] {
      pixels = screen.grab(container, &width, &height);
      // The container is 400 pixels wide, so (x, y) is at y * 400 + x. These are the first and
      // last pixels of the control, (30, 40) and (189, 129), as the right and bottom edges are
      // exclusive.
      return pixels.size() == 400u * 300u && pixels[std::size_t(40 * 400 + 30)] == 0x808080 &&
             pixels[std::size_t(129 * 400 + 189)] == 0x808080;
    })) << "the control does not show inside the container";
    // A failed EXPECT does not stop the test, so the size is checked again before indexing.
    if (pixels.size() == 400u * 300u) {
      // One pixel above the control's corner and, next, one pixel right of its last column: both
      // must still be the container's white.
      EXPECT_EQ(pixels[std::size_t(39 * 400 + 30)], 0xFFFFFFu);
      EXPECT_EQ(pixels[std::size_t(40 * 400 + 190)], 0xFFFFFFu);
    }

    Ref<ole::IPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(PICTURECTLLib::CLSID_PicturectlPropPage, nullptr, CLSCTX_INPROC_SERVER,
                               ole::IID_IPropertyPage, page.out()),
              S_OK);
    IUnknown* objects[] = {control.p};
    ASSERT_EQ(page->SetObjects(1, objects), S_OK);
    const ole::RECT where{10, 150, 10 + 200, 150 + 80};
    EXPECT_EQ(page->Activate(bogus, &where, 1), E_INVALIDARG);
    ASSERT_EQ(page->Activate(containerHandle, &where, 1), S_OK);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(display, container, &root, &parent, &children, &count));
    std::vector<std::vector<int>> childGeometries;
    for (unsigned i = 0; i < count; ++i) childGeometries.push_back(geometryOf(children[i]));
    if (children) XFree(children);
    EXPECT_EQ(count, 2u) << "the control and the page";
    // The order in which X lists the children is their stacking order, so the page's rectangle is
    // searched for, not expected at an index.
    EXPECT_NE(std::find(childGeometries.begin(), childGeometries.end(), std::vector<int>{10, 150, 200, 80}),
              childGeometries.end())
        << "no child at the page's rectangle";
    EXPECT_EQ(page->Deactivate(), S_OK);
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(control->Close(), S_OK);
  }
  // The control and the page are closed and released by now; only then is the container detached,
  // and destroyed last.
  EXPECT_TRUE(win32::DetachWindow(containerHandle));
  XDestroyWindow(display, container);
  XCloseDisplay(display);
}

// The page's window and the About box in the other order: picturectl_about_after_page_test runs the page
// cases and this one alone, so that a page is the first window of the process.
TEST_F(PicturectlTest, AboutBoxClosesAfterThePropertyPageWasShown) {
  Ref<ole::IPropertyPage> page;
  ASSERT_EQ(CoCreateInstance(PICTURECTLLib::CLSID_PicturectlPropPage, nullptr, CLSCTX_INPROC_SERVER,
                             ole::IID_IPropertyPage, page.out()),
            S_OK);
  const ole::RECT where{0, 0, 400, 200};
  ASSERT_EQ(page->Activate(nullptr, &where, 1), S_OK);
  EXPECT_EQ(page->Show(1), S_OK);
  // The page is taken down again before the box opens, but the page object itself stays alive
  // until the test ends.
  EXPECT_EQ(page->Deactivate(), S_OK);
  ExpectAboutBoxShowsAndCloses();
}

}  // namespace
