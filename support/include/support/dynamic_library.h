// A library loaded at run time: symbol lookup, path and cached four-part file version.
#pragma once

#include <array>
#include <string>

namespace zo {

// Never throws; isLoaded tells the outcome. Not copyable.
class DynamicLibrary {
 public:
  // major, minor, build, revision; all -1 when unknown.
  using FileVersion = std::array<int, 4>;

  // With appendDllSuffix, ".dll" is appended unless the name already ends in ".dll" (exact case).
  // The loader maps "NAME.dll" to "libNAME.so" and searches the caller's module directory first.
  DynamicLibrary(const std::string& name, bool appendDllSuffix);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Null when not loaded or the symbol is missing.
  void* resolve(const char* symbol) const;
  bool isLoaded() const { return m_module != nullptr; }
  // Why the load failed, in the loader's words ("file too short", a missing dependency's name);
  // empty when loaded.
  const std::string& loadError() const { return m_loadError; }
  // The requested name, suffix included.
  const std::string& name() const { return m_name; }
  // Full path of the loaded module; empty when not loaded.
  std::string path() const;
  // Read once from the module file and cached.
  FileVersion fileVersion();

 private:
  void* m_module = nullptr;
  std::string m_name;
  std::string m_loadError;
  FileVersion m_version{-1, -1, -1, -1};
};

// name with ".dll" appended unless it already ends in ".dll" (case-sensitive).
std::string AppendDllSuffix(const std::string& name);

}  // namespace zo
