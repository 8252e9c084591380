// The exception classes the device manager adds to the shared hierarchy.
#include "devhub_exceptions.h"

#include "devhub/dmr_errors.h"

namespace zo {

// Each constructor passes a finished message and a code up to its base, so a handler that catches
// Ezo can read both without knowing the concrete class. EDeviceManager takes both from the
// thrower; the two classes derived from it build their text from the names given and fix the code
// themselves.
EDeviceManager::EDeviceManager(const std::string& message, int code) : Ezo(message, code) {}
EDeviceManager::~EDeviceManager() = default;

ENewerDriverRequired::ENewerDriverRequired(const std::string& libraryName)
    : EDeviceManager("A newer version of " + libraryName +
                         " is required to work with this version of the device manager.",
                     DMR_NEWER_LIBRARY_REQUIRED) {}
ENewerDriverRequired::~ENewerDriverRequired() = default;

namespace devhub {

EExportedSymbolNotFound::EExportedSymbolNotFound(const std::string& symbol, const std::string& libraryName)
    : EDeviceManager("The symbol '" + symbol + "' couldn't be found in " + libraryName,
                     DMR_EXPORTED_SYMBOL_NOT_FOUND) {}
EExportedSymbolNotFound::~EExportedSymbolNotFound() = default;

}  // namespace devhub
}  // namespace zo
