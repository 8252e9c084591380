// Process and module helpers over the platform layer.
#include "support/system_info.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/directory.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/sync.h"

namespace zo {

namespace {

unsigned orHardwareConcurrency(unsigned count) {
  return count != 0 ? count : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

unsigned getNumberOfProcessors(bool logical) {
  return orHardwareConcurrency(logical ? platform::LogicalProcessorCount() : platform::ProcessorCoreCount());
}
unsigned getNumberOfProcessorCores() { return getNumberOfProcessors(false); }
unsigned getNumberOfLogicalProcessors() { return getNumberOfProcessors(true); }

uint32_t GetCpuFeatureFlags() { return platform::CpuFeatureFlags(); }
const uint32_t g_cpuFeatureFlags = GetCpuFeatureFlags();

std::string FormatSystemErrorMessage(int error) { return platform::SystemErrorText(error); }

int FormatSystemErrorMessage(std::string* text) {
  const int error = errno;
  if (text) {
    *text = FormatSystemErrorMessage(error);
  }
  return error;
}

bool NamedMutexExists(const char* name) { return name && platform::NamedMutexExists(name); }

std::string GetModuleFilePath(void* module) { return platform::ModulePath(module); }

std::vector<std::string> ListDirectory(const std::string& pattern) { return platform::ListDirectory(pattern); }

int ReplaceSlashes(std::string& text) {
  int count = 0;
  for (char& c : text) {
    if (c == '/') {
      c = '\\';
      ++count;
    }
  }
  return count;
}

const std::string& PathSeparator() {
  static const std::string separator("/");
  return separator;
}

}  // namespace zo
