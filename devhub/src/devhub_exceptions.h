// The exception classes the device manager adds to the shared hierarchy.
#pragma once

#include <string>

#include "support/exceptions.h"

namespace zo {

// Base of the device manager's own failures; code and message given by the thrower.
class EDeviceManager : public Ezo {
 public:
  EDeviceManager(const std::string& message, int code);
  ~EDeviceManager() override;
};

// A driver library older than the device manager accepts (-2133).
class ENewerDriverRequired : public EDeviceManager {
 public:
  explicit ENewerDriverRequired(const std::string& libraryName);
  ~ENewerDriverRequired() override;
};

namespace devhub {

// A driver entry point missing from a driver library (-2109). The driver framework has a class
// of the same name under zo::EDriver; this one is the device manager's form.
class EExportedSymbolNotFound : public EDeviceManager {
 public:
  EExportedSymbolNotFound(const std::string& symbol, const std::string& libraryName);
  ~EExportedSymbolNotFound() override;
};

}  // namespace devhub
}  // namespace zo
