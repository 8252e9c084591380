// DynamicLibrary over the platform loader.
#include "support/dynamic_library.h"

#include "platform/module.h"

namespace zo {

namespace {

constexpr const char kDllSuffix[] = ".dll";

// An address inside the module this code is linked into, so that its directory is searched first.
const void* callerAddress() { return reinterpret_cast<const void*>(&AppendDllSuffix); }

}  // namespace

std::string AppendDllSuffix(const std::string& name) {
  const std::string suffix(kDllSuffix);
  const bool hasSuffix =
      name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  return hasSuffix ? name : name + suffix;
}

DynamicLibrary::DynamicLibrary(const std::string& name, bool appendDllSuffix)
    : m_name(appendDllSuffix ? AppendDllSuffix(name) : name) {
  // One attempt: the loader already searches the caller's directory, then the default directories.
  m_module = platform::LoadLibrary(m_name, callerAddress());
  if (!m_module) m_loadError = platform::LastLoadError();
}

DynamicLibrary::~DynamicLibrary() {
  if (m_module) {
    platform::FreeLibrary(m_module);
  }
}

void* DynamicLibrary::resolve(const char* symbol) const {
  return (m_module && symbol) ? platform::ResolveSymbol(m_module, symbol) : nullptr;
}

std::string DynamicLibrary::path() const { return m_module ? platform::ModulePath(m_module) : std::string(); }

DynamicLibrary::FileVersion DynamicLibrary::fileVersion() {
  if (m_version[0] == -1 && m_module) {
    const std::string file = path();
    if (!file.empty()) {
      m_version = platform::ReadFileVersion(file);
    }
  }
  return m_version;
}

}  // namespace zo
