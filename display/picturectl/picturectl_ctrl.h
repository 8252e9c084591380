// The picturectl control: a grey area with an About box, and its class factory.
#pragma once

#include "platform/olectl.h"

class CpicturectlCtrl : public platform::ole::COleControl {
 public:
  CpicturectlCtrl();
  ~CpicturectlCtrl() override;

  // Registers the control class with the module's identities.
  class CpicturectlCtrlFactory : public platform::ole::COleObjectFactory {
   public:
    CpicturectlCtrlFactory();
    bool UpdateRegistry(bool registering) override;
  };
  static CpicturectlCtrlFactory factory;

  // Recompose on resize, can't link inside, inside out, activate when visible, set client site first.
  static constexpr uint32_t kMiscStatus = 0x20191;
  static constexpr const char* kProgId = "PICTURECTL.PicturectlCtrl.1";
  static constexpr uint32_t kVersion = platform::ole::MakeVersion(1, 0);

  // Shows the About box modally; returns when it is closed.
  void AboutBox();

 protected:
  void OnDraw(HDC dc, const platform::ole::RECT& bounds, const platform::ole::RECT& invalid) override;
  void DoPropExchange(platform::ole::CPropExchange* exchange) override;
  void OnResetState() override;
};
