// picturectl's property page: the empty page "General", and its class factory.
#pragma once

#include "platform/olectl.h"

class CpicturectlPropPage : public platform::ole::COlePropertyPage {
 public:
  CpicturectlPropPage();

  class CpicturectlPropPageFactory : public platform::ole::COleObjectFactory {
   public:
    CpicturectlPropPageFactory();
    bool UpdateRegistry(bool registering) override;
  };
  static CpicturectlPropPageFactory factory;

  static constexpr const char* kProgId = "PICTURECTL.PicturectlPropPage.1";
};
