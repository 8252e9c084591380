// ActiveX control framework: module, class factories, controls, property pages and dialogs.
#include "platform/olectl.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/gdi/gdi.h"
#include "platform/module.h"

namespace platform::ole {

using namespace platform::win32;

namespace {

// System colour index used both for the window classes' background and for clearing a dialog
// before it is painted.
constexpr int kColorBtnFace = 15;

// An address inside the library this framework is linked into.
void moduleAnchor() {}

// Window classes carry the library's address: each library has its own copy of this framework.
std::string className(const char* kind) {
  char text[64];
  std::snprintf(text, sizeof text, "ZoOle%s@%p", kind, reinterpret_cast<void*>(&moduleAnchor));
  return text;
}

// The first registration of a name decides its procedure and later ones have no effect, so a given
// name must always come with the same procedure.
bool ensureClass(const std::string& name, WNDPROC procedure) {
  static std::mutex mutex;  // guards the first registration of each class
  std::lock_guard lock(mutex);
  WNDCLASS wc{};
  wc.lpfnWndProc = procedure;
  wc.lpszClassName = name.c_str();
  wc.hbrBackground = gdi::SysColorBrushHandle(kColorBtnFace);
  return RegisterClass(&wc) || true;  // taken by an earlier call of this library
}

// Handle-to-object maps of this library's windows.
template <class T>
struct WindowMap {
  std::mutex mutex;  // guards objects
  std::map<HWND, T*> objects;
  void add(HWND w, T* object) {
    std::lock_guard lock(mutex);
    objects[w] = object;
  }
  void remove(HWND w) {
    std::lock_guard lock(mutex);
    objects.erase(w);
  }
  // The lock covers the lookup and not the use of the result. The object must stay alive while the
  // caller works with the pointer, which is why owners remove their window here before they
  // destroy it.
  T* find(HWND w) {
    std::lock_guard lock(mutex);
    auto it = objects.find(w);
    return it == objects.end() ? nullptr : it->second;
  }
};
WindowMap<CDialog>& dialogs() {
  static WindowMap<CDialog> map;
  return map;
}
WindowMap<COleControl>& controls() {
  static WindowMap<COleControl> map;
  return map;
}

// Messages that arrive while the window is not in the map, during creation and destruction, get
// the default handling.
LRESULT dialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CDialog* dialog = CDialog::FromHandle(window);
  if (dialog) {
    switch (message) {
      case WM_PAINT: dialog->paint(); return 0;
      case WM_LBUTTONUP: dialog->onClick(LowWord(lParam), HighWord(lParam)); return 0;
      // Closing counts as Cancel. EndDialog just ends the loop; DoModal destroys the window
      // afterwards.
      case WM_CLOSE: dialog->EndDialog(IDCANCEL); return 0;
      default: break;
    }
  }
  return DefWindowProc(window, message, wParam, lParam);
}

LRESULT controlProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    if (COleControl* control = COleControl::FromHandle(window)) control->InvalidateControl();
    return 0;
  }
  if (message == WM_CLOSE) return 0;  // the container closes the control, not the window
  return DefWindowProc(window, message, wParam, lParam);
}

// Factories add and remove themselves, and the list holds plain pointers without owning them.
struct FactoryList {
  std::mutex mutex;  // guards factories
  std::vector<COleObjectFactory*> factories;
};
FactoryList& factoryList() {
  static FactoryList list;
  return list;
}
// Sum of the LockServer locks and the references held on any factory of this library; CanUnloadNow
// needs it to be zero.
std::atomic<long> g_lockCount{0};

}  // namespace

// Four horizontal units make 6 pixels and eight vertical units make 13, rounded down. Far edges
// are converted from the sum, so items that touch in units also touch in pixels. For (4, 8, 50,
// 14) the result is left 6, top 13, right 54 * 6 / 4 = 81 and bottom 22 * 13 / 8 = 35.
RECT DialogUnitsToPixels(int x, int y, int cx, int cy) {
  auto px = [](int units) { return units * 6 / 4; };
  auto py = [](int units) { return units * 13 / 8; };
  return RECT{px(x), py(y), px(x + cx), py(y + cy)};
}

// ---- CDialog ----
CDialog::~CDialog() {
  // DoModal clears m_window when it returns, so there is work here only if the dialog is destroyed
  // before that point. The map entry goes first so that no message can reach a dying object.
  if (m_window) {
    dialogs().remove(m_window);
    DestroyWindow(m_window);
  }
}

CDialog* CDialog::FromHandle(HWND window) { return dialogs().find(window); }

// Creates the window, then runs a message loop of its own until EndDialog sets m_ended. The loop
// takes messages for every window of the thread, so the others keep working meanwhile. Returns the
// result given to EndDialog, or -1 when no window could be created.
int CDialog::DoModal() {
  const std::string name = className("Dialog");
  ensureClass(name, &dialogProcedure);
  const RECT r = DialogUnitsToPixels(m_template.x, m_template.y, m_template.cx, m_template.cy);
  m_window = CreateWindow(name.c_str(), m_template.caption.c_str(), 0, r.left, r.top, r.right - r.left,
                          r.bottom - r.top, nullptr);
  if (!m_window) return -1;
  dialogs().add(m_window, this);
  // Reset for each run, so the same object can be shown again after an earlier EndDialog.
  m_ended = false;
  ShowWindow(m_window, SW_SHOWNORMAL);
  // Draws the dialog at once instead of waiting for the first WM_PAINT.
  paint();
  MSG msg{};
  while (!m_ended) {
    const int rc = GetMessage(&msg, nullptr, 0, 0);
    if (rc == 0) {  // the thread is quitting: end here and leave the quit to the outer loop
      PostQuitMessage(int(msg.wParam));
      m_result = IDCANCEL;
      break;
    }
    if (rc < 0) break;
    DispatchMessage(&msg);
  }
  // Taken out of the map before destruction, so messages sent while the window goes away no longer
  // call into this object.
  dialogs().remove(m_window);
  DestroyWindow(m_window);
  m_window = nullptr;
  return m_result;
}

// Does not destroy the window or wake the loop: DoModal tests the flag after the current message
// has been dispatched. Call it from a message handler on the dialog's thread.
void CDialog::EndDialog(int result) {
  m_result = result;
  m_ended = true;
}

// Draws the whole template straight onto the window. The previous pen, brush and font are selected
// back before the context is released, and the font is deselected before it is deleted.
void CDialog::paint() {
  HDC dc = GetDC(m_window);
  if (!dc) return;
  RECT client{};
  GetClientRect(m_window, &client);
  gdi::FillRect(dc, &client, gdi::SysColorBrushHandle(kColorBtnFace));
  HGDIOBJ oldPen = gdi::SelectObject(dc, gdi::GetStockObject(gdi::BLACK_PEN));
  // With the null brush, Rectangle draws just an outline and leaves the background filled above.
  HGDIOBJ oldBrush = gdi::SelectObject(dc, gdi::GetStockObject(gdi::NULL_BRUSH));
  // The template's font at 96 dots per inch; the dialog font when it cannot be loaded.
  gdi::LOGFONT logFont{-(((m_template.pointSize > 0 ? m_template.pointSize : 8) * 96 + 36) / 72), gdi::FW_NORMAL, 0, {}};
  // Copies at most one byte less than the field holds; the structure was zeroed, so the name stays
  // terminated.
  m_template.font.copy(logFont.lfFaceName, sizeof logFont.lfFaceName - 1);
  // The height is negative to mean character height, and adding 36, half of 72, rounds to the
  // nearest pixel: 8 points give (768 + 36) / 72 = 11.
  HFONT font = gdi::CreateFontIndirect(&logFont);
  HGDIOBJ oldFont = font ? gdi::SelectObject(dc, font) : nullptr;
  gdi::SetBkMode(dc, gdi::TRANSPARENT);
  gdi::SetTextColor(dc, gdi::Rgb(0, 0, 0));
  for (const DialogItem& item : m_template.items) {
    RECT b = DialogUnitsToPixels(item.x, item.y, item.cx, item.cy);
    if (item.kind == "BUTTON") {
      gdi::Rectangle(dc, b.left, b.top, b.right, b.bottom);
      // A second frame one pixel further in marks the default button.
      if (item.defaultButton) gdi::Rectangle(dc, b.left + 1, b.top + 1, b.right - 1, b.bottom - 1);
      gdi::DrawText(dc, item.text.c_str(), -1, &b, gdi::DT_CENTER | gdi::DT_VCENTER | gdi::DT_SINGLELINE);
    } else if (item.kind == "STATIC") {
      gdi::DrawText(dc, item.text.c_str(), -1, &b, gdi::DT_LEFT | gdi::DT_WORDBREAK);
    }
  }
  if (oldFont) gdi::SelectObject(dc, oldFont);
  if (font) gdi::DeleteObject(font);
  gdi::SelectObject(dc, oldBrush);
  gdi::SelectObject(dc, oldPen);
  ReleaseDC(m_window, dc);
}

// Uses the same unit conversion as paint, so the area that reacts is the one drawn. Left and top
// edges belong to a button, right and bottom ones do not, so buttons that touch never share a
// pixel. Any button ends the dialog with its id; a click elsewhere does nothing.
void CDialog::onClick(int x, int y) {
  for (const DialogItem& item : m_template.items) {
    if (item.kind != "BUTTON") continue;
    const RECT b = DialogUnitsToPixels(item.x, item.y, item.cx, item.cy);
    if (x >= b.left && x < b.right && y >= b.top && y < b.bottom) {
      EndDialog(item.id);
      return;
    }
  }
}

// ---- CPropExchange ----
void CPropExchange::ExchangeVersion(uint32_t& version, uint32_t defaultVersion) {
  // The version travels in the bag like a property, under a reserved name that control properties
  // must not use.
  if (m_loading) {
    auto it = m_bag.find("_Version");
    version = it == m_bag.end() ? defaultVersion : uint32_t(it->second);
  } else {
    m_bag["_Version"] = version;
  }
}

// One call serves both directions, so a control lists each property once for loading and saving.
// On loading, a name missing from the bag sets the default instead of leaving the old value.
void CPropExchange::ExchangeLong(const char* name, int32_t& value, int32_t defaultValue) {
  if (m_loading) {
    auto it = m_bag.find(name);
    value = it == m_bag.end() ? defaultValue : int32_t(it->second);
  } else {
    m_bag[name] = value;
  }
}

// ---- module and factories ----
COleControlModule::COleControlModule() = default;
COleControlModule::~COleControlModule() = default;

std::string COleControlModule::ModuleFileName() {
  // The anchor lies in the library that contains this framework, so the path found is that
  // library's and not the main program's.
  return ModulePathOfAddress(reinterpret_cast<const void*>(&moduleAnchor));
}

COleObjectFactory::COleObjectFactory(const CLSID& clsid, const char* progId, std::function<CUnknown*()> create)
    : m_clsid(clsid), m_progId(progId ? progId : ""), m_create(std::move(create)) {
  // The list is created on first use, so factories that are static objects can register in any
  // order of initialisation. It is complete before such a factory is, and so is destroyed after
  // it.
  FactoryList& list = factoryList();
  std::lock_guard lock(list.mutex);
  list.factories.push_back(this);
}

COleObjectFactory::~COleObjectFactory() {
  FactoryList& list = factoryList();
  std::lock_guard lock(list.mutex);
  list.factories.erase(std::remove(list.factories.begin(), list.factories.end(), this), list.factories.end());
}

// Hands out the factory itself; the reference GetInterface adds goes to the library-wide lock
// count.
HRESULT COleObjectFactory::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) return GetInterface(this, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The factory lives with its library; references only keep the server locked.
uint32_t COleObjectFactory::AddRef() { return uint32_t(++g_lockCount); }
uint32_t COleObjectFactory::Release() { return uint32_t(--g_lockCount); }

HRESULT COleObjectFactory::CreateInstance(IUnknown* outer, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Objects are created without an outer one, so a request to aggregate is refused before anything
  // is built.
  if (outer) return CLASS_E_NOAGGREGATION;
  CUnknown* object = nullptr;
  // No exception may cross the COM interface, so whatever the creator throws is reported as
  // E_OUTOFMEMORY.
  try {
    object = m_create();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  if (!object) return E_OUTOFMEMORY;
  // Holding a reference across the query keeps the object alive while its interfaces are looked
  // up. The interface returned in ppv has a reference of its own, so this one can be dropped.
  object->NonDelegatingAddRef();
  const HRESULT hr = object->NonDelegatingQueryInterface(iid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

// Calls must come in pairs, since one shared counter serves all factories of the library.
HRESULT COleObjectFactory::LockServer(int lock) {
  if (lock) ++g_lockCount;
  else --g_lockCount;
  return S_OK;
}

// Works on a copy of the list so that the mutex is free while the factories write to the registry.
// Stops at the first failure, and factories already handled stay as they are.
bool COleObjectFactory::UpdateRegistryAll(bool registering) {
  std::vector<COleObjectFactory*> factories;
  {
    FactoryList& list = factoryList();
    std::lock_guard lock(list.mutex);
    factories = list.factories;
  }
  for (COleObjectFactory* factory : factories)
    if (!factory->UpdateRegistry(registering)) return false;
  return true;
}

// Looks up the factory by class id. The list stays locked during QueryInterface, which takes no
// list lock itself.
HRESULT COleObjectFactory::GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  FactoryList& list = factoryList();
  std::lock_guard lock(list.mutex);
  for (COleObjectFactory* factory : list.factories)
    if (factory->m_clsid == clsid) return factory->QueryInterface(iid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Needs both that no counted object is left and that nothing holds a lock or a factory reference.
bool COleObjectFactory::CanUnloadNow() { return ObjectCount::value() == 0 && g_lockCount.load() == 0; }

// Fills in a full control registration; the path is that of this library, and version 1, 0 becomes
// the text "1.0".
bool COleObjectFactory::registerControl(const std::string& typeName, int toolboxBitmap, uint32_t miscStatus,
                                        const GUID& typeLib, uint16_t major, uint16_t minor) {
  ClassRegistration r;
  r.clsid = m_clsid;
  r.progId = m_progId;
  r.typeName = typeName;
  r.serverPath = COleControlModule::ModuleFileName();
  r.threadingModel = "Apartment";
  r.control = true;
  r.toolboxBitmap = toolboxBitmap;
  r.miscStatus = miscStatus;
  r.typeLib = typeLib;
  r.version = std::to_string(major) + "." + std::to_string(minor);
  return SUCCEEDED(RegisterClassServer(r));
}

// Sets no control, bitmap, type library or version fields, so those keep the defaults of
// ClassRegistration.
bool COleObjectFactory::registerPage(const std::string& typeName) {
  ClassRegistration r;
  r.clsid = m_clsid;
  r.progId = m_progId;
  r.typeName = typeName;
  r.serverPath = COleControlModule::ModuleFileName();
  r.threadingModel = "Apartment";
  return SUCCEEDED(RegisterClassServer(r));
}

bool COleObjectFactory::unregister() { return SUCCEEDED(UnregisterClassServer(m_clsid, m_progId)); }

bool AfxOleRegisterTypeLib(const TypeLibRegistration& registration) {
  TypeLibRegistration r = registration;
  // An empty path means that the type library is found in this library itself.
  if (r.path.empty()) r.path = COleControlModule::ModuleFileName();
  return SUCCEEDED(RegisterTypeLib(r));
}

bool AfxOleUnregisterTypeLib(const GUID& libId, uint16_t major, uint16_t minor, const std::vector<IID>& interfaces) {
  return SUCCEEDED(UnRegisterTypeLib(libId, major, minor, interfaces));
}

// ---- COleControl ----
COleControl::COleControl() : CUnknown("COleControl", nullptr) {}

COleControl::~COleControl() {
  // Close takes the window out of the map and destroys it first, so no message can find the
  // control while the rest is torn down.
  Close();
  if (m_site) m_site->Release();
}

// The object has several interface bases, each with its own pointer, so every answer is cast to
// the exact base asked for.
HRESULT COleControl::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  // A control without a dispatch interface id keeps GUID_NULL there; the second test stops a
  // request for the null id from matching it.
  if (iid == IID_IDispatch || (iid == m_dispatchIid && iid != GUID_NULL))
    return GetInterface(static_cast<IDispatch*>(this), ppv);
  if (iid == IID_IOleObject) return GetInterface(static_cast<IOleObject*>(this), ppv);
  if (iid == IID_IViewObject) return GetInterface(static_cast<IViewObject*>(this), ppv);
  if (iid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (iid == IID_IPersistPropertyBag) return GetInterface(static_cast<IPersistPropertyBag*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(iid, ppv);
}

void COleControl::InitializeIIDs(const IID* dispatch, const IID* events) {
  m_dispatchIid = dispatch ? *dispatch : GUID_NULL;
  m_eventIid = events ? *events : GUID_NULL;
}

// The function must not be empty: Invoke takes an entry without one for a read-only property.
void COleControl::AddDispatchMethod(const char* name, DISPID dispid, std::function<void()> method) {
  m_dispatch.push_back({name, dispid, std::move(method)});
}

// The empty function marks the entry as a property, whose value Invoke reads from m_window.
void COleControl::AddStockPropertyHwnd() { m_dispatch.push_back({"hWnd", DISPID_HWND, {}}); }

void COleControl::AddPropertyPage(const CLSID& page) { m_pages.push_back(page); }

// The pointer refers into m_dispatch and is invalid once another entry is added. With duplicate
// ids the first entry wins.
const COleControl::DispatchEntry* COleControl::findEntry(DISPID dispid) const {
  for (const DispatchEntry& entry : m_dispatch)
    if (entry.dispid == dispid) return &entry;
  return nullptr;
}

HRESULT COleControl::GetIDsOfNames(const char* name, DISPID* dispid) {
  if (!name || !dispid) return E_POINTER;
  for (const DispatchEntry& entry : m_dispatch) {
    // Lengths are compared first because the comparison below reads as many characters of name as
    // the entry has. Letter case does not matter, so "HWND" finds "hWnd".
    if (entry.name.size() != std::char_traits<char>::length(name)) continue;
    if (std::equal(entry.name.begin(), entry.name.end(), name,
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                               std::tolower(static_cast<unsigned char>(b)); })) {
      *dispid = entry.dispid;
      return S_OK;
    }
  }
  *dispid = -1;
  return DISP_E_UNKNOWNNAME;
}

// Entries come in two kinds: those without a function are read-only properties, the others are
// methods without arguments. Flags that do not fit the kind give DISP_E_MEMBERNOTFOUND, except
// that setting a property is reported as an exception.
HRESULT COleControl::Invoke(DISPID dispid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO* exception) {
  const DispatchEntry* entry = findEntry(dispid);
  if (!entry) return DISP_E_MEMBERNOTFOUND;
  const uint32_t argCount = params ? params->cArgs : 0;
  if (!entry->method) {  // a read-only stock property
    // Tested before the get flag, so a call that carries both is refused as a set.
    if (flags & DISPATCH_PROPERTYPUT) {
      if (exception) {
        exception->scode = CTL_E_SETNOTSUPPORTED;
        exception->description = "Set not supported";
      }
      return DISP_E_EXCEPTION;
    }
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    if (argCount != 0) return DISP_E_BADPARAMCOUNT;
    if (result) {
      result->vt = VT_I4;
      // Before the first DoVerb, and after Close, there is no window and the value is 0.
      result->lVal = int32_t(reinterpret_cast<std::intptr_t>(m_window));
    }
    return S_OK;
  }
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (argCount != 0) return DISP_E_BADPARAMCOUNT;
  entry->method();
  if (result) *result = VARIANT{};
  return S_OK;
}

HRESULT COleControl::SetClientSite(IUnknown* site) {
  // The new site is referenced before the old one is released; if both are the same object, its
  // count cannot drop to zero in between.
  if (site) site->AddRef();
  if (m_site) m_site->Release();
  m_site = site;
  return S_OK;
}

// The four accepted verbs do the same thing: create and show the window if there is none, then
// draw. Once a window exists, parent and position are ignored.
HRESULT COleControl::DoVerb(int32_t verb, HWND parent, const RECT* position) {
  if (verb != OLEIVERB_PRIMARY && verb != OLEIVERB_SHOW && verb != OLEIVERB_INPLACEACTIVATE &&
      verb != OLEIVERB_UIACTIVATE)
    return OLEOBJ_S_INVALIDVERB;
  if (!m_window) {
    const RECT r = position ? *position : RECT{0, 0, 100, 50};
    if (r.right <= r.left || r.bottom <= r.top) return E_INVALIDARG;
    const std::string name = className("Control");
    ensureClass(name, &controlProcedure);
    // Inside the container's window when it gives one; a top-level window at the rectangle otherwise.
    m_window = CreateWindow(name.c_str(), "", 0, r.left, r.top, r.right - r.left, r.bottom - r.top, parent);
    // Tells a parent that is no longer a window, the caller's error, from any other failure to
    // create one.
    if (!m_window) return parent && !IsWindow(parent) ? E_INVALIDARG : E_FAIL;
    m_extentX = r.right - r.left;
    m_extentY = r.bottom - r.top;
    // Entered before ShowWindow so that paint messages caused by showing already find the control.
    controls().add(m_window, this);
    ShowWindow(m_window, SW_SHOWNORMAL);
  }
  InvalidateControl();
  return S_OK;
}

// Can be called repeatedly; a later DoVerb creates a new window.
HRESULT COleControl::Close() {
  if (m_window) {
    controls().remove(m_window);
    DestroyWindow(m_window);
    m_window = nullptr;
  }
  return S_OK;
}

HRESULT COleControl::GetMiscStatus(uint32_t* status) {
  if (!status) return E_POINTER;
  *status = m_miscStatus;
  return S_OK;
}

// Draws into the caller's context and needs no window, so it also works before activation.
HRESULT COleControl::Draw(HDC dc, const RECT* bounds) {
  if (!dc || !bounds) return E_INVALIDARG;
  OnDraw(dc, *bounds, *bounds);
  return S_OK;
}

// Draws immediately instead of queueing a paint message, and does nothing while there is no
// window. The paint handler relies on it as well.
void COleControl::InvalidateControl() {
  if (!m_window) return;
  HDC dc = GetDC(m_window);
  if (!dc) return;
  RECT client{};
  GetClientRect(m_window, &client);
  OnDraw(dc, client, client);
  ReleaseDC(m_window, dc);
}

COleControl* COleControl::FromHandle(HWND window) { return controls().find(window); }

// The array is task memory that the caller frees with CoTaskMemFree. A control without pages
// succeeds with a count of 0 and a null array.
HRESULT COleControl::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = nullptr;
  if (m_pages.empty()) return S_OK;
  auto* ids = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * m_pages.size()));
  if (!ids) return E_OUTOFMEMORY;
  std::copy(m_pages.begin(), m_pages.end(), ids);
  pages->cElems = uint32_t(m_pages.size());
  pages->pElems = ids;
  return S_OK;
}

// Runs for both Load and Save. The extents are the pixel size taken from the rectangle at
// activation.
void COleControl::DoPropExchange(CPropExchange* exchange) {
  exchange->ExchangeLong("_ExtentX", m_extentX, 0);
  exchange->ExchangeLong("_ExtentY", m_extentY, 0);
  int32_t stockProps = 0;  // none of the persistent stock properties is used
  exchange->ExchangeLong("_StockProps", stockProps, 0);
}

void COleControl::ExchangeVersion(CPropExchange* exchange, uint32_t version) {
  uint32_t stored = version;
  exchange->ExchangeVersion(stored, version);
}

HRESULT COleControl::Load(const PropertyBag* bag) {
  if (!bag) return E_POINTER;
  // The exchange object works on a bag it could write to, so the caller's const bag is copied.
  PropertyBag copy = *bag;
  CPropExchange exchange(copy, true);
  // The reset comes before the exchange; done afterwards, it could undo the values just loaded.
  OnResetState();
  DoPropExchange(&exchange);
  return S_OK;
}

HRESULT COleControl::Save(PropertyBag* bag) {
  if (!bag) return E_POINTER;
  // Writes into the caller's bag without clearing it, so entries under other names remain.
  CPropExchange exchange(*bag, false);
  DoPropExchange(&exchange);
  return S_OK;
}

// ---- COlePropertyPage ----
COlePropertyPage::COlePropertyPage(const DialogTemplate& dialog, const std::string& caption)
    : CUnknown("COlePropertyPage", nullptr), m_dialog(dialog), m_caption(caption) {}

COlePropertyPage::~COlePropertyPage() {
  // The window goes first, then the references to the edited objects, and the site last.
  Deactivate();
  releaseObjects();
  if (m_site) m_site->Release();
}

HRESULT COlePropertyPage::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(iid, ppv);
}

HRESULT COlePropertyPage::SetPageSite(IPropertyPageSite* site) {
  // As with a control's site, referencing before releasing allows the same site to be set twice.
  if (site) site->AddRef();
  if (m_site) m_site->Release();
  m_site = site;
  return S_OK;
}

// A page has at most one window; a second call fails until Deactivate. The window takes the
// template's size, cut to the given rectangle but at least one pixel each way. A template of 200
// by 100 units is 300 by 162 pixels, so in a rectangle of 250 by 200 it becomes 250 by 162.
HRESULT COlePropertyPage::Activate(HWND parent, const RECT* rect, int /*modal*/) {
  if (!rect) return E_POINTER;
  if (m_window) return E_UNEXPECTED;
  const RECT size = DialogUnitsToPixels(0, 0, m_dialog.cx, m_dialog.cy);
  // A class of its own: the first registration of a name keeps its procedure, and the modal dialogs'
  // one must stay the dialog procedure whichever window of this library comes first.
  const std::string name = className("PropertyPage");
  ensureClass(name, &DefWindowProc);
  m_window = CreateWindow(name.c_str(), m_caption.c_str(), 0, rect->left, rect->top,
                          std::max(1, std::min(size.right, rect->right - rect->left)),
                          std::max(1, std::min(size.bottom, rect->bottom - rect->top)), parent);
  if (!m_window) return parent && !IsWindow(parent) ? E_INVALIDARG : E_OUTOFMEMORY;
  return S_OK;
}

// Succeeds without a window too, so the destructor can call it unconditionally.
HRESULT COlePropertyPage::Deactivate() {
  if (m_window) DestroyWindow(m_window);
  m_window = nullptr;
  return S_OK;
}

HRESULT COlePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  // Reports the full template size in pixels, before any cutting by Activate, so a frame can make
  // room for the page.
  const RECT size = DialogUnitsToPixels(0, 0, m_dialog.cx, m_dialog.cy);
  info->pszTitle = m_caption;
  info->size = SIZE{size.right, size.bottom};
  info->pszDocString.clear();
  info->pszHelpFile.clear();
  info->dwHelpContext = 0;
  return S_OK;
}

// Gives back the references SetObjects took and empties the list, so a second call releases
// nothing twice.
void COlePropertyPage::releaseObjects() {
  for (IUnknown* object : m_objects) object->Release();
  m_objects.clear();
}

HRESULT COlePropertyPage::SetObjects(uint32_t count, IUnknown** objects) {
  if (count && !objects) return E_POINTER;
  // The whole array is checked before anything changes, so a null entry leaves the previous
  // objects in place. A count of 0 simply clears the list.
  for (uint32_t i = 0; i < count; ++i)
    if (!objects[i]) return E_POINTER;
  releaseObjects();
  for (uint32_t i = 0; i < count; ++i) {
    objects[i]->AddRef();
    m_objects.push_back(objects[i]);
  }
  return S_OK;
}

HRESULT COlePropertyPage::Show(uint32_t command) {
  if (!m_window) return E_UNEXPECTED;
  ShowWindow(m_window, int(command));
  return S_OK;
}

HRESULT COlePropertyPage::Move(const RECT* rect) {
  if (!rect) return E_POINTER;
  if (!m_window) return E_UNEXPECTED;
  // Applies the rectangle as given, without the limit to the template's size that Activate uses.
  SetWindowPos(m_window, nullptr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
               SWP_NOZORDER);
  return S_OK;
}

HRESULT COlePropertyPage::IsPageDirty() { return m_dirty ? S_OK : S_FALSE; }
HRESULT COlePropertyPage::Apply() {
  // Clears the flag and nothing more; the base page writes no values to its objects.
  m_dirty = false;
  return S_OK;
}
HRESULT COlePropertyPage::Help(const char*) { return E_NOTIMPL; }
HRESULT COlePropertyPage::TranslateAccelerator(win32::MSG*) { return S_FALSE; }

void COlePropertyPage::SetModifiedFlag(bool modified) {
  m_dirty = modified;
  // The site hears about a page becoming dirty; clearing the flag is not announced.
  if (m_site && modified) m_site->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

}  // namespace platform::ole
