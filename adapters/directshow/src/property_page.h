// The filter's property page "Capture Settings": it borrows the pin's open device, shows its feature
// tree in a property grid frame and saves the device's setting when it closes.
#pragma once

#include <atomic>

#include <wx/weakref.h>

#include "platform/olectl.h"
#include "source_filter.h"

class CwxDialogProp;
class wxNativeContainerWindow;

class COrvantDuzudavProp : public platform::CUnknown, public platform::ole::IPropertyPage {
 public:
  // The create function of the page's class objects; null with E_OUTOFMEMORY.
  static platform::CUnknown* CreateInstance(platform::IUnknown* outer, platform::HRESULT* phr);
  ~COrvantDuzudavProp() override;

  ZO_DECLARE_IUNKNOWN
  platform::HRESULT NonDelegatingQueryInterface(platform::REFIID iid, void** ppv) override;
  uint32_t NonDelegatingAddRef() override;
  uint32_t NonDelegatingRelease() override;

  platform::HRESULT SetPageSite(platform::ole::IPropertyPageSite* site) override;
  platform::HRESULT Activate(HWND parent, const platform::ole::RECT* rect, int modal) override;
  platform::HRESULT Deactivate() override;
  platform::HRESULT GetPageInfo(platform::ole::PROPPAGEINFO* info) override;
  platform::HRESULT SetObjects(uint32_t count, platform::IUnknown** objects) override;
  platform::HRESULT Show(uint32_t command) override;
  platform::HRESULT Move(const platform::ole::RECT* rect) override;
  platform::HRESULT IsPageDirty() override;
  platform::HRESULT Apply() override;
  platform::HRESULT Help(const char* helpDirectory) override;
  platform::HRESULT TranslateAccelerator(platform::win32::MSG* message) override;

  static constexpr int kPageWidth = 485;
  static constexpr int kPageHeight = 525;

 private:
  explicit COrvantDuzudavProp(platform::IUnknown* outer) : CUnknown("COrvantDuzudavProp", outer) {}
  // The device when one is open (driver handle refreshed), else null.
  zoORVANT::duzudav::Device* openDevice();
  // Stops the grid's refresh, deletes its trees and destroys the frame; nothing without one.
  void DestroyFrame();

  IOrvantDuzudav* m_pObject = nullptr;
  bool m_bNotifyOnRelease = true;
  bool m_bObjectSet = false;
  platform::ole::IPropertyPageSite* m_pPageSite = nullptr;
  // Made by Activate, destroyed by Deactivate; the weak reference clears itself when the user closes it.
  wxWeakRef<CwxDialogProp> m_pFrame;
  // The wx side of the container's X window the page sits in (null for a top-level page); it goes by
  // itself when the container destroys that window.
  wxWeakRef<wxNativeContainerWindow> m_pContainer;
  unsigned long m_containerWindow = 0;
  std::atomic<uint32_t> m_refCount{0};
};
