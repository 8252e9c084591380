// Device registration through libcapfilter.so: KPF_RegisterDevice of a known device, of a new one, and
// with a planted DeviceCount of 10^9, each with the server registration of every slot class it does.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "skip_case.h"

namespace {

using RegisterDeviceFn = int (*)(int, const char*, const char*, const char*, int);
using UnregisterAllFn = int (*)(int);

const char* const kBase = "SOFTWARE\\Ostrand\\Settings\\DirectShow\\InstallInfo";

struct Library {
  std::string root;
  void* handle = nullptr;
  RegisterDeviceFn registerDevice = nullptr;
  UnregisterAllFn unregisterAll = nullptr;

  Library() {
    char dir[] = "/tmp/zo-registration-bench-XXXXXX";
    if (!mkdtemp(dir)) return;
    root = dir;
    setenv("ZO_REGISTRY_ROOT", dir, 1);  // before the library's store first reads it
    handle = dlopen(ZO_CAPFILTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      std::fprintf(stderr, "%s\n", dlerror());
      return;
    }
    registerDevice = reinterpret_cast<RegisterDeviceFn>(dlsym(handle, "KPF_RegisterDevice"));
    unregisterAll = reinterpret_cast<UnregisterAllFn>(dlsym(handle, "KPF_UnregisterAllDevices"));
  }
  ~Library() {
    if (!root.empty()) std::filesystem::remove_all(root);
  }
  bool ready() const { return registerDevice && unregisterAll; }
};

Library& library() {
  static Library instance;
  return instance;
}

bool PlantDeviceCount(uint32_t count) {
  platform::RegKey key = platform::kRegInvalidKey;
  if (platform::RegOpenKey(platform::HKEY_LOCAL_MACHINE, kBase, &key) != platform::kRegSuccess) return false;
  const long rc = platform::RegSetValue(key, "DeviceCount", platform::kRegDword, &count, sizeof count);
  platform::RegCloseKey(key);
  return rc == platform::kRegSuccess;
}

bool Start(benchmark::State& state, Library& lib) {
  if (!lib.ready()) {
    zobench::SkipCase(state, "libcapfilter.so did not load");
    return false;
  }
  lib.unregisterAll(0);
  platform::RegDeleteTree(platform::HKEY_LOCAL_MACHINE, "SOFTWARE");
  if (lib.registerDevice(0, "zoCam", "zoCam_A1", "A1", 0) != 0) {
    zobench::SkipCase(state, "the first registration failed");
    return false;
  }
  return true;
}

// A known serial registered again: the usual call of an installer.
void BM_RegisterKnownDevice(benchmark::State& state) {
  Library& lib = library();
  if (!Start(state, lib)) return;
  for (auto _ : state)
    if (lib.registerDevice(0, "zoCam", "zoCam_A1", "A1", 0) != 0) state.SkipWithError("registration failed");
}

// A new serial each time, in a database cleared between runs.
void BM_RegisterNewDevice(benchmark::State& state) {
  Library& lib = library();
  if (!Start(state, lib)) return;
  for (auto _ : state) {
    state.PauseTiming();
    lib.unregisterAll(0);
    lib.registerDevice(0, "zoCam", "zoCam_A1", "A1", 0);
    state.ResumeTiming();
    if (lib.registerDevice(0, "zoCam", "zoCam_B2", "B2", 0) != 0) state.SkipWithError("registration failed");
  }
}

// DeviceCount planted as 10^9 before each call: it is repaired to the entries there are.
void BM_RegisterWithHostileDeviceCount(benchmark::State& state) {
  Library& lib = library();
  if (!Start(state, lib)) return;
  for (auto _ : state) {
    state.PauseTiming();
    const bool planted = PlantDeviceCount(1000000000u);
    state.ResumeTiming();
    if (!planted || lib.registerDevice(0, "zoCam", "zoCam_B2", "B2", 0) != 0)
      state.SkipWithError("registration failed");
  }
}

}  // namespace

BENCHMARK(BM_RegisterKnownDevice)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_RegisterNewDevice)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_RegisterWithHostileDeviceCount)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

BENCHMARK_MAIN();
