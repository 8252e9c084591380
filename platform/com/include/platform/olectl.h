// The ActiveX control framework over our COM and window layers: the control module, class
// factories that register their classes, controls with a window, stock properties, a dispatch
// map and property exchange, property pages, and modal dialogs made from templates.
//
// Windows of controls, pages and dialogs belong to the thread that creates them (the host's
// user-interface thread); a control is used on that thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/com_server.h"
#include "platform/win32/win32.h"

namespace platform::ole {

using win32::RECT;

// ---- dialog templates (the module's resources, as data) ----
struct DialogItem {
  int id;
  std::string kind;  // "STATIC", "BUTTON"
  std::string text;
  int x, y, cx, cy;  // dialog units
  bool defaultButton = false;
};
struct DialogTemplate {
  int id;
  std::string caption;
  int x, y, cx, cy;   // dialog units
  bool child = false; // a page inside another window rather than a modal frame
  std::string font;
  int pointSize;
  std::vector<DialogItem> items;
};
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Dialog units to pixels for the 8-point dialog font (4 x 8 units per average character cell
// of 6 x 13 pixels).
RECT DialogUnitsToPixels(int x, int y, int cx, int cy);

// A dialog made from a template. DoModal shows it and runs a message loop on the calling thread,
// dispatching the messages of all its windows, until a push button is clicked (its id) or the
// dialog is closed (IDCANCEL); -1 when no window can be made.
class CDialog {
 public:
  explicit CDialog(const DialogTemplate& dialogTemplate) : m_template(dialogTemplate) {}
  virtual ~CDialog();
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;
  int DoModal();
  void EndDialog(int result);
  HWND window() const { return m_window; }
  static CDialog* FromHandle(HWND window);
  void paint();
  void onClick(int x, int y);

 private:
  DialogTemplate m_template;
  HWND m_window = nullptr;
  int m_result = 0;
  bool m_ended = false;
};

// ---- property exchange ----
using PropertyBag = std::map<std::string, int64_t>;
class CPropExchange {
 public:
  CPropExchange(PropertyBag& bag, bool loading) : m_bag(bag), m_loading(loading) {}
  bool IsLoading() const { return m_loading; }
  // Stored as "_Version", the version's major half in the high word.
  void ExchangeVersion(uint32_t& version, uint32_t defaultVersion);
  void ExchangeLong(const char* name, int32_t& value, int32_t defaultValue);

 private:
  PropertyBag& m_bag;
  bool m_loading;
};
constexpr uint32_t MakeVersion(uint16_t major, uint16_t minor) { return (uint32_t(major) << 16) | minor; }

// ---- interfaces of controls and pages ----
struct IOleObject : IUnknown {
  virtual HRESULT SetClientSite(IUnknown* site) = 0;
  // Activation verbs make the control's window at position (container client coordinates).
  virtual HRESULT DoVerb(int32_t verb, HWND parent, const RECT* position) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetMiscStatus(uint32_t* status) = 0;

 protected:
  ~IOleObject() = default;
};
inline constexpr IID IID_IOleObject{0x00000112, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr int32_t OLEIVERB_PRIMARY = 0;
inline constexpr int32_t OLEIVERB_SHOW = -1;
inline constexpr int32_t OLEIVERB_INPLACEACTIVATE = -5;
inline constexpr int32_t OLEIVERB_UIACTIVATE = -4;
inline constexpr HRESULT OLEOBJ_S_INVALIDVERB = 0x00040180;
inline constexpr HRESULT OLE_E_NOTRUNNING = static_cast<HRESULT>(0x80040005u);

struct IViewObject : IUnknown {
  virtual HRESULT Draw(HDC dc, const RECT* bounds) = 0;

 protected:
  ~IViewObject() = default;
};
inline constexpr IID IID_IViewObject{0x0000010D, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

using platform::CAUUID;
using platform::IID_ISpecifyPropertyPages;
using platform::ISpecifyPropertyPages;

struct IPersistPropertyBag : IUnknown {
  virtual HRESULT Load(const PropertyBag* bag) = 0;
  virtual HRESULT Save(PropertyBag* bag) = 0;

 protected:
  ~IPersistPropertyBag() = default;
};
inline constexpr IID IID_IPersistPropertyBag{0x37D84F60, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};

struct SIZE {
  int32_t cx = 0, cy = 0;
};
struct PROPPAGEINFO {
  std::string pszTitle;
  SIZE size;
  std::string pszDocString;
  std::string pszHelpFile;
  uint32_t dwHelpContext = 0;
};
struct IPropertyPageSite : IUnknown {
  virtual HRESULT OnStatusChange(uint32_t flags) = 0;

 protected:
  ~IPropertyPageSite() = default;
};
inline constexpr uint32_t PROPPAGESTATUS_DIRTY = 0x1;
inline constexpr IID IID_IPropertyPageSite{0xB196B28C, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

struct IPropertyPage : IUnknown {
  virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
  virtual HRESULT Activate(HWND parent, const RECT* rect, int modal) = 0;
  virtual HRESULT Deactivate() = 0;
  virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
  virtual HRESULT SetObjects(uint32_t count, IUnknown** objects) = 0;
  virtual HRESULT Show(uint32_t command) = 0;
  virtual HRESULT Move(const RECT* rect) = 0;
  virtual HRESULT IsPageDirty() = 0;
  virtual HRESULT Apply() = 0;
  virtual HRESULT Help(const char* helpDirectory) = 0;
  virtual HRESULT TranslateAccelerator(win32::MSG* message) = 0;

 protected:
  ~IPropertyPage() = default;
};
inline constexpr IID IID_IPropertyPage{0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// ---- the module and its class factories ----
// The module object of a control library; one per library, made as a global.
class COleControlModule {
 public:
  COleControlModule();
  virtual ~COleControlModule();
  COleControlModule(const COleControlModule&) = delete;
  COleControlModule& operator=(const COleControlModule&) = delete;
  virtual bool InitInstance() { return true; }
  virtual int ExitInstance() { return 0; }
  // The full path of the library holding this module.
  static std::string ModuleFileName();
};

// A class factory that lives as long as its library (made as a global, never deleted); the
// factories of a library form one list for registration and DllGetClassObject.
class COleObjectFactory : public IClassFactory {
 public:
  // create makes the object with no reference yet.
  COleObjectFactory(const CLSID& clsid, const char* progId, std::function<CUnknown*()> create);
  virtual ~COleObjectFactory();
  COleObjectFactory(const COleObjectFactory&) = delete;
  COleObjectFactory& operator=(const COleObjectFactory&) = delete;

  HRESULT QueryInterface(REFIID iid, void** ppv) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override;
  HRESULT LockServer(int lock) override;

  // Writes (true) or removes (false) the class's registration.
  virtual bool UpdateRegistry(bool registering) = 0;
  const CLSID& clsid() const { return m_clsid; }
  const std::string& progId() const { return m_progId; }

  // Every factory of this library, in order; false at the first that fails.
  static bool UpdateRegistryAll(bool registering);
  // What DllGetClassObject answers: CLASS_E_CLASSNOTAVAILABLE for a class of another library.
  static HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
  // No objects alive and no locks held.
  static bool CanUnloadNow();

 protected:
  bool registerControl(const std::string& typeName, int toolboxBitmap, uint32_t miscStatus, const GUID& typeLib,
                       uint16_t major, uint16_t minor);
  bool registerPage(const std::string& typeName);
  bool unregister();

 private:
  CLSID m_clsid;
  std::string m_progId;
  std::function<CUnknown*()> m_create;
};

// Registers or unregisters a type library held by this library (version major.minor).
bool AfxOleRegisterTypeLib(const TypeLibRegistration& registration);
bool AfxOleUnregisterTypeLib(const GUID& libId, uint16_t major, uint16_t minor, const std::vector<IID>& interfaces);

// ---- controls ----
class COleControl : public CUnknown,
                    public IDispatch,
                    public IOleObject,
                    public IViewObject,
                    public ISpecifyPropertyPages,
                    public IPersistPropertyBag {
 public:
  COleControl();
  ~COleControl() override;
  ZO_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** ppv) override;

  HRESULT GetIDsOfNames(const char* name, DISPID* dispid) override;
  HRESULT Invoke(DISPID dispid, uint16_t flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception) override;
  HRESULT SetClientSite(IUnknown* site) override;
  HRESULT DoVerb(int32_t verb, HWND parent, const RECT* position) override;
  HRESULT Close() override;
  HRESULT GetMiscStatus(uint32_t* status) override;
  HRESULT Draw(HDC dc, const RECT* bounds) override;
  HRESULT GetPages(CAUUID* pages) override;
  HRESULT Load(const PropertyBag* bag) override;
  HRESULT Save(PropertyBag* bag) override;

  HWND GetHwnd() const { return m_window; }
  const IID& dispatchIid() const { return m_dispatchIid; }
  const IID& eventIid() const { return m_eventIid; }
  // Draws the control into its window now.
  void InvalidateControl();
  static COleControl* FromHandle(HWND window);

 protected:
  void InitializeIIDs(const IID* dispatch, const IID* events);
  void SetMiscStatus(uint32_t status) { m_miscStatus = status; }
  // bounds: the control's area; invalid: the part to draw.
  virtual void OnDraw(HDC dc, const RECT& bounds, const RECT& invalid) = 0;
  // The base exchanges the extent and the stock properties.
  virtual void DoPropExchange(CPropExchange* exchange);
  void ExchangeVersion(CPropExchange* exchange, uint32_t version);
  virtual void OnResetState() {}
  // Dispatch map entries.
  void AddDispatchMethod(const char* name, DISPID dispid, std::function<void()> method);
  void AddStockPropertyHwnd();
  void AddPropertyPage(const CLSID& page);

 private:
  struct DispatchEntry {
    std::string name;
    DISPID dispid;
    std::function<void()> method;  // empty for a read-only stock property
  };
  const DispatchEntry* findEntry(DISPID dispid) const;

  IID m_dispatchIid = GUID_NULL;
  IID m_eventIid = GUID_NULL;
  uint32_t m_miscStatus = 0;
  int32_t m_extentX = 0, m_extentY = 0;  // size in pixels (our unit)
  IUnknown* m_site = nullptr;
  HWND m_window = nullptr;
  std::vector<DispatchEntry> m_dispatch;
  std::vector<CLSID> m_pages;
};

// ---- property pages ----
class COlePropertyPage : public CUnknown, public IPropertyPage {
 public:
  COlePropertyPage(const DialogTemplate& dialog, const std::string& caption);
  ~COlePropertyPage() override;
  ZO_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** ppv) override;

  HRESULT SetPageSite(IPropertyPageSite* site) override;
  HRESULT Activate(HWND parent, const RECT* rect, int modal) override;
  HRESULT Deactivate() override;
  HRESULT GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT SetObjects(uint32_t count, IUnknown** objects) override;
  HRESULT Show(uint32_t command) override;
  HRESULT Move(const RECT* rect) override;
  HRESULT IsPageDirty() override;
  HRESULT Apply() override;
  HRESULT Help(const char* helpDirectory) override;
  HRESULT TranslateAccelerator(win32::MSG* message) override;

  HWND window() const { return m_window; }
  void SetModifiedFlag(bool modified = true);

 private:
  void releaseObjects();
  DialogTemplate m_dialog;
  std::string m_caption;
  IPropertyPageSite* m_site = nullptr;
  std::vector<IUnknown*> m_objects;
  HWND m_window = nullptr;
  bool m_dirty = false;
};

}  // namespace platform::ole
