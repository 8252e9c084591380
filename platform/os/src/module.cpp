// Run-time library loading with the caller's directory searched first, and module paths.
#include "platform/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/directory.h"

namespace platform {
namespace {

thread_local std::string t_lastLoadError;

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  std::string_view tail = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    char a = tail[i], b = suffix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::string MapFileName(const std::string& file) {
  if (EndsWithNoCase(file, ".dll")) return "lib" + file.substr(0, file.size() - 4) + ".so";
  if (EndsWith(file, ".so") || file.find(".so.") != std::string::npos) return file;
  // Like the Windows loader, a name without an extension is a library name.
  if (file.find('.') == std::string::npos) return "lib" + file + ".so";
  return file;
}

// Directories to try, in order, for a bare file name.
std::vector<std::string> SearchDirectories(const void* callerAddress) {
  std::vector<std::string> dirs;
  std::string caller = ModulePathOfAddress(callerAddress);
  if (!caller.empty()) dirs.push_back(DirectoryOf(caller));
  if (const char* path = std::getenv("LD_LIBRARY_PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) dirs.emplace_back(dir);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  return dirs;
}

ModuleHandle Open(const std::string& file) {
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module && t_lastLoadError.empty()) {
    const char* error = dlerror();
    t_lastLoadError = error ? error : file + ": cannot be loaded";
  }
  return module;
}

bool HasThreadLocalStorage(ModuleHandle module) {
  size_t id = 0;
  return dlinfo(module, RTLD_DI_TLS_MODID, &id) == 0 && id != 0;
}

// Marks the loaded object as never to be unloaded; the extra reference goes at once.
void KeepLoaded(ModuleHandle module) {
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name) return;
  if (void* pinned = dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(pinned);
}

std::string PathOfLinkMap(const link_map* map) {
  if (!map) return {};
  // The main program's entry has an empty name.
  if (!map->l_name || !*map->l_name) return ExecutablePath();
  char resolved[PATH_MAX];
  return realpath(map->l_name, resolved) ? std::string(resolved) : std::string(map->l_name);
}

}  // namespace

std::string LibraryFileName(const std::string& name) {
  size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return MapFileName(name);
  return name.substr(0, slash + 1) + MapFileName(name.substr(slash + 1));
}

__attribute__((noinline)) ModuleHandle LoadLibrary(const std::string& name, const void* callerAddress) {
  if (!callerAddress) callerAddress = __builtin_extract_return_addr(__builtin_return_address(0));
  t_lastLoadError.clear();
  if (name.empty()) {
    t_lastLoadError = "empty library name";
    return nullptr;
  }
  std::string file = LibraryFileName(name);
  if (file.find('/') != std::string::npos) return Open(file);
  for (const std::string& dir : SearchDirectories(callerAddress)) {
    std::string candidate = dir + "/" + file;
    if (!FileExists(candidate)) continue;
    if (ModuleHandle module = Open(candidate)) {
      t_lastLoadError.clear();
      return module;
    }
  }
  ModuleHandle module = Open(file);
  if (module) t_lastLoadError.clear();
  return module;
}

void FreeLibrary(ModuleHandle module) {
  if (!module) return;
  // A library with thread-local storage stays mapped. dlclose cannot release the TLS blocks that other
  // living threads hold (glibc drops them lazily, at each thread's next TLS access), so those threads'
  // vectors would point into an unloaded object: leak checkers and debuggers walking them fault, and
  // a thread still running the library's code touches freed slots. Which threads touched it is not
  // known, so the library's own TLS segment decides.
  if (HasThreadLocalStorage(module)) KeepLoaded(module);
  dlclose(module);
}

void* ResolveSymbol(ModuleHandle module, const char* symbol) {
  if (!module || !symbol) return nullptr;
  return dlsym(module, symbol);
}

std::string LastLoadError() { return t_lastLoadError; }

std::string ModulePath(ModuleHandle module) {
  if (!module) return {};
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0) return {};
  return PathOfLinkMap(map);
}

std::string ModulePathOfAddress(const void* address) {
  if (!address) return {};
  Dl_info info{};
  link_map* map = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return {};
  return PathOfLinkMap(map);
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace platform
